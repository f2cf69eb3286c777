// A caller that runs as its own user (an IPMI handler, a web back end) uses
// the library as the segment's mode intends: the daemon runs as root with
// umask 022, so the lock files and the log it creates are root's, mode 0644.
// Its requests are applied when its user is in group tarmel-control.
#include <grp.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "daemon_fixture.hpp"
#include "peer.hpp"

using namespace tarmel_test;

TEST_F(DaemonTest, CallerOfAnotherUserReadsViewsAndSendsARequestTheDaemonApplies)
{
    stop_daemon(SIGTERM);
    ASSERT_EQ(std::system("groupadd tarmel-control"), 0);
    const struct group *g = getgrnam("tarmel-control");
    ASSERT_NE(g, nullptr);
    const gid_t control = g->gr_gid;
    remove_file("/tmp/tarmel_shm.lock");
    remove_file("/tmp/tarmel_ini.lock");
    remove_file("/tmp/network_config/network.log");
    const mode_t old = umask(022);
    start_daemon();
    umask(old);
    for (const char *path : {"/tmp/tarmel_shm.lock", "/tmp/tarmel_ini.lock", "/tmp/network_config/network.log"}) {
        struct stat st {};
        ASSERT_EQ(lstat(path, &st), 0) << path;
        EXPECT_EQ(st.st_uid, 0u) << path;
        EXPECT_EQ(st.st_mode & 07777, 0644u) << path;
    }

    // The peer cannot write the log: it logs nothing and works all the same.
    // (A member of the control group: the daemon takes its changes.)
    const int rc = run_in_child([control] {
        if (setgroups(1, &control) != 0 || setresgid(kPeerGid, kPeerGid, kPeerGid) != 0 ||
            setresuid(kPeerUid, kPeerUid, kPeerUid) != 0) {
            return 126;
        }
        TARMEL_IFCONF rec {};
        if (murb_tarmel_ifconfget(1, &rec) != 0 || std::strcmp(rec.szDevName, "eth0") != 0) {
            return 1;
        }
        TARMEL_GLBCONF glb {};
        if (murb_tarmel_glbconfget(&glb) != 0 || std::strcmp(glb.szHostName, "bmc-r640-07") != 0) {
            return 2;
        }
        TARMEL_V4STATIC v4 {};
        if (murb_tarmel_ifconfv4_getstatic(1, &v4) != 0 || std::strcmp(v4.addr, "192.168.10.41") != 0) {
            return 3;
        }
        TARMEL_IFCONF req = request();
        req.ifDev.MTU = 1400;
        return murb_tarmel_ifconfset(1, &req, "peer caller") == 0 ? 0 : 4;
    });
    ASSERT_EQ(rc, 0) << log_text();
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_NE(kernel("ip link show dev eth0").find("mtu 1400"), std::string::npos) << log_text();
    EXPECT_EQ(current(1).ifDev.MTU, 1400);
}
