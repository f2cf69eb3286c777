// Stopping tarmeld (SIGSTOP) at a moment it holds neither the segment's lock
// nor the files' lock. The daemon takes the segment lock briefly on every
// pass of its loop; a test that stops it there tests another case (every
// front end waits for the lock within its bound, then names the holder).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "core/segment.hpp"
#include "files/ini.hpp"
#include "lock_holder.hpp"

namespace tarmel_test {

// Every thread of the process stopped.
inline bool process_stopped(pid_t pid)
{
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    bool any = false;
    for (const auto &t : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream in(t.path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren, 3, ") T") != 0) {
            return false;
        }
        any = true;
    }
    return any && !ec;
}

inline bool process_holds(pid_t pid, const char *lock_path)
{
    const std::optional<toolcommon::LockHolder> h = toolcommon::flock_holder(lock_path);
    return h && h->pid == std::to_string(pid);
}

// Taken again at another moment while it was inside one; false when no try
// found it outside both (or it did not stop within STOP_WAIT_MS).
inline bool stop_between_locks(pid_t pid)
{
    constexpr int STOP_TRIES = 20;
    constexpr int STOP_WAIT_MS = 5000;
    for (int i = 0; i < STOP_TRIES; ++i) {
        if (kill(pid, SIGSTOP) != 0) {
            return false;
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(STOP_WAIT_MS);
        while (!process_stopped(pid)) {
            if (std::chrono::steady_clock::now() >= end) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!process_holds(pid, tarmel::SHM_LOCK_PATH) && !process_holds(pid, tarmel::INI_LOCK_PATH)) {
            return true;
        }
        kill(pid, SIGCONT);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace tarmel_test
