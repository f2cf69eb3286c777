/*
 * Takes connections on a Unix socket and hands each one to the owner's callbacks without blocking.
 * A round is poll_set(), poll(), then service() with that same vector, because results are matched
 * to clients by position. A client leaves the list when its reader returns false, when a newer one
 * needs its place, when expire() finds it late or on close(); erasing it closes its descriptor.
 */
#include "listener.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "own_paths.hpp"

namespace tarmeld {

void Listener::close()
{
    clients_.clear();
    // Only a socket this object put in place has its path removed, and a second call, such as the
    // destructor's after an explicit close(), does nothing.
    if (listen_fd_) {
        listen_fd_.reset();
        ::unlink(path_.c_str());
    }
}

bool Listener::listen(const std::string &path, mode_t mode, std::string *err, gid_t group)
{
    std::vector<std::string> removed;
    // bind() fails on a path that already exists, so this must come first.
    if (!clear_path(path, &removed, err)) {
        return false;
    }
    for (const std::string &r : removed) {
        log_("removed " + r + " standing at the " + what_ + "'s path");
    }
    // Non-blocking matters for the listener too: service() accepts until accept4() fails, and
    // would otherwise hang there once the queue is empty.
    tarmel::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    // With this umask bind() creates the path as 0600 at most. The group is set before chmod()
    // opens the path to it. The umask belongs to the whole process, so it is put back at once.
    const mode_t old = ::umask(0177);
    const bool bound = fd && ::bind(fd.get(), reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) == 0;
    ::umask(old);
    if (!bound || ::listen(fd.get(), 64) != 0 ||
        (group != static_cast<gid_t>(-1) && ::lchown(path.c_str(), static_cast<uid_t>(-1), group) != 0) ||
        ::chmod(path.c_str(), mode) != 0) {
        *err = "cannot listen on " + path + ": " + std::strerror(errno);
        return false;
    }
    listen_fd_ = std::move(fd);
    path_ = path;
    return true;
}

void Listener::poll_set(std::vector<pollfd> &fds) const
{
    fds.push_back({listen_fd_.get(), POLLIN, 0});
    for (const Client &c : clients_) {
        fds.push_back({c.fd.get(), POLLIN, 0});
    }
}

void Listener::service(const std::vector<pollfd> &fds, const Admit &admit, const Reader &read)
{
    // fds[0] is the listener; fds[1..] follow clients_ in order. Read those
    // first: accepting may drop the oldest client.
    size_t i = 1;
    // i advances even when a client is erased: erase() returns the next client, whose entry is the
    // next one in fds.
    for (auto it = clients_.begin(); it != clients_.end() && i < fds.size(); ++i) {
        if (fds[i].fd != it->fd.get()) {
            break; // the list changed since poll_set: judge it next time
        }
        // Hang-ups and errors go to the reader as well, so that its read meets the end and the
        // client is removed; otherwise poll() would report them again at once.
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !read(*it)) {
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
    if (fds.empty() || (fds[0].revents & POLLIN) == 0) {
        return;
    }
    for (;;) {
        int c = ::accept4(listen_fd_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) {
            return; // EAGAIN, or a client that gave up before it was taken
        }
        // The ids start as -1, not 0, so a peer whose credentials cannot be read does not pass for
        // root.
        Client client {tarmel::UniqueFd(c), Clock::now() + deadline_, {}, 0, static_cast<uid_t>(-1), static_cast<gid_t>(-1)};
        struct ucred cred {};
        socklen_t len = sizeof cred;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred) {
            client.pid = cred.pid;
            client.uid = cred.uid;
            client.gid = cred.gid;
        }
        // A refused client is closed as it goes out of scope. This comes before the limit check,
        // so it costs no other client its place.
        if (!admit(client)) {
            continue;
        }
        // The front is the client that connected first, not the one idle longest: renew() moves
        // the deadline but not the place in the list.
        if (clients_.size() >= max_clients_) {
            dropped("too many clients on the " + what_ + ": the oldest was dropped");
            clients_.pop_front();
        }
        clients_.push_back(std::move(client));
        // A requester sends at once: read now, before others can crowd it out.
        if (!read(clients_.back())) {
            clients_.pop_back();
        }
    }
}

Listener::Read Listener::read_some(Client &c, size_t room)
{
    uint8_t buf[512];
    for (;;) {
        // room must be above 0, since a zero-length read returns 0 and would be taken for the
        // peer's close. One call adds at most 512 bytes.
        ssize_t n = ::read(c.fd.get(), buf, std::min(sizeof buf, room));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Read::Wait;
        }
        if (n <= 0) {
            // Bytes still in c.buf count as an unfinished message, so a reader has to remove each
            // message it completes.
            if (!c.buf.empty()) {
                dropped("a client of the " + what_ + " closed with an incomplete message");
            }
            return Read::Closed;
        }
        c.buf.insert(c.buf.end(), buf, buf + n);
        return Read::Data;
    }
}

void Listener::dropped(const std::string &why)
{
    ++drops_;
    const auto now = Clock::now();
    // After a line at 0 s, drops at 1 s and 2 s are only counted; one at 6 s logs its own reason
    // and "3 clients dropped".
    if (now - last_drop_log_ < DROP_LOG_EVERY) {
        return;
    }
    last_drop_log_ = now;
    log_(why + (drops_ > 1 ? " (" + std::to_string(drops_) + " clients dropped since the last line)" : ""));
    drops_ = 0;
}

void Listener::expire(Clock::time_point now)
{
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (now >= it->deadline) {
            dropped("a client of the " + what_ + " did not complete its message in time, dropped");
            it = clients_.erase(it);
        } else {
            ++it;
        }
    }
}

} // namespace tarmeld
