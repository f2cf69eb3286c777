/*
 * Keeps one process-wide tag behind a mutex: the constructor sets it, the destructor empties it,
 * and readers get a copy. Scopes must not nest, since the inner one's end clears the tag.
 */
#include "on_behalf.hpp"

#include <mutex>

namespace tarmeld {
namespace {

std::mutex &guard()
{
    static std::mutex m;
    return m;
}

std::string &current()
{
    static std::string tag;
    return tag;
}

} // namespace

OnBehalfOf::OnBehalfOf(std::string tag)
{
    std::lock_guard<std::mutex> l(guard());
    current() = std::move(tag);
}

OnBehalfOf::~OnBehalfOf()
{
    std::lock_guard<std::mutex> l(guard());
    current().clear();
}

std::string on_behalf_of()
{
    std::lock_guard<std::mutex> l(guard());
    return current();
}

} // namespace tarmeld
