// IPMI LAN configuration parameters on tarmel's interface records: parsing
// of the IPMI side's values, reading them from the record in force, and one
// change request for a set of them. Usable by any IPMI handler that links
// libtarmel; tarmel-lancontrol is a thin command line around it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarmel.h"

namespace lancontrol {

enum class Param : uint8_t {
    IpAddr,
    IpAddrSrc,
    MacAddr,
    SubnetMask,
    DefaultGwIp,
    DefaultGwMac,
    BackupGwIp,
    BackupGwMac,
};

using Mac = std::array<uint8_t, 6>;

// A value or request that is refused before anything is sent: the library
// status code it stands for and a sentence for the operator.
class Refused : public std::runtime_error {
public:
    Refused(uint32_t code, const std::string &why) : std::runtime_error(why), status(code) {}
    uint32_t status;
};

// "ip_addr" .. "backup_gw_mac_addr"; nullopt for any other name.
std::optional<Param> param_of(std::string_view name);
const char *param_name(Param p);

// Strict forms: a dotted quad of four decimals 0..255 without leading zeros;
// six hex bytes of one or two digits separated by ':' (the IPMI side writes
// "2:11:22:33:44:55"). The value of ip_addr_src is "static" or "dhcp".
std::optional<std::string> parse_ipv4(std::string_view text);
std::optional<Mac> parse_mac(std::string_view text);
std::string mac_text(const uint8_t *mac);

// Abstract interface ID "1".."4", or the device name of an interface of the
// mode in force ("eth0"). Throws Refused.
uint8_t parse_interface(std::string_view text);

// What the IPMI side sees of one interface.
struct LanView {
    std::string device;
    bool dhcp = false;
    bool leased = false; // a DHCP lease is known for the device
    // In force: what the kernel holds on the device now (its IPv4 address,
    // netmask and default route); "0.0.0.0" where it holds none.
    std::string addr = "0.0.0.0";
    std::string netmask = "0.0.0.0";
    std::string gateway = "0.0.0.0";
    // The record's own (static) values.
    std::string static_addr = "0.0.0.0";
    std::string static_netmask = "0.0.0.0";
    std::string static_gateway = "0.0.0.0";
    Mac mac {};
    Mac gateway_mac {}; // from the kernel's neighbour table; zero when unknown
    // Why the default MAC (ff:ff:ff:ff:ff:ff) cannot be asked for: "" when it can.
    std::string default_mac_refusal;
};

// From the record in force, the DHCP view and the neighbour table
// (arp_path: the kernel's table, a file of the same layout in tests).
// Returns the library status of reading the record.
uint32_t read_view(uint8_t ifid, LanView &out, const char *arp_path = "/proc/net/arp");
// The value printed for a parameter ("192.168.10.41", "static", "00:c0:...").
std::string value_text(const LanView &view, Param p);
// The MAC of ip on device in a table laid out as /proc/net/arp (complete
// entries only); zero when there is none.
Mac neighbour_mac(const std::string &table_text, const std::string &ip, const std::string &device);

struct Setting {
    Param param;
    std::string value;
};

// PARM VALUE [PARM VALUE]...: names, values and duplicates checked strictly.
// Throws Refused.
std::vector<Setting> parse_settings(const std::vector<std::string> &words);

// What the record in force holds once the request is in force.
struct Expectation {
    std::optional<std::string> addr, netmask, gateway;
    std::optional<bool> dhcp;
    std::optional<Mac> mac;
};

struct LanRequest {
    TARMEL_IFCONF record {};   // leave-unchanged markers except the settings
    Expectation expect;
    bool empty = true;         // nothing to send (every setting a no-op)
    std::vector<std::string> notes; // what was adjusted ("gateway cleared: ...")
};

// One change request for all settings, built on the view in force. An
// address or netmask whose subnet no longer holds the gateway clears the
// gateway in the same request; a gateway given outside the subnet is refused.
// Throws Refused.
LanRequest build_request(const LanView &current, const std::vector<Setting> &settings);

// Whether the record now in force holds what was expected; the first
// difference in *difference.
bool in_force(const Expectation &expect, const TARMEL_IFCONF &now, std::string *difference);

} // namespace lancontrol
