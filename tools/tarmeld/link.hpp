// One abstract interface of the net mode in force, as tarmeld runs it: its
// device, its record in force, its leases (IPv4, DHCPv6) with the times they
// were taken, the static fallback, its health, its restore budget and the
// kernel events waiting for a restore, and the request of its slot waiting
// in the segment. Everything that belongs to one interface lives here and
// nowhere beside it; what spans interfaces (the default-route owner, the
// resolver, the mode, the status report) is the manager's (manager.hpp),
// reached through LinkHost.
//
// The concerns of a link are files of its methods: link.cpp (identity,
// read-back, health), link_apply.cpp (a record put into the kernel),
// link_reconcile.cpp (the wanted state against the kernel: restores),
// link_dhcp.cpp (leases, the fallback, the names they bring).
#pragma once

#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desired_state.hpp"
#include "dhcp_client.hpp"
#include "health.hpp"
#include "kernel_watch.hpp"
#include "lease_rules.hpp"
#include "lease_hook.hpp"
#include "netlink.hpp"
#include "reconcile.hpp"
#include "resolver.hpp"
#include "status_file.hpp"
#include "tarmel.h"

namespace tarmeld {

// What a request's outcome lists while the record holds a VLAN.
inline constexpr const char *VLAN_RECORDED_ONLY = "vlan: kernel has no 802.1q";

// What a link uses of its manager.
class LinkHost {
public:
    virtual Netlink &netlink() = 0;
    // The supervisors of the DHCP clients, one per family (each runs one
    // client per abstract interface).
    virtual DhcpClients &dhcp4() = 0;
    virtual DhcpClients &dhcp6() = 0;
    // The abstract interface that owns the default route (1 when no route
    // entry names one).
    virtual int route_owner() const = 0;
    virtual void vlog(const char *fmt, va_list ap) = 0;
    // A setting kept in the record that this system can not put into effect.
    virtual void note_recorded_only(const std::string &what) = 0;
    // A restore done or not done, for the status report.
    virtual void kernel_event(int abs_id, const std::string &dev, const std::string &what,
                              const std::string &detail) = 0;
    // An outcome that is no request's (a refused lease), for the report.
    virtual void add_report_outcome(Outcome o) = 0;
    // The link's health or leases changed: the status file follows.
    virtual void status_changed() = 0;
    // What the other interfaces of the mode hold or are configured with
    // (lan_guard.hpp): a lease that overlaps it is refused.
    virtual std::vector<HeldNet> nets_of_others(int abs_id) const = 0;

protected:
    ~LinkHost() = default;
};

// The last outcome of a request slot taken without its requester's tag: a
// tag that arrives soon after goes to it.
struct UntaggedOutcome {
    uint64_t seq = 0;
    std::chrono::steady_clock::time_point when;
};

class Link {
public:
    using Clock = std::chrono::steady_clock;
    // Why the kernel is brought to the wanted state: a request (or start-up,
    // switch, rollback) applied, or the kernel changed behind the daemon's
    // back (bounded by the restore budget).
    enum class Cause { Apply, Kernel };

    Link(LinkHost &host, int abs_id) : host_(&host), abs_(abs_id) {}

    // Identity in the mode in force.
    bool present() const { return present_; }
    int abs() const { return abs_; }
    uint8_t config_id() const { return config_id_; }
    const std::string &dev() const { return dev_; }

    // A (re)load of the mode: the link is not part of it until joined;
    // health, factory mark and restore state start afresh (leases, fallback
    // and the link flags seen last stay, as the kernel may still hold them).
    void leave_mode();
    void join_mode(uint8_t config_id, const std::string &dev);
    // The link's description could not be loaded (health says why).
    void not_loaded(const std::string &reason);
    // Brought up from the factory defaults (in memory only): why;
    // file_unreadable when the file itself could not be read (not its
    // section): those defaults are never saved over the section, which is
    // read again until it is back.
    void mark_factory(const std::string &why, bool file_unreadable = false);
    void set_factory(bool factory)
    {
        factory_ = factory;
        unreadable_ = unreadable_ && factory;
    }
    bool factory() const { return factory_; }
    bool factory_from_unreadable_file() const { return factory_ && unreadable_; }

    // The record in force: the daemon's copy is the authority.
    const TARMEL_IFCONF &in_force() const { return in_force_; }
    TARMEL_IFCONF &in_force() { return in_force_; }
    void set_in_force(const TARMEL_IFCONF &rec) { in_force_ = rec; }

    const InterfaceHealth &health() const { return health_; }
    void set_health(InterfaceHealth h) { health_ = std::move(h); }
    // Health after rec was applied (err: what was not).
    void note_health(const TARMEL_IFCONF &rec, const std::string &err);
    bool degraded() const { return health_.state == "degraded" || health_.state == "not loaded"; }

    // Puts rec into the kernel (old: the record it replaces, or none): link,
    // addresses, DHCP clients, routes, then reconcile(). Empty, or what was
    // not done.
    std::string apply(const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec);
    // What the kernel decides (link-local address, device MAC) into rec.
    void refresh_from_kernel(TARMEL_IFCONF &rec) const;
    // Sets the default route of family via gw when this link owns it, else
    // removes the link's own.
    std::string set_default_route(int family, const char *gw);

    // The one path that makes the kernel hold what the daemon wants: used
    // after a request, at start-up, after a switch and when the kernel
    // changed behind the daemon's back. Returns what could not be done (""
    // when the kernel holds it all).
    std::string reconcile(const TARMEL_IFCONF &rec, Cause cause);
    RunTimeFacts facts() const;
    // A change request: restores start afresh.
    void reset_restores() { budget_.reset(); }
    // Kernel changes read from the watch; a restore is due at due when one
    // touched this link's device.
    void kernel_changed(const std::vector<KernelChange> &changes, Clock::time_point due);
    // ms, shortened to the restore due.
    int restore_wait_ms(int ms, Clock::time_point now) const;
    // The restore, once due: the record in force against the kernel.
    void restore_if_due(Clock::time_point now);

    // Leases (link_dhcp.cpp). take_lease/take_lease6/take_fallback return
    // true when what is in force changed (the resolver and the report
    // follow).
    bool take_lease(const Lease &offered);
    bool take_lease6(const Lease &offered);
    // Whether the last lease offered was refused.
    bool lease_refused() const { return lease_refused_; }
    // A lease whose time was capped (lease_rules.hpp) is renewed at half of
    // it: the client is asked once the time has come.
    void renew_if_due();
    bool take_fallback();
    // The leases in force (holds_address() false: none).
    const Lease &lease4() const { return lease4_; }
    const Lease &lease6() const { return lease6_; }
    void drop_lease();
    void drop_lease6();
    // Both clients stopped, their leases dropped, no fallback.
    void stop_clients();
    // The record's servers with the leases' in place where they come from
    // DHCP, for the resolver file.
    ResolverSource resolver_source() const;
    // The search domain a lease brings, when the record takes it from DHCP
    // (IPv4 first).
    std::optional<std::string> lease_search_domain() const;
    // The host name changed: the DHCP client sends the new one.
    void hostname_changed(const std::string &host);

    // The request of this link's slot seen pending in the segment since.
    std::optional<Clock::time_point> &pending_since() { return pending_since_; }
    // The last outcome of this slot taken without its requester's tag.
    UntaggedOutcome &untagged() { return untagged_; }

private:
    void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    std::string apply_v4(const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec);
    std::string apply_v6_autoconf(const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec);
    std::string carry_out(const Step &step);
    // A lease judged by the library's rules: names not taken are dropped
    // from it and logged; false when it is refused (logged with the value
    // and the rule, and an outcome in the status report).
    bool judge_offered_lease(Lease &lease);
    bool owns_default_route() const;

    LinkHost *host_;
    int abs_;
    bool present_ = false;
    uint8_t config_id_ = 0;
    std::string dev_;
    TARMEL_IFCONF in_force_ {};
    InterfaceHealth health_;
    bool factory_ = false;  // brought up from the factory defaults
    bool unreadable_ = false; // ... because the file could not be read
    bool fallback_ = false; // static address in force after no lease came

    Lease lease4_;
    Lease lease6_;
    int64_t lease4_taken_s_ = 0; // monotonic seconds
    int64_t lease6_taken_s_ = 0;
    bool lease_refused_ = false;
    bool renewal_asked_ = false;

    RestoreBudget budget_;
    std::optional<Clock::time_point> restore_at_;
    std::string restore_fault_; // why the last restore did not end well
    uint32_t link_flags_ = 0;

    std::optional<Clock::time_point> pending_since_;
    UntaggedOutcome untagged_;
};

} // namespace tarmeld
