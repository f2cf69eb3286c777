// murb_tarmel_ifconfget beside the bare floor of the same work: shmget,
// shmat, file lock, copy of one record, unlock, shmdt.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>

#include <benchmark/benchmark.h>

#include "tarmel.h"

static void BM_ifconfget(benchmark::State &state)
{
    tarmel_create_shm();
    TARMEL_IFCONF out;
    for (auto _ : state) {
        benchmark::DoNotOptimize(murb_tarmel_ifconfget(1, &out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ifconfget);

static void BM_ifconfget_bare_floor(benchmark::State &state)
{
    tarmel_create_shm();
    TARMEL_IFCONF out;
    for (auto _ : state) {
        int id = shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
        void *p = shmat(id, nullptr, 0);
        int fd = open("/tmp/tarmel_shm.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        flock(fd, LOCK_EX | LOCK_NB);
        std::memcpy(&out, static_cast<char *>(p) + 9952, sizeof out);
        flock(fd, LOCK_UN);
        close(fd);
        shmdt(p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ifconfget_bare_floor);
