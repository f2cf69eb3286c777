// route [show] | route owner IF: which interface of the mode in force owns
// the default route, and moving it to another one. The daemon records the
// owner in netmode_conf.ini (its route-owner setting, as for every front
// end) and moves the route at once; no trial, since the replies to a
// connection to one of the BMC's addresses leave by that address's own
// routing table whichever interface owns the default route.
#include "ctl.hpp"
#include "daemon_setting.hpp"
#include "daemon_state.hpp"
#include "status_names.hpp"

namespace tarmelctl {
namespace {

Node owner_node(int ifid)
{
    if (ifid == 0) {
        return Node::integer(0).shown("not known (the daemon reports none)");
    }
    return Node::integer(ifid).shown("interface " + std::to_string(ifid));
}

int route_show(const Ctx &ctx)
{
    const std::optional<toolcommon::DaemonStatus> report = toolcommon::read_daemon_status();
    if (!report || !daemon_up()) {
        return ctx.error("the daemon is not running: it is the one that knows the route's owner");
    }
    Node r = Node::object();
    r.set("owner", "Default Route Owner", owner_node(report->route_owner()));
    return ctx.ok(r);
}

int route_owner(const Ctx &ctx, const std::string &interface)
{
    const uint8_t id = parse_ifid(interface);
    if (!daemon_up()) {
        return ctx.error("the daemon is not running: nothing was sent (start tarmeld first)");
    }
    const std::string args[] = {std::to_string(id)};
    const toolcommon::ControlReply reply = toolcommon::ask_daemon_setting("route-owner", args);
    Node r = Node::object();
    r.set("owner", "Default Route Owner", owner_node(reply.ok ? id : 0));
    r.set("result", "Result", Node::text(reply.text));
    if (!reply.ok) {
        r.set("code", "Code", Node::text(toolcommon::hex(reply.code)));
        return ctx.not_ok(r, "route owner " + std::to_string(id) + " refused: " + reply.text + " (" +
                                 toolcommon::status_text(reply.code) + ")");
    }
    return ctx.ok(r);
}

} // namespace

int cmd_route(const Ctx &ctx, const Args &args)
{
    if (args.empty() || (args.size() == 1 && args[0] == "show")) {
        return route_show(ctx);
    }
    if (args.size() == 2 && args[0] == "owner") {
        return route_owner(ctx, args[1]);
    }
    throw UsageError("usage: tarmelctl route [show] | tarmelctl route owner IF");
}

} // namespace tarmelctl
