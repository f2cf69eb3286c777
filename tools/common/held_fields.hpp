// Configured against held, field by field: which fields of an interface
// record are kernel settings, and how each stands in the kernel read at this
// moment. One table for every front end (tarmelctl show, status and
// set --wait; tarmel-lancontrol; the Redfish service), so that none of them
// calls a field "in force" on its own terms.
#pragma once

#include <string>
#include <vector>

#include "daemon_state.hpp"
#include "kernel_state.hpp"
#include "tarmel.h"

namespace toolcommon {

struct HeldField {
    std::string key;        // "ipv4.address", ... (the keys of tarmelctl set)
    std::string label;      // short: "IP Address", "Default Gateway", "VLAN ID"
    std::string configured; // the record's value as text
    FieldHeld held;
};

// The kernel fields the record configures, judged against k. Fields the
// record leaves to others (a DHCP address, IPv4 or IPv6 turned off) give
// what the kernel must then not hold, or nothing.
std::vector<HeldField> held_fields(const TARMEL_IFCONF &rec, const KernelLink &k, const HeldContext &ctx);
// The entry for key; nullptr when key is no kernel field of this record.
const HeldField *find_held(const std::vector<HeldField> &fields, const std::string &key);
// What the daemon's report says beyond the record about interface ifid
// (report: null when there is none) and what this kernel supports.
HeldContext held_context(const DaemonStatus *report, int ifid);

// "held", "not held (kernel: K)" or "recorded only (WHY)".
std::string held_text(const FieldHeld &h);

} // namespace toolcommon
