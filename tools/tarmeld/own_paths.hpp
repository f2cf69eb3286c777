// The daemon's fixed places in shared name spaces (/run/tarmel, the socket
// in /tmp, the segment key) can be taken first by any local process. Before
// using one the daemon makes sure it is its own: what another user left
// there is removed (and named, so that it can be logged) and made afresh.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"

namespace tarmeld {

inline constexpr const char *PID_PATH = "/run/tarmel/tarmeld.pid";

// Makes dir a directory owned by this user with mode 0755 (no symbolic
// link, nobody else may write it); whatever stood in its way is removed
// and described in *removed. False with *err when that was not possible.
bool own_directory(const std::string &dir, std::vector<std::string> *removed, std::string *err);

// Clears path for a new listening socket: anything there (a stale socket,
// a file, a directory tree, a link) is removed without following links.
bool clear_path(const std::string &path, std::vector<std::string> *removed, std::string *err);

// Removes the segment with the library's key when it is not usable as this
// daemon's own (another size, another owner or creator). True when a
// segment of ours is left in place (its content may then be kept).
bool segment_is_own(std::vector<std::string> *removed);

// The single-instance lock on PID_PATH, held for the life of the process.
class InstanceLock {
public:
    // Takes the lock and writes this process's PID into the file. When the
    // lock is held elsewhere: std::nullopt, *holder the PID found in the
    // file (0 if unreadable). *err says why, when it failed otherwise.
    static std::optional<InstanceLock> acquire(const std::string &path, long *holder, std::string *err);
    // Writes the PID again (after the daemon has left its parent).
    bool write_pid();
    // On a clean stop: the file goes while the lock is still held.
    void remove(const std::string &path);

private:
    explicit InstanceLock(tarmel::UniqueFd fd) : fd_(std::move(fd)) {}
    tarmel::UniqueFd fd_;
};

// Whether a daemon holds the lock on path (for tools asking "is it running?").
bool daemon_running(const std::string &path = PID_PATH);

} // namespace tarmeld
