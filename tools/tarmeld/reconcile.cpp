// Wanted state against the kernel: the missing steps, and the restore bound.
#include "reconcile.hpp"

#include "values.hpp"

#include <sys/socket.h>

#include <cstring>

namespace tarmeld {
namespace {

bool holds(const toolcommon::KernelLink &have, const WantedAddress &a)
{
    const toolcommon::KernelAddress *k = have.find(a.family, a.address);
    return k != nullptr && k->prefix == a.prefix;
}

bool holds(const toolcommon::KernelLink &have, const WantedRoute &r)
{
    // Gateways go through same_address instead of a string comparison, as one IPv6 address can be
    // written in several ways.
    for (const toolcommon::KernelRoute &k : have.default_routes) {
        if (k.family == r.family && toolcommon::same_address(k.gateway, r.gateway)) {
            return true;
        }
    }
    return false;
}

Step step(Step::Kind kind);

} // namespace

std::string Step::text() const
{
    switch (kind) {
    case Kind::LinkUp:
        return "link up";
    case Kind::LinkDown:
        return "link down";
    case Kind::Mtu:
        return "MTU " + std::to_string(mtu);
    case Kind::AddAddress:
        return "address " + address.address + "/" + std::to_string(address.prefix);
    case Kind::DefaultRoute:
        return std::string(route.family == AF_INET6 ? "IPv6 " : "") + "default route via " + route.gateway;
    }
    return {};
}

namespace {

Step step(Step::Kind kind)
{
    Step s;
    s.kind = kind;
    return s;
}

} // namespace

std::vector<Step> plan(const WantedInterface &want, const toolcommon::KernelLink &have, int64_t now_s)
{
    std::vector<Step> steps;
    if (!have.exists || want.abs == 0) {
        return steps;
    }
    // An unset up means that the link state is not ours to decide, and the remaining steps are
    // still planned.
    if (want.up && *want.up != have.up) {
        steps.push_back(step(*want.up ? Step::Kind::LinkUp : Step::Kind::LinkDown));
    }
    if (want.up && !*want.up) {
        return steps; // a link that is to be down holds nothing of ours
    }
    if (want.mtu != 0 && want.mtu != have.mtu) {
        Step s = step(Step::Kind::Mtu);
        s.mtu = want.mtu;
        steps.push_back(s);
    }
    for (const WantedAddress &a : want.addresses) {
        // The bound includes equality, so the remaining time computed below is at least 1. A
        // difference of 0 would be read as "for ever". With expiry 500, a pass at 440 gives 60
        // seconds and one at 500 gives no step.
        if (a.expires_s != 0 && a.expires_s <= now_s) {
            continue; // the lease no longer grants it
        }
        if (!holds(have, a)) {
            Step s = step(Step::Kind::AddAddress);
            s.address = a;
            s.lifetime_s = a.expires_s != 0 ? static_cast<uint32_t>(a.expires_s - now_s) : 0;
            steps.push_back(s);
        }
    }
    for (const WantedRoute &r : want.default_routes) {
        if (!holds(have, r)) {
            Step s = step(Step::Kind::DefaultRoute);
            s.route = r;
            steps.push_back(s);
        }
    }
    return steps;
}

std::string steps_text(const std::vector<Step> &steps)
{
    std::string out;
    for (const Step &s : steps) {
        out += (out.empty() ? "" : ", ") + s.text();
    }
    return out;
}

// A sliding window over the times of past restores, oldest first, so now_ms must not run
// backwards. With a limit of 10 in 10000 ms, restores at 0, 100 and so on to 900 are granted and
// one at 1000 is refused.
bool RestoreBudget::take(int64_t now_ms)
{
    if (exhausted_) {
        return false;
    }
    while (!recent_.empty() && now_ms - recent_.front() >= RESTORE_WINDOW_MS) {
        recent_.pop_front();
    }
    if (recent_.size() >= RESTORES_PER_WINDOW) {
        // The refusal latches: later calls fail even when the window has emptied, until reset().
        exhausted_ = true;
        return false;
    }
    recent_.push_back(now_ms);
    return true;
}

void RestoreBudget::reset()
{
    recent_.clear();
    exhausted_ = false;
}

} // namespace tarmeld
