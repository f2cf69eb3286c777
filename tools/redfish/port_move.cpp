/*
 * Runs a change of the HTTPS port as a trial that ends in one of two ways. A bound socket goes to
 * the host, which listens on it beside the old one while a timer runs; then either a request on
 * the new port confirms the move or the timer rolls it back. Whichever comes first clears the
 * pending move under the mutex, so the other finds nothing to do. File writes and daemon calls go
 * to the change worker, and small files in the state directory carry the outcome over a restart.
 */
#include "port_move.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "daemon_setting.hpp"
#include "interface_notes.hpp"
#include "service.hpp"
#include "small_file.hpp"
#include "trial_client.hpp"

namespace redfish {
namespace {

// A port as written here takes at most six bytes, five digits and a newline.
constexpr size_t KEPT_PORT_MAX = 16;
constexpr int LISTEN_BACKLOG = SOMAXCONN;
constexpr unsigned PORT_MAX = 65535;

void log_line(const std::string &s)
{
    std::fprintf(stderr, "tarmel-redfish: %s\n", s.c_str());
}

void write_port_file(const std::string &state_dir, const char *name, unsigned port);

std::optional<unsigned> read_port_file(const std::string &state_dir, const char *name)
{
    std::string text;
    if (!toolcommon::read_small_file(state_dir + "/" + name, text, KEPT_PORT_MAX)) {
        return std::nullopt;
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    // Digits only, so "-1" and "+443" are refused, and at most five of them, so std::stoul can
    // neither throw nor overflow. "99999" passes here and fails the range check below.
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long p = std::stoul(text);
    if (p < 1 || p > PORT_MAX) {
        return std::nullopt;
    }
    return static_cast<unsigned>(p);
}

void forget_trial(const std::string &state_dir)
{
    ::unlink((state_dir + "/" + TRIAL_PORT_FILE).c_str());
}

} // namespace

void restore_port_store(const PendingMove &m)
{
    // Without a noted port there is nothing to give back, and the daemon is not asked.
    if (!m.stored_before) {
        return;
    }
    const std::vector<std::string> args = {"HTTPS", std::to_string(*m.stored_before), "-"};
    const toolcommon::ControlReply r = toolcommon::ask_daemon_setting("service", args);
    if (!r.ok) {
        log_line("the platform store keeps its HTTPS port: the daemon refused port " +
                 std::to_string(*m.stored_before) + " back: " + r.text);
    }
}

namespace {

void write_port_file(const std::string &state_dir, const char *name, unsigned port)
{
    const std::string path = state_dir + "/" + name;
    // Written beside the target and renamed over it, so a reader finds either the former port or
    // the whole new one, not a half-written line.
    const std::string temp = path + ".new";
    ::mkdir(state_dir.c_str(), 0700);
    ::unlink(temp.c_str());
    // O_EXCL and O_NOFOLLOW insist on a new file: a leftover or a link at this name makes the open
    // fail instead of being written through.
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        log_line("cannot keep port " + std::to_string(port) + " in " + path + ": " + std::strerror(errno));
        return;
    }
    const std::string line = std::to_string(port) + "\n";
    const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    const bool closed = ::close(fd) == 0;
    // The order counts: the rename is tried only after a full write and a good close, so a failure
    // leaves the former file in place.
    if (!written || !closed || ::rename(temp.c_str(), path.c_str()) != 0) {
        log_line("cannot keep port " + std::to_string(port) + " in " + path + ": " + std::strerror(errno));
        ::unlink(temp.c_str());
    }
}

} // namespace

ListenFd::~ListenFd()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::unique_ptr<ListenFd> bind_listener(const std::string &listen, unsigned port, std::string &why)
{
    sockaddr_storage ss {};
    socklen_t len = 0;
    int family = AF_INET6;
    in_addr v4 {};
    // Only an IPv4 literal takes this branch. An empty address goes to the other one and becomes
    // the IPv6 wildcard.
    if (!listen.empty() && ::inet_pton(AF_INET, listen.c_str(), &v4) == 1) {
        family = AF_INET;
        auto *a = reinterpret_cast<sockaddr_in *>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(static_cast<uint16_t>(port));
        a->sin_addr = v4;
        len = sizeof(sockaddr_in);
    } else {
        auto *a = reinterpret_cast<sockaddr_in6 *>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(static_cast<uint16_t>(port));
        a->sin6_addr = in6addr_any;
        if (!listen.empty() && ::inet_pton(AF_INET6, listen.c_str(), &a->sin6_addr) != 1) {
            why = "the listen address is not an IP address";
            return nullptr;
        }
        len = sizeof(sockaddr_in6);
    }
    // Owned from here on, so each early return below closes the socket; the destructor ignores a
    // failed socket's -1.
    auto fd = std::make_unique<ListenFd>(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int raw = fd->get();
    if (raw < 0) {
        why = std::strerror(errno);
        return nullptr;
    }
    // Turning IPV6_V6ONLY off lets the wildcard IPv6 socket take IPv4 clients too, whatever the
    // system default is.
    const int one = 1, zero = 0;
    ::setsockopt(raw, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (family == AF_INET6) {
        ::setsockopt(raw, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
    }
    if (::bind(raw, reinterpret_cast<sockaddr *>(&ss), len) != 0 || ::listen(raw, LISTEN_BACKLOG) != 0) {
        why = std::strerror(errno);
        if (errno == EADDRINUSE) {
            why += " (another program listens on it)";
        } else if (errno == EACCES) {
            why += " (ports below 1024 need CAP_NET_BIND_SERVICE)";
        }
        return nullptr;
    }
    return fd;
}

std::optional<PendingMove> PortMoves::pending() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return pending_;
}

std::optional<MoveRollback> PortMoves::recent_rollback(long long now_ms) const
{
    std::lock_guard<std::mutex> g(mutex_);
    // at_ms is in milliseconds and the constant in seconds. An expired rollback stays stored but
    // is no longer reported.
    if (rollback_ && now_ms - rollback_->at_ms < ROLLBACK_SHOWN_S * 1000) {
        return rollback_;
    }
    return std::nullopt;
}

bool PortMoves::start(Service &svc, std::unique_ptr<ListenFd> fd, PendingMove m)
{
    if (host == nullptr) {
        return false;
    }
    {
        // The lock covers only the claim of the single pending slot and is released before the
        // host is called.
        std::lock_guard<std::mutex> g(mutex_);
        if (pending_) {
            return false;
        }
        // The serial is set before the copy into pending_, as the timer compares its own with the
        // stored one.
        m.serial = ++serial_;
        pending_ = m;
    }
    host->adopt_listener(std::move(fd));
    // A deadline already past gives a wait of 0, not a negative one: 5000 - 7000 = -2000 becomes
    // 0.
    const long long wait = std::max(0LL, m.deadline_ms - toolcommon::unix_now_ms());
    // The timer is not cancelled on confirmation. It holds this and svc by reference, so both must
    // outlive it.
    host->after(std::chrono::milliseconds(wait), [this, &svc, serial = m.serial] { deadline(svc, serial); });
    log_line("listening on port " + std::to_string(m.to) + " as well, for a move from port " + std::to_string(m.from) +
             " asked by " + m.by + ": kept when a request arrives there before " +
             toolcommon::utc_text(m.deadline_ms));
    return true;
}

void PortMoves::deadline(Service &svc, unsigned long serial)
{
    PendingMove m;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The serial tells moves apart: if move 1 was confirmed and move 2 is pending when the
        // timer of move 1 fires, 1 differs from 2 and move 2 goes on undisturbed.
        if (!pending_ || pending_->serial != serial) {
            return; // confirmed meanwhile
        }
        m = *pending_;
        pending_.reset();
        rollback_ = MoveRollback {m.from, m.to, toolcommon::unix_now_ms()};
    }
    // With no host the trial file stays, and undo_unfinished_move can still give the port back.
    if (host != nullptr) {
        host->close_listener(m.to);
        // The job runs later, so it takes copies. The store is restored before the note is
        // removed: a stop between the two leaves the note for undo_unfinished_move.
        host->on_change_worker([m, dir = svc.settings.state_dir] {
            restore_port_store(m);
            forget_trial(dir);
        });
    }
    log_line("the move to port " + std::to_string(m.to) + " was rolled back: no request arrived there in time; "
             "the service stays on port " + std::to_string(m.from));
}

std::optional<PendingMove> PortMoves::arrived(Service &svc, unsigned local_port)
{
    PendingMove m;
    {
        std::lock_guard<std::mutex> g(mutex_);
        // The deadline is checked here as well, so a request that comes after it but before a late
        // timer does not confirm the move.
        if (!pending_ || pending_->to != local_port || toolcommon::unix_now_ms() > pending_->deadline_ms) {
            return std::nullopt;
        }
        m = *pending_;
        pending_.reset();
        // The port in force changes only here; a rollback leaves it as it was.
        in_force_ = m.to;
    }
    if (host != nullptr) {
        host->close_listener(m.from);
        host->on_change_worker([dir = svc.settings.state_dir, to = m.to] {
            write_port_file(dir, KEPT_PORT_FILE, to);
            forget_trial(dir);
        });
    }
    log_line("a request arrived on port " + std::to_string(m.to) + ": the service keeps it; port " +
             std::to_string(m.from) + " is closed");
    return m;
}

std::optional<unsigned> kept_port(const std::string &state_dir)
{
    return read_port_file(state_dir, KEPT_PORT_FILE);
}

void note_move_begun(const std::string &state_dir, const PendingMove &m)
{
    // With no port known before the move no note is written, so undo_unfinished_move will have
    // nothing to restore from it.
    if (m.stored_before) {
        write_port_file(state_dir, TRIAL_PORT_FILE, *m.stored_before);
    }
}

void note_move_refused(const std::string &state_dir)
{
    forget_trial(state_dir);
}

void undo_unfinished_move(const std::string &state_dir)
{
    std::optional<unsigned> before = read_port_file(state_dir, TRIAL_PORT_FILE);
    if (!before) {
        return;
    }
    // restore_port_store reads only stored_before, so the other fields keep their defaults.
    PendingMove m;
    m.stored_before = before;
    log_line("a move of the HTTPS port was unfinished when the service stopped: the platform store gets port " +
             std::to_string(*before) + " back");
    restore_port_store(m);
    forget_trial(state_dir);
}

} // namespace redfish
