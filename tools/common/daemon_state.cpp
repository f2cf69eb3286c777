// Reading what tarmeld publishes under /run/tarmel.
#include "daemon_state.hpp"
#include "pending_wake.hpp"
#include "shared_segment.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/unique_fd.hpp"
#include "json_text.hpp"
#include "lock_holder.hpp"
#include "small_file.hpp"
#include "values.hpp"

namespace toolcommon {
namespace {

// Finds out whether the daemon is alive and reads what it reports. Liveness comes from probing the
// lock on the PID file; daemon_life adds whether the lock's holder is stopped, and
// daemon_stale_text puts the answer into a sentence. The report is read whole, parsed leniently
// into DaemonStatus and searched by find_outcome, which await_outcome repeats until a match shows
// up or time runs out. The start of an OutcomeQuery has to be a seq from before the request, since
// outcomes up to start are passed over.
constexpr size_t REPORT_MAX = 1u << 20;

// What the lock file says.
enum class Lock { Held, Free, Missing, NotOpened, NotTried };

// Tries a shared lock, so that two tools probing at once do not take each other for the daemon;
// only an exclusive lock held elsewhere makes the attempt fail with EWOULDBLOCK.
Lock lock_state(const char *pid_path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO, and O_NOFOLLOW makes it fail on a symbolic
    // link, which then counts as NotOpened.
    tarmel::UniqueFd fd(::open(pid_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return errno == ENOENT ? Lock::Missing : Lock::NotOpened;
    }
    if (::flock(fd.get(), LOCK_SH | LOCK_NB) != 0) {
        return errno == EWOULDBLOCK ? Lock::Held : Lock::NotTried;
    }
    return Lock::Free; // released when fd closes
}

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
    // A failed read and an empty file both give "", which read_daemon_status takes as no report.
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
    case Lock::Missing:
        // The socket is asked only when there is no lock file; a file that is there but not locked
        // means down, whatever the socket would say.
        return socket_answers(DAEMON_SOCKET_PATH);
    default:
        return false;
    }
}

uint32_t DaemonOutcome::status() const
{
    try {
        return parse_number(code, 0, 0xFFFFFFFFu, "status code");
    } catch (const UsageError &) {
        return 0xFFFFFFFFu;
    }
}

// The pointer leads into interfaces, so it holds only while this DaemonStatus lives and the vector
// is left unchanged. If an id occurs twice, the first entry wins.
const DaemonInterface *DaemonStatus::interface(int id) const
{
    for (const DaemonInterface &i : interfaces) {
        if (i.id == id) {
            return &i;
        }
    }
    return nullptr;
}

int DaemonStatus::route_owner() const
{
    for (const DaemonInterface &i : interfaces) {
        if (i.default_route) {
            return i.id;
        }
    }
    return 0;
}

DaemonLife daemon_life()
{
    if (!daemon_up()) {
        return DaemonLife::Down;
    }
    // When no holder can be found, as when only the socket answered, the daemon counts as Serving.
    const std::optional<LockHolder> h = flock_holder(DAEMON_PID_PATH);
    return h && h->stopped ? DaemonLife::Stopped : DaemonLife::Serving;
}

std::optional<std::string> daemon_stale_text(const std::optional<DaemonStatus> &report)
{
    const DaemonLife life = daemon_life();
    if (life == DaemonLife::Serving) {
        return std::nullopt;
    }
    std::optional<LockHolder> h;
    if (life == DaemonLife::Stopped) {
        // This is a second look at the lock, and the daemon may have gone since daemon_life() ran.
        // h is then empty and the texts below fall back to "is not running".
        h = flock_holder(DAEMON_PID_PATH);
    }
    if (!report) {
        return h ? "tarmeld (pid " + h->pid + ") is stopped" : std::string("tarmeld is not running");
    }
    std::string when = "time unknown";
    // An updated of 0 leaves "time unknown"; 86400 gives "1970-01-02 00:00:00 UTC".
    if (report->updated > 0) {
        const time_t t = static_cast<time_t>(report->updated);
        struct tm tm {};
        char buf[40];
        if (gmtime_r(&t, &tm) != nullptr && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) > 0) {
            when = buf;
        }
    }
    if (h) {
        return "tarmeld (pid " + h->pid + ") is stopped; its last state (" + when + ") may be stale";
    }
    return "tarmeld is not running; its last state (pid " + std::to_string(report->pid) + ", " + when +
           ") may be stale";
}

namespace {

// The member key of an object: its bytes, its number (clamped to the range
// of long long) or its items; "", 0 or none when missing or of another kind.
std::string str(const nlohmann::ordered_json &o, const char *key)
{
    auto it = o.find(key);
    return it == o.end() ? std::string() : bytes_of(*it);
}

long long num(const nlohmann::ordered_json &o, const char *key)
{
    auto it = o.find(key);
    if (it == o.end() || !it->is_number()) {
        return 0;
    }
    // True for unsigned values as well. One above LLONG_MAX is clamped before get<long long>,
    // which would turn 18446744073709551615 into -1.
    if (it->is_number_integer()) {
        return it->is_number_unsigned() && it->get<unsigned long long>() > LLONG_MAX ? LLONG_MAX
                                                                                    : it->get<long long>();
    }
    double d = it->get<double>();
    // 9.2e18 lies just below 2^63, about 9.223e18. Converting a double beyond long long is
    // undefined behaviour, so values from there on are clamped; within the range the fraction is
    // dropped, 2.9 becoming 2.
    return d >= 9.2e18 ? LLONG_MAX : d <= -9.2e18 ? LLONG_MIN : static_cast<long long>(d);
}

// Returns a reference into o or to one shared empty array, never a copy, so o must outlive its
// use; the loops in parse_daemon_status depend on parsed staying alive.
const nlohmann::ordered_json &list(const nlohmann::ordered_json &o, const char *key)
{
    static const nlohmann::ordered_json none = nlohmann::ordered_json::array();
    auto it = o.find(key);
    return it != o.end() && it->is_array() ? *it : none;
}

} // namespace

std::optional<DaemonStatus> parse_daemon_status(std::string_view json)
{
    // Only a text that is no JSON object is refused. Within it, absent or mistyped members read as
    // "", 0 or no items, and list entries of the wrong kind are skipped.
    std::optional<nlohmann::ordered_json> parsed = parse_json_document(json);
    if (!parsed || !parsed->is_object()) {
        return std::nullopt;
    }
    const nlohmann::ordered_json &doc = *parsed;
    DaemonStatus out;
    out.pid = num(doc, "pid");
    out.state = str(doc, "state");
    out.status = str(doc, "status");
    out.updated = num(doc, "updated");
    out.net_mode = static_cast<int>(num(doc, "net_mode"));
    out.seq = num(doc, "seq");
    for (const nlohmann::ordered_json &p : list(doc, "problems")) {
        if (p.is_object()) {
            // Filled by position, so the order must match the members of DaemonProblem; as all of
            // them are strings, a swap would compile unnoticed. The interfaces, events and trials
            // below are filled the same way.
            out.problems.push_back(
                {str(p, "file"), str(p, "section"), str(p, "key"), str(p, "code"), str(p, "reason")});
        }
    }
    for (const nlohmann::ordered_json &i : list(doc, "interfaces")) {
        if (i.is_object()) {
            // Only a JSON true counts. is_boolean is asked first because get<bool> throws on
            // another type.
            auto route = i.find("default_route");
            out.interfaces.push_back({static_cast<int>(num(i, "if")), str(i, "device"), str(i, "state"),
                                      str(i, "reason"), str(i, "source"),
                                      route != i.end() && route->is_boolean() && route->get<bool>(),
                                      num(i, "lease_wait_since_ms")});
        }
    }
    for (const nlohmann::ordered_json &e : list(doc, "events")) {
        if (e.is_object()) {
            out.events.push_back({num(e, "seq"), num(e, "time"), static_cast<int>(num(e, "if")), str(e, "device"),
                                  str(e, "what"), str(e, "detail")});
        }
    }
    for (const nlohmann::ordered_json &o : list(doc, "outcomes")) {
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
        for (const nlohmann::ordered_json &r : list(o, "recorded_only")) {
            if (r.is_string()) {
                d.recorded_only.push_back(bytes_of(r));
            }
        }
        d.trial = str(o, "trial");
        d.time_ms = num(o, "time_ms");
        out.outcomes.push_back(std::move(d));
    }
    for (const nlohmann::ordered_json &t : list(doc, "trials")) {
        if (!t.is_object()) {
            continue;
        }
        DaemonTrial d {str(t, "target"), str(t, "tag"), static_cast<int>(num(t, "seconds")), num(t, "since_ms"),
                       num(t, "deadline_ms"), {}};
        auto prev = t.find("previous");
        if (prev != t.end() && prev->is_object()) {
            for (auto it = prev->begin(); it != prev->end(); ++it) {
                if (it->is_string()) {
                    // The key is wrapped in a JSON value so that it passes through bytes_of just
                    // as the value does. The pairs keep the document's order.
                    d.previous.emplace_back(bytes_of(nlohmann::ordered_json(it.key())), bytes_of(*it));
                }
            }
        }
        out.trials.push_back(std::move(d));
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

long long daemon_seq(const char *path)
{
    std::optional<DaemonStatus> s = read_daemon_status(path);
    return s ? s->seq : 0;
}

const DaemonOutcome *find_outcome(const DaemonStatus &s, const OutcomeQuery &q)
{
    const DaemonOutcome *first = nullptr;
    for (const DaemonOutcome &o : s.outcomes) {
        // A trial confirmed or rolled back is no outcome of a request: an
        // ordinary change that confirms the trial on its target publishes
        // the confirmation first (under its own tag), then its own outcome.
        const bool trial_event = o.result == OUTCOME_CONFIRMED || o.result == OUTCOME_ROLLED_BACK;
        // ifid matters only for "interface" and netmode only for "netmode"; for "global" neither
        // is compared. An outcome whose seq equals start is already an old one.
        bool match = !trial_event && o.seq > q.start && o.kind == q.kind &&
                     (q.kind != "interface" || o.ifid == q.ifid) && (q.kind != "netmode" || o.netmode == q.netmode);
        if (!match) {
            continue;
        }
        if (!q.tag.empty() && o.tag == q.tag) {
            return &o;
        }
        // Remembers the fallback and goes on looking for the tag. With start 10 and matching
        // outcomes 11 (tag "a") and 12 (tag "b"), a query for "b" returns 12, while one for "c" or
        // with an empty tag returns 11.
        if (first == nullptr) {
            first = &o;
            if (q.tag.empty()) {
                break;
            }
        }
    }
    return first;
}

std::optional<DaemonOutcome> await_outcome(const OutcomeQuery &q, int wait_ms, const char *path)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
    const PendingBits bits;
    for (;;) {
        // Read before the report: an outcome published after this reading
        // is followed by a cleared bit, which ends the sleep below.
        const uint32_t seen = bits ? load_word(conf_word(bits.get())) : 0;
        std::optional<DaemonStatus> s = read_daemon_status(path);
        if (s) {
            if (const DaemonOutcome *o = find_outcome(*s, q)) {
                // Returned as a copy, because o points into s, which ends with this pass of the
                // loop.
                return *o;
            }
        }
        // The report is rewritten right after the request is taken.
        const auto now = Clock::now();
        // Tested after the report was read, so a wait_ms of 0 still reads it once and the last nap
        // is followed by one more look.
        if (!s || now >= deadline) {
            return std::nullopt;
        }
        // Capped by PENDING_RECHECK, so the report is read again at intervals even if the word
        // does not change or there are no bits to watch.
        const auto nap = std::min<Clock::duration>(deadline - now, PENDING_RECHECK);
        if (bits) {
            sleep_while_word_is(conf_word(bits.get()), seen, nap);
        } else {
            std::this_thread::sleep_for(nap);
        }
    }
}

} // namespace toolcommon
