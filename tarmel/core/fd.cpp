/*
 * Opens, checks, reads, creates and replaces files, with each descriptor held in a UniqueFd so
 * that early returns close it. Both readers open the path in their own way and share read_to_end
 * for the loop and the size limit. The writers create files exclusively, and
 * replace_file_atomically fills a temporary file completely before renaming it over the target.
 */
#include "core/fd.hpp"

#include <sys/stat.h>

#include <array>
#include <climits>
#include <cstdint>
#include <cstring>
#include <random>

#include "core/text.hpp"

namespace tarmel {

namespace {

// Reads fd to its end into out; TooLarge once more than limit bytes came.
FileRead read_to_end(int fd, std::string &out, size_t limit)
{
    std::array<char, 8192> buf{};
    for (;;) {
        ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return FileRead::Failed;
        }
        if (n == 0) {
            return FileRead::Ok;
        }
        // Checked before the append, so out never grows past limit. With a limit of 10000, reads
        // of 8192 and 1808 bytes are accepted, while 8192 and 1809 end in TooLarge with the first
        // 8192 still in out.
        if (out.size() + static_cast<size_t>(n) > limit) {
            return FileRead::TooLarge;
        }
        out.append(buf.data(), static_cast<size_t>(n));
    }
}

} // namespace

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
    // After a read error or an exceeded limit out keeps the part already read; callers must go by
    // the return value.
    return read_to_end(fd.get(), out, limit) == FileRead::Ok;
}

FileRead read_untrusted_file(const char *path, std::string &out, size_t limit, FileOwner owner) noexcept
{
    out.clear();
    if (path == nullptr) {
        return FileRead::Missing;
    }
    UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd) {
        switch (errno) {
        case ENOENT:
        case ENOTDIR:
            return FileRead::Missing;
        case ELOOP:
        case ENXIO: // a FIFO or socket with nobody at the other end
            return FileRead::NotRegular;
        default:
            return FileRead::Failed;
        }
    }
    struct stat st {};
    // Type, owner and size come from the open descriptor, not the path, so they describe the very
    // file that is read even if the name is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0) {
        return FileRead::Failed;
    }
    if (!S_ISREG(st.st_mode)) {
        return FileRead::NotRegular;
    }
    if (owner == FileOwner::RootOrSelf && st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return FileRead::Foreign;
    }
    // Refuses a large file before reading it; read_to_end counts again because the file may grow
    // after this check.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > limit) {
        return FileRead::TooLarge;
    }
    FileRead r;
    // Appending to out can throw, and an exception leaving this noexcept function would terminate
    // the process.
    try {
        r = read_to_end(fd.get(), out, limit);
    } catch (...) { // memory ran out
        r = FileRead::Failed;
    }
    if (r != FileRead::Ok) {
        out.clear();
    }
    return r;
}

const char *file_read_text(FileRead r) noexcept
{
    switch (r) {
    case FileRead::Ok:
        return "read";
    case FileRead::Missing:
        return "missing";
    case FileRead::NotRegular:
        return "not a regular file";
    case FileRead::TooLarge:
        return "larger than its size limit";
    case FileRead::Foreign:
        return "owned by another user";
    case FileRead::Failed:
        break;
    }
    return "not readable";
}

bool directory_is_private(const char *path) noexcept
{
    if (path == nullptr) {
        return false;
    }
    const char *slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        return false;
    }
    char dir[PATH_MAX];
    // For "/tmp/a" the length is 4 and dir becomes "/tmp"; for "/a" the slash itself is kept,
    // giving "/".
    const size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (len >= sizeof dir) {
        return false;
    }
    std::memcpy(dir, path, len);
    dir[len] = '\0';
    struct stat st {};
    if (::lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return false;
    }
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) {
        return false;
    }
    // Mode 0755 passes, 0775 fails, and 1777 passes because the sticky bit stops users from
    // removing or renaming entries of others.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

UniqueFd create_fresh_file(const char *path, mode_t mode)
{
    if (path == nullptr) {
        return UniqueFd();
    }
    // O_EXCL below fails on an existing name, so the old one goes first. A name that reappears
    // between the two calls makes the open fail instead of being reused.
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

mode_t replacement_mode(const char *path, mode_t mode, FileMode source) noexcept
{
    // The limit works out to 0644: a request for 0600 stays, 0755 becomes 0644.
    mode &= FILE_MODE_MAX;
    if (source == FileMode::KeepOwn && path != nullptr) {
        // Only a regular file of this writer lends its mode: anything else
        // at a planted path is somebody else's choice.
        struct stat st {};
        if (::lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            mode = st.st_mode & FILE_MODE_MAX;
        }
    }
    return mode;
}

bool replace_file_atomically(const char *path, std::string_view content, mode_t mode, FileMode source)
{
    if (path == nullptr) {
        return false;
    }
    std::string target(path);
    size_t slash = target.rfind('/');
    std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    mode = replacement_mode(path, mode, source);

    std::random_device rd;
    std::string tmp;
    UniqueFd fd;
    for (int attempt = 0; attempt < 16 && !fd; ++attempt) {
        // The name sits beside the target because rename cannot cross file systems. A failed open,
        // such as a name already taken, gets a new random suffix, up to 16 times.
        tmp = format("%s.tmp.%d.%08x", path, static_cast<int>(::getpid()), static_cast<unsigned>(rd()));
        fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    }
    if (!fd) {
        return false;
    }
    // Mode and content must reach the disk before the rename, or a crash could leave the final
    // name on an incomplete file. Until fchmod the file stays at 0600 at most.
    bool ok = write_all(fd.get(), content) && ::fchmod(fd.get(), mode) == 0 && ::fsync(fd.get()) == 0;
    fd.reset();
    if (!ok || ::rename(tmp.c_str(), path) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    // Flushing the directory makes the rename itself durable. The new file is already in place, so
    // a failure here does not change the result.
    UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dfd) {
        ::fsync(dfd.get());
    }
    return true;
}

} // namespace tarmel
