// The kernel's side of an interface in tarmelctl's reports: what the device
// holds now, and per configured field whether the kernel holds it (the shared
// table of tools/common/held_fields.hpp).
#include <sys/socket.h>

#include <cstdio>

#include "config_file_note.hpp"
#include "ctl.hpp"
#include "interface_notes.hpp"
#include "trial_client.hpp"

namespace tarmelctl {

// The device is read once and the field verdicts are judged against that same reading, so link and
// fields in the result describe one moment. The link has to be read first because held_fields
// takes it as input.
HeldView read_held(uint8_t id, const TARMEL_IFCONF &r, const DaemonStatus *report)
{
    HeldView v;
    v.link = toolcommon::read_kernel_link(field(r.szDevName));
    v.fields = toolcommon::held_fields(r, v.link, toolcommon::held_context(report, id));
    return v;
}

// Expects v to come from read_held for the same id and record, since the notes are drawn from
// both. The input struct only points at r and v.fields, so both must outlive the call. Daemon life
// and the clock are sampled here, not taken from report.
std::vector<std::string> note_texts(uint8_t id, const TARMEL_IFCONF &r, const HeldView &v, const DaemonStatus *report)
{
    toolcommon::NoteInput in;
    in.ifid = id;
    in.record = &r;
    in.held = &v.fields;
    in.report = report;
    in.daemon_running = toolcommon::daemon_life() == toolcommon::DaemonLife::Serving;
    in.now_ms = toolcommon::unix_now_ms();
    std::vector<std::string> out;
    for (const toolcommon::InterfaceNote &n : toolcommon::interface_notes(in)) {
        // The daemon's state and its staleness have lines of their own.
        if (n.key != "daemon-down" && n.key != "degraded") {
            out.push_back(n.text);
        }
    }
    return out;
}

void add_notes(Node &n, const std::vector<std::string> &notes)
{
    // With no notes the member is left out altogether, so a JSON reader must take a missing
    // "notes" key as an empty list.
    if (notes.empty()) {
        return;
    }
    Node list = Node::array();
    for (const std::string &t : notes) {
        list.push(Node::text(t));
    }
    n.set("notes", "Notes", list);
}

// The "kernel_held" member has an empty label, so its lines appear among those of the interface
// record in the text layout while JSON keeps them nested.
void add_held(Node &n, const HeldView &v)
{
    Node k = Node::object();
    // Without a device there is nothing to list, so "exists": false is the only member. When the
    // device is present "exists" is not written at all; its absence means yes.
    if (!v.link.exists) {
        k.set("exists", "Kernel Device", Node::boolean(false).shown("none: the kernel has no such device"));
        n.set("kernel_held", "", k);
        return;
    }
    auto list = [](const std::vector<std::string> &texts) {
        Node a = Node::array();
        for (const std::string &t : texts) {
            a.push(Node::text(t));
        }
        // Only the text layout shows "none"; the node stays an array, so JSON readers get the same
        // type either way.
        return a.empty_array() ? a.shown("none") : a;
    };
    k.set("ipv4", "Kernel IPv4 Addresses", list(v.link.global_texts(AF_INET)));
    k.set("ipv6", "Kernel IPv6 Addresses", list(v.link.global_texts(AF_INET6)));
    std::vector<std::string> routes;
    for (const toolcommon::KernelRoute &r : v.link.default_routes) {
        routes.push_back("via " + (r.gateway.empty() ? std::string("-") : r.gateway));
    }
    k.set("default_routes", "Kernel Default Routes", list(routes));
    k.set("mtu", "Kernel MTU", Node::integer(v.link.mtu));
    // Each field is put out twice: as an object in this JSON-only array and as one text-only
    // "Held" line. The item labels can be empty because the array never reaches the text layout.
    Node fields = Node::array();
    for (const toolcommon::HeldField &f : v.fields) {
        Node item = Node::object();
        item.set("field", "", Node::text(f.key));
        item.set("configured", "", Node::text(f.configured));
        item.set("held", "", Node::text(held_word(f.held.held)));
        item.set("kernel", "", Node::text(f.held.kernel));
        item.set("why", "", Node::text(f.held.why));
        fields.push(item);
        k.set_text(f.label + " Held", Node::text(toolcommon::held_text(f.held)));
    }
    k.set_hidden("fields", fields);
    n.set("kernel_held", "", k);
}

const char *held_word(toolcommon::Held h)
{
    switch (h) {
    case toolcommon::Held::Yes:
        return "yes";
    case toolcommon::Held::No:
        return "no";
    case toolcommon::Held::RecordedOnly:
        return "recorded only";
    case toolcommon::Held::NotKernel:
        // Leaves the switch for the final return, which also covers a value outside the
        // enumerators.
        break;
    }
    return "not a kernel setting";
}

std::vector<std::string> configured_not_held(const HeldView &v)
{
    std::vector<std::string> out;
    for (const toolcommon::HeldField &f : v.fields) {
        // Recorded-only and non-kernel fields are skipped too; just a definite No counts as not
        // held.
        if (f.held.held != toolcommon::Held::No) {
            continue;
        }
        if (f.key == "ipv4.address") {
            const toolcommon::HeldField *mask = toolcommon::find_held(v.fields, "ipv4.netmask");
            // A mask that is missing or gives a negative prefix leaves the bare address. A prefix
            // of 24 gives "ADDR/24", and 0 still gives "/0".
            int prefix = mask != nullptr ? toolcommon::prefix_of(mask->configured) : -1;
            out.push_back(f.configured + (prefix >= 0 ? "/" + std::to_string(prefix) : std::string()));
        } else if (f.key == "ipv6.static.address") {
            // The IPv6 prefix is configured as a length already, so its text is appended without
            // conversion.
            const toolcommon::HeldField *p = toolcommon::find_held(v.fields, "ipv6.static.prefix");
            out.push_back(f.configured + (p != nullptr ? "/" + p->configured : std::string()));
        }
    }
    return out;
}

} // namespace tarmelctl

namespace tarmelctl {

// The return value speaks for staleness alone: refused files are added to result even when it is
// false. With JSON output nothing goes to stderr, yet a stale state still returns true.
bool say_stale(const Ctx &ctx, Node &result, const std::optional<DaemonStatus> &report)
{
    // A configuration file the parser refuses is said wherever the state is.
    std::vector<std::string> refused = toolcommon::refused_config_texts();
    if (!refused.empty()) {
        Node list = Node::array();
        for (const std::string &t : refused) {
            list.push(Node::text(t));
            if (!ctx.opt.json) {
                std::fprintf(stderr, "tarmelctl: %s\n", t.c_str());
            }
        }
        result.set_hidden("files_refused", list);
    }
    std::optional<std::string> stale = toolcommon::daemon_stale_text(report);
    if (!stale) {
        return false;
    }
    result.set_hidden("daemon_stale", Node::text(*stale));
    if (!ctx.opt.json) {
        std::fprintf(stderr, "tarmelctl: %s\n", stale->c_str());
    }
    return true;
}

} // namespace tarmelctl
