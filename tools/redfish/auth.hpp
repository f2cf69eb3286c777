// Who a request comes from: passwords checked through PAM (service
// "tarmel-redfish"), the role from the Unix groups of the account, and the
// lockout of a user after repeated failed logins.
#pragma once

#include <chrono>
#include <map>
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
inline constexpr unsigned FAILED_LOGIN_DELAY_MS = 1000; // before a failed login is answered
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

// Failed logins per user; only the event loop thread touches it.
class Lockout {
public:
    using Clock = std::chrono::steady_clock;
    bool locked(const std::string &user, Clock::time_point now = Clock::now());
    void failed(const std::string &user, Clock::time_point now = Clock::now());
    void succeeded(const std::string &user);

private:
    struct State {
        std::vector<Clock::time_point> failures;
        Clock::time_point until {};
    };
    std::map<std::string, State> users_;
};

// "Basic dXNlcjpwdw==" -> user and password; nullopt when it is not one.
struct Credentials {
    std::string user, password;
};
std::optional<Credentials> basic_credentials(const std::string &authorization);

} // namespace redfish
