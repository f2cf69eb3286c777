// Supervision of the DHCP clients: one per abstract interface and family
// (udhcpc for IPv4, ISC dhclient -6 for DHCPv6), in the foreground,
// restarted with a back-off when it dies, stopped (killed and reaped) when
// DHCP is switched off, its device leaves the mode or the daemon stops.
// Their script is tarmeld in hook mode (lease_hook.hpp); neither client
// configures the interface itself.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tarmel.h"

namespace tarmeld {

// Without a lease for this long an interface with failover takes its static
// address. TARMELD_DHCP_FALLBACK_S overrides it (tests).
constexpr int DHCP_FALLBACK_S = 30;

class DhcpClients {
public:
    using Clock = std::chrono::steady_clock;

    enum class Family { V4, V6 };
    explicit DhcpClients(Family family);
    ~DhcpClients() { stop_all(); }
    DhcpClients(const DhcpClients &) = delete;
    DhcpClients &operator=(const DhcpClients &) = delete;

    // Keep a client running for abstract interface abs on dev, sending
    // hostname when it is not empty; a client with other settings is
    // restarted. Returns an empty string or why it could not start (it is
    // then retried by tick()).
    std::string ensure(int abs, const std::string &dev, const std::string &hostname);
    void stop(int abs);
    void stop_all();
    bool wanted(int abs) const { return valid(abs) && c_[abs - 1].wanted; }
    pid_t pid(int abs) const { return valid(abs) ? c_[abs - 1].pid : -1; }

    // A lease came (the fallback wait ends) or went (it starts again).
    void lease_taken(int abs);
    void lease_lost(int abs);

    // Reap clients that died and restart them once their back-off passed.
    // Returns the abstract interfaces whose wait for a lease just ran past
    // the fallback time (each reported once per wait). log receives lines.
    template <class Log> std::vector<int> tick(Log &&log)
    {
        std::vector<std::string> lines;
        std::vector<int> due = tick_lines(lines);
        for (const auto &l : lines) {
            log(l);
        }
        return due;
    }

private:
    struct Client {
        bool wanted = false;
        pid_t pid = -1;
        std::string dev;
        std::string hostname;
        int failures = 0;
        Clock::time_point next_start {};
        Clock::time_point waiting_since {};
        bool leased = false;
        bool fallback_reported = false;
    };
    static bool valid(int abs) { return abs >= 1 && abs <= TARMEL_MAX_IF; }
    std::string spawn(Client &c);
    std::vector<std::string> client_args(const Client &c) const;
    static void kill_and_reap(Client &c);
    std::vector<int> tick_lines(std::vector<std::string> &lines);

    Client c_[TARMEL_MAX_IF];
    std::string hook_path_;
    std::string client_path_;
    std::chrono::seconds fallback_;
    Family family_;
};

} // namespace tarmeld
