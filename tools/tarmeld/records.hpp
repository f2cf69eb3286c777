// Small helpers on interface records and their loading.
#pragma once

#include <cstdint>
#include <string>

#include "tarmel.h"

namespace tarmeld {

constexpr const char *NETCONFIG_FILE = "/etc/sysconfig/network_config/net_config.ini";
constexpr const char *NETMODE_FILE = "/etc/sysconfig/network_config/netmode_conf.ini";

// An address text that holds an address (not empty, not "0.0.0.0" / "::").
bool has_v4(const char *text);
bool has_v6(const char *text);
// Prefix length of a dotted netmask, -1 when it is not a contiguous mask.
int prefix_of_netmask(const char *mask);
std::string hex(uint32_t code);
// The host name in force ("" when it can not be read).
std::string own_hostname();
// Index of the lowest bit set, -1 for 0.
int lowest_bit(uint32_t mask);

// The factory default of an interface whose section cannot be loaded: up,
// IPv4 by DHCP (servers and domain from the lease), IPv6 by router
// advertisements and DHCPv6.
TARMEL_IFCONF factory_default_record(uint8_t config_id, const char *dev);

// Size of the library's diagnostic log now, and the key named by the first
// loader error written to it after that size ("" when none).
long diagnostic_log_size();
std::string failing_key_since(long offset);

} // namespace tarmeld
