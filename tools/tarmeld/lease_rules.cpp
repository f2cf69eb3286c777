/*
 * Judges DHCP leases and decides how their times are treated. judge_lease() works on the lease in
 * place and knows two outcomes: a fault in the address, subnet, router or name servers refuses the
 * lease, while an unusable name is merely removed from it. The hook runs it before handing a lease
 * over. overlap_fault() adds the check that needs the other interfaces' networks, and relies on a
 * lease that has already been judged. No state is kept here.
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

// Worded to follow "must be " in fault_text().
constexpr const char *REPLACED_RULE =
    "a name as the server sent it (the server sent an unusable name, which the DHCP client replaced by \"bad\")";

// A decimal prefix length of 1..3 digits; 0 when it is none.
unsigned prefix_of(const std::string &text)
{
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
        return 0;
    }
    // Three digits at most, so atoi() cannot overflow. "999" comes back as 999; the range is left
    // to the caller's rule.
    return static_cast<unsigned>(std::atoi(text.c_str()));
}

// The prefix length of an IPv4 netmask text; 32 when it is none.
unsigned prefix_of_mask(const std::string &mask)
{
    struct in_addr m {};
    if (::inet_pton(AF_INET, mask.c_str(), &m) != 1) {
        return 32;
    }
    return static_cast<unsigned>(__builtin_popcount(m.s_addr));
}

// Name servers and routers: empty or the unspecified address is none.
bool is_none(int family, const std::string &text)
{
    return text.empty() || rules::is_unspecified(family, text.c_str());
}

// The netmask is judged first because the address and router checks are given it. The first fault
// found is returned, and the rest go unchecked.
std::optional<LeaseFault> judge_v4(const Lease &l)
{
    const char *mask = l.subnet.c_str();
    if (const char *rule = rules::v4_netmask(mask)) {
        return LeaseFault {"netmask", l.subnet, rule, TARMEL_E_REQ_V4_NETMASK};
    }
    if (const char *rule = rules::v4_host_address(l.ip.c_str(), mask)) {
        return LeaseFault {"address", l.ip, rule, TARMEL_E_REQ_V4_ADDR};
    }
    if (!is_none(AF_INET, l.router)) {
        const char *rule = rules::v4_unicast(l.router.c_str(), mask);
        // Each further rule runs only while none has been broken, so the fault names the first
        // one.
        rule = rule != nullptr ? rule : rules::not_own(AF_INET, l.router.c_str(), l.ip.c_str());
        rule = rule != nullptr ? rule : rules::v4_on_link(l.router.c_str(), l.ip.c_str(), mask);
        if (rule != nullptr) {
            return LeaseFault {"router", l.router, rule, TARMEL_E_REQ_V4_GW};
        }
    }
    for (uint32_t k = 0; k < 3; ++k) {
        if (!is_none(AF_INET, l.dns[k]) && rules::v4_unicast(l.dns[k].c_str(), nullptr) != nullptr) {
            // Adding k to the first code relies on the three name server codes being consecutive.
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

// The lease is changed even when it is refused: its time is adjusted and bad names are cleared. A
// lease event without an address gets an empty verdict and stays untouched.
LeaseVerdict judge_lease(Lease &l)
{
    LeaseVerdict v;
    if (!l.holds_address()) {
        return v;
    }
    // 0 is what seconds_env() and decode_lease() leave for a missing or unreadable time.
    if (l.lease_s == 0) {
        l.lease_s = CLIENT_LEASE_S;
    }
    l.lease_s = std::min(l.lease_s, LEASE_TIME_MAX_S);
    v.refused = l.v6() ? judge_v6(l) : judge_v4(l);
    // Checked ahead of the general name rules; clearing the name here makes them skip it, so it is
    // reported once.
    if (!l.v6()) {
        for (std::string *name : {&l.hostname, &l.domain}) {
            if (*name == CLIENT_REPLACED_NAME) {
                v.dropped.push_back({name == &l.hostname ? "hostname" : "domain", *name, REPLACED_RULE,
                                     name == &l.hostname ? TARMEL_E_GLB_HOSTNAME : TARMEL_E_GLB_DOMAIN});
                name->clear();
            }
        }
    }
    if (!l.hostname.empty()) {
        if (const char *rule = rules::host_name(l.hostname.c_str())) {
            // The fault copies the text before the name is cleared, so the log can still show it.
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

// Names reach this point as the server sent them, so the value is escaped before it goes into a
// log line.
std::string fault_text(const LeaseFault &f)
{
    return f.field + " '" + toolcommon::escape_for_log(f.value) + "': must be " + f.rule;
}

uint32_t address_lifetime(uint32_t lease_s)
{
    return std::max(lease_s, ADDRESS_LIFETIME_MIN_S);
}

// judge_lease() caps the time, so the maximum also stands for longer times the server gave.
// Shorter leases get 0.
uint32_t lease_renew_after(uint32_t lease_s)
{
    return lease_s >= LEASE_TIME_MAX_S ? LEASE_TIME_MAX_S / 2 : 0;
}

namespace {

// The bytes of an address text of family (4 or 16 of them); false when it
// is none.
bool address_bytes(int family, const std::string &text, unsigned char (&out)[16], unsigned &bits)
{
    bits = family == AF_INET ? 32 : 128;
    return (family == AF_INET || family == AF_INET6) && ::inet_pton(family, text.c_str(), out) == 1;
}

} // namespace

// Host bits are ignored, so a may be an address or a network. A text that does not parse overlaps
// nothing, while a prefix of 0 overlaps every valid address of the family.
bool nets_overlap(int family, const std::string &a, unsigned pa, const std::string &b, unsigned pb)
{
    unsigned char x[16] = {};
    unsigned char y[16] = {};
    unsigned bits = 0;
    if (!address_bytes(family, a, x, bits) || !address_bytes(family, b, y, bits)) {
        return false;
    }
    // Two networks overlap when they agree on the shorter prefix.
    const unsigned common = std::min({pa, pb, bits});
    for (unsigned i = 0; i < common; ++i) {
        const unsigned char mask = static_cast<unsigned char>(0x80u >> (i % 8));
        if ((x[i / 8] & mask) != (y[i / 8] & mask)) {
            return false;
        }
    }
    return true;
}

// The result points into others and is valid only while that vector is left unchanged.
const HeldNet *overlapping(int family, const std::string &net, unsigned prefix, const std::vector<HeldNet> &others)
{
    for (const HeldNet &h : others) {
        if (h.family == family && nets_overlap(family, net, prefix, h.address, h.prefix)) {
            return &h;
        }
    }
    return nullptr;
}

std::optional<LeaseFault> overlap_fault(const Lease &l, const std::vector<HeldNet> &others)
{
    if (!l.holds_address()) {
        return std::nullopt;
    }
    const int family = l.v6() ? AF_INET6 : AF_INET;
    // An unreadable DHCPv6 prefix gives 0 here and would overlap any IPv6 entry, so judge_lease()
    // has to come first.
    const unsigned prefix = l.v6() ? prefix_of(l.subnet) : prefix_of_mask(l.subnet);
    const HeldNet *h = overlapping(family, l.ip, prefix, others);
    if (h == nullptr) {
        return std::nullopt;
    }
    const std::string value = l.ip + "/" + std::to_string(prefix) + " (interface " + std::to_string(h->abs) + " has " +
                              h->address + "/" + std::to_string(h->prefix) + ")";
    return LeaseFault {"address", value, OVERLAP_RULE, family == AF_INET ? TARMEL_E_REQ_V4_ADDR : TARMEL_E_REQ_V6_ADDR};
}

// Reports a short time once: a renewal with the same lease time returns false, but a change from
// one short time to another returns true again.
bool newly_short(const Lease &prev, const Lease &next)
{
    if (next.lease_s >= ADDRESS_LIFETIME_MIN_S) {
        return false;
    }
    return !(prev.holds_address() && prev.lease_s == next.lease_s);
}

} // namespace tarmeld
