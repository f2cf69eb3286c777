// The chaos soak: rounds of requests from the real front ends (tarmelctl,
// tarmel-lancontrol, and curl against tarmel-redfish), 1 to 32 at once,
// against the real daemon while one fault strikes at a random moment - the
// daemon killed or stopped, a client killed or stopped, the configuration
// directory read-only, full, or replaced by a new one, a directory or a
// stray line in the file's place, the kernel changed behind the daemon, a
// trial left to run out. After every round: the files load, the stored
// checksum names the file's text, every acknowledged request is in the file
// and the kernel (or a concurrent or later unacknowledged one is), no
// report (the status file, Redfish) claims what the kernel does not hold,
// no DHCP client is left without its daemon, and a new request from each
// front end succeeds.
//
//   TARMEL_SOAK_SECONDS  how long it runs (default 20; README: an hour)
//   TARMEL_SOAK_SEED     the seed (default: random, printed)
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "../e2e/status_reader.hpp"
#include "../redfish/redfish_fixture.hpp"

using namespace tarmel_test;
using Clock = std::chrono::steady_clock;

namespace {

// The configuration directory lives on a small filesystem of its own, so
// that it can be filled up and the directory replaced by a rename.
const std::string CONF_FS = "/etc/sysconfig";
constexpr const char *CONF_FS_SIZE = "4m";
const std::string CONF_DIR = CONF_FS + "/network_config";
const std::string NETCONFIG = CONF_DIR + "/net_config.ini";
const std::string FILLER = CONF_FS + "/filler";
constexpr int DEFAULT_SECONDS = 20;
constexpr int CLIENT_TIMEOUT_MS = 40000;
constexpr int RECOVERY_BOUND_MS = 30000;
constexpr int TRIAL_SECONDS = 10;
// Most rounds have 1 to 3 clients; one in CROWD_ONE_IN has up to CROWD_MAX.
constexpr int CROWD_ONE_IN = 4;
constexpr int CROWD_MAX = 32;
// How long the daemon may take to mend a kernel changed behind it.
constexpr int AGREE_WAIT_MS = 5000;

// (TrialRunsOut last: a round too close to the end leaves it out.)
enum class Fault {
    KillDaemon,
    StopDaemon,
    KillClient,
    StopClient,
    ReadOnlyDir,
    FullDir,
    ReplacedDir,
    DirectoryAtPath,
    StrayLine,
    KernelChange,
    TrialRunsOut
};
constexpr std::array<const char *, 11> FAULT_NAMES = {
    "daemon SIGKILL", "daemon SIGSTOP",    "client SIGKILL", "client SIGSTOP", "read-only dir", "full dir",
    "replaced dir",   "directory at path", "stray line",     "kernel change",  "trial runs out"};

std::string tool(const char *name)
{
    return std::string(TARMEL_BINARY_DIR) + "/tools/" + name;
}

// output: a file for the standard output ("" for none).
pid_t spawn(const std::vector<std::string> &args, const std::string &output = {})
{
    std::vector<char *> argv;
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, output.empty() ? "/dev/null" : output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// The exit code; -1 when killed or not ended within the bound (then killed).
int reap(pid_t pid, int timeout_ms)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    for (;;) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        if (Clock::now() >= end) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

bool has(const std::string &text, const std::string &needle)
{
    return text.find(needle) != std::string::npos;
}

long ms_since(Clock::time_point t)
{
    return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

enum class Via { Ctl, Lan, Redfish };

// A request of a client: which value of which setting it asks for, and
// through which front end.
struct Ask {
    Ask(int i, std::string f, std::string v, Via w) : ifid(i), field(std::move(f)), value(std::move(v)), via(w) {}
    int ifid;
    std::string field; // "mtu" or "ipv4"
    std::string value;
    Via via;
    pid_t pid = -1;
    std::string answer; // Redfish: the file curl writes the HTTP status to
    std::string key() const { return std::to_string(ifid) + ":" + field; }
};

const char *redfish_member(int ifid)
{
    return ifid == 1 ? "eth0" : "eth1";
}

} // namespace

class Soak : public RedfishTest {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run("mount -t tmpfs -o size=" + std::string(CONF_FS_SIZE) + ",mode=0755 soak-conf " + CONF_FS +
                      " && mkdir -p " + CONF_DIR),
                  0);
        RedfishTest::SetUp();
    }
    void TearDown() override
    {
        RedfishTest::TearDown();
        run("umount " + CONF_FS);
    }

    std::mt19937 rng_;
    // Per "if:field": the values the file may hold (the last acknowledged
    // one and every later unacknowledged one).
    std::map<std::string, std::set<std::string>> may_;
    int violations_ = 0;
    unsigned answers_ = 0;

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    void violation(const std::string &what)
    {
        ++violations_;
        ADD_FAILURE() << "violation: " << what;
    }

    Ask make_ask()
    {
        const int kind = pick(0, 3);
        if (kind == 2) {
            return {1, "ipv4", "192.168.10." + std::to_string(pick(40, 49)), Via::Lan};
        }
        const int ifid = kind == 0 || (kind == 3 && pick(0, 1) == 0) ? 1 : 3;
        return {ifid, "mtu", std::to_string(pick(1280, 1500)), kind == 3 ? Via::Redfish : Via::Ctl};
    }

    pid_t send(Ask &a, int trial_s = 0)
    {
        if (a.via == Via::Lan) {
            // The IPMI front end sets interface 1's address.
            a.pid = spawn({tool("tarmel-lancontrol"), std::to_string(a.ifid), "set", "ip_addr", a.value});
        } else if (a.via == Via::Redfish) {
            std::string body = "{\"MTUSize\": " + a.value;
            if (trial_s > 0) {
                body += ", \"Oem\": {\"Tarmel\": {\"TrialSeconds\": " + std::to_string(trial_s) + "}}";
            }
            body += "}";
            a.answer = "/tmp/soak-redfish-" + std::to_string(answers_++);
            a.pid = spawn({"/usr/bin/curl", "-sk", "--max-time", std::to_string(CLIENT_TIMEOUT_MS / 1000), "-o",
                           "/dev/null", "-w", "%{http_code}", "-u", ADMIN, "-X", "PATCH", "-H",
                           "Content-Type: application/json", "--data-binary", body,
                           "https://127.0.0.1:" + std::to_string(REDFISH_PORT) +
                               "/redfish/v1/Managers/bmc/EthernetInterfaces/" + redfish_member(a.ifid)},
                          a.answer);
        } else if (trial_s > 0) {
            a.pid = spawn({tool("tarmelctl"), "--wait", "--trial", std::to_string(trial_s), "set",
                           std::to_string(a.ifid), "mtu", a.value});
        } else {
            a.pid = spawn({tool("tarmelctl"), "--wait", "set", std::to_string(a.ifid), "mtu", a.value});
        }
        may_[a.key()].insert(a.value);
        return a.pid;
    }

    // The client's end: true when it acknowledged the request (tarmelctl
    // and tarmel-lancontrol exit 0, Redfish answers 200).
    static bool reap_ask(const Ask &a)
    {
        const int rc = reap(a.pid, CLIENT_TIMEOUT_MS + 5000);
        if (a.via != Via::Redfish) {
            return rc == 0;
        }
        const std::string code = read_file(a.answer);
        remove_file(a.answer);
        return rc == 0 && code == "200";
    }

    // An acknowledged request: its value is the only one the file may hold.
    void acknowledged(const Ask &a) { may_[a.key()] = {a.value}; }

    void seed_expectations()
    {
        for (int id : {1, 3}) {
            TARMEL_IFCONF r {};
            ASSERT_EQ(tarmel_netconfig_load_netconfig(id, &r), 0u);
            may_[std::to_string(id) + ":mtu"] = {std::to_string(r.ifDev.MTU)};
            if (id == 1) {
                may_["1:ipv4"] = {r.ifIPv4.addr};
            }
        }
    }

    void ensure_daemon()
    {
        if (pid_ > 0) {
            kill(pid_, SIGCONT);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
            }
        }
        if (pid_ <= 0) {
            start_daemon();
        }
    }

    // File and kernel hold the same MTUs and address of interface 1.
    void check_agreement(int round, const char *fault)
    {
        const std::string at = "round " + std::to_string(round) + " (" + fault + "), before a new request: ";
        for (int id : {1, 3}) {
            TARMEL_IFCONF r {};
            if (tarmel_netconfig_load_netconfig(id, &r) != 0) {
                continue; // (the full check names it)
            }
            const char *dev = id == 1 ? "eth0" : "eth1";
            const std::string mtu = std::to_string(r.ifDev.MTU);
            if (!wait_until([&] { return has(kernel(std::string("ip link show dev ") + dev), "mtu " + mtu + " "); },
                            AGREE_WAIT_MS)) {
                violation(at + dev + " does not have the file's MTU " + mtu + ": " +
                          kernel(std::string("ip link show dev ") + dev));
            }
            if (id == 1 && !wait_until([&] { return has(kernel("ip -4 addr show dev eth0"), std::string("inet ") + r.ifIPv4.addr + "/"); },
                                       AGREE_WAIT_MS)) {
                violation(at + "eth0 does not hold the file's address " + r.ifIPv4.addr + ": " +
                          kernel("ip -4 addr show dev eth0"));
            }
        }
    }

    // The checks after a round; true when all hold.
    bool check_round(int round)
    {
        const int before = violations_;
        const std::string at = "round " + std::to_string(round) + ": ";
        TARMEL_INI_STATE st {};
        tarmel_ini_file_state(NETCONFIG.c_str(), &st);
        if (st.u8Refused != 0) {
            violation(at + "net_config.ini is still refused after a good save: " + st.szLine);
        }
        for (int id : {1, 2, 3}) {
            TARMEL_IFCONF r {};
            if (tarmel_netconfig_load_netconfig(id, &r) != 0) {
                violation(at + "section ifconfig-" + std::to_string(id) + " does not load");
                continue;
            }
            if (id == 2) {
                if (std::string(r.ifIPv4.addr) != "169.254.0.17") {
                    violation(at + "usb0's address in the file is " + r.ifIPv4.addr);
                }
                continue;
            }
            const std::string mtu = std::to_string(r.ifDev.MTU);
            const auto &may_mtu = may_[std::to_string(id) + ":mtu"];
            if (may_mtu.count(mtu) == 0) {
                violation(at + "interface " + std::to_string(id) + " MTU in the file is " + mtu +
                          ", no request asked for it");
            }
            const char *dev = id == 1 ? "eth0" : "eth1";
            if (!has(kernel(std::string("ip link show dev ") + dev), "mtu " + mtu + " ")) {
                violation(at + std::string(dev) + " does not have the file's MTU " + mtu);
            }
            if (id == 1) {
                const std::string addr = r.ifIPv4.addr;
                if (may_["1:ipv4"].count(addr) == 0) {
                    violation(at + "interface 1 address in the file is " + addr + ", no request asked for it");
                }
                if (!has(kernel("ip -4 addr show dev eth0"), "inet " + addr + "/")) {
                    violation(at + "eth0 does not hold the file's address " + addr);
                }
            }
        }
        std::string text = read_file(NETCONFIG);
        char crc[16];
        std::snprintf(crc, sizeof crc, "0x%08x", static_cast<unsigned>(calcrc32(text.data(), text.size())));
        if (store_get("net_conf_crc") != crc) {
            violation(at + "stored checksum " + store_get("net_conf_crc") + " does not name the file's text " + crc);
        }
        const std::string status = status_text();
        for (int id : {1, 2}) {
            const DaemonInterface i = status_interface(status, id);
            if (i.state != "applied") {
                violation(at + "reported: " + interface_text(i));
            }
        }
        // Redfish reports what the kernel holds.
        for (int id : {1, 3}) {
            TARMEL_IFCONF r {};
            if (tarmel_netconfig_load_netconfig(id, &r) != 0) {
                continue;
            }
            const Http h = get(std::string("/redfish/v1/Managers/bmc/EthernetInterfaces/") + redfish_member(id), ADMIN);
            const nlohmann::json j = h.json();
            if (h.status != 200 || !j.is_object()) {
                violation(at + "Redfish did not show " + redfish_member(id) + ": " + std::to_string(h.status));
                continue;
            }
            if (j.value("MTUSize", -1) != static_cast<int>(r.ifDev.MTU)) {
                violation(at + "Redfish says " + redfish_member(id) + " MTU " + std::to_string(j.value("MTUSize", -1)) +
                          ", the file and kernel " + std::to_string(r.ifDev.MTU));
            }
            if (id == 1) {
                bool shown = false;
                for (const auto &a : j.value("IPv4Addresses", nlohmann::json::array())) {
                    shown = shown || (a.is_object() && a.value("Address", "") == std::string(r.ifIPv4.addr));
                }
                if (!shown) {
                    violation(at + "Redfish does not show eth0's address " + r.ifIPv4.addr + ": " +
                              j.value("IPv4Addresses", nlohmann::json::array()).dump());
                }
            }
        }
        // Every DHCP client runs under the daemon that runs now.
        std::string ps;
        run("ps -eo pid=,ppid=,comm=", &ps);
        std::istringstream in(ps);
        long pid = 0, ppid = 0;
        std::string comm;
        while (in >> pid >> ppid >> comm) {
            if ((comm == "dhclient" || comm == "udhcpc") && ppid != pid_) {
                violation(at + comm + " (pid " + std::to_string(pid) + ") is not the daemon's child");
            }
        }
        return violations_ == before;
    }
};

TEST_F(Soak, ChaosRounds)
{
    const char *secs_env = std::getenv("TARMEL_SOAK_SECONDS");
    const int seconds = secs_env != nullptr ? std::atoi(secs_env) : DEFAULT_SECONDS;
    const char *seed_env = std::getenv("TARMEL_SOAK_SEED");
    const unsigned seed = seed_env != nullptr ? static_cast<unsigned>(std::strtoul(seed_env, nullptr, 10))
                                              : std::random_device {}();
    std::printf("[ soak ] seed %u, %d s\n", seed, seconds);
    rng_.seed(seed);
    seed_expectations();
    std::array<int, FAULT_NAMES.size()> injected {};
    std::array<long, FAULT_NAMES.size()> worst_ms {};
    std::array<long long, FAULT_NAMES.size()> total_ms {};
    // Per fault, the requests sent during it and how many were acknowledged.
    std::array<int, FAULT_NAMES.size()> sent {};
    std::array<int, FAULT_NAMES.size()> acks {};
    std::array<int, 3> via_sent {};
    std::array<int, 3> via_acks {};
    int crowds = 0;
    size_t most = 0;
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    int round = 0;
    while (Clock::now() < end) {
        ++round;
        const bool trial_fits = end - Clock::now() > std::chrono::seconds(TRIAL_SECONDS + 5);
        Fault f = static_cast<Fault>(pick(0, static_cast<int>(FAULT_NAMES.size()) - (trial_fits ? 1 : 2)));
        const size_t fi = static_cast<size_t>(f);
        ++injected[fi];
        std::vector<Ask> asks;
        // A crowd asks for the same settings at once; a trial round keeps
        // one request per setting (a second one would confirm the trial).
        const bool crowd = f != Fault::TrialRunsOut && pick(1, CROWD_ONE_IN) == 1;
        const int clients = crowd ? pick(4, CROWD_MAX) : pick(1, 3);
        std::set<std::string> targets;
        for (int c = 0; c < clients; ++c) {
            Ask a = make_ask();
            if (targets.insert(a.key()).second || crowd) {
                asks.push_back(a);
            }
        }
        crowds += crowd ? 1 : 0;
        most = std::max(most, asks.size());
        auto send_all = [&] {
            for (Ask &a : asks) {
                send(a, f == Fault::TrialRunsOut && a.field == "mtu" ? TRIAL_SECONDS : 0);
            }
        };
        // A fault of the surroundings stands while the requests come; a
        // kill strikes while they are under way.
        switch (f) {
        case Fault::StopDaemon:
            kill(pid_, SIGSTOP);
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(200, 1500)));
            kill(pid_, SIGCONT);
            break;
        case Fault::FullDir:
            run("dd if=/dev/zero of=" + FILLER + " bs=4k 2>/dev/null");
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(200, 1500)));
            remove_file(FILLER);
            break;
        case Fault::ReplacedDir:
            // As an installer does it: a new directory is made beside the
            // old one and renamed in its place.
            run("cp -a " + CONF_DIR + " " + CONF_DIR + ".new && mv " + CONF_DIR + " " + CONF_DIR + ".old && mv " +
                CONF_DIR + ".new " + CONF_DIR);
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(200, 1500)));
            run("rm -rf " + CONF_DIR + ".old");
            break;
        case Fault::ReadOnlyDir:
            run("mount --bind " + CONF_DIR + " " + CONF_DIR + " && mount -o remount,bind,ro " + CONF_DIR);
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(200, 1500)));
            run("umount " + CONF_DIR);
            break;
        case Fault::DirectoryAtPath:
            run("mv " + NETCONFIG + " " + NETCONFIG + ".away && mkdir " + NETCONFIG);
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(200, 1500)));
            run("rmdir " + NETCONFIG + " && mv " + NETCONFIG + ".away " + NETCONFIG);
            break;
        case Fault::StrayLine:
            run("echo 'garbage line' >> " + NETCONFIG);
            if (pick(0, 1) == 1) {
                stop_daemon(SIGTERM); // and a start with it
                start_daemon();
            }
            send_all();
            break;
        case Fault::KillDaemon:
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
            stop_daemon(SIGKILL);
            break;
        case Fault::KillClient:
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
            kill(asks.front().pid, SIGKILL);
            break;
        case Fault::StopClient: {
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
            const pid_t c = asks[static_cast<size_t>(pick(0, static_cast<int>(asks.size()) - 1))].pid;
            kill(c, SIGSTOP);
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(200, 1500)));
            kill(c, SIGCONT);
            break;
        }
        case Fault::KernelChange:
            send_all();
            std::this_thread::sleep_for(std::chrono::milliseconds(pick(0, 40)));
            run(pick(0, 1) == 0 ? "ip addr flush dev eth0" : "ip link set eth0 mtu 1300");
            break;
        case Fault::TrialRunsOut:
            send_all();
            break;
        }
        auto fault_end = Clock::now();
        ensure_daemon();
        // Per setting, the values asked for in this round: once one of them
        // is acknowledged, the file holds one of them (the requests ran at
        // once, an unacknowledged one may have come last).
        std::map<std::string, std::set<std::string>> asked;
        std::set<std::string> acked;
        for (Ask &a : asks) {
            asked[a.key()].insert(a.value);
            const bool trial = f == Fault::TrialRunsOut && a.field == "mtu";
            const bool ok = reap_ask(a);
            ++sent[fi];
            ++via_sent[static_cast<size_t>(a.via)];
            acks[fi] += ok ? 1 : 0;
            via_acks[static_cast<size_t>(a.via)] += ok ? 1 : 0;
            if (ok && !trial) {
                acked.insert(a.key());
            }
        }
        for (const std::string &k : acked) {
            may_[k] = asked[k];
        }
        if (f == Fault::TrialRunsOut) {
            // Left to run out: what the trial replaced comes back. (Its
            // value stays among the ones the file may hold until a later
            // request is acknowledged.)
            std::this_thread::sleep_for(std::chrono::seconds(TRIAL_SECONDS + 1));
            fault_end = Clock::now(); // (recovery counts from past the deadline)
        }
        // Before any new request: what the daemon holds in the kernel is
        // what the file says (nothing half applied).
        if (wait_idle()) {
            check_agreement(round, FAULT_NAMES[fi]);
        }
        // Recovery: a new request from each front end succeeds, then the checks hold.
        bool recovered = false;
        while (!recovered && ms_since(fault_end) < RECOVERY_BOUND_MS) {
            Ask mtu {1, "mtu", std::to_string(pick(1280, 1500)), Via::Ctl};
            Ask addr {1, "ipv4", "192.168.10." + std::to_string(pick(40, 49)), Via::Lan};
            Ask rf {3, "mtu", std::to_string(pick(1280, 1500)), Via::Redfish};
            bool ok = true;
            for (Ask *a : {&mtu, &addr, &rf}) {
                send(*a);
                ok = ok && reap_ask(*a);
                if (!ok) {
                    break;
                }
                acknowledged(*a);
            }
            if (ok) {
                recovered = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            }
        }
        const long took = ms_since(fault_end);
        if (!recovered) {
            violation("round " + std::to_string(round) + " (" + FAULT_NAMES[fi] + "): no request succeeded within " +
                      std::to_string(RECOVERY_BOUND_MS) + " ms");
        }
        ASSERT_TRUE(wait_idle()) << log_text();
        check_round(round);
        worst_ms[fi] = std::max(worst_ms[fi], took);
        total_ms[fi] += took;
        if (violations_ > 0 && std::getenv("TARMEL_SOAK_GO_ON") == nullptr) {
            std::printf("[ soak ] stopped at round %d (seed %u, %s)\n", round, seed, FAULT_NAMES[fi]);
            break;
        }
    }
    std::printf("[ soak ] seed %u: %d rounds, %d violations\n", seed, round, violations_);
    std::printf("[ soak ] %d rounds of 4 to %d clients at once (most: %zu); requests acknowledged during the faults: "
                "tarmelctl %d of %d, tarmel-lancontrol %d of %d, Redfish %d of %d\n",
                crowds, CROWD_MAX, most, via_acks[0], via_sent[0], via_acks[1], via_sent[1], via_acks[2], via_sent[2]);
    for (size_t i = 0; i < FAULT_NAMES.size(); ++i) {
        if (injected[i] > 0) {
            std::printf("[ soak ] %-17s injected %4d, recovery mean %5lld ms, worst %5ld ms; acknowledged %4d of %4d\n",
                        FAULT_NAMES[i], injected[i], total_ms[i] / injected[i], worst_ms[i], acks[i], sent[i]);
        }
    }
    EXPECT_EQ(violations_, 0);
}
