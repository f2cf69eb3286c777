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

// Remove any old file at path and create it exclusively (no symlink is
// followed, mode as given). The descriptor is invalid on failure.
UniqueFd create_fresh_file(const char *path, mode_t mode);

// Replace path with content atomically: temporary file in the same
// directory, flushed to disk, given the old file's mode (or default_mode),
// renamed over path; then the directory is flushed. false on failure, in
// which case the old file is untouched.
bool replace_file_atomically(const char *path, std::string_view content, mode_t default_mode = 0644);

} // namespace tarmel
