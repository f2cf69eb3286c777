// Command runners: exit status, output, limits that kill the whole group,
// no zombies, thread safety.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "emulation.hpp"
#include "sandbox.hpp"
#include "tarmelsvc.h"

namespace {

std::string read_all(FILE *f)
{
    std::string text;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        text.append(buf, n);
    }
    return text;
}

// This process has no child left, running or unreaped.
void expect_no_children()
{
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Wait (bounded) for an orphan that this subreaper process inherited; true
// when it ended by SIGKILL.
bool orphan_was_killed(pid_t pid)
{
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
            return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        }
        if (r < 0) {
            ADD_FAILURE() << "waitpid " << pid << ": " << strerror(errno);
            return false;
        }
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}

// Reap every orphan this subreaper process inherited (bounded wait); true
// when each one ended by SIGKILL.
bool orphans_were_killed()
{
    bool all_killed = true;
    for (int i = 0; i < 1000; ++i) {
        int status = 0;
        pid_t r = waitpid(-1, &status, WNOHANG);
        if (r < 0) {
            return all_killed; // none left
        }
        if (r > 0) {
            all_killed = all_killed && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        } else {
            usleep(10000);
        }
    }
    return false;
}

} // namespace

TEST(Runners, ReturnTheExitStatus)
{
    struct Case {
        const char *command;
        int status;
    };
    const Case cases[] = {
        {"true", 0}, {"exit 3", 3}, {"false", 1}, {"kill -9 $$", 137}, {"/nonexistent/program", 127},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(proc_system(c.command), c.status) << c.command;
        EXPECT_EQ(secure_system(c.command), c.status) << c.command;
        EXPECT_EQ(proc_system_nonblocking(c.command, 30), c.status) << c.command;
        EXPECT_EQ(proc_system_nonblocking(c.command, 0), c.status) << c.command;
    }
    EXPECT_EQ(proc_system("echo done > /tmp/ran"), 0);
    EXPECT_EQ(tarmel_test::read_file("/tmp/ran"), "done\n");
    EXPECT_EQ(proc_system(nullptr), -1);
    EXPECT_EQ(proc_system_nonblocking(nullptr, 5), -1);
    expect_no_children();
}

TEST(Runners, StreamsCarryTheOutputAndCloseWithTheStatus)
{
    FILE *(*openers[])(const char *) = {
        [](const char *c) { return proc_popen(c, "r"); },
        [](const char *c) { return secure_popen(c, "r"); },
        [](const char *c) { return proc_popen_nonblocking(c, "r", 30); },
    };
    for (auto open : openers) {
        FILE *f = open("printf 'a\\nb\\n'; echo err >&2; exit 4");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(read_all(f), "a\nb\n");
        EXPECT_EQ(secure_pclose(f), 4);
    }
    FILE *w = secure_popen("cat > /tmp/written", "w");
    ASSERT_NE(w, nullptr);
    std::fputs("to stdin\n", w);
    EXPECT_EQ(secure_pclose(w), 0);
    EXPECT_EQ(tarmel_test::read_file("/tmp/written"), "to stdin\n");

    // The reader closes early: the command is reaped all the same.
    FILE *f = proc_popen("yes", "r");
    ASSERT_NE(f, nullptr);
    char c;
    EXPECT_EQ(std::fread(&c, 1, 1, f), 1u);
    EXPECT_EQ(secure_pclose(f), 128 + SIGPIPE);

    EXPECT_EQ(proc_popen("true", "x"), nullptr);
    EXPECT_EQ(proc_popen("true", nullptr), nullptr);
    EXPECT_EQ(proc_popen(nullptr, "r"), nullptr);
    EXPECT_EQ(secure_pclose(nullptr), -1);
    FILE *other = std::fopen("/tmp/other", "w");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(secure_pclose(other), -1); // not one of ours: left open
    EXPECT_GE(std::fputs("still open", other), 0);
    std::fclose(other);
    expect_no_children();
}

TEST(Runners, ChildrenGetCleanSignalsAndNoStrayDescriptors)
{
    signal(SIGPIPE, SIG_IGN);
    sigset_t usr1;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, nullptr);
    int leaked = fcntl(2, F_DUPFD, 50); // without close-on-exec
    ASSERT_EQ(leaked, 50);

    FILE *f = proc_popen("grep -E '^Sig(Blk|Ign)' /proc/self/status", "r");
    ASSERT_NE(f, nullptr);
    std::string text = read_all(f);
    EXPECT_EQ(secure_pclose(f), 0);
    EXPECT_NE(text.find("SigBlk:\t0000000000000000"), std::string::npos) << text;
    auto ign = text.find("SigIgn:\t");
    ASSERT_NE(ign, std::string::npos);
    unsigned long long mask = std::stoull(text.substr(ign + 8, 16), nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << text;

    EXPECT_EQ(proc_system("[ ! -e /proc/self/fd/50 ]"), 0);
    EXPECT_EQ(proc_system_nonblocking("[ ! -e /proc/self/fd/50 ]", 10), 0);
    close(leaked);
    signal(SIGPIPE, SIG_DFL);
}

TEST(Runners, LimitKillsTheWholeProcessGroup)
{
    TARMEL_SKIP_WITHOUT(Facility::ChildSubreaper);
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); // orphans come to this process
    // The foreground sleep replaces the shell (exec): a shell could reap the
    // killed background child itself before it dies.
    EXPECT_EQ(proc_system_nonblocking("sleep 1000 & echo $! > /tmp/bg; exec sleep 1000", 1), -1);
    pid_t bg = std::stoi(tarmel_test::read_file("/tmp/bg"));
    EXPECT_TRUE(orphan_was_killed(bg));

    // A stream: EOF comes only when every writer of the pipe, the background
    // child too, is gone.
    FILE *f = proc_popen_nonblocking("sleep 1000 & echo $!; exec sleep 1000", "r", 1);
    ASSERT_NE(f, nullptr);
    std::string text = read_all(f);
    EXPECT_EQ(secure_pclose(f), -1);
    ASSERT_FALSE(text.empty());
    EXPECT_TRUE(orphan_was_killed(std::stoi(text)));

    // The command ended in time but left a child that holds the pipe: the
    // limit ends it, the command's own status is kept.
    f = proc_popen_nonblocking("sleep 1000 & echo $!; exit 6", "r", 1);
    ASSERT_NE(f, nullptr);
    text = read_all(f);
    EXPECT_EQ(secure_pclose(f), 6);
    EXPECT_TRUE(orphan_was_killed(std::stoi(text)));

    EXPECT_TRUE(orphans_were_killed()); // none should be left
    expect_no_children();
}

TEST(Runners, StreamsFromManyThreads)
{
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int n = 0; n < 20; ++n) {
                std::string want = std::to_string(t * 100 + n);
                FILE *f = (n % 2) ? proc_popen(("echo " + want).c_str(), "r")
                                  : proc_popen_nonblocking(("echo " + want).c_str(), "r", 30);
                if (f == nullptr || read_all(f) != want + "\n" || secure_pclose(f) != 0) {
                    ++wrong;
                }
                if (proc_system_nonblocking(("exit " + std::to_string(n)).c_str(), 30) != n) {
                    ++wrong;
                }
            }
        });
    }
    for (auto &th : threads) {
        th.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    expect_no_children();
}
