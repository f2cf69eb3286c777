// Waking on what tarmeld publishes instead of polling for it: an inotify
// watch on the directory of its status file. The daemon replaces the file
// when it records an outcome (or changes state) and touches it right after
// it clears a pending bit, so a requester that watches the file learns of
// both at once. The watch is opened before the first look at what it waits
// for, so that nothing published in between is missed.
#pragma once

#include <chrono>
#include <string>

#include "daemon_state.hpp"

namespace toolcommon {

class StatusWatch {
public:
    using Clock = std::chrono::steady_clock;
    // Without a watch (no directory yet, no inotify) every wait is a bounded
    // re-check instead.
    explicit StatusWatch(const char *path = DAEMON_STATUS_PATH);
    ~StatusWatch();
    StatusWatch(const StatusWatch &) = delete;
    StatusWatch &operator=(const StatusWatch &) = delete;
    explicit operator bool() const { return fd_ >= 0; }

    // Returns true when the status file was replaced or touched; false at
    // the deadline, or after RECHECK at the latest (a daemon that does not
    // touch the file, a watch that lost events). The caller looks again
    // either way.
    bool wait(Clock::time_point deadline);

    static constexpr std::chrono::milliseconds RECHECK {100};

private:
    bool drain();
    int fd_ = -1;
    std::string name_;
};

} // namespace toolcommon
