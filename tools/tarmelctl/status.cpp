// The status command (the brief view of the interfaces) and the code
// command (names of the library's status codes).
#include <cstdio>

#include "ctl.hpp"

namespace tarmelctl {

// code CODE...: the name of each status code (for reading logs).
int cmd_code(const Ctx &ctx, const Args &args)
{
    if (args.empty()) {
        throw UsageError("code: a status code is needed");
    }
    Node list = Node::array();
    std::string out, unknown;
    for (const std::string &a : args) {
        uint32_t code = parse_number(a, 0, 0xFFFFFFFFu, "status code");
        const std::string meaning = toolcommon::status_meaning(code);
        Node item = Node::object();
        item.set("status", "", Node::text(hex(code)).shown(status_text(code, true)));
        item.set_hidden("status_code", Node::integer(code));
        item.set_hidden("status_name", Node::text(status_name(code)));
        item.set_hidden("meaning", meaning.empty() ? Node::null() : Node::text(meaning));
        list.push(item);
        out += status_text(code, true) + ": " + (meaning.empty() ? "not a status code of this library" : meaning) +
               "\n";
        if (meaning.empty()) {
            unknown += (unknown.empty() ? "" : ", ") + hex(code);
        }
    }
    Node result = Node::object();
    result.set("codes", "", list);
    if (ctx.opt.json) {
        return unknown.empty() ? ctx.ok(result) : ctx.not_ok(result, "not a status code of this library: " + unknown);
    }
    std::fputs(out.c_str(), stdout);
    if (!unknown.empty()) {
        std::fflush(stdout);
        std::fprintf(stderr, "tarmelctl: not a status code of this library: %s\n", unknown.c_str());
        return EXIT_FAILED;
    }
    return EXIT_OK;
}

namespace {

bool hex_word(const std::string &a) { return a.size() > 2 && a[0] == '0' && (a[1] == 'x' || a[1] == 'X'); }

} // namespace

// status: every interface's brief line; status IF: that one's. Scripts that
// name hexadecimal status codes ("status 0x20001") still get their names.
int cmd_status(const Ctx &ctx, const Args &args)
{
    if (args.empty()) {
        return show_brief(ctx);
    }
    if (hex_word(args[0])) {
        for (const std::string &a : args) {
            if (!hex_word(a)) {
                throw UsageError("status: '" + a + "' is no hexadecimal status code (tarmelctl code CODE... names "
                                 "codes in any form)");
            }
        }
        return cmd_code(ctx, args);
    }
    if (args.size() != 1) {
        throw UsageError("status takes one interface ID (tarmelctl code CODE... names status codes)");
    }
    return show_brief(ctx, parse_ifid(args[0]));
}

} // namespace tarmelctl
