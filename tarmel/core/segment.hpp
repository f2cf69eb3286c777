// Access to the shared configuration segment. Every access is one
// attach/copy/detach sequence; tarmel::Segment owns it so that no path can
// leave the segment lock held.
#pragma once

#include <cstdint>
#include <utility>

#include "core/wait.hpp"
#include "tarmel.h"

namespace tarmel {

inline constexpr const char *SHM_LOCK_PATH = "/tmp/tarmel_shm.lock";
inline constexpr unsigned HANDOVER_SLEEP_US = 10000; // busy hand-over words, failed attach

// Why an attach failed. LockBusy: the segment lock stayed busy for the
// whole segment lock wait (or the operation's bound ran out); trying again
// at once would only wait as long again.
enum class AttachFault { None, NoSegment, Refused, LockBusy };

// One attach attempt as tarmel_attach_shm makes it, with its reason.
TARMEL_SHM *attach_segment(AttachFault &fault) noexcept;

class Segment {
public:
    Segment() noexcept = default;
    // One attach attempt; empty (false) when it failed (already logged).
    static Segment attach() noexcept { return Segment(static_cast<TARMEL_SHM *>(tarmel_attach_shm())); }
    static Segment attach(AttachFault &fault) noexcept { return Segment(attach_segment(fault)); }

    Segment(const Segment &) = delete;
    Segment &operator=(const Segment &) = delete;
    Segment(Segment &&o) noexcept : shm_(std::exchange(o.shm_, nullptr)) {}
    Segment &operator=(Segment &&o) noexcept
    {
        if (this != &o) {
            detach();
            shm_ = std::exchange(o.shm_, nullptr);
        }
        return *this;
    }
    ~Segment() { detach(); }

    explicit operator bool() const noexcept { return shm_ != nullptr; }
    TARMEL_SHM *operator->() const noexcept { return shm_; }
    TARMEL_SHM &operator*() const noexcept { return *shm_; }
    TARMEL_SHM *get() const noexcept { return shm_; }

    // Release the segment lock and detach now (before a sleep, say).
    void detach() noexcept
    {
        if (shm_ != nullptr) {
            tarmel_detach_shm(std::exchange(shm_, nullptr));
        }
    }

private:
    explicit Segment(TARMEL_SHM *shm) noexcept : shm_(shm) {}
    TARMEL_SHM *shm_ = nullptr;
};

// True while no request is pending: a requester may write only then.
inline bool handover_free(const TARMEL_SHM &shm) noexcept
{
    return shm.u32NetModeChangeMask == 0 && shm.u16ConfChangeMask == 0;
}

// The one wait for the hand-over words, shared by every requester: attach
// and let decide() judge the segment, at most `attempts` times. Take keeps
// the segment attached in seg; Retry detaches and sleeps HANDOVER_SLEEP_US
// before the next attempt; Stop detaches. A failed attach ends at once.
// The attempts decide when an undisturbed wait ends; the whole wait, the
// attaches included, also ends within handover_wait(attempts), so that a
// peer that holds the lock between attempts cannot stretch it.
enum class Turn { Take, Retry, Stop };

// Time limit of a hand-over wait of `attempts` attempts: their sleeps plus a
// tenth for the attaches between them (33 s for 3001, 66 s for 6001).
constexpr WaitClock::duration handover_wait(int attempts) noexcept
{
    return std::chrono::microseconds(static_cast<int64_t>(attempts) * HANDOVER_SLEEP_US * 11 / 10);
}

enum class Claim { Taken, Stopped, AttachFailed, Exhausted };

template <class Decide> Claim wait_for_handover(Segment &seg, int attempts, Decide &&decide)
{
    const Wait wait(handover_wait(attempts));
    const WaitClock::time_point end = wait.end();
    for (int attempt = 1; attempt <= attempts && (attempt == 1 || WaitClock::now() < end); ++attempt) {
        seg = Segment::attach();
        if (!seg) {
            return Claim::AttachFailed;
        }
        switch (decide(*seg)) {
        case Turn::Take:
            return Claim::Taken;
        case Turn::Stop:
            seg.detach();
            return Claim::Stopped;
        case Turn::Retry:
            seg.detach();
            if (attempt < attempts) {
                sleep_us(HANDOVER_SLEEP_US);
            }
            break;
        }
    }
    return Claim::Exhausted;
}

} // namespace tarmel
