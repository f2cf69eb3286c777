/*
 * Ends a trial by confirming or cancelling it through the daemon client and turns the daemon's
 * reply into the HTTP answer. A request with a bad body is answered at once. Otherwise the
 * returned Response carries a job for the change lane, and the continuation that job gives back
 * just hands over the answer already built.
 */
#include "trial_action.hpp"

#include "errors.hpp"
#include "service.hpp"
#include "status_names.hpp"
#include "trial_client.hpp"

namespace redfish {

Response end_trial_action(const Request &req, int slot, bool confirm, const TrialActionWords &words,
                          const std::function<void()> &accepted)
{
    if (std::optional<Response> bad = parameterless_action(req, words.action)) {
        return *bad;
    }
    // Runs before the job exists, so its effect stands even when the daemon then refuses.
    if (accepted) {
        accepted();
    }
    const std::string done = confirm ? words.confirmed : words.cancelled;
    Response later;
    later.lane = Lane::Change;
    // Captures values, not req or words, because the job runs after this call has returned.
    later.offload = [slot, confirm, done]() -> Continuation {
        toolcommon::ControlReply reply =
            confirm ? toolcommon::confirm_trial(slot, REQUEST_TAG) : toolcommon::cancel_trial(slot, REQUEST_TAG);
        Response answer;
        if (reply.ok) {
            answer.body = dump({{"@Message.ExtendedInfo", {message("Success", {}, {}, done)}}});
        } else {
            answer = error_response(400, std::vector<nlohmann::json> {message(
                                             "GeneralError", {}, {},
                                             "Refused by the network daemon (" + toolcommon::status_text(reply.code) +
                                                 ")" + (reply.text.empty() ? "" : ": " + reply.text) + ".")});
        }
        return [answer]() { return answer; };
    };
    return later;
}

} // namespace redfish
