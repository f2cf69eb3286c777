#include "daemon_listener.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

namespace tarmel_test {
namespace {

bool read_exact(int fd, void *buf, size_t n)
{
    auto *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        struct pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 2000) <= 0) {
            return false;
        }
        ssize_t r = ::read(fd, p, n);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

} // namespace

DaemonListener::DaemonListener()
{
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", "/tmp/tarmel_sock");
    ::unlink(addr.sun_path);
    if (::bind(fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    thread_ = std::thread([this] { serve(); });
}

DaemonListener::~DaemonListener()
{
    stop_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
    if (fd_ >= 0) {
        ::close(fd_);
        ::unlink("/tmp/tarmel_sock");
    }
}

void DaemonListener::serve()
{
    while (!stop_) {
        struct pollfd pfd {fd_, POLLIN, 0};
        if (::poll(&pfd, 1, 50) <= 0) {
            continue;
        }
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) {
            continue;
        }
        DaemonMessage m;
        char name[30] = {};
        if (read_exact(c, name, 24)) {
            if (std::string(name, 24) == "event_netlib_set_netmode") {
                m.name.assign(name, 24);
                m.payload.resize(1);
                if (!read_exact(c, m.payload.data(), 1)) {
                    m.payload.clear();
                }
            } else if (read_exact(c, name + 24, 6)) {
                m.name.assign(name, 30);
                m.payload.resize(133);
                if (!read_exact(c, m.payload.data(), 133)) {
                    m.payload.clear();
                }
            }
        }
        ::close(c);
        {
            std::lock_guard<std::mutex> lock(mu_);
            messages_.push_back(std::move(m));
        }
        cv_.notify_all();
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

} // namespace tarmel_test
