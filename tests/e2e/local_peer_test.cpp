// Local processes against the daemon: changes are taken from root and from
// members of group tarmel-control only (the sender's credentials on the
// change socket), refused otherwise with an outcome naming the uid; a
// trial arm belongs to the process that made it and ends with it; a user
// that lets arms lapse is bounded.
#include <grp.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>

#include "daemon_fixture.hpp"
#include "peer.hpp"
#include "status_reader.hpp"
#include "trial_client.hpp"

using namespace tarmel_test;
using toolcommon::ControlReply;

namespace {

constexpr const char *NETCONFIG = "/etc/sysconfig/network_config/net_config.ini";

// The segment as any process can reach it: attached without the lock.
TARMEL_SHM *raw_segment()
{
    int id = shmget(TARMEL_SHM_KEY, 0, 0);
    if (id < 0) {
        return nullptr;
    }
    void *p = shmat(id, nullptr, 0);
    return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<TARMEL_SHM *>(p);
}

// One message on the daemon's change socket, as a requester sends it.
bool send_to_daemon(const std::string &msg)
{
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", "/tmp/tarmel_sock");
    const bool ok = s >= 0 && ::connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0 &&
                    ::send(s, msg.data(), msg.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(msg.size());
    if (s >= 0) {
        ::close(s);
    }
    return ok;
}

std::optional<StatusOutcome> last_outcome()
{
    const std::vector<StatusOutcome> all = status_outcomes(status_text());
    return all.empty() ? std::nullopt : std::optional<StatusOutcome>(all.back());
}

// Drops to uid 65534 with the given groups, in a child of the test.
int as_user(const std::vector<gid_t> &groups, const std::function<int()> &body)
{
    return run_in_child([&] {
        if (setgroups(groups.size(), groups.data()) != 0 || setresgid(kPeerGid, kPeerGid, kPeerGid) != 0 ||
            setresuid(kPeerUid, kPeerUid, kPeerUid) != 0) {
            return 126;
        }
        return body();
    });
}

} // namespace

class LocalPeer : public DaemonTest {
protected:
    static uint64_t seq() { return static_cast<uint64_t>(std::max(0LL, status_of(status_text()).seq)); }
    // Waits for the outcome after start; nullopt when none came.
    std::optional<StatusOutcome> outcome_after(uint64_t start)
    {
        std::optional<StatusOutcome> o;
        wait_until(
            [&] {
                o = last_outcome();
                return o && o->seq > start;
            },
            10000);
        return o && o->seq > start ? o : std::nullopt;
    }
};

// Every kind of change a user outside the group can hand over: refused,
// said so with its uid, and nothing changes.
TEST_F(LocalPeer, ChangesOfAUserOutsideTheGroupAreRefusedNamingItsUid)
{
    const TARMEL_IFCONF before = current(1);
    const std::string file_before = read_file(NETCONFIG);
    uint8_t mode_before = 9;
    ASSERT_EQ(murb_tarmel_netmgetmode(&mode_before), 0u);
    struct Case {
        const char *what, *kind;
        std::function<uint32_t()> send;
    } cases[] = {
        {"interface", "interface",
         [] {
             TARMEL_IFCONF req = request();
             set_text(req.ifIPv4.szDNS1, 16, "10.5.5.5");
             return murb_tarmel_ifconfset(1, &req, "peer");
         }},
        {"global", "global",
         [] {
             TARMEL_GLBCONF g;
             uint16_t size = sizeof g;
             murb_tarmel_glbconfdatainit(&g, &size);
             set_text(g.szDomainName, 64, "peer.example");
             return murb_tarmel_glbconfset(&g, "peer");
         }},
        // As the library hands a switch over: the bit of interface mode 1
        // (net mode 2), then the message naming the net mode.
        {"mode switch", "netmode",
         [] {
             TARMEL_SHM *shm = raw_segment();
             if (shm == nullptr) {
                 return 1u;
             }
             shm->u32NetModeChangeMask |= 1u << 1;
             shmdt(shm);
             std::string msg = "event_netlib_set_netmode";
             msg.push_back('\x02');
             return send_to_daemon(msg) ? 0u : 1u;
         }},
        // Left in the segment without a word on the socket.
        {"unannounced", "interface",
         [] {
             TARMEL_SHM *shm = raw_segment();
             if (shm == nullptr) {
                 return 1u;
             }
             TARMEL_IFCONF r = request();
             set_text(r.ifIPv4.szDNS1, 16, "10.5.5.6");
             shm->asIfConfPending[0] = r;
             shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask | 2u);
             shmdt(shm);
             return 0u;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const uint64_t start = seq();
        ASSERT_EQ(run_as_peer([&] { return c.send() == TARMEL_OK ? 0 : 1; }), 0);
        ASSERT_TRUE(wait_idle()) << log_text();
        const std::optional<StatusOutcome> o = outcome_after(start);
        ASSERT_TRUE(o) << status_text();
        EXPECT_EQ(o->kind, c.kind) << o->line;
        EXPECT_EQ(o->result, "refused") << o->line;
        EXPECT_EQ(o->code, "0xa0005") << o->line;
        if (std::string(c.what) != "unannounced") {
            EXPECT_NE(o->reason.find("uid 65534"), std::string::npos) << o->line;
        }
        EXPECT_NE(o->reason.find("root"), std::string::npos) << o->line;
        const TARMEL_IFCONF now = current(1);
        EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
        EXPECT_TRUE(read_file(NETCONFIG) == file_before) << "the file changed";
        uint8_t mode = 9;
        ASSERT_EQ(murb_tarmel_netmgetmode(&mode), 0u);
        EXPECT_EQ(mode, mode_before) << "the mode in force stays";
    }
    EXPECT_NE(log_text().find("uid 65534"), std::string::npos);
}

// The permission refusal has its own status text in the front ends.
TEST_F(LocalPeer, FrontEndsSayARefusalIsAboutPermission)
{
    // The peer cannot enter a checkout that only root can read: it runs a
    // copy of the programs and their libraries.
    const std::string b = TARMEL_BINARY_DIR;
    ASSERT_EQ(run("rm -rf /tmp/peer-tools && mkdir -m 755 /tmp/peer-tools && cp -L " + b + "/tools/tarmelctl " + b +
                  "/tools/tarmel-lancontrol " + b + "/libtarmel.so.1 " + b + "/libtarmelsvc.so.1 /tmp/peer-tools/"),
              0);
    const std::string tools = "LD_LIBRARY_PATH=/tmp/peer-tools /tmp/peer-tools/";
    for (const std::string &command : {tools + "tarmelctl set 1 dns 10.5.5.7 --wait 2>&1",
                                       tools + "tarmel-lancontrol 1 set ip_addr 192.168.10.99 2>&1"}) {
        std::string out;
        run_command_as_peer(command, &out);
        EXPECT_NE(out.find("0xa0005 TARMEL_E_PERMISSION_DENIED"), std::string::npos) << command << ": " << out;
    }
    EXPECT_STREQ(current(1).ifIPv4.addr, "192.168.10.41");
    EXPECT_EQ(as_user({}, [] {
                  ControlReply r = toolcommon::confirm_trial(1, "peer");
                  return !r.ok && r.code == TARMEL_E_PERMISSION_DENIED ? 0 : 1;
              }),
              0)
        << "the control socket's mode keeps it out: permission, not a daemon away";
}

// Members of the group are served, by a supplementary or the primary group.
TEST_F(LocalPeer, MembersOfTheControlGroupChange)
{
    stop_daemon(SIGTERM);
    ASSERT_EQ(std::system("groupadd tarmel-control"), 0);
    start_daemon();
    const struct group *g = getgrnam("tarmel-control");
    ASSERT_NE(g, nullptr);
    const gid_t gid = g->gr_gid;
    const uint64_t start = seq();
    ASSERT_EQ(as_user({gid}, [] {
                  TARMEL_IFCONF req = request();
                  set_text(req.ifIPv4.szDNS1, 16, "10.5.5.8");
                  return murb_tarmel_ifconfset(1, &req, "member") == TARMEL_OK ? 0 : 1;
              }),
              0);
    ASSERT_TRUE(wait_idle());
    std::optional<StatusOutcome> o = outcome_after(start);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->result, "applied") << o->line;
    EXPECT_STREQ(current(1).ifIPv4.szDNS1, "10.5.5.8");
    // Outside it, still refused.
    ASSERT_EQ(as_user({}, [] {
                  TARMEL_IFCONF req = request();
                  set_text(req.ifIPv4.szDNS1, 16, "10.5.5.9");
                  return murb_tarmel_ifconfset(1, &req, "outsider") == TARMEL_OK ? 0 : 1;
              }),
              0);
    ASSERT_TRUE(wait_idle());
    o = last_outcome();
    ASSERT_TRUE(o);
    EXPECT_EQ(o->code, "0xa0005") << o->line;
    EXPECT_NE(o->reason.find("root and group tarmel-control"), std::string::npos) << o->line;
    EXPECT_STREQ(current(1).ifIPv4.szDNS1, "10.5.5.8");
}

// A process arms a trial and ends without its change: the next ordinary
// change with the same tag, from another process, stays ordinary.
TEST_F(LocalPeer, AnArmEndsWithItsProcessAndIsNoOneElses)
{
    ASSERT_EQ(run_in_child([] {
                  ControlReply r = toolcommon::control_call(
                      {toolcommon::ControlRequest::Verb::Trial, 1, 30, "shared tag"});
                  return r.ok ? 0 : 1;
              }),
              0);
    // And one that stays alive while another process makes the change.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        ControlReply r = toolcommon::control_call({toolcommon::ControlRequest::Verb::Trial, 0, 30, "other tag"});
        const char c = r.ok ? 'y' : 'n';
        (void)!write(ready[1], &c, 1);
        pause();
        _exit(0);
    }
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    struct Case {
        const char *what;
        std::function<uint32_t()> send;
    } cases[] = {
        {"after its process ended",
         [] {
             TARMEL_IFCONF req = request();
             set_text(req.ifIPv4.szDNS1, 16, "10.5.5.10");
             return murb_tarmel_ifconfset(1, &req, "shared tag");
         }},
        {"while its process lives",
         [] {
             TARMEL_GLBCONF g;
             uint16_t size = sizeof g;
             murb_tarmel_glbconfdatainit(&g, &size);
             set_text(g.szDomainName, 64, "ordinary.example");
             return murb_tarmel_glbconfset(&g, "other tag");
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const uint64_t start = seq();
        ASSERT_EQ(k.send(), 0u);
        ASSERT_TRUE(wait_idle());
        std::optional<StatusOutcome> o = outcome_after(start);
        ASSERT_TRUE(o);
        EXPECT_EQ(o->result, "applied") << o->line;
        EXPECT_EQ(o->line.find("on trial"), std::string::npos) << "not a trial: " << o->line;
    }
    EXPECT_TRUE(toolcommon::running_trials().empty());
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_STREQ(current(1).ifIPv4.szDNS1, "10.5.5.10") << "kept: no rollback";
}

// A member that arms the mode slot over and over, never changing anything,
// would keep every trial refused: after a few lapsed arms it is refused.
TEST_F(LocalPeer, AUserThatLetsArmsLapseIsBounded)
{
    stop_daemon(SIGTERM);
    ASSERT_EQ(std::system("groupadd tarmel-control"), 0);
    start_daemon();
    const gid_t gid = getgrnam("tarmel-control")->gr_gid;
    std::string last;
    int armed = 0;
    for (int i = 0; i < 5; ++i) {
        // Each arm's process ends at once: the arm lapses with it.
        const int rc = as_user({gid}, [] {
            ControlReply r = toolcommon::control_call({toolcommon::ControlRequest::Verb::Trial,
                                                       toolcommon::TRIAL_SLOT_MODE, 30, "hog"});
            if (!r.ok) {
                std::fprintf(stderr, "%s\n", r.text.c_str());
            }
            return r.ok ? 0 : 1;
        });
        armed += rc == 0 ? 1 : 0;
    }
    EXPECT_EQ(armed, 3) << log_text();
    EXPECT_NE(log_text().find("uid 65534 left 3 arms unused"), std::string::npos) << log_text();
    // Root's trial goes on meanwhile.
    ControlReply r = toolcommon::control_call({toolcommon::ControlRequest::Verb::Trial, 1, 30, "root"});
    EXPECT_TRUE(r.ok) << r.text;
    EXPECT_TRUE(toolcommon::cancel_trial(1, "root").ok);
}
