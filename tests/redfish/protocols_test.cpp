// ManagerNetworkProtocol: the service ports of the platform store shown
// and changed by PATCH, judged whole with the library's conflict checks.
#include "redfish_fixture.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tarmelsvc.h"

namespace tarmel_test {
namespace {

const std::string PROTOCOLS = "/redfish/v1/Managers/bmc/NetworkProtocol";

class RedfishProtocols : public RedfishTest {
protected:
    void SetUp() override
    {
        // The ports as a platform keeps them.
        ASSERT_EQ(qav_config_set_int("pm_int_ssh_port", 22, 1), 1);
        ASSERT_EQ(qav_config_set_int("pm_bool_ssh_enabled", 1, 1), 1);
        ASSERT_EQ(qav_config_set_int("pm_int_telnet_port", 23, 1), 1);
        ASSERT_EQ(qav_config_set_int("pm_bool_telnet_enabled", 0, 1), 1);
        ASSERT_EQ(qav_config_set_int("rp_int_vokp_port", 5900, 1), 1);
        ASSERT_EQ(qav_config_set_int("s/WebGui/config/httpport", 80, 1), 1);
        ASSERT_EQ(qav_config_set_int("s/WebGui/config/httpsport", REDFISH_PORT, 1), 1);
        RedfishTest::SetUp();
    }
    static int stored(const char *key)
    {
        int32_t v = -1;
        qav_config_get_int(key, &v);
        return v;
    }
};

TEST_F(RedfishProtocols, PortsAreShownAndChangedWholeOrNotAtAll)
{
    nlohmann::json j = get(PROTOCOLS, ADMIN).json();
    EXPECT_EQ(j["SSH"], nlohmann::json({{"Port", 22}, {"ProtocolEnabled", true}})) << j.dump();
    EXPECT_EQ(j["Telnet"], nlohmann::json({{"Port", 23}, {"ProtocolEnabled", false}}));
    EXPECT_EQ(j["KVMIP"]["Port"], 5900);
    EXPECT_EQ(j["HTTPS"]["Port"], REDFISH_PORT);

    struct Bad {
        const char *body;
        const char *id, *pointer, *said;
    };
    const Bad table[] = {
        // Another enabled service's port, named.
        {R"({"SSH": {"Port": 5900}})", "PropertyValueIncorrect", "#/SSH/Port", "port 5900 is used by KVMIP"},
        {R"({"SSH": {"Port": 623}})", "PropertyValueIncorrect", "#/SSH/Port", "port 623 is used by IPMI"},
        // Two of the same set on one port.
        {R"({"SSH": {"Port": 2222}, "KVMIP": {"Port": 2222}})", "PropertyValueIncorrect", "#/SSH/Port",
         "port 2222 is used by KVMIP"},
        // Switching on a service whose port another one uses.
        {R"({"Telnet": {"ProtocolEnabled": true, "Port": 22}})", "PropertyValueIncorrect", "#/Telnet/Port",
         "port 22 is used by SSH"},
        {R"({"SSH": {"Port": 81}})", "PropertyValueIncorrect", "#/SSH/Port", "port 81 is reserved"},
        {R"({"HTTPS": {"ProtocolEnabled": false}})", "PropertyValueIncorrect", "#/HTTPS/ProtocolEnabled",
         "does not switch itself off"},
        {R"({"HTTP": {"ProtocolEnabled": true}})", "PropertyValueIncorrect", "#/HTTP/ProtocolEnabled",
         "no service of this BMC answers HTTP"},
        {R"({"SSH": {"Port": 70000}})", "PropertyValueOutOfRange", "#/SSH/Port", ""},
        {R"({"SSH": {"Port": "22"}})", "PropertyValueTypeError", "#/SSH/Port", ""},
        {R"({"HostName": "x"})", "PropertyNotWritable", "#/HostName", ""},
        {R"({"Gopher": {}})", "PropertyUnknown", "#/Gopher", ""},
    };
    for (const Bad &b : table) {
        Http h = patch(PROTOCOLS, b.body);
        EXPECT_EQ(h.status, 400) << b.body << " " << h.body;
        EXPECT_EQ(message_id(h), b.id) << b.body << " " << h.body;
        EXPECT_NE(h.body.find(b.pointer), std::string::npos) << b.body << " " << h.body;
        EXPECT_NE(h.body.find(b.said), std::string::npos) << b.body << " " << h.body;
    }
    EXPECT_EQ(stored("pm_int_ssh_port"), 22) << "nothing was kept";
    EXPECT_EQ(stored("rp_int_vokp_port"), 5900);

    // Accepted: kept where the library reads them; a swap in one set is no conflict.
    Http h = patch(PROTOCOLS, R"({"SSH": {"Port": 5900}, "KVMIP": {"Port": 22}, "Telnet": {"ProtocolEnabled": true, "Port": 2323}})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_EQ(h.json()["SSH"]["Port"], 5900);
    EXPECT_EQ(stored("pm_int_ssh_port"), 5900);
    EXPECT_EQ(stored("rp_int_vokp_port"), 22);
    EXPECT_EQ(stored("pm_int_telnet_port"), 2323);
    EXPECT_EQ(stored("pm_bool_telnet_enabled"), 1);
    // The library's own check agrees: SSH's port is SSH's now.
    EXPECT_EQ(murb_tarmel_pfw_ValidityCheckPort(5900, 1, 0), TARMEL_E_PORT_IN_USE + 0);
    // A switched-off service is not checked.
    EXPECT_EQ(patch(PROTOCOLS, R"({"Telnet": {"ProtocolEnabled": false, "Port": 5900}})").status, 200);
}

// The service's own HTTPS port moves as a trial: listened on beside the
// old one, kept by the first authenticated request arriving there (the old
// closes, the next start takes it), rolled back without one; a port that
// cannot be bound is refused before anything is stored.
TEST_F(RedfishProtocols, OwnPortMovesAsATrial)
{
    constexpr unsigned TAKEN = 8555, MOVED = 8444, UNCONFIRMED = 8446;
    stop_service();
    service_options_ = {"--port-move-seconds", "20"};
    start_service();
    const auto serves = [](unsigned port) { return curl("", "/redfish", "127.0.0.1", port).status == 200; };

    // In use by another program: refused, nothing stored, nothing opened.
    int other = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_port = htons(TAKEN);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(other, 1), 0);
    Http h = patch(PROTOCOLS, R"({"HTTPS": {"Port": 8555}})");
    close(other);
    EXPECT_EQ(h.status, 400) << h.body;
    EXPECT_NE(h.body.find("cannot listen on port 8555: Address already in use"), std::string::npos) << h.body;
    EXPECT_EQ(stored("s/WebGui/config/httpsport"), REDFISH_PORT);
    // A port another service uses: the shared checks name it.
    h = patch(PROTOCOLS, R"({"HTTPS": {"Port": 5900}})");
    EXPECT_EQ(h.status, 400) << h.body;
    EXPECT_NE(h.body.find("port 5900 is used by KVMIP"), std::string::npos) << h.body;

    // Not confirmed: both serve meanwhile, then only the old one; the store goes back.
    h = patch(PROTOCOLS, R"({"HTTPS": {"Port": 8446}})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_NE(h.body.find("reconnect at https://127.0.0.1:8446/redfish/v1/ before "), std::string::npos) << h.body;
    EXPECT_EQ(stored("s/WebGui/config/httpsport"), static_cast<int>(UNCONFIRMED));
    EXPECT_TRUE(serves(UNCONFIRMED)) << "an unauthenticated request does not confirm";
    nlohmann::json j = get(PROTOCOLS, ADMIN).json();
    EXPECT_EQ(j["HTTPS"]["Port"], REDFISH_PORT) << "a request on the old port does not confirm";
    EXPECT_NE(j.dump().find("until"), std::string::npos) << j.dump();
    h = patch(PROTOCOLS, R"({"HTTPS": {"Port": 8447}})");
    EXPECT_EQ(h.status, 400) << "one move at a time: " << h.body;
    ASSERT_TRUE(wait_until([&] { return !serves(UNCONFIRMED); }, 40000)) << "the new port closes";
    EXPECT_TRUE(serves(REDFISH_PORT));
    ASSERT_TRUE(wait_until([&] { return stored("s/WebGui/config/httpsport") == REDFISH_PORT; }, 10000));
    j = get(PROTOCOLS, ADMIN).json();
    EXPECT_EQ(j["Status"]["Health"], "Warning");
    EXPECT_NE(j.dump().find("was rolled back"), std::string::npos) << j.dump();

    // Stopped while a move waits: the next start puts the store's port back.
    ASSERT_EQ(patch(PROTOCOLS, R"({"HTTPS": {"Port": 8446}})").status, 200);
    EXPECT_EQ(stored("s/WebGui/config/httpsport"), static_cast<int>(UNCONFIRMED));
    stop_service();
    start_service();
    EXPECT_EQ(stored("s/WebGui/config/httpsport"), REDFISH_PORT);
    EXPECT_FALSE(serves(UNCONFIRMED));

    // Confirmed by arrival: the old port closes, the next start serves the new one.
    h = patch(PROTOCOLS, R"({"HTTPS": {"Port": 8444}})");
    ASSERT_EQ(h.status, 200) << h.body;
    h = curl("-u '" + ADMIN + "'", PROTOCOLS, "127.0.0.1", MOVED);
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_NE(h.body.find("arrived on port 8444: the service keeps that port"), std::string::npos) << h.body;
    EXPECT_EQ(h.json()["HTTPS"]["Port"], MOVED);
    ASSERT_TRUE(wait_until([&] { return !serves(REDFISH_PORT); }, 10000)) << "the old port closes";
    EXPECT_EQ(stored("s/WebGui/config/httpsport"), static_cast<int>(MOVED));
    stop_service();
    answer_port_ = MOVED; // started with --port 8443 as before: the kept port wins
    start_service();
    EXPECT_TRUE(serves(MOVED));
    EXPECT_FALSE(serves(REDFISH_PORT));
    answer_port_ = 0;
    ASSERT_EQ(run("rm -f /tmp/redfish/https.port"), 0);
}

} // namespace
} // namespace tarmel_test
