// The BMC's EthernetInterfaces: the collection, each member, and PATCH of a
// member (judged whole, then one change request and the daemon's outcome).
#include <arpa/inet.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

#include "change.hpp"
#include "interface_change.hpp"
#include "errors.hpp"
#include "ethernet_view.hpp"
#include "trial_action.hpp"
#include "field_rules.hpp"
#include "kernel_state.hpp"
#include "ncsi.hpp"
#include "patch_judge.hpp"
#include "service.hpp"
#include "shared_segment.hpp"
#include "session_guard.hpp"
#include "status_names.hpp"
#include "trial_client.hpp"
#include "trial_watch.hpp"
#include "values.hpp"

namespace redfish {
namespace {

// The trial of a change that moves the client's own address, unless the
// client names one.
constexpr int TRIAL_DEFAULT_S = toolcommon::SESSION_TRIAL_S;

// An id is answered back as the client wrote it in the path; GET, PATCH and the trial actions all
// use this when no interface carries that device name.
Response not_found(const std::string &id)
{
    return error_response(404, "ResourceNotFound", {"EthernetInterface", id});
}

// The property a refusal code is about, as a JSON pointer ("" when none).
std::string property_of(uint32_t code)
{
    // List properties point at element 0, as in /IPv4StaticAddresses/0/Address. The six name
    // server codes of both families share the one StaticNameServers list, so their pointer stops
    // at the list and names no element.
    switch (code) {
    case TARMEL_E_REQ_IF_ENABLED:
        return "/InterfaceEnabled";
    case TARMEL_E_REQ_MAC:
        return "/MACAddress";
    case TARMEL_E_REQ_AUTONEG:
        return "/AutoNeg";
    case TARMEL_E_REQ_SPEED:
        return "/SpeedMbps";
    case TARMEL_E_REQ_DUPLEX:
        return "/FullDuplex";
    case TARMEL_E_REQ_MTU:
        return "/MTUSize";
    case TARMEL_E_REQ_VLAN_ENABLED:
        return "/VLAN/VLANEnable";
    case TARMEL_E_REQ_VLAN_ID:
        return "/VLAN/VLANId";
    case TARMEL_E_REQ_VLAN_PRIORITY:
        return "/VLAN/VLANPriority";
    case TARMEL_E_REQ_V4_ADDR:
        return "/IPv4StaticAddresses/0/Address";
    case TARMEL_E_REQ_V4_NETMASK:
        return "/IPv4StaticAddresses/0/SubnetMask";
    case TARMEL_E_REQ_V4_GW:
        return "/IPv4StaticAddresses/0/Gateway";
    case TARMEL_E_REQ_V4_DNS1:
    case TARMEL_E_REQ_V4_DNS2:
    case TARMEL_E_REQ_V4_DNS3:
    case TARMEL_E_REQ_V6_DNS1:
    case TARMEL_E_REQ_V6_DNS2:
    case TARMEL_E_REQ_V6_DNS3:
        return "/StaticNameServers";
    case TARMEL_E_REQ_V6_ADDR:
        return "/IPv6StaticAddresses/0/Address";
    case TARMEL_E_REQ_V6_PREFIX:
        return "/IPv6StaticAddresses/0/PrefixLength";
    case TARMEL_E_REQ_V6_GW:
        return "/IPv6StaticDefaultGateways/0/Address";
    case TARMEL_E_GLB_HOSTNAME:
        return "/HostName";
    case TARMEL_E_GLB_DOMAIN:
        return "/FQDN";
    default:
        // An empty pointer is a valid result: refusal then answers without naming a property.
        return {};
    }
}

} // namespace

// Turns a status code of the library or the daemon into the client's answer: 403 for a denied
// permission, 400 for everything else. The body must be the one the client sent, because the
// refused value is quoted from it.
Response refusal(uint32_t code, const std::string &reason, const nlohmann::json &body)
{
    std::string ptr = property_of(code);
    // The path is tested before it is read, since the code may be about a property the client
    // never sent: a change of the address alone can be refused for its gateway, for example. The
    // value is then null and the text quotes none.
    nlohmann::json v = !ptr.empty() && body.contains(nlohmann::json::json_pointer(ptr))
                           ? body[nlohmann::json::json_pointer(ptr)]
                           : nlohmann::json(nullptr);
    // The words every front end uses: what the field allows.
    const std::string allowed = toolcommon::allowed_text(code);
    // The optional parts bring their own punctuation. With a reason R and an allowed text A the
    // sentence ends in ": R; allowed: A."; with both empty it ends right after the status in
    // brackets.
    std::string text = (v.is_null() ? std::string("Refused by the network configuration")
                                    : "The value " + value_text(v) + " is refused") +
                       " (" + toolcommon::status_text(code) + ")" + (reason.empty() ? std::string() : ": " + reason) +
                       (allowed.empty() ? std::string() : "; allowed: " + allowed) + ".";
    if (code == TARMEL_E_PERMISSION_DENIED) {
        // The daemon does not take changes from this service's user.
        return error_response(403, std::vector<nlohmann::json> {message("InsufficientPrivilege", {}, {}, text)});
    }
    nlohmann::json m;
    // The test also guards the substr(1) below, which would throw on an empty string. The message
    // argument drops the leading slash, so "/VLAN/VLANId" is named "VLAN/VLANId", while the
    // pointer itself keeps it.
    if (!ptr.empty()) {
        m = message("PropertyValueIncorrect", {ptr.substr(1), value_text(v)}, ptr, text);
    } else {
        m = message("GeneralError", {}, {}, text);
    }
    return error_response(400, std::vector<nlohmann::json> {m});
}

// The device's addresses now.
std::vector<std::string> addresses_of(const std::string &device)
{
    // Read from the kernel on each call and not from the configuration, so addresses given by DHCP
    // or SLAAC count as well. Two calls can differ when an address comes or goes between them.
    std::vector<std::string> out;
    for (const toolcommon::KernelAddress &a : toolcommon::read_kernel_link(device).addresses) {
        out.push_back(a.address);
    }
    return out;
}

// Tells whether the client's connection ends at one of these addresses; local is this service's
// end of the connection, not the client's. PATCH uses it to decide whether a change would cut off
// the client that asks for it. An empty list gives false.
bool serves_connection(const std::vector<std::string> &addresses, const std::string &local)
{
    for (const std::string &a : addresses) {
        // Addresses are compared through same_address and not as strings, because one IPv6 address
        // can be written in several ways.
        if (toolcommon::same_address(a, unmapped(local))) {
            return true;
        }
    }
    return false;
}

// Decides how long a change that cuts the client's own connection runs on trial, for a moved
// address as well as for the USB LAN being switched off. Callers must look at refusal first: when
// it is set, seconds has not been worked out.
ConnectionTrial connection_trial(const Settings &settings, const PatchPlan &plan, bool control_open)
{
    ConnectionTrial t;
    t.control_open = control_open;
    // Only a trial the client asks for by name is refused when the control is closed. Without
    // TrialSeconds, or with 0, the change goes on without a trial: TrialSeconds 60 gives a 400
    // here, 0 gives 0 seconds.
    if (plan.trial_seconds && *plan.trial_seconds > 0 && !control_open) {
        t.refusal = error_response(400, std::vector<nlohmann::json> {message(
                                            "PropertyValueIncorrect",
                                            {"Oem/Tarmel/TrialSeconds", std::to_string(*plan.trial_seconds)},
                                            "/Oem/Tarmel/TrialSeconds",
                                            "The network daemon's trial control is not open to this service: "
                                            "nothing was changed.")});
        return t;
    }
    // The order of the cases is the rule: a closed control means no trial, then the client's own
    // number counts, then the service's setting. The second case tests whether TrialSeconds was
    // given, not its value, so that an explicit 0 is not replaced by TRIAL_DEFAULT_S.
    t.seconds = !control_open          ? 0
                : plan.trial_seconds   ? *plan.trial_seconds
                : settings.address_trials ? TRIAL_DEFAULT_S
                                          : 0;
    return t;
}

// Gives the error answer for a change that did not demonstrably take effect, and nullopt for one
// that did at least in part; the caller then builds its own success answer. The host interface's
// PATCH uses it too.
std::optional<Response> unfinished_answer(const ChangeResult &r, const nlohmann::json &body)
{
    switch (r.kind) {
    case ChangeResult::Kind::NoDaemon:
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {"5"}, {},
                                       "The network daemon is not running: nothing was changed.")});
    case ChangeResult::Kind::Refused:
        return refusal(r.code, r.reason, body);
    case ChangeResult::Kind::Unknown:
        // Once the request has been handed over, nobody here can say whether it was carried out,
        // so the text must not claim that nothing was changed as the NoDaemon case does.
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {"5"}, {},
                                       "The change request was handed to the network daemon, but " + r.reason +
                                           ": GET the resource to see what is in force.")});
    case ChangeResult::Kind::Applied:
    case ChangeResult::Kind::Partial:
        // Partial passes as a success here; outcome_answer adds which values are only recorded.
        break;
    }
    return std::nullopt;
}

namespace {

// The addresses a change names (none where it leaves them to DHCP or SLAAC).
std::vector<std::string> named_addresses(const PatchPlan &plan, const TARMEL_IFCONF &no_change)
{
    // A field that still equals the no_change template was not touched by the PATCH, and an empty
    // address means that the change names none. A PATCH that sets only a static IPv4 address
    // therefore yields one entry, and one that hands both families to DHCP or SLAAC yields none.
    std::vector<std::string> out;
    const std::string v4 = toolcommon::field(plan.request.ifIPv4.addr);
    if (v4 != toolcommon::field(no_change.ifIPv4.addr) && !toolcommon::empty_v4(v4)) {
        out.push_back(v4);
    }
    const std::string v6 = toolcommon::field(plan.request.ifIPv6_static.szAddr);
    if (v6 != toolcommon::field(no_change.ifIPv6_static.szAddr) && !toolcommon::empty_v6(v6)) {
        out.push_back(v6);
    }
    return out;
}

// The answer once the daemon has spoken.
Response outcome_answer(const Request &req, const InterfaceRef &ref, const ChangeResult &r,
                        const nlohmann::json &body)
{
    if (std::optional<Response> failed = unfinished_answer(r, body)) {
        return *failed;
    }
    // The resource is read after the change, so the client sees what is in force and not what it
    // asked for. A 500 here means that this reading failed; the change itself has been made by
    // then.
    std::optional<nlohmann::json> now = interface_resource(ref);
    if (!now) {
        return error_response(500, "InternalError");
    }
    if (r.kind == ChangeResult::Kind::Partial) {
        nlohmann::json info = nlohmann::json::array();
        // One message for each recorded-only value, so a client can tell which of its properties
        // the kernel does not hold.
        for (const std::string &p : r.recorded_only) {
            info.push_back(message("PropertyValueModified", {p, "recorded only"}, {},
                                   "The value is kept in the configuration but the kernel does not hold it: " + p +
                                       "."));
        }
        // A partial outcome may come without names. Something must still be said, or the answer
        // would look like a complete success.
        if (info.empty()) {
            info.push_back(message("PropertyValueModified", {"(part of the request)", "recorded only"}, {},
                                   "Part of the change is not in force (" + toolcommon::status_text(r.code) +
                                       (r.reason.empty() ? "" : ": " + r.reason) + ")."));
        }
        (*now)["@Message.ExtendedInfo"] = info;
    }
    return json_answer(req, *now);
}

// POST of Confirm or Cancel: ends the interface's trial.
Response trial_action(Ctx &c, bool confirm)
{
    // The path carries a device name, while the daemon's trial and the awaited arrival go by the
    // interface's number, so the name is resolved first.
    std::optional<InterfaceRef> ref = interface_of_device(c.params[0]);
    if (!ref) {
        return not_found(c.params[0]);
    }
    const int ifid = ref->ifid;
    // OEM_CONFIRM + 1 and OEM_CANCEL + 1 skip the first character of the action's name; the routes
    // are built from the same shortened names, so both places must change together. The callback
    // drops the arrival that moving_answer may have registered for this interface.
    return end_trial_action(c.req, ifid, confirm,
                            {confirm ? OEM_CONFIRM + 1 : OEM_CANCEL + 1, "The trial is confirmed: its change stays.",
                             "The trial is cancelled: the settings before it are back."},
                            [&c, ifid] { c.svc.arrivals.forget(ifid); });
}

// The answer to a change that moves the address this connection uses: the
// client gets it first, and the change follows once it is flushed. Where
// the daemon's trial control is open to this service it is a trial (of
// TRIAL_DEFAULT_S unless the client says; none for TrialSeconds 0 or with
// address trials off), kept by the first request of the same account at
// the new address or by Confirm, so that a client that cannot reach the
// new address gets the old one back. The answer says so in a Warning
// header and in its messages, where tools that only look at the status
// still find it.
Response moving_answer(Ctx &c, const InterfaceRef &r, const PatchPlan &plan, const TARMEL_IFCONF &no_change,
                       const std::vector<std::string> &before)
{
    // The control counts as open only when this process may write to the daemon's control socket
    // and the change touches no global settings. A change that also sets, say, the host name
    // therefore does not run as a trial on this path.
    const ConnectionTrial trial = connection_trial(
        c.svc.settings, plan, !plan.global_changes && ::access(toolcommon::CONTROL_SOCKET_PATH, W_OK) == 0);
    // Nothing has been registered or sent at this point, so leaving here changes nothing.
    if (trial.refusal) {
        return *trial.refusal;
    }
    const bool open = trial.control_open;
    const int trial_s = trial.seconds;
    // The same list serves the text for the client and the awaited arrival, so both speak of the
    // same addresses.
    const std::vector<std::string> named = named_addresses(plan, no_change);
    std::string where;
    for (const std::string &a : named) {
        where += (where.empty() ? "" : " or ") + a;
    }
    // With DHCP or SLAAC the new address is not known yet, so the client is told only which
    // interface to look at.
    if (where.empty()) {
        where = "a new address of " + r.device;
    }
    nlohmann::json info = nlohmann::json::array();
    Response ok;
    if (trial_s > 0) {
        // The 1000LL makes the product 64 bits wide: 120 seconds become 120000 milliseconds on top
        // of the present time. The count starts here, before the answer is sent and the change is
        // made.
        const long long deadline_ms = toolcommon::unix_now_ms() + 1000LL * trial_s;
        const std::string deadline = iso_time(deadline_ms);
        const std::string text = "The change moves the address this connection uses: it is applied once this "
                                 "answer is sent, as a trial of " + std::to_string(trial_s) +
                                 " s. It stays when a request of the same account arrives at " + where + " by " +
                                 deadline + " (or on POST of " + (OEM_CONFIRM + 1) +
                                 " there); else the settings before it come back.";
        info.push_back(message("PropertyValueModified", {"Oem/Tarmel/Trial/Deadline", deadline},
                               "/Oem/Tarmel/Trial/Deadline", text));
        // 299 is HTTP's code for a miscellaneous persistent warning, and the text after the agent
        // has to be a quoted string, hence the escaped quotes.
        ok.header("Warning", "299 - \"The change is a trial: it is rolled back at " + deadline +
                                 " unless a request of the same account arrives at " + where + "\"");
        // Holds what a later request is compared with: the account, the address this connection
        // uses now, the interface's addresses before the change, the ones the change names, and
        // the deadline.
        AwaitedArrival a {r.ifid, r.device, c.who.user, unmapped(c.req.local_address), before, named, deadline_ms};
        // Waited for before the change goes: an arrival's confirmation
        // queues behind it on the same worker.
        c.svc.arrivals.await(std::move(a));
    } else {
        // The reasons are tested in the order connection_trial uses, so that the text names the
        // case that led to no trial.
        const std::string why = !open             ? " (the daemon's trial control is not open to this service)"
                                : plan.trial_seconds ? " (TrialSeconds 0 asks for none)"
                                                     : " (address trials are off in this service)";
        info.push_back(message("Success", {}, {},
                               "The change moves the address this connection uses; it is applied once this answer "
                               "is sent, not as a trial" + why + ". Reconnect at " + where + "."));
    }
    // The body carries only messages, because the change has not been made yet and the resource
    // would still show the old address.
    ok.body = dump({{"@Message.ExtendedInfo", info}});
    const int wait_s = c.svc.settings.change_wait_s;
    Service *svc = &c.svc;
    // This runs after the function has returned, so the plan and the interface are captured by
    // value and the service by pointer; a reference to the request's context must not get in here.
    // The service has to outlive the sending of the answer.
    ok.after_send = [svc, r, plan, wait_s, trial_s]() {
        ChangeResult res = apply_change(r.ifid, plan.request, plan.interface_changes, plan.global,
                                        plan.global_changes, wait_s, trial_s);
        // The client already has its answer, so the result cannot be reported to it. What is left
        // is to stop waiting for an arrival when the change is not known to be applied, at least
        // in part.
        if (res.kind != ChangeResult::Kind::Applied && res.kind != ChangeResult::Kind::Partial) {
            svc->arrivals.forget(r.ifid);
        }
    };
    return ok;
}

// Goes from the cheap and harmless to the final: judge the body, let the library check the fields,
// then choose between answering first and changing first. The two paths at the end differ because
// a client whose own address moves could not receive an answer sent after the change.
Response patch_interface(Ctx &c)
{
    std::optional<InterfaceRef> ref = interface_of_device(c.params[0]);
    if (!ref) {
        return not_found(c.params[0]);
    }
    PatchInput in;
    if (std::optional<Response> bad = body_object(c.req, in.body)) {
        return *bad;
    }
    // An answer from patch_ncsi ends the PATCH here, and nullopt lets the ordinary change go on.
    // It is also told whether this connection runs over the interface.
    if (std::optional<Response> r =
            patch_ncsi(c, *ref, in.body, serves_connection(addresses_of(ref->device), c.req.local_address))) {
        return *r;
    }
    const std::string &if_match = c.req.header("if-match");
    std::optional<nlohmann::json> now = interface_resource(*ref);
    // An unreadable resource becomes null and does not end the PATCH by itself; only a client that
    // sent If-Match is turned away for it, because its condition cannot be tested.
    in.resource = now.value_or(nlohmann::json());
    if (!if_match.empty()) {
        // The tag is worked out from the resource as it stands now, so a tag taken before somebody
        // else's change no longer passes.
        if (!now || !if_match_passes(if_match, etag_of(dump(*now)))) {
            return error_response(412, "PreconditionFailed");
        }
    }
    // The init calls take the sizes by pointer, which is why these are variables and not sizeof
    // expressions in the call.
    uint16_t size = sizeof in.no_change;
    uint16_t gsize = sizeof in.global_no_change;
    // The judge needs both the settings now and the templates in which every field means "no
    // change". The first failing call stops the rest, and no request has been sent to the daemon
    // yet.
    if (murb_tarmel_ifconfget(ref->ifid, &in.current) != TARMEL_OK ||
        murb_tarmel_ifconfdatainit(&in.no_change, &size) != TARMEL_OK ||
        murb_tarmel_glbconfget(&in.global_now) != TARMEL_OK ||
        murb_tarmel_glbconfdatainit(&in.global_no_change, &gsize) != TARMEL_OK) {
        return error_response(500, "InternalError");
    }
    const toolcommon::KernelLink held = toolcommon::read_kernel_link(ref->device);
    const toolcommon::KernelRoute *gw = held.default_route(AF_INET);
    // Without an IPv4 default route on this device gw is null, and the gateway in force is then
    // the empty string.
    in.v4_gateway_in_force = gw != nullptr ? gw->gateway : std::string();
    PatchPlan plan = judge_patch(in);
    // The judge's faults go out together, so a client can correct the whole body in one round.
    if (!plan.faults.empty()) {
        return error_response(400, plan.faults);
    }
    // The default MAC (ff:ff:ff:ff:ff:ff) where none is recorded would
    // change nothing: refused with why, as in every front end.
    static constexpr uint8_t DEFAULT_MAC[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    if (plan.interface_changes && std::memcmp(plan.request.ifDev.au8MAC, DEFAULT_MAC, 6) == 0) {
        // An empty reason means that the default MAC can be used here, and the PATCH goes on.
        if (std::string why = toolcommon::default_mac_refusal(ref->ifid); !why.empty()) {
            // The reason starts the sentence, so its first letter is raised. The string is not
            // empty here, and the cast is needed because toupper is undefined for negative char
            // values.
            why[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(why[0])));
            return error_response(400, std::vector<nlohmann::json> {message(
                                           "PropertyValueIncorrect", {"MACAddress", "FF:FF:FF:FF:FF:FF"},
                                           "/MACAddress", why + ".")});
        }
    }
    // The library's check of every field, before anything is sent.
    if (plan.interface_changes) {
        // The check takes a pointer it could write through, so it gets a copy and the plan reaches
        // the daemon exactly as it was judged.
        TARMEL_IFCONF probe = plan.request;
        if (uint32_t st = murb_tarmel_ifconfcheck(ref->ifid, &probe); st != TARMEL_OK) {
            return refusal(st, "", in.body);
        }
    }
    // A valid body may ask for nothing new. It is answered with the resource as it is, read
    // afresh, and the daemon is not troubled.
    if (!plan.interface_changes && !plan.global_changes) {
        std::optional<nlohmann::json> now = interface_resource(*ref);
        return now ? json_answer(c.req, *now) : error_response(500, "InternalError");
    }
    const int wait_s = c.svc.settings.change_wait_s;
    const Request req = c.req;
    const InterfaceRef r = *ref;
    // Taken once and passed on, so the test below and the awaited arrival rest on the same list of
    // old addresses.
    const std::vector<std::string> before = addresses_of(r.device);
    // Both conditions are needed: moving the address of another interface does not cut this client
    // off, so it can wait for the real outcome.
    if (plan.moves_addresses && serves_connection(before, c.req.local_address)) {
        return moving_answer(c, r, plan, in.no_change, before);
    }
    Response later;
    later.lane = Lane::Change;
    // The lambda outlives this function, so it holds copies of everything it uses. The waiting
    // happens inside it, and the continuation it returns only hands over the finished answer.
    later.offload = [req, r, plan, wait_s, body = in.body]() -> Continuation {
        // Without TrialSeconds there is no trial here: TRIAL_DEFAULT_S is meant for changes that
        // hit the client's own connection, which have left by moving_answer.
        ChangeResult res = apply_change(r.ifid, plan.request, plan.interface_changes, plan.global,
                                        plan.global_changes, wait_s, plan.trial_seconds.value_or(0));
        Response answer = outcome_answer(req, r, res, body);
        return [answer]() { return answer; };
    };
    return later;
}

} // namespace

// Reading needs only a login, while the PATCH and both trial actions need ConfigureManager. The
// collection forms its member links from device names, and those names are what the handlers
// resolve again from the path.
void add_ethernet_interfaces(Service &svc)
{
    svc.router.add(INTERFACES_URI, "GET", Privilege::Login, [](Ctx &c) {
        std::vector<std::string> members;
        for (const InterfaceRef &r : interfaces_in_force()) {
            members.push_back(std::string(INTERFACES_URI) + "/" + r.device);
        }
        return json_answer(c.req, collection(INTERFACES_URI, "#EthernetInterfaceCollection.EthernetInterfaceCollection",
                                             "Ethernet Network Interface Collection", members));
    });
    svc.router.add(std::string(INTERFACES_URI) + "/<id>", "GET", Privilege::Login, [](Ctx &c) {
        std::optional<InterfaceRef> ref = interface_of_device(c.params[0]);
        // A device that is unknown and one whose resource cannot be read both end in the same 404.
        std::optional<nlohmann::json> j = ref ? interface_resource(*ref) : std::nullopt;
        return j ? json_answer(c.req, *j) : not_found(c.params[0]);
    });
    svc.router.add(std::string(INTERFACES_URI) + "/<id>", "PATCH", Privilege::ConfigureManager, patch_interface);
    svc.router.add(std::string(INTERFACES_URI) + "/<id>/Actions/Oem/" + (OEM_CONFIRM + 1), "POST",
                   Privilege::ConfigureManager, [](Ctx &c) { return trial_action(c, true); });
    svc.router.add(std::string(INTERFACES_URI) + "/<id>/Actions/Oem/" + (OEM_CANCEL + 1), "POST",
                   Privilege::ConfigureManager, [](Ctx &c) { return trial_action(c, false); });
    add_ncsi_actions(svc);
}

} // namespace redfish
