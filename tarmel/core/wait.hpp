// Bounds on waiting. The segment is world-writable and the lock files live
// in /tmp, so any local process can hold a lock or keep a hand-over word
// busy. Every wait of the library therefore ends within a fixed time, and
// an operation that waits more than once runs under an OperationBound, so
// that its waits together never exceed its one longest wait (a peer that
// keeps a lock busy delays a caller by that much, never by a product of
// nested retries).
#pragma once

#include <pthread.h>

#include <chrono>
#include <cstdint>

namespace tarmel {

using WaitClock = std::chrono::steady_clock;

inline constexpr WaitClock::duration SEGMENT_LOCK_WAIT = std::chrono::seconds(10); // 10000 tries of 1 ms
inline constexpr WaitClock::duration INI_LOCK_WAIT = std::chrono::seconds(20);     // 20000 tries of 1 ms
inline constexpr WaitClock::duration REQUEST_WAIT = std::chrono::seconds(30);      // change request hand-over
inline constexpr WaitClock::duration SWITCH_WAIT = std::chrono::seconds(60);       // mode switch hand-over

// While one lives, every wait on this thread ends at the latest when the
// bound does. Bounds nest: an inner one never extends an outer one.
class OperationBound {
public:
    explicit OperationBound(WaitClock::duration budget) noexcept;
    ~OperationBound();
    OperationBound(const OperationBound &) = delete;
    OperationBound &operator=(const OperationBound &) = delete;

private:
    WaitClock::time_point outer_;
};

// The end of the innermost OperationBound (time_point::max() without one).
WaitClock::time_point bound_end() noexcept;

// When a wait that may last `own` by itself, starting now, must end.
WaitClock::time_point wait_end(WaitClock::duration own) noexcept;

// Sleep for the given number of microseconds (never while attached).
void sleep_us(unsigned us) noexcept;

// pthread_mutex_lock that gives up at end: 0, ETIMEDOUT or another error.
int lock_mutex_until(pthread_mutex_t *mutex, WaitClock::time_point end) noexcept;

// fl_write_lock(path) tried up to `tries` times, sleeping sleep_between_us
// between failed tries, and never past end: 0 when the lock was taken
// (handle filled), else the result of the last try.
int take_file_lock(const char *path, int32_t *handle, int tries, unsigned sleep_between_us,
                   WaitClock::time_point end) noexcept;

} // namespace tarmel
