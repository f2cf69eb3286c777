// Change requests end to end: the test stands in for the daemon on
// /tmp/tarmel_sock and checks what reaches the segment and the socket.
#include <dlfcn.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "emulation.hpp"
#include "requests_support.hpp"

using namespace req_test;
using tarmel_test::segment_bytes;

// ---- a seam for the early-closing daemon -------------------------------------------
// While g_hold_connect is set, a connect() made by the library returns only
// after the stand-in daemon has accepted and closed that connection, so the
// library's writes certainly meet a closed peer.
namespace {
// Atomic because the test thread sets it while connect() may run on another thread. g_peer_closed
// is a plain bool and must be touched only under g_peer_mu.
std::atomic<bool> g_hold_connect{false};
std::mutex g_peer_mu;
std::condition_variable g_peer_cv;
bool g_peer_closed = false;
} // namespace

// Takes the place of the C library's connect() for calls that resolve to this program's symbol; C
// linkage gives it the matching name. Outside the early-close test it just passes the call on.
extern "C" int connect(int fd, const struct sockaddr *addr, socklen_t len)
{
    using ConnectFn = int (*)(int, const struct sockaddr *, socklen_t);
    // RTLD_NEXT finds the next definition after this one, the real connect(); a plain call by name
    // would recurse. The static is looked up once, on first use.
    static ConnectFn real = reinterpret_cast<ConnectFn>(dlsym(RTLD_NEXT, "connect"));
    int rc = real(fd, addr, len);
    // A failed connect has no peer to wait for. The predicate is tested before sleeping, so a
    // close that has already happened is not missed, and the 20 s limit keeps a lost close from
    // hanging the run.
    if (rc == 0 && g_hold_connect) {
        std::unique_lock<std::mutex> lock(g_peer_mu);
        g_peer_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_peer_closed; });
    }
    return rc;
}

namespace {

// Byte offset of the first pending interface record. It is a literal, not an offsetof, so a shift
// in the layout makes the tests fail instead of moving along with it.
constexpr size_t PENDING_OFF = 400;
constexpr size_t IFCONF_SIZE = sizeof(TARMEL_IFCONF);

// Copies the bytes, so a later write to the source does not change what was captured.
std::vector<uint8_t> bytes_of(const void *p, size_t n)
{
    auto *b = static_cast<const uint8_t *>(p);
    return {b, b + n};
}

// The segment as it must look after a request: before, with the pending
// record of absIFId replaced by request and the given hand-over words.
std::vector<uint8_t> expected_segment(std::vector<uint8_t> before, int absIFId, const TARMEL_IFCONF &request,
                                      uint16_t conf_mask, uint16_t static_mask)
{
    // absIFId counts from 1, so interface 3 starts at 400 + 2 x 2388 = 5176; an ID of 0 would
    // point before the records. All other bytes stay as before, so comparing whole segments also
    // catches stray writes.
    std::memcpy(before.data() + PENDING_OFF + IFCONF_SIZE * static_cast<size_t>(absIFId - 1), &request, IFCONF_SIZE);
    std::memcpy(before.data() + offsetof(TARMEL_SHM, u16ConfChangeMask), &conf_mask, 2);
    std::memcpy(before.data() + offsetof(TARMEL_SHM, u16StaticReqMask), &static_mask, 2);
    return before;
}

// Builds the message that follows the 30-byte event name: five code bytes, one per target, with
// index 0 for the global record and 1 to 4 for the interfaces, then the tag from byte 5. The rest
// is zero. The tag must fit in the remaining 133 - 5 = 128 bytes, as the copy has no check.
std::vector<uint8_t> message_with(size_t code_index, uint8_t code, const std::string &tag)
{
    std::vector<uint8_t> m(TARMEL_CHANGE_MSG_SIZE, 0);
    m[code_index] = code;
    std::memcpy(m.data() + 5, tag.data(), tag.size());
    return m;
}

class ChangeRequest : public RequestTest {
protected:
    // A user's typical static setup. DHCPMask names bit 0x80 as the one being set and DHCP leaves
    // it 0, which asks for DHCP to be off.
    static TARMEL_IFCONF static_ipv4()
    {
        TARMEL_IFCONF r = fresh();
        r.u8IfEnabled = LAN_TRUE;
        SET_TEXT(r.ifIPv4.addr, "192.168.1.10");
        SET_TEXT(r.ifIPv4.Netmask, "255.255.255.0");
        SET_TEXT(r.ifIPv4.szGW, "192.168.1.1");
        r.ifIPv4.DHCP = 0;
        r.ifIPv4.DHCPMask = 0x80;
        return r;
    }
    // Sets bit 0x10 alone. That bit is outside the 0xCF the file keeps for DHCP, so it acts as a
    // one-time order and not as a stored setting.
    static TARMEL_IFCONF dhcp_renew()
    {
        TARMEL_IFCONF r = fresh();
        r.ifIPv4.DHCP = 0x10;
        r.ifIPv4.DHCPMask = 0x10;
        return r;
    }
};

TEST_F(ChangeRequest, UserRequestReachesSegmentAndDaemon)
{
    DaemonStandIn daemon;
    ASSERT_TRUE(daemon.ok());
    TARMEL_IFCONF r = static_ipv4();
    const auto before = segment_bytes();
    ASSERT_EQ(murb_tarmel_ifconfset(3, &r, "tarmel_test_42"), 0u);

    auto got = daemon.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "event_netlib_netchange_request");
    EXPECT_EQ(got[0].message, message_with(3, 1, "tarmel_test_42"));
    // Interface 3: bit 0x08 in both words, the record at 400 + 2388 x 2.
    EXPECT_EQ(got[0].segment, expected_segment(before, 3, r, 0x08, 0x08));
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - input config validation for absIFId 3, state 2"), 1u);
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - enable static flag (8)"), 1u);
    EXPECT_EQ(count_log("ifIPv4.addr -------> '192.168.1.10'"), 1u);

    // The daemon has taken it: the next request goes through as well.
    EXPECT_EQ(shm_->u16ConfChangeMask, 0);
    TARMEL_IFCONF again = fresh();
    again.ifDev.MTU = 1400;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &again, "second"), 0u);
    got = daemon.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].message, message_with(1, 1, "second"));
    EXPECT_EQ(std::memcmp(got[1].segment.data() + PENDING_OFF, &again, IFCONF_SIZE), 0);
}

TEST_F(ChangeRequest, DynamicRequestHasCode4AndNoStaticMark)
{
    DaemonStandIn daemon;
    TARMEL_IFCONF r = fresh();
    r.ifVlan.u8Enabled = LAN_TRUE;
    r.ifVlan.u16ID = 12;
    const auto before = segment_bytes();
    // The third argument 1 marks the request as dynamic: code 4 instead of 1, and no static bit.
    // The change bit is 1 << 4 = 0x10 for interface 4.
    ASSERT_EQ(tarmel_ifconfset_imp(4, &r, 1, "dyn"), 0u);
    auto got = daemon.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, message_with(4, 4, "dyn"));
    EXPECT_EQ(got[0].segment, expected_segment(before, 4, r, 0x10, 0));
}

TEST_F(ChangeRequest, RequestChangedByCheckIsStored)
{
    DaemonStandIn daemon;
    TARMEL_IFCONF r = fresh();
    // Just a router address is given. The library itself completes the record by using it as the
    // IPv6 gateway and setting the prefix length to 0, and the stored copy must include those
    // changes.
    SET_TEXT(r.ifIPv6_router_static[0].szAddr, "2001:db8::1");
    ASSERT_EQ(murb_tarmel_ifconfset(1, &r, "rt"), 0u);
    auto got = daemon.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    TARMEL_IFCONF stored;
    std::memcpy(&stored, got[0].segment.data() + PENDING_OFF, IFCONF_SIZE);
    EXPECT_STREQ(stored.ifIPv6.szGW, "2001:db8::1");
    EXPECT_EQ(stored.ifIPv6_router_static[0].u16PrefixLen, 0);
}

TEST_F(ChangeRequest, GlobalRequest)
{
    DaemonStandIn daemon;
    TARMEL_GLBCONF g = fresh_glb();
    SET_TEXT(g.szHostName, "bmc-1");
    g.u8DNSEnable = 2;
    g.au8GlbReserved[63] = 0x5a; // carried verbatim
    // Captured before the call and then edited into the expected picture: the pending global
    // record is replaced and change bit 0, the global one, is set. No static bit is expected, even
    // though this is a user request.
    auto expected = segment_bytes();
    ASSERT_EQ(murb_tarmel_glbconfset(&g, "glb"), 0u);
    auto got = daemon.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "event_netlib_netchange_request");
    EXPECT_EQ(got[0].message, message_with(0, 1, "glb"));
    std::memcpy(expected.data() + offsetof(TARMEL_SHM, sGlbConfPending), &g, sizeof g);
    expected[offsetof(TARMEL_SHM, u16ConfChangeMask)] = 1;
    EXPECT_EQ(got[0].segment, expected);
    const std::vector<std::string> report = {"== Requested Network Config Changes ======", "- Global Conf -",
                                             "Hostname ----------> 'bmc-1'", "DNS enable---------> '2'",
                                             "=========================================="};
    // Compares the entire log, so the report must list the two changed settings and nothing else;
    // one extra message would fail the test.
    EXPECT_EQ(log_messages(), report);

    // 7 stands for any non-zero flag: the message must still carry code 4, not the flag's own
    // value.
    ASSERT_EQ(tarmel_glbconfset_imp(&g, 7, "glb-dyn"), 0u);
    got = daemon.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].message, message_with(0, 4, "glb-dyn"));
}

TEST_F(ChangeRequest, GlobalRequestCodes)
{
    DaemonStandIn daemon;
    struct Case {
        void (*mutate)(TARMEL_GLBCONF &);
        uint32_t code;
    };
    // Each case spoils a fresh record, so one fault cannot hide behind another. The lambdas
    // capture nothing, which lets them convert to plain function pointers.
    const Case cases[] = {
        {[](TARMEL_GLBCONF &g) { SET_TEXT(g.szHostName, "bad host!"); }, 0x50009},
        {[](TARMEL_GLBCONF &g) { SET_TEXT(g.szDomainName, "bad domain!"); }, 0x5000a},
        {[](TARMEL_GLBCONF &g) { g.u8DNSEnable = 3; }, 0x5000b},
        {[](TARMEL_GLBCONF &g) { g.u8DDNSEnable = 4; }, 0x5000c},
        {[](TARMEL_GLBCONF &g) { g.u8V6DNSPref = 3; }, 0x5000d},
        {[](TARMEL_GLBCONF &g) {
             SET_TEXT(g.szHostName, "bad host!");
             g.u8V6DNSPref = 3;
         },
         0x50009}, // the host name is checked first
    };
    const auto before = segment_bytes();
    for (const Case &c : cases) {
        TARMEL_GLBCONF g = fresh_glb();
        c.mutate(g);
        EXPECT_EQ(murb_tarmel_glbconfset(&g, "x"), c.code);
    }
    // One comparison after the loop covers all the cases: a refused request may not touch the
    // segment, reach the socket or print the change report.
    EXPECT_EQ(segment_bytes(), before);
    EXPECT_EQ(daemon.count(), 0u);
    EXPECT_FALSE(log_has_text("Requested Network Config Changes"));

    // The marker skips the name tests; the highest values of each setting pass.
    TARMEL_GLBCONF g = fresh_glb();
    // Only the second byte changes, so the first still holds what data-init wrote and the name
    // counts as not given. The '!' is therefore never judged.
    g.szHostName[1] = '!';
    g.u8DNSEnable = 2;
    g.u8DDNSEnable = 3;
    g.u8V6DNSPref = 2;
    EXPECT_EQ(murb_tarmel_glbconfset(&g, "x"), 0u);
}

TEST_F(ChangeRequest, FailedValidationLeavesSegmentUntouched)
{
    DaemonStandIn daemon;
    // Clears the static word first, so a mark set too early, before validation, would show up in
    // the comparison.
    shm_->u16StaticReqMask = 0; // nothing pending
    const auto before = segment_bytes();
    TARMEL_IFCONF r = static_ipv4();
    r.ifVlan.u16ID = 5000;
    // Tries both entry points, a user request with a bad VLAN ID and a dynamic one with a hop
    // limit of 300, since the two set different words on success.
    EXPECT_EQ(murb_tarmel_ifconfset(1, &r, "bad"), TARMEL_E_REQ_VLAN_ID);
    TARMEL_IFCONF dyn = fresh();
    dyn.ifIPv6.u16HopLimit = 300;
    EXPECT_EQ(tarmel_ifconfset_imp(2, &dyn, 1, "bad"), TARMEL_E_REQ_V6_HOP_LIMIT);
    EXPECT_EQ(segment_bytes(), before);
    EXPECT_EQ(daemon.count(), 0u);
}

TEST_F(ChangeRequest, BadInterfaceIdBeforeReadiness)
{
    // With the ready state at 0, TARMEL_E_INVALID_IFID can come back only if the ID is tested
    // before readiness. The log is cleared afterwards so that it holds nothing but the library's
    // own output.
    ASSERT_NE(qav_config_set_int("procsync_proc_tarmel", 0, 0), 0);
    tarmel_test::clear_log();
    TARMEL_IFCONF r = fresh();
    // 0 and 5 lie just outside the valid IDs 1 to 4, and -1 covers negative input.
    for (int32_t id : {0, 5, -1}) {
        EXPECT_EQ(murb_tarmel_ifconfset(id, &r, "x"), TARMEL_E_INVALID_IFID) << id;
        EXPECT_EQ(tarmel_ifconfset_imp(id, &r, 1, "x"), TARMEL_E_INVALID_IFID) << id;
    }
    EXPECT_EQ(tarmel_test::log_text(), "");
    // The null pointers are refused with the daemon still not ready, so this test too comes before
    // the readiness check.
    EXPECT_EQ(murb_tarmel_ifconfset(1, nullptr, "x"), TARMEL_E_INVALID_ARG);
    EXPECT_EQ(murb_tarmel_glbconfset(nullptr, "x"), TARMEL_E_INVALID_ARG);
}

TEST_F(ChangeRequest, DaemonNotReady)
{
    // The fixture's ready value is 10; 9 is the nearest value below it, which must still be
    // refused.
    ASSERT_NE(qav_config_set_int("procsync_proc_tarmel", 9, 0), 0);
    const auto before = segment_bytes();
    TARMEL_IFCONF r = fresh();
    TARMEL_GLBCONF g = fresh_glb();
    EXPECT_EQ(murb_tarmel_ifconfset(1, &r, "x"), TARMEL_E_DAEMON_NOT_READY);
    EXPECT_EQ(murb_tarmel_glbconfset(&g, "x"), TARMEL_E_DAEMON_NOT_READY);
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - tarmel is not ready, iReadyState = 9"), 1u);
    EXPECT_EQ(count_log("tarmel_glbconfset_imp - tarmel is not ready, iReadyState = 9"), 1u);
    // No state at all counts as 0.
    tarmel_test::remove_file("/var/lib/tarmel/store/procsync_proc_tarmel");
    tarmel_test::clear_log();
    // With the stored state removed, the read must fall back to 0 and end in the same refusal, not
    // in an error of its own.
    EXPECT_EQ(tarmel_ifconfset_imp(1, &r, 1, "x"), TARMEL_E_DAEMON_NOT_READY);
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - tarmel is not ready, iReadyState = 0"), 1u);
    EXPECT_EQ(segment_bytes(), before);
}

TEST_F(ChangeRequest, TagIsCutTo127Characters)
{
    DaemonStandIn daemon;
    const std::string tag(200, 't');
    TARMEL_IFCONF r = fresh();
    ASSERT_EQ(murb_tarmel_ifconfset(2, &r, tag.c_str()), 0u);
    auto got = daemon.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(got[0].message.size(), size_t(TARMEL_CHANGE_MSG_SIZE));
    // The tag starts at byte 5 and 5 + 127 = 132, so a 200-character tag is cut and byte 132, the
    // last of the 133, stays 0 as its terminator.
    EXPECT_EQ(got[0].message, message_with(2, 1, std::string(127, 't')));
    EXPECT_EQ(got[0].message[132], 0);

    ASSERT_EQ(murb_tarmel_ifconfset(2, &r, nullptr), 0u); // no tag: an empty one
    got = daemon.wait_for(2);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].message, message_with(2, 1, ""));
}

TEST_F(ChangeRequest, NoListenerStillSucceeds)
{
    TARMEL_IFCONF r = static_ipv4();
    // The record is in the segment before the announcement is sent, so a failed connect is logged
    // but does not turn the result into an error.
    ASSERT_EQ(murb_tarmel_ifconfset(1, &r, "nobody"), 0u);
    EXPECT_EQ(count_log("send_event_to_tarmel - failed to connect socket"), 1u);
    // The request stays pending until a daemon takes it.
    EXPECT_EQ(shm_->u16ConfChangeMask, 0x02);
    EXPECT_EQ(std::memcmp(&shm_->asIfConfPending[0], &r, IFCONF_SIZE), 0);
}

TEST_F(ChangeRequest, DaemonClosingAtOnceDoesNotKillCaller)
{
    DaemonStandIn daemon(DaemonStandIn::Mode::CloseAtOnce);
    // With SIGPIPE at its default action, a write to a closed socket ends the process unless the
    // library prevents it. The action is set explicitly because the test may have inherited an
    // ignored signal, and the old one is restored at the end.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    struct sigaction old {};
    ASSERT_EQ(sigaction(SIGPIPE, &dfl, &old), 0);

    // Lets the held connect() return once the daemon has closed connection n.
    auto release_after = [&daemon](size_t n) {
        return std::thread([&daemon, n] {
            daemon.wait_for(n);
            {
                std::lock_guard<std::mutex> lock(g_peer_mu);
                g_peer_closed = true;
            }
            g_peer_cv.notify_all();
        });
    };
    // The thread has to run before the request: connect() is held until this thread reports the
    // close, and the request is made on the test's own thread.
    std::thread release = release_after(1);
    g_hold_connect = true;
    TARMEL_IFCONF r = fresh();
    TARMEL_GLBCONF g = fresh_glb();
    uint32_t rc = murb_tarmel_ifconfset(1, &r, "early close");
    // rc is kept and judged only after the join. A fatal assertion in between would leave the
    // function with a joinable thread, and destroying that ends the process.
    g_hold_connect = false;
    release.join();
    EXPECT_EQ(rc, 0u);
    EXPECT_EQ(daemon.count(), 1u);
    // A second announcement to a daemon that closes at once, for the global record.
    shm_->u16ConfChangeMask = 0;
    {
        std::lock_guard<std::mutex> lock(g_peer_mu);
        // Without this reset the second connect() would find the flag left by the first connection
        // and return before its own peer had closed.
        g_peer_closed = false;
    }
    std::thread release2 = release_after(2);
    g_hold_connect = true;
    rc = murb_tarmel_glbconfset(&g, "early close");
    g_hold_connect = false;
    release2.join();
    EXPECT_EQ(rc, 0u);
    sigaction(SIGPIPE, &old, nullptr);
}

// ---- waiting for the hand-over ---------------------------------------------------------

TEST_F(ChangeRequest, BusySegmentEndsAfterAllAttempts)
{
    DaemonStandIn daemon;
    // Bit 0x04 belongs to interface 2, yet the request for interface 1 must wait: a change pending
    // for one interface blocks requests for the others.
    shm_->u16ConfChangeMask = 0x04; // left by an absent daemon
    const auto before = segment_bytes();
    TARMEL_IFCONF r = fresh();
    EXPECT_EQ(murb_tarmel_ifconfset(1, &r, "busy"), TARMEL_E_SHM);
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - Try Count is reached"), 1u);
    EXPECT_EQ(segment_bytes(), before);
    EXPECT_EQ(daemon.count(), 0u);
}

TEST_F(ChangeRequest, BusyNetModeSwitchHoldsGlobalRequest)
{
    DaemonStandIn daemon;
    // A pending network mode switch has its own word, and a global request must wait for that one
    // too.
    shm_->u32NetModeChangeMask = 0x02;
    const auto before = segment_bytes();
    TARMEL_GLBCONF g = fresh_glb();
    EXPECT_EQ(murb_tarmel_glbconfset(&g, "busy"), TARMEL_E_SHM);
    EXPECT_EQ(count_log("tarmel_glbconfset_imp - Try count is reached"), 1u);
    EXPECT_EQ(segment_bytes(), before);
    EXPECT_EQ(daemon.count(), 0u);
}

TEST_F(ChangeRequest, StaticMarkHoldsDynamicRequestToTheEnd)
{
    DaemonStandIn daemon;
    // Here the change word is free and the static mark of the same interface alone holds the
    // dynamic request back.
    shm_->u16StaticReqMask = 0x02; // a user request of interface 1 not yet taken
    const auto before = segment_bytes();
    TARMEL_IFCONF r = fresh();
    EXPECT_EQ(tarmel_ifconfset_imp(1, &r, 1, "dyn"), TARMEL_E_SHM);
    // Up to 3001 waits, one wait line per 100 of them. The wait is bounded
    // in time as well, so a loaded machine may end it a little before the
    // last attempt.
    const size_t waits = count_log("tarmel_ifconfset_imp - wait static setting request");
    EXPECT_GE(waits, 10u);
    EXPECT_LE(waits, 30u);
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - Try Count is reached"), 1u);
    EXPECT_EQ(segment_bytes(), before);
    EXPECT_EQ(daemon.count(), 0u);
}

TEST_F(ChangeRequest, StaticMarkOfAnotherInterfaceDoesNotHold)
{
    DaemonStandIn daemon;
    // 0x04 is interface 2 and the request is for interface 1, so unlike the change word, static
    // marks hold back just their own interface.
    shm_->u16StaticReqMask = 0x04;
    TARMEL_IFCONF r = dhcp_renew();
    ASSERT_EQ(tarmel_ifconfset_imp(1, &r, 1, "dyn"), 0u);
    EXPECT_EQ(daemon.wait_for(1).size(), 1u);
    EXPECT_FALSE(log_has_text("wait static setting request"));
}

// The stand-in clears the static mark once the library has waited for it.
void clear_static_mark_after_first_wait()
{
    // Waiting for the log line first proves that the library had entered its wait; clearing the
    // mark earlier would test the path without waiting. This runs on a second thread, and a failed
    // ASSERT leaves only this helper, not the test.
    ASSERT_TRUE(eventually([] { return log_has_text("wait static setting request"); }));
    tarmel::Segment seg = tarmel::Segment::attach();
    ASSERT_TRUE(seg);
    seg->u16StaticReqMask = 0;
}

TEST_F(ChangeRequest, RenewThatWaitedIsRefusedWhileDhcpIsOff)
{
    DaemonStandIn daemon;
    shm_->u16StaticReqMask = 0x02;
    // 0x02 has bit 0x80 clear, which is what counts as DHCP off. A renewal that had to wait is
    // judged against the record in force afterwards, because the request it waited for may have
    // switched DHCP off.
    shm_->asIfConfCurrent[0].ifIPv4.DHCP = 0x02; // DHCP off
    std::thread clearer(clear_static_mark_after_first_wait);
    TARMEL_IFCONF r = dhcp_renew();
    const auto pending_before = bytes_of(&shm_->asIfConfPending[0], IFCONF_SIZE);
    uint32_t rc = tarmel_ifconfset_imp(1, &r, 1, "renew");
    // Joined before the checks, so the helper no longer touches the segment while the test reads
    // it.
    clearer.join();
    EXPECT_EQ(rc, TARMEL_E_CONFIG_INCONSISTENT);
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - Ignore DHCP renew request"), 1u);
    EXPECT_EQ(shm_->u16ConfChangeMask, 0);
    EXPECT_EQ(bytes_of(&shm_->asIfConfPending[0], IFCONF_SIZE), pending_before);
    EXPECT_EQ(daemon.count(), 0u);
}

TEST_F(ChangeRequest, RenewThatWaitedGoesThroughWhileDhcpIsOn)
{
    DaemonStandIn daemon;
    shm_->u16StaticReqMask = 0x02;
    // Bit 0x80 is the only difference from the refused case, so the outcome depends on DHCP being
    // on.
    shm_->asIfConfCurrent[0].ifIPv4.DHCP = 0x80;
    std::thread clearer(clear_static_mark_after_first_wait);
    TARMEL_IFCONF r = dhcp_renew();
    uint32_t rc = tarmel_ifconfset_imp(1, &r, 1, "renew");
    clearer.join();
    EXPECT_EQ(rc, 0u);
    auto got = daemon.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, message_with(1, 4, "renew"));
}

TEST_F(ChangeRequest, RenewWithoutWaitingGoesThrough)
{
    DaemonStandIn daemon;
    // DHCP is off here as well, yet the request passes: the test for a pointless renewal applies
    // only after a wait. The expected change bit is 1 << 1 = 0x02.
    shm_->asIfConfCurrent[0].ifIPv4.DHCP = 0; // DHCP off
    TARMEL_IFCONF r = dhcp_renew();
    const auto before = segment_bytes();
    ASSERT_EQ(tarmel_ifconfset_imp(1, &r, 1, "renew"), 0u);
    auto got = daemon.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].segment, expected_segment(before, 1, r, 0x02, 0));
}

// ---- the USB LAN interface -------------------------------------------------------------

class UsbLanRequest : public ChangeRequest {
protected:
    // Replaces killall with a script that appends its arguments to a log and exits with the code
    // found in stub-killall.rc, or 0 if that file is absent. The tests can then check the exact
    // call and choose its result without stopping real processes.
    void SetUp() override
    {
        ChangeRequest::SetUp();
        tarmel_test::write_file("/usr/bin/killall",
                                "#!/bin/sh\nprintf '%s\\n' \"$*\" >> /tmp/stub-killall.log\n"
                                "rc=0\n[ -f /tmp/stub-killall.rc ] && rc=$(cat /tmp/stub-killall.rc)\nexit $rc\n");
        // Without the execute bit the script could not be started and the call would look like a
        // missing killall.
        ASSERT_EQ(::chmod("/usr/bin/killall", 0755), 0);
    }
    // One line per call; the tests expect an empty text when killall was never run.
    static std::string killall_calls() { return tarmel_test::read_file("/tmp/stub-killall.log"); }
};

TEST_F(UsbLanRequest, SwitchingOffStopsSocatAndKeepsGivenAddress)
{
    DaemonStandIn daemon;
    TARMEL_IFCONF r = fresh();
    r.u8IfEnabled = LAN_FALSE;
    SET_TEXT(r.ifIPv4.addr, "169.254.0.17");
    // killall exits with 1 when no process matches, the normal case if socat is not running. The
    // code must appear in the log but may not fail the request.
    tarmel_test::write_file("/tmp/stub-killall.rc", "1\n");
    ASSERT_EQ(murb_tarmel_ifconfset(2, &r, "usbif change"), 0u);
    EXPECT_EQ(killall_calls(), "-9 socat\n");
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - USB NIC LAN_FALSE, killall socat (1)"), 1u);
    EXPECT_EQ(tarmel_test::store_get("usbif_addr"), "169.254.0.17");
    auto got = daemon.wait_for(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].message, message_with(2, 1, "usbif change"));
}

TEST_F(UsbLanRequest, AddressKeptOnlyWhenGivenAndAsked)
{
    DaemonStandIn daemon;
    // Data-init leaves u32UsbAddrSave at 1 and the address at its marker:
    // the marker is not an address to keep.
    TARMEL_IFCONF r = fresh();
    // The interface stays enabled in this step, so socat is left alone as well.
    r.u8IfEnabled = LAN_TRUE;
    ASSERT_EQ(murb_tarmel_ifconfset(2, &r, "a"), 0u);
    EXPECT_EQ(tarmel_test::store_get("usbif_addr"), "");
    daemon.wait_for(1);

    // Saving switched off (as the USB LAN selection does).
    r = fresh();
    SET_TEXT(r.ifIPv4.addr, "169.254.0.18");
    r.u32UsbAddrSave = 0;
    ASSERT_EQ(murb_tarmel_ifconfset(2, &r, "b"), 0u);
    EXPECT_EQ(tarmel_test::store_get("usbif_addr"), "");
    daemon.wait_for(2);

    // Only interface 2 is the USB LAN interface.
    r = fresh();
    SET_TEXT(r.ifIPv4.addr, "192.168.5.5");
    r.u8IfEnabled = LAN_FALSE;
    // Uses both triggers, a given address and LAN_FALSE, on interface 3, so the ID alone must keep
    // the library from storing the address or calling killall.
    ASSERT_EQ(murb_tarmel_ifconfset(3, &r, "c"), 0u);
    EXPECT_EQ(tarmel_test::store_get("usbif_addr"), "");
    EXPECT_EQ(killall_calls(), "");
    EXPECT_FALSE(log_has_text("killall socat"));
}

TEST_F(UsbLanRequest, MissingKillallIsLoggedAsMinusOne)
{
    // The test needs a spawn call that reports a failed exec to its caller; where that is not
    // available the result would not be -1, so the test is skipped.
    TARMEL_SKIP_WITHOUT(Facility::SpawnWaitsForExec);
    DaemonStandIn daemon;
    // Removes the stub that SetUp installed, so the start itself fails. The request must still
    // succeed, and the log shows -1 in place of an exit code.
    tarmel_test::remove_file("/usr/bin/killall");
    TARMEL_IFCONF r = fresh();
    r.u8IfEnabled = LAN_FALSE;
    ASSERT_EQ(murb_tarmel_ifconfset(2, &r, "usbif change"), 0u);
    EXPECT_EQ(count_log("tarmel_ifconfset_imp - USB NIC LAN_FALSE, killall socat (-1)"), 1u);
}

} // namespace
