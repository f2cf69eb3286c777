// Verdicts of HTTP Basic credentials (see basic_verdicts.hpp).
#include "basic_verdicts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <stdexcept>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

namespace redfish {
namespace {

// The order fixes which three slots of AccountStamp::parts each file gets: 0 to 2 for the first, 3
// to 5 for the second. Four files fill the twelve slots exactly, so a further file needs a larger
// array.
const char *const ACCOUNT_FILES[] = {"/etc/passwd", "/etc/shadow", "/etc/group", "/etc/gshadow"};

} // namespace

AccountStamp account_stamp()
{
    AccountStamp s;
    size_t i = 0;
    for (const char *path : ACCOUNT_FILES) {
        struct stat st {};
        if (::stat(path, &st) == 0) {
            s.parts[i] = static_cast<uint64_t>(st.st_ino);
            s.parts[i + 1] = static_cast<uint64_t>(st.st_size);
            s.parts[i + 2] = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000ULL +
                             static_cast<uint64_t>(st.st_ctim.tv_nsec);
        }
        // Advances even when stat() failed: the missing file's slots stay zero and the later files
        // keep theirs, so a file that appears or vanishes changes the stamp.
        i += 3;
    }
    return s;
}

BasicVerdicts::BasicVerdicts()
{
    if (RAND_bytes(salt_.data(), static_cast<int>(salt_.size())) != 1) {
        throw std::runtime_error("no random bytes for the verdicts' salt");
    }
}

BasicVerdicts::Key BasicVerdicts::key_of(const std::string &user, const std::string &password) const
{
    // The user's length first: "ab" + "c" and "a" + "bc" differ.
    std::string text = std::to_string(user.size()) + ":" + user + password;
    Key k {};
    unsigned int n = 0;
    HMAC(EVP_sha256(), salt_.data(), static_cast<int>(salt_.size()), reinterpret_cast<const unsigned char *>(text.data()),
         text.size(), k.data(), &n);
    // The joined text holds the password in clear. A plain memset before destruction could be
    // optimised away, OPENSSL_cleanse is not.
    OPENSSL_cleanse(text.data(), text.size());
    return k;
}

bool BasicVerdicts::known(const std::string &user, const std::string &password, const AccountStamp &stamp,
                          Clock::time_point now)
{
    // Another stamp drops the verdicts of all users, not just this one's, and the caller has to
    // check the password afresh.
    if (!(stamp == stamp_)) {
        verdicts_.clear();
        stamp_ = stamp;
        return false;
    }
    std::erase_if(verdicts_, [&](const Verdict &v) { return v.until <= now; });
    const Key k = key_of(user, password);
    return std::any_of(verdicts_.begin(), verdicts_.end(), [&](const Verdict &v) {
        return v.user == user && CRYPTO_memcmp(v.key.data(), k.data(), k.size()) == 0;
    });
}

void BasicVerdicts::remember(const std::string &user, const std::string &password, const AccountStamp &stamp,
                             Clock::time_point now)
{
    if (!(stamp == stamp_)) {
        verdicts_.clear();
        stamp_ = stamp;
    }
    const Key k = key_of(user, password);
    // Removing the same pair as well as expired entries keeps one verdict per pair, with its time
    // renewed.
    std::erase_if(verdicts_, [&](const Verdict &v) {
        return v.until <= now || (v.user == user && CRYPTO_memcmp(v.key.data(), k.data(), k.size()) == 0);
    });
    // Runs after the expired entries are gone, so a live verdict is evicted only when 256 live
    // ones remain: the one that ends soonest.
    if (verdicts_.size() >= BASIC_VERDICTS_MAX) {
        verdicts_.erase(std::min_element(verdicts_.begin(), verdicts_.end(),
                                         [](const Verdict &a, const Verdict &b) { return a.until < b.until; }));
    }
    // steady_clock keeps this end independent of changes to the wall clock.
    verdicts_.push_back({user, k, now + std::chrono::seconds(BASIC_VERDICT_S)});
}

void BasicVerdicts::forget_user(const std::string &user)
{
    std::erase_if(verdicts_, [&](const Verdict &v) { return v.user == user; });
}

} // namespace redfish
