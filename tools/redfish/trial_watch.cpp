// Trials confirmed by arrival, and recent rollbacks (see trial_watch.hpp).
#include "trial_watch.hpp"

#include <algorithm>

#include "errors.hpp"
#include "kernel_state.hpp"
#include "session_guard.hpp"
#include "router.hpp"
#include "service.hpp"
#include "trial_client.hpp"
#include "values.hpp"

namespace redfish {
namespace {

// The outcome the daemon writes for a trial that ended without a confirm.
const char *const ROLLED_BACK = "rolled back";
constexpr const char *IPV4_MAPPED = "::ffff:";
// The path part of the OEM actions on a trial (ethernet_view.hpp).
constexpr const char *TRIAL_ACTIONS = "/Actions/Oem/TarmelEthernetInterface.";

bool among(const std::vector<std::string> &list, const std::string &address)
{
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string &a) { return toolcommon::same_address(a, address); });
}

// Adds m to the messages of a JSON object answer.
void note(Response &r, const nlohmann::json &m)
{
    // With exceptions off, a body that is not JSON parses to a discarded value; the object test
    // below turns that away together with arrays and plain values, and the answer stays as it was.
    nlohmann::json body = nlohmann::json::parse(r.body, nullptr, false);
    if (!body.is_object()) {
        return;
    }
    // A missing member is created as null, and push_back turns null into an array, so the first
    // message needs no case of its own and earlier ones are kept.
    body["@Message.ExtendedInfo"].push_back(m);
    r.body = dump(body);
}

} // namespace

std::string unmapped(std::string address)
{
    // Both tests are needed: "::ffff:c000:201" has the prefix but no dot, and cutting it would
    // leave "c000:201", which is no address.
    if (address.rfind(IPV4_MAPPED, 0) == 0 && address.find('.') != std::string::npos) {
        address.erase(0, std::char_traits<char>::length(IPV4_MAPPED));
    }
    return address;
}

void ArrivalWatch::await(AwaitedArrival a)
{
    std::lock_guard<std::mutex> g(mutex_);
    std::erase_if(awaited_, [&](const AwaitedArrival &x) { return x.ifid == a.ifid; });
    // Added after the erase above, which would otherwise remove the new entry as well.
    awaited_.push_back(std::move(a));
    // count_ mirrors the list's size so that empty() needs no lock; whatever changes awaited_ must
    // store it again before the mutex is released.
    count_.store(awaited_.size(), std::memory_order_release);
}

void ArrivalWatch::forget(int ifid)
{
    std::lock_guard<std::mutex> g(mutex_);
    std::erase_if(awaited_, [&](const AwaitedArrival &x) { return x.ifid == ifid; });
    count_.store(awaited_.size(), std::memory_order_release);
}

std::optional<AwaitedArrival> ArrivalWatch::arrived(const std::string &user, const std::string &local_in, long long now_ms,
                                         const OnDevice &on_device)
{
    const std::string local = unmapped(local_in);
    std::lock_guard<std::mutex> g(mutex_);
    // Expired entries go first, so the loop below sees none of them. An arrival exactly at
    // deadline_ms still counts.
    std::erase_if(awaited_, [&](const AwaitedArrival &x) { return now_ms > x.deadline_ms; });
    std::optional<AwaitedArrival> hit;
    for (auto it = awaited_.begin(); it != awaited_.end(); ++it) {
        // A request at the old address shows nothing about the new one, and an unknown local
        // address cannot be judged, so neither confirms.
        if (it->user != user || local.empty() || toolcommon::same_address(local, it->old_address)) {
            continue;
        }
        const bool at_new = it->expected.empty() ? !among(it->before, local) && on_device(it->device, local)
                                                 : among(it->expected, local);
        if (at_new) {
            hit = std::move(*it);
            // Taken out, the entry can be confirmed by one request at most. The erase invalidates
            // the iterator, so the loop must end here.
            awaited_.erase(it);
            break;
        }
    }
    count_.store(awaited_.size(), std::memory_order_release);
    return hit;
}

Response confirm_on_arrival(Service &svc, const Request &req, const Identity &who, std::function<Response()> next)
{
    // A pending port move and an awaited address are looked at one after the other; a request that
    // settles both gets both messages, since the wrapped next is what the second part runs.
    if (who.role != Role::None && svc.ports.pending()) {
        if (std::optional<PendingMove> m = svc.ports.arrived(svc, req.local_port)) {
            next = [next = std::move(next), m = *m, user = who.user]() {
                return finally(next(), [m, user](Response &a) {
                    note(a, message("Success", {}, {},
                                    "A request of " + user + " arrived on port " + std::to_string(m.to) +
                                        ": the service keeps that port; port " + std::to_string(m.from) +
                                        " is closed."));
                });
            };
        }
    }
    // Confirm and Cancel end the trial themselves, at any address.
    if (svc.arrivals.empty() || who.role == Role::None || req.path.find(TRIAL_ACTIONS) != std::string::npos) {
        return next();
    }
    const std::string local = unmapped(req.local_address);
    // The entry leaves the watch here, before the daemon is asked, and is not put back if the
    // confirmation fails.
    std::optional<AwaitedArrival> a =
        svc.arrivals.arrived(who.user, local, toolcommon::unix_now_ms(), toolcommon::device_holds);
    if (!a) {
        return next();
    }
    Response r;
    r.lane = Lane::Change; // behind the change itself on the same worker
    r.offload = [slot = a->ifid, device = a->device, local, user = who.user, next = std::move(next)]() -> Continuation {
        // A trial that ended otherwise meanwhile: nothing to confirm.
        const bool kept = toolcommon::confirm_trial(slot, REQUEST_TAG).ok;
        // The request is handled after the confirmation has returned, and whatever its result;
        // kept decides just whether the message is added.
        return [=]() {
            Response answer = next();
            if (!kept) {
                return answer;
            }
            // On the answer as given (after any work the handler hands on).
            return finally(std::move(answer), [=](Response &a) {
                note(a, message("Success", {}, {},
                                "A request of " + user + " arrived at " + local +
                                    ": that confirmed the trial change on " + device + "; it is kept."));
            });
        };
    };
    return r;
}

std::vector<Rollback> RollbackLog::recent(const toolcommon::DaemonStatus &st, int slot, long long now_ms)
{
    std::lock_guard<std::mutex> g(mutex_);
    // Deadlines are remembered by slot while trials run, so that a rollback found in a later
    // report can be given its time.
    for (const toolcommon::RunningTrial &t : toolcommon::running_trials(st)) {
        deadline_[t.slot] = t.deadline_ms;
    }
    // What left the report is forgotten (the report keeps the last outcomes).
    std::erase_if(seen_, [&](const auto &kv) {
        return std::none_of(st.outcomes.begin(), st.outcomes.end(),
                            [&](const toolcommon::DaemonOutcome &o) { return o.seq == kv.first; });
    });
    for (const toolcommon::DaemonOutcome &o : st.outcomes) {
        // An outcome already in seen_ is skipped, so it keeps the time of its first sighting
        // however often the report is read.
        if (o.result != ROLLED_BACK || seen_.count(o.seq) != 0) {
            continue;
        }
        Rollback r;
        r.slot = o.kind == "interface" ? o.ifid : o.kind == "global" ? 0 : toolcommon::TRIAL_SLOT_MODE;
        r.cause = o.trial;
        r.at_ms = now_ms;
        auto d = deadline_.find(r.slot);
        if (d != deadline_.end()) {
            // A cancel comes before the deadline: then it is now.
            r.at_known = d->second <= now_ms;
            // With a deadline of 10000, a rollback first seen at 12500 is dated 10000 and at_known
            // is true; one seen at 8000 was ended early and is dated 8000.
            r.at_ms = std::min(d->second, now_ms);
            // Used up, so that a later rollback of the same slot cannot take over this trial's
            // deadline.
            deadline_.erase(d);
        }
        seen_[o.seq] = r;
    }
    std::vector<Rollback> out;
    for (const auto &[seq, r] : seen_) {
        // The limit is in seconds and the times in milliseconds: at an age of 600000 ms the
        // rollback is no longer returned, though it stays in seen_ while the report lists it.
        if (r.slot == slot && now_ms - r.at_ms < ROLLBACK_SHOWN_S * 1000) {
            out.push_back(r);
        }
    }
    return out;
}

RollbackLog &rollback_log()
{
    // Built on the first call; the language makes that initialization safe between threads.
    static RollbackLog log;
    return log;
}

} // namespace redfish
