// The daemon never loses the administrator's settings to a fault of the
// configuration files, and never reports a fault that is not there.
#include <sys/stat.h>

#include <algorithm>
#include <string>

#include "daemon_fixture.hpp"
#include "status_reader.hpp"

using namespace tarmel_test;

namespace {

const std::string NETCONFIG = "/etc/sysconfig/network_config/net_config.ini";

bool has(const std::string &text, const std::string &needle)
{
    return text.find(needle) != std::string::npos;
}

} // namespace

class NeverLost : public DaemonTest {};

// A stray line in the file: every interface keeps its configured
// addresses, and a change is taken and written to a good file.
TEST_F(NeverLost, StrayLineKeepsEveryAddressAndTakesChanges)
{
    stop_daemon(SIGTERM); // (its start loaded the good file: the copy is kept)
    const std::string good = read_file(NETCONFIG);
    write_file(NETCONFIG, good + "garbage line\n");
    ASSERT_EQ(run("ip addr flush dev eth0 && ip addr flush dev usb0"), 0);
    start_daemon();
    EXPECT_TRUE(has(kernel("ip -4 addr show dev eth0"), "inet 192.168.10.41/24")) << log_text();
    EXPECT_TRUE(has(kernel("ip -4 addr show dev usb0"), "inet 169.254.0.17/"));
    EXPECT_EQ(current(1).ifIPv4.DHCP & 0x80, 0) << "not the factory DHCP";
    const std::string status = status_text();
    EXPECT_FALSE(has(status, "section not loadable")) << status;
    const size_t stray = static_cast<size_t>(std::count(good.begin(), good.end(), '\n')) + 1;
    EXPECT_TRUE(has(status, "net_config.ini line " + std::to_string(stray) +
                                " does not parse (\\\"garbage line\\\"): using the copy of "))
        << status;
    EXPECT_TRUE(has(log_text(), "net_config.ini line " + std::to_string(stray) + " does not parse")) << log_text();

    TARMEL_IFCONF req = request();
    req.ifDev.MTU = 1400;
    ASSERT_EQ(murb_tarmel_ifconfset(2, &req, "after stray line"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    const std::string now = read_file(NETCONFIG);
    EXPECT_FALSE(has(now, "garbage line"));
    TARMEL_IFCONF saved {};
    ASSERT_EQ(tarmel_netconfig_load_netconfig(2, &saved), 0u);
    EXPECT_EQ(saved.ifDev.MTU, 1400);
    EXPECT_STREQ(saved.ifIPv4.addr, "169.254.0.17");
}

// An MTU below 1280 on an interface with IPv6 off is valid and stays
// applicable: the kernel takes IPv6 off such a device itself, and the
// daemon does not call that a fault at the next start.
TEST_F(NeverLost, SmallMtuWithIPv6OffStaysApplied)
{
    TARMEL_IFCONF req = request();
    req.ifDev.MTU = 1200;
    ASSERT_EQ(murb_tarmel_ifconfset(2, &req, "small mtu"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_TRUE(has(kernel("ip link show dev usb0"), "mtu 1200"));
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        stop_daemon(SIGTERM);
        start_daemon();
        const std::string status = status_text();
        const DaemonInterface usb = status_interface(status, 2);
        EXPECT_EQ(usb.state, "applied") << interface_text(usb) << "\n" << status;
        EXPECT_FALSE(has(status, "disable_ipv6")) << status;
    }
}

// The file unreadable at a start (a directory at its path, no copy to use):
// the interfaces come up with the factory defaults, and when the file is
// back its sections are taken again - the defaults are never saved over
// them by the next change.
TEST_F(NeverLost, UnreadableFileAtStartNeverCostsTheSections)
{
    stop_daemon(SIGTERM);
    ASSERT_EQ(run("mv " + NETCONFIG + " /tmp/net_config.away && rm -f " + NETCONFIG + ".last-good && mkdir " +
                  NETCONFIG),
              0);
    start_daemon();
    EXPECT_EQ(current(1).ifIPv4.DHCP & 0x80, 0x80) << "factory default: DHCP";
    TARMEL_IFCONF req = request();
    req.ifDev.MTU = 1400;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "while unreadable"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_EQ(current(1).ifDev.MTU, 1500) << "refused";

    ASSERT_EQ(run("rmdir " + NETCONFIG + " && mv /tmp/net_config.away " + NETCONFIG), 0);
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "file back"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    TARMEL_IFCONF saved {};
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &saved), 0u);
    EXPECT_EQ(saved.ifDev.MTU, 1400);
    EXPECT_STREQ(saved.ifIPv4.addr, "192.168.10.41");
    EXPECT_STREQ(saved.ifIPv4.szGW, "192.168.10.1");
    EXPECT_EQ(saved.ifIPv4.DHCP & 0x80, 0) << "the static section, not the factory DHCP";
    EXPECT_TRUE(wait_until([this] { return has(kernel("ip -4 addr show dev eth0"), "inet 192.168.10.41/24"); }, 5000));
    EXPECT_EQ(status_interface(status_text(), 1).state, "applied") << status_text();
}
