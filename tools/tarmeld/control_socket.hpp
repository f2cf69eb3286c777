// The daemon's control channel, /run/tarmel/control.sock: trials are armed,
// confirmed and cancelled here (framing: control_protocol.hpp). Root may
// use it, and the members of group CONTROL_GROUP where that group exists
// when the socket is made (a service such as tarmel-redfish running as its
// own user): the socket is then root:CONTROL_GROUP 0660, else root's 0600,
// in the daemon's own directory, and the peer's credentials (SO_PEERCRED
// uid and gid, SO_PEERGROUPS) are checked on every request besides.
// Clients are served from the daemon's poll loop without blocking
// (listener.hpp): a request line of at most CONTROL_LINE_MAX bytes within
// REQUEST_DEADLINE, at most MAX_CLIENTS open, and the reply is one short
// non-blocking write, so a slow, silent or garbage-sending client costs the
// loop nothing. A setting (verb "setting") is handed over with its
// connection to the settings worker (settings/runner.hpp), which answers it
// once it is made.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "control_protocol.hpp"
#include "listener.hpp"
#include "peer_access.hpp"

namespace tarmeld {

class ControlSocket {
public:
    static constexpr size_t MAX_CLIENTS = 8;
    static constexpr std::chrono::milliseconds REQUEST_DEADLINE {2000};
    using Clock = Listener::Clock;
    using Log = Listener::Log;
    // Serves one request of an admitted peer (its process and user).
    using Handler = std::function<toolcommon::ControlReply(const toolcommon::ControlRequest &, const PeerCred &)>;
    // Takes a setting of an admitted peer: nullopt when it took the client's
    // connection (and answers it later), else the answer to send now.
    using SettingSink = std::function<std::optional<toolcommon::ControlReply>(
        toolcommon::ControlRequest &&, const PeerCred &, tarmel::UniqueFd &)>;

    explicit ControlSocket(Log log) : listener_(std::move(log), "control socket", MAX_CLIENTS, REQUEST_DEADLINE) {}

    // Looks CONTROL_GROUP up now: its members are admitted while this
    // socket stands.
    bool listen(const std::string &path, std::string *err);
    void close() { listener_.close(); }
    void take_settings(SettingSink sink) { settings_ = std::move(sink); }

    // The descriptors to poll: the listening socket first, then the clients.
    void poll_set(std::vector<pollfd> &fds) const { listener_.poll_set(fds); }
    // After poll, with the set poll_set gave and its results.
    void service(const std::vector<pollfd> &fds, const Handler &handle);
    void expire(Clock::time_point now) { listener_.expire(now); }
    size_t clients() const { return listener_.clients(); }

private:
    // False when the client is done (answered, closed, or dropped).
    bool read_client(Listener::Client &c, const Handler &handle);
    void answer(Listener::Client &c, const toolcommon::ControlReply &r);

    Listener listener_;
    PeerAccess access_;
    SettingSink settings_;
};

} // namespace tarmeld
