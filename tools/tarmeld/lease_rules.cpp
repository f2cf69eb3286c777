/*
 * Holds a lease's text fields against the library's rules and turns a breach into a fault that
 * carries the matching request code. judge_lease() is the way in: it picks the IPv4 or IPv6 judge
 * by the event name, then edits the lease in place, so a caller goes on with the same object it
 * passed. Nothing is kept between calls.
 */
#include "lease_rules.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>

#include "escape.hpp"
#include "requests/address_rules.hpp"
#include "tarmel.h"

namespace tarmeld {
namespace {

namespace rules = tarmel::rules;

// A decimal prefix length of 1..3 digits; 0 when it is none.
unsigned prefix_of(const std::string &text)
{
    // At most three digits reach atoi(), so it cannot overflow. "64" gives 64, while "", "-1" and
    // "1234" give 0; "999" passes as 999 and is left to rules::v6_prefix().
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    return static_cast<unsigned>(std::atoi(text.c_str()));
}

// Name servers and routers: empty or the unspecified address is none.
bool is_none(int family, const std::string &text)
{
    return text.empty() || rules::is_unspecified(family, text.c_str());
}

std::optional<LeaseFault> judge_v4(const Lease &l)
{
    // A rule function returns the text of the broken rule, or null when the value passes. The mask
    // goes first because the address and the router are judged with it.
    const char *mask = l.subnet.c_str();
    if (const char *rule = rules::v4_netmask(mask)) {
        return LeaseFault {"netmask", l.subnet, rule, TARMEL_E_REQ_V4_NETMASK};
    }
    if (const char *rule = rules::v4_host_address(l.ip.c_str(), mask)) {
        return LeaseFault {"address", l.ip, rule, TARMEL_E_REQ_V4_ADDR};
    }
    // not_own() is asked only when the unicast rule held, so the fault names the first rule
    // broken.
    if (!is_none(AF_INET, l.router)) {
        const char *rule = rules::v4_unicast(l.router.c_str(), mask);
        rule = rule != nullptr ? rule : rules::not_own(AF_INET, l.router.c_str(), l.ip.c_str());
        if (rule != nullptr) {
            return LeaseFault {"router", l.router, rule, TARMEL_E_REQ_V4_GW};
        }
    }
    // Field name and code both come from k: k = 1 gives "dns2" and TARMEL_E_REQ_V4_DNS1 + 1, so
    // the three codes must stay consecutive.
    for (uint32_t k = 0; k < 3; ++k) {
        if (!is_none(AF_INET, l.dns[k]) && rules::v4_unicast(l.dns[k].c_str(), nullptr) != nullptr) {
            return LeaseFault {"dns" + std::to_string(k + 1), l.dns[k], rules::V4_UNICAST, TARMEL_E_REQ_V4_DNS1 + k};
        }
    }
    return std::nullopt;
}

std::optional<LeaseFault> judge_v6(const Lease &l)
{
    if (const char *rule = rules::v6_global(l.ip.c_str())) {
        return LeaseFault {"address", l.ip, rule, TARMEL_E_REQ_V6_ADDR};
    }
    // For DHCPv6 subnet holds the prefix length as text; text that is no number is judged as 0.
    if (const char *rule = rules::v6_prefix(prefix_of(l.subnet))) {
        return LeaseFault {"prefix", l.subnet, rule, TARMEL_E_REQ_V6_PREFIX};
    }
    for (uint32_t k = 0; k < 3; ++k) {
        if (!is_none(AF_INET6, l.dns[k]) && rules::v6_unicast(l.dns[k].c_str()) != nullptr) {
            return LeaseFault {"dns" + std::to_string(k + 1), l.dns[k], rules::V6_UNICAST, TARMEL_E_REQ_V6_DNS1 + k};
        }
    }
    return std::nullopt;
}

} // namespace

LeaseVerdict judge_lease(Lease &l)
{
    LeaseVerdict v;
    // Such an event returns an empty verdict and leaves the lease untouched, even a lease time of
    // 0.
    if (!l.holds_address()) {
        return v;
    }
    if (l.lease_s == 0) {
        l.lease_s = CLIENT_LEASE_S;
    }
    // The names are judged even after a refusal, so a verdict can hold both refused and dropped
    // entries.
    v.refused = l.v6() ? judge_v6(l) : judge_v4(l);
    if (!l.hostname.empty()) {
        if (const char *rule = rules::host_name(l.hostname.c_str())) {
            // The fault copies the raw name first; clearing l.hostname before that would leave an
            // empty value to report.
            v.dropped.push_back({"hostname", l.hostname, rule, TARMEL_E_GLB_HOSTNAME});
            l.hostname.clear();
        }
    }
    if (!l.domain.empty()) {
        if (const char *rule = rules::domain_name(l.domain.c_str())) {
            v.dropped.push_back({"domain", l.domain, rule, TARMEL_E_GLB_DOMAIN});
            l.domain.clear();
        }
    }
    return v;
}

bool lease_has_router(const Lease &l)
{
    return !is_none(AF_INET, l.router);
}

std::string fault_text(const LeaseFault &f)
{
    return f.field + " '" + toolcommon::escape_for_log(f.value) + "': must be " + f.rule;
}

uint32_t address_lifetime(uint32_t lease_s)
{
    return std::max(lease_s, ADDRESS_LIFETIME_MIN_S);
}

bool newly_short(const Lease &prev, const Lease &next)
{
    // A lease time of 0 counts as short here, so judge_lease() has to put in its default first.
    if (next.lease_s >= ADDRESS_LIFETIME_MIN_S) {
        return false;
    }
    // After a held lease of 60 s, another of 60 s is not new, but one of 30 s is. If prev holds no
    // address, a short lease is new again.
    return !(prev.holds_address() && prev.lease_s == next.lease_s);
}

} // namespace tarmeld
