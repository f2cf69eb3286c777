// Lease files live in /tmp, where any local process can plant something
// else at their path. A view reads only a regular lease of bounded size,
// never blocks or spins on what it finds, and never while it holds the INI
// lock.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

#include "peer.hpp"
#include "status/v6_internal.hpp"
#include "status_env.hpp"
#include "tarmel.h"

using namespace status_test;

namespace {

const std::string kLease = "/tmp/eth0_dhcpinfo";
const std::string kV6Lease = "/tmp/eth0_v6_dhcpinfo";

struct Plant {
    const char *what;
    std::function<bool(const std::string &path)> make; // runs as the peer
};

// A FIFO whose writer keeps it open and never ends it.
bool fifo_with_writer(BackgroundPeer &writer, const std::string &path)
{
    return writer.start([path] {
        if (mkfifo(path.c_str(), 0666) != 0) {
            return false;
        }
        int fd = open(path.c_str(), O_RDWR);
        return fd >= 0 && write(fd, "[dhcpinfo]\n", 11) == 11;
    });
}

const Plant kPlants[] = {
    {"FIFO", [](const std::string &p) { return mkfifo(p.c_str(), 0666) == 0; }},
    {"symlink to /dev/zero", [](const std::string &p) { return symlink("/dev/zero", p.c_str()) == 0; }},
    {"symlink to a good lease",
     [](const std::string &p) {
         write_file("/tmp/good", fixture_text("status/dhcpinfo_full"));
         return symlink("/tmp/good", p.c_str()) == 0;
     }},
    {"well-formed lease of another user",
     [](const std::string &p) {
         write_file(p, fixture_text(p.find("_v6_") == std::string::npos ? "status/dhcpinfo_full"
                                                                         : "status/v6_dhcpinfo_full"));
         return true;
     }},
    {"lease over 1 MiB",
     [](const std::string &p) {
         write_file(p, fixture_text("status/dhcpinfo_full") + "; " + std::string(1u << 20, 'x') + "\n");
         return true;
     }},
};

// Runs view in a child: a view that blocked would hang the test otherwise.
// Prints how long it took.
::testing::AssertionResult ends_cleanly(const char *what, const std::function<bool()> &view)
{
    auto start = std::chrono::steady_clock::now();
    int rc = run_in_child([&] { return view() ? 0 : 1; }, 10000);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("[ measured ] view over a planted %s ended after %.3f s\n", what, took);
    if (rc == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << (rc == -1 ? "blocked" : "wrong view") << " (" << rc << ")";
}

bool no_v4_lease()
{
    TARMEL_V4DHCP v;
    std::memset(&v, 0x5a, sizeof v);
    return murb_tarmel_ifconfv4_getdhcp(1, &v) == 0 && std::strcmp(v.addr, "0.0.0.0") == 0 &&
           std::strcmp(v.Netmask, "0.0.0.0") == 0 && v.szDomain[0] == '\0';
}

} // namespace

class PlantedLease : public StatusEnv {};

TEST_F(PlantedLease, V4ViewRefusesWhatIsNoRegularLease)
{
    for (const Plant &p : kPlants) {
        SCOPED_TRACE(p.what);
        remove_file(kLease);
        ASSERT_EQ(run_as_peer([&] { return p.make(kLease) ? 0 : 1; }), 0);
        clear_log();
        EXPECT_TRUE(ends_cleanly(p.what, no_v4_lease));
        EXPECT_NE(log_text().find("murb_tarmel_ifconfv4_getdhcp - lease file \"/tmp/eth0_dhcpinfo\" refused: "),
                  std::string::npos)
            << log_text();
    }
    remove_file(kLease);
    BackgroundPeer writer;
    ASSERT_TRUE(fifo_with_writer(writer, kLease));
    EXPECT_TRUE(ends_cleanly("FIFO with a writer", no_v4_lease));

    // Only root's hook writes leases: root's own well-formed lease is read.
    writer.kill();
    remove_file(kLease);
    write_file(kLease, fixture_text("status/dhcpinfo_full"));
    TARMEL_V4DHCP v;
    ASSERT_EQ(murb_tarmel_ifconfv4_getdhcp(1, &v), 0u);
    EXPECT_STREQ(v.addr, "192.168.1.20");
}

TEST_F(PlantedLease, V6ViewRefusesWhatIsNoRegularLease)
{
    ASSERT_TRUE(up("eth0"));
    ASSERT_TRUE(sh("ip -6 addr add 2001:db8:20::9/64 dev eth0 nodad"));
    auto view = [] {
        TARMEL_V6DHCP d;
        std::memset(&d, 0, sizeof d);
        return murb_tarmel_ifconfv6_getdhcp(1, &d) == 0 && d.szDomain[0] == '\0' &&
               std::strcmp(tarmel::status::view_entry(&d).szAddr, "2001:db8:20::9") == 0;
    };
    for (const Plant &p : kPlants) {
        SCOPED_TRACE(p.what);
        remove_file(kV6Lease);
        ASSERT_EQ(run_as_peer([&] { return p.make(kV6Lease) ? 0 : 1; }), 0);
        EXPECT_TRUE(ends_cleanly(p.what, view));
    }
}
