// PAM conversation, group roles and the lockout (see auth.hpp).
#include "auth.hpp"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <shadow.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <openssl/evp.h>

namespace redfish {
namespace {

// Carries the password through PAM's untyped data pointer into converse. pam_check points it at
// the caller's string, and account_standing sets it to null so that any prompt fails. The string
// is borrowed, not copied. Both callers declare this object before their PamHandle, so it is
// destroyed after pam_end has run and stays valid for as long as PAM may call back.
struct Conversation {
    const std::string *password;
};

// Answers every password prompt with the password; nothing else is asked.
int converse(int n, const struct pam_message **msg, struct pam_response **resp, void *data)
{
    if (n <= 0 || n > PAM_MAX_NUM_MSG) {
        return PAM_CONV_ERR;
    }
    auto *c = static_cast<Conversation *>(data);
    if (c->password == nullptr) {
        return PAM_CONV_ERR; // an account check asks nothing
    }
    // PAM takes over this array and its strings and releases them with free, so they must come
    // from calloc and strdup, not new. The zeroed memory also leaves a null answer for messages
    // that are not prompts, such as information texts.
    auto *r = static_cast<pam_response *>(std::calloc(static_cast<size_t>(n), sizeof(pam_response)));
    if (r == nullptr) {
        return PAM_BUF_ERR;
    }
    for (int i = 0; i < n; ++i) {
        if (msg[i]->msg_style == PAM_PROMPT_ECHO_OFF || msg[i]->msg_style == PAM_PROMPT_ECHO_ON) {
            r[i].resp = strdup(c->password->c_str());
            if (r[i].resp == nullptr) {
                // On failure PAM receives no array, so the copies made so far are released here.
                // Entries for messages that were not prompts are null, which free accepts.
                for (int j = 0; j < i; ++j) {
                    std::free(r[j].resp);
                }
                std::free(r);
                return PAM_BUF_ERR;
            }
        }
    }
    *resp = r;
    return PAM_SUCCESS;
}

// The service answers a failed login later itself, without holding a thread.
void no_delay(int, unsigned, void *) {}

// Ends the PAM transaction on every return path. pam_end expects the status of the last PAM call,
// so each call's result has to be stored in last.
struct PamHandle {
    pam_handle_t *h = nullptr;
    int last = PAM_SUCCESS;
    ~PamHandle()
    {
        if (h != nullptr) {
            pam_end(h, last);
        }
    }
};

// Reentrant look-ups: the auth and read workers ask at the same time.
constexpr size_t NSS_BUFFER = 16 * 1024;

bool user_gid(const std::string &user, gid_t &gid)
{
    struct passwd pw {};
    struct passwd *found = nullptr;
    std::vector<char> buf(NSS_BUFFER);
    // getpwnam_r returns 0 with a null result when the name does not exist, so both have to be
    // tested. The strings in pw point into buf, but only the numeric gid leaves this function.
    if (getpwnam_r(user.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    gid = pw.pw_gid;
    return true;
}

// Checks the member list first and then the primary group, because an account is usually not
// listed as a member of its own primary group.
bool in_group(const std::string &user, gid_t primary, const char *group)
{
    struct group g {};
    struct group *found = nullptr;
    std::vector<char> buf(NSS_BUFFER * 4);
    if (getgrnam_r(group, &g, buf.data(), buf.size(), &found) != 0 || found == nullptr) {
        return false;
    }
    for (char **m = g.gr_mem; m != nullptr && *m != nullptr; ++m) {
        if (user == *m) {
            return true;
        }
    }
    return primary == g.gr_gid;
}

// SHA-256 as 64 lowercase hex digits, high half of each byte first: 0xAF becomes "af".
std::string hex_digest(const std::string &text)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr);
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (unsigned i = 0; i < n; ++i) {
        s += digits[md[i] >> 4];
        s += digits[md[i] & 15];
    }
    return s;
}

} // namespace

const char *role_id(Role r)
{
    switch (r) {
    case Role::Administrator:
        return "Administrator";
    case Role::Operator:
        return "Operator";
    case Role::ReadOnly:
        return "ReadOnly";
    case Role::None:
        break;
    }
    return "";
}

Role role_of(const std::string &user)
{
    gid_t primary = 0;
    // A name with an embedded NUL is rejected because c_str() would end at it, and the look-up
    // would then be for a different, shorter name.
    if (user.empty() || user.find('\0') != std::string::npos || !user_gid(user, primary)) {
        return Role::None;
    }
    // Tested from the highest role down, so an account in several of the groups gets the strongest
    // one.
    if (in_group(user, primary, GROUP_ADMIN)) {
        return Role::Administrator;
    }
    if (in_group(user, primary, GROUP_OPERATOR)) {
        return Role::Operator;
    }
    if (in_group(user, primary, GROUP_READONLY)) {
        return Role::ReadOnly;
    }
    return Role::None;
}

// Collects names group by group, then drops duplicates while keeping the first occurrence. The
// role comes from role_of, not from the group that supplied the name: a user in both the read-only
// and the admin group appears once, as Administrator. A listed member without an account appears
// with Role::None.
std::vector<std::pair<std::string, Role>> role_accounts()
{
    std::vector<std::pair<std::string, Role>> out;
    std::vector<std::string> names;
    for (const char *group : {GROUP_ADMIN, GROUP_OPERATOR, GROUP_READONLY}) {
        struct group *g = getgrnam(group);
        if (g == nullptr) {
            continue;
        }
        for (char **m = g->gr_mem; m != nullptr && *m != nullptr; ++m) {
            // The name is copied because the entry belongs to the C library, which may reuse its
            // storage on the next group look-up.
            names.emplace_back(*m);
        }
        gid_t gid = g->gr_gid;
        setpwent();
        while (struct passwd *pw = getpwent()) {
            if (pw->pw_gid == gid) {
                names.emplace_back(pw->pw_name);
            }
        }
        endpwent();
    }
    for (const std::string &n : names) {
        bool seen = false;
        for (const auto &[u, r] : out) {
            seen = seen || u == n;
        }
        if (!seen) {
            out.emplace_back(n, role_of(n));
        }
    }
    return out;
}

bool pam_check(const std::string &user, const std::string &password)
{
    // Lengths are bounded before PAM sees them. A NUL is refused because PAM gets C strings and
    // would compare only the part in front of it.
    if (user.empty() || user.size() > USER_NAME_MAX || password.size() > PASSWORD_MAX ||
        user.find('\0') != std::string::npos || password.find('\0') != std::string::npos) {
        return false;
    }
    Conversation c {&password};
    struct pam_conv conv = {converse, &c};
    PamHandle p;
    if (pam_start(PAM_SERVICE_NAME, user.c_str(), &conv, &p.h) != PAM_SUCCESS) {
        // Cleared so that the destructor does not call pam_end for a transaction that never
        // started.
        p.h = nullptr;
        return false;
    }
    // Has to be set before pam_authenticate, which would otherwise apply the failure delay itself
    // and block this thread.
    pam_set_item(p.h, PAM_FAIL_DELAY, reinterpret_cast<const void *>(&no_delay));
    p.last = pam_authenticate(p.h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    if (p.last != PAM_SUCCESS) {
        return false;
    }
    // A correct password is not enough: an expired or otherwise barred account is turned away by
    // this second step.
    p.last = pam_acct_mgmt(p.h, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    return p.last == PAM_SUCCESS;
}

// Every early return hands back the default Standing, whose role is None, so a failure at any step
// before the role look-up denies the account.
Standing account_standing(const std::string &user)
{
    Standing s;
    if (user.empty() || user.size() > USER_NAME_MAX || user.find('\0') != std::string::npos) {
        return s;
    }
    Conversation c {nullptr};
    struct pam_conv conv = {converse, &c};
    PamHandle p;
    if (pam_start(PAM_SERVICE_NAME, user.c_str(), &conv, &p.h) != PAM_SUCCESS) {
        p.h = nullptr;
        return s;
    }
    p.last = pam_acct_mgmt(p.h, PAM_SILENT);
    if (p.last != PAM_SUCCESS) {
        return s;
    }
    struct spwd sp {};
    struct spwd *found = nullptr;
    std::vector<char> buf(NSS_BUFFER);
    // An unreadable shadow entry is no refusal: the mark stays empty and the role is still looked
    // up.
    if (getspnam_r(user.c_str(), &sp, buf.data(), buf.size(), &found) == 0 && found != nullptr) {
        const std::string hash = sp.sp_pwdp != nullptr ? sp.sp_pwdp : "";
        if (!hash.empty() && hash.front() == '!') {
            return s; // usermod -L, passwd -l
        }
        s.mark = hex_digest(hash + ":" + std::to_string(sp.sp_lstchg) + ":" + std::to_string(sp.sp_expire));
    }
    s.role = role_of(user);
    return s;
}

bool still_qualifies(const Standing &then, const Standing &now)
{
    // Any change of role ends the login, a promotion included. Two empty marks compare equal, but
    // a mark that was readable at login and is empty now does not match.
    return now.role != Role::None && now.role == then.role && now.mark == then.mark;
}

// Uses find rather than operator[], so asking about an unknown name adds no entry. The lock has
// ended once now equals until.
bool Lockout::locked(const std::string &user, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = users_.find(user);
    return it != users_.end() && now < it->second.until;
}

// With failures at 0, 10, 20, 30 and 40 s, the fifth one locks the name until 100 s. Had the fifth
// come at 60 s, the one at 0 s would have been dropped first, leaving four and no lock.
void Lockout::failed(const std::string &user, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(mutex_);
    State &s = users_[user];
    // Updated even while the name is locked, because forget orders its evictions by it.
    s.last = now;
    if (now < s.until) {
        return; // the lockout runs from its start
    }
    std::erase_if(s.failures, [&](Clock::time_point t) { return now - t >= std::chrono::seconds(LOCKOUT_WINDOW_S); });
    s.failures.push_back(now);
    if (static_cast<int>(s.failures.size()) >= LOCKOUT_THRESHOLD) {
        s.until = now + std::chrono::seconds(LOCKOUT_DURATION_S);
        // The count restarts from zero, so after the lock ends it again takes the full threshold
        // to lock the name.
        s.failures.clear();
    }
    forget(now);
}

// The caller must hold mutex_; it is not recursive, so locking it again here would be an error.
// References into users_ may be invalid afterwards, which is why failed calls this last.
void Lockout::forget(Clock::time_point now)
{
    const auto window = std::chrono::seconds(LOCKOUT_WINDOW_S);
    std::erase_if(users_, [&](const auto &kv) {
        const State &s = kv.second;
        // Failures are appended in the order they are recorded, so back() is the newest, and once
        // that is outside the window the older ones are too.
        return s.until <= now && (s.failures.empty() || now - s.failures.back() >= window);
    });
    while (users_.size() > LOCKOUT_ENTRIES_MAX) {
        auto victim = users_.end();
        for (auto it = users_.begin(); it != users_.end(); ++it) {
            const bool locked_it = now < it->second.until;
            if (victim == users_.end()) {
                victim = it;
                continue;
            }
            const bool locked_v = now < victim->second.until;
            // If just one of the two is locked, the unlocked one is the better victim; otherwise
            // the one whose last failure is older. An unlocked name that failed 5 s ago therefore
            // goes before a locked one that failed 50 s ago.
            if (locked_it != locked_v ? !locked_it : it->second.last < victim->second.last) {
                victim = it;
            }
        }
        users_.erase(victim);
    }
}

void Lockout::succeeded(const std::string &user, Clock::time_point now)
{
    std::lock_guard<std::mutex> g(mutex_);
    auto it = users_.find(user);
    // A success clears earlier failures, but a lock that is still running stays in place.
    if (it != users_.end() && it->second.until <= now) {
        users_.erase(it);
    }
}

size_t Lockout::size() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return users_.size();
}

std::optional<Credentials> basic_credentials(const std::string &authorization)
{
    const std::string scheme = "Basic ";
    if (authorization.size() <= scheme.size() || strncasecmp(authorization.c_str(), "basic ", 6) != 0) {
        return std::nullopt;
    }
    std::string b64 = authorization.substr(scheme.size());
    while (!b64.empty() && b64.front() == ' ') {
        b64.erase(b64.begin());
    }
    // The longest allowed text is 64 + 1 + 256 = 321 bytes, or 107 groups of three, so at most 428
    // Base64 characters are decoded. Padded Base64 comes in groups of four.
    if (b64.empty() || b64.size() > 4 * ((USER_NAME_MAX + PASSWORD_MAX + 1 + 2) / 3) || b64.size() % 4 != 0) {
        return std::nullopt;
    }
    std::string out(b64.size() / 4 * 3, '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(b64.data()), static_cast<int>(b64.size()));
    if (n < 0) {
        return std::nullopt;
    }
    size_t len = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    for (size_t i = b64.size(); i > 0 && b64[i - 1] == '='; --i) {
        --len;
    }
    out.resize(len);
    // Split at the first colon, so a password may contain colons but a user name cannot: "a:b:c"
    // is user "a" with password "b:c".
    size_t colon = out.find(':');
    if (colon == std::string::npos) {
        return std::nullopt;
    }
    return Credentials {out.substr(0, colon), out.substr(colon + 1)};
}

} // namespace redfish
