// The BMC's network mode on Managers/bmc (Oem.Tarmel.NetworkMode: the mode
// in force, the enabled and supported ones by name and meaning) and the
// interface that owns the default route (Oem.Tarmel.DefaultRouteOwner);
// PATCH of Oem.Tarmel.NetworkMode.InterfaceMode switches, as a trial when
// it moves the interface the client is connected through; PATCH of
// Oem.Tarmel.DefaultRouteOwner names another owner. The daemon makes both
// on the service's behalf (daemon_setting.hpp).
#include "network_mode.hpp"
#include "port_forwarding.hpp"



#include "change.hpp"
#include "daemon_answer.hpp"
#include "daemon_setting.hpp"
#include "daemon_state.hpp"
#include "errors.hpp"
#include "ethernet_view.hpp"
#include "field_rules.hpp"
#include "ini_view.hpp"
#include "kernel_state.hpp"
#include "mode_words.hpp"
#include "net_modes.hpp"
#include "service.hpp"
#include "shared_segment.hpp"
#include "status_names.hpp"
#include "trial_action.hpp"
#include "trial_client.hpp"
#include "values.hpp"

namespace redfish {
namespace {

// Reads go through manager_oem and manager_actions, which build their JSON afresh from the mode
// list, the configuration and the daemon's report. A PATCH is checked as a whole first, its faults
// gathered into one answer, and only then is the daemon asked for the change. That request
// normally runs as an offloaded job whose answer shows the resource after the change; a mode
// switch that would cut the client's own connection is answered first and made after the send. The
// trial such a switch starts is ended by the confirm and cancel actions, and add_network_mode ties
// all of this to its routes.
constexpr const char *MANAGER_URI = "/redfish/v1/Managers/bmc";
// A switch that moves the client's interface is a trial of this length,
// unless the client names one.
constexpr int MODE_TRIAL_DEFAULT_S = 120;

// The address interface 1 of net mode n will have, from net_config.ini:
// "192.168.10.41", "an address from DHCP", or "" when unknown.
std::string answer_address(int n)
{
    uint8_t cfg = 0;
    // The mode and interface number lead to a configuration ID, which names the section to read. A
    // failed lookup or an ID of 0 leaves no section, so the address counts as unknown.
    if (murb_tarmel_getConfigID(n, 1, &cfg) != TARMEL_OK || cfg == 0) {
        return {};
    }
    const toolcommon::IniView ini = toolcommon::read_ini(NET_CONFIG_PATH);
    // The values are keyed by section and name in one string: configuration ID 3 gives
    // ifconfig-3:ifconfig_v4_addr.
    const std::string section = "ifconfig-" + std::to_string(cfg) + ":";
    auto opt = ini.values.find(section + "ifconfig_v4_dhcp_opt");
    auto addr = ini.values.find(section + "ifconfig_v4_addr");
    // DHCP is tested before the address, since a static address may still stand in the section
    // while DHCP is on. The flag is searched for within the value, so other words may stand beside
    // it.
    if (opt != ini.values.end() && opt->second.find("v4_dhcp_en") != std::string::npos) {
        return "an address from DHCP";
    }
    return addr != ini.values.end() && !toolcommon::empty_v4(addr->second) ? addr->second : std::string();
}

// The connection's own address is on an interface of the mode in force.
bool client_on_an_interface(std::string local)
{
    if (local.rfind("::ffff:", 0) == 0 && local.find('.') != std::string::npos) {
        local = local.substr(7);
    }
    // The addresses are those the kernel holds now, not the configured ones, so a DHCP lease
    // counts too. A connection over loopback matches none of them and gives false.
    for (const InterfaceRef &r : interfaces_in_force()) {
        for (const toolcommon::KernelAddress &a : toolcommon::read_kernel_link(r.device).addresses) {
            if (toolcommon::same_address(a.address, local)) {
                return true;
            }
        }
    }
    return false;
}

// The switch, made by the daemon; a trial of trial_s seconds (0: none).
toolcommon::ControlReply ask_mode_switch(uint8_t interface_mode, int trial_s)
{
    // The daemon takes the arguments as decimal text in this order, mode then seconds. to_string
    // promotes the uint8_t to int, so mode 2 is sent as the digit 2 and not as a control
    // character.
    const std::string args[] = {std::to_string(interface_mode), std::to_string(trial_s)};
    return toolcommon::ask_daemon_setting("mode", args);
}

// For a check that ends the request at once with a single message; patch_manager gathers its body
// faults in a vector instead, so that the client sees them together.
Response bad(const char *id, std::vector<std::string> args, const std::string &ptr, const std::string &resolution = {})
{
    return error_response(400, std::vector<nlohmann::json> {message(id, std::move(args), ptr, resolution)});
}

// Builds the list of choices for error texts. A net mode that several interface modes lead to
// contributes each of their names, and with nothing enabled the text reads "none" instead of
// leaving a gap in the sentence.
std::string modes_named(const std::vector<toolcommon::NetModeEntry> &modes)
{
    std::string out;
    for (const toolcommon::NetModeEntry &m : modes) {
        for (uint32_t id : m.interface_modes) {
            if (m.enabled) {
                out += (out.empty() ? "" : ", ") + toolcommon::interface_mode_name(id);
            }
        }
    }
    return out.empty() ? "none" : out;
}

// PATCH of Oem.Tarmel.DefaultRouteOwner: a link to a member of the mode in
// force. The daemon records it and moves the route at once. Never a trial:
// the replies to a client connected to an address of the BMC leave by
// that address's own routing table, whichever interface owns the main
// default route, so the move cuts no client off.
Response patch_route_owner(Ctx &c, const nlohmann::json &owner, std::optional<long long> trial_s)
{
    const std::string ptr = "/Oem/Tarmel/DefaultRouteOwner";
    // Messages name the property without the leading slash that the JSON pointer needs:
    // Oem/Tarmel/DefaultRouteOwner.
    const std::string prop = ptr.substr(1);
    // The order matters: on a const json, operator[] may only be used for a key that exists, so
    // is_object and contains come first. A size of exactly 1 refuses a link with other members
    // beside it.
    if (!owner.is_object() || owner.size() != 1 || !owner.contains("@odata.id") || !owner["@odata.id"].is_string()) {
        return bad("PropertyValueTypeError", {value_text(owner), prop}, ptr,
                   std::string("Give a link: {\"@odata.id\": \"") + INTERFACES_URI + "/eth0\"}.");
    }
    const std::string id = owner["@odata.id"].get<std::string>();
    std::string names;
    std::optional<InterfaceRef> to;
    // One pass finds the target and collects the device names for the refusal below. The link has
    // to match the URI built here exactly, so one with a trailing slash is not found.
    for (const InterfaceRef &r : interfaces_in_force()) {
        names += (names.empty() ? "" : ", ") + r.device;
        if (id == std::string(INTERFACES_URI) + "/" + r.device) {
            to = r;
        }
    }
    if (!to) {
        return bad("PropertyValueIncorrect", {prop, id}, ptr,
                   "Name a member of the mode in force (" + (names.empty() ? std::string("none") : names) + ").");
    }
    // A TrialSeconds of 0 means no trial and is accepted; only a positive value contradicts what
    // this change can do.
    if (trial_s && *trial_s > 0) {
        return bad("PropertyValueIncorrect", {"Oem/Tarmel/TrialSeconds", std::to_string(*trial_s)},
                   "/Oem/Tarmel/TrialSeconds",
                   "Moving the default route is no trial: a client connected to an address of the BMC is answered "
                   "by that address's own route whichever interface owns the default route. Leave TrialSeconds out.");
    }
    if (!toolcommon::daemon_up()) {
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {"5"}, {},
                                       "The network daemon is not running: nothing was changed.")});
    }
    // The job may run after this call has returned, so it gets its own copy of the request and the
    // plain interface number. The service is passed as a pointer and has to outlive the job.
    const Request req = c.req;
    Service *svc = &c.svc;
    const uint8_t ifid = to->ifid;
    Response later;
    later.lane = Lane::Change;
    // The resource is built only after the daemon has replied, so a successful answer shows the
    // new owner. The continuation returned here does no more work; it hands over the finished
    // answer.
    later.offload = [req, svc, ifid, id, ptr]() -> Continuation {
        const std::string args[] = {std::to_string(ifid)};
        const toolcommon::ControlReply r = toolcommon::ask_daemon_setting("route-owner", args);
        const Response answer = r.ok ? json_answer(req, manager_resource(*svc)) : setting_refusal(r, ptr, id);
        return [answer]() { return answer; };
    };
    return later;
}

// Runs in stages: collect what the body names, resolve the mode, refuse if there is a fault, then
// act. Nothing is changed before the fault check, so a body with one valid and one wrong property
// changes nothing. A body naming only the route owner leaves for patch_route_owner midway, and the
// rest of the function is about the mode.
Response patch_manager(Ctx &c)
{
    nlohmann::json body;
    if (std::optional<Response> r = body_object(c.req, body)) {
        return *r;
    }
    std::vector<nlohmann::json> faults;
    for (auto it = body.begin(); it != body.end(); ++it) {
        // Oem is taken apart below. A key with an @ in it, such as @odata.etag, is an annotation
        // and not a property to set, so it is passed over without a fault.
        if (it.key() == "Oem" || it.key().find('@') != std::string::npos) {
            continue;
        }
        static const char *const READ_ONLY[] = {"@odata.id", "Id", "Name", "Description", "ManagerType", "UUID",
                                                "Status", "EthernetInterfaces", "NetworkProtocol", "HostInterfaces",
                                                "Links", "Actions"};
        bool ro = false;
        for (const char *r : READ_ONLY) {
            ro = ro || it.key() == r;
        }
        faults.push_back(message(ro ? "PropertyNotWritable" : "PropertyUnknown", {it.key()}, "/" + it.key()));
    }
    // These point into body, which therefore must not be changed or go away while they are in use.
    // nullptr means that the property was not named; a JSON null sets the pointer and fails the
    // later type check.
    const nlohmann::json *mode = nullptr;
    const nlohmann::json *owner = nullptr;
    std::optional<long long> trial_s;
    if (body.contains("Oem")) {
        const nlohmann::json &o = body["Oem"];
        // An Oem object without Tarmel is no fault here: the request then ends in PropertyMissing,
        // as no mode was named.
        const nlohmann::json *t = o.is_object() && o.contains("Tarmel") ? &o["Tarmel"] : nullptr;
        if (!o.is_object() || (t != nullptr && !t->is_object())) {
            faults.push_back(message("PropertyValueTypeError", {value_text(o), "Oem"}, "/Oem"));
        } else if (t != nullptr) {
            for (auto it = t->begin(); it != t->end(); ++it) {
                // Only an object is handled here; NetworkMode with any other value falls to the
                // last branch and is reported there as a type error. An empty object names no
                // mode, so the body is treated as if NetworkMode were absent.
                if (it.key() == "NetworkMode" && it->is_object()) {
                    for (auto m = it->begin(); m != it->end(); ++m) {
                        if (m.key() != "InterfaceMode") {
                            faults.push_back(message("PropertyNotWritable", {"Oem/Tarmel/NetworkMode/" + m.key()},
                                                     "/Oem/Tarmel/NetworkMode/" + m.key()));
                        }
                    }
                    if (it->contains("InterfaceMode")) {
                        mode = &(*it)["InterfaceMode"];
                    }
                } else if (it.key() == "TrialSeconds") {
                    const toolcommon::FieldRange &r = toolcommon::TRIAL_RANGE;
                    // Only a JSON integer passes: 120.0 is a float and "120" a string, and both
                    // are type errors. Zero is let through apart from the range because it means
                    // no trial.
                    if (!it->is_number_integer()) {
                        faults.push_back(message("PropertyValueTypeError", {value_text(*it), "Oem/Tarmel/TrialSeconds"},
                                                 "/Oem/Tarmel/TrialSeconds"));
                    } else if (it->get<long long>() != 0 &&
                               (it->get<long long>() < r.lo || it->get<long long>() > r.hi)) {
                        faults.push_back(message("PropertyValueOutOfRange", {value_text(*it), "Oem/Tarmel/TrialSeconds"},
                                                 "/Oem/Tarmel/TrialSeconds",
                                                 "Use 0 (no trial) or a value from " + std::to_string(r.lo) + " to " +
                                                     std::to_string(r.hi) + "."));
                    } else {
                        trial_s = it->get<long long>();
                    }
                } else if (it.key() == "DefaultRouteOwner") {
                    // Its value is checked in patch_route_owner, which is reached only if the rest
                    // of the body has no fault.
                    owner = &*it;
                } else if (it.key() == "PortForwarding") {
                    // A link: its own resource is PATCHed.
                    faults.push_back(message("PropertyNotWritable", {"Oem/Tarmel/PortForwarding"},
                                             "/Oem/Tarmel/PortForwarding"));
                } else if (it.key() != "@odata.type") {
                    const bool ro = it.key() == "NetworkMode";
                    faults.push_back(message(ro ? "PropertyValueTypeError" : "PropertyUnknown",
                                             ro ? std::vector<std::string> {value_text(*it), "Oem/Tarmel/" + it.key()}
                                                : std::vector<std::string> {"Oem/Tarmel/" + it.key()},
                                             "/Oem/Tarmel/" + it.key()));
                }
            }
        }
    }
    uint32_t st = TARMEL_OK;
    const std::vector<toolcommon::NetModeEntry> modes = toolcommon::list_net_modes(&st);
    // -1 means no mode resolved yet. It is an int so that this value stays apart from the mode
    // numbers, which are held in a uint8_t.
    int id = -1;
    if (mode != nullptr) {
        if (!mode->is_string()) {
            faults.push_back(message("PropertyValueTypeError", {value_text(*mode), "Oem/Tarmel/NetworkMode/InterfaceMode"},
                                     "/Oem/Tarmel/NetworkMode/InterfaceMode"));
        } else {
            // Names only: a bare number means two things (see mode_words.hpp).
            const toolcommon::ModeTarget t = toolcommon::mode_target(toolcommon::read_mode_file(), mode->get<std::string>());
            // A target that resolves is not enough: the text must hold a character that is not a
            // digit. "2" is refused even when mode_target knows a mode for it, and the message
            // then lists the names to use.
            const bool named = t.kind == toolcommon::ModeTarget::Kind::Ok &&
                               mode->get<std::string>().find_first_not_of("0123456789") != std::string::npos;
            if (!named) {
                faults.push_back(message("PropertyValueNotInList",
                                         {mode->get<std::string>(), "Oem/Tarmel/NetworkMode/InterfaceMode"},
                                         "/Oem/Tarmel/NetworkMode/InterfaceMode",
                                         "Use one of the enabled modes by name: " + modes_named(modes) + "."));
            } else {
                id = static_cast<int>(t.interface_mode);
            }
        }
    } else if (owner != nullptr && faults.empty()) {
        return patch_route_owner(c, *owner, trial_s);
    } else if (faults.empty()) {
        faults.push_back(message("PropertyMissing", {"Oem/Tarmel/NetworkMode/InterfaceMode"},
                                 "/Oem/Tarmel/NetworkMode/InterfaceMode",
                                 "Name the mode to switch to (" + modes_named(modes) + ")."));
    }
    // This stands after the mode's own checks so that a wrong mode name and the conflict are
    // reported in one answer.
    if (owner != nullptr && mode != nullptr) {
        // A switch changes which interfaces there are: one at a time.
        faults.push_back(message("PropertyValueConflict", {"Oem/Tarmel/DefaultRouteOwner", "Oem/Tarmel/NetworkMode"},
                                 "/Oem/Tarmel/DefaultRouteOwner",
                                 "Switch the mode first, then name the owner of the default route in the new mode."));
    }
    // Past this point mode is not null and id holds a resolved mode, since the paths without a
    // mode have either returned or added a fault.
    if (!faults.empty()) {
        return error_response(400, faults);
    }
    uint8_t now = 0, net_now = 0;
    if (toolcommon::current_mode(&now, &net_now) != TARMEL_OK) {
        return error_response(500, "InternalError");
    }
    // Asking for the mode in force succeeds without the daemon, so repeating a PATCH is harmless
    // and works even while the daemon is down. Interface modes are compared, not net modes:
    // another interface mode of the same net mode still counts as a switch.
    if (now == id) {
        return json_answer(c.req, manager_resource(c.svc));
    }
    // mode_target settles what the name means, not whether the mode can be used here, so the net
    // mode behind it must also be listed as enabled.
    const int target = toolcommon::net_mode_of(static_cast<uint32_t>(id));
    bool available = false;
    for (const toolcommon::NetModeEntry &m : modes) {
        available = available || (m.net_mode == target && m.enabled);
    }
    if (!available) {
        return bad("PropertyValueIncorrect", {"Oem/Tarmel/NetworkMode/InterfaceMode", mode->get<std::string>()},
                   "/Oem/Tarmel/NetworkMode/InterfaceMode",
                   "The mode " + mode->get<std::string>() + " is not enabled here; the enabled modes are " +
                       modes_named(modes) + ".");
    }
    // The daemon is checked before the branch below promises a switch: once that answer has been
    // sent, a refusal can no longer be told to the client.
    if (!toolcommon::daemon_up()) {
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {"5"}, {},
                                       "The network daemon is not running: nothing was changed.")});
    }
    // The daemon records the switch (netmode_conf.ini, the platform store)
    // on this service's behalf: it may not write them itself.
    const uint8_t want = static_cast<uint8_t>(id);
    const std::string name = mode->get<std::string>();
    if (client_on_an_interface(c.req.local_address)) {
        // A switch reloads every interface: the client's connection goes.
        // It gets its answer first; the switch follows as a trial.
        const int s = static_cast<int>(trial_s.value_or(MODE_TRIAL_DEFAULT_S));
        // The lookup is for the target net mode, because the address the client is connected to
        // now belongs to the mode being left.
        const std::string where = answer_address(target);
        Response ok;
        // The text follows s: without TrialSeconds it speaks of a trial of 120 s and how to
        // confirm it, and with TrialSeconds 0 it says that there is none.
        ok.body = dump({{"@Message.ExtendedInfo",
                         {message("Success", {}, {},
                                  "The switch to " + toolcommon::interface_mode_meaning(want) +
                                      " moves the interface this connection uses; it is made once this answer is "
                                      "sent" +
                                      (s > 0 ? ", as a trial of " + std::to_string(s) +
                                                   " s: confirm it from the new mode (POST " + MANAGER_URI +
                                                   "/Actions/Oem/TarmelManager.ConfirmNetworkMode) or it is rolled back"
                                             : std::string(" (not as a trial)")) +
                                      ". Reconnect at " + (where.empty() ? "the address of the new mode" : where) +
                                      ".")}}});
        // The daemon is asked only after the send, or the switch could take the connection down
        // before the answer is out. Its reply has no client to go to; the outcome shows in
        // NetworkMode on the next read.
        ok.after_send = [want, s]() { ask_mode_switch(want, s); };
        return ok;
    }
    const Request req = c.req;
    Service *svc = &c.svc;
    Response later;
    later.lane = Lane::Change;
    // This client keeps its connection, so the switch is a trial only if it asked for one: no
    // TrialSeconds means 0 here, against 120 in the branch above. The mode name is captured as a
    // copy because body is gone when the job runs.
    later.offload = [req, svc, want, name, trial_s]() -> Continuation {
        const toolcommon::ControlReply r = ask_mode_switch(want, static_cast<int>(trial_s.value_or(0)));
        const Response answer = r.ok ? json_answer(req, manager_resource(*svc))
                                     : setting_refusal(r, "/Oem/Tarmel/NetworkMode/InterfaceMode", name);
        return [answer]() { return answer; };
    };
    return later;
}

// POST of ConfirmNetworkMode / CancelNetworkMode: ends the mode's trial.
Response mode_trial_action(Ctx &c, bool confirm)
{
    // Confirm and cancel act on the same trial slot that manager_oem reads for Trial, so what they
    // end is the trial shown there.
    return end_trial_action(c.req, toolcommon::TRIAL_SLOT_MODE, confirm,
                            {confirm ? "ConfirmNetworkMode" : "CancelNetworkMode",
                             "The mode switch is confirmed: it stays.",
                             "The mode switch is cancelled: the mode before it is back."});
}

} // namespace

// Puts together sources that can fail separately. An unknown mode or owner shows as null and a
// trial that is not running leaves Trial out, so the rest of the resource can still be read.
nlohmann::json manager_oem()
{
    nlohmann::json t = {{"@odata.type", OEM_MANAGER_TYPE}};
    uint8_t if_mode = 0, net_mode = 0;
    uint32_t st = toolcommon::current_mode(&if_mode, &net_mode);
    nlohmann::json nm = nlohmann::json::object();
    if (st == TARMEL_OK) {
        nm["InterfaceMode"] = toolcommon::interface_mode_name(if_mode);
        nm["Meaning"] = toolcommon::interface_mode_meaning(if_mode);
        nm["NetMode"] = net_mode;
    } else {
        nm["InterfaceMode"] = nullptr;
        nm["Meaning"] = nullptr;
        nm["NetMode"] = nullptr;
    }
    // Created as an array so that an empty list is written as [] and not as null.
    nlohmann::json list = nlohmann::json::array();
    for (const toolcommon::NetModeEntry &m : toolcommon::list_net_modes(&st)) {
        nlohmann::json names = nlohmann::json::array(), devices = nlohmann::json::array();
        for (uint32_t id : m.interface_modes) {
            names.push_back({{"InterfaceMode", toolcommon::interface_mode_name(id)},
                             {"Meaning", toolcommon::interface_mode_meaning(id)}});
        }
        for (const toolcommon::NetModeDevice &d : m.devices) {
            devices.push_back({{"Name", d.name}, {"Type", d.type}});
        }
        // SwitchWith carries the names that a PATCH of InterfaceMode takes. AnswerAddress is null
        // for the mode in force; for the others it comes from the configuration and is an empty
        // string when unknown.
        list.push_back({{"NetMode", m.net_mode},
                        {"Name", m.name},
                        {"Enabled", m.enabled},
                        {"InForce", m.in_force},
                        {"SwitchWith", names},
                        {"Devices", devices},
                        {"AnswerAddress", m.in_force ? nlohmann::json(nullptr) : nlohmann::json(answer_address(m.net_mode))}});
    }
    nm["Modes"] = list;
    const std::optional<toolcommon::DaemonStatus> report = toolcommon::read_daemon_status();
    // A report can outlast the daemon that made it, so a trial is shown only while the daemon is
    // up to end it.
    if (report && toolcommon::daemon_up()) {
        if (std::optional<toolcommon::RunningTrial> tr = toolcommon::running_trial(*report, toolcommon::TRIAL_SLOT_MODE)) {
            nm["Trial"] = {{"Deadline", iso_time(tr->deadline_ms)}, {"By", tr->tag}};
        }
    }
    t["NetworkMode"] = nm;
    // The owner of the default route: the daemon's word, else none known.
    nlohmann::json owner = nullptr;
    // Without a report the number is 0 for no known owner. The owner stays null unless an
    // interface of the mode in force carries the number.
    const int ifid = report ? report->route_owner() : 0;
    for (const InterfaceRef &r : interfaces_in_force()) {
        if (r.ifid == ifid) {
            // The link has the same form that patch_route_owner compares against, so a client can
            // send back a link it has read; the two must be changed together.
            owner = {{"@odata.id", std::string(INTERFACES_URI) + "/" + r.device}};
        }
    }
    t["DefaultRouteOwner"] = owner;
    t["PortForwarding"] = {{"@odata.id", PFW_URI}};
    return t;
}

// The targets spelled here must equal the paths that add_network_mode registers, or clients
// following them would find no route.
nlohmann::json manager_actions()
{
    const std::string base = std::string(MANAGER_URI) + "/Actions/Oem/";
    return {{"#TarmelManager.ConfirmNetworkMode", {{"target", base + "TarmelManager.ConfirmNetworkMode"}}},
            {"#TarmelManager.CancelNetworkMode", {{"target", base + "TarmelManager.CancelNetworkMode"}}}};
}

void add_network_mode(Service &svc)
{
    // The PATCH and both actions ask for the same privilege, so an account that may start a trial
    // may also confirm or cancel it.
    svc.router.add(MANAGER_URI, "PATCH", Privilege::ConfigureManager, patch_manager);
    svc.router.add(std::string(MANAGER_URI) + "/Actions/Oem/TarmelManager.ConfirmNetworkMode", "POST",
                   Privilege::ConfigureManager, [](Ctx &c) { return mode_trial_action(c, true); });
    svc.router.add(std::string(MANAGER_URI) + "/Actions/Oem/TarmelManager.CancelNetworkMode", "POST",
                   Privilege::ConfigureManager, [](Ctx &c) { return mode_trial_action(c, false); });
}

} // namespace redfish
