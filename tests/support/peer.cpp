/*
 * Runs parts of a test in forked children, with or without dropped privileges, and turns their end
 * into a plain integer. The one-shot runners flush stdio, fork, and hand the pid to a shared wait
 * that applies the time limit. The background peer instead reports over a pipe once its setup is
 * done and then stays alive until it is killed. The last function runs blocking calls on parallel
 * threads and checks how long each took.
 */
#include "peer.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <csignal>
#include <cstdio>
#include <grp.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarmel_test {
namespace {

bool drop_privileges()
{
    // The user ID goes last: after setuid the process no longer has the right to change its groups
    // or group ID.
    return setgroups(0, nullptr) == 0 && setgid(kPeerGid) == 0 && setuid(kPeerUid) == 0 &&
           getuid() == kPeerUid && geteuid() == kPeerUid;
}

// Waits for pid under a time limit through a process descriptor.
int wait_child(pid_t pid, int timeout_ms)
{
    // A process descriptor becomes readable when the process ends, which lets poll put a limit on
    // the wait; waitpid has none.
    int pfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (pfd >= 0) {
        struct pollfd p = {pfd, POLLIN, 0};
        int r;
        do {
            r = poll(&p, 1, timeout_ms);
        } while (r < 0 && errno == EINTR);
        close(pfd);
        if (r == 0) {
            // SIGKILL cannot be caught or ignored, so the waitpid that follows needs no limit of
            // its own.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child that died of SIGSEGV (11) gives 139, as a shell would report it.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

int run_as_peer(const std::function<int()> &body, int timeout_ms)
{
    // Text still buffered at the fork would exist in both processes and be printed twice.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        if (!drop_privileges())
            _exit(126);
        int rc = body();
        fflush(nullptr);
        // Only eight bits of a status survive: a body returning -1 is seen as 255, distinct from
        // the -1 for a failed fork or a timeout.
        _exit(rc & 0xff);
    }
    return wait_child(pid, timeout_ms);
}

int run_in_child(const std::function<int()> &body, int timeout_ms)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int rc = body();
        fflush(nullptr);
        _exit(rc & 0xff);
    }
    return wait_child(pid, timeout_ms);
}

int run_command_as_peer(const std::string &command, std::string *out, int timeout_ms)
{
    int pipefd[2];
    if (pipe(pipefd) != 0)
        return -1;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        close(pipefd[0]);
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        if (!drop_privileges())
            _exit(126);
        execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // While the parent holds a write end, read never reports end of file and the loop below would
    // not finish.
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    // The pipe is drained before the wait, because a child that fills it would block in write and
    // never exit.
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    }
    close(pipefd[0]);
    if (out)
        *out = text;
    return wait_child(pid, timeout_ms);
}

bool BackgroundPeer::start(const std::function<bool()> &setup, const std::function<void()> &repeat)
{
    // One object holds one peer, so a second start ends the first instead of losing its pid.
    kill();
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (pid == 0) {
        close(ready[0]);
        char ok = drop_privileges() && setup() ? 1 : 0;
        (void)!write(ready[1], &ok, 1);
        // The child must not leave this loop, or it would run the rest of the test a second time.
        // After a failed setup it just sleeps until killed.
        for (;;) {
            if (ok == 1 && repeat)
                repeat();
            else
                pause();
        }
    }
    close(ready[1]);
    pid_ = pid;
    char ok = 0;
    ssize_t n;
    do {
        // If the child dies before it reports, read returns 0 because no write end is left, and
        // start returns false instead of hanging.
        n = read(ready[0], &ok, 1);
    } while (n < 0 && errno == EINTR);
    close(ready[0]);
    return n == 1 && ok == 1;
}

bool BackgroundPeer::kill()
{
    // This check matters: kill with pid -1 would signal every process the caller may signal.
    if (pid_ < 0)
        return false;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
    return true;
}

bool hold_flock(BackgroundPeer &peer, const std::string &path)
{
    return peer.start([path] {
        // The descriptor stays open on purpose: the lock belongs to it and lasts until the peer is
        // killed.
        int fd = open(path.c_str(), O_RDONLY | O_CREAT, 0666);
        return fd >= 0 && flock(fd, LOCK_EX) == 0;
    });
}

void expect_all_give_up(const std::vector<GiveUpCall> &calls, double limit_s)
{
    using Clock = std::chrono::steady_clock;
    std::vector<double> took(calls.size());
    // char, not bool: vector<bool> packs elements into shared bytes, and threads writing
    // neighbours would race.
    std::vector<char> ok(calls.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i) {
        // i is captured by value because the loop moves on while the thread runs.
        threads.emplace_back([&, i] {
            auto start = Clock::now();
            ok[i] = calls[i].call();
            took[i] = std::chrono::duration<double>(Clock::now() - start).count();
        });
    }
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < calls.size(); ++i) {
        std::printf("[ measured ] %s gave up after %.2f s\n", calls[i].name.c_str(), took[i]);
        EXPECT_TRUE(ok[i]) << calls[i].name;
        EXPECT_LT(took[i], limit_s) << calls[i].name;
    }
}

} // namespace tarmel_test
