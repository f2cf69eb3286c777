/*
 * Keeps two flags per thread, one for each lock. These functions only record and report; callers
 * must update them as they lock and unlock.
 */
#include "core/lock_order.hpp"

namespace tarmel {
namespace {
thread_local bool t_ini_held = false;
thread_local bool t_segment_held = false;
} // namespace

void note_ini_lock_held(bool held) noexcept
{
    t_ini_held = held;
}

bool ini_lock_held() noexcept
{
    return t_ini_held;
}

void note_segment_lock_held(bool held) noexcept
{
    t_segment_held = held;
}

bool segment_lock_held() noexcept
{
    return t_segment_held;
}

} // namespace tarmel
