// Socket writer: sends a block as it is (no framing), retrying short writes
// and EINTR, and never lets SIGPIPE reach the caller.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>

#include <cerrno>
#include <climits>

#include "svc_internal.hpp"
#include "tarmelsvc.h"

namespace tarmelsvc {
namespace {

constexpr int WRITABLE_WAIT_MS = 5000; // longest wait on a full non-blocking descriptor

// write(2) for descriptors that are not sockets (a pipe, say): SIGPIPE is
// blocked in this thread for the call, and a SIGPIPE the call raised is
// taken off the thread's pending set before the mask is restored.
ssize_t write_without_sigpipe(int fd, const void *data, size_t length) noexcept
{
    sigset_t pipe_set;
    sigset_t old_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    if (pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set) != 0) {
        errno = EINVAL;
        return -1;
    }
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    bool already_pending = sigismember(&pending, SIGPIPE) == 1;

    ssize_t n = ::write(fd, data, length);
    int saved = errno;
    if (n < 0 && saved == EPIPE && !already_pending) {
        struct timespec zero {};
        while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
    errno = saved;
    return n;
}

} // namespace
} // namespace tarmelsvc

extern "C" int pm_sent_data(int sock, const void *data, size_t length)
{
    if (sock < 0 || (data == nullptr && length > 0) || length > static_cast<size_t>(INT_MAX)) {
        return -1;
    }
    const char *p = static_cast<const char *>(data);
    size_t left = length;
    bool not_socket = false;
    while (left > 0) {
        ssize_t n;
        if (!not_socket) {
            n = ::send(sock, p, left, MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK) {
                not_socket = true;
                continue;
            }
        } else {
            n = tarmelsvc::write_without_sigpipe(sock, p, left);
        }
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                struct pollfd pfd = {sock, POLLOUT, 0};
                int r;
                do {
                    r = ::poll(&pfd, 1, tarmelsvc::WRITABLE_WAIT_MS);
                } while (r < 0 && errno == EINTR);
                if (r == 1 && (pfd.revents & POLLOUT) != 0) {
                    continue;
                }
            }
            return -1;
        }
        if (n == 0) {
            return -1;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return static_cast<int>(length);
}
