// tarmeld: the network configuration daemon on the other side of the
// shared segment and /tmp/tarmel_sock.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dhcp_client.hpp"
#include "health.hpp"
#include "lease_hook.hpp"
#include "netlink.hpp"
#include "resolver.hpp"
#include "tarmel.h"

namespace tarmeld {

struct Interface {
    bool present = false;
    int abs = 0; // abstract interface ID
    uint8_t config_id = 0;
    std::string dev;
};

class Daemon {
public:
    explicit Daemon(bool foreground) : foreground_(foreground) {}
    int run();

private:
    bool startup();
    void load_mode(int netmode, TARMEL_IFCONF (&records)[TARMEL_MAX_IF], uint8_t &if_mode);
    std::string apply(const Interface &itf, const TARMEL_IFCONF *old_rec, const TARMEL_IFCONF &rec);
    void refresh_from_kernel(const Interface &itf, TARMEL_IFCONF &rec);
    void handle_client(int fd);
    void handle_netchange(const uint8_t *msg);
    void handle_pending();
    void take_interface_request(int abs_id);
    void take_global_request();
    // 0 when switched, else the library's code of the refusal.
    uint32_t take_netmode_switch(uint8_t netmode);
    void follow_journal();
    void display_records();
    void reload_default_macs();
    void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    // Addresses, DHCP, routes and names (daemon_net.cpp).
    void net_start();
    void net_lease_ready();
    void net_tick();
    void net_stop();
    void apply_all(TARMEL_IFCONF (&recs)[TARMEL_MAX_IF], const char *when);
    std::string apply_v4(const Interface &itf, const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec);
    std::string apply_v6_autoconf(const Interface &itf, const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec);
    std::string set_default_route(const Interface &itf, int family, const char *gw);
    void take_lease(const Lease &lease);
    void take_lease6(const Lease &lease);
    void drop_lease6(const Interface &itf);
    void stop_clients(const Interface &itf);
    void take_fallback(int abs);
    void drop_lease(const Interface &itf);
    void release_device(const std::string &dev);
    void release_unused_devices();
    void update_resolver();
    void note_result(const Interface &itf, const TARMEL_IFCONF &rec, const std::string &err);
    void load_problem(const std::string &section, uint32_t code, const std::string &reason, long log_offset);
    TARMEL_IFCONF current_record(int abs);

    DhcpClients dhcp_ {DhcpClients::Family::V4};
    DhcpClients dhcp6_ {DhcpClients::Family::V6};
    LeaseChannel leases_;
    Resolver resolver_;
    Lease lease_[TARMEL_MAX_IF];
    Lease lease6_[TARMEL_MAX_IF];
    bool factory_[TARMEL_MAX_IF] = {};  // brought up from the factory defaults
    bool fallback_[TARMEL_MAX_IF] = {}; // static address in force after no lease came
    int route_owner_ = 0;
    InterfaceHealth health_[TARMEL_MAX_IF];
    std::vector<LoadProblem> problems_;

    bool foreground_;
    Netlink nl_;
    Interface ifs_[TARMEL_MAX_IF];
    int netmode_ = 0;
    int listen_fd_ = -1;
    long journal_offset_ = 0;
    uint32_t apply_delay_ = 0;
    int stale_mode_ticks_ = 0;
};

} // namespace tarmeld
