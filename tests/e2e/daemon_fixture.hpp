// The whole road in the sandbox: the real daemon tarmeld on the real
// kernel (veth eth0, eth1, usb0), the library on the caller's side.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

// Gives each test a daemon process of its own: the two configuration files are installed first,
// then tarmeld is spawned and the start blocks until the store says it is ready; the end of the
// test stops it with SIGTERM. A test may stop and start the daemon itself in between, since pid_
// follows the running process and goes back to -1 once it is reaped. Requests go through the
// library and are awaited by polling the change masks in shared memory; after that, shell commands
// show what the kernel holds.
extern char **environ;

namespace tarmel_test {

class DaemonTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_fixture("net_config.ini", "/etc/sysconfig/network_config/net_config.ini");
        install_fixture("netmode_conf.ini", "/etc/sysconfig/network_config/netmode_conf.ini");
        start_daemon();
    }

    void TearDown() override { stop_daemon(SIGTERM); }

    // output: a file for the daemon's standard output and error ("" keeps
    // the test's).
    void start_daemon(const std::string &output = {})
    {
        // A ready mark left by an earlier daemon would satisfy the wait below at once, before the
        // new process has done anything.
        remove_file("/var/lib/tarmel/store/procsync_proc_tarmel");
        std::string path = std::string(TARMEL_BINARY_DIR) + "/tools/tarmeld";
        char *argv[] = {const_cast<char *>(path.c_str()), const_cast<char *>("--foreground"), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        if (!output.empty()) {
            posix_spawn_file_actions_addopen(&fa, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            // Descriptor 2 becomes a copy of 1, so both streams share one file offset and do not
            // overwrite each other.
            posix_spawn_file_actions_adddup2(&fa, 1, 2);
        }
        const int rc = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        ASSERT_EQ(rc, 0);
        ASSERT_TRUE(wait_until([] { return store_get("procsync_proc_tarmel") == "10"; }, 10000))
            << "tarmeld did not become ready\n"
            << log_text();
    }

    // SIGTERM: a clean stop; SIGKILL: a crash. A daemon a test left stopped
    // (SIGSTOP) is resumed so that it takes the signal. One that has not
    // ended within DAEMON_STOP_WAIT_MS is a failure, and is killed.
    static constexpr int DAEMON_STOP_WAIT_MS = 60000;
    void stop_daemon(int sig)
    {
        if (pid_ > 0) {
            kill(pid_, sig);
            kill(pid_, SIGCONT);
            int status = 0;
            if (!wait_until([&] { return waitpid(pid_, &status, WNOHANG) != 0; }, DAEMON_STOP_WAIT_MS)) {
                ADD_FAILURE() << "tarmeld did not end on signal " << sig << "\n" << log_text();
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
            }
            last_status_ = status;
            pid_ = -1;
        }
    }

    template <class F> static bool wait_until(F done, int timeout_ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (done()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // One more look after the deadline, so that a condition met during the last sleep still
        // counts.
        return done();
    }

    static uint32_t masks()
    {
        auto *shm = static_cast<TARMEL_SHM *>(tarmel_attach_shm());
        if (shm == nullptr) {
            // All bits set reads as busy, so wait_idle keeps polling when the segment cannot be
            // attached.
            return 0xFFFFFFFFu;
        }
        uint32_t m = shm->u16ConfChangeMask | shm->u16StaticReqMask | shm->u32NetModeChangeMask;
        tarmel_detach_shm(shm);
        return m;
    }

    static bool wait_idle(int timeout_ms = 10000)
    {
        return wait_until([] { return masks() == 0; }, timeout_ms);
    }

    // Waits for every child; the sum of their exit codes, 1000 for each one
    // that did not exit.
    static int reap_exit_codes(const std::vector<pid_t> &kids)
    {
        int sum = 0;
        for (pid_t k : kids) {
            int status = 0;
            waitpid(k, &status, 0);
            // Exit codes 0 and 2 and one child killed by a signal add up to 1002.
            sum += WIFEXITED(status) ? WEXITSTATUS(status) : 1000;
        }
        return sum;
    }

    static TARMEL_IFCONF request()
    {
        TARMEL_IFCONF r;
        uint16_t size = sizeof r;
        murb_tarmel_ifconfdatainit(&r, &size);
        return r;
    }

    static void set_text(char *field, size_t size, const char *text) { std::snprintf(field, size, "%s", text); }

    static TARMEL_IFCONF current(uint8_t id)
    {
        TARMEL_IFCONF r {};
        EXPECT_EQ(murb_tarmel_ifconfget(id, &r), 0u);
        return r;
    }

    static std::string kernel(const std::string &cmd)
    {
        std::string out;
        run(cmd, &out);
        return out;
    }

    pid_t pid_ = -1;
    int last_status_ = 0;
};

} // namespace tarmel_test
