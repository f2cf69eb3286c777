// What the kernel holds on a network device right now, read over rtnetlink
// at the moment of the call: link flags and MTU, addresses, default routes of
// the main table. Every report that says "in force" (tarmelctl, the IPMI hook,
// the Redfish service) and the daemon's reconcile decide from this read, never
// from a record someone remembers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct nlmsghdr;

namespace toolcommon {

struct KernelAddress {
    int family = 0;      // AF_INET / AF_INET6
    std::string address; // presentation text
    int prefix = 0;
    int scope = 0;       // RT_SCOPE_*
    uint32_t flags = 0;  // IFA_F_*
};

struct KernelRoute {
    int family = 0;
    std::string gateway; // empty for a route without a gateway
};

struct KernelLink {
    bool exists = false; // the device is there (everything below is read)
    bool read_ok = false; // addresses and routes could be read
    bool up = false;      // administratively up (IFF_UP)
    bool carrier = false; // IFF_LOWER_UP
    uint32_t mtu = 0;
    std::string mac; // "aa:bb:cc:dd:ee:ff", empty when not said
    std::vector<KernelAddress> addresses;
    std::vector<KernelRoute> default_routes; // main table, on this device

    // Global addresses of a family (IPv6: not link-local), as "ADDR/PREFIX".
    std::vector<std::string> global_texts(int family) const;
    const KernelAddress *find(int family, const std::string &address) const;
    const KernelRoute *default_route(int family) const;
};

// A text that can be a network device name (no '/', blank or ':', shorter
// than IFNAMSIZ): nothing else is looked up.
bool is_device_name(const std::string &dev);

// Sends one rtnetlink dump request (RTM_GETADDR, RTM_GETROUTE, ...) and
// hands every message of the answer to each, within a bounded wait; false
// when the socket failed or the kernel answered with an error.
bool netlink_dump(uint16_t type, int family, const std::function<void(const nlmsghdr *)> &each);

// The device read at this moment; exists is false when there is no such
// device (or its name is not one).
KernelLink read_kernel_link(const std::string &dev);

// ---- configured against held -------------------------------------------------
// How a configured value stands in the kernel.
enum class Held {
    Yes,          // the kernel holds it
    No,           // it does not (kernel: what it holds instead)
    RecordedOnly, // kept in the record; this system cannot put it into effect
    NotKernel,    // not a kernel setting (DNS servers, names): the record is all there is
};

struct FieldHeld {
    Held held = Held::NotKernel;
    std::string kernel; // what the kernel holds for the field ("none" when nothing)
    std::string why;    // for RecordedOnly: the reason
};

// What the daemon decides beyond the record: whether this interface carries
// the one default route, and what it reported recorded only.
struct HeldContext {
    bool route_owner = true;
    int route_owner_if = 0; // the interface that does (0: unknown)
    bool vlan_supported = false;
};

// The judgement of single fields; held_fields.hpp applies them to a whole
// record. An empty configured address or gateway is held when the kernel
// holds none.
struct ConfiguredV4 {
    std::string address, netmask, gateway;
};
struct ConfiguredV6 {
    std::string address;
    int prefix = 0;
    std::string gateway;
};
FieldHeld held_v4_address(const KernelLink &k, const ConfiguredV4 &c);
FieldHeld held_v4_netmask(const KernelLink &k, const ConfiguredV4 &c);
FieldHeld held_gateway(const KernelLink &k, int family, const std::string &gateway, const HeldContext &ctx);
FieldHeld held_v6_address(const KernelLink &k, const ConfiguredV6 &c);
FieldHeld held_mtu(const KernelLink &k, uint32_t mtu);
FieldHeld held_link(const KernelLink &k, bool enabled);
FieldHeld held_vlan(const HeldContext &ctx);

// "192.168.10.41/24, 10.0.0.1/8" or "none".
std::string joined_or_none(const std::vector<std::string> &texts);

} // namespace toolcommon
