// The changes of port forwarding (set or clear an entry, start or stop the
// service) and what became of them, told the same by every front end.
//
// The library runs the pfw script with the caller's rights and writes
// net_config.ini: root makes a change in itself (the *_here functions:
// tarmelctl, and tarmeld's setting handlers); a service running as its own
// user asks tarmeld to make it on its behalf (pfw_write_*).
// Each change made here records, per entry, what the pfw script answered
// (PFW_OUTCOME_PATH), so a later read can tell whether the rules of the
// entry in force were installed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tarmel.h"

namespace toolcommon {

inline constexpr const char *PFW_OUTCOME_PATH = "/run/tarmel/pfw.outcomes";

struct PfwWrite {
    bool ok = false;
    uint32_t status = TARMEL_OK;
    std::string text; // what became of it, in words
};

// In this process, with the library (the entry already judged with
// pfw_judge_entry; its event text is the requester's, see pfw_changed).
PfwWrite pfw_set_here(uint8_t n, TARMEL_PFW_ENTRY e);
PfwWrite pfw_clear_here(uint8_t n);
PfwWrite pfw_switch_here(bool start);

// The one road of a front end: tarmeld makes the change on its behalf
// (settings pfw-set, pfw-clear, pfw-service) and says what became of it.
// A daemon that does not run or does not answer in time
// (TARMEL_E_IF_NOT_READY), or a caller outside its control group
// (TARMEL_E_PERMISSION_DENIED), gives ok=false with the reason. The entry
// goes as a whole: the daemon judges it again.
PfwWrite pfw_write_set(uint8_t n, const TARMEL_PFW_ENTRY &e);
PfwWrite pfw_write_clear(uint8_t n);
PfwWrite pfw_write_switch(bool start);

// Where entry e (as the segment holds it now) stands.
struct PfwStanding {
    const char *state; // "InForce", "ScriptFailed", "NotInstalled", "Off", "Stopped", "NotSet", "Unknown"
    std::string text;  // in words
};
PfwStanding pfw_standing(uint8_t n, const TARMEL_PFW_ENTRY &e, uint8_t service_state);

} // namespace toolcommon
