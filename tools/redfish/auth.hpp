// Who a request comes from: passwords checked through PAM (service
// "tarmel-redfish"), the role from the Unix groups of the account, and the
// lockout of a user after repeated failed logins.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace redfish {

enum class Role { None, ReadOnly, Operator, Administrator };

inline constexpr const char *PAM_SERVICE_NAME = "tarmel-redfish";
inline constexpr const char *GROUP_ADMIN = "tarmel-admin";
inline constexpr const char *GROUP_OPERATOR = "tarmel-operator";
inline constexpr const char *GROUP_READONLY = "tarmel-readonly";
inline constexpr int LOCKOUT_THRESHOLD = 5;          // failed logins ...
inline constexpr int LOCKOUT_WINDOW_S = 60;          // ... within this time ...
inline constexpr int LOCKOUT_DURATION_S = 60;        // ... lock the user out this long
// A failed login is answered this long after its request arrived, whatever
// the check took (an unknown, a locked and an existing account alike).
inline constexpr unsigned FAILED_LOGIN_DELAY_MS = 1000;
// The lockout table forgets a name once its failures are older than the
// window and its lockout is over; beyond this many names the oldest go.
inline constexpr size_t LOCKOUT_ENTRIES_MAX = 1024;
// A session's (or a cached verdict's) account is checked again on use at
// least this often.
inline constexpr int ACCOUNT_RECHECK_S = 10;
inline constexpr size_t USER_NAME_MAX = 64;
inline constexpr size_t PASSWORD_MAX = 256;

const char *role_id(Role r); // "Administrator", "Operator", "ReadOnly", ""
// The role of the account's groups (the highest of the three); None when it
// is in none of them or does not exist.
Role role_of(const std::string &user);
// Users in each of the three groups (members listed in the group and
// accounts whose primary group it is), with their role.
std::vector<std::pair<std::string, Role>> role_accounts();

// The password check through PAM (blocks; runs on the auth worker).
bool pam_check(const std::string &user, const std::string &password);

// What an account is allowed now (blocks: PAM account management, the
// role groups and the shadow entry; runs on the auth worker). role is None
// when the account no longer qualifies: gone, expired or refused by PAM's
// account management, its password locked, or in none of the role groups.
// mark fingerprints the password entry (hash, last change, expiry), "" when
// the service cannot read it: a password change shows as a new mark.
struct Standing {
    Role role = Role::None;
    std::string mark;
};
Standing account_standing(const std::string &user);
// The seam for everything that keeps a login beyond its request (sessions,
// a cache of verdicts): what was granted at login (then) still holds now.
// Call account_standing at most ACCOUNT_RECHECK_S after the last check and
// drop the login when this is false.
bool still_qualifies(const Standing &then, const Standing &now);

// Failed logins per user (any thread). LOCKOUT_THRESHOLD failures within
// LOCKOUT_WINDOW_S lock the name for LOCKOUT_DURATION_S from that moment;
// failures while it is locked are not counted, so they do not prolong it.
// At most LOCKOUT_ENTRIES_MAX names are kept: expired ones go first, then
// the names not locked that failed longest ago, then the oldest locks.
class Lockout {
public:
    using Clock = std::chrono::steady_clock;
    bool locked(const std::string &user, Clock::time_point now = Clock::now());
    void failed(const std::string &user, Clock::time_point now = Clock::now());
    void succeeded(const std::string &user, Clock::time_point now = Clock::now());
    size_t size() const;

private:
    struct State {
        std::vector<Clock::time_point> failures;
        Clock::time_point until {};
        Clock::time_point last {};
    };
    void forget(Clock::time_point now);
    mutable std::mutex mutex_;
    std::map<std::string, State> users_;
};

// "Basic dXNlcjpwdw==" -> user and password; nullopt when it is not one.
struct Credentials {
    std::string user, password;
};
std::optional<Credentials> basic_credentials(const std::string &authorization);

} // namespace redfish
