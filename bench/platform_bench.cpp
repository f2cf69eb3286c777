// murb_tarmel_getlinkstatus on a real veth device (two ethtool ioctls and
// one segment read).
#include <cstdio>
#include <cstdlib>

#include <benchmark/benchmark.h>

#include "tarmel.h"

// Names eth0 in the current record of interface 1 and brings that device up, then times link
// status queries for that interface.
static void BM_getlinkstatus_veth(benchmark::State &state)
{
    tarmel_create_shm();
    auto *shm = static_cast<TARMEL_SHM *>(tarmel_attach_shm());
    if (shm == nullptr) {
        state.SkipWithError("no segment");
        return;
    }
    std::snprintf(shm->asIfConfCurrent[0].szDevName, 64, "%s", "eth0");
    // An attach holds the segment lock until its detach, so this one ends before the timed calls
    // read the segment.
    tarmel_detach_shm(shm);
    if (std::system("ip link set eth0 up") != 0) {
        state.SkipWithError("no eth0");
        return;
    }
    TARMEL_LINKSTATUS st;
    for (auto _ : state) {
        benchmark::DoNotOptimize(murb_tarmel_getlinkstatus(1, &st));
    }
}
BENCHMARK(BM_getlinkstatus_veth);
