// Acceptor and connections (see server.hpp).
#include "server.hpp"

#include <sys/socket.h>

#include <atomic>
#include <optional>
#include <set>

#include <openssl/ssl.h>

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

// Carries a TCP socket from accept through TLS to a series of requests and answers. admit gives it
// a slot or queues it in pending_; start_connection wraps it in a Connection, which handshakes and
// then repeats read, on_read, process and write until keep-alive ends. process may send work to a
// worker lane, whose continuation comes back to the event loop, where slots, queue and sockets are
// handled. Pending handlers hold the shared_ptr that keeps a Connection alive; when the last one
// goes, its destructor frees the slot and start_waiting serves the queue.
const char *const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                        "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'self'; "
                        "frame-ancestors 'none'";

// The 503 of a read that cannot be had in time.
Response unavailable(const char *why)
{
    // why lands inside the parentheses of the text, so it is a clause without a full stop.
    return error_response(503, std::vector<nlohmann::json> {message(
                                   "ServiceTemporarilyUnavailable", {std::to_string(RETRY_AFTER_S)}, {},
                                   std::string("The network daemon's data could not be read in time (") + why +
                                       "): nothing was changed. Retry later; GET /redfish/v1 still answers.")});
}

// Transfer-Encoding is absent or exactly "chunked" (any other coding, or a
// list, would leave the body to be read as a further request).
bool plain_framing(const http::request<http::string_body> &msg)
{
    auto it = msg.find(http::field::transfer_encoding);
    if (it == msg.end()) {
        return true;
    }
    std::string v(it->value());
    // Blanks around the value and its case do not matter: " Chunked" passes, "gzip, chunked" does
    // not.
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) {
        v.erase(v.begin());
    }
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) {
        v.pop_back();
    }
    for (char &c : v) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // find returns just the first of repeated headers, so the count catches a second line.
    // Content-Length beside chunked is refused too, as the two could disagree on where the body
    // ends.
    return v == "chunked" && msg.count(http::field::transfer_encoding) == 1 &&
           msg.count(http::field::content_length) == 0;
}

// Must be owned by a shared_ptr before start runs, since shared_from_this needs an owner. One
// request is in progress at a time: read is called again only once the write has completed, so
// parser_, res_ and after_send_ need no queue.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket s, Server &srv, SlotTable::Id id)
        : srv_(srv), alive_(srv.alive), id_(id), stream_(std::move(s), srv.tls), timer_(srv.io), read_timer_(srv.io)
    {
        // The client may be gone already, so a failed lookup is taken in ec instead of thrown; the
        // address then stays empty and the local port 0.
        boost::system::error_code ec;
        auto local = beast::get_lowest_layer(stream_).socket().local_endpoint(ec);
        if (!ec) {
            local_ = local.address().to_string();
            local_port_ = local.port();
        }
        auto peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(ec);
        if (!ec) {
            peer_ = peer.address().to_string();
        }
    }
    ~Connection()
    {
        // srv_ may refer to a destroyed server by now. The shared flag outlives it and tells
        // whether the slot can still be given back.
        if (*alive_) {
            srv_.release(id_);
        }
    }

    void start()
    {
        // The server stores these callbacks in tracked_, and the destructor is what removes the
        // entry. A strong pointer here would keep the connection alive through its own entry.
        std::weak_ptr<Connection> weak = shared_from_this();
        srv_.track(
            id_,
            [weak]() {
                if (auto self = weak.lock()) {
                    self->drop();
                }
            },
            [weak]() {
                auto self = weak.lock();
                if (!self) {
                    return false;
                }
                // A client whose handshake has begun (its hello read) waits
                // on the handshake's own work, which the handshake deadline
                // bounds: only a client that never spoke is a victim.
                if (self->handshaking_ && SSL_in_before(self->stream_.native_handle()) == 0) {
                    return true;
                }
                // Bytes waiting in the kernel mean that the server is behind, not the client;
                // hear_unread tells the slot table so before a victim is chosen.
                beast::error_code ec;
                return beast::get_lowest_layer(self->stream_).socket().available(ec) > 0 && !ec;
            });
        // When the deadline passes, the handshake ends with an error, no read follows, and the
        // handler's reference goes, which frees the slot.
        beast::get_lowest_layer(stream_).expires_after(HANDSHAKE_DEADLINE);
        stream_.async_handshake(asio::ssl::stream_base::server,
                                [self = shared_from_this()](beast::error_code ec) {
                                    self->handshaking_ = false;
                                    if (!ec) {
                                        self->read();
                                    }
                                });
    }

    // Made room for another: closed at once, whatever it was waiting for.
    void drop()
    {
        beast::error_code ignored;
        // Pending socket operations now end with an error and let go of their references. The slot
        // is freed by the destructor, not here.
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

private:
    void read()
    {
        srv_.slots.set(id_, SlotTable::State::Waiting, SlotTable::Clock::now());
        // A parser serves one message, so each request gets a new one. buffer_ is kept: it may
        // already hold the start of the next request.
        parser_.emplace();
        parser_->body_limit(BODY_MAX);
        parser_->header_limit(HEADER_MAX);
        // Set once for the whole read, so it covers both the idle time and the request itself; a
        // client that sends byte by byte gains no extra time.
        beast::get_lowest_layer(stream_).expires_after(REQUEST_DEADLINE);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](beast::error_code ec, size_t) { self->on_read(ec); });
    }

    void on_read(beast::error_code ec)
    {
        // The slot stays Busy through handler, delay and write, until read marks it Waiting again.
        srv_.slots.set(id_, SlotTable::State::Busy, SlotTable::Clock::now());
        if (ec == http::error::end_of_stream || ec == asio::ssl::error::stream_truncated) {
            shutdown();
            return;
        }
        if (ec == http::error::body_limit) {
            keep_alive_ = false;
            write(error_response(413, "PayloadTooLarge"));
            return;
        }
        // Compares categories, not codes: the parser's errors, such as a header over HEADER_MAX,
        // share the category of body_limit, which was already answered with 413 above.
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
        // Noted before the framing check, so that its 400 also goes out in the client's version
        // and, for HEAD, without a body.
        version_ = msg.version();
        head_ = msg.method() == http::verb::head;
        if (!plain_framing(msg)) {
            // Where this request's body ends is not known: answered, then
            // the connection ends.
            keep_alive_ = false;
            write(error_response(400, std::vector<nlohmann::json> {message(
                                          "HeaderInvalid", {"Transfer-Encoding"}, {},
                                          "Send the body with Content-Length, or with Transfer-Encoding: chunked "
                                          "alone.")}));
            return;
        }
        Request req;
        req.arrived = Request::Clock::now();
        req.method = std::string(msg.method_string());
        std::string target(msg.target());
        const size_t q = target.find('?');
        // "/a?b=1#c" gives the path "/a" and the query "b=1": '?' is at 2 and '#' at 6, so 6 - 2 -
        // 1 = 3 characters are taken.
        req.path = target.substr(0, target.find_first_of("?#"));
        if (q != std::string::npos) {
            req.query = target.substr(q + 1, target.find('#', q) == std::string::npos ? std::string::npos
                                                                                      : target.find('#', q) - q - 1);
        }
        // Names are stored in lower case, the form handlers look them up in ("if-none-match"). A
        // header sent twice keeps its last value.
        for (const auto &f : msg) {
            std::string name(f.name_string());
            for (char &c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            req.headers[name] = std::string(f.value());
        }
        req.body = std::move(msg.body());
        req.local_address = local_;
        req.local_port = local_port_;
        req.peer_address = peer_;
        keep_alive_ = msg.keep_alive();
        process(srv_.svc.router.handle(req));
    }

    // Works through what the answer still asks for: offload first, then the delay, then the write.
    // Each stage comes back here with its result, so a continuation may itself ask for another
    // offload or a delay.
    void process(Response r)
    {
        auto self = shared_from_this();
        if (r.offload && r.lane == Lane::Read) {
            read_off_loop(std::move(r));
            return;
        }
        if (r.offload) {
            Offload work = std::move(r.offload);
            srv_.lane(r.lane).post([self, work]() mutable {
                Continuation k = work();
                // Taken before self is moved into the posted handler. The move leaves the worker's
                // job without a reference, so the connection is destroyed on the loop, where its
                // destructor may touch the slots.
                asio::io_context &io = self->srv_.io;
                asio::post(io, [self = std::move(self), k = std::move(k)]() { self->process(k()); });
            });
            return;
        }
        if (r.delay_ms != 0) {
            // The later of the two times wins: with not_before 2 s ahead and a delay of 500 ms,
            // the answer still waits 2 s.
            r.not_before = std::max(r.not_before, Request::Clock::now() + std::chrono::milliseconds(r.delay_ms));
            r.delay_ms = 0;
        }
        if (r.not_before > Request::Clock::now()) {
            timer_.expires_at(r.not_before);
            // Cleared so that the second pass goes on to the write instead of arming the timer
            // again.
            r.not_before = {};
            timer_.async_wait([self, r](beast::error_code) { self->process(r); });
            return;
        }
        // Reported only when the answer is about to go out, after any offload and delay.
        if (r.authenticated) {
            srv_.slots.authenticated(id_);
        }
        write(std::move(r));
    }

    // A handler on the read worker, within READ_DEADLINE: whichever comes
    // first, its answer or the deadline's 503, is the one given.
    void read_off_loop(Response r)
    {
        // Refused before it is queued: behind a stalled read this one would only wait for its own
        // deadline and lengthen the queue.
        if (srv_.reads_blocked()) {
            srv_.svc.data_unavailable = true;
            process(unavailable("a read before it is still running"));
            return;
        }
        auto self = shared_from_this();
        auto done = std::make_shared<std::atomic<bool>>(false);
        // Armed before the job is posted, so time spent in the worker's queue counts against
        // READ_DEADLINE as well.
        read_timer_.expires_after(READ_DEADLINE);
        read_timer_.async_wait([self, done](beast::error_code ec) {
            // ec is set when the answer cancelled the timer. The exchange covers the case where
            // the timer had fired already and its handler was just waiting its turn: whoever sets
            // done first answers.
            if (ec || done->exchange(true)) {
                return;
            }
            self->srv_.svc.data_unavailable = true;
            self->process(unavailable("the read took too long"));
        });
        Offload work = std::move(r.offload);
        // The worker never keeps the last reference: the connection ends on
        // the loop.
        srv_.lane(Lane::Read).post([self, work, done]() mutable {
            asio::io_context &io = self->srv_.io;
            if (done->load()) {
                asio::post(io, [self = std::move(self)]() {}); // answered already: not worth reading
                return;
            }
            Continuation k = work();
            asio::post(io, [self = std::move(self), k = std::move(k), done]() {
                if (done->exchange(true)) {
                    return; // the 503 went out: the late answer, and any change it hands on, is dropped
                }
                self->read_timer_.cancel();
                // Each read that ends in time clears the flag which a refused or late one sets, so
                // it reflects the latest outcome.
                self->srv_.svc.data_unavailable = false;
                self->process(k());
            });
        });
    }

    void write(Response r)
    {
        // Starts from an empty message, or headers of the answer before would be sent again on a
        // kept connection.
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
        // Applied after the defaults, and set replaces: a handler that names Cache-Control
        // overrides the no-store above.
        for (const auto &[k, v] : r.headers) {
            res_.set(k, v);
        }
        // Measured before the body is moved out, so a HEAD answer announces the length that the
        // same GET would have.
        size_t length = r.body.size();
        res_.body() = head_ ? std::string() : std::move(r.body);
        res_.keep_alive(keep_alive_);
        // A 204 has no body, and a Content-Length of 0 on a 304 would misstate the size of the
        // resource the client has kept.
        if (r.status != 204 && r.status != 304) {
            res_.content_length(length);
        }
        after_send_ = std::move(r.after_send);
        beast::get_lowest_layer(stream_).expires_after(WRITE_DEADLINE);
        http::async_write(stream_, res_, [self = shared_from_this()](beast::error_code ec, size_t) {
            // Runs whether or not the write succeeded, so a change the handler has accepted does
            // not depend on the client staying to read the answer.
            if (self->after_send_) {
                // Flushed (or failed for good): the deferred change goes now.
                self->srv_.lane(Lane::Change).post(std::move(self->after_send_));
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
        // Bounds the wait for the client's closing TLS message; one that never sends it holds its
        // slot 2 s at most here.
        beast::get_lowest_layer(stream_).expires_after(SHUTDOWN_DEADLINE);
        stream_.async_shutdown([self = shared_from_this()](beast::error_code) {
            beast::error_code ignored;
            beast::get_lowest_layer(self->stream_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        });
    }

    Server &srv_;
    std::shared_ptr<bool> alive_;
    SlotTable::Id id_;
    beast::ssl_stream<beast::tcp_stream> stream_;
    asio::steady_timer timer_;
    asio::steady_timer read_timer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    // A member, not a local: async_write refers to it until the whole answer is sent.
    http::response<http::string_body> res_;
    std::function<void()> after_send_;
    std::string local_, peer_;
    unsigned local_port_ = 0;
    bool keep_alive_ = true;
    bool handshaking_ = true;
    bool head_ = false;
    // HTTP/1.1, for an answer to a first request that did not parse far enough to tell its
    // version.
    unsigned version_ = 11;
};

} // namespace

Server::Server(asio::io_context &io_, asio::ssl::context &tls_, Service &svc_, const tcp::endpoint &where)
    : io(io_), tls(tls_), svc(svc_), accept_retry_(io_), sweep_(io_)
{
    auto a = std::make_shared<tcp::acceptor>(io_);
    a->open(where.protocol());
    a->set_option(asio::socket_base::reuse_address(true));
    if (where.address().is_v6()) {
        // Lets a v6 socket take v4 clients too. Where the system refuses this, the listener still
        // serves v6.
        boost::system::error_code ignored;
        a->set_option(asio::ip::v6_only(false), ignored);
    }
    a->bind(where);
    a->listen(asio::socket_base::max_listen_connections);
    // Asked of the socket, not of where: with port 0 the kernel has picked the number during bind.
    first_port_ = a->local_endpoint().port();
    acceptors_.push_back(a);
    // Last, because open, bind and listen throw on failure: the destructor would not run then, and
    // host would be left pointing at a server that never existed.
    svc.ports.host = this;
}

unsigned short Server::port() const
{
    return first_port_;
}

void Server::start()
{
    for (const Acceptor &a : acceptors_) {
        accept(a);
    }
}

// The descriptor must already be bound and listening, since only accept is started on it here.
void Server::adopt_listener(std::unique_ptr<ListenFd> fd)
{
    sockaddr_storage ss {};
    socklen_t len = sizeof ss;
    if (::getsockname(fd->get(), reinterpret_cast<sockaddr *>(&ss), &len) != 0) {
        return;
    }
    auto a = std::make_shared<tcp::acceptor>(io);
    boost::system::error_code ec;
    a->assign(ss.ss_family == AF_INET ? tcp::v4() : tcp::v6(), fd->get(), ec);
    if (ec) {
        return; // fd closes with its owner
    }
    // Ownership passes only after assign succeeded; without the release both the acceptor and fd
    // would close the same descriptor.
    fd->release();
    acceptors_.push_back(a);
    accept(a);
}

void Server::close_listener(unsigned port)
{
    std::erase_if(acceptors_, [port](const Acceptor &a) {
        boost::system::error_code ec;
        // An acceptor that cannot tell its endpoint reports port 0, so ec is checked as well, or a
        // call for port 0 would match it.
        if (a->local_endpoint(ec).port() != port || ec) {
            return false;
        }
        a->close(ec);
        return true;
    });
}

void Server::after(std::chrono::milliseconds wait, std::function<void()> then)
{
    auto t = std::make_shared<asio::steady_timer>(io, wait);
    // The handler holds t, which keeps the timer alive until it fires, and a copy of the alive
    // flag, which can be read after the server is gone.
    t->async_wait([t, then = std::move(then), alive = alive](beast::error_code ec) {
        if (!ec && *alive) {
            then();
        }
    });
}

// True when the running read has taken 3 s or when 32 wait behind it; either would make a new read
// miss its deadline or pile up.
bool Server::reads_blocked() const
{
    return read_.busy_for() >= READ_DEADLINE || read_.queued() >= READ_QUEUE_MAX;
}

void Server::accept(const Acceptor &a)
{
    a->async_accept(io, [this, a](beast::error_code ec, tcp::socket s) {
        if (ec == asio::error::operation_aborted || !a->is_open()) {
            return; // closed: its port moved
        }
        if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
            ec == asio::error::no_memory) {
            // Out of descriptors: the rest wait in the kernel's backlog.
            accept_retry_.expires_after(ACCEPT_RETRY);
            // The wait's error is ignored on purpose: both listeners share this timer, and arming
            // it for one cancels the other's wait, whose handler must still accept again.
            accept_retry_.async_wait([this, a](beast::error_code) {
                if (a->is_open()) {
                    accept(a);
                }
            });
            return;
        }
        if (!ec) {
            admit(std::move(s));
        }
        accept(a);
    });
}

void Server::admit(tcp::socket s)
{
    beast::error_code ec;
    auto peer = s.remote_endpoint(ec);
    if (ec) {
        return; // gone already
    }
    const std::string source = source_key(peer.address().to_string());
    // Behind the connections of its own source that wait already; before
    // others' (it may make room by dropping one that waits on its client).
    bool queued_before = false;
    for (const Waiting &w : pending_) {
        queued_before = queued_before || w.source == source;
    }
    if (!queued_before) {
        hear_unread(source);
        SlotTable::Admission a = slots.admit(source, SlotTable::Clock::now());
        drop(a.victim);
        if (a.admitted) {
            start_connection(std::move(s), source);
            return;
        }
    }
    // No slot: it waits, unanswered, for one. A full queue loses the oldest
    // waiting connection of the source that has the most waiting.
    if (pending_.size() >= PENDING_MAX) {
        std::map<std::string, size_t> count;
        for (const Waiting &w : pending_) {
            ++count[w.source];
        }
        // Starts at the newcomer's source, and only a larger count replaces it, so on a tie its
        // own source pays. With A holding 200, B 56 and a newcomer C, A loses its oldest and the
        // queue stays at 256.
        std::string most = source;
        for (const auto &[src, n] : count) {
            if (n > count[most]) {
                most = src;
            }
        }
        for (auto it = pending_.begin(); it != pending_.end(); ++it) {
            if (it->source == most) {
                pending_.erase(it);
                break;
            }
        }
    }
    pending_.push_back({std::move(s), source});
    // Also tries the queue at once, and arms the sweep if connections remain.
    start_waiting();
}

void Server::start_connection(tcp::socket s, const std::string &source)
{
    // Answers go out whole at once: no wait for the client's delayed
    // acknowledgement of the part before (Nagle).
    beast::error_code ignored;
    s.set_option(tcp::no_delay(true), ignored);
    const SlotTable::Id id = slots.add(source, SlotTable::Clock::now());
    std::make_shared<Connection>(std::move(s), *this, id)->start();
}

void Server::release(SlotTable::Id id)
{
    tracked_.erase(id);
    if (slots.remove(id)) {
        // Not from a destructor's stack: the next one starts on its own turn.
        asio::post(io, [this]() { start_waiting(); });
    }
}

void Server::drop(const std::optional<SlotTable::Id> &victim)
{
    if (!victim) {
        return;
    }
    auto it = tracked_.find(*victim);
    if (it != tracked_.end()) {
        // Moved out before the erase, which destroys the entry the callback lives in.
        std::function<void()> d = std::move(it->second.drop);
        tracked_.erase(it);
        d();
    }
}

void Server::hear_unread(const std::string &source)
{
    if (slots.has_room(source)) {
        return; // no victim is chosen while there is room
    }
    const SlotTable::Clock::time_point now = SlotTable::Clock::now();
    for (const auto &[id, t] : tracked_) {
        if (t.unread && t.unread()) {
            slots.heard(id, now);
        }
    }
}

void Server::start_waiting()
{
    // The first waiting connection of each source may make room by dropping
    // one that waits on its client (a handshake past its grace, an idle one).
    std::set<std::string> tried;
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Once a source's first waiting connection is refused, its later ones are skipped in this
        // pass, which keeps their order and spares repeated admissions.
        if (tried.count(it->source) != 0) {
            ++it;
            continue;
        }
        hear_unread(it->source);
        SlotTable::Admission a = slots.admit(it->source, SlotTable::Clock::now());
        drop(a.victim);
        if (!a.admitted) {
            tried.insert(it->source);
            ++it;
            continue;
        }
        Waiting w = std::move(*it);
        it = pending_.erase(it);
        start_connection(std::move(w.socket), w.source);
    }
    // sweeping_ keeps a single sweep pending; calls in between would otherwise push the timer back
    // each time and could put it off for good.
    if (!pending_.empty() && !sweeping_) {
        // Handshakes pass their grace with time, not with an event.
        sweeping_ = true;
        sweep_.expires_after(PENDING_SWEEP);
        sweep_.async_wait([this](beast::error_code) {
            sweeping_ = false;
            start_waiting();
        });
    }
}

} // namespace redfish
