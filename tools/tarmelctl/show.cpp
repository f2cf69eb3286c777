// show: the records in force, the global record, IPv6 addresses and link state.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include "ctl.hpp"
#include "kernel_view.hpp"
#include "name_sources.hpp"
#include "trial_client.hpp"
#include "usb_lan.hpp"
#include "lease_view.hpp"

namespace tarmelctl {
namespace {

// Tri-state byte of a record in force: 2 yes, 1 no.
Node tri(uint8_t v)
{
    // A value outside the known ones stays null as a value, and only its shown text tells more:
    // LAN_NOCHANGE reads "none", while a byte such as 9 that matches none of the three reads
    // "unknown (9)".
    if (v == LAN_TRUE) {
        return Node::boolean(true);
    }
    if (v == LAN_FALSE) {
        return Node::boolean(false);
    }
    return Node::null().shown(v == LAN_NOCHANGE ? "none" : "unknown (" + std::to_string(v) + ")");
}

// Looks the id up in a token table; token_name marks a miss with an empty string, not a null
// pointer. A missed id 0 counts as nothing set and shows "none", while a missed 7 shows "unknown
// (7)". Both leave the value null, so a reader of the data cannot take the fallback words for a
// real token name.
Node token(const STRING_TOKEN *table, uint8_t count, uint8_t id)
{
    const char *name = token_name(table, count, id);
    if (*name == '\0') {
        return id == 0 ? Node::null().shown("none") : Node::null().shown("unknown (" + std::to_string(id) + ")");
    }
    return Node::text(name);
}

// Keeps the order of the three slots but drops the empty ones, so a position in the list is not a
// slot number: slots A, empty, C come out as the two entries A, C. The v6 flag picks which
// family's test of emptiness applies.
Node dns_list(const std::string (&servers)[3], bool v6)
{
    Node list = Node::array();
    for (const std::string &s : servers) {
        if (!(v6 ? empty_v6(s) : empty_v4(s))) {
            list.push(Node::text(s));
        }
    }
    return list;
}

// Numbering of u8Source in TARMEL_V6ADDR. An unlisted number gives the plain value "unknown" and
// keeps the number in the shown text. live_view relies on the same numbering when it looks for
// source 1, link-local.
Node v6_source(uint8_t source)
{
    switch (source) {
    case 1:
        return Node::text("link-local");
    case 2:
        return Node::text("static");
    case 3:
        return Node::text("stateless");
    case 4:
        return Node::text("dhcpv6");
    default:
        return Node::text("unknown").shown("unknown (" + std::to_string(source) + ")");
    }
}

Node v6_status(uint8_t status)
{
    static const char *const names[] = {"in use", "not in use", "optimistic", "duplicate", "deprecated"};
    // The status is used directly as an index, so this bound has to grow together with the table
    // above; a status of 5 or more falls through to "unknown (N)".
    if (status < 5) {
        return Node::text(names[status]);
    }
    return Node::text("unknown").shown("unknown (" + std::to_string(status) + ")");
}

// The value stays a plain number of seconds, with -1 kept as the mark for no expiry; the words
// "forever" or "3600 s" are for display.
Node lifetime(int32_t seconds)
{
    if (seconds == -1) {
        return Node::integer(-1).shown("forever");
    }
    return Node::integer(seconds).shown(std::to_string(seconds) + " s");
}

// Tells whether a record belongs to the net mode in force. Either sign is enough, a nonzero
// configuration ID or a device name; a record counts as outside the mode when both are missing.
// The show commands here use this one test to skip, shorten or refuse an interface.
bool configured(const TARMEL_IFCONF &r)
{
    return r.u8ConfigID != 0 || r.szDevName[0] != '\0';
}

// An interface's state as the report gave it while the daemon serves;
// "last reported STATE" while it is stopped or down, as it keeps nothing up
// to date then.
std::string shown_state(const std::string &reported, bool serving)
{
    return serving ? reported : "last reported " + reported;
}

// "not part of net mode N" for the mode in force.
std::string not_in_mode_text()
{
    uint8_t if_mode = 0, net_mode = 0;
    // Falls back to the wording without a number when the mode cannot be read or reads as 0, so
    // callers can put the text into a message without checking for failure.
    if (current_mode(&if_mode, &net_mode) == TARMEL_OK && net_mode != 0) {
        return "not part of net mode " + std::to_string(net_mode);
    }
    return "not part of the net mode in force";
}

// Joins three sources into one node: the stored global record, the resolver's current name servers
// and any trial on the global record. A failed read of the record ends the command before the
// other two are consulted.
int show_global(const Ctx &ctx)
{
    TARMEL_GLBCONF g {};
    uint32_t st = murb_tarmel_glbconfget(&g);
    if (st != TARMEL_OK) {
        return ctx.fail("murb_tarmel_glbconfget", st);
    }
    Node result = Node::object();
    Node glb = glbconf_node(g);
    // What DNS Enable leads to: the servers the resolver uses now (the
    // static ones of the interfaces or the leases', as the daemon wrote them).
    Node servers = Node::array();
    // Built beside the array because the two differ in form: the array holds one entry per server,
    // the shown text is one line such as "A, B", or "none" when the resolver lists no server.
    std::string shown;
    for (const std::string &a : toolcommon::resolver_nameservers()) {
        servers.push(Node::text(a));
        shown += (shown.empty() ? "" : ", ") + a;
    }
    glb.set("name_servers", "Name Servers In Use",
            servers.shown((shown.empty() ? std::string("none") : shown) +
                          " (/etc/resolv.conf; set per interface: set IF dns A [B [C]])"));
    // Slot 0 stands for the global record; interfaces use their ID, which starts at 1, so the two
    // cannot collide. Without a daemon report an empty status is passed instead.
    add_trial_of(glb, read_daemon_status().value_or(DaemonStatus {}), 0);
    result.set("global", "", glb);
    return ctx.ok(result);
}

// Asks two separate queries about the same interface: the active addresses with source and status,
// and the detailed list with scope, lifetimes and gateway. Both run before either status is
// checked, and the result is handed to ctx.ok only when both succeeded.
int show_v6(const Ctx &ctx, uint8_t id)
{
    // A result of zero or more is an exit code to return at once; a negative one means that the
    // command may go on.
    if (int rc = missing_segment(ctx); rc >= 0) {
        return rc;
    }
    Node result = Node::object();
    result.set("interface", "Interface", Node::integer(id));

    uint8_t count = 0;
    TARMEL_V6ADDR active[TARMEL_V6_ACTIVE_MAX] = {};
    uint32_t st_active = murb_tarmel_ifconfv6_getactive(id, &count, active);
    Node active_list = Node::array();
    if (st_active == TARMEL_OK) {
        // The count is filled in by the call, so the loop is also held to the size of the local
        // array; a larger count cannot lead to a read past its end.
        for (uint8_t i = 0; i < count && i < TARMEL_V6_ACTIVE_MAX; ++i) {
            const TARMEL_V6ADDR &a = active[i];
            std::string addr = field(a.szAddr);
            Node n = Node::object();
            // The node shows as one line, "ADDRESS/PREFIX", while the two hidden members keep the
            // parts separate for readers of the data.
            n.shown(addr + "/" + std::to_string(a.PrefL));
            n.set_hidden("address", Node::text(addr));
            n.set_hidden("prefix", Node::integer(a.PrefL));
            n.set("source", "Source", v6_source(a.u8Source));
            n.set("status", "Status", v6_status(a.u8Status));
            active_list.push(n);
        }
        result.set("active", "Active Addresses", active_list.empty_array() ? active_list.shown("none") : active_list);
    }

    TARMEL_V6ADDRINFO info[TARMEL_V6_ACTIVE_MAX] = {};
    uint8_t info_count = 0;
    uint32_t st_info = murb_tarmel_getAllv6IPInfo(id, &info_count, info);
    if (st_info == TARMEL_OK) {
        Node list = Node::array();
        for (uint8_t i = 0; i < info_count && i < TARMEL_V6_ACTIVE_MAX; ++i) {
            const TARMEL_V6ADDRINFO &a = info[i];
            std::string addr = field(a.szAddr);
            Node n = Node::object();
            n.shown(addr + "/" + std::to_string(a.PrefL));
            n.set_hidden("address", Node::text(addr));
            n.set_hidden("prefix", Node::integer(a.PrefL));
            // Three scope values have names, with 0 meaning global; another value is given in
            // hexadecimal, so it can still be told apart.
            n.set("scope", "Scope",
                  Node::text(a.u16Scope == 0x20 ? "link" : a.u16Scope == 0x40 ? "site" : a.u16Scope == 0 ? "global"
                                                                                               : hex(a.u16Scope)));
            // This numbering belongs to TARMEL_V6ADDRINFO and differs from the one in v6_source: 3
            // is "dynamic" here but "stateless" there. The two tables cannot be merged or swapped.
            static const char *const sources[] = {"unknown", "link-local", "static", "dynamic", "permanent"};
            n.set("source", "Source", Node::text(a.u8Source < 5 ? sources[a.u8Source] : "unknown"));
            static const char *const states[] = {"unknown", "tentative", "valid", "deprecated"};
            // The state is a signed number, so it needs the lower bound as well as the upper one
            // before it may index the table.
            n.set("state", "State",
                  Node::text(a.i32State >= 0 && a.i32State < 4 ? states[a.i32State] : "unknown"));
            n.set("valid_lifetime", "Valid Lifetime", lifetime(a.i32ValidLft));
            n.set("preferred_lifetime", "Preferred Lifetime", lifetime(a.i32PreferredLft));
            std::string gw = field(a.szGW);
            n.set("gateway", "Gateway", empty_v6(gw) ? Node::null().shown("none") : Node::text(gw));
            list.push(n);
        }
        result.set("addresses", "Addresses", list.empty_array() ? list.shown("none") : list);
    }
    // The first failure in call order is the one reported: if both queries failed, the user sees
    // the status of the active address query.
    if (st_active != TARMEL_OK) {
        return ctx.fail("murb_tarmel_ifconfv6_getactive", st_active);
    }
    if (st_info != TARMEL_OK) {
        return ctx.fail("murb_tarmel_getAllv6IPInfo", st_info);
    }
    return ctx.ok(result);
}

// The speed the kernel reports for a device (the one the Redfish service
// and the page show): "10000 Mb/s", or unknown.
Node kernel_speed(const std::string &dev)
{
    const toolcommon::LinkSpeed k = toolcommon::read_link_speed(dev);
    // A speed of zero or below means that the kernel gives no usable number; it becomes null, so
    // that a reader does not take it for a real speed.
    return k.speed_mbps > 0 ? Node::integer(k.speed_mbps).shown(std::to_string(k.speed_mbps) + " Mb/s")
                            : Node::null().shown("unknown");
}

int show_link(const Ctx &ctx, uint8_t id)
{
    if (int rc = missing_segment(ctx); rc >= 0) {
        return rc;
    }
    TARMEL_IFCONF rec {};
    // An interface outside the mode gets a plain explanation in place of link data. If the record
    // itself cannot be read, this check is passed over and the link status call below decides the
    // outcome; the zeroed record then stands in for the device name used further down.
    if (murb_tarmel_ifconfget(id, &rec) == TARMEL_OK && !configured(rec)) {
        return ctx.error("interface " + std::to_string(id) + " has no port: it is " + not_in_mode_text());
    }
    TARMEL_LINKSTATUS l {};
    uint32_t st = murb_tarmel_getlinkstatus(id, &l);
    if (st != TARMEL_OK) {
        // The third argument adds an explanation of the status to the failure, which the other
        // calls in these commands do without.
        return ctx.fail("murb_tarmel_getlinkstatus", st, status_explained(st, "murb_tarmel_getlinkstatus"));
    }
    // Like token(), but for speeds: the value stays the bare token name and the unit is added to
    // the shown text. Id 0 gets no special case here, so a token without a name reads "unknown",
    // not "none".
    auto speed = [](uint8_t tok) {
        const char *name = token_name(asAcceptDevSpeed, asAcceptDevSpeed_size, tok);
        return *name == '\0' ? Node::null().shown("unknown") : Node::text(name).shown(std::string(name) + " Mb/s");
    };
    Node r = Node::object();
    r.set("interface", "Interface", Node::integer(id));
    // The link byte uses 2 for up, and anything else counts as down. live_view and show_brief make
    // the same comparison, so the three views agree.
    r.set("link_up", "Link Detected", Node::boolean(l.u8LinkUp == 2));
    r.set("autoneg", "Auto Negotiation", token(asAcceptDevAutoNeg, asAcceptDevAutoNeg_size, l.u8AutoNeg));
    r.set("supported_speed", "Supported Speed", speed(l.u8SupportedSpeed));
    // The speed the kernel reports for the device, as every front end shows it.
    r.set("speed", "Kernel Speed", kernel_speed(field(rec.szDevName)));
    // Note the order of the codes: 1 is full and 2 is half. Any other value becomes null, shown as
    // "unknown".
    r.set("duplex", "Duplex", l.u8Duplex == 1 ? Node::text("full") : l.u8Duplex == 2 ? Node::text("half")
                                                                                  : Node::null().shown("unknown"));
    r.set("transceiver", "Transceiver",
          Node::text(l.u8Transceiver == 1 ? "internal" : l.u8Transceiver == 2 ? "external" : "other"));
    r.set("port", "Port",
          Node::text(l.u16Port == 2      ? "twisted pair"
                     : l.u16Port == 0x40 ? "direct attach copper"
                     : l.u16Port == 0x80 ? "none"
                                         : "other"));
    Node result = Node::object();
    result.set("link", "", r);
    return ctx.ok(result);
}

// Where the kernel holds something other than the configuration: the DHCP
// lease, the link-local address while IPv6 is off, the negotiation the
// link reports. Members are added to the interface node n.
void live_view(Node &n, uint8_t id, const TARMEL_IFCONF &r)
{
    // Bit 0x80 of this byte is the DHCP switch, so it is masked and not compared: 0x80 and 0x81
    // both mean DHCP is on. With DHCP on but no lease found, the lease group is left out
    // altogether.
    if ((r.ifIPv4.DHCP & 0x80) != 0) {
        if (std::optional<toolcommon::LeasedV4> lease = toolcommon::leased_v4(id)) {
            Node l = Node::object();
            l.set("address", "DHCP Address", Node::text(lease->addr));
            l.set("netmask", "DHCP Subnet Mask", Node::text(lease->netmask));
            const std::string &gw = lease->gateway;
            // An empty form of the address keeps its text as the value and changes only what is
            // shown; the server below is treated the same way.
            l.set("gateway", "DHCP Gateway", empty_v4(gw) ? Node::text(gw).shown("none") : Node::text(gw));
            const std::string &server = lease->server;
            l.set("server", "DHCP Server", empty_v4(server) ? Node::text(server).shown("none") : Node::text(server));
            n.set("lease", "", l);
        }
    }
    Node k = Node::object();
    // Set as soon as one part below has something to tell. The parts are independent and each may
    // fail quietly, so this decides at the end whether the "kernel" group is attached or dropped
    // as empty.
    bool any = false;
    uint8_t count = 0;
    TARMEL_V6ADDR active[TARMEL_V6_ACTIVE_MAX] = {};
    if (murb_tarmel_ifconfv6_getactive(id, &count, active) == TARMEL_OK) {
        for (uint8_t i = 0; i < count && i < TARMEL_V6_ACTIVE_MAX; ++i) {
            // Source 1 is link-local in the numbering of v6_source. The loop stops at the first
            // such address, since the view has one line for it.
            if (active[i].u8Source != 1) {
                continue;
            }
            std::string ll = field(active[i].szAddr) + "/" + std::to_string(active[i].PrefL);
            // The remark is added unless IPv6 is set to LAN_TRUE, so a LAN_NOCHANGE or unknown
            // byte also counts as off here. The value itself is the bare address, without prefix
            // or remark.
            k.set("link_local", "Kernel Link-Local",
                  Node::text(field(active[i].szAddr))
                      .shown(r.ifIPv6.u8Enabled == LAN_TRUE ? ll : ll + " (IPv6 is off in the configuration)"));
            any = true;
            break;
        }
    }
    TARMEL_LINKSTATUS link {};
    if (murb_tarmel_getlinkstatus(id, &link) == TARMEL_OK) {
        k.set("link_up", "Kernel Link", Node::boolean(link.u8LinkUp == 2).shown(link.u8LinkUp == 2 ? "up" : "down"));
        const char *want = token_name(asAcceptDevAutoNeg, asAcceptDevAutoNeg_size, r.ifDev.AutoNeg);
        const char *have = token_name(asAcceptDevAutoNeg, asAcceptDevAutoNeg_size, link.u8AutoNeg);
        // The line appears only if both the configured and the reported token have a name;
        // otherwise the comparison would print an empty word. When they differ, the shown text
        // reads "HAVE (configured WANT)", while the value holds what the link reports.
        if (*want != '\0' && *have != '\0') {
            bool differs = r.ifDev.AutoNeg != link.u8AutoNeg;
            k.set("autoneg", "Kernel Auto Negotiation",
                  Node::text(have).shown(differs ? std::string(have) + " (configured " + want + ")" : have));
        }
        any = true;
    }
    if (!field(r.szDevName).empty()) {
        k.set("speed", "Kernel Speed", kernel_speed(field(r.szDevName)));
        any = true;
    }
    if (any) {
        n.set("kernel", "", k);
    }
}

// Lists the full records, for one interface when only is its ID or for all when it is 0.
// ifconf_node builds the base node of each from the stored record, and live_view, add_held,
// add_notes and add_trial_of then add to that same node, so it has to be pushed into the list
// last.
int show_interfaces(const Ctx &ctx, int only)
{
    if (int rc = missing_segment(ctx); rc >= 0) {
        return rc;
    }
    const std::optional<DaemonStatus> report = read_daemon_status();
    // An empty status replaces a missing report so that lookups need no extra check. The optional
    // is kept as well, because read_held, note_texts and say_stale are told when there was no
    // report at all.
    const DaemonStatus daemon = report.value_or(DaemonStatus {});
    const bool serving = toolcommon::daemon_life() == toolcommon::DaemonLife::Serving;
    Node list = Node::array();
    for (uint8_t id = 1; id <= TARMEL_MAX_IF; ++id) {
        if (only != 0 && id != only) {
            continue;
        }
        // Declared inside the loop, so each pass starts from zeros and no field of the previous
        // interface can carry over.
        TARMEL_IFCONF r {};
        uint32_t st = murb_tarmel_ifconfget(id, &r);
        if (st != TARMEL_OK) {
            // One unreadable record ends the whole command; the interfaces gathered so far are not
            // printed as a partial list.
            return ctx.fail("murb_tarmel_ifconfget", st);
        }
        const DaemonInterface *health = daemon.interface(id);
        if (!configured(r)) {
            // In a full listing an interface outside the mode is passed over, but one asked for by
            // ID still gets an answer, marked with a hidden in_mode of false.
            if (only == 0) {
                continue; // not part of the network mode in force
            }
            // One line instead of a record of empty fields.
            Node n = Node::object();
            n.set("id", "Interface", Node::integer(id).shown(std::to_string(id) + ": " + not_in_mode_text()));
            n.set_hidden("in_mode", Node::boolean(false));
            list.push(n);
            continue;
        }
        // The daemon did not load this interface, so its state and the reason take the place of
        // the full record, and the live, held and trial parts are skipped.
        if (health != nullptr && health->state == "not loaded") {
            Node n = Node::object();
            n.set("id", "Interface", Node::integer(id));
            n.set("device", "Device", Node::text(field(r.szDevName)));
            n.set("daemon_state", "State", Node::text(health->state).shown("not loaded: " + health->reason));
            n.set_hidden("daemon_reason", Node::text(health->reason));
            list.push(n);
            continue;
        }
        Node n = ifconf_node(id, r);
        live_view(n, id, r);
        const HeldView held = read_held(id, r, report ? &*report : nullptr);
        add_held(n, held);
        add_notes(n, note_texts(id, r, held, report ? &*report : nullptr));
        if (health != nullptr) {
            const std::string state = shown_state(health->state, serving);
            // The value is the state exactly as reported. The "last reported" prefix and the
            // reason go into the shown text only, so a program comparing states does not have to
            // parse them.
            n.set("daemon_state", "State",
                  Node::text(health->state).shown(health->reason.empty() ? state : state + ": " + health->reason));
            n.set_hidden("daemon_reason", Node::text(health->reason));
            n.set("source", "Source", Node::text(health->source));
        }
        add_trial_of(n, daemon, id);
        list.push(n);
    }
    Node result = Node::object();
    // The empty list needs a label and a sentence of its own; a filled one has an empty label
    // because its entries bring their own lines.
    if (list.empty_array()) {
        result.set("interfaces", "Interfaces", list.shown("none configured in the mode in force"));
    } else {
        result.set("interfaces", "", list);
    }
    // Has to come before ctx.ok, since say_stale is handed the result that ctx.ok then prints. A
    // stale report replaces the exit code of ctx.ok with EXIT_STALE, although the answer is still
    // given.
    const bool stale = say_stale(ctx, result, report);
    const int rc = ctx.ok(result);
    return stale ? EXIT_STALE : rc;
}

} // namespace

namespace {

// An address field: the text as it stands in JSON, "none" for its empty forms.
Node v4_text(const std::string &a)
{
    return empty_v4(a) ? Node::text(a).shown("none") : Node::text(a);
}

Node v6_text(const std::string &a)
{
    return empty_v6(a) ? Node::text(a).shown("none") : Node::text(a);
}

} // namespace

// Turns a record into its node, mostly from the record alone. Two parts look elsewhere: the label
// of the static address asks the daemon's report, and the USB LAN interface adds facts from the
// platform store. Neither the interface's link nor its lease is read here; live_view adds those.
Node ifconf_node(uint8_t id, const TARMEL_IFCONF &r)
{
    Node n = Node::object();
    n.set("id", "Interface", Node::integer(id));
    std::string dev = field(r.szDevName);
    n.set("device", "Device", dev.empty() ? Node::null().shown("none") : Node::text(dev));
    n.set("config_id", "Configuration ID", Node::integer(r.u8ConfigID));
    n.set("link_enable", "Link Enable", tri(r.u8IfEnabled));
    n.set("mac", "MAC Address", Node::text(mac_text(r.ifDev.au8MAC)));
    n.set("mtu", "MTU", Node::integer(r.ifDev.MTU));
    n.set("autoneg", "Auto Negotiation", token(asAcceptDevAutoNeg, asAcceptDevAutoNeg_size, r.ifDev.AutoNeg));
    n.set("speed", "Configured Speed", token(asAcceptDevSpeed, asAcceptDevSpeed_size, r.ifDev.Speed));
    n.set("duplex", "Duplex", token(asAcceptDevDuplex, asAcceptDevDuplex_size, r.ifDev.Duplex));

    Node vlan = Node::object();
    vlan.set_hidden("enabled", tri(r.ifVlan.u8Enabled));
    Node vid = Node::integer(r.ifVlan.u16ID);
    // The stored ID remains the value while the shown text says "Disabled": a record with ID 100
    // and VLAN off gives 100 in the data. Any byte but LAN_TRUE counts as off.
    if (r.ifVlan.u8Enabled != LAN_TRUE) {
        vid.shown("Disabled");
    }
    vlan.set("id", "802.1q VLAN ID", vid);
    vlan.set("priority", "802.1q VLAN Priority", Node::integer(r.ifVlan.u8Priority));
    n.set("vlan", "", vlan);

    Node v4 = Node::object();
    v4.set("enabled", "IPv4 Enable", tri(r.ifIPv4.u8Enabled));
    bool dhcp = (r.ifIPv4.DHCP & 0x80) != 0;
    v4.set("dhcp", "IP Address Source", Node::boolean(dhcp).shown(dhcp ? "DHCP Address" : "Static Address"));
    v4.set("hostname_from_dhcp", "Host Name Source",
           Node::boolean(toolcommon::host_name_from_dhcp(r)).shown(toolcommon::host_name_source_words(r)));
    // With DHCP on the configured address waits: it is in force only as
    // the fallback when no lease came.
    std::string static_label = "IP Address";
    if (dhcp) {
        // The report is read here, and only with DHCP on, because the function receives just the
        // record. Without a report, or without an entry for this interface, the label falls back
        // to "not in use".
        std::optional<DaemonStatus> report = read_daemon_status();
        const DaemonInterface *health = report ? report->interface(id) : nullptr;
        static_label = health != nullptr && health->source == "dhcp-fallback" ? "Static Address (in use: no lease)"
                                                                               : "Static Address (not in use)";
    }
    // Only the label varies with DHCP; the key stays "address", so readers of the data find the
    // configured address in one place.
    v4.set("address", static_label, v4_text(field(r.ifIPv4.addr)));
    v4.set("netmask", "Subnet Mask", v4_text(field(r.ifIPv4.Netmask)));
    v4.set("gateway", "Default Gateway IP", v4_text(field(r.ifIPv4.szGW)));
    const std::string dns4[3] = {field(r.ifIPv4.szDNS1), field(r.ifIPv4.szDNS2), field(r.ifIPv4.szDNS3)};
    v4.set("dns", "DNS Servers", dns_list(dns4, false));
    n.set("ipv4", "", v4);

    Node v6 = Node::object();
    v6.set("enabled", "IPv6 Enable", tri(r.ifIPv6.u8Enabled));
    uint16_t bits = r.ifIPv6.AutoConf;
    std::string sources;
    // One bit per source, and several may be set: 0x60 holds 0x20 and 0x40 and shows "static,
    // SLAAC". The first entry spells out its pair type so that the compiler can deduce the element
    // type of the list.
    for (auto [bit, name] : {std::pair<uint16_t, const char *>{0x20, "static"}, {0x40, "SLAAC"}, {0x80, "DHCPv6"}}) {
        if ((bits & bit) != 0) {
            sources += sources.empty() ? name : std::string(", ") + name;
        }
    }
    // The same three bits as separate booleans for readers of the data; their labels are empty
    // because the joined text above is what the group shows.
    Node ac = Node::object();
    ac.set("static", "", Node::boolean((bits & 0x20) != 0));
    ac.set("ra", "", Node::boolean((bits & 0x40) != 0));
    ac.set("dhcp", "", Node::boolean((bits & 0x80) != 0));
    v6.set("autoconf", "IPv6 Address Sources", ac.shown(sources.empty() ? "none" : sources));

    std::string saddr = field(r.ifIPv6_static.szAddr);
    Node st = Node::object();
    st.set("address", "", Node::text(saddr));
    st.set("prefix", "", Node::integer(r.ifIPv6_static.PrefL));
    st.set("enabled", "", tri(r.ifIPv6_static.AddrEna));
    // Only LAN_FALSE adds " (disabled)"; a byte of LAN_NOCHANGE shows the address without a
    // remark. An empty address shows "none" whatever the switch says.
    st.shown(empty_v6(saddr) ? std::string("none")
                             : saddr + "/" + std::to_string(r.ifIPv6_static.PrefL) +
                                   (r.ifIPv6_static.AddrEna == LAN_FALSE ? " (disabled)" : ""));
    v6.set("static", "IPv6 Static Address", st);
    v6.set("gateway", "IPv6 Default Gateway", v6_text(field(r.ifIPv6.szGW)));

    std::string ll = field(r.ifIPv6_linklocal.szAddr);
    Node lln = Node::object();
    // The recorded address stays in the data even when the shown text below says that there is
    // none.
    lln.set("address", "", Node::text(ll));
    lln.set("prefix", "", Node::integer(r.ifIPv6_linklocal.PrefL));
    // The kernel makes the link-local address; with IPv6 off the
    // configuration has none, whatever the record last saw (the kernel's
    // own view is the "Kernel Link-Local" line).
    lln.shown(r.ifIPv6.u8Enabled == LAN_FALSE ? std::string("none (IPv6 is off)")
              : empty_v6(ll)                  ? std::string("none")
                                              : ll + "/" + std::to_string(r.ifIPv6_linklocal.PrefL));
    v6.set("link_local", "IPv6 Link-Local Address", lln);
    const std::string dns6[3] = {field(r.ifIPv6.szDNS1), field(r.ifIPv6.szDNS2), field(r.ifIPv6.szDNS3)};
    v6.set("dns", "IPv6 DNS Servers", dns_list(dns6, true));
    n.set("ipv6", "", v6);
    if (id == toolcommon::USB_LAN_IF) {
        // The USB LAN to the host: its address type and the host end, as
        // the Redfish host interface tells them.
        Node usb = Node::object();
        const std::optional<toolcommon::UsbAddressType> t = toolcommon::usb_address_type();
        usb.set("address_type", "USB Address Type",
                t ? Node::text(toolcommon::usb_address_type_name(*t)).shown(toolcommon::usb_address_type_words(*t))
                  : Node::null().shown("none kept in the platform store"));
        const toolcommon::UsbHostEnd host = toolcommon::usb_host_end();
        const std::string why = toolcommon::host_end_source_words(host.ipv4_source);
        // With no host address known, the source words stand alone as the explanation; otherwise
        // they follow the address in brackets.
        usb.set("host_end", "USB Host End", host.ipv4.empty() ? Node::null().shown(why)
                                                              : Node::text(host.ipv4).shown(host.ipv4 + " (" + why + ")"));
        usb.set_hidden("host_end_source", Node::text(toolcommon::host_end_source_name(host.ipv4_source)));
        n.set("usb", "", usb);
    }
    return n;
}

Node glbconf_node(const TARMEL_GLBCONF &g)
{
    Node n = Node::object();
    std::string host = field(g.szHostName), domain = field(g.szDomainName);
    // An empty name keeps its empty text as the value, unlike the device name in ifconf_node,
    // which becomes null.
    n.set("hostname", "Host Name", host.empty() ? Node::text(host).shown("none") : Node::text(host));
    n.set("domain", "Domain Name", domain.empty() ? Node::text(domain).shown("none") : Node::text(domain));
    n.set("dns_enable", "DNS Enable", tri(g.u8DNSEnable));
    // This switch goes through a token table, while its two neighbours are tri-state bytes read by
    // tri().
    n.set("ddns_enable", "Dynamic DNS", token(asConfBoolean, asConfBoolean_size, g.u8DDNSEnable));
    n.set("v6dns_preference", "Prefer IPv6 DNS", tri(g.u8V6DNSPref));
    return n;
}

// show [IF] | show global | show v6 IF | show link IF
int cmd_show(const Ctx &ctx, const Args &args)
{
    // The brief switch is looked at before the arguments, so "show --brief 1" is refused and not
    // taken as a request for interface 1.
    if (ctx.opt.brief) {
        if (!args.empty()) {
            throw UsageError("show --brief takes no arguments");
        }
        return show_brief(ctx);
    }
    if (args.empty()) {
        return show_interfaces(ctx, 0);
    }
    const std::string &what = args[0];
    // These read the kernel or the records tarmeld last published: when it
    // is gone, that is said (and exit 3) after the answer.
    auto said_stale = [&](int rc) {
        // The answer has already been printed by now, so whatever say_stale adds to a result goes
        // into a throwaway node, and a default Ctx is used in place of the caller's. Staleness is
        // checked only after EXIT_OK, so a failure keeps its own exit code.
        Node ignored = Node::object();
        return rc == EXIT_OK && say_stale(Ctx(Options {}), ignored, read_daemon_status()) ? EXIT_STALE : rc;
    };
    if (what == "global") {
        if (args.size() != 1) {
            throw UsageError("show global takes no arguments");
        }
        return said_stale(show_global(ctx));
    }
    if (what == "v6" || what == "link") {
        if (args.size() != 2) {
            throw UsageError("show " + what + " needs an interface ID");
        }
        uint8_t id = parse_ifid(args[1]);
        return said_stale(what == "v6" ? show_v6(ctx, id) : show_link(ctx, id));
    }
    // Reached when the first word is no keyword, so it has to be an interface ID. These paths
    // return without said_stale because show_interfaces makes the stale check itself.
    if (args.size() != 1) {
        throw UsageError("show takes one interface ID");
    }
    return show_interfaces(ctx, parse_ifid(what));
}

} // namespace tarmelctl

namespace tarmelctl {
namespace {

// Source of the addresses when the daemon does not say: the record's switches.
std::string record_source(const TARMEL_IFCONF &r)
{
    // Reads the configured switch, not what is in force: an interface running on its fallback
    // address still gives "dhcp" here.
    return (r.ifIPv4.DHCP & 0x80) != 0 ? "dhcp" : "static";
}

} // namespace

// One line per interface, like `ip -br addr`:
// IF DEVICE LINK SOURCE ADDRESSES... [DAEMON STATE]
int show_brief(const Ctx &ctx, uint8_t only)
{
    if (int rc = missing_segment(ctx); rc >= 0) {
        return rc;
    }
    std::optional<DaemonStatus> report = read_daemon_status();
    const bool published = report.has_value();
    const DaemonStatus daemon = report.value_or(DaemonStatus {});
    const toolcommon::DaemonLife life = toolcommon::daemon_life();
    // Two different questions: running is true in any state but Down, while serving needs the full
    // Serving state. A daemon can therefore be running while its states are still shown as "last
    // reported".
    const bool running = life != toolcommon::DaemonLife::Down;
    const bool serving = life == toolcommon::DaemonLife::Serving;
    // Fetched once before the loop, as the text is the same for each interface outside the mode.
    std::string net_mode = not_in_mode_text();
    Node list = Node::array();
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> note_lines;
    for (uint8_t id = 1; id <= TARMEL_MAX_IF; ++id) {
        if (only != 0 && id != only) {
            continue;
        }
        TARMEL_IFCONF r {};
        uint32_t st = murb_tarmel_ifconfget(id, &r);
        if (st != TARMEL_OK) {
            return ctx.fail("murb_tarmel_ifconfget", st);
        }
        const DaemonInterface *health = published ? daemon.interface(id) : nullptr;
        bool in_mode = configured(r);
        std::string dev = field(r.szDevName);
        // The dash stays if the interface is outside the mode or the link query fails; the node
        // turns it into "unknown", so a failed query is not taken for a link that is down.
        std::string link = "-";
        if (in_mode) {
            TARMEL_LINKSTATUS l {};
            if (murb_tarmel_getlinkstatus(id, &l) == TARMEL_OK) {
                link = l.u8LinkUp == 2 ? "UP" : "DOWN";
            }
        }
        // The daemon's word comes first if it gave one, then the switch in the record, then "none"
        // for an interface outside the mode.
        std::string source = health != nullptr && !health->source.empty() ? health->source
                             : in_mode                                    ? record_source(r)
                                                                          : "none";
        // The addresses the kernel holds now; configured ones it does not
        // hold are named apart.
        std::vector<std::string> addr_texts, not_held, notes;
        if (in_mode) {
            const HeldView held = read_held(id, r, published ? &daemon : nullptr);
            notes = note_texts(id, r, held, published ? &daemon : nullptr);
            // IPv4 addresses come first and the IPv6 ones are appended, an order that both the
            // node and the row keep.
            addr_texts = held.link.global_texts(AF_INET);
            for (const std::string &a : held.link.global_texts(AF_INET6)) {
                addr_texts.push_back(a);
            }
            not_held = configured_not_held(held);
        }
        // Without an entry from the daemon the state is derived in steps: outside the mode first,
        // then whether the daemon runs. "no report" therefore means a running daemon that said
        // nothing about this interface.
        std::string state = health != nullptr ? health->state
                            : !in_mode        ? "not in mode"
                            : running         ? "no report"
                                              : "daemon not running";
        std::string reason = health != nullptr ? health->reason : !in_mode ? net_mode : "";

        Node addrs = Node::array(), missing = Node::array();
        for (const std::string &a : addr_texts) {
            addrs.push(Node::text(a));
        }
        for (const std::string &a : not_held) {
            missing.push(Node::text(a));
        }
        Node n = Node::object();
        n.set("id", "", Node::integer(id));
        n.set("device", "", dev.empty() ? Node::null() : Node::text(dev));
        n.set("link", "", Node::text(link == "-" ? "unknown" : link == "UP" ? "up" : "down"));
        Node note_list = Node::array();
        for (const std::string &t : notes) {
            note_list.push(Node::text(t));
            // Notes would break the columns, so they are collected here with the interface named
            // in each and printed after the table.
            note_lines.push_back("interface " + std::to_string(id) + " (" + (dev.empty() ? "-" : dev) + "): " + t);
        }
        n.set("notes", "", note_list);
        n.set("source", "", Node::text(source));
        n.set("addresses", "", addrs);
        n.set("configured_not_held", "", missing);
        n.set("daemon_state", "", Node::text(state));
        n.set("daemon_reason", "", Node::text(reason));
        list.push(n);

        std::string shown_addrs;
        for (const std::string &a : addr_texts) {
            shown_addrs += (shown_addrs.empty() ? "" : " ") + a;
        }
        // Configured addresses that the kernel lacks follow the held ones and carry a mark, as in
        // "A B(not-held)"; the node keeps them in a list of their own instead.
        for (const std::string &a : not_held) {
            shown_addrs += (shown_addrs.empty() ? "" : " ") + a + "(not-held)";
        }
        // Six cells in a fixed order that the printing below relies on: the first four are padded
        // to columns, the address list and the bracketed state follow freely.
        rows.push_back({std::to_string(id), dev.empty() ? "-" : dev, link, source,
                        shown_addrs.empty() ? "-" : shown_addrs,
                        "[" + (health != nullptr ? shown_state(state, serving) : state) +
                            (reason.empty() ? "" : ": " + reason) + "]"});
    }
    Node result = Node::object();
    result.set("interfaces", "", list);
    result.set("daemon_running", "", Node::boolean(running));
    if (published) {
        result.set("daemon_state", "", Node::text(daemon.state));
    }
    add_trials(result, daemon);
    const bool stale = say_stale(ctx, result, report);
    // JSON output ends here; the table, the notes and the trial lines below are for text output.
    if (ctx.opt.json) {
        const int rc = ctx.ok(result);
        return stale ? EXIT_STALE : rc;
    }
    size_t width[4] = {0, 0, 0, 0};
    for (const auto &row : rows) {
        for (size_t c = 0; c < 4; ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    std::string out;
    for (const auto &row : rows) {
        for (size_t c = 0; c < 4; ++c) {
            // Pads to the widest cell plus two spaces: a 3-character cell in a column of width 5
            // gets 5 - 3 + 2 = 4. The subtraction cannot wrap below zero because the width is the
            // maximum over these same rows.
            out += row[c] + std::string(width[c] - row[c].size() + 2, ' ');
        }
        out += row[4] + "  " + row[5] + "\n";
    }
    for (const std::string &l : note_lines) {
        out += l + "\n";
    }
    for (const toolcommon::RunningTrial &t : toolcommon::running_trials(daemon)) {
        // Rounds up to whole seconds, so 2500 ms gives 3499 / 1000 = 3, and a trial with 1 ms left
        // still shows 1 s and not 0.
        long long left = (t.left_ms(toolcommon::unix_now_ms()) + 999) / 1000;
        out += "trial on " + toolcommon::trial_subject(t.slot) + " from '" + t.tag + "': " + std::to_string(left) +
               " s left, rolled back unless confirmed\n";
    }
    std::fputs(out.c_str(), stdout);
    return stale ? EXIT_STALE : EXIT_OK;
}

} // namespace tarmelctl
