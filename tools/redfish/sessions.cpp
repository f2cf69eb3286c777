// The session store (see sessions.hpp).
#include "sessions.hpp"

#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/rand.h>

namespace redfish {

// Keeps login sessions in one map keyed by id, with one mutex guarding both the map and the
// timeout. No timer runs: open, find_token, find_id and all first drop the sessions that timed
// out, so a new timeout takes effect at the next such call. Sessions are handed out as copies,
// which stay valid after the lock is released but do not follow later changes.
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
    // The sizes are compared first because CRYPTO_memcmp reads a.size() bytes from both texts.
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// The caller must hold mutex_; it is not recursive, so timeout_s_ is read directly here. With a
// timeout of 1800 s, a session last used 1800 s ago goes and one used 1799 s ago stays.
void SessionStore::expire(Clock::time_point now)
{
    std::erase_if(by_id_,
                  [&](const auto &kv) { return now - kv.second.last_used >= std::chrono::seconds(timeout_s_); });
}

std::optional<Session> SessionStore::open(const std::string &user, Clock::time_point now, Standing granted)
{
    std::lock_guard<std::mutex> g(mutex_);
    expire(now);
    // The least recently used of the sessions that pass.
    auto oldest = [&](auto pass) {
        auto victim = by_id_.end();
        for (auto it = by_id_.begin(); it != by_id_.end(); ++it) {
            if (pass(it->second) && (victim == by_id_.end() || it->second.last_used < victim->second.last_used)) {
                victim = it;
            }
        }
        return victim;
    };
    size_t own = 0;
    for (const auto &[id, s] : by_id_) {
        own += s.user == user ? 1 : 0;
    }
    if (own >= SESSIONS_PER_USER_MAX) {
        // own is at least 1 here, so oldest finds a session; erase must not be given end(). In a
        // full table of 64 this leaves 63, so the next check passes for any role.
        by_id_.erase(oldest([&](const Session &s) { return s.user == user; }));
    }
    if (by_id_.size() >= SESSIONS_MAX) {
        if (granted.role != Role::Administrator) {
            return std::nullopt;
        }
        auto victim = oldest([](const Session &s) { return s.granted.role != Role::Administrator; });
        by_id_.erase(victim != by_id_.end() ? victim : oldest([](const Session &) { return true; }));
    }
    Session s {random_hex(8), random_hex(16), user, now, std::move(granted), now};
    by_id_[s.id] = s;
    return s;
}

std::optional<Session> SessionStore::find_token(const std::string &token, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(mutex_);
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
    // Only this lookup renews the use time; find_id does not, so reading a session by id does not
    // prolong it.
    hit->last_used = now;
    return *hit;
}

std::optional<Session> SessionStore::find_id(const std::string &id, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(mutex_);
    expire(now);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void SessionStore::checked(const std::string &id, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = by_id_.find(id);
    // The session may have been closed since it was looked up; then nothing is recorded.
    if (it != by_id_.end()) {
        it->second.checked = now;
    }
}

bool SessionStore::close(const std::string &id)
{
    std::lock_guard<std::mutex> g(mutex_);
    return by_id_.erase(id) != 0;
}

std::map<std::string, Session> SessionStore::all(Clock::time_point now)
{
    std::lock_guard<std::mutex> g(mutex_);
    expire(now);
    return by_id_;
}

int SessionStore::timeout_s() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return timeout_s_;
}

void SessionStore::set_timeout_s(int s)
{
    std::lock_guard<std::mutex> g(mutex_);
    timeout_s_ = s;
}

} // namespace redfish
