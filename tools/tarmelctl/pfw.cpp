// pfw: the port-forwarding service and its entries.
#include <cstdio>
#include <cstring>

#include "ctl.hpp"
#include "pfw_rules.hpp"
#include "pfw_write.hpp"

namespace tarmelctl {
namespace {

// Implements the pfw command: it lists the port-forwarding entries, changes or clears one of them,
// and starts or stops the service. cmd_pfw checks the operation word and passes control to a
// handler, which throws UsageError for a bad command line and otherwise returns what ctx.ok or
// ctx.fail gives. Set and clear write first, then read the entry back from the service and render
// it with entry_node, so the report shows what is stored and not what was asked for. Calls into
// the library that may print run inside a StreamCapture block that ends before the result is
// reported.
Node entry_node(uint8_t n, const TARMEL_PFW_ENTRY &e)
{
    Node r = Node::object();
    r.shown("Entry " + std::to_string(n));
    r.set_hidden("entry", Node::integer(n));
    // Three states, not two: 2 is enabled, 1 is disabled, and anything else, such as 0, becomes
    // null so that a reader can tell an unset entry from one switched off.
    Node en = e.u8Enable == 2 ? Node::boolean(true) : e.u8Enable == 1 ? Node::boolean(false)
                                                                       : Node::null().shown("none");
    r.set("enabled", "Enabled", en);
    std::string name = field(e.szServiceName), to = field(e.szEgressAddr);
    // An empty name stays an empty string in the data; only its shown form turns into "none". The
    // egress address below is treated the same way.
    r.set("name", "Service Name", name.empty() ? Node::text(name).shown("none") : Node::text(name));
    // Protocol and IP version are both decoded from the one byte u8ProtoIPver, so a change to its
    // layout touches this line and the next.
    r.set("protocol", "Protocol", Node::text(toolcommon::pfw_protocol_word(e.u8ProtoIPver)));
    r.set("ipver", "IP Version", Node::text(toolcommon::pfw_ipver_word(e.u8ProtoIPver)));
    r.set("ingress_if", "Ingress Interface", Node::integer(e.u8IngressIfID));
    r.set("ingress_port", "Ingress Port", Node::integer(e.u16IngressPort));
    r.set("egress_address", "Egress Address", to.empty() ? Node::text(to).shown("none") : Node::text(to));
    r.set("egress_port", "Egress Port", Node::integer(e.u16EgressPort));
    return r;
}

// Uses the same numbering as the enable flag of an entry: 2 is on, 1 is off. Any other value, 0
// included, is reported as never set.
Node state_node(uint8_t state)
{
    return state == 2   ? Node::text("started")
           : state == 1 ? Node::text("stopped")
                        : Node::text("never set").shown("never started or stopped");
}

int pfw_list(const Ctx &ctx)
{
    uint8_t state = 0;
    uint32_t st = murb_tarmel_pfw_get_enable_state(&state);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_pfw_get_enable_state", st);
    }
    uint8_t max = 0;
    // The state and this count are both needed before the loop: the state picks where entries are
    // read from, the count how many are listed.
    st = murb_tarmel_pfw_get_max_service_entry_count(&max);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_pfw_get_max_service_entry_count", st);
    }
    // While forwarding runs the service's entries are the ones in force;
    // otherwise the service holds none and the file is what counts.
    const bool running = state == 2;
    Node entries = Node::array();
    std::string unreadable;
    // Entry numbers start at 1. The second bound holds whatever count the library reports; with a
    // count of 255, n <= max alone would be true for every uint8_t.
    for (uint8_t n = 1; n <= max && n <= TARMEL_PFW_MAX; ++n) {
        // Zeroed afresh for each entry, so nothing of the previous one shows through.
        TARMEL_PFW_ENTRY e {};
        if (running) {
            st = murb_tarmel_pfw_get_service_entry(n, &e);
            if (st != TARMEL_OK) {
                return ctx.fail("murb_tarmel_pfw_get_service_entry", st, "entry " + std::to_string(n));
            }
        } else {
            // Captured per entry, so that what the loader prints goes to the log and does not mix
            // with the list.
            StreamCapture quiet(1);
            st = tarmel_pfwconf_load_entry(n, &e);
            to_log(quiet.text());
            if (st != TARMEL_OK) {
                // A section that cannot be read does not end the list, unlike a failed read from
                // the running service above. If entries 2 and 5 fail, this builds "2, 5" for the
                // source line.
                unreadable += (unreadable.empty() ? "" : ", ") + std::to_string(n);
                continue;
            }
        }
        Node node = entry_node(n, e);
        if (running) {
            // In force, refused by the pfw script, ...: as Redfish says it.
            node.set("standing", "Standing", Node::text(toolcommon::pfw_standing(n, e, state).text));
        }
        entries.push(node);
    }
    Node r = Node::object();
    r.set("state", "Port Forwarding", state_node(state));
    // The unreadable numbers can appear only in the file case, because a failed read from the
    // service has already returned.
    r.set("source", "Entries From",
          running ? Node::text("service").shown("the running service (in force)")
                  : Node::text("file").shown(std::string("the file (forwarding is not running: none in force)") +
                                             (unreadable.empty() ? "" : "; not readable: " + unreadable)));
    r.set("entries", "Entries", entries);
    return ctx.ok(r);
}

uint8_t parse_entry(const std::string &text)
{
    // The bounds make the cast lossless as long as TARMEL_PFW_MAX fits a byte. Zero is refused,
    // which matters where n - 1 is used as an index.
    return static_cast<uint8_t>(parse_number(text, 1, TARMEL_PFW_MAX, "port-forwarding entry"));
}

// pfw set N [on|off] [name NAME] [proto tcp|udp|tcp+udp] [ipver ipv4|ipv6|ipv4+ipv6]
//           [if IF] [port PORT] [to ADDR] [toport PORT] [force]
int pfw_set(const Ctx &ctx, const Args &args)
{
    // args[0] is the word "set" and args[1] the entry number. "pfw set 3" without settings passes
    // and carries an empty change through the same checks and the write.
    if (args.size() < 2) {
        throw UsageError("usage: tarmelctl pfw set N [on|off] [name NAME] [proto tcp|udp|tcp+udp] "
                         "[ipver ipv4|ipv6|ipv4+ipv6] [if IF] [port PORT] [to ADDR] [toport PORT] [force]");
    }
    uint8_t n = parse_entry(args[1]);
    // The whole command line is checked before anything is read or changed.
    toolcommon::PfwChange change;
    bool force = false;
    // on, off and force stand alone; every other word takes the next one as its value. A repeated
    // setting overwrites the earlier one, so "port 80 port 81" leaves 81.
    for (size_t i = 2; i < args.size(); ++i) {
        const std::string &k = args[i];
        if (k == "on" || k == "off") {
            change.enabled = k == "on";
            continue;
        }
        if (k == "force") {
            force = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            throw UsageError("pfw set: '" + k + "' needs a value");
        }
        // Advancing i here consumes the value, so in "name on" the word "on" is the name and not
        // the switch.
        const std::string &v = args[++i];
        if (k == "name") {
            // The helper returns the reason for a refusal; an empty string means the name is
            // accepted.
            if (std::string why = toolcommon::pfw_name_refused(v); !why.empty()) {
                throw UsageError("pfw set: " + why);
            }
            change.name = v;
        } else if (k == "proto") {
            change.protocol = toolcommon::pfw_protocol_bits(v);
            // No bits means the word was not recognised. The dereference is valid because the
            // optional was assigned on the line before.
            if (*change.protocol == 0) {
                throw UsageError("pfw set: bad protocol '" + v + "' (tcp, udp, tcp+udp)");
            }
        } else if (k == "ipver") {
            change.ipver = toolcommon::pfw_ipver_bits(v);
            if (*change.ipver == 0) {
                throw UsageError("pfw set: bad IP version '" + v + "' (ipv4, ipv6, ipv4+ipv6)");
            }
        } else if (k == "if") {
            change.ingress_if = parse_ifid(v);
        } else if (k == "port") {
            // Port 0 is refused, and the upper bound makes the cast to 16 bits lossless.
            change.ingress_port = static_cast<uint16_t>(parse_number(v, 1, 65535, "ingress port"));
        } else if (k == "toport") {
            change.egress_port = static_cast<uint16_t>(parse_number(v, 1, 65535, "egress port"));
        } else if (k == "to") {
            if (!toolcommon::pfw_address_refused(v).empty()) {
                throw UsageError("pfw set: bad egress address '" + v + "'");
            }
            change.egress_address = v;
        } else {
            throw UsageError("pfw set: unknown setting '" + k + "'");
        }
    }

    uint32_t st = TARMEL_OK;
    // The change is laid over the entry as it stands, so that has to be read first. If it cannot
    // be, st holds the reason and nothing has been written.
    std::optional<TARMEL_PFW_ENTRY> base = toolcommon::pfw_base_entry(n, &st);
    if (!base) {
        return ctx.fail("murb_tarmel_pfw_get_service_entry", st);
    }
    const TARMEL_PFW_ENTRY e = toolcommon::pfw_changed(*base, change, REQUEST_TAG);
    // Declared outside the block so that it outlives the capture, which must end before ctx.fail
    // reports anything.
    std::vector<toolcommon::PfwFault> faults;
    {
        // The conflict check prints the management variables it cannot
        // read: diagnostics, for the log, not the terminal. "force" skips
        // the conflicts (never the library's port rule).
        StreamCapture cap(1);
        faults = toolcommon::pfw_judge_entry(n, e, !force);
        to_log(cap.text());
    }
    if (!faults.empty()) {
        // Only the first finding is reported. Its status picks the message: the port rule, a
        // conflict that force skips, or, with status 0, an invalid argument.
        const toolcommon::PfwFault &f = faults.front();
        // Tested before the general non-zero case, which would otherwise tell the user that force
        // skips the port rule.
        if (f.status == TARMEL_E_PORT_IN_USE) {
            return ctx.fail("murb_tarmel_pfw_set_service_entry", f.status, "port rule: " + f.why);
        }
        if (f.status != 0) {
            return ctx.fail("murb_tarmel_pfw_ValidityCheckPort", f.status,
                            "ingress " + f.why + " (" + murb_tarmel_TarmelStatusToStr(f.status) + ")" +
                                "; force skips this check");
        }
        return ctx.fail("murb_tarmel_pfw_set_service_entry", TARMEL_E_INVALID_ARG, f.why);
    }
    Node r = Node::object();
    toolcommon::PfwWrite w;
    {
        // Diagnostics of the set go to the log (and into the JSON document).
        StreamCapture cap(1);
        w = toolcommon::pfw_set_here(n, e);
        // The text has to be taken while the capture still exists. On a failed write r is dropped,
        // so the output is then found in the log only.
        std::string printed = cap.text();
        to_log(printed);
        if (!printed.empty()) {
            r.set_hidden("output", Node::text(printed));
        }
    }
    if (!w.ok) {
        return ctx.fail("murb_tarmel_pfw_set_service_entry", w.status, w.text);
    }
    TARMEL_PFW_ENTRY now {};
    // Reads back what the service now holds. A failure here makes the command fail but does not
    // undo the write.
    st = murb_tarmel_pfw_get_service_entry(n, &now);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_pfw_get_service_entry", st);
    }
    r.merge(entry_node(n, now));
    r.set("standing", "Standing", Node::text(w.text));
    return ctx.ok(r);
}

// pfw start: switch the service on; report what became of each entry of
// the file (the library applies them one by one and only logs failures).
int pfw_start(const Ctx &ctx)
{
    // The state must be read before the switch: further down it tells whether the service was
    // already running, which could not be seen afterwards.
    uint8_t state = 0;
    uint32_t st = murb_tarmel_pfw_get_enable_state(&state);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_pfw_get_enable_state", st);
    }
    // A snapshot of the file taken before the start, to compare with what the service holds after
    // it. Entry n is at index n - 1 in both arrays.
    TARMEL_PFW_ENTRY file[TARMEL_PFW_MAX] = {};
    bool loaded[TARMEL_PFW_MAX] = {};
    {
        StreamCapture quiet(1);
        for (uint8_t n = 1; n <= TARMEL_PFW_MAX; ++n) {
            loaded[n - 1] = tarmel_pfwconf_load_entry(n, &file[n - 1]) == TARMEL_OK;
        }
        to_log(quiet.text());
    }
    Node r = Node::object();
    toolcommon::PfwWrite w;
    {
        StreamCapture cap(1, ctx.opt.json);
        w = toolcommon::pfw_switch_here(true);
        st = w.status;
        add_output(r, cap);
    }
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_pfw_start", st);
    }
    r.set("state", "Port Forwarding", Node::text("started"));
    r.set("outcome", "Outcome", Node::text(w.text));
    // state is still the value from before the switch. Nothing was applied by this call, so the
    // comparison is left out and both lists are given as empty.
    if (state == 2) {
        r.set("applied", "Entries Applied", Node::array().shown("none: the service was already started"));
        r.set_hidden("skipped", Node::array());
        return ctx.ok(r);
    }
    // From here each entry ends up in exactly one of applied, disabled or skipped; an empty why
    // means the library took it.
    Node applied = Node::array(), disabled = Node::array(), skipped = Node::array(), skipped_lines = Node::array();
    std::string applied_text, disabled_text;
    int applied_count = 0, disabled_count = 0;
    for (uint8_t n = 1; n <= TARMEL_PFW_MAX; ++n) {
        const TARMEL_PFW_ENTRY &e = file[n - 1];
        std::string why;
        // The order matters: an unreadable section leaves nothing to compare, and a broken port
        // rule is a more exact reason than the general one below.
        if (!loaded[n - 1]) {
            why = "its section cannot be read from the file";
        } else if (std::string rule = toolcommon::pfw_port_rule_broken(n, e.u16IngressPort, e.u16EgressPort); !rule.empty()) {
            why = rule;
        } else {
            TARMEL_PFW_ENTRY now {};
            // Taken means that the entry can be read and that both ports and the enable flag match
            // the file. Other fields are not compared.
            bool in = murb_tarmel_pfw_get_service_entry(n, &now) == TARMEL_OK &&
                      now.u16IngressPort == e.u16IngressPort && now.u16EgressPort == e.u16EgressPort &&
                      now.u8Enable == e.u8Enable;
            if (!in) {
                why = "the library did not take it (the diagnostic log says why)";
            }
        }
        // Tests for anything but 2, so an unset flag counts as disabled just as 1 does. A disabled
        // entry that was not taken goes to skipped instead.
        if (why.empty() && e.u8Enable != 2) {
            // Taken, but a disabled entry forwards nothing.
            disabled.push(Node::integer(n));
            ++disabled_count;
            disabled_text += (disabled_text.empty() ? "" : ", ") + std::to_string(n);
            continue;
        }
        if (why.empty()) {
            applied.push(Node::integer(n));
            ++applied_count;
            applied_text += (applied_text.empty() ? "" : ", ") + std::to_string(n);
            continue;
        }
        Node sk = Node::object();
        sk.set("entry", "", Node::integer(n));
        sk.set("reason", "", Node::text(why));
        skipped.push(sk);
        skipped_lines.push(Node::text("  entry " + std::to_string(n) + ": " + why));
    }
    // Shown as the count followed by the numbers: entries 1 and 3 give "2: 1, 3", and no entry
    // gives a plain "0".
    r.set("applied", "Entries Applied",
          applied.shown(std::to_string(applied_count) + (applied_text.empty() ? "" : ": " + applied_text)));
    r.set("disabled", "Entries Disabled",
          disabled.shown(std::to_string(disabled_count) + (disabled_text.empty() ? "" : ": " + disabled_text)));
    r.set_hidden("skipped", skipped);
    // The remainder is the skipped count because each entry falls into one group: 2 applied and 1
    // disabled leave TARMEL_PFW_MAX - 3.
    r.set_text("Entries Skipped", Node::text(std::to_string(TARMEL_PFW_MAX - applied_count - disabled_count)));
    r.set_text("", skipped_lines);
    return ctx.ok(r);
}

// Runs op under capture and reports state_after as fixed text once op returns TARMEL_OK; the state
// is not read back. operation is only used to name the call in a failure.
int pfw_simple(const Ctx &ctx, const char *operation, uint32_t (*op)(), const char *state_after)
{
    Node r = Node::object();
    uint32_t st;
    {
        StreamCapture cap(1, ctx.opt.json);
        st = op();
        add_output(r, cap);
    }
    if (st != TARMEL_OK) {
        return ctx.fail(operation, st);
    }
    r.set("state", "Port Forwarding", Node::text(state_after));
    return ctx.ok(r);
}

// Reduces the result of the switch to its status, so that it fits the plain function pointer
// pfw_simple takes.
uint32_t stop_op()
{
    return toolcommon::pfw_switch_here(false).status;
}

} // namespace

// pfw [list] | pfw set N ... | pfw clear N | pfw start | pfw stop
int cmd_pfw(const Ctx &ctx, const Args &args)
{
    // The emptiness test comes first because it guards args[0]; a bare "pfw" means list.
    if (args.empty() || args[0] == "list") {
        if (args.size() > 1) {
            throw UsageError("pfw list takes no arguments");
        }
        return pfw_list(ctx);
    }
    const std::string &what = args[0];
    if (what == "set") {
        return pfw_set(ctx, args);
    }
    if (what == "clear") {
        if (args.size() != 2) {
            throw UsageError("usage: tarmelctl pfw clear N");
        }
        // The number is checked before the clear is attempted, so a bad one changes nothing.
        uint8_t n = parse_entry(args[1]);
        Node r = Node::object();
        toolcommon::PfwWrite w;
        {
            StreamCapture cap(1, ctx.opt.json);
            w = toolcommon::pfw_clear_here(n);
            add_output(r, cap);
        }
        uint32_t st = w.status;
        if (st != TARMEL_OK) {
            return ctx.fail("murb_tarmel_pfw_clear_service_entry", st);
        }
        TARMEL_PFW_ENTRY now {};
        // As in pfw_set, the entry is read back so the report shows what the clear left behind.
        st = murb_tarmel_pfw_get_service_entry(n, &now);
        if (st != TARMEL_OK) {
            return ctx.fail("murb_tarmel_pfw_get_service_entry", st);
        }
        r.merge(entry_node(n, now));
        r.set("standing", "Standing", Node::text(w.text));
        return ctx.ok(r);
    }
    if (what == "start" || what == "stop") {
        if (args.size() != 1) {
            throw UsageError("pfw " + what + " takes no arguments");
        }
        // Starting has its own handler because it reports on each entry; stopping has only a state
        // to report.
        return what == "start" ? pfw_start(ctx) : pfw_simple(ctx, "murb_tarmel_pfw_stop", stop_op, "stopped");
    }
    throw UsageError("pfw: unknown operation '" + what + "' (list, set, clear, start, stop)");
}

} // namespace tarmelctl
