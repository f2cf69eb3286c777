#include "control_socket.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "tarmel.h"

namespace tarmeld {

using toolcommon::ControlReply;
using toolcommon::ControlRequest;
using toolcommon::CONTROL_LINE_MAX;

bool ControlSocket::listen(const std::string &path, std::string *err)
{
    access_.look_up_group();
    const std::optional<gid_t> &group = access_.group();
    return group ? listener_.listen(path, 0660, err, *group) : listener_.listen(path, 0600, err);
}

void ControlSocket::answer(Listener::Client &c, const ControlReply &r)
{
    // One short line into an empty socket buffer: it does not block, and a
    // peer that reads nothing loses only its own answer.
    const std::string line = toolcommon::encode_reply(r);
    if (::send(c.fd.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        listener_.dropped(std::string("a control client's answer was not sent: ") + std::strerror(errno));
    }
}

bool ControlSocket::read_client(Listener::Client &c, const Handler &handle)
{
    for (;;) {
        // Never more than one line's worth is held.
        const Listener::Read r = listener_.read_some(c, CONTROL_LINE_MAX - c.buf.size());
        if (r != Listener::Read::Data) {
            return r == Listener::Read::Wait;
        }
        const std::string_view text(reinterpret_cast<const char *>(c.buf.data()), c.buf.size());
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            if (c.buf.size() >= CONTROL_LINE_MAX) {
                answer(c, {false, TARMEL_E_INVALID_ARG, "request line too long"});
                listener_.dropped("a control client sent a line too long, dropped");
                return false;
            }
            continue;
        }
        std::string why;
        std::optional<ControlRequest> req = toolcommon::decode_request(text.substr(0, nl), &why);
        if (!req) {
            answer(c, {false, TARMEL_E_INVALID_ARG, "not a request: " + why});
            listener_.dropped("a control client sent no request (" + why + "), dropped");
            return false;
        }
        // Refused only once its line is read: an answer followed by a close
        // with unread bytes would be lost to the peer.
        if (!access_.admitted(c.fd.get(), {c.pid, c.uid, c.gid})) {
            answer(c, {false, TARMEL_E_PERMISSION_DENIED, "the control socket serves " + access_.served() + " only"});
            listener_.dropped("a control client of uid " + std::to_string(static_cast<long>(c.uid)) + " (pid " +
                              std::to_string(c.pid) + ") refused: not " + access_.served());
            return false;
        }
        if (req->verb == ControlRequest::Verb::Setting) {
            std::optional<ControlReply> now =
                settings_ ? settings_(std::move(*req), {c.pid, c.uid, c.gid}, c.fd)
                          : ControlReply {false, TARMEL_E_NOT_SUPPORTED, "this daemon makes no settings"};
            if (now) {
                answer(c, *now);
            }
            return false; // a queued setting's connection is the worker's now
        }
        answer(c, handle(*req, {c.pid, c.uid, c.gid}));
        return false; // one request per connection
    }
}

void ControlSocket::service(const std::vector<pollfd> &fds, const Handler &handle)
{
    listener_.service(
        fds, [](Listener::Client &) { return true; }, [&](Listener::Client &c) { return read_client(c, handle); });
}

} // namespace tarmeld
