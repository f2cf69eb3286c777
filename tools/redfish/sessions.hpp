// Redfish sessions: a 128-bit random token per login, looked up in constant
// time per entry, ended by DELETE or after SessionTimeout without use.
// Only the event loop thread touches the store.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "auth.hpp"

namespace redfish {

inline constexpr int SESSION_TIMEOUT_DEFAULT_S = 1800;
inline constexpr int SESSION_TIMEOUT_MIN_S = 30;
inline constexpr int SESSION_TIMEOUT_MAX_S = 86400;
inline constexpr size_t SESSIONS_MAX = 64;

struct Session {
    std::string id;    // the member name in Sessions
    std::string token; // 32 hex digits
    std::string user;
    std::chrono::steady_clock::time_point last_used;
};

class SessionStore {
public:
    using Clock = std::chrono::steady_clock;
    // A new session; nullopt when SESSIONS_MAX are open.
    std::optional<Session> open(const std::string &user, Clock::time_point now = Clock::now());
    // The session of token (its use time renewed); nullopt when none.
    std::optional<Session> find_token(const std::string &token, Clock::time_point now = Clock::now());
    std::optional<Session> find_id(const std::string &id, Clock::time_point now = Clock::now());
    bool close(const std::string &id);
    std::map<std::string, Session> all(Clock::time_point now = Clock::now());

    int timeout_s() const { return timeout_s_; }
    void set_timeout_s(int s) { timeout_s_ = s; }

private:
    void expire(Clock::time_point now);
    std::map<std::string, Session> by_id_;
    int timeout_s_ = SESSION_TIMEOUT_DEFAULT_S;
};

// n random bytes as 2n hex digits (OpenSSL's generator).
std::string random_hex(size_t n);
// Equal texts, in time that depends only on their lengths.
bool same_secret(const std::string &a, const std::string &b);

} // namespace redfish
