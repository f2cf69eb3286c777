// Round trip of one static IPv4 change through the real daemon: request
// sent -> pending bits cleared -> the kernel holds the address. Reports the
// median and the 99th percentile as counters (microseconds).
#include <ifaddrs.h>
#include <arpa/inet.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "tarmel.h"
#include "tarmelsvc.h"

extern char **environ;

namespace {

void copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
}

bool kernel_has(const char *dev, const char *addr)
{
    struct ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return false;
    }
    bool found = false;
    for (auto *a = list; a != nullptr && !found; a = a->ifa_next) {
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || std::strcmp(a->ifa_name, dev) != 0) {
            continue;
        }
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &reinterpret_cast<struct sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
        found = std::strcmp(text, addr) == 0;
    }
    freeifaddrs(list);
    return found;
}

uint16_t pending()
{
    auto *shm = static_cast<TARMEL_SHM *>(tarmel_attach_shm());
    if (shm == nullptr) {
        return 0xFFFF;
    }
    uint16_t m = shm->u16ConfChangeMask;
    tarmel_detach_shm(shm);
    return m;
}

} // namespace

static void BM_static_ipv4_round_trip(benchmark::State &state)
{
    copy_file(std::string(TARMEL_FIXTURE_DIR) + "/net_config.ini", "/etc/sysconfig/network_config/net_config.ini");
    copy_file(std::string(TARMEL_FIXTURE_DIR) + "/netmode_conf.ini",
              "/etc/sysconfig/network_config/netmode_conf.ini");
    unlink("/var/lib/tarmel/store/procsync_proc_tarmel");
    std::string path = std::string(TARMEL_BINARY_DIR) + "/tools/tarmeld";
    char *argv[] = {path.data(), const_cast<char *>("--foreground"), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        state.SkipWithError("tarmeld not started");
        return;
    }
    for (int i = 0; i < 500; ++i) {
        int32_t ready = 0;
        if (qav_config_get_int("procsync_proc_tarmel", &ready) != 0 && ready == 10) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<double> us;
    int n = 0;
    for (auto _ : state) {
        char addr[16];
        // Addresses of the gateway's subnet, a different one each time.
        std::snprintf(addr, sizeof addr, "192.168.10.%d", 50 + n % 200);
        ++n;
        TARMEL_IFCONF req;
        uint16_t size = sizeof req;
        murb_tarmel_ifconfdatainit(&req, &size);
        std::snprintf(req.ifIPv4.addr, 16, "%s", addr);
        std::snprintf(req.ifIPv4.Netmask, 16, "%s", "255.255.255.0");
        auto t0 = std::chrono::steady_clock::now();
        if (murb_tarmel_ifconfset(1, &req, "bench") != 0) {
            state.SkipWithError("request refused");
            break;
        }
        while (pending() != 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        while (!kernel_has("eth0", addr)) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    if (!us.empty()) {
        std::sort(us.begin(), us.end());
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
    }
}
BENCHMARK(BM_static_ipv4_round_trip)->Iterations(300)->Unit(benchmark::kMillisecond);
