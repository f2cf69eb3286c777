// The session store (see sessions.hpp).
#include "sessions.hpp"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace redfish {

// Makes session IDs and tokens from random bytes and keeps the open sessions in a map by ID.
// Opening, finding and listing first drop the sessions that have timed out, so no timer is needed.
// Callers get copies, and only a token lookup renews the time of last use.
std::string random_hex(size_t n)
{
    std::string bytes(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(bytes.data()), static_cast<int>(n)) != 1) {
        throw std::runtime_error("the random generator failed");
    }
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

bool same_secret(const std::string &a, const std::string &b)
{
    // The size test also guards CRYPTO_memcmp, which reads a.size() bytes from both texts.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

void SessionStore::expire(Clock::time_point now)
{
    // The limit is read at each call, so a changed timeout also applies to sessions already open.
    // At 1800 s, a session idle for exactly 1800 s goes.
    std::erase_if(by_id_,
                  [&](const auto &kv) { return now - kv.second.last_used >= std::chrono::seconds(timeout_s_); });
}

std::optional<Session> SessionStore::open(const std::string &user, Clock::time_point now)
{
    expire(now);
    // Counted after expire, so timed-out sessions take up none of the places.
    if (by_id_.size() >= SESSIONS_MAX) {
        return std::nullopt;
    }
    Session s {random_hex(8), random_hex(16), user, now};
    by_id_[s.id] = s;
    return s;
}

std::optional<Session> SessionStore::find_token(const std::string &token, Clock::time_point now)
{
    expire(now);
    Session *hit = nullptr;
    // Every entry is compared, so the time taken tells nothing of a match.
    for (auto &[id, s] : by_id_) {
        if (same_secret(s.token, token)) {
            hit = &s;
        }
    }
    if (hit == nullptr) {
        return std::nullopt;
    }
    hit->last_used = now;
    return *hit;
}

std::optional<Session> SessionStore::find_id(const std::string &id, Clock::time_point now)
{
    expire(now);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) {
        return std::nullopt;
    }
    // last_used stays as it was: looking a session up by its ID does not keep it alive.
    return it->second;
}

bool SessionStore::close(const std::string &id)
{
    return by_id_.erase(id) != 0;
}

std::map<std::string, Session> SessionStore::all(Clock::time_point now)
{
    expire(now);
    return by_id_;
}

} // namespace redfish
