// Reporting and the small platform helpers of tarmelctl.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctl.hpp"
#include "escape.hpp"
#include "interface_arg.hpp"

namespace tarmelctl {

// ---- reporting ---------------------------------------------------------------

int Ctx::ok(Node result) const
{
    // Under --json the ok member is set before result is merged in, and the whole document goes
    // out as one line. Without it, just the text form of result is printed, with no word of
    // success.
    if (opt.json) {
        Node top = Node::object();
        top.set("ok", "", Node::boolean(true));
        top.merge(result);
        std::string s = top.json() + "\n";
        std::fputs(s.c_str(), stdout);
    } else {
        std::fputs(result.text_lines().c_str(), stdout);
    }
    return EXIT_OK;
}

// Prints what result holds even though the command failed, then the reason. The return value is
// EXIT_FAILED; a caller that needs another exit status, as still_pending does, ignores it and
// returns its own.
int Ctx::not_ok(Node result, const std::string &message) const
{
    if (opt.json) {
        Node top = Node::object();
        top.set("ok", "", Node::boolean(false));
        top.merge(result);
        Node err = Node::object();
        err.set("message", "", Node::text(message));
        top.set("error", "", err);
        std::string s = top.json() + "\n";
        std::fputs(s.c_str(), stdout);
    } else {
        std::fputs(result.text_lines().c_str(), stdout);
        // stdout may be buffered while stderr is not, so without this flush the message could
        // appear ahead of the result when both go to the same terminal or file.
        std::fflush(stdout);
        std::fprintf(stderr, "tarmelctl: %s\n", message.c_str());
    }
    return EXIT_FAILED;
}

namespace {

// The error of a failed call: the operation, its status and the message.
Node status_error(const std::string &operation, uint32_t status, const std::string &message)
{
    Node err = Node::object();
    err.set("operation", "", Node::text(operation));
    // The status goes in twice, as hex text for people and as an integer that a script can compare
    // without parsing.
    err.set("status", "", Node::text(hex(status)));
    err.set("status_code", "", Node::integer(status));
    err.set("status_name", "", Node::text(status_name(status)));
    err.set("message", "", Node::text(message));
    return err;
}

// Reports err as {"ok": false, "error": err} under --json, else line on
// stderr.
int report_error(bool json, const Node &err, const std::string &line)
{
    if (json) {
        Node top = Node::object();
        top.set("ok", "", Node::boolean(false));
        top.set("error", "", err);
        std::string s = top.json() + "\n";
        std::fputs(s.c_str(), stdout);
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "tarmelctl: %s\n", line.c_str());
    }
    return EXIT_FAILED;
}

} // namespace

namespace {

// What a library operation does, in the words of a message (the JSON
// document keeps the operation's name for scripts).
std::string operation_words(const std::string &operation)
{
    // Built once, on the first call. Several operations may share the same words, so the text can
    // not be turned back into an operation name. A name missing here still gives a usable sentence
    // through the fallback "the library call".
    static const std::map<std::string, std::string> words = {
        {"murb_tarmel_netmsetmode", "the mode switch"},
        {"murb_tarmel_netmgetmode", "reading the mode in force"},
        {"murb_tarmel_netmgetmodemask", "reading the modes of netmode_conf.ini"},
        {"murb_tarmel_netmgetdev", "reading the devices of a net mode"},
        {"murb_tarmel_netmgetif", "reading the interfaces of a net mode"},
        {"murb_tarmel_netmenablemode", "enabling the net modes"},
        {"murb_tarmel_netmdisablemode", "disabling the net modes"},
        {"murb_tarmel_ifconfget", "reading the interface's record"},
        {"murb_tarmel_ifconfdatainit", "preparing the change request"},
        {"murb_tarmel_glbconfget", "reading the global record"},
        {"murb_tarmel_glbconfdatainit", "preparing the change request"},
        {"murb_tarmel_getlinkstatus", "reading the link state"},
        {"murb_tarmel_discoverNCSIChannel", "NC-SI discovery"},
        {"murb_tarmel_getNCSIChannel", "reading the NC-SI channel"},
        {"murb_tarmel_setNCSIChannel", "setting the NC-SI channel"},
        {"murb_tarmel_setNCSIChannel_safe", "setting the NC-SI channel"},
        {"murb_tarmel_testNCSIChannel", "the NC-SI link test"},
        {"murb_tarmel_pfw_get_service_entry", "reading the port-forwarding entry"},
        {"murb_tarmel_pfw_set_service_entry", "setting the port-forwarding entry"},
        {"murb_tarmel_pfw_clear_service_entry", "clearing the port-forwarding entry"},
        {"murb_tarmel_pfw_get_enable_state", "reading whether port forwarding runs"},
        {"murb_tarmel_pfw_get_max_service_entry_count", "reading the number of port-forwarding entries"},
        {"murb_tarmel_pfw_ValidityCheckPort", "the port check"},
        {"murb_tarmel_pfw_start", "starting port forwarding"},
        {"murb_tarmel_pfw_stop", "stopping port forwarding"},
        {"murb_tarmel_ifconfv6_getactive", "reading the IPv6 addresses in force"},
        {"murb_tarmel_getAllv6IPInfo", "reading the IPv6 address lifetimes"},
        {"murb_tarmel_ifconfset", "the change request"},
        {"murb_tarmel_glbconfset", "the change request"},
        {"tarmel_attach_shm", "attaching the shared configuration segment"},
    };
    auto it = words.find(operation);
    return it != words.end() ? it->second : "the library call";
}

} // namespace

// The JSON message holds the status text and the detail; the line on stderr puts the operation's
// words in front. With the detail "no reply", netmsetmode gives "tarmelctl: the mode switch
// failed: <status text>: no reply", and an empty detail drops the last colon too.
int Ctx::fail(const std::string &operation, uint32_t status, const std::string &detail) const
{
    std::string message = status_text(status) + (detail.empty() ? "" : ": " + detail);
    return report_error(opt.json, status_error(operation, status, message),
                        operation_words(operation) + " failed: " + message);
}

// For failures with no library call behind them: the error object has a message but no operation
// or status members, so a script must not count on those.
int Ctx::error(const std::string &message) const
{
    Node err = Node::object();
    err.set("message", "", Node::text(message));
    return report_error(opt.json, err, message);
}

// Unlike fail, the caller's message is used as it stands, with neither the operation's words nor
// the status text added. The JSON still carries operation and status.
int Ctx::refused(const std::string &operation, uint32_t status, const std::string &message) const
{
    return report_error(opt.json, status_error(operation, status, message), message);
}

uint8_t parse_ifid(std::string_view text)
{
    // Text made up of digits and x goes to the number parser, so "3" and "0x2" are taken as IDs
    // and not looked up as device names. The letters a to f are not in the set: "0xA" takes the
    // name path below, as does empty text.
    if (!text.empty() && text.find_first_not_of("0123456789xX") == std::string_view::npos) {
        return toolcommon::parse_ifid(text);
    }
    const toolcommon::InterfaceArg a = toolcommon::resolve_interface(text);
    // The text comes from the command line, so it is cut to 64 bytes and escaped before it is put
    // into a message.
    const std::string shown = toolcommon::escape_for_log(text.substr(0, 64));
    // This depends on the wording of a.why: a reason containing "no interface" skips this branch
    // and is reported as it is further down. Changing that phrase in resolve_interface changes
    // which message the user sees.
    if (a.code == TARMEL_E_INVALID_IFID && a.why.find("no interface") == std::string::npos) {
        throw UsageError("bad interface '" + shown + "' (expected " + a.why + ")");
    }
    if (a.code == TARMEL_E_SHM) {
        throw UsageError("bad interface '" + shown + "': a device name is looked up in the records of tarmeld, " +
                         "which are missing (is tarmeld running?); give the interface ID 1.." +
                         std::to_string(TARMEL_MAX_IF));
    }
    // An ifid of 0 means that nothing was found, which covers the codes not handled above. Past
    // this point the ID is never 0.
    if (a.ifid == 0) {
        throw UsageError("bad interface '" + shown + "': " + a.why);
    }
    return a.ifid;
}

// Separates a number the field can hold from one that is permitted. With field_max 255, lo 1 and
// hi 100, the text "200" is within the parser's range but then throws Refused with "200 is not
// allowed (allowed 1..100)". A non-empty allowed replaces the range in that message.
uint32_t parse_allowed(std::string_view text, uint32_t field_max, uint32_t lo, uint32_t hi, const char *what,
                       const std::string &allowed)
{
    uint32_t v = parse_number(text, 0, field_max, what, allowed);
    if (v < lo || v > hi) {
        throw Refused(std::string(what) + " " + std::to_string(v) + " is not allowed (allowed " +
                      (allowed.empty() ? std::to_string(lo) + ".." + std::to_string(hi) : allowed) + ")");
    }
    return v;
}

// ---- record helpers ----------------------------------------------------------

const char *token_name(const STRING_TOKEN *table, uint32_t count, uint32_t id)
{
    // An unknown ID becomes an empty string, so callers may build a std::string from the result
    // without a null check.
    const char *s = string_token_get_string(table, count, id);
    return s != nullptr ? s : "";
}

// Returns -1 when the segment can be attached and the command may go on; otherwise the failure has
// already been reported and the value is the exit status to return.
int missing_segment(const Ctx &ctx)
{
    std::string why;
    {
        // The reason is copied out because the view ends with this block, before anything is
        // reported.
        SegmentView s;
        if (s) {
            return -1;
        }
        why = s.why_not();
    }
    return ctx.fail("tarmel_attach_shm", TARMEL_E_SHM, why);
}

void to_log(const std::string &text)
{
    // Logs line by line and skips empty lines: "a\n\nb" gives two log entries. Text after the last
    // line break is logged as well.
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty()) {
            // The text is passed as an argument and not as the format, so a percent sign in it is
            // printed as it is.
            debug(0x10, "%s\n", line.c_str());
        }
    }
}

void add_output(Node &r, StreamCapture &cap)
{
    std::string out = cap.text();
    if (!out.empty()) {
        r.set_hidden("output", Node::text(out));
    }
}

// ---- diagnostic log ------------------------------------------------------------

namespace {

bool stat_file(const char *path, unsigned long long &inode, long long &size)
{
    // On failure the outputs keep their old values, which is why callers set them to 0 first or
    // afterwards.
    struct stat st {};
    if (stat(path, &st) != 0) {
        return false;
    }
    inode = st.st_ino;
    size = st.st_size;
    return true;
}

// Gives an empty string when the file can not be opened or positioned, and what was read so far
// when a read fails. Callers can not tell these from an empty file.
std::string read_from(const char *path, long long offset)
{
    std::string text;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    if (lseek(fd, offset, SEEK_SET) == offset) {
        char buf[8192];
        ssize_t n;
        // Bounds the memory used: no more is appended once 4 MiB are held. The test comes before
        // the append, so short reads can take the text slightly past that.
        while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < (4u << 20)) {
            text.append(buf, static_cast<size_t>(n));
        }
    }
    close(fd);
    return text;
}

// "TIMESTAMP 0xLL process: message"
void parse_lines(const std::string &text, std::vector<LogLine> &out)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        // Traced for "T1 0x10 tarmeld: up: 2": sp1 is 2, sp2 is 7 and colon is 15, giving level
        // "0x10", process "tarmeld" and message "up: 2". The first ": " after the level ends the
        // process name, so later colons stay in the message.
        size_t sp1 = line.find(' ');
        size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        size_t colon = sp2 == std::string::npos ? std::string::npos : line.find(": ", sp2 + 1);
        // A colon is searched for only when both spaces were found, so this one test also guards
        // sp1 and sp2 for the code below. A continuation with no entry before it is dropped.
        if (colon == std::string::npos || line.compare(sp1 + 1, 2, "0x") != 0) {
            // A message with a line break of its own continues the previous line.
            if (!out.empty() && !line.empty()) {
                out.back().message += " " + line;
            }
            continue;
        }
        LogLine l;
        l.level = line.substr(sp1 + 1, sp2 - sp1 - 1);
        l.process = line.substr(sp2 + 1, colon - sp2 - 1);
        l.message = line.substr(colon + 2);
        out.push_back(std::move(l));
    }
}

} // namespace

void LogTail::mark()
{
    // Remembers which file the log is and where it ends, so lines() can return what was added
    // later. With no log yet, inode 0 stands for "none", and a log created afterwards is read from
    // its start.
    if (!stat_file(LOG_PATH, inode_, size_)) {
        inode_ = 0;
        size_ = 0;
    }
}

std::vector<LogLine> LogTail::lines() const
{
    std::vector<LogLine> out;
    unsigned long long inode = 0;
    long long size = 0;
    bool now = stat_file(LOG_PATH, inode, size);
    // Same file and not shorter: just the part after the mark is new. A file that shrank was
    // truncated, so the old offset means nothing and it is read from 0 below.
    if (now && inode == inode_ && size >= size_) {
        parse_lines(read_from(LOG_PATH, size_), out);
        return out;
    }
    // The log was rotated since the mark: the rest of the old generation,
    // then the new log.
    unsigned long long old_inode = 0;
    long long old_size = 0;
    // The inode proves that the old log is the file that was marked. With a mark at 5000, it is
    // read from 5000 and the new log from 0, which keeps the entries in order. If another file
    // stands there, its text is left out.
    if (inode_ != 0 && stat_file(OLD_LOG_PATH, old_inode, old_size) && old_inode == inode_) {
        parse_lines(read_from(OLD_LOG_PATH, size_), out);
    }
    if (now) {
        parse_lines(read_from(LOG_PATH, 0), out);
    }
    return out;
}

std::vector<LogLine> LogTail::own_lines() const
{
    // Worked out once, as the name does not change during a run. Lines are matched by name and not
    // by process ID.
    static const std::string self = own_process_name();
    std::vector<LogLine> out;
    for (LogLine &l : lines()) {
        if (l.process == self) {
            out.push_back(std::move(l));
        }
    }
    return out;
}

std::string own_process_name()
{
    // The logger names a process by the first word of its command line.
    std::string text = read_from("/proc/self/cmdline", 0);
    if (text.size() > 256) {
        text.resize(256);
    }
    // The arguments in cmdline are separated by NUL bytes, so the text up to the first one is the
    // command as it was started, including any path.
    size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

int busy(const Ctx &ctx, int timeout_s)
{
    // The return value of error is dropped on purpose: EXIT_BUSY lets a script tell "nothing was
    // sent" from a failure.
    ctx.error("busy: nothing was sent (an earlier request was still pending after " + std::to_string(timeout_s) +
              " s; is tarmeld stopped?)");
    return EXIT_BUSY;
}

int still_pending(const Ctx &ctx, Node &result)
{
    // Set before not_ok so that the printed result includes it. The caller's result is changed
    // too, as it is passed by reference.
    result.set("request", "Request", Node::text("pending").shown("still pending: it may be applied later"));
    ctx.not_ok(result, "still pending: it may be applied later (the daemon did not take it within " +
                           std::to_string(ctx.opt.timeout_s) + " s)");
    return EXIT_PENDING;
}

} // namespace tarmelctl
