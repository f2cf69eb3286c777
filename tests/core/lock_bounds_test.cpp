// Another local process can hold the segment lock or the INI lock (their
// files live in /tmp), keep it, toggle it, or die holding it. Each call
// gives up within its one limit and prints how long it waited.
#include <sys/file.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/segment.hpp"
#include "core/wait.hpp"
#include "files/ini.hpp"
#include "peer.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

// A busy segment lock ends ifconfget after one attach (not 2001 of them),
// and threads of this process queued behind each other on the mutex give
// up within the same limit.
TEST(LockBounds, SegmentLockHeldByPeer)
{
    ASSERT_EQ(tarmel_create_shm(), 0u);
    BackgroundPeer peer;
    ASSERT_TRUE(hold_flock(peer, tarmel::SHM_LOCK_PATH));
    clear_log();
    TARMEL_IFCONF rec;
    TARMEL_GLBCONF glb;
    expect_all_give_up({{"murb_tarmel_ifconfget", [&] { return murb_tarmel_ifconfget(1, &rec) == TARMEL_E_SHM; }},
                        {"murb_tarmel_glbconfget", [&] { return murb_tarmel_glbconfget(&glb) == TARMEL_E_SHM; }},
                        {"tarmel_attach_shm", [] { return tarmel_attach_shm() == nullptr; }}},
                       30.0);
    EXPECT_EQ(count_log_containing("murb_tarmel_ifconfget - failed to attach tarmel shared memory", 0x40), 1u);
    EXPECT_EQ(count_log_containing("murb_tarmel_ifconfget - failed to attach tarmel shared memory", 0x10), 1u);
    peer.kill();
    EXPECT_EQ(murb_tarmel_ifconfget(1, &rec), 0u);
}

TEST(LockBounds, IniLockHeldByPeer)
{
    install_fixture("net_config.ini", tarmel::NET_CONFIG_PATH);
    BackgroundPeer peer;
    ASSERT_TRUE(hold_flock(peer, tarmel::INI_LOCK_PATH));
    auto load_fails = [] {
        dictionary *d = tarmel_iniparser_load(tarmel::NET_CONFIG_PATH);
        tarmel_iniparser_freedict(d);
        return d == nullptr;
    };
    // The second thread waits on the mutex behind the first: both end
    // within one INI lock wait (20 s), not one after the other.
    expect_all_give_up({{"tarmel_iniparser_load (first thread)", load_fails},
                        {"tarmel_iniparser_load (second thread)", load_fails}},
                       30.0);
    peer.kill();
    EXPECT_FALSE(load_fails());
}

// A peer that lets the lock go for a moment between long holds cannot
// stretch a hand-over wait beyond its time limit.
TEST(LockBounds, TogglingPeerCannotStretchAHandover)
{
    ASSERT_EQ(tarmel_create_shm(), 0u);
    BackgroundPeer peer;
    ASSERT_TRUE(peer.start([] {
        int fd = open(tarmel::SHM_LOCK_PATH, O_RDONLY | O_CREAT, 0666);
        if (fd < 0 || flock(fd, LOCK_EX) != 0) {
            return false;
        }
        std::thread([fd] {
            for (;;) {
                std::this_thread::sleep_for(900ms);
                flock(fd, LOCK_UN);
                std::this_thread::sleep_for(2ms);
                flock(fd, LOCK_EX);
            }
        }).detach();
        return true;
    }));
    constexpr int attempts = 101; // a limit of about 1.1 s
    tarmel::Segment seg;
    auto start = Clock::now();
    tarmel::Claim claim = tarmel::wait_for_handover(seg, attempts, [](TARMEL_SHM &) { return tarmel::Turn::Retry; });
    double took = seconds_since(start);
    std::printf("[ measured ] hand-over of %d attempts against a toggling lock ended after %.2f s\n", attempts, took);
    EXPECT_TRUE(claim == tarmel::Claim::Exhausted || claim == tarmel::Claim::AttachFailed);
    // Each attempt alone could wait 0.9 s: 90 s in all. The hand-over's own
    // limit (1.1 s) ends it after the attach that runs at that moment.
    EXPECT_LT(took, 5.0);
}

// Waits inside one operation share one limit: the longest limit of its
// waits, less the time already spent waiting; time spent working costs
// nothing, nested operations do not restart the account, a wait inside a
// wait ends with it.
TEST(LockBounds, OperationBoundSharesOneLimit)
{
    using tarmel::WaitClock;
    // Loose: only a limit off by a second and more must fail.
    auto near = [](WaitClock::time_point a, WaitClock::time_point b) { return a - b < 500ms && b - a < 500ms; };
    {
        const tarmel::Wait alone(10s);
        EXPECT_TRUE(near(alone.end(), WaitClock::now() + 10s));
    }
    const tarmel::OperationBound op;
    std::this_thread::sleep_for(1500ms); // working
    {
        const tarmel::Wait first(10s);
        EXPECT_TRUE(near(first.end(), WaitClock::now() + 10s)) << "time spent working must not count";
        std::this_thread::sleep_for(1500ms); // waiting
    }
    {
        const tarmel::OperationBound inner;
        const tarmel::Wait second(10s);
        EXPECT_TRUE(near(second.end(), WaitClock::now() + 8500ms)) << "the time waited must be gone";
        const tarmel::Wait nested(20s);
        EXPECT_EQ(nested.end(), second.end()) << "a wait inside a wait ends with it";
    }
    const tarmel::Wait longer(20s);
    EXPECT_TRUE(near(longer.end(), WaitClock::now() + 18500ms)) << "a longer wait raises the limit";
}

// A peer killed while it holds a lock through the library leaves nothing
// behind: the next caller takes the lock at once.
TEST(LockBounds, PeerKilledWhileHoldingALock)
{
    ASSERT_EQ(tarmel_create_shm(), 0u);
    install_fixture("net_config.ini", tarmel::NET_CONFIG_PATH);
    // Lock files as every process of the BMC may open them.
    for (const char *path : {tarmel::SHM_LOCK_PATH, tarmel::INI_LOCK_PATH}) {
        write_file(path, "");
        ASSERT_EQ(chmod(path, 0666), 0);
    }
    struct Case {
        const char *name;
        std::function<bool()> hold;  // in the peer
        std::function<bool()> again; // in the test, after the kill
    } cases[] = {
        {"segment lock", [] { return tarmel_attach_shm() != nullptr; },
         [] {
             void *p = tarmel_attach_shm();
             tarmel_detach_shm(p);
             return p != nullptr;
         }},
        {"INI lock", [] { return tarmel_iniparser_load(tarmel::NET_CONFIG_PATH) != nullptr; },
         [] {
             dictionary *d = tarmel_iniparser_load(tarmel::NET_CONFIG_PATH);
             tarmel_iniparser_freedict(d);
             return d != nullptr;
         }},
    };
    for (const Case &c : cases) {
        BackgroundPeer peer;
        ASSERT_TRUE(peer.start(c.hold)) << c.name;
        ASSERT_TRUE(peer.kill());
        auto start = Clock::now();
        EXPECT_TRUE(c.again()) << c.name;
        double took = seconds_since(start);
        // A lock still held would have failed, after 10 or 20 s.
        std::printf("[ measured ] %s taken %.3f s after its holder was killed\n", c.name, took);
    }
}
