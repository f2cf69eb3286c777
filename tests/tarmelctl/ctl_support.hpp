// Shared pieces of the tarmelctl tests: running the tool, a JSON syntax
// check, a segment filled from the fixture files, and the reference daemon.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <signal.h>
#include <spawn.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

extern char **environ;

namespace ctl_test {

using namespace tarmel_test;

inline const std::string CTL = std::string(TARMEL_BINARY_DIR) + "/tools/tarmelctl";
inline const std::string DAEMON = std::string(TARMEL_BINARY_DIR) + "/tools/tarmeld";
inline const std::string NET_CONFIG = "/etc/sysconfig/network_config/net_config.ini";
inline const std::string NETMODE_CONFIG = "/etc/sysconfig/network_config/netmode_conf.ini";

struct Result {
    int code = -1; // exit status; -1 when the tool did not exit normally (a crash)
    std::string out;
    std::string err;
    std::string all() const { return "exit " + std::to_string(code) + "\nstdout:\n" + out + "stderr:\n" + err; }
};

inline const std::string LANCONTROL = std::string(TARMEL_BINARY_DIR) + "/tools/tarmel-lancontrol";

// Run a program with an argument vector (no shell) and collect its output.
inline Result run_program(const std::string &path, const std::vector<std::string> &args)
{
    // Both pipes are drained together through poll, because reading one to its end first could
    // leave the child blocked on the other once that is full.
    Result r;
    int out[2], err[2];
    if (pipe(out) != 0 || pipe(err) != 0) {
        return r;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // The actions run in the child in the order added: the write ends become descriptors 1 and 2,
    // and the read ends, which belong to the parent, are closed.
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(path.c_str()));
    for (const std::string &a : args) {
        argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent has to drop its own write ends before it reads; while they were open, read would
    // not report end of file and the loop below would not finish.
    close(out[1]);
    close(err[1]);
    if (rc == 0) {
        struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        int open_fds = 2;
        while (open_fds > 0) {
            if (poll(fds, 2, -1) < 0) {
                break;
            }
            for (int i = 0; i < 2; ++i) {
                // A pipe whose writer has gone may report POLLHUP without POLLIN, so both are
                // tested; the read then returns 0 and marks the end.
                if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
                    char buf[4096];
                    ssize_t n = read(fds[i].fd, buf, sizeof buf);
                    if (n <= 0) {
                        // poll ignores an entry with a negative descriptor and clears its revents.
                        // The descriptor itself is still closed through out[0] or err[0] below.
                        fds[i].fd = -1;
                        --open_fds;
                    } else {
                        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
                    }
                }
            }
        }
        int status = 0;
        waitpid(pid, &status, 0);
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    close(out[0]);
    close(err[0]);
    return r;
}

// Run tarmelctl.
inline Result ctl(const std::vector<std::string> &args)
{
    return run_program(CTL, args);
}

// A line of the text layout: "Label<blanks>: value".
inline bool has_line(const std::string &text, const std::string &label, const std::string &value)
{
    // Only blanks may stand between the label and the colon, and the rest of the line must equal
    // the value exactly. For the label "IP Address", the line "IP Address Source : static" is
    // passed over, because the first non-blank after the label is S and not the colon.
    std::string line;
    for (size_t start = 0; start < text.size();) {
        size_t nl = text.find('\n', start);
        line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        size_t b = line.find_first_not_of(' ');
        if (b == std::string::npos || line.compare(b, label.size(), label) != 0) {
            continue;
        }
        size_t colon = line.find(": ", b + label.size());
        if (colon != std::string::npos && line.find_first_not_of(' ', b + label.size()) == colon &&
            line.substr(colon + 2) == value) {
            return true;
        }
    }
    return false;
}

// Strict JSON syntax check of one document followed by a newline.
class JsonCheck {
public:
    // One value must use up the text apart from trailing blanks, so an empty output or a second
    // document after the first fails.
    static bool valid(const std::string &text)
    {
        JsonCheck j(text);
        return j.value() && j.skip_ws() && j.pos_ == text.size();
    }

private:
    explicit JsonCheck(const std::string &t) : t_(t) {}
    bool skip_ws()
    {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\t' || t_[pos_] == '\r')) {
            ++pos_;
        }
        return true;
    }
    // Moves pos_ on a match alone, which lets value() try one word after another from the same
    // place. Text shorter than the word compares unequal.
    bool lit(const char *w)
    {
        size_t n = std::strlen(w);
        if (t_.compare(pos_, n, w) != 0) {
            return false;
        }
        pos_ += n;
        return true;
    }
    bool string()
    {
        if (pos_ >= t_.size() || t_[pos_] != '"') {
            return false;
        }
        for (++pos_; pos_ < t_.size(); ++pos_) {
            unsigned char c = static_cast<unsigned char>(t_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                ++pos_;
                if (pos_ >= t_.size() || std::strchr("\"\\/bfnrtu", t_[pos_]) == nullptr) {
                    return false;
                }
                if (t_[pos_] == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (++pos_ >= t_.size() || !std::isxdigit(static_cast<unsigned char>(t_[pos_]))) {
                            return false;
                        }
                    }
                }
            }
        }
        return false;
    }
    bool number()
    {
        size_t start = pos_;
        if (pos_ < t_.size() && t_[pos_] == '-') {
            ++pos_;
        }
        while (pos_ < t_.size() && std::isdigit(static_cast<unsigned char>(t_[pos_]))) {
            ++pos_;
        }
        // The second test rejects a lone minus sign.
        return pos_ > start && std::isdigit(static_cast<unsigned char>(t_[pos_ - 1]));
    }
    bool value()
    {
        skip_ws();
        if (pos_ >= t_.size()) {
            return false;
        }
        char c = t_[pos_];
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++pos_;
            skip_ws();
            // An empty object or list is accepted here and nowhere else, so a trailing comma as in
            // [1,] fails: value() finds the bracket where an element has to start.
            if (pos_ < t_.size() && t_[pos_] == close) {
                ++pos_;
                return true;
            }
            for (;;) {
                if (c == '{') {
                    skip_ws();
                    if (!string() || !skip_ws() || pos_ >= t_.size() || t_[pos_++] != ':') {
                        return false;
                    }
                }
                if (!value()) {
                    return false;
                }
                skip_ws();
                if (pos_ >= t_.size()) {
                    return false;
                }
                if (t_[pos_] == ',') {
                    ++pos_;
                    continue;
                }
                return t_[pos_++] == close;
            }
        }
        if (c == '"') {
            return string();
        }
        return lit("true") || lit("false") || lit("null") || number();
    }
    const std::string &t_;
    size_t pos_ = 0;
};

inline const std::string DAEMON_PID = "/run/tarmel/tarmeld.pid";
inline const std::string DAEMON_STATUS = "/run/tarmel/tarmeld.status";

// The lock a running daemon holds on its PID file (the tool's "is the
// daemon running?" test), for as long as the object lives.
class DaemonLock {
public:
    DaemonLock()
    {
        // A failed mkdir is ignored because the directory may exist already; if it is really
        // missing, open fails and held() returns false.
        mkdir("/run/tarmel", 0755);
        // O_CLOEXEC keeps the descriptor out of the tools that the tests spawn. An inherited copy
        // would share the lock and keep it after release().
        fd_ = open(DAEMON_PID.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        // LOCK_NB makes a lock held by another process a failure that held() shows, instead of a
        // wait without end.
        if (fd_ >= 0 && flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~DaemonLock() { release(); }
    DaemonLock(const DaemonLock &) = delete;
    DaemonLock &operator=(const DaemonLock &) = delete;
    bool held() const { return fd_ >= 0; }
    // The daemon is gone; its PID file stays behind.
    void release()
    {
        if (fd_ >= 0) {
            // fd_ is the one descriptor on this open file, so closing it drops the lock. The -1
            // turns the destructor's later call into a no-op.
            close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_ = -1;
};

// Files from the fixtures, a segment with the records of net mode 1 in
// force (as the daemon would fill it), and no daemon process: the test
// holds the daemon's lock and plays its part on the segment.
class SegmentTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(daemon_lock_.held());
        install_fixture("net_config.ini", NET_CONFIG);
        install_fixture("netmode_conf.ini", NETMODE_CONFIG);
        shm_ = static_cast<TARMEL_SHM *>(create_segment());
        ASSERT_NE(shm_, nullptr);
        const char *devs[] = {"eth0", "usb0", "eth1"};
        for (int id = 1; id <= 3; ++id) {
            TARMEL_IFCONF r {};
            ASSERT_EQ(tarmel_netconfig_load_netconfig(id, &r), 0u);
            std::snprintf(r.szDevName, sizeof r.szDevName, "%s", devs[id - 1]);
            shm_->asIfConfCurrent[id - 1] = r;
        }
        ASSERT_EQ(tarmel_netconfig_load_global(&shm_->sGlbConfCurrent), 0u);
        // The segment counts net modes from 0, so this is net mode 1.
        shm_->u8CurNetMode = 0;
    }

    void TearDown() override
    {
        // gtest calls TearDown even when an assertion in SetUp ended it early, so the segment may
        // not be attached yet.
        if (shm_ != nullptr) {
            shmdt(shm_);
        }
    }

    // What a daemon does when it has taken a request.
    void take_request()
    {
        // Cleared masks tell the tool that its request was taken and that the hand-over is free
        // again. The records in force are left alone, so a test that wants a change in force must
        // write it itself.
        shm_->u16ConfChangeMask = 0;
        shm_->u16StaticReqMask = 0;
        shm_->u32NetModeChangeMask = 0;
    }

    TARMEL_SHM *shm_ = nullptr;
    DaemonLock daemon_lock_;
};

// The reference daemon on the fixture files.
class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!file_exists(DAEMON)) {
            GTEST_SKIP() << "tarmeld is not built here";
        }
        install_fixture("net_config.ini", NET_CONFIG);
        install_fixture("netmode_conf.ini", NETMODE_CONFIG);
        // pid_ is signalled and waited for directly, so the daemon has to stay the spawned process
        // and not move to the background.
        char *argv[] = {const_cast<char *>(DAEMON.c_str()), const_cast<char *>("--foreground"), nullptr};
        ASSERT_EQ(posix_spawn(&pid_, DAEMON.c_str(), nullptr, nullptr, argv, environ), 0);
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The value 10 in the store marks the daemon as ready; without this wait a test could run
        // the tool before the daemon serves.
        while (store_get("procsync_proc_tarmel") != "10" && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_EQ(store_get("procsync_proc_tarmel"), "10") << "tarmeld did not become ready\n" << log_text();
    }

    void TearDown() override
    {
        // pid_ is -1 after a skip, or when a test has already reaped its daemon; kill with -1
        // would signal every process it may reach.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }

    static std::string kernel(const std::string &cmd)
    {
        std::string out;
        run(cmd, &out);
        return out;
    }

    pid_t pid_ = -1;
};

} // namespace ctl_test
