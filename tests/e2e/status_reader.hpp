// Reading tarmeld's status file in tests with the reader every front end
// uses (toolcommon::parse_daemon_status): what a test checks is what the
// front ends see. A test of how the daemon writes the file (escapes, the
// order of members) reads the text itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "daemon_state.hpp"
#include "sandbox.hpp"

namespace tarmel_test {

using toolcommon::DaemonInterface;
using toolcommon::DaemonProblem;

// One outcome, as the shared reader gives it; line: the outcome on one
// line, for the messages of a failed check.
struct StatusOutcome {
    uint64_t seq = 0;
    std::string kind, tag, result, code, reason, trial, line;
    int ifid = 0;
    int netmode = 0;
    std::vector<std::string> recorded_only;
};

// The report in text; an empty one when the text is not a report.
inline toolcommon::DaemonStatus status_of(const std::string &text)
{
    return toolcommon::parse_daemon_status(text).value_or(toolcommon::DaemonStatus {});
}

inline std::vector<StatusOutcome> status_outcomes(const std::string &text)
{
    std::vector<StatusOutcome> out;
    for (const toolcommon::DaemonOutcome &d : status_of(text).outcomes) {
        StatusOutcome o;
        o.seq = d.seq > 0 ? static_cast<uint64_t>(d.seq) : 0;
        o.kind = d.kind;
        o.tag = d.tag;
        o.result = d.result;
        o.code = d.code;
        o.reason = d.reason;
        o.trial = d.trial;
        o.ifid = d.ifid;
        o.netmode = d.netmode;
        o.recorded_only = d.recorded_only;
        o.line = "outcome " + std::to_string(d.seq) + ": " + d.kind + " if " + std::to_string(d.ifid) + " netmode " +
                 std::to_string(d.netmode) + " tag '" + d.tag + "' " + d.result + " (" + d.code + ") reason '" +
                 d.reason + "' trial '" + d.trial + "'";
        out.push_back(o);
    }
    return out;
}

inline std::string status_text()
{
    return read_file("/run/tarmel/tarmeld.status");
}

// Abstract interface abs in the report (id 0 when it is not there).
inline DaemonInterface status_interface(const std::string &text, int abs)
{
    const toolcommon::DaemonStatus s = status_of(text);
    const DaemonInterface *i = s.interface(abs);
    return i != nullptr ? *i : DaemonInterface {};
}

// "state: reason (source)" of an interface, for messages.
inline std::string interface_text(const DaemonInterface &i)
{
    return "interface " + std::to_string(i.id) + " (" + i.device + ") " + i.state + ": '" + i.reason + "' (" +
           i.source + ")";
}

// The load problems in the report.
inline std::vector<DaemonProblem> status_problems(const std::string &text)
{
    return status_of(text).problems;
}

inline const StatusOutcome *outcome_tagged(const std::vector<StatusOutcome> &all, const std::string &tag)
{
    // The result points into all, so the vector must outlive it. With a tag used twice the first
    // entry wins.
    for (const StatusOutcome &o : all) {
        if (o.tag == tag) {
            return &o;
        }
    }
    return nullptr;
}

} // namespace tarmel_test
