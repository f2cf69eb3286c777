// Reading what tarmeld publishes under /run/tarmel.
#include "daemon_state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/unique_fd.hpp"
#include "json_text.hpp"
#include "small_file.hpp"
#include "values.hpp"

namespace toolcommon {
namespace {

constexpr size_t REPORT_MAX = 1u << 20;

// What the lock file says.
enum class Lock { Held, Free, Missing, NotOpened, NotTried };

// Tries the lock without waiting. A shared flock conflicts with an exclusive one taken through
// another open of the file, so EWOULDBLOCK means somebody holds it. The file's contents are not
// read, so a stale PID in it changes nothing.
Lock lock_state(const char *pid_path)
{
    // O_NOFOLLOW makes a symbolic link at this path fail to open, and O_NONBLOCK keeps the open
    // from waiting when a FIFO lies there.
    tarmel::UniqueFd fd(::open(pid_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Only ENOENT counts as a missing file. A permission error gives NotOpened, which
        // daemon_running() reports as No, where Missing gives Unknown.
        return errno == ENOENT ? Lock::Missing : Lock::NotOpened;
    }
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Lock::Held : Lock::NotTried;
    }
    return Lock::Free; // released when fd closes
}

// A connection is made and dropped without sending a byte. A socket file that nobody listens on
// any more refuses it, so a leftover file does not count as an answer.
bool socket_answers(const char *path)
{
    tarmel::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!s) {
        return false;
    }
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    return ::connect(s.get(), reinterpret_cast<struct sockaddr *>(&a), sizeof a) == 0;
}

// The report is small; one above REPORT_MAX (or no regular file) is none.
std::string read_report(const char *path)
{
    std::string text;
    // A failed read and an empty file both come back as empty text, which read_daemon_status()
    // turns into nullopt.
    return read_small_file(path, text, REPORT_MAX) ? text : std::string();
}

} // namespace

Running daemon_running(const char *pid_path)
{
    switch (lock_state(pid_path)) {
    case Lock::Held:
        return Running::Yes;
    case Lock::Free:
    case Lock::NotOpened:
        return Running::No;
    // Neither case tells whether a daemon runs: there is no lock to look at, or flock failed for a
    // reason other than a holder.
    case Lock::Missing:
    case Lock::NotTried:
        break;
    }
    return Running::Unknown;
}

bool daemon_up()
{
    switch (lock_state(DAEMON_PID_PATH)) {
    case Lock::Held:
        return true;
    // The socket is asked only when no lock file exists. A file that is there but free, or that
    // cannot be opened or tried, counts as down.
    case Lock::Missing:
        return socket_answers(DAEMON_SOCKET_PATH);
    default:
        return false;
    }
}

uint32_t DaemonOutcome::status() const
{
    try {
        // A code that really is 0xffffffff cannot be told from text that is no number.
        return parse_number(code, 0, 0xFFFFFFFFu, "status code");
    } catch (const UsageError &) {
        return 0xFFFFFFFFu;
    }
}

// The pointer leads into the interfaces vector, so it lasts only while this DaemonStatus lives and
// the vector is unchanged. With a repeated id the first entry wins.
const DaemonInterface *DaemonStatus::interface(int id) const
{
    for (const DaemonInterface &i : interfaces) {
        if (i.id == id) {
            return &i;
        }
    }
    return nullptr;
}

namespace {

// The member key of an object: its bytes, its number (clamped to the range
// of long long) or its items; "", 0 or none when missing or of another kind.
std::string str(const nlohmann::json &o, const char *key)
{
    auto it = o.find(key);
    return it == o.end() ? std::string() : bytes_of(*it);
}

long long num(const nlohmann::json &o, const char *key)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) {
        return 0;
    }
    if (it->is_number_integer()) {
        // An unsigned value above LLONG_MAX would turn negative in the conversion, so
        // 18446744073709551615 comes back as LLONG_MAX.
        return it->is_number_unsigned() && it->get<unsigned long long>() > LLONG_MAX ? LLONG_MAX
                                                                                    : it->get<long long>();
    }
    double d = it->get<double>();
    // Casting a double outside the range of long long is undefined. The bounds lie just inside
    // 2^63 (about 9.223e18): 1e19 gives LLONG_MAX, and 2.7 is cut to 2.
    return d >= 9.2e18 ? LLONG_MAX : d <= -9.2e18 ? LLONG_MIN : static_cast<long long>(d);
}

const nlohmann::json &list(const nlohmann::json &o, const char *key)
{
    // Being static, the empty array can be returned by reference and looped over after the call.
    static const nlohmann::json none = nlohmann::json::array();
    auto it = o.find(key);
    return it != o.end() && it->is_array() ? *it : none;
}

} // namespace

// Only text that does not parse to an object fails as a whole. Missing members take empty or zero
// values and list entries of the wrong kind are skipped, so "{}" gives a valid DaemonStatus with
// nothing in it.
std::optional<DaemonStatus> parse_daemon_status(std::string_view json)
{
    std::optional<nlohmann::json> parsed = parse_json_document(json);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const nlohmann::json &doc = *parsed;
    DaemonStatus out;
    out.pid = num(doc, "pid");
    out.state = str(doc, "state");
    out.status = str(doc, "status");
    out.net_mode = static_cast<int>(num(doc, "net_mode"));
    out.seq = num(doc, "seq");
    for (const nlohmann::json &p : list(doc, "problems")) {
        if (p.is_object()) {
            out.problems.push_back(
                {str(p, "file"), str(p, "section"), str(p, "key"), str(p, "code"), str(p, "reason")});
        }
    }
    for (const nlohmann::json &i : list(doc, "interfaces")) {
        if (i.is_object()) {
            out.interfaces.push_back({static_cast<int>(num(i, "if")), str(i, "device"), str(i, "state"),
                                      str(i, "reason"), str(i, "source")});
        }
    }
    for (const nlohmann::json &o : list(doc, "outcomes")) {
        if (!o.is_object()) {
            continue;
        }
        DaemonOutcome d;
        d.seq = num(o, "seq");
        d.kind = str(o, "kind");
        d.ifid = static_cast<int>(num(o, "if"));
        d.netmode = static_cast<int>(num(o, "netmode"));
        d.tag = str(o, "tag");
        d.result = str(o, "result");
        d.code = str(o, "code");
        d.reason = str(o, "reason");
        for (const nlohmann::json &r : list(o, "recorded_only")) {
            if (r.is_string()) {
                d.recorded_only.push_back(bytes_of(r));
            }
        }
        // Document order is kept, and find_outcome() relies on it when it picks the first match.
        out.outcomes.push_back(std::move(d));
    }
    return out;
}

std::optional<DaemonStatus> read_daemon_status(const char *path)
{
    std::string text = read_report(path);
    if (text.empty()) {
        return std::nullopt;
    }
    return parse_daemon_status(text);
}

// A value read before a request can serve as OutcomeQuery::start, since find_outcome() takes only
// outcomes with a larger seq.
long long daemon_seq(const char *path)
{
    std::optional<DaemonStatus> s = read_daemon_status(path);
    return s ? s->seq : 0;
}

// With start 7 and tag "b", outcomes 8 (tag "a") and 9 (tag "b") of the right kind give 9; without
// outcome 9 the answer is 8. The result points into s.
const DaemonOutcome *find_outcome(const DaemonStatus &s, const OutcomeQuery &q)
{
    const DaemonOutcome *first = nullptr;
    for (const DaemonOutcome &o : s.outcomes) {
        bool match = o.seq > q.start && o.kind == q.kind && (q.kind != "interface" || o.ifid == q.ifid) &&
                     (q.kind != "netmode" || o.netmode == q.netmode);
        if (!match) {
            continue;
        }
        if (!q.tag.empty() && o.tag == q.tag) {
            return &o;
        }
        if (first == nullptr) {
            first = &o;
            // Without a tag no later outcome can be preferred, so the search ends here.
            if (q.tag.empty()) {
                break;
            }
        }
    }
    return first;
}

std::optional<DaemonOutcome> await_outcome(const OutcomeQuery &q, int wait_ms, const char *path)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    for (;;) {
        std::optional<DaemonStatus> s = read_daemon_status(path);
        if (s) {
            if (const DaemonOutcome *o = find_outcome(*s, q)) {
                // Returned as a copy, because the pointer leads into s, which is gone after this
                // round.
                return *o;
            }
        }
        // The report is rewritten right after the request is taken.
        if (!s || std::chrono::steady_clock::now() >= deadline) {
            // The time is checked after the report is read, so a wait_ms of 0 still gives one
            // look.
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace toolcommon
