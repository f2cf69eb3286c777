// The BMC's EthernetInterfaces: the collection, each member, and PATCH of a
// member (judged whole, then one change request and the daemon's outcome).
#include <arpa/inet.h>

#include "change.hpp"
#include "errors.hpp"
#include "ethernet_view.hpp"
#include "kernel_view.hpp"
#include "patch_judge.hpp"
#include "service.hpp"
#include "status_names.hpp"
#include "values.hpp"

namespace redfish {
namespace {

// Serves the interfaces and carries a PATCH from the request to the network daemon.
// patch_interface resolves the device, checks the body and If-Match, gathers the records in force,
// has judge_patch turn them into a plan, and passes the plan to apply_change. That call runs
// either as offloaded work, whose result outcome_answer turns into the response, or after the
// answer is sent, when the change moves the address the client is using. Refusals from the early
// library check and from the daemon share one path, refusal, which uses property_of to name the
// property at fault.
Response not_found(const std::string &id)
{
    return error_response(404, "ResourceNotFound", {"EthernetInterface", id});
}

// The property a refusal code is about, as a JSON pointer ("" when none).
std::string property_of(uint32_t code)
{
    // The static address pointers name element 0. The six DNS codes, IPv4 and IPv6, share one
    // property without an index, since the code tells a slot in the record and not a position in
    // the client's list.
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
    // An empty pointer makes refusal fall back to a GeneralError that names no property.
    default:
        return {};
    }
}

// 400 for a refusal: the code, its name and the reason.
Response refusal(uint32_t code, const std::string &reason, const nlohmann::json &body)
{
    // With an empty reason the text ends right after the status name, as in "(NAME)."; with one it
    // goes on as "(NAME): reason."
    std::string text = "Refused by the network configuration (" + toolcommon::status_text(code) + ")" +
                       (reason.empty() ? std::string() : ": " + reason) + ".";
    std::string ptr = property_of(code);
    nlohmann::json m;
    // The refused property need not be in the body, because the check covers the whole record.
    // body is const, and its operator[] may only be used on a pointer that exists, so contains
    // comes first and a missing value is reported as null. substr(1) drops the leading slash:
    // "/VLAN/VLANId" is named "VLAN/VLANId" in the message.
    if (!ptr.empty()) {
        nlohmann::json v = body.contains(nlohmann::json::json_pointer(ptr)) ? body[nlohmann::json::json_pointer(ptr)]
                                                                          : nlohmann::json(nullptr);
        m = message("PropertyValueIncorrect", {ptr.substr(1), value_text(v)}, ptr, text);
    } else {
        m = message("GeneralError", {}, {}, text);
    }
    return error_response(400, std::vector<nlohmann::json> {m});
}

// The connection's own address is on the interface.
bool serves_connection(const std::string &device, std::string local)
{
    // An IPv4 connection on an IPv6 socket shows its address in the mapped form. Cutting the seven
    // characters of the prefix leaves the dotted text that the v4 loop compares; without this such
    // a client would not be recognised. The test for a dot leaves a mapped address written in hex
    // to the v6 loop.
    if (local.rfind("::ffff:", 0) == 0 && local.find('.') != std::string::npos) {
        local = local.substr(7);
    }
    // Asks the kernel and not the stored record, so an address that came from DHCP is found as
    // well.
    toolcommon::KernelLink k = toolcommon::read_kernel_link(device);
    for (const auto &a : k.v4) {
        if (a.addr == local) {
            return true;
        }
    }
    for (const auto &a : k.v6) {
        // One IPv6 address can be spelled in several ways, so plain string comparison, as used for
        // IPv4, would miss matches.
        if (toolcommon::same_address(a.addr, local)) {
            return true;
        }
    }
    return false;
}

// The answer once the daemon has spoken.
Response outcome_answer(const Request &req, const InterfaceRef &ref, const ChangeResult &r,
                        const nlohmann::json &body)
{
    switch (r.kind) {
    case ChangeResult::Kind::NoDaemon:
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {"5"}, {},
                                       "The network daemon is not running: nothing was changed.")});
    case ChangeResult::Kind::Refused:
        return refusal(r.code, r.reason, body);
    // Also 503, but unlike NoDaemon the request was handed over and may have taken effect, so the
    // text sends the client to a GET and does not say that nothing was changed.
    case ChangeResult::Kind::Unknown:
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {"5"}, {},
                                       "The change request was handed to the network daemon, but " + r.reason +
                                           ": GET the resource to see what is in force.")});
    case ChangeResult::Kind::Applied:
    case ChangeResult::Kind::Partial:
        break;
    }
    // Read again after the change, so the answer shows what is in force and not what was asked
    // for. If this read fails the client gets 500 although the daemon has already acted.
    std::optional<nlohmann::json> now = interface_resource(ref);
    if (!now) {
        return error_response(500, "InternalError");
    }
    if (r.kind == ChangeResult::Kind::Partial) {
        nlohmann::json info = nlohmann::json::array();
        for (const std::string &p : r.recorded_only) {
            info.push_back(message("PropertyValueModified", {p, "recorded only"}, {},
                                   "The value is kept in the configuration but the kernel does not hold it: " + p +
                                       "."));
        }
        // A partial result may list no property. One general message with the status name is added
        // then, so that the answer still differs from a full success.
        if (info.empty()) {
            info.push_back(message("PropertyValueModified", {"(part of the request)", "recorded only"}, {},
                                   "Part of the change is not in force (" + toolcommon::status_text(r.code) +
                                       (r.reason.empty() ? "" : ": " + r.reason) + ")."));
        }
        (*now)["@Message.ExtendedInfo"] = info;
    }
    return json_answer(req, *now);
}

// The steps go from cheap to binding: everything that can fail without a trace is done before
// apply_change, so an error answered directly from here means that nothing was sent to the daemon.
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
    const std::string &if_match = c.req.header("if-match");
    // The tag is computed from the resource as it is now. A substring search is used, so a header
    // with several tags or a weak prefix matches too. No header, or "*", skips the test; a
    // resource that cannot be read counts as a mismatch.
    if (!if_match.empty() && if_match != "*") {
        std::optional<nlohmann::json> now = interface_resource(*ref);
        if (!now || if_match.find(etag_of(dump(*now))) == std::string::npos) {
            return error_response(412, "PreconditionFailed");
        }
    }
    uint16_t size = sizeof in.no_change;
    uint16_t gsize = sizeof in.global_no_change;
    // Fills the two records in force and the two templates that judge_patch starts from. The init
    // calls take the size by pointer, hence the local variables. The first failure stops the
    // chain, and no half-filled input is judged.
    if (murb_tarmel_ifconfget(ref->ifid, &in.current) != TARMEL_OK ||
        murb_tarmel_ifconfdatainit(&in.no_change, &size) != TARMEL_OK ||
        murb_tarmel_glbconfget(&in.global_now) != TARMEL_OK ||
        murb_tarmel_glbconfdatainit(&in.global_no_change, &gsize) != TARMEL_OK) {
        return error_response(500, "InternalError");
    }
    in.v4_gateway_in_force = toolcommon::read_kernel_link(ref->device).v4_gateway;
    PatchPlan plan = judge_patch(in);
    if (!plan.faults.empty()) {
        return error_response(400, plan.faults);
    }
    // The library's check of every field, before anything is sent.
    if (plan.interface_changes) {
        // The check takes a non-const pointer, so it gets a copy and plan.request stays exactly
        // what is sent later.
        TARMEL_IFCONF probe = plan.request;
        if (uint32_t st = murb_tarmel_ifconfcheck(ref->ifid, &probe); st != TARMEL_OK) {
            return refusal(st, "", in.body);
        }
    }
    // A PATCH that asks for what is already in force is answered with the resource, without
    // involving the daemon.
    if (!plan.interface_changes && !plan.global_changes) {
        std::optional<nlohmann::json> now = interface_resource(*ref);
        return now ? json_answer(c.req, *now) : error_response(500, "InternalError");
    }
    const int wait_s = c.svc.settings.change_wait_s;
    // Copies for the lambdas below, which run after this handler has returned, when c and ref are
    // gone. Capturing either by reference would leave them dangling.
    const Request req = c.req;
    const InterfaceRef r = *ref;
    // Both conditions count: moving addresses on one interface while connected through another
    // takes the normal path below, where the client can wait for the outcome. The kernel is only
    // read when the plan moves addresses.
    if (plan.moves_addresses && serves_connection(r.device, c.req.local_address)) {
        // The client is connected through an address that moves: it gets
        // its answer first, and the change follows once that is flushed.
        // (Where the daemon offers trial changes, this is where one is armed.)
        Response ok;
        ok.body = dump({{"@Message.ExtendedInfo",
                         {message("Success", {}, {},
                                  "The change moves the address this connection uses; it is applied once this "
                                  "answer is sent. Reconnect at the new address and GET the resource.")}}});
        // The result is dropped, as the response has gone out by then; the client learns the
        // outcome from a later GET.
        ok.after_send = [r, plan, wait_s]() {
            apply_change(r.ifid, plan.request, plan.interface_changes, plan.global, plan.global_changes, wait_s);
        };
        return ok;
    }
    Response later;
    later.lane = Lane::Change;
    // The waiting and the building of the answer both happen in the offloaded job, and the
    // continuation only hands over the finished response. body travels along because a refusal
    // quotes the value the client sent.
    later.offload = [req, r, plan, wait_s, body = in.body]() -> Continuation {
        ChangeResult res =
            apply_change(r.ifid, plan.request, plan.interface_changes, plan.global, plan.global_changes, wait_s);
        Response answer = outcome_answer(req, r, res, body);
        return [answer]() { return answer; };
    };
    return later;
}

} // namespace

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
        // An unknown device and a known one whose resource cannot be built both end as 404.
        std::optional<nlohmann::json> j = ref ? interface_resource(*ref) : std::nullopt;
        return j ? json_answer(c.req, *j) : not_found(c.params[0]);
    });
    // Login is enough to read, but a change needs ConfigureManager, which privileges_of lists for
    // the Administrator role alone.
    svc.router.add(std::string(INTERFACES_URI) + "/<id>", "PATCH", Privilege::ConfigureManager, patch_interface);
}

} // namespace redfish
