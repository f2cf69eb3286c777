// The service against hostile clients and peers: sessions that outlive
// what their account may do, one account taking every session, the
// lockout table, the timing of failed logins, a local peer that holds the
// segment lock, cross-site requests, ambiguous framing, control characters
// in strings and a key file others can read.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <future>

#include "redfish_fixture.hpp"
#include "router.hpp"
#include "service.hpp"
#include "sessions.hpp"

namespace tarmel_test {
namespace {

const std::string ACTIONS = IF0 + "/Actions/Oem/TarmelEthernetInterface.";

TEST(Sessions, OneUserDisplacesOnlyItsOwnAndAFullTableStillTakesAnAdministrator)
{
    redfish::SessionStore store;
    auto t0 = std::chrono::steady_clock::now();
    const redfish::Standing reader {redfish::Role::ReadOnly, {}};
    std::vector<redfish::Session> robs;
    for (size_t i = 0; i < redfish::SESSIONS_PER_USER_MAX + 3; ++i) {
        std::optional<redfish::Session> s = store.open("rob", t0 + std::chrono::seconds(i), reader);
        ASSERT_TRUE(s);
        robs.push_back(*s);
    }
    // The first three went, least recently used first.
    auto later = t0 + std::chrono::seconds(100);
    EXPECT_FALSE(store.find_token(robs[0].token, later));
    EXPECT_FALSE(store.find_token(robs[2].token, later));
    EXPECT_TRUE(store.find_token(robs[3].token, later));
    EXPECT_EQ(store.all(later).size(), redfish::SESSIONS_PER_USER_MAX);
    // Other readers fill the table: a reader is refused, an Administrator
    // is let in and a reader's least recently used session makes room.
    for (size_t u = 0; store.all(later).size() < redfish::SESSIONS_MAX; ++u) {
        ASSERT_TRUE(store.open("reader" + std::to_string(u / redfish::SESSIONS_PER_USER_MAX), later, reader));
    }
    EXPECT_FALSE(store.open("reader99", later, reader));
    std::optional<redfish::Session> admin = store.open("alice", later, {redfish::Role::Administrator, {}});
    ASSERT_TRUE(admin);
    EXPECT_EQ(store.all(later).size(), redfish::SESSIONS_MAX);
    EXPECT_FALSE(store.find_token(robs[4].token, later)) << "the least recently used (rob's) made room";
}

TEST(Lockout, ALockoutRunsFromItsStartAndTheTableStaysBounded)
{
    redfish::Lockout l;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < redfish::LOCKOUT_THRESHOLD; ++i) {
        l.failed("bob", t0);
    }
    // Failures while locked neither count nor prolong it.
    for (int i = 1; i <= 5; ++i) {
        l.failed("bob", t0 + std::chrono::seconds(i * 10));
    }
    EXPECT_TRUE(l.locked("bob", t0 + std::chrono::seconds(59)));
    EXPECT_FALSE(l.locked("bob", t0 + std::chrono::seconds(redfish::LOCKOUT_DURATION_S)));
    // A name each failure: old names go, and the table never grows past
    // its cap; bob's lock outlives strangers.
    for (int i = 0; i < 5000; ++i) {
        l.failed("stranger" + std::to_string(i), t0 + std::chrono::milliseconds(i));
    }
    EXPECT_LE(l.size(), redfish::LOCKOUT_ENTRIES_MAX);
    EXPECT_TRUE(l.locked("bob", t0 + std::chrono::seconds(5)));
    l.failed("last", t0 + std::chrono::seconds(redfish::LOCKOUT_WINDOW_S + 10));
    EXPECT_EQ(l.size(), 1u) << "expired names are forgotten";
}

class HostileTest : public RedfishTest {
protected:
    // user's token, through a login.
    static std::string token_of(const std::string &user, const std::string &password)
    {
        write_file("/tmp/redfish_req", R"({"UserName": ")" + user + R"(", "Password": ")" + password + "\"}");
        Http h = curl("-X POST -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                      "/redfish/v1/SessionService/Sessions");
        return h.status == 201 ? h.header("x-auth-token") : std::string();
    }
    static int with_token(const std::string &token, const std::string &path = "/redfish/v1/Managers/bmc")
    {
        return curl("-H 'X-Auth-Token: " + token + "'", path).status;
    }
};

TEST_F(HostileTest, ASessionEndsOnceItsAccountNoLongerQualifies)
{
    struct Case {
        const char *user;
        const char *change; // what happens to the account
    };
    const Case cases[] = {
        {"u1", "echo u1:Other-pw-9 | chpasswd"},     // a new password
        {"u2", "usermod -L u2"},                     // locked
        {"u3", "chage -E 0 u3"},                     // expired
        {"u4", "gpasswd -d u4 tarmel-admin"},        // out of the role group
    };
    std::map<std::string, std::string> tokens;
    for (const Case &c : cases) {
        ASSERT_EQ(run(std::string("useradd -M -G tarmel-admin ") + c.user + " && echo " + c.user +
                      ":Same-pw-1 | chpasswd"),
                  0);
        tokens[c.user] = token_of(c.user, "Same-pw-1");
        ASSERT_FALSE(tokens[c.user].empty()) << c.user;
        EXPECT_EQ(with_token(tokens[c.user]), 200) << c.user;
    }
    const std::string kept = token_of("alice", "Admin-pw-1");
    for (const Case &c : cases) {
        ASSERT_EQ(run(std::string(c.change) + " >/dev/null"), 0) << c.change;
    }
    for (const Case &c : cases) {
        EXPECT_TRUE(wait_until([&] { return with_token(tokens[c.user]) == 401; },
                               (redfish::ACCOUNT_RECHECK_S + 10) * 1000))
            << c.change;
    }
    EXPECT_EQ(with_token(kept), 200) << "an account that still qualifies keeps its session";
}

TEST_F(HostileTest, AReaderFillingTheTableLeavesRoomForAnAdministrator)
{
    // More logins of one ReadOnly account than the table holds.
    std::string config;
    write_file("/tmp/redfish_req", R"({"UserName": "rob", "Password": "Reader-pw-2"})");
    for (size_t i = 0; i < redfish::SESSIONS_MAX + 6; ++i) {
        config += "url = \"https://127.0.0.1:" + std::to_string(REDFISH_PORT) +
                  "/redfish/v1/SessionService/Sessions\"\noutput = \"/dev/null\"\n";
    }
    write_file("/tmp/redfish_logins", config);
    std::string out;
    run("curl -sk --config /tmp/redfish_logins -X POST -H 'Content-Type: application/json' "
        "--data-binary @/tmp/redfish_req -w '%{http_code}\\n'",
        &out);
    EXPECT_EQ(out.find("503"), std::string::npos) << "rob displaces only his own sessions: " << out;
    EXPECT_FALSE(token_of("alice", "Admin-pw-1").empty());
    Http list = get("/redfish/v1/SessionService/Sessions", ADMIN);
    EXPECT_EQ(list.json()["Members@odata.count"], redfish::SESSIONS_PER_USER_MAX + 1) << list.body;
}

TEST_F(HostileTest, EveryFailedLoginIsAnsweredAtTheSameMomentAfterItArrived)
{
    redfish::Settings s;
    s.state_dir = "/tmp/redfish";
    redfish::Service svc(s);
    for (int i = 0; i < redfish::LOCKOUT_THRESHOLD; ++i) {
        svc.lockout.failed("rob");
    }
    struct Case {
        const char *user, *password, *what;
    };
    for (const Case &c : {Case {"alice", "wrong", "an existing account"}, Case {"nosuchuser", "x", "no account"},
                          Case {"rob", "Reader-pw-2", "a locked account"}, Case {"", "x", "no name"}}) {
        redfish::Request req;
        req.arrived = redfish::Request::Clock::now() - std::chrono::milliseconds(300);
        redfish::Response r = svc.router.authenticate(req, c.user, c.password, [](const redfish::Identity &) {
            return redfish::Response {};
        });
        while (r.offload) {
            r = r.offload()();
        }
        EXPECT_EQ(r.status, 401u) << c.what;
        EXPECT_EQ(r.delay_ms, 0u) << c.what;
        EXPECT_EQ(r.not_before, req.arrived + std::chrono::milliseconds(redfish::FAILED_LOGIN_DELAY_MS)) << c.what;
    }
}

TEST_F(HostileTest, APeerHoldingTheSegmentLockGets503AndTheRootStaysOpen)
{
    settle();
    // uid 65534 holds the lock the library takes to read the segment.
    pid_t holder = -1;
    std::vector<std::string> args = {"/usr/bin/setpriv", "--reuid", "65534", "--regid", "65534", "--clear-groups",
                                     "/usr/bin/flock", "--close", "/tmp/tarmel_shm.lock", "/bin/sleep", "120"};
    std::vector<char *> argv;
    for (std::string &a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&holder, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    ASSERT_TRUE(wait_until([] { return run("flock -n /tmp/tarmel_shm.lock true") != 0; }, 5000));
    std::future<Http> slow = std::async(std::launch::async, [] { return get(IF0, ADMIN); });
    // While a read waits on the lock, the loop serves others.
    EXPECT_EQ(get("/redfish/v1").status, 200);
    EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the root was answered while the interface's read still waited";
    Http busy = slow.get();
    EXPECT_EQ(busy.status, 503) << busy.body;
    EXPECT_FALSE(busy.header("retry-after").empty());
    EXPECT_EQ(message_id(busy), "ServiceTemporarilyUnavailable");
    // A read stalled already: the next is answered 503 without waiting
    // behind it.
    Http next = get(IF0, ADMIN);
    EXPECT_EQ(next.status, 503);
    // The Manager tells why.
    nlohmann::json status = get("/redfish/v1/Managers/bmc", ADMIN).json()["Status"];
    EXPECT_EQ(status["Health"], "Warning") << status.dump();
    EXPECT_NE(status.dump().find("ServiceTemporarilyUnavailable"), std::string::npos) << status.dump();
    kill(holder, SIGTERM);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(wait_until([] { return get(IF0, ADMIN).status == 200; }, 20000));
    EXPECT_EQ(get("/redfish/v1/Managers/bmc", ADMIN).json()["Status"]["Health"], "OK");
}

TEST_F(HostileTest, WithoutTheDaemonsSegmentReadsAnswer503AndTheRootStaysOpen)
{
    // The daemon never started here: the library waits for its segment.
    stop_daemon(SIGTERM);
    ASSERT_EQ(run("ipcrm --all=shm"), 0);
    std::future<Http> slow = std::async(std::launch::async, [] { return get(IF0, ADMIN); });
    EXPECT_EQ(get("/redfish/v1").status, 200);
    Http h = slow.get();
    EXPECT_EQ(h.status, 503) << h.body;
    EXPECT_EQ(h.header("retry-after"), "5");
    EXPECT_EQ(get("/redfish/v1/SessionService", ADMIN).status, 200) << "what the service holds itself still answers";
}

TEST_F(HostileTest, UnsafeRequestsNeedAJsonBodyAndNoOtherSitesOrigin)
{
    struct Case {
        const char *what, *args;
        int status;
    };
    const Case cases[] = {
        {"a form's empty POST", "-X POST", 415},
        {"a form's urlencoded POST", "-X POST -H 'Content-Type: application/x-www-form-urlencoded' -d a=b", 415},
        {"a text/plain POST", "-X POST -H 'Content-Type: text/plain' -d '{}'", 415},
        {"JSON from another site", "-X POST -H 'Content-Type: application/json' -d '{}' -H 'Origin: https://evil.example'",
         403},
        {"a null Origin", "-X POST -H 'Content-Type: application/json' -d '{}' -H 'Origin: null'", 403},
    };
    for (const Case &c : cases) {
        for (const char *action : {"Confirm", "Cancel"}) {
            Http h = curl(std::string("-u '") + ADMIN + "' " + c.args, ACTIONS + action);
            EXPECT_EQ(h.status, c.status) << c.what << " " << action << ": " << h.body;
        }
    }
    Http patch_cross = patch(IF0, R"({"MTUSize": 1400})", ADMIN, "-H 'Origin: https://evil.example'");
    EXPECT_EQ(patch_cross.status, 403);
    // The service's own page: its Origin passes (no trial runs: 400).
    Http own = curl("-u '" + ADMIN + "' -X POST -H 'Content-Type: application/json' -d '{}' -H 'Origin: https://127.0.0.1:" +
                        std::to_string(REDFISH_PORT) + "'",
                    ACTIONS + "Confirm");
    EXPECT_NE(own.status, 403);
    EXPECT_NE(own.status, 415);
}

TEST_F(HostileTest, ATransferCodingOtherThanChunkedIsRefusedAndTheConnectionEnds)
{
    for (const char *coding : {"xchunked", "chunked, identity", "identity", "gzip"}) {
        // The "body" is a second request, which must never be answered.
        write_file("/tmp/redfish_raw", std::string("PATCH ") + IF0 +
                                           " HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                           "Authorization: Basic YWxpY2U6QWRtaW4tcHctMQ==\r\n"
                                           "Content-Type: application/json\r\nTransfer-Encoding: " +
                                           coding + "\r\n\r\nGET /redfish/v1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        std::string out;
        run("timeout 20 openssl s_client -quiet -connect 127.0.0.1:" + std::to_string(REDFISH_PORT) +
                " </tmp/redfish_raw 2>/dev/null",
            &out);
        EXPECT_EQ(out.rfind("HTTP/1.1 400", 0), 0u) << coding << ": " << out.substr(0, 300);
        EXPECT_EQ(out.find("HTTP/1.1", 1), std::string::npos) << coding << ": answered twice: " << out;
    }
}

TEST_F(HostileTest, StringsWithNulOrControlCharactersAreRefused)
{
    settle();
    const std::string before = get(IF0, ADMIN).json()["HostName"];
    for (const char *body : {R"({"HostName": "a\u0000;reboot"})", R"({"HostName": "a\u0007b"})",
                             R"({"HostName": "a\u001bb"})", R"({"VLAN": {"VLANEnable": false}, "FQDN": "x\u007f.example"})"}) {
        Http h = patch(IF0, body);
        EXPECT_EQ(h.status, 400) << body;
        EXPECT_EQ(message_id(h), "PropertyValueFormatError") << body << h.body;
    }
    EXPECT_EQ(get(IF0, ADMIN).json()["HostName"], before);
    write_file("/tmp/redfish_req", R"({"UserName": "alice\u0000x", "Password": "Admin-pw-1"})");
    Http login = curl("-X POST -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                      "/redfish/v1/SessionService/Sessions");
    EXPECT_EQ(login.status, 400);
    EXPECT_EQ(message_id(login), "PropertyValueFormatError");
}

TEST_F(HostileTest, AKeyOthersCanReadIsRefusedAndSaidSo)
{
    stop_service();
    const std::string program = std::string(TARMEL_BINARY_DIR) + "/tools/tarmel-redfish";
    const std::string start = program + " --port 8444 --state-dir /tmp/redfish --cert /tmp/redfish/server.pem "
                                        "--key /tmp/redfish/server.key 2>&1";
    struct Case {
        const char *prepare, *said;
    };
    for (const Case &c : {Case {"chmod 644 /tmp/redfish/server.key", "readable by other users"},
                          Case {"chmod 640 /tmp/redfish/server.key", "readable by its group"},
                          Case {"chmod 600 /tmp/redfish/server.key && chmod 777 $(dirname /tmp/redfish/server.key)",
                                "writable by others"}}) {
        ASSERT_EQ(run(c.prepare), 0);
        std::string out;
        EXPECT_EQ(run("timeout 10 " + start, &out), 1) << c.prepare << ": " << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.prepare << ": " << out;
        run("chmod 600 /tmp/redfish/server.key && chmod 700 /tmp/redfish");
    }
    start_service();
    EXPECT_EQ(get("/redfish/v1").status, 200);
}

TEST_F(HostileTest, IfMatchIsAListOfStrongEntityTags)
{
    settle();
    const std::string tag = get(IF0, ADMIN).header("etag");
    ASSERT_FALSE(tag.empty());
    struct Case {
        std::string if_match;
        int status;
    };
    const Case cases[] = {
        {tag + "foobar", 412},
        {"W/" + tag, 412},
        {"\"0000000000000000\", " + tag.substr(0, tag.size() - 2) + "\"", 412},
        {"x" + tag, 412},
        {"\"0000000000000000\", " + tag, 200},
        {"*", 200},
    };
    int mtu = 1400;
    for (const Case &c : cases) {
        const std::string now = get(IF0, ADMIN).header("etag");
        std::string m = c.if_match;
        for (size_t at = m.find(tag); at != std::string::npos; at = m.find(tag, at + now.size())) {
            m.replace(at, tag.size(), now); // the tag as it is now
        }
        Http h = patch(IF0, "{\"MTUSize\": " + std::to_string(mtu) + "}", ADMIN, "-H 'If-Match: " + m + "'");
        EXPECT_EQ(h.status, c.status) << m << ": " << h.body;
        if (h.status == 200) {
            mtu = mtu == 1400 ? 1500 : 1400;
        }
    }
}

TEST_F(HostileTest, PatchesOfNothingToChangeSucceedAndEmptyObjectsKeepArrayEntries)
{
    settle();
    nlohmann::json now = get(IF0, ADMIN).json();
    for (const std::string &body : {nlohmann::json {{"@odata.id", IF0}}.dump(),
                                    nlohmann::json {{"Id", "eth0"}, {"Name", now["Name"]}}.dump(),
                                    nlohmann::json {{"@odata.id", IF0}, {"Status", now["Status"]}}.dump()}) {
        Http h = patch(IF0, body);
        EXPECT_EQ(h.status, 200) << body << ": " << h.body;
    }
    Http other = patch(IF0, R"({"Id": "eth9"})");
    EXPECT_EQ(other.status, 400);
    EXPECT_EQ(message_id(other), "PropertyNotWritable");
    const nlohmann::json servers = now["StaticNameServers"];
    ASSERT_EQ(servers.size(), 3u) << now.dump();
    Http kept = patch(IF0, R"({"StaticNameServers": [{}, "192.168.10.9", {}]})");
    ASSERT_EQ(kept.status, 200) << kept.body;
    EXPECT_EQ(kept.json()["StaticNameServers"],
              nlohmann::json::array({servers[0], "192.168.10.9", servers[2]}));
}

TEST_F(HostileTest, HeadersAndQueryOptionsOfTheProtocol)
{
    Http root = get("/redfish/v1");
    EXPECT_EQ(root.header("allow"), "GET, HEAD");
    EXPECT_EQ(root.header("link"), "<http://redfish.dmtf.org/schemas/v1/ServiceRoot.v1_17_0.json>; rel=describedby");
    Http nic = get(IF0, ADMIN);
    EXPECT_EQ(nic.header("allow"), "GET, HEAD, PATCH");
    EXPECT_EQ(nic.header("link"),
              "<http://redfish.dmtf.org/schemas/v1/EthernetInterface.v1_12_4.json>; rel=describedby");
    EXPECT_EQ(curl("-H 'OData-Version: 4.1'", "/redfish/v1").status, 412);
    EXPECT_EQ(curl("-H 'OData-Version: 4.0'", "/redfish/v1").status, 200);
    for (const char *q : {"?$top=1", "?$skip=1", "?$filter=Id%20eq%20'x'", "?$select=Id", "?$expand=.", "?$x=1",
                          "?%24top=1", "?only", "?excerpt"}) {
        Http h = get(std::string("/redfish/v1/Managers") + q, ADMIN);
        EXPECT_EQ(h.status, 501) << q;
        EXPECT_EQ(message_id(h), "QueryParameterUnsupported") << q;
    }
    EXPECT_EQ(get("/redfish/v1/Managers?other=1", ADMIN).status, 200) << "not a query option";
    write_file("/tmp/redfish_req", R"({"UserName": "alice", "Password": "Admin-pw-1"})");
    Http members = curl("-X POST -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                        "/redfish/v1/SessionService/Sessions/Members");
    EXPECT_EQ(members.status, 201);
    EXPECT_FALSE(members.header("x-auth-token").empty());
}

} // namespace
} // namespace tarmel_test
