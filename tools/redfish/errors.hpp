// Messages of the DMTF Base message registry (Base.1.22.1) and the error
// answers built from them: every fault the service reports names a
// MessageId of that registry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "http_types.hpp"

namespace redfish {

inline constexpr const char *BASE_REGISTRY = "Base.1.22.1";
// Retry-After of a 503 whose message names no other time.
inline constexpr int RETRY_AFTER_S = 5;

// One Message object: MessageId, Message with the arguments filled in,
// MessageArgs, MessageSeverity, Resolution; related: a JSON pointer of the
// property it is about ("" for none). resolution replaces the registry's.
nlohmann::json message(const std::string &id, const std::vector<std::string> &args = {},
                       const std::string &related = {}, const std::string &resolution = {});

// {"error": {"code", "message", "@Message.ExtendedInfo": [...]}}; a 503
// carries Retry-After.
Response error_response(unsigned status, const std::vector<nlohmann::json> &messages);
Response error_response(unsigned status, const std::string &id, const std::vector<std::string> &args = {});

// A JSON value as the text a message quotes.
std::string value_text(const nlohmann::json &v);

// The body of an action that takes no parameters: none or {}; else the 400
// to answer (MalformedJSON, ActionParameterUnknown naming action and the
// first member).
std::optional<Response> parameterless_action(const Request &req, const std::string &action);

} // namespace redfish
