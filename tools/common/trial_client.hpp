// The one client of tarmeld's trial changes, for every front end
// (tarmelctl, the Redfish service, the web page): arm a trial and hand the
// change over as the library's ordinary request, confirm or cancel it, and
// read the trials that run from the daemon's status file. The control
// socket serves root and the members of group CONTROL_GROUP (where it
// exists); its framing is control_protocol.hpp.
//
//   ControlReply r;
//   uint32_t st = start_interface_trial(1, req, 60, "redfish", &r); // req from murb_tarmel_ifconfdatainit
//   ...                                                             // the client reaches the new address
//   confirm_trial(1, "redfish");
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control_protocol.hpp"
#include "daemon_state.hpp"
#include "tarmel.h"

namespace toolcommon {

// The longest wait for the daemon's answer on the control socket.
inline constexpr int CONTROL_WAIT_MS = 5000;

// One request on the control socket. A user the socket keeps out is
// refused with TARMEL_E_PERMISSION_DENIED (as the daemon refuses one it
// does not serve); without an answer (no daemon, no answer in time) the
// reply is refused with TARMEL_E_IF_NOT_READY; both say why.
ControlReply control_call(const ControlRequest &request, int wait_ms = CONTROL_WAIT_MS,
                          const char *path = CONTROL_SOCKET_PATH);

// Trials of an interface change (abs 1..4), a global change and a mode
// switch (interface mode ID, as murb_tarmel_netmsetmode takes it), for
// seconds (10..3600). The trial is armed first (*reply: the daemon's
// answer); then request goes through murb_tarmel_ifconfset /
// murb_tarmel_glbconfset / murb_tarmel_netmsetmode with tag, and the
// daemon takes it as the trial. Returns TARMEL_OK, the library's status
// (the arm is then dropped again), or reply->code when the arm was refused
// (nothing was sent). The request's outcome in the status file says
// "on trial for N s" in its trial member once the daemon has taken it.
uint32_t start_interface_trial(int abs, TARMEL_IFCONF &request, int seconds, const char *tag,
                               ControlReply *reply);
uint32_t start_global_trial(TARMEL_GLBCONF &request, int seconds, const char *tag, ControlReply *reply);
uint32_t start_mode_trial(uint8_t interface_mode, int seconds, const char *tag, ControlReply *reply);

// Ends the trial of slot (0 global, 1..4 interface, TRIAL_SLOT_MODE):
// confirm keeps the change, cancel puts the settings before it back.
ControlReply confirm_trial(int slot, std::string_view tag);
ControlReply cancel_trial(int slot, std::string_view tag);

struct RunningTrial {
    int slot = 0;
    std::string tag;
    int seconds = 0;
    long long since_ms = 0;    // Unix milliseconds
    long long deadline_ms = 0; // Unix milliseconds
    // What a rollback puts back, by name: "ipv4_address", "ipv4_netmask",
    // "ipv4_gateway", "ipv4_dhcp", "ipv6_address", ... for an interface;
    // "host_name", "domain_name" for global; "net_mode", "interface_mode".
    std::vector<std::pair<std::string, std::string>> previous;
    // Milliseconds left at now_ms (Unix milliseconds), at least 0.
    long long left_ms(long long now_ms) const { return deadline_ms > now_ms ? deadline_ms - now_ms : 0; }
};
std::vector<RunningTrial> running_trials(const DaemonStatus &status);
// From the status file; empty when there is none.
std::vector<RunningTrial> running_trials(const char *status_path = DAEMON_STATUS_PATH);
std::optional<RunningTrial> running_trial(const DaemonStatus &status, int slot);
// The clock the deadlines are given in.
long long unix_now_ms();

} // namespace toolcommon
