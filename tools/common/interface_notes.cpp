// The notes of an interface every front end shows (see interface_notes.hpp).
#include "interface_notes.hpp"

#include <ctime>

#include "values.hpp"

namespace toolcommon {
namespace {

constexpr uint16_t DHCP4_ON = 0x80, DHCP4_FALLBACK = 0x40;

const DaemonOutcome *latest_outcome(const DaemonStatus &s, int ifid)
{
    for (auto it = s.outcomes.rbegin(); it != s.outcomes.rend(); ++it) {
        if (it->kind == "interface" && it->ifid == ifid) {
            return &*it;
        }
    }
    return nullptr;
}

// "not confirmed (the deadline passed)", "cancelled by 'tarmelctl'", with
// the kernel's refusal of the settings put back when there was one.
std::string rollback_cause(const DaemonOutcome &o)
{
    std::string cause = o.trial.rfind("cancelled", 0) == 0 ? o.trial
                        : o.trial.empty()                   ? std::string("not confirmed")
                                                            : "not confirmed (" + o.trial + ")";
    const size_t more = o.reason.find("; ");
    if (more != std::string::npos) {
        cause += o.reason.substr(more);
    }
    return cause;
}

} // namespace

std::string utc_text(long long ms)
{
    const time_t t = static_cast<time_t>(ms / 1000);
    struct tm tm {};
    char buf[40];
    if (gmtime_r(&t, &tm) == nullptr || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0) {
        return "time unknown";
    }
    return buf;
}

std::vector<InterfaceNote> interface_notes(const NoteInput &in)
{
    using Level = InterfaceNote::Level;
    std::vector<InterfaceNote> out;
    if (!in.daemon_running) {
        std::optional<DaemonStatus> copy;
        if (in.report != nullptr) {
            copy = *in.report;
        }
        std::optional<std::string> stale = daemon_stale_text(copy);
        const bool stopped = daemon_life() == DaemonLife::Stopped;
        out.push_back({Level::Critical, "daemon-down",
                       stale.value_or("tarmeld is not running") + ": nothing shown here is kept up to date, and " +
                           (stopped ? "no change is made until it runs again" : "no change can be made")});
        return out;
    }
    const DaemonInterface *h = in.report != nullptr ? in.report->interface(in.ifid) : nullptr;
    if (h != nullptr && (h->state == "degraded" || h->state == "not loaded" || h->state == "partial")) {
        out.push_back({Level::Warning, "degraded",
                       "the network daemon reports the interface " + h->state +
                           (h->reason.empty() ? std::string() : ": " + h->reason)});
    }
    const TARMEL_IFCONF *r = in.record;
    if (r != nullptr && h != nullptr && h->state != "not loaded" && (r->ifIPv4.DHCP & DHCP4_ON) != 0 &&
        r->ifIPv4.u8Enabled != LAN_FALSE && r->u8IfEnabled != LAN_FALSE && h->source == "none") {
        std::string text = "waiting for a DHCP lease";
        if (h->lease_wait_since_ms > 0) {
            text += " since " + utc_text(h->lease_wait_since_ms);
        }
        const std::string addr = field(r->ifIPv4.addr);
        if ((r->ifIPv4.DHCP & DHCP4_FALLBACK) != 0 && !empty_v4(addr)) {
            const int p = prefix_of(field(r->ifIPv4.Netmask));
            text += "; without one the static address " + addr + (p >= 0 ? "/" + std::to_string(p) : "") +
                    " goes in force (DHCP fallback)";
        } else {
            text += "; the interface has no IPv4 address until one comes";
        }
        out.push_back({Level::Warning, "lease-wait", text, h->lease_wait_since_ms});
    } else if (r != nullptr && h != nullptr && h->source == "dhcp-fallback") {
        out.push_back({Level::Warning, "lease-wait",
                       "no DHCP lease came" +
                           (h->lease_wait_since_ms > 0 ? " since " + utc_text(h->lease_wait_since_ms) : std::string()) +
                           ": the static fallback address " + field(r->ifIPv4.addr) +
                           " is in force while DHCP goes on asking",
                       h->lease_wait_since_ms});
    }
    if (in.held != nullptr) {
        for (const HeldField &f : *in.held) {
            // A gateway of an interface that does not own the default route
            // is configured on purpose: said, not a fault. (What else is
            // recorded only the daemon reports: partial, above.)
            const bool gateway = f.key == "ipv4.gateway" || f.key == "ipv6.gateway";
            if (f.held.held == Held::RecordedOnly && gateway) {
                out.push_back({Level::Info, "not-in-force",
                               f.label + " " + f.configured + " is configured, not in force: " + f.held.why});
            }
        }
    }
    if (in.report != nullptr) {
        const DaemonOutcome *o = latest_outcome(*in.report, in.ifid);
        const bool recent = o != nullptr && (o->time_ms == 0 || in.now_ms - o->time_ms < ROLLBACK_NOTE_MS);
        if (o != nullptr && o->result == "rolled back" && recent) {
            out.push_back({Level::Warning, "rolled-back",
                           "the trial on interface " + std::to_string(in.ifid) + " from '" + o->tag +
                               "' was rolled back" + (o->time_ms > 0 ? " at " + utc_text(o->time_ms) : "") + ": " +
                               rollback_cause(*o)});
        }
    }
    return out;
}

} // namespace toolcommon
