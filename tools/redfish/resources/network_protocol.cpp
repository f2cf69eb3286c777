// The BMC's network protocols: host name, HTTPS (this service), IPMI
// (enabled when something listens on UDP port 623 now), and the service
// ports the library's conflict checks read (SSH, Telnet, KVMIP, SNMP,
// HTTP) from the platform store. PATCH of Port and ProtocolEnabled is
// judged whole with those checks, then stored where the library reads it
// by the daemon (its "service" setting), which judges it again. A new
// HTTPS port moves this service itself, as a trial (port_move.hpp).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "daemon_answer.hpp"
#include "daemon_setting.hpp"
#include "errors.hpp"
#include "ethernet_view.hpp"
#include "service.hpp"
#include "service_ports.hpp"
#include "trial_client.hpp"

namespace redfish {
namespace {

// Serves both as the route key and as the resource's own @odata.id, so the two cannot drift apart.
constexpr const char *PROTOCOL_URI = "/redfish/v1/Managers/bmc/NetworkProtocol";

// Scans the kernel's IPv4 and IPv6 socket tables at each call, with nothing cached. A table that
// cannot be opened yields no rows, so it counts as no listener rather than an error.
bool udp_listening(int port)
{
    for (const char *table : {"/proc/net/udp", "/proc/net/udp6"}) {
        std::ifstream in(table);
        std::string line;
        // The first row holds the column titles, so it is read and dropped before the loop.
        std::getline(in, line);
        // The row cap bounds the work on each table however long it is.
        for (int n = 0; n < 65536 && std::getline(in, line); ++n) {
            std::istringstream f(line);
            std::string slot, local;
            if (f >> slot >> local) {
                size_t colon = local.rfind(':');
                // The port follows the last colon of the local address in hexadecimal:
                // "00000000:026F" gives 0x026F, that is 512 + 96 + 15 = 623. Reading it in base 10
                // would match the wrong sockets.
                if (colon != std::string::npos &&
                    std::strtol(local.c_str() + colon + 1, nullptr, 16) == port) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Builds the view afresh at each call from the global names, the port state of the service, the
// platform store and the kernel's UDP tables. GET uses it directly, and PATCH uses it for its
// success answers, so there it has to be called after the change has been made.
nlohmann::json protocol_resource(const Service &svc)
{
    Names n = global_names();
    // The FQDN needs a host name: host "bmc" with domain "lan" gives "bmc.lan", the host alone
    // gives "bmc", and an empty host gives an empty string even when a domain is set.
    nlohmann::json j = {{"@odata.id", PROTOCOL_URI},
                        {"@odata.type", "#ManagerNetworkProtocol.v1_10_1.ManagerNetworkProtocol"},
                        {"Id", "NetworkProtocol"},
                        {"Name", "Manager Network Protocol"},
                        {"HostName", n.host},
                        {"FQDN", n.host.empty() ? std::string() : n.host + (n.domain.empty() ? "" : "." + n.domain)},
                        {"Status", {{"State", "Enabled"}, {"Health", "OK"}}}};
    nlohmann::json conditions = nlohmann::json::array();
    if (std::optional<PendingMove> m = svc.ports.pending()) {
        conditions.push_back({{"MessageId", std::string(BASE_REGISTRY) + ".PropertyValueModified"},
                              {"MessageArgs", {"HTTPS/Port", std::to_string(m->to)}},
                              {"Message", "The service listens on port " + std::to_string(m->to) + " beside port " +
                                              std::to_string(m->from) + " until " + iso_time(m->deadline_ms) +
                                              ": the first authenticated request that arrives on port " +
                                              std::to_string(m->to) + " keeps it, else port " +
                                              std::to_string(m->from) + " stays."},
                              {"Severity", "Warning"}});
    }
    if (std::optional<MoveRollback> b = svc.ports.recent_rollback(toolcommon::unix_now_ms())) {
        conditions.push_back({{"MessageId", std::string(BASE_REGISTRY) + ".PropertyValueModified"},
                              {"MessageArgs", {"HTTPS/Port", std::to_string(b->from)}},
                              {"Message", "The move of the service to port " + std::to_string(b->to) +
                                              " was rolled back (no request arrived there in time): it stays on port " +
                                              std::to_string(b->from) + "."},
                              {"Severity", "Warning"},
                              {"Timestamp", iso_time(b->at_ms)}});
    }
    // Health leaves "OK" only when a move is pending or a recent rollback is reported; otherwise
    // the Conditions member is left out altogether.
    if (!conditions.empty()) {
        j["Status"]["Health"] = "Warning";
        j["Status"]["Conditions"] = conditions;
    }
    for (const toolcommon::ServicePort &s : toolcommon::service_ports()) {
        const toolcommon::ServiceState st = toolcommon::read_service(s);
        // A protocol with no port in its state shows Port as null, not as 0 or a default.
        nlohmann::json p = {{"Port", st.port ? nlohmann::json(*st.port) : nlohmann::json(nullptr)}};
        const std::string name = s.name;
        if (name == "HTTPS") {
            // Replaces the object built from the store: during a move the new port is stored
            // before the listener starts, so the store and the port this service answers on can
            // differ.
            p = {{"ProtocolEnabled", true}, {"Port", svc.ports.in_force()}};
        } else if (name == "HTTP") {
            p["ProtocolEnabled"] = false; // no service of this BMC answers HTTP
        } else if (name == "IPMI") {
            p["ProtocolEnabled"] = udp_listening(static_cast<int>(s.fixed_port));
        } else if (name == "KVMIP") {
            // KVMIP has no switch read here: having a port in its state is what counts as enabled.
            // fixed_here compares against the same test, so the two must change together.
            p["ProtocolEnabled"] = st.port.has_value();
        } else {
            p["ProtocolEnabled"] = st.enabled.value_or(false);
        }
        j[name] = p;
    }
    return j;
}

// A change as the daemon's "service" setting takes it: NAME PORT|- on|off|-.
void add_setting_args(const toolcommon::PortChange &c, std::vector<std::string> &args)
{
    // Each change adds exactly three arguments, with "-" for a member the request did not set: SSH
    // moved to port 2222 becomes SSH, 2222, -. The division by 3 in store_through_daemon relies on
    // this count.
    args.push_back(c.service->name);
    args.push_back(c.port ? std::to_string(*c.port) : "-");
    args.push_back(c.enabled ? (*c.enabled ? "on" : "off") : "-");
}

// The changes, judged whole here already, made by the daemon: all at once
// where they fit one setting, else in turns (a later turn's refusal says
// what the earlier ones kept). nullopt when all were kept.
std::optional<Response> store_through_daemon(const std::vector<toolcommon::PortChange> &changes,
                                             const nlohmann::json &body)
{
    // Rounds down so that no change is split over two settings. With room for 8 arguments it would
    // be 2 changes a turn, and 5 changes would go in turns starting at 0, 2 and 4.
    constexpr size_t PER_SETTING = toolcommon::SETTING_ARGS_MAX / 3;
    std::string kept;
    for (size_t i = 0; i < changes.size(); i += PER_SETTING) {
        std::vector<std::string> args;
        for (size_t j = i; j < changes.size() && j < i + PER_SETTING; ++j) {
            add_setting_args(changes[j], args);
        }
        const toolcommon::ControlReply r = toolcommon::ask_daemon_setting("service", args);
        // Stops at the first refused turn. Earlier turns are not undone, so their names are added
        // to the daemon's text for the client to see what has already changed.
        if (!r.ok) {
            // The reply covers the whole turn, so the refusal is attached to the first protocol of
            // that turn, with the value the client sent for it.
            const std::string name = changes[i].service->name;
            toolcommon::ControlReply said = r;
            if (!kept.empty()) {
                said.text += " (" + kept + " kept before this)";
            }
            return setting_refusal(said, "/" + name, value_text(body.value(name, nlohmann::json(nullptr))));
        }
        for (size_t j = i; j < changes.size() && j < i + PER_SETTING; ++j) {
            kept += (kept.empty() ? "" : ", ") + std::string(changes[j].service->name);
        }
    }
    return std::nullopt;
}

// Why a member of a protocol cannot be changed here ("" when it can).
std::string fixed_here(const std::string &name, const std::string &member, const nlohmann::json &v, const Service &svc,
                       const toolcommon::ServiceState &st)
{
    if (member == "Port") {
        // Naming the port IPMI already has is accepted; any other number is refused.
        if (name == "IPMI" && v != 623) {
            return "IPMI answers on port 623 only";
        }
        if (name == "HTTPS") {
            // One move at a time; its port is not stored otherwise meanwhile.
            if (std::optional<PendingMove> m = svc.ports.pending()) {
                return "the move of this service to port " + std::to_string(m->to) +
                       " waits for its first request there until " + iso_time(m->deadline_ms);
            }
        }
        // Port ends here, so everything below deals with ProtocolEnabled.
        return {};
    }
    // The caller has already checked that the value is a boolean; with another JSON type this get
    // would throw.
    const bool on = v.get<bool>();
    if (name == "HTTP" && on) {
        return "no service of this BMC answers HTTP";
    }
    if (name == "HTTPS" && !on) {
        return "this service is the HTTPS service: it does not switch itself off";
    }
    // Only a difference from the present state is refused. With a KVMIP port set, true passes and
    // false is refused, so a client may send back the values it read from GET.
    if ((name == "IPMI" || name == "KVMIP") && on != (name == "IPMI" ? udp_listening(623) : st.port.has_value())) {
        return name + " is not switched on or off here";
    }
    if (name == "SNMP" && on != st.enabled.value_or(false)) {
        return "SNMP is switched by its versions (v1, v3) in the SNMP settings";
    }
    return {};
}

// Works in stages: check each member, judge the changes together, bind a new HTTPS port if there
// is one, and only then store. Faults are collected instead of returned one by one, and any fault
// ends in a 400 before the daemon is asked for anything.
Response patch_protocols(Ctx &c)
{
    nlohmann::json body;
    if (std::optional<Response> r = body_object(c.req, body)) {
        return *r;
    }
    std::vector<nlohmann::json> faults;
    std::vector<toolcommon::PortChange> changes;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string k = it.key();
        // Top-level annotations such as "@odata.etag" are skipped without a fault.
        if (k.find('@') != std::string::npos) {
            continue;
        }
        const toolcommon::ServicePort *s = toolcommon::service_port(k);
        if (s == nullptr) {
            static const char *const KNOWN[] = {"@odata.id", "Id", "Name", "Description", "Status", "HostName", "FQDN",
                                                "NTP", "DHCP", "DHCPv6", "SSDP", "VirtualMedia", "RDP", "RFB", "FTP",
                                                "FTPS", "SFTP", "Proxy", "Oem", "Actions"};
            // The list decides only which message is sent; a name found in it is refused just as
            // an unknown one is.
            bool known = false;
            for (const char *n : KNOWN) {
                known = known || k == n;
            }
            // HostName is read-only by the schema: the interface's takes it.
            faults.push_back(message(known ? "PropertyNotWritable" : "PropertyUnknown", {k}, "/" + k));
            continue;
        }
        if (!it->is_object()) {
            faults.push_back(message("PropertyValueTypeError", {value_text(*it), k}, "/" + k));
            continue;
        }
        // Read once for each protocol, so all its members are checked against the same state.
        const toolcommon::ServiceState st = toolcommon::read_service(*s);
        toolcommon::PortChange ch;
        ch.service = s;
        for (auto m = it->begin(); m != it->end(); ++m) {
            const std::string ptr = "/" + k + "/" + m.key();
            if (m.key() != "Port" && m.key() != "ProtocolEnabled") {
                faults.push_back(message(k == "SNMP" ? "PropertyNotWritable" : "PropertyUnknown", {k + "/" + m.key()}, ptr));
                continue;
            }
            const bool port = m.key() == "Port";
            if (port ? !m->is_number_integer() : !m->is_boolean()) {
                faults.push_back(message("PropertyValueTypeError", {value_text(*m), k + "/" + m.key()}, ptr));
                continue;
            }
            // Must come before the cast to uint32_t below, which would turn -1 into 4294967295.
            if (port && (m->get<long long>() < 1 || m->get<long long>() > 65535)) {
                faults.push_back(message("PropertyValueOutOfRange", {value_text(*m), k + "/Port"}, ptr,
                                         "Use a port from 1 to 65535."));
                continue;
            }
            if (std::string why = fixed_here(k, m.key(), *m, c.svc, st); !why.empty()) {
                faults.push_back(message("PropertyValueIncorrect", {k + "/" + m.key(), value_text(*m)}, ptr,
                                         "Refused: " + why + "."));
                continue;
            }
            // A member that passed the checks but has no key in the store is accepted without
            // producing a change.
            if (port && s->port_key != nullptr) {
                ch.port = static_cast<uint32_t>(m->get<long long>());
            } else if (!port && s->enabled_key != nullptr) {
                ch.enabled = m->get<bool>();
            }
        }
        if (ch.port || ch.enabled) {
            changes.push_back(ch);
        }
    }
    // The joint check runs only when each member passed by itself, since a faulty member is
    // missing from the changes. It gets the whole list, so two ports changed in one request are
    // seen together.
    if (faults.empty()) {
        for (const toolcommon::PortFault &f : toolcommon::judge_ports(changes)) {
            const std::string what = f.about_port ? "Port" : "ProtocolEnabled";
            const std::string ptr = std::string("/") + f.service->name + "/" + what;
            nlohmann::json v = body[f.service->name].value(what, nlohmann::json(nullptr));
            faults.push_back(message("PropertyValueIncorrect", {std::string(f.service->name) + "/" + what, value_text(v)},
                                     ptr, "Refused: " + f.why + "."));
        }
    }
    // A move of this service's own port: the new port is bound now, or
    // refused with the reason before anything is stored.
    std::shared_ptr<std::unique_ptr<ListenFd>> listener;
    // Stays empty unless HTTPS gets a port other than the one in force. Naming the current port is
    // no move and goes down the ordinary storing path below.
    std::optional<unsigned> move_to;
    for (const toolcommon::PortChange &ch : changes) {
        if (faults.empty() && std::string(ch.service->name) == "HTTPS" && ch.port && *ch.port != c.svc.ports.in_force()) {
            std::string why;
            std::unique_ptr<ListenFd> fd = bind_listener(c.svc.settings.listen, *ch.port, why);
            if (!fd) {
                faults.push_back(message("PropertyValueIncorrect", {"HTTPS/Port", std::to_string(*ch.port)},
                                         "/HTTPS/Port",
                                         "Refused: this service cannot listen on port " + std::to_string(*ch.port) +
                                             ": " + why + "."));
                break;
            }
            // The shared_ptr makes the lambdas that capture the listener copyable, which a
            // unique_ptr alone would not allow, and lets the continuation move the listener out of
            // it. If nobody takes it, the socket goes with the last copy.
            listener = std::make_shared<std::unique_ptr<ListenFd>>(std::move(fd));
            move_to = *ch.port;
        }
    }
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    if (move_to) {
        // Read before the daemon stores the new port, since afterwards the previous value could no
        // longer be learned from the store.
        const toolcommon::ServiceState st = toolcommon::read_service(*toolcommon::service_port("HTTPS"));
        PendingMove m;
        m.from = c.svc.ports.in_force();
        m.to = *move_to;
        m.by = c.who.user;
        m.stored_before = st.port;
        // Seconds to milliseconds: a setting of 120 adds 120000. The time is fixed here, so what
        // the daemon takes to store the change counts against the trial.
        m.deadline_ms = toolcommon::unix_now_ms() + c.svc.settings.port_move_s * 1000;
        const std::string host = unmapped(c.req.local_address);
        const std::string where = "https://" + (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" +
                                  std::to_string(m.to) + "/redfish/v1/";
        // The context is only borrowed by this handler, so the deferred work takes its own copy of
        // the request. The service is held by pointer and has to outlive that work.
        const Request req = c.req;
        Service *svc = &c.svc;
        Response later;
        later.lane = Lane::Change;
        later.offload = [req, svc, changes, body, listener, m, where]() -> Continuation {
            // The note comes before the store is changed. The other way round, an interruption
            // between the two would leave a new port stored with no record of the move.
            note_move_begun(svc->settings.state_dir, m);
            std::optional<Response> refused = store_through_daemon(changes, body);
            if (refused) {
                note_move_refused(svc->settings.state_dir);
            }
            return [=]() {
                if (refused) {
                    return *refused; // the new port closes with listener
                }
                // Whether a move is pending was checked much earlier, in fixed_here, and another
                // may have started while the daemon was storing; the result of start settles which
                // one holds.
                if (!svc->ports.start(*svc, std::move(*listener), m)) {
                    // Another move began meanwhile: the store goes back.
                    svc->ports.host->on_change_worker([m] { restore_port_store(m); }); // the other's note stays
                    return error_response(409, std::vector<nlohmann::json> {message(
                                                   "GeneralError", {}, {},
                                                   "Refused: another move of this service's port began meanwhile.")});
                }
                // Built after start, so the answer reflects the port state that start left behind.
                nlohmann::json j = protocol_resource(*svc);
                j["@Message.ExtendedInfo"].push_back(message(
                    "Success", {}, {},
                    "The service listens on port " + std::to_string(m.to) + " as well now: reconnect at " + where +
                        " before " + iso_time(m.deadline_ms) + "; the first authenticated request that arrives there "
                        "keeps port " + std::to_string(m.to) + " and closes port " + std::to_string(m.from) +
                        ". Without one the service stays on port " + std::to_string(m.from) + "."));
                return json_answer(req, j);
            };
        };
        return later;
    }
    if (!changes.empty()) {
        // The daemon keeps them in the platform store on this service's
        // behalf (it judges them again); this service may not write there.
        const Request req = c.req;
        const Service *svc = &c.svc;
        Response later;
        later.lane = Lane::Change;
        later.offload = [req, svc, changes, body]() -> Continuation {
            std::optional<Response> refused = store_through_daemon(changes, body);
            // The resource is read after the daemon has stored the changes, so the answer shows
            // the new values; on a refusal it is not built at all. The continuation only hands
            // over the finished answer.
            const Response answer = refused ? *refused : json_answer(req, protocol_resource(*svc));
            return [answer]() { return answer; };
        };
        return later;
    }
    // Reached when the request left nothing to store, for example an empty object or annotations
    // alone: the answer is the present state, with no deferred work.
    return json_answer(c.req, protocol_resource(c.svc));
}

} // namespace

// The handlers capture nothing and take the service from their context, so svc is used here only
// to register the routes.
void add_network_protocol(Service &svc)
{
    svc.router.add(PROTOCOL_URI, "GET", Privilege::Login,
                   [](Ctx &c) { return json_answer(c.req, protocol_resource(c.svc)); });
    svc.router.add(PROTOCOL_URI, "PATCH", Privilege::ConfigureManager, patch_protocols);
}

} // namespace redfish
