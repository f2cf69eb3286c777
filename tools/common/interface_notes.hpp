// What every front end says of an interface beyond its record and the
// kernel's view, in the same words: the daemon not running, DHCP waiting
// for a lease, settings configured but not in force (and why), a trial
// that was rolled back a short while ago.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon_state.hpp"
#include "held_fields.hpp"
#include "tarmel.h"

namespace toolcommon {

// How long a rolled-back trial stays noted (from its outcome's time; with
// no time said, while it is the interface's latest outcome).
inline constexpr long long ROLLBACK_NOTE_MS = 10 * 60 * 1000;

struct InterfaceNote {
    enum class Level { Info, Warning, Critical };
    Level level = Level::Info;
    std::string key; // "daemon-down", "lease-wait", "not-in-force", "rolled-back", "degraded"
    std::string text;
    long long since_ms = 0; // when what it tells began (Unix ms; 0: not said)
};

struct NoteInput {
    int ifid = 0;
    const TARMEL_IFCONF *record = nullptr;
    const std::vector<HeldField> *held = nullptr; // the record against the kernel, or none
    const DaemonStatus *report = nullptr;         // the daemon's report, or none
    bool daemon_running = true; // serving (daemon_life), not stopped
    long long now_ms = 0; // Unix ms
};

std::vector<InterfaceNote> interface_notes(const NoteInput &in);

// "2027-01-04 02:16:37 UTC" of Unix ms.
std::string utc_text(long long ms);

} // namespace toolcommon
