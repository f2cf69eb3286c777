// What the service knows of trials beyond the daemon's report:
//  - ArrivalWatch: the trials it made because a change moved the client's
//    own connection, each waiting for its client at the new address. The
//    first authenticated request of the same account that arrives there
//    (any method, any resource, HTTP Basic or a session) confirms the
//    trial; a client that never comes back lets it roll back.
//  - RollbackLog: the rollbacks of the last ROLLBACK_SHOWN_S, so that the
//    interface's Status.Conditions still name one after it happened.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "daemon_state.hpp"
#include "http_types.hpp"

namespace redfish {

class Service;
struct Identity;

// How long a rollback stays in the interface's conditions.
inline constexpr long long ROLLBACK_SHOWN_S = 600;

// "::ffff:192.0.2.1" (an IPv4 client on the dual-stack socket) -> "192.0.2.1".
std::string unmapped(std::string address);

struct AwaitedArrival {
    int ifid = 0;
    std::string device;
    std::string user;                  // the account that asked for the change
    std::string old_address;           // the address its connection used
    std::vector<std::string> before;   // the device's addresses when it was asked
    std::vector<std::string> expected; // the addresses the change names (none: DHCP, SLAAC)
    long long deadline_ms = 0;         // Unix milliseconds; no arrival counts after it
};

// Filled on the change worker, asked on the event loop.
class ArrivalWatch {
public:
    // on_device(device, address): the kernel holds address on device now.
    using OnDevice = std::function<bool(const std::string &, const std::string &)>;

    // Waits for a; replaces what waited for the same interface.
    void await(AwaitedArrival a);
    // What a request of user arriving at local confirms (taken from the
    // watch), or nullopt. An arrival is at one of the
    // addresses the change names, or (when it names none) at an address of
    // the device that it did not hold before; never at the old address.
    std::optional<AwaitedArrival> arrived(const std::string &user, const std::string &local, long long now_ms,
                               const OnDevice &on_device);
    void forget(int ifid);
    bool empty() const { return count_.load(std::memory_order_acquire) == 0; }

private:
    mutable std::mutex mutex_;
    std::vector<AwaitedArrival> awaited_;
    std::atomic<size_t> count_ {0};
};

// A request of who that confirms a trial by arriving: the confirmation is
// handed to the daemon first (on the change worker), then next answers the
// request, its JSON answer with a message that says so. Any other request
// (and the trial's own Confirm and Cancel, which end it themselves): next()
// at once.
Response confirm_on_arrival(Service &svc, const Request &req, const Identity &who, std::function<Response()> next);

struct Rollback {
    int slot = 0;
    std::string cause;     // the daemon's ("the deadline passed", "cancelled by ...")
    long long at_ms = 0;   // Unix milliseconds: the deadline, or when the service first saw it
    bool at_known = false; // at_ms is the trial's deadline
};

// Fed with each report the service reads; thread-safe.
class RollbackLog {
public:
    // Notes the trials running in st and its rolled back outcomes; returns
    // those of slot within ROLLBACK_SHOWN_S of now_ms.
    std::vector<Rollback> recent(const toolcommon::DaemonStatus &st, int slot, long long now_ms);

private:
    std::mutex mutex_;
    std::map<int, long long> deadline_;  // by slot, of the trial last seen running
    std::map<long long, Rollback> seen_; // by the outcome's sequence number
};

// The one log of the service.
RollbackLog &rollback_log();

} // namespace redfish
