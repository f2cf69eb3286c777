// The library inside an integrator's multi-threaded program: reader
// threads, requester threads and forks at once. Every result must be the
// one a single thread gets, and a child of a fork must find every lock free.
// (Also built with ThreadSanitizer: ./run-tests.sh --tsan.)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../requests/requests_support.hpp"
#include "files/ini.hpp"

namespace {

// One exported read: its status and the bytes it wrote, as one string.
struct Read {
    const char *name;
    std::function<std::string()> call;
};

template <class T> std::string result(uint32_t rc, const T &out)
{
    std::string s(reinterpret_cast<const char *>(&rc), sizeof rc);
    s.append(reinterpret_cast<const char *>(&out), sizeof out);
    return s;
}

// Reads of the segment, of both INI files and of the two together.
const std::vector<Read> &reads()
{
    static const std::vector<Read> table = {
        {"ifconfget(1)", [] { TARMEL_IFCONF r{}; return result(murb_tarmel_ifconfget(1, &r), r); }},
        {"ifconfget(4)", [] { TARMEL_IFCONF r{}; return result(murb_tarmel_ifconfget(4, &r), r); }},
        {"glbconfget", [] { TARMEL_GLBCONF g{}; return result(murb_tarmel_glbconfget(&g), g); }},
        {"ifconfv4_getstatic(1)", [] { TARMEL_V4STATIC s{}; return result(murb_tarmel_ifconfv4_getstatic(1, &s), s); }},
        {"ifconfv6_getstatic(2)", [] { TARMEL_V6STATIC s{}; return result(murb_tarmel_ifconfv6_getstatic(2, &s), s); }},
        {"getdefmac(1)", [] { uint8_t m[6]{}; return result(murb_tarmel_getdefmac(1, m), m); }},
        {"getNetmodeInterfaceSharedData",
         [] { TARMEL_NETMODEIF r[9]{}; return result(murb_tarmel_getNetmodeInterfaceSharedData(r), r); }},
        {"load_netconfig(1)", [] { TARMEL_IFCONF r{}; return result(tarmel_netconfig_load_netconfig(1, &r), r); }},
        {"load_global", [] { TARMEL_GLBCONF g{}; return result(tarmel_netconfig_load_global(&g), g); }},
        {"load_current_netmode", [] { uint8_t m = 0; return result(tarmel_netconfig_load_current_netmode(&m), m); }},
        {"netmode_bitmask", [] {
             uint32_t b[2]{};
             return result(tarmel_netmode_get_netmode_bitmask(&b[0], &b[1]), b);
         }},
        {"netmifgetdes(1,1)", [] { TARMEL_ABSDESC a{}; return result(murb_tarmel_netmifgetdes(1, 1, &a), a); }},
        {"netmdevgetdes(1,3)", [] { TARMEL_DEVDESC d{}; return result(murb_tarmel_netmdevgetdes(1, 3, &d), d); }},
        {"getConfigID(1,2)", [] { uint8_t c = 0; return result(murb_tarmel_getConfigID(1, 2, &c), c); }},
        {"netmgetmode", [] { uint8_t m = 0; return result(murb_tarmel_netmgetmode(&m), m); }},
    };
    return table;
}

std::vector<std::string> baseline()
{
    std::vector<std::string> out;
    for (const Read &r : reads()) {
        out.push_back(r.call());
    }
    return out;
}

// Records in force with something in every interface, both INI files.
class Threads : public req_test::RequestFilesTest {
protected:
    void SetUp() override
    {
        req_test::RequestFilesTest::SetUp();
        for (int i = 0; i < 4; ++i) {
            std::snprintf(shm_->asIfConfCurrent[i].ifIPv4.addr, 16, "10.0.%d.2", i);
            shm_->aau8DefMAC[i][5] = static_cast<uint8_t>(i + 1);
        }
        std::snprintf(shm_->sGlbConfCurrent.szHostName, 64, "bmc-threads");
    }
};

} // namespace

// 8 reader threads go through every read again and again while 2 threads
// hand change requests to a stand-in daemon: each result is byte for byte
// the single-threaded one, and every request is taken.
TEST_F(Threads, ReadersAndRequestersMatchASingleThread)
{
    req_test::DaemonStandIn daemon;
    ASSERT_TRUE(daemon.ok());
    const std::vector<std::string> expected = baseline();
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(expected[i].substr(0, 4), std::string(4, '\0')) << reads()[i].name << " fails on its own";
    }
    constexpr int READERS = 8;
    constexpr int ROUNDS = 60;
    constexpr int REQUESTERS = 2;
    constexpr int REQUESTS = 25;
    std::atomic<int> mismatches{0};
    std::atomic<int> refused{0};
    std::vector<std::string> first_mismatch(READERS);
    std::vector<std::thread> threads;
    for (int t = 0; t < READERS; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < ROUNDS; ++round) {
                for (size_t i = 0; i < reads().size(); ++i) {
                    const size_t k = (i + static_cast<size_t>(t)) % reads().size();
                    if (reads()[k].call() != expected[k]) {
                        if (mismatches.fetch_add(1) == 0) {
                            first_mismatch[t] = reads()[k].name;
                        }
                    }
                }
            }
        });
    }
    for (int t = 0; t < REQUESTERS; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < REQUESTS; ++n) {
                TARMEL_IFCONF r = fresh();
                r.ifDev.MTU = static_cast<uint16_t>(1400 + t);
                if (murb_tarmel_ifconfset(t + 1, &r, "threads") != 0) {
                    refused.fetch_add(1);
                }
            }
        });
    }
    for (std::thread &th : threads) {
        th.join();
    }
    std::string names;
    for (const std::string &n : first_mismatch) {
        names += n.empty() ? "" : n + " ";
    }
    EXPECT_EQ(mismatches.load(), 0) << "first differing read: " << names;
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(daemon.wait_for(REQUESTERS * REQUESTS).size(), static_cast<size_t>(REQUESTERS * REQUESTS));
}

// 40 forks while 4 threads call the library (segment and INI reads): in
// every child the first calls go straight through and give the results of
// the parent, and the parent's threads go on.
TEST_F(Threads, ForkWhileThreadsCallTheLibrary)
{
#if defined(__SANITIZE_ADDRESS__)
    // This AddressSanitizer takes no lock of its allocator around a fork: a
    // child forked while a parent's thread was inside malloc blocks on the
    // allocator's copied lock at its first allocation (inside the library's
    // locked section, so the parent's threads then wait on the child). That
    // is the sanitizer's hang, not the library's; the other builds run this.
    GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe in a threaded process";
#endif
    const std::vector<std::string> expected = baseline();
    constexpr int CALLERS = 4;
    constexpr int FORKS = 40;
    std::atomic<bool> stop{false};
    std::atomic<int> caller_mismatches{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < CALLERS; ++t) {
        callers.emplace_back([&, t] {
            for (size_t n = static_cast<size_t>(t); !stop.load(); ++n) {
                const size_t k = n % reads().size();
                if (reads()[k].call() != expected[k]) {
                    caller_mismatches.fetch_add(1);
                }
            }
        });
    }
    // A child that has not ended after this long hangs on a lock its
    // parent's threads held (a safety net, not a measure of speed).
    // Generous: a sanitized build on a loaded machine is slow, a hang is
    // for ever.
    constexpr auto HANG = std::chrono::seconds(30);
    int hung = 0;
    int wrong = 0;
    for (int f = 0; f < FORKS; ++f) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const pid_t pid = fork();
        if (pid == 0) {
            // Two rounds: the first calls, and the same again once they
            // have left their locks.
            int bad = 0;
            for (int round = 0; round < 2; ++round) {
                for (size_t k = 0; k < reads().size(); ++k) {
                    bad += reads()[k].call() != expected[k] ? 1 : 0;
                }
            }
            _exit(bad == 0 ? 0 : 1);
        }
        ASSERT_GT(pid, 0);
        const auto until = std::chrono::steady_clock::now() + HANG;
        int status = 0;
        pid_t done = 0;
        while ((done = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done == 0) {
            ++hung;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break; // one is proof enough
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++wrong;
        }
    }
    stop = true;
    for (std::thread &th : callers) {
        th.join();
    }
    EXPECT_EQ(hung, 0) << "children that hung on a lock";
    EXPECT_EQ(wrong, 0) << "children with a wrong result";
    EXPECT_EQ(caller_mismatches.load(), 0);
}
