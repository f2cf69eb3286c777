// Port forwarding under the manager: the service's switch
// (PortForwarding, ServiceEnabled PATCHable) and its fifteen entries
// (PortForwarding/1..15), each PATCHable with the rules every front end
// uses (pfw_rules.hpp) and cleared by an action. Each says where it
// stands: in force, stored while forwarding is stopped, refused by the pfw
// script. The changes are made through pfw_write.hpp.
#include "port_forwarding.hpp"

#include <cctype>
#include <optional>

#include "errors.hpp"
#include "pfw_rules.hpp"
#include "pfw_write.hpp"
#include "service.hpp"
#include "status_names.hpp"
#include "values.hpp"

namespace redfish {
namespace {

using toolcommon::PfwField;

struct Property {
    PfwField field;
    const char *name;
};
constexpr Property PROPERTIES[] = {
    {PfwField::Enabled, "Enabled"},         {PfwField::Name, "ServiceName"},
    {PfwField::Protocol, "Protocol"},       {PfwField::IpVersion, "IPVersion"},
    {PfwField::IngressInterface, "IngressInterface"}, {PfwField::IngressPort, "IngressPort"},
    {PfwField::EgressAddress, "EgressAddress"}, {PfwField::EgressPort, "EgressPort"},
};
constexpr const char *READ_ONLY[] = {"@odata.id", "@odata.type", "Id", "Name", "Description", "IngressDevice",
                                     "EventText", "Standing", "Status", "Actions"};

const char *property_of(PfwField f)
{
    for (const Property &p : PROPERTIES) {
        if (p.field == f) {
            return p.name;
        }
    }
    return "";
}

// A reason as the Resolution of a message: "Port 5900 is used by KVMIP."
std::string sentence(std::string why)
{
    if (!why.empty()) {
        why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
    }
    return why + ".";
}

std::string entry_uri(uint8_t n)
{
    return std::string(PFW_URI) + "/" + std::to_string(n);
}

// The words of the bits as Redfish writes them: "TCP+UDP", "IPv4+IPv6".
nlohmann::json protocol_value(uint8_t bits)
{
    if ((bits & toolcommon::PFW_PROTO_BITS) == 0) {
        return nullptr;
    }
    std::string w = toolcommon::pfw_protocol_word(bits);
    for (char &c : w) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return w;
}

nlohmann::json ipver_value(uint8_t bits)
{
    switch (bits & toolcommon::PFW_IP_BITS) {
    case toolcommon::PFW_IP_V4:
        return "IPv4";
    case toolcommon::PFW_IP_V6:
        return "IPv6";
    case toolcommon::PFW_IP_BITS:
        return "IPv4+IPv6";
    default:
        return nullptr;
    }
}

uint8_t service_state()
{
    uint8_t state = 0;
    murb_tarmel_pfw_get_enable_state(&state);
    return state;
}

nlohmann::json entry_resource(uint8_t n, const TARMEL_PFW_ENTRY &e, uint8_t state)
{
    const toolcommon::PfwStanding standing = toolcommon::pfw_standing(n, e, state);
    const std::string st = standing.state;
    TARMEL_IFCONF rec {};
    nlohmann::json device = nullptr;
    if (e.u8IngressIfID >= 1 && e.u8IngressIfID <= TARMEL_MAX_IF &&
        murb_tarmel_ifconfget(e.u8IngressIfID, &rec) == TARMEL_OK && !toolcommon::field(rec.szDevName).empty()) {
        device = toolcommon::field(rec.szDevName);
    }
    // The validators take an empty text for a property not supported: null.
    auto text = [](std::string t) { return t.empty() ? nlohmann::json(nullptr) : nlohmann::json(std::move(t)); };
    return {{"@odata.id", entry_uri(n)},
            {"@odata.type", PFW_ENTRY_TYPE},
            {"Id", std::to_string(n)},
            {"Name", "Port forwarding entry " + std::to_string(n)},
            {"Enabled", e.u8Enable == LAN_TRUE ? nlohmann::json(true)
                        : e.u8Enable == LAN_FALSE ? nlohmann::json(false)
                                                  : nlohmann::json(nullptr)},
            {"ServiceName", text(toolcommon::field(e.szServiceName))},
            {"Protocol", protocol_value(e.u8ProtoIPver)},
            {"IPVersion", ipver_value(e.u8ProtoIPver)},
            {"IngressInterface", e.u8IngressIfID},
            {"IngressDevice", device},
            {"IngressPort", e.u16IngressPort},
            {"EgressAddress", text(toolcommon::field(e.szEgressAddr))},
            {"EgressPort", e.u16EgressPort},
            {"EventText", text(toolcommon::field(e.szEventText))},
            {"Standing", {{"State", st}, {"Text", standing.text}}},
            {"Status",
             {{"State", st == "InForce" ? "Enabled" : "Disabled"}, {"Health", st == "ScriptFailed" ? "Warning" : "OK"}}},
            {"Actions",
             {{"#" + std::string(PFW_CLEAR_ACTION), {{"target", entry_uri(n) + "/Actions/" + PFW_CLEAR_ACTION}}}}}};
}

// An entry never set since the segment was made is shown as net_config.ini
// holds it (what a set starts from), and said to be so.
std::optional<nlohmann::json> entry_now(uint8_t n)
{
    TARMEL_PFW_ENTRY e {};
    if (murb_tarmel_pfw_get_service_entry(n, &e) != TARMEL_OK) {
        return std::nullopt;
    }
    TARMEL_PFW_ENTRY f {};
    if (e.u8Enable != 0 || tarmel_pfwconf_load_entry(n, &f) != TARMEL_OK) {
        return entry_resource(n, e, service_state());
    }
    const uint8_t state = service_state();
    nlohmann::json j = entry_resource(n, f, state);
    std::string text = toolcommon::pfw_standing(n, e, state).text;
    if (const std::string rule = toolcommon::pfw_port_rule_broken(n, f.u16IngressPort, f.u16EgressPort);
        state == LAN_TRUE && !rule.empty()) {
        text += ": " + rule;
    }
    j["Standing"] = {{"State", "NotSet"}, {"Text", text + " (shown as net_config.ini holds it)"}};
    j["Status"]["State"] = "Disabled";
    return j;
}

nlohmann::json service_resource()
{
    const uint8_t state = service_state();
    std::vector<nlohmann::json> members;
    for (uint8_t n = 1; n <= TARMEL_PFW_MAX; ++n) {
        members.push_back({{"@odata.id", entry_uri(n)}});
    }
    return {{"@odata.id", PFW_URI},
            {"@odata.type", PFW_TYPE},
            {"Id", "PortForwarding"},
            {"Name", "Port forwarding"},
            {"ServiceEnabled", state == LAN_TRUE ? nlohmann::json(true)
                               : state == LAN_FALSE ? nlohmann::json(false)
                                                    : nlohmann::json(nullptr)},
            {"ServiceState", state == LAN_TRUE ? "Started" : state == LAN_FALSE ? "Stopped" : "NeverStarted"},
            {"Members", members},
            {"Members@odata.count", members.size()}};
}

// The entry number of the URI ("1".."15" exactly); 0 for another.
uint8_t entry_number(const std::string &id)
{
    if (id.empty() || id.size() > 2 || id.find_first_not_of("0123456789") != std::string::npos || id[0] == '0') {
        return 0;
    }
    const int n = std::stoi(id);
    return n >= 1 && n <= TARMEL_PFW_MAX ? static_cast<uint8_t>(n) : 0;
}

Response not_found(const std::string &id)
{
    return error_response(404, "ResourceNotFound", {"TarmelPortForwardingEntry", id});
}

// What a write that did not go through answers.
Response write_refused(const toolcommon::PfwWrite &w)
{
    if (w.status == TARMEL_E_PERMISSION_DENIED) {
        return error_response(403, std::vector<nlohmann::json> {message("InsufficientPrivilege", {}, {},
                                                                        sentence(w.text))});
    }
    if (w.status == TARMEL_E_IF_NOT_READY) {
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {std::to_string(RETRY_AFTER_S)}, {},
                                       "The network daemon gave no answer (" + w.text +
                                           "): whether the change is made is not known here; read the "
                                           "resource again.")});
    }
    // The daemon judges the entry again: what changed since this service
    // judged it (another service took the port) is refused there.
    if ((w.status & ~0xFFu) == TARMEL_E_PORT_IN_USE) {
        const std::string k = w.text.find("egress port:") != std::string::npos ? "EgressPort" : "IngressPort";
        return error_response(400, std::vector<nlohmann::json> {message("PropertyValueIncorrect", {k, "(the entry)"},
                                                                        "/" + k, sentence(w.text))});
    }
    if (w.status == TARMEL_E_INVALID_ARG) {
        return error_response(400, std::vector<nlohmann::json> {message("GeneralError", {}, {}, sentence(w.text))});
    }
    return error_response(500, std::vector<nlohmann::json> {message("InternalError", {}, {}, sentence(w.text))});
}

// The answer of a change that went through: the resource, with what
// became of it in words.
Response written(const Request &req, nlohmann::json body, const toolcommon::PfwWrite &w, bool warn)
{
    body["@Message.ExtendedInfo"] = {message(warn ? "GeneralError" : "Success", {}, {}, sentence(w.text))};
    return json_answer(req, body);
}

Response offload_write(const Request &req, std::function<toolcommon::PfwWrite()> write,
                       std::function<std::optional<nlohmann::json>()> reread)
{
    Response later;
    later.lane = Lane::Change;
    later.offload = [req, write, reread]() -> Continuation {
        const toolcommon::PfwWrite w = write();
        Response answer;
        if (!w.ok) {
            answer = write_refused(w);
        } else if (std::optional<nlohmann::json> now = reread()) {
            const bool warn = now->contains("Standing") && (*now)["Standing"]["State"] == "ScriptFailed";
            answer = written(req, *now, w, warn);
        } else {
            answer = error_response(500, "InternalError");
        }
        return [answer]() { return answer; };
    };
    return later;
}

bool if_match_fails(const Request &req, const std::optional<nlohmann::json> &now)
{
    const std::string &if_match = req.header("if-match");
    return !if_match.empty() && (!now || !if_match_passes(if_match, etag_of(dump(*now))));
}

// The PATCH body of an entry as a change; faults name each property.
toolcommon::PfwChange read_change(const nlohmann::json &body, std::vector<nlohmann::json> &faults)
{
    toolcommon::PfwChange c;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string &k = it.key();
        const std::string ptr = "/" + k;
        if (k.find('@') != std::string::npos) {
            continue;
        }
        const Property *p = nullptr;
        for (const Property &q : PROPERTIES) {
            p = k == q.name ? &q : p;
        }
        if (p == nullptr) {
            bool ro = false;
            for (const char *r : READ_ONLY) {
                ro = ro || k == r;
            }
            faults.push_back(message(ro ? "PropertyNotWritable" : "PropertyUnknown", {k}, ptr));
            continue;
        }
        const nlohmann::json &v = *it;
        auto type_error = [&] { faults.push_back(message("PropertyValueTypeError", {value_text(v), k}, ptr)); };
        auto port = [&](std::optional<uint16_t> &out) {
            if (!v.is_number_integer()) {
                return type_error();
            }
            if (std::string why = toolcommon::pfw_port_refused(v.get<long long>()); !why.empty()) {
                faults.push_back(message("PropertyValueOutOfRange", {value_text(v), k}, ptr,
                                         "Use a port from " + std::to_string(toolcommon::PFW_PORT_MIN) + " to " +
                                             std::to_string(toolcommon::PFW_PORT_MAX) + "."));
                return;
            }
            out = static_cast<uint16_t>(v.get<long long>());
        };
        switch (p->field) {
        case PfwField::Enabled:
            v.is_boolean() ? void(c.enabled = v.get<bool>()) : type_error();
            break;
        case PfwField::Name:
            if (!v.is_string()) {
                type_error();
            } else if (std::string why = toolcommon::pfw_name_refused(v.get<std::string>()); !why.empty()) {
                faults.push_back(message("PropertyValueIncorrect", {k, value_text(v)}, ptr, sentence(why)));
            } else {
                c.name = v.get<std::string>();
            }
            break;
        case PfwField::Protocol:
        case PfwField::IpVersion: {
            const bool proto = p->field == PfwField::Protocol;
            const uint8_t bits = !v.is_string() ? 0
                                 : proto        ? toolcommon::pfw_protocol_bits(v.get<std::string>())
                                                : toolcommon::pfw_ipver_bits(v.get<std::string>());
            if (!v.is_string()) {
                type_error();
            } else if (bits == 0) {
                faults.push_back(message("PropertyValueNotInList", {value_text(v), k}, ptr,
                                         proto ? "Use TCP, UDP or TCP+UDP." : "Use IPv4, IPv6 or IPv4+IPv6."));
            } else {
                (proto ? c.protocol : c.ipver) = bits;
            }
            break;
        }
        case PfwField::IngressInterface:
            if (!v.is_number_integer()) {
                type_error();
            } else if (v.get<long long>() < 1 || v.get<long long>() > TARMEL_MAX_IF) {
                faults.push_back(message("PropertyValueOutOfRange", {value_text(v), k}, ptr,
                                         "Use an interface from 1 to " + std::to_string(TARMEL_MAX_IF) + "."));
            } else {
                c.ingress_if = static_cast<uint8_t>(v.get<long long>());
            }
            break;
        case PfwField::IngressPort:
            port(c.ingress_port);
            break;
        case PfwField::EgressPort:
            port(c.egress_port);
            break;
        case PfwField::EgressAddress:
            if (!v.is_string()) {
                type_error();
            } else if (std::string why = toolcommon::pfw_address_refused(v.get<std::string>()); !why.empty()) {
                faults.push_back(message("PropertyValueFormatError", {value_text(v), k}, ptr, sentence(why)));
            } else {
                c.egress_address = v.get<std::string>();
            }
            break;
        }
    }
    return c;
}

Response patch_entry(Ctx &c)
{
    const uint8_t n = entry_number(c.params[0]);
    if (n == 0) {
        return not_found(c.params[0]);
    }
    nlohmann::json body;
    if (std::optional<Response> r = body_object(c.req, body)) {
        return *r;
    }
    if (if_match_fails(c.req, entry_now(n))) {
        return error_response(412, "PreconditionFailed");
    }
    std::vector<nlohmann::json> faults;
    const toolcommon::PfwChange change = read_change(body, faults);
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    uint32_t st = TARMEL_OK;
    const std::optional<TARMEL_PFW_ENTRY> base = toolcommon::pfw_base_entry(n, &st);
    if (!base) {
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {std::to_string(RETRY_AFTER_S)}, {},
                                       "The entry cannot be read (" + toolcommon::status_text(st) + ").")});
    }
    const TARMEL_PFW_ENTRY e = toolcommon::pfw_changed(*base, change, REQUEST_TAG);
    for (const toolcommon::PfwFault &f : toolcommon::pfw_judge_entry(n, e)) {
        const std::string k = property_of(f.field);
        const nlohmann::json v = body.value(k, nlohmann::json(nullptr));
        const std::string asked = body.contains(k) ? "" : " (the entry's value, not changed by this request)";
        faults.push_back(message(f.out_of_range ? "PropertyValueOutOfRange" : "PropertyValueIncorrect",
                                 {f.out_of_range ? value_text(v) : k, f.out_of_range ? k : value_text(v)}, "/" + k,
                                 sentence(f.why + asked)));
    }
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    return offload_write(c.req, [n, e] { return toolcommon::pfw_write_set(n, e); }, [n] { return entry_now(n); });
}

Response clear_entry(Ctx &c)
{
    const uint8_t n = entry_number(c.params[0]);
    if (n == 0) {
        return not_found(c.params[0]);
    }
    if (!c.req.body.empty()) {
        nlohmann::json body = nlohmann::json::parse(c.req.body, nullptr, false);
        if (body.is_discarded()) {
            return error_response(400, "MalformedJSON");
        }
        if (!body.is_object() || !body.empty()) {
            return error_response(400, "ActionParameterUnknown",
                                  {"Clear", body.is_object() ? body.begin().key() : "body"});
        }
    }
    return offload_write(c.req, [n] { return toolcommon::pfw_write_clear(n); }, [n] { return entry_now(n); });
}

Response patch_service(Ctx &c)
{
    nlohmann::json body;
    if (std::optional<Response> r = body_object(c.req, body)) {
        return *r;
    }
    if (if_match_fails(c.req, service_resource())) {
        return error_response(412, "PreconditionFailed");
    }
    std::vector<nlohmann::json> faults;
    std::optional<bool> on;
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string &k = it.key();
        if (k.find('@') != std::string::npos) {
            continue;
        }
        if (k != "ServiceEnabled") {
            const bool ro = k == "ServiceState" || k == "Members" || k == "Id" || k == "Name" || k == "@odata.id";
            faults.push_back(message(ro ? "PropertyNotWritable" : "PropertyUnknown", {k}, "/" + k));
        } else if (!it->is_boolean()) {
            faults.push_back(message("PropertyValueTypeError", {value_text(*it), k}, "/" + k));
        } else {
            on = it->get<bool>();
        }
    }
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    if (!on) {
        return json_answer(c.req, service_resource());
    }
    const bool start = *on;
    return offload_write(c.req, [start] { return toolcommon::pfw_write_switch(start); },
                         [] { return std::optional<nlohmann::json>(service_resource()); });
}

} // namespace

void add_port_forwarding(Service &svc)
{
    svc.router.add(PFW_URI, "GET", Privilege::Login, [](Ctx &c) { return json_answer(c.req, service_resource()); });
    svc.router.add(PFW_URI, "PATCH", Privilege::ConfigureManager, patch_service);
    const std::string entry = std::string(PFW_URI) + "/<n>";
    svc.router.add(entry, "GET", Privilege::Login, [](Ctx &c) {
        const uint8_t n = entry_number(c.params[0]);
        if (n == 0) {
            return not_found(c.params[0]);
        }
        std::optional<nlohmann::json> now = entry_now(n);
        return now ? json_answer(c.req, *now) : error_response(500, "InternalError");
    });
    svc.router.add(entry, "PATCH", Privilege::ConfigureManager, patch_entry);
    svc.router.add(entry + "/Actions/" + PFW_CLEAR_ACTION, "POST", Privilege::ConfigureManager, clear_entry);
}

} // namespace redfish
