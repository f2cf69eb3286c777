// The daemon keeps the kernel holding what it owns: what goes missing
// behind its back comes back, within a bound, and what it does not own is
// left alone.
#include <chrono>
#include <cstdio>

#include "daemon_fixture.hpp"
#include "status_reader.hpp"

using namespace tarmel_test;

namespace {

constexpr const char *STATUS = "/run/tarmel/tarmeld.status";
// Generous: the daemon answers the kernel's own message within milliseconds;
// the figure is measured in bench/, this only bounds a test that fails.
constexpr int RESTORE_WAIT_MS = 3000;

bool has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

std::string eth0_state()
{
    std::string out, part;
    run("ip -4 addr show dev eth0", &part);
    out += part;
    run("ip -6 addr show dev eth0", &part);
    out += part;
    run("ip -4 route show table main", &part);
    out += part;
    run("ip -6 route show table main", &part);
    out += part;
    run("ip link show dev eth0", &part);
    return out + part;
}

// Everything interface 1 of the fixture owns on eth0.
bool eth0_whole()
{
    const std::string s = eth0_state();
    return has(s, "inet 192.168.10.41/24") && has(s, "inet6 2001:db8:10::41/64") &&
           has(s, "default via 192.168.10.1 dev eth0") && has(s, "default via 2001:db8:10::1 dev eth0") &&
           has(s, "<BROADCAST,MULTICAST,UP");
}

} // namespace

class Restore : public DaemonTest {
protected:
    // Runs the kernel change, then waits until eth0 is whole again; the time
    // it took in *ms.
    bool restored_after(const std::string &change, double *ms)
    {
        EXPECT_EQ(run(change), 0) << change;
        auto start = std::chrono::steady_clock::now();
        bool back = wait_until(eth0_whole, RESTORE_WAIT_MS);
        *ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        return back;
    }
};

TEST_F(Restore, WhatIsTakenBehindTheDaemonsBackComesBack)
{
    ASSERT_TRUE(eth0_whole()) << eth0_state();
    const char *changes[] = {
        "ip -4 addr flush dev eth0",
        "ip -6 addr flush dev eth0 scope global",
        "ip route del default dev eth0",
        "ip -6 route del default dev eth0",
        "ip link set eth0 down", // takes the IPv6 address and every route with it
        "ip link set eth0 mtu 1400",
    };
    for (const char *change : changes) {
        SCOPED_TRACE(change);
        double ms = 0;
        EXPECT_TRUE(restored_after(change, &ms)) << eth0_state() << log_text();
        std::printf("[ measured ] %s: restored after %.1f ms\n", change, ms);
        if (std::string(change).find("mtu") != std::string::npos) {
            EXPECT_TRUE(wait_until([] { return has(eth0_state(), "mtu 1500"); }, RESTORE_WAIT_MS)) << eth0_state();
        }
    }
    EXPECT_TRUE(has(log_text(), "interface 1 (eth0): restored address 192.168.10.41/24")) << log_text();
    const std::string status = read_file(STATUS);
    EXPECT_TRUE(has(status, "\"device\": \"eth0\", \"what\": \"restored\", \"detail\": \"address 192.168.10.41/24"))
        << status;
    EXPECT_TRUE(has(status, "\"state\": \"ready\"")) << status;
}

TEST_F(Restore, WhatTheDaemonDoesNotOwnIsLeftAlone)
{
    ASSERT_EQ(run("ip addr add 10.99.0.7/24 dev eth0"), 0);
    ASSERT_EQ(run("ip route add default via 10.99.0.1 dev eth0 table 100"), 0);
    ASSERT_EQ(run("ip addr add 10.98.0.7/24 dev eth1"), 0);
    double ms = 0;
    ASSERT_TRUE(restored_after("ip -4 addr del 192.168.10.41/24 dev eth0", &ms)) << eth0_state();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string s = eth0_state();
    EXPECT_TRUE(has(s, "inet 10.99.0.7/24")) << s;
    EXPECT_TRUE(has(kernel("ip route show table 100"), "default via 10.99.0.1 dev eth0"));
    EXPECT_TRUE(has(kernel("ip -4 addr show dev eth1"), "inet 10.98.0.7/24"));
    // Taken away by hand, it stays away: the daemon never held it.
    ASSERT_EQ(run("ip addr del 10.99.0.7/24 dev eth0"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(has(eth0_state(), "inet 10.99.0.7/24"));
}

// A peer that takes the address away in a loop cannot make the daemon spin:
// after the bound the interface is degraded and the kernel is left as it is,
// until a change request (the same settings again) puts everything back.
// Each take is one deletion, so that each costs one restore: "ip addr flush"
// deletes in rounds until a dump finds nothing, and takes again an address
// restored between two rounds.
TEST_F(Restore, RestoresAreBoundedAndTheSameSettingsPutThemBack)
{
    int restored = 0;
    for (int i = 0; i < 14; ++i) {
        double ms = 0;
        restored += restored_after("ip -4 addr del 192.168.10.41/24 dev eth0", &ms) ? 1 : 0;
        if (restored <= i) {
            break;
        }
    }
    EXPECT_EQ(restored, 10) << log_text();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(has(eth0_state(), "inet 192.168.10.41/24"));
    std::string status = read_file(STATUS);
    EXPECT_TRUE(has(status, "\"state\": \"degraded\", \"reason\": \"restores stopped: more than 10 in 10 s"))
        << status;
    EXPECT_TRUE(has(status, "\"state\": \"degraded\",")) << status;

    // The settings in force, asked for again.
    TARMEL_IFCONF req = request();
    set_text(req.ifIPv4.addr, 16, "192.168.10.41");
    set_text(req.ifIPv4.Netmask, 16, "255.255.255.0");
    set_text(req.ifIPv4.szGW, 16, "192.168.10.1");
    req.ifIPv4.DHCP = 0;
    req.ifIPv4.DHCPMask = 0x80;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "same again"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_TRUE(eth0_whole()) << eth0_state() << log_text();
    status = read_file(STATUS);
    EXPECT_TRUE(has(status, "\"if\": 1, \"device\": \"eth0\", \"state\": \"applied\"")) << status;
}

// What the kernel refuses to take back turns the interface degraded with
// the kernel's reason; once it takes it again the interface is whole.
TEST_F(Restore, WhatCannotBeRestoredIsDegradedWithTheReason)
{
    ASSERT_EQ(run("sysctl -qw net.ipv6.conf.eth0.disable_ipv6=1"), 0); // takes the IPv6 address with it
    ASSERT_TRUE(wait_until(
        [] { return has(read_file(STATUS), "\"reason\": \"not restored: address 2001:db8:10::41/64: "); },
        RESTORE_WAIT_MS))
        << read_file(STATUS) << log_text();
    EXPECT_TRUE(has(read_file(STATUS), "\"what\": \"not restored\", \"detail\": \"address 2001:db8:10::41/64: "))
        << read_file(STATUS);
    EXPECT_TRUE(has(read_file(STATUS), "\"state\": \"degraded\",")) << read_file(STATUS);

    ASSERT_EQ(run("sysctl -qw net.ipv6.conf.eth0.disable_ipv6=0"), 0);
    EXPECT_TRUE(wait_until(eth0_whole, RESTORE_WAIT_MS)) << eth0_state() << log_text();
    EXPECT_TRUE(wait_until([] { return has(read_file(STATUS), "\"if\": 1, \"device\": \"eth0\", \"state\": \"applied\""); },
                           RESTORE_WAIT_MS))
        << read_file(STATUS);
}
