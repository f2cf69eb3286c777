/*
 * Turns a refusal from the network daemon into an HTTP error by its status code, testing the two
 * special cases first and treating every other code as a fault of the value.
 */
#include "daemon_answer.hpp"

#include "errors.hpp"
#include "status_names.hpp"
#include "tarmel.h"

namespace redfish {

Response setting_refusal(const toolcommon::ControlReply &r, const std::string &ptr, const std::string &value)
{
    const std::string text = "Refused by the network daemon (" + toolcommon::status_text(r.code) + ")" +
                             (r.text.empty() ? std::string() : ": " + r.text) + "; nothing was changed.";
    if (r.code == TARMEL_E_PERMISSION_DENIED) {
        return error_response(403, std::vector<nlohmann::json> {message("InsufficientPrivilege", {}, {}, text)});
    }
    // This text leaves out "nothing was changed", since the outcome is not known; the argument "5"
    // also becomes the Retry-After header.
    if (r.code == TARMEL_E_IF_NOT_READY || r.code == TARMEL_E_DAEMON_NOT_READY) {
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {"5"}, {},
                                       "No answer with an outcome from the network daemon (" +
                                           toolcommon::status_text(r.code) + "): " + r.text + ".")});
    }
    // substr(1) drops the leading slash for the message argument, so ptr must not be empty.
    return error_response(400, std::vector<nlohmann::json> {
                                   message("PropertyValueIncorrect", {ptr.substr(1), value}, ptr, text)});
}

} // namespace redfish
