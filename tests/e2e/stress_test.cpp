// Many requesters at once while a peer scribbles over the records in force:
// every request gets its outcome, nothing invalid is applied or saved, and
// at the end records, file and kernel agree.
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <vector>

#include "daemon_fixture.hpp"
#include "peer.hpp"
#include "status_reader.hpp"

using namespace tarmel_test;

namespace {

// Requests per process; fewer under sanitizers (TARMEL_STRESS_REQUESTS).
int requests_each()
{
    const char *env = std::getenv("TARMEL_STRESS_REQUESTS");
    // atoi gives 0 for text that is not a number, so an unset, unreadable, zero or negative value
    // ends at the default of 500.
    int n = env != nullptr ? std::atoi(env) : 0;
    return n > 0 ? n : 500;
}

// Taken just before a request goes out, as the mark its outcome must lie above; a report that
// cannot be parsed or a negative number counts as 0.
uint64_t seq_now()
{
    const long long s = status_of(status_text()).seq;
    return s > 0 ? static_cast<uint64_t>(s) : 0;
}

} // namespace

class Stress : public DaemonTest {
protected:
    // The daemon again, its lines (one per outcome) kept in a file.
    void restart_logging_to(const char *path)
    {
        stop_daemon(SIGTERM);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // The new daemon's stderr goes to the file, and O_TRUNC drops the lines of an earlier run,
        // which the counts at the end would otherwise take for this one's.
        posix_spawn_file_actions_addopen(&fa, 2, path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::string bin = std::string(TARMEL_BINARY_DIR) + "/tools/tarmeld";
        char *argv[] = {const_cast<char *>(bin.c_str()), const_cast<char *>("--foreground"), nullptr};
        // The key must go before the spawn: a value left by the stopped daemon would satisfy the
        // wait below before the new one is ready.
        remove_file("/var/lib/tarmel/store/procsync_proc_tarmel");
        ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), &fa, nullptr, argv, environ), 0);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_TRUE(wait_until([] { return store_get("procsync_proc_tarmel") == "10"; }, 10000));
    }
};

// Requesters and scribbler are child processes. The parent waits for them, then judges by the
// daemon's own lines, since a requester may miss its outcome in the short status list.
TEST_F(Stress, ManyRequestersAndAScribblerLoseNothing)
{
    constexpr int PROCS = 16;
    const int each = requests_each();
    const char *lines = "/run/tarmeld-stress.err";
    restart_logging_to(lines);
    // Read before the scribbler starts, as the record in memory can hold random bytes from then
    // on.
    const TARMEL_IFCONF before1 = current(1);

    // Output still buffered at a fork is copied into the child and could be printed twice.
    std::fflush(nullptr);
    pid_t scribbler = fork();
    if (scribbler == 0) {
        // The child has to end in this block; running on, it would go through the rest of the test
        // and the fixture's teardown as a second parent.
        _exit(run_as_peer([] {
            // Size 0 without IPC_CREAT finds the daemon's segment or fails. A failed lookup is
            // turned into shmat's own error value, so one check covers both.
            int id = shmget(TARMEL_SHM_KEY, 0, 0);
            void *p = id >= 0 ? shmat(id, nullptr, 0) : reinterpret_cast<void *>(-1);
            if (p == reinterpret_cast<void *>(-1)) {
                return 1;
            }
            auto *shm = static_cast<TARMEL_SHM *>(p);
            // The fixed seed repeats the same series of offsets and values in each run; only their
            // timing against the daemon differs.
            std::mt19937 rng(7);
            while (access("/tmp/stress-stop", F_OK) != 0) {
                // No lock is taken, so the daemon can meet a half-scribbled record. The remainder
                // by the record's size keeps each write inside the record picked.
                auto *bytes = reinterpret_cast<uint8_t *>(&shm->asIfConfCurrent[rng() % 4]);
                for (int k = 0; k < 64; ++k) {
                    bytes[rng() % sizeof(TARMEL_IFCONF)] = static_cast<uint8_t>(rng());
                }
                reinterpret_cast<uint8_t *>(&shm->sGlbConfCurrent)[rng() % sizeof(TARMEL_GLBCONF)] =
                    static_cast<uint8_t>(rng());
                usleep(500);
            }
            shmdt(p);
            return 0;
        }, 600000));
    }

    std::vector<pid_t> kids;
    for (int p = 0; p < PROCS; ++p) {
        pid_t k = fork();
        if (k == 0) {
            int lost = 0;
            int unseen = 0;
            for (int i = 0; i < each; ++i) {
                char tag[32];
                std::snprintf(tag, sizeof tag, "p%d-%d", p, i);
                const uint64_t start = seq_now();
                std::string kind;
                uint32_t rc = 0;
                // With 500 requests a process sends 5 switches (i = 50, 150, ... 450), 50 global
                // changes (i = 7, 17, ...) and 445 interface changes, even i to interface 1 and
                // odd i to 3.
                if (i % 100 == 50) {
                    kind = "netmode";
                    // Interface mode 1 (the dedicated net mode 2) or 0 (net
                    // mode 1); a switch to the mode in force is not sent.
                    rc = murb_tarmel_netmsetmode(static_cast<uint32_t>(p % 2));
                } else if (i % 10 == 7) {
                    kind = "global";
                    TARMEL_GLBCONF g;
                    uint16_t size = sizeof g;
                    murb_tarmel_glbconfdatainit(&g, &size);
                    std::snprintf(g.szDomainName, sizeof g.szDomainName, "p%d-%d.example", p, i);
                    rc = murb_tarmel_glbconfset(&g, tag);
                } else {
                    kind = "interface";
                    int id = (i % 2 == 0) ? 1 : 3;
                    TARMEL_IFCONF req = request();
                    // The address is unique to the request: p = 3, i = 258 gives 10.4.2.59. The
                    // third part stays within 255 up to i = 50999.
                    const std::string dns = "10." + std::to_string(p + 1) + "." + std::to_string(i / 200 + 1) +
                                            "." + std::to_string(i % 200 + 1);
                    set_text(req.ifIPv4.szDNS2, 16, dns.c_str());
                    rc = murb_tarmel_ifconfset(id, &req, tag);
                }
                // A request not handed over gets no outcome, so it is counted and the wait is
                // skipped.
                if (rc != 0) {
                    std::fprintf(stderr, "%s: %s request not handed over (0x%x)\n", tag, kind.c_str(), rc);
                    ++lost;
                    continue;
                }
                // The requester's wait: its outcome shows in the status file
                // (which keeps the last 32: under this load it may scroll out
                // unseen; the daemon's own lines are judged at the end).
                const StatusOutcome *seen = nullptr;
                // At least 20 s in all (10000 passes of 2 ms). Running out of passes is no failure
                // here, as the log decides later.
                for (int w = 0; w < 10000 && seen == nullptr; ++w) {
                    std::vector<StatusOutcome> all = status_outcomes(status_text());
                    for (const StatusOutcome &o : all) {
                        // A switch is matched by kind alone, as its outcome bears the program's
                        // name: another requester's later switch ends this wait too.
                        if (o.seq > start && o.kind == kind && (kind == "netmode" || o.tag == tag)) {
                            seen = &o;
                            break;
                        }
                    }
                    // With start = 100, an oldest kept outcome of 101 means nothing is gone, while
                    // 105 means 101 to 104 have scrolled out and ours may be among them. Waiting
                    // on could then be in vain.
                    if (seen == nullptr && !all.empty() && all.front().seq > start + 1 &&
                        (kind == "netmode" || std::all_of(all.begin(), all.end(), [&](const StatusOutcome &o) {
                             return o.kind != kind || o.tag != tag;
                         }))) {
                        ++unseen;
                        break;
                    }
                    usleep(2000);
                }
            }
            std::fprintf(stderr, "p%d: %d outcomes scrolled out before they were read\n", p, unseen);
            // An exit status keeps only 8 bits: 256 lost requests would read as 0, a success,
            // without the cap.
            _exit(lost > 250 ? 250 : lost);
        }
        kids.push_back(k);
    }
    int lost = reap_exit_codes(kids);
    // Only after the last requester has ended, so that the scribbling lasts as long as the load.
    write_file("/tmp/stress-stop", "");
    int scribbled = -1;
    waitpid(scribbler, &scribbled, 0);
    // A scribbler that could not attach exits with 1; without this check the test could pass with
    // nothing scribbled.
    EXPECT_TRUE(WIFEXITED(scribbled) && WEXITSTATUS(scribbled) == 0) << scribbled;
    EXPECT_EQ(lost, 0);
    // Requesters may have stopped waiting before their outcome came, so the log is complete only
    // once the daemon is idle.
    ASSERT_TRUE(wait_idle(30000)) << "no deadlock";
    // Every request taken has its outcome under its own tag: applied, or
    // refused while net mode 2 was in force (its third interface is a bond
    // of devices this sandbox lacks).
    const std::string told = read_file(lines);
    int missing = 0, refused = 0;
    for (int p = 0; p < PROCS; ++p) {
        for (int i = 0; i < each; ++i) {
            if (i % 100 == 50) {
                continue; // switches: tagged with the program's name, below
            }
            // The closing quote and the blank keep p1-1 from matching the line of p1-10.
            const std::string tag = "from 'p" + std::to_string(p) + "-" + std::to_string(i) + "' ";
            size_t at = told.find(tag);
            if (at == std::string::npos) {
                if (++missing < 5) {
                    ADD_FAILURE() << tag << "has no outcome";
                }
                continue;
            }
            // The second half runs only on a refusal, so it counts each one and prints the first.
            // Refusals are reported, not failed.
            if (told.compare(at + tag.size(), 7, "refused") == 0 && ++refused == 1) {
                std::printf("first refusal: %s\n", told.substr(at, told.find('\n', at) - at).c_str());
            }
        }
    }
    EXPECT_EQ(missing, 0);
    size_t switches = 0, switches_applied = 0;
    // A switch's message carries no tag: the outcome names the program that sent it.
    std::string program = read_file("/proc/self/comm");
    while (!program.empty() && program.back() == '\n') {
        program.pop_back();
    }
    for (size_t at = told.find(": netmode request"); at != std::string::npos;
         at = told.find(": netmode request", at + 1)) {
        ++switches;
        // The whole message is compared, so a switch refused, or sent under another program's
        // name, leaves the two counts unequal.
        const std::string applied = ": netmode request from '" + program + "' applied (0x0)";
        switches_applied += told.compare(at, applied.size(), applied) == 0 ? 1 : 0;
    }
    // Equal counts would also hold with no switch at all. The first is sent at i = 50, so a run
    // needs at least 51 requests per process.
    EXPECT_GT(switches, 0u);
    EXPECT_EQ(switches_applied, switches);
    std::printf("%d requests refused, %zu switches\n", refused, switches);

    // Back to net mode 1 for the checks.
    uint8_t mode = 9;
    ASSERT_EQ(murb_tarmel_netmgetmode(&mode), 0u);
    // Odd p asked for mode 1 and even p for 0, so the mode left over depends on whose switch came
    // last.
    if (mode != 0) {
        ASSERT_EQ(murb_tarmel_netmsetmode(0), 0u);
        ASSERT_TRUE(wait_idle());
    }

    // One last request each: the copies for readers are then the daemon's own.
    for (uint8_t id : {uint8_t(1), uint8_t(3)}) {
        TARMEL_IFCONF req = request();
        set_text(req.ifIPv4.szDNS3, 16, "10.99.99.99");
        ASSERT_EQ(murb_tarmel_ifconfset(id, &req, "last"), 0u);
        ASSERT_TRUE(wait_idle());
    }
    TARMEL_GLBCONF last;
    uint16_t size = sizeof last;
    murb_tarmel_glbconfdatainit(&last, &size);
    last.u8V6DNSPref = 2;
    ASSERT_EQ(murb_tarmel_glbconfset(&last, "last"), 0u);
    ASSERT_TRUE(wait_idle());

    // Records, file and kernel agree.
    for (uint8_t id : {uint8_t(1), uint8_t(3)}) {
        SCOPED_TRACE(int(id));
        TARMEL_IFCONF r = current(id);
        EXPECT_EQ(r.u8ConfigID, id);
        TARMEL_IFCONF f {};
        // The file's copy is loaded by the ID the record itself names, which is why that ID is
        // checked first.
        ASSERT_EQ(tarmel_netconfig_load_netconfig(r.u8ConfigID, &f), 0u);
        EXPECT_STREQ(r.ifIPv4.szDNS2, f.ifIPv4.szDNS2);
        EXPECT_EQ(std::string(r.ifIPv4.szDNS2).rfind("10.", 0), 0u);
        EXPECT_EQ(r.ifDev.MTU, f.ifDev.MTU);
        EXPECT_EQ(r.ifVlan.u16ID, f.ifVlan.u16ID);
        EXPECT_STREQ(r.ifIPv4.addr, f.ifIPv4.addr);
        std::string dev = r.szDevName;
        EXPECT_NE(kernel("ip link show dev " + dev).find("mtu " + std::to_string(r.ifDev.MTU)), std::string::npos);
        if ((r.ifIPv4.DHCP & 0x80) == 0 && r.ifIPv4.addr[0] != '\0') {
            EXPECT_NE(kernel("ip -4 addr show dev " + dev).find(std::string("inet ") + r.ifIPv4.addr + "/"),
                      std::string::npos);
        }
    }
    // The test sets no MTU in its requests, so another value here would point to a scribbled one
    // that was taken over.
    EXPECT_EQ(current(1).ifDev.MTU, before1.ifDev.MTU);
    TARMEL_GLBCONF g {}, gf {};
    ASSERT_EQ(murb_tarmel_glbconfget(&g), 0u);
    ASSERT_EQ(tarmel_netconfig_load_global(&gf), 0u);
    EXPECT_STREQ(g.szDomainName, gf.szDomainName);
    // The last request set no domain name of its own, so this one has to come from a global
    // request made under load.
    EXPECT_NE(std::string(gf.szDomainName).find(".example"), std::string::npos);
    EXPECT_STREQ(g.szHostName, gf.szHostName);
}
