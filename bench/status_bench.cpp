// The IPv6 views on an interface with 20 addresses: the active view (live
// record, static view, /proc/net/if_inet6) and the address information
// (live record, static view, one `ip -6 addr list` run, route table),
// beside the floor of the latter: spawning `ip -6 addr show dev eth0` alone.
// The addresses are made here with `ip`; run inside tests/sandbox/run.sh.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/process.hpp"
#include "tarmel.h"

namespace {

bool run_ip(const std::vector<std::string> &args)
{
    std::vector<std::string> argv{"/sbin/ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    return tarmel::run_program(argv).status == 0;
}

bool copy_fixture(const char *name, const char *path)
{
    std::ifstream in(std::string(TARMEL_FIXTURE_DIR) + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << s.str();
    return !s.str().empty() && static_cast<bool>(out);
}

// eth0 up with its link-local address, the configured static address,
// 16 addresses with lifetimes and 2 permanent ones: 20 in all. The record
// in force of interface 1 names eth0 with IPv6 and the static address on.
bool prepare()
{
    static int state = 0; // 0 not yet, 1 ready, -1 failed
    if (state != 0) {
        return state > 0;
    }
    state = -1;
    if (!copy_fixture("net_config.ini", "/etc/sysconfig/network_config/net_config.ini") ||
        !copy_fixture("netmode_conf.ini", "/etc/sysconfig/network_config/netmode_conf.ini") ||
        tarmel_create_shm() != 0) {
        return false;
    }
    std::ofstream("/proc/sys/net/ipv6/conf/eth0/accept_dad") << "0\n";
    // Whatever an earlier benchmark (the daemon's round trip) left on eth0
    // goes first, so the 20 addresses are exactly these.
    if (!run_ip({"link", "set", "eth0", "up"}) || !run_ip({"-6", "addr", "flush", "dev", "eth0", "scope", "global"}) ||
        !run_ip({"-4", "addr", "flush", "dev", "eth0"}) || !run_ip({"-6", "route", "flush", "dev", "eth0"}) ||
        !run_ip({"-6", "addr", "add", "2001:db8:10::41/64", "dev", "eth0", "nodad"}) ||
        !run_ip({"-6", "route", "add", "default", "via", "fe80::1", "dev", "eth0"})) {
        return false;
    }
    for (int i = 1; i <= 16; ++i) {
        if (!run_ip({"-6", "addr", "add", "2001:db8::" + std::to_string(i) + "/64", "dev", "eth0", "valid_lft", "3600",
                     "preferred_lft", "1800", "nodad"})) {
            return false;
        }
    }
    for (int i = 1; i <= 2; ++i) {
        if (!run_ip({"-6", "addr", "add", "2001:db8:20::" + std::to_string(i) + "/64", "dev", "eth0", "nodad"})) {
            return false;
        }
    }
    TARMEL_IFCONF rec;
    if (tarmel_netconfig_load_netconfig(1, &rec) != 0) {
        return false;
    }
    std::snprintf(rec.szDevName, sizeof rec.szDevName, "%s", "eth0");
    rec.ifIPv6.u8Enabled = LAN_TRUE;
    rec.ifIPv6.AutoConf = 0x20;
    auto *shm = static_cast<TARMEL_SHM *>(tarmel_attach_shm());
    if (shm == nullptr) {
        return false;
    }
    shm->asIfConfCurrent[0] = rec;
    tarmel_detach_shm(shm);
    state = 1;
    return true;
}

} // namespace

static void BM_status_getactive_20(benchmark::State &state)
{
    if (!prepare()) {
        state.SkipWithError("interface not prepared (run inside the sandbox)");
        return;
    }
    TARMEL_V6ADDR list[TARMEL_V6_ACTIVE_MAX];
    uint8_t count = 0;
    for (auto _ : state) {
        if (murb_tarmel_ifconfv6_getactive(1, &count, list) != 0 || count != 19) {
            state.SkipWithError("getactive failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_status_getactive_20)->Unit(benchmark::kMicrosecond);

static void BM_status_getAllv6IPInfo_20(benchmark::State &state)
{
    if (!prepare()) {
        state.SkipWithError("interface not prepared (run inside the sandbox)");
        return;
    }
    TARMEL_V6ADDRINFO list[TARMEL_V6_ACTIVE_MAX];
    uint8_t count = 0;
    for (auto _ : state) {
        if (murb_tarmel_getAllv6IPInfo(1, &count, list) != 0 || count != 20) {
            state.SkipWithError("getAllv6IPInfo failed");
            break;
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_status_getAllv6IPInfo_20)->Unit(benchmark::kMicrosecond);

// The floor: the same `ip` run, its output captured, nothing parsed; with
// the views' 30 s time limit (argument 30) and without one (argument 0).
static void BM_status_spawn_ip_addr_show(benchmark::State &state)
{
    if (!prepare()) {
        state.SkipWithError("interface not prepared (run inside the sandbox)");
        return;
    }
    tarmel::RunOptions options;
    options.capture_stdout = true;
    options.timeout_s = static_cast<int>(state.range(0));
    const std::vector<std::string> argv{"/sbin/ip", "-6", "addr", "show", "dev", "eth0"};
    for (auto _ : state) {
        tarmel::RunResult r = tarmel::run_program(argv, options);
        if (r.status != 0) {
            state.SkipWithError("ip failed");
            break;
        }
        benchmark::DoNotOptimize(r.output.data());
    }
}
BENCHMARK(BM_status_spawn_ip_addr_show)->Arg(30)->Arg(0)->Unit(benchmark::kMicrosecond);
