// The daemon's one comparison of what it wants with what the kernel holds:
// the steps that make a device match its wanted state, as pure data (the
// daemon carries them out over rtnetlink). It only adds what is missing and
// corrects what it owns; it never removes what it does not own.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "desired_state.hpp"
#include "kernel_state.hpp"

namespace tarmeld {

struct Step {
    enum class Kind { LinkUp, LinkDown, Mtu, AddAddress, DefaultRoute };
    Kind kind = Kind::LinkUp;
    uint32_t mtu = 0;
    WantedAddress address;    // AddAddress
    uint32_t lifetime_s = 0;  // AddAddress: what is left of a lease (0: for ever)
    WantedRoute route;        // DefaultRoute
    bool operator==(const Step &) const = default;
    // "link up", "MTU 1500", "address 192.168.10.41/24", "default route via 192.168.10.1"
    std::string text() const;
};

// The steps, in the order they must be taken (link, addresses, routes), that
// bring have to want at the time now_s (seconds of the monotonic clock). A
// device the kernel does not have needs no steps (nothing can be done).
std::vector<Step> plan(const WantedInterface &want, const toolcommon::KernelLink &have, int64_t now_s);

// "address 192.168.10.41/24, default route via 192.168.10.1"
std::string steps_text(const std::vector<Step> &steps);

// A bound on restores of one device, so that a peer that keeps undoing the
// daemon's work cannot make it spin: at most RESTORES_PER_WINDOW restores in
// any RESTORE_WINDOW_MS milliseconds; then none until reset() (the next change
// request or link event).
inline constexpr size_t RESTORES_PER_WINDOW = 10;
inline constexpr int64_t RESTORE_WINDOW_MS = 10000;

class RestoreBudget {
public:
    // True when a restore may run at now_ms; counts it.
    bool take(int64_t now_ms);
    bool exhausted() const { return exhausted_; }
    void reset();

private:
    std::deque<int64_t> recent_;
    bool exhausted_ = false;
};

} // namespace tarmeld
