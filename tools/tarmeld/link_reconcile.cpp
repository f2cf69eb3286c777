// A link's side of the closed loop: its wanted state from its record and
// run-time facts, compared with the kernel (reconcile.hpp) and made so over
// rtnetlink, for a request and for a restore alike; the restore budget and
// the kernel changes that make a restore due.
#include <linux/if.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>

#include "escape.hpp"
#include "kernel_state.hpp"
#include "lease_rules.hpp"
#include "link.hpp"
#include "records.hpp"

namespace tarmeld {
namespace {

int64_t monotonic_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

RunTimeFacts Link::facts() const
{
    RunTimeFacts f;
    f.dev = dev_;
    f.route_owner = owns_default_route();
    f.fallback = fallback_;
    const Lease &l = lease4_;
    if (l.holds_address()) {
        RunTimeFacts::Grant g;
        g.address = l.ip;
        g.prefix = prefix_of_netmask(l.subnet.c_str());
        g.router = lease_has_router(l) ? l.router : std::string(); // as the lease was taken
        g.expires_s = l.lease_s != 0 ? lease4_taken_s_ + l.lease_s : 0;
        if (g.prefix > 0) {
            f.lease = g;
        }
    }
    const Lease &l6 = lease6_;
    if (l6.holds_address()) {
        RunTimeFacts::Grant g;
        g.address = l6.ip;
        g.prefix = std::atoi(l6.subnet.c_str());
        // Kept without a kernel lifetime, as the DHCPv6 view expects; the
        // client's expiry event takes it away.
        g.expires_s = 0;
        if (g.prefix > 0 && g.prefix <= 128) {
            f.lease6 = g;
        }
    }
    return f;
}

std::string Link::carry_out(const Step &s)
{
    Netlink &nl = host_->netlink();
    switch (s.kind) {
    case Step::Kind::LinkUp:
        return nl.set_link(dev_, true, std::nullopt, nullptr);
    case Step::Kind::LinkDown:
        return nl.set_link(dev_, false, std::nullopt, nullptr);
    case Step::Kind::Mtu:
        return nl.set_link(dev_, std::nullopt, s.mtu, nullptr);
    case Step::Kind::AddAddress:
        return nl.add_address(dev_, s.address.family, s.address.address, s.address.prefix, s.lifetime_s);
    case Step::Kind::DefaultRoute:
        return nl.replace_default_route(dev_, s.route.family, s.route.gateway);
    }
    return "unknown step";
}

std::string Link::reconcile(const TARMEL_IFCONF &rec, Cause cause)
{
    if (!present_) {
        return {};
    }
    const int64_t now_ms = monotonic_ms();
    const WantedInterface want = desired_interface(abs_, rec, facts());
    const toolcommon::KernelLink have = toolcommon::read_kernel_link(dev_);
    const std::vector<Step> steps = plan(want, have, now_ms / 1000);
    const bool had_fault = !restore_fault_.empty();
    if (steps.empty()) {
        if (had_fault && cause == Cause::Kernel && !budget_.exhausted()) {
            restore_fault_.clear();
            note_health(rec, {});
            host_->status_changed();
        }
        return {};
    }
    if (cause == Cause::Kernel && !budget_.take(now_ms)) {
        if (restore_fault_.rfind("restores stopped", 0) != 0) {
            restore_fault_ = "restores stopped: more than " + std::to_string(RESTORES_PER_WINDOW) + " in " +
                             std::to_string(RESTORE_WINDOW_MS / 1000) +
                             " s; the kernel is left as it is until the next change or link event";
            log("interface %d (%s): %s (missing: %s)", abs_, dev_.c_str(), restore_fault_.c_str(),
                steps_text(steps).c_str());
            health_.state = "degraded";
            health_.reason = restore_fault_;
            host_->kernel_event(abs_, dev_, "restores stopped", steps_text(steps));
        }
        return {};
    }
    std::string err;
    for (const Step &s : steps) {
        std::string e = carry_out(s);
        if (!e.empty()) {
            err = s.text() + ": " + e;
            break;
        }
    }
    const std::string what = steps_text(steps);
    if (err.empty()) {
        log("interface %d (%s): restored %s", abs_, dev_.c_str(), what.c_str());
        restore_fault_.clear();
        if (cause == Cause::Kernel) {
            note_health(rec, {});
        }
        host_->kernel_event(abs_, dev_, "restored", what);
        return {};
    }
    const std::string safe = toolcommon::escape_for_log(err);
    log("interface %d (%s): not restored: %s", abs_, dev_.c_str(), safe.c_str());
    restore_fault_ = "not restored: " + err;
    if (cause == Cause::Kernel) {
        health_.state = "degraded";
        health_.reason = restore_fault_;
    }
    host_->kernel_event(abs_, dev_, "not restored", err);
    return err;
}

void Link::kernel_changed(const std::vector<KernelChange> &changes, Clock::time_point due)
{
    if (!present_) {
        return;
    }
    const int index = Netlink::ifindex(dev_);
    bool touched = false;
    for (const KernelChange &c : changes) {
        if (c.ifindex != 0 && c.ifindex != index) {
            continue;
        }
        touched = true;
        if (c.link && c.ifindex != 0) {
            // A carrier that comes or goes is a new situation: the
            // restore bound starts afresh.
            if (((c.flags ^ link_flags_) & IFF_LOWER_UP) != 0 && budget_.exhausted()) {
                log("interface %d (%s): carrier changed; restores resume", abs_, dev_.c_str());
                budget_.reset();
            }
            link_flags_ = c.flags;
        }
    }
    if (touched) {
        restore_at_ = due;
    }
}

int Link::restore_wait_ms(int ms, Clock::time_point now) const
{
    if (restore_at_) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*restore_at_ - now).count();
        ms = std::min(ms, static_cast<int>(std::max<long long>(left, 0)));
    }
    return ms;
}

void Link::restore_if_due(Clock::time_point now)
{
    if (restore_at_ && *restore_at_ <= now) {
        restore_at_.reset();
        if (present_) {
            reconcile(in_force_, Cause::Kernel);
        }
    }
}

} // namespace tarmeld
