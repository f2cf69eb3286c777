// What tarmeld publishes about itself under /run/tarmel: whether it runs
// (the lock on its PID file) and its status report (tarmeld.status), as the
// tools read them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>


namespace toolcommon {

inline constexpr const char *DAEMON_PID_PATH = "/run/tarmel/tarmeld.pid";
inline constexpr const char *DAEMON_STATUS_PATH = "/run/tarmel/tarmeld.status";
inline constexpr const char *DAEMON_SOCKET_PATH = "/tmp/tarmel_sock";

// ---- is the daemon running? --------------------------------------------------
enum class Running { Yes, No, Unknown };
// Yes while tarmeld holds its instance lock, No when the lock file is there
// (or cannot be opened) and nobody holds it, Unknown without a lock file (a
// daemon that keeps none) or when the lock cannot be tried.
Running daemon_running(const char *pid_path = DAEMON_PID_PATH);
// The instance lock is held; without a lock file: something accepts
// connections on the daemon's socket.
bool daemon_up();
// Serving: up (daemon_up) and not stopped; Stopped: up, but the holder of
// its instance lock is stopped (SIGSTOP, a debugger), so it applies and
// publishes nothing until it runs again; Down: not up.
enum class DaemonLife { Serving, Stopped, Down };
DaemonLife daemon_life();

// ---- the status report -------------------------------------------------------
struct DaemonProblem {
    std::string file, section, key;
    std::string code; // as written, "0xa0002"
    std::string reason;
};
struct DaemonInterface {
    int id = 0;
    std::string device, state, reason, source;
    bool default_route = false; // this interface carries the one default route
    // Since when DHCP runs without a lease (Unix ms; 0: not waiting, or not said).
    long long lease_wait_since_ms = 0;
};
struct DaemonEvent {
    long long seq = 0, time = 0;
    int ifid = 0;
    std::string device, what, detail;
};
struct DaemonOutcome {
    long long seq = 0;
    std::string kind; // "interface", "global", "netmode"
    int ifid = 0;
    int netmode = 0;
    std::string tag;
    std::string result; // "applied", "refused", "partial"
    std::string code;   // as written, "0x0"
    std::string reason;
    std::vector<std::string> recorded_only;
    // How it stands to a trial ("on trial for 60 s: ...", the cause of a
    // rollback); empty for ordinary requests.
    std::string trial;
    long long time_ms = 0; // when it was reached (Unix ms; 0: not said)
    // The status code; 0xffffffff when the text is not a number.
    uint32_t status() const;
};
// A running trial (times in Unix milliseconds).
struct DaemonTrial {
    std::string target; // "1".."4", "global", "mode"
    std::string tag;
    int seconds = 0;
    long long since_ms = 0;
    long long deadline_ms = 0;
    // The settings a rollback puts back, by name ("ipv4_address", "host_name", "net_mode", ...).
    std::vector<std::pair<std::string, std::string>> previous;
};
struct DaemonStatus {
    long long pid = 0;
    std::string state, status;
    long long updated = 0; // when it was written (seconds since the epoch; 0: not said)
    int net_mode = 0;
    long long seq = 0;
    std::vector<DaemonProblem> problems;
    std::vector<DaemonInterface> interfaces;
    std::vector<DaemonOutcome> outcomes; // oldest first
    std::vector<DaemonEvent> events;     // oldest first
    std::vector<DaemonTrial> trials;
    const DaemonInterface *interface(int id) const;
    // The interface that carries the default route (0: not said).
    int route_owner() const;
};

// When the daemon does not serve, what is said about its report: "tarmeld is
// not running; its last state (pid N, TIME) may be stale" (or "tarmeld is not
// running" when it left none), "tarmeld (pid N) is stopped; its last state
// (TIME) may be stale"; nullopt while it serves.
std::optional<std::string> daemon_stale_text(const std::optional<DaemonStatus> &report);

// The report parsed; nullopt when the text is not one.
std::optional<DaemonStatus> parse_daemon_status(std::string_view json);
// The report read from path; nullopt when it is missing, a symbolic link,
// or unreadable.
std::optional<DaemonStatus> read_daemon_status(const char *path = DAEMON_STATUS_PATH);
// seq of the report; 0 when there is none.
long long daemon_seq(const char *path = DAEMON_STATUS_PATH);

// The results of the outcomes of trials (not of requests).
inline constexpr const char *OUTCOME_CONFIRMED = "confirmed";
inline constexpr const char *OUTCOME_ROLLED_BACK = "rolled back";

// What a requester's outcome is looked up by: the first outcome after seq
// start of that kind (and interface for "interface", target mode for
// "netmode"), never a trial's confirmation or rollback. One that carries
// tag comes first (another requester's request may have slipped in); an
// empty tag prefers none.
struct OutcomeQuery {
    long long start = 0;
    std::string kind;
    int ifid = 0;
    int netmode = 0;
    std::string tag;
};
const DaemonOutcome *find_outcome(const DaemonStatus &s, const OutcomeQuery &q);
// The same on the report at path, read again for up to wait_ms until the
// daemon has published the outcome (not waiting when there is no report at
// all: an older daemon, not a late one).
std::optional<DaemonOutcome> await_outcome(const OutcomeQuery &q, int wait_ms, const char *path = DAEMON_STATUS_PATH);

} // namespace toolcommon
