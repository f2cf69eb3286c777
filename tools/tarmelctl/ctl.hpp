// tarmelctl - command-line view and control of the BMC network
// configuration, built on the public C API of libtarmel only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "daemon_state.hpp"
#include "field_rules.hpp"
#include "held_fields.hpp"
#include "ini_view.hpp"
#include "kernel_state.hpp"
#include "ncsi_view.hpp"
#include "net_modes.hpp"
#include "pfw_rules.hpp"
#include "shared_segment.hpp"
#include "status_names.hpp"
#include "stream_capture.hpp"
#include "tarmel.h"
#include "values.hpp"

namespace tarmelctl {

// The helpers tarmelctl shares with the other tools (tools/common).
using toolcommon::AddrPrefix;
using toolcommon::await_outcome;
using toolcommon::DaemonInterface;
using toolcommon::DaemonOutcome;
using toolcommon::DaemonProblem;
using toolcommon::DaemonStatus;
using toolcommon::daemon_seq;
using toolcommon::daemon_up;
using toolcommon::empty_v4;
using toolcommon::empty_v6;
using toolcommon::field;
using toolcommon::hex;
using toolcommon::is_ipv4;
using toolcommon::is_ipv6;
using toolcommon::mac_text;
using toolcommon::netmask_of_prefix;
using toolcommon::parse_addr_prefix;
using toolcommon::parse_ipv4;
using toolcommon::parse_ipv6;
using toolcommon::parse_mac;
using toolcommon::parse_number;
using toolcommon::put;
using toolcommon::read_daemon_status;
using toolcommon::same_address;
using toolcommon::same_subnet;
using toolcommon::SegmentView;
using toolcommon::status_name;
using toolcommon::status_text;
using toolcommon::StreamCapture;
using toolcommon::UsageError;
using toolcommon::wait_taken;

inline constexpr const char *NET_CONFIG_PATH = "/etc/sysconfig/network_config/net_config.ini";
inline constexpr const char *NETMODE_CONFIG_PATH = "/etc/sysconfig/network_config/netmode_conf.ini";
inline constexpr const char *LOG_PATH = "/tmp/network_config/network.log";
inline constexpr const char *OLD_LOG_PATH = "/tmp/network_config/network.old.log";
inline constexpr const char *REQUEST_TAG = "tarmelctl";
using toolcommon::NCSI_STATE_PATH;

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1;  // a library call failed, a check found problems, a change is not in force
inline constexpr int EXIT_USAGE = 2;   // the command line is wrong
inline constexpr int EXIT_STALE = 3;   // tarmeld is not running: what it last published may be stale
inline constexpr int EXIT_BUSY = 4;    // the hand-over was busy: nothing was sent
inline constexpr int EXIT_PENDING = 5; // --wait timed out: the request is still pending

// A value that was read but is not allowed: refused like the library's
// refusals (exit status 1), not a usage error.
class Refused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A number that fits its field (0..field_max, else a usage error) and is
// allowed only within lo..hi (else Refused, naming allowed).
// An interface ID 1..4 or the device name of an interface of the mode in
// force ("eth0"): UsageError for a text that is neither, for a device no
// interface uses, and for a device name while the records are missing.
uint8_t parse_ifid(std::string_view text);
uint32_t parse_allowed(std::string_view text, uint32_t field_max, uint32_t lo, uint32_t hi, const char *what,
                       const std::string &allowed);

// ---- output tree ------------------------------------------------------------
// One result is built as a tree and rendered either as aligned
// "Label : value" lines (the layout of `ipmitool lan print`) or as JSON.
class Node {
public:
    enum class Kind { Null, Bool, Int, Text, Object, Array };

    static Node null();
    static Node boolean(bool value);
    static Node integer(long long value);
    static Node text(std::string value);
    static Node object();
    static Node array();

    // Object member: key for JSON, label for the text layout. An object
    // member with an empty label is shown inline among its parent's lines.
    Node &set(std::string key, std::string label, Node value);
    // JSON-only member (not shown in the text layout).
    Node &set_hidden(std::string key, Node value);
    // Text-only line (not part of the JSON document).
    Node &set_text(std::string label, Node value);
    Node &push(Node value);
    // Append the members of another object.
    Node &merge(const Node &other);
    // Text shown instead of the value in the text layout; for an array
    // element that is an object, its heading line.
    Node &shown(std::string display);

    Kind kind() const { return kind_; }
    bool empty_array() const { return kind_ == Kind::Array && items_.empty(); }

    std::string json() const;
    std::string text_lines() const;

private:
    explicit Node(Kind k) : kind_(k) {}
    nlohmann::ordered_json to_json() const;
    void write_text(std::string &out, int indent, size_t width) const;
    size_t label_width(int indent) const;
    std::string scalar_text() const;

    Kind kind_;
    bool bool_ = false;
    long long int_ = 0;
    std::string text_;
    std::string display_;
    bool has_display_ = false;
    std::vector<std::string> keys_;
    std::vector<std::string> labels_;
    std::vector<bool> hidden_;    // not in the text layout
    std::vector<bool> text_only_; // not in the JSON document
    std::vector<Node> values_; // members of an object
    std::vector<Node> items_;  // elements of an array
};

// ---- options and reporting -------------------------------------------------
struct Options {
    bool json = false;
    bool wait = false;
    bool brief = false;
    bool force = false;
    int timeout_s = 30;
    int trial_s = 0; // set / mode set as a trial of this many seconds
    bool no_trial = false; // --no-trial: not even the trial of an SSH session's own interface
    std::string trial_why; // why a trial was made without --trial (the SSH session's line)
};

class Ctx {
public:
    explicit Ctx(Options o) : opt(o) {}
    Options opt;

    // Print a successful result ({"ok": true, ...} in JSON); returns 0.
    int ok(Node result) const;
    // Print a result that is complete but reports a failure (a change not in
    // force, problems found); returns 1.
    int not_ok(Node result, const std::string &message) const;
    // A library call failed: the status as hex and name; returns 1.
    int fail(const std::string &operation, uint32_t status, const std::string &detail = {}) const;
    // A failure that has no library status; returns 1.
    int error(const std::string &message) const;
    // A library refusal explained in full (message holds the status text);
    // JSON as for fail(); returns 1.
    int refused(const std::string &operation, uint32_t status, const std::string &message) const;
};

// The hand-over stayed busy for timeout_s: "busy: nothing was sent";
// returns EXIT_BUSY.
int busy(const Ctx &ctx, int timeout_s);
// A --wait that timed out: "still pending: it may be applied later" (the
// Request line of result says so too); returns EXIT_PENDING.
int still_pending(const Ctx &ctx, Node &result);

// ---- record helpers --------------------------------------------------------
const char *token_name(const STRING_TOKEN *table, uint32_t count, uint32_t id);

// -1 when the segment can be attached; else the failure (TARMEL_E_SHM) is
// reported and its exit status returned. Lets a command fail at once instead
// of going through the library's attach retries (about 20 s).
int missing_segment(const Ctx &ctx);

// Ends the capture; what library code printed goes into the JSON document as
// the hidden member "output" (when there was any) rather than breaking it.
void add_output(Node &r, StreamCapture &cap);
using toolcommon::IniView;
using toolcommon::read_ini;

// Diagnostics library code printed, line by line into the diagnostic log.
void to_log(const std::string &text);

// ---- new lines of the diagnostic log ---------------------------------------
struct LogLine {
    std::string process; // first command-line word of the writer
    std::string level;   // "0x01"
    std::string message; // without the trailing newline
};

class LogTail {
public:
    LogTail() { mark(); }
    void mark();
    // Lines written since the last mark (through one rotation).
    std::vector<LogLine> lines() const;
    // The same, only those written by this process.
    std::vector<LogLine> own_lines() const;

private:
    unsigned long long inode_ = 0;
    long long size_ = 0;
};

std::string own_process_name();

// ---- explanations of refusals (the library's own rules) ----------------------
// What the library allows for the field a status code names: the one text
// of every front end (field_rules.hpp).
using toolcommon::allowed_text;
// Which rule of host or domain names the text breaks; "" when none.
std::string name_rule_broken(const std::string &name, bool hostname);
// What a status means where its name misleads; "" when the name says it.
std::string status_explained(uint32_t status, const std::string &operation);

// The port rule of port-forwarding entry n the ports break ("" when they
// keep it): entries 1..11 need both ports above 1024, entries 12..15 take
// only 139, 445, 3001 and 8443.
using toolcommon::pfw_port_rule_broken;

using toolcommon::current_mode;

// ---- commands --------------------------------------------------------------
using Args = std::vector<std::string>;

int cmd_show(const Ctx &ctx, const Args &args);
// confirm / cancel [IF|global|mode] (trial.cpp); without a target, the one trial running.
int cmd_confirm(const Ctx &ctx, const Args &args);
int cmd_cancel(const Ctx &ctx, const Args &args);
// The running trials for show and status: one line per trial, and the
// trial of a target (0 global, 1..4, mode) as a member of its record.
void add_trials(Node &result, const DaemonStatus &daemon);
void add_trial_of(Node &record, const DaemonStatus &daemon, int slot);
// The context of a change: a trial of toolcommon::SESSION_TRIAL_S (with
// opt.trial_why) when tarmelctl runs in an SSH session whose local address
// is on interface ifid (0: on any interface, for a mode switch) and the
// change moves it; ctx itself otherwise, or with --trial or --no-trial.
Ctx session_guarded(const Ctx &ctx, int ifid, bool moves);
// The line of a trial result: "60 s: rolled back unless 'tarmelctl confirm
// TARGET' keeps it", with the SSH session's reason when there is one.
std::string trial_line(const Ctx &ctx, const std::string &target);
int cmd_set(const Ctx &ctx, const Args &args);
int cmd_mode(const Ctx &ctx, const Args &args);
int cmd_ncsi(const Ctx &ctx, const Args &args);
int cmd_pfw(const Ctx &ctx, const Args &args);
// route [show] | route owner IF: the default route's owner (route.cpp).
int cmd_route(const Ctx &ctx, const Args &args);
int cmd_check(const Ctx &ctx, const Args &args);
// status [IF]: the brief view; status 0x...: the names of status codes.
int cmd_status(const Ctx &ctx, const Args &args);
// code CODE...: the names of status codes.
int cmd_code(const Ctx &ctx, const Args &args);
// One line per interface (show --brief, status), or for only that one.
int show_brief(const Ctx &ctx, uint8_t only = 0);

// ---- what the kernel holds (held.cpp) ----------------------------------------
struct HeldView {
    toolcommon::KernelLink link;
    std::vector<toolcommon::HeldField> fields;
};
// The interface's device read now and its record's kernel fields judged.
HeldView read_held(uint8_t id, const TARMEL_IFCONF &r, const DaemonStatus *report);
// What every front end says of the interface beyond its fields (waiting for
// a lease, a gateway not in force, a trial rolled back), in words; the
// daemon's state and staleness have lines of their own.
std::vector<std::string> note_texts(uint8_t id, const TARMEL_IFCONF &r, const HeldView &v, const DaemonStatus *report);
// A "Notes" list, when there are any.
void add_notes(Node &n, const std::vector<std::string> &notes);
// The "Kernel ..." lines and one "<Label> Held" line per configured field.
void add_held(Node &n, const HeldView &v);
const char *held_word(toolcommon::Held h);
// Configured addresses ("ADDR/PREFIX") the kernel does not hold.
std::vector<std::string> configured_not_held(const HeldView &v);
// When tarmeld does not run: the stale-state line said to stderr (and as
// "daemon_stale" in JSON); true when it was said.
bool say_stale(const Ctx &ctx, Node &result, const std::optional<DaemonStatus> &report);

// Interface record as a node (shared by show and set).
Node ifconf_node(uint8_t id, const TARMEL_IFCONF &r);
Node glbconf_node(const TARMEL_GLBCONF &g);

} // namespace tarmelctl
