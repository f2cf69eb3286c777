// Hands a change to the daemon and waits for its outcome (see change.hpp).
#include "change.hpp"

#include <algorithm>
#include <chrono>

#include "daemon_state.hpp"
#include "service.hpp"
#include "shared_segment.hpp"

namespace redfish {
namespace {

using Clock = std::chrono::steady_clock;

// Sends one request and follows it to its outcome.
template <class Send>
ChangeResult one(const char *kind, uint8_t ifid, uint16_t bit, Send send, Clock::time_point end)
{
    ChangeResult r;
    r.where = kind;
    // Read before sending: an outcome is looked for after this number, and one reported quickly
    // would be missed if it were read later.
    long long start = toolcommon::daemon_seq();
    uint32_t st = send();
    if (st != TARMEL_OK) {
        r.kind = ChangeResult::Kind::Refused;
        r.code = st;
        r.reason = "the library refused the request";
        return r;
    }
    auto left_s = [&] {
        return static_cast<int>(std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::seconds>(end - Clock::now()).count()));
    };
    long waited = 0;
    // Whole seconds are cut down (2.9 becomes 2), but at least one second is granted even when the
    // deadline has passed.
    if (!toolcommon::wait_taken(bit, 0, std::max(1, left_s()), &waited)) {
        r.reason = "the daemon did not take the request in time";
        return r;
    }
    long left_ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
    // The rest of the time is held between 100 and 5000 ms: 40 ms left still waits 100, 20 s left
    // waits 5000. Without an outcome the kind stays Unknown.
    std::optional<toolcommon::DaemonOutcome> o = toolcommon::await_outcome(
        {start, kind, ifid, 0, REQUEST_TAG}, static_cast<int>(std::clamp(left_ms, 100L, 5000L)));
    if (!o) {
        r.reason = "the daemon took the request but reported no outcome in time";
        return r;
    }
    r.code = o->status();
    r.reason = o->reason;
    r.recorded_only = o->recorded_only;
    // A result other than applied or partial counts as Refused.
    r.kind = o->result == "applied"   ? ChangeResult::Kind::Applied
             : o->result == "partial" ? ChangeResult::Kind::Partial
                                      : ChangeResult::Kind::Refused;
    return r;
}

} // namespace

ChangeResult apply_change(uint8_t ifid, TARMEL_IFCONF request, bool interface_changes, TARMEL_GLBCONF global,
                          bool global_changes, int wait_s)
{
    if (!toolcommon::daemon_up()) {
        ChangeResult r;
        r.kind = ChangeResult::Kind::NoDaemon;
        r.reason = "the network daemon is not running";
        return r;
    }
    // One deadline covers both requests, so a slow global request shortens the wait for the
    // interface.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(wait_s);
    ChangeResult last;
    last.kind = ChangeResult::Kind::Applied;
    if (global_changes) {
        last = one("global", 0, 1u, [&] { return murb_tarmel_glbconfset(&global, REQUEST_TAG); }, end);
        // Unknown stops here too, since the interface request should not follow a global one whose
        // outcome is open.
        if (last.kind == ChangeResult::Kind::Refused || last.kind == ChangeResult::Kind::Unknown) {
            return last;
        }
    }
    if (interface_changes) {
        // Bit 0 stands for the global request and bit n for interface n, so interface 2 waits on
        // 0x04.
        ChangeResult r = one("interface", ifid, static_cast<uint16_t>(1u << ifid),
                             [&] { return murb_tarmel_ifconfset(ifid, &request, REQUEST_TAG); }, end);
        // A partial global outcome is carried into the result, so Applied is returned only when
        // both parts are fully in force.
        if (last.kind == ChangeResult::Kind::Partial && r.kind == ChangeResult::Kind::Applied) {
            r.kind = ChangeResult::Kind::Partial;
        }
        r.recorded_only.insert(r.recorded_only.end(), last.recorded_only.begin(), last.recorded_only.end());
        return r;
    }
    return last;
}

} // namespace redfish
