// The USB LAN to the host as the Redfish host interface (DSP0270):
// Managers/bmc/HostInterfaces/1, a NetworkHostInterface whose manager end
// is the usb0 member of EthernetInterfaces. InterfaceEnabled switches the
// USB LAN on or off through the ordinary change request of its interface,
// judged by the same rules as the member's; switching it off under a client
// connected through it is a trial. Oem.Tarmel tells both ends: the BMC end
// in force beside what is configured, the host end as the library gives it
// and where that address comes from.
#include "host_interface.hpp"

#include <unistd.h>

#include "change.hpp"
#include "control_protocol.hpp"
#include "daemon_setting.hpp"
#include "errors.hpp"
#include "ethernet_view.hpp"
#include "interface_change.hpp"
#include "patch_judge.hpp"
#include "service.hpp"
#include "session_guard.hpp"
#include "status_names.hpp"
#include "trial_client.hpp"
#include "trial_watch.hpp"
#include "usb_lan.hpp"
#include "values.hpp"

namespace redfish {
namespace {

constexpr const char *HOST_NICS_URI = "/redfish/v1/Managers/bmc/HostInterfaces/1/HostEthernetInterfaces";
constexpr const char *HOST_INTERFACE_TYPE = "#HostInterface.v1_3_3.HostInterface";
// The daemon's setting of the USB LAN's address type.
constexpr const char *USB_ADDRESS_SETTING = "usb-address-type";

// The properties of the schema the service serves but does not change here.
constexpr const char *READ_ONLY_HERE[] = {
    "@odata.id", "@odata.type", "Id", "Name", "Description", "HostInterfaceType", "Status", "ExternallyAccessible",
    "AuthenticationModes", "ManagerEthernetInterface", "HostEthernetInterfaces", "NetworkProtocol", "Links",
    "AuthNoneRoleId", "FirmwareAuthEnabled", "FirmwareAuthRoleId", "KernelAuthEnabled", "KernelAuthRoleId",
    "CredentialBootstrapping", "Actions"};

// Finds the USB LAN by its interface number, not by its device name. Each handler asks anew, so
// when the interface is not in force the collection is empty and the member answers 404.
std::optional<InterfaceRef> usb_lan()
{
    for (const InterfaceRef &r : interfaces_in_force()) {
        if (r.ifid == toolcommon::USB_LAN_IF) {
            return r;
        }
    }
    return std::nullopt;
}

// Takes no id, unlike the function for the ethernet members, because the host interface has the
// one fixed id 1.
Response not_found()
{
    return error_response(404, "ResourceNotFound", {"HostInterface", "1"});
}

// Reduces a Redfish address list to the bare address strings. Entries without a string Address are
// passed over, and anything that is not an array gives an empty array, so the result can go into
// the resource as it is.
nlohmann::json addresses_in(const nlohmann::json &list)
{
    nlohmann::json out = nlohmann::json::array();
    if (list.is_array()) {
        for (const nlohmann::json &a : list) {
            if (a.is_object() && a.contains("Address") && a["Address"].is_string()) {
                out.push_back(a["Address"]);
            }
        }
    }
    return out;
}

// Oem.Tarmel: the address type and both ends.
nlohmann::json host_interface_oem(const InterfaceRef &ref, const nlohmann::json &member)
{
    nlohmann::json configured = nullptr;
    // value() returns a temporary, and binding it to a const reference keeps it alive for the rest
    // of the function. The list is tested for entries before its first one is read; with no usable
    // entry the configured address stays null.
    const nlohmann::json &statics = member.value("IPv4StaticAddresses", nlohmann::json::array());
    if (!statics.empty() && statics[0].is_object() && statics[0].value("Address", "") != "") {
        configured = statics[0]["Address"];
    }
    // An address on a link that is down serves nobody: not in force.
    const nlohmann::json link = member.value("LinkStatus", nlohmann::json(nullptr));
    // A LinkStatus that is null or missing compares unequal as well, so an unknown link counts as
    // down and both lists of addresses in force are empty.
    const bool up = link == "LinkUp";
    // Read once, so the host's addresses and their source in the answer belong to the same
    // reading.
    const toolcommon::UsbHostEnd host = toolcommon::usb_host_end();
    nlohmann::json oem = {
        {"@odata.type", OEM_HOST_INTERFACE_TYPE},
        {"BMCEnd",
         {{"Device", ref.device},
          {"LinkStatus", link},
          {"IPv4AddressesInForce",
           up ? addresses_in(member.value("IPv4Addresses", nlohmann::json::array())) : nlohmann::json::array()},
          {"IPv6AddressesInForce",
           up ? addresses_in(member.value("IPv6Addresses", nlohmann::json::array())) : nlohmann::json::array()},
          {"ConfiguredIPv4Address", configured}}},
        {"HostEnd",
         {{"IPv4Address", host.ipv4.empty() ? nlohmann::json(nullptr) : nlohmann::json(host.ipv4)},
          {"IPv4AddressSource", toolcommon::host_end_source_name(host.ipv4_source)},
          {"Meaning", toolcommon::host_end_source_words(host.ipv4_source)},
          {"IPv6Address", host.ipv6.empty() ? nlohmann::json(nullptr) : nlohmann::json(host.ipv6)}}}};
    if (std::optional<toolcommon::UsbAddressType> t = toolcommon::usb_address_type()) {
        // Both branches set both keys. That matters to member_body, which looks in the shown
        // resource for what the client may send back: a null AddressType returned unchanged is
        // then no fault.
        oem["AddressType"] = toolcommon::usb_address_type_name(*t);
        oem["AddressTypeMeaning"] = toolcommon::usb_address_type_words(*t);
    } else {
        oem["AddressType"] = nullptr;
        oem["AddressTypeMeaning"] = "no address type is kept in the platform store";
    }
    return oem;
}

std::optional<nlohmann::json> host_interface_resource(const InterfaceRef &ref)
{
    // Built on the usb0 member's resource, so state, link and addresses cannot differ in how the
    // two resources derive them. If the member cannot be read there is no host interface resource
    // either, and GET answers 404.
    std::optional<nlohmann::json> member = interface_resource(ref);
    if (!member) {
        return std::nullopt;
    }
    // A member that does not state InterfaceEnabled counts as enabled.
    const bool enabled = member->value("InterfaceEnabled", true);
    nlohmann::json status = member->value("Status", nlohmann::json::object());
    // Only State is replaced, by what InterfaceEnabled says; whatever else the member's Status
    // holds is carried over.
    status["State"] = enabled ? "Enabled" : "Disabled";
    return nlohmann::json {
        {"@odata.id", HOST_INTERFACE_URI},
        {"@odata.type", HOST_INTERFACE_TYPE},
        {"Id", "1"},
        {"Name", "Host Interface"},
        {"Description", "The USB LAN to the host (" + ref.device + "), the Redfish host interface"},
        {"HostInterfaceType", "NetworkHostInterface"},
        {"InterfaceEnabled", enabled},
        {"ExternallyAccessible", false},
        {"AuthenticationModes", {"BasicAuth", "RedfishSessionAuth"}},
        {"ManagerEthernetInterface", {{"@odata.id", std::string(INTERFACES_URI) + "/" + ref.device}}},
        {"HostEthernetInterfaces", {{"@odata.id", HOST_NICS_URI}}},
        {"NetworkProtocol", {{"@odata.id", "/redfish/v1/Managers/bmc/NetworkProtocol"}}},
        {"Status", status},
        {"Oem", {{"Tarmel", host_interface_oem(ref, *member)}}}};
}

// The body of the PATCH as a PATCH of the usb0 member would say it:
// InterfaceEnabled and Oem.Tarmel.TrialSeconds; a new Oem.Tarmel.AddressType
// in type; a fault for everything else that would change (a value equal to
// the one shown is no fault).
nlohmann::json member_body(const nlohmann::json &body, const nlohmann::json &now, std::vector<nlohmann::json> &faults,
                           std::optional<toolcommon::UsbAddressType> &type)
{
    // The result stays an empty object when the body asks for nothing the judge must see, and
    // patch_host_interface tests for just that. Faults are collected and do not end the loop, so
    // one answer can name several of them.
    nlohmann::json out = nlohmann::json::object();
    // The message argument takes the path without a leading slash and the pointer takes it with
    // one.
    auto not_writable = [&](const std::string &path) {
        faults.push_back(message("PropertyNotWritable", {path}, "/" + path));
    };
    for (auto it = body.begin(); it != body.end(); ++it) {
        const std::string &k = it.key();
        // Annotations such as "@odata.id" are skipped whatever their value, so a client can send
        // back a resource it has read with one property altered.
        if (k.find('@') != std::string::npos) {
            continue;
        }
        if (k == "InterfaceEnabled") {
            // Passed on unexamined, even when it has the wrong type or equals the present value:
            // the judge of the ethernet member decides on it.
            out[k] = *it;
        } else if (k == "Oem") {
            if (!it->is_object()) {
                faults.push_back(message("PropertyValueTypeError", {value_text(*it), "Oem"}, "/Oem"));
                continue;
            }
            for (auto o = it->begin(); o != it->end(); ++o) {
                if (o.key() != "Tarmel") {
                    faults.push_back(message("PropertyUnknown", {"Oem/" + o.key()}, "/Oem/" + o.key()));
                    continue;
                }
                if (!o->is_object()) {
                    faults.push_back(message("PropertyValueTypeError", {value_text(*o), "Oem/Tarmel"}, "/Oem/Tarmel"));
                    continue;
                }
                // The at() calls rely on host_interface_resource, which puts Oem.Tarmel into every
                // resource it returns; they would throw if that were dropped.
                const nlohmann::json &shown = now.at("Oem").at("Tarmel");
                for (auto t = o->begin(); t != o->end(); ++t) {
                    if (t.key() == "TrialSeconds") {
                        // TrialSeconds is not part of the shown resource, so it has to be
                        // recognised before the comparisons below, which would report it as
                        // unknown. The index operators create the nested objects as needed.
                        out["Oem"]["Tarmel"]["TrialSeconds"] = *t;
                    } else if (t.key() == "AddressType" && !(shown.contains(t.key()) && shown[t.key()] == *t)) {
                        // Reached only for an address type that differs from the one shown; an
                        // unchanged one is dropped further down.
                        if (!t->is_string()) {
                            faults.push_back(message("PropertyValueTypeError", {value_text(*t), "Oem/Tarmel/AddressType"},
                                                     "/Oem/Tarmel/AddressType"));
                        } else if (!(type = toolcommon::usb_address_type_of(t->get<std::string>()))) {
                            // The condition above assigns as it tests: a known name leaves its
                            // value in type for the caller, and an unknown one leaves type empty
                            // and adds this fault.
                            faults.push_back(message("PropertyValueNotInList",
                                                     {t->get<std::string>(), "Oem/Tarmel/AddressType"},
                                                     "/Oem/Tarmel/AddressType", "Use IPv6, FixedPair or ChosenIPv4."));
                        }
                    } else if (t.key() == "@odata.type" || (shown.contains(t.key()) && shown[t.key()] == *t)) {
                        // Equal values are let through before the test for known names. An echoed
                        // HostEnd is therefore ignored, an altered HostEnd is not writable, and a
                        // name the resource does not show is unknown.
                        continue;
                    } else if (shown.contains(t.key())) {
                        not_writable("Oem/Tarmel/" + t.key());
                    } else {
                        faults.push_back(message("PropertyUnknown", {"Oem/Tarmel/" + t.key()}, "/Oem/Tarmel/" + t.key()));
                    }
                }
            }
        } else if (now.contains(k) && now[k] == *it) {
            continue;
        } else {
            bool known = false;
            // The list is needed beside the shown resource because it names properties the
            // resource leaves out. AuthNoneRoleId, for example, is answered as not writable and
            // not as unknown.
            for (const char *n : READ_ONLY_HERE) {
                known = known || k == n;
            }
            if (known) {
                not_writable(k);
            } else {
                faults.push_back(message("PropertyUnknown", {k}, "/" + k));
            }
        }
    }
    return out;
}

// The address type, set by the daemon on this service's behalf (the
// platform store is not this service's to write); the answer when it is
// not set.
std::optional<Response> address_type_failure(toolcommon::UsbAddressType type)
{
    // The setting travels as text: the type's number in decimal, as the only argument.
    const std::string args[] = {std::to_string(static_cast<uint32_t>(type))};
    // This waits for the daemon's reply, which is why patch_host_interface calls it from the
    // offloaded part and not while it still judges the request.
    const toolcommon::ControlReply reply = toolcommon::ask_daemon_setting(USB_ADDRESS_SETTING, args);
    if (reply.ok) {
        return std::nullopt;
    }
    const std::string text = "The address type was not set (" + toolcommon::status_text(reply.code) + ")" +
                             (reply.text.empty() ? std::string() : ": " + reply.text) + ".";
    // The code decides who has to act: 403 when the daemon does not accept this service, 503 with
    // a retry time when the interface is not ready yet, and 400 on the property for the rest.
    if (reply.code == TARMEL_E_PERMISSION_DENIED) {
        return error_response(403, std::vector<nlohmann::json> {message("InsufficientPrivilege", {}, {}, text)});
    }
    if (reply.code == TARMEL_E_IF_NOT_READY) {
        return error_response(503, std::vector<nlohmann::json> {message("ServiceTemporarilyUnavailable",
                                                                         {std::to_string(RETRY_AFTER_S)}, {}, text)});
    }
    return error_response(400, std::vector<nlohmann::json> {message(
                                   "PropertyValueIncorrect", {"Oem/Tarmel/AddressType", toolcommon::usb_address_type_name(type)},
                                   "/Oem/Tarmel/AddressType", text)});
}

// Switching off the USB LAN that this connection uses: answered first,
// then made, as a trial unless the client says otherwise; no arrival can
// confirm it (the interface has no address then), only Confirm on the
// usb0 member through another interface.
Response switch_off_answer(Ctx &c, const InterfaceRef &r, const PatchPlan &plan)
{
    // Only the socket is tested here. The plan comes from a body that member_body has reduced to
    // InterfaceEnabled and TrialSeconds, so it cannot bring global settings with it.
    const ConnectionTrial trial =
        connection_trial(c.svc.settings, plan, ::access(toolcommon::CONTROL_SOCKET_PATH, W_OK) == 0);
    // Left before anything is scheduled, so the USB LAN stays as it is.
    if (trial.refusal) {
        return *trial.refusal;
    }
    const bool open = trial.control_open;
    const int trial_s = trial.seconds;
    // The action belongs to the usb0 member of EthernetInterfaces, not to the host interface. The
    // path must match the route that add_ethernet_interfaces registers, which is built from the
    // same parts.
    const std::string confirm = std::string(INTERFACES_URI) + "/" + r.device + "/Actions/Oem/" + (OEM_CONFIRM + 1);
    Response ok;
    nlohmann::json info = nlohmann::json::array();
    if (trial_s > 0) {
        // The multiplication is done in 64 bits, and the time runs from now, before the answer is
        // sent; the client is given the end as a clock time and not as a duration.
        const std::string deadline = iso_time(toolcommon::unix_now_ms() + 1000LL * trial_s);
        info.push_back(message("PropertyValueModified", {"InterfaceEnabled", "false"}, "/InterfaceEnabled",
                               "The change switches off the USB LAN this connection uses: it is applied once this "
                               "answer is sent, as a trial of " + std::to_string(trial_s) +
                                   " s. It stays when POST " + confirm + " arrives through another interface by " +
                                   deadline + "; else the USB LAN comes back on."));
        // Repeats the essence of the message in a header, for clients that do not read the body.
        ok.header("Warning", "299 - \"The change is a trial: the USB LAN comes back on at " + deadline +
                                 " unless POST " + confirm + " arrives through another interface\"");
    } else {
        // Follows the order of the cases in connection_trial, so the reason given is the one that
        // ruled out the trial.
        const std::string why = !open             ? " (the daemon's trial control is not open to this service)"
                                : plan.trial_seconds ? " (TrialSeconds 0 asks for none)"
                                                     : " (address trials are off in this service)";
        info.push_back(message("Success", {}, {},
                               "The change switches off the USB LAN this connection uses; it is applied once this "
                               "answer is sent, not as a trial" + why + "."));
    }
    ok.body = dump({{"@Message.ExtendedInfo", info}});
    const int wait_s = c.svc.settings.change_wait_s;
    const TARMEL_IFCONF request = plan.request;
    const uint8_t ifid = r.ifid;
    // Holds copies only, because the request's context may be gone when this runs. The result is
    // dropped: the client has its answer, and since no arrival was registered there is none to
    // forget.
    ok.after_send = [ifid, request, wait_s, trial_s]() {
        // A zeroed placeholder: the false passed after it tells apply_change that there are no
        // global changes.
        TARMEL_GLBCONF none {};
        apply_change(ifid, request, true, none, false, wait_s, trial_s);
    };
    return ok;
}

// The client speaks of the host interface, but the change is made on its ethernet member. The body
// is therefore translated first and then judged and checked as the member's PATCH is. The address
// type goes a way of its own, as a setting of the daemon, and both can come in one request.
Response patch_host_interface(Ctx &c)
{
    std::optional<InterfaceRef> ref = usb_lan();
    if (!ref) {
        return not_found();
    }
    nlohmann::json body;
    if (std::optional<Response> bad = body_object(c.req, body)) {
        return *bad;
    }
    // Serves three purposes: the If-Match test, the comparison with values the client sends back,
    // and the answer when nothing changes.
    std::optional<nlohmann::json> now = host_interface_resource(*ref);
    if (!now) {
        return error_response(500, "InternalError");
    }
    const std::string &if_match = c.req.header("if-match");
    // The tag is that of the host interface resource; a tag of the usb0 member does not fit here,
    // since the two resources differ.
    if (!if_match.empty() && !if_match_passes(if_match, etag_of(dump(*now)))) {
        return error_response(412, "PreconditionFailed");
    }
    std::vector<nlohmann::json> faults;
    PatchInput in;
    std::optional<toolcommon::UsbAddressType> type;
    in.body = member_body(body, *now, faults, type);
    // Switching the interface off can be taken back by a trial, but the address type is set
    // without one, so a client on this link could lose it for good. The fault joins those of
    // member_body, and one answer carries them all.
    if (type && serves_connection(addresses_of(ref->device), c.req.local_address)) {
        faults.push_back(message("PropertyValueIncorrect",
                                 {"Oem/Tarmel/AddressType", toolcommon::usb_address_type_name(*type)},
                                 "/Oem/Tarmel/AddressType",
                                 "Refused: this connection runs over the USB LAN, whose address the type sets; "
                                 "change it through another interface. Nothing was changed."));
    }
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    // Only annotations and unchanged values were sent, so the resource read above is still the
    // right answer.
    if (in.body.empty() && !type) {
        return json_answer(c.req, *now);
    }
    uint16_t size = sizeof in.no_change;
    uint16_t gsize = sizeof in.global_no_change;
    // The same four inputs as for the ethernet member. The gateway in force is not filled in,
    // since no address can reach the judge from this body.
    if (murb_tarmel_ifconfget(ref->ifid, &in.current) != TARMEL_OK ||
        murb_tarmel_ifconfdatainit(&in.no_change, &size) != TARMEL_OK ||
        murb_tarmel_glbconfget(&in.global_now) != TARMEL_OK ||
        murb_tarmel_glbconfdatainit(&in.global_no_change, &gsize) != TARMEL_OK) {
        return error_response(500, "InternalError");
    }
    // The judge compares with the ethernet member's resource and not with now, which has the host
    // interface's shape.
    in.resource = interface_resource(*ref).value_or(nlohmann::json());
    // The member's judge, so that one rule decides (the pointers are the
    // same in both resources).
    PatchPlan plan = in.body.empty() ? PatchPlan() : judge_patch(in);
    // With only an address type in the body the plan is an empty one: it has no faults and is not
    // used for a change.
    if (!plan.faults.empty()) {
        return error_response(400, plan.faults);
    }
    // TrialSeconds alone, for example, gives the judge something to read but no change to make.
    if (!plan.interface_changes && !type) {
        return json_answer(c.req, *now);
    }
    // The library checks a copy, as its call takes a pointer to data that is not const; the plan's
    // request stays as judged.
    TARMEL_IFCONF probe = plan.request;
    if (plan.interface_changes) {
        if (uint32_t st = murb_tarmel_ifconfcheck(ref->ifid, &probe); st != TARMEL_OK) {
            // The client's own body is passed and not the translated one, so the refusal quotes
            // what was sent.
            return refusal(st, "", body);
        }
    }
    const InterfaceRef r = *ref;
    // Off takes every address of the USB LAN away.
    if (plan.interface_changes && plan.request.u8IfEnabled == LAN_FALSE &&
        serves_connection(addresses_of(r.device), c.req.local_address)) {
        return switch_off_answer(c, r, plan);
    }
    const int wait_s = c.svc.settings.change_wait_s;
    const Request req = c.req;
    Response later;
    later.lane = Lane::Change;
    // Runs after this function has returned, on copies of all it needs. In here answer means
    // finished: each step acts only while it is still empty.
    later.offload = [req, r, plan, wait_s, body, type]() -> Continuation {
        std::optional<Response> answer;
        // The type goes first, and if the daemon does not set it, the interface change is not
        // asked for.
        if (type) {
            answer = address_type_failure(*type);
        }
        if (!answer && plan.interface_changes) {
            TARMEL_GLBCONF none {};
            // The length of the trial is the client's TrialSeconds or none. The service's default
            // belongs to changes that cut the client's own connection, and those have been
            // answered above.
            const ChangeResult res =
                apply_change(r.ifid, plan.request, true, none, false, wait_s, plan.trial_seconds.value_or(0));
            answer = unfinished_answer(res, body);
        }
        // Still empty means that every requested step went through. The resource is read again,
        // because now shows the state before the change.
        if (!answer) {
            std::optional<nlohmann::json> after = host_interface_resource(r);
            answer = after ? json_answer(req, *after) : error_response(500, "InternalError");
        }
        // The step above has filled answer if nothing else did, so reading it is valid on every
        // path.
        return [a = *answer]() { return a; };
    };
    return later;
}

} // namespace

// Registers the collection, its one member with GET and PATCH, and the host's NIC collection. All
// are readable with a login, and only the PATCH needs ConfigureManager. Confirm and Cancel for a
// trial are not found here but on the ethernet member.
void add_host_interfaces(Service &svc)
{
    svc.router.add(HOST_INTERFACES_URI, "GET", Privilege::Login, [](Ctx &c) {
        std::vector<std::string> members;
        // The collection itself exists even without a USB LAN; it then has no members, and the
        // member's own address answers 404.
        if (usb_lan()) {
            members.push_back(HOST_INTERFACE_URI);
        }
        return json_answer(c.req, collection(HOST_INTERFACES_URI, "#HostInterfaceCollection.HostInterfaceCollection",
                                             "Host Interface Collection", members));
    });
    svc.router.add(HOST_INTERFACE_URI, "GET", Privilege::Login, [](Ctx &c) {
        std::optional<InterfaceRef> ref = usb_lan();
        // An interface that is not in force and a resource that cannot be read are both answered
        // as not found.
        std::optional<nlohmann::json> j = ref ? host_interface_resource(*ref) : std::nullopt;
        return j ? json_answer(c.req, *j) : not_found();
    });
    svc.router.add(HOST_INTERFACE_URI, "PATCH", Privilege::ConfigureManager, patch_host_interface);
    svc.router.add(HOST_NICS_URI, "GET", Privilege::Login, [](Ctx &c) {
        // The NIC collection belongs to the host interface, so it disappears with it and is not
        // served as an empty list of something that is not there.
        if (!usb_lan()) {
            return not_found();
        }
        // The host's own end is the host's: this service describes it in
        // the host interface's Oem.Tarmel.HostEnd, not as a resource.
        nlohmann::json j = collection(HOST_NICS_URI, "#EthernetInterfaceCollection.EthernetInterfaceCollection",
                                      "Host Ethernet Interface Collection", {});
        // The reason for the empty list is put into the description, where a client that finds no
        // members can read where the host's end is described.
        j["Description"] = "The host's network interfaces of the host interface: the host end is not a resource "
                           "of this service (see Oem.Tarmel.HostEnd of the host interface).";
        return json_answer(c.req, j);
    });
}

} // namespace redfish
