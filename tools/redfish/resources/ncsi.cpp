// NC-SI on the EthernetInterface members whose device is an NC-SI device
// in the net mode in force: Oem.Tarmel.NCSI with the channel in force (as
// `tarmelctl ncsi get` reads it), the channels the NC-SI tool lists (as
// `tarmelctl ncsi discover` reads them), the last link test and the limits
// of a channel; PATCH of Oem.Tarmel.NCSI.Channel selects a channel (by
// default only a listed one; through the member's own device only with
// Oem.Tarmel.TrialSeconds 0, as it cannot be a trial), the actions test
// the link and discover.
// Other members carry none of it. The selection, the test and the
// discovery are tarmeld's, made on the service's behalf (ncsi_client.hpp).
#include "ncsi.hpp"

#include <sys/stat.h>

#include <mutex>

#include "daemon_state.hpp"
#include "errors.hpp"
#include "mode_words.hpp"
#include "ncsi_client.hpp"
#include "ncsi_view.hpp"
#include "service.hpp"
#include "status_names.hpp"
#include "trial_client.hpp"
#include "values.hpp"

namespace redfish {
namespace {

using toolcommon::NCSI_CHANNEL_RANGE;
using toolcommon::NCSI_PACKAGE_RANGE;

constexpr const char *NCSI_PTR = "/Oem/Tarmel/NCSI";
constexpr const char *CHANNEL_PTR = "/Oem/Tarmel/NCSI/Channel";

// The last link test this service ran (the test is of the channel in force,
// not of one interface).
struct LinkTest {
    bool known = false;
    bool passed = false;
    long long at_ms = 0;
    std::string by;
};
std::mutex tests_mu;
LinkTest last_test;

nlohmann::json channel_json(uint8_t id)
{
    return {{"Package", toolcommon::ncsi_package_of(id)},
            {"InternalChannel", toolcommon::ncsi_internal_of(id)},
            {"Id", id}};
}

nlohmann::json found_json(const std::vector<TARMEL_NCSICHANNEL> &list, std::optional<uint8_t> in_force)
{
    nlohmann::json out = nlohmann::json::array();
    for (const TARMEL_NCSICHANNEL &c : list) {
        nlohmann::json e = channel_json(c.u8ChannelID);
        e["ToolPackage"] = c.u8Package;
        e["Enabled"] = c.u8ChannelState == 2;
        e["LinkUp"] = c.u8LinkFlag == 1;
        e["InForce"] = in_force && *in_force == c.u8ChannelID;
        out.push_back(e);
    }
    return out;
}

std::string sentence(std::string s)
{
    if (!s.empty()) {
        s[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    }
    return s;
}

// "The NC-SI channel selection was refused (reason): why."
std::string refused_text(const char *what, const toolcommon::NcsiAnswer &a)
{
    return std::string(what) + " was refused (" + toolcommon::status_text(a.code) + ")" +
           (a.why.empty() ? std::string() : ": " + a.why) + ".";
}

// The answer to an operation the library or the daemon refused.
Response refusal(const char *what, const toolcommon::NcsiAnswer &a, const std::string &ptr = {},
                 const std::string &value = {})
{
    if (a.code == TARMEL_E_IF_NOT_READY && !toolcommon::daemon_up()) {
        return error_response(503, std::vector<nlohmann::json> {message(
                                       "ServiceTemporarilyUnavailable", {std::to_string(RETRY_AFTER_S)}, {},
                                       std::string("The network daemon is not running: ") + what +
                                           " was not made (it is made by tarmeld on this service's behalf).")});
    }
    const std::string text = refused_text(what, a);
    if (a.code == TARMEL_E_PERMISSION_DENIED) {
        return error_response(403, std::vector<nlohmann::json> {message("InsufficientPrivilege", {}, {}, text)});
    }
    if (a.code == TARMEL_E_IF_NOT_READY) {
        return error_response(503, std::vector<nlohmann::json> {
                                       message("ServiceTemporarilyUnavailable", {std::to_string(RETRY_AFTER_S)}, {}, text)});
    }
    if (!ptr.empty() && a.code == TARMEL_E_SECTION_UNUSABLE) {
        return error_response(400, std::vector<nlohmann::json> {
                                       message("PropertyValueIncorrect", {ptr.substr(1), value}, ptr, text)});
    }
    return error_response(400, std::vector<nlohmann::json> {message("GeneralError", {}, {}, text)});
}

// The NC-SI device of ref, or the words why it has none.
std::optional<toolcommon::NcsiDevice> ncsi_device(const InterfaceRef &ref, std::string &why)
{
    std::optional<toolcommon::NcsiDevice> d = toolcommon::interface_device(ref.ifid);
    if (!d) {
        why = ref.device + " has no device in the net mode in force";
        return std::nullopt;
    }
    if (!d->ncsi()) {
        why = ref.device + " is a " + d->type() + " device in net mode " + std::to_string(d->net_mode) +
              ", not an NC-SI device";
        return std::nullopt;
    }
    return d;
}

// The member an action is posted to, when its body is none or {} and its
// device is NC-SI; else the answer to give.
std::optional<Response> action_member(Ctx &c, const char *action, InterfaceRef &out)
{
    std::optional<InterfaceRef> ref = interface_of_device(c.params[0]);
    if (!ref) {
        return error_response(404, "ResourceNotFound", {"EthernetInterface", c.params[0]});
    }
    if (std::optional<Response> bad = parameterless_action(c.req, action + 1)) {
        return *bad;
    }
    std::string why;
    if (!ncsi_device(*ref, why)) {
        return error_response(400, std::vector<nlohmann::json> {
                                       message("ActionNotSupported", {action + 1}, {}, sentence(why) + ".")});
    }
    out = *ref;
    return std::nullopt;
}

Response test_action(Ctx &c)
{
    InterfaceRef ref {0, {}};
    if (std::optional<Response> no = action_member(c, OEM_NCSI_TEST, ref)) {
        return *no;
    }
    Response later;
    later.lane = Lane::Change;
    later.offload = [user = c.who.user]() -> Continuation {
        const toolcommon::NcsiAnswer a = toolcommon::ncsi_test_link();
        const long long at = toolcommon::unix_now_ms();
        Response answer;
        if (!a.done) {
            answer = refusal("The NC-SI link test", a);
        } else {
            {
                std::lock_guard<std::mutex> lock(tests_mu);
                last_test = {true, a.passed, at, user};
            }
            const std::string result = a.passed ? "Passed" : "Failed";
            answer.body = dump({{"Result", result},
                                {"Time", iso_time(at)},
                                {"@Message.ExtendedInfo",
                                 {message("Success", {}, {},
                                          "The NC-SI link test ran at " + iso_time(at) + ": it " +
                                              (a.passed ? "passed." : "failed (the NC-SI tool's test did not pass)."))}}});
        }
        return [answer]() { return answer; };
    };
    return later;
}

Response discover_action(Ctx &c)
{
    InterfaceRef ref {0, {}};
    if (std::optional<Response> no = action_member(c, OEM_NCSI_DISCOVER, ref)) {
        return *no;
    }
    const uint8_t ifid = ref.ifid;
    Response later;
    later.lane = Lane::Change;
    later.offload = [ifid]() -> Continuation {
        const toolcommon::NcsiAnswer a = toolcommon::ncsi_discover();
        const long long at = toolcommon::unix_now_ms();
        Response answer;
        if (!a.done) {
            answer = refusal("The NC-SI discovery", a);
        } else {
            uint8_t ch = 0;
            std::optional<uint8_t> in_force;
            if (murb_tarmel_getNCSIChannel(ifid, &ch) == TARMEL_OK) {
                in_force = ch;
            }
            const size_t n = a.total;
            const std::string more = a.channels.size() < n ? " (the network daemon's answer lists the first " +
                                                                 std::to_string(a.channels.size()) + ")"
                                                           : std::string();
            answer.body = dump({{"Found", found_json(a.channels, in_force)},
                                {"Time", iso_time(at)},
                                {"@Message.ExtendedInfo",
                                 {message("Success", {}, {},
                                          "The NC-SI discovery at " + iso_time(at) + " found " + std::to_string(n) +
                                              (n == 1 ? " channel" : " channels") + more + ".")}}});
        }
        return [answer]() { return answer; };
    };
    return later;
}

// The channel a PATCH asks for, judged with the shared rule; faults named
// by their property.
std::optional<uint8_t> judge_channel(const nlohmann::json &n, std::vector<nlohmann::json> &faults, bool &only_listed)
{
    static const char *const READ_ONLY[] = {"Device", "Found", "FoundNote", "ChannelNote", "LastLinkTest", "Limits"};
    const nlohmann::json *channel = nullptr;
    for (auto it = n.begin(); it != n.end(); ++it) {
        const std::string ptr = std::string(NCSI_PTR) + "/" + it.key();
        if (it.key() == "Channel") {
            channel = &*it;
        } else if (it.key() == "OnlyListed") {
            if (!it->is_boolean()) {
                faults.push_back(message("PropertyValueTypeError", {value_text(*it), ptr.substr(1)}, ptr));
            } else {
                only_listed = it->get<bool>();
            }
        } else if (it.key().find('@') == std::string::npos) {
            bool ro = false;
            for (const char *r : READ_ONLY) {
                ro = ro || it.key() == r;
            }
            faults.push_back(message(ro ? "PropertyNotWritable" : "PropertyUnknown", {ptr.substr(1)}, ptr));
        }
    }
    if (channel == nullptr) {
        if (faults.empty()) {
            faults.push_back(message("PropertyMissing", {std::string(CHANNEL_PTR).substr(1)}, CHANNEL_PTR,
                                     "Name the channel: {\"Package\": P, \"InternalChannel\": C}."));
        }
        return std::nullopt;
    }
    if (!channel->is_object()) {
        faults.push_back(message("PropertyValueTypeError", {value_text(*channel), std::string(CHANNEL_PTR).substr(1)},
                                 CHANNEL_PTR));
        return std::nullopt;
    }
    long long part[2] = {-1, -1};
    const std::pair<const char *, const toolcommon::FieldRange *> parts[2] = {{"Package", &NCSI_PACKAGE_RANGE},
                                                                             {"InternalChannel", &NCSI_CHANNEL_RANGE}};
    for (auto it = channel->begin(); it != channel->end(); ++it) {
        if (it.key() != "Package" && it.key() != "InternalChannel" && it.key() != "Id" &&
            it.key().find('@') == std::string::npos) {
            const std::string ptr = std::string(CHANNEL_PTR) + "/" + it.key();
            faults.push_back(message("PropertyUnknown", {ptr.substr(1)}, ptr));
        }
    }
    for (int i = 0; i < 2; ++i) {
        const std::string ptr = std::string(CHANNEL_PTR) + "/" + parts[i].first;
        if (!channel->contains(parts[i].first)) {
            faults.push_back(message("PropertyMissing", {ptr.substr(1)}, ptr));
            continue;
        }
        const nlohmann::json &v = (*channel)[parts[i].first];
        if (!v.is_number_integer()) {
            faults.push_back(message("PropertyValueTypeError", {value_text(v), ptr.substr(1)}, ptr));
            continue;
        }
        const std::string why = toolcommon::ncsi_part_refusal(*parts[i].second, v.get<long long>());
        if (!why.empty()) {
            faults.push_back(message("PropertyValueOutOfRange", {value_text(v), ptr.substr(1)}, ptr,
                                     sentence(why) + "."));
            continue;
        }
        part[i] = v.get<long long>();
    }
    if (part[0] < 0 || part[1] < 0) {
        return std::nullopt;
    }
    const uint8_t id = toolcommon::ncsi_channel_id(static_cast<unsigned>(part[0]), static_cast<unsigned>(part[1]));
    if (channel->contains("Id")) {
        const nlohmann::json &v = (*channel)["Id"];
        if (!v.is_number_integer() || v.get<long long>() != id) {
            const std::string ptr = std::string(CHANNEL_PTR) + "/Id";
            faults.push_back(message("PropertyValueConflict", {ptr.substr(1), std::string(CHANNEL_PTR).substr(1)}, ptr,
                                     "Id is Package and InternalChannel in one byte (" + std::to_string(id) +
                                         " here); leave it out."));
        }
    }
    return id;
}

// What netmode_conf.ini says of one interface in the mode in force: its
// device and its channel. Each costs a load of the file through the
// library (about 0.2 ms), on every GET of every member: kept while the
// file (its identity, size and time of change) and the mode stay the same.
struct ModeFacts {
    std::optional<toolcommon::NcsiDevice> dev;
    uint32_t channel_status = TARMEL_OK;
    uint8_t channel = 0;
};

class ModeFactsCache {
public:
    ModeFacts of(const InterfaceRef &ref)
    {
        struct stat st {};
        uint8_t if_mode = 0;
        const bool known = ::stat(toolcommon::NETMODE_FILE_PATH, &st) == 0 &&
                           murb_tarmel_netmgetmode(&if_mode) == TARMEL_OK && ref.ifid <= TARMEL_MAX_IF;
        std::lock_guard<std::mutex> lock(mu_);
        if (known && !(same(st) && if_mode == if_mode_)) {
            stamp_ = st;
            if_mode_ = if_mode;
            for (std::optional<ModeFacts> &f : facts_) {
                f.reset();
            }
        }
        if (known && facts_[ref.ifid]) {
            return *facts_[ref.ifid];
        }
        ModeFacts f;
        const std::optional<toolcommon::NcsiDevice> d = toolcommon::interface_device(ref.ifid);
        if (d && d->ncsi()) {
            f.dev = d;
            f.channel_status = murb_tarmel_getNCSIChannel(ref.ifid, &f.channel);
        }
        // A read that failed is made again next time.
        if (known && d && f.channel_status == TARMEL_OK) {
            facts_[ref.ifid] = f;
        }
        return f;
    }

private:
    bool same(const struct stat &st) const
    {
        return st.st_dev == stamp_.st_dev && st.st_ino == stamp_.st_ino && st.st_size == stamp_.st_size &&
               st.st_mtim.tv_sec == stamp_.st_mtim.tv_sec && st.st_mtim.tv_nsec == stamp_.st_mtim.tv_nsec &&
               st.st_ctim.tv_sec == stamp_.st_ctim.tv_sec && st.st_ctim.tv_nsec == stamp_.st_ctim.tv_nsec;
    }
    std::mutex mu_;
    struct stat stamp_ {};
    uint8_t if_mode_ = 0xFF;
    std::optional<ModeFacts> facts_[TARMEL_MAX_IF + 1];
};

ModeFactsCache mode_facts;

} // namespace

void add_ncsi(nlohmann::json &j, const InterfaceRef &ref)
{
    const ModeFacts facts = mode_facts.of(ref);
    if (!facts.dev) {
        return;
    }
    const toolcommon::NcsiDevice *dev = &*facts.dev;
    nlohmann::json n;
    n["Device"] = dev->name();
    const uint8_t ch = facts.channel;
    std::optional<uint8_t> in_force;
    const uint32_t st = facts.channel_status;
    if (st == TARMEL_OK) {
        in_force = ch;
        n["Channel"] = channel_json(ch);
        n["ChannelNote"] = nullptr;
    } else {
        const std::string reason = toolcommon::ncsi_refusal_reason(st, toolcommon::NcsiOp::Get);
        n["Channel"] = nullptr;
        n["ChannelNote"] = "Not known (" + toolcommon::status_text(st) + ")" + (reason.empty() ? "" : ": " + reason) + ".";
    }
    const toolcommon::NcsiChannels found = toolcommon::read_ncsi_channels();
    n["Found"] = found_json(found.list, in_force);
    n["FoundNote"] = found.status == TARMEL_OK
                         ? nlohmann::json(nullptr)
                         : nlohmann::json("Not read (" + toolcommon::status_text(found.status) + ")" +
                                          (found.why.empty() ? "" : ": " + found.why) + ".");
    LinkTest t;
    {
        std::lock_guard<std::mutex> lock(tests_mu);
        t = last_test;
    }
    n["LastLinkTest"] = t.known ? nlohmann::json({{"Result", t.passed ? "Passed" : "Failed"},
                                                  {"Time", iso_time(t.at_ms)},
                                                  {"By", t.by}})
                                : nlohmann::json(nullptr);
    n["Limits"] = {{"Package", {{"Minimum", NCSI_PACKAGE_RANGE.lo}, {"Maximum", NCSI_PACKAGE_RANGE.hi}}},
                   {"InternalChannel", {{"Minimum", NCSI_CHANNEL_RANGE.lo}, {"Maximum", NCSI_CHANNEL_RANGE.hi}}}};
    j["Oem"]["Tarmel"]["NCSI"] = n;
    const std::string actions = std::string(INTERFACES_URI) + "/" + ref.device + "/Actions/Oem/";
    j["Actions"]["Oem"][OEM_NCSI_TEST] = {{"target", actions + (OEM_NCSI_TEST + 1)}};
    j["Actions"]["Oem"][OEM_NCSI_DISCOVER] = {{"target", actions + (OEM_NCSI_DISCOVER + 1)}};
}

std::optional<Response> patch_ncsi(Ctx &c, const InterfaceRef &ref, const nlohmann::json &body, bool through_this)
{
    const nlohmann::json *oem = body.contains("Oem") && body["Oem"].is_object() ? &body["Oem"] : nullptr;
    const nlohmann::json *t = oem != nullptr && oem->contains("Tarmel") && (*oem)["Tarmel"].is_object()
                                  ? &(*oem)["Tarmel"]
                                  : nullptr;
    if (t == nullptr || !t->contains("NCSI")) {
        return std::nullopt;
    }
    std::vector<nlohmann::json> faults;
    // A channel change goes on its own: it is no change request of the
    // interface's record, and not a trial.
    for (auto it = body.begin(); it != body.end(); ++it) {
        if (it.key() != "Oem" && it.key().find('@') == std::string::npos) {
            faults.push_back(message("PropertyValueConflict", {it.key(), "Oem/Tarmel/NCSI"}, "/" + it.key(),
                                     "Change the NC-SI channel in a PATCH of its own."));
        }
    }
    for (auto it = oem->begin(); it != oem->end(); ++it) {
        if (it.key() != "Tarmel") {
            faults.push_back(message("PropertyUnknown", {"Oem/" + it.key()}, "/Oem/" + it.key()));
        }
    }
    // TrialSeconds 0 is the sender's explicit "no trial"; any other value
    // asks for a trial the network daemon cannot run for the channel.
    bool no_trial = false;
    for (auto it = t->begin(); it != t->end(); ++it) {
        if (it.key() == "TrialSeconds") {
            if (!it->is_number()) {
                faults.push_back(message("PropertyValueTypeError", {value_text(*it), "Oem/Tarmel/TrialSeconds"},
                                         "/Oem/Tarmel/TrialSeconds"));
            } else if (it->is_number_integer() && it->get<long long>() == 0) {
                no_trial = true;
            } else {
                faults.push_back(message("PropertyValueConflict", {"Oem/Tarmel/TrialSeconds", "Oem/Tarmel/NCSI"},
                                         "/Oem/Tarmel/TrialSeconds",
                                         "An NC-SI channel change is never a trial: the network daemon's trials do "
                                         "not cover it. Leave TrialSeconds out, or give 0 to make it without one."));
            }
        } else if (it.key() != "NCSI" && it.key().find('@') == std::string::npos) {
            faults.push_back(message("PropertyValueConflict", {"Oem/Tarmel/" + it.key(), "Oem/Tarmel/NCSI"},
                                     "/Oem/Tarmel/" + it.key(), "Change the NC-SI channel in a PATCH of its own."));
        }
    }
    std::string why;
    std::optional<toolcommon::NcsiDevice> dev = ncsi_device(ref, why);
    if (!dev) {
        faults.push_back(message("PropertyUnknown", {"Oem/Tarmel/NCSI"}, NCSI_PTR, sentence(why) + "."));
        return error_response(400, faults);
    }
    const nlohmann::json &n = (*t)["NCSI"];
    bool only_listed = true;
    std::optional<uint8_t> want;
    if (!n.is_object()) {
        faults.push_back(message("PropertyValueTypeError", {value_text(n), "Oem/Tarmel/NCSI"}, NCSI_PTR));
    } else {
        want = judge_channel(n, faults, only_listed);
    }
    if (!faults.empty() || !want) {
        return error_response(400, faults);
    }
    const std::string &if_match = c.req.header("if-match");
    if (!if_match.empty()) {
        std::optional<nlohmann::json> now = interface_resource(ref);
        if (!now || !if_match_passes(if_match, etag_of(dump(*now)))) {
            return error_response(412, "PreconditionFailed");
        }
    }
    const std::string value = "{\"Package\": " + std::to_string(toolcommon::ncsi_package_of(*want)) +
                              ", \"InternalChannel\": " + std::to_string(toolcommon::ncsi_internal_of(*want)) + "}";
    uint8_t now_ch = 0;
    const bool now_known = murb_tarmel_getNCSIChannel(ref.ifid, &now_ch) == TARMEL_OK;
    if (now_known && now_ch == *want) {
        std::optional<nlohmann::json> j = interface_resource(ref);
        return j ? json_answer(c.req, *j) : error_response(500, "InternalError");
    }
    if (only_listed) {
        // Judged up front as the library's safe form judges it (exactly
        // this channel ID listed), so the refusal names the field; where
        // this service cannot read the list, the daemon judges alone.
        const toolcommon::NcsiChannels found = toolcommon::read_ncsi_channels();
        bool listed = false;
        for (const TARMEL_NCSICHANNEL &e : found.list) {
            listed = listed || e.u8ChannelID == *want;
        }
        if (found.status == TARMEL_OK && !listed) {
            return error_response(
                400, std::vector<nlohmann::json> {message(
                         "PropertyValueIncorrect", {std::string(CHANNEL_PTR).substr(1), value}, CHANNEL_PTR,
                         "Channel " + toolcommon::ncsi_channel_text(*want) + " is not one the NC-SI tool lists (" +
                             std::to_string(found.list.size()) +
                             " found; DiscoverNCSI lists them). OnlyListed false selects it anyway.")});
        }
    }
    if (through_this && !no_trial) {
        // It would move the connection it came through, and it cannot be a
        // trial: nobody may be locked out by a change they did not mean.
        return error_response(
            400, std::vector<nlohmann::json> {message(
                     "PropertyValueIncorrect", {std::string(CHANNEL_PTR).substr(1), value}, CHANNEL_PTR,
                     "The NC-SI channel of " + ref.device +
                         " carries this connection: changing it moves the connection this request came through, "
                         "and it cannot be a trial (nothing puts the previous channel back). Send it through "
                         "another interface, or say so with \"Oem\": {\"Tarmel\": {\"TrialSeconds\": 0}} to make it "
                         "without one.")});
    }
    const uint8_t ifid = ref.ifid;
    const uint8_t ch = *want;
    if (!toolcommon::daemon_up()) {
        return refusal("The NC-SI channel selection", {false, TARMEL_E_IF_NOT_READY, "", false, {}, 0});
    }
    if (through_this) {
        // The channel carries this connection and the sender said "no
        // trial": the client gets its answer first, then the channel changes. Not a trial: nothing puts the
        // old channel back by itself.
        const std::string text =
            "The NC-SI channel of " + ref.device + " carries this connection: channel " +
            toolcommon::ncsi_channel_text(ch) +
            " is selected once this answer is sent, NOT as a trial (the network daemon's trials do not cover the "
            "NC-SI channel): if the BMC does not answer over it, select " +
            (now_known ? "the previous channel " + toolcommon::ncsi_channel_text(now_ch) +
                             " from another interface or the console ('tarmelctl ncsi set " + std::to_string(ifid) +
                             " " + std::to_string(now_ch) + " safe')."
                       : std::string("a channel that works from another interface or the console (tarmelctl ncsi set)."));
        Response ok;
        ok.body = dump({{"@Message.ExtendedInfo", {message("Success", {}, {}, text)}}});
        ok.header("Warning", "299 - \"The NC-SI channel change is not a trial: nothing puts the previous channel back\"");
        ok.after_send = [ifid, ch, only_listed]() { toolcommon::ncsi_select(ifid, ch, only_listed); };
        return ok;
    }
    const Request req = c.req;
    const InterfaceRef r = ref;
    Response later;
    later.lane = Lane::Change;
    later.offload = [req, r, ch, only_listed, value]() -> Continuation {
        const toolcommon::NcsiAnswer a = toolcommon::ncsi_select(r.ifid, ch, only_listed);
        Response answer;
        if (!a.done) {
            answer = refusal("The NC-SI channel selection", a, CHANNEL_PTR, value);
        } else {
            std::optional<nlohmann::json> j = interface_resource(r);
            answer = j ? json_answer(req, *j) : error_response(500, "InternalError");
        }
        return [answer]() { return answer; };
    };
    return later;
}

void add_ncsi_actions(Service &svc)
{
    svc.router.add(std::string(INTERFACES_URI) + "/<id>/Actions/Oem/" + (OEM_NCSI_TEST + 1), "POST",
                   Privilege::ConfigureManager, test_action);
    svc.router.add(std::string(INTERFACES_URI) + "/<id>/Actions/Oem/" + (OEM_NCSI_DISCOVER + 1), "POST",
                   Privilege::ConfigureManager, discover_action);
}

} // namespace redfish
