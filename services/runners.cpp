// Command runners: "/bin/sh -c command" started with posix_spawn.
//
// Hygiene shared by all runners: the child gets an empty signal mask and
// the default SIGPIPE disposition whatever the caller set, and every
// descriptor above 2 is closed in it (descriptors 0..2 are inherited, a
// stream's pipe end is put on 0 or 1). The caller's signal dispositions
// are never changed, so the runners are safe from any thread. Every child
// is reaped by the call that started it or by secure_pclose; a caller must
// not set SIGCHLD to SIG_IGN or reap children it did not start with
// waitpid(-1) (system(3) and pclose(3) have the same needs).
//
// Results: the command's exit status; 128 + N when it was ended by signal
// N; -1 when it could not be started or was killed at its time limit.
//
// Limited runs (proc_system_nonblocking, proc_popen_nonblocking) put the
// command in a process group of its own; when the limit passes, the whole
// group is killed with SIGKILL, so commands it left running in the
// background go too. A limit of 0 or less means no limit. A watchdog
// thread keeps the time while the caller waits or reads; it is stopped
// before the command is reaped, so it never signals a reused process ID.
//
// Streams: mode "r" reads the command's standard output, "w" writes its
// standard input (an added 'e' is accepted; the caller's end is always
// close-on-exec). Every stream is closed with secure_pclose, which returns
// what the other runners return.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "svc_internal.hpp"
#include "tarmelsvc.h"

extern char **environ;

namespace tarmelsvc {
namespace {

constexpr const char *SHELL = "/bin/sh";

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    bool actions_ok = false;
    bool attr_ok = false;
    SpawnSetup()
    {
        actions_ok = posix_spawn_file_actions_init(&actions) == 0;
        attr_ok = posix_spawnattr_init(&attr) == 0;
    }
    ~SpawnSetup()
    {
        if (actions_ok) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (attr_ok) {
            posix_spawnattr_destroy(&attr);
        }
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;
};

// Start the shell on command. When child_fd >= 0 it becomes descriptor
// target_fd of the child. Returns the child's process ID or -1.
pid_t spawn_shell(const char *command, int child_fd, int target_fd, bool own_group)
{
    SpawnSetup s;
    if (!s.actions_ok || !s.attr_ok) {
        return -1;
    }
    if (child_fd >= 0 && posix_spawn_file_actions_adddup2(&s.actions, child_fd, target_fd) != 0) {
        return -1;
    }
    if (posix_spawn_file_actions_addclosefrom_np(&s.actions, 3) != 0) {
        return -1;
    }
    sigset_t none;
    sigset_t defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (own_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    if (posix_spawnattr_setflags(&s.attr, flags) != 0 || posix_spawnattr_setsigmask(&s.attr, &none) != 0 ||
        posix_spawnattr_setsigdefault(&s.attr, &defaults) != 0 ||
        (own_group && posix_spawnattr_setpgroup(&s.attr, 0) != 0)) {
        return -1;
    }
    char arg0[] = "sh";
    char arg1[] = "-c";
    char *argv[] = {arg0, arg1, const_cast<char *>(command), nullptr};
    pid_t pid = -1;
    int rc = posix_spawn(&pid, SHELL, &s.actions, &s.attr, argv, environ);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return pid;
}

// Block until the child has ended, without reaping it.
void wait_until_ended(pid_t pid) noexcept
{
    siginfo_t info;
    for (;;) {
        std::memset(&info, 0, sizeof info);
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0 || errno != EINTR) {
            return;
        }
    }
}

// Reap the child; its wait status, or -1 when it cannot be reaped.
int reap(pid_t pid) noexcept
{
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, 0);
        if (r == pid) {
            return status;
        }
        if (r < 0 && errno != EINTR) {
            return -1;
        }
    }
}

int exit_status(int wait_status) noexcept
{
    if (wait_status < 0) {
        return -1;
    }
    if (WIFEXITED(wait_status)) {
        return WEXITSTATUS(wait_status);
    }
    if (WIFSIGNALED(wait_status)) {
        return 128 + WTERMSIG(wait_status);
    }
    return -1;
}

int64_t monotonic_ms() noexcept
{
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Kills process group pgid with SIGKILL when the limit passes, unless it is
// stopped first. The group leader must stay unreaped until stop() returns.
class Watchdog {
public:
    static std::unique_ptr<Watchdog> start(pid_t pgid, int limit_s)
    {
        std::unique_ptr<Watchdog> dog(new (std::nothrow) Watchdog(pgid, limit_s));
        if (!dog || !dog->cancel_) {
            return nullptr;
        }
        try {
            dog->thread_ = std::thread([w = dog.get()] { w->run(); });
        } catch (const std::system_error &) {
            return nullptr;
        }
        return dog;
    }
    ~Watchdog() { stop(); }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;

    void stop() noexcept
    {
        if (thread_.joinable()) {
            uint64_t one = 1;
            while (::write(cancel_.get(), &one, sizeof one) < 0 && errno == EINTR) {
            }
            thread_.join();
        }
    }
    // The group leader was still running when the limit passed.
    bool timed_out() const noexcept { return timed_out_.load(); }

private:
    Watchdog(pid_t pgid, int limit_s)
        : pgid_(pgid), deadline_ms_(monotonic_ms() + static_cast<int64_t>(limit_s) * 1000),
          cancel_(::eventfd(0, EFD_CLOEXEC))
    {
    }

    void run() noexcept
    {
        for (;;) {
            int64_t left = deadline_ms_ - monotonic_ms();
            if (left <= 0) {
                break;
            }
            struct pollfd p = {cancel_.get(), POLLIN, 0};
            int r = ::poll(&p, 1, left > 3600000 ? 3600000 : static_cast<int>(left));
            if (r > 0) {
                return; // stopped
            }
        }
        siginfo_t info;
        std::memset(&info, 0, sizeof info);
        bool ended = ::waitid(P_PID, static_cast<id_t>(pgid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                     info.si_pid == pgid_;
        timed_out_ = !ended;
        ::kill(-pgid_, SIGKILL);
    }

    pid_t pgid_;
    int64_t deadline_ms_;
    Fd cancel_;
    std::atomic<bool> timed_out_{false};
    std::thread thread_;
};

int run_command(const char *command, int limit_s)
{
    if (command == nullptr) {
        return -1;
    }
    bool limited = limit_s > 0;
    pid_t pid = spawn_shell(command, -1, -1, limited);
    if (pid < 0) {
        return -1;
    }
    if (!limited) {
        return exit_status(reap(pid));
    }
    auto dog = Watchdog::start(pid, limit_s);
    if (!dog) {
        ::kill(-pid, SIGKILL);
        reap(pid);
        return -1;
    }
    wait_until_ended(pid);
    dog->stop();
    int status = reap(pid);
    return dog->timed_out() ? -1 : exit_status(status);
}

struct Stream {
    FILE *file;
    pid_t pid;
    std::unique_ptr<Watchdog> dog;
};

struct StreamTable {
    std::mutex mutex;
    std::vector<Stream> streams;
};

// Never destroyed: a stream may still be open when the process exits.
StreamTable &stream_table()
{
    static StreamTable *table = new StreamTable;
    return *table;
}

FILE *open_stream(const char *command, const char *mode, int limit_s)
{
    if (command == nullptr || mode == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    bool reading;
    if (std::strcmp(mode, "r") == 0 || std::strcmp(mode, "re") == 0) {
        reading = true;
    } else if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "we") == 0) {
        reading = false;
    } else {
        errno = EINVAL;
        return nullptr;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return nullptr;
    }
    Fd parent_end(reading ? fds[0] : fds[1]);
    Fd child_end(reading ? fds[1] : fds[0]);
    if (child_end.get() <= 2) {
        // Keep the child's end off 0..2 so that dup2 onto its target always
        // yields a descriptor without close-on-exec.
        Fd moved(::fcntl(child_end.get(), F_DUPFD_CLOEXEC, 3));
        if (!moved) {
            return nullptr;
        }
        child_end = std::move(moved);
    }
    bool limited = limit_s > 0;
    pid_t pid = spawn_shell(command, child_end.get(), reading ? 1 : 0, limited);
    if (pid < 0) {
        return nullptr;
    }
    child_end.reset();

    auto abandon = [pid, limited] {
        ::kill(limited ? -pid : pid, SIGKILL);
        reap(pid);
    };
    std::unique_ptr<Watchdog> dog;
    if (limited) {
        dog = Watchdog::start(pid, limit_s);
        if (!dog) {
            abandon();
            return nullptr;
        }
    }
    FILE *file = ::fdopen(parent_end.get(), reading ? "r" : "w");
    if (file == nullptr) {
        if (dog) {
            dog->stop();
        }
        abandon();
        return nullptr;
    }
    parent_end.release();
    try {
        StreamTable &t = stream_table();
        std::lock_guard<std::mutex> lock(t.mutex);
        t.streams.push_back(Stream{file, pid, std::move(dog)});
    } catch (...) {
        std::fclose(file);
        if (dog) {
            dog->stop();
        }
        abandon();
        return nullptr;
    }
    return file;
}

int close_stream(FILE *file)
{
    if (file == nullptr) {
        errno = EINVAL;
        return -1;
    }
    Stream s{nullptr, -1, nullptr};
    {
        StreamTable &t = stream_table();
        std::lock_guard<std::mutex> lock(t.mutex);
        for (auto it = t.streams.begin(); it != t.streams.end(); ++it) {
            if (it->file == file) {
                s = std::move(*it);
                t.streams.erase(it);
                break;
            }
        }
    }
    if (s.file == nullptr) {
        errno = EINVAL; // not a stream of these runners: left alone
        return -1;
    }
    std::fclose(s.file);
    wait_until_ended(s.pid);
    bool timed_out = false;
    if (s.dog) {
        s.dog->stop();
        timed_out = s.dog->timed_out();
    }
    int status = reap(s.pid);
    return timed_out ? -1 : exit_status(status);
}

} // namespace
} // namespace tarmelsvc

extern "C" {

int proc_system(const char *command)
{
    return tarmelsvc::run_command(command, 0);
}

int proc_system_nonblocking(const char *command, int timeout_s)
{
    return tarmelsvc::run_command(command, timeout_s);
}

int secure_system(const char *command)
{
    return tarmelsvc::run_command(command, 0);
}

FILE *proc_popen(const char *command, const char *mode)
{
    return tarmelsvc::open_stream(command, mode, 0);
}

FILE *proc_popen_nonblocking(const char *command, const char *mode, int timeout_s)
{
    return tarmelsvc::open_stream(command, mode, timeout_s);
}

FILE *secure_popen(const char *command, const char *mode)
{
    return tarmelsvc::open_stream(command, mode, 0);
}

int secure_pclose(FILE *stream)
{
    return tarmelsvc::close_stream(stream);
}

} // extern "C"
