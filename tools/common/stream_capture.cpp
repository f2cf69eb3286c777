// Capture of a standard stream.
#include "stream_capture.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

namespace toolcommon {

// Diverts a standard descriptor into an in-memory file and puts it back. The constructor keeps the
// original in saved_; restore() uses it and resets it to -1, so the destructor does nothing after
// text(). An inactive or failed capture leaves the stream alone and yields an empty text.
StreamCapture::StreamCapture(int fd, bool active) : fd_(fd)
{
    if (!active) {
        return;
    }
    std::fflush(fd == 1 ? stdout : stderr);
    tmp_ = memfd_create("tarmel-tool-capture", MFD_CLOEXEC);
    if (tmp_ < 0) {
        return;
    }
    saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(tmp_, fd_) < 0) {
        if (saved_ >= 0) {
            close(saved_);
            saved_ = -1;
        }
        close(tmp_);
        tmp_ = -1;
    }
}

StreamCapture::~StreamCapture()
{
    restore();
}

void StreamCapture::restore()
{
    if (saved_ < 0) {
        return;
    }
    // Text still in the stdio buffer belongs to the capture, so it is flushed before the
    // descriptor changes back.
    std::fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    if (lseek(tmp_, 0, SEEK_SET) == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(tmp_, buf, sizeof buf)) > 0 && text_.size() < (1u << 20)) {
            text_.append(buf, static_cast<size_t>(n));
        }
    }
    close(tmp_);
    tmp_ = -1;
}

std::string StreamCapture::text()
{
    restore();
    return text_;
}

} // namespace toolcommon
