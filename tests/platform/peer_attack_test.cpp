// What another local process can do to the platform operations: plant
// files at the DDNS result paths, squat the script directory, hold the
// segment lock while a lookup or a default-MAC access waits for it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "core/segment.hpp"
#include "peer.hpp"
#include "platform_fixture.hpp"

using namespace tarmel_test;

class PeerAttack : public PlatformTest {};

TEST_F(PeerAttack, PlantedDdnsResultIsRefused)
{
    const std::string path = "/tmp/ddns_v4if02_result";
    struct Plant {
        const char *what;
        std::function<bool()> make; // as the peer
    } plants[] = {
        {"FIFO", [&] { return mkfifo(path.c_str(), 0666) == 0; }},
        {"symlink to /dev/zero", [&] { return symlink("/dev/zero", path.c_str()) == 0; }},
        {"symlink to a result", [&] { return write_file("/tmp/r", "3\n"), symlink("/tmp/r", path.c_str()) == 0; }},
        {"result over 1 MiB", [&] { return write_file(path, "3" + std::string(1u << 20, ' ')), true; }},
    };
    for (const Plant &p : plants) {
        SCOPED_TRACE(p.what);
        remove_file(path);
        ASSERT_EQ(run_as_peer([&] { return p.make() ? 0 : 1; }), 0);
        clear_log();
        int rc = run_in_child(
            [] {
                uint8_t out = 9;
                return murb_tarmel_getDDNSResult(2, 1, &out) == TARMEL_E_CONFIG_INCONSISTENT && out == 9 ? 0 : 1;
            },
            10000);
        EXPECT_EQ(rc, 0) << (rc == -1 ? "blocked" : "");
        EXPECT_NE(log_text().find("murb_tarmel_getDDNSResult - \"/tmp/ddns_v4if02_result\" refused: "),
                  std::string::npos);
    }
}

// The failover script is run later by another program: it is never written
// into a directory another user could change.
TEST_F(PeerAttack, SquattedScriptDirectoryIsRefused)
{
    const char *path = "/tmp/network_config/switch_failover_ip";
    TARMEL_IFCONF &r = shm_->asIfConfCurrent[0];
    std::snprintf(r.ifIPv4.addr, 16, "%s", "10.0.0.5");
    r.ifIPv4.DHCP = 0x20;
    struct Squat {
        const char *what;
        std::function<void()> make;
    } squats[] = {
        {"owned by the peer",
         [] { ASSERT_EQ(run_as_peer([] { return mkdir("/tmp/network_config", 0777) == 0 ? 0 : 1; }), 0); }},
        {"symlink planted by the peer",
         [] {
             ASSERT_EQ(run_as_peer([] {
                           return mkdir("/tmp/theirs", 0777) == 0 && symlink("/tmp/theirs", "/tmp/network_config") == 0
                                      ? 0
                                      : 1;
                       }),
                       0);
         }},
        {"writable by everyone, not sticky", [] { run("mkdir -m 0777 /tmp/network_config"); }},
    };
    for (const Squat &s : squats) {
        SCOPED_TRACE(s.what);
        run("rm -rf /tmp/network_config /tmp/theirs");
        s.make();
        EXPECT_EQ(murb_tarmel_failover_switch_prepare(), TARMEL_E_INI_PARSE);
        EXPECT_FALSE(file_exists(path));
        EXPECT_FALSE(file_exists("/tmp/theirs/switch_failover_ip"));
    }
    // A directory of this user is used as before.
    run("rm -rf /tmp/network_config && mkdir -m 0755 /tmp/network_config");
    EXPECT_EQ(murb_tarmel_failover_switch_prepare(), 0u);
    EXPECT_TRUE(file_exists(path));
}

// Operations that attach more than once give up within one segment lock
// wait (10 s), not one wait per attach; default-MAC access, which waits for
// a missing segment without a limit, ends at once on a busy lock.
TEST_F(PeerAttack, SegmentLockHeldDuringLookups)
{
    BackgroundPeer peer;
    ASSERT_TRUE(hold_flock(peer, tarmel::SHM_LOCK_PATH));
    uint8_t id = 0, mac[6] = {};
    expect_all_give_up(
        {{"murb_tarmel_getifidbyname (four attaches)",
          [&] { return murb_tarmel_getifidbyname("eth1", &id) == TARMEL_E_INVALID_IFID; }},
         {"nic_network_status (two attaches)", [] { return nic_network_status(4) == 0xFFFFFFFFu; }},
         {"murb_tarmel_getdefmac", [&] { return murb_tarmel_getdefmac(1, mac) == TARMEL_E_SHM; }}},
        20.0);
    peer.kill();
    EXPECT_EQ(murb_tarmel_getifidbyname("eth1", &id), 0u);
    EXPECT_EQ(id, 3);
}
