// Outside programs run from an argument vector with posix_spawn, in their
// own process group so that a time limit can stop everything they started.
#include "core/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "core/fd.hpp"

// Handed to the spawn calls, so the program inherits the caller's environment.
extern char **environ;

namespace tarmel {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds left, rounded down, and 0 once the deadline has passed. It must not go negative,
// because poll takes a negative timeout as no limit.
int remaining_ms(Clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// Owns the file actions and destroys them only if init succeeded. Copying is disabled, as two
// owners would destroy the same object twice.
class SpawnActions {
public:
    SpawnActions() { ok_ = posix_spawn_file_actions_init(&fa_) == 0; }
    ~SpawnActions()
    {
        if (ok_) {
            posix_spawn_file_actions_destroy(&fa_);
        }
    }
    SpawnActions(const SpawnActions &) = delete;
    SpawnActions &operator=(const SpawnActions &) = delete;
    bool ok() const { return ok_; }
    posix_spawn_file_actions_t *get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_{};
    bool ok_ = false;
};

// The same ownership scheme for the spawn attributes.
class SpawnAttr {
public:
    SpawnAttr() { ok_ = posix_spawnattr_init(&attr_) == 0; }
    ~SpawnAttr()
    {
        if (ok_) {
            posix_spawnattr_destroy(&attr_);
        }
    }
    SpawnAttr(const SpawnAttr &) = delete;
    SpawnAttr &operator=(const SpawnAttr &) = delete;
    bool ok() const { return ok_; }
    posix_spawnattr_t *get() { return &attr_; }

private:
    posix_spawnattr_t attr_{};
    bool ok_ = false;
};

// status holds an exit code or a signal number, and signalled tells which: exit(3) gives 3 and
// false, death by SIGKILL gives 9 and true.
void decode_status(int wstatus, RunResult &r)
{
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.signalled = true;
        r.status = WTERMSIG(wstatus);
    }
}

} // namespace

RunResult run_program(const std::vector<std::string> &argv, const RunOptions &options)
{
    RunResult result;
    if (argv.empty() || argv[0].empty()) {
        return result;
    }
    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const auto &a : argv) {
        // The pointers borrow from argv, which must stay unchanged until the spawn call returns.
        args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);

    SpawnActions actions;
    SpawnAttr attr;
    if (!actions.ok() || !attr.ok()) {
        return result;
    }
    UniqueFd read_end, write_end;
    if (options.capture_stdout) {
        int fds[2];
        // Close-on-exec keeps both pipe ends out of the new program; the copies that dup2 makes on
        // stdout and stderr do not inherit the flag.
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            return result;
        }
        read_end.reset(fds[0]);
        write_end.reset(fds[1]);
        posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
        if (options.merge_stderr) {
            posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDERR_FILENO);
        }
    }
    // Skipped when stderr already goes into the pipe, since this later action would replace it.
    if (options.quiet_stderr && !(options.capture_stdout && options.merge_stderr)) {
        posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    // The child starts with default signal handling and an empty mask,
    // whatever the caller did with SIGPIPE and friends.
    sigset_t defaults, empty;
    sigemptyset(&empty);
    sigfillset(&defaults);
    sigdelset(&defaults, SIGKILL);
    sigdelset(&defaults, SIGSTOP);
    posix_spawnattr_setsigdefault(attr.get(), &defaults);
    posix_spawnattr_setsigmask(attr.get(), &empty);
    // Group 0 makes the child leader of a new group whose id is its pid, which is what allows
    // kill_group to signal -pid.
    posix_spawnattr_setpgroup(attr.get(), 0);
    posix_spawnattr_setflags(attr.get(), POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);

    pid_t pid = -1;
    // A name with a slash is run as a path; a bare name is looked up in PATH.
    int rc = argv[0].find('/') != std::string::npos
                 ? posix_spawn(&pid, args[0], actions.get(), attr.get(), args.data(), environ)
                 : posix_spawnp(&pid, args[0], actions.get(), attr.get(), args.data(), environ);
    // The parent must drop its write end, or the read loop below would never see end of file.
    write_end.reset();
    if (rc != 0) {
        return result;
    }

    const bool limited = options.timeout_s > 0;
    const auto deadline = Clock::now() + std::chrono::seconds(limited ? options.timeout_s : 0);
    auto kill_group = [&] {
        ::kill(-pid, SIGKILL);
        result.timed_out = true;
    };

    if (read_end) {
        char buf[4096];
        for (;;) {
            struct pollfd p {read_end.get(), POLLIN, 0};
            // Reading goes on until every holder of the write end has closed it, which includes
            // processes the child started. A limited run gives up at the deadline.
            int pr = ::poll(&p, 1, limited ? remaining_ms(deadline) : -1);
            if (pr < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (pr == 0) {
                kill_group();
                break;
            }
            ssize_t n = ::read(read_end.get(), buf, sizeof buf);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            // Output past max_output is still read but dropped, so the child does not block on a
            // full pipe. With a limit of 5000, a second read of 4096 bytes adds only 904.
            if (result.output.size() < options.max_output) {
                result.output.append(buf, std::min(static_cast<size_t>(n), options.max_output - result.output.size()));
            }
        }
        read_end.reset();
    }

    // With a limit, wait for the end on a process descriptor (no polling
    // delay); without one, or on old kernels, waitpid does the waiting.
    if (limited && !result.timed_out) {
        // The child has not been waited for yet, so pid cannot have been reused. The descriptor
        // polls readable when the child ends.
        UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
        if (pidfd) {
            for (;;) {
                struct pollfd p {pidfd.get(), POLLIN, 0};
                int pr = ::poll(&p, 1, remaining_ms(deadline));
                if (pr < 0 && errno == EINTR) {
                    continue;
                }
                if (pr == 0) {
                    kill_group();
                }
                break;
            }
        }
    }
    int wstatus = 0;
    for (;;) {
        // A limited run must not block here, or the deadline below would go unchecked. After a
        // kill, or without a limit, blocking is right, and it also reaps the child.
        pid_t w = ::waitpid(pid, &wstatus, limited && !result.timed_out ? WNOHANG : 0);
        if (w == pid) {
            decode_status(wstatus, result);
            break;
        }
        if (w < 0) {
            if (errno == EINTR) {
                continue;
            }
            // For example ECHILD, when the caller ignores SIGCHLD and the kernel reaps children
            // itself; no status is decoded then.
            break;
        }
        // Reached only in a limited run whose child is still alive. After the kill, timed_out
        // makes the next waitpid block until the child is collected.
        if (remaining_ms(deadline) == 0) {
            kill_group();
            continue;
        }
        struct timespec ts {0, 5 * 1000 * 1000};
        nanosleep(&ts, nullptr);
    }
    if (result.timed_out) {
        // Replaces the decoded status, even if the child exited just before the kill; signalled
        // stays as decoded.
        result.status = -1;
    }
    return result;
}

} // namespace tarmel
