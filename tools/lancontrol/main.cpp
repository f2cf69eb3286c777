// tarmel-lancontrol - LAN configuration hook of an IPMI service on tarmel.
//   tarmel-lancontrol IF get PARM...
//   tarmel-lancontrol IF set PARM VALUE [PARM VALUE]...
//   tarmel-lancontrol IF check PARM VALUE...
// IF: abstract interface ID 1..4 or a device name of the mode in force.
// Exit status: 0 done, 1 refused or not in force, 2 bad command line.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config_file_note.hpp"
#include "lan_params.hpp"
#include "shared_segment.hpp"
#include "status_file.hpp"
#include "status_names.hpp"
#include "version.hpp"

using namespace lancontrol;

namespace {

// A request that was refused returns 1 and a command line that could not be understood returns 2,
// so a calling service can tell them apart without reading standard error. Unknown parameter names
// and bad values count as refusals, while missing words and an unknown operation count as usage
// errors.
constexpr int EXIT_REFUSED = 1;
constexpr int EXIT_USAGE = 2;
// One budget for a whole set, measured from the start of cmd_set and shared by its two waits, not
// granted to each of them.
constexpr int TAKE_TIMEOUT_S = 10;

constexpr const char *USAGE = "usage: tarmel-lancontrol IF get PARM...\n"
                              "       tarmel-lancontrol IF set PARM VALUE [PARM VALUE]...\n"
                              "       tarmel-lancontrol IF check PARM VALUE...\n"
                              "       tarmel-lancontrol --help | --version\n"
                              "IF: interface ID 1..4 or device name; PARM: ip_addr ip_addr_src mac_addr subnet_mask\n"
                              "     default_gw_ip_addr default_gw_mac_addr backup_gw_ip_addr backup_gw_mac_addr\n"
                              "exit status: 0 success, 1 refused (the reason on standard error), 2 usage\n";

int usage()
{
    std::fputs(USAGE, stderr);
    return EXIT_USAGE;
}

int refused(const std::string &what, uint32_t status, const std::string &why)
{
    std::fprintf(stderr, "tarmel-lancontrol: %s: %s: %s\n", what.c_str(), toolcommon::status_text(status).c_str(),
                 why.c_str());
    return EXIT_REFUSED;
}

std::string words(const std::vector<std::string> &w)
{
    // Echoed on stderr: control characters are not passed on.
    std::string s;
    for (const std::string &x : w) {
        s += s.empty() ? "" : " ";
        for (char c : x) {
            unsigned char u = static_cast<unsigned char>(c);
            s += (u >= 0x20 && u < 0x7f) ? c : '?';
        }
    }
    return s.size() > 200 ? s.substr(0, 200) : s;
}

// Empty when the segment is there; else why it cannot be attached.
std::string segment_missing()
{
    toolcommon::SegmentView s;
    return s ? std::string() : s.why_not();
}

// All names are resolved before the record is read and the output is collected in one string, so a
// bad name among good ones prints no values at all. Lines come out in the order asked, and a name
// given twice is printed twice.
int cmd_get(uint8_t id, const std::vector<std::string> &args)
{
    std::vector<Param> params;
    for (const std::string &a : args) {
        std::optional<Param> p = param_of(a);
        if (!p) {
            return refused("get", TARMEL_E_INVALID_ARG, "unknown parameter '" + a.substr(0, 64) + "'");
        }
        params.push_back(*p);
    }
    if (params.empty()) {
        return usage();
    }
    if (std::string why = segment_missing(); !why.empty()) {
        return refused("get", TARMEL_E_SHM, why);
    }
    LanView v;
    if (uint32_t st = read_view(id, v); st != TARMEL_OK) {
        return refused("get", st, "the record in force could not be read");
    }
    std::string out;
    for (Param p : params) {
        out += std::string(param_name(p)) + ":" + value_text(v, p) + "\n";
    }
    std::fputs(out.c_str(), stdout);
    // The addresses are the kernel's own; the rest comes from the records
    // tarmeld last published.
    if (std::optional<std::string> stale = toolcommon::daemon_stale_text(toolcommon::read_daemon_status())) {
        std::fprintf(stderr, "tarmel-lancontrol: %s\n", stale->c_str());
    }
    for (const std::string &t : toolcommon::refused_config_texts()) {
        std::fprintf(stderr, "tarmel-lancontrol: %s\n", t.c_str());
    }
    return EXIT_SUCCESS;
}

// Sends nothing. The words are always checked for form; the check against the current interface is
// added only when the segment and the record can be read, so without them a well-formed setting
// passes.
int cmd_check(uint8_t id, const std::vector<std::string> &args)
{
    try {
        std::vector<Setting> settings = parse_settings(args);
        LanView v;
        // Where the record in force is readable, the values must also fit it.
        if (segment_missing().empty() && read_view(id, v) == TARMEL_OK) {
            // The request built here is dropped. Only the Refused it may throw matters, for
            // example for a gateway outside the subnet.
            build_request(v, settings);
        }
    } catch (const Refused &e) {
        return refused("check " + words(args), e.status, e.what());
    }
    return EXIT_SUCCESS;
}

// Runs in a fixed order: parse, read the view, build one request, wait until no earlier request is
// pending, note the sequence number, send, wait for the take, then look for the outcome.
// Everything that can be refused locally is refused before the library call, so those failures
// leave the configuration untouched.
int cmd_set(uint8_t id, const std::vector<std::string> &args)
{
    const std::string what = "set " + words(args);
    auto start = std::chrono::steady_clock::now();
    LanRequest req;
    try {
        std::vector<Setting> settings = parse_settings(args);
        if (std::string why = segment_missing(); !why.empty()) {
            return refused(what, TARMEL_E_SHM, why);
        }
        LanView cur;
        if (uint32_t st = read_view(id, cur); st != TARMEL_OK) {
            return refused(what, st, "the record in force could not be read");
        }
        req = build_request(cur, settings);
    } catch (const Refused &e) {
        return refused(what, e.status, e.what());
    }
    for (const std::string &n : req.notes) {
        std::fprintf(stderr, "tarmel-lancontrol: %s\n", n.c_str());
    }
    // Checked before the daemon is looked for, so a set that changes nothing succeeds even while
    // tarmeld is down.
    if (req.empty) {
        return EXIT_SUCCESS;
    }
    // Only a definite No stops here. With any other answer the request goes on, and the timed
    // waits below bound it.
    if (daemon_running() == Running::No) {
        return refused(what, TARMEL_E_DAEMON_NOT_READY, "tarmeld is not running");
    }
    // Whole seconds left of the budget, never below 1. If 7.4 s have passed, the count truncates
    // to 7 and 3 s remain; after 12 s the result would be -2 and is raised to 1, so a late step
    // still gets a short wait.
    auto remaining = [&] {
        auto spent = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start);
        return static_cast<int>(std::max<long long>(1, TAKE_TIMEOUT_S - spent.count()));
    };
    // The library waits up to about 30 s for an earlier request; this hook
    // keeps its own bound.
    if (!toolcommon::wait_taken(0xFFFF, 0xFFFFFFFFu, remaining(), nullptr)) {
        return refused(what, TARMEL_E_SHM, "an earlier request is still pending; nothing sent");
    }
    // Read after earlier requests have drained and before ours is sent, so the outcome of this run
    // has a later number. It stays 0 when no status can be read.
    long long seq = 0;
    if (std::optional<DaemonStatus> s = read_status()) {
        seq = s->seq;
    }
    // The requester tag names this run, to find its outcome.
    const std::string tag = "tarmel-lancontrol " + std::to_string(getpid());
    if (uint32_t st = murb_tarmel_ifconfset(id, &req.record, tag.c_str()); st != TARMEL_OK) {
        return refused(what, st, "the library refused the request");
    }
    // The mask holds just this interface's bit: ID 1 gives 0x0002 and ID 4 gives 0x0010.
    if (!toolcommon::wait_taken(static_cast<uint16_t>(1u << id), 0, remaining(), nullptr)) {
        return refused(what, TARMEL_E_SHM,
                       "tarmeld did not take the request within " + std::to_string(TAKE_TIMEOUT_S) + " s");
    }
    if (std::optional<DaemonStatus> s = read_status()) {
        if (std::optional<Outcome> o = interface_outcome(*s, seq, id, tag)) {
            // Being taken is not success. Any result other than "applied" is reported as refused,
            // with the daemon's reason when it gave one.
            if (o->result == "applied") {
                return EXIT_SUCCESS;
            }
            return refused(what, o->status(), "tarmeld: " + o->result + (o->reason.empty() ? "" : ": " + o->reason));
        }
    }
    // A daemon without outcomes: compare the record in force with the request.
    TARMEL_IFCONF now {};
    if (uint32_t st = murb_tarmel_ifconfget(id, &now); st != TARMEL_OK) {
        return refused(what, st, "the request was taken; the record in force could not be read back");
    }
    std::string diff;
    if (!in_force(req.expect, now, &diff)) {
        return refused(what, TARMEL_E_CONFIG_INCONSISTENT, "taken by tarmeld but not in force: " + diff);
    }
    return EXIT_SUCCESS;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        return toolcommon::print_version("tarmel-lancontrol");
    }
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(USAGE, stdout);
        return EXIT_SUCCESS;
    }
    if (argc < 3) {
        return usage();
    }
    // The range is valid because argc is at least 3 here; with exactly 3 it is empty. An empty
    // list is a usage error for every operation, checked in cmd_get for get and below for the
    // other two.
    std::vector<std::string> args(argv + 3, argv + argc);
    const std::string op = argv[2];
    if (op != "get" && op != "set" && op != "check") {
        return usage();
    }
    uint8_t id = 0;
    try {
        id = parse_interface(argv[1]);
    } catch (const Refused &e) {
        return refused(op, e.status, e.what());
    }
    if (op == "get") {
        return cmd_get(id, args);
    }
    if (args.empty()) {
        return usage();
    }
    return op == "set" ? cmd_set(id, args) : cmd_check(id, args);
}
