// Verdicts of HTTP Basic credentials: kept for the same user and password
// only, and forgotten after their bound, on a failure of the user and when
// the account files change.
#include <gtest/gtest.h>

#include "basic_verdicts.hpp"

namespace redfish {
namespace {

using Clock = BasicVerdicts::Clock;

TEST(BasicVerdicts, OnlyTheSamePairWithinTheBoundAndTheSameAccountFiles)
{
    const Clock::time_point t0 = Clock::now();
    const AccountStamp files = account_stamp();
    AccountStamp edited = files;
    edited.parts[4] += 1; // /etc/shadow's size: a password changed

    BasicVerdicts v;
    EXPECT_FALSE(v.known("alice", "pw", files, t0));
    v.remember("alice", "pw", files, t0);
    struct Case {
        const char *what;
        std::string user, password;
        Clock::time_point at;
        bool known;
    };
    const Case cases[] = {
        {"the same pair", "alice", "pw", t0 + std::chrono::seconds(1), true},
        {"another password", "alice", "pw2", t0, false},
        {"another user", "bob", "pw", t0, false},
        {"the split moved", "alic", "epw", t0, false},
        {"at the bound", "alice", "pw", t0 + std::chrono::seconds(BASIC_VERDICT_S), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        BasicVerdicts w;
        w.remember("alice", "pw", files, t0);
        EXPECT_EQ(w.known(c.user, c.password, files, c.at), c.known);
    }
    EXPECT_TRUE(v.known("alice", "pw", files, t0));
    EXPECT_FALSE(v.known("alice", "pw", edited, t0)) << "the account files changed";
    EXPECT_FALSE(v.known("alice", "pw", files, t0)) << "and it stays forgotten";

    v.remember("alice", "pw", files, t0);
    v.remember("bob", "x", files, t0);
    v.forget_user("alice"); // a failed login of alice
    EXPECT_FALSE(v.known("alice", "pw", files, t0));
    EXPECT_TRUE(v.known("bob", "x", files, t0));

    for (size_t i = 0; i < BASIC_VERDICTS_MAX + 10; ++i) {
        v.remember("u" + std::to_string(i), "pw", files, t0 + std::chrono::milliseconds(i));
    }
    EXPECT_EQ(v.size(), BASIC_VERDICTS_MAX);
    EXPECT_TRUE(v.known("u" + std::to_string(BASIC_VERDICTS_MAX + 9), "pw", files, t0));
}

} // namespace
} // namespace redfish
