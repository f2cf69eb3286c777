#include "core/fd.hpp"

#include <sys/stat.h>

#include <array>
#include <cstring>
#include <random>

#include "core/text.hpp"

namespace tarmel {

bool read_whole_file(const char *path, std::string &out, bool nofollow, size_t limit)
{
    out.clear();
    if (path == nullptr) {
        return false;
    }
    UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC | (nofollow ? O_NOFOLLOW : 0)));
    if (!fd) {
        return false;
    }
    std::array<char, 8192> buf{};
    for (;;) {
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (out.size() + static_cast<size_t>(n) > limit) {
            return false;
        }
        out.append(buf.data(), static_cast<size_t>(n));
    }
}

UniqueFd create_fresh_file(const char *path, mode_t mode)
{
    if (path == nullptr) {
        return UniqueFd();
    }
    if (::unlink(path) != 0 && errno != ENOENT) {
        return UniqueFd();
    }
    UniqueFd fd(::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (fd) {
        // The creation mode is masked by the umask; make it exactly as asked.
        ::fchmod(fd.get(), mode);
    }
    return fd;
}

bool replace_file_atomically(const char *path, std::string_view content, mode_t default_mode)
{
    if (path == nullptr) {
        return false;
    }
    std::string target(path);
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));

    mode_t mode = default_mode;
    struct stat st {};
    if (::stat(path, &st) == 0) {
        mode = st.st_mode & 07777;
    }

    std::random_device rd;
    std::string tmp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        tmp = format("%s.tmp.%d.%08x", path, static_cast<int>(::getpid()), static_cast<unsigned>(rd()));
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (!fd) {
        return false;
    }
    bool ok = write_all(fd.get(), content) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!ok || ::rename(tmp.c_str(), path) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd) {
        ::fsync(dfd.get());
    }
    return true;
}

} // namespace tarmel
