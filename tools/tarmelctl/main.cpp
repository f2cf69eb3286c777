// tarmelctl - look at and change the BMC network configuration.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "ctl.hpp"
#include "field_rules.hpp"
#include "suggest.hpp"
#include "version.hpp"

namespace {

// Parses the command line, checks that several of the options fit the command, and hands the
// remaining words to one cmd_ function whose result becomes the exit status. Options fill one
// Options object, which the command sees through Ctx. Faults travel as exceptions to the handlers
// at the end of main, which turn them into messages and exit codes. The text below is what --help
// and the help command print, so its commands, option rules and ranges have to be kept in step
// with the checks in main and in the command functions.
constexpr const char *USAGE =
    "usage: tarmelctl [--json] [--wait] [--timeout S] [--trial S | --no-trial] COMMAND ...\n"
    "       tarmelctl --help | --version\n"
    "  show [IF]                          records in force (IF: abstract interface 1..4,\n"
    "                                     or its device name in the mode in force: eth0)\n"
    "  show --brief | status [IF]         one line per interface (or for IF): device,\n"
    "                                     link, source, addresses and what the daemon\n"
    "                                     reports\n"
    "  show global                        host name, domain and DNS settings\n"
    "  show v6 IF                         IPv6 addresses with lifetimes and gateways\n"
    "  show link IF                       link state of the port\n"
    "  set IF ipv4 ADDR/PREFIX [gw GW|none] | set IF ipv4 dhcp | set IF ipv4 on|off\n"
    "                                     (PREFIX: a length or a netmask, 255.255.255.0;\n"
    "                                     GW: another host of the subnet)\n"
    "  set IF ipv4 static                 DHCP off, the leased address kept as the static\n"
    "                                     one (the configured one when there is no lease)\n"
    "  set IF ipv6 ADDR/PREFIX [gw GW|none] | set IF ipv6 on | set IF ipv6 off\n"
    "  set IF link on|off | set IF mtu N | set IF vlan ID [prio P] | set IF vlan off | set IF mac MAC\n"
    "  set IF hostname-source dhcp|static the host name from the DHCPv4 lease, or the BMC's own (sent)\n"
    "                                     (mac ff:ff:ff:ff:ff:ff: the default MAC the\n"
    "                                     platform recorded; refused where there is none)\n"
    "  set IF dns A [B [C]]               the whole DNS server list (IPv4 or IPv6)\n"
    "  set hostname NAME | set domain NAME\n"
    "  mode [get] | mode set N|NAME | mode list | mode enable MASK | mode disable MASK\n"
    "  mode help\n"
    "        N: interface mode ID 0..8 (0 shared on-board NC-SI, 1 dedicated port,\n"
    "        2..8 plug-in card with NC-SI package N-2); NAME: shared, dedicated,\n"
    "        card-P or the mode's name in 'mode list', which shows what switches to\n"
    "        each mode; a bare number that also numbers a net mode of another\n"
    "        kind (1 while net mode 1 is SHARED) is refused: say it by name;\n"
    "        MASK: bit n-1 stands for net mode n (0x1 mode 1, 0x6 modes 2 and 3)\n"
    "  ncsi discover | ncsi get IF | ncsi set IF CH [safe] [--force] | ncsi test\n"
    "  pfw [list] | pfw set N [on|off] [name NAME] [proto tcp|udp|tcp+udp]\n"
    "        [ipver ipv4|ipv6|ipv4+ipv6] [if IF] [port P] [to ADDR] [toport P] [force]\n"
    "  pfw clear N | pfw start | pfw stop\n"
    "  route [show] | route owner IF      the interface that owns the default route; owner:\n"
    "                                     move it there (the daemon records it in\n"
    "                                     netmode_conf.ini and moves the route at once)\n"
    "  confirm [IF|global|mode]           keep the change on trial (default: the one running)\n"
    "  cancel [IF|global|mode]            put the settings before the trial back now\n"
    "  check                              lint net_config.ini and netmode_conf.ini\n"
    "  code CODE...                       name and meaning of a library status code (hex or\n"
    "                                     decimal; exit 1 for a code the library lacks;\n"
    "                                     'status 0x...' names hexadecimal codes too)\n"
    "options:\n"
    "  --json        one JSON document on standard output\n"
    "  --wait        after set (and mode set): wait until the daemon has taken the\n"
    "                request, then report the daemon's outcome (applied, refused\n"
    "                with its reason and code, partly applied) and, field by field,\n"
    "                whether the kernel holds it now (in force, not in force,\n"
    "                recorded only)\n"
    "  --brief       with show: one line per interface\n"
    "  --force       with ncsi set: go on for a device that is not NC-SI in the mode\n"
    "  --timeout S   how long --wait waits (default 30 s)\n"
    "  --trial S     with set and mode set: a trial change, rolled back by the daemon\n"
    "                after S seconds (10..3600) unless 'tarmelctl confirm' keeps it;\n"
    "                in an SSH session, a change of the session's own interface\n"
    "                (addresses, prefix, gateway, VLAN, DHCP, link) and a mode\n"
    "                switch are trials of 120 s unless --trial or --no-trial says\n"
    "  --no-trial    with set and mode set: no trial, not even over SSH\n"
    "exit status:\n"
    "  0  success\n"
    "  1  refused or failed: a value that is not allowed (VLAN ID 0 or 4095, MTU 0\n"
    "     or 67), a library or daemon refusal, problems found, a change the\n"
    "     kernel does not hold\n"
    "  2  usage: unknown command or option, words missing or extra, a word that\n"
    "     is not what is asked for (a number, an address, a name) or a number\n"
    "     that does not fit its field (MTU 70000)\n"
    "  3  show/status: tarmeld is not running; what it last published may be stale\n"
    "  4  busy: an earlier request was still pending; nothing was sent\n"
    "  5  --wait timed out: still pending, it may be applied later\n";

// Reports a command line that cannot be carried out and returns EXIT_USAGE for main to pass on.
// With --json, standard output still gets a document, with ok false and the message under
// error.usage, so a script can parse the failure; the readable message goes to standard error in
// both cases, where it does not mix with the JSON.
int usage_error(const tarmelctl::Options &opt, const std::string &message)
{
    if (opt.json) {
        tarmelctl::Node err = tarmelctl::Node::object();
        err.set("usage", "", tarmelctl::Node::text(message));
        tarmelctl::Node top = tarmelctl::Node::object();
        top.set("ok", "", tarmelctl::Node::boolean(false));
        top.set("error", "", err);
        std::string s = top.json() + "\n";
        std::fputs(s.c_str(), stdout);
        std::fflush(stdout);
    }
    std::fprintf(stderr, "tarmelctl: %s\n(tarmelctl --help lists the commands)\n", message.c_str());
    return tarmelctl::EXIT_USAGE;
}

} // namespace

// Runs in three steps: sort the arguments into options and command words, check the options
// against the command, then call the command function. No command is called before the whole line
// has been parsed, so a bad option late on the line stops the command from starting.
int main(int argc, char **argv)
{
    // A reader that goes away (tarmelctl ... | head) ends the output, not
    // the process in the middle of a request.
    std::signal(SIGPIPE, SIG_IGN);

    // Declared outside the try block because the handlers below read it. For an error thrown while
    // parsing, it holds only what was parsed up to then.
    tarmelctl::Options opt;
    tarmelctl::Args words;
    bool options_done = false;
    // The value of an option given as "--name V" or "--name=V"; nullopt for another option.
    auto value_of = [&](int &i, const std::string &name) -> std::optional<std::string> {
        const std::string a = argv[i];
        // '--timeout=30' is split at the '=' and gives '30'. The '=' is part of the compared
        // prefix, so a longer option that merely starts with the same letters does not match.
        if (a.rfind(name + "=", 0) == 0) {
            return a.substr(name.size() + 1);
        }
        if (a != name) {
            return std::nullopt;
        }
        // The option is the last argument, so there is no value to take; without this test
        // argv[argc], a null pointer, would be made into a string.
        if (i + 1 >= argc) {
            throw tarmelctl::UsageError(name + " needs a number of seconds");
        }
        // Moves the caller's index, taken by reference, onto the value, so that the loop in main
        // does not read the '30' of '--timeout 30' again as a command word.
        return std::string(argv[++i]);
    };
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Decides what is a command word: everything after '--', a lone '-' or an empty
            // argument, and anything with a single dash other than '-h'. A text such as '-5' thus
            // reaches the command instead of being called an unknown option. The size is tested
            // first, since a[0] and a[1] are read after it.
            if (options_done || a.size() < 2 || a[0] != '-' || (a[1] != '-' && a != "-h")) {
                words.push_back(a);
                continue;
            }
            if (a == "--") {
                options_done = true;
            } else if (a == "--json") {
                opt.json = true;
            } else if (a == "--wait") {
                opt.wait = true;
            } else if (a == "--brief") {
                opt.brief = true;
            } else if (a == "--force") {
                opt.force = true;
            } else if (a == "--no-trial") {
                opt.no_trial = true;
            } else if (std::optional<std::string> v = value_of(i, "--timeout")) {
                // value_of gives nullopt for another option, which lets the chain go on to the
                // next name. The optional tests true even when it holds an empty text, so
                // '--timeout=' is taken as this option and goes to parse_number.
                opt.timeout_s = static_cast<int>(tarmelctl::parse_number(*v, 1, 3600, "timeout"));
            } else if (std::optional<std::string> t = value_of(i, "--trial")) {
                // A trial_s of 0 stands for 'no --trial given' in the checks below, so the range
                // must not admit 0.
                opt.trial_s = static_cast<int>(tarmelctl::parse_number(*t, toolcommon::TRIAL_RANGE.lo, toolcommon::TRIAL_RANGE.hi, "trial seconds"));
            } else if (a == "--help" || a == "-h") {
                // Acts at once: words before it are not looked at and arguments after it are not
                // parsed.
                std::fputs(USAGE, stdout);
                return tarmelctl::EXIT_OK;
            } else if (a == "--version") {
                return toolcommon::print_version("tarmelctl");
            } else {
                throw tarmelctl::UsageError("unknown option '" + a + "'" +
                                            toolcommon::did_you_mean(a, {"--json", "--wait", "--brief", "--force",
                                                                         "--timeout", "--trial", "--no-trial",
                                                                         "--help", "--version"}));
            }
        }
        if (words.empty()) {
            throw tarmelctl::UsageError("a command is needed");
        }
        tarmelctl::Ctx ctx(opt);
        std::string cmd = words.front();
        // The command functions get only what follows the command, so args[0] is the operation, as
        // 'set' in 'mode set 1'.
        tarmelctl::Args rest(words.begin() + 1, words.end());
        // These checks wait until the loop is done because options may stand before or after the
        // command. 'tarmelctl --wait show' is refused here instead of running with the option
        // ignored. The rest.empty() test has to come before rest[0]: a bare 'mode' leaves rest
        // without elements.
        if (opt.wait && cmd != "set" && !(cmd == "mode" && !rest.empty() && rest[0] == "set")) {
            throw tarmelctl::UsageError("--wait applies to set and mode set only");
        }
        if (opt.trial_s != 0 && cmd != "set" && !(cmd == "mode" && !rest.empty() && rest[0] == "set")) {
            throw tarmelctl::UsageError("--trial applies to set and mode set only");
        }
        // When trial_s is set here, the check above has already made sure that the command is set
        // or mode set, so the only fault left is the pair of options, and the message says so.
        if (opt.no_trial && (opt.trial_s != 0 || (cmd != "set" && !(cmd == "mode" && !rest.empty() && rest[0] == "set")))) {
            throw tarmelctl::UsageError(opt.trial_s != 0 ? "--trial and --no-trial exclude each other"
                                                         : "--no-trial applies to set and mode set only");
        }
        if (opt.brief && cmd != "show") {
            throw tarmelctl::UsageError("--brief applies to show only");
        }
        // Only the dashed option is checked; the word 'force' of 'pfw set' stays in rest for
        // cmd_pfw.
        if (opt.force && !(cmd == "ncsi" && !rest.empty() && rest[0] == "set")) {
            throw tarmelctl::UsageError("--force applies to ncsi set only");
        }
        int rc;
        if (cmd == "show") {
            rc = tarmelctl::cmd_show(ctx, rest);
        } else if (cmd == "set") {
            rc = tarmelctl::cmd_set(ctx, rest);
        } else if (cmd == "mode") {
            rc = tarmelctl::cmd_mode(ctx, rest);
        } else if (cmd == "ncsi") {
            rc = tarmelctl::cmd_ncsi(ctx, rest);
        } else if (cmd == "pfw") {
            rc = tarmelctl::cmd_pfw(ctx, rest);
        } else if (cmd == "route") {
            rc = tarmelctl::cmd_route(ctx, rest);
        } else if (cmd == "confirm") {
            rc = tarmelctl::cmd_confirm(ctx, rest);
        } else if (cmd == "cancel") {
            rc = tarmelctl::cmd_cancel(ctx, rest);
        } else if (cmd == "check") {
            rc = tarmelctl::cmd_check(ctx, rest);
        } else if (cmd == "status") {
            rc = tarmelctl::cmd_status(ctx, rest);
        } else if (cmd == "code") {
            rc = tarmelctl::cmd_code(ctx, rest);
        } else if (cmd == "help") {
            std::fputs(USAGE, stdout);
            rc = tarmelctl::EXIT_OK;
        } else {
            throw tarmelctl::UsageError("unknown command '" + cmd + "'" +
                                        toolcommon::did_you_mean(cmd, {"show", "set", "mode", "ncsi", "pfw", "route",
                                                                       "confirm", "cancel", "check", "status", "code",
                                                                       "help"}));
        }
        std::fflush(stdout);
        return rc;
    } catch (const tarmelctl::Refused &e) {
        // Handlers are tried in order, so the two special types stand before std::exception. The
        // Ctx of the try block is gone at this point, so a new one is built from the same options
        // to report the refusal.
        return tarmelctl::Ctx(opt).error(e.what());
    } catch (const tarmelctl::UsageError &e) {
        return usage_error(opt, e.what());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "tarmelctl: %s\n", e.what());
        return tarmelctl::EXIT_FAILED;
    }
}
