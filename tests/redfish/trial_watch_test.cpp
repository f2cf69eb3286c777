// What counts as an arrival at the new address, and how long a rollback is
// remembered (the pure parts of trial_watch.hpp).
#include <gtest/gtest.h>

#include "trial_watch.hpp"

namespace redfish {
namespace {

// A fixed clock in milliseconds, handed to each call as the current time, so the tests can land
// one millisecond either side of a limit without sleeping.
const long long NOW = 1'000'000;

AwaitedArrival awaited(std::vector<std::string> expected)
{
    return {1, "eth0", "alice", "192.0.2.1", {"192.0.2.1", "fe80::1"}, std::move(expected), NOW + 60'000};
}

TEST(ArrivalWatch, OnlyTheSameAccountAtTheNewAddressBeforeTheDeadline)
{
    struct Case {
        const char *what;
        std::vector<std::string> expected;
        std::string user, local;
        long long at;
        bool on_device; // the kernel's word, asked when the change names no address
        bool arrives;
    };
    // Several refused rows set on_device to true, so the refusal has to come from the address
    // itself and not from the kernel's answer. The late row arrives at NOW + 60'001, one
    // millisecond past the deadline.
    const Case cases[] = {
        {"at the named address", {"192.0.2.9"}, "alice", "192.0.2.9", NOW, false, true},
        {"mapped IPv4", {"192.0.2.9"}, "alice", "::ffff:192.0.2.9", NOW, false, true},
        {"another account", {"192.0.2.9"}, "bob", "192.0.2.9", NOW, false, false},
        {"the old address", {"192.0.2.9"}, "alice", "192.0.2.1", NOW, true, false},
        {"another address", {"192.0.2.9"}, "alice", "127.0.0.1", NOW, true, false},
        {"after the deadline", {"192.0.2.9"}, "alice", "192.0.2.9", NOW + 60'001, false, false},
        {"DHCP: a new address of the device", {}, "alice", "192.0.2.50", NOW, true, true},
        {"DHCP: not on the device", {}, "alice", "192.0.2.50", NOW, false, false},
        {"DHCP: an address it held before", {}, "alice", "fe80::1", NOW, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new watch for each row, because a hit uses up the awaited arrival and a miss leaves it
        // in place.
        ArrivalWatch w;
        w.await(awaited(c.expected));
        EXPECT_FALSE(w.empty());
        std::optional<AwaitedArrival> hit =
            w.arrived(c.user, c.local, c.at, [&](const std::string &, const std::string &) { return c.on_device; });
        EXPECT_EQ(hit.has_value(), c.arrives);
        if (c.arrives) {
            EXPECT_EQ(hit->ifid, 1);
            EXPECT_TRUE(w.empty()) << "one arrival per trial";
        }
    }
    ArrivalWatch w;
    w.await(awaited({"192.0.2.9"}));
    // The argument is the interface id given in awaited(), not an index.
    w.forget(1);
    EXPECT_TRUE(w.empty());
}

// Builds what the daemon would report. The outcome is given no time, so the deadline of a trial
// seen earlier, NOW + 5000, is the only source for one.
toolcommon::DaemonStatus report(bool running, bool rolled_back)
{
    toolcommon::DaemonStatus st;
    if (running) {
        st.trials.push_back({"1", "tarmel-redfish", 60, NOW - 1000, NOW + 5000, {}});
    }
    if (rolled_back) {
        toolcommon::DaemonOutcome o;
        o.seq = 7;
        o.kind = "interface";
        o.ifid = 1;
        o.result = "rolled back";
        o.trial = "the deadline passed";
        st.outcomes.push_back(o);
    }
    return st;
}

TEST(RollbackLog, ARollbackIsShownForAWhileAtItsDeadline)
{
    RollbackLog log;
    EXPECT_TRUE(log.recent(report(true, false), 1, NOW).empty());
    // This needs the call before it on the same log: that one saw the trial running with its
    // deadline, and now the trial is gone and its outcome is there.
    std::vector<Rollback> r = log.recent(report(false, true), 1, NOW + 6000);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_TRUE(r[0].at_known);
    EXPECT_EQ(r[0].at_ms, NOW + 5000) << "at the deadline it had";
    EXPECT_EQ(r[0].cause, "the deadline passed");
    EXPECT_TRUE(log.recent(report(false, true), 2, NOW + 6000).empty()) << "another interface";
    // The window counts from the deadline, not from when the rollback was first seen, and its end
    // is exclusive: shown at the last millisecond, gone at the next.
    EXPECT_EQ(log.recent(report(false, true), 1, NOW + 5000 + ROLLBACK_SHOWN_S * 1000 - 1).size(), 1u);
    EXPECT_TRUE(log.recent(report(false, true), 1, NOW + 5000 + ROLLBACK_SHOWN_S * 1000).empty());
    // Unseen before: shown from when it is seen, without a time.
    RollbackLog fresh;
    r = fresh.recent(report(false, true), 1, NOW);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_FALSE(r[0].at_known);
}

} // namespace
} // namespace redfish
