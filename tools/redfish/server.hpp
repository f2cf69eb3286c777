// The HTTPS server: one event-loop thread accepts and serves every
// connection; each socket has its own deadlines (TLS handshake, reading a
// request, writing an answer, idling between requests), so a slow or
// half-open client delays nobody. At most CONNECTIONS_MAX at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include "service.hpp"
#include "worker.hpp"

namespace redfish {

inline constexpr size_t CONNECTIONS_MAX = 64;
inline constexpr std::chrono::seconds HANDSHAKE_DEADLINE {10};
inline constexpr std::chrono::seconds REQUEST_DEADLINE {30}; // idle keep-alive and reading one request
inline constexpr std::chrono::seconds WRITE_DEADLINE {30};
inline constexpr std::chrono::seconds SHUTDOWN_DEADLINE {2};
inline constexpr size_t BODY_MAX = 64 * 1024;
inline constexpr size_t HEADER_MAX = 8 * 1024;

class Server {
public:
    Server(boost::asio::io_context &io, boost::asio::ssl::context &tls, Service &svc,
           const boost::asio::ip::tcp::endpoint &where);
    void start();
    unsigned short port() const;

    boost::asio::io_context &io;
    boost::asio::ssl::context &tls;
    Service &svc;
    Worker &lane(Lane l) { return l == Lane::Auth ? auth_ : change_; }
    size_t active = 0; // connections open (event loop only)

private:
    void accept();
    boost::asio::ip::tcp::acceptor acceptor_;
    Worker auth_;
    Worker change_;
};

} // namespace redfish
