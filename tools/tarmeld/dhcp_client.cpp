#include "dhcp_client.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "lease_hook.hpp"

extern char **environ;

namespace tarmeld {
namespace {

constexpr int STOP_WAIT_MS = 1000;
constexpr int BACKOFF_MAX_S = 30;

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
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) {
        return {};
    }
    std::string self(buf, static_cast<size_t>(n));
    ::mkdir("/run/tarmel", 0755);
    ::unlink(DHCP_HOOK_LINK);
    return ::symlink(self.c_str(), DHCP_HOOK_LINK) == 0 ? DHCP_HOOK_LINK : std::string();
}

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
    if (!reaped) {
        return "reaped elsewhere";
    }
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}

} // namespace

DhcpClients::DhcpClients(Family family)
    : hook_path_(hook_link()), client_path_(find_client(family == Family::V4 ? "udhcpc" : "dhclient")),
      fallback_(fallback_time()), family_(family)
{
}

std::vector<std::string> DhcpClients::client_args(const Client &c) const
{
    if (family_ == Family::V6) {
        return {client_path_, "-6", "-d", "-sf", hook_path_, "-lf", "/run/tarmel/dhclient6-" + c.dev + ".leases",
                "-pf", "/run/tarmel/dhclient6-" + c.dev + ".pid", c.dev};
    }
    // Three seconds for an offer (servers probe the address first), four
    // tries, then a pause of three seconds.
    std::vector<std::string> args = {client_path_, "-f", "-i", c.dev, "-s", hook_path_,
                                     "-t", "4",    "-T", "3",   "-A", "3"};
    if (!c.hostname.empty()) {
        args.push_back("-x");
        args.push_back("hostname:" + c.hostname);
    }
    return args;
}

std::string DhcpClients::spawn(Client &c)
{
    const char *name = family_ == Family::V4 ? "udhcpc" : "dhclient";
    if (client_path_.empty()) {
        return std::string("no ") + name + " found";
    }
    if (hook_path_.empty()) {
        return std::string("hook ") + DHCP_HOOK_LINK + " not made";
    }
    std::vector<std::string> args = client_args(c);
    std::vector<char *> argv;
    for (auto &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    // The daemon blocks its stop signals and ignores SIGPIPE: the client
    // starts with neither.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, dflt;
    sigemptyset(&none);
    sigemptyset(&dflt);
    sigaddset(&dflt, SIGPIPE);
    sigaddset(&dflt, SIGTERM);
    sigaddset(&dflt, SIGINT);
    sigaddset(&dflt, SIGHUP);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &dflt);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, client_path_.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        return std::string(name) + " not started: " + std::strerror(rc);
    }
    c.pid = pid;
    return {};
}

void DhcpClients::kill_and_reap(Client &c)
{
    if (c.pid <= 0) {
        return;
    }
    ::kill(c.pid, SIGTERM);
    for (int waited = 0; waited < STOP_WAIT_MS; waited += 10) {
        pid_t r = ::waitpid(c.pid, nullptr, WNOHANG);
        if (r == c.pid || (r < 0 && errno == ECHILD)) {
            c.pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(c.pid, SIGKILL);
    while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    c.pid = -1;
}

std::string DhcpClients::ensure(int abs, const std::string &dev, const std::string &hostname)
{
    if (!valid(abs)) {
        return "no such interface";
    }
    Client &c = c_[abs - 1];
    if (c.wanted && c.pid > 0 && c.dev == dev && c.hostname == hostname) {
        return {};
    }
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
    c.failures = 0;
    std::string err = spawn(c);
    if (!err.empty()) {
        c.next_start = Clock::now() + std::chrono::seconds(1);
    }
    return err;
}

void DhcpClients::stop(int abs)
{
    if (!valid(abs)) {
        return;
    }
    Client &c = c_[abs - 1];
    kill_and_reap(c);
    c = Client();
}

void DhcpClients::stop_all()
{
    for (int abs = 1; abs <= TARMEL_MAX_IF; ++abs) {
        stop(abs);
    }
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
    if (valid(abs) && c_[abs - 1].leased) {
        c_[abs - 1].leased = false;
        c_[abs - 1].fallback_reported = false;
        c_[abs - 1].waiting_since = Clock::now();
    }
}

std::vector<int> DhcpClients::tick_lines(std::vector<std::string> &lines)
{
    std::vector<int> due;
    auto now = Clock::now();
    for (int abs = 1; abs <= TARMEL_MAX_IF; ++abs) {
        Client &c = c_[abs - 1];
        if (!c.wanted) {
            continue;
        }
        if (c.pid > 0) {
            int status = 0;
            pid_t r = ::waitpid(c.pid, &status, WNOHANG);
            if (r == c.pid || (r < 0 && errno == ECHILD)) {
                const bool reaped = r == c.pid;
                c.pid = -1;
                ++c.failures;
                int backoff = std::min(BACKOFF_MAX_S, 1 << std::min(c.failures - 1, 5));
                c.next_start = now + std::chrono::seconds(backoff);
                lines.push_back(std::string(family_ == Family::V4 ? "udhcpc" : "dhclient") + " on " + c.dev +
                                " ended (" + exit_text(reaped, status) + "); restarting in " +
                                std::to_string(backoff) + " s");
            }
        }
        if (c.pid <= 0 && now >= c.next_start) {
            std::string err = spawn(c);
            if (!err.empty()) {
                lines.push_back(c.dev + ": " + err);
                c.next_start = now + std::chrono::seconds(BACKOFF_MAX_S);
            }
        }
        if (family_ == Family::V4 && !c.leased && !c.fallback_reported && now - c.waiting_since >= fallback_) {
            c.fallback_reported = true;
            due.push_back(abs);
        }
    }
    return due;
}

} // namespace tarmeld
