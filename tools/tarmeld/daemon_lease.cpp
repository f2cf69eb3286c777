// The daemon's intake of a lease that a DHCP client hands over: judged by
// the library's rules (lease_rules.hpp) before anything reaches the kernel;
// a refused lease is logged with its value and rule and leaves an outcome
// in the status file, and the lease or fallback in force stays.
#include "daemon.hpp"
#include "lease_rules.hpp"

namespace tarmeld {

bool Daemon::judge_offered_lease(int abs_id, Lease &lease)
{
    const char *family = lease.v6() ? "DHCPv6" : "DHCP";
    const std::string &dev = ifs_[abs_id - 1].dev;
    const LeaseVerdict v = judge_lease(lease);
    for (const LeaseFault &f : v.dropped) {
        log("%s: %s %s not taken: %s", dev.c_str(), family, f.field.c_str(), fault_text(f).c_str());
    }
    if (!v.refused) {
        return true;
    }
    const std::string why = fault_text(*v.refused);
    log("%s: %s lease from %s refused: %s; what is in force stays", dev.c_str(), family,
        lease.serverid.empty() ? "the server" : lease.serverid.c_str(), why.c_str());
    Outcome o;
    o.kind = lease.v6() ? "lease6" : "lease";
    o.ifid = abs_id;
    o.tag = lease.serverid;
    o.result = "refused";
    o.code = v.refused->code;
    o.reason = why;
    add_outcome(report_, std::move(o));
    write_status();
    return false;
}

} // namespace tarmeld
