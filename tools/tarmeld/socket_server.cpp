#include "socket_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/unique_fd.hpp"

namespace tarmeld {
namespace {

// The name of the program of process pid (its /proc comm, at most 15
// bytes): the requester of a message that names none.
std::string program_name(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
    tarmel::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char buf[32] = {};
    const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
    if (n <= 0) {
        return {};
    }
    std::string name(buf, static_cast<size_t>(n));
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

} // namespace

bool SocketServer::read_client(Listener::Client &c, std::vector<Message> &out)
{
    for (;;) {
        const Listener::Read r = listener_.read_some(c, MESSAGE_MAX);
        if (r != Listener::Read::Data) {
            return r == Listener::Read::Wait;
        }
        for (;;) {
            size_t used = 0;
            std::optional<Message> m = decode_message(c.buf, &used);
            if (m) {
                m->peer_pid = c.pid;
                m->peer_uid = c.uid;
                m->admitted = access_.admitted(c.fd.get(), {c.pid, c.uid, c.gid});
                // A mode switch's message carries no tag: its requester is
                // the program that sent it.
                if (m->kind == Message::Kind::SetNetmode && m->tag.empty() && c.pid > 0) {
                    m->tag = program_name(c.pid);
                }
                out.push_back(std::move(*m));
                c.buf.erase(c.buf.begin(), c.buf.begin() + static_cast<std::ptrdiff_t>(used));
                listener_.renew(c);
                continue;
            }
            if (used > 0) {
                listener_.dropped("unknown message on the socket, client dropped");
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
    listener_.service(
        fds, [](Listener::Client &) { return true; },
        [&](Listener::Client &c) { return read_client(c, out); });
}

} // namespace tarmeld
