// Redfish sessions: a 128-bit random token per login, looked up in constant
// time per entry, ended by DELETE or after SessionTimeout without use, and
// when its account no longer qualifies (checked again on use at least every
// ACCOUNT_RECHECK_S). Any thread may use the store.
//
// At most SESSIONS_MAX sessions, SESSIONS_PER_USER_MAX per user. A login of
// a user who holds SESSIONS_PER_USER_MAX already ends that user's least
// recently used session (a client that never logs out only displaces its
// own sessions). A full table refuses a login (503 SessionLimitExceeded)
// except an Administrator's, which ends the least recently used session of
// another role (of an Administrator when there is none).
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "auth.hpp"

namespace redfish {

inline constexpr int SESSION_TIMEOUT_DEFAULT_S = 1800;
inline constexpr int SESSION_TIMEOUT_MIN_S = 30;
inline constexpr int SESSION_TIMEOUT_MAX_S = 86400;
inline constexpr size_t SESSIONS_MAX = 64;
inline constexpr size_t SESSIONS_PER_USER_MAX = 8;

struct Session {
    std::string id;    // the member name in Sessions
    std::string token; // 32 hex digits
    std::string user;
    std::chrono::steady_clock::time_point last_used;
    Standing granted;                              // the account's standing at login
    std::chrono::steady_clock::time_point checked; // when it was last found to hold
};

class SessionStore {
public:
    using Clock = std::chrono::steady_clock;
    // A new session (see above); nullopt when the table is full.
    std::optional<Session> open(const std::string &user, Clock::time_point now = Clock::now(),
                                Standing granted = {Role::ReadOnly, {}});
    // The session of token (its use time renewed); nullopt when none.
    std::optional<Session> find_token(const std::string &token, Clock::time_point now = Clock::now());
    std::optional<Session> find_id(const std::string &id, Clock::time_point now = Clock::now());
    // The session's account was found to qualify still.
    void checked(const std::string &id, Clock::time_point now = Clock::now());
    bool close(const std::string &id);
    std::map<std::string, Session> all(Clock::time_point now = Clock::now());

    int timeout_s() const;
    void set_timeout_s(int s);

private:
    void expire(Clock::time_point now);
    mutable std::mutex mutex_;
    std::map<std::string, Session> by_id_;
    int timeout_s_ = SESSION_TIMEOUT_DEFAULT_S;
};

// n random bytes as 2n hex digits (OpenSSL's generator).
std::string random_hex(size_t n);
// Equal texts, in time that depends only on their lengths.
bool same_secret(const std::string &a, const std::string &b);

} // namespace redfish
