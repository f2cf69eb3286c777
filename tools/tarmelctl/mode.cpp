// mode: network modes; ncsi: NC-SI channels.
#include <algorithm>
#include <chrono>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "ctl.hpp"
#include "mode_words.hpp"
#include "ncsi_view.hpp"
#include "trial_client.hpp"

namespace tarmelctl {
namespace {

// Carries out the mode and ncsi commands. cmd_mode and cmd_ncsi check the number of words and
// parse the arguments, then call one function per operation, which asks the library and gathers
// its answer in a Node tree handed to the Ctx for output. Two numberings meet here: interface mode
// IDs from 0 up, which a switch takes, and net modes from 1 up, where net mode n is bit n-1 of a
// mask. The mode switch has a fixed order: settle earlier requests, send, wait for the daemon,
// then judge by its outcome or the mode read back.
std::string mode_numbers(uint32_t mask)
{
    std::string s;
    for (int i = 0; i < 32; ++i) {
        if ((mask & (1u << i)) != 0) {
            s += (s.empty() ? "" : ", ") + std::to_string(i + 1);
        }
    }
    return s.empty() ? "none" : s;
}

// List form of a mask, beside the text form of mode_numbers: 0x5 has bits 0 and 2 set and gives
// the list 1, 3. A zero mask gives an empty list where the text says 'none'.
Node mask_node(uint32_t mask)
{
    Node list = Node::array();
    for (int i = 0; i < 32; ++i) {
        if ((mask & (1u << i)) != 0) {
            list.push(Node::integer(i + 1));
        }
    }
    return list;
}

std::string interface_mode_text(uint8_t id)
{
    if (id == 0) {
        return "0 (shared, on-board NC-SI package)";
    }
    if (id == 1) {
        return "1 (dedicated port)";
    }
    // 0 and 1 have returned already, so id - 2 cannot go below zero; ID 2 is package 0 and ID 4 is
    // package 2.
    if (id <= TARMEL_MAX_INTERFACE_NETMODE_N) {
        return std::to_string(id) + " (plug-in card, NC-SI package " + std::to_string(id - 2) + ")";
    }
    return std::to_string(id) + " (out of range)";
}

const char *mode_type_name(uint8_t type)
{
    switch (type) {
    case TARMEL_NETMODE_TYPE_DEDICATED:
        return "DEDICATED";
    case TARMEL_NETMODE_TYPE_SHARED:
        return "SHARED";
    case TARMEL_NETMODE_TYPE_SHARED_1:
        return "SHARED_1";
    case TARMEL_NETMODE_TYPE_PHY_CARD:
        return "PHY_CARD";
    default:
        return "";
    }
}

using toolcommon::ModeFile;
using toolcommon::ModeTarget;
using toolcommon::net_mode_of;
using toolcommon::read_mode_file;
using toolcommon::set_with_text;

int mode_get(const Ctx &ctx)
{
    uint8_t if_mode = 0, net_mode = 0;
    uint32_t st = current_mode(&if_mode, &net_mode);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_netmgetmode", st);
    }
    Node r = Node::object();
    r.set("interface_mode", "Interface Mode", Node::integer(if_mode).shown(interface_mode_text(if_mode)));
    // Net mode 0 means there is none, so the value becomes null instead of a number that could be
    // taken for a mode.
    r.set("net_mode", "Net Mode", net_mode != 0 ? Node::integer(net_mode) : Node::null().shown("none"));
    add_trial_of(r, read_daemon_status().value_or(DaemonStatus {}), toolcommon::TRIAL_SLOT_MODE);
    uint8_t type = 0;
    uint32_t st_type;
    {
        // The type lookup reports its failures on standard output.
        StreamCapture quiet(1);
        st_type = murb_tarmel_getNetModeType(&type);
    }
    // The type is extra information: a failed lookup or an unlisted type, for which the name is an
    // empty string, becomes null with the text 'unknown', while a failure of the mode or the mask
    // query ends the command.
    const char *tname = mode_type_name(type);
    r.set("type", "Mode Type",
          st_type == TARMEL_OK && *tname != '\0' ? Node::text(tname) : Node::null().shown("unknown"));
    uint32_t supported = 0, enabled = 0;
    st = murb_tarmel_netmgetmodemask(&supported, &enabled);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_netmgetmodemask", st);
    }
    r.set("supported", "Supported Net Modes", mask_node(supported).shown(mode_numbers(supported)));
    r.set("enabled", "Enabled Net Modes", mask_node(enabled).shown(mode_numbers(enabled)));
    Node result = Node::object();
    result.set("mode", "", r);
    return ctx.ok(result);
}

// Describes one device of a net mode. A bond lists its members and bond mode; other types list the
// link settings they allow. Type and bond mode are looked up in the library's name tables, and a
// value without a name is shown as its number, so an unlisted one is not lost.
Node device_node(const TARMEL_DEVDESC &d)
{
    Node n = Node::object();
    n.shown("Device " + std::to_string(d.u8DevID));
    n.set_hidden("id", Node::integer(d.u8DevID));
    const char *type = token_name(asAcceptDevType, asAcceptDevType_size, d.u8Type);
    n.set("type", "Type", *type != '\0' ? Node::text(type) : Node::integer(d.u8Type));
    n.set("name", "Device Name", Node::text(field(d.szDevName)));
    if (d.u8Type == TARMEL_DEVTYPE_BONDING) {
        Node members = Node::array();
        for (uint8_t m : d.au8BondDev) {
            // The first 0 ends the member list: 2, 3, 0, 0 gives 2 and 3.
            if (m == 0) {
                break;
            }
            members.push(Node::integer(m));
        }
        n.set("members", "Bond Members (primary first)", members);
        const char *bm = token_name(asAcceptDevBondMode, asAcceptDevBondMode_size, d.u8BondMode);
        n.set("bond_mode", "Bond Mode", *bm != '\0' ? Node::text(bm) : Node::integer(d.u8BondMode));
    } else {
        Node an = Node::array();
        // Two independent bits: value 2 allows only 'on', 1 only 'off', 3 both, and 0 leaves the
        // list empty.
        if ((d.u8AutoNeg & 2) != 0) {
            an.push(Node::text("on"));
        }
        if ((d.u8AutoNeg & 1) != 0) {
            an.push(Node::text("off"));
        }
        n.set("autoneg", "Auto Negotiation", an);
        // Speeds and duplex are listed only where negotiation can be off. Otherwise both keys are
        // left out, so a JSON reader has to expect them to be missing.
        if ((d.u8AutoNeg & 1) != 0) {
            Node sp = Node::array();
            for (uint8_t i = 0; i < asAcceptDevSpeed_size; ++i) {
                if ((d.u8Speed & asAcceptDevSpeed[i].id) != 0) {
                    sp.push(Node::text(asAcceptDevSpeed[i].name));
                }
            }
            n.set("speed", "Speeds", sp);
            Node du = Node::array();
            if ((d.u8Duplex & 1) != 0) {
                du.push(Node::text("full"));
            }
            if ((d.u8Duplex & 2) != 0) {
                du.push(Node::text("half"));
            }
            n.set("duplex", "Duplex", du);
        }
    }
    n.set("ncsi_channel", "NC-SI Channel", Node::integer(d.u8NCSIChannel).shown(hex(d.u8NCSIChannel)));
    Node internal = Node::array();
    for (uint8_t c : d.au8NCSIInternalChannel) {
        internal.push(Node::integer(c));
    }
    n.set("ncsi_internal_channel", "NC-SI Internal Channels", internal);
    return n;
}

Node abs_node(const TARMEL_ABSDESC &a)
{
    Node n = Node::object();
    n.shown("Interface " + std::to_string(a.u8AbsIFId));
    n.set_hidden("id", Node::integer(a.u8AbsIFId));
    n.set("name", "Name", Node::text(field(a.szIfName)));
    n.set("device", "Device", Node::integer(a.u8DevID));
    n.set("config_id", "Configuration ID", Node::integer(a.u8ConfigID));
    return n;
}

// The supported and enabled mode masks and the net mode in force (0 when
// there is no segment: the lists still show the file); the status of
// murb_tarmel_netmgetmodemask.
uint32_t mode_masks(uint32_t &supported, uint32_t &enabled, uint8_t &current)
{
    uint32_t st = murb_tarmel_netmgetmodemask(&supported, &enabled);
    if (st != TARMEL_OK) {
        return st;
    }
    // A failure here is not passed on: only the mark of the mode in force is lost. The loops over
    // net modes start at 1, so a current of 0 matches none of them.
    uint8_t if_mode = 0;
    if (current_mode(&if_mode, &current) != TARMEL_OK) {
        current = 0;
    }
    return TARMEL_OK;
}

int mode_list(const Ctx &ctx)
{
    uint32_t supported = 0, enabled = 0;
    uint8_t current = 0;
    uint32_t st = mode_masks(supported, enabled, current);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_netmgetmodemask", st);
    }
    const ModeFile file = read_mode_file(NETMODE_CONFIG_PATH);
    Node modes = Node::array();
    for (int n = 1; n <= TARMEL_NETMODE_MAX; ++n) {
        // Net mode n is bit n-1, so mode 3 tests 0x4. Unsupported modes are left out entirely;
        // supported but disabled ones stay, with enabled false.
        if ((supported & (1u << (n - 1))) == 0) {
            continue;
        }
        const std::string name = file.name(n);
        Node m = Node::object();
        m.shown("Net Mode " + std::to_string(n) + (name.empty() ? "" : " " + name));
        m.set_hidden("net_mode", Node::integer(n));
        m.set_hidden("name", Node::text(name));
        Node ids = Node::array();
        // Searches backwards: each interface mode ID is mapped to its net mode and kept when it is
        // this one. Several IDs may lead to one net mode, and a mode reached by none gets an empty
        // list.
        for (uint32_t id = 0; id <= TARMEL_MAX_INTERFACE_NETMODE_N; ++id) {
            if (net_mode_of(id) == n) {
                ids.push(Node::integer(id));
            }
        }
        m.set_hidden("interface_modes", ids);
        m.set_text("Switch With", Node::text(set_with_text(file, n)));
        m.set("enabled", "Enabled", Node::boolean((enabled & (1u << (n - 1))) != 0));
        m.set("current", "In Force", Node::boolean(n == current));

        TARMEL_DEVDESC devs[TARMEL_NETMODE_DEV_MAX] = {};
        uint8_t dev_count = 0;
        // The size goes in as bytes of the buffer, through a pointer the library can write to;
        // that is why it is set again before the interface query rather than reused.
        uint32_t size = sizeof devs;
        st = murb_tarmel_netmgetdev(n, &dev_count, devs, &size);
        if (st != TARMEL_OK) {
            return ctx.fail("murb_tarmel_netmgetdev", st, "net mode " + std::to_string(n));
        }
        Node dl = Node::array();
        for (uint8_t i = 0; i < dev_count && i < TARMEL_NETMODE_DEV_MAX; ++i) {
            dl.push(device_node(devs[i]));
        }
        m.set("devices", "Devices", dl);

        TARMEL_ABSDESC abs[TARMEL_NETMODE_ABS_MAX] = {};
        uint8_t abs_count = 0;
        size = sizeof abs;
        st = murb_tarmel_netmgetif(n, &abs_count, abs, &size);
        if (st != TARMEL_OK) {
            return ctx.fail("murb_tarmel_netmgetif", st, "net mode " + std::to_string(n));
        }
        Node al = Node::array();
        for (uint8_t i = 0; i < abs_count && i < TARMEL_NETMODE_ABS_MAX; ++i) {
            al.push(abs_node(abs[i]));
        }
        m.set("interfaces", "Interfaces", al);
        modes.push(m);
    }
    Node result = Node::object();
    result.set("modes", "Net Modes", modes);
    return ctx.ok(result);
}

// Switches to an interface mode ID, as a trial or for good. Without --wait it returns once the
// request is sent. With --wait it follows the request in two stages, first until the daemon has
// taken it, then for a short while until the daemon publishes an outcome; if none is published,
// the mode read back decides. A switch that was taken but is not in force is reported through
// not_ok.
int mode_set(const Ctx &given, uint32_t id)
{
    if (!daemon_up()) {
        return given.error("the daemon is not running: nothing was sent (start tarmeld first)");
    }
    uint8_t before = 0, net_before = 0;
    uint32_t st = current_mode(&before, &net_before);
    if (st != TARMEL_OK) {
        return given.fail("murb_tarmel_netmgetmode", st);
    }
    // A switch reloads every interface: over SSH it is a trial.
    const Ctx ctx = session_guarded(given, 0, before != id);
    uint8_t target = static_cast<uint8_t>(id);
    // Converts the ID in place to the net mode number, which the outcome is later matched with.
    // The range is tested on id itself because the cast keeps 8 bits only: 257 would become 1 and
    // convert like the dedicated port. An ID that does not convert leaves target 0 and still goes
    // on to the request, whose status is what gets reported.
    if (id > 255 || murb_tarmel_netmodeConvert_interface_to_tarmelConf(&target) != TARMEL_OK) {
        target = 0;
    }
    // Has to be read before the request goes out: await_outcome gets it to tell the outcome of
    // this request from earlier ones.
    long long start_seq = ctx.opt.wait ? daemon_seq() : 0;
    auto began = std::chrono::steady_clock::now();
    // An earlier request still pending ends the command as busy before anything is sent. A request
    // for the mode already in force has nothing to wait for and skips this.
    if (before != id && !wait_taken(0xFFFF, 0xFFFFFFFFu, ctx.opt.timeout_s, nullptr)) {
        return busy(ctx, ctx.opt.timeout_s);
    }
    toolcommon::ControlReply arm;
    // A trial is asked for through start_mode_trial, and a refusal comes back in arm with its text
    // and code; a plain switch goes through the library call. When the mode is in force already,
    // the library is called too, so a status other than OK is still reported before the 'none
    // sent' answer.
    if (ctx.opt.trial_s != 0 && before != id) {
        st = toolcommon::start_mode_trial(static_cast<uint8_t>(id), ctx.opt.trial_s, REQUEST_TAG, &arm);
        if (!arm.ok) {
            return ctx.error("the trial was refused: " + arm.text + " (" + status_text(arm.code) + "); nothing was sent" +
                             (ctx.opt.trial_why.empty() ? "" : " (made a trial as " + ctx.opt.trial_why +
                                                                   "; --no-trial switches without one)"));
        }
    } else {
        st = murb_tarmel_netmsetmode(id);
        if (st == TARMEL_E_SHM) {
            return busy(ctx, ctx.opt.timeout_s);
        }
    }
    // Two status codes cover several causes, so the ID is tested first: 12 is out of range
    // whichever code came back, and only for an ID in range does the code choose between the
    // channel map and a missing package or disabled net mode.
    if (st == TARMEL_E_MODE_NOT_AVAILABLE || st == TARMEL_E_CHANNEL_NOT_IN_MAP) {
        std::string why = id > TARMEL_MAX_INTERFACE_NETMODE_N
                              ? "interface mode IDs are 0.." + std::to_string(TARMEL_MAX_INTERFACE_NETMODE_N)
                          : st == TARMEL_E_CHANNEL_NOT_IN_MAP
                              ? "the NC-SI channel of interface mode " + std::to_string(id) +
                                    " is not in the mode's channel map"
                              : "interface mode " + std::to_string(id) +
                                    " is not available here (no NC-SI package for it, or its net mode is not "
                                    "enabled: 'mode help' lists the modes)";
        return ctx.fail("murb_tarmel_netmsetmode", st, why);
    }
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_netmsetmode", st);
    }
    Node r = Node::object();
    r.set("requested", "Interface Mode", Node::integer(id).shown(interface_mode_text(static_cast<uint8_t>(id))));
    if (before == id) {
        r.set("request", "Request", Node::text("none").shown("none sent: the mode is already in force"));
        r.set_hidden("in_force", Node::boolean(true));
        return ctx.ok(r);
    }
    if (ctx.opt.trial_s != 0) {
        r.set("trial_seconds", "Trial", Node::integer(ctx.opt.trial_s).shown(trial_line(ctx, "mode")));
        if (!ctx.opt.trial_why.empty()) {
            r.set_hidden("trial_why", Node::text(ctx.opt.trial_why));
        }
    }
    if (!ctx.opt.wait) {
        r.set("request", "Request", Node::text("sent").shown("sent to the daemon (--wait follows it)"));
        return ctx.ok(r);
    }
    long waited = 0;
    // This time the wait is for the request just sent. When the time runs out the request is
    // reported as still pending, not as failed.
    bool taken = wait_taken(0, 0xFFFFFFFFu, ctx.opt.timeout_s, &waited);
    r.set_hidden("waited_ms", Node::integer(waited));
    if (!taken) {
        return still_pending(ctx, r);
    }
    // began was taken before the first wait, and both waits may each use up to timeout_s, so the
    // rest can be negative. The clamp in the call below brings it into 0..2000 ms: with a 30 s
    // timeout, 29.5 s gone leaves 500 ms, 5 s gone is cut to 2000 ms, and 31 s gone gives 0.
    long left_ms = static_cast<long>(ctx.opt.timeout_s) * 1000 -
                   static_cast<long>(
                       std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began)
                           .count());
    std::optional<DaemonOutcome> found = await_outcome({start_seq, "netmode", 0, target, REQUEST_TAG},
                                                       static_cast<int>(std::clamp(left_ms, 0L, 2000L)));
    const bool published = found.has_value();
    const DaemonOutcome outcome = found.value_or(DaemonOutcome {});
    uint8_t now = 0, net_now = 0;
    st = current_mode(&now, &net_now);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_netmgetmode", st, "the switch was taken; the mode could not be read back");
    }
    // The daemon's word counts first: with a published outcome other than 'applied' the switch is
    // not in force, even if the mode read back equals the ID. The comparison with the mode read
    // back is used only when no outcome was published.
    bool in_force = published ? outcome.result == "applied" : now == id;
    r.set("request", "Request",
          Node::text("taken").shown(in_force ? "taken by the daemon, in force" : "taken by the daemon, NOT in force"));
    r.set("current", "Interface Mode In Force", Node::integer(now).shown(interface_mode_text(now)));
    r.set_hidden("in_force", Node::boolean(in_force));
    std::string why = "the mode switch is not in force";
    if (published) {
        Node o = Node::object();
        o.set("seq", "", Node::integer(outcome.seq));
        o.set("result", "", Node::text(outcome.result));
        o.set("code", "", Node::text(hex(outcome.status())));
        o.set("reason", "", Node::text(outcome.reason));
        std::string shown = outcome.result == "applied" ? outcome.result
                                                        : outcome.result + " (" + status_text(outcome.status()) + ")" +
                                                              (outcome.reason.empty() ? "" : ": " + outcome.reason);
        r.set("outcome", "Daemon Outcome", o.shown(shown));
        why = "the daemon " + std::string(outcome.result == "refused" ? "refused" : "did not fully apply") +
              " the mode switch (" + status_text(outcome.status()) + ")" +
              (outcome.reason.empty() ? "" : ": " + outcome.reason);
    }
    return in_force ? ctx.ok(r) : ctx.not_ok(r, why);
}

// mode help: how the mode numbers and masks are written, with the modes
// of netmode_conf.ini by name.
int mode_help(const Ctx &ctx)
{
    Node r = Node::object();
    r.set_text("Interface Mode N", Node::text("0 shared (on-board NC-SI package), 1 dedicated port, 2..8 plug-in card "
                                              "(NC-SI package N-2); the names 'mode set shared', 'dedicated' "
                                              "and 'card-P' switch to it, and 'mode set N' where N is no net "
                                              "mode number of another mode ('mode list' shows what is taken)"));
    r.set_text("MASK", Node::text("bit n-1 stands for net mode n: 0x1 is mode 1, 0x2 mode 2, 0x6 modes 2 and 3; "
                                  "'mode enable MASK' and 'mode disable MASK'"));
    uint32_t supported = 0, enabled = 0;
    uint8_t current = 0;
    uint32_t st = mode_masks(supported, enabled, current);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_netmgetmodemask", st);
    }
    const ModeFile file = read_mode_file(NETMODE_CONFIG_PATH);
    Node modes = Node::array();
    for (int n = 1; n <= TARMEL_NETMODE_MAX; ++n) {
        uint32_t bit = 1u << (n - 1);
        if ((supported & bit) == 0) {
            continue;
        }
        const std::string name = file.name(n);
        Node m = Node::object();
        m.set("net_mode", "", Node::integer(n));
        m.set("mask", "", Node::text(hex(bit)));
        m.set("name", "", Node::text(name));
        m.set("enabled", "", Node::boolean((enabled & bit) != 0));
        m.set("current", "", Node::boolean(n == current));
        // Text line for one mode, beside its JSON fields: net mode 3 has bit 1 << 2, so its mask
        // is 4, and the name part is left out when the file gives none.
        std::string shown = "net mode " + std::to_string(n) + " (mask " + hex(bit) + ")" +
                            (name.empty() ? "" : ": " + name) + ((enabled & bit) != 0 ? ", enabled" : ", disabled") +
                            (n == current ? ", in force" : "");
        m.shown(shown);
        modes.push(m);
    }
    r.set("modes", "", modes);
    if (ctx.opt.json) {
        return ctx.ok(r);
    }
    std::string out = r.text_lines();
    std::string lines;
    // The mode lines stand alone, not as headings of empty blocks.
    for (size_t s = 0, nl; (nl = out.find('\n', s)) != std::string::npos; s = nl + 1) {
        // Keeps a line only if it has characters before its newline: 'a', an empty line and 'b'
        // come out as 'a' and 'b'. Starting again at nl + 1 steps over the newline; text after the
        // last newline would not be copied.
        if (nl > s) {
            lines += out.substr(s, nl - s + 1);
        }
    }
    std::fputs(lines.c_str(), stdout);
    return EXIT_OK;
}

// Enables or disables the net modes in mask, then reads the masks back, so the answer shows what
// the library holds afterwards and not what was asked for.
int mode_mask(const Ctx &ctx, bool enable, uint32_t mask)
{
    uint32_t st = enable ? murb_tarmel_netmenablemode(mask) : murb_tarmel_netmdisablemode(mask);
    if (st == TARMEL_E_MODE_NOT_AVAILABLE) {
        // One code for two faults: say which one it is.
        uint32_t supported = 0, enabled = 0;
        uint8_t if_mode = 0, current = 0;
        std::string why;
        // current != 0 must stand before the shift, as 0 would shift by -1. With net mode 2 in
        // force its bit is 0x2, so a refusal to disable 0x6 is explained by it. Failing that, bits
        // outside the supported mask are named: supported 0x3 with mask 0x6 leaves 0x4, which is
        // net mode 3. With neither cause found, the plain status is reported below.
        if (!enable && current_mode(&if_mode, &current) == TARMEL_OK && current != 0 &&
            (mask & (1u << (current - 1))) != 0) {
            why = "net mode " + std::to_string(current) + " is in force and cannot be disabled";
        } else if (murb_tarmel_netmgetmodemask(&supported, &enabled) == TARMEL_OK && (mask & ~supported) != 0) {
            why = "net mode(s) " + mode_numbers(mask & ~supported) + " not supported (supported: " +
                  mode_numbers(supported) + ")";
        }
        if (!why.empty()) {
            return ctx.fail(enable ? "murb_tarmel_netmenablemode" : "murb_tarmel_netmdisablemode", st, why);
        }
    }
    if (st != TARMEL_OK) {
        return ctx.fail(enable ? "murb_tarmel_netmenablemode" : "murb_tarmel_netmdisablemode", st);
    }
    uint32_t supported = 0, enabled = 0;
    st = murb_tarmel_netmgetmodemask(&supported, &enabled);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_netmgetmodemask", st);
    }
    Node r = Node::object();
    r.set("enabled", "Enabled Net Modes", mask_node(enabled).shown(mode_numbers(enabled)));
    r.set("supported", "Supported Net Modes", mask_node(supported).shown(mode_numbers(supported)));
    return ctx.ok(r);
}

// ---- NC-SI ---------------------------------------------------------------------

Node channel_node(uint8_t ch)
{
    return Node::integer(ch).shown(toolcommon::ncsi_channel_text(ch));
}

int ncsi_discover(const Ctx &ctx)
{
    const toolcommon::NcsiChannels found = toolcommon::read_ncsi_channels();
    if (found.status != TARMEL_OK) {
        if (found.status == TARMEL_E_INI_PARSE) {
            debug(0x10, "tarmelctl - ncsi discover: %s\n", found.why.c_str());
        }
        return ctx.fail("murb_tarmel_discoverNCSIChannel", found.status, found.why);
    }
    Node chans = Node::array();
    for (const TARMEL_NCSICHANNEL &c : found.list) {
        Node n = Node::object();
        n.shown("Channel " + hex(c.u8ChannelID));
        n.set("package", "Package", Node::integer(c.u8Package));
        n.set("channel", "Channel ID", channel_node(c.u8ChannelID));
        n.set("enabled", "Enabled", Node::boolean(c.u8ChannelState == 2));
        n.set("link", "Link", Node::boolean(c.u8LinkFlag == 1));
        chans.push(n);
    }
    Node r = Node::object();
    r.set("channels", "NC-SI Channels", chans.empty_array() ? chans.shown("none") : chans);
    return ctx.ok(r);
}

int ncsi_get(const Ctx &ctx, uint8_t id)
{
    uint8_t ch = 0;
    uint32_t st = murb_tarmel_getNCSIChannel(id, &ch);
    if (st != TARMEL_OK) {
        // The name of the call is also what status_explained chooses its wording by: it contains
        // NCSI but none of the other words looked for, so the code is explained as that of a get.
        return ctx.fail("murb_tarmel_getNCSIChannel", st, status_explained(st, "murb_tarmel_getNCSIChannel"));
    }
    Node r = Node::object();
    r.set("interface", "Interface", Node::integer(id));
    r.set("channel", "NC-SI Channel", channel_node(ch));
    return ctx.ok(r);
}

int ncsi_set(const Ctx &ctx, uint8_t id, uint32_t ch, bool safe)
{
    Node r = Node::object();
    uint32_t st;
    const std::optional<toolcommon::NcsiDevice> dev = toolcommon::interface_device(id);
    // An unknown device is no obstacle: only one that is found and is not NC-SI stops the command,
    // and --force turns that stop into a warning. dev is tested before it is dereferenced.
    if (dev && !dev->ncsi()) {
        std::string warning = "interface " + std::to_string(id) + " is on " + dev->name() + ", a " + dev->type() +
                              " device of net mode " + std::to_string(dev->net_mode) + ", not an NC-SI device";
        if (!ctx.opt.force) {
            return ctx.error(warning + ": nothing changed (--force sets the channel anyway)");
        }
        std::fflush(stdout);
        std::fprintf(stderr, "tarmelctl: warning: %s (--force: going on)\n", warning.c_str());
        r.set_hidden("warning", Node::text(warning));
    }
    {
        // What the library prints on standard output during the call is caught and added to r, so
        // that it does not break up the answer. The capture is confined to this block, so the
        // reports below are not caught by it.
        StreamCapture cap(1, ctx.opt.json);
        st = safe ? murb_tarmel_setNCSIChannel_safe(id, ch) : murb_tarmel_setNCSIChannel(id, ch);
        add_output(r, cap);
    }
    if (st == TARMEL_E_SECTION_UNUSABLE && safe) {
        const bool missing = access(NCSI_STATE_PATH, F_OK) != 0;
        return ctx.fail("murb_tarmel_setNCSIChannel_safe", st,
                        toolcommon::ncsi_refusal_reason(st, toolcommon::NcsiOp::SafeSet, static_cast<uint8_t>(ch)) +
                            (missing ? "" : " ('ncsi discover' lists the channels)"));
    }
    if (st != TARMEL_OK) {
        // One name serves both the error report and status_explained, where '_safe' selects the
        // wording for the safe call.
        const char *op = safe ? "murb_tarmel_setNCSIChannel_safe" : "murb_tarmel_setNCSIChannel";
        return ctx.fail(op, st, status_explained(st, op));
    }
    r.set("interface", "Interface", Node::integer(id));
    r.set("channel", "NC-SI Channel", channel_node(static_cast<uint8_t>(ch)));
    return ctx.ok(r);
}

// Two results are kept apart: st says whether the test could run, passed what it found. A test
// that ran and failed still gives its result, through not_ok, rather than a library error.
int ncsi_test(const Ctx &ctx)
{
    Node r = Node::object();
    uint8_t passed = 0;
    uint32_t st;
    {
        StreamCapture cap(1, ctx.opt.json);
        st = murb_tarmel_testNCSIChannel(&passed);
        add_output(r, cap);
    }
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_testNCSIChannel", st);
    }
    r.set("passed", "NC-SI Link Test", Node::boolean(passed == 1).shown(passed == 1 ? "passed" : "failed"));
    return passed == 1 ? ctx.ok(r) : ctx.not_ok(r, "the NC-SI link test failed");
}

} // namespace

// mode [get] | mode set N | mode list | mode enable MASK | mode disable MASK
int cmd_mode(const Ctx &ctx, const Args &args)
{
    if (args.empty() || args[0] == "get") {
        if (args.size() > 1) {
            throw UsageError("mode get takes no arguments");
        }
        return mode_get(ctx);
    }
    const std::string &what = args[0];
    if (what == "help") {
        if (args.size() != 1) {
            throw UsageError("mode help takes no arguments");
        }
        return mode_help(ctx);
    }
    if (what == "list") {
        if (args.size() != 1) {
            throw UsageError("mode list takes no arguments");
        }
        return mode_list(ctx);
    }
    if (what == "set") {
        if (args.size() != 2) {
            throw UsageError("usage: tarmelctl mode set N|NAME (interface mode ID 0..8, or shared, dedicated, "
                             "card-P: 'mode list' shows them)");
        }
        const ModeTarget t = toolcommon::mode_target(read_mode_file(NETMODE_CONFIG_PATH), args[1]);
        // A word that cannot be understood is a usage error, while one that is understood but
        // refused goes through ctx.error, which keeps the two kinds of failure apart.
        if (t.kind == ModeTarget::Kind::Unknown) {
            throw UsageError("mode set: " + t.why);
        }
        if (t.kind == ModeTarget::Kind::Refused) {
            return ctx.error(t.why);
        }
        return mode_set(ctx, t.interface_mode);
    }
    if (what == "enable" || what == "disable") {
        if (args.size() != 2) {
            throw UsageError("usage: tarmelctl mode " + what +
                             " MASK (bit n-1 = net mode n: 0x1 mode 1, 0x2 mode 2, 0x5 modes 1 and 3; "
                             "'mode list' names the modes)");
        }
        // Only 'enable' and 'disable' get here, so one comparison gives the flag. The range lets
        // bits of unsupported modes through; mode_mask names them if the library refuses.
        return mode_mask(ctx, what == "enable", parse_number(args[1], 0, 0xFFFFFFFFu, "net mode mask"));
    }
    throw UsageError("mode: unknown operation '" + what + "' (get, set, list, enable, disable, help)");
}

// ncsi discover | ncsi get IF | ncsi set IF CH [safe] | ncsi test
int cmd_ncsi(const Ctx &ctx, const Args &args)
{
    if (args.empty()) {
        throw UsageError("ncsi: an operation is needed (discover, get, set, test)");
    }
    const std::string &what = args[0];
    if (what == "discover" || what == "test") {
        if (args.size() != 1) {
            throw UsageError("ncsi " + what + " takes no arguments");
        }
        return what == "discover" ? ncsi_discover(ctx) : ncsi_test(ctx);
    }
    if (what == "get") {
        if (args.size() != 2) {
            throw UsageError("usage: tarmelctl ncsi get IF");
        }
        return ncsi_get(ctx, parse_ifid(args[1]));
    }
    if (what == "set") {
        // The fourth word may only be 'safe', so below its mere presence is enough to set the
        // flag. --force is an option and arrives in ctx.opt, not among these words.
        if (args.size() < 3 || args.size() > 4 || (args.size() == 4 && args[3] != "safe")) {
            throw UsageError("usage: tarmelctl ncsi set IF CH [safe]");
        }
        const toolcommon::FieldRange &ids = toolcommon::NCSI_CHANNEL_ID_RANGE;
        return ncsi_set(ctx, parse_ifid(args[1]), parse_number(args[2], ids.lo, ids.hi, ids.what),
                        args.size() == 4);
    }
    throw UsageError("ncsi: unknown operation '" + what + "' (discover, get, set, test)");
}

} // namespace tarmelctl
