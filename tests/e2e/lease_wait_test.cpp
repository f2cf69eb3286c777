// Since when DHCP waits for a lease, as tarmeld publishes it in its status
// file: set when the wait begins, kept across other changes of the
// interface, gone once DHCP is off.
#include "daemon_fixture.hpp"
#include "daemon_state.hpp"
#include "trial_client.hpp"

using namespace tarmel_test;

namespace {

// lease_wait_since_ms of interface 3 (eth1: DHCP on, no server); -1 when
// the report cannot be read.
long long waiting_since()
{
    std::optional<toolcommon::DaemonStatus> s = toolcommon::read_daemon_status();
    const toolcommon::DaemonInterface *i = s ? s->interface(3) : nullptr;
    return i != nullptr ? i->lease_wait_since_ms : -1;
}

} // namespace

class LeaseWait : public DaemonTest {};

TEST_F(LeaseWait, TheStartOfTheWaitIsPublishedKeptAndCleared)
{
    const long long before = toolcommon::unix_now_ms();
    long long since = 0;
    ASSERT_TRUE(wait_until([&] { return (since = waiting_since()) > 0; }, 10000)) << since;
    // From this daemon's start on (its clock is the wall clock).
    EXPECT_LE(since, toolcommon::unix_now_ms());
    EXPECT_GT(since, before - 60000);

    // Another change of the interface: the wait goes on from the same start.
    TARMEL_IFCONF r = request();
    r.ifDev.MTU = 1400;
    ASSERT_EQ(murb_tarmel_ifconfset(3, &r, "test"), 0u);
    ASSERT_TRUE(wait_idle());
    ASSERT_TRUE(wait_until([] { return current(3).ifDev.MTU == 1400; }, 10000));
    EXPECT_EQ(waiting_since(), since);

    // DHCP off: no wait.
    r = request();
    r.ifIPv4.DHCP = 0;
    r.ifIPv4.DHCPMask = 0x80;
    set_text(r.ifIPv4.addr, sizeof r.ifIPv4.addr, "192.168.20.41");
    set_text(r.ifIPv4.Netmask, sizeof r.ifIPv4.Netmask, "255.255.255.0");
    ASSERT_EQ(murb_tarmel_ifconfset(3, &r, "test"), 0u);
    ASSERT_TRUE(wait_until([] { return waiting_since() == 0; }, 10000)) << waiting_since();
}
