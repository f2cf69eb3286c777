// The listening socket /tmp/tarmel_sock and its clients. Clients are served
// side by side from the daemon's poll loop: every connection has its own
// buffer and a deadline for its whole message, and at most MAX_CLIENTS are
// open (the oldest gives way to a new one), so slow or silent peers can
// neither block the loop nor keep others out.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"
#include "request_decode.hpp"

namespace tarmeld {

inline constexpr const char *SOCKET_PATH = "/tmp/tarmel_sock";

class SocketServer {
public:
    static constexpr size_t MAX_CLIENTS = 32;
    static constexpr std::chrono::milliseconds MESSAGE_DEADLINE {2000};
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string &)>;

    explicit SocketServer(Log log) : log_(std::move(log)) {}
    ~SocketServer();
    SocketServer(const SocketServer &) = delete;
    SocketServer &operator=(const SocketServer &) = delete;

    // Binds path afresh (whatever stands there is removed and logged).
    bool listen(const std::string &path, std::string *err);
    // Drops every client, closes the socket and removes its path.
    void close();

    // The descriptors to poll: the listening socket first, then the clients.
    void poll_set(std::vector<pollfd> &fds) const;
    // After poll: accepts, reads and decodes; complete messages go to out.
    // fds must be the set poll_set gave, with its results.
    void service(const std::vector<pollfd> &fds, std::vector<Message> &out);
    // Drops clients whose deadline has passed.
    void expire(Clock::time_point now);
    size_t clients() const { return clients_.size(); }

private:
    struct Client {
        tarmel::UniqueFd fd;
        Clock::time_point deadline;
        std::vector<uint8_t> buf;
    };
    void accept_all();
    // False when the client is done (closed, garbage, or message complete).
    bool read_client(Client &c, std::vector<Message> &out);

    Log log_;
    tarmel::UniqueFd listen_fd_;
    std::string path_;
    std::list<Client> clients_; // oldest first
};

} // namespace tarmeld
