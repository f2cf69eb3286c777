// Connection slots against clients that hold sockets: the policy's table
// on its own clock, and the service with sockets that never start TLS from
// one and from many sources, and a crowd of honest clients at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "redfish_fixture.hpp"
#include "slots.hpp"

namespace tarmel_test {
namespace {

using redfish::SlotTable;
using State = SlotTable::State;

TEST(SlotTable, ASourceAtItsCapMakesRoomOnlyFromItsOwnWaitingConnections)
{
    SlotTable t(SlotTable::Limits {4, 2, std::chrono::seconds(2)});
    auto t0 = SlotTable::Clock::now();
    SlotTable::Id a1 = t.add("10.0.0.1", t0);
    SlotTable::Id a2 = t.add("10.0.0.1", t0);
    SlotTable::Id b1 = t.add("10.0.0.2", t0);
    t.set(b1, State::Waiting, t0);
    // a's two are in their handshake, within the grace: nothing may go.
    EXPECT_FALSE(t.admit("10.0.0.1", t0 + std::chrono::seconds(1)).admitted);
    // Past the grace its oldest handshake goes, never b's idle connection.
    t.set(a2, State::Handshake, t0 + std::chrono::milliseconds(500));
    SlotTable::Admission late = t.admit("10.0.0.1", t0 + std::chrono::seconds(3));
    EXPECT_TRUE(late.admitted);
    EXPECT_EQ(late.victim, a1);
    EXPECT_EQ(t.of("10.0.0.1"), 1u);
    // A connection that serves a request is never dropped.
    t.set(a2, State::Busy, t0 + std::chrono::seconds(3));
    t.set(t.add("10.0.0.1", t0 + std::chrono::seconds(3)), State::Busy, t0 + std::chrono::seconds(3));
    EXPECT_FALSE(t.admit("10.0.0.1", t0 + std::chrono::seconds(9)).admitted);
    EXPECT_TRUE(t.remove(a2));
    EXPECT_FALSE(t.remove(a2));
    // One whose request is on its way (waiting less than the grace) stays.
    SlotTable u(SlotTable::Limits {1, 1, std::chrono::seconds(2)});
    SlotTable::Id fresh = u.add("10.0.0.3", t0);
    u.set(fresh, State::Waiting, t0 + std::chrono::seconds(5));
    EXPECT_FALSE(u.admit("10.0.0.3", t0 + std::chrono::seconds(6)).admitted);
    EXPECT_EQ(u.admit("10.0.0.3", t0 + std::chrono::seconds(7)).victim, fresh);
}

TEST(SlotTable, AHandshakeTheServerIsBehindOnIsNoVictim)
{
    // A crowd of handshakes on a slow CPU: the client has spoken, the server
    // has not read it yet. Its wait starts again each time that is so.
    SlotTable t(SlotTable::Limits {2, 2, std::chrono::seconds(2)});
    auto t0 = SlotTable::Clock::now();
    SlotTable::Id slow = t.add("10.0.0.1", t0);
    SlotTable::Id silent = t.add("10.0.0.1", t0);
    t.heard(slow, t0 + std::chrono::seconds(2));
    SlotTable::Admission a = t.admit("10.0.0.1", t0 + std::chrono::seconds(3));
    EXPECT_TRUE(a.admitted);
    EXPECT_EQ(a.victim, silent);
    t.add("10.0.0.1", t0 + std::chrono::seconds(3));
    t.heard(slow, t0 + std::chrono::seconds(3));
    EXPECT_FALSE(t.admit("10.0.0.1", t0 + std::chrono::seconds(4)).admitted);
    // A connection serving a request keeps its own clock.
    t.set(slow, State::Busy, t0 + std::chrono::seconds(4));
    t.heard(slow, t0 + std::chrono::seconds(9));
    SlotTable::Admission later = t.admit("10.0.0.1", t0 + std::chrono::seconds(9));
    ASSERT_TRUE(later.victim.has_value());
    EXPECT_NE(*later.victim, slow);
}

TEST(SlotTable, AFullTableDropsFromTheSourceHoldingMostUnauthenticatedFirst)
{
    SlotTable t(SlotTable::Limits {5, 3, std::chrono::seconds(2)});
    auto t0 = SlotTable::Clock::now();
    SlotTable::Id known = t.add("10.0.0.9", t0);
    t.set(known, State::Waiting, t0);
    t.authenticated(known);
    SlotTable::Id honest = t.add("10.0.0.8", t0);
    t.set(honest, State::Waiting, t0);
    std::vector<SlotTable::Id> flood;
    for (int i = 0; i < 3; ++i) {
        flood.push_back(t.add("10.0.0.1", t0 + std::chrono::milliseconds(i)));
    }
    t.set(flood[2], State::Waiting, t0 + std::chrono::seconds(1));
    auto now = t0 + std::chrono::seconds(5);
    // The flood's source holds the most: its oldest waiting one goes.
    SlotTable::Admission a = t.admit("10.0.0.7", now);
    EXPECT_TRUE(a.admitted);
    EXPECT_EQ(a.victim, flood[0]);
    t.add("10.0.0.7", now);
    // Sources hold 2, 1, 1, 1 now: the flood again.
    a = t.admit("10.0.0.6", now);
    EXPECT_EQ(a.victim, flood[1]);
    t.add("10.0.0.6", now);
    // One each: the unauthenticated idle one before the authenticated one.
    a = t.admit("10.0.0.5", now);
    EXPECT_NE(a.victim, known);
    EXPECT_TRUE(a.admitted);
}

TEST(SlotTable, SourcesAreAddressesAndIpv6Slash64s)
{
    EXPECT_EQ(redfish::source_key("192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(redfish::source_key("::ffff:192.0.2.7"), "192.0.2.7");
    EXPECT_EQ(redfish::source_key("2001:db8:1:2:aaaa::1"), "2001:db8:1:2::/64");
    EXPECT_EQ(redfish::source_key("2001:db8:1:2:bbbb::9"), redfish::source_key("2001:db8:1:2::5"));
    EXPECT_NE(redfish::source_key("2001:db8:1:3::1"), redfish::source_key("2001:db8:1:2::1"));
}

// TCP connections from source that never start TLS.
std::vector<int> idle_sockets(const char *source, int n)
{
    std::vector<int> out;
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(REDFISH_PORT);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_in from {};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    for (int i = 0; i < n; ++i) {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&from), sizeof from), 0);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
        out.push_back(s);
    }
    return out;
}

class SlotsTest : public RedfishTest {
protected:
    void TearDown() override
    {
        for (int s : held_) {
            close(s);
        }
        RedfishTest::TearDown();
    }
    void hold(const char *source, int n)
    {
        std::vector<int> s = idle_sockets(source, n);
        held_.insert(held_.end(), s.begin(), s.end());
    }
    // An authenticated GET from source (an address of lo).
    static Http get_from(const std::string &source, const std::string &path)
    {
        return curl("--interface " + source + " -u '" + ADMIN + "'", path);
    }
    std::vector<int> held_;
};

TEST_F(SlotsTest, OneSourceHoldingAnyNumberOfSocketsLocksNobodyElseOut)
{
    hold("127.0.0.1", 200);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(get_from("127.0.0.2", "/redfish/v1/Managers/bmc").status, 200);
    }
}

TEST_F(SlotsTest, ASourcesOwnConnectionsOverItsCapWaitAndAreServed)
{
    // Over its cap: the holder's further connections wait for its slots and
    // are served once its handshakes that never start give way (after the
    // grace).
    hold("127.0.0.1", 40);
    EXPECT_EQ(get_from("127.0.0.1", "/redfish/v1/Managers/bmc").status, 200);
}

TEST_F(SlotsTest, ManySourcesFillingEverySlotStillLetAClientIn)
{
    // 8 sources x 16: twice the slots, every one a handshake never started.
    for (int i = 1; i <= 8; ++i) {
        hold(("127.0.1." + std::to_string(i)).c_str(), 16);
    }
    EXPECT_EQ(get_from("127.0.0.2", "/redfish/v1/Managers/bmc").status, 200);
    EXPECT_EQ(get_from("127.0.0.3", "/redfish/v1/Managers/bmc").status, 200);
}

TEST_F(SlotsTest, AHundredClientsAtOnceAreAllAnswered)
{
    std::string config;
    for (int i = 0; i < 100; ++i) {
        config += "url = \"https://127.0.0.1:" + std::to_string(REDFISH_PORT) + "/redfish/v1\"\noutput = \"/dev/null\"\n";
    }
    write_file("/tmp/redfish_crowd", config);
    std::string out;
    run("curl -sk --max-time 60 --parallel --parallel-immediate --parallel-max 100 --config /tmp/redfish_crowd "
        "-w '%{http_code}\\n'",
        &out);
    size_t ok = 0;
    for (size_t at = 0; at < out.size();) {
        size_t end = out.find('\n', at);
        ok += out.compare(at, end - at, "200") == 0 ? 1 : 0;
        at = end == std::string::npos ? out.size() : end + 1;
    }
    EXPECT_EQ(ok, 100u) << out;
}

} // namespace
} // namespace tarmel_test
