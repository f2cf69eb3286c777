// POST of a trial's Confirm or Cancel action (an interface's, the network
// mode's): the body is empty or {}, the trial of its slot is ended by the
// daemon on the change worker, and the answer is Success with the words of
// the resource, or 400 GeneralError with the daemon's code and reason.
#pragma once

#include <functional>

#include "http_types.hpp"

namespace redfish {

struct TrialActionWords {
    const char *action;    // "Confirm", "ConfirmNetworkMode", ...: for ActionParameterUnknown
    const char *confirmed; // the Success text of a confirmation
    const char *cancelled; // and of a cancellation
};

// slot: as control_protocol.hpp numbers them; accepted runs once the body
// is found good, before the daemon is asked.
Response end_trial_action(const Request &req, int slot, bool confirm, const TrialActionWords &words,
                          const std::function<void()> &accepted = {});

} // namespace redfish
