// tarmeld against untrusted local peers (uid 65534): scribbled records,
// slow clients, squatted paths; and what it tells: single instance,
// readiness, outcomes, stop during the start-up.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

#include "daemon_fixture.hpp"
#include "own_paths.hpp"
#include "peer.hpp"
#include "status_reader.hpp"

using namespace tarmel_test;

namespace {

// The tests run tarmeld while a process of another uid writes to its shared segment, holds its
// socket or occupies its paths, and check that requests are still answered correctly. SetUp only
// installs the ini files; each test starts the daemon itself, so a peer can act before, during or
// after the start. Hostile steps run in child processes, and the results are read back through the
// library getters, the ini loaders, the kernel, the log and the status report. Outcomes in that
// report are matched by tag, or by sequence number and position.
const char *const NET_CONFIG = "/etc/sysconfig/network_config/net_config.ini";

// The segment as any process can reach it: attached without the lock.
TARMEL_SHM *raw_segment()
{
    // Size 0 without a create flag only finds an existing segment, so a missing one shows as
    // nullptr and is not created by the test.
    int id = shmget(TARMEL_SHM_KEY, 0, 0);
    if (id < 0) {
        return nullptr;
    }
    void *p = shmat(id, nullptr, 0);
    // shmat reports failure as -1 cast to a pointer, which becomes nullptr here. A caller that
    // gets a segment detaches it with shmdt.
    return p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<TARMEL_SHM *>(p);
}

// Runs body as the peer in a child of its own, without waiting for it.
pid_t start_peer(std::function<int()> body)
{
    // Text still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // _exit keeps the child out of the test framework's clean-up and passes the body's result
        // on as the exit status.
        _exit(run_as_peer(body, 120000));
    }
    return pid;
}

bool running(pid_t pid)
{
    int status = 0;
    // 0 means the child exists and has not ended. A child that has ended is reaped by this very
    // call, so its exit status is gone afterwards.
    return waitpid(pid, &status, WNOHANG) == 0;
}

int connect_socket()
{
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "/tmp/tarmel_sock");
    // As a failed socket() also leaves fd at -1, the caller sees one failure value; a good
    // descriptor is the caller's to close.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Offset of the first byte in which two records differ, sizeof when equal.
template <class T> size_t first_difference(const T &a, const T &b)
{
    // The comparison covers the raw bytes, including padding and whatever stands behind a string's
    // terminator. Records that merely read the same may therefore differ.
    const auto *pa = reinterpret_cast<const uint8_t *>(&a);
    const auto *pb = reinterpret_cast<const uint8_t *>(&b);
    size_t i = 0;
    while (i < sizeof(T) && pa[i] == pb[i]) {
        ++i;
    }
    return i;
}

std::string tarmeld_path()
{
    return std::string(TARMEL_BINARY_DIR) + "/tools/tarmeld";
}

} // namespace

class Untrusted : public DaemonTest {
protected:
    // The outcome of the request tagged `tag`, once the status report holds
    // it (it follows the outcome a moment later).
    static std::optional<StatusOutcome> await_outcome(const std::string &tag)
    {
        std::optional<StatusOutcome> found;
        wait_until(
            [&] {
                const auto outcomes = status_outcomes(status_text());
                const StatusOutcome *o = outcome_tagged(outcomes, tag);
                if (o != nullptr) {
                    // The pointer leads into the local list of this poll, so the outcome is copied
                    // before the list goes away.
                    found = *o;
                }
                return found.has_value();
            },
            10000);
        // Empty if the tag did not appear within 10 s; callers must check before they read it.
        return found;
    }
    // The daemon is started by each test, after it has laid its traps.
    void SetUp() override
    {
        install_fixture("net_config.ini", NET_CONFIG);
        install_fixture("netmode_conf.ini", "/etc/sysconfig/network_config/netmode_conf.ini");
    }

    static uint64_t status_seq() { return static_cast<uint64_t>(std::max(0LL, status_of(status_text()).seq)); }

    static TARMEL_GLBCONF global_request()
    {
        TARMEL_GLBCONF g;
        uint16_t size = sizeof g;
        murb_tarmel_glbconfdatainit(&g, &size);
        return g;
    }

    // Leaves a request in the segment as a peer would: record and bit.
    static int peer_pending(int id, const std::function<void(TARMEL_IFCONF &)> &fill)
    {
        // The body runs in a child under the peer's uid, so 0 means that this uid could attach the
        // segment and write to it.
        return run_as_peer([&] {
            TARMEL_SHM *shm = raw_segment();
            if (shm == nullptr) {
                return 1;
            }
            TARMEL_IFCONF r = request();
            fill(r);
            // Records count from 0 and mask bits from the interface number: interface 1 uses
            // record 0 and bit 1, value 2. The record is written first because the bit announces
            // it as complete.
            shm->asIfConfPending[id - 1] = r;
            shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask | (1u << id));
            shmdt(shm);
            return 0;
        });
    }
};

TEST_F(Untrusted, ScribbledRecordsInForceAreNeverReadBack)
{
    start_daemon();
    // Taken before the scribbling, these copies are the only reference for what the daemon must
    // still hold in its own memory.
    const TARMEL_IFCONF before1 = current(1);
    const TARMEL_IFCONF before3 = current(3);
    TARMEL_GLBCONF gbefore {};
    ASSERT_EQ(murb_tarmel_glbconfget(&gbefore), 0u);

    ASSERT_EQ(run_as_peer([] {
                  TARMEL_SHM *shm = raw_segment();
                  if (shm == nullptr) {
                      return 1;
                  }
                  for (TARMEL_IFCONF &r : shm->asIfConfCurrent) {
                      std::memset(&r, 'A', sizeof r); // no terminator anywhere
                      // These fields get definite values that would be easy to find in the file or
                      // the kernel if they were read back. VLAN id 5000 is also beyond the highest
                      // usable id, 4094.
                      r.u8IfEnabled = LAN_TRUE;
                      r.ifDev.MTU = 9000;
                      r.ifVlan.u8Enabled = LAN_TRUE;
                      r.ifVlan.u16ID = 5000;
                  }
                  std::memset(&shm->sGlbConfCurrent, 'B', sizeof shm->sGlbConfCurrent);
                  // Exactly ten bytes are copied, without a terminator, so the name runs on into
                  // the B's. A shell given this text unquoted would take the part after the
                  // semicolon as a command.
                  std::memcpy(shm->sGlbConfCurrent.szHostName, "x;reboot #", 10);
                  shmdt(shm);
                  return 0;
              }),
              0);

    TARMEL_IFCONF req = request();
    // The request changes only one DNS server, so the daemon has to supply the other settings from
    // a record of its own.
    set_text(req.ifIPv4.szDNS1, 16, "10.1.2.3");
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "after scribble"), 0u);
    ASSERT_TRUE(wait_idle()) << log_text();
    // The expected record is built from the copy made before the scribbling, not from anything in
    // the segment now.
    TARMEL_IFCONF want = before1;
    std::memset(want.ifIPv4.szDNS1, 0, sizeof want.ifIPv4.szDNS1); // the request's whole field is taken
    set_text(want.ifIPv4.szDNS1, 16, "10.1.2.3");
    TARMEL_IFCONF now = current(1);
    // When this fails, the printed offset points to the first wrong byte and so to the field
    // concerned.
    EXPECT_EQ(first_difference(now, want), sizeof want) << "applied = old record in force + request";

    TARMEL_IFCONF file {};
    // The file is checked separately, because a scribbled value taken up while merging would
    // outlast the segment there.
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &file), 0u);
    EXPECT_STREQ(file.ifIPv4.szDNS1, "10.1.2.3");
    EXPECT_EQ(file.ifDev.MTU, before1.ifDev.MTU);
    EXPECT_EQ(file.ifVlan.u16ID, before1.ifVlan.u16ID);
    EXPECT_NE(kernel("ip link show dev eth0").find("mtu " + std::to_string(before1.ifDev.MTU)), std::string::npos);

    TARMEL_GLBCONF g = global_request();
    // Another field than the names is changed, so the global record is handled again while the
    // names have to come from the daemon's own copy.
    g.u8V6DNSPref = 2;
    ASSERT_EQ(murb_tarmel_glbconfset(&g, "global after scribble"), 0u);
    ASSERT_TRUE(wait_idle());
    TARMEL_GLBCONF gnow {};
    ASSERT_EQ(murb_tarmel_glbconfget(&gnow), 0u);
    EXPECT_STREQ(gnow.szHostName, gbefore.szHostName);
    EXPECT_STREQ(gnow.szDomainName, gbefore.szDomainName);
    TARMEL_GLBCONF gfile {};
    ASSERT_EQ(tarmel_netconfig_load_global(&gfile), 0u);
    EXPECT_STREQ(gfile.szHostName, gbefore.szHostName);

    // The untouched interfaces are published again for readers.
    ASSERT_TRUE(wait_until([&] {
        // Interface 3 received no request, so its record can only be right again if the daemon
        // wrote it back unasked.
        TARMEL_IFCONF r = current(3);
        return std::memcmp(&r, &before3, sizeof r) == 0;
    }, 5000));
}

TEST_F(Untrusted, GarbagePendingRecordIsRefusedAndNothingChanges)
{
    start_daemon();
    const TARMEL_IFCONF before = current(1);
    const std::string file_before = read_file(NET_CONFIG);
    const uint64_t start = status_seq();
    ASSERT_EQ(peer_pending(1, [](TARMEL_IFCONF &r) {
                  // Both strings fill their whole field without a terminator, so code that looked
                  // for the end of the text would run into the next field.
                  std::memset(r.ifIPv4.szDNS1, '9', sizeof r.ifIPv4.szDNS1);
                  std::memset(r.szHostName, ';', sizeof r.szHostName);
                  r.ifDev.MTU = 9000;
              }),
              0);
    ASSERT_TRUE(wait_idle()) << log_text();
    TARMEL_IFCONF now = current(1);
    EXPECT_EQ(std::memcmp(&now, &before, sizeof now), 0);
    EXPECT_EQ(read_file(NET_CONFIG), file_before);
    auto outcomes = status_outcomes(status_text());
    ASSERT_FALSE(outcomes.empty());
    // The peer's request carries no known tag, so its outcome is recognised as the last one with a
    // number above the earlier count.
    EXPECT_GT(outcomes.back().seq, start);
    EXPECT_EQ(outcomes.back().result, "refused") << outcomes.back().line;
    EXPECT_EQ(outcomes.back().ifid, 1);
}

TEST_F(Untrusted, SlowClientsDoNotStarveARequest)
{
    start_daemon();
    constexpr int SLOW = 40; // more than the daemon keeps open
    // The time is fixed before the forks, so the peers stop together. They must outlast the
    // request, or it would not be tested among them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(8);
    std::vector<pid_t> peers;
    for (int i = 0; i < SLOW; ++i) {
        peers.push_back(start_peer([until] {
            signal(SIGPIPE, SIG_IGN);
            // The name has 30 characters and one is sent every 300 ms, so a peer gets at most 27
            // out in the 8 s and never completes it.
            const std::string name = "event_netlib_netchange_request";
            int fd = -1;
            size_t sent = 0;
            // A byte now and then; dropped, it comes back.
            while (std::chrono::steady_clock::now() < until) {
                if (fd < 0) {
                    fd = connect_socket();
                    // A new connection starts again with the first letter, so each one looks like
                    // the beginning of a real message.
                    sent = 0;
                }
                if (fd >= 0 && send(fd, &name[sent % name.size()], 1, MSG_NOSIGNAL) != 1) {
                    // A send that fails means the daemon has dropped this client; closing the
                    // descriptor makes the next round connect again.
                    close(fd);
                    fd = -1;
                }
                ++sent;
                usleep(300000);
            }
            return 0;
        }));
    }
    // Gives the peers half a second to connect, so the request arrives when they already hold
    // their places.
    usleep(500000);
    TARMEL_IFCONF req = request();
    set_text(req.ifIPv4.szDNS1, 16, "10.4.4.4");
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "among slow peers"), 0u) << log_text();
    ASSERT_TRUE(wait_idle()) << log_text();
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    // Counted right after the request is done: if a peer had already stopped, the measured time
    // would not prove that the daemon copes with all of them.
    int still = 0;
    for (pid_t p : peers) {
        still += running(p) ? 1 : 0;
    }
    EXPECT_EQ(still, SLOW) << "the request is taken while the slow peers go on";
    EXPECT_STREQ(current(1).ifIPv4.szDNS1, "10.4.4.4");
    const std::optional<StatusOutcome> o = await_outcome("among slow peers");
    ASSERT_TRUE(o.has_value()) << status_text();
    EXPECT_EQ(o->result, "applied");
    std::printf("request among %d slow peers taken after %lld ms\n", SLOW, static_cast<long long>(waited.count()));
    // The peers are stopped early and each is reaped, so none lives on into the next test.
    for (pid_t p : peers) {
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
}

TEST_F(Untrusted, SquattedPathsAreTakenBack)
{
    // Despite the order of the fields, as_root runs first: it prepares what the peer needs. An
    // empty function means there is nothing to prepare.
    struct Case {
        const char *what;
        std::function<int()> as_peer; // run as uid 65534 before the start
        std::function<void()> as_root;
    };
    // The squatted directory contains another one, so neither unlink nor a plain rmdir removes it.
    // Of the two segments, one has the wrong size and the other the right size but the wrong
    // owner, so each property is tested by itself.
    const std::vector<Case> cases = {
        {"directory at the socket",
         [] { return mkdir("/tmp/tarmel_sock", 0777) == 0 && mkdir("/tmp/tarmel_sock/x", 0777) == 0 ? 0 : 1; },
         nullptr},
        {"file at the socket",
         [] {
             int fd = open("/tmp/tarmel_sock", O_CREAT | O_WRONLY, 0666);
             return fd >= 0 && close(fd) == 0 ? 0 : 1;
         },
         nullptr},
        {"link at the socket", [] { return symlink("/etc/passwd", "/tmp/tarmel_sock") == 0 ? 0 : 1; }, nullptr},
        {"segment of the wrong size",
         [] { return shmget(TARMEL_SHM_KEY, 64, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1; }, nullptr},
        {"segment of another owner",
         [] { return shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1; },
         nullptr},
        {"run directory of another owner",
         [] { return symlink("/etc/passwd", "/run/tarmel/tarmeld.pid") == 0 ? 0 : 1; },
         [] {
             // Only root can create this directory; handing it to the peer lets the peer plant the
             // link at the place of the pid file.
             ASSERT_EQ(mkdir("/run/tarmel", 0777), 0);
             ASSERT_EQ(chown("/run/tarmel", kPeerUid, kPeerGid), 0);
         }},
    };
    long worst_ms = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        stop_daemon(SIGTERM);
        // A fresh place for each case.
        int id = shmget(TARMEL_SHM_KEY, 0, 0);
        if (id >= 0) {
            // A System V segment outlives the processes that used it, so stopping the daemon does
            // not remove it.
            shmctl(id, IPC_RMID, nullptr);
        }
        run("rm -rf /run/tarmel /tmp/tarmel_sock");
        if (c.as_root) {
            c.as_root();
        }
        // If the peer could not lay its trap, the case would prove nothing, so the test ends here.
        ASSERT_EQ(run_as_peer(c.as_peer), 0);
        // The log is emptied so that the "removed" message found below must come from this start.
        clear_log();
        const auto t0 = std::chrono::steady_clock::now();
        start_daemon();
        worst_ms = std::max<long>(worst_ms, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - t0)
                                                .count());
        EXPECT_NE(log_text().find("removed "), std::string::npos) << log_text();

        struct stat st {};
        // lstat does not follow links, so a link left in place would show up as a link and not as
        // what it points to.
        ASSERT_EQ(lstat("/tmp/tarmel_sock", &st), 0);
        EXPECT_TRUE(S_ISSOCK(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        ASSERT_EQ(lstat("/run/tarmel", &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_uid, 0u);
        // The mask 07777 includes the special bits as well, so exactly 0755 is required and only
        // the owner may write.
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        ASSERT_EQ(lstat("/run/tarmel/tarmeld.pid", &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        struct shmid_ds ds {};
        ASSERT_EQ(shmctl(shmget(TARMEL_SHM_KEY, 0, 0), IPC_STAT, &ds), 0);
        EXPECT_EQ(ds.shm_segsz, TARMEL_SHM_SIZE);
        EXPECT_EQ(ds.shm_perm.uid, 0u);

        // The right types and owners are not enough: a full request shows that the library and the
        // daemon meet at the recreated socket and segment.
        TARMEL_IFCONF req = request();
        set_text(req.ifIPv4.szDNS2, 16, "10.5.5.5");
        ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "after squat"), 0u);
        ASSERT_TRUE(wait_idle()) << log_text();
        EXPECT_STREQ(current(1).ifIPv4.szDNS2, "10.5.5.5");
        const std::optional<StatusOutcome> o = await_outcome("after squat");
        ASSERT_TRUE(o.has_value());
        EXPECT_EQ(o->result, "applied");
    }
    // Had a planted link been followed, writing the pid file could have replaced the contents of
    // this file.
    EXPECT_NE(read_file("/etc/passwd").find("root"), std::string::npos) << "no link was followed";
    std::printf("worst start-up over squatted paths: %ld ms\n", worst_ms);
}

TEST_F(Untrusted, StopDuringTheStartUpIsHonoured)
{
    // A peer holds the INI lock: loading the files waits for it (20 s).
    BackgroundPeer holder;
    ASSERT_TRUE(hold_flock(holder, "/tmp/tarmel_ini.lock"));
    std::string path = tarmeld_path();
    char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("--foreground"), nullptr};
    // Spawned directly, since start_daemon is for a daemon that gets ready, which the held lock
    // prevents here. The pid goes into pid_, where the fixture keeps its daemon.
    ASSERT_EQ(posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ), 0);
    ASSERT_TRUE(wait_until([] { return status_text().find("\"state\": \"starting\"") != std::string::npos; }, 10000));
    // The report says "starting" slightly before the daemon reaches the lock; the pause lets the
    // signal arrive while it waits there.
    usleep(200000);
    kill(pid_, SIGTERM);
    int status = -1;
    // Well before the lock wait would have ended of itself.
    bool ended = wait_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, 10000);
    // If the signal was not obeyed, the process is killed and reaped so that it cannot disturb
    // later tests.
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // Cleared before the next ASSERT can leave the test: the process is already reaped and its pid
    // may be reused, so nothing may signal it again.
    pid_ = -1;
    ASSERT_TRUE(ended) << "tarmeld ignored SIGTERM during its start-up";
    // A normal exit with 0 is required; ending through the signal's default action would not count
    // as an orderly stop.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(store_get("procsync_proc_tarmel"), "10");
    EXPECT_FALSE(tarmeld::daemon_running());
}

TEST_F(Untrusted, SecondInstanceLeavesTheFirstAlone)
{
    start_daemon();
    EXPECT_TRUE(tarmeld::daemon_running());
    EXPECT_EQ(read_file("/run/tarmel/tarmeld.pid"), std::to_string(pid_) + "\n");
    // The inode number identifies the socket file: one that was removed and bound again would
    // normally have another number.
    struct stat sock_before {};
    ASSERT_EQ(stat("/tmp/tarmel_sock", &sock_before), 0);
    const int shm_before = shmget(TARMEL_SHM_KEY, 0, 0);
    TARMEL_SHM *shm = raw_segment();
    ASSERT_NE(shm, nullptr);
    // The whole segment is copied, so a second instance that initialised even one field would be
    // noticed.
    std::vector<uint8_t> bytes_before(reinterpret_cast<uint8_t *>(shm), reinterpret_cast<uint8_t *>(shm) + sizeof *shm);

    std::string out;
    EXPECT_EQ(run(tarmeld_path() + " --foreground 2>&1", &out), 1);
    EXPECT_EQ(out, "already running (pid " + std::to_string(pid_) + ")\n");
    struct stat sock_after {};
    ASSERT_EQ(stat("/tmp/tarmel_sock", &sock_after), 0);
    EXPECT_EQ(sock_after.st_ino, sock_before.st_ino);
    EXPECT_EQ(shmget(TARMEL_SHM_KEY, 0, 0), shm_before);
    EXPECT_EQ(std::memcmp(shm, bytes_before.data(), bytes_before.size()), 0);
    shmdt(shm);

    // Asking for help must work while an instance is running, so it may not end in the "already
    // running" answer.
    EXPECT_EQ(run(tarmeld_path() + " --help", &out), 0);
    EXPECT_NE(out.find("usage:"), std::string::npos) << out;

    stop_daemon(SIGTERM);
    EXPECT_FALSE(tarmeld::daemon_running());
}

// Without --foreground the command returns once the daemon is ready: what
// follows it finds the daemon serving. An unknown option is named.
TEST_F(Untrusted, BackgroundStartReturnsOnceReady)
{
    stop_daemon(SIGTERM);
    ASSERT_FALSE(tarmeld::daemon_running());
    remove_file("/var/lib/tarmel/store/procsync_proc_tarmel");
    std::string out;
    ASSERT_EQ(run(tarmeld_path() + " 2>&1", &out), 0) << out;
    EXPECT_EQ(out, "");
    // At once, without a wait: ready, and the PID file names the daemon.
    EXPECT_EQ(store_get("procsync_proc_tarmel"), "10") << log_text();
    EXPECT_TRUE(tarmeld::daemon_running());
    const long pid = std::atol(read_file("/run/tarmel/tarmeld.pid").c_str());
    ASSERT_GT(pid, 1);
    EXPECT_NE(read_file("/run/tarmel/tarmeld.status").find("\"state\": \"ready\""), std::string::npos)
        << read_file("/run/tarmel/tarmeld.status");
    EXPECT_EQ(masks(), 0u);

    // A second background start fails at once, as in the foreground.
    EXPECT_EQ(run(tarmeld_path() + " 2>&1", &out), 1);
    EXPECT_EQ(out, "already running (pid " + std::to_string(pid) + ")\n");
    kill(static_cast<pid_t>(pid), SIGTERM);
    EXPECT_TRUE(wait_until([] { return !tarmeld::daemon_running(); }, 10000));

    EXPECT_EQ(run(tarmeld_path() + " --bogus 2>&1", &out), 2);
    EXPECT_EQ(out.rfind("tarmeld: unknown option '--bogus'\nusage: ", 0), 0u) << out;
}

TEST_F(Untrusted, ReadyIsToldOnlyOnceTheConfigurationIsApplied)
{
    const char *path = "/run/notify.sock";
    // Datagrams keep message borders, so each entry in got is one notification. Not blocking lets
    // the drain loop end when nothing is left.
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    unlink(path);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The variable is set only around the start, so the daemon inherits it and later children of
    // the test do not.
    setenv("NOTIFY_SOCKET", path, 1);
    start_daemon();
    unsetenv("NOTIFY_SOCKET");

    std::vector<std::string> got;
    auto drain = [&] {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) {
            got.emplace_back(buf, static_cast<size_t>(n));
        }
    };
    // Gives the position of the first message with this text, or -1. Positions follow the order of
    // arrival, so comparing two of them tells which was sent first.
    auto seen = [&](const std::string &what) {
        for (size_t i = 0; i < got.size(); ++i) {
            if (got[i].find(what) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    // The socket is emptied in each poll, so messages are gathered while the test waits and their
    // order is kept.
    ASSERT_TRUE(wait_until([&] { drain(); return seen("READY=1") >= 0; }, 10000));
    const int applying = seen("STATUS=applying interface 1 (eth0)");
    ASSERT_GE(applying, 0);
    EXPECT_LT(applying, seen("READY=1"));
    EXPECT_LT(seen("STATUS=starting"), applying);
    // The readiness and the status text must stand in the same datagram, so a reader never sees
    // one without the other.
    EXPECT_NE(got[static_cast<size_t>(seen("READY=1"))].find("STATUS=serving net mode 1"), std::string::npos);

    stop_daemon(SIGTERM);
    // Messages sent before the daemon ended are still queued in the socket and can be read
    // afterwards.
    drain();
    EXPECT_GE(seen("STOPPING=1"), 0);
    close(fd);
}

TEST_F(Untrusted, EveryRequestTakenHasItsOutcome)
{
    start_daemon();
    const uint64_t start = status_seq();
    // Applied, with a tag that tries to break the file.
    TARMEL_IFCONF req = request();
    set_text(req.ifIPv4.szDNS1, 16, "10.6.6.6");
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "ok\"tag\n{"), 0u);
    ASSERT_TRUE(wait_idle());
    // Partial: VLAN is kept but not put into effect.
    req = request();
    req.ifVlan.u8Enabled = LAN_TRUE;
    req.ifVlan.u16ID = 42;
    ASSERT_EQ(murb_tarmel_ifconfset(1, &req, "vlan"), 0u);
    ASSERT_TRUE(wait_idle());
    // Refused by the daemon: a record a peer left behind, without a word.
    ASSERT_EQ(peer_pending(1, [](TARMEL_IFCONF &r) { r.ifDev.MTU = 9000; }), 0);
    ASSERT_TRUE(wait_idle());
    TARMEL_GLBCONF g = global_request();
    set_text(g.szDomainName, 64, "outcome.example");
    ASSERT_EQ(murb_tarmel_glbconfset(&g, "glb"), 0u);
    ASSERT_TRUE(wait_idle());

    const std::string text = status_text();
    const toolcommon::DaemonStatus report = status_of(text);
    EXPECT_EQ(report.seq, static_cast<long long>(start + 4)) << text;
    EXPECT_EQ(report.pid, pid_);
    EXPECT_EQ(report.state, "ready");
    for (int i = 1; i <= 4; ++i) {
        EXPECT_NE(report.interface(i), nullptr) << i << "\n" << text;
    }
    auto all = status_outcomes(text);
    ASSERT_GE(all.size(), 4u);
    std::vector<StatusOutcome> last(all.end() - 4, all.end());
    struct Want {
        const char *kind, *tag, *result, *code;
        int ifid;
    };
    const Want want[] = {
        {"interface", "ok\"tag\n{", "applied", "0x0", 1},
        {"interface", "vlan", "partial", "0x0", 1},
        {"interface", "", "refused", "0xa0005", 1}, // no peer announced it: who asked is not known
        {"global", "glb", "applied", "0x0", 0},
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(last[i].seq, start + 1 + i);
        EXPECT_EQ(last[i].kind, want[i].kind) << last[i].line;
        EXPECT_EQ(last[i].tag, want[i].tag) << last[i].line;
        EXPECT_EQ(last[i].result, want[i].result) << last[i].line;
        EXPECT_EQ(last[i].code, want[i].code) << last[i].line;
        EXPECT_EQ(last[i].ifid, want[i].ifid) << last[i].line;
    }
    EXPECT_EQ(last[1].recorded_only, std::vector<std::string> {"vlan: kernel has no 802.1q"}) << last[1].line;
    // The untrusted tag is written escaped: the file stays one outcome a line.
    EXPECT_NE(text.find("\"tag\": \"ok\\\"tag\\n{\""), std::string::npos) << text;
    EXPECT_FALSE(last[2].reason.empty());
    // Codes in the log are hex.
    EXPECT_NE(log_text().find("refused (0xa0005)"), std::string::npos);
}

TEST_F(Untrusted, RequestsADeadDaemonLeftAreAnsweredBeforeReady)
{
    struct Case {
        const char *what;
        std::function<void(TARMEL_IFCONF &)> fill;
        const char *result;
        const char *dns1;
    };
    const std::vector<Case> cases = {
        {"valid", [](TARMEL_IFCONF &r) { set_text(r.ifIPv4.szDNS1, 16, "10.7.7.7"); }, "applied", "10.7.7.7"},
        {"invalid", [](TARMEL_IFCONF &r) { set_text(r.ifIPv4.szDNS1, 16, "10.7.7.8"); r.ifVlan.u16ID = 5000; },
         "refused", "10.7.7.7"},
    };
    start_daemon();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // SIGKILL leaves the daemon no chance to clean up, so the segment remains and can take a
        // request with no one there to serve it.
        stop_daemon(SIGKILL);
        ASSERT_EQ(peer_pending(1, c.fill), 0);
        start_daemon();
        // Read straight after the start without waiting for idle, so a request answered only later
        // would still show its bit here.
        EXPECT_EQ(masks(), 0u) << "nothing pending once ready";
        EXPECT_STREQ(current(1).ifIPv4.szDNS1, c.dns1);
        auto all = status_outcomes(status_text());
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().result, c.result) << all.back().line;
    }
}
