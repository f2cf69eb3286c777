// set: change requests for an interface or the global record, with an
// optional wait until the daemon has taken the request.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>

#include <sys/socket.h>

#include "ctl.hpp"
#include "field_rules.hpp"
#include "lease_view.hpp"
#include "name_sources.hpp"
#include "session_guard.hpp"
#include "tarmelsvc.h"
#include "trial_client.hpp"

namespace tarmelctl {
namespace {

// One requested change and how to read it back from the record in force.
template <class Record> struct Change {
    // Name of the field in the JSON, such as "mtu". describe also looks up the kernel's view of
    // the field by it, so it has to be the key find_held knows.
    std::string key;
    // Heads the text line of the field and opens its entries in Standing.
    std::string label;
    // Compared as text with what current returns, so both must be worded alike: "on" and "off" for
    // DHCP, "yes" and "no" for flags read through tri_text.
    std::string requested;
    std::function<std::string(const Record &)> current; // empty: cannot be read back
};

// The order of the list is the order in which the fields are reported.
template <class Record> using Changes = std::vector<Change<Record>>;

// A flag that is neither LAN_TRUE nor LAN_FALSE gives "unknown", which matches neither requested
// word, so such a field counts as not in force.
std::string tri_text(uint8_t v)
{
    return v == LAN_TRUE ? "yes" : v == LAN_FALSE ? "no" : "unknown";
}

// How the changes stand once taken: every kernel field as the kernel holds
// it now, the others as the record read back.
struct Standing {
    // Starts true and is cleared by the first field that does not hold; fields that cannot be read
    // back leave it alone.
    bool all_in_force = true;
    int in_force = 0;                       // fields in force
    int fields = 0;                         // fields read back
    std::vector<std::string> not_held;      // "IP Address 192.168.10.41 (kernel: none)"
    std::vector<std::string> recorded_only; // "VLAN ID 100: the kernel has no 802.1q"
};

// The changes as text lines and, for JSON, as the array "changes". now is
// the record read back after the daemon took the request, or null; held the
// kernel fields of that record judged against the kernel read now.
template <class Record>
Node describe(const Changes<Record> &changes, const Record *now, const std::vector<toolcommon::HeldField> &held,
              Standing *standing)
{
    // n gathers the text lines and list the JSON objects; both are filled in one pass so that they
    // tell the same story.
    Node n = Node::object();
    Node list = Node::array();
    Standing st;
    for (const auto &c : changes) {
        Node item = Node::object();
        item.set("field", "", Node::text(c.key));
        item.set("requested", "", Node::text(c.requested));
        std::string shown = c.requested;
        // Without a record read back there is nothing to judge, so the kernel view is not looked
        // up either.
        const toolcommon::HeldField *h = now != nullptr ? toolcommon::find_held(held, c.key) : nullptr;
        if (now == nullptr) {
            shown += " (requested)";
        } else if (!c.current) {
            // null means unknown, as opposed to false. Such a field is counted neither in fields
            // nor in in_force.
            item.set("in_force", "", Node::null());
            shown += " (taken)";
        } else {
            std::string cur = c.current(*now);
            // same_address compares every kind of field here, words and numbers as well as
            // addresses.
            bool same = same_address(cur, c.requested);
            item.set("current", "", Node::text(cur));
            // The record is judged first and the kernel only if the record holds the request. For
            // MTU 1400 with 1500 in the record the line reads "requested 1400, configured 1500
            // (not in force)".
            if (!same) {
                shown = "requested " + c.requested + ", configured " + cur + " (not in force)";
            } else if (h != nullptr && h->held.held == toolcommon::Held::No) {
                // The record agrees but the kernel does not, so the field must stop counting as in
                // force in the totals below.
                same = false;
                shown = "requested " + c.requested + ", the kernel holds " + h->held.kernel + " (not in force)";
                st.not_held.push_back(c.label + " " + c.requested + " (kernel: " + h->held.kernel + ")");
            } else if (h != nullptr && h->held.held == toolcommon::Held::RecordedOnly) {
                // Recorded only also counts as not in force, but goes into its own list because
                // submit words the result differently for it.
                same = false;
                shown = c.requested + " (recorded only: " + h->held.why + ")";
                st.recorded_only.push_back(c.label + " " + c.requested + ": " + h->held.why);
            } else {
                shown = c.requested + " (in force)";
            }
            // With an address in force and a VLAN ID recorded only, this ends at fields 2,
            // in_force 1 and all_in_force false.
            st.all_in_force = st.all_in_force && same;
            ++st.fields;
            st.in_force += same ? 1 : 0;
            item.set("in_force", "", Node::boolean(same));
            // Fields without a kernel view are judged by the record alone and carry neither of
            // these keys.
            if (h != nullptr) {
                item.set("held", "", Node::text(held_word(h->held.held)));
                item.set("kernel", "", Node::text(h->held.kernel));
            }
        }
        list.push(item);
        n.set_text(c.label, Node::text(shown));
    }
    n.set_hidden("changes", list);
    if (standing != nullptr) {
        *standing = st;
    }
    return n;
}

std::vector<std::string> daemon_lines(const LogTail &tail)
{
    // Looked up once per process; it serves to leave out the lines this tool logs itself.
    static const std::string self = own_process_name();
    std::vector<std::string> out;
    for (const LogLine &l : tail.lines()) {
        // The daemon's own sentences ("tarmeld - ..."), without the library's
        // lines in its process (they name internal functions) and the
        // requested-change report its validation writes.
        static constexpr std::string_view OWN = "tarmeld - ";
        const std::string &m = l.message;
        // rfind with position 0 is a test for the prefix. The line "tarmeld - link up" logged by
        // process tarmeld comes out as "tarmeld: link up".
        if (l.process != self && m.rfind(OWN, 0) == 0) {
            out.push_back(l.process + ": " + m.substr(OWN.size()));
        }
    }
    // Keeps the newest ten: of 13 lines the first 3 are dropped.
    if (out.size() > 10) {
        out.erase(out.begin(), out.end() - 10);
    }
    return out;
}

// Who a refusal is about: the field a status code names and its value
// ("MTU 9000"), kept per request.
struct Subject {
    // The code the library returns when it refuses this field; refusal_message searches by it.
    uint32_t status;
    std::string text;
    std::string name = {}; // a host or domain name, for the rule it breaks
};
using Subjects = std::vector<Subject>;

// Finds the subject that belongs to the status and builds one sentence from its text, the reason
// and the allowed values. A status without a subject is reported as "the request was refused".
std::string refusal_message(uint32_t st, const Subjects &subjects)
{
    std::string who, name;
    for (const Subject &s : subjects) {
        // The first match wins, so a request should list a status once only.
        if (s.status == st) {
            who = s.text;
            name = s.name;
            break;
        }
    }
    std::string msg = (who.empty() ? std::string("the request was") : who) + " refused (" + status_text(st) + ")";
    std::string allowed = allowed_text(st);
    std::string why = status_explained(st, "murb_tarmel_ifconfset");
    // For names the general explanation is replaced by the rule this very name breaks, which is
    // why Subject carries the bare name beside its text.
    if (st == TARMEL_E_GLB_HOSTNAME || st == TARMEL_E_GLB_DOMAIN) {
        why = name_rule_broken(name, st == TARMEL_E_GLB_HOSTNAME);
    }
    if (!why.empty()) {
        msg += ": " + why;
    }
    if (!allowed.empty()) {
        // With a reason the sentence ends in ": reason; allowed values"; without one it ends in ":
        // allowed values".
        msg += (why.empty() ? ": allowed " : "; allowed ") + allowed;
    }
    return msg;
}

// The daemon's own outcome of the request, as a line of the report;
// nothing_in_force: no field of it is in force (all recorded only).
void report_outcome(Node &result, const DaemonOutcome &o, bool nothing_in_force)
{
    Node n = Node::object();
    n.set("seq", "", Node::integer(o.seq));
    n.set("result", "", Node::text(o.result));
    n.set("code", "", Node::text(hex(o.status())));
    n.set("reason", "", Node::text(o.reason));
    Node parts = Node::array();
    for (const std::string &p : o.recorded_only) {
        parts.push(Node::text(p));
    }
    n.set("recorded_only", "", parts);
    // The key is left out when there is no trial, so its presence alone says there was one.
    if (!o.trial.empty()) {
        n.set("trial", "", Node::text(o.trial));
    }
    std::string code = o.status() == TARMEL_OK ? std::string() : " (" + status_text(o.status()) + ")";
    // Any result other than "applied" and "refused" is treated as partial. nothing_in_force then
    // separates a change that is merely recorded from one that took effect in part.
    std::string shown = o.result == "applied"   ? std::string("applied")
                        : o.result == "refused" ? "refused" + code
                        : nothing_in_force      ? "recorded only, not in force" + code
                                                : "partly applied" + code;
    // A reason given with "applied" stays in the JSON but is left out of the text line.
    if (!o.reason.empty() && o.result != "applied") {
        shown += ": " + o.reason;
    }
    result.set("outcome", "Daemon Outcome", n.shown(shown));
    if (!o.recorded_only.empty()) {
        result.set_text("Recorded Only", parts);
    }
    if (!o.trial.empty()) {
        result.set_text("Trial State", Node::text(o.trial));
    }
}

// Send, optionally wait, and report. send() returns the library status;
// held_of() judges the kernel fields of the record read back.
template <class Record>
int submit(const Ctx &ctx, const char *operation, const char *reread_operation, Node head, uint16_t bit,
           const Changes<Record> &changes, const Subjects &subjects, int ifid,
           const std::function<uint32_t()> &send, const std::function<uint32_t(Record *)> &reread,
           const std::function<std::vector<toolcommon::HeldField>(const Record &)> &held_of,
           const std::optional<toolcommon::ControlReply> *arm = nullptr)
{
    // Must exist before the request is sent: daemon_lines later reads from it what was logged
    // since this point.
    LogTail tail;
    // Taken before sending, so that await_outcome can tell the outcome of this request from
    // earlier ones. Without --wait no outcome is looked for and 0 will do.
    long long start_seq = ctx.opt.wait ? daemon_seq() : 0;
    // Starts ahead of the wait for an earlier request, so that time counts against the timeout for
    // the outcome too.
    auto began = std::chrono::steady_clock::now();
    // One request at a time: while an earlier one is not taken, nothing is
    // sent (the library would wait about 30 s and then fail).
    if (!wait_taken(0xFFFF, 0xFFFFFFFFu, ctx.opt.timeout_s, nullptr)) {
        return busy(ctx, ctx.opt.timeout_s);
    }
    uint32_t st = send();
    // send() fills the caller's optional when it arms a trial, so it can be looked at only now. It
    // is tested ahead of st so that the daemon's own words are reported.
    if (arm != nullptr && *arm && !(*arm)->ok) {
        return ctx.error("the trial was refused: " + (*arm)->text + " (" + status_text((*arm)->code) +
                         "); nothing was sent" +
                         (ctx.opt.trial_why.empty() ? "" : " (made a trial as " + ctx.opt.trial_why +
                                                               "; --no-trial makes the change without one)"));
    }
    if (st == TARMEL_E_SHM) {
        // The segment was there a moment ago: the hand-over stayed busy.
        return busy(ctx, ctx.opt.timeout_s);
    }
    // Any other status is a refusal of the request itself, worded with the value the code belongs
    // to.
    if (st != TARMEL_OK) {
        return ctx.refused(operation, st, refusal_message(st, subjects));
    }
    Node result = Node::object();
    result.merge(head);
    result.set_hidden("sent", Node::boolean(true));
    if (arm != nullptr && *arm) {
        // An ifid of 0 stands for the global record, here and in the search for the outcome.
        const std::string target = ifid == 0 ? "global" : std::to_string(ifid);
        result.set("trial_seconds", "Trial", Node::integer(ctx.opt.trial_s).shown(trial_line(ctx, target)));
        if (!ctx.opt.trial_why.empty()) {
            result.set_hidden("trial_why", Node::text(ctx.opt.trial_why));
        }
    }
    if (!ctx.opt.wait) {
        // null, because without waiting it is not known whether the daemon took the request; the
        // waiting path sets true or false here.
        result.set_hidden("taken", Node::null());
        result.set("request", "Request", Node::text("sent").shown("sent to the daemon (--wait follows it)"));
        result.merge(describe<Record>(changes, nullptr, {}, nullptr));
        return ctx.ok(result);
    }
    long waited = 0;
    // Waits for the bit of this request alone, whereas the wait before the send covered all of
    // them.
    bool taken = wait_taken(bit, 0, ctx.opt.timeout_s, &waited);
    result.set_hidden("taken", Node::boolean(taken));
    result.set_hidden("waited_ms", Node::integer(waited));
    if (!taken) {
        // No record is passed, so every field is shown as requested and none is judged.
        result.merge(describe<Record>(changes, nullptr, {}, nullptr));
        return still_pending(ctx, result);
    }
    // What is left of the timeout in milliseconds. With a timeout of 30 s and 4 s spent this is
    // 26000, which the clamp below cuts to 2000; with 5 s and 5.3 s spent it is -300, which
    // becomes 0.
    long left_ms = static_cast<long>(ctx.opt.timeout_s) * 1000 -
                   static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - began)
                                         .count());
    std::optional<DaemonOutcome> found = await_outcome({start_seq, ifid == 0 ? "global" : "interface", ifid, 0,
                                                        REQUEST_TAG},
                                                       static_cast<int>(std::clamp(left_ms, 0L, 2000L)));
    // A missing outcome is not an error. The empty one put in its place must not be interpreted,
    // so every use of its result below first checks published.
    const bool published = found.has_value();
    const DaemonOutcome outcome = found.value_or(DaemonOutcome {});
    Record now {};
    // Read after the daemon has taken the request, so this is the record as it stands now and not
    // the one that was sent.
    st = reread(&now);
    if (st != TARMEL_OK) {
        return ctx.fail(reread_operation, st, "the request was taken; the record in force could not be read back");
    }
    // The kernel read now decides each kernel field; the daemon's outcome
    // and the record read back the rest.
    Standing standing;
    Node rep = describe<Record>(changes, &now, held_of(now), &standing);
    // Two witnesses have to agree: every field that can be read back holds, and the daemon, if it
    // published an outcome, said "applied". Without an outcome the fields decide alone.
    bool in_force = standing.all_in_force;
    if (published) {
        in_force = in_force && outcome.result == "applied";
    }
    // Partial either because the daemon says so, or because fields are recorded only while the
    // kernel contradicts none.
    const bool partly = (published && outcome.result == "partial") ||
                        (standing.not_held.empty() && !standing.recorded_only.empty());
    // Nothing of it in force: every field recorded only (a VLAN on a kernel
    // without 802.1q), whatever the daemon called it.
    const bool recorded_only = !in_force && partly && standing.fields > 0 && standing.in_force == 0 &&
                               standing.not_held.empty();
    // The order is needed: recorded_only implies partly, so it has to be asked first. A VLAN whose
    // enable flag and ID are both recorded only has fields 2 and in_force 0 and gets the second
    // text.
    const char *state = in_force        ? "taken by the daemon, in force"
                        : recorded_only ? "taken by the daemon, recorded only, not in force"
                        : partly        ? "taken by the daemon, partly in force"
                                        : "taken by the daemon, NOT in force";
    result.set("request", "Request", Node::text("taken").shown(state));
    result.set_hidden("in_force", Node::boolean(in_force));
    result.set_hidden("recorded_only", Node::boolean(recorded_only));
    if (published) {
        report_outcome(result, outcome, recorded_only);
    }
    result.merge(rep);
    // The only successful end of the waiting path; everything below builds the message for
    // ctx.not_ok.
    if (in_force) {
        return ctx.ok(result);
    }
    std::string msg;
    // The branches go from the most specific cause to the least. Only the first that fits writes
    // the opening sentence.
    if (recorded_only) {
        msg = "the change is recorded only, not in force: this system cannot put it into effect";
        for (const std::string &r : standing.recorded_only) {
            msg += "\n  recorded only: " + r;
        }
    } else if (published && outcome.result != "applied") {
        msg = outcome.result == "partial"
                  ? "the change is not in force in full: the daemon applied part of it" +
                        (outcome.status() == TARMEL_OK ? std::string() : " (" + status_text(outcome.status()) + ")")
                  : "the change is not in force: the daemon refused it (" + status_text(outcome.status()) + ")";
        // The reason is optional and is added for a partial outcome as well as for a refusal.
        if (!outcome.reason.empty()) {
            msg += ": " + outcome.reason;
        }
        for (const std::string &p : outcome.recorded_only) {
            msg += "\n  recorded only: " + p;
        }
    } else if (!standing.not_held.empty()) {
        // Reached when the daemon said "applied" or published nothing, yet the kernel was read and
        // disagrees.
        msg = "the change is not in force: the kernel does not hold it";
    } else if (!standing.recorded_only.empty()) {
        msg = "the change is not in force in full";
        for (const std::string &r : standing.recorded_only) {
            msg += "\n  recorded only: " + r;
        }
    } else {
        // What remains is a record that does not hold the requested value, with no word from the
        // daemon or the kernel as to why.
        msg = "the change is not in force (the daemon refused or altered it)";
    }
    // Added after whichever branch ran, so the fields the kernel lacks are named even when the
    // daemon's outcome opened the message.
    for (const std::string &h : standing.not_held) {
        msg += "\n  the kernel does not hold " + h;
    }
    // The daemon's own lines since the request, for the details.
    Node log_node = Node::array();
    for (const std::string &l : daemon_lines(tail)) {
        log_node.push(Node::text(l));
        // The log lines join the message only when no outcome was published, since they are then
        // the one hint at the cause. With JSON they are in daemon_log in any case.
        if (!ctx.opt.json && !published) {
            msg += "\n  " + l;
        }
    }
    result.set_hidden("daemon_log", log_node);
    return ctx.not_ok(result, msg);
}

// Every request goes through the daemon: without one it is refused at once.
int no_daemon(const Ctx &ctx)
{
    // -1 means go on. Callers stop on any value from 0 up and return it as their own result.
    if (daemon_up()) {
        return -1;
    }
    return ctx.error("the daemon is not running: nothing was sent (start tarmeld first)");
}

// lo and hi count the whole argument list with args[0] in it, so "3 mtu 1500" counts as 3. It has
// to run before args[2] is touched.
void need(const Args &args, size_t lo, size_t hi, const char *usage)
{
    if (args.size() < lo || args.size() > hi) {
        throw UsageError(std::string("usage: tarmelctl set ") + usage);
    }
}

using IfChanges = Changes<TARMEL_IFCONF>;

// Turns the command line into three things: the request record, the changes to verify afterwards
// and the subjects for a refusal. All three must be kept in step when a setting is added. The
// checks that need the daemon or the record in force follow, and submit does the rest.
int set_interface(const Ctx &ctx, const Args &args)
{
    uint8_t id = parse_ifid(args[0]);
    // args[1] is read next, so its absence has to be caught here.
    if (args.size() < 2) {
        throw UsageError("set IF: what to set is missing (ipv4, ipv6, link, mtu, vlan, mac, dns)");
    }
    const std::string &what = args[1];
    TARMEL_IFCONF req {};
    uint16_t size = sizeof req;
    // Sets every field to its leave-unchanged value. The branches below then write just what was
    // asked for, and the rest of the interface keeps its settings.
    uint32_t st = murb_tarmel_ifconfdatainit(&req, &size);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_ifconfdatainit", st);
    }
    IfChanges ch;
    Subjects who;
    // Set when the new subnet needs a look at the gateway in force.
    std::string check_gw_addr, check_gw_mask;
    // Reads back bit 0x80 of the DHCP byte in the words the changes use, "on" and "off".
    auto dhcp_of = [](const TARMEL_IFCONF &r) { return std::string((r.ifIPv4.DHCP & 0x80) != 0 ? "on" : "off"); };

    if (what == "ipv4") {
        need(args, 3, 5, "IF ipv4 ADDR/PREFIX [gw GW|none] | dhcp | static | on | off");
        if (args[2] == "on" || args[2] == "off") {
            // The outer check allows up to 5 arguments for the gateway form; the one-word forms
            // narrow that to exactly 3.
            need(args, 3, 3, "IF ipv4 on | off");
            bool on = args[2] == "on";
            req.ifIPv4.u8Enabled = on ? LAN_TRUE : LAN_FALSE;
            ch.push_back({"ipv4.enabled", "IPv4 Enable", on ? "yes" : "no",
                          [](const TARMEL_IFCONF &r) { return tri_text(r.ifIPv4.u8Enabled); }});
        } else if (args[2] == "dhcp") {
            need(args, 3, 3, "IF ipv4 dhcp");
            req.ifIPv4.DHCP = 0x80;
            // The mask marks which bit of DHCP the request speaks about. Without it a value of 0
            // could not be told apart from a field left alone, which is what switching DHCP off
            // relies on.
            req.ifIPv4.DHCPMask = 0x80;
            ch.push_back({"ipv4.dhcp", "DHCP", "on", dhcp_of});
        } else if (args[2] == "static") {
            need(args, 3, 3, "IF ipv4 static");
            // DHCP off, keeping the address in force: the lease's becomes
            // the static one (as IPMI's ip_addr_src static does); without
            // a lease the configured static address stays.
            req.ifIPv4.DHCP = 0;
            req.ifIPv4.DHCPMask = 0x80;
            ch.push_back({"ipv4.dhcp", "DHCP", "off", dhcp_of});
            TARMEL_IFCONF cur {};
            std::optional<toolcommon::LeasedV4> lease;
            // A lease is looked up only if the record in force has DHCP on. If the read fails or
            // DHCP is already off, the request just clears the flag and leaves the address alone.
            if (murb_tarmel_ifconfget(id, &cur) == TARMEL_OK && (cur.ifIPv4.DHCP & 0x80) != 0) {
                lease = toolcommon::leased_v4(id);
            }
            if (lease) {
                // A lease without a gateway asks for the empty address, so that no older gateway
                // stays behind in the record.
                const std::string gw = empty_v4(lease->gateway) ? "0.0.0.0" : lease->gateway;
                // Marked as the lease's, because the user typed none of these values and would not
                // recognise them in a refusal.
                who.push_back({TARMEL_E_REQ_V4_ADDR, "IPv4 address " + lease->addr + " (the lease's)"});
                who.push_back({TARMEL_E_REQ_V4_NETMASK, "netmask " + lease->netmask + " (the lease's)"});
                who.push_back({TARMEL_E_REQ_V4_GW, "IPv4 gateway " + gw + " (the lease's)"});
                put(req.ifIPv4.addr, lease->addr);
                put(req.ifIPv4.Netmask, lease->netmask);
                put(req.ifIPv4.szGW, gw);
                ch.push_back({"ipv4.address", "IP Address", lease->addr,
                              [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.addr); }});
                ch.push_back({"ipv4.netmask", "Subnet Mask", lease->netmask,
                              [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.Netmask); }});
                ch.push_back({"ipv4.gateway", "Default Gateway IP", gw,
                              [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.szGW); }});
            }
        } else {
            // /0 goes on to the library, which refuses it with its own code.
            AddrPrefix ap = parse_addr_prefix(args[2], false, allowed_text(TARMEL_E_REQ_V4_NETMASK));
            std::string mask = netmask_of_prefix(ap.prefix);
            who.push_back({TARMEL_E_REQ_V4_ADDR, "IPv4 address " + ap.addr});
            who.push_back({TARMEL_E_REQ_V4_NETMASK,
                           "prefix length " + std::to_string(ap.prefix) + " (netmask " + mask + ")"});
            put(req.ifIPv4.addr, ap.addr);
            put(req.ifIPv4.Netmask, mask);
            // A fixed address implies DHCP off, so the flag is part of the request and is verified
            // with the address.
            req.ifIPv4.DHCP = 0;
            req.ifIPv4.DHCPMask = 0x80;
            ch.push_back({"ipv4.dhcp", "DHCP", "off", dhcp_of});
            ch.push_back({"ipv4.address", "IP Address", ap.addr,
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.addr); }});
            ch.push_back({"ipv4.netmask", "Subnet Mask", mask,
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.Netmask); }});
            if (args.size() > 3) {
                // need() lets 4 arguments through; this catches "gw" without a value as well as
                // any other word in its place.
                if (args.size() != 5 || args[3] != "gw") {
                    throw UsageError("usage: tarmelctl set IF ipv4 ADDR/PREFIX [gw GW|none]");
                }
                // "none" clears the gateway (the empty address).
                std::string gw = args[4] == "none" ? "0.0.0.0" : parse_ipv4(args[4], "IPv4 gateway");
                // (Only for an address the library takes: else its refusal says more.)
                // (The library's own rule, a gateway that is the address itself, it explains.)
                if (IsValidNetmask(mask.c_str()) != 0 && IsValidAddress(AF_INET, ap.addr.c_str(), mask.c_str()) != 0 &&
                    !toolcommon::same_address(ap.addr, gw)) {
                    // An empty reason means the gateway is acceptable. Otherwise the command ends
                    // here, before anything is sent.
                    if (std::string why = toolcommon::v4_gateway_refusal(ap.addr, mask, gw); !why.empty()) {
                        throw Refused("IPv4 gateway " + gw + " refused (" + status_text(TARMEL_E_REQ_V4_GW) + "): " + why +
                                      "; allowed " + allowed_text(TARMEL_E_REQ_V4_GW));
                    }
                }
                put(req.ifIPv4.szGW, gw);
                who.push_back({TARMEL_E_REQ_V4_GW, "IPv4 gateway " + gw});
                ch.push_back({"ipv4.gateway", "Default Gateway IP", gw,
                              [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.szGW); }});
            } else {
                // The check has to read the record in force, so it is put off until the daemon and
                // the shared segment are known to be there.
                check_gw_addr = ap.addr;
                check_gw_mask = mask;
            }
        }
    } else if (what == "ipv6") {
        need(args, 3, 5, "IF ipv6 ADDR/PREFIX [gw GW|none] | off | on");
        auto enabled_of = [](const TARMEL_IFCONF &r) { return tri_text(r.ifIPv6.u8Enabled); };
        if (args[2] == "on" || args[2] == "off") {
            need(args, 3, 3, "IF ipv6 on | off");
            bool on = args[2] == "on";
            req.ifIPv6.u8Enabled = on ? LAN_TRUE : LAN_FALSE;
            if (on) {
                // Enabling IPv6 can be refused with the MTU status although no MTU was given; this
                // subject makes the message speak of IPv6 instead.
                who.push_back({TARMEL_E_REQ_MTU, "IPv6 (it needs an MTU of 1280 or more)"});
            }
            ch.push_back({"ipv6.enabled", "IPv6 Enable", on ? "yes" : "no", enabled_of});
        } else {
            AddrPrefix ap = parse_addr_prefix(args[2], true, allowed_text(TARMEL_E_REQ_V6_PREFIX));
            // Checked here ahead of the library; a non-empty reason ends the command with nothing
            // sent.
            if (std::string why = toolcommon::v6_static_prefix_refusal(ap.prefix); !why.empty()) {
                throw Refused(why);
            }
            who.push_back({TARMEL_E_REQ_V6_ADDR, "IPv6 address " + ap.addr});
            who.push_back({TARMEL_E_REQ_V6_PREFIX, "IPv6 prefix length " + std::to_string(ap.prefix)});
            who.push_back({TARMEL_E_REQ_MTU, "IPv6 (it needs an MTU of 1280 or more)"});
            req.ifIPv6.u8Enabled = LAN_TRUE;
            // Value and mask are set together, in the same way as the DHCP bit.
            req.ifIPv6.AutoConf = 0x20;
            req.ifIPv6.AutoConfMask = 0x20;
            // Address, prefix length and the enable flag of the static entry go together in one
            // request.
            put(req.ifIPv6_static.szAddr, ap.addr);
            req.ifIPv6_static.PrefL = static_cast<uint16_t>(ap.prefix);
            req.ifIPv6_static.AddrEna = LAN_TRUE;
            ch.push_back({"ipv6.enabled", "IPv6 Enable", "yes", enabled_of});
            ch.push_back({"ipv6.static.address", "IPv6 Static Address", ap.addr,
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv6_static.szAddr); }});
            ch.push_back({"ipv6.static.prefix", "IPv6 Prefix Length", std::to_string(ap.prefix),
                          [](const TARMEL_IFCONF &r) { return std::to_string(r.ifIPv6_static.PrefL); }});
            if (args.size() > 3) {
                if (args.size() != 5 || args[3] != "gw") {
                    throw UsageError("usage: tarmelctl set IF ipv6 ADDR/PREFIX [gw GW|none]");
                }
                // "none" becomes the unspecified address, the IPv6 counterpart of what the IPv4
                // branch uses to clear a gateway.
                std::string gw = args[4] == "none" ? "::" : parse_ipv6(args[4], "IPv6 gateway");
                who.push_back({TARMEL_E_REQ_V6_GW, "IPv6 gateway " + gw});
                put(req.ifIPv6.szGW, gw);
                ch.push_back({"ipv6.gateway", "IPv6 Default Gateway", gw,
                              [](const TARMEL_IFCONF &r) { return field(r.ifIPv6.szGW); }});
            }
        }
    } else if (what == "link") {
        need(args, 3, 3, "IF link on | off");
        if (args[2] != "on" && args[2] != "off") {
            throw UsageError("usage: tarmelctl set IF link on | off");
        }
        const bool on = args[2] == "on";
        req.u8IfEnabled = on ? LAN_TRUE : LAN_FALSE;
        ch.push_back({"enabled", "Interface Enable", on ? "yes" : "no",
                      [](const TARMEL_IFCONF &r) { return tri_text(r.u8IfEnabled); }});
    } else if (what == "mtu") {
        need(args, 3, 3, "IF mtu N");
        // 0 is the leave-unchanged value of the field.
        uint32_t mtu = parse_allowed(args[2], 65535, 1, 65535, "MTU", allowed_text(TARMEL_E_REQ_MTU));
        // The parser lets 1 to 65535 through and the library decides on the rest. If it refuses
        // 9000, the message begins with "MTU 9000 refused".
        who.push_back({TARMEL_E_REQ_MTU, "MTU " + std::to_string(mtu)});
        req.ifDev.MTU = static_cast<uint16_t>(mtu);
        ch.push_back({"mtu", "MTU", std::to_string(mtu),
                      [](const TARMEL_IFCONF &r) { return std::to_string(r.ifDev.MTU); }});
    } else if (what == "vlan") {
        need(args, 3, 5, "IF vlan ID [prio P] | off");
        auto enabled_of = [](const TARMEL_IFCONF &r) { return tri_text(r.ifVlan.u8Enabled); };
        if (args[2] == "off") {
            need(args, 3, 3, "IF vlan off");
            // Only the flag is written; the VLAN ID and priority are not part of this request.
            req.ifVlan.u8Enabled = LAN_FALSE;
            ch.push_back({"vlan.enabled", "802.1q VLAN", "no", enabled_of});
        } else {
            // 0 is the leave-unchanged value of the field.
            uint32_t vid = parse_allowed(args[2], 65535, 1, 65535, "VLAN ID", allowed_text(TARMEL_E_REQ_VLAN_ID));
            who.push_back({TARMEL_E_REQ_VLAN_ID, "VLAN ID " + std::to_string(vid)});
            // Giving an ID also switches the VLAN on, so both are sent and both are verified.
            req.ifVlan.u8Enabled = LAN_TRUE;
            req.ifVlan.u16ID = static_cast<uint16_t>(vid);
            ch.push_back({"vlan.enabled", "802.1q VLAN", "yes", enabled_of});
            ch.push_back({"vlan.id", "802.1q VLAN ID", std::to_string(vid),
                          [](const TARMEL_IFCONF &r) { return std::to_string(r.ifVlan.u16ID); }});
            if (args.size() > 3) {
                if (args.size() != 5 || args[3] != "prio") {
                    throw UsageError("usage: tarmelctl set IF vlan ID [prio P]");
                }
                // 128 and above are the leave-unchanged value of the field.
                uint32_t prio = parse_allowed(args[4], 255, 0, 127, "VLAN priority",
                                              allowed_text(TARMEL_E_REQ_VLAN_PRIORITY));
                who.push_back({TARMEL_E_REQ_VLAN_PRIORITY, "VLAN priority " + std::to_string(prio)});
                // At most 127 gets this far, so the cast loses nothing.
                req.ifVlan.u8Priority = static_cast<uint8_t>(prio);
                ch.push_back({"vlan.priority", "802.1q VLAN Priority", std::to_string(prio),
                              [](const TARMEL_IFCONF &r) { return std::to_string(r.ifVlan.u8Priority); }});
            }
        }
    } else if (what == "mac") {
        need(args, 3, 3, "IF mac MAC");
        uint8_t mac[6];
        parse_mac(args[2], mac);
        // Sent as it is, this address would be read as a field left alone and the request would do
        // nothing, so it is refused with a reason.
        if (IsNoChangeMacAddress(mac)) {
            throw Refused("MAC address 01:00:00:00:00:00 cannot be requested (it means 'no change')");
        }
        std::memcpy(req.ifDev.au8MAC, mac, 6);
        who.push_back({TARMEL_E_REQ_MAC, "MAC address " + mac_text(mac)});
        static const uint8_t clear[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
        if (std::memcmp(mac, clear, 6) == 0) {
            // The clear address asks for the default MAC the platform
            // recorded; without one it would change nothing.
            if (std::string why = toolcommon::default_mac_refusal(id); !why.empty()) {
                throw Refused(why);
            }
            // The address that will be in the record is the default one, not the all-ff one sent,
            // so the read-back has to be compared with this value.
            const std::array<uint8_t, 6> def = toolcommon::recorded_default_mac(id).value_or(std::array<uint8_t, 6> {});
            // Both sides carry the same suffix; without it in the lambda as well the comparison
            // would never match.
            ch.push_back({"mac", "MAC Address", mac_text(def.data()) + " (the default MAC)",
                          [](const TARMEL_IFCONF &r) { return mac_text(r.ifDev.au8MAC) + " (the default MAC)"; }});
        } else {
            ch.push_back({"mac", "MAC Address", mac_text(mac),
                          [](const TARMEL_IFCONF &r) { return mac_text(r.ifDev.au8MAC); }});
        }
    } else if (what == "dns") {
        need(args, 3, 5, "IF dns A [B [C]]");
        // The first server decides the family, and the loop then parses the others as that family,
        // so a mixed list is refused.
        bool v6 = is_ipv6(args[2]) && !is_ipv4(args[2]);
        std::string servers[3];
        for (size_t i = 2; i < args.size(); ++i) {
            // need() allows at most 5 arguments, so the index runs from 0 to 2 and stays inside
            // the array.
            servers[i - 2] = v6 ? parse_ipv6(args[i], "IPv6 DNS server") : parse_ipv4(args[i], "IPv4 DNS server");
        }
        // The list given is the whole list: slots not named are emptied.
        for (std::string &s : servers) {
            // "dns A" thus sends A followed by two empty addresses, and all three slots are
            // verified.
            if (s.empty()) {
                s = v6 ? "::" : "0.0.0.0";
            }
        }
        // The row is the family and the column the slot, so a refusal names exactly the server it
        // concerns.
        const uint32_t codes[2][3] = {{TARMEL_E_REQ_V4_DNS1, TARMEL_E_REQ_V4_DNS2, TARMEL_E_REQ_V4_DNS3},
                                      {TARMEL_E_REQ_V6_DNS1, TARMEL_E_REQ_V6_DNS2, TARMEL_E_REQ_V6_DNS3}};
        for (int i = 0; i < 3; ++i) {
            who.push_back({codes[v6 ? 1 : 0][i], "DNS server " + std::to_string(i + 1) + " " + servers[i]});
        }
        if (v6) {
            put(req.ifIPv6.szDNS1, servers[0]);
            put(req.ifIPv6.szDNS2, servers[1]);
            put(req.ifIPv6.szDNS3, servers[2]);
            ch.push_back({"ipv6.dns1", "IPv6 DNS Server 1", servers[0],
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv6.szDNS1); }});
            ch.push_back({"ipv6.dns2", "IPv6 DNS Server 2", servers[1],
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv6.szDNS2); }});
            ch.push_back({"ipv6.dns3", "IPv6 DNS Server 3", servers[2],
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv6.szDNS3); }});
        } else {
            put(req.ifIPv4.szDNS1, servers[0]);
            put(req.ifIPv4.szDNS2, servers[1]);
            put(req.ifIPv4.szDNS3, servers[2]);
            ch.push_back({"ipv4.dns1", "DNS Server 1", servers[0],
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.szDNS1); }});
            ch.push_back({"ipv4.dns2", "DNS Server 2", servers[1],
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.szDNS2); }});
            ch.push_back({"ipv4.dns3", "DNS Server 3", servers[2],
                          [](const TARMEL_IFCONF &r) { return field(r.ifIPv4.szDNS3); }});
        }
    } else if (what == "hostname-source") {
        need(args, 3, 3, "IF hostname-source dhcp | static");
        if (args[2] != "dhcp" && args[2] != "static") {
            throw UsageError("usage: tarmelctl set IF hostname-source dhcp | static");
        }
        // Setting and reading back go through a pair of shared helpers, so the encoding of the
        // source in the record is not repeated here.
        toolcommon::set_host_name_source(req, args[2] == "dhcp");
        ch.push_back({"ipv4.hostname_source", "Host Name Source", args[2], [](const TARMEL_IFCONF &r) {
                          return std::string(toolcommon::host_name_from_dhcp(r) ? "dhcp" : "static");
                      }});
    } else {
        throw UsageError("set IF: unknown setting '" + what +
                         "' (ipv4, ipv6, link, mtu, vlan, mac, dns, hostname-source)");
    }

    // Placed after the branches, so a mistake in the command line is reported as such even when no
    // daemon runs.
    if (int rc = no_daemon(ctx); rc >= 0) {
        return rc;
    }
    // Validation reads the record in force: without the segment the library
    // would retry the attach for about 20 s before it gives up.
    if (int rc = missing_segment(ctx); rc >= 0) {
        return rc;
    }
    // (Only for an address the library takes: else its refusal says more.)
    if (!check_gw_addr.empty() && IsValidNetmask(check_gw_mask.c_str()) != 0 &&
        IsValidAddress(AF_INET, check_gw_addr.c_str(), check_gw_mask.c_str()) != 0) {
        // A new subnet without a word on the gateway: the one in force must
        // still be on-link, or the daemon would keep a gateway it cannot reach.
        TARMEL_IFCONF cur {};
        // If the record cannot be read the check is passed over and the request goes on to the
        // library.
        if (murb_tarmel_ifconfget(id, &cur) == TARMEL_OK) {
            std::string gw = field(cur.ifIPv4.szGW);
            // No gateway in force means there is nothing that could end up outside the new subnet.
            if (!empty_v4(gw) && !same_subnet(gw, check_gw_addr, check_gw_mask)) {
                return ctx.error("the gateway in force " + gw + " is not on the new subnet of " + check_gw_addr +
                                 " (netmask " + check_gw_mask + "): pass 'gw GW' with a gateway on it, or 'gw none'");
            }
        }
    }
    // Over SSH, a change that moves the session's own interface is a trial.
    const Ctx guarded = session_guarded(ctx, id, toolcommon::touches_session(req));
    Node head = Node::object();
    head.set("interface", "Interface", Node::integer(id));
    // Stays empty unless a trial is armed. It lives here because the send lambda fills it and
    // submit reads it through the pointer passed last.
    std::optional<toolcommon::ControlReply> arm;
    // The bit passed is the one numbered by the interface: ID 2 gives 0x0004. Bit 0 is what
    // set_global uses.
    return submit<TARMEL_IFCONF>(
        guarded, "murb_tarmel_ifconfset", "murb_tarmel_ifconfget", head, static_cast<uint16_t>(1u << id), ch, who, id,
        [&]() {
            // Uses guarded and not ctx, since the session guard may have turned a plain change
            // into a trial.
            if (guarded.opt.trial_s == 0) {
                return murb_tarmel_ifconfset(id, &req, REQUEST_TAG);
            }
            // The reply needs an object to be written into. Making one also tells submit that this
            // was a trial.
            arm.emplace();
            return toolcommon::start_interface_trial(id, req, guarded.opt.trial_s, REQUEST_TAG, &*arm);
        },
        [&](TARMEL_IFCONF *out) { return murb_tarmel_ifconfget(id, out); },
        [&](const TARMEL_IFCONF &now) {
            // The daemon's report may be missing; read_held is then given a null pointer in its
            // place.
            const std::optional<DaemonStatus> report = read_daemon_status();
            return read_held(id, now, report ? &*report : nullptr).fields;
        },
        &arm);
}

// The same course as set_interface for the one global record: check the name, fill a request, then
// hand it to submit. No session guard is involved, so a trial happens only if the options ask for
// it.
int set_global(const Ctx &ctx, const Args &args)
{
    const std::string &what = args[0];
    // Exactly two arguments, which makes args[1] below valid.
    need(args, 2, 2, what == "hostname" ? "hostname NAME" : "domain NAME");
    const std::string &name = args[1];
    // 63 characters still pass and 64 are refused, before any request is prepared.
    if (name.size() > 63) {
        throw UsageError(what + " '" + name + "' is longer than 63 characters");
    }
    // A leading ESC marks a text field as unchanged, so such a name would not be taken as a name.
    // The emptiness test guards name[0]; an empty name itself goes on as a request.
    if (!name.empty() && static_cast<unsigned char>(name[0]) == TARMEL_TEXT_NOCHANGE) {
        throw UsageError(what + " may not start with the ESC character");
    }
    TARMEL_GLBCONF req {};
    uint16_t size = sizeof req;
    // Leaves both names at their unchanged value; the branch below overwrites just one, so the
    // other is kept.
    uint32_t st = murb_tarmel_glbconfdatainit(&req, &size);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_glbconfdatainit", st);
    }
    Changes<TARMEL_GLBCONF> ch;
    // The bare name is given as the third member so that refusal_message can say which naming rule
    // it breaks.
    Subjects who = {{what == "hostname" ? TARMEL_E_GLB_HOSTNAME : TARMEL_E_GLB_DOMAIN,
                     (what == "hostname" ? "host name '" : "domain name '") + name + "'", name}};
    if (what == "hostname") {
        put(req.szHostName, name);
        ch.push_back({"hostname", "Host Name", name, [](const TARMEL_GLBCONF &g) { return field(g.szHostName); }});
    } else {
        put(req.szDomainName, name);
        ch.push_back({"domain", "Domain Name", name, [](const TARMEL_GLBCONF &g) { return field(g.szDomainName); }});
    }
    if (int rc = no_daemon(ctx); rc >= 0) {
        return rc;
    }
    if (int rc = missing_segment(ctx); rc >= 0) {
        return rc;
    }
    std::optional<toolcommon::ControlReply> arm;
    // Bit 0 and ifid 0 stand for the global record. The last lambda returns no kernel fields, so
    // describe judges the name by the record alone.
    return submit<TARMEL_GLBCONF>(
        ctx, "murb_tarmel_glbconfset", "murb_tarmel_glbconfget", Node::object(), 1u, ch, who, 0,
        [&]() {
            if (ctx.opt.trial_s == 0) {
                return murb_tarmel_glbconfset(&req, REQUEST_TAG);
            }
            // As for an interface, the reply object must exist before the trial is started, and
            // its presence marks the request as a trial.
            arm.emplace();
            return toolcommon::start_global_trial(req, ctx.opt.trial_s, REQUEST_TAG, &*arm);
        },
        [&](TARMEL_GLBCONF *out) { return murb_tarmel_glbconfget(out); },
        [](const TARMEL_GLBCONF &) { return std::vector<toolcommon::HeldField> {}; }, &arm);
}

} // namespace

int cmd_set(const Ctx &ctx, const Args &args)
{
    if (args.empty()) {
        throw UsageError("set: an interface ID, hostname or domain is needed");
    }
    // These two words select the global record; anything else is taken as an interface ID and left
    // to parse_ifid to accept or refuse.
    if (args[0] == "hostname" || args[0] == "domain") {
        return set_global(ctx, args);
    }
    return set_interface(ctx, args);
}

} // namespace tarmelctl
