// Names of the library's status codes, and the status command.
#include <cstdio>
#include <iterator>

#include "ctl.hpp"

namespace tarmelctl {
namespace {

// Turns numeric library status codes into readable text for the command line. A constant table
// pairs each code with the spelling of its constant; a lookup searches it first and then tries the
// range of port conflict codes, which are computed and not listed one by one. On top of that, a
// formatter joins the hex form, the name and, on request, the service behind a port conflict. The
// command parses its arguments, builds a node list for JSON and prints one line per code
// otherwise.
struct StatusName {
    uint32_t code;
    const char *name;
};

// The # operator turns the argument into text as written, without expanding it, so the name is
// right even if the constant is itself a macro. Value and name come from a single mention and
// cannot drift apart.
#define TARMELCTL_STATUS(code) {code, #code}

// Every TARMEL_E_* constant of tarmel.h (the test of this tool compares the
// two lists).
constexpr StatusName STATUS_NAMES[] = {
    TARMELCTL_STATUS(TARMEL_OK),
    TARMELCTL_STATUS(TARMEL_E_INVALID_ARG),
    TARMELCTL_STATUS(TARMEL_E_BUFFER_TOO_SMALL),
    TARMELCTL_STATUS(TARMEL_E_OUT_OF_RANGE),
    TARMELCTL_STATUS(TARMEL_E_NOT_FOUND),
    TARMELCTL_STATUS(TARMEL_E_MODE_NOT_AVAILABLE),
    TARMELCTL_STATUS(TARMEL_E_CHANNEL_NOT_IN_MAP),
    TARMELCTL_STATUS(TARMEL_E_DEVICE_NOT_FOUND),
    TARMELCTL_STATUS(TARMEL_E_DEVICE_TYPE_INVALID),
    TARMELCTL_STATUS(TARMEL_E_KERNEL_TABLE),
    TARMELCTL_STATUS(TARMEL_E_IF_NOT_READY),
    TARMELCTL_STATUS(TARMEL_E_INVALID_IFID),
    TARMELCTL_STATUS(TARMEL_E_LIVE_RECORD),
    TARMELCTL_STATUS(TARMEL_E_CONFIG_INCONSISTENT),
    TARMELCTL_STATUS(TARMEL_E_NOT_SUPPORTED),
    TARMELCTL_STATUS(TARMEL_E_SECTION_UNUSABLE),
    TARMELCTL_STATUS(TARMEL_E_MODE_COUNT_MISSING),
    TARMELCTL_STATUS(TARMEL_E_MODE_LIMIT_MISSING),
    TARMELCTL_STATUS(TARMEL_E_MODE_DEVICE_MISSING),
    TARMELCTL_STATUS(TARMEL_E_PRIORITY_RANGE),
    TARMELCTL_STATUS(TARMEL_E_GLB_HOSTNAME),
    TARMELCTL_STATUS(TARMEL_E_GLB_DOMAIN),
    TARMELCTL_STATUS(TARMEL_E_GLB_DNS_ENABLE),
    TARMELCTL_STATUS(TARMEL_E_GLB_DDNS_ENABLE),
    TARMELCTL_STATUS(TARMEL_E_GLB_V6DNS_PREF),
    TARMELCTL_STATUS(TARMEL_E_REQ_IF_ENABLED),
    TARMELCTL_STATUS(TARMEL_E_REQ_LINK_STATUS),
    TARMELCTL_STATUS(TARMEL_E_REQ_MAC),
    TARMELCTL_STATUS(TARMEL_E_REQ_DEF_MAC),
    TARMELCTL_STATUS(TARMEL_E_REQ_AUTONEG),
    TARMELCTL_STATUS(TARMEL_E_REQ_SPEED),
    TARMELCTL_STATUS(TARMEL_E_REQ_DUPLEX),
    TARMELCTL_STATUS(TARMEL_E_REQ_MTU),
    TARMELCTL_STATUS(TARMEL_E_REQ_VLAN_ENABLED),
    TARMELCTL_STATUS(TARMEL_E_REQ_VLAN_ID),
    TARMELCTL_STATUS(TARMEL_E_REQ_VLAN_PRIORITY),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_ENABLED),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_ADDR),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_NETMASK),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_GW),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_DNS1),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_DNS2),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_DNS3),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_DDNS),
    TARMELCTL_STATUS(TARMEL_E_REQ_V4_ARPRESP),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_ENABLED),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_ADDR),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_PREFIX),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_GW),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_DNS1),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_DNS2),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_DNS3),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_DDNS),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_DISABLE_DENIED),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_STATELESS_ADDR),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_STATELESS_PREFIX),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_DUID),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_TRAFFIC_CLASS),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_HOP_LIMIT),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_ROUTER_ENABLE),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_ROUTER),
    TARMELCTL_STATUS(TARMEL_E_REQ_V6_ROUTER_MAC),
    TARMELCTL_STATUS(TARMEL_E_NCSI_STATE_MISSING),
    TARMELCTL_STATUS(TARMEL_E_NCSI_LINE_MALFORMED),
    TARMELCTL_STATUS(TARMEL_E_NCSI_PACKAGE_RANGE),
    TARMELCTL_STATUS(TARMEL_E_NCSI_CHANNEL_RANGE),
    TARMELCTL_STATUS(TARMEL_E_NCSI_STATE_LETTER),
    TARMELCTL_STATUS(TARMEL_E_NCSI_LINK_LETTER),
    TARMELCTL_STATUS(TARMEL_E_NCSI_TOO_MANY_LINES),
    TARMELCTL_STATUS(TARMEL_E_STORE),
    TARMELCTL_STATUS(TARMEL_E_EVENT),
    TARMELCTL_STATUS(TARMEL_E_INI_SET),
    TARMELCTL_STATUS(TARMEL_E_INI_PARSE),
    TARMELCTL_STATUS(TARMEL_E_INI_KEY),
    TARMELCTL_STATUS(TARMEL_E_SHM),
    TARMELCTL_STATUS(TARMEL_E_DAEMON_NOT_READY),
    TARMELCTL_STATUS(TARMEL_E_MAC_PROGRAM),
    TARMELCTL_STATUS(TARMEL_E_PORT_IN_USE),
    TARMELCTL_STATUS(TARMEL_PORT_INVALID),
};

#undef TARMELCTL_STATUS

// Conflict codes 0xC0000 + service number (service 0x19 is the reserved port 81).
constexpr uint32_t PORT_CONFLICT_LAST = TARMEL_E_PORT_IN_USE + 0x19u;

} // namespace

// The longest result, "0xffffffff", takes 10 characters and the terminator, so 16 bytes are
// enough. There is no zero padding: 32 gives "0x20". The returned string is a copy and does not
// depend on buf.
std::string hex(uint32_t value)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%x", value);
    return buf;
}

std::string status_name(uint32_t status)
{
    // The table goes first, so a listed code gets its own name even if it lies in the port
    // conflict range; if two entries shared a code, the earlier one would win.
    for (const StatusName &s : STATUS_NAMES) {
        if (s.code == status) {
            return s.name;
        }
    }
    // The lower bound is exclusive because the base code is in the table. Codes up to 0x19 above
    // it are named by their distance, so the base plus 5 gives "TARMEL_E_PORT_IN_USE+0x5"; one
    // past the end is "UNKNOWN".
    if (status > TARMEL_E_PORT_IN_USE && status <= PORT_CONFLICT_LAST) {
        return "TARMEL_E_PORT_IN_USE+" + hex(status - TARMEL_E_PORT_IN_USE);
    }
    return "UNKNOWN";
}

std::string status_text(uint32_t status, bool with_service)
{
    std::string s = hex(status) + " " + status_name(status);
    // Here the base code is included, unlike in status_name, so the library is asked about it as
    // well.
    if (with_service && status >= TARMEL_E_PORT_IN_USE && status <= PORT_CONFLICT_LAST) {
        // The library names the service a port conflict is with.
        const char *service = murb_tarmel_TarmelStatusToStr(status);
        // The null test has to come first, since a string_view must not be built from a null
        // pointer. The library's placeholder for codes it does not know is dropped, because it
        // would add nothing to the name already in s.
        if (service != nullptr && std::string_view(service) != "UNKNOWN STATUS") {
            s += " (";
            s += service;
            s += ")";
        }
    }
    return s;
}

// status CODE...: the name of each status code (for reading logs).
int cmd_status(const Ctx &ctx, const Args &args)
{
    if (args.empty()) {
        throw UsageError("status: a status code is needed");
    }
    Node list = Node::array();
    for (const std::string &a : args) {
        // The upper limit is the largest uint32_t, so an accepted number fits code without being
        // cut.
        uint32_t code = parse_number(a, 0, 0xFFFFFFFFu, "status code");
        Node item = Node::object();
        // The value is the hex text alone, while the shown text is the full line with name and
        // service. The number and the name are also kept as separate members, so a reader of the
        // data need not split that line.
        item.set("status", "", Node::text(hex(code)).shown(status_text(code, true)));
        item.set_hidden("status_code", Node::integer(code));
        item.set_hidden("status_name", Node::text(status_name(code)));
        list.push(item);
    }
    Node result = Node::object();
    result.set("codes", "", list);
    if (ctx.opt.json) {
        return ctx.ok(result);
    }
    // The plain output is rebuilt from the arguments and not from the nodes. The limits must match
    // those of the first loop, which has already parsed the same strings. All lines are gathered
    // first and written in one call.
    std::string out;
    for (const std::string &a : args) {
        out += status_text(parse_number(a, 0, 0xFFFFFFFFu, "status code"), true) + "\n";
    }
    std::fputs(out.c_str(), stdout);
    return EXIT_OK;
}

} // namespace tarmelctl
