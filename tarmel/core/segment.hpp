// Access to the shared configuration segment. Every access is one
// attach/copy/detach sequence; tarmel::Segment owns it so that no path can
// leave the segment lock held.
#pragma once

#include <cstdint>
#include <utility>

#include "tarmel.h"

namespace tarmel {

inline constexpr const char *SHM_LOCK_PATH = "/tmp/tarmel_shm.lock";
inline constexpr unsigned HANDOVER_SLEEP_US = 10000; // busy hand-over words, failed attach

class Segment {
public:
    Segment() noexcept = default;
    // One attach attempt; empty (false) when it failed (already logged).
    static Segment attach() noexcept { return Segment(static_cast<TARMEL_SHM *>(tarmel_attach_shm())); }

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

// Sleep for the given number of microseconds (never while attached).
void sleep_us(unsigned us) noexcept;

} // namespace tarmel
