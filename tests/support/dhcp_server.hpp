// Servers on the veth peers for the daemon's tests, and a look at the DHCP
// clients it runs.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace tarmel_test {

// dnsmasq on the peer end of dev: IPv4 leases from NET.50-99 (NET is the
// first three octets), router NET.1, DNS NET.2, domain lab.test; for IPv6
// router advertisements of 2001:db8:77::/64 for SLAAC (lifetimes 600 s, or
// infinite: 0xffffffff), or for DHCPv6 with
// addresses 2001:db8:77::100-1ff, DNS 2001:db8:77::53 and domain lab6.test.
// Stopped when destroyed.
class Dnsmasq {
public:
    enum class V6 { None, Slaac, SlaacForever, Dhcp };
    // extra: more dnsmasq arguments (a rogue server's options, say); a
    // router (option 3) or name servers (option 6) there replace the ones above.
    Dnsmasq(const std::string &dev, const std::string &net, V6 v6 = V6::None,
            const std::vector<std::string> &extra = {});
    ~Dnsmasq();
    Dnsmasq(const Dnsmasq &) = delete;
    Dnsmasq &operator=(const Dnsmasq &) = delete;
    // The server's lease file (holds the host names clients sent).
    std::string leases() const;

private:
    pid_t pid_ = -1;
    std::string leases_;
};

// Process IDs of the DHCP clients (program name "udhcpc" or "dhclient")
// running for dev ("" = any device); children of parent only when it is
// not 0 (a client's short-lived forks for its script are not clients).
std::vector<pid_t> client_pids(const std::string &name, const std::string &dev = "", pid_t parent = 0);

} // namespace tarmel_test
