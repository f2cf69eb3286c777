// The requesters' wake-up on the daemon's status file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sandbox.hpp"
#include "status_watch.hpp"

using namespace tarmel_test;
using toolcommon::StatusWatch;

namespace {

constexpr const char *kDir = "/tmp/watched";
constexpr const char *kStatus = "/tmp/watched/tarmeld.status";

} // namespace

// The watch wakes for what the daemon does to its status file (replace it,
// touch it), and only for that file.
TEST(StatusWatch, WakesOnTheStatusFileOnly)
{
    struct Case {
        const char *what;
        std::function<void()> act;
        bool wakes;
    } cases[] = {
        {"replaced",
         [] {
             const std::string tmp = std::string(kStatus) + ".tmp";
             write_file(tmp, "{}");
             std::rename(tmp.c_str(), kStatus);
         },
         true},
        {"touched", [] { ::utimensat(AT_FDCWD, kStatus, nullptr, AT_SYMLINK_NOFOLLOW); }, true},
        {"another file", [] { write_file(std::string(kDir) + "/other", "x"); }, false},
        {"nothing", [] {}, false},
    };
    for (const Case &c : cases) {
        run(std::string("rm -rf ") + kDir + " && mkdir " + kDir);
        write_file(kStatus, "{}");
        StatusWatch watch(kStatus);
        ASSERT_TRUE(watch) << c.what;
        c.act();
        EXPECT_EQ(watch.wait(StatusWatch::Clock::now() + std::chrono::milliseconds(20)), c.wakes) << c.what;
    }
}

// Published while the waiter sleeps: it wakes (the bound is far away).
TEST(StatusWatch, WakesAWaiterThatSleeps)
{
    run(std::string("rm -rf ") + kDir + " && mkdir " + kDir);
    write_file(kStatus, "{}");
    StatusWatch watch(kStatus);
    std::thread daemon([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ::utimensat(AT_FDCWD, kStatus, nullptr, AT_SYMLINK_NOFOLLOW);
    });
    bool woke = watch.wait(StatusWatch::Clock::now() + std::chrono::seconds(30));
    daemon.join();
    EXPECT_TRUE(woke);
}

// Without the directory there is nothing to watch: every wait is bounded.
TEST(StatusWatch, NoDirectoryMeansABoundedWait)
{
    run(std::string("rm -rf ") + kDir);
    StatusWatch watch(kStatus);
    EXPECT_FALSE(watch);
    EXPECT_FALSE(watch.wait(StatusWatch::Clock::now() + std::chrono::seconds(30)));
}
