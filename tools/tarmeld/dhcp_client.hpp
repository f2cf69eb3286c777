// Supervision of the DHCP clients: one per abstract interface and family
// (udhcpc for IPv4, ISC dhclient -6 for DHCPv6), in the foreground,
// restarted with a back-off when it dies, stopped (killed and reaped) when
// DHCP is switched off, its device leaves the mode or the daemon stops.
// Their script is tarmeld in hook mode (lease_hook.hpp); neither client
// configures the interface itself.
//
// A client is owned for life: it runs in the daemon's process group with
// PR_SET_PDEATHSIG (SIGTERM), so it ends when the daemon does, however the
// daemon ends; its PID is recorded in RUN_DIR, and a daemon that starts
// ends the clients recorded there (checked by their command line) before
// it starts its own. Whatever a client prints goes to the diagnostic log
// under its name. The DHCPv6 client is given the BMC's kept DUID (duid.hpp)
// and starts only once its device has a link-local address that passed
// duplicate address detection.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "duid.hpp"
#include "tarmel.h"

namespace tarmeld {

// Without a lease for this long an interface with failover takes its static
// address. TARMELD_DHCP_FALLBACK_S overrides it (tests).
constexpr int DHCP_FALLBACK_S = 30;

// Longest line of a client's output put in the log.
constexpr size_t CLIENT_LINE_MAX = 400;

class DhcpClients {
public:
    using Clock = std::chrono::steady_clock;

    enum class Family { V4, V6 };
    explicit DhcpClients(Family family);
    ~DhcpClients() { stop_all(); }
    DhcpClients(const DhcpClients &) = delete;
    DhcpClients &operator=(const DhcpClients &) = delete;

    // Only when start_allowed(dev) holds is a client started (DHCPv6: a
    // link-local address that is no longer tentative); a client held back
    // waits for start_held().
    void set_start_condition(std::function<bool(const std::string &)> start_allowed)
    {
        start_allowed_ = std::move(start_allowed);
    }

    // End the clients of this family that an earlier daemon recorded in
    // RUN_DIR; lines for the log.
    std::vector<std::string> end_recorded();

    // Keep a client running for abstract interface abs on dev, sending
    // hostname when it is not empty (DHCPv4) and using the DUID the text
    // duid stands for (DHCPv6); a client with other settings is restarted.
    // Returns an empty string or why it could not start (it is then
    // retried by tick()).
    std::string ensure(int abs, const std::string &dev, const std::string &hostname, const std::string &duid = {});
    void stop(int abs);
    void stop_all();
    bool wanted(int abs) const { return valid(abs) && c_[abs - 1].wanted; }
    pid_t pid(int abs) const { return valid(abs) ? c_[abs - 1].pid : -1; }

    // Start the clients held back whose start condition now holds (called
    // on a kernel address event). Returns lines for the log.
    std::vector<std::string> start_held();

    // Asks the running DHCPv4 client of abs to renew its lease now
    // (udhcpc: SIGUSR1); false when there is none to ask.
    bool renew(int abs);

    // A lease came (the fallback wait ends) or went (it starts again).
    void lease_taken(int abs);
    void lease_lost(int abs);

    // Reap clients that died and restart them once their back-off passed;
    // take what they printed. Returns the abstract interfaces whose wait
    // for a lease just ran past the fallback time (each reported once per
    // wait). log receives the daemon's lines about the clients, output the
    // clients' own lines (each led by the client's name and device).
    template <class Log, class Output> std::vector<int> tick(Log &&log, Output &&output)
    {
        std::vector<std::string> lines;
        std::vector<int> due = tick_lines(lines);
        for (const auto &l : lines) {
            log(l);
        }
        for (const auto &l : output_) {
            output(l);
        }
        output_.clear();
        return due;
    }

private:
    struct Client {
        bool wanted = false;
        bool held = false; // waiting for the start condition
        pid_t pid = -1;
        int out = -1;      // read end of the client's stdout and stderr
        std::string partial;
        std::string dev;
        std::string hostname;
        std::string duid;
        int failures = 0;
        Clock::time_point next_start {};
        Clock::time_point waiting_since {};
        bool leased = false;
        bool fallback_reported = false;
    };
    static bool valid(int abs) { return abs >= 1 && abs <= TARMEL_MAX_IF; }
    const char *name() const { return family_ == Family::V4 ? "udhcpc" : "dhclient"; }
    std::string pid_path(const std::string &dev) const;
    std::string start(Client &c);
    std::string spawn(Client &c);
    std::string prepare_duid(const Client &c);
    std::vector<std::string> client_args(const Client &c) const;
    void kill_and_reap(Client &c);
    void take_output(Client &c, bool all);
    std::vector<int> tick_lines(std::vector<std::string> &lines);

    Client c_[TARMEL_MAX_IF];
    std::vector<std::string> pending_lines_;
    std::vector<std::string> output_;
    std::function<bool(const std::string &)> start_allowed_;
    std::string hook_path_;
    std::string client_path_;
    std::chrono::seconds fallback_;
    Family family_;
};

} // namespace tarmeld
