// murb_tarmel_ifconfget beside the bare floor of the same work: shmget,
// shmat, file lock, copy of one record, unlock, shmdt; and under contention:
// N processes calling it at once, their aggregate rate.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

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
        // The same steps, each checked: a floor that copies without its
        // lock would be cheaper than the work it stands for.
        int id = shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
        void *p = id < 0 ? reinterpret_cast<void *>(-1) : shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void *>(-1)) {
            state.SkipWithError("segment not attached");
            break;
        }
        int fd = open("/tmp/tarmel_shm.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            if (fd >= 0) {
                close(fd);
            }
            shmdt(p);
            state.SkipWithError("segment lock not taken");
            break;
        }
        std::memcpy(&out, static_cast<char *>(p) + 9952, sizeof out);
        flock(fd, LOCK_UN);
        close(fd);
        shmdt(p);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ifconfget_bare_floor);

// range(0) processes each make CALLS calls, released together; one
// iteration is the wall time from the release to the last exit. Counter
// calls_per_s: all processes together.
static void BM_ifconfget_processes(benchmark::State &state)
{
    constexpr int CALLS = 20000;
    const int n = static_cast<int>(state.range(0));
    tarmel_create_shm();
    for (auto _ : state) {
        int go[2];
        if (pipe(go) != 0) {
            state.SkipWithError("pipe");
            return;
        }
        std::vector<pid_t> children;
        for (int i = 0; i < n; ++i) {
            pid_t pid = fork();
            if (pid == 0) {
                close(go[1]);
                char c;
                int failed = read(go[0], &c, 1) != 0; // 0: the parent closed the pipe, go
                TARMEL_IFCONF out;
                for (int k = 0; k < CALLS; ++k) {
                    failed |= murb_tarmel_ifconfget(1, &out) != 0;
                }
                _exit(failed);
            }
            children.push_back(pid);
        }
        close(go[0]);
        auto t0 = std::chrono::steady_clock::now();
        close(go[1]);
        bool ok = true;
        for (pid_t pid : children) {
            int status = 0;
            waitpid(pid, &status, 0);
            ok = ok && WIFEXITED(status) && WEXITSTATUS(status) == 0;
        }
        auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
            state.SkipWithError("a process failed a call");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    state.counters["calls_per_s"] =
        benchmark::Counter(static_cast<double>(CALLS) * n * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ifconfget_processes)->Arg(1)->Arg(8)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
