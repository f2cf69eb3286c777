// tarmeld's run-time status in /run/tarmel/tarmeld.status: what it is
// doing, the health of each interface and the outcome of the last requests.
// Read by tarmelctl and tarmel-lancontrol to learn how their request ended.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "health.hpp"
#include "tarmel.h"

namespace tarmeld {

inline constexpr const char *RUN_DIR = "/run/tarmel";
inline constexpr const char *STATUS_PATH = "/run/tarmel/tarmeld.status";
inline constexpr size_t OUTCOMES_KEPT = 32;
inline constexpr size_t EVENTS_KEPT = 16;

struct Outcome {
    uint64_t seq = 0;
    std::string kind; // "interface", "global" or "netmode"
    int ifid = 0;     // 0 for global requests
    int netmode = 0;  // the target of a switch, 0 otherwise
    std::string tag;  // raw; escaped when written
    std::string result; // "applied", "refused" or "partial"
    uint32_t code = 0;
    std::string reason;
    std::vector<std::string> recorded_only;
    // Trials: how this request or this end of a trial stands to one ("on
    // trial for 60 s: ...", "confirmed the running trial first", the cause
    // of a rollback); empty otherwise.
    std::string trial;
    // When the daemon reached it (Unix milliseconds; 0: not said).
    int64_t time_ms = 0;
};

// A running trial as the status file shows it (times in Unix milliseconds).
struct TrialSummary {
    int slot = 0; // 0 global, 1..4 interface, 5 mode
    std::string tag;
    int seconds = 0;
    int64_t since_ms = 0;
    int64_t deadline_ms = 0;
    // The settings it would put back, by name (trial.hpp, previous_settings).
    std::vector<std::pair<std::string, std::string>> previous;
};

// Something the daemon did about the kernel on its own: "restored" (what
// went missing is back), "not restored" (detail: why), "restores stopped"
// (the restore bound was reached).
struct KernelEvent {
    uint64_t seq = 0;
    long long time = 0; // seconds since the epoch
    int ifid = 0;
    std::string device;
    std::string what;
    std::string detail;
};

struct StatusReport {
    long pid = 0;
    // "starting", "ready", "degraded", "stopping", "stopped"
    std::string state = "starting";
    long long updated = 0; // when the report was written (seconds since the epoch)
    std::string status;
    int net_mode = 0;
    uint64_t seq = 0;
    std::vector<LoadProblem> problems;
    std::array<InterfaceHealth, TARMEL_MAX_IF> interfaces;
    std::array<std::string, TARMEL_MAX_IF> devices;
    std::array<bool, TARMEL_MAX_IF> default_route {}; // the interface that carries the default route
    std::deque<Outcome> outcomes; // oldest first, at most OUTCOMES_KEPT
    uint64_t event_seq = 0;
    std::deque<KernelEvent> events; // oldest first, at most EVENTS_KEPT
    std::vector<TrialSummary> trials;
};

// Adds an outcome with the next sequence number (report.seq + 1), keeping
// the last OUTCOMES_KEPT; returns the number given.
uint64_t add_outcome(StatusReport &report, Outcome outcome);

// Adds an event with the next event number, keeping the last EVENTS_KEPT.
void add_event(StatusReport &report, KernelEvent event, long long now);

std::string status_json(const StatusReport &report);

} // namespace tarmeld
