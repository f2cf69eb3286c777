// tarmelctl - command-line view and control of the BMC network
// configuration, built on the public C API of libtarmel only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tarmel.h"

namespace tarmelctl {

inline constexpr const char *NET_CONFIG_PATH = "/etc/sysconfig/network_config/net_config.ini";
inline constexpr const char *NETMODE_CONFIG_PATH = "/etc/sysconfig/network_config/netmode_conf.ini";
inline constexpr const char *LOG_PATH = "/tmp/network_config/network.log";
inline constexpr const char *OLD_LOG_PATH = "/tmp/network_config/network.old.log";
inline constexpr const char *REQUEST_TAG = "tarmelctl";
inline constexpr const char *DAEMON_PID_PATH = "/run/tarmel/tarmeld.pid";
inline constexpr const char *DAEMON_STATUS_PATH = "/run/tarmel/tarmeld.status";
inline constexpr const char *DAEMON_SOCKET_PATH = "/tmp/tarmel_sock";
inline constexpr const char *NCSI_STATE_PATH = "/tmp/ncsistate";

// Exit statuses.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_FAILED = 1; // a library call failed, a check found problems, a change is not in force
inline constexpr int EXIT_USAGE = 2;  // the command line is wrong

// A wrong command line: reported with the usage hint, exit status 2.
class UsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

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
    void write_json(std::string &out) const;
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

// "0xa0004 TARMEL_E_DAEMON_NOT_READY"; with_service: a port conflict code
// also names the service it is with (only where the code is a conflict).
std::string status_text(uint32_t status, bool with_service = false);
// "TARMEL_E_DAEMON_NOT_READY" ("UNKNOWN" for a code the library does not define)
std::string status_name(uint32_t status);
std::string hex(uint32_t value);

// ---- parsing of arguments (throw UsageError) -------------------------------
// Decimal or 0x-hexadecimal, no sign, within [lo, hi].
// allowed: what the usage error names instead of "expected lo..hi" (for a
// field the library narrows further and explains when it refuses).
uint32_t parse_number(std::string_view text, uint32_t lo, uint32_t hi, const char *what,
                      const std::string &allowed = {});
uint8_t parse_ifid(std::string_view text);
bool is_ipv4(std::string_view text);
bool is_ipv6(std::string_view text);
std::string parse_ipv4(std::string_view text, const char *what);
std::string parse_ipv6(std::string_view text, const char *what);
// ADDR/PREFIX
struct AddrPrefix {
    std::string addr;
    uint32_t prefix;
};
// allowed_prefix: as parse_number's allowed, for the prefix length.
AddrPrefix parse_addr_prefix(std::string_view text, bool v6, const std::string &allowed_prefix = {});
std::string netmask_of_prefix(uint32_t prefix);
void parse_mac(std::string_view text, uint8_t out[6]);

// ---- record helpers --------------------------------------------------------
template <size_t N> std::string field(const char (&f)[N])
{
    size_t n = 0;
    while (n < N && f[n] != '\0') {
        ++n;
    }
    return std::string(f, n);
}
template <size_t N> void put(char (&f)[N], std::string_view text)
{
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (size_t i = 0; i < n; ++i) {
        f[i] = text[i];
    }
    for (size_t i = n; i < N; ++i) {
        f[i] = '\0';
    }
}
std::string mac_text(const uint8_t mac[6]);
bool same_address(const std::string &a, const std::string &b);
bool empty_v4(const std::string &a);
// Both IPv4 addresses in the subnet of netmask.
bool same_subnet(const std::string &a, const std::string &b, const std::string &netmask);
bool empty_v6(const std::string &a);
const char *token_name(const STRING_TOKEN *table, uint32_t count, uint32_t id);

// ---- the shared segment (attach once, detach on scope exit) ----------------
class SegmentView {
public:
    SegmentView() : shm_(static_cast<TARMEL_SHM *>(tarmel_attach_shm())) {}
    ~SegmentView()
    {
        if (shm_ != nullptr) {
            tarmel_detach_shm(shm_);
        }
    }
    SegmentView(const SegmentView &) = delete;
    SegmentView &operator=(const SegmentView &) = delete;
    explicit operator bool() const { return shm_ != nullptr; }
    const TARMEL_SHM *operator->() const { return shm_; }

private:
    TARMEL_SHM *shm_;
};

// -1 when the segment can be attached; else the failure (TARMEL_E_SHM) is
// reported and its exit status returned. Lets a command fail at once instead
// of going through the library's attach retries (about 20 s).
int missing_segment(const Ctx &ctx);

// ---- output of library code on a standard stream ---------------------------
// While alive, everything written to descriptor fd (1 or 2) goes to a
// temporary file; text() ends the capture and returns what was written.
class StreamCapture {
public:
    explicit StreamCapture(int fd, bool active = true);
    ~StreamCapture();
    StreamCapture(const StreamCapture &) = delete;
    StreamCapture &operator=(const StreamCapture &) = delete;
    std::string text();

private:
    void restore();
    int fd_;
    int saved_ = -1;
    int tmp_ = -1;
    std::string text_;
};

// Ends the capture; what library code printed goes into the JSON document as
// the hidden member "output" (when there was any) rather than breaking it.
void add_output(Node &r, StreamCapture &cap);
// An INI file as the library's parser reads it (section names lower-cased).
struct IniView {
    bool loaded = false;
    bool render_failed = false; // loaded, but its text could not be rendered
    std::set<std::string> sections;
    std::map<std::string, std::string> values; // "section:key" -> value
    std::string parse_errors;                  // what the parser printed
};
IniView read_ini(const char *path);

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

// ---- waiting for the daemon ------------------------------------------------
// Polls the segment until (u16ConfChangeMask & conf_bits) == 0 and
// (u32NetModeChangeMask & mode_bits) == 0, or the timeout passes. Returns
// true when the bits cleared; *waited_ms receives the time waited.
bool wait_taken(uint16_t conf_bits, uint32_t mode_bits, int timeout_s, long *waited_ms);

// ---- what tarmeld publishes under /run/tarmel -------------------------------
struct DaemonProblem {
    std::string file, section, key;
    uint32_t code = 0;
    std::string reason;
};
struct DaemonInterface {
    int id = 0;
    std::string device, state, reason, source;
};
struct DaemonOutcome {
    long seq = 0;
    std::string kind; // "interface", "global", "netmode"
    int ifid = 0;
    int netmode = 0;
    std::string tag;
    std::string result; // "applied", "refused", "partial"
    uint32_t code = 0;
    std::string reason;
    std::vector<std::string> recorded_only;
};
struct DaemonStatus {
    bool present = false;
    long pid = 0;
    std::string state, status;
    int net_mode = 0;
    long seq = 0;
    std::vector<DaemonProblem> problems;
    std::vector<DaemonInterface> interfaces;
    std::vector<DaemonOutcome> outcomes;
    const DaemonInterface *interface(int id) const;
};

// The daemon holds the lock of its PID file (without the file: something
// accepts connections on its socket).
bool daemon_running();
// false when the report is missing or unreadable (out is then empty).
bool read_daemon_status(DaemonStatus &out);
// seq of the report; 0 when there is none.
long daemon_seq();
// The first outcome after start of that kind (and interface or target
// mode); waits up to wait_ms for the report to be rewritten.
bool find_outcome(long start, const std::string &kind, int ifid, int netmode, int wait_ms, DaemonOutcome &out);

// ---- explanations of refusals (the library's own rules) ----------------------
// What the library allows for the field a status code names ("68..1500,
// at least 1280 while IPv6 is on"); "" for a status without such a rule.
std::string allowed_text(uint32_t status);
// Which rule of host or domain names the text breaks; "" when none.
std::string name_rule_broken(const std::string &name, bool hostname);
// What a status means where its name misleads; "" when the name says it.
std::string status_explained(uint32_t status, const std::string &operation);

// The port rule of port-forwarding entry n the ports break ("" when they
// keep it): entries 1..11 need both ports above 1024, entries 12..15 take
// only 139, 445, 3001 and 8443.
std::string pfw_port_rule_broken(int n, uint16_t ingress, uint16_t egress);

// Interface mode in force and the net mode number it stands for (0: none).
uint32_t current_mode(uint8_t *if_mode, uint8_t *net_mode);

// ---- commands --------------------------------------------------------------
using Args = std::vector<std::string>;

int cmd_show(const Ctx &ctx, const Args &args);
int cmd_set(const Ctx &ctx, const Args &args);
int cmd_mode(const Ctx &ctx, const Args &args);
int cmd_ncsi(const Ctx &ctx, const Args &args);
int cmd_pfw(const Ctx &ctx, const Args &args);
int cmd_check(const Ctx &ctx, const Args &args);
int cmd_status(const Ctx &ctx, const Args &args);
// One line per interface (show --brief, status without codes).
int show_brief(const Ctx &ctx);

// Interface record as a node (shared by show and set).
Node ifconf_node(uint8_t id, const TARMEL_IFCONF &r);
Node glbconf_node(const TARMEL_GLBCONF &g);

} // namespace tarmelctl
