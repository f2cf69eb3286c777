// confirm and cancel: ending a trial change; and how show and status name
// the trials that run. Everything goes through the tools' one trial client.
#include <cstdio>
#include <cstdlib>

#include "ctl.hpp"
#include "session_guard.hpp"
#include "trial_client.hpp"

namespace tarmelctl {
namespace {

// Rounds the remaining milliseconds up to whole seconds, so a trial with 1 ms left still reads "1
// s left": (1 + 999) / 1000 = 1. With 1500 ms left it reads 2 s, with 0 ms left 0 s.
std::string left_text(const toolcommon::RunningTrial &t)
{
    long long left = (t.left_ms(toolcommon::unix_now_ms()) + 999) / 1000;
    return std::to_string(left) + " s left of " + std::to_string(t.seconds) + " s";
}

// The members keep exact milliseconds for programs, while the text given to shown() carries the
// seconds rounded up by left_text().
Node trial_node(const toolcommon::RunningTrial &t)
{
    const long long left = t.left_ms(toolcommon::unix_now_ms());
    Node n = Node::object();
    n.set("target", "", Node::text(toolcommon::trial_target_text(t.slot)));
    n.set("tag", "", Node::text(t.tag));
    n.set("seconds", "", Node::integer(t.seconds));
    n.set("since_ms", "", Node::integer(t.since_ms));
    n.set("deadline_ms", "", Node::integer(t.deadline_ms));
    n.set("left_ms", "", Node::integer(left));
    return n.shown("on trial from '" + t.tag + "': " + left_text(t) + ", rolled back unless confirmed");
}

// Common body of confirm and cancel, which differ in the verb and the client call. Malformed
// arguments throw UsageError; what goes wrong after that is returned as an exit code through ctx.
int end_trial(const Ctx &ctx, const Args &args, bool confirm)
{
    const char *verb = confirm ? "confirm" : "cancel";
    if (args.size() > 1) {
        throw UsageError(std::string("usage: tarmelctl ") + verb + " [IF|global|mode]");
    }
    int slot = -1;
    if (args.size() == 1) {
        // A named target is sent without a look at running_trials(): whether a trial runs there is
        // told by the reply.
        std::optional<int> s = toolcommon::parse_trial_target(args[0]);
        if (!s) {
            throw UsageError(std::string(verb) + ": '" + args[0] + "' is not 1..4, global or mode");
        }
        slot = *s;
    } else {
        std::vector<toolcommon::RunningTrial> running = toolcommon::running_trials();
        // Without a name the target is implied by the one running trial. With none or several
        // there is nothing to pick, so no request is sent.
        if (running.size() != 1) {
            return ctx.error(running.empty() ? "no trial runs"
                                             : std::string("several trials run: name one (") + verb +
                                                   " IF|global|mode)");
        }
        slot = running.front().slot;
    }
    toolcommon::ControlReply r =
        confirm ? toolcommon::confirm_trial(slot, REQUEST_TAG) : toolcommon::cancel_trial(slot, REQUEST_TAG);
    Node result = Node::object();
    result.set("target", "Trial", Node::text(toolcommon::trial_target_text(slot)).shown(toolcommon::trial_subject(slot)));
    result.set("result", "Result", Node::text(r.text));
    // A refusal still reports target and result; the code is added and not_ok() makes the exit
    // status a failure.
    if (!r.ok) {
        result.set("code", "Code", Node::text(hex(r.code)));
        return ctx.not_ok(result, std::string(verb) + " refused: " + r.text);
    }
    return ctx.ok(result);
}

} // namespace

Ctx session_guarded(const Ctx &ctx, int ifid, bool moves)
{
    if (!moves || ctx.opt.trial_s != 0 || ctx.opt.no_trial) {
        return ctx;
    }
    const toolcommon::SessionLine line = toolcommon::ssh_session(std::getenv("SSH_CONNECTION"));
    if (line.interface == 0 || (ifid != 0 && line.interface != ifid)) {
        return ctx;
    }
    Ctx guarded = ctx;
    guarded.opt.trial_s = toolcommon::SESSION_TRIAL_S;
    guarded.opt.trial_why = "this SSH session arrived at " + line.address + " on interface " +
                            std::to_string(line.interface) + ", which the change moves";
    return guarded;
}

std::string trial_line(const Ctx &ctx, const std::string &target)
{
    if (ctx.opt.trial_why.empty()) {
        return std::to_string(ctx.opt.trial_s) + " s: rolled back unless 'tarmelctl confirm " + target + "' keeps it";
    }
    return std::to_string(ctx.opt.trial_s) + " s, as " + ctx.opt.trial_why + ": rolled back unless 'tarmelctl confirm " +
           target + "', run in a new SSH session at the new address, keeps it (--no-trial: no trial)";
}

int cmd_confirm(const Ctx &ctx, const Args &args)
{
    return end_trial(ctx, args, true);
}

int cmd_cancel(const Ctx &ctx, const Args &args)
{
    return end_trial(ctx, args, false);
}

void add_trials(Node &result, const DaemonStatus &daemon)
{
    Node list = Node::array();
    for (const toolcommon::RunningTrial &t : toolcommon::running_trials(daemon)) {
        list.push(trial_node(t));
    }
    // The list is set even when empty, so "trials" is there in either case.
    result.set("trials", "Trials", list.empty_array() ? list.shown("none running") : list);
}

void add_trial_of(Node &record, const DaemonStatus &daemon, int slot)
{
    // Without a trial on the slot, record gets no "trial" member at all.
    if (std::optional<toolcommon::RunningTrial> t = toolcommon::running_trial(daemon, slot)) {
        record.set("trial", "Trial", trial_node(*t));
    }
}

} // namespace tarmelctl
