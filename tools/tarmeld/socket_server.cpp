#include "socket_server.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "core/unique_fd.hpp"
#include "settings/on_behalf.hpp"

namespace tarmeld {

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
                    // The daemon's own is a setting's, made for its caller.
                    const std::string behalf = c.pid == ::getpid() ? on_behalf_of() : std::string();
                    m->tag = !behalf.empty() ? behalf : program_name(c.pid);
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
