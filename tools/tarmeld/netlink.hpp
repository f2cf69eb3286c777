// Applying interface settings to the kernel over rtnetlink (libmnl).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "policy.hpp"

struct mnl_socket;

namespace tarmeld {

// Every call returns an empty string on success, else the kernel's reason.
class Netlink {
public:
    Netlink();
    ~Netlink();
    Netlink(const Netlink &) = delete;
    Netlink &operator=(const Netlink &) = delete;
    bool ok() const { return nl_ != nullptr; }

    static int ifindex(const std::string &dev);

    std::string set_link(const std::string &dev, std::optional<bool> up, std::optional<uint32_t> mtu,
                         const uint8_t *mac);
    // lifetime_s: valid and preferred lifetime in seconds (a lease); 0 keeps
    // the address for ever.
    std::string add_address(const std::string &dev, int family, const std::string &addr, int prefix,
                            uint32_t lifetime_s = 0);
    std::string del_address(const std::string &dev, int family, const std::string &addr, int prefix);
    // Remove every address of a family (global scope only for IPv6).
    std::string flush_addresses(const std::string &dev, int family);
    std::string replace_default_route(const std::string &dev, int family, const std::string &gw);
    std::string del_default_route(const std::string &dev, int family);

    // Policy routing (policy.hpp): one rule, or one route of a policy table.
    std::string rule(bool add, const PolicyRule &r);
    std::string route(bool add, const PolicyRoute &r);
    // A main-table route of dev to dst/prefix of that protocol (one a
    // router's advertisement put in).
    std::string del_route(const std::string &dev, int family, const std::string &dst, int prefix, uint8_t protocol);

    // (What a device holds is read with toolcommon::read_kernel_link.)

private:
    std::string transact(void *nlh);
    std::string address_request(uint16_t type, uint16_t flags, const std::string &dev, int family,
                                const std::string &addr, int prefix, uint32_t lifetime_s);
    struct mnl_socket *nl_ = nullptr;
    uint32_t seq_ = 1;
    uint32_t portid_ = 0;
};

// The rules and routes of the policy tables and priorities the kernel
// holds now (false: they could not be read).
bool read_policy(PolicyState &out);
// The routes of dev in the main table without a gateway (its on-link
// prefixes), not the default route; advertised: a router's advertisement
// put it in (protocol RTPROT_RA, or it expires).
struct RoutedPrefix {
    int family = 0;
    std::string dst;
    int prefix = 0;
    uint8_t protocol = 0;
    bool advertised = false;
};
std::vector<RoutedPrefix> onlink_routes(const std::string &dev);

// One IPv6 setting of a device (/proc/sys/net/ipv6/conf/DEV/KEY).
std::string set_ipv6_conf(const std::string &dev, const char *key, int value);
// IPv6 on or off for a device (disable_ipv6).
std::string set_ipv6_enabled(const std::string &dev, bool enabled);
// Router advertisements taken (accept_ra) and addresses formed from their
// prefixes (autoconf).
std::string set_ipv6_autoconf(const std::string &dev, bool accept_ra, bool autoconf);

} // namespace tarmeld
