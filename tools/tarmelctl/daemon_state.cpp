// What tarmeld publishes about itself under /run/tarmel: whether it runs
// (the lock on its PID file) and its status report (tarmeld.status).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

#include "ctl.hpp"

namespace tarmelctl {
namespace {

// ---- a small JSON reader for the status report ------------------------------

struct Json {
    // A freshly built node is Null, and the reader relies on that: a JSON null sets nothing. The
    // other fields hold a value only when kind names them.
    enum class Kind { Null, Bool, Number, Text, Object, Array } kind = Kind::Null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<std::pair<std::string, Json>> members;
    std::vector<Json> items;

    // Searches in file order, so the first of two duplicate keys wins. A node that isn't an object
    // has no members and gives nullptr. The pointer aims into this tree and is good only while the
    // tree is alive and unchanged.
    const Json *get(std::string_view key) const
    {
        for (const auto &m : members) {
            if (m.first == key) {
                return &m.second;
            }
        }
        return nullptr;
    }
    // A missing key and a value of another type both give the empty string, so callers can read
    // optional fields without checking first; num() does the same with 0.
    std::string str(std::string_view key) const
    {
        const Json *j = get(key);
        return j != nullptr && j->kind == Kind::Text ? j->text : std::string();
    }
    long num(std::string_view key) const
    {
        const Json *j = get(key);
        return j != nullptr && j->kind == Kind::Number ? static_cast<long>(j->number) : 0;
    }
    const std::vector<Json> &list(std::string_view key) const
    {
        // A reference is returned, so the empty fallback has to outlive the call; hence the
        // static.
        static const std::vector<Json> none;
        const Json *j = get(key);
        return j != nullptr && j->kind == Kind::Array ? j->items : none;
    }
};

class JsonReader {
public:
    // Keeps only a view: the text must outlive the reader. The parsed tree holds its own copies of
    // the strings.
    explicit JsonReader(std::string_view t) : t_(t) {}

    // Succeeds only if one value fills the whole text apart from surrounding whitespace, so
    // trailing bytes make it fail. After a failure, out may be partly filled and should be
    // dropped.
    bool document(Json &out)
    {
        if (!value(out, 0)) {
            return false;
        }
        ws();
        return pos_ == t_.size();
    }

private:
    // Bounds the recursion of value(): the top value has depth 0, and a value at depth 17 is
    // refused before it is read.
    static constexpr int DEPTH_MAX = 16;

    void ws()
    {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\t' || t_[pos_] == '\r')) {
            ++pos_;
        }
    }

    // Moves pos_ only on a full match, so value() can try one word after another from the same
    // place.
    bool literal(std::string_view w)
    {
        if (t_.substr(pos_, w.size()) != w) {
            return false;
        }
        pos_ += w.size();
        return true;
    }

    // Appends to out, so callers pass an empty string. On success pos_ is just past the closing
    // quote; text that ends before that quote is a failure.
    bool string(std::string &out)
    {
        if (pos_ >= t_.size() || t_[pos_] != '"') {
            return false;
        }
        for (++pos_; pos_ < t_.size(); ++pos_) {
            char c = t_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (++pos_ >= t_.size()) {
                return false;
            }
            switch (t_[pos_]) {
            case 'n':
                out.push_back('\n');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'u': {
                // pos_ is on the 'u', so the last of the four digits is at pos_ + 4 and must still
                // lie inside the text.
                if (pos_ + 4 >= t_.size()) {
                    return false;
                }
                unsigned v = 0;
                for (int i = 1; i <= 4; ++i) {
                    char h = t_[pos_ + static_cast<size_t>(i)];
                    int d = h >= '0' && h <= '9'   ? h - '0'
                            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                            : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                   : -1;
                    if (d < 0) {
                        return false;
                    }
                    v = v * 16 + static_cast<unsigned>(d);
                }
                pos_ += 4;
                // The report escapes control bytes only; anything wider is
                // kept as a replacement mark.
                out.push_back(v < 0x100 ? static_cast<char>(v) : '?');
                break;
            }
            default:
                // A quote, backslash or slash stands for itself after the backslash; so does any
                // other character without a case above.
                out.push_back(t_[pos_]);
            }
        }
        return false;
    }

    bool value(Json &out, int depth)
    {
        ws();
        if (pos_ >= t_.size() || depth > DEPTH_MAX) {
            return false;
        }
        char c = t_[pos_];
        if (c == '{' || c == '[') {
            bool object = c == '{';
            out.kind = object ? Json::Kind::Object : Json::Kind::Array;
            ++pos_;
            ws();
            // Empty containers must be caught here, because the loop below demands an element
            // first. For the same reason a trailing comma, as in [1,], is refused.
            if (pos_ < t_.size() && t_[pos_] == (object ? '}' : ']')) {
                ++pos_;
                return true;
            }
            for (;;) {
                Json item;
                if (object) {
                    std::string key;
                    ws();
                    if (!string(key)) {
                        return false;
                    }
                    ws();
                    // The colon is consumed by the test itself, so value() starts right after it.
                    if (pos_ >= t_.size() || t_[pos_++] != ':' || !value(item, depth + 1)) {
                        return false;
                    }
                    out.members.emplace_back(std::move(key), std::move(item));
                } else {
                    if (!value(item, depth + 1)) {
                        return false;
                    }
                    out.items.push_back(std::move(item));
                }
                ws();
                if (pos_ >= t_.size()) {
                    return false;
                }
                char sep = t_[pos_++];
                if (sep == ',') {
                    continue;
                }
                return sep == (object ? '}' : ']');
            }
        }
        if (c == '"') {
            out.kind = Json::Kind::Text;
            return string(out.text);
        }
        if (literal("true") || literal("false")) {
            out.kind = Json::Kind::Bool;
            // pos_ is already past the word. Four back from there is 't' in "true" but 'a' in
            // "false", which tells the two apart.
            out.flag = t_[pos_ - 1] == 'e' && t_[pos_ - 4] == 't';
            return true;
        }
        if (literal("null")) {
            return true;
        }
        // Reads an optional minus and decimal digits only. For 1.5 it stops at the point, which
        // then fails as a separator and so rejects the document. A lone minus is refused too.
        size_t start = pos_;
        if (t_[pos_] == '-') {
            ++pos_;
        }
        double v = 0;
        while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') {
            v = v * 10 + (t_[pos_] - '0');
            ++pos_;
        }
        if (pos_ == start || (t_[start] == '-' && pos_ == start + 1)) {
            return false;
        }
        out.kind = Json::Kind::Number;
        out.number = t_[start] == '-' ? -v : v;
        return true;
    }

    std::string_view t_;
    size_t pos_ = 0;
};

std::string read_small_file(const char *path)
{
    std::string text;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return text;
    }
    char buf[8192];
    ssize_t n;
    // The size is tested before each append, so reading stops once 1 MiB or slightly more is held.
    // An open failure gives an empty string, and a read error ends the loop just as end of file
    // does.
    while ((n = read(fd, buf, sizeof buf)) > 0 && text.size() < (1u << 20)) {
        text.append(buf, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// Text that parse_number refuses with UsageError becomes 0xFFFFFFFF, so one odd code doesn't cost
// the caller the rest of the report.
uint32_t code_of(const std::string &text)
{
    try {
        return parse_number(text, 0, 0xFFFFFFFFu, "status code");
    } catch (const UsageError &) {
        return 0xFFFFFFFFu;
    }
}

} // namespace

bool daemon_running()
{
    int fd = open(DAEMON_PID_PATH, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        // A shared lock is refused with EWOULDBLOCK only while another holder has an exclusive
        // one, so simultaneous probes don't mistake each other for the daemon. close() drops the
        // lock if the probe got it.
        bool busy = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        close(fd);
        return busy;
    }
    // Only an absent PID file leads to the socket test; one that exists but can't be opened, such
    // as a symlink refused by O_NOFOLLOW, counts as not running.
    if (errno != ENOENT) {
        return false;
    }
    // A daemon without the PID file: is anyone listening on its socket?
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", DAEMON_SOCKET_PATH);
    bool up = connect(s, reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return up;
}

bool read_daemon_status(DaemonStatus &out)
{
    // Clearing first means that a missing, empty or malformed report leaves present false and no
    // data from an earlier read. find_outcome() depends on this to end its wait.
    out = DaemonStatus {};
    std::string text = read_small_file(DAEMON_STATUS_PATH);
    Json doc;
    if (text.empty() || !JsonReader(text).document(doc) || doc.kind != Json::Kind::Object) {
        return false;
    }
    out.present = true;
    out.pid = doc.num("pid");
    out.state = doc.str("state");
    out.status = doc.str("status");
    out.net_mode = static_cast<int>(doc.num("net_mode"));
    out.seq = doc.num("seq");
    for (const Json &p : doc.list("problems")) {
        // These values are matched by position, so their order must follow the member order of
        // DaemonProblem; the interfaces below work the same way.
        out.problems.push_back(
            {p.str("file"), p.str("section"), p.str("key"), code_of(p.str("code")), p.str("reason")});
    }
    for (const Json &i : doc.list("interfaces")) {
        out.interfaces.push_back(
            {static_cast<int>(i.num("if")), i.str("device"), i.str("state"), i.str("reason"), i.str("source")});
    }
    for (const Json &o : doc.list("outcomes")) {
        DaemonOutcome d;
        d.seq = o.num("seq");
        d.kind = o.str("kind");
        d.ifid = static_cast<int>(o.num("if"));
        d.netmode = static_cast<int>(o.num("netmode"));
        d.tag = o.str("tag");
        d.result = o.str("result");
        d.code = code_of(o.str("code"));
        d.reason = o.str("reason");
        for (const Json &r : o.list("recorded_only")) {
            // Elements that aren't strings are skipped without rejecting the report.
            if (r.kind == Json::Kind::Text) {
                d.recorded_only.push_back(r.text);
            }
        }
        out.outcomes.push_back(std::move(d));
    }
    return true;
}

// The pointer refers to an element of interfaces and becomes invalid when that list changes or the
// status object goes away.
const DaemonInterface *DaemonStatus::interface(int id) const
{
    for (const DaemonInterface &i : interfaces) {
        if (i.id == id) {
            return &i;
        }
    }
    return nullptr;
}

long daemon_seq()
{
    DaemonStatus s;
    // With 0 for an unreadable report, every outcome with a positive number later counts as new.
    return read_daemon_status(s) ? s.seq : 0;
}

bool find_outcome(long start, const std::string &kind, int ifid, int netmode, int wait_ms, DaemonOutcome &out)
{
    // The steady clock keeps the wait unaffected by changes to the system time. The report is read
    // before the deadline is tested, so a wait of 0 still looks once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        DaemonStatus s;
        if (read_daemon_status(s)) {
            // Another requester's request may have slipped in: an outcome
            // with this tool's tag comes first.
            const DaemonOutcome *first = nullptr;
            for (const DaemonOutcome &o : s.outcomes) {
                // start is exclusive: with 41, outcome 41 is old and 42 counts. It must therefore
                // be taken before the request is sent. Kinds other than "interface" and "netmode"
                // match on number and kind alone.
                bool match = o.seq > start && o.kind == kind && (kind != "interface" || o.ifid == ifid) &&
                             (kind != "netmode" || o.netmode == netmode);
                if (match && o.tag == REQUEST_TAG) {
                    first = &o;
                    break;
                }
                if (match && first == nullptr) {
                    first = &o;
                }
            }
            if (first != nullptr) {
                // first points into s, which ends with this pass, so the outcome is copied. When
                // false is returned, out is left untouched.
                out = *first;
                return true;
            }
        }
        // The report is rewritten right after the request is taken; a file
        // that is not there at all is an older daemon, not a late one.
        if (!s.present || std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace tarmelctl
