// Who holds a flock (see lock_holder.hpp).
#include "lock_holder.hpp"

#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "small_file.hpp"

namespace toolcommon {
namespace {

// The whole lock table is read into memory, so it gets a much larger cap (1 MiB) than the one-line
// files of a single process (4 KiB).
constexpr size_t PROC_LOCKS_MAX = 1u << 20;
constexpr size_t PROC_TEXT_MAX = 4096;

} // namespace

std::optional<LockHolder> flock_holder(const char *path)
{
    struct stat st {};
    // The lock table names files by device and inode rather than by path, so the path is first
    // turned into its inode number.
    if (::stat(path, &st) != 0) {
        return std::nullopt;
    }
    std::string locks;
    if (!read_small_file("/proc/locks", locks, PROC_LOCKS_MAX)) {
        return std::nullopt;
    }
    // "1: FLOCK  ADVISORY  WRITE 812 00:2a:1234 0 EOF"
    std::istringstream in(locks);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string n, kind, mode, rw, pid, where;
        // A waiter's line carries "->" where the kind stands, so it fails the FLOCK test and only
        // a process that has the lock is reported. POSIX record locks are passed over the same
        // way.
        if (!(f >> n >> kind >> mode >> rw >> pid >> where) || kind != "FLOCK") {
            continue;
        }
        unsigned maj = 0, min = 0;
        unsigned long long ino = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &maj, &min, &ino) != 3 || ino != st.st_ino) {
            continue;
        }
        LockHolder h;
        h.pid = pid;
        std::string stat_text;
        read_small_file("/proc/" + pid + "/comm", h.comm, PROC_TEXT_MAX);
        // The kernel ends the name with a newline, which would otherwise break the one-line text
        // of holder_text.
        while (!h.comm.empty() && h.comm.back() == '\n') {
            h.comm.pop_back();
        }
        if (h.comm.empty()) {
            h.comm = "process";
        }
        if (read_small_file("/proc/" + pid + "/stat", stat_text, PROC_TEXT_MAX)) {
            // The state follows the command name in parentheses.
            size_t close = stat_text.rfind(')');
            // The command name may itself contain ')', hence the search from the end. In "812 (a)
            // b) T 1" the last ')' is followed by a blank and then the state, T for stopped or t
            // for traced.
            h.stopped = close != std::string::npos && close + 2 < stat_text.size() &&
                        (stat_text[close + 2] == 'T' || stat_text[close + 2] == 't');
        }
        return h;
    }
    return std::nullopt;
}

std::string holder_text(const LockHolder &h)
{
    return h.comm + " (pid " + h.pid + (h.stopped ? ", stopped" : "") + ")";
}

} // namespace toolcommon
