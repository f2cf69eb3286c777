// Who holds a flock, from /proc/locks: a peer's segment lock, the daemon's
// instance lock.
#pragma once

#include <optional>
#include <string>

namespace toolcommon {

struct LockHolder {
    std::string pid;  // as /proc/locks names it
    std::string comm; // "process" when /proc does not say
    bool stopped = false; // SIGSTOPped or stopped by a debugger
};

// The process that holds the flock on the file at path; nullopt when it
// cannot be known (no such file, nobody holds it, /proc unreadable).
std::optional<LockHolder> flock_holder(const char *path);

// "tarmeld (pid 812, stopped)".
std::string holder_text(const LockHolder &h);

} // namespace toolcommon
