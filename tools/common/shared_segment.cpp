// Waiting for the daemon to take a request.
#include "shared_segment.hpp"

#include <chrono>
#include <thread>

namespace toolcommon {

bool wait_taken(uint16_t conf_bits, uint32_t mode_bits, int timeout_s, long *waited_ms)
{
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(timeout_s);
    bool taken = false;
    for (;;) {
        {
            SegmentView s;
            if (s && (s->u16ConfChangeMask & conf_bits) == 0 && (s->u32NetModeChangeMask & mode_bits) == 0) {
                taken = true;
            }
        }
        if (taken || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waited_ms != nullptr) {
        *waited_ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    return taken;
}

} // namespace toolcommon
