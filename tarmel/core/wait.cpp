#include "core/wait.hpp"

#include <cerrno>
#include <ctime>

#include "tarmelsvc.h"

namespace tarmel {
namespace {

// The outermost open bound of this thread.
struct Bound {
    int depth = 0;
    WaitClock::time_point start;
    WaitClock::duration longest{};
};
thread_local Bound t_bound;

} // namespace

OperationBound::OperationBound() noexcept
{
    if (t_bound.depth++ == 0) {
        t_bound.start = WaitClock::now();
        t_bound.longest = WaitClock::duration::zero();
    }
}

OperationBound::~OperationBound()
{
    --t_bound.depth;
}

WaitClock::time_point wait_end(WaitClock::duration own) noexcept
{
    const WaitClock::time_point end = WaitClock::now() + own;
    if (t_bound.depth == 0) {
        return end;
    }
    if (own > t_bound.longest) {
        t_bound.longest = own;
    }
    const WaitClock::time_point limit = t_bound.start + t_bound.longest;
    return end < limit ? end : limit;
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
    // steady_clock is CLOCK_MONOTONIC: a change of the wall clock moves no
    // limit.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end.time_since_epoch()).count();
    struct timespec at {};
    at.tv_sec = static_cast<time_t>(ns / 1000000000);
    at.tv_nsec = static_cast<long>(ns % 1000000000);
    return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &at);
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
