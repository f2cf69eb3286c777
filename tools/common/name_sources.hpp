// Where an interface's host name comes from, as every front end reads and
// sets it: the option bits of its IPv4 DHCP word, set as the library's
// murb_tarmel_hostnameSrcConfig sets them. From DHCP: the DHCPv4 lease's
// host name is taken (v4_dhcp_get_hostname) and the BMC's own is not sent;
// otherwise the BMC keeps its own name and sends it to the DHCP server
// (v4_dhcp_send_hostname).
#pragma once

#include <cstdint>
#include <string>

#include "tarmel.h"

namespace toolcommon {

inline constexpr uint16_t V4_DHCP_SEND_HOSTNAME = 0x01;
inline constexpr uint16_t V4_DHCP_GET_HOSTNAME = 0x08;

bool host_name_from_dhcp(const TARMEL_IFCONF &r);
// Edits a change request (its other fields untouched).
void set_host_name_source(TARMEL_IFCONF &request, bool from_dhcp);
// "from the DHCPv4 lease", "the BMC's own (sent to the DHCP server)", with
// what holds while DHCPv4 is off.
std::string host_name_source_words(const TARMEL_IFCONF &r);

} // namespace toolcommon
