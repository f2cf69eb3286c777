#include "dhcp_client.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/fd.hpp"
#include "lease_hook.hpp"
#include "status_file.hpp"

extern char **environ;

namespace tarmeld {
namespace {

constexpr int STOP_WAIT_MS = 1000;
constexpr int BACKOFF_MAX_S = 30;
constexpr size_t PID_FILE_MAX = 32;
constexpr size_t CMDLINE_MAX = 4096;
constexpr uint32_t HW_ADDR_MAX = 32; // the kernel's MAX_ADDR_LEN

// Looks in fixed directories, in this order, and not in PATH. An empty result makes spawn() refuse
// with a message.
std::string find_client(const char *name)
{
    for (const char *dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (::access(p.c_str(), X_OK) == 0) {
            return p;
        }
    }
    return {};
}

// The hook is this program under the name that selects its hook mode.
std::string hook_link()
{
    char buf[4096];
    // readlink() does not terminate its result, so one byte is left over and the string is built
    // from the length.
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    std::string self(buf, static_cast<size_t>(n));
    ::mkdir(RUN_DIR, 0755);
    ::unlink(DHCP_HOOK_LINK);
    // symlink() fails on an existing name, so the old link is removed first. An empty result makes
    // spawn() refuse.
    return ::symlink(self.c_str(), DHCP_HOOK_LINK) == 0 ? DHCP_HOOK_LINK : std::string();
}

// How long an interface may wait for a lease before tick_lines() reports the fallback as due. The
// variable takes 0 to 3600; with 0 it is due at the first tick without a lease.
std::chrono::seconds fallback_time()
{
    const char *v = std::getenv("TARMELD_DHCP_FALLBACK_S");
    if (v != nullptr && *v != '\0') {
        char *end = nullptr;
        long s = std::strtol(v, &end, 10);
        if (*end == '\0' && s >= 0 && s <= 3600) {
            return std::chrono::seconds(s);
        }
    }
    return std::chrono::seconds(DHCP_FALLBACK_S);
}

// How a client ended, as a reader of the log wants it.
std::string exit_text(bool reaped, int status)
{
    // Without a successful waitpid() there is no status to decode.
    if (!reaped) {
        return "reaped elsewhere";
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

// The words of a process's command line (empty when it is gone).
std::vector<std::string> cmdline_of(pid_t pid)
{
    std::string text;
    const std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
    if (!tarmel::read_whole_file(path.c_str(), text, true, CMDLINE_MAX)) {
        return {};
    }
    std::vector<std::string> words;
    // The kernel ends each word with a NUL: "udhcpc\0-f\0" gives two words, and the last NUL adds
    // no empty third one.
    for (size_t p = 0; p < text.size();) {
        size_t z = text.find('\0', p);
        words.push_back(text.substr(p, z == std::string::npos ? std::string::npos : z - p));
        p = z == std::string::npos ? text.size() : z + 1;
    }
    return words;
}

// A process that is neither gone nor a zombie.
bool alive(pid_t pid)
{
    std::string stat;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    if (!tarmel::read_whole_file(path.c_str(), stat, true, 1024)) {
        return false;
    }
    // The program name stands in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one to find. The state letter is two places on: in "812 (udhcpc) S 1" the ")" is at 11
    // and the S at 13.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

// The device's permanent MAC (ethtool); its present one where the device
// has none (veth, or no SIOCETHTOOL).
bool permanent_mac(const std::string &dev, uint8_t mac[6])
{
    // The name must fit ifr_name with its terminating NUL.
    if (dev.empty() || dev.size() >= IFNAMSIZ) {
        return false;
    }
    tarmel::UniqueFd s(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (s) {
        // The kernel writes the address right behind the struct, so one aligned buffer holds both.
        // The size field tells it the room and comes back as the length of the address.
        alignas(struct ethtool_perm_addr) uint8_t buf[sizeof(struct ethtool_perm_addr) + HW_ADDR_MAX] = {};
        auto *req = reinterpret_cast<struct ethtool_perm_addr *>(buf);
        req->cmd = ETHTOOL_GPERMADDR;
        req->size = HW_ADDR_MAX;
        const uint8_t *addr = buf + sizeof(struct ethtool_perm_addr);
        struct ifreq ifr {};
        std::memcpy(ifr.ifr_name, dev.c_str(), dev.size());
        ifr.ifr_data = reinterpret_cast<char *>(buf);
        // An answer of another length or of all zeros counts as no permanent address, and the
        // present one is read below.
        if (::ioctl(s.get(), SIOCETHTOOL, &ifr) == 0 && req->size == 6 &&
            std::any_of(addr, addr + 6, [](uint8_t b) { return b != 0; })) {
            std::memcpy(mac, addr, 6);
            return true;
        }
    }
    std::string text;
    const std::string path = "/sys/class/net/" + dev + "/address";
    unsigned v[6];
    if (!tarmel::read_whole_file(path.c_str(), text, true, 64) ||
        std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6) {
        return false;
    }
    for (int i = 0; i < 6; ++i) {
        mac[i] = static_cast<uint8_t>(v[i]);
    }
    return true;
}

} // namespace

// The hook link and the client program are looked up once, here. If either is missing the object
// is still made, and each start reports the error.
DhcpClients::DhcpClients(Family family)
    : hook_path_(hook_link()), client_path_(find_client(family == Family::V4 ? "udhcpc" : "dhclient")),
      fallback_(fallback_time()), family_(family)
{
}

std::string DhcpClients::pid_path(const std::string &dev) const
{
    return std::string(RUN_DIR) + (family_ == Family::V4 ? "/udhcpc-" : "/dhclient6-") + dev + ".pid";
}

// Ends clients that an earlier daemon left running, so that two clients do not serve one device.
// Each matching PID file is removed, whether or not its process is still that client.
std::vector<std::string> DhcpClients::end_recorded()
{
    std::vector<std::string> lines;
    const std::string prefix = family_ == Family::V4 ? "udhcpc-" : "dhclient6-";
    // The names are gathered first, so that no file is removed while the directory is being read.
    std::vector<std::string> files;
    if (DIR *d = ::opendir(RUN_DIR)) {
        while (struct dirent *e = ::readdir(d)) {
            std::string n = e->d_name;
            // At least one character must stand between prefix and suffix: "udhcpc-.pid" has 11
            // characters, just 7 + 4, and is passed over.
            if (n.rfind(prefix, 0) == 0 && n.size() > prefix.size() + 4 && n.ends_with(".pid")) {
                files.push_back(std::string(RUN_DIR) + "/" + n);
            }
        }
        ::closedir(d);
    }
    for (const std::string &file : files) {
        std::string text;
        tarmel::FileRead r = tarmel::read_untrusted_file(file.c_str(), text, PID_FILE_MAX);
        ::unlink(file.c_str());
        char *end = nullptr;
        long pid = r == tarmel::FileRead::Ok ? std::strtol(text.c_str(), &end, 10) : 0;
        // Text that is no number gives 0. Values below 1 must not reach kill(), where they name
        // process groups, and neither init nor this daemon is to be signalled.
        if (pid <= 1 || pid == ::getpid()) {
            continue;
        }
        // Only that client, recorded under that file: a PID used again by
        // another process is left alone.
        std::vector<std::string> words = cmdline_of(static_cast<pid_t>(pid));
        const bool is_client = !words.empty() && words[0].substr(words[0].rfind('/') + 1) == name() &&
                               std::find(words.begin(), words.end(), file) != words.end();
        if (!is_client) {
            continue;
        }
        ::kill(static_cast<pid_t>(pid), SIGTERM);
        int waited = 0;
        // These clients are not children of this process, so waitpid() can not tell their end;
        // /proc is polled instead, every 10 ms for about a second.
        for (; waited < STOP_WAIT_MS && alive(static_cast<pid_t>(pid)); waited += 10) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (alive(static_cast<pid_t>(pid))) {
            ::kill(static_cast<pid_t>(pid), SIGKILL);
        }
        lines.push_back(std::string("ended ") + name() + " " + std::to_string(pid) + " left by an earlier daemon (" +
                        file + ")");
    }
    return lines;
}

// Both clients are told to stay in the foreground (-d, -f). The PID from fork() is then the
// client's own, and its end is seen by waitpid().
std::vector<std::string> DhcpClients::client_args(const Client &c) const
{
    if (family_ == Family::V6) {
        return {client_path_, "-6", "-d", "-sf", hook_path_, "-lf", std::string(RUN_DIR) + "/dhclient6-" + c.dev + ".leases",
                "-pf", pid_path(c.dev), c.dev};
    }
    // Three seconds for an offer (servers probe the address first), four
    // tries, then a pause of three seconds.
    std::vector<std::string> args = {client_path_, "-f", "-i", c.dev, "-s", hook_path_, "-p", pid_path(c.dev),
                                     "-t", "4",    "-T", "3",   "-A", "3"};
    if (!c.hostname.empty()) {
        args.push_back("-x");
        args.push_back("hostname:" + c.hostname);
    }
    return args;
}

// The DHCPv6 client takes its DUID from the lease file it is given: a
// fresh one holding just the BMC's DUID. The hook learns it from
// dhcp6_duid_path().
std::string DhcpClients::prepare_duid(const Client &c)
{
    std::string text;
    tarmel::read_whole_file(DUID_STORE_PATH, text, true, DUID_STORE_MAX);
    DuidStore store = DuidStore::parse(text);
    DuidSources src;
    uint8_t random[DUID_EN_ID_BYTES] = {};
    // Never waits for the entropy pool (early at boot): without random
    // bytes only a DUID-EN still to be made fails, and is tried again.
    if (::getrandom(random, sizeof random, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof random)) {
        src.random = random;
    }
    src.now = std::time(nullptr);
    // These forms need a DUID to be made or looked up, which takes the MAC. A DUID written out in
    // full does not, so a missing MAC is no error there.
    const bool keyword = c.duid.empty() || c.duid.rfind("DUID-", 0) == 0 || c.duid == "0:0:0:0:0:0";
    if (keyword && !permanent_mac(c.dev, src.mac)) {
        return "no MAC of " + c.dev + " for the DUID";
    }
    DuidChoice choice = choose_duid(c.duid, src, store);
    if (!choice.error.empty()) {
        return choice.error;
    }
    // A new DUID is stored before the client gets it. If it can not be kept the start fails, so
    // that no server sees a DUID that the next start would not know.
    if (choice.stored) {
        ::mkdir("/var/lib/tarmel", 0755);
        if (!tarmel::replace_file_atomically(DUID_STORE_PATH, store.text(), 0644)) {
            return std::string("DUID not kept in ") + DUID_STORE_PATH + ": " + std::strerror(errno);
        }
    }
    const std::string lease = "default-duid \"" + dhclient_duid_string(choice.duid) + "\";\n";
    const std::string lease_path = std::string(RUN_DIR) + "/dhclient6-" + c.dev + ".leases";
    if (!tarmel::replace_file_atomically(lease_path.c_str(), lease, 0600) ||
        !tarmel::replace_file_atomically(dhcp6_duid_path(c.dev).c_str(), duid_text(choice.duid) + "\n", 0644)) {
        return "DUID not handed to the client: " + std::string(std::strerror(errno));
    }
    return {};
}

// Starts the client and waits until its program runs or exec has failed. On success c.pid and
// c.out are set and the result is empty; on an error c stays as it was.
std::string DhcpClients::spawn(Client &c)
{
    if (client_path_.empty()) {
        return std::string("no ") + name() + " found";
    }
    if (hook_path_.empty()) {
        return std::string("hook ") + DHCP_HOOK_LINK + " not made";
    }
    if (family_ == Family::V6) {
        std::string err = prepare_duid(c);
        if (!err.empty()) {
            return err;
        }
    }
    std::vector<std::string> args = client_args(c);
    std::vector<char *> argv;
    // argv points into the strings of args, so args must not change or go away before the exec.
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) {
        return std::string(name()) + " not started: " + std::strerror(errno);
    }
    tarmel::UniqueFd rd(pipefd[0]), wr(pipefd[1]);
    // Closed by a successful exec; else the child writes its errno there.
    int execfd[2];
    if (::pipe2(execfd, O_CLOEXEC) != 0) {
        return std::string(name()) + " not started: " + std::strerror(errno);
    }
    tarmel::UniqueFd exec_rd(execfd[0]), exec_wr(execfd[1]);
    tarmel::UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Taken before the fork, for the child to compare with getppid().
    const pid_t parent = ::getpid();
    // Everything the child needs is made before the fork: between fork and
    // exec only async-signal-safe calls.
    const char *path = client_path_.c_str();
    sigset_t none;
    sigemptyset(&none);
    pid_t pid = ::fork();
    if (pid < 0) {
        return std::string(name()) + " not started: " + std::strerror(errno);
    }
    if (pid == 0) {
        auto fail = [&](int err) {
            (void)!::write(exec_wr.get(), &err, sizeof err);
            _exit(127);
        };
        if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
            fail(errno);
        }
        if (::getppid() != parent) {
            _exit(127); // the daemon died before the death signal was armed
        }
        // The daemon blocks its stop signals and ignores SIGPIPE: the
        // client starts with neither.
        for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) {
            ::signal(sig, SIG_DFL);
        }
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // dup2() makes copies without the close-on-exec flag, so these three stay open in the
        // client. Without /dev/null the daemon's own stdin is kept.
        if ((null && ::dup2(null.get(), STDIN_FILENO) < 0) || ::dup2(wr.get(), STDOUT_FILENO) < 0 ||
            ::dup2(wr.get(), STDERR_FILENO) < 0) {
            fail(errno);
        }
        // Every other descriptor of the daemon closes on exec.
        const unsigned keep = static_cast<unsigned>(exec_wr.get());
        ::syscall(SYS_close_range, 3U, keep - 1, 0U);
        ::syscall(SYS_close_range, keep + 1, ~0U, 0U);
        ::execve(path, argv.data(), environ);
        fail(errno);
    }
    // The parent must give up its write ends: with them open, the read below would not see the end
    // of the exec pipe, nor take_output() the end of the client's output.
    wr.reset();
    exec_wr.reset();
    // Back when the client runs its own program (or could not).
    int child_errno = 0;
    ssize_t got;
    // Blocks until the exec closes the pipe, which reads as 0 bytes, or the child sends its errno.
    while ((got = ::read(exec_rd.get(), &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    if (got > 0) {
        // The child that could not exec has ended; it is reaped here so that no zombie stays.
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        return std::string(name()) + " not started: " + std::strerror(child_errno);
    }
    ::fcntl(rd.get(), F_SETFL, O_NONBLOCK);
    c.pid = pid;
    // From here on the descriptor belongs to c, and take_output() closes it when called with all
    // set.
    c.out = rd.release();
    c.partial.clear();
    // Recorded by the daemon at once (the client writes the same file).
    if (!tarmel::replace_file_atomically(pid_path(c.dev).c_str(), std::to_string(pid) + "\n", 0644)) {
        pending_lines_.push_back(pid_path(c.dev) + " not written: " + std::strerror(errno));
    }
    return {};
}

// Asks start_allowed_, if one is set, before starting. A refusal is no error: the client is marked
// held, the log line is queued once, and start_held() tries again later.
std::string DhcpClients::start(Client &c)
{
    if (start_allowed_ && !start_allowed_(c.dev)) {
        if (!c.held) {
            pending_lines_.push_back(std::string(name()) + " on " + c.dev +
                                     " waits for a link-local address that passed duplicate address detection");
        }
        c.held = true;
        return {};
    }
    c.held = false;
    return spawn(c);
}

// Cuts the client's output into lines for output_. An unfinished line waits in c.partial for the
// next call; with all set it is handed out as it is and the pipe is closed.
void DhcpClients::take_output(Client &c, bool all)
{
    if (c.out < 0) {
        return;
    }
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(c.out, buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Either nothing more to read now (the pipe does not block) or the end of the output.
        if (n <= 0) {
            break;
        }
        c.partial.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = c.partial.find('\n')) != std::string::npos || c.partial.size() >= CLIENT_LINE_MAX) {
            // A line longer than CLIENT_LINE_MAX is handed out in pieces, so partial can not grow
            // without bound. The newline is removed only when it ends this piece: "ab\ncd" gives
            // "ab" and leaves "cd".
            size_t len = std::min(nl == std::string::npos ? c.partial.size() : nl, CLIENT_LINE_MAX);
            std::string line = c.partial.substr(0, len);
            c.partial.erase(0, nl != std::string::npos && nl <= len ? len + 1 : len);
            if (!line.empty()) {
                output_.push_back(std::string(name()) + " " + c.dev + ": " + line);
            }
        }
    }
    if (all) {
        if (!c.partial.empty()) {
            output_.push_back(std::string(name()) + " " + c.dev + ": " + c.partial);
        }
        c.partial.clear();
        ::close(c.out);
        c.out = -1;
    }
}

// Ends the client and waits until it is gone: about a second for SIGTERM to work, then SIGKILL.
// Blocks the caller meanwhile.
void DhcpClients::kill_and_reap(Client &c)
{
    if (c.pid <= 0) {
        return;
    }
    ::kill(c.pid, SIGTERM);
    bool reaped = false;
    for (int waited = 0; waited < STOP_WAIT_MS && !reaped; waited += 10) {
        pid_t r = ::waitpid(c.pid, nullptr, WNOHANG);
        // ECHILD means that somebody else has reaped it, so there is nothing left to wait for.
        reaped = r == c.pid || (r < 0 && errno == ECHILD);
        if (!reaped) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    if (!reaped) {
        ::kill(c.pid, SIGKILL);
        while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    // Read after the client has ended, so that its last words are not lost.
    take_output(c, true);
    ::unlink(pid_path(c.dev).c_str());
    c.pid = -1;
}

// Makes the client of an interface match the request. It may be called again with the same values:
// a running or held client is left alone. One that is down between restarts is started at once,
// without waiting for its back-off.
std::string DhcpClients::ensure(int abs, const std::string &dev, const std::string &hostname, const std::string &duid)
{
    if (!valid(abs)) {
        return "no such interface";
    }
    // The name goes into file names under RUN_DIR.
    if (dev.empty() || dev.size() >= IFNAMSIZ || dev.find('/') != std::string::npos || dev[0] == '.') {
        return "device name \"" + dev.substr(0, IFNAMSIZ) + "\" not usable";
    }
    Client &c = c_[abs - 1];
    if (c.wanted && (c.pid > 0 || c.held) && c.dev == dev && c.hostname == hostname && c.duid == duid) {
        return {};
    }
    // With a new host name or DUID on the same device the client restarts, but the lease state and
    // the fallback clock go on. Another device begins afresh.
    bool same_dev = c.wanted && c.dev == dev;
    kill_and_reap(c);
    if (!same_dev) {
        c.leased = false;
        c.fallback_reported = false;
        c.waiting_since = Clock::now();
    }
    c.wanted = true;
    c.dev = dev;
    c.hostname = hostname;
    c.duid = duid;
    c.failures = 0;
    std::string err = start(c);
    if (!err.empty()) {
        // The slot stays wanted, so tick_lines() tries again after a second.
        c.next_start = Clock::now() + std::chrono::seconds(1);
    }
    return err;
}

// To be called when a held client may be allowed to start. If start_allowed_ still refuses, the
// client stays held and no line is added.
std::vector<std::string> DhcpClients::start_held()
{
    std::vector<std::string> lines;
    for (Client &c : c_) {
        if (c.wanted && c.held && c.pid <= 0) {
            std::string err = start(c);
            if (!err.empty()) {
                lines.push_back(c.dev + ": " + err);
                // tick_lines() passes over held clients; clearing the mark hands the next try to
                // it, 30 s from now.
                c.held = false;
                c.next_start = Clock::now() + std::chrono::seconds(BACKOFF_MAX_S);
            }
        }
    }
    return lines;
}

void DhcpClients::stop(int abs)
{
    if (!valid(abs)) {
        return;
    }
    Client &c = c_[abs - 1];
    // Must come before the slot is reset, which forgets the PID and the descriptor.
    kill_and_reap(c);
    if (family_ == Family::V6 && !c.dev.empty()) {
        ::unlink(dhcp6_duid_path(c.dev).c_str());
    }
    c = Client();
}

void DhcpClients::stop_all()
{
    for (int abs = 1; abs <= TARMEL_MAX_IF; ++abs) {
        stop(abs);
    }
}

bool DhcpClients::renew(int abs)
{
    if (family_ != Family::V4 || !valid(abs) || c_[abs - 1].pid <= 0) {
        return false;
    }
    return ::kill(c_[abs - 1].pid, SIGUSR1) == 0;
}

void DhcpClients::lease_taken(int abs)
{
    if (valid(abs)) {
        c_[abs - 1].leased = true;
        c_[abs - 1].failures = 0; // a client that serves starts its back-off afresh
    }
}

void DhcpClients::lease_lost(int abs)
{
    // Counts only if a lease was there: a repeated report must not set the fallback clock back to
    // its start.
    if (valid(abs) && c_[abs - 1].leased) {
        c_[abs - 1].leased = false;
        c_[abs - 1].fallback_reported = false;
        c_[abs - 1].waiting_since = Clock::now();
    }
}

// One round over all wanted clients. Replaces the contents of lines with the messages queued since
// the last round and adds its own. Returns the interfaces whose IPv4 fallback has just become due.
std::vector<int> DhcpClients::tick_lines(std::vector<std::string> &lines)
{
    lines.swap(pending_lines_);
    pending_lines_.clear();
    std::vector<int> due;
    auto now = Clock::now();
    for (int abs = 1; abs <= TARMEL_MAX_IF; ++abs) {
        Client &c = c_[abs - 1];
        if (!c.wanted) {
            continue;
        }
        // Emptied in each round, also while the client runs: a full pipe would block the client in
        // its write.
        take_output(c, false);
        if (c.pid > 0) {
            int status = 0;
            pid_t r = ::waitpid(c.pid, &status, WNOHANG);
            if (r == c.pid || (r < 0 && errno == ECHILD)) {
                const bool reaped = r == c.pid;
                take_output(c, true);
                c.pid = -1;
                ++c.failures;
                // The pause doubles with each failure: 1, 2, 4, 8, 16 s, then 32 cut to 30. The
                // shift stops at 5, so a large count can not overflow it.
                int backoff = std::min(BACKOFF_MAX_S, 1 << std::min(c.failures - 1, 5));
                c.next_start = now + std::chrono::seconds(backoff);
                lines.push_back(std::string(name()) + " on " + c.dev + " ended (" + exit_text(reaped, status) +
                                "); restarting in " + std::to_string(backoff) + " s");
            }
        }
        if (c.pid <= 0 && !c.held && now >= c.next_start) {
            std::string err = start(c);
            if (!err.empty()) {
                lines.push_back(c.dev + ": " + err);
                // A client that could not even be started waits the full 30 s.
                c.next_start = now + std::chrono::seconds(BACKOFF_MAX_S);
            }
        }
        // Reported once for each wait; lease_lost() or a change of device arms it again.
        if (family_ == Family::V4 && !c.leased && !c.fallback_reported && now - c.waiting_since >= fallback_) {
            c.fallback_reported = true;
            due.push_back(abs);
        }
    }
    return due;
}

} // namespace tarmeld
