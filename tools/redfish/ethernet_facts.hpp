// Everything one EthernetInterface resource is built from, gathered at one
// moment: the record in force, the kernel's view,
// the resolver's servers and the daemon's report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "daemon_state.hpp"
#include "ethernet_view.hpp"
#include "kernel_state.hpp"
#include "interface_notes.hpp"
#include "kernel_view.hpp"
#include "trial_client.hpp"
#include "trial_watch.hpp"

namespace redfish {

struct InterfaceFacts {
    InterfaceRef ref;
    TARMEL_IFCONF record {};
    Names names;
    toolcommon::KernelLink kernel;
    toolcommon::LinkSpeed speed;
    std::vector<std::string> resolver;
    std::optional<toolcommon::DaemonInterface> health;
    std::vector<std::string> recorded_only; // of the daemon's last outcome for it
    std::optional<toolcommon::RunningTrial> trial; // running on the interface
    std::vector<toolcommon::InterfaceNote> notes;  // what every front end says beyond the record
    std::vector<Rollback> rollbacks;               // of its trials, lately
    std::optional<toolcommon::DaemonOutcome> rollback; // the interface's latest outcome, a rollback
};

} // namespace redfish
