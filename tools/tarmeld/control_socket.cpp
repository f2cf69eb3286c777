#include "control_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "own_paths.hpp"
#include "tarmel.h"

namespace tarmeld {

using toolcommon::ControlReply;
using toolcommon::ControlRequest;

ControlSocket::~ControlSocket()
{
    close();
}

void ControlSocket::close()
{
    clients_.clear();
    if (listen_fd_) {
        listen_fd_.reset();
        ::unlink(path_.c_str());
    }
}

bool ControlSocket::listen(const std::string &path, std::string *err)
{
    std::vector<std::string> removed;
    if (!clear_path(path, &removed, err)) {
        return false;
    }
    for (const std::string &r : removed) {
        log_("removed " + r + " standing at the control socket's path");
    }
    tarmel::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // Created 0600: nobody else may connect even for the moment after bind.
    const mode_t old = ::umask(0177);
    const bool bound = fd && ::bind(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(fd.get(), 16) != 0) {
        *err = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    listen_fd_ = std::move(fd);
    path_ = path;
    return true;
}

void ControlSocket::poll_set(std::vector<pollfd> &fds) const
{
    fds.push_back({listen_fd_.get(), POLLIN, 0});
    for (const Client &c : clients_) {
        fds.push_back({c.fd.get(), POLLIN, 0});
    }
}

void ControlSocket::answer(Client &c, const ControlReply &r)
{
    // One short line into an empty socket buffer: it does not block, and a
    // peer that reads nothing loses only its own answer.
    const std::string line = toolcommon::encode_reply(r);
    if (::send(c.fd.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        dropped(std::string("a control client's answer was not sent: ") + std::strerror(errno));
    }
}

void ControlSocket::accept_all(const Handler &handle)
{
    for (;;) {
        int c = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            return;
        }
        Client client {tarmel::UniqueFd(c), 0, Clock::now() + REQUEST_DEADLINE, {}};
        struct ucred cred {};
        socklen_t len = sizeof cred;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred || cred.uid != 0) {
            answer(client, {false, TARMEL_E_INVALID_ARG, "the control socket serves root only"});
            dropped("a control client of uid " + std::to_string(cred.uid) + " (pid " + std::to_string(cred.pid) +
                    ") refused: not root");
            continue;
        }
        client.pid = cred.pid;
        if (clients_.size() >= MAX_CLIENTS) {
            dropped("too many control clients: the oldest was dropped");
            clients_.pop_front();
        }
        clients_.push_back(std::move(client));
        if (!read_client(clients_.back(), handle)) {
            clients_.pop_back();
        }
    }
}

bool ControlSocket::read_client(Client &c, const Handler &handle)
{
    char buf[toolcommon::CONTROL_LINE_MAX];
    for (;;) {
        // Never more than one line's worth is held.
        const size_t room = toolcommon::CONTROL_LINE_MAX - c.buf.size();
        ssize_t n = ::read(c.fd.get(), buf, room);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return true;
        }
        if (n <= 0) {
            if (!c.buf.empty()) {
                dropped("a control client closed with an incomplete request");
            }
            return false;
        }
        c.buf.append(buf, static_cast<size_t>(n));
        size_t nl = c.buf.find('\n');
        if (nl == std::string::npos) {
            if (c.buf.size() >= toolcommon::CONTROL_LINE_MAX) {
                answer(c, {false, TARMEL_E_INVALID_ARG, "request line too long"});
                dropped("a control client sent a line too long, dropped");
                return false;
            }
            continue;
        }
        std::string why;
        std::optional<ControlRequest> req = toolcommon::decode_request(std::string_view(c.buf).substr(0, nl), &why);
        if (!req) {
            answer(c, {false, TARMEL_E_INVALID_ARG, "not a request: " + why});
            dropped("a control client sent no request (" + why + "), dropped");
            return false;
        }
        answer(c, handle(*req, c.pid));
        return false; // one request per connection
    }
}

void ControlSocket::service(const std::vector<pollfd> &fds, const Handler &handle)
{
    size_t i = 1;
    for (auto it = clients_.begin(); it != clients_.end() && i < fds.size(); ++i) {
        if (fds[i].fd != it->fd.get()) {
            break;
        }
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read_client(*it, handle)) {
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
    if (!fds.empty() && (fds[0].revents & POLLIN) != 0) {
        accept_all(handle);
    }
}

void ControlSocket::dropped(const std::string &why)
{
    ++drops_;
    const auto now = Clock::now();
    if (now - last_drop_log_ < DROP_LOG_EVERY) {
        return;
    }
    last_drop_log_ = now;
    log_(why + (drops_ > 1 ? " (" + std::to_string(drops_) + " control clients dropped since the last line)" : ""));
    drops_ = 0;
}

void ControlSocket::expire(Clock::time_point now)
{
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (now >= it->deadline) {
            dropped("a control client did not complete its request in time, dropped");
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tarmeld
