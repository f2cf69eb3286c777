// A link's addresses obtained at run time: the leases its DHCP clients hand
// over, judged by the library's rules (lease_rules.hpp) before anything
// reaches the kernel (a refused lease is logged with its value and rule and
// leaves an outcome in the status report, and the lease or fallback in
// force stays); the static fallback when no lease comes; and the names
// (servers, search domain, host name) they bring.
#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/text.hpp"
#include "lease_rules.hpp"
#include "link.hpp"
#include "records.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
namespace {

int64_t monotonic_s()
{
    struct timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec);
}

} // namespace

bool Link::judge_offered_lease(Lease &lease)
{
    const char *family = lease.v6() ? "DHCPv6" : "DHCP";
    const std::string &dev = dev_;
    LeaseVerdict v = judge_lease(lease);
    for (const LeaseFault &f : v.dropped) {
        log("%s: %s %s not taken: %s", dev.c_str(), family, f.field.c_str(), fault_text(f).c_str());
    }
    if (!v.refused) {
        // Nor may it take what another interface holds or is configured with.
        v.refused = overlap_fault(lease, host_->nets_of_others(abs_));
    }
    lease_refused_ = v.refused.has_value();
    if (!v.refused) {
        return true;
    }
    const std::string why = fault_text(*v.refused);
    log("%s: %s lease from %s refused: %s; what is in force stays", dev.c_str(), family,
        lease.serverid.empty() ? "the server" : lease.serverid.c_str(), why.c_str());
    Outcome o;
    o.kind = lease.v6() ? "lease6" : "lease";
    o.ifid = abs_;
    o.tag = lease.serverid;
    o.result = "refused";
    o.code = v.refused->code;
    o.reason = why;
    host_->add_report_outcome(std::move(o));
    return false;
}

void Link::stop_clients()
{
    host_->dhcp4().stop(abs_);
    drop_lease();
    host_->dhcp6().stop(abs_);
    drop_lease6();
    fallback_ = false;
}

void Link::drop_lease()
{
    Netlink &nl = host_->netlink();
    Lease &l = lease4_;
    if (l.holds_address()) {
        int prefix = prefix_of_netmask(l.subnet.c_str());
        if (prefix > 0) {
            nl.del_address(dev_, AF_INET, l.ip, prefix);
        }
        if (lease_has_router(l)) {
            nl.del_default_route(dev_, AF_INET);
        }
    }
    // The view shows no lease that is not in force.
    ::unlink(lease_file_path(dev_).c_str());
    l = Lease();
}

void Link::drop_lease6()
{
    Lease &l = lease6_;
    if (l.holds_address()) {
        host_->netlink().del_address(dev_, AF_INET6, l.ip, std::atoi(l.subnet.c_str()));
    }
    ::unlink(lease6_file_path(dev_).c_str());
    l = Lease();
}

bool Link::take_lease(const Lease &offered)
{
    lease_refused_ = false;
    Netlink &nl = host_->netlink();
    Lease lease = offered;
    Lease &cur = lease4_;
    const TARMEL_IFCONF &rec = in_force_;
    if (lease.holds_address()) {
        int prefix = prefix_of_netmask(lease.subnet.c_str());
        if (!judge_offered_lease(lease) || prefix <= 0) {
            return false; // the lease or the fallback in force stays
        }
        if (newly_short(cur, lease)) {
            log("%s: DHCP lease of %u s is shorter than the client can renew within; the address is kept %u s "
                "at a time",
                dev_.c_str(), lease.lease_s, address_lifetime(lease.lease_s));
        }
        bool same = cur.holds_address() && cur.ip == lease.ip && cur.subnet == lease.subnet;
        if (!same) {
            // The static fallback or the previous lease makes way.
            nl.flush_addresses(dev_, AF_INET);
        }
        std::string err = nl.add_address(dev_, AF_INET, lease.ip, prefix, address_lifetime(lease.lease_s));
        if (!err.empty()) {
            log("%s: DHCP lease %s not applied: %s", dev_.c_str(), lease.ip.c_str(), err.c_str());
            return false;
        }
        if (lease_has_router(lease)) {
            err = set_default_route(AF_INET, lease.router.c_str());
            if (!err.empty()) {
                log("%s: DHCP router %s not applied: %s", dev_.c_str(), lease.router.c_str(), err.c_str());
            }
        }
        cur = lease;
        lease4_taken_s_ = monotonic_s();
        renewal_asked_ = false;
        fallback_ = false;
        host_->dhcp4().lease_taken(abs_);
        if ((rec.ifIPv4.DHCP & 0x08) != 0 && !lease.hostname.empty() && IsValidHostname(lease.hostname.c_str()) &&
            own_hostname() != lease.hostname) {
            if (sethostname(lease.hostname.c_str(), lease.hostname.size()) != 0) {
                log("host name %s from DHCP not set: %s", lease.hostname.c_str(), std::strerror(errno));
            }
        }
        log("%s: DHCP lease %s/%d router %s for %u s (%s)", dev_.c_str(), lease.ip.c_str(), prefix,
            lease.router.empty() ? "-" : lease.router.c_str(), lease.lease_s, lease.event.c_str());
    } else if (cur.holds_address()) {
        drop_lease();
        host_->dhcp4().lease_lost(abs_);
        log("%s: DHCP lease gone (%s)", dev_.c_str(), lease.event.c_str());
    } else {
        // A client clears the device as it starts: say so, nothing changes.
        if (lease.event == "deconfig") {
            log("%s: DHCP client holds no lease (deconfig)", dev_.c_str());
        }
        return false;
    }
    note_health(rec, {});
    return true;
}

bool Link::take_lease6(const Lease &offered)
{
    lease_refused_ = false;
    Netlink &nl = host_->netlink();
    Lease lease = offered;
    Lease &cur = lease6_;
    if (lease.holds_address()) {
        const int prefix = std::atoi(lease.subnet.c_str());
        if (!judge_offered_lease(lease)) {
            return false; // the lease in force stays
        }
        if (cur.holds_address() && cur.ip != lease.ip) {
            nl.del_address(dev_, AF_INET6, cur.ip, std::atoi(cur.subnet.c_str()));
        }
        // Kept without a kernel lifetime, as the DHCPv6 view expects of its
        // address; the client's expiry event removes it.
        std::string err = nl.add_address(dev_, AF_INET6, lease.ip, prefix);
        if (!err.empty()) {
            log("%s: DHCPv6 lease %s not applied: %s", dev_.c_str(), lease.ip.c_str(), err.c_str());
            return false;
        }
        cur = lease;
        lease6_taken_s_ = monotonic_s();
        host_->dhcp6().lease_taken(abs_);
        log("%s: DHCPv6 lease %s/%d for %u s", dev_.c_str(), lease.ip.c_str(), prefix, lease.lease_s);
    } else if (cur.holds_address()) {
        drop_lease6();
        log("%s: DHCPv6 lease gone", dev_.c_str());
    } else {
        return false;
    }
    return true;
}

void Link::renew_if_due()
{
    const uint32_t after = lease_renew_after(lease4_.lease_s);
    if (!lease4_.holds_address() || after == 0 || renewal_asked_ || monotonic_s() - lease4_taken_s_ < after) {
        return;
    }
    renewal_asked_ = true;
    const bool asked = host_->dhcp4().renew(abs_);
    log("%s: DHCP lease taken for %u s (the longest the daemon takes): %s", dev_.c_str(), lease4_.lease_s,
        asked ? "the client is asked to renew it" : "no client to renew it");
}

bool Link::take_fallback()
{
    if (!present_ || !host_->dhcp4().wanted(abs_) || lease4_.holds_address()) {
        return false;
    }
    Netlink &nl = host_->netlink();
    const TARMEL_IFCONF &rec = in_force_;
    if ((rec.ifIPv4.DHCP & 0x40) == 0) {
        log("%s: no DHCP lease yet; still waiting", dev_.c_str());
        return false;
    }
    int prefix = prefix_of_netmask(rec.ifIPv4.Netmask);
    if (!has_v4(rec.ifIPv4.addr) || prefix <= 0) {
        log("%s: no DHCP lease and no static address to fall back to", dev_.c_str());
        return false;
    }
    nl.flush_addresses(dev_, AF_INET);
    std::string err = nl.add_address(dev_, AF_INET, rec.ifIPv4.addr, prefix);
    if (err.empty() && has_v4(rec.ifIPv4.szGW)) {
        err = set_default_route(AF_INET, rec.ifIPv4.szGW);
    }
    if (!err.empty()) {
        log("%s: static fallback %s not applied: %s", dev_.c_str(), rec.ifIPv4.addr, err.c_str());
        return false;
    }
    fallback_ = true;
    log("%s: no DHCP lease; static address %s/%d in force until one comes", dev_.c_str(), rec.ifIPv4.addr, prefix);
    note_health(rec, {});
    return true;
}

ResolverSource Link::resolver_source() const
{
    ResolverSource s {dev_, in_force_};
    TARMEL_IFCONF &r = s.servers;
    const Lease &l = lease4_;
    const bool v4_dhcp = (r.ifIPv4.DHCP & 0x80) != 0;
    if (v4_dhcp && (r.ifIPv4.DHCP & 0x02) != 0) {
        char *fields[] = {r.ifIPv4.szDNS1, r.ifIPv4.szDNS2, r.ifIPv4.szDNS3};
        for (int k = 0; k < 3; ++k) {
            tarmel::copy_text({fields[k], TARMEL_V4_ADDR_LEN},
                              l.holds_address() && !l.dns[k].empty() ? l.dns[k] : "0.0.0.0");
        }
    }
    const Lease &l6 = lease6_;
    const bool v6_dhcp = (r.ifIPv6.AutoConf & 0x80) != 0;
    if (v6_dhcp && (r.ifIPv6.AutoConf & 0x02) != 0) {
        char *fields[] = {r.ifIPv6.szDNS1, r.ifIPv6.szDNS2, r.ifIPv6.szDNS3};
        for (int k = 0; k < 3; ++k) {
            tarmel::copy_text({fields[k], TARMEL_V6_ADDR_LEN},
                              l6.holds_address() && !l6.dns[k].empty() ? l6.dns[k] : "::");
        }
    }
    return s;
}

std::optional<std::string> Link::lease_search_domain() const
{
    const TARMEL_IFCONF &r = in_force_;
    const bool v4_dhcp = (r.ifIPv4.DHCP & 0x80) != 0;
    const bool v6_dhcp = (r.ifIPv6.AutoConf & 0x80) != 0;
    if (v4_dhcp && (r.ifIPv4.DHCP & 0x04) != 0 && lease4_.holds_address() && !lease4_.domain.empty()) {
        return lease4_.domain;
    }
    if (v6_dhcp && (r.ifIPv6.AutoConf & 0x04) != 0 && lease6_.holds_address() && !lease6_.domain.empty()) {
        return lease6_.domain;
    }
    return std::nullopt;
}

void Link::hostname_changed(const std::string &host)
{
    if (present_ && host_->dhcp4().wanted(abs_) && (in_force_.ifIPv4.DHCP & 0x01) != 0) {
        std::string err = host_->dhcp4().ensure(abs_, dev_, host);
        if (!err.empty()) {
            log("%s: DHCP client: %s (retried)", dev_.c_str(), err.c_str());
        }
    }
}

} // namespace tarmeld
