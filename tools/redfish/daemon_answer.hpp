// The daemon's answer to a setting it makes on this service's behalf
// (daemon_setting.hpp), as a Redfish answer: a refusal about who asks is
// 403 InsufficientPrivilege, a daemon away or busy 503 with Retry-After,
// any other refusal 400 PropertyValueIncorrect on the property, each with
// the status code and the daemon's reason.
#pragma once

#include <string>

#include "control_protocol.hpp"
#include "http_types.hpp"

namespace redfish {

// ptr: the property's JSON pointer ("/Oem/Tarmel/DefaultRouteOwner"),
// value: the value asked for, as the message shows it.
Response setting_refusal(const toolcommon::ControlReply &r, const std::string &ptr, const std::string &value);

} // namespace redfish
