// Waking requesters when the daemon has taken their request, without a
// timer and without a descriptor: a futex on the segment's hand-over words.
// A requester reads the word that holds its pending bit and, while the bit
// is set, sleeps on that word; the daemon, once it has cleared a bit (its
// outcome already in the status file), wakes every sleeper on both words.
// The futex is keyed by the shared page, so the requester may attach the
// segment read only and without its lock.
//
// Words: u32NetModeChangeMask (offset 0) and the 32-bit word at offset 4
// that holds u16ConfChangeMask (with u8CurNetMode and the first byte of
// sGlbConfPending: a change there only makes a sleeper look again).
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstddef>
#include <cstdint>

#include "tarmel.h"

namespace toolcommon {

static_assert(offsetof(TARMEL_SHM, u32NetModeChangeMask) % 4 == 0 && offsetof(TARMEL_SHM, u16ConfChangeMask) % 4 == 0,
              "the hand-over words must be aligned 32-bit words");

inline const uint32_t *mode_word(const TARMEL_SHM *shm)
{
    return &shm->u32NetModeChangeMask;
}

inline const uint32_t *conf_word(const TARMEL_SHM *shm)
{
    return reinterpret_cast<const uint32_t *>(reinterpret_cast<const char *>(shm) +
                                              offsetof(TARMEL_SHM, u16ConfChangeMask));
}

inline uint32_t load_word(const uint32_t *word)
{
    return __atomic_load_n(word, __ATOMIC_ACQUIRE);
}

namespace detail {
inline long futex(const uint32_t *word, int op, uint32_t value, const struct timespec *timeout)
{
#if defined(SYS_futex_time64) && __SIZEOF_POINTER__ == 4
    // 32-bit systems with a 64-bit time_t take the timeout through the
    // time64 call.
    if constexpr (sizeof(time_t) == 8) {
        return ::syscall(SYS_futex_time64, word, op, value, timeout, nullptr, 0);
    }
#endif
    return ::syscall(SYS_futex, word, op, value, timeout, nullptr, 0);
}
} // namespace detail

// Sleeps while *word still reads seen, for at most timeout (returns at once
// when it already differs, on a wake-up, on a signal).
inline void sleep_while_word_is(const uint32_t *word, uint32_t seen, std::chrono::nanoseconds timeout)
{
    if (timeout.count() <= 0) {
        return;
    }
    struct timespec ts {};
    ts.tv_sec = static_cast<time_t>(timeout.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(timeout.count() % 1000000000);
    detail::futex(word, FUTEX_WAIT, seen, &ts);
}

// Wakes every requester that sleeps on either hand-over word.
inline void wake_pending_waiters(const TARMEL_SHM *shm)
{
    detail::futex(conf_word(shm), FUTEX_WAKE, INT_MAX, nullptr);
    detail::futex(mode_word(shm), FUTEX_WAKE, INT_MAX, nullptr);
}

} // namespace toolcommon
