#include "core/wait.hpp"

#include <cerrno>
#include <ctime>

#include "tarmelsvc.h"

namespace tarmel {
namespace {

// The operation (outermost open bound) of this thread and its waits.
struct Account {
    int depth = 0;                   // open bounds
    WaitClock::duration longest{};   // longest limit of its waits so far
    WaitClock::duration spent{};     // time spent in its finished waits
    int waits = 0;                   // open waits
    WaitClock::time_point wait_end;  // end of the innermost open wait
};
thread_local Account t_op;

} // namespace

OperationBound::OperationBound() noexcept
{
    if (t_op.depth++ == 0) {
        t_op.longest = WaitClock::duration::zero();
        t_op.spent = WaitClock::duration::zero();
    }
}

OperationBound::~OperationBound()
{
    --t_op.depth;
}

Wait::Wait(WaitClock::duration own) noexcept : start_(WaitClock::now())
{
    WaitClock::duration allowed = own;
    if (t_op.depth > 0) {
        if (own > t_op.longest) {
            t_op.longest = own;
        }
        const WaitClock::duration left = t_op.longest - t_op.spent;
        allowed = left < allowed ? left : allowed;
        if (allowed < WaitClock::duration::zero()) {
            allowed = WaitClock::duration::zero();
        }
    }
    end_ = start_ + allowed;
    outer_end_ = t_op.wait_end;
    if (t_op.waits > 0 && outer_end_ < end_) {
        end_ = outer_end_;
    }
    ++t_op.waits;
    t_op.wait_end = end_;
}

Wait::~Wait()
{
    --t_op.waits;
    t_op.wait_end = outer_end_;
    if (t_op.waits == 0 && t_op.depth > 0) {
        t_op.spent += WaitClock::now() - start_;
    }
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
