// Who gets a connection slot. The server holds at most CONNECTIONS_MAX
// connections, at most CONNECTIONS_PER_SOURCE_MAX from one source (an IPv4
// address, an IPv6 /64). A new connection that finds no free slot makes room
// by dropping one connection that has waited on its client for WAIT_GRACE:
// one that idles between requests (or sends a request slowly), or one whose
// TLS handshake has not finished. From a source at its cap only
// that source's own connections may go; else the victim comes from the
// source that holds the most slots, unauthenticated before authenticated,
// the one waiting longest first. A connection that serves a request is never
// dropped. When nothing may go, the connection waits unanswered in the
// server's queue (its TLS not started) until a slot frees.
//
// Only the event loop uses a table; it is pure bookkeeping (tests drive it
// with their own clock).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace redfish {

inline constexpr size_t CONNECTIONS_MAX = 64;
inline constexpr size_t CONNECTIONS_PER_SOURCE_MAX = 16;
inline constexpr std::chrono::milliseconds WAIT_GRACE {2000};

// The source a peer address counts under: "a.b.c.d" (also for an IPv4
// address mapped into IPv6), "xxxx:xxxx:xxxx:xxxx::/64" for IPv6.
std::string source_key(const std::string &peer_address);

class SlotTable {
public:
    using Clock = std::chrono::steady_clock;
    using Id = uint64_t;
    enum class State {
        Handshake, // TLS handshake running
        Waiting,   // waiting for (the rest of) a request
        Busy,      // serving a request: its answer is on the way
    };
    struct Limits {
        size_t total = CONNECTIONS_MAX;
        size_t per_source = CONNECTIONS_PER_SOURCE_MAX;
        Clock::duration wait_grace = WAIT_GRACE;
    };
    struct Admission {
        bool admitted = false;   // a slot is there (after dropping victim, if any)
        std::optional<Id> victim; // the connection to drop first (it is out of the table already)
    };

    SlotTable() : SlotTable(Limits {CONNECTIONS_MAX, CONNECTIONS_PER_SOURCE_MAX, WAIT_GRACE}) {}
    explicit SlotTable(Limits l) : limits_(l) {}
    // Room for a connection from source now; admitted: add() it.
    Admission admit(const std::string &source, Clock::time_point now);
    Id add(const std::string &source, Clock::time_point now);
    void set(Id id, State s, Clock::time_point now);
    // Its client has sent bytes the server has not read yet: the connection
    // waits on the server, not on its client, so its wait starts again.
    void heard(Id id, Clock::time_point now);
    void authenticated(Id id);
    // Gone (closed, or dropped): false when it was not in the table.
    bool remove(Id id);
    size_t active() const { return slots_.size(); }
    size_t of(const std::string &source) const;
    bool has_room(const std::string &source) const;

private:
    struct Slot {
        std::string source;
        State state = State::Handshake;
        Clock::time_point since;
        bool authenticated = false;
    };
    Limits limits_;
    Id next_ = 1;
    std::map<Id, Slot> slots_;
    std::map<std::string, size_t> per_source_;
};

} // namespace redfish
