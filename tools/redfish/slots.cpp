// The slot policy (see slots.hpp).
#include "slots.hpp"

#include <arpa/inet.h>

#include <cstring>

namespace redfish {

// Keeps the table of connections and, beside it, a count per source; add and remove change both
// together, so the counts match the slots. A caller turns the peer address into a key with
// source_key, asks admit, and calls add when admitted. What set, heard and authenticated record
// then decides who may be dropped. admit takes its victim out of the table itself, so a later
// remove of that id returns false.
std::string source_key(const std::string &peer_address)
{
    in6_addr a6 {};
    in_addr a4 {};
    if (inet_pton(AF_INET, peer_address.c_str(), &a4) == 1) {
        return peer_address;
    }
    if (inet_pton(AF_INET6, peer_address.c_str(), &a6) != 1) {
        return peer_address;
    }
    if (IN6_IS_ADDR_V4MAPPED(&a6)) {
        char text[INET_ADDRSTRLEN] = {};
        // The last 4 of the 16 bytes hold the IPv4 address, so a client has the same key over
        // either kind of socket.
        inet_ntop(AF_INET, a6.s6_addr + 12, text, sizeof text);
        return text;
    }
    std::memset(a6.s6_addr + 8, 0, 8);
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a6, text, sizeof text);
    return std::string(text) + "/64";
}

size_t SlotTable::of(const std::string &source) const
{
    auto it = per_source_.find(source);
    return it == per_source_.end() ? 0 : it->second;
}

bool SlotTable::has_room(const std::string &source) const
{
    return slots_.size() < limits_.total && of(source) < limits_.per_source;
}

SlotTable::Admission SlotTable::admit(const std::string &source, Clock::time_point now)
{
    Admission a;
    if (has_room(source)) {
        a.admitted = true;
        return a;
    }
    // At its own cap, a source gains nothing from another's slot.
    const bool own_only = of(source) >= limits_.per_source;
    auto victim = slots_.end();
    auto better = [&](const Slot &x, const Slot &y) { // x goes before y
        // The count outweighs the rest: an authenticated connection of a source with 10 slots goes
        // before an unauthenticated one of a source with 3.
        const size_t nx = of(x.source), ny = of(y.source);
        if (nx != ny) {
            return nx > ny;
        }
        if (x.authenticated != y.authenticated) {
            return !x.authenticated;
        }
        return x.since < y.since;
    };
    for (auto it = slots_.begin(); it != slots_.end(); ++it) {
        const Slot &s = it->second;
        if (own_only && s.source != source) {
            continue;
        }
        // Waiting on its client for WAIT_GRACE: a request already on its
        // way arrives well within it.
        const bool may_go = s.state != State::Busy && now - s.since >= limits_.wait_grace;
        if (may_go && (victim == slots_.end() || better(s, victim->second))) {
            victim = it;
        }
    }
    if (victim == slots_.end()) {
        return a;
    }
    a.victim = victim->first;
    remove(victim->first);
    a.admitted = has_room(source);
    return a;
}

SlotTable::Id SlotTable::add(const std::string &source, Clock::time_point now)
{
    // Ids only count up, so the id of a dropped connection does not reach a newer one.
    const Id id = next_++;
    slots_[id] = Slot {source, State::Handshake, now, false};
    ++per_source_[source];
    return id;
}

void SlotTable::set(Id id, State s, Clock::time_point now)
{
    auto it = slots_.find(id);
    if (it != slots_.end()) {
        it->second.state = s;
        it->second.since = now;
    }
}

void SlotTable::heard(Id id, Clock::time_point now)
{
    auto it = slots_.find(id);
    if (it != slots_.end() && it->second.state != State::Busy) {
        it->second.since = now;
    }
}

void SlotTable::authenticated(Id id)
{
    auto it = slots_.find(id);
    if (it != slots_.end()) {
        it->second.authenticated = true;
    }
}

bool SlotTable::remove(Id id)
{
    auto it = slots_.find(id);
    if (it == slots_.end()) {
        return false;
    }
    auto ps = per_source_.find(it->second.source);
    if (ps != per_source_.end() && --ps->second == 0) {
        // Sources without slots leave the map, so it does not grow with every address ever seen.
        per_source_.erase(ps);
    }
    slots_.erase(it);
    return true;
}

} // namespace redfish
