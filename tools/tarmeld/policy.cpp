/*
 * Works out which policy routing rules and routes a set of links needs, and how that differs from
 * another state. wanted_policy gives each link a table and a priority derived from its abs, and
 * fills them from its addresses, on-link prefixes and gateways; policy_changes then compares two
 * states entry by entry. Everything is computed from the values passed in, without system changes.
 * Addresses are compared as text, so they go through inet_pton and inet_ntop first to get one
 * spelling.
 */
#include "policy.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace tarmeld {
namespace {

bool unspecified(int family, const std::string &text)
{
    unsigned char a[16] = {};
    static const unsigned char zero[16] = {};
    // Text that does not parse counts as unspecified too. IPv4 fills only the first 4 bytes; the
    // other 12 stay zero, so the 16-byte comparison holds for both families.
    return text.empty() || ::inet_pton(family, text.c_str(), a) != 1 || std::equal(a, a + 16, zero);
}

// The text of an address as the kernel writes it; "" when it is none.
std::string canonical(int family, const std::string &text)
{
    // Without one spelling, "2001:DB8::1" and "2001:db8::1" would look like two addresses, and
    // policy_changes would delete and add the same rule.
    unsigned char a[16] = {};
    char out[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(family, text.c_str(), a) != 1 || ::inet_ntop(family, a, out, sizeof out) == nullptr) {
        return {};
    }
    return out;
}

template <class T> void add_once(std::vector<T> &v, const T &x)
{
    if (std::find(v.begin(), v.end(), x) == v.end()) {
        v.push_back(x);
    }
}

template <class T> std::vector<T> missing(const std::vector<T> &from, const std::vector<T> &in)
{
    std::vector<T> out;
    for (const T &x : from) {
        if (std::find(in.begin(), in.end(), x) == in.end()) {
            out.push_back(x);
        }
    }
    return out;
}

// True when gateway lies in one of the link's subnets of its family (an
// IPv6 link-local gateway is always on its link).
bool on_link(const PolicyLink &l, int family, const std::string &gateway)
{
    unsigned char g[16] = {};
    if (::inet_pton(family, gateway.c_str(), g) != 1) {
        return false;
    }
    // fe80::/10 fixes the first ten bits: 0xfe, then binary 10 at the top of the second byte, so
    // fe80 to febf match.
    if (family == AF_INET6 && g[0] == 0xfe && (g[1] & 0xc0) == 0x80) {
        return true;
    }
    for (const std::vector<PolicyAddress> *list : {&l.addresses, &l.onlink}) {
        for (const PolicyAddress &a : *list) {
            if (a.family == family && !a.link_local &&
                network_of(family, gateway, a.prefix) == network_of(family, a.address, a.prefix)) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

bool is_policy_table(uint32_t table)
{
    // The base itself is excluded because abs starts at 1; the range matches the tables
    // wanted_policy hands out.
    return table > POLICY_TABLE_BASE && table <= POLICY_TABLE_BASE + POLICY_INTERFACES_MAX;
}

bool is_policy_priority(uint32_t priority)
{
    return priority > POLICY_PRIORITY_BASE && priority <= POLICY_PRIORITY_BASE + POLICY_INTERFACES_MAX;
}

std::string network_of(int family, const std::string &address, int prefix)
{
    unsigned char a[16] = {};
    const int bits = family == AF_INET ? 32 : 128;
    if ((family != AF_INET && family != AF_INET6) || prefix < 0 || prefix > bits ||
        ::inet_pton(family, address.c_str(), a) != 1) {
        return {};
    }
    for (int i = prefix; i < bits; ++i) {
        a[i / 8] = static_cast<unsigned char>(a[i / 8] & ~(0x80u >> (i % 8)));
    }
    char text[INET6_ADDRSTRLEN] = {};
    return ::inet_ntop(family, a, text, sizeof text) != nullptr ? std::string(text) : std::string();
}

PolicyState wanted_policy(const std::vector<PolicyLink> &links)
{
    PolicyState s;
    for (const PolicyLink &l : links) {
        // An abs outside 1 to POLICY_INTERFACES_MAX would give a number that is_policy_table and
        // is_policy_priority reject, so such a link gets no policy.
        if (l.abs < 1 || l.abs > POLICY_INTERFACES_MAX || l.dev.empty()) {
            continue;
        }
        const uint32_t table = POLICY_TABLE_BASE + static_cast<uint32_t>(l.abs);
        const uint32_t priority = POLICY_PRIORITY_BASE + static_cast<uint32_t>(l.abs);
        bool has[2] = {false, false}; // IPv4, IPv6 addresses with a rule
        for (const PolicyAddress &a : l.addresses) {
            const std::string net = network_of(a.family, a.address, a.prefix);
            if (a.link_local || net.empty()) {
                continue;
            }
            add_once(s.rules, PolicyRule {a.family, canonical(a.family, a.address), table, priority});
            add_once(s.routes, PolicyRoute {a.family, net, a.prefix, {}, l.dev, table});
            has[a.family == AF_INET ? 0 : 1] = true;
        }
        // Must run after the address loop has filled has: without a rule for the family, nothing
        // added here would send traffic to this table.
        for (const PolicyAddress &p : l.onlink) {
            const std::string net = network_of(p.family, p.address, p.prefix);
            if (!net.empty() && p.prefix > 0 && has[p.family == AF_INET ? 0 : 1]) {
                add_once(s.routes, PolicyRoute {p.family, net, p.prefix, {}, l.dev, table});
            }
        }
        if (has[0] && !unspecified(AF_INET, l.gateway4) && on_link(l, AF_INET, l.gateway4)) {
            // An empty destination with prefix 0 is the default route of this link's table.
            add_once(s.routes, PolicyRoute {AF_INET, {}, 0, canonical(AF_INET, l.gateway4), l.dev, table});
        }
        if (has[1] && !unspecified(AF_INET6, l.gateway6) && on_link(l, AF_INET6, l.gateway6)) {
            add_once(s.routes, PolicyRoute {AF_INET6, {}, 0, canonical(AF_INET6, l.gateway6), l.dev, table});
        }
    }
    return s;
}

PolicyChanges policy_changes(const PolicyState &want, const PolicyState &have)
{
    PolicyChanges c;
    // An entry that differs in any compared field shows up twice: with a new gateway, the old
    // default route lands in del_routes and the new one in add_routes. Equal states give four
    // empty lists.
    c.del_rules = missing(have.rules, want.rules);
    c.del_routes = missing(have.routes, want.routes);
    c.add_routes = missing(want.routes, have.routes);
    c.add_rules = missing(want.rules, have.rules);
    return c;
}

} // namespace tarmeld
