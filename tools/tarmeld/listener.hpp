// A listening Unix stream socket of the daemon and its clients, served from
// the daemon's poll loop: every connection has its own buffer and a
// deadline, at most a fixed number are open (the oldest gives way to a new
// one), and dropped clients are logged at most every DROP_LOG_EVERY,
// counted, so slow, silent or flooding peers can neither block the loop,
// keep others out nor flood the log. What a client sends is judged by the
// owner's reader (socket_server.hpp, control_socket.hpp).
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"

namespace tarmeld {

class Listener {
public:
    using Clock = std::chrono::steady_clock;
    using Log = std::function<void(const std::string &)>;
    static constexpr std::chrono::seconds DROP_LOG_EVERY {5};

    struct Client {
        tarmel::UniqueFd fd;
        Clock::time_point deadline;
        std::vector<uint8_t> buf;
        pid_t pid = 0; // the peer's credentials (SO_PEERCRED)
        uid_t uid = static_cast<uid_t>(-1);
        gid_t gid = static_cast<gid_t>(-1); // primary group
    };
    // Judges a new client before it is read; false drops it.
    using Admit = std::function<bool(Client &)>;
    // Reads what the client sent; false when it is done (it is then closed).
    using Reader = std::function<bool(Client &)>;

    // what: the socket's name in log lines ("socket", "control socket").
    Listener(Log log, std::string what, size_t max_clients, std::chrono::milliseconds deadline)
        : log_(std::move(log)), what_(std::move(what)), max_clients_(max_clients), deadline_(deadline)
    {
    }
    ~Listener() { close(); }
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Binds path afresh (whatever stands there is removed and logged) with
    // the given mode (never wider for a moment after the bind), owned by
    // root and group (none: the daemon's own group).
    bool listen(const std::string &path, mode_t mode, std::string *err,
                gid_t group = static_cast<gid_t>(-1));
    // Drops every client, closes the socket and removes its path.
    void close();

    // The descriptors to poll: the listening socket first, then the clients.
    void poll_set(std::vector<pollfd> &fds) const;
    // After poll, with the set poll_set gave and its results: reads the
    // clients with events, then accepts new ones (admit, then read at once).
    void service(const std::vector<pollfd> &fds, const Admit &admit, const Reader &read);
    // Drops clients whose deadline has passed.
    void expire(Clock::time_point now);
    // Reads what is there (at most room bytes) onto c.buf. Data: bytes were
    // added; Wait: nothing more now; Closed: the peer closed or failed (a
    // message left incomplete is logged).
    enum class Read { Data, Wait, Closed };
    Read read_some(Client &c, size_t room);
    // A new deadline for a client that completed a message.
    void renew(Client &c) const { c.deadline = Clock::now() + deadline_; }
    void dropped(const std::string &why);
    size_t clients() const { return clients_.size(); }

private:
    Log log_;
    std::string what_;
    size_t max_clients_;
    std::chrono::milliseconds deadline_;
    tarmel::UniqueFd listen_fd_;
    std::string path_;
    std::list<Client> clients_; // oldest first
    unsigned long drops_ = 0;
    Clock::time_point last_drop_log_ {};
};

} // namespace tarmeld
