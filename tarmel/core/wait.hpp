// Bounds on waiting. The segment is world-writable and the lock files live
// in /tmp, so any local process can hold a lock or keep a hand-over word
// busy. Every wait of the library therefore ends within a fixed time, and
// the waits of one operation together last no longer than the longest
// single wait among them: a peer that keeps a lock busy delays a caller by
// that much, never by a product of nested retries.
//
// Each exported operation that can wait opens an OperationBound first;
// nested bounds (an operation calling another) belong to the outermost one.
// Each wait is a Wait object: its end is no later than its own limit, and no
// later than the time the operation has left to wait (the longest limit of
// its waits so far less the time it has already spent waiting). Time spent
// working (copying, running a script) counts for nothing. A wait inside a
// wait (the attaches of a hand-over) also ends with the outer one. Without
// an open bound a wait ends at its own limit.
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>

namespace tarmel {

using WaitClock = std::chrono::steady_clock;

inline constexpr WaitClock::duration SEGMENT_LOCK_WAIT = std::chrono::seconds(10); // 10000 tries of 1 ms
inline constexpr WaitClock::duration INI_LOCK_WAIT = std::chrono::seconds(20);     // 20000 tries of 1 ms

class OperationBound {
public:
    OperationBound() noexcept;
    ~OperationBound();
    OperationBound(const OperationBound &) = delete;
    OperationBound &operator=(const OperationBound &) = delete;
};

class Wait {
public:
    explicit Wait(WaitClock::duration own) noexcept;
    ~Wait();
    Wait(const Wait &) = delete;
    Wait &operator=(const Wait &) = delete;

    // When the wait must give up.
    WaitClock::time_point end() const noexcept { return end_; }

private:
    WaitClock::time_point start_;
    WaitClock::time_point end_;
    WaitClock::time_point outer_end_;
};

// Sleep for the given number of microseconds (never while attached).
void sleep_us(unsigned us) noexcept;

// pthread_mutex_lock that gives up at end: 0, ETIMEDOUT or another error.
// A free mutex is always taken, even past end. The wait is
// pthread_mutex_clocklock on CLOCK_MONOTONIC; in a process that runs
// ThreadSanitizer (which does not intercept that call) it is
// pthread_mutex_timedlock in short CLOCK_REALTIME slices up to the same end.
int lock_mutex_until(pthread_mutex_t *mutex, WaitClock::time_point end) noexcept;

// fl_write_lock(path) tried up to `tries` times, sleeping sleep_between_us
// between failed tries, and not past end (one try at least): 0 when the
// lock was taken (handle filled), else the result of the last try.
int take_file_lock(const char *path, int32_t *handle, int tries, unsigned sleep_between_us,
                   WaitClock::time_point end) noexcept;

} // namespace tarmel
