// The listening socket /tmp/tarmel_sock and its clients, served side by
// side from the daemon's poll loop (listener.hpp): every connection has a
// deadline for its whole message, and at most MAX_CLIENTS are open.
// Requesters of every user may announce here, as they may write the
// segment; what they send is decoded by request_decode.hpp, and every
// message carries its sender's credentials and whether the daemon takes
// changes from it (peer_access.hpp): root, and group CONTROL_GROUP where it
// exists when the socket is made.
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "listener.hpp"
#include "peer_access.hpp"
#include "request_decode.hpp"

namespace tarmeld {

inline constexpr const char *SOCKET_PATH = "/tmp/tarmel_sock";

class SocketServer {
public:
    static constexpr size_t MAX_CLIENTS = 32;
    static constexpr std::chrono::milliseconds MESSAGE_DEADLINE {2000};
    using Clock = Listener::Clock;
    using Log = Listener::Log;

    explicit SocketServer(Log log) : listener_(std::move(log), "socket", MAX_CLIENTS, MESSAGE_DEADLINE) {}

    // Binds path afresh (whatever stands there is removed and logged), and
    // looks CONTROL_GROUP up.
    bool listen(const std::string &path, std::string *err)
    {
        access_.look_up_group();
        return listener_.listen(path, 0666, err);
    }
    // Whom the daemon takes changes from: "root and group ...", or "root".
    std::string served() const { return access_.served(); }
    // Drops every client, closes the socket and removes its path.
    void close() { listener_.close(); }

    // The descriptors to poll: the listening socket first, then the clients.
    void poll_set(std::vector<pollfd> &fds) const { listener_.poll_set(fds); }
    // After poll: accepts, reads and decodes; complete messages go to out.
    // fds must be the set poll_set gave, with its results.
    void service(const std::vector<pollfd> &fds, std::vector<Message> &out);
    // Drops clients whose deadline has passed.
    void expire(Clock::time_point now) { listener_.expire(now); }
    size_t clients() const { return listener_.clients(); }

private:
    // False when the client is done (closed, garbage, or message complete).
    bool read_client(Listener::Client &c, std::vector<Message> &out);

    Listener listener_;
    PeerAccess access_;
};

} // namespace tarmeld
