// The tools' reader of what tarmeld publishes under /run/tarmel, against the
// daemon's own report writer and its instance lock.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "daemon_listener.hpp"
#include "daemon_state.hpp"
#include "sandbox.hpp"
#include "status_file.hpp"

using namespace toolcommon;

namespace {

// Every byte but NUL, with the characters JSON escapes.
std::string all_bytes()
{
    // The quotes and backslash at the front are the two printable characters a JSON string has to
    // escape. They appear here next to each other, and again as single bytes in the run below.
    std::string s = "\"quoted\" \\ ";
    // The counter is an int because a char could not pass 255 to end the loop. The run holds the
    // control bytes, which need escapes, and stray high bytes that are not valid UTF-8.
    for (int c = 1; c < 256; ++c) {
        s.push_back(static_cast<char>(c));
    }
    // In the run above each high byte is followed by the next higher one, so it contains no valid
    // multi-byte character. This tail adds one, 0xc3 0xa9, so a reader or writer that treats valid
    // and invalid UTF-8 differently is tested on both.
    return s + " caf\xc3\xa9";
}

} // namespace

TEST(DaemonReport, WhatTheDaemonWritesComesBackByteForByte)
{
    tarmeld::StatusReport w;
    w.pid = 4321;
    w.state = "degraded";
    w.status = all_bytes();
    w.net_mode = 2;
    w.problems.push_back({"/etc/sysconfig/network_config/net_config.ini", "ifconfig-1", "v4_addr", 0xa0002u,
                          "bad value " + all_bytes()});
    // The third device is empty and interfaces[2] is left at its defaults. The entry must still be
    // written and read back, or interface 4 would move into the place of interface 3.
    w.devices = {"eth0", "eth1", "", "usb0"};
    w.interfaces[0] = {"applied", "", "static"};
    w.interfaces[1] = {"degraded", "factory defaults: " + all_bytes(), "factory-default"};
    w.interfaces[3] = {"not loaded", "section unusable", "none"};
    // These 40 outcomes and the two below take the numbers 1 to 42. The oldest are dropped while
    // the numbering goes on, so the report ends at seq 42 and its first kept outcome is 11.
    for (int i = 0; i < 40; ++i) { // more than the daemon keeps
        tarmeld::add_outcome(w, {0, "global", 0, 0, "t", "applied", 0, "", {}, {}});
    }
    tarmeld::add_outcome(w, {0, "interface", 2, 0, all_bytes(), "partial", TARMEL_E_REQ_VLAN_NCSI_FILTER,
                             "reason " + all_bytes(), {"vlan: kernel has no 802.1q", all_bytes()}, "on trial " + all_bytes()});
    // The code has all 32 bits set, so a reader that goes through a signed 32-bit number would not
    // return it unchanged.
    tarmeld::add_outcome(w, {0, "netmode", 0, 3, "tarmelctl", "refused", 0xffffffffu, "", {}, {}});
    // The times are milliseconds, 60,000 apart for a trial of 60 seconds, and too large for 32
    // bits. The second trial has target 5, which is one past the four interfaces and is read back
    // as "mode".
    w.trials = {{1, all_bytes(), 60, 1'700'000'000'123, 1'700'000'060'123, {{"ipv4_address", all_bytes()}, {"mtu", "1500"}}},
                {5, "", 10, 1, 2, {}}};

    std::optional<DaemonStatus> r = parse_daemon_status(tarmeld::status_json(w));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->pid, 4321);
    EXPECT_EQ(r->state, "degraded");
    EXPECT_EQ(r->status, all_bytes());
    EXPECT_EQ(r->net_mode, 2);
    EXPECT_EQ(r->seq, 42);
    ASSERT_EQ(r->problems.size(), 1u);
    EXPECT_EQ(r->problems[0].file, w.problems[0].file);
    EXPECT_EQ(r->problems[0].section, "ifconfig-1");
    EXPECT_EQ(r->problems[0].key, "v4_addr");
    // Codes travel as lower-case hexadecimal text with a 0x prefix, so the number 0xa0002 is
    // compared as a string here. For outcomes, status() turns that text back into the number.
    EXPECT_EQ(r->problems[0].code, "0xa0002");
    EXPECT_EQ(r->problems[0].reason, w.problems[0].reason);
    ASSERT_EQ(r->interfaces.size(), 4u);
    // Interface numbers start at 1 while the writer's arrays start at 0, hence id - 1. Interface 3
    // is compared with the untouched defaults.
    for (int id = 1; id <= 4; ++id) {
        const DaemonInterface *i = r->interface(id);
        ASSERT_NE(i, nullptr) << id;
        const tarmeld::InterfaceHealth &h = w.interfaces[static_cast<size_t>(id - 1)];
        EXPECT_EQ(i->device, w.devices[static_cast<size_t>(id - 1)]);
        EXPECT_EQ(i->state, h.state);
        EXPECT_EQ(i->reason, h.reason);
        EXPECT_EQ(i->source, h.source);
    }
    EXPECT_EQ(r->interface(5), nullptr);

    ASSERT_EQ(r->outcomes.size(), tarmeld::OUTCOMES_KEPT);
    EXPECT_EQ(r->outcomes.front().seq, 11);
    // The last but one is the interface outcome with seq 41. The netmode outcome, 42, is the last.
    const DaemonOutcome &o = r->outcomes[r->outcomes.size() - 2];
    EXPECT_EQ(o.seq, 41);
    EXPECT_EQ(o.kind, "interface");
    EXPECT_EQ(o.ifid, 2);
    EXPECT_EQ(o.tag, all_bytes());
    EXPECT_EQ(o.result, "partial");
    EXPECT_EQ(o.code, "0x50019");
    EXPECT_EQ(o.status(), TARMEL_E_REQ_VLAN_NCSI_FILTER);
    EXPECT_EQ(o.reason, "reason " + all_bytes());
    EXPECT_EQ(o.recorded_only, (std::vector<std::string> {"vlan: kernel has no 802.1q", all_bytes()}));
    EXPECT_EQ(o.trial, "on trial " + all_bytes());
    const DaemonOutcome &m = r->outcomes.back();
    EXPECT_EQ(m.netmode, 3);
    EXPECT_EQ(m.status(), 0xffffffffu);
    EXPECT_EQ(m.trial, "");
    ASSERT_EQ(r->trials.size(), 2u);
    EXPECT_EQ(r->trials[0].target, "1");
    EXPECT_EQ(r->trials[0].tag, all_bytes());
    EXPECT_EQ(r->trials[0].seconds, 60);
    EXPECT_EQ(r->trials[0].since_ms, 1'700'000'000'123);
    EXPECT_EQ(r->trials[0].deadline_ms, 1'700'000'060'123);
    EXPECT_EQ(r->trials[0].previous,
              (std::vector<std::pair<std::string, std::string>> {{"ipv4_address", all_bytes()}, {"mtu", "1500"}}));
    EXPECT_EQ(r->trials[1].target, "mode");
}

TEST(DaemonReport, OnlyWellFormedDocumentsAreRead)
{
    // Keys the reader has no use for, such as "x" or "t", do not make a document invalid, and
    // neither does white space around it. A negative seq is accepted as well.
    for (const char *good : {R"({"seq": -1})", R"({"seq": 0})", R"({"seq": 1.5e2, "x": [true, false, null]})",
                             R"( {"a": {"b": [[[[[[[[[[[[[[1]]]]]]]]]]]]]]}} )", R"({"t": "\/\b\f\n\r\t\u0041"})"}) {
        EXPECT_TRUE(parse_daemon_status(good)) << good;
    }
    // The number is evaluated as a whole, 1.5 times 100. Reading only the digits before the point
    // would give 1.
    EXPECT_EQ(parse_daemon_status(R"({"seq": 1.5e2})")->seq, 150);
    // Several of these numbers (+1, 0x10, .5, inf, nan) would be accepted by strtod, so the reader
    // must apply the JSON grammar itself. "[]" and a bare string are valid JSON but no object. The
    // last entry nests deeper than the accepted document above, which shows that depth is bounded.
    for (const char *bad :
         {R"({"seq": 01})", R"({"seq": +1})", R"({"seq": 0x10})", R"({"seq": 1.})", R"({"seq": .5})", R"({"seq": -})",
          R"({"seq": 1e})", R"({"seq": inf})", R"({"seq": nan})", R"({"seq": 1,})", R"({"a": [1,]})",
          R"({"a": "\u12g4"})", R"({"a": "\u12"})", R"({"a": "open)", R"({"a" 1})", R"({"a": tru})", "[]", "\"x\"",
          R"({"a": [[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]})"}) {
        EXPECT_FALSE(parse_daemon_status(bad)) << bad;
    }
}

TEST(DaemonReport, FileIsReadInPlaceNeverThroughALink)
{
    const std::string path = "/run/tarmel/test.status";
    const std::string link = "/run/tarmel/test-link.status";
    // A leftover file would defeat the checks for a missing one, and a leftover link would make
    // symlink() fail further down.
    tarmel_test::remove_file(path);
    tarmel_test::remove_file(link);
    EXPECT_FALSE(read_daemon_status(path.c_str()));
    // Outcomes are numbered from 1, so 0 can stand for no report.
    EXPECT_EQ(daemon_seq(path.c_str()), 0);

    tarmeld::StatusReport w;
    tarmeld::add_outcome(w, {0, "interface", 1, 0, "other", "applied", 0, "", {}, {}});
    tarmeld::add_outcome(w, {0, "interface", 1, 0, "tarmelctl", "refused", TARMEL_E_REQ_V4_GW, "r", {}, {}});
    tarmel_test::write_file(path, tarmeld::status_json(w));
    ASSERT_TRUE(read_daemon_status(path.c_str()));
    EXPECT_EQ(daemon_seq(path.c_str()), 2);
    // Outcome 1 has the same kind and interface but another tag, so the requester's own outcome,
    // 2, is chosen over the earlier one.
    std::optional<DaemonOutcome> o = await_outcome({0, "interface", 1, 0, "tarmelctl"}, 0, path.c_str());
    ASSERT_TRUE(o);
    EXPECT_EQ(o->seq, 2);
    // The start number itself is excluded: after 2 there is nothing left to find.
    EXPECT_FALSE(await_outcome({2, "interface", 1, 0, "tarmelctl"}, 0, path.c_str()));

    // The target is still the valid report read above, so only the link can explain the refusal.
    // Both files must therefore stay until these checks are done.
    ASSERT_EQ(::symlink(path.c_str(), link.c_str()), 0);
    EXPECT_FALSE(read_daemon_status(link.c_str()));
    EXPECT_EQ(daemon_seq(link.c_str()), 0);
    tarmel_test::remove_file(link);
    tarmel_test::remove_file(path);
}

TEST(DaemonReport, OutcomeIsTheFirstOfItsKindAfterStartWithTheOwnTagFirst)
{
    tarmeld::StatusReport w;
    tarmeld::add_outcome(w, {0, "netmode", 0, 2, "a", "applied", 0, "", {}, {}});     // 1
    tarmeld::add_outcome(w, {0, "netmode", 0, 3, "a", "applied", 0, "", {}, {}});     // 2
    tarmeld::add_outcome(w, {0, "global", 0, 0, "a", "applied", 0, "", {}, {}});      // 3
    tarmeld::add_outcome(w, {0, "netmode", 0, 3, "me", "refused", 0, "", {}, {}});    // 4
    tarmeld::add_outcome(w, {0, "interface", 3, 0, "a", "applied", 0, "", {}, {}});   // 5
    tarmeld::add_outcome(w, {0, "global", 0, 0, "me", "partial", 0, "", {}, {}});     // 6
    std::optional<DaemonStatus> s = parse_daemon_status(tarmeld::status_json(w));
    ASSERT_TRUE(s);
    struct Case {
        OutcomeQuery q;
        long long seq; // 0: none
    };
    // A query takes the first match after its start that has its own tag, or else the first match
    // with any tag. For netmode 3, "me" gets 4 although 2 is earlier, while "x" after 2 gets 4
    // because no outcome carries that tag. Kinds must match in full, so "mode" does not find
    // "netmode".
    const Case cases[] = {
        {{0, "netmode", 0, 3, ""}, 2},   {{0, "netmode", 0, 3, "me"}, 4}, {{2, "netmode", 0, 3, "x"}, 4},
        {{0, "netmode", 0, 4, "me"}, 0}, {{0, "global", 0, 0, ""}, 3},    {{0, "global", 0, 0, "me"}, 6},
        {{6, "global", 0, 0, "me"}, 0},  {{0, "interface", 3, 0, "me"}, 5}, {{0, "interface", 1, 0, ""}, 0},
        {{0, "mode", 0, 0, ""}, 0},
    };
    for (const Case &c : cases) {
        const DaemonOutcome *o = find_outcome(*s, c.q);
        SCOPED_TRACE(c.q.kind + " after " + std::to_string(c.q.start) + " tag " + c.q.tag);
        // A missing outcome is compared as 0, which no real outcome has as its number.
        EXPECT_EQ(o != nullptr ? o->seq : 0, c.seq);
    }
}

// An ordinary change of a target with a running trial confirms the trial
// first: that confirmation (and a rollback at the same moment) is no
// outcome of the change, whose own outcome follows it.
TEST(DaemonReport, TrialEventsAreNoOutcomeOfARequest)
{
    tarmeld::StatusReport w;
    tarmeld::add_outcome(w, {0, "interface", 1, 0, "me", "confirmed", 0, "", {}, "confirmed by an ordinary change"});
    tarmeld::add_outcome(w, {0, "interface", 1, 0, "me", "rolled back", 0, "", {}, "the deadline passed"});
    // All three outcomes share kind, interface and tag, so only the result word sets this one
    // apart. Its trial text also speaks of a confirmation, which must not exclude it.
    tarmeld::add_outcome(w, {0, "interface", 1, 0, "me", "applied", 0, "", {}, "confirmed the running trial first"});
    std::optional<DaemonStatus> s = parse_daemon_status(tarmeld::status_json(w));
    ASSERT_TRUE(s);
    // The empty tag covers the fallback, which has to pass over the trial events just as the
    // search by own tag does.
    for (const char *tag : {"me", ""}) {
        const DaemonOutcome *o = find_outcome(*s, {0, "interface", 1, 0, tag});
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->seq, 3);
        EXPECT_EQ(o->result, "applied");
        EXPECT_EQ(o->trial, "confirmed the running trial first");
    }
}

TEST(DaemonRunning, InstanceLockDecidesAndTheSocketOnlyWithoutALockFile)
{
    tarmel_test::remove_file(DAEMON_PID_PATH);
    EXPECT_EQ(daemon_running(), Running::Unknown);
    EXPECT_FALSE(daemon_up());
    {
        tarmel_test::DaemonListener listener;
        ASSERT_TRUE(listener.ok());
        EXPECT_TRUE(daemon_up()) << "no lock file: a daemon that answers on its socket runs";
        // The listener is still open here, so the answer has to change from up to down because of
        // the file alone. The process number in it does not count as proof of a running daemon.
        tarmel_test::write_file(DAEMON_PID_PATH, "123\n");
        EXPECT_EQ(daemon_running(), Running::No);
        EXPECT_FALSE(daemon_up()) << "a free lock: whatever listens is no daemon";
    }
    // A flock belongs to the open file description, so a lock held through this descriptor
    // conflicts with a separate open of the file, even within one process. That lets the test play
    // the daemon.
    int fd = ::open(DAEMON_PID_PATH, O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(daemon_running(), Running::Yes);
    EXPECT_TRUE(daemon_up());
    ::close(fd);
    // Closing the only descriptor releases the lock. The file remains, so this is the free-lock
    // case again.
    EXPECT_FALSE(daemon_up());
    tarmel_test::remove_file(DAEMON_PID_PATH);
}
