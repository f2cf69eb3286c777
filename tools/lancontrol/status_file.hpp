// The daemon's run-time status as a requester reads it: whether tarmeld
// runs, the request counter and the outcomes of the requests it took
// (/run/tarmel/tarmeld.status, written by the daemon).
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lancontrol {

inline constexpr const char *STATUS_PATH = "/run/tarmel/tarmeld.status";
inline constexpr const char *PID_PATH = "/run/tarmel/tarmeld.pid";

struct Outcome {
    long long seq = 0;
    std::string kind; // "interface", "global", "netmode"
    int ifid = 0;
    int netmode = 0;
    std::string tag;
    std::string result; // "applied", "refused", "partial"
    std::string code;   // "0x0"
    std::string reason;
    std::vector<std::string> recorded_only;
};

struct DaemonStatus {
    long long seq = 0;
    std::string state;
    std::vector<Outcome> outcomes;
};

// The status document parsed; nullopt when it is missing or not readable
// as one.
std::optional<DaemonStatus> parse_status(const std::string &json);
std::optional<DaemonStatus> read_status(const char *path = STATUS_PATH);

// The first outcome after seq start of an interface request for ifid; one
// that carries tag is preferred (another requester may have slipped in).
std::optional<Outcome> interface_outcome(const DaemonStatus &s, long long start, int ifid,
                                         const std::string &tag = {});

enum class Running { Yes, No, Unknown };
// Yes while tarmeld holds its instance lock, No when the lock file exists
// and nobody holds it, Unknown without a lock file (a daemon that keeps none).
Running daemon_running(const char *pid_path = PID_PATH);

} // namespace lancontrol
