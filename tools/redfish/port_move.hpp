// A move of this service's own HTTPS port, made as a trial: the new port
// is bound up front (a port that cannot be bound is refused, nothing
// changed), listened on beside the old one, and kept when the first
// authenticated request arrives on it before the deadline: then the old
// listener closes and the port is written to the state directory, where
// the next start takes it (it wins over --port). Unconfirmed by the
// deadline, the new listener closes, the platform store gets the port it
// held before back (through the daemon), and the resource's conditions
// name the rollback for ROLLBACK_SHOWN_S.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "http_types.hpp"

namespace redfish {

class Service;
struct Identity;

// How long a move waits for its first request on the new port.
inline constexpr long long PORT_MOVE_WAIT_S = 120;
inline constexpr long long PORT_MOVE_WAIT_MAX_S = 3600;
// The file of the state directory that holds a confirmed move's port.
inline constexpr const char *KEPT_PORT_FILE = "https.port";
// And of a move not ended yet: the platform store's HTTPS port before it.
inline constexpr const char *TRIAL_PORT_FILE = "https.port.trial";

// A bound, listening TCP socket; closed with its owner.
class ListenFd {
public:
    explicit ListenFd(int fd) : fd_(fd) {}
    ~ListenFd();
    ListenFd(const ListenFd &) = delete;
    ListenFd &operator=(const ListenFd &) = delete;
    int get() const { return fd_; }
    int release()
    {
        int f = fd_;
        fd_ = -1;
        return f;
    }

private:
    int fd_;
};
// Binds and listens on port of listen ("" all addresses, IPv4 and IPv6);
// nullptr and why (strerror's words) when it cannot.
std::unique_ptr<ListenFd> bind_listener(const std::string &listen, unsigned port, std::string &why);

// What the server lends to a move (event loop only).
class ListenerHost {
public:
    virtual ~ListenerHost() = default;
    virtual void adopt_listener(std::unique_ptr<ListenFd> fd) = 0;
    virtual void close_listener(unsigned port) = 0;
    virtual void after(std::chrono::milliseconds wait, std::function<void()> then) = 0;
    virtual void on_change_worker(std::function<void()> job) = 0;
};

struct PendingMove {
    unsigned from = 0, to = 0;
    long long deadline_ms = 0;
    std::string by;                       // the account that asked
    std::optional<unsigned> stored_before; // the platform store's HTTPS port before
    unsigned long serial = 0;
};

struct MoveRollback {
    unsigned from = 0, to = 0;
    long long at_ms = 0;
};

// Thread-safe; start, arrived and the deadline run on the event loop.
class PortMoves {
public:
    explicit PortMoves(unsigned in_force) : in_force_(in_force) {}
    unsigned in_force() const { return in_force_.load(); }
    std::optional<PendingMove> pending() const;
    std::optional<MoveRollback> recent_rollback(long long now_ms) const;

    ListenerHost *host = nullptr; // set by the server while it runs

    // Listens on fd as well and waits for its confirmation until
    // m.deadline_ms; false (fd closed) when a move is pending already.
    bool start(Service &svc, std::unique_ptr<ListenFd> fd, PendingMove m);
    // A request of an authenticated client arriving on local_port: the
    // pending move it confirms (now kept), or nullopt.
    std::optional<PendingMove> arrived(Service &svc, unsigned local_port);

private:
    void deadline(Service &svc, unsigned long serial);
    mutable std::mutex mutex_;
    std::atomic<unsigned> in_force_;
    std::optional<PendingMove> pending_;
    std::optional<MoveRollback> rollback_;
    unsigned long serial_ = 0;
};

// The platform store's HTTPS port back to what it was before m, by the
// daemon (a worker's job: it waits for the daemon).
void restore_port_store(const PendingMove &m);

// The port a confirmed move kept in state_dir, if any.
std::optional<unsigned> kept_port(const std::string &state_dir);
// A worker's jobs around the store of a move: before it (the store's port
// before is noted), and when the daemon refused it.
void note_move_begun(const std::string &state_dir, const PendingMove &m);
void note_move_refused(const std::string &state_dir);
// At start: a move the service did not end (it stopped meanwhile) gives
// the platform store its HTTPS port back (asks the daemon; bounded).
void undo_unfinished_move(const std::string &state_dir);

} // namespace redfish
