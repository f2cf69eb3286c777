// What the resources that change an interface share: the answer to a
// refusal, to a change that did not end in force, and whether a change
// takes away the address a connection uses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "change.hpp"
#include "http_types.hpp"
#include "patch_judge.hpp"
#include "service.hpp"

namespace redfish {

// 400 for a refusal (403 for one about permission): the code, its name and
// the reason, on the property of the request body the code is about.
Response refusal(uint32_t code, const std::string &reason, const nlohmann::json &body);
// The answer to a change the daemon did not put in force (not running,
// refused, no outcome in time); nullopt when it did (applied, partial).
std::optional<Response> unfinished_answer(const ChangeResult &r, const nlohmann::json &body);
// The device's addresses now.
std::vector<std::string> addresses_of(const std::string &device);
// local (the connection's own address) is one of them.
bool serves_connection(const std::vector<std::string> &addresses, const std::string &local);

// How long the trial of a change that takes away the client's connection
// lasts: the client's TrialSeconds, else the service's default; 0 for none
// (asked for, address trials off, or the daemon's trial control not open
// to this service). refusal is set, and nothing may change, when the client
// asks for a trial the control does not serve it.
struct ConnectionTrial {
    int seconds = 0;
    bool control_open = false;
    std::optional<Response> refusal;
};
ConnectionTrial connection_trial(const Settings &settings, const PatchPlan &plan, bool control_open);

} // namespace redfish
