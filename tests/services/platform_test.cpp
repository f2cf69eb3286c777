// Management variables, socket writer, NIC configuration, file locks, CRC.
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peer.hpp"
#include "sandbox.hpp"
#include "tarmelsvc.h"

namespace {

// A signal shows up here only while it is blocked and waiting, so this catches a writer that
// blocked SIGPIPE around its write and left it queued.
bool sigpipe_pending()
{
    sigset_t set;
    sigemptyset(&set);
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
}

std::optional<std::vector<uint8_t>> hw_address(const char *dev)
{
    // The ioctl only needs some socket to reach the network layer; nothing is sent through it.
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return std::nullopt;
    }
    struct ifreq ifr {};
    // The structure is zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
    // terminated even when it is cut.
    std::strncpy(ifr.ifr_name, dev, IFNAMSIZ - 1);
    int rc = ioctl(s, SIOCGIFHWADDR, &ifr);
    close(s);
    if (rc != 0) {
        return std::nullopt;
    }
    const auto *b = reinterpret_cast<const uint8_t *>(ifr.ifr_hwaddr.sa_data);
    return std::vector<uint8_t>(b, b + 6);
}

} // namespace

TEST(Vars, ReadTheStoreWithThePathAsKey)
{
    tarmel_test::store_set("s/snmp/config/agentPort", "161");
    // The largest uint32_t must be accepted, while the -1 below must be refused and not wrap round
    // to this same value.
    tarmel_test::store_set("s/WebGui/config/httpport", "4294967295");
    tarmel_test::store_set("s/WebGui/config/httpsport", "-1");
    tarmel_test::store_set("s/snmp/config/SNMPv1Enable", "1");
    tarmel_test::store_set("s/snmp/config/SNMPv3Enable", "maybe");

    struct Case {
        const char *path;
        std::optional<uint32_t> value;
    };
    const Case uints[] = {
        {"s/snmp/config/agentPort", 161u},
        {"s/WebGui/config/httpport", 4294967295u},
        {"s/WebGui/config/httpsport", std::nullopt},
        {"s/snmp/config/SNMPv3Enable", std::nullopt},
        {"s/missing", std::nullopt},
    };
    for (const Case &c : uints) {
        // Both start with values no case expects: err must be overwritten either way, 0 on success
        // and non-zero on failure, while v must still be 99 after a failure.
        int32_t err = -7;
        uint32_t v = 99;
        int status = GetVarValueUINT(0xFFFFFFFF, 0, 0, 0, c.path, &err, &v);
        if (c.value) {
            EXPECT_EQ(status, 0) << c.path;
            EXPECT_EQ(err, 0) << c.path;
            EXPECT_EQ(v, *c.value) << c.path;
        } else {
            EXPECT_NE(status, 0) << c.path;
            EXPECT_NE(err, 0) << c.path;
            EXPECT_EQ(v, 99u) << c.path;
        }
    }

    int32_t err = -7;
    uint8_t b = 0;
    EXPECT_EQ(GetVarValueBOOL(0xFFFFFFFF, 0, 0, 0, "s/snmp/config/SNMPv1Enable", &err, &b), 0);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(b, 1);
    EXPECT_NE(GetVarValueBOOL(0xFFFFFFFF, 0, 0, 0, "s/snmp/config/SNMPv3Enable", &err, &b), 0);
    EXPECT_NE(err, 0);
    EXPECT_NE(GetVarValueBOOL(0xFFFFFFFF, 0, 0, 0, "s/missing", &err, &b), 0);

    uint32_t v = 0;
    EXPECT_NE(GetVarValueUINT(0xFFFFFFFF, 0, 0, 0, nullptr, &err, &v), 0);
    EXPECT_NE(err, 0);
    // The value pointer is required, but the error pointer is optional, as the successful read
    // with a null err below shows.
    EXPECT_NE(GetVarValueUINT(0xFFFFFFFF, 0, 0, 0, "s/snmp/config/agentPort", &err, nullptr), 0);
    EXPECT_NE(GetVarValueBOOL(0xFFFFFFFF, 0, 0, 0, "s/snmp/config/SNMPv1Enable", nullptr, nullptr), 0);
    EXPECT_EQ(GetVarValueUINT(0xFFFFFFFF, 0, 0, 0, "s/snmp/config/agentPort", nullptr, &v), 0);
    EXPECT_EQ(v, 161u);
}

TEST(SocketWriter, ClosedPeerGivesMinusOneWithoutSigpipe)
{
    signal(SIGPIPE, SIG_DFL); // a SIGPIPE would end this test program
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    close(sv[1]);
    EXPECT_EQ(pm_sent_data(sv[0], "abc", 3), -1);
    close(sv[0]);

    int p[2];
    // A pipe cannot take socket send flags such as MSG_NOSIGNAL, so SIGPIPE has to be held off in
    // another way here.
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    close(p[0]);
    EXPECT_EQ(pm_sent_data(p[1], "abc", 3), -1); // not a socket: write(2) path
    // errno must still hold the write's error, so any signal clean-up inside the call may not
    // overwrite it.
    EXPECT_EQ(errno, EPIPE);
    EXPECT_FALSE(sigpipe_pending());
    close(p[1]);

    EXPECT_EQ(pm_sent_data(-1, "abc", 3), -1);
    EXPECT_EQ(pm_sent_data(0, nullptr, 3), -1);
}

TEST(SocketWriter, LargeBlocksArriveWhole)
{
    std::vector<char> block(3u << 20);
    for (size_t i = 0; i < block.size(); ++i) {
        // The i / 4096 term shifts the pattern by one per 4096 bytes: byte 0 is 0 and byte 4096 is
        // 1. Without it the data would repeat every 256 bytes and a lost or swapped chunk could go
        // unnoticed.
        block[i] = static_cast<char>(i * 7 + i / 4096);
    }
    for (bool nonblocking : {false, true}) {
        SCOPED_TRACE(nonblocking ? "non-blocking" : "blocking");
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0, sv), 0);
        // A send buffer far smaller than the 3 MiB block forces many partial writes, and
        // full-buffer errors in the non-blocking round.
        int small = 4096;
        setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        std::string received;
        // The reader has to run alongside the writer, because the block does not fit in the socket
        // buffers and a blocking send would never finish.
        std::thread reader([&] {
            int fl = fcntl(sv[1], F_GETFL);
            // SOCK_NONBLOCK was set on both ends. Clearing it here affects only the reader's end,
            // so the sender is still tested non-blocking.
            fcntl(sv[1], F_SETFL, fl & ~O_NONBLOCK);
            char buf[1000];
            ssize_t n;
            while ((n = read(sv[1], buf, sizeof buf)) > 0) {
                received.append(buf, static_cast<size_t>(n));
            }
        });
        EXPECT_EQ(pm_sent_data(sv[0], block.data(), block.size()), static_cast<int>(block.size()));
        EXPECT_EQ(pm_sent_data(sv[0], block.data(), 0), 0);
        // Closing the sending end gives the reader its end of file. Joining first would wait for
        // ever, and received may only be examined after the join.
        close(sv[0]);
        reader.join();
        close(sv[1]);
        // EXPECT_TRUE keeps a mismatch from printing both 3 MiB strings.
        EXPECT_TRUE(received == std::string(block.begin(), block.end()));
    }
}

TEST(NicConfig, SetsTheHardwareAddressOfARealDevice)
{
    auto before = hw_address("eth0");
    ASSERT_TRUE(before.has_value()) << "sandbox veth eth0 missing";
    const uint8_t mac[6] = {0x02, 0x11, 0x22, 0x33, 0x44, 0x55};
    ASSERT_EQ(tolv_nicconfig(3, "eth0", mac, 0), 0);
    EXPECT_EQ(hw_address("eth0"), std::vector<uint8_t>(mac, mac + 6));
    std::string out;
    tarmel_test::run("ip link show eth0", &out);
    EXPECT_NE(out.find("02:11:22:33:44:55"), std::string::npos) << out;

    const uint8_t group[6] = {0x01, 0x11, 0x22, 0x33, 0x44, 0x55};
    EXPECT_NE(tolv_nicconfig(3, "eth0", group, 0), 0); // the kernel refuses a group address
    EXPECT_NE(tolv_nicconfig(3, "nosuchdev0", mac, 0), 0);
    // The last name has 16 characters, one more than fits in IFNAMSIZ with its terminator; it must
    // be refused, not cut short.
    const char *bad_names[] = {"", "eth0/x", "eth 0", "eth0\n", "eth0:1", "..", "abcdefghijklmnop"};
    for (const char *name : bad_names) {
        EXPECT_NE(tolv_nicconfig(3, name, mac, 0), 0) << name;
    }
    EXPECT_NE(tolv_nicconfig(3, nullptr, mac, 0), 0);
    EXPECT_NE(tolv_nicconfig(3, "eth0", nullptr, 0), 0);
    EXPECT_NE(tolv_nicconfig(2, "eth0", mac, 0), 0);
    // None of the refused calls above may have changed the address set at the start.
    EXPECT_EQ(hw_address("eth0"), std::vector<uint8_t>(mac, mac + 6));
}

TEST(FileLock, ExcludesASecondDescriptorOfTheSameProcess)
{
    const char *path = "/tmp/tarmel_shm.lock";
    int32_t first = -1;
    int32_t second = -5;
    ASSERT_EQ(fl_write_lock(path, 0, &first), 0);
    EXPECT_GE(first, 0);
    // Without close-on-exec, a program started while the lock is held would inherit the descriptor
    // and could keep the lock alive.
    EXPECT_NE(fcntl(first, F_GETFD) & FD_CLOEXEC, 0);
    // A flock belongs to the open file, not to the process, so a second open conflicts even here.
    // With fcntl record locks this call would succeed.
    EXPECT_NE(fl_write_lock(path, 0, &second), 0);
    // A refused call leaves the caller's handle variable alone.
    EXPECT_EQ(second, -5);
    EXPECT_EQ(fl_write_unlock(first), 0);
    ASSERT_EQ(fl_write_lock(path, 0, &second), 0);
    EXPECT_EQ(fl_write_unlock(second), 0);

    EXPECT_NE(fl_write_unlock(-1), 0);
    EXPECT_NE(fl_write_lock(nullptr, 0, &first), 0);
    EXPECT_NE(fl_write_lock(path, 0, nullptr), 0);
    EXPECT_NE(fl_write_lock("/tmp", 0, &first), 0);
    // The link dangles, so following it with file creation would make the target. The call must
    // fail and the target must not appear.
    ASSERT_EQ(symlink("/tmp/lock_target", "/tmp/lock_link"), 0);
    EXPECT_NE(fl_write_lock("/tmp/lock_link", 0, &first), 0);
    EXPECT_FALSE(tarmel_test::file_exists("/tmp/lock_target"));
}

// flock needs no write access: a lock file root created under umask 022 is
// taken by every other user too, and excludes root while one holds it.
TEST(FileLock, RootsLockFileServesOtherUsers)
{
    const char *path = "/tmp/tarmel_shm.lock";
    const mode_t old = umask(022);
    int32_t handle = -1;
    ASSERT_EQ(fl_write_lock(path, 0, &handle), 0);
    umask(old);
    EXPECT_EQ(fl_write_unlock(handle), 0);
    struct stat st {};
    ASSERT_EQ(stat(path, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Holds only when the test runs as root, since the file belongs to the user who created it.
    EXPECT_EQ(st.st_uid, 0u);

    tarmel_test::BackgroundPeer peer;
    ASSERT_TRUE(peer.start([path] {
        // The handle is deliberately not unlocked: the peer keeps the lock until it is killed and
        // the kernel closes its descriptors.
        int32_t h = -1;
        return fl_write_lock(path, 0, &h) == 0;
    }));
    EXPECT_NE(fl_write_lock(path, 0, &handle), 0) << "the peer holds it";
    peer.kill();
    ASSERT_EQ(fl_write_lock(path, 0, &handle), 0);
    EXPECT_EQ(fl_write_unlock(handle), 0);
}

TEST(FileLock, ExcludesOtherProcesses)
{
    const char *path = "/tmp/tarmel_ini.lock";
    int to_child[2];
    int to_parent[2];
    ASSERT_EQ(pipe(to_child), 0);
    ASSERT_EQ(pipe(to_parent), 0);
    int32_t handle = -1;
    ASSERT_EQ(fl_write_lock(path, 0, &handle), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // The child reports 'L' for locked or 'b' for refused, and waits for one byte from the parent
    // before each next step, so no timing is involved. Exit code 2 means a pipe failed, 3 that the
    // unlock did.
    if (pid == 0) {
        int32_t h = -1;
        char r = fl_write_lock(path, 0, &h) == 0 ? 'L' : 'b';
        char go;
        if (write(to_parent[1], &r, 1) != 1 || read(to_child[0], &go, 1) != 1) {
            _exit(2);
        }
        r = fl_write_lock(path, 0, &h) == 0 ? 'L' : 'b';
        if (write(to_parent[1], &r, 1) != 1) {
            _exit(2);
        }
        // Hold it and wait for the parent's try.
        if (read(to_child[0], &go, 1) != 1) {
            _exit(2);
        }
        _exit(fl_write_unlock(h) == 0 ? 0 : 3);
    }
    char r = 0;
    ASSERT_EQ(read(to_parent[0], &r, 1), 1);
    EXPECT_EQ(r, 'b') << "child got a lock the parent holds";
    // The child inherited a copy of this descriptor at the fork, so just closing the parent's copy
    // would leave the flock held. The lock must be released explicitly for the child's second try
    // to succeed.
    EXPECT_EQ(fl_write_unlock(handle), 0);
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    ASSERT_EQ(read(to_parent[0], &r, 1), 1);
    EXPECT_EQ(r, 'L') << "child could not take the released lock";
    int32_t again = -1;
    // The child has already reported 'L' and is waiting for the next byte, so it surely holds the
    // lock during this try.
    EXPECT_NE(fl_write_lock(path, 0, &again), 0) << "parent got the lock the child holds";
    ASSERT_EQ(write(to_child[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child has unlocked and exited by now, so the lock must be free again.
    ASSERT_EQ(fl_write_lock(path, 0, &again), 0);
    EXPECT_EQ(fl_write_unlock(again), 0);
}

TEST(Crc, MatchesTheStandardCrc32)
{
    // This is the usual check value of CRC-32, the checksum of the nine ASCII digits.
    EXPECT_EQ(calcrc32("123456789", 9), 0xcbf43926u);
    EXPECT_EQ(calcrc32("", 0), 0u);
    // A null pointer gives 0 whatever the length, the same result as empty input, so callers
    // cannot tell the two apart.
    EXPECT_EQ(calcrc32(nullptr, 5), 0u);
    EXPECT_EQ(calcrc32("a", 1), 0xe8b7be43u);
}
