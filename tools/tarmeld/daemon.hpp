// tarmeld: the network configuration daemon on the other side of the
// shared segment and /tmp/tarmel_sock.
#pragma once

#include <cstdint>
#include <string>

#include "netlink.hpp"
#include "tarmel.h"

namespace tarmeld {

struct Interface {
    bool present = false;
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
    void take_netmode_switch(uint8_t netmode);
    void follow_journal();
    void display_records();
    void reload_default_macs();
    void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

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
