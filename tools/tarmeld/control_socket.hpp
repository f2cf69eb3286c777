// The daemon's control channel, /run/tarmel/control.sock: trials are armed,
// confirmed and cancelled here (framing: control_protocol.hpp). Only root
// may use it: the socket is 0600 in the daemon's own directory, and the
// peer's credentials (SO_PEERCRED) are checked on every connection besides.
// Clients are served from the daemon's poll loop without blocking: each has
// a bounded buffer and a deadline for its request line, at most MAX_CLIENTS
// are open (the oldest gives way), and the reply is one short non-blocking
// write, so a slow, silent or garbage-sending client costs the loop nothing.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "control_protocol.hpp"
#include "core/unique_fd.hpp"

namespace tarmeld {

class ControlSocket {
public:
    static constexpr size_t MAX_CLIENTS = 8;
    static constexpr std::chrono::milliseconds REQUEST_DEADLINE {2000};
    static constexpr std::chrono::seconds DROP_LOG_EVERY {5};
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string &)>;
    // Serves one request of a root peer (pid: its process, for the log).
    using Handler = std::function<toolcommon::ControlReply(const toolcommon::ControlRequest &, pid_t)>;

    explicit ControlSocket(Log log) : log_(std::move(log)) {}
    ~ControlSocket();
    ControlSocket(const ControlSocket &) = delete;
    ControlSocket &operator=(const ControlSocket &) = delete;

    bool listen(const std::string &path, std::string *err);
    void close();

    // The descriptors to poll: the listening socket first, then the clients.
    void poll_set(std::vector<pollfd> &fds) const;
    // After poll, with the set poll_set gave and its results.
    void service(const std::vector<pollfd> &fds, const Handler &handle);
    void expire(Clock::time_point now);
    size_t clients() const { return clients_.size(); }

private:
    struct Client {
        tarmel::UniqueFd fd;
        pid_t pid = 0;
        Clock::time_point deadline;
        std::string buf;
    };
    void accept_all(const Handler &handle);
    // False when the client is done (answered, closed, or dropped).
    bool read_client(Client &c, const Handler &handle);
    void answer(Client &c, const toolcommon::ControlReply &r);
    void dropped(const std::string &why);

    Log log_;
    tarmel::UniqueFd listen_fd_;
    std::string path_;
    std::list<Client> clients_; // oldest first
    unsigned long drops_ = 0;
    Clock::time_point last_drop_log_ {};
};

} // namespace tarmeld
