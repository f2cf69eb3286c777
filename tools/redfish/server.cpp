// Acceptor and connections (see server.hpp).
#include "server.hpp"

#include <optional>

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "errors.hpp"

namespace redfish {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Runs the HTTPS side: accepts sockets, reads one request at a time, passes it to the router and
// writes the answer. A Connection moves from handshake to read, process and write, then back to
// read or on to shutdown, and each pending operation holds a shared pointer that keeps it alive.
// Slow work goes to a worker lane and returns to the event loop by a post, so connection state and
// the count of open connections are touched on the loop alone.
const char *const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                        "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
                        "frame-ancestors 'none'";

// Has to be owned by a shared_ptr before start is called, since shared_from_this fails otherwise.
// When the last pending handler is gone, the destructor closes the socket.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket s, Server &srv) : srv_(srv), stream_(std::move(s), srv.tls), timer_(srv.io)
    {
        // Paired with the destructor, so the count covers the object's whole life, handshake and
        // shutdown included.
        ++srv_.active;
        boost::system::error_code ec;
        // The error_code overload is used because a peer may already have hung up; the address
        // then stays empty and nothing is thrown.
        auto local = beast::get_lowest_layer(stream_).socket().local_endpoint(ec);
        if (!ec) {
            local_ = local.address().to_string();
        }
        auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        if (!ec) {
            peer_ = peer.address().to_string();
        }
    }
    ~Connection() { --srv_.active; }

    void start()
    {
        beast::get_lowest_layer(stream_).expires_after(HANDSHAKE_DEADLINE);
        // A failed handshake starts nothing new, so the handler's reference is the last one and
        // the connection goes away.
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    if (!ec) {
                                        self->read();
                                    }
                                });
    }

private:
    void read()
    {
        // A parser handles a single message, so each request gets a fresh one. buffer_ is kept, as
        // it may already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(BODY_MAX);
        parser_->header_limit(HEADER_MAX);
        beast::get_lowest_layer(stream_).expires_after(REQUEST_DEADLINE);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec)
    {
        // The order of these tests matters: end_of_stream and body_limit belong to the same error
        // category as the parse errors below and would otherwise be answered with 400.
        if (ec == http::error::end_of_stream || ec == asio::ssl::error::stream_truncated) {
            shutdown();
            return;
        }
        if (ec == http::error::body_limit) {
            // The rest of the oversized body is still unread, so the connection cannot be reused
            // for another request.
            keep_alive_ = false;
            write(error_response(413, "PayloadTooLarge"));
            return;
        }
        if (ec && ec.category() == http::make_error_code(http::error::body_limit).category()) {
            // A request that does not parse: answered, then the connection ends.
            keep_alive_ = false;
            write(error_response(400, "UnrecognizedRequestBody"));
            return;
        }
        if (ec) {
            return; // timeout or a broken connection: dropped
        }
        http::request<http::string_body> msg = parser_->release();
        Request req;
        req.method = std::string(msg.method_string());
        std::string target(msg.target());
        // "/redfish/v1?a=1" becomes "/redfish/v1"; with neither sign present, npos keeps the whole
        // target.
        req.path = target.substr(0, target.find_first_of("?#"));
        for (const auto &f : msg) {
            std::string name(f.name_string());
            // Lookups use lower-case names such as "x-auth-token". If a header is repeated, the
            // last value stays.
            for (char &c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            req.headers[name] = std::string(f.value());
        }
        req.body = std::move(msg.body());
        req.local_address = local_;
        req.peer_address = peer_;
        keep_alive_ = msg.keep_alive();
        head_ = msg.method() == http::verb::head;
        version_ = msg.version();
        process(srv_.svc.router.handle(req));
    }

    // Called again for each stage of an answer: offloaded work, then a delay, then the write. A
    // continuation may itself return a response with more work, for example when a handler reached
    // after a Basic login offloads.
    void process(Response r)
    {
        auto self = shared_from_this();
        if (r.offload) {
            Offload work = std::move(r.offload);
            srv_.lane(r.lane).post([self, work]() mutable {
                Continuation k = work();
                // The reference to io is taken before self is moved away. Moving self hands the
                // worker's reference back to the loop, so the destructor, which changes the active
                // count, does not run on the worker thread.
                asio::io_context &io = self->srv_.io;
                asio::post(io, [self = std::move(self), k = std::move(k)]() { self->process(k()); });
            });
            return;
        }
        if (r.delay_ms != 0) {
            std::chrono::milliseconds d(r.delay_ms);
            // Cleared before the copy is captured; otherwise the next process call would wait
            // again without end.
            r.delay_ms = 0;
            timer_.expires_after(d);
            timer_.async_wait([self, r](beast::error_code) { self->process(r); });
            return;
        }
        write(std::move(r));
    }

    void write(Response r)
    {
        // The message is a member because async_write needs it to stay in place until the handler
        // runs.
        res_ = {};
        res_.version(version_);
        res_.result(r.status);
        res_.set("OData-Version", "4.0");
        res_.set(http::field::server, "tarmel-redfish");
        res_.set(http::field::strict_transport_security, "max-age=31536000; includeSubDomains");
        res_.set("X-Content-Type-Options", "nosniff");
        res_.set("X-Frame-Options", "DENY");
        res_.set("Content-Security-Policy", CSP);
        res_.set("Referrer-Policy", "no-referrer");
        res_.set(http::field::cache_control, "no-store");
        if (!r.body.empty() || r.status != 204) {
            res_.set(http::field::content_type, r.content_type);
        }
        // Set after the defaults, so a handler's header replaces one of the same name.
        for (const auto &[k, v] : r.headers) {
            res_.set(k, v);
        }
        // Measured before the body is dropped: HEAD for a 512-byte answer sends Content-Length 512
        // and no body. 204 and 304 go out without a length.
        size_t length = r.body.size();
        res_.body() = head_ ? std::string() : std::move(r.body);
        res_.keep_alive(keep_alive_);
        if (r.status != 204 && r.status != 304) {
            res_.content_length(length);
        }
        after_send_ = std::move(r.after_send);
        beast::get_lowest_layer(stream_).expires_after(WRITE_DEADLINE);
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
            // Handled before the error test, so the deferred work runs even if the client
            // vanished.
            if (self->after_send_) {
                // Flushed (or failed for good): the deferred change goes now.
                self->srv_.lane(Lane::Change).post(std::move(self->after_send_));
                // A moved-from std::function has an unspecified state, so it is emptied
                // explicitly.
                self->after_send_ = nullptr;
            }
            if (ec) {
                return;
            }
            if (self->keep_alive_) {
                self->read();
            } else {
                self->shutdown();
            }
        });
    }

    void shutdown()
    {
        // Bounds the wait for a peer that does not answer the TLS close.
        beast::get_lowest_layer(stream_).expires_after(SHUTDOWN_DEADLINE);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
    }

    Server &srv_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    asio::steady_timer timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    http::response<http::string_body> res_;
    std::function<void()> after_send_;
    std::string local_, peer_;
    bool keep_alive_ = true;
    bool head_ = false;
    unsigned version_ = 11;
};

} // namespace

// Failures to open, bind or listen throw. Address reuse has to be set before bind, where it lets a
// restarted service take its port while old connections linger.
Server::Server(asio::io_context &io_, asio::ssl::context &tls_, Service &svc_, const tcp::endpoint &where)
    : io(io_), tls(tls_), svc(svc_), acceptor_(io_)
{
    acceptor_.open(where.protocol());
    acceptor_.set_option(asio::socket_base::reuse_address(true));
    if (where.address().is_v6()) {
        boost::system::error_code ignored;
        // Lets an IPv6 wildcard socket take IPv4 clients as well; a system that refuses the option
        // keeps IPv6 alone.
        acceptor_.set_option(asio::ip::v6_only(false), ignored);
    }
    acceptor_.bind(where);
    acceptor_.listen(asio::socket_base::max_listen_connections);
}

// Asks the socket, so the real port is returned even if the endpoint was given port 0.
unsigned short Server::port() const
{
    return acceptor_.local_endpoint().port();
}

void Server::start()
{
    accept();
}

// Keeps one accept pending and renews it after each result, failed ones included. The handler
// captures this, so the Server must outlive the running loop.
void Server::accept()
{
    acceptor_.async_accept(io, [this](beast::error_code ec, tcp::socket s) {
        if (!ec) {
            // With 64 connections open, the next socket is closed before any Connection is made,
            // so the count does not change.
            if (active >= CONNECTIONS_MAX) {
                // Over the limit: closed at once, nothing read.
                beast::error_code ignored;
                s.close(ignored);
            } else {
                std::make_shared<Connection>(std::move(s), *this)->start();
            }
        }
        accept();
    });
}

} // namespace redfish
