#include "daemon_listener.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string_view>

namespace tarmel_test {
namespace {

constexpr const char *kSocketPath = "/tmp/tarmel_sock";
constexpr std::string_view kSetNetmode = "event_netlib_set_netmode"; // 24 bytes, 1-byte message
constexpr size_t kChangeNameSize = 30;                              // "event_netlib_netchange_request"
constexpr size_t kChangeMessageSize = 133;

// Everything the peer sends until it closes. A safety limit per read keeps a
// peer that never closes from holding the listener (never hit by the
// library, which closes after sending).
std::string read_to_end(int fd)
{
    std::string bytes;
    char buf[512];
    for (;;) {
        struct pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 5000) <= 0) {
            break;
        }
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        bytes.append(buf, static_cast<size_t>(n));
    }
    return bytes;
}

// The event name and its message from the raw bytes: the set-netmode name
// and 1 byte, otherwise a 30-byte name and 133 bytes. A connection that ends
// before the name leaves both empty, one that ends inside the message leaves
// the payload empty.
void decode(DaemonMessage &m)
{
    const std::string_view raw = m.raw;
    size_t name_size = kChangeNameSize;
    size_t payload_size = kChangeMessageSize;
    if (raw.substr(0, kSetNetmode.size()) == kSetNetmode) {
        name_size = kSetNetmode.size();
        payload_size = 1;
    }
    if (raw.size() < name_size) {
        return;
    }
    m.name.assign(raw.substr(0, name_size));
    if (raw.size() >= name_size + payload_size) {
        auto first = reinterpret_cast<const uint8_t *>(raw.data()) + name_size;
        m.payload.assign(first, first + payload_size);
    }
}

} // namespace

DaemonListener::DaemonListener(Mode mode, AfterRead after_read) : mode_(mode), after_read_(std::move(after_read))
{
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kSocketPath);
    ::unlink(addr.sun_path);
    ok_ = listen_fd_ >= 0 && stop_fd_ >= 0 &&
          ::bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0 &&
          ::listen(listen_fd_, 64) == 0;
    if (ok_) {
        thread_ = std::thread([this] { serve(); });
    }
}

DaemonListener::~DaemonListener()
{
    stop();
    if (stop_fd_ >= 0) {
        ::close(stop_fd_);
    }
    if (listen_fd_ >= 0) {
        ::close(listen_fd_);
    }
    if (ok_) {
        ::unlink(kSocketPath);
    }
}

std::vector<DaemonMessage> DaemonListener::stop()
{
    if (thread_.joinable()) {
        uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        thread_.join();
    }
    return messages();
}

void DaemonListener::take_one(int c)
{
    DaemonMessage m;
    if (mode_ == Mode::Read) {
        m.raw = read_to_end(c);
        decode(m);
    }
    ::close(c);
    if (mode_ == Mode::Read && after_read_) {
        after_read_(m);
    }
    {
        std::lock_guard<std::mutex> lock(mu_);
        messages_.push_back(std::move(m));
    }
    cv_.notify_all();
}

void DaemonListener::serve()
{
    for (;;) {
        struct pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (::poll(p, 2, -1) < 0) {
            continue;
        }
        if (p[1].revents != 0) {
            // Take what is still waiting in the backlog, then end.
            ::fcntl(listen_fd_, F_SETFL, O_NONBLOCK);
            int c;
            while ((c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) {
                take_one(c);
            }
            return;
        }
        int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) {
            take_one(c);
        }
    }
}

bool DaemonListener::wait_for(size_t n, int timeout_ms)
{
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return messages_.size() >= n; });
}

std::vector<DaemonMessage> DaemonListener::messages()
{
    std::lock_guard<std::mutex> lock(mu_);
    return messages_;
}

size_t DaemonListener::count()
{
    std::lock_guard<std::mutex> lock(mu_);
    return messages_.size();
}

} // namespace tarmel_test
