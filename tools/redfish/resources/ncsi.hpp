// NC-SI on an EthernetInterface member whose device is an NC-SI device in
// the net mode in force (see ncsi.cpp): Oem.Tarmel.NCSI, its PATCH and the
// link test and discovery actions.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "ethernet_view.hpp"
#include "router.hpp"

namespace redfish {

inline constexpr const char *OEM_NCSI_TEST = "#TarmelEthernetInterface.TestNCSILink";
inline constexpr const char *OEM_NCSI_DISCOVER = "#TarmelEthernetInterface.DiscoverNCSI";

// Adds Oem.Tarmel.NCSI and the two actions to the member j of ref when
// its device is NC-SI in the mode in force; leaves other members alone.
void add_ncsi(nlohmann::json &j, const InterfaceRef &ref);

// A PATCH whose body names Oem.Tarmel.NCSI: the answer (it takes nothing
// else beside it); nullopt for a body that does not name it. through_this:
// the request came through an address of the member's device.
std::optional<Response> patch_ncsi(Ctx &c, const InterfaceRef &ref, const nlohmann::json &body, bool through_this);

// The actions' routes.
void add_ncsi_actions(Service &svc);

} // namespace redfish
