// Setting "mode IFMODE [TRIAL_SECONDS]": the network mode switch, made with
// the library call tarmelctl's mode set makes (murb_tarmel_netmsetmode,
// which records it in netmode_conf.ini and the platform store), or as a
// trial through the daemon's trial control (the one tarmelctl uses). The
// answer is the switch's outcome.
#include <string>

#include "args.hpp"
#include "daemon_state.hpp"
#include "on_behalf.hpp"
#include "setting.hpp"
#include "shared_segment.hpp"
#include "status_names.hpp"
#include "tarmel.h"
#include "trial_client.hpp"

namespace tarmeld {
namespace {

// A switch already pending is waited for this long before this one goes;
// the switch's own outcome as long.
constexpr int PENDING_WAIT_S = 30;
// Applies to the wait for the outcome report, which starts only once the switch has been taken.
constexpr int OUTCOME_WAIT_MS = 5000;
constexpr uint32_t ALL_MODE_BITS = 0xFFFFFFFFu;

// Builds a failed reply; the code goes to the caller as given.
toolcommon::ControlReply refused(uint32_t code, std::string why)
{
    return {false, code, std::move(why)};
}

} // namespace

// Validates the arguments, lets an earlier switch finish, sends this one, then waits for the
// daemon's verdict. Success is reported only for an outcome of "applied" or when the mode is
// already in force. Expects at least one argument, since args[0] is read unchecked.
toolcommon::ControlReply handle_mode(std::span<const std::string> args, const SettingCaller &who)
{
    const std::optional<long> id = setting_number(args[0], 0, TARMEL_MAX_INTERFACE_NETMODE_N);
    if (!id) {
        return refused(TARMEL_E_MODE_NOT_AVAILABLE,
                       "interface mode IDs are 0.." + std::to_string(TARMEL_MAX_INTERFACE_NETMODE_N));
    }
    long trial_s = 0;
    if (args.size() > 1) {
        const std::optional<long> s = setting_number(args[1], 0, toolcommon::TRIAL_MAX_S);
        // Zero means no trial, so it is let through although it lies below the minimum; a value
        // between 0 and TRIAL_MIN_S is refused.
        if (!s || (*s != 0 && *s < toolcommon::TRIAL_MIN_S)) {
            return refused(TARMEL_E_INVALID_ARG, "a trial lasts 10 to 3600 seconds (0: no trial)");
        }
        trial_s = *s;
    }
    // The conversion overwrites its argument, so target becomes the net mode while id keeps the
    // interface mode. The request is sent with id and the outcome is matched on target.
    uint8_t target = static_cast<uint8_t>(*id);
    if (murb_tarmel_netmodeConvert_interface_to_tarmelConf(&target) != TARMEL_OK) {
        return refused(TARMEL_E_MODE_NOT_AVAILABLE, "interface mode " + std::to_string(*id) + " has no net mode here");
    }
    uint8_t now = 0;
    if (uint32_t st = murb_tarmel_netmgetmode(&now); st != TARMEL_OK) {
        return refused(st, "the mode in force is not readable: " + toolcommon::status_text(st));
    }
    if (now == *id) {
        return {true, 0, "interface mode " + std::to_string(*id) + " is in force already: nothing sent"};
    }
    // Waiting here keeps this request from overlapping an earlier one, whose outcome could be
    // confused with its own.
    if (!toolcommon::wait_taken(0, ALL_MODE_BITS, PENDING_WAIT_S, nullptr)) {
        return refused(TARMEL_E_DAEMON_NOT_READY,
                       "another mode switch is still pending after " + std::to_string(PENDING_WAIT_S) + " s");
    }
    // Must be read before the switch is sent: it marks the point after which an outcome can belong
    // to this request. Read later, it could already lie past a quick answer.
    const long long start = toolcommon::daemon_seq();
    // The switch's message is the caller's (on_behalf.hpp).
    const OnBehalfOf behalf(who.tag);
    uint32_t st = TARMEL_OK;
    if (trial_s > 0) {
        toolcommon::ControlReply arm;
        st = toolcommon::start_mode_trial(static_cast<uint8_t>(*id), static_cast<int>(trial_s), who.tag.c_str(), &arm);
        // A refused trial carries its own code and text, so it is reported before the general
        // status check below.
        if (!arm.ok) {
            return refused(arm.code, "the trial was refused: " + arm.text);
        }
    } else {
        st = murb_tarmel_netmsetmode(static_cast<uint32_t>(*id));
    }
    if (st != TARMEL_OK) {
        return refused(st, st == TARMEL_E_CHANNEL_NOT_IN_MAP
                               ? "the NC-SI channel of interface mode " + std::to_string(*id) +
                                     " is not in the mode's channel map"
                           : st == TARMEL_E_MODE_NOT_AVAILABLE
                               ? "interface mode " + std::to_string(*id) +
                                     " is not available here (no NC-SI package for it, or its net mode is not enabled)"
                               : "the switch was not sent: " + toolcommon::status_text(st));
    }
    std::optional<toolcommon::DaemonOutcome> o;
    // Two stages: first the request must be taken, then its outcome is awaited by starting point,
    // target mode and caller tag. If either stage runs out, o stays empty.
    if (toolcommon::wait_taken(0, ALL_MODE_BITS, PENDING_WAIT_S, nullptr)) {
        o = toolcommon::await_outcome({start, "netmode", 0, target, who.tag}, OUTCOME_WAIT_MS);
    }
    if (!o) {
        return refused(TARMEL_E_DAEMON_NOT_READY, "the switch was sent, but no outcome came within " +
                                                      std::to_string(PENDING_WAIT_S) + " s: read the mode in force");
    }
    if (o->result != "applied") {
        // An outcome other than "applied" may carry status 0; a general error code replaces it so
        // that a refusal does not bear the success code.
        return refused(o->status() != 0 ? o->status() : TARMEL_E_INVALID_ARG,
                       "the switch was " + o->result + (o->reason.empty() ? std::string() : ": " + o->reason));
    }
    return {true, 0,
            "interface mode " + std::to_string(*id) + " (net mode " + std::to_string(target) + ") applied" +
                (trial_s > 0 ? ", as a trial of " + std::to_string(trial_s) + " s" : std::string())};
}

} // namespace tarmeld
