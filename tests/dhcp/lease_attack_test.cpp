// A local user and a rogue server against the leases. A uid-65534 peer
// keeps a mode-6777 file of its own at the lease file's path while a real
// lease arrives; rogue DHCP servers (dnsmasq sending what it can, the
// client's hook run with what it cannot) offer values that no request could
// set. Nothing of it reaches the kernel, the lease files or root.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "../e2e/status_reader.hpp"
#include "dhcp_fixture.hpp"
#include "dhcp_responder.hpp"

extern char **environ;

using namespace tarmel_test;

namespace {

constexpr int LEASE_WAIT_MS = 30000;

// The peer puts its own mode-6777 file at path whenever the path is free
// (the client's deconfig removes the lease file before every lease).
bool plant(BackgroundPeer &peer, const std::string &path)
{
    auto keep = [path] {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) {
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
            if (fd >= 0) {
                fchmod(fd, 06777);
                close(fd);
            }
        }
        usleep(200);
    };
    return peer.start(
        [keep] {
            keep();
            return true;
        },
        keep);
}

// What the peer then does with the lease file: 0 when it got nowhere, else
// bit 1 opened for writing, bit 2 mapped shared and written, bit 4 exec
// refused for another reason than permission (or it ran).
int exploit(const std::string &path)
{
    return run_as_peer([path] {
        int bits = 0;
        int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW);
        if (fd >= 0) {
            bits |= 1;
            void *m = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (m != MAP_FAILED) {
                bits |= 2;
                std::memcpy(m, "\x7f" "ELF", 4);
            }
        }
        char *argv[] = {const_cast<char *>(path.c_str()), nullptr};
        execve(path.c_str(), argv, environ);
        if (errno != EACCES) {
            bits |= 4;
        }
        return bits;
    });
}

void expect_root_lease_file(const std::string &path, const std::string &holds)
{
    struct stat st {};
    ASSERT_EQ(lstat(path.c_str(), &st), 0) << path;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_mode & 07777, 0644u) << "never the planted file's mode";
    EXPECT_EQ(exploit(path), 0) << "the peer wrote or ran the lease file";
    EXPECT_NE(read_file(path).find(holds), std::string::npos) << read_file(path);
}

bool owned_by(const std::string &path, uid_t uid)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && st.st_uid == uid;
}

} // namespace

TEST_F(DhcpTest, PlantedLeaseFileGivesALocalUserNothing)
{
    const std::string path = "/tmp/eth0_dhcpinfo";
    BackgroundPeer peer;
    ASSERT_TRUE(plant(peer, path));
    ASSERT_TRUE(owned_by(path, kPeerUid));
    Dnsmasq server("eth0", "10.77.0");
    set_dhcp(1, 0x80);
    ASSERT_TRUE(wait_until([&] { return owned_by(path, 0) && read_file(path).find("ip = 10.77.0.") != std::string::npos; },
                           LEASE_WAIT_MS))
        << log_text();
    expect_root_lease_file(path, "ip = 10.77.0.");
}

TEST_F(DhcpTest, PlantedDhcpv6LeaseFileGivesALocalUserNothing)
{
    const std::string path = "/tmp/eth0_v6_dhcpinfo";
    BackgroundPeer peer;
    ASSERT_TRUE(plant(peer, path));
    Dnsmasq server("eth0", "10.77.0", Dnsmasq::V6::Dhcp);
    set_v6_autoconf(0x80 | 0x20 | 0x04 | 0x02, 0x86);
    ASSERT_TRUE(wait_until(
        [&] { return owned_by(path, 0) && read_file(path).find("ip = 2001:db8:77::1") != std::string::npos; },
        LEASE_WAIT_MS))
        << log_text();
    expect_root_lease_file(path, "ip = 2001:db8:77::1");
}

namespace {

// The last outcome of a refused lease in the status file, if any.
const StatusOutcome *refused_lease(const std::vector<StatusOutcome> &all, const std::string &kind)
{
    const StatusOutcome *last = nullptr;
    for (const StatusOutcome &o : all) {
        if (o.kind == kind && o.result == "refused") {
            last = &o;
        }
    }
    return last;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) {
        ++n;
    }
    return n;
}

} // namespace

// dnsmasq as a rogue server sends what it can; the real client takes it and
// hands it over; the daemon refuses it and the static fallback stays.
TEST_F(DhcpTest, RogueServersLeaseIsRefusedAndTheFallbackStays)
{
    stop_daemon(SIGTERM);
    setenv("TARMELD_DHCP_FALLBACK_S", "1", 1);
    start_daemon();
    unsetenv("TARMELD_DHCP_FALLBACK_S");
    struct Case {
        std::vector<std::string> options;
        const char *refused; // the log's "field 'value'"
        const char *code;
    } cases[] = {
        {{"--dhcp-option-force=1,255.0.255.0"}, "netmask '255.0.255.0'", "0x5001c"},
        {{"--dhcp-option=3,10.77.0.0"}, "router '10.77.0.0'", "0x5001d"},
        {{"--dhcp-option=6,127.0.0.1"}, "dns1 '127.0.0.1'", "0x5001e"},
        {{"--dhcp-option=6,10.77.0.2,255.255.255.255"}, "dns2 '255.255.255.255'", "0x5001f"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        set_dhcp(1, 0x80 | 0x40 | 0x02);
        ASSERT_TRUE(wait_until([&] { return address_in("eth0", "192.168.10") == "192.168.10.41"; }, 10000))
            << log_text();
        const size_t before = count_log_containing("refused: ", 0x10);
        {
            Dnsmasq server("eth0", "10.77.0", Dnsmasq::V6::None, c.options);
            ASSERT_TRUE(wait_until([&] { return count_log_containing("refused: ", 0x10) > before; }, LEASE_WAIT_MS))
                << log_text();
        }
        const std::string log = log_text();
        EXPECT_NE(log.find(std::string("eth0: DHCP lease from 10.77.0.1 refused: ") + c.refused + ": must be "),
                  std::string::npos)
            << log;
        EXPECT_TRUE(address_in("eth0", "10.77.0").empty()) << kernel("ip -4 addr show dev eth0");
        EXPECT_EQ(address_in("eth0", "192.168.10"), "192.168.10.41") << "the fallback stays";
        EXPECT_NE(kernel("ip -4 route").find("default via 192.168.10.1 dev eth0"), std::string::npos);
        const std::string resolv = read_file("/etc/resolv.conf");
        EXPECT_EQ(resolv.find("127.0.0.1"), std::string::npos) << resolv;
        EXPECT_EQ(resolv.find("255.255.255.255"), std::string::npos) << resolv;
        EXPECT_FALSE(file_exists("/tmp/eth0_dhcpinfo")) << read_file("/tmp/eth0_dhcpinfo");
        const std::vector<StatusOutcome> outcomes = status_outcomes(status_text());
        const StatusOutcome *o = refused_lease(outcomes, "lease");
        ASSERT_NE(o, nullptr) << status_text();
        EXPECT_EQ(o->ifid, 1);
        EXPECT_EQ(o->code, c.code);
        EXPECT_NE(o->reason.find(c.refused), std::string::npos) << o->line;
        set_dhcp(1, 0); // the client, which took the lease as bound, stops
    }
}

// The hook run as the client runs it, with the values a rogue server sent
// that dnsmasq cannot: each renewal is refused and the lease in force, its
// file and its route stay. Then names, lease times and short leases.
TEST_F(DhcpTest, RogueRenewalsAreRefusedAndTheLeaseInForceStays)
{
    set_dhcp(1, 0x80 | 0x08 | 0x04 | 0x02);
    ASSERT_TRUE(wait_until(
        [&] { return log_text().find("eth0: DHCP client holds no lease (deconfig)") != std::string::npos; }, 10000))
        << log_text();
    // The daemon's own client, finding no server, would end the lease below
    // with "leasefail": it waits until the test is done.
    const std::vector<pid_t> clients = client_pids("udhcpc", "eth0");
    ASSERT_EQ(clients.size(), 1u);
    ASSERT_EQ(kill(clients[0], SIGSTOP), 0);
    auto hook = [](const std::string &values, const char *event = "renew") {
        return run("env -i interface=eth0 serverid=10.66.0.1 " + values + " /run/tarmel/tarmeld-dhcp-hook " + event);
    };
    const std::string good = "subnet=255.255.255.0 router=10.66.0.1 dns=10.66.0.2 lease=600 ";
    ASSERT_EQ(hook(good + "ip=10.66.0.9 domain=lab.test", "bound"), 0);
    ASSERT_NE(kernel("ip -4 addr show dev eth0").find("inet 10.66.0.9/24"), std::string::npos) << log_text();
    const std::string lease_file = read_file("/tmp/eth0_dhcpinfo");

    struct Case {
        std::string values;
        const char *refused;
    } cases[] = {
        {"ip=0.0.0.0 subnet=255.255.255.0", "address '0.0.0.0'"},
        {"ip=127.0.0.5 subnet=255.0.0.0 router=127.0.0.1", "address '127.0.0.5'"},
        {"ip=224.0.0.5 subnet=255.255.255.0", "address '224.0.0.5'"},
        {"ip=240.0.0.5 subnet=255.255.255.0", "address '240.0.0.5'"},
        {"ip=255.255.255.255 subnet=255.255.255.0", "address '255.255.255.255'"},
        {"ip=0.1.2.3 subnet=255.255.255.0", "address '0.1.2.3'"},
        {"ip=10.66.0.0 subnet=255.255.255.0", "address '10.66.0.0'"},
        {"ip=10.66.0.255 subnet=255.255.255.0", "address '10.66.0.255'"},
        {"ip=10.66.0.9 subnet=255.0.255.0", "netmask '255.0.255.0'"},
        {"ip=10.66.0.9 subnet=255.255.255.0 router=10.66.0.9", "router '10.66.0.9'"},
        {"ip=10.66.0.9 subnet=255.255.255.0 router=10.66.0.0", "router '10.66.0.0'"},
        {"ip=10.66.0.9 subnet=255.255.255.0 dns='10.66.0.2 255.255.255.255'", "dns2 '255.255.255.255'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.values);
        EXPECT_EQ(hook(c.values + " lease=600"), 0);
        EXPECT_NE(log_text().find(std::string("DHCP lease from 10.66.0.1 refused: ") + c.refused), std::string::npos)
            << log_text();
        const std::string a = kernel("ip -4 addr show dev eth0");
        EXPECT_NE(a.find("inet 10.66.0.9/24"), std::string::npos) << a;
        EXPECT_EQ(count_of(a, "inet "), 1u) << a;
        EXPECT_NE(kernel("ip -4 route").find("default via 10.66.0.1 dev eth0"), std::string::npos);
        EXPECT_EQ(read_file("/tmp/eth0_dhcpinfo"), lease_file) << "the file of the lease in force stays";
        EXPECT_EQ(read_file("/etc/resolv.conf").find("255.255.255.255"), std::string::npos);
    }

    // Names that break their rule are not taken, nor cut into others.
    const std::string label63(63, 'h');
    ASSERT_EQ(hook(good + "ip=10.66.0.9 hostname=" + label63 + "x domain='x\"$(reboot)`id`\\y'"), 0);
    TARMEL_V4DHCP v {};
    ASSERT_EQ(murb_tarmel_ifconfv4_getdhcp(1, &v), 0u);
    EXPECT_STREQ(v.szHostname, "");
    EXPECT_STREQ(v.szDomain, "");
    std::string log = log_text();
    EXPECT_NE(log.find("eth0: DHCP hostname not taken: hostname '" + label63 + "x': must be a host name"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("DHCP domain not taken: domain"), std::string::npos) << log;
    EXPECT_EQ(read_file("/etc/resolv.conf").find("reboot"), std::string::npos);
    EXPECT_NE(read_file("/etc/resolv.conf").find("search lab.example.net"), std::string::npos)
        << "the configured domain";
    EXPECT_EQ(read_file("/proc/sys/kernel/hostname"), "bmc-r640-07\n");

    // Router 0.0.0.0 is none: no route that makes every destination on-link.
    ASSERT_EQ(hook("ip=10.66.0.9 subnet=255.255.255.0 router=0.0.0.0 lease=600"), 0);
    EXPECT_EQ(kernel("ip -4 route").find("default dev eth0"), std::string::npos) << kernel("ip -4 route");

    // No lease time, or 0: the client's hour, never for ever.
    for (const char *lease : {"lease=0", ""}) {
        ASSERT_EQ(hook(std::string("ip=10.66.0.9 subnet=255.255.255.0 router=10.66.0.1 ") + lease), 0);
        const std::string a = kernel("ip -4 addr show dev eth0");
        EXPECT_EQ(a.find("valid_lft forever"), std::string::npos) << a;
        EXPECT_NE(a.find("valid_lft 3"), std::string::npos) << a; // 3600 s, less what passed
    }

    // A lease the client cannot renew in time keeps the address 120 s at a
    // time, and is logged once while it renews.
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(hook("ip=10.66.0.9 subnet=255.255.255.0 router=10.66.0.1 lease=1"), 0);
    }
    const std::string a = kernel("ip -4 addr show dev eth0");
    const size_t at = a.find("valid_lft ");
    ASSERT_NE(at, std::string::npos) << a;
    EXPECT_GE(std::atoi(a.c_str() + at + 10), 110) << a;
    EXPECT_EQ(count_log_containing("eth0: DHCP lease of 1 s is shorter than the client can renew within", 0x10), 1u);
    kill(clients[0], SIGCONT);
}

// A rogue server of the test's own sends what dnsmasq will not, to the real
// client: the address is refused whatever it is, and the fallback stays.
TEST_F(DhcpTest, RawServersImpossibleAddressesAreRefused)
{
    stop_daemon(SIGTERM);
    setenv("TARMELD_DHCP_FALLBACK_S", "1", 1);
    start_daemon();
    unsetenv("TARMELD_DHCP_FALLBACK_S");
    struct Case {
        RogueLease lease;
        const char *refused;
    } cases[] = {
        {{"0.0.0.0", "255.255.255.0", "10.66.0.1", {}, 600, "10.66.0.1"}, "address '0.0.0.0'"},
        {{"127.0.0.5", "255.0.0.0", "127.0.0.1", {}, 600, "10.66.0.1"}, "address '127.0.0.5'"},
        {{"240.0.0.5", "255.255.255.0", "", {}, 600, "10.66.0.1"}, "address '240.0.0.5'"},
        {{"10.66.0.255", "255.255.255.0", "10.66.0.1", {}, 600, "10.66.0.1"}, "address '10.66.0.255'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.refused);
        set_dhcp(1, 0x80 | 0x40);
        ASSERT_TRUE(wait_until([&] { return address_in("eth0", "192.168.10") == "192.168.10.41"; }, 10000))
            << log_text();
        const size_t before = count_log_containing("refused: ", 0x10);
        {
            RogueDhcp server("eth0p", c.lease);
            ASSERT_TRUE(wait_until([&] { return count_log_containing("refused: ", 0x10) > before; }, LEASE_WAIT_MS))
                << log_text();
        }
        EXPECT_NE(log_text().find(std::string("DHCP lease from 10.66.0.1 refused: ") + c.refused), std::string::npos)
            << log_text();
        const std::string a = kernel("ip -4 addr show dev eth0");
        EXPECT_EQ(count_of(a, "inet "), 1u) << a;
        EXPECT_NE(a.find("inet 192.168.10.41/24"), std::string::npos) << "the fallback stays: " << a;
        EXPECT_NE(kernel("ip -4 route").find("default via 192.168.10.1 dev eth0"), std::string::npos);
        set_dhcp(1, 0);
    }
}

// What the raw server sends that is taken: router 0.0.0.0 is no router, no
// lease time is the client's hour, and a one-second lease keeps the address
// while the client renews.
TEST_F(DhcpTest, RawServersOddLeasesKeepTheAddressAndNoStrayRoute)
{
    {
        RogueDhcp server("eth0p", {"10.66.0.50", "255.255.255.0", "0.0.0.0", {"10.66.0.2"}, std::nullopt, "10.66.0.1"});
        set_dhcp(1, 0x80);
        ASSERT_TRUE(wait_until([&] { return address_in("eth0", "10.66.0") == "10.66.0.50"; }, LEASE_WAIT_MS))
            << log_text();
        const std::string a = kernel("ip -4 addr show dev eth0");
        EXPECT_EQ(a.find("valid_lft forever"), std::string::npos) << a;
        EXPECT_NE(a.find("valid_lft 3"), std::string::npos) << "the client's hour: " << a;
        EXPECT_EQ(kernel("ip -4 route").find("default dev eth0"), std::string::npos) << kernel("ip -4 route");
        set_dhcp(1, 0);
    }
    RogueDhcp server("eth0p", {"10.66.0.51", "255.255.255.0", "10.66.0.1", {}, 1, "10.66.0.1"});
    set_dhcp(1, 0x80);
    ASSERT_TRUE(wait_until([&] { return address_in("eth0", "10.66.0") == "10.66.0.51"; }, LEASE_WAIT_MS))
        << log_text();
    const std::string a = kernel("ip -4 addr show dev eth0");
    const size_t at = a.find("valid_lft ");
    ASSERT_NE(at, std::string::npos) << a;
    EXPECT_GE(std::atoi(a.c_str() + at + 10), 110) << a;
    // Until the client's first renewal (at 8 s: it takes a lease under 16 s
    // as one of 16 s) the address never goes. (The renewal itself cannot
    // reach this server: both veth ends are in one namespace, so a unicast
    // to the peer's address goes over lo.)
    int missing = 0;
    for (int i = 0; i < 12; ++i) {
        missing += address_in("eth0", "10.66.0") == "10.66.0.51" ? 0 : 1;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    EXPECT_EQ(missing, 0) << log_text();
    EXPECT_EQ(count_log_containing("eth0: DHCP lease of 1 s is shorter than the client can renew within", 0x10), 1u)
        << log_text();
}
