// The status command: names of the library's status codes.
#include <cstdio>

#include "ctl.hpp"

namespace tarmelctl {

// status CODE...: the name of each status code (for reading logs).
int cmd_status(const Ctx &ctx, const Args &args)
{
    if (args.empty()) {
        throw UsageError("status: a status code is needed");
    }
    Node list = Node::array();
    for (const std::string &a : args) {
        uint32_t code = parse_number(a, 0, 0xFFFFFFFFu, "status code");
        Node item = Node::object();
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
    std::string out;
    for (const std::string &a : args) {
        out += status_text(parse_number(a, 0, 0xFFFFFFFFu, "status code"), true) + "\n";
    }
    std::fputs(out.c_str(), stdout);
    return EXIT_OK;
}

} // namespace tarmelctl
