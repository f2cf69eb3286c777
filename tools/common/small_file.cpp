// Bounded reads of planted files (see small_file.hpp).
#include "small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/unique_fd.hpp"

namespace toolcommon {

bool read_small_file(const std::string &path, std::string &out, size_t max)
{
    out.clear();
    tarmel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    char buf[8192];
    for (;;) {
        // One byte past the bound tells a file that is too long.
        ssize_t n = ::read(fd.get(), buf, std::min(sizeof buf, max + 1 - out.size()));
        if (n < 0) {
            return false;
        }
        if (n == 0) {
            return true;
        }
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > max) {
            out.resize(max);
            return false;
        }
    }
}

} // namespace toolcommon
