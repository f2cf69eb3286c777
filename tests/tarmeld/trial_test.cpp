// The pure part of trial changes: the book of arms and trials, the trial
// file, the splicing of INI sections, and the control channel's framing.
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include <unistd.h>

#include <vector>

#include "control_protocol.hpp"
#include "peer_access.hpp"
#include "trial.hpp"

using tarmeld::Trial;
using tarmeld::TrialBook;
using toolcommon::ControlRequest;
using toolcommon::TRIAL_SLOT_MODE;

namespace {

// The deadline on the boot clock is the caller's; the wall-clock pair is fixed and 60 s apart, in
// step with seconds. 60 s and a well-formed boot id keep a built trial within what decode_trials
// accepts, so the refusal cases below can start from a good line.
Trial trial(int slot, int64_t deadline)
{
    Trial t;
    t.slot = slot;
    t.seconds = 60;
    t.deadline_boot_ms = deadline;
    t.since_unix_ms = 1'700'000'000'000;
    t.deadline_unix_ms = t.since_unix_ms + 60'000;
    t.boot_id = "5f0c3a1e-9b2d-4c7e-8a61-0d2f4b6c8e10";
    t.saved.netmode = 1;
    return t;
}

} // namespace

// Each case takes a fresh book, puts the first target in at time 0 and asks at time 2 whether the
// second may be armed. Interfaces and the global slot get along; the mode slot excludes an
// interface whichever of the two came first.
TEST(TrialBook, OneTrialPerTargetAndAModeTrialAlone)
{
    struct Case {
        const char *name;
        int first;  // armed, then started when start is set
        bool start;
        int second;
        bool refused;
    } cases[] = {
        {"same interface, armed", 1, false, 1, true},  {"same interface, running", 1, true, 1, true},
        {"other interface", 1, true, 2, false},         {"global beside an interface", 1, true, 0, false},
        {"mode beside an interface", 1, true, TRIAL_SLOT_MODE, true},
        {"interface beside a mode trial", TRIAL_SLOT_MODE, false, 3, true},
    };
    for (const Case &c : cases) {
        TrialBook b;
        b.arm(c.first, "a", 60, 0);
        if (c.start) {
            // Taking the arm uses it up before the trial starts, so in the running cases it is the
            // trial, not a leftover arm, that arm_refusal judges.
            ASSERT_TRUE(b.take_arm(c.first, "a", 1)) << c.name;
            b.start(trial(c.first, 60'000));
        }
        EXPECT_EQ(b.arm_refusal(c.second, 2).has_value(), c.refused) << c.name;
    }
}

TEST(TrialBook, ArmIsTakenByItsTagWithinItsWait)
{
    TrialBook b;
    b.arm(2, "redfish", 60, 1000);
    // A take that does not match leaves the arm in place: the wrong tag here and the wrong slot
    // next both fail, and the right pair still succeeds at 1002.
    EXPECT_FALSE(b.take_arm(2, "someone else", 1001)) << "another requester's change is ordinary";
    EXPECT_FALSE(b.take_arm(1, "redfish", 1001));
    EXPECT_TRUE(b.take_arm(2, "redfish", 1002));
    EXPECT_FALSE(b.take_arm(2, "redfish", 1003)) << "taken once";

    b.arm(2, "late", 60, 0);
    // The wait is exclusive at its end: armed at 0, the arm is already gone at exactly
    // ARM_WAIT_MS. It then no longer blocks a new arm on its slot either, with no sweep in
    // between.
    EXPECT_FALSE(b.take_arm(2, "late", tarmeld::ARM_WAIT_MS)) << "an arm does not wait for ever";
    EXPECT_FALSE(b.arm_refusal(2, tarmeld::ARM_WAIT_MS));

    b.arm(TRIAL_SLOT_MODE, "tarmelctl", 60, 0);
    EXPECT_TRUE(b.take_arm(TRIAL_SLOT_MODE, "", 1)) << "a mode switch carries no tag";
}

// An arm belongs to the process that made it: another process's change
// with the same tag is an ordinary one, and the arm ends with its process.
TEST(TrialBook, ArmBelongsToItsProcessAndEndsWithIt)
{
    // The fields are pid, start time and uid, in that order.
    const tarmeld::ArmOwner redfish {4242, 777, 105};
    TrialBook b;
    b.arm(1, "redfish", 60, 0, redfish);
    EXPECT_FALSE(b.take_arm(1, "redfish", 1, pid_t {4243})) << "same tag, another process";
    EXPECT_TRUE(b.take_arm(1, "redfish", 2, pid_t {4242}));

    b.arm(TRIAL_SLOT_MODE, "tarmelctl", 60, 0, redfish);
    EXPECT_FALSE(b.take_arm(TRIAL_SLOT_MODE, "", 1, pid_t {1})) << "another process's mode switch";
    auto alive = [](const tarmeld::ArmOwner &o) { return o.pid != 4242; };
    // At time 2 the wait is far from over, so the owner's end is the one reason left for the arm
    // to go. sweep returns the slots it dropped, and alive is passed in so that no real process is
    // needed.
    EXPECT_EQ(b.sweep(2, alive), std::vector<int> {TRIAL_SLOT_MODE}) << "its process ended";
    EXPECT_FALSE(b.armed(TRIAL_SLOT_MODE, 3));
    EXPECT_FALSE(b.arm_refusal(1, 3)) << "the slot is free again at once";

    // With alive answering true throughout, time alone decides here: the sweep at ARM_WAIT_MS - 1
    // drops nothing, the one a millisecond later drops slot 2.
    b.arm(2, "x", 60, 0, redfish);
    EXPECT_TRUE(b.sweep(tarmeld::ARM_WAIT_MS - 1, [](const tarmeld::ArmOwner &) { return true; }).empty());
    EXPECT_EQ(b.sweep(tarmeld::ARM_WAIT_MS, [](const tarmeld::ArmOwner &) { return true; }), std::vector<int> {2});
    EXPECT_LE(tarmeld::ARM_WAIT_MS, 10'000) << "seconds, not a minute";
}

// An arm kept in the trial file keeps its owner; put back by a restarted
// daemon it takes the request left pending at the start (which comes
// without tag or requester) and, once the start-up is over, only its
// owner's. One without an owner (a file of an earlier version) is dropped.
TEST(TrialBook, ArmPutBackAfterARestartIsStillItsOwners)
{
    const tarmeld::ArmOwner owner {4242, 777, 105};
    std::vector<tarmeld::KeptArm> kept(2);
    kept[0].slot = 1;
    kept[0].arm = {"redfish", 60, 5000, owner};
    kept[0].boot_id = "0123456789abcdef0123456789abcdef";
    kept[1].slot = 2;
    kept[1].arm = {"old", 60, 5000, {}};
    kept[1].boot_id = kept[0].boot_id;
    std::vector<tarmeld::Trial> trials;
    std::vector<tarmeld::KeptArm> back;
    std::string why;
    // Arms travel in the same file as trials but come back through the fourth argument; here there
    // are arms and no trials at all.
    ASSERT_TRUE(tarmeld::decode_trials(tarmeld::encode_trials({}, kept), trials, &why, &back)) << why;
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].arm.owner.pid, 4242);
    EXPECT_EQ(back[0].arm.owner.start, 777u);
    EXPECT_EQ(back[0].arm.owner.uid, 105u);

    TrialBook b;
    for (tarmeld::KeptArm &k : back) {
        // any_tag marks an arm as put back, which lets it match a request that carries neither tag
        // nor pid. end_start_up takes that allowance away, so the same empty request fails at the
        // next take.
        k.arm.any_tag = true;
        b.restore_arm(k.slot, k.arm);
    }
    EXPECT_EQ(b.end_start_up(), std::vector<int> {2}) << "nobody's arm";
    // Three takes that each miss on one point leave the arm standing for the fourth, where both
    // tag and pid match.
    EXPECT_FALSE(b.take_arm(1, "", 1, pid_t {0})) << "an unannounced request after the start-up";
    EXPECT_FALSE(b.take_arm(1, "redfish", 1, pid_t {4243})) << "another process";
    EXPECT_FALSE(b.take_arm(1, "tarmelctl", 1, pid_t {4242})) << "another tag";
    EXPECT_TRUE(b.take_arm(1, "redfish", 1, pid_t {4242}));

    // The last field is any_tag. No end_start_up follows this restore, so the empty tag and pid 0
    // are enough.
    b.restore_arm(1, {"redfish", 60, 5000, owner, true});
    EXPECT_TRUE(b.take_arm(1, "", 1, pid_t {0})) << "the request left pending, during the start-up";
}

// A member of the control group that arms and never changes anything
// would keep the mode slot (and with it every other) armed: a user that
// let ARM_LAPSES_MAX arms go unused is refused for a while; root is not.
TEST(TrialBook, AUserThatLetsArmsLapseIsRefusedForAWhile)
{
    using tarmeld::ARM_LAPSE_WINDOW_MS;
    using tarmeld::ARM_WAIT_MS;
    const tarmeld::ArmOwner peer {500, 1, 999};
    const tarmeld::ArmOwner other {501, 1, 998};
    const tarmeld::ArmOwner root {1, 1, 0};
    auto alive = [](const tarmeld::ArmOwner &) { return true; };
    TrialBook b;
    int64_t now = 0;
    // Each turn arms and sweeps one full wait later, so lapses fall at 1, 2 and 3 times
    // ARM_WAIT_MS. The check at the top of each turn shows that fewer lapses than the limit do not
    // refuse.
    for (int i = 0; i < tarmeld::ARM_LAPSES_MAX; ++i) {
        ASSERT_FALSE(b.lapse_refusal(peer, now)) << i;
        b.arm(TRIAL_SLOT_MODE, "", 60, now, peer);
        now += ARM_WAIT_MS;
        b.sweep(now, alive);
    }
    const std::optional<std::string> no = b.lapse_refusal(peer, now);
    ASSERT_TRUE(no);
    EXPECT_NE(no->find("uid 999 left 3 arms unused"), std::string::npos) << *no;
    EXPECT_TRUE(b.lapse_refusal(peer, now + 1)) << "a while";
    EXPECT_FALSE(b.lapse_refusal(other, now)) << "another user is not bounded by it";
    EXPECT_FALSE(b.lapse_refusal(root, now));
    // An arm taken by its change, or dropped by its owner, counts as it should.
    EXPECT_TRUE(b.lapse_refusal(peer, ARM_WAIT_MS + ARM_LAPSE_WINDOW_MS - 1));
    // Lapses are counted over a sliding window. The first one, at ARM_WAIT_MS, still counts one
    // millisecond before its window is over and drops out at the full window, which leaves two,
    // under the limit of three.
    EXPECT_FALSE(b.lapse_refusal(peer, ARM_WAIT_MS + ARM_LAPSE_WINDOW_MS)) << "the first lapse is old enough";
    // A new book, since the first already holds lapses for this uid.
    TrialBook c;
    // Five rounds are more than the limit of three, so a used arm wrongly counted would show as a
    // refusal below.
    for (int i = 0; i < 5; ++i) {
        c.arm(1, "t", 60, i, peer);
        ASSERT_TRUE(c.take_arm(1, "t", i, pid_t {500})) << "a used arm is no lapse";
    }
    EXPECT_FALSE(c.lapse_refusal(peer, 10));
    // Disarming counts like a lapse: three arms dropped by their own user reach the limit although
    // none of them ran out.
    for (int i = 0; i < tarmeld::ARM_LAPSES_MAX; ++i) {
        c.arm(1, "t", 60, 10 + i, peer);
        ASSERT_TRUE(c.disarm(1, "t", 10 + i));
    }
    EXPECT_TRUE(c.lapse_refusal(peer, 20)) << "dropped before its change";
    // Root lets arms lapse without bound.
    TrialBook r;
    for (int i = 0; i < 10; ++i) {
        r.arm(1, "t", 60, i * ARM_WAIT_MS, root);
        r.sweep((i + 1) * ARM_WAIT_MS, alive);
    }
    EXPECT_FALSE(r.lapse_refusal(root, 10 * ARM_WAIT_MS));
}

TEST(PeerProcess, StartTimeIsReadPastAnyCommandName)
{
    // After the closing bracket come the state, then 18 fields, then the start time, which is
    // field 22 of /proc/PID/stat.
    const std::string tail = " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 123456 999 0\n";
    EXPECT_EQ(tarmeld::stat_start_time("42 (tarmelctl)" + tail), 123456u);
    // The fields must be counted from the last closing bracket. Counting from the first would take
    // "b)", "c" and "(d)" for fields and land on a wrong number.
    EXPECT_EQ(tarmeld::stat_start_time("42 (a) b) c (d)" + tail), 123456u) << "a name with ) and spaces";
    EXPECT_EQ(tarmeld::stat_start_time("42 (short) S 1 2"), 0u);
    EXPECT_EQ(tarmeld::stat_start_time(""), 0u);
    // A field with a stray letter gives 0 as a whole and not the 12 before the x. 0 thus stands
    // for "no start time", for short, empty and malformed text and for pid 0 alike.
    EXPECT_EQ(tarmeld::stat_start_time("42 (x) S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 12x4 0"), 0u);
    EXPECT_NE(tarmeld::process_start(getpid()), 0u);
    EXPECT_EQ(tarmeld::process_start(getpid()), tarmeld::process_start(getpid()));
    EXPECT_EQ(tarmeld::process_start(0), 0u);
}

TEST(TrialBook, DueInDeadlineOrder)
{
    TrialBook b;
    b.start(trial(3, 5000));
    b.start(trial(1, 2000));
    b.start(trial(0, 9000));
    // The nearest deadline is slot 1's: 2000 - 1500 = 500.
    EXPECT_EQ(b.next_in(1500), 500);
    EXPECT_TRUE(b.due(1999).empty());
    // A deadline counts as due at its own millisecond, so slot 3 is in at 5000. The order is by
    // deadline, not by start, and due does not remove anything: end(1) still finds its trial
    // afterwards.
    EXPECT_EQ(b.due(5000), (std::vector<int> {1, 3}));
    ASSERT_TRUE(b.end(1));
    EXPECT_FALSE(b.end(1));
    EXPECT_EQ(b.running(1), nullptr);
    // Slot 3's deadline is 1000 ms past, and the result is held at 0 instead of going negative,
    // because -1 is the answer for a book with nothing running.
    EXPECT_EQ(b.next_in(6000), 0) << "a deadline passed is due at once";
    EXPECT_EQ(TrialBook().next_in(0), -1);
}

TEST(TrialFile, RoundTripsEveryField)
{
    // One trial of each kind, since an interface, the global settings and the mode each save
    // something different.
    std::vector<Trial> w = {trial(1, 123456), trial(0, 7), trial(TRIAL_SLOT_MODE, 99)};
    // Fields in the file are separated by single blanks, so a tag with blanks shows that the tag
    // is encoded and does not split its line.
    w[0].tag = "tag with blanks";
    std::snprintf(w[0].saved.ifconf.ifIPv4.addr, 16, "192.168.10.41");
    w[0].saved.ifconf.ifDev.MTU = 1500;
    w[0].saved.section = "ifconfig-1";
    w[0].saved.had_section = true;
    w[0].saved.section_bytes = "\n[ifconfig-1]\nifconfig_enable = yes\n";
    std::snprintf(w[1].saved.glb.szHostName, 64, "bmc-r640-07");
    w[2].saved.netmode = 2;
    w[2].saved.if_mode = 1;
    std::vector<Trial> r;
    std::string why;
    ASSERT_TRUE(tarmeld::decode_trials(tarmeld::encode_trials(w), r, &why)) << why;
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].tag, w[0].tag);
    EXPECT_EQ(r[0].deadline_boot_ms, 123456);
    EXPECT_EQ(r[0].boot_id, w[0].boot_id);
    EXPECT_EQ(r[0].since_unix_ms, w[0].since_unix_ms);
    EXPECT_EQ(r[0].saved.section_bytes, w[0].saved.section_bytes);
    EXPECT_TRUE(r[0].saved.had_section);
    // The whole record is compared as bytes, so a member that no other check names would still
    // show up if it were lost.
    EXPECT_EQ(std::memcmp(&r[0].saved.ifconf, &w[0].saved.ifconf, sizeof(TARMEL_IFCONF)), 0);
    EXPECT_STREQ(r[1].saved.glb.szHostName, "bmc-r640-07");
    EXPECT_EQ(r[2].saved.netmode, 2);
    EXPECT_EQ(r[2].saved.if_mode, 1);
}

TEST(TrialFile, AnythingElseIsRefused)
{
    const std::string good = tarmeld::encode_trials({trial(TRIAL_SLOT_MODE, 5)});
    const std::string line = good.substr(good.find('\n') + 1);
    // Rebuilds the good file with one field of its trial line replaced. Fields count from 0, the
    // word "trial": 1 is the slot, 2 the seconds, 6 the boot id, 10 the tag in hex, 13 the record.
    // The rest stays valid, so a refusal comes from the replaced field.
    auto with = [&](size_t field, const std::string &value) {
        std::string l = line.substr(0, line.size() - 1);
        std::vector<std::string> f;
        // p moves to the character after each blank; the last field has no blank behind it, takes
        // the rest of the line and ends the loop.
        for (size_t p = 0; p != std::string::npos;) {
            size_t sp = l.find(' ', p);
            f.push_back(l.substr(p, sp == std::string::npos ? sp : sp - p));
            p = sp == std::string::npos ? sp : sp + 1;
        }
        f[field] = value;
        std::string out = "tarmeld-trials 1\n";
        for (size_t i = 0; i < f.size(); ++i) {
            out += (i ? " " : "") + f[i];
        }
        return out + "\n";
    };
    // Limits are tried one step outside: 9 and 3601 seconds, and 256 hex digits, which are 128
    // bytes.
    const std::string bad[] = {
        "",
        "tarmeld-trials 2\n",
        good.substr(0, good.size() - 1),          // the last line not complete
        good + line,                              // one target twice
        with(1, "6"),                             // no such target
        with(2, "9"),                             // under 10 s
        with(2, "3601"),                          // over an hour
        with(6, "../../etc"),                     // not a boot id
        with(10, "4"),                            // odd hex
        with(10, std::string(256, 'a')),          // tag over 127 bytes
        with(13, "00"),                           // a mode trial with a record
        "tarmeld-trials 1\ntrial 1 60 0 0 0 b 1 0 0 - - - 00\n", // an interface record of one byte
    };
    for (const std::string &text : bad) {
        std::vector<Trial> r;
        std::string why;
        EXPECT_FALSE(tarmeld::decode_trials(text, r, &why)) << text;
    }
    std::vector<Trial> r;
    // The header alone is a valid file with no trials, and the reason pointer may be null.
    EXPECT_TRUE(tarmeld::decode_trials("tarmeld-trials 1\n", r, nullptr));
    EXPECT_TRUE(r.empty());
}

TEST(IniSection, SplicedBackByteForByte)
{
    const std::string file = "\n[header]\ncurrent_net_mode = 1\n\n[glbconfig]\nhost_name = a\n\n[ifconfig-1]\nx = 1\n";
    // A section runs from its header line up to the next header, so the blank line between the two
    // belongs to the earlier one.
    EXPECT_EQ(tarmeld::section_text(file, "glbconfig"), "[glbconfig]\nhost_name = a\n\n");
    EXPECT_EQ(tarmeld::section_text(file, "ifconfig-1"), "[ifconfig-1]\nx = 1\n");
    // Blanks and letter case in a header do not matter for the match, but the text comes back as
    // written, with no line end added.
    EXPECT_EQ(tarmeld::section_text(" [ GlbConfig ] \nk = v", "glbconfig"), " [ GlbConfig ] \nk = v");
    EXPECT_FALSE(tarmeld::section_text(file, "ifconfig-2"));
    // A bracketed name after other text on its line is a value, not a header.
    EXPECT_FALSE(tarmeld::section_text("host_name = [glbconfig]\n", "glbconfig"));

    // The four cases are replace, remove, append at the end, and remove what is not there, which
    // leaves the file unchanged. nullopt means the section did not exist, which differs from an
    // empty text.
    struct Case {
        const char *name;
        std::optional<std::string> bytes;
        std::string want;
    } cases[] = {
        {"glbconfig", std::string("[glbconfig]\nhost_name = b\n\n"),
         "\n[header]\ncurrent_net_mode = 1\n\n[glbconfig]\nhost_name = b\n\n[ifconfig-1]\nx = 1\n"},
        {"glbconfig", std::nullopt, "\n[header]\ncurrent_net_mode = 1\n\n[ifconfig-1]\nx = 1\n"},
        {"ifconfig-2", std::string("[ifconfig-2]\ny = 2\n"), file + "[ifconfig-2]\ny = 2\n"},
        {"ifconfig-2", std::nullopt, file},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(tarmeld::with_section(file, c.name, c.bytes), c.want) << c.name;
    }
    // A repeated header: its blocks are one section, put back in the place
    // of the first; bytes without a line end do not swallow the next header.
    const std::string twice = "[glbconfig]\na = 1\n[header]\nm = 1\n[glbconfig]\nb = 2\n";
    EXPECT_EQ(tarmeld::section_text(twice, "glbconfig"), "[glbconfig]\na = 1\n[glbconfig]\nb = 2\n");
    EXPECT_EQ(tarmeld::with_section(twice, "glbconfig", std::string("[glbconfig]\nc = 3")),
              "[glbconfig]\nc = 3\n[header]\nm = 1\n");
    // The way a trial is undone: the section's old text, taken from the file before the change, is
    // put into the changed file and gives back the original bytes.
    const std::string before = file;
    std::string changed = tarmeld::with_section(file, "ifconfig-1", std::string("[ifconfig-1]\nx = 2\n"));
    EXPECT_EQ(tarmeld::with_section(changed, "ifconfig-1", tarmeld::section_text(before, "ifconfig-1")), before);
}

TEST(ControlFraming, RequestsAndRepliesAreJudgedWhole)
{
    ControlRequest t {ControlRequest::Verb::Trial, 1, 60, "web page 10.0.0.9"};
    std::optional<std::string> line = toolcommon::encode_request(t);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "trial 1 60 web page 10.0.0.9\n");
    // The decoder takes the line without its line end. The tag comes last, which is why it may
    // hold blanks.
    std::optional<ControlRequest> back = toolcommon::decode_request(line->substr(0, line->size() - 1));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->slot, 1);
    EXPECT_EQ(back->seconds, 60);
    EXPECT_EQ(back->tag, t.tag);
    // The blank after the seconds is there even when the tag is empty.
    EXPECT_EQ(toolcommon::decode_request("confirm mode 0 ")->slot, TRIAL_SLOT_MODE);
    EXPECT_EQ(toolcommon::decode_request("cancel global 0 x")->verb, ControlRequest::Verb::Cancel);

    // Numbers must be plain decimal digits within 10 to 3600, verbs are lower case, a confirm has
    // 0 as its seconds, and a tag holds no control characters.
    for (const char *bad : {"", "trial", "trial 1", "trial 1 9 x", "trial 1 3601 x", "trial 5 60 x", "trial 0x1 60 x",
                            "confirm 1 60 x", "trial 1 +60 x", "trial 1 060x x", "TRIAL 1 60 x", "trial 1 60 a\tb"}) {
        EXPECT_FALSE(toolcommon::decode_request(bad)) << bad;
    }
    EXPECT_FALSE(toolcommon::decode_request("trial 1 60 " + std::string(128, 't')));
    // The encoder applies the same limits, so a bad request fails before it is sent. A line end
    // inside a tag would otherwise split the request in two.
    EXPECT_FALSE(toolcommon::encode_request({ControlRequest::Verb::Trial, 1, 5, ""}));
    EXPECT_FALSE(toolcommon::encode_request({ControlRequest::Verb::Confirm, 1, 0, "a\nb"}));

    auto ok = toolcommon::decode_reply("ok armed");
    ASSERT_TRUE(ok);
    EXPECT_TRUE(ok->ok);
    EXPECT_EQ(ok->text, "armed");
    // The encoded reply is 36 characters and a line end, which substr cuts off: 8 for "refused ",
    // 8 for "0x40003 " and 20 for the text. The line end inside the text becomes a question mark,
    // so a reply stays one line.
    auto no = toolcommon::decode_reply(toolcommon::encode_reply({false, 0x40003, "a trial\nalready runs"}).substr(0, 36));
    ASSERT_TRUE(no);
    EXPECT_EQ(no->code, 0x40003u);
    EXPECT_EQ(no->text, "a trial?already runs");
    // A refusal needs a code that is hex with its 0x and not zero.
    for (const char *bad : {"", "ok", "refused", "refused 0x0 x", "refused 12 x", "refused 0xzz x", "yes x"}) {
        EXPECT_FALSE(toolcommon::decode_reply(bad)) << bad;
    }
}
