#include "core/lock_order.hpp"

namespace tarmel {
namespace {
thread_local bool t_ini_held = false;
}

void note_ini_lock_held(bool held) noexcept
{
    t_ini_held = held;
}

bool ini_lock_held() noexcept
{
    return t_ini_held;
}

} // namespace tarmel
