// The service over HTTPS with curl: what is open without credentials, the
// HTTP behaviour (headers, 401/403/404/405/413/415), logins, sessions and
// the lockout, and a client that stalls the connection delaying nobody.
#include <arpa/inet.h>
#include <pwd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "redfish_fixture.hpp"
#include "tarmelsvc.h"
#include "trial_client.hpp"

namespace tarmel_test {
namespace {

// The requests go through get() without a user, so curl sends no credentials at all. The UUID is
// compared across a restart, which works because start_service() passes the same --state-dir both
// times.
TEST_F(RedfishTest, ServiceRootIsOpenAndCarriesTheHeadersOfTheService)
{
    Http h = get("/redfish");
    // The whole object is compared, so one more member beside v1 fails here too.
    EXPECT_EQ(h.json(), nlohmann::json({{"v1", "/redfish/v1/"}}));
    h = get("/redfish/v1/");
    ASSERT_EQ(h.status, 200);
    EXPECT_EQ(h.header("odata-version"), "4.0");
    EXPECT_EQ(h.header("content-type"), "application/json; charset=utf-8");
    // curl() lower-cases header names as it stores them and header() looks them up exactly, so
    // names asked for in these tests must be in lower case.
    for (const char *name : {"strict-transport-security", "x-content-type-options", "content-security-policy",
                             "x-frame-options", "etag"}) {
        // header() gives an empty string for a header that is absent, so this catches both a
        // missing header and one without a value.
        EXPECT_FALSE(h.header(name).empty()) << name;
    }
    nlohmann::json root = h.json();
    EXPECT_EQ(root["Links"]["Sessions"]["@odata.id"], "/redfish/v1/SessionService/Sessions");
    // The conversion throws when UUID is missing or is no string, and the test then fails at this
    // line.
    std::string uuid = root["UUID"];
    // The text form of a UUID is 32 hexadecimal digits and 4 hyphens, 36 characters.
    EXPECT_EQ(uuid.size(), 36u);

    // The same UUID after a restart; the certificate it made is private.
    stop_service();
    // Returns once /redfish has answered 200 again, so the next request cannot run ahead of the
    // new process.
    start_service();
    EXPECT_EQ(get("/redfish/v1").json()["UUID"], uuid);
    struct stat st {};
    ASSERT_EQ(stat("/tmp/redfish/server.key", &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: read and write for
    // the owner, nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::string cert;
    run("openssl x509 -in /tmp/redfish/server.pem -noout -text", &cert);
    EXPECT_NE(cert.find("prime256v1"), std::string::npos) << cert;
    // The address at which a later test reaches the service from outside loopback has to be named
    // in the certificate.
    EXPECT_NE(cert.find("IP Address:192.168.10.41"), std::string::npos) << cert;
    EXPECT_EQ(get("/redfish/v1/$metadata").header("content-type"), "application/xml");
}

TEST_F(RedfishTest, MakesTheDefaultCertificateDirectoryWhenMissing)
{
    // Started by hand as root with the defaults, where /etc/tarmel does not
    // exist yet: the directory is made 0700 for the service's user, and the
    // certificate in it is that user's too, so its unit can read it later.
    stop_service();
    // The user must exist before the service starts, since the files it makes are expected to
    // belong to that user. /etc/tarmel is removed whole, so the parent directory has to be made
    // again as well.
    ASSERT_EQ(run("useradd --system -M tarmel-redfish && rm -rf /etc/tarmel"), 0);
    // Makes start_service() leave out --cert and --key, so the service falls back on its default
    // paths.
    default_certificate_ = true;
    start_service();
    const struct passwd *pw = getpwnam("tarmel-redfish");
    ASSERT_NE(pw, nullptr);
    for (const char *path : {"/etc/tarmel/redfish", "/etc/tarmel/redfish/server.pem", "/etc/tarmel/redfish/server.key"}) {
        struct stat st {};
        // lstat looks at the name itself: a symbolic link put in place of a file or directory
        // would show its own mode and owner and fail the checks below.
        ASSERT_EQ(lstat(path, &st), 0) << path;
        // The directory's path has no "server." in it and must be 0700; the two files contain it
        // and must be 0600.
        EXPECT_EQ(st.st_mode & 0777, std::string(path).find("server.") == std::string::npos ? 0700u : 0600u) << path;
        EXPECT_EQ(st.st_uid, pw->pw_uid) << path;
    }
    struct stat st {};
    ASSERT_EQ(lstat("/etc/tarmel", &st), 0);
    // The parent stays root's but can be entered by others; without that the service's user could
    // not reach its own directory below.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(st.st_uid, 0u);
    // access gives -1 when the name does not exist: no key file is left behind under the .new
    // name.
    EXPECT_EQ(access("/etc/tarmel/redfish/server.key.new", F_OK), -1);
    EXPECT_EQ(get("/redfish/v1/Managers", ADMIN).status, 200);
}

TEST_F(RedfishTest, ErrorPathsAnswerWithTheirStatusAndMessage)
{
    // The filler is 71680 bytes. It goes into a file that curl reads with @, which keeps the large
    // body off the command line.
    std::string big(70 * 1024, 'x');
    write_file("/tmp/redfish_big", "{\"MTUSize\": 1500, \"x\": \"" + big + "\"}");
    struct Case {
        // args is pasted into a shell command line by curl(), so each value with spaces or JSON in
        // it carries its own single quotes.
        std::string args, path;
        int status;
        std::string id;
    };
    // 401 and 403 are kept apart here: nora's password is right, but she is in none of the role
    // groups, so she gets 403, while a missing or wrong login gets 401. Likewise rob may read but
    // not PATCH.
    const Case table[] = {
        {"", "/redfish/v1/Managers", 401, "NoValidSession"},
        {"-u 'alice:wrong'", "/redfish/v1/Managers", 401, "NoValidSession"},
        {"-u '" + NOBODY + "'", "/redfish/v1/Managers", 403, "InsufficientPrivilege"},
        {"-u '" + ADMIN + "'", "/redfish/v1/Nothing", 404, "ResourceNotFound"},
        {"-u '" + ADMIN + "'", "/redfish/v1/Managers/bmc/EthernetInterfaces/eth9", 404, "ResourceNotFound"},
        {"-u '" + ADMIN + "' -X DELETE", "/redfish/v1/Managers", 405, "OperationNotAllowed"},
        {"-u '" + READER + "' -X PATCH -H 'Content-Type: application/json' -d '{\"MTUSize\":1400}'", IF0, 403,
         "InsufficientPrivilege"},
        {"-u '" + ADMIN + "' -X PATCH -H 'Content-Type: text/plain' -d 'MTUSize=1400'", IF0, 415,
         "UnrecognizedRequestBody"},
        {"-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' --data-binary @/tmp/redfish_big", IF0, 413,
         "PayloadTooLarge"},
    };
    for (const Case &c : table) {
        // curl() deletes the header and body files of the previous request first, so a case cannot
        // pass on an old answer. Without any answer the status is 0.
        Http h = curl(c.args, c.path);
        EXPECT_EQ(h.status, c.status) << c.args << " " << c.path << "\n" << h.body;
        EXPECT_EQ(message_id(h), c.id) << c.args << " " << c.path;
        if (c.status == 401) {
            // rfind with position 0 matches at the start of the text or not at all, so the header
            // has to begin with Basic.
            EXPECT_EQ(h.header("www-authenticate").rfind("Basic", 0), 0u);
        }
        if (c.status == 405) {
            EXPECT_EQ(h.header("allow"), "GET, HEAD");
        }
    }
    // The refused PATCH bodies of rob and of the text/plain case asked for 1400, so a change let
    // through would show here.
    EXPECT_EQ(current(1).ifDev.MTU, 1500) << "nothing changed";
    // Connection: close is honoured.
    EXPECT_EQ(curl("-H 'Connection: close'", "/redfish/v1").header("connection"), "close");
}

// One session is followed from its making to its end. The token from the login answer
// authenticates each later step up to the DELETE, and the same token must be refused right after
// it.
TEST_F(RedfishTest, SessionLoginLogoutAndTimeout)
{
    Http h = curl("-X POST -H 'Content-Type: application/json' -d '{\"UserName\":\"alice\",\"Password\":\"Admin-pw-1\"}'",
                  "/redfish/v1/SessionService/Sessions");
    ASSERT_EQ(h.status, 201) << h.body;
    std::string token = h.header("x-auth-token");
    EXPECT_EQ(token.size(), 32u);
    std::string where = h.header("location");
    // Location is a path without a host, so it can be handed to curl() as it is, both to read the
    // session and to delete it.
    EXPECT_EQ(where, "/redfish/v1/SessionService/Sessions/" + h.json()["Id"].get<std::string>());
    std::string auth = "-H 'X-Auth-Token: " + token + "'";
    EXPECT_EQ(curl(auth, "/redfish/v1/Managers/bmc").status, 200);
    EXPECT_EQ(curl(auth, where).json()["UserName"], "alice");

    // 29 is refused as out of range and 600 below is accepted; both go to the service's setting,
    // not to this one session.
    Http t = curl(auth + " -X PATCH -H 'Content-Type: application/json' -d '{\"SessionTimeout\": 29}'",
                  "/redfish/v1/SessionService");
    EXPECT_EQ(message_id(t), "PropertyValueOutOfRange");
    t = curl(auth + " -X PATCH -H 'Content-Type: application/json' -d '{\"SessionTimeout\": 600}'",
             "/redfish/v1/SessionService");
    EXPECT_EQ(t.json()["SessionTimeout"], 600);

    // The session is deleted with its own token, so this must come after all other uses of auth.
    // 204 is an answer without a body.
    EXPECT_EQ(curl(auth + " -X DELETE", where).status, 204);
    EXPECT_EQ(curl(auth, "/redfish/v1/Managers/bmc").status, 401);
    // A wrong password opens nothing.
    h = curl("-X POST -H 'Content-Type: application/json' -d '{\"UserName\":\"alice\",\"Password\":\"x\"}'",
             "/redfish/v1/SessionService/Sessions");
    EXPECT_EQ(h.status, 401);
    EXPECT_TRUE(h.header("x-auth-token").empty());
}

TEST_F(RedfishTest, FiveFailedLoginsLockTheUserOut)
{
    // Read as alice, because rob's own account is the one that gets locked below. The loop's five
    // attempts have to match the threshold shown here.
    nlohmann::json acc = get("/redfish/v1/AccountService", ADMIN).json();
    EXPECT_EQ(acc["AccountLockoutThreshold"], 5);
    EXPECT_EQ(acc["AccountLockoutDuration"], 60);
    // This success has to come before the failures: it makes the service hold a good verdict for
    // rob's right password, and the lockout must win over that verdict.
    EXPECT_EQ(get("/redfish/v1/Managers", READER).status, 200) << "a verdict kept for rob's password";
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(get("/redfish/v1/Managers", "rob:bad").status, 401);
    }
    // The same credentials got 200 before the five failures, so the refusal comes from the count
    // and not from the password.
    EXPECT_EQ(get("/redfish/v1/Managers", READER).status, 401) << "locked out, even with the right password";
    EXPECT_EQ(get("/redfish/v1/Managers", ADMIN).status, 200) << "only that user";
    // rob can no longer log in, so his account is read with the administrator's login.
    nlohmann::json rob = get("/redfish/v1/AccountService/Accounts/rob", ADMIN).json();
    EXPECT_EQ(rob["Locked"], true);
    EXPECT_EQ(rob["RoleId"], "ReadOnly");
}

TEST_F(RedfishTest, ABasicVerdictEndsWithAnAccountChange)
{
    // HTTP Basic is checked through PAM once, then kept for a while: a new
    // password or a group change is in force at the next request all the same.
    ASSERT_EQ(get("/redfish/v1/Managers", ADMIN).status, 200);
    // The second request finds the verdict the first one left, so the password change below meets
    // a kept verdict and not a fresh check.
    ASSERT_EQ(get("/redfish/v1/Managers", ADMIN).status, 200);
    ASSERT_EQ(run("echo 'alice:Other-pw-9' | chpasswd"), 0);
    EXPECT_EQ(get("/redfish/v1/Managers", ADMIN).status, 401);
    EXPECT_EQ(get("/redfish/v1/Managers", "alice:Other-pw-9").status, 200);
    // Gives the new password a kept verdict with the Administrator role, which the group change
    // must then end.
    ASSERT_EQ(get(IF0, "alice:Other-pw-9").status, 200);
    ASSERT_EQ(run("gpasswd -d alice tarmel-admin >/dev/null"), 0);
    // 403 and not 401: the password is still right, and what alice has lost is the role that
    // allows the change.
    EXPECT_EQ(patch(IF0, R"({"MTUSize": 1400})", "alice:Other-pw-9").status, 403) << "no longer an Administrator";
}

// Run without group tarmel-control, the service's changes are refused by
// the daemon, and its answer says the refusal is about permission.
TEST_F(RedfishTest, OutsideTheControlGroupItsChangesAreRefusedForPermission)
{
    // The service started by SetUp() runs as root and uses /tmp/redfish, so it has to end before
    // that directory is replaced.
    stop_service();
    // Group tarmel-control is not created in this test. The directory is handed to the service's
    // user with mode 700, as the service must write its state there.
    ASSERT_EQ(run("useradd --system -M tarmel-redfish && mkdir -p /tmp/redfish-own && "
                  "chown tarmel-redfish /tmp/redfish-own && chmod 700 /tmp/redfish-own"),
              0);
    remove_file("/tmp/redfish/server.pem");
    remove_file("/tmp/redfish/server.key");
    // start_service() passes /tmp/redfish as a fixed path; the link leads it to the directory the
    // service's user owns.
    run("rm -rf /tmp/redfish && ln -s /tmp/redfish-own /tmp/redfish");
    // Port 443 is below 1024, so a user other than root needs CAP_NET_BIND_SERVICE to bind it. The
    // ambient set is what carries the capability over the exec into the program. Group shadow lets
    // PAM check passwords, so that the requests below get past the login and reach the daemon's
    // refusal.
    start_service("", {"/usr/bin/setpriv", "--reuid=tarmel-redfish", "--regid=tarmel-redfish", "--groups=shadow",
                       "--inh-caps=-all,+net_bind_service", "--ambient-caps=-all,+net_bind_service",
                       "--bounding-set=-all,+net_bind_service", "--no-new-privs"},
                  443);
    // get() and patch() use REDFISH_PORT, so requests to this service on 443 are spelled out with
    // curl().
    Http p = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' -d '{\"MTUSize\": 1400}'", IF0,
                  "127.0.0.1", 443);
    EXPECT_EQ(p.status, 403) << p.body;
    EXPECT_NE(p.body.find("InsufficientPrivilege"), std::string::npos) << p.body;
    EXPECT_NE(p.body.find("0xa0005 TARMEL_E_PERMISSION_DENIED"), std::string::npos) << p.body;
    // The kernel is asked as well: the refusal must not come after the change was already made.
    EXPECT_EQ(kernel("ip link show dev eth0").find("mtu 1400"), std::string::npos);
    // Nor does the daemon make a setting for it.
    p = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' -d "
             "'{\"Oem\": {\"Tarmel\": {\"NetworkMode\": {\"InterfaceMode\": \"dedicated\"}}}}'",
             "/redfish/v1/Managers/bmc", "127.0.0.1", 443);
    EXPECT_EQ(p.status, 403) << p.body;
    EXPECT_NE(p.body.find("0xa0005 TARMEL_E_PERMISSION_DENIED"), std::string::npos) << p.body;
    // 9 is neither of the modes expected in these tests, so a call that leaves the variable alone
    // cannot pass for an answer.
    uint8_t mode = 9;
    EXPECT_EQ(murb_tarmel_netmgetmode(&mode), 0u);
    // Mode 0 is still in force; the same request, when it is admitted, gives 1 in the next test.
    EXPECT_EQ(mode, 0);
}

TEST_F(RedfishTest, RunsAsItsOwnUserWithOnlyTheBindCapabilityAndGroupsShadowAndControl)
{
    // What the systemd unit gives it: user tarmel-redfish, supplementary
    // groups shadow (pam_unix reads /etc/shadow itself) and tarmel-control
    // (the daemon's trial control), CAP_NET_BIND_SERVICE.
    stop_service();
    // The daemon is stopped too, so that it can be started again after the group exists.
    stop_daemon(SIGTERM);
    ASSERT_EQ(run("groupadd --system tarmel-control && useradd --system -M tarmel-redfish && "
                  "mkdir -p /tmp/redfish-own && chown tarmel-redfish /tmp/redfish-own && chmod 700 /tmp/redfish-own"),
              0);
    start_daemon(); // it admits the group it finds at its start
    remove_file("/tmp/redfish/server.pem");
    remove_file("/tmp/redfish/server.key");
    run("rm -rf /tmp/redfish && ln -s /tmp/redfish-own /tmp/redfish");
    // The same restricted start as in the test before, with tarmel-control added to the groups.
    // That membership is what turns the refusals there into accepted changes here.
    start_service("", {"/usr/bin/setpriv", "--reuid=tarmel-redfish", "--regid=tarmel-redfish",
                       "--groups=shadow,tarmel-control", "--inh-caps=-all,+net_bind_service",
                       "--ambient-caps=-all,+net_bind_service", "--bounding-set=-all,+net_bind_service",
                       "--no-new-privs"},
                  443);
    std::string status;
    // env and setpriv each replace themselves with the next program, so svc_pid_ is the service
    // itself and its /proc entry shows what it really runs with.
    run("grep -E '^(Uid|CapEff|CapBnd|NoNewPrivs)' /proc/" + std::to_string(svc_pid_) + "/status", &status);
    // CAP_NET_BIND_SERVICE is capability number 10, and 1 << 10 is 0x400: that bit and no other is
    // set.
    EXPECT_NE(status.find("CapEff:\t0000000000000400"), std::string::npos) << status;
    EXPECT_NE(status.find("NoNewPrivs:\t1"), std::string::npos) << status;
    EXPECT_EQ(curl("-u '" + ADMIN + "'", IF0, "127.0.0.1", 443).json()["Id"], "eth0") << "PAM and the records work";
    // A wrong password is still refused, so the success above is a real check of the password
    // under this user.
    EXPECT_EQ(curl("-u 'alice:wrong'", IF0, "127.0.0.1", 443).status, 401);
    Http p = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' -d '{\"MTUSize\": 1400}'", IF0,
                  "127.0.0.1", 443);
    EXPECT_EQ(p.status, 200) << p.body;
    EXPECT_NE(kernel("ip link show dev eth0").find("mtu 1400"), std::string::npos);

    // A change of its client's own address is a trial: armed, shown, and
    // confirmed by the client's first request at the new address, all under
    // its own user.
    p = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' -d "
             "'{\"IPv4StaticAddresses\": [{\"Address\": \"192.168.10.78\"}], \"Oem\": {\"Tarmel\": "
             "{\"TrialSeconds\": 60}}}'",
             IF0, "192.168.10.41", 443);
    ASSERT_EQ(p.status, 200) << p.body;
    EXPECT_NE(p.body.find("as a trial of 60 s"), std::string::npos) << p.body;
    // The body gave no mask, and the address is expected with /24. The change may reach the kernel
    // after the answer, hence the wait.
    ASSERT_TRUE(wait_until(
        [&] { return kernel("ip -4 addr show dev eth0").find("inet 192.168.10.78/24") != std::string::npos; },
        10000));
    nlohmann::json shown = curl("-u '" + ADMIN + "'", IF0, "127.0.0.1", 443).json();
    ASSERT_TRUE(shown["Oem"]["Tarmel"].contains("Trial")) << shown.dump();
    // The first request to arrive at the new address. The one answer has to say that it confirmed
    // the trial and already show the resource without it.
    Http there = curl("-u '" + ADMIN + "'", IF0, "192.168.10.78", 443);
    EXPECT_NE(there.body.find("that confirmed the trial change on eth0"), std::string::npos) << there.body;
    EXPECT_FALSE(there.json()["Oem"]["Tarmel"].contains("Trial")) << there.body;
    EXPECT_TRUE(toolcommon::read_daemon_status().value_or(toolcommon::DaemonStatus {}).trials.empty());
    // Once confirmed, the new address must also be in the stored configuration, not just on the
    // interface.
    EXPECT_NE(read_file("/etc/sysconfig/network_config/net_config.ini").find("ifconfig_v4_addr = 192.168.10.78"),
              std::string::npos);

    // What it may not write itself (netmode_conf.ini, the platform store)
    // the daemon records on its behalf: a service port, and a mode switch.
    ASSERT_EQ(qav_config_set_int("pm_int_ssh_port", 22, 1), 1);
    // SSH starts from a known state, on port 22 and switched on, so that 2222 afterwards can come
    // from the PATCH alone.
    ASSERT_EQ(qav_config_set_int("pm_bool_ssh_enabled", 1, 1), 1);
    p = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' -d '{\"SSH\": {\"Port\": 2222}}'",
             "/redfish/v1/Managers/bmc/NetworkProtocol", "127.0.0.1", 443);
    EXPECT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.json()["SSH"]["Port"], 2222) << p.body;
    int32_t ssh = 0;
    // The qav_config calls return 1 on success, while murb_tarmel_netmgetmode below returns 0.
    EXPECT_EQ(qav_config_get_int("pm_int_ssh_port", &ssh), 1);
    EXPECT_EQ(ssh, 2222);
    p = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' -d "
             "'{\"Oem\": {\"Tarmel\": {\"NetworkMode\": {\"InterfaceMode\": \"dedicated\"}}}}'",
             "/redfish/v1/Managers/bmc", "127.0.0.1", 443);
    EXPECT_EQ(p.status, 200) << p.body;
    EXPECT_EQ(p.json()["Oem"]["Tarmel"]["NetworkMode"]["InterfaceMode"], "dedicated") << p.body;
    uint8_t mode = 9;
    EXPECT_EQ(murb_tarmel_netmgetmode(&mode), 0u);
    EXPECT_EQ(mode, 1);
    // The daemon's log names the user who asked. The uid's value is left out of the comparison
    // because useradd picks it.
    EXPECT_NE(log_text().find("setting mode 1 0 from 'tarmel-redfish' (uid "), std::string::npos) << log_text();
    p = curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' -d "
             "'{\"Oem\": {\"Tarmel\": {\"DefaultRouteOwner\": {\"@odata.id\": "
             "\"/redfish/v1/Managers/bmc/EthernetInterfaces/usb0\"}}}}'",
             "/redfish/v1/Managers/bmc", "127.0.0.1", 443);
    EXPECT_EQ(p.status, 200) << p.body;
    EXPECT_NE(read_file("/etc/sysconfig/network_config/netmode_conf.ini").find("route_entry-2 = default"),
              std::string::npos);
}

TEST_F(RedfishTest, ServesTheWebPageFilesWithTheSecurityHeaders)
{
    // The service is already running when these files are written, so it must find pages that were
    // not there at its start. The directory is the one start_service() passes as --web-dir.
    write_file("/tmp/redfish/web/index.html", "<!doctype html><title>BMC</title>");
    write_file("/tmp/redfish/web/app.js", "console.log(1);");
    Http h = get("/");
    EXPECT_EQ(h.status, 200);
    EXPECT_EQ(h.body, "<!doctype html><title>BMC</title>");
    EXPECT_EQ(h.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(h.header("content-security-policy").find("default-src 'self'"), std::string::npos);
    EXPECT_EQ(get("/web/app.js").header("content-type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(get("/web/../net_config.ini").status, 404);
    EXPECT_EQ(get("/web/.hidden").status, 404);
    // The link's target exists and this service runs as root, so a 404 here comes from refusing
    // the link and not from a file that could not be read.
    run("ln -s /etc/shadow /tmp/redfish/web/shadow.txt");
    EXPECT_EQ(get("/web/shadow.txt").status, 404) << "no symbolic links";
}

TEST_F(RedfishTest, AStalledClientDelaysNobody)
{
    // A TCP connection that starts its TLS handshake and never goes on: the
    // others are answered while the server still waits for it (it closes it
    // only at its handshake deadline), not after.
    int idle = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(REDFISH_PORT);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The start of a TLS record header: 0x16 for a handshake, then the version. The header is five
    // bytes long, so after three the server has to wait for more.
    ASSERT_EQ(send(idle, "\x16\x03\x01", 3, 0), 3);
    // Both requests open connections of their own and log in, so they pass through the whole
    // service while the first client hangs.
    EXPECT_EQ(get("/redfish/v1/Managers/bmc", ADMIN).status, 200);
    EXPECT_EQ(get(IF0, ADMIN).status, 200);
    char byte = 0;
    // MSG_DONTWAIT returns at once. An open connection with nothing to read gives -1 with EAGAIN;
    // 0 would mean that the server had already closed it, and the requests above might then have
    // been answered only after that.
    const ssize_t n = recv(idle, &byte, 1, MSG_DONTWAIT);
    // Saved at once, because later calls, those building the failure message among them, may
    // change errno.
    const int err = errno;
    EXPECT_TRUE(n < 0 && (err == EAGAIN || err == EWOULDBLOCK))
        << "the stalled connection is still waited for: recv " << n << " (" << std::strerror(err) << ")";
    close(idle);
}

TEST_F(RedfishTest, HeadAnswersTheHeadersOfAGet)
{
    // HEAD: the headers of a GET (curl -I prints them, and reads no body).
    settle();
    Http h = curl("-I -u '" + ADMIN + "'", IF0);
    EXPECT_EQ(h.status, 200);
    // The tags come from two separate requests, so the resource must not change in between;
    // settle() above has waited for the address states to come to rest.
    EXPECT_EQ(h.header("etag"), get(IF0, ADMIN).header("etag"));
}

// What the service says when it is started wrongly: the option or the port
// it cannot use, a web page that is not there (also to a browser at /).
TEST_F(RedfishTest, StartMessagesNameWhatIsWrong)
{
    // The program is run directly, as start_service() would fail the test when the service does
    // not answer.
    const std::string program = std::string(TARMEL_BINARY_DIR) + "/tools/tarmel-redfish";
    // Begins with a space so that it can be appended to other arguments. It uses the certificate
    // that the fixture's service made at its start.
    const std::string tls = " --cert /tmp/redfish/server.pem --key /tmp/redfish/server.key --state-dir /tmp/redfish";
    struct Case {
        std::string args;
        int code;
        std::string said;
    };
    // Wrong options end with code 2 and a port that cannot be used with 1. The last case relies on
    // the fixture's service still running and holding REDFISH_PORT.
    const Case cases[] = {
        {"--bogus", 2, "unknown option '--bogus'\n"},
        {"--prot 9000", 2, "unknown option '--prot' (did you mean '--port'?)"},
        {"--port", 2, "option --port needs a value"},
        {"--port " + std::to_string(REDFISH_PORT) + tls, 1,
         "cannot listen on port " + std::to_string(REDFISH_PORT) +
             ": Address already in use (another program serves it: --port N chooses another)"},
    };
    for (const Case &c : cases) {
        std::string out;
        // 2>&1 brings the error output into out, where the message is looked for.
        EXPECT_EQ(run(program + " " + c.args + " 2>&1", &out), c.code) << c.args << "\n" << out;
        EXPECT_NE(out.find(c.said), std::string::npos) << c.args << "\n" << out;
    }

    // No page in the web directory: said at the start, and at / .
    std::string pid;
    // A second service on port 8444, run in the background by the shell. Its output goes to a file
    // so that run() gets just the process id from echo.
    ASSERT_EQ(run(program + " --port " + std::to_string(REDFISH_PORT + 1) + tls +
                      " --web-dir /tmp/no-page >/tmp/redfish/second.out 2>&1 & echo $!",
                  &pid),
              0);
    EXPECT_TRUE(wait_until([] { return read_file("/tmp/redfish/second.out").find("listening") != std::string::npos; },
                           10000));
    // The shell started this process, so stop_service() knows nothing of it and the test has to
    // end it itself.
    kill(std::atoi(pid.c_str()), SIGTERM);
    EXPECT_NE(read_file("/tmp/redfish/second.out")
                  .find("warning: no web page in /tmp/no-page (index.html is missing): GET / answers 404; --web-dir"),
              std::string::npos)
        << read_file("/tmp/redfish/second.out");
    // This goes to the fixture's service on REDFISH_PORT, not to the second one: no index.html has
    // been written to its web directory in this test.
    Http h = get("/");
    EXPECT_EQ(h.status, 404);
    EXPECT_NE(h.body.find("The web page's files are not installed on this service"), std::string::npos) << h.body;
    EXPECT_NE(h.body.find("/redfish/v1"), std::string::npos) << h.body;
}

} // namespace
} // namespace tarmel_test
