// The watch on tarmeld's status file (see status_watch.hpp).
#include "status_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace toolcommon {

// Learns of changes to a status file through inotify on its directory, because a file renamed into
// place is a new inode that a watch on the old one would not follow. The constructor stores the
// bare file name, wait() sleeps in poll on the descriptor, and drain() empties the queue and
// compares each event with that name. Without a descriptor wait() only sleeps out its interval.
StatusWatch::StatusWatch(const char *path)
{
    std::string p = path != nullptr ? path : "";
    size_t slash = p.rfind('/');
    if (slash == std::string::npos || slash + 1 >= p.size()) {
        return;
    }
    name_ = p.substr(slash + 1);
    const std::string dir = slash == 0 ? "/" : p.substr(0, slash);
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) {
        return;
    }
    // Replaced (renamed into place), written in place, or touched.
    if (::inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ATTRIB | IN_ONLYDIR) < 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

StatusWatch::~StatusWatch()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// True when an event named the status file (or events were lost).
bool StatusWatch::drain()
{
    alignas(inotify_event) char buf[4096];
    bool hit = false;
    for (;;) {
        ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n <= 0) {
            return hit;
        }
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
            const auto *e = reinterpret_cast<const inotify_event *>(buf + at);
            // An overflowed queue has lost events, so it counts as a hit. The loop reads on after
            // a hit, or leftover events would wake the next wait.
            hit = hit || (e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && name_ == e->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
}

bool StatusWatch::wait(Clock::time_point deadline)
{
    const Clock::time_point until = std::min(deadline, Clock::now() + RECHECK);
    for (;;) {
        // Rounded up: 0.4 ms left becomes a 1 ms poll, where 0 would end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (fd_ < 0) {
            ::poll(nullptr, 0, static_cast<int>(left.count()));
            return false;
        }
        pollfd p {fd_, POLLIN, 0};
        int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno != EINTR) {
            return false;
        }
        if (rc > 0 && drain()) {
            return true;
        }
    }
}

} // namespace toolcommon
