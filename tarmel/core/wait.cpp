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

namespace {

// Present only when ThreadSanitizer's runtime is in the process (it lives
// in the program, so a library built without it sees it too).
extern "C" void __tsan_acquire(void *addr) __attribute__((weak));

// ThreadSanitizer does not intercept pthread_mutex_clocklock: with its
// runtime present, the mutex is taken with calls it does intercept.
bool thread_sanitizer_present() noexcept
{
    return &__tsan_acquire != nullptr;
}

// Longest single pthread_mutex_timedlock of a wait: a step of the wall
// clock stretches one slice at most.
constexpr WaitClock::duration REALTIME_SLICE = std::chrono::milliseconds(20);

struct timespec to_timespec(std::chrono::nanoseconds ns) noexcept
{
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    return ts;
}

// The monotonic end, kept by the loop; each try waits for a CLOCK_REALTIME
// deadline derived from the time left (never more than a slice).
int timedlock_until(pthread_mutex_t *mutex, WaitClock::time_point end) noexcept
{
    for (;;) {
        int rc = pthread_mutex_trylock(mutex);
        if (rc != EBUSY) {
            return rc;
        }
        const WaitClock::time_point now = WaitClock::now();
        if (now >= end) {
            return ETIMEDOUT;
        }
        const WaitClock::duration slice = end - now < REALTIME_SLICE ? end - now : REALTIME_SLICE;
        struct timespec wall {};
        clock_gettime(CLOCK_REALTIME, &wall);
        const std::chrono::nanoseconds at = std::chrono::seconds(wall.tv_sec) + std::chrono::nanoseconds(wall.tv_nsec) +
                                            std::chrono::duration_cast<std::chrono::nanoseconds>(slice);
        const struct timespec deadline = to_timespec(at);
        rc = pthread_mutex_timedlock(mutex, &deadline);
        if (rc != ETIMEDOUT) {
            return rc;
        }
    }
}

} // namespace

int lock_mutex_until(pthread_mutex_t *mutex, WaitClock::time_point end) noexcept
{
    if (thread_sanitizer_present()) {
        return timedlock_until(mutex, end);
    }
    // steady_clock is CLOCK_MONOTONIC: a change of the wall clock moves no
    // limit.
    const struct timespec at = to_timespec(end.time_since_epoch());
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
