// Judges a PATCH body of an EthernetInterface as a whole, with no side
// effect: every fault is collected as a Base registry message, and a body
// without fault becomes one interface change request (and a global one
// where the host name or domain change). The library's own check of the
// fields' values comes after, on the request built here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tarmel.h"

namespace redfish {

struct PatchInput {
    nlohmann::json body;             // an object with at least one member
    TARMEL_IFCONF current {};        // the record in force
    TARMEL_IFCONF no_change {};      // from murb_tarmel_ifconfdatainit
    TARMEL_GLBCONF global_now {};    // the global record in force
    TARMEL_GLBCONF global_no_change {}; // from murb_tarmel_glbconfdatainit
    // The kernel's default gateway on the device: while DHCP runs it is the
    // lease's, which a move to a static address keeps.
    std::string v4_gateway_in_force;
    // The resource as a GET shows it now (null when unknown): a read-only
    // property given with the value it has is no fault, and {} in an array
    // keeps the entry it stands for.
    nlohmann::json resource;
};

struct PatchPlan {
    std::vector<nlohmann::json> faults; // any: answer 400, send nothing
    TARMEL_IFCONF request {};
    bool interface_changes = false;
    TARMEL_GLBCONF global {};
    bool global_changes = false;
    // The IPv4 or IPv6 addresses of the interface change (a client connected
    // through one of them loses its connection).
    bool moves_addresses = false;
    std::vector<std::string> changed; // the properties, as JSON pointers
    // Oem.Tarmel.TrialSeconds: the change is a trial of this many seconds;
    // 0: it is none, even where it moves the client's own address.
    std::optional<int> trial_seconds;
};

PatchPlan judge_patch(const PatchInput &in);

} // namespace redfish
