/*
 * Runs real sleep and tail processes and checks that find_pid_by_name and GetPid pick them out by
 * name and by argument. Child starts a process, waits for /proc to show its command line, and
 * kills and reaps it when the test scope ends, so the lookups run while their targets are alive.
 * The results are compared with the pids that Child holds. One test forks instead and uses up the
 * descriptors in the copy, to reach the path where /proc cannot be opened.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.hpp"

#include "tarmel.h"

extern char **environ;

namespace {

// A child process that runs until the test ends.
class Child {
public:
    // Taken by value because posix_spawnp wants writable char * entries; argv only borrows them,
    // so args must outlive the call.
    explicit Child(std::vector<std::string> args)
    {
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        if (::posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
            return;
        }
        // The spawn may return before the kernel shows the new program's
        // command line (a moment after the exec, or before it where vfork is
        // emulated as fork): wait until the process shows the program it was
        // started as, so that the lookups see it as it runs.
        std::string expected;
        // The kernel shows each argument followed by a NUL: {"sleep", "1001"} gives 6 + 5 = 11
        // bytes.
        for (const auto &a : args) {
            expected.append(a).push_back('\0');
        }
        const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
        // Gives up after 2000 rounds of 1 ms, about two seconds, and reports no error; the test
        // then goes on with whatever the process shows.
        for (int i = 0; i < 2000 && tarmel_test::read_file(cmdline) != expected; ++i) {
            ::usleep(1000);
        }
    }
    ~Child()
    {
        // pid_ is -1 after a failed spawn, and kill with -1 would signal every process the user
        // may signal. The waitpid reaps the child, which would otherwise stay behind as a zombie.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
};

// The list ends at the first 0 and belongs to the caller, hence the free. A null result becomes an
// empty set.
std::set<int32_t> pids_of(const char *name)
{
    std::set<int32_t> pids;
    int32_t *list = find_pid_by_name(name);
    if (list != nullptr) {
        for (const int32_t *p = list; *p != 0; ++p) {
            pids.insert(*p);
        }
        std::free(list);
    }
    return pids;
}

} // namespace

TEST(FindPidByName, ListsEveryProcessOfTheName)
{
    Child a({"sleep", "1001"});
    Child b({"sleep", "1002"});
    Child other({"tail", "-f", "/dev/null"});
    ASSERT_GT(a.pid(), 0);
    ASSERT_GT(b.pid(), 0);
    ASSERT_GT(other.pid(), 0);

    int32_t *list = find_pid_by_name("sleep");
    ASSERT_NE(list, nullptr);
    std::set<int32_t> found;
    size_t n = 0;
    for (; list[n] != 0; ++n) {
        found.insert(list[n]);
    }
    std::free(list);
    // Equal counts mean that no pid was listed twice, which the set alone would hide.
    EXPECT_EQ(n, found.size());
    EXPECT_EQ(found, (std::set<int32_t>{a.pid(), b.pid()}));
    EXPECT_EQ(pids_of("tail"), std::set<int32_t>{other.pid()});

    // The name must match exactly.
    EXPECT_EQ(find_pid_by_name("slee"), nullptr);
    EXPECT_EQ(find_pid_by_name("sleep "), nullptr);
    EXPECT_EQ(find_pid_by_name("no-such-process"), nullptr);
    EXPECT_EQ(find_pid_by_name(""), nullptr);
    EXPECT_EQ(find_pid_by_name(nullptr), nullptr);
}

TEST(FindPidByName, WithoutProcReturnsNullAndTheCallerLivesOn)
{
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::dup2(err[1], 2);
        ::close(err[0]);
        ::close(err[1]);
        // No descriptor left: opening /proc fails.
        for (int fd = 3; fd < 1024; ++fd) {
            ::close(fd);
        }
        // With a limit of 3 the highest descriptor is 2, so number 3 cannot be handed out even
        // though it is free.
        struct rlimit lim = {3, 3};
        ::setrlimit(RLIMIT_NOFILE, &lim);
        int32_t *list = find_pid_by_name("sleep");
        ::_exit(list == nullptr ? 42 : 1);
    }
    ::close(err[1]);
    std::string text;
    char buf[256];
    ssize_t n;
    // read returns 0 only once all write ends are closed, so the parent closes its own first;
    // otherwise this loop would never end.
    while ((n = ::read(err[0], buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 42);
    EXPECT_EQ(text, "Cannot open /proc\n");
}

TEST(GetPid, FindsTheProcessStartedWithTheArgument)
{
    Child plain({"sleep", "1000"});
    Child withArg({"sleep", "1003"});
    Child later({"sleep", "1004"});
    Child otherName({"tail", "-n", "1003", "-f", "/dev/null"});
    ASSERT_GT(withArg.pid(), 0);
    ASSERT_GT(otherName.pid(), 0);

    EXPECT_EQ(GetPid("sleep", "1003"), withArg.pid());
    EXPECT_EQ(GetPid("sleep", "1004"), later.pid());
    EXPECT_EQ(GetPid("tail", "1003"), otherName.pid())
        << tarmel_test::read_file("/proc/" + std::to_string(otherName.pid()) + "/cmdline");
    // 1000 is an argument of a sleep, not of the tail: name and argument must match in the same
    // process.
    EXPECT_EQ(GetPid("tail", "1000"), -1);
    EXPECT_EQ(GetPid("sleep", "100"), -1);   // whole words only
    EXPECT_EQ(GetPid("sleep", "10033"), -1);
    EXPECT_EQ(GetPid("sleep", "-n"), -1);
    EXPECT_EQ(GetPid("sleep", ""), -1);      // no empty word in the command lines
    EXPECT_EQ(GetPid("nothing", "1003"), -1);
    EXPECT_EQ(GetPid(nullptr, "1003"), -1);
    EXPECT_EQ(GetPid("sleep", nullptr), -1);

    // The command name takes part in the comparison.
    int32_t any = GetPid("sleep", "sleep");
    // argv[0] is "sleep" in all three, so the pid of any of them is a right answer.
    EXPECT_TRUE(any == plain.pid() || any == withArg.pid() || any == later.pid()) << any;
}
