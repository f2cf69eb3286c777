// File descriptor ownership and whole-buffer I/O.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "core/unique_fd.hpp"

namespace tarmel {

// Read a whole file (not following a final symlink when nofollow is set).
// Returns false when it cannot be opened or read.
bool read_whole_file(const char *path, std::string &out, bool nofollow = false, size_t limit = 16u << 20);

// Files under /tmp and /run can be planted by any local process (a FIFO that
// blocks the reader, a symlink to /dev/zero, a file that never ends). Such a
// file is read only through read_untrusted_file, and always before a lock is
// taken: it is opened with O_NOFOLLOW | O_NONBLOCK, must be a regular file
// and may hold at most UNTRUSTED_FILE_MAX bytes.
inline constexpr size_t UNTRUSTED_FILE_MAX = 1u << 20; // 1 MiB

enum class FileRead {
    Ok,
    Missing,    // no such file
    NotRegular, // a symlink, FIFO, device, socket or directory
    TooLarge,   // more than the limit (at open or while reading)
    Foreign,    // owned by another user than root or the effective one
    Failed,     // any other open or read error
};

// Whose files read_untrusted_file takes: anyone's, or only those of root
// and of the effective user (a file root's programs write, such as a lease
// file, that a peer planted before them is no such file).
enum class FileOwner { Any, RootOrSelf };

// The whole file in out (empty unless Ok).
FileRead read_untrusted_file(const char *path, std::string &out, size_t limit = UNTRUSTED_FILE_MAX,
                             FileOwner owner = FileOwner::Any) noexcept;
// A short word for log lines: "missing", "not a regular file", ...
const char *file_read_text(FileRead r) noexcept;

// The directory that holds path may receive files of this process only when
// no other user can swap entries in it: a real directory (not a symlink),
// owned by the effective user or root, and not writable by group or others
// unless it is sticky (as /tmp is). false also when path has no directory.
bool directory_is_private(const char *path) noexcept;

// Remove any old file at path and create it exclusively (no symlink is
// followed, mode as given). The descriptor is invalid on failure.
UniqueFd create_fresh_file(const char *path, mode_t mode);

// The most a replaced file may be: read and write, never execute, set-id or
// sticky, never writable by group or others.
inline constexpr mode_t FILE_MODE_MAX = 0666 & ~022;

// Where a replaced file's mode comes from. Fixed: the mode given (run-time
// files in /tmp and /run, which any local user may have planted). KeepOwn:
// the mode of the file at path when it is a regular file (not followed
// through a symlink) owned by the effective user, else the mode given. Both
// are cut to FILE_MODE_MAX.
enum class FileMode { Fixed, KeepOwn };

// The mode replace_file_atomically gives the new file at path.
mode_t replacement_mode(const char *path, mode_t mode, FileMode source) noexcept;

// Replace path with content atomically: temporary file in the same
// directory (created exclusively, never through a symlink), flushed to disk,
// given replacement_mode(), renamed over path; then the directory is
// flushed. The new file belongs to the effective user whoever owned the old
// one. false on failure, in which case the old file is untouched.
bool replace_file_atomically(const char *path, std::string_view content, mode_t mode = 0644,
                             FileMode source = FileMode::Fixed);

} // namespace tarmel
