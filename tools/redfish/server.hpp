// The HTTPS server: one event-loop thread accepts and serves every
// connection; each socket has its own deadlines (TLS handshake, reading a
// request, writing an answer, idling between requests), so a slow or
// half-open client delays nobody. Who holds a slot is the SlotTable's
// policy (slots.hpp); a connection over the cap waits in the server's queue
// (at most PENDING_MAX, beyond that a flooding source's oldest waiting
// connections are closed) and is served when a slot frees.
//
// Handlers that read the daemon's segment, files or the kernel run on the
// read worker: an answer that is not there within READ_DEADLINE, or that
// would wait behind a read stalled that long (or behind READ_QUEUE_MAX
// others), is 503 ServiceTemporarilyUnavailable with Retry-After, and the
// loop goes on serving.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "service.hpp"
#include "slots.hpp"
#include "worker.hpp"

namespace redfish {

inline constexpr std::chrono::seconds HANDSHAKE_DEADLINE {10};
inline constexpr std::chrono::seconds REQUEST_DEADLINE {30}; // idle keep-alive and reading one request
inline constexpr std::chrono::seconds WRITE_DEADLINE {30};
inline constexpr std::chrono::seconds SHUTDOWN_DEADLINE {2};
inline constexpr std::chrono::seconds READ_DEADLINE {3};
inline constexpr size_t READ_QUEUE_MAX = 32;
inline constexpr size_t PENDING_MAX = 256;
inline constexpr std::chrono::milliseconds PENDING_SWEEP {250}; // waiting ones look for room this often
inline constexpr std::chrono::milliseconds ACCEPT_RETRY {100}; // after running out of descriptors
inline constexpr size_t BODY_MAX = 64 * 1024;
inline constexpr size_t HEADER_MAX = 8 * 1024;

class Server : public ListenerHost {
public:
    Server(boost::asio::io_context &io, boost::asio::ssl::context &tls, Service &svc,
           const boost::asio::ip::tcp::endpoint &where);
    // Connections may outlive the server in handlers the io_context drops
    // later: they check alive before they release their slot.
    ~Server() override
    {
        *alive = false;
        svc.ports.host = nullptr;
    }
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
    void start();
    unsigned short port() const;

    boost::asio::io_context &io;
    boost::asio::ssl::context &tls;
    Service &svc;
    Worker &lane(Lane l) { return l == Lane::Auth ? auth_ : l == Lane::Read ? read_ : change_; }
    // The read worker cannot take a job now (stalled, or too much waiting).
    bool reads_blocked() const;

    // Connections' bookkeeping (event loop only).
    SlotTable slots;
    // drop closes the connection; unread tells whether its client has sent
    // bytes the server has not read yet.
    void track(SlotTable::Id id, std::function<void()> drop, std::function<bool()> unread)
    {
        tracked_[id] = Tracked {std::move(drop), std::move(unread)};
    }
    void release(SlotTable::Id id); // a connection ends

    // ListenerHost: a second port while this service's port moves.
    void adopt_listener(std::unique_ptr<ListenFd> fd) override;
    void close_listener(unsigned port) override;
    void after(std::chrono::milliseconds wait, std::function<void()> then) override;
    void on_change_worker(std::function<void()> job) override { change_.post(std::move(job)); }

private:
    using Acceptor = std::shared_ptr<boost::asio::ip::tcp::acceptor>;
    void accept(const Acceptor &a);
    void admit(boost::asio::ip::tcp::socket s);
    void start_connection(boost::asio::ip::tcp::socket s, const std::string &source);
    void start_waiting();
    void drop(const std::optional<SlotTable::Id> &victim);
    // Before a victim is chosen: connections the server is behind on wait
    // on it, not on their clients.
    void hear_unread(const std::string &source);
    std::vector<Acceptor> acceptors_; // the first is the port the service started on
    unsigned short first_port_ = 0;
    boost::asio::steady_timer accept_retry_;
    struct Waiting {
        boost::asio::ip::tcp::socket socket;
        std::string source;
    };
    std::deque<Waiting> pending_;
    boost::asio::steady_timer sweep_;
    bool sweeping_ = false;
    struct Tracked {
        std::function<void()> drop;
        std::function<bool()> unread;
    };
    std::map<SlotTable::Id, Tracked> tracked_;
    Worker auth_;
    Worker change_;
    Worker read_;
};

} // namespace redfish
