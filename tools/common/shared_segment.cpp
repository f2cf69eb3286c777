// Waiting for the daemon to take a request: the pending bits are read
// without the segment lock (one aligned word each, written by the daemon
// under the lock), and the wait sleeps on the daemon's status file, which
// the daemon touches right after it clears a bit.
#include "shared_segment.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <chrono>
#include <optional>

#include "status_watch.hpp"

namespace toolcommon {

PendingBits::PendingBits()
{
    int id = ::shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
    if (id < 0) {
        return;
    }
    void *p = ::shmat(id, nullptr, SHM_RDONLY);
    if (p != reinterpret_cast<void *>(-1)) {
        shm_ = static_cast<const TARMEL_SHM *>(p);
    }
}

PendingBits::~PendingBits()
{
    if (shm_ != nullptr) {
        ::shmdt(shm_);
    }
}

uint16_t PendingBits::conf() const
{
    return __atomic_load_n(&shm_->u16ConfChangeMask, __ATOMIC_ACQUIRE);
}

uint32_t PendingBits::modes() const
{
    return __atomic_load_n(&shm_->u32NetModeChangeMask, __ATOMIC_ACQUIRE);
}

bool wait_taken(uint16_t conf_bits, uint32_t mode_bits, int timeout_s, long *waited_ms)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(timeout_s);
    StatusWatch watch; // before the first look
    std::optional<PendingBits> bits;
    bool taken = false;
    for (;;) {
        if (!bits || !*bits) {
            bits.emplace(); // the segment may be made while we wait
        }
        if (*bits && (bits->conf() & conf_bits) == 0 && (bits->modes() & mode_bits) == 0) {
            taken = true;
            break;
        }
        if (Clock::now() >= deadline) {
            break;
        }
        watch.wait(deadline);
    }
    if (waited_ms != nullptr) {
        *waited_ms =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
    return taken;
}

} // namespace toolcommon
