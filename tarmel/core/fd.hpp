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

namespace tarmel {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd &) = delete;
    UniqueFd &operator=(const UniqueFd &) = delete;
    UniqueFd(UniqueFd &&o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    UniqueFd &operator=(UniqueFd &&o) noexcept
    {
        if (this != &o) {
            reset(std::exchange(o.fd_, -1));
        }
        return *this;
    }
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// A FILE* closed on scope exit.
class UniqueFile {
public:
    UniqueFile() noexcept = default;
    explicit UniqueFile(FILE *f) noexcept : f_(f) {}
    UniqueFile(const UniqueFile &) = delete;
    UniqueFile &operator=(const UniqueFile &) = delete;
    UniqueFile(UniqueFile &&o) noexcept : f_(std::exchange(o.f_, nullptr)) {}
    UniqueFile &operator=(UniqueFile &&o) noexcept
    {
        if (this != &o) {
            reset(std::exchange(o.f_, nullptr));
        }
        return *this;
    }
    ~UniqueFile() { reset(); }
    FILE *get() const noexcept { return f_; }
    explicit operator bool() const noexcept { return f_ != nullptr; }
    void reset(FILE *f = nullptr) noexcept
    {
        if (f_ != nullptr) {
            std::fclose(f_);
        }
        f_ = f;
    }

private:
    FILE *f_ = nullptr;
};

// Write every byte, retrying short writes and EINTR.
inline bool write_all(int fd, std::string_view data) noexcept
{
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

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
