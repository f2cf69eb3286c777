/*
 * Builds the text of the status file from a StatusReport and keeps the report's two histories
 * short. add_outcome and add_event number an entry, append it and drop the oldest past the limit;
 * status_json then renders the whole report as one JSON object. The report is the only state they
 * share, and nothing here opens a file or sets updated, so the caller fills in the other fields
 * before asking for the text. Texts go through quoted and numbers are written bare, except the
 * codes, which go out as hex texts.
 */
#include "status_file.hpp"

#include <cstdio>

#include "control_protocol.hpp"
#include "json_text.hpp"

namespace tarmeld {
namespace {

// One entry a line, as the readers expect; the texts escaped by
// nlohmann-json.
std::string quoted(const std::string &text)
{
    return toolcommon::json_quoted(text);
}

// JSON has no hex literals, so status_json quotes the result: 31 gives 0x1f. The longest text is
// 10 characters and a NUL, which fits buf.
std::string hex(uint32_t code)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", code);
    return buf;
}

} // namespace

// A seq already set in outcome is overwritten. Numbers go on when old entries are dropped: with 1
// to 32 kept, the next outcome is 33 and the list then holds 2 to 33.
uint64_t add_outcome(StatusReport &report, Outcome outcome)
{
    outcome.seq = ++report.seq;
    report.outcomes.push_back(std::move(outcome));
    while (report.outcomes.size() > OUTCOMES_KEPT) {
        report.outcomes.pop_front();
    }
    return report.seq;
}

// Events count in event_seq, apart from the outcomes, so an event never moves the seq that
// add_outcome returns.
void add_event(StatusReport &report, KernelEvent event, long long now)
{
    event.seq = ++report.event_seq;
    event.time = now;
    report.events.push_back(std::move(event));
    while (report.events.size() > EVENTS_KEPT) {
        report.events.pop_front();
    }
}

std::string status_json(const StatusReport &r)
{
    std::string j = "{\n";
    j += "  \"pid\": " + std::to_string(r.pid) + ",\n";
    j += "  \"state\": " + quoted(r.state) + ",\n";
    j += "  \"updated\": " + std::to_string(r.updated) + ",\n";
    j += "  \"status\": " + quoted(r.status) + ",\n";
    j += "  \"net_mode\": " + std::to_string(r.net_mode) + ",\n";
    j += "  \"seq\": " + std::to_string(r.seq) + ",\n";
    j += "  \"problems\": [";
    for (size_t i = 0; i < r.problems.size(); ++i) {
        const LoadProblem &p = r.problems[i];
        // The separator goes before each entry, not after it, so the last one leaves no trailing
        // comma, which JSON forbids.
        j += i == 0 ? "\n" : ",\n";
        j += "    {\"file\": " + quoted(p.file) + ", \"section\": " + quoted(p.section) +
             ", \"key\": " + quoted(p.key) + ", \"code\": " + quoted(hex(p.code)) +
             ", \"reason\": " + quoted(p.reason) + "}";
    }
    j += r.problems.empty() ? "],\n" : "\n  ],\n";
    j += "  \"interfaces\": [";
    for (size_t i = 0; i < r.interfaces.size(); ++i) {
        const InterfaceHealth &h = r.interfaces[i];
        j += i == 0 ? "\n" : ",\n";
        // devices and default_route are read at the same index as interfaces; the number shown is
        // one higher, so index 0 is interface 1. The lease wait is left out altogether unless it
        // is above 0.
        j += "    {\"if\": " + std::to_string(i + 1) + ", \"device\": " + quoted(r.devices[i]) +
             ", \"state\": " + quoted(h.state) + ", \"reason\": " + quoted(h.reason) +
             ", \"source\": " + quoted(h.source) +
             ", \"default_route\": " + (r.default_route[i] ? "true" : "false") +
             (h.lease_wait_since_ms > 0 ? ", \"lease_wait_since_ms\": " + std::to_string(h.lease_wait_since_ms)
                                        : std::string()) +
             "}";
    }
    j += "\n  ],\n";
    j += "  \"outcomes\": [";
    bool first = true;
    for (const Outcome &o : r.outcomes) {
        j += first ? "\n" : ",\n";
        first = false;
        j += "    {\"seq\": " + std::to_string(o.seq) + ", \"kind\": " + quoted(o.kind) +
             ", \"if\": " + std::to_string(o.ifid) + ", \"netmode\": " + std::to_string(o.netmode) +
             ", \"tag\": " + quoted(o.tag) + ", \"result\": " + quoted(o.result) +
             ", \"code\": " + quoted(hex(o.code)) + ", \"reason\": " + quoted(o.reason) + ", \"recorded_only\": [";
        for (size_t k = 0; k < o.recorded_only.size(); ++k) {
            j += (k == 0 ? "" : ", ") + quoted(o.recorded_only[k]);
        }
        j += "], \"trial\": " + quoted(o.trial) +
             (o.time_ms > 0 ? ", \"time_ms\": " + std::to_string(o.time_ms) : std::string()) + "}";
    }
    j += r.outcomes.empty() ? "],\n" : "\n  ],\n";
    j += "  \"events\": [";
    first = true;
    for (const KernelEvent &e : r.events) {
        j += first ? "\n" : ",\n";
        first = false;
        j += "    {\"seq\": " + std::to_string(e.seq) + ", \"time\": " + std::to_string(e.time) +
             ", \"if\": " + std::to_string(e.ifid) + ", \"device\": " + quoted(e.device) +
             ", \"what\": " + quoted(e.what) + ", \"detail\": " + quoted(e.detail) + "}";
    }
    j += r.events.empty() ? "],\n" : "\n  ],\n";
    j += "  \"trials\": [";
    for (size_t i = 0; i < r.trials.size(); ++i) {
        const TrialSummary &t = r.trials[i];
        j += i == 0 ? "\n" : ",\n";
        j += "    {\"target\": " + quoted(toolcommon::trial_target_text(t.slot)) + ", \"tag\": " + quoted(t.tag) +
             ", \"seconds\": " + std::to_string(t.seconds) + ", \"since_ms\": " + std::to_string(t.since_ms) +
             ", \"deadline_ms\": " + std::to_string(t.deadline_ms) + ", \"previous\": {";
        // These keys come from data, unlike the fixed ones elsewhere, so they are escaped as well
        // as the values.
        for (size_t k = 0; k < t.previous.size(); ++k) {
            j += (k == 0 ? "" : ", ") + quoted(t.previous[k].first) + ": " + quoted(t.previous[k].second);
        }
        j += "}}";
    }
    // The last member of the object: no comma after the bracket.
    j += r.trials.empty() ? "]\n" : "\n  ]\n";
    j += "}\n";
    return j;
}

} // namespace tarmeld
