// The daemon against real servers on the veth peers: dnsmasq answers DHCP
// and sends router advertisements on eth0p (or eth1p).
#pragma once

#include "../e2e/daemon_fixture.hpp"
#include "dhcp_server.hpp"
#include "peer.hpp"

namespace tarmel_test {

class DhcpTest : public DaemonTest {
protected:
    // Switch IPv4 DHCP of an interface on or off; other option bits as given.
    static void set_dhcp(uint8_t abs, uint8_t bits)
    {
        TARMEL_IFCONF req = request();
        req.ifIPv4.DHCP = bits;
        req.ifIPv4.DHCPMask = 0xCF;
        ASSERT_EQ(murb_tarmel_ifconfset(abs, &req, "dhcp test"), 0u);
        ASSERT_TRUE(wait_idle()) << log_text();
    }

    // IPv6 autoconfiguration of interface 1: the bits of mask set as in bits.
    static void set_v6_autoconf(uint16_t bits, uint16_t mask)
    {
        TARMEL_IFCONF req = request();
        req.ifIPv6.AutoConf = bits;
        req.ifIPv6.AutoConfMask = mask;
        ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "v6 autoconf"), 0u);
        ASSERT_TRUE(wait_idle()) << log_text();
    }

    // The IPv4 address of dev in the given /24 ("" when none).
    static std::string address_in(const std::string &dev, const std::string &net)
    {
        std::string a = kernel("ip -4 addr show dev " + dev);
        size_t p = a.find("inet " + net + ".");
        if (p == std::string::npos) {
            return {};
        }
        p += 5;
        return a.substr(p, a.find('/', p) - p);
    }
};

} // namespace tarmel_test
