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
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "core/unique_fd.hpp"
#include "values.hpp"

namespace toolcommon {
namespace {

constexpr size_t REPORT_MAX = 1u << 20;

// What the lock file says.
enum class Lock { Held, Free, Missing, NotOpened, NotTried };

Lock lock_state(const char *pid_path)
{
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

// The report is small; anything above REPORT_MAX is cut (and then fails to
// parse).
std::string read_report(const char *path)
{
    std::string text;
    tarmel::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) {
        return text;
    }
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd.get(), buf, sizeof buf)) > 0 && text.size() < REPORT_MAX) {
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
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

std::optional<std::string> daemon_stale_text(const std::optional<DaemonStatus> &report)
{
    if (daemon_up()) {
        return std::nullopt;
    }
    if (!report) {
        return std::string("tarmeld is not running");
    }
    std::string when = "time unknown";
    if (report->updated > 0) {
        const time_t t = static_cast<time_t>(report->updated);
        struct tm tm {};
        char buf[40];
        if (gmtime_r(&t, &tm) != nullptr && std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) > 0) {
            when = buf;
        }
    }
    return "tarmeld is not running; its last state (pid " + std::to_string(report->pid) + ", " + when +
           ") may be stale";
}

std::optional<DaemonStatus> parse_daemon_status(std::string_view json)
{
    Json doc;
    if (!parse_json(json, doc) || doc.kind != Json::Kind::Object) {
        return std::nullopt;
    }
    DaemonStatus out;
    out.pid = doc.num("pid");
    out.state = doc.str("state");
    out.status = doc.str("status");
    out.updated = doc.num("updated");
    out.net_mode = static_cast<int>(doc.num("net_mode"));
    out.seq = doc.num("seq");
    for (const Json &p : doc.list("problems")) {
        out.problems.push_back({p.str("file"), p.str("section"), p.str("key"), p.str("code"), p.str("reason")});
    }
    for (const Json &i : doc.list("interfaces")) {
        const Json *route = i.get("default_route");
        out.interfaces.push_back({static_cast<int>(i.num("if")), i.str("device"), i.str("state"), i.str("reason"),
                                  i.str("source"), route != nullptr && route->kind == Json::Kind::Bool && route->flag});
    }
    for (const Json &e : doc.list("events")) {
        out.events.push_back({e.num("seq"), e.num("time"), static_cast<int>(e.num("if")), e.str("device"),
                              e.str("what"), e.str("detail")});
    }
    for (const Json &o : doc.list("outcomes")) {
        DaemonOutcome d;
        d.seq = o.num("seq");
        d.kind = o.str("kind");
        d.ifid = static_cast<int>(o.num("if"));
        d.netmode = static_cast<int>(o.num("netmode"));
        d.tag = o.str("tag");
        d.result = o.str("result");
        d.code = o.str("code");
        d.reason = o.str("reason");
        for (const Json &r : o.list("recorded_only")) {
            if (r.kind == Json::Kind::Text) {
                d.recorded_only.push_back(r.text);
            }
        }
        d.trial = o.str("trial");
        out.outcomes.push_back(std::move(d));
    }
    for (const Json &t : doc.list("trials")) {
        DaemonTrial d {t.str("target"), t.str("tag"), static_cast<int>(t.num("seconds")), t.num("since_ms"),
                       t.num("deadline_ms"), {}};
        if (const Json *prev = t.get("previous"); prev != nullptr && prev->kind == Json::Kind::Object) {
            for (const auto &[name, value] : prev->members) {
                if (value.kind == Json::Kind::Text) {
                    d.previous.emplace_back(name, value.text);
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
                return *o;
            }
        }
        // The report is rewritten right after the request is taken.
        const auto now = Clock::now();
        if (!s || now >= deadline) {
            return std::nullopt;
        }
        const auto nap = std::min<Clock::duration>(deadline - now, PENDING_RECHECK);
        if (bits) {
            sleep_while_word_is(conf_word(bits.get()), seen, nap);
        } else {
            std::this_thread::sleep_for(nap);
        }
    }
}

} // namespace toolcommon
