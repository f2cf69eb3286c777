// The service's state shared by its resources: the settings it runs with,
// sessions, the lockout, the route table and its identity (UUID).
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "auth.hpp"
#include "basic_verdicts.hpp"
#include "port_move.hpp"
#include "router.hpp"
#include "sessions.hpp"
#include "trial_watch.hpp"

namespace redfish {

inline constexpr const char *REQUEST_TAG = "tarmel-redfish";
inline constexpr const char *NET_CONFIG_PATH = "/etc/sysconfig/network_config/net_config.ini";
inline constexpr int IPMI_PORT = 623;
#ifndef TARMEL_REDFISH_WEB_DIR
#define TARMEL_REDFISH_WEB_DIR "/usr/share/tarmel/web"
#endif

struct Settings {
    unsigned port = 443;
    std::string listen;  // "" all addresses
    std::string cert = "/etc/tarmel/redfish/server.pem";
    std::string key = "/etc/tarmel/redfish/server.key";
    std::string web_dir = TARMEL_REDFISH_WEB_DIR; // where the install put the page
    std::string state_dir = "/var/lib/tarmel-redfish";
    int change_wait_s = 40; // the daemon's outcome of a change request
    // A change that moves the client's own address is a trial unless the
    // client says otherwise; off: only where the client asks for one (fleets
    // that readdress by design).
    bool address_trials = true;
    long long port_move_s = PORT_MOVE_WAIT_S; // a move of the HTTPS port waits this long for its first request
};

class Service {
public:
    explicit Service(Settings s);
    Settings settings;
    PortMoves ports {settings.port}; // the HTTPS port in force and its move
    SessionStore sessions;
    Lockout lockout;
    BasicVerdicts verdicts;
    Router router {*this};
    ArrivalWatch arrivals;
    std::string uuid;
    // The last read of the daemon's data did not finish in time (a 503):
    // the Manager's Status.Health says so until one does.
    std::atomic<bool> data_unavailable {false};
};

// The resources register their routes.
void add_service_root(Service &svc);
void add_sessions(Service &svc);
void add_accounts(Service &svc);
void add_managers(Service &svc);
void add_ethernet_interfaces(Service &svc);
void add_network_protocol(Service &svc);
void add_json_schemas(Service &svc);
void add_static_files(Service &svc);

// The schema files of the service's own extensions are named
// "<prefix><Resource>.vX_Y_Z.json" under /redfish/v1/JsonSchemas/<prefix><Resource>.
inline constexpr const char *OEM_SCHEMA_PREFIX = "Tarmel";
// The JSON schema of an action object ({target, title}) of such a schema.
nlohmann::json oem_action_schema(const char *description);
// A resource's answer: the body with a strong ETag and the Link to the
// schema of its @odata.type; 304 when If-None-Match names it.
Response json_answer(const Request &req, const nlohmann::json &body, unsigned status = 200);
// A collection resource: its URI, type ("#RoleCollection.RoleCollection"),
// name and members' URIs.
nlohmann::json collection(const std::string &uri, const char *type, const char *name,
                          const std::vector<std::string> &member_uris);
// If-Match (RFC 9110: "*" or a list of entity tags) lets a change of the
// resource whose strong ETag is etag go: "*", or a strong tag equal to it.
// A malformed header lets nothing go.
bool if_match_passes(const std::string &header, const std::string &etag);
// The Link header value naming the schema of body's @odata.type ("" none).
std::string schema_link(const nlohmann::json &body);
// The strong ETag of a body ("\"<16 hex digits>\"").
std::string etag_of(const std::string &body);
std::string dump(const nlohmann::json &j);
// A stable UUID for this machine (from /etc/machine-id, else a random one
// kept in state_dir).
std::string service_uuid(const std::string &state_dir, const char *purpose);

} // namespace redfish

namespace redfish {
// The request body as a JSON object; else the 400 to answer (MalformedJSON,
// UnrecognizedRequestBody for JSON that is not an object,
// PropertyValueFormatError for a string or name holding NUL or a control
// character, EmptyJSON for {}).
std::optional<Response> body_object(const Request &req, nlohmann::json &out);
} // namespace redfish
