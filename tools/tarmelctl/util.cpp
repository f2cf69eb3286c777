// Reporting, argument parsing and the small platform helpers of tarmelctl.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ctl.hpp"

namespace tarmelctl {

// ---- reporting ---------------------------------------------------------------

int Ctx::ok(Node result) const
{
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
        std::fflush(stdout);
        std::fprintf(stderr, "tarmelctl: %s\n", message.c_str());
    }
    return EXIT_FAILED;
}

int Ctx::fail(const std::string &operation, uint32_t status, const std::string &detail) const
{
    if (opt.json) {
        Node err = Node::object();
        err.set("operation", "", Node::text(operation));
        err.set("status", "", Node::text(hex(status)));
        err.set("status_code", "", Node::integer(status));
        err.set("status_name", "", Node::text(status_name(status)));
        err.set("message", "", Node::text(status_text(status) + (detail.empty() ? "" : ": " + detail)));
        Node top = Node::object();
        top.set("ok", "", Node::boolean(false));
        top.set("error", "", err);
        std::string s = top.json() + "\n";
        std::fputs(s.c_str(), stdout);
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "tarmelctl: %s failed: %s%s%s\n", operation.c_str(), status_text(status).c_str(),
                     detail.empty() ? "" : ": ", detail.c_str());
    }
    return EXIT_FAILED;
}

int Ctx::error(const std::string &message) const
{
    if (opt.json) {
        Node err = Node::object();
        err.set("message", "", Node::text(message));
        Node top = Node::object();
        top.set("ok", "", Node::boolean(false));
        top.set("error", "", err);
        std::string s = top.json() + "\n";
        std::fputs(s.c_str(), stdout);
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "tarmelctl: %s\n", message.c_str());
    }
    return EXIT_FAILED;
}

int Ctx::refused(const std::string &operation, uint32_t status, const std::string &message) const
{
    if (opt.json) {
        Node err = Node::object();
        err.set("operation", "", Node::text(operation));
        err.set("status", "", Node::text(hex(status)));
        err.set("status_code", "", Node::integer(status));
        err.set("status_name", "", Node::text(status_name(status)));
        err.set("message", "", Node::text(message));
        Node top = Node::object();
        top.set("ok", "", Node::boolean(false));
        top.set("error", "", err);
        std::string s = top.json() + "\n";
        std::fputs(s.c_str(), stdout);
    } else {
        std::fflush(stdout);
        std::fprintf(stderr, "tarmelctl: %s\n", message.c_str());
    }
    return EXIT_FAILED;
}

// ---- arguments ---------------------------------------------------------------

namespace {

// Value of a digit of base 10 or 16 (either case); -1 when c is none.
int digit_value(char c, int base) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

uint32_t parse_number(std::string_view text, uint32_t lo, uint32_t hi, const char *what, const std::string &allowed)
{
    auto bad = [&]() -> UsageError {
        return UsageError(std::string("bad ") + what + " '" + std::string(text) + "' (" +
                          (allowed.empty() ? "expected " + std::to_string(lo) + ".." + std::to_string(hi)
                                           : "allowed " + allowed) +
                          ")");
    };
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    if (digits.empty() || digits.size() > 10) {
        throw bad();
    }
    unsigned long long v = 0;
    for (char c : digits) {
        int d = digit_value(c, base);
        if (d < 0) {
            throw bad();
        }
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    if (v < lo || v > hi) {
        throw bad();
    }
    return static_cast<uint32_t>(v);
}

uint8_t parse_ifid(std::string_view text)
{
    return static_cast<uint8_t>(parse_number(text, 1, TARMEL_MAX_IF, "interface ID"));
}

bool is_ipv4(std::string_view text)
{
    std::string s(text);
    struct in_addr a {};
    return s.size() < TARMEL_V4_ADDR_LEN && inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool is_ipv6(std::string_view text)
{
    std::string s(text);
    struct in6_addr a {};
    return s.size() < TARMEL_V6_ADDR_LEN && inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

std::string parse_ipv4(std::string_view text, const char *what)
{
    if (!is_ipv4(text)) {
        throw UsageError(std::string("bad ") + what + " '" + std::string(text) + "' (expected an IPv4 address)");
    }
    return std::string(text);
}

std::string parse_ipv6(std::string_view text, const char *what)
{
    if (!is_ipv6(text)) {
        throw UsageError(std::string("bad ") + what + " '" + std::string(text) + "' (expected an IPv6 address)");
    }
    return std::string(text);
}

AddrPrefix parse_addr_prefix(std::string_view text, bool v6, const std::string &allowed_prefix)
{
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        throw UsageError(std::string("bad address '") + std::string(text) + "' (expected ADDRESS/PREFIX)");
    }
    AddrPrefix r;
    r.addr = v6 ? parse_ipv6(text.substr(0, slash), "IPv6 address") : parse_ipv4(text.substr(0, slash), "IPv4 address");
    r.prefix = parse_number(text.substr(slash + 1), 0, v6 ? 128 : 32, "prefix length", allowed_prefix);
    return r;
}

std::string netmask_of_prefix(uint32_t prefix)
{
    uint32_t m = prefix == 0 ? 0 : (0xFFFFFFFFu << (32 - prefix));
    char buf[TARMEL_V4_ADDR_LEN];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (m >> 24) & 0xFF, (m >> 16) & 0xFF, (m >> 8) & 0xFF, m & 0xFF);
    return buf;
}

void parse_mac(std::string_view text, uint8_t out[6])
{
    auto bad = [&]() -> UsageError {
        return UsageError("bad MAC address '" + std::string(text) + "' (expected xx:xx:xx:xx:xx:xx)");
    };
    uint8_t mac[6] = {};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        size_t end = text.find(':', pos);
        std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        if ((i < 5) != (end != std::string_view::npos) || part.empty() || part.size() > 2) {
            throw bad();
        }
        unsigned v = 0;
        for (char c : part) {
            int d = digit_value(c, 16);
            if (d < 0) {
                throw bad();
            }
            v = (v << 4) | static_cast<unsigned>(d);
        }
        mac[i] = static_cast<uint8_t>(v);
        pos = end == std::string_view::npos ? text.size() : end + 1;
    }
    std::memcpy(out, mac, 6);
}

// ---- record helpers ----------------------------------------------------------

std::string mac_text(const uint8_t mac[6])
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

bool same_subnet(const std::string &a, const std::string &b, const std::string &netmask)
{
    struct in_addr x {}, y {}, m {};
    if (inet_pton(AF_INET, a.c_str(), &x) != 1 || inet_pton(AF_INET, b.c_str(), &y) != 1 ||
        inet_pton(AF_INET, netmask.c_str(), &m) != 1) {
        return false;
    }
    return (x.s_addr & m.s_addr) == (y.s_addr & m.s_addr);
}

bool same_address(const std::string &a, const std::string &b)
{
    // The empty forms of an address ("", "0.0.0.0", "::") are one value.
    bool a_empty = empty_v4(a) || empty_v6(a), b_empty = empty_v4(b) || empty_v6(b);
    if (a_empty || b_empty) {
        return a_empty == b_empty;
    }
    struct in6_addr a6 {}, b6 {};
    if (inet_pton(AF_INET6, a.c_str(), &a6) == 1 && inet_pton(AF_INET6, b.c_str(), &b6) == 1) {
        return std::memcmp(&a6, &b6, sizeof a6) == 0;
    }
    struct in_addr a4 {}, b4 {};
    if (inet_pton(AF_INET, a.c_str(), &a4) == 1 && inet_pton(AF_INET, b.c_str(), &b4) == 1) {
        return a4.s_addr == b4.s_addr;
    }
    return a == b;
}

bool empty_v4(const std::string &a)
{
    return a.empty() || a == "0.0.0.0";
}

bool empty_v6(const std::string &a)
{
    return a.empty() || a == "::";
}

const char *token_name(const STRING_TOKEN *table, uint32_t count, uint32_t id)
{
    const char *s = string_token_get_string(table, count, id);
    return s != nullptr ? s : "";
}

uint32_t current_mode(uint8_t *if_mode, uint8_t *net_mode)
{
    uint32_t st = murb_tarmel_netmgetmode(if_mode);
    if (st != TARMEL_OK) {
        return st;
    }
    uint8_t n = *if_mode;
    st = murb_tarmel_netmodeConvert_interface_to_tarmelConf(&n);
    *net_mode = st == TARMEL_OK ? n : 0;
    return TARMEL_OK;
}

int missing_segment(const Ctx &ctx)
{
    {
        SegmentView s;
        if (s) {
            return -1;
        }
    }
    return ctx.fail("tarmel_attach_shm", TARMEL_E_SHM,
                    "the shared configuration segment is not there (is the daemon running?)");
}

// ---- stream capture ----------------------------------------------------------

StreamCapture::StreamCapture(int fd, bool active) : fd_(fd)
{
    if (!active) {
        return;
    }
    std::fflush(fd == 1 ? stdout : stderr);
    tmp_ = memfd_create("tarmelctl-capture", MFD_CLOEXEC);
    if (tmp_ < 0) {
        return;
    }
    saved_ = fcntl(fd_, F_DUPFD_CLOEXEC, 3);
    if (saved_ < 0 || dup2(tmp_, fd_) < 0) {
        if (saved_ >= 0) {
            close(saved_);
            saved_ = -1;
        }
        close(tmp_);
        tmp_ = -1;
    }
}

StreamCapture::~StreamCapture()
{
    restore();
}

void StreamCapture::restore()
{
    if (saved_ < 0) {
        return;
    }
    std::fflush(fd_ == 1 ? stdout : stderr);
    dup2(saved_, fd_);
    close(saved_);
    saved_ = -1;
    if (lseek(tmp_, 0, SEEK_SET) == 0) {
        char buf[4096];
        ssize_t n;
        while ((n = read(tmp_, buf, sizeof buf)) > 0 && text_.size() < (1u << 20)) {
            text_.append(buf, static_cast<size_t>(n));
        }
    }
    close(tmp_);
    tmp_ = -1;
}

std::string StreamCapture::text()
{
    restore();
    return text_;
}

IniView read_ini(const char *path)
{
    IniView v;
    dictionary *d;
    {
        // iniparser reports syntax errors on standard error.
        StreamCapture err(2);
        d = tarmel_iniparser_load(path);
        v.parse_errors = err.text();
    }
    if (d == nullptr) {
        return v;
    }
    uint32_t length = 0;
    char *text = tarmel_ini2buf(d, &length);
    tarmel_iniparser_freedict(d); // before any loader takes the INI lock again
    if (text == nullptr) {
        v.render_failed = true;
        return v;
    }
    std::string body(text, length);
    std::free(text);
    v.loaded = true;
    // The rendered text: "[section]" lines, each followed by "key = value" lines.
    std::string section;
    size_t start = 0;
    while (start < body.size()) {
        size_t nl = body.find('\n', start);
        std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? body.size() : nl + 1;
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            v.sections.insert(section);
            continue;
        }
        size_t eq = line.find(" = ");
        if (eq != std::string::npos) {
            v.values[section.empty() ? line.substr(0, eq) : section + ":" + line.substr(0, eq)] = line.substr(eq + 3);
        }
    }
    return v;
}

void to_log(const std::string &text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty()) {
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
    struct stat st {};
    if (stat(path, &st) != 0) {
        return false;
    }
    inode = st.st_ino;
    size = st.st_size;
    return true;
}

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
        size_t sp1 = line.find(' ');
        size_t sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
        size_t colon = sp2 == std::string::npos ? std::string::npos : line.find(": ", sp2 + 1);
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
    if (now && inode == inode_ && size >= size_) {
        parse_lines(read_from(LOG_PATH, size_), out);
        return out;
    }
    // The log was rotated since the mark: the rest of the old generation,
    // then the new log.
    unsigned long long old_inode = 0;
    long long old_size = 0;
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
    size_t nul = text.find('\0');
    return nul == std::string::npos ? text : text.substr(0, nul);
}

// ---- waiting -------------------------------------------------------------------

bool wait_taken(uint16_t conf_bits, uint32_t mode_bits, int timeout_s, long *waited_ms)
{
    auto start = std::chrono::steady_clock::now();
    auto deadline = start + std::chrono::seconds(timeout_s);
    bool taken = false;
    for (;;) {
        {
            SegmentView s;
            if (s && (s->u16ConfChangeMask & conf_bits) == 0 && (s->u32NetModeChangeMask & mode_bits) == 0) {
                taken = true;
            }
        }
        if (taken || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (waited_ms != nullptr) {
        *waited_ms = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    return taken;
}

} // namespace tarmelctl
