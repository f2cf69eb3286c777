// The library's shared configuration segment as the tools look at it:
// attached for a scope, and watched until the daemon has taken a request.
#pragma once

#include <chrono>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "tarmel.h"

namespace toolcommon {

// Why an attach that waited for waited failed, as every front end says it:
// the segment is not there, or a peer held its lock all along (by whom, and
// whether that process is stopped, where /proc tells).
std::string segment_missing_text(std::chrono::milliseconds waited);

// Attached once, detached on scope exit; false when there is no segment
// (why_not() then says why).
class SegmentView {
public:
    SegmentView()
    {
        const auto start = std::chrono::steady_clock::now();
        shm_ = static_cast<TARMEL_SHM *>(tarmel_attach_shm());
        waited_ = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }
    std::string why_not() const { return segment_missing_text(waited_); }
    ~SegmentView()
    {
        if (shm_ != nullptr) {
            tarmel_detach_shm(shm_);
        }
    }
    SegmentView(const SegmentView &) = delete;
    SegmentView &operator=(const SegmentView &) = delete;
    explicit operator bool() const { return shm_ != nullptr; }
    const TARMEL_SHM *operator->() const { return shm_; }

private:
    TARMEL_SHM *shm_ = nullptr;
    std::chrono::milliseconds waited_{0};
};

// The pending bits of the segment, read without its lock: attached read
// only, detached on scope exit; false when there is no segment.
// The default MAC the platform recorded for interface id (1..4) in the
// segment (murb_tarmel_setdefmac); nullopt without a segment, all zero when
// none is recorded.
std::optional<std::array<uint8_t, 6>> recorded_default_mac(int id);
// Why ff:ff:ff:ff:ff:ff (the request for the default MAC) is refused for
// interface id: "" where a default MAC is recorded (or the segment cannot
// say), else the reason (it would change nothing).
std::string default_mac_refusal(int id);

class PendingBits {
public:
    PendingBits();
    ~PendingBits();
    PendingBits(const PendingBits &) = delete;
    PendingBits &operator=(const PendingBits &) = delete;
    explicit operator bool() const { return shm_ != nullptr; }
    const TARMEL_SHM *get() const { return shm_; }

private:
    const TARMEL_SHM *shm_ = nullptr;
};

// Waits until (u16ConfChangeMask & conf_bits) == 0 and
// (u32NetModeChangeMask & mode_bits) == 0, or the timeout passes: it wakes
// when the daemon clears a bit (pending_wake.hpp), not on a timer; it looks
// again at least every PENDING_RECHECK all the same. Returns true
// when the bits cleared; *waited_ms receives the time waited.
inline constexpr std::chrono::milliseconds PENDING_RECHECK {100};
bool wait_taken(uint16_t conf_bits, uint32_t mode_bits, int timeout_s, long *waited_ms);

} // namespace toolcommon
