#include "socket_server.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "own_paths.hpp"

namespace tarmeld {

SocketServer::~SocketServer()
{
    close();
}

void SocketServer::close()
{
    clients_.clear();
    if (listen_fd_) {
        listen_fd_.reset();
        ::unlink(path_.c_str());
    }
}

bool SocketServer::listen(const std::string &path, std::string *err)
{
    std::vector<std::string> removed;
    if (!clear_path(path, &removed, err)) {
        return false;
    }
    for (const std::string &r : removed) {
        log_("removed " + r + " standing at the socket's path");
    }
    tarmel::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (!fd || ::bind(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(fd.get(), 64) != 0) {
        *err = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    // Requesters of every user may announce, as they may write the segment.
    ::chmod(path.c_str(), 0666);
    listen_fd_ = std::move(fd);
    path_ = path;
    return true;
}

void SocketServer::poll_set(std::vector<pollfd> &fds) const
{
    fds.push_back({listen_fd_.get(), POLLIN, 0});
    for (const Client &c : clients_) {
        fds.push_back({c.fd.get(), POLLIN, 0});
    }
}

void SocketServer::accept_all()
{
    for (;;) {
        int c = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            return; // EAGAIN, or a client that gave up before it was taken
        }
        if (clients_.size() >= MAX_CLIENTS) {
            log_("too many clients on the socket: the oldest is dropped");
            clients_.pop_front();
        }
        clients_.push_back(Client {tarmel::UniqueFd(c), Clock::now() + MESSAGE_DEADLINE, {}});
    }
}

bool SocketServer::read_client(Client &c, std::vector<Message> &out)
{
    uint8_t buf[512];
    for (;;) {
        ssize_t n = ::read(c.fd.get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            if (!c.buf.empty()) {
                log_("a client closed with an incomplete message (" + std::to_string(c.buf.size()) + " bytes)");
            }
            return false;
        }
        c.buf.insert(c.buf.end(), buf, buf + n);
        for (;;) {
            size_t used = 0;
            std::optional<Message> m = decode_message(c.buf, &used);
            if (m) {
                out.push_back(std::move(*m));
                c.buf.erase(c.buf.begin(), c.buf.begin() + static_cast<std::ptrdiff_t>(used));
                c.deadline = Clock::now() + MESSAGE_DEADLINE;
                continue;
            }
            if (used > 0) {
                log_("unknown message on the socket, client dropped");
                return false;
            }
            break;
        }
        if (c.buf.size() > MESSAGE_MAX) {
            return false; // cannot happen with the decoder's rules; bound it anyway
        }
    }
}

void SocketServer::service(const std::vector<pollfd> &fds, std::vector<Message> &out)
{
    // fds[0] is the listener; fds[1..] follow clients_ in order. Read those
    // first: accepting may drop the oldest client.
    size_t i = 1;
    for (auto it = clients_.begin(); it != clients_.end() && i < fds.size(); ++i) {
        if (fds[i].fd != it->fd.get()) {
            break; // the list changed since poll_set: judge it next time
        }
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_client(*it, out)) {
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
    if (!fds.empty() && (fds[0].revents & POLLIN) != 0) {
        accept_all();
    }
}

void SocketServer::expire(Clock::time_point now)
{
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (now >= it->deadline) {
            log_("a client did not complete its message in time, dropped");
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tarmeld
