// Change requests through the real daemon, observed from outside without
// taking any of its locks: the kernel's change through rtnetlink (the
// moment the kernel announces it), the pending bit by a plain atomic load of
// the segment word. Each benchmark reports, in microseconds, the median and
// the 99th percentile of
//   set_*     the requester's call (check, hand-over, announcement),
//   kernel_*  announcement sent -> the kernel holds the change,
//   cleared_* announcement sent -> the daemon cleared the pending bit
//             (the daemon's own time for the request: it wakes on the
//             announcement),
// and daemon_cpu_us, the daemon's CPU time per request (all its threads,
// from /proc/PID/task/*/schedstat).
#include <arpa/inet.h>
#include <dirent.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/unique_fd.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto OBSERVE_LIMIT = std::chrono::seconds(5);

void copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

// What the kernel announced that the waiting round looks for.
struct KernelChange {
    int ifindex = 0;
    uint32_t mtu = 0;      // RTM_NEWLINK with this MTU, or
    in_addr_t v4addr = 0;  // RTM_NEWADDR with this local address
};

// An rtnetlink listener for link and IPv4 address announcements.
class KernelWatch {
public:
    KernelWatch() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE))
    {
        sockaddr_nl sa {};
        sa.nl_family = AF_NETLINK;
        sa.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
        if (fd_ && ::bind(fd_.get(), reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
            fd_.reset();
        }
    }
    explicit operator bool() const { return static_cast<bool>(fd_); }
    void drain()
    {
        while (::recv(fd_.get(), buf_, sizeof buf_, MSG_DONTWAIT) > 0) {
        }
    }
    // True when a message that arrived since the last call shows c.
    bool seen(const KernelChange &c)
    {
        bool found = false;
        ssize_t n;
        while ((n = ::recv(fd_.get(), buf_, sizeof buf_, MSG_DONTWAIT)) > 0) {
            auto len = static_cast<unsigned>(n);
            for (auto *h = reinterpret_cast<nlmsghdr *>(buf_); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
                found = found || shows(h, c);
            }
        }
        return found;
    }

private:
    static bool shows(nlmsghdr *h, const KernelChange &c)
    {
        if (h->nlmsg_type == RTM_NEWLINK && c.mtu != 0) {
            auto *ifi = static_cast<ifinfomsg *>(NLMSG_DATA(h));
            if (ifi->ifi_index != c.ifindex) {
                return false;
            }
            int alen = static_cast<int>(IFLA_PAYLOAD(h));
            for (auto *a = IFLA_RTA(ifi); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                if (a->rta_type == IFLA_MTU && *static_cast<uint32_t *>(RTA_DATA(a)) == c.mtu) {
                    return true;
                }
            }
        }
        if (h->nlmsg_type == RTM_NEWADDR && c.v4addr != 0) {
            auto *ifa = static_cast<ifaddrmsg *>(NLMSG_DATA(h));
            if (ifa->ifa_family != AF_INET || static_cast<int>(ifa->ifa_index) != c.ifindex) {
                return false;
            }
            int alen = static_cast<int>(IFA_PAYLOAD(h));
            for (auto *a = IFA_RTA(ifa); RTA_OK(a, alen); a = RTA_NEXT(a, alen)) {
                if (a->rta_type == IFA_LOCAL && *static_cast<in_addr_t *>(RTA_DATA(a)) == c.v4addr) {
                    return true;
                }
            }
        }
        return false;
    }

    tarmel::UniqueFd fd_;
    alignas(nlmsghdr) char buf_[65536];
};

// CPU time of every thread of pid so far, in nanoseconds.
double cpu_ns(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    DIR *d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return 0;
    }
    while (dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.') {
            continue;
        }
        std::ifstream in(dir + "/" + e->d_name + "/schedstat");
        double ns = 0;
        in >> ns;
        total += ns;
    }
    ::closedir(d);
    return total;
}

class Daemon {
public:
    Daemon()
    {
        copy_file(std::string(TARMEL_FIXTURE_DIR) + "/net_config.ini", "/etc/sysconfig/network_config/net_config.ini");
        copy_file(std::string(TARMEL_FIXTURE_DIR) + "/netmode_conf.ini",
                  "/etc/sysconfig/network_config/netmode_conf.ini");
        unlink("/var/lib/tarmel/store/procsync_proc_tarmel");
        std::string path = std::string(TARMEL_BINARY_DIR) + "/tools/tarmeld";
        char *argv[] = {path.data(), const_cast<char *>("--foreground"), nullptr};
        if (posix_spawn(&pid_, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = -1;
            return;
        }
        for (int i = 0; i < 500; ++i) {
            int32_t ready = 0;
            if (qav_config_get_int("procsync_proc_tarmel", &ready) != 0 && ready == 10) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Attached bare, read only: the library's attach takes the segment
        // lock for as long as it is attached.
        int id = shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
        void *p = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, SHM_RDONLY);
        shm_ = p == reinterpret_cast<void *>(-1) ? nullptr : static_cast<const TARMEL_SHM *>(p);
    }
    ~Daemon()
    {
        if (shm_ != nullptr) {
            shmdt(shm_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_ && shm_ != nullptr; }
    pid_t pid() const { return pid_; }
    // The pending bits, read without the segment lock.
    uint16_t pending() const { return __atomic_load_n(&shm_->u16ConfChangeMask, __ATOMIC_ACQUIRE); }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
    const TARMEL_SHM *shm_ = nullptr;
};

struct Samples {
    std::vector<double> set, kernel, cleared;
};

void put_percentiles(benchmark::State &state, const char *name, std::vector<double> v)
{
    if (v.empty()) {
        return;
    }
    std::sort(v.begin(), v.end());
    state.counters[std::string(name) + "_p50_us"] = v[v.size() / 2];
    state.counters[std::string(name) + "_p99_us"] = v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// Runs one interface-1 request per iteration: fill(n, req, change) makes
// request n and says what the kernel will announce for it.
void run_requests(benchmark::State &state, const std::function<void(int, TARMEL_IFCONF &, KernelChange &)> &fill)
{
    Daemon daemon;
    KernelWatch kernel;
    if (!daemon.ready() || !kernel) {
        state.SkipWithError("tarmeld not ready or no rtnetlink");
        return;
    }
    const int ifindex = static_cast<int>(if_nametoindex("eth0"));
    Samples s;
    int n = 0;
    const double cpu0 = cpu_ns(daemon.pid());
    for (auto _ : state) {
        TARMEL_IFCONF req;
        uint16_t size = sizeof req;
        murb_tarmel_ifconfdatainit(&req, &size);
        KernelChange want;
        want.ifindex = ifindex;
        fill(n++, req, want);
        kernel.drain();
        const auto t0 = Clock::now();
        if (uint32_t rc = murb_tarmel_ifconfset(1, &req, "bench"); rc != 0) {
            state.SkipWithError(("request refused: 0x" + std::to_string(rc)).c_str());
            break;
        }
        const auto sent = Clock::now();
        std::optional<Clock::time_point> in_kernel, cleared;
        while ((!in_kernel || !cleared) && Clock::now() - sent < OBSERVE_LIMIT) {
            if (!in_kernel && kernel.seen(want)) {
                in_kernel = Clock::now();
            }
            if (!cleared && (daemon.pending() & 2) == 0) {
                cleared = Clock::now();
            }
        }
        if (!in_kernel || !cleared) {
            state.SkipWithError("the change was not observed in time");
            break;
        }
        auto us = [](Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); };
        s.set.push_back(us(sent - t0));
        s.kernel.push_back(us(*in_kernel - sent));
        s.cleared.push_back(us(*cleared - sent));
    }
    const double cpu1 = cpu_ns(daemon.pid());
    put_percentiles(state, "set", s.set);
    put_percentiles(state, "kernel", s.kernel);
    put_percentiles(state, "cleared", s.cleared);
    if (!s.set.empty()) {
        state.counters["daemon_cpu_us"] = (cpu1 - cpu0) / 1000.0 / static_cast<double>(s.set.size());
    }
}

} // namespace

// A new static IPv4 address of the gateway's subnet each time.
static void BM_static_ipv4_round_trip(benchmark::State &state)
{
    run_requests(state, [](int n, TARMEL_IFCONF &req, KernelChange &want) {
        std::snprintf(req.ifIPv4.addr, sizeof req.ifIPv4.addr, "192.168.10.%d", 50 + n % 200);
        std::snprintf(req.ifIPv4.Netmask, sizeof req.ifIPv4.Netmask, "%s", "255.255.255.0");
        inet_pton(AF_INET, req.ifIPv4.addr, &want.v4addr);
    });
}
BENCHMARK(BM_static_ipv4_round_trip)->Iterations(300)->Unit(benchmark::kMillisecond);

// The MTU, 1400 and 1500 in turn: one field, one netlink change.
static void BM_interface_request_mtu(benchmark::State &state)
{
    run_requests(state, [](int n, TARMEL_IFCONF &req, KernelChange &want) {
        req.ifDev.MTU = static_cast<uint16_t>(n % 2 == 0 ? 1400 : 1500);
        want.mtu = req.ifDev.MTU;
    });
}
BENCHMARK(BM_interface_request_mtu)->Iterations(300)->Unit(benchmark::kMillisecond);
