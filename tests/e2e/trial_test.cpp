// Trial changes on the real daemon and kernel: rolled back at the deadline,
// on cancel and at a start that finds the deadline passed; kept when
// confirmed; the control socket refused to other users and unmoved by bad
// clients. A trial second lasts 200 ms here (TARMELD_TRIAL_SECOND_MS).
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "core/daemon_socket.hpp"
#include "core/segment.hpp"
#include "daemon_fixture.hpp"
#include "peer.hpp"
#include "trial_client.hpp"

using namespace tarmel_test;
using toolcommon::ControlReply;

namespace {

// The tests put a change on trial through the toolcommon client calls and then look at its effect
// from several sides: the kernel's addresses and routes, the ini file, the record in force and the
// daemon's status report. The fixture notes the starting state once the daemon is up,
// start_move_away puts interface 1 on trial and waits until the change is in force, and
// expect_rolled_back compares everything with the noted state. The outcome list in the status
// report tells how a trial ended and who ended it. Waits for a deadline are counted in shortened
// seconds plus a margin.
constexpr const char *NETCONFIG = "/etc/sysconfig/network_config/net_config.ini";
// A trial of 10 s therefore ends after 2000 ms, while one of 600 s has two minutes, so the cancel
// tests finish long before their deadline. The waits below use the same constant and must stay in
// step with the daemon.
constexpr int SECOND_MS = 200;
constexpr const char *TAG = "trial test";

bool has(const std::string &text, const std::string &what)
{
    return text.find(what) != std::string::npos;
}

std::string hostname()
{
    char buf[256] = {};
    // One byte less than the buffer keeps the final zero in place, because a name cut short by
    // gethostname need not be terminated.
    gethostname(buf, sizeof buf - 1);
    return buf;
}

// A raw connection to the control socket.
int connect_control()
{
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", toolcommon::CONTROL_SOCKET_PATH);
    // If socket() fails, s is already -1 and the connect is skipped, so both failures reach the
    // caller as -1. On success the caller must close the descriptor.
    if (s >= 0 && ::connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

} // namespace

class Trial : public DaemonTest {
protected:
    void SetUp() override
    {
        // This must precede the base SetUp: the daemon inherits the environment when it is
        // started, and a later setenv would not reach it.
        setenv("TARMELD_TRIAL_SECOND_MS", std::to_string(SECOND_MS).c_str(), 1);
        DaemonTest::SetUp();
        // The three snapshots are taken with the daemon up and no trial running, so they hold the
        // state that a rollback has to restore.
        file_before_ = read_file(NETCONFIG);
        addr_before_ = addresses();
        routes_before_ = kernel("ip -4 route");
    }

    // Keeping only the inet lines leaves out the link line with its flags and MTU, so two results
    // can be compared as plain text.
    static std::string addresses() { return kernel("ip -4 addr show dev eth0 | grep inet"); }

    // Interface 1 (eth0, 192.168.10.41/24 via 192.168.10.1) to an address
    // of a subnet the test has no way to.
    static uint32_t move_away(int seconds, ControlReply *reply, const char *tag = TAG)
    {
        TARMEL_IFCONF req = request();
        set_text(req.ifIPv4.addr, 16, "10.0.0.5");
        set_text(req.ifIPv4.Netmask, 16, "255.255.255.0");
        set_text(req.ifIPv4.szGW, 16, "10.0.0.1");
        return toolcommon::start_interface_trial(1, req, seconds, tag, reply);
    }
    // Returns void because the ASSERT macros need it; a failed one leaves this helper only, not
    // the test that called it.
    void start_move_away(int seconds)
    {
        ControlReply r;
        ASSERT_EQ(move_away(seconds, &r), 0u) << r.text;
        ASSERT_TRUE(r.ok) << r.text;
        // The reply only says that the trial was accepted. The kernel and the file may be read
        // once the daemon is idle again.
        ASSERT_TRUE(wait_idle()) << log_text();
        ASSERT_TRUE(has(addresses(), "10.0.0.5/24")) << addresses();
        // The trial values are in the file as well, so a rollback has to restore the file and not
        // just the kernel.
        ASSERT_TRUE(has(read_file(NETCONFIG), "ifconfig_v4_addr = 10.0.0.5"));
    }

    static toolcommon::DaemonStatus status()
    {
        // With no readable report an empty one is returned, so polling predicates can go on asking
        // without handling a missing value.
        return toolcommon::read_daemon_status().value_or(toolcommon::DaemonStatus {});
    }
    static std::optional<toolcommon::DaemonOutcome> last_outcome(const std::string &result)
    {
        toolcommon::DaemonStatus s = status();
        // The search runs from the end of the list, so of several outcomes with the same result
        // the one listed last is returned.
        for (auto it = s.outcomes.rbegin(); it != s.outcomes.rend(); ++it) {
            if (it->result == result) {
                return *it;
            }
        }
        return std::nullopt;
    }
    // Checks once and does not wait, so callers must know that the rollback and its outcome are
    // complete.
    void expect_rolled_back(const char *when)
    {
        EXPECT_EQ(addresses(), addr_before_) << when;
        EXPECT_EQ(kernel("ip -4 route"), routes_before_) << when;
        EXPECT_EQ(read_file(NETCONFIG), file_before_) << when << ": the file, byte for byte";
        EXPECT_STREQ(current(1).ifIPv4.addr, "192.168.10.41") << when;
        std::optional<toolcommon::DaemonOutcome> o = last_outcome("rolled back");
        ASSERT_TRUE(o) << when << "\n" << log_text();
        // The reason and the tag are the same for a passed deadline and for a cancel: the tag is
        // that of whoever started the trial. Who cancelled it is told in the outcome's trial text.
        EXPECT_EQ(o->reason, "rolled back: not confirmed") << when;
        EXPECT_EQ(o->tag, TAG) << when;
        EXPECT_EQ(o->ifid, 1) << when;
        EXPECT_TRUE(status().trials.empty()) << when;
    }

    std::string file_before_, addr_before_, routes_before_;
};

TEST_F(Trial, UnconfirmedChangeIsRolledBackAtItsDeadline)
{
    start_move_away(10);
    toolcommon::DaemonStatus s = status();
    ASSERT_EQ(s.trials.size(), 1u);
    EXPECT_EQ(s.trials[0].target, "1");
    EXPECT_EQ(s.trials[0].tag, TAG);
    const long long deadline = s.trials[0].deadline_ms;
    EXPECT_EQ(deadline - s.trials[0].since_ms, 10 * SECOND_MS);
    const auto &prev = s.trials[0].previous;
    EXPECT_NE(std::find(prev.begin(), prev.end(), std::pair<std::string, std::string>("ipv4_address", "192.168.10.41")),
              prev.end());
    EXPECT_NE(std::find(prev.begin(), prev.end(), std::pair<std::string, std::string>("ipv4_gateway", "192.168.10.1")),
              prev.end());
    EXPECT_TRUE(has(last_outcome("applied")->trial, "on trial for 10 s"));

    ASSERT_TRUE(wait_until([&] { return addresses() == addr_before_; }, 10 * SECOND_MS + 3000)) << log_text();
    EXPECT_GE(toolcommon::unix_now_ms(), deadline) << "not before the deadline";
    ASSERT_TRUE(wait_until([&] { return last_outcome("rolled back").has_value(); }, 1000));
    expect_rolled_back("at the deadline");
}

TEST_F(Trial, ConfirmedChangeIsKeptPastTheDeadlineAndARestart)
{
    start_move_away(10);
    ControlReply r = toolcommon::confirm_trial(1, "confirmer");
    ASSERT_TRUE(r.ok) << r.text;
    // Here the outcome carries the tag of the one who confirmed, not of the one who started the
    // trial.
    EXPECT_EQ(last_outcome("confirmed")->tag, "confirmer");
    EXPECT_TRUE(status().trials.empty());
    // 2500 ms from here is past the 2000 ms deadline, so a timer left armed by the confirmation
    // would have fired by now.
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * SECOND_MS + 500));
    EXPECT_TRUE(has(addresses(), "10.0.0.5/24"));
    // The restart shows that the new address comes back from the stored settings and that no
    // remembered trial undoes it.
    stop_daemon(SIGTERM);
    start_daemon();
    EXPECT_TRUE(has(addresses(), "10.0.0.5/24"));
    EXPECT_TRUE(has(read_file(NETCONFIG), "ifconfig_v4_addr = 10.0.0.5"));
    EXPECT_FALSE(file_exists("/var/lib/tarmeld/trials"));
    EXPECT_FALSE(toolcommon::confirm_trial(1, TAG).ok) << "nothing left to confirm";
}

// Killed in the middle of a trial: a start after the deadline rolls it back
// before the daemon is ready; one before it lets the trial run on to the
// same deadline.
TEST_F(Trial, TrialOutlivesAKilledDaemon)
{
    for (bool after : {true, false}) {
        SCOPED_TRACE(after ? "restarted after the deadline" : "restarted before the deadline");
        start_move_away(after ? 10 : 30);
        const long long deadline = status().trials.at(0).deadline_ms;
        stop_daemon(SIGKILL);
        if (after) {
            std::this_thread::sleep_for(std::chrono::milliseconds(deadline - toolcommon::unix_now_ms() + 300));
            start_daemon();
            expect_rolled_back("at the start");
            EXPECT_TRUE(has(last_outcome("rolled back")->trial, "while the daemon was not running"));
            continue;
        }
        start_daemon();
        toolcommon::DaemonStatus s = status();
        ASSERT_EQ(s.trials.size(), 1u);
        EXPECT_EQ(s.trials[0].deadline_ms, deadline) << "the time that was left";
        EXPECT_TRUE(has(addresses(), "10.0.0.5/24"));
        ASSERT_TRUE(wait_until([&] { return addresses() == addr_before_; }, 30 * SECOND_MS + 3000));
        EXPECT_GE(toolcommon::unix_now_ms(), deadline) << "not before the deadline";
        ASSERT_TRUE(wait_until([&] { return last_outcome("rolled back").has_value(); }, 1000));
        expect_rolled_back("at the deadline after the restart");
    }
}

// A trial armed before a restart stays its owner's: another process's
// change after the restart is an ordinary one, and the owner's change is
// still taken as the trial.
TEST_F(Trial, ArmKeepsItsOwnerAcrossARestart)
{
    toolcommon::ControlRequest arm;
    arm.slot = 1;
    arm.seconds = 30;
    arm.tag = TAG;
    ControlReply r = toolcommon::control_call(arm);
    ASSERT_TRUE(r.ok) << r.text;
    stop_daemon(SIGTERM);
    start_daemon();
    ASSERT_TRUE(has(log_text(), "before the restart: still armed") ||
                has(read_file("/var/lib/tarmeld/trials"), "arm 1 "))
        << "the arm is kept";

    // Another process, another tag: an ordinary change.
    const int other = run_in_child([] {
        TARMEL_IFCONF req = request();
        req.ifDev.MTU = 1400;
        return murb_tarmel_ifconfset(1, &req, "someone else") == 0 ? 0 : 1;
    });
    ASSERT_EQ(other, 0);
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_TRUE(status().trials.empty()) << "another process's change was taken as the trial";
    EXPECT_EQ(current(1).ifDev.MTU, 1400);

    // The owner's change is the trial it armed.
    TARMEL_IFCONF req = request();
    set_text(req.ifIPv4.addr, 16, "10.0.0.5");
    set_text(req.ifIPv4.Netmask, 16, "255.255.255.0");
    set_text(req.ifIPv4.szGW, 16, "10.0.0.1");
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, TAG), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    toolcommon::DaemonStatus s = status();
    ASSERT_EQ(s.trials.size(), 1u) << log_text();
    EXPECT_EQ(s.trials[0].tag, TAG);
    EXPECT_EQ(s.trials[0].deadline_ms - s.trials[0].since_ms, 30 * SECOND_MS);
    EXPECT_TRUE(toolcommon::cancel_trial(1, TAG).ok);
}

TEST_F(Trial, CancelPutsTheSettingsBackAtOnce)
{
    start_move_away(600);
    ControlReply r = toolcommon::cancel_trial(1, "canceller");
    ASSERT_TRUE(r.ok) << r.text;
    // Checked without a wait: a successful reply to the cancel means that the old settings are
    // already back.
    expect_rolled_back("after cancel");
    EXPECT_TRUE(has(last_outcome("rolled back")->trial, "cancelled by 'canceller'"));
}

TEST_F(Trial, SecondTrialIsRefusedAndAnOrdinaryChangeConfirmsTheFirst)
{
    start_move_away(10);
    ControlReply r;
    EXPECT_EQ(move_away(20, &r, "second"), TARMEL_E_LIVE_RECORD);
    // The refusal must show in the return code and in the reply, and the first trial must stay
    // armed for the steps below.
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.text, "a trial already runs on interface 1")) << r.text;
    // Nor may a mode trial run beside it.
    EXPECT_EQ(toolcommon::start_mode_trial(1, 20, "mode", &r), TARMEL_E_LIVE_RECORD);
    EXPECT_TRUE(has(r.text, "exclude each other")) << r.text;

    TARMEL_IFCONF req = request();
    // Only the MTU is requested, so the address that remains afterwards can only be the one from
    // the trial.
    req.ifDev.MTU = 1400;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "ordinary"), 0u);
    ASSERT_TRUE(wait_idle());
    std::optional<toolcommon::DaemonOutcome> o = last_outcome("applied");
    ASSERT_TRUE(o);
    EXPECT_EQ(o->tag, "ordinary");
    // Taking an ordinary change ends the trial by confirming it; otherwise the later rollback
    // would also undo the ordinary change.
    EXPECT_EQ(o->trial, "confirmed the running trial first");
    EXPECT_TRUE(status().trials.empty());
    std::this_thread::sleep_for(std::chrono::milliseconds(10 * SECOND_MS + 500));
    EXPECT_TRUE(has(addresses(), "10.0.0.5/24")) << "kept past the deadline";
}

// The kernel refuses the settings before the trial (here: the device is
// gone at the deadline): the factory defaults stand in memory, and it is said.
TEST_F(Trial, RefusedRollbackLeavesTheFactoryDefaultsAndSaysSo)
{
    start_move_away(10);
    // The link goes down first because the kernel may refuse to rename a device that is up.
    ASSERT_EQ(run("ip link set eth0 down && ip link set eth0 name ethaway"), 0);
    ASSERT_TRUE(wait_until([&] { return last_outcome("rolled back").has_value(); }, 10 * SECOND_MS + 3000))
        << log_text();
    // The name is restored only after the rollback has met the missing device.
    ASSERT_EQ(run("ip link set ethaway name eth0"), 0);
    std::optional<toolcommon::DaemonOutcome> o = last_outcome("rolled back");
    // The result is still "rolled back"; that the kernel did not take the old settings shows in
    // the status code and the reason.
    EXPECT_EQ(o->status(), TARMEL_E_KERNEL_TABLE);
    EXPECT_TRUE(has(o->reason, "rolled back: not confirmed; the previous settings were refused (device eth0 not "
                               "present): the factory defaults are in force in memory"))
        << o->reason;
    const toolcommon::DaemonStatus s = status();
    const toolcommon::DaemonInterface *i = s.interface(1);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->state, "degraded");
    EXPECT_EQ(i->source, "factory-default");
    EXPECT_NE(current(1).ifIPv4.DHCP & 0x80, 0) << "the factory default takes its address by DHCP";
    // The file is restored even so, which leaves the file and the record in memory different from
    // each other.
    EXPECT_EQ(read_file(NETCONFIG), file_before_) << "the file holds the settings before the trial";
}

TEST_F(Trial, HostNameTrialIsRolledBack)
{
    ASSERT_EQ(hostname(), "bmc-r640-07");
    TARMEL_GLBCONF req {};
    uint16_t size = sizeof req;
    ASSERT_EQ(murb_tarmel_glbconfdatainit(&req, &size), 0u);
    // The name is the only field set after the initialisation, so the trial concerns nothing else.
    set_text(req.szHostName, sizeof req.szHostName, "trial-host");
    ControlReply r;
    ASSERT_EQ(toolcommon::start_global_trial(req, 10, TAG, &r), 0u) << r.text;
    ASSERT_TRUE(wait_idle());
    EXPECT_EQ(hostname(), "trial-host");
    ASSERT_TRUE(wait_until([] { return hostname() == "bmc-r640-07"; }, 10 * SECOND_MS + 3000)) << log_text();
    ASSERT_TRUE(wait_until([&] { return last_outcome("rolled back").has_value(); }, 1000));
    EXPECT_EQ(last_outcome("rolled back")->kind, "global");
    EXPECT_EQ(read_file(NETCONFIG), file_before_);
    TARMEL_GLBCONF now {};
    ASSERT_EQ(murb_tarmel_glbconfget(&now), 0u);
    EXPECT_STREQ(now.szHostName, "bmc-r640-07");
}

TEST_F(Trial, ModeSwitchTrialIsRolledBack)
{
    ControlReply r;
    ASSERT_EQ(toolcommon::start_mode_trial(1, 10, TAG, &r), 0u) << r.text; // the dedicated net mode 2
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_EQ(status().net_mode, 2);
    EXPECT_STREQ(current(1).szDevName, "eth1");
    // The mode is polled first; the address of eth0 may follow later and has its own wait below.
    ASSERT_TRUE(wait_until([] { return status().net_mode == 1; }, 10 * SECOND_MS + 3000)) << log_text();
    // Starting from 0xff shows that the call really wrote the 0 expected below.
    uint8_t mode = 0xff;
    ASSERT_EQ(murb_tarmel_netmgetmode(&mode), 0u);
    // This call counts modes from 0 and the status report from 1: mode 0 here is net_mode 1 there,
    // as trial mode 1 above appeared as net_mode 2.
    EXPECT_EQ(mode, 0);
    EXPECT_STREQ(current(1).szDevName, "eth0");
    ASSERT_TRUE(wait_until([&] { return addresses() == addr_before_; }, 2000));
    EXPECT_EQ(read_file(NETCONFIG), file_before_);
    EXPECT_EQ(last_outcome("rolled back")->kind, "netmode");
}

TEST_F(Trial, ControlGroupMembersAreServedAndOthersStillRefused)
{
    // With the group, the socket is root:tarmel-control 0660 and a member,
    // by its primary or a supplementary group, may end a trial.
    stop_daemon(SIGTERM);
    ASSERT_EQ(std::system("groupadd tarmel-control"), 0);
    start_daemon();
    const struct group *g = getgrnam(toolcommon::CONTROL_GROUP);
    ASSERT_NE(g, nullptr);
    const gid_t gid = g->gr_gid;
    struct stat st {};
    ASSERT_EQ(lstat(toolcommon::CONTROL_SOCKET_PATH, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    EXPECT_EQ(st.st_uid, 0u);
    EXPECT_EQ(st.st_gid, gid);
    struct Member {
        const char *how;
        gid_t primary;
        std::vector<gid_t> supplementary;
    };
    const Member members[] = {{"supplementary", kPeerGid, {gid}}, {"primary", gid, {}}};
    for (const Member &m : members) {
        start_move_away(600);
        EXPECT_EQ(run_in_child([&] {
                      if (setgroups(m.supplementary.size(), m.supplementary.data()) != 0 ||
                          setresgid(m.primary, m.primary, m.primary) != 0 ||
                          setresuid(kPeerUid, kPeerUid, kPeerUid) != 0) {
                          return 126;
                      }
                      ControlReply r = toolcommon::cancel_trial(1, TAG);
                      return r.ok ? 0 : 1;
                  }),
                  0)
            << m.how << "\n"
            << log_text();
        ASSERT_TRUE(wait_idle());
        expect_rolled_back(m.how);
    }
    EXPECT_EQ(run_as_peer([] {
                  ControlReply r = toolcommon::confirm_trial(1, "peer");
                  return !r.ok && r.code == TARMEL_E_PERMISSION_DENIED ? 0 : 1;
              }),
              0)
        << "uid 65534, in no such group, may not connect";
    ASSERT_EQ(chmod(toolcommon::CONTROL_SOCKET_PATH, 0666), 0);
    EXPECT_EQ(run_as_peer([] {
                  ControlReply r = toolcommon::confirm_trial(1, "peer");
                  return !r.ok && r.code == TARMEL_E_PERMISSION_DENIED &&
                                 r.text == "the control socket serves root and group tarmel-control only"
                             ? 0
                             : 1;
              }),
              0)
        << "nor is it served where it could connect";
}

TEST_F(Trial, ControlSocketServesRootOnlyAndBadClientsCostNothing)
{
    EXPECT_EQ(run_as_peer([] {
                  ControlReply r = toolcommon::confirm_trial(1, "peer");
                  return !r.ok && r.code == TARMEL_E_PERMISSION_DENIED ? 0 : 1;
              }),
              0)
        << "uid 65534 may not connect";
    // Nor is it served where it could connect: the daemon checks who it is.
    ASSERT_EQ(chmod(toolcommon::CONTROL_SOCKET_PATH, 0666), 0);
    EXPECT_EQ(run_as_peer([] {
                  ControlReply r = toolcommon::confirm_trial(1, "peer");
                  return !r.ok && r.code == TARMEL_E_PERMISSION_DENIED && r.text == "the control socket serves root only"
                             ? 0
                             : 1;
              }),
              0);
    // Silent clients hold connections; others send garbage or far too much.
    std::vector<int> held;
    for (int i = 0; i < 20; ++i) {
        int s = connect_control();
        ASSERT_GE(s, 0);
        if (i % 2 == 0) {
            ::send(s, "tri", 3, MSG_NOSIGNAL); // and never the rest
        }
        held.push_back(s);
    }
    const std::string garbage[] = {std::string(1000, 'x'), std::string("\0\x01\xff\n", 4), "trial 1 5 x\n",
                                   "trial 9 60 x\n", "confirm 1 7 x\n", "hello\n"};
    for (const std::string &g : garbage) {
        int s = connect_control();
        ASSERT_GE(s, 0);
        ::send(s, g.data(), g.size(), MSG_NOSIGNAL);
        char buf[600] = {};
        ssize_t n = ::recv(s, buf, sizeof buf - 1, 0);
        EXPECT_TRUE(n <= 0 || std::string(buf).rfind("refused 0x", 0) == 0) << buf;
        ::close(s);
    }
    // The daemon goes on: a trial is armed, taken and cancelled while the
    // silent ones are still open, each answered within the client's own
    // bound (CONTROL_WAIT_MS), which a loop that waited on the silent ones
    // in turn would outlast.
    start_move_away(600);
    ControlReply r = toolcommon::cancel_trial(1, TAG);
    EXPECT_TRUE(r.ok) << r.text;
    expect_rolled_back("after cancel");
    for (int s : held) {
        ::close(s);
    }
}

// The configuration directory read-only when the deadline passes: the
// kernel is rolled back, the rollback stays pending (said in the report)
// and is retried until the file agrees; meanwhile it cannot be confirmed.
TEST_F(Trial, RollbackIsPendingUntilTheFileAgrees)
{
    start_move_away(10);
    ASSERT_EQ(run("mount --bind /etc/sysconfig/network_config /etc/sysconfig/network_config && "
                  "mount -o remount,bind,ro /etc/sysconfig/network_config"),
              0);
    ASSERT_TRUE(wait_until([&] { return addresses() == addr_before_; }, 10 * SECOND_MS + 3000)) << log_text();
    ASSERT_TRUE(wait_until(
        [] {
            return has(read_file("/run/tarmel/tarmeld.status"),
                       "trial rollback pending: the file still holds the unconfirmed change");
        },
        3000))
        << read_file("/run/tarmel/tarmeld.status");
    EXPECT_TRUE(has(read_file(NETCONFIG), "ifconfig_v4_addr = 10.0.0.5")) << "the file could not be written";
    EXPECT_FALSE(last_outcome("rolled back").has_value()) << "not done while the file disagrees";
    EXPECT_EQ(status().trials.size(), 1u);
    EXPECT_FALSE(toolcommon::confirm_trial(1, TAG).ok) << "a rollback under way is not confirmed";
    EXPECT_TRUE(has(read_file("/run/tarmel/tarmeld.status"), "\"state\": \"degraded\""));

    ASSERT_EQ(run("umount /etc/sysconfig/network_config"), 0);
    ASSERT_TRUE(wait_until([] { return last_outcome("rolled back").has_value(); }, 5000)) << log_text();
    expect_rolled_back("after the directory was writable again");
    EXPECT_FALSE(has(read_file("/run/tarmel/tarmeld.status"), "trial rollback pending"));
}

// A mode switch while the rollback is pending loads the sections again:
// the one whose rollback is pending is taken from the kept settings, not
// from the file that still holds the unconfirmed change, and the rollback
// stays pending and said. (The switch is to the net mode in force, whose
// header needs no write in the read-only directory, handed over as a local
// peer may: the library itself sends none for the mode in force.)
TEST_F(Trial, ModeSwitchNeverPutsBackAChangeWhoseRollbackIsPending)
{
    start_move_away(10);
    ASSERT_EQ(run("mount --bind /etc/sysconfig/network_config /etc/sysconfig/network_config && "
                  "mount -o remount,bind,ro /etc/sysconfig/network_config"),
              0);
    ASSERT_TRUE(wait_until([&] { return addresses() == addr_before_; }, 10 * SECOND_MS + 3000)) << log_text();
    ASSERT_TRUE(wait_until([] { return has(read_file("/run/tarmel/tarmeld.status"), "trial rollback pending"); }, 3000));
    const long long before = status().seq;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        ASSERT_TRUE(shm);
        shm->u32NetModeChangeMask |= 1u; // interface mode 0: net mode 1
    }
    const uint8_t netmode = 1;
    tarmel::announce_to_daemon("test", tarmel::EVENT_SET_NETMODE, std::span<const uint8_t>(&netmode, 1));
    ASSERT_TRUE(wait_until(
        [&] {
            toolcommon::DaemonStatus s = status();
            return s.seq > before && !s.outcomes.empty() && s.outcomes.back().kind == "netmode";
        },
        5000))
        << log_text();
    ASSERT_EQ(status().outcomes.back().result, "applied") << status().outcomes.back().reason;
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_EQ(addresses(), addr_before_) << "the unconfirmed change is in force again";
    EXPECT_STREQ(current(1).ifIPv4.addr, "192.168.10.41");
    EXPECT_TRUE(has(read_file("/run/tarmel/tarmeld.status"), "trial rollback pending"))
        << read_file("/run/tarmel/tarmeld.status");

    ASSERT_EQ(run("umount /etc/sysconfig/network_config"), 0);
    ASSERT_TRUE(wait_until([] { return last_outcome("rolled back").has_value(); }, 5000)) << log_text();
    expect_rolled_back("after the directory was writable again");
}

// A daemon stopped while a rollback is pending: the next start puts the
// file back before it applies anything, so the unconfirmed change is never
// in force again.
TEST_F(Trial, StartNeverAppliesAChangeThatWasToBeRolledBack)
{
    start_move_away(10);
    ASSERT_EQ(run("mount --bind /etc/sysconfig/network_config /etc/sysconfig/network_config && "
                  "mount -o remount,bind,ro /etc/sysconfig/network_config"),
              0);
    ASSERT_TRUE(wait_until([&] { return addresses() == addr_before_; }, 10 * SECOND_MS + 3000)) << log_text();
    stop_daemon(SIGKILL);
    ASSERT_EQ(run("umount /etc/sysconfig/network_config"), 0);
    clear_log();
    start_daemon();
    EXPECT_FALSE(has(log_text(), "10.0.0.5/24")) << log_text();
    EXPECT_FALSE(has(kernel("ip -4 addr show dev eth0"), "10.0.0.5")) << "applied at the start";
    expect_rolled_back("at the start after the crash");
    EXPECT_TRUE(has(log_text(), "put back before the start")) << log_text();
}

// A trial that cannot be recorded is refused before anything changes: a
// crash can never leave its change in force for good.
TEST_F(Trial, TrialThatCannotBeRecordedChangesNothing)
{
    ASSERT_EQ(run("mount --bind /var/lib/tarmeld /var/lib/tarmeld && mount -o remount,bind,ro /var/lib/tarmeld"), 0);
    ControlReply r;
    EXPECT_NE(move_away(10, &r), 0u) << r.text;
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(has(r.text, "the trial cannot be recorded")) << r.text;
    ASSERT_TRUE(wait_idle()) << log_text();
    EXPECT_EQ(addresses(), addr_before_);
    EXPECT_EQ(read_file(NETCONFIG), file_before_);
    ASSERT_EQ(run("umount /var/lib/tarmeld"), 0);
}

// Killed at random moments of a trial change: after the restart either
// nothing changed or a trial runs that rolls the change back.
TEST_F(Trial, KilledAtAnyMomentLeavesNoChangeOrARunningTrial)
{
    const unsigned seed = std::random_device {}();
    std::printf("kill offsets seeded with %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> offset_us(0, 30000);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        ControlReply r;
        ASSERT_EQ(move_away(30, &r), 0u) << r.text;
        usleep(static_cast<useconds_t>(offset_us(rng)));
        stop_daemon(SIGKILL);
        start_daemon();
        ASSERT_TRUE(wait_idle()) << log_text();
        const bool changed = has(read_file(NETCONFIG), "ifconfig_v4_addr = 10.0.0.5");
        const bool trial = !status().trials.empty();
        ASSERT_TRUE(!changed || trial) << "a change without its trial";
        if (trial) {
            ControlReply c = toolcommon::cancel_trial(1, TAG);
            EXPECT_TRUE(c.ok) << c.text;
            ASSERT_TRUE(wait_until([&] { return status().trials.empty(); }, 5000));
        }
        // A trial the restart rolled back is armed again for its request:
        // dropped, as its request is no longer pending.
        toolcommon::cancel_trial(1, TAG);
        EXPECT_TRUE(read_file(NETCONFIG) == file_before_) << "the file is not the one before";
        EXPECT_EQ(addresses(), addr_before_);
    }
}

// The same for a mode trial, whose change is a whole switch: after the
// restart either the mode in force is the one before, or a trial runs
// that switches back.
TEST_F(Trial, KilledDuringAModeTrialLeavesNoSwitchOrARunningTrial)
{
    const unsigned seed = std::random_device {}();
    std::printf("kill offsets seeded with %u\n", seed);
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> offset_us(0, 60000);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        ControlReply r;
        ASSERT_EQ(toolcommon::start_mode_trial(1, 30, TAG, &r), 0u) << r.text; // net mode 2
        usleep(static_cast<useconds_t>(offset_us(rng)));
        stop_daemon(SIGKILL);
        start_daemon();
        ASSERT_TRUE(wait_idle()) << log_text();
        const bool switched = has(read_file(NETCONFIG), "current_net_mode = 2") || status().net_mode == 2;
        const bool trial = !status().trials.empty();
        ASSERT_TRUE(!switched || trial) << "a switch without its trial\n" << log_text();
        if (trial) {
            ControlReply c = toolcommon::cancel_trial(toolcommon::TRIAL_SLOT_MODE, TAG);
            EXPECT_TRUE(c.ok) << c.text;
            ASSERT_TRUE(wait_until([&] { return status().trials.empty() && status().net_mode == 1; }, 10000))
                << log_text();
        }
        toolcommon::cancel_trial(toolcommon::TRIAL_SLOT_MODE, TAG);
        EXPECT_EQ(status().net_mode, 1);
        EXPECT_TRUE(read_file(NETCONFIG) == file_before_) << "the file is not the one before";
    }
}
