#include "socket_server.hpp"

#include <unistd.h>

#include <cerrno>

namespace tarmeld {

bool SocketServer::read_client(Listener::Client &c, std::vector<Message> &out)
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
                listener_.dropped("a client closed with an incomplete message");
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
