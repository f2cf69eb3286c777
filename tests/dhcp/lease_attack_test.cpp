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
    TARMEL_IFCONF req = request();
    req.ifIPv6.AutoConf = 0x80 | 0x20 | 0x04 | 0x02;
    req.ifIPv6.AutoConfMask = 0x86;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "dhcpv6 on"), 0u);
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(wait_until(
        [&] { return owned_by(path, 0) && read_file(path).find("ip = 2001:db8:77::1") != std::string::npos; },
        LEASE_WAIT_MS))
        << log_text();
    expect_root_lease_file(path, "ip = 2001:db8:77::1");
}
