// Helpers shared by the platform service files. libtarmelsvc.so sits below
// libtarmel.so and must stand alone (a firmware build may replace it): it
// never links with the library and takes only header-only guards from it.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/unique_fd.hpp"

namespace tarmelsvc {

// Owns a file descriptor; closes it on scope exit.
using Fd = tarmel::UniqueFd;

// Create a directory and its missing parents (like mkdir -p). true when the
// directory exists afterwards.
bool make_dirs(const std::string &dir, mode_t mode) noexcept;

// An environment variable that names a path, ignored when empty and in
// privileged (set-user-ID) processes.
const char *path_from_env(const char *name) noexcept;

// Raw text of a store key; nullopt when the key is missing, unreadable or
// not a valid key.
std::optional<std::string> store_read(const char *key);

// Strict decimal parsing of store texts: surrounding ASCII blanks (space,
// tab, CR, LF) are ignored, then an optional sign and digits only, in range.
std::optional<int64_t> parse_integer(std::string_view text, int64_t min, int64_t max) noexcept;

// 0 / 1, or the words false/true, no/yes (any case), blanks around ignored.
std::optional<bool> parse_bool(std::string_view text) noexcept;

} // namespace tarmelsvc
