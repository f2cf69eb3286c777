#include "core/wait.hpp"

#include <cerrno>
#include <ctime>

#include "tarmelsvc.h"

namespace tarmel {
namespace {
thread_local WaitClock::time_point t_bound_end = WaitClock::time_point::max();
}

OperationBound::OperationBound(WaitClock::duration budget) noexcept : outer_(t_bound_end)
{
    const WaitClock::time_point end = WaitClock::now() + budget;
    if (end < t_bound_end) {
        t_bound_end = end;
    }
}

OperationBound::~OperationBound()
{
    t_bound_end = outer_;
}

WaitClock::time_point bound_end() noexcept
{
    return t_bound_end;
}

WaitClock::time_point wait_end(WaitClock::duration own) noexcept
{
    const WaitClock::time_point end = WaitClock::now() + own;
    return end < t_bound_end ? end : t_bound_end;
}

void sleep_us(unsigned us) noexcept
{
    struct timespec ts {};
    ts.tv_sec = us / 1000000;
    ts.tv_nsec = static_cast<long>(us % 1000000) * 1000;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int lock_mutex_until(pthread_mutex_t *mutex, WaitClock::time_point end) noexcept
{
    // The mutex waits on the real-time clock: turn the time left into it.
    const auto left = end - WaitClock::now();
    struct timespec at {};
    clock_gettime(CLOCK_REALTIME, &at);
    if (left > WaitClock::duration::zero()) {
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        at.tv_sec += static_cast<time_t>(ns / 1000000000);
        at.tv_nsec += static_cast<long>(ns % 1000000000);
        if (at.tv_nsec >= 1000000000) {
            ++at.tv_sec;
            at.tv_nsec -= 1000000000;
        }
    }
    return pthread_mutex_timedlock(mutex, &at);
}

int take_file_lock(const char *path, int32_t *handle, int tries, unsigned sleep_between_us,
                   WaitClock::time_point end) noexcept
{
    int rc = -1;
    for (int i = 0; i < tries; ++i) {
        rc = fl_write_lock(path, 0, handle);
        if (rc == 0 || i + 1 >= tries || WaitClock::now() >= end) {
            break;
        }
        sleep_us(sleep_between_us);
    }
    return rc;
}

} // namespace tarmel
