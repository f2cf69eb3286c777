// HTTP Basic as cheap as a session: clients such as Ansible's Redfish
// modules send the password with every request, and each PAM check hashes
// it again (the dearest part of a request). A good check is kept as a
// verdict for a short time, keyed by a keyed hash of user and password
// under a random salt made at start (never the password itself), and the
// same pair is then let in without PAM. A verdict is forgotten after
// BASIC_VERDICT_S, on any failure of the user, when the account files
// change (a password, group or account edit: AccountStamp) and through
// forget_user() where the service learns that an account no longer
// qualifies. The failed-login delay and the lockout come before it,
// unchanged. Only the event loop thread touches it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace redfish {

inline constexpr int BASIC_VERDICT_S = 60;
inline constexpr size_t BASIC_VERDICTS_MAX = 256;
inline constexpr size_t VERDICT_KEY_SIZE = 32; // HMAC-SHA-256

// What the account files (/etc/passwd, /etc/shadow, /etc/group,
// /etc/gshadow) are now: inode, size and change time of each.
struct AccountStamp {
    std::array<uint64_t, 12> parts {};
    bool operator==(const AccountStamp &) const = default;
};
AccountStamp account_stamp();

class BasicVerdicts {
public:
    using Clock = std::chrono::steady_clock;
    BasicVerdicts();
    // A verdict for user and password that still holds with the account
    // files as stamp says.
    bool known(const std::string &user, const std::string &password, const AccountStamp &stamp,
               Clock::time_point now = Clock::now());
    void remember(const std::string &user, const std::string &password, const AccountStamp &stamp,
                  Clock::time_point now = Clock::now());
    void forget_user(const std::string &user);
    size_t size() const { return verdicts_.size(); }

private:
    using Key = std::array<unsigned char, VERDICT_KEY_SIZE>;
    struct Verdict {
        std::string user;
        Key key;
        Clock::time_point until;
    };
    Key key_of(const std::string &user, const std::string &password) const;
    Key salt_ {};
    AccountStamp stamp_ {};
    std::vector<Verdict> verdicts_;
};

} // namespace redfish
