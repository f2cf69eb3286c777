// The rule that keeps a remote administrator from cutting their own line,
// for every front end: a change that moves the interface a session arrived
// on (its addresses, prefix, gateway, VLAN, DHCP, link), or a mode switch
// while a session runs over an interface of the mode in force, is made as a
// trial of SESSION_TRIAL_S unless the administrator asks otherwise, so that
// an administrator who cannot reach the new address gets the old one back.
//
//   SessionLine s = ssh_session(std::getenv("SSH_CONNECTION"));
//   if (s.interface == id && touches_session(req)) { /* a trial of SESSION_TRIAL_S */ }
#pragma once

#include <string>

#include "tarmel.h"

namespace toolcommon {

inline constexpr int SESSION_TRIAL_S = 120;

// Whether device holds address now (an IPv4-mapped IPv6 address is taken as
// its IPv4 address).
bool device_holds(const std::string &device, std::string address);

// The session's local address and the abstract interface (1..4) whose
// device in force holds it; interface 0 when none does.
struct SessionLine {
    std::string address;
    int interface = 0;
};
SessionLine session_on(const std::string &local_address);
// From SSH_CONNECTION ("CLIENT CPORT LOCAL LPORT"): nothing when it is not
// set or does not name a local address.
SessionLine ssh_session(const char *ssh_connection);

// Whether an interface change request (murb_tarmel_ifconfdatainit plus the
// changes) touches what a session travels on: addresses, prefix, gateway,
// VLAN, DHCP or link. MTU, MAC and name servers do not.
bool touches_session(const TARMEL_IFCONF &request);

} // namespace toolcommon
