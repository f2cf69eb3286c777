// The daemon's run-time status as this hook reads it: whether tarmeld runs,
// the request counter and the outcomes of the requests it took
// (/run/tarmel/tarmeld.status), through the tools' shared reader. Texts of
// the report are read as standard JSON (\u00e9 is the UTF-8 of U+00E9).
#pragma once

#include <optional>
#include <string>

#include "daemon_state.hpp"

namespace lancontrol {

inline constexpr const char *STATUS_PATH = toolcommon::DAEMON_STATUS_PATH;
inline constexpr const char *PID_PATH = toolcommon::DAEMON_PID_PATH;

using Outcome = toolcommon::DaemonOutcome;
using DaemonStatus = toolcommon::DaemonStatus;
using toolcommon::daemon_running;
using toolcommon::Running;

// The status document parsed; nullopt when it is missing or not readable
// as one.
inline std::optional<DaemonStatus> parse_status(const std::string &json)
{
    return toolcommon::parse_daemon_status(json, toolcommon::TextEscapes::Unicode);
}
inline std::optional<DaemonStatus> read_status(const char *path = STATUS_PATH)
{
    return toolcommon::read_daemon_status(path, toolcommon::TextEscapes::Unicode);
}

// The first outcome after seq start of an interface request for ifid; one
// that carries tag is preferred (another requester may have slipped in).
inline std::optional<Outcome> interface_outcome(const DaemonStatus &s, long long start, int ifid,
                                                const std::string &tag = {})
{
    const Outcome *o = toolcommon::find_outcome(s, {start, "interface", ifid, 0, tag});
    return o != nullptr ? std::optional<Outcome>(*o) : std::nullopt;
}

} // namespace lancontrol
