// tarmeld: the network configuration daemon on the other side of the
// shared segment and /tmp/tarmel_sock.
//
// Every peer is untrusted: the records in force live in the daemon's own
// memory and are only published to the segment for readers (never read
// back); a request is merged onto them and judged as a whole before it is
// applied or saved; clients of the socket are served side by side with a
// deadline each. Every request taken gets an outcome in the status file.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "address_events.hpp"
#include "dhcp_client.hpp"
#include "health.hpp"
#include "lease_hook.hpp"
#include "netlink.hpp"
#include "own_paths.hpp"
#include "request_decode.hpp"
#include "resolver.hpp"
#include "socket_server.hpp"
#include "status_file.hpp"
#include "tarmel.h"

namespace tarmeld {

// The level of the daemon's lines in the diagnostic log.
constexpr uint32_t LOG_LEVEL = 0x10;

struct Interface {
    bool present = false;
    int abs = 0; // abstract interface ID
    uint8_t config_id = 0;
    std::string dev;
};

class Daemon {
public:
    // removed: what stood in the daemon's places before it started (logged).
    Daemon(bool foreground, InstanceLock lock, std::vector<std::string> removed);
    int run();

private:
    using Clock = std::chrono::steady_clock;

    bool startup();
    bool prepare_segment();
    // Health of an interface after its record was applied (err: what was not).
    void note_health(int abs_id, const TARMEL_IFCONF &rec, const std::string &err);
    void load_mode(int netmode, TARMEL_IFCONF (&records)[TARMEL_MAX_IF], uint8_t &if_mode);
    std::string apply(const Interface &itf, const TARMEL_IFCONF *old_rec, const TARMEL_IFCONF &rec);
    void refresh_from_kernel(const Interface &itf, TARMEL_IFCONF &rec);
    void serve_message(const Message &m);
    void handle_pending(bool at_once = false);
    // False when no request was pending. tag: the requester's, when known.
    bool take_interface_request(int abs_id, const std::string &tag = {});
    bool take_global_request(const std::string &tag = {});
    void take_netmode_switch(uint8_t netmode);
    void follow_journal();
    void display_records();
    void reload_default_macs();
    void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    // Records in force: the daemon's copy is the authority.
    void publish_records();
    void guard_published();
    // A setting kept in the record that this system can not put into effect.
    void note_recorded_only(const std::string &what);
    // A tag that arrived after its request was taken goes to its outcome;
    // false when no outcome of the slot waits for one.
    bool tag_late(int slot, const std::string &tag);
    void record_outcome(Outcome o);
    void set_status(const std::string &text);
    // Brought up from factory defaults, partly applied, or files with problems.
    bool degraded() const;
    void write_status();
    bool stop_requested() const { return stop_.load(); }

    // Addresses, DHCP, routes and names (daemon_net.cpp).
    // The net mode to start in: the one in force, unless it is unreadable or
    // not described (then the first enabled one); problems are noted.
    uint8_t choose_netmode();
    void net_start();
    void net_lease_ready();
    // A kernel address event: held DHCPv6 clients may start.
    void net_address_event();
    void net_tick();
    void net_stop();
    std::string apply_v4(const Interface &itf, const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec);
    std::string apply_v6_autoconf(const Interface &itf, const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec);
    std::string set_default_route(const Interface &itf, int family, const char *gw);
    // The interface of the mode in force whose client of this family runs on
    // dev, or 0.
    int lease_owner(const std::string &dev, const DhcpClients &clients) const;
    void take_lease(const Lease &offered);
    void take_lease6(const Lease &offered);
    // A lease judged by the library's rules (daemon_lease.cpp): names not
    // taken are dropped from it and logged; false when it is refused (logged
    // with the value and the rule, and an outcome in the status file).
    bool judge_offered_lease(int abs_id, Lease &lease);
    void take_fallback(int abs);
    void drop_lease(const Interface &itf);
    void drop_lease6(const Interface &itf);
    void stop_clients(const Interface &itf);
    void release_device(const std::string &dev);
    void release_unused_devices();
    void update_resolver();
    // After a global change: the resolver file, and the host name the DHCP
    // clients send.
    void names_changed();
    void load_problem(const std::string &section, uint32_t code, const std::string &reason, long log_offset);

    bool foreground_;
    InstanceLock lock_;
    Netlink nl_;
    Interface ifs_[TARMEL_MAX_IF];
    int netmode_ = 0;
    long journal_offset_ = 0;
    uint32_t apply_delay_ = 0;

    TARMEL_IFCONF in_force_[TARMEL_MAX_IF] {};
    TARMEL_GLBCONF glb_in_force_ {};
    uint8_t if_mode_ = 0;
    InterfaceHealth health_[TARMEL_MAX_IF];
    std::vector<LoadProblem> problems_;

    SocketServer server_;
    int sfd_ = -1;
    std::atomic<bool> stop_ {false};
    StatusReport report_;
    std::vector<std::string> recorded_only_;
    struct Untagged {
        uint64_t seq = 0;
        Clock::time_point when;
    };
    Untagged untagged_[TARMEL_MAX_IF + 1]; // last outcome per slot taken without a tag
    std::vector<std::string> removed_at_start_;
    // When each pending bit (conf 0..4, then any mode switch) was first seen.
    std::optional<Clock::time_point> first_seen_[TARMEL_MAX_IF + 2];
    Clock::time_point last_guard_ {};
    bool overwrite_logged_ = false;

    DhcpClients dhcp_ {DhcpClients::Family::V4};
    DhcpClients dhcp6_ {DhcpClients::Family::V6};
    AddressEvents addr_events_;
    LeaseChannel leases_;
    Resolver resolver_;
    Lease lease_[TARMEL_MAX_IF];
    Lease lease6_[TARMEL_MAX_IF];
    bool factory_[TARMEL_MAX_IF] = {};  // brought up from the factory defaults
    bool fallback_[TARMEL_MAX_IF] = {}; // static address in force after no lease came
    int route_owner_ = 0;
};

} // namespace tarmeld
