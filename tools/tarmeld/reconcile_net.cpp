// The daemon's side of the closed loop: the wanted state of each interface
// from its record and run-time facts, compared with the kernel (reconcile.hpp)
// and made so over rtnetlink, for a request and for a restore alike.
#include <linux/if.h>
#include <sys/socket.h>

#include <cstdlib>
#include <ctime>

#include "daemon.hpp"
#include "escape.hpp"
#include "kernel_state.hpp"
#include "lease_rules.hpp"
#include "records.hpp"

namespace tarmeld {
namespace {

// A burst of kernel changes (a flush takes addresses one by one) is
// answered once it has been quiet this long.
constexpr auto RESTORE_SETTLE = std::chrono::milliseconds(20);

// Seconds are widened before the multiplication, so a 32-bit time_t cannot overflow. 12 s and
// 345678901 ns give 12345. Setting the wall clock does not move this value.
int64_t monotonic_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace

// Gathers what the record does not hold: leases, fallback and route ownership. abs_id counts from
// 1 and the arrays from 0, and it is not checked here, so callers must pass a valid one.
RunTimeFacts Daemon::facts_of(int abs_id) const
{
    const int i = abs_id - 1;
    RunTimeFacts f;
    f.dev = ifs_[i].dev;
    // While route_owner_ is 0, interface 1 counts as the owner.
    f.route_owner = abs_id == (route_owner_ != 0 ? route_owner_ : 1);
    f.fallback = fallback_[i];
    const Lease &l = lease_[i];
    if (l.holds_address()) {
        RunTimeFacts::Grant g;
        g.address = l.ip;
        g.prefix = prefix_of_netmask(l.subnet.c_str());
        g.router = lease_has_router(l) ? l.router : std::string(); // as the lease was taken
        // Turns a duration into a point in time: taken at 1000 with 3600 seconds granted, it
        // expires at 4600. A duration of 0 stays 0, which plan reads as no expiry.
        g.expires_s = l.lease_s != 0 ? lease_taken_s_[i] + l.lease_s : 0;
        // A netmask that yields no positive prefix leaves the grant out, and the interface is then
        // treated as having no lease.
        if (g.prefix > 0) {
            f.lease = g;
        }
    }
    const Lease &l6 = lease6_[i];
    if (l6.holds_address()) {
        RunTimeFacts::Grant g;
        g.address = l6.ip;
        // For IPv6 the subnet field holds the prefix length as text. atoi gives 0 for text that is
        // no number, which the range check below rejects.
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

DesiredState Daemon::desired() const
{
    DesiredState d;
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (ifs_[i].present) {
            d.interfaces[i] = desired_interface(i + 1, in_force_[i], facts_of(i + 1));
        }
    }
    return d;
}

// Maps one step to one netlink call. The empty optionals and the null MAC tell set_link to leave
// those properties alone, so a step changes nothing but its own setting.
std::string Daemon::carry_out(const Interface &itf, const Step &s)
{
    switch (s.kind) {
    case Step::Kind::LinkUp:
        return nl_.set_link(itf.dev, true, std::nullopt, nullptr);
    case Step::Kind::LinkDown:
        return nl_.set_link(itf.dev, false, std::nullopt, nullptr);
    case Step::Kind::Mtu:
        return nl_.set_link(itf.dev, std::nullopt, s.mtu, nullptr);
    case Step::Kind::AddAddress:
        return nl_.add_address(itf.dev, s.address.family, s.address.address, s.address.prefix, s.lifetime_s);
    case Step::Kind::DefaultRoute:
        return nl_.replace_default_route(itf.dev, s.route.family, s.route.gateway);
    }
    return "unknown step";
}

// Compares the wanted state with a fresh reading of the kernel and carries out the difference. The
// cause matters: Kernel passes are charged to the restore budget and update the health entry here,
// while for another cause an error goes back to the caller in the return value.
std::string Daemon::reconcile(const Interface &itf, const TARMEL_IFCONF &rec, Cause cause)
{
    const int i = itf.abs - 1;
    if (!itf.present || i < 0 || i >= TARMEL_MAX_IF) {
        return {};
    }
    const int64_t now_ms = monotonic_ms();
    const WantedInterface want = desired_interface(itf.abs, rec, facts_of(itf.abs));
    const toolcommon::KernelLink have = toolcommon::read_kernel_link(itf.dev);
    // The same clock reading serves the lease arithmetic in seconds and the budget in
    // milliseconds.
    const std::vector<Step> steps = plan(want, have, now_ms / 1000);
    const bool had_fault = !restore_fault_[i].empty();
    if (steps.empty()) {
        // Nothing is missing any more, so an earlier fault is over. An exhausted budget keeps its
        // fault on show, because restores stay stopped until the reset.
        if (had_fault && cause == Cause::Kernel && !budget_[i].exhausted()) {
            restore_fault_[i].clear();
            note_health(itf.abs, rec, {});
            write_status();
        }
        return {};
    }
    // take() is reached only when a step is missing and the kernel caused the pass; a pass that
    // finds everything in place costs nothing.
    if (cause == Cause::Kernel && !budget_[i].take(now_ms)) {
        // rfind with position 0 is a test for the beginning of the text. It makes the stop logged
        // and recorded once, not again for each later kernel change.
        if (restore_fault_[i].rfind("restores stopped", 0) != 0) {
            restore_fault_[i] = "restores stopped: more than " + std::to_string(RESTORES_PER_WINDOW) + " in " +
                                std::to_string(RESTORE_WINDOW_MS / 1000) +
                                " s; the kernel is left as it is until the next change or link event";
            log("interface %d (%s): %s (missing: %s)", itf.abs, itf.dev.c_str(), restore_fault_[i].c_str(),
                steps_text(steps).c_str());
            // Set before kernel_event, which writes the status out.
            health_[i].state = "degraded";
            health_[i].reason = restore_fault_[i];
            kernel_event(itf.abs, "restores stopped", steps_text(steps));
        }
        return {};
    }
    std::string err;
    // Stops at the first failure, as later steps build on earlier ones: a route, for example,
    // needs its link up.
    for (const Step &s : steps) {
        std::string e = carry_out(itf, s);
        if (!e.empty()) {
            err = s.text() + ": " + e;
            break;
        }
    }
    const std::string what = steps_text(steps);
    if (err.empty()) {
        log("interface %d (%s): restored %s", itf.abs, itf.dev.c_str(), what.c_str());
        restore_fault_[i].clear();
        if (cause == Cause::Kernel) {
            note_health(itf.abs, rec, {});
        }
        kernel_event(itf.abs, "restored", what);
        return {};
    }
    // Only the log line gets the escaped text; restore_fault_, the event and the return value
    // carry the error as it came.
    const std::string safe = toolcommon::escape_for_log(err);
    log("interface %d (%s): not restored: %s", itf.abs, itf.dev.c_str(), safe.c_str());
    restore_fault_[i] = "not restored: " + err;
    if (cause == Cause::Kernel) {
        health_[i].state = "degraded";
        health_[i].reason = restore_fault_[i];
    }
    kernel_event(itf.abs, "not restored", err);
    return err;
}

// Adds an event to the report and writes the status at once. Events carry wall-clock time, unlike
// the budget and the leases, which run on the monotonic clock.
void Daemon::kernel_event(int abs_id, const std::string &what, const std::string &detail)
{
    KernelEvent e;
    e.ifid = abs_id;
    e.device = ifs_[abs_id - 1].dev;
    e.what = what;
    e.detail = detail;
    add_event(report_, std::move(e), std::time(nullptr));
    write_status();
}

// Only notes what changed and sets deadlines; the repair itself is left to restore_due. Each batch
// moves the deadline of the interfaces it touches: changes at 0, 15 and 30 ms lead to one restore
// at 50 ms.
void Daemon::watch_kernel()
{
    std::vector<KernelChange> changes;
    watch_.drain(changes);
    if (changes.empty()) {
        return;
    }
    for (const KernelChange &c : changes) {
        if (c.link_local_usable) {
            for (const std::string &line : dhcp6_.start_held()) {
                log("%s", line.c_str());
            }
            // One such change is enough, since start_held is not tied to a particular interface.
            break;
        }
    }
    const auto due = Clock::now() + RESTORE_SETTLE;
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (!ifs_[i].present) {
            continue;
        }
        // Looked up afresh each time, because a device that was removed and created again has a
        // new index.
        const int index = Netlink::ifindex(ifs_[i].dev);
        bool touched = false;
        for (const KernelChange &c : changes) {
            // A change with index 0 names no device and therefore touches every present interface.
            if (c.ifindex != 0 && c.ifindex != index) {
                continue;
            }
            touched = true;
            if (c.link && c.ifindex != 0) {
                // A carrier that comes or goes is a new situation: the
                // restore bound starts afresh.
                if (((c.flags ^ link_flags_[i]) & IFF_LOWER_UP) != 0 && budget_[i].exhausted()) {
                    log("interface %d (%s): carrier changed; restores resume", i + 1, ifs_[i].dev.c_str());
                    budget_[i].reset();
                }
                // Stored inside the loop, so the next change in the same batch is compared with
                // this one and a carrier that drops and returns is noticed.
                link_flags_[i] = c.flags;
            }
        }
        if (touched) {
            restore_at_[i] = due;
        }
    }
}

// Shortens the caller's wait to the nearest deadline: 1000 becomes 12 when a restore is due in 12
// ms, and 0 when one is overdue.
int Daemon::restore_wait_ms(int ms) const
{
    const auto now = Clock::now();
    for (const auto &at : restore_at_) {
        if (at) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*at - now).count();
            ms = std::min(ms, static_cast<int>(std::max<long long>(left, 0)));
        }
    }
    return ms;
}

void Daemon::restore_due()
{
    const auto now = Clock::now();
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (restore_at_[i] && *restore_at_[i] <= now) {
            // Disarmed before the pass, so one deadline gives one pass. The result of reconcile
            // can be dropped, as it has already logged and recorded any failure.
            restore_at_[i].reset();
            if (ifs_[i].present) {
                reconcile(ifs_[i], in_force_[i], Cause::Kernel);
            }
        }
    }
}

} // namespace tarmeld
