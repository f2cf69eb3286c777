// Service port check with fifteen enabled port-forwarding entries and the
// service started, on net mode 1 of the fixtures (so the USB LAN lookup
// reads the network mode file). Run inside tests/sandbox/run.sh.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

#include "pfw/pfw.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace {

void copy_fixture(const char *name, const char *to)
{
    std::filesystem::create_directories("/etc/sysconfig/network_config");
    std::filesystem::copy_file(std::string(TARMEL_FIXTURE_DIR) + "/" + name, to,
                               std::filesystem::copy_options::overwrite_existing);
}

// A started service with fifteen enabled entries on ports 20001..20015 and
// the usual services in the store.
void prepare()
{
    tarmel_create_shm();
    copy_fixture("netmode_conf.ini", "/etc/sysconfig/network_config/netmode_conf.ini");
    copy_fixture("net_config.ini", "/etc/sysconfig/network_config/net_config.ini");
    void *p = tarmel_attach_shm();
    auto *shm = static_cast<TARMEL_SHM *>(p);
    shm->u8CurNetMode = 0;
    shm->u8PfwEnable = LAN_TRUE;
    for (int i = 0; i < 4; ++i) {
        shm->asIfConfCurrent[i].u8IfEnabled = LAN_TRUE;
    }
    for (int n = 1; n <= 15; ++n) {
        TARMEL_PFW_ENTRY &e = shm->asPfwEntry[n - 1];
        std::memset(&e, 0, sizeof e);
        e.u8Enable = LAN_TRUE;
        std::snprintf(e.szServiceName, sizeof e.szServiceName, "svc%d", n);
        e.u8ProtoIPver = 0x41;
        e.u8IngressIfID = 1;
        e.u16IngressPort = static_cast<uint16_t>(20000 + n);
        std::snprintf(e.szEgressAddr, sizeof e.szEgressAddr, "169.254.95.120");
        e.u16EgressPort = static_cast<uint16_t>(30000 + n);
    }
    tarmel_detach_shm(p);
    qav_config_set_str("pm_int_ssh_port", "22", 1);
    qav_config_set_str("pm_bool_ssh_enabled", "1", 1);
    qav_config_set_str("pm_int_telnet_port", "23", 1);
    qav_config_set_str("rp_int_vokp_port", "5900", 1);
    qav_config_set_str("s/snmp/config/agentPort", "161", 1);
    qav_config_set_str("s/snmp/config/SNMPv1Enable", "1", 1);
    qav_config_set_str("s/WebGui/config/httpport", "80", 1);
    qav_config_set_str("s/WebGui/config/httpsport", "443", 1);
}

// A free port: every entry and every service is compared.
void BM_pfw_ValidityCheckPort_free(benchmark::State &state)
{
    prepare();
    if (murb_tarmel_pfw_ValidityCheckPort(40000, 12, 1) != 0) {
        state.SkipWithError("unexpected conflict");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(murb_tarmel_pfw_ValidityCheckPort(40000, 12, 1));
    }
}
BENCHMARK(BM_pfw_ValidityCheckPort_free);

// The port of entry 15: found at the end of the entry walk.
void BM_pfw_ValidityCheckPort_conflict(benchmark::State &state)
{
    prepare();
    if (murb_tarmel_pfw_ValidityCheckPort(20015, 12, 1) != 0xc0018u) {
        state.SkipWithError("conflict not found");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(murb_tarmel_pfw_ValidityCheckPort(20015, 12, 1));
    }
}
BENCHMARK(BM_pfw_ValidityCheckPort_conflict);

// The entry part alone (one attach for the fifteen entries).
void BM_pfw_check_ports(benchmark::State &state)
{
    prepare();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tarmel_pfw_check_ports(40000, 12));
    }
}
BENCHMARK(BM_pfw_check_ports);

// For comparison: reading the fifteen entries with one attach each.
void BM_pfw_entries_one_attach_each(benchmark::State &state)
{
    prepare();
    TARMEL_PFW_ENTRY e;
    for (auto _ : state) {
        for (uint8_t n = 1; n <= 15; ++n) {
            benchmark::DoNotOptimize(murb_tarmel_pfw_get_service_entry(n, &e));
        }
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_pfw_entries_one_attach_each);

} // namespace
