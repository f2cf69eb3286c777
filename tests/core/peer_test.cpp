#include <unistd.h>

#include <gtest/gtest.h>

#include "peer.hpp"
#include "sandbox.hpp"

using namespace tarmel_test;

// The attacks of other tests rely on the peer really being unprivileged.
TEST(Peer, RunsUnprivileged)
{
    EXPECT_EQ(run_as_peer([] { return getuid() == kPeerUid && getgid() == kPeerGid ? 0 : 1; }), 0);
    write_file("/etc/sysconfig/network_config/peer_probe", "x");
    EXPECT_NE(run_as_peer([] { return access("/etc/sysconfig/network_config/peer_probe", W_OK); }), 0);
    std::string out;
    EXPECT_EQ(run_command_as_peer("id -u", &out), 0);
    EXPECT_EQ(out, "65534\n");
    EXPECT_EQ(run_as_peer([] { pause(); return 0; }, 200), -1);
}
