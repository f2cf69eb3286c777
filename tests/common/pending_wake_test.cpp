// Requesters waiting for the daemon to take a request (wait_taken): woken
// when the bit clears, bounded when it never does.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "pending_wake.hpp"
#include "sandbox.hpp"
#include "shared_segment.hpp"
#include "tarmel.h"

using namespace tarmel_test;

namespace {

// The daemon's side: clear the bit, then (or not) wake the sleepers.
void clear_later(TARMEL_SHM *shm, uint16_t bit, bool wake)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    __atomic_fetch_and(&shm->u16ConfChangeMask, static_cast<uint16_t>(~bit), __ATOMIC_RELEASE);
    if (wake) {
        toolcommon::wake_pending_waiters(shm);
    }
}

} // namespace

TEST(PendingWake, WaitEndsWhenTheBitClears)
{
    auto *shm = static_cast<TARMEL_SHM *>(create_segment());
    ASSERT_NE(shm, nullptr);
    struct Case {
        const char *what;
        bool wake; // a daemon that does not wake is still followed
    } cases[] = {{"woken", true}, {"not woken", false}};
    for (const Case &c : cases) {
        shm->u16ConfChangeMask = 0x2 | 0x8; // interface 1 and another
        std::thread daemon(clear_later, shm, 0x2, c.wake);
        long waited = -1;
        EXPECT_TRUE(toolcommon::wait_taken(0x2, 0, 30, &waited)) << c.what;
        daemon.join();
        EXPECT_GE(waited, 0) << c.what;
        // The other request is still pending: waiting for it is bounded.
        EXPECT_FALSE(toolcommon::wait_taken(0x8, 0, 1, &waited)) << c.what;
        EXPECT_GE(waited, 1000) << c.what;
    }
    shm->u16ConfChangeMask = 0;
}
