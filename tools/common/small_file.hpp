// Reading a small file that another process may have planted or may be
// writing: never through a symbolic link, never blocking (a FIFO is no
// regular file), never more than a bound.
#pragma once

#include <cstddef>
#include <string>

namespace toolcommon {

// The text of the regular file at path, at most max bytes of it in out.
// false when it cannot be opened, is no regular file, or holds more than
// max bytes.
bool read_small_file(const std::string &path, std::string &out, size_t max);

} // namespace toolcommon
