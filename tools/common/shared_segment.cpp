// Waiting for the daemon to take a request: the pending bits are read
// without the segment lock (aligned words, written by the daemon under the
// lock), and the wait sleeps on the word of the bit until the daemon wakes
// it (pending_wake.hpp).
#include "shared_segment.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <optional>
#include <thread>

#include "core/segment.hpp"
#include "lock_holder.hpp"
#include "pending_wake.hpp"
#include "small_file.hpp"

namespace toolcommon {
namespace {

// The process that holds the flock on the file at path ("tarmeld (pid 812,
// stopped)"); empty when it cannot be known.
std::string lock_holder(const char *path)
{
    const std::optional<LockHolder> h = flock_holder(path);
    return h ? holder_text(*h) : std::string();
}

} // namespace

std::string segment_missing_text(std::chrono::milliseconds waited)
{
    if (::shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0) < 0) {
        return "the shared configuration segment is not there (is tarmeld running?)";
    }
    char secs[32];
    std::snprintf(secs, sizeof secs, "%.1f s", static_cast<double>(waited.count()) / 1000.0);
    const std::string holder = lock_holder(tarmel::SHM_LOCK_PATH);
    return "the shared configuration segment is locked by " + (holder.empty() ? std::string("another process") : holder) +
           ": gave up after " + secs;
}

std::optional<std::array<uint8_t, 6>> recorded_default_mac(int id)
{
    SegmentView seg;
    if (!seg || id < 1 || id > TARMEL_MAX_IF) {
        return std::nullopt;
    }
    std::array<uint8_t, 6> mac {};
    std::memcpy(mac.data(), seg->aau8DefMAC[id - 1], mac.size());
    return mac;
}

std::string default_mac_refusal(int id)
{
    const std::optional<std::array<uint8_t, 6>> mac = recorded_default_mac(id);
    if (!mac || *mac != std::array<uint8_t, 6> {}) {
        return {};
    }
    return "interface " + std::to_string(id) +
           " has no default MAC recorded (the platform records it), so ff:ff:ff:ff:ff:ff "
           "would change nothing: nothing was sent; name the MAC address";
}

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

bool wait_taken(uint16_t conf_bits, uint32_t mode_bits, int timeout_s, long *waited_ms)
{
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::seconds(timeout_s);
    std::optional<PendingBits> bits;
    bool taken = false;
    for (;;) {
        if (!bits || !*bits) {
            bits.emplace(); // the segment may be made while we wait
        }
        const auto now = Clock::now();
        // A look at least every RECHECK: a daemon that does not wake
        // sleepers is still followed.
        const auto nap = std::min<Clock::duration>(deadline - now, PENDING_RECHECK);
        if (!*bits) {
            if (now >= deadline) {
                break;
            }
            std::this_thread::sleep_for(nap);
            continue;
        }
        // The words are read once and the bits judged from that reading: a
        // clear after it makes the sleep below return at once.
        const uint32_t conf_seen = load_word(conf_word(bits->get()));
        const uint32_t mode_seen = load_word(mode_word(bits->get()));
        uint16_t conf_now = 0; // u16ConfChangeMask: the word's first two bytes
        std::memcpy(&conf_now, &conf_seen, sizeof conf_now);
        if ((conf_now & conf_bits) == 0 && (mode_seen & mode_bits) == 0) {
            taken = true;
            break;
        }
        if (now >= deadline) {
            break;
        }
        if ((conf_now & conf_bits) != 0) {
            sleep_while_word_is(conf_word(bits->get()), conf_seen, nap);
        } else {
            sleep_while_word_is(mode_word(bits->get()), mode_seen, nap);
        }
    }
    if (waited_ms != nullptr) {
        *waited_ms =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    }
    return taken;
}

} // namespace toolcommon
