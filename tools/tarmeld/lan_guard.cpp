/*
 * Gathers the networks that the settings, the leases and the kernel tie to the interfaces, and
 * uses them to keep one LAN's traffic off another's device. nets_of_others() builds the list that
 * drop_overlapping_advertised() compares with what a router's advertisements put on a device. On a
 * second path, policy_links() takes a snapshot of addresses, on-link prefixes and gateways, which
 * sync_policy() turns into wanted rules and routes and applies as a difference. Nothing is kept
 * between calls, so a caller passes fresh results from one step to the next.
 */
#include "lan_guard.hpp"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

#include <cstdlib>

#include "core/text.hpp"
#include "kernel_state.hpp"
#include "requests/address_rules.hpp"

namespace tarmeld {
namespace {

namespace rules = tarmel::rules;

// The rule functions return null for a text that passes and the rule's wording otherwise, hence
// the comparison with nullptr.
bool usable(int family, const std::string &text)
{
    return !text.empty() && !rules::is_unspecified(family, text.c_str()) &&
           (family == AF_INET ? rules::v4_unicast(text.c_str(), nullptr) : rules::v6_unicast(text.c_str())) == nullptr;
}

unsigned mask_prefix(const std::string &mask)
{
    struct in_addr m {};
    return ::inet_pton(AF_INET, mask.c_str(), &m) == 1 ? static_cast<unsigned>(__builtin_popcount(m.s_addr)) : 32;
}

// The whole text must be a number in 1..128: "64" gives 64, while "", "64x", "0" and "129" give
// none.
unsigned text_prefix(const std::string &text, unsigned none)
{
    char *end = nullptr;
    const unsigned long v = std::strtoul(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && v >= 1 && v <= 128 ? static_cast<unsigned>(v) : none;
}

std::string field(const char *text, size_t size)
{
    return std::string(tarmel::field_text(std::span<const char>(text, size)));
}

void add_record(std::vector<HeldNet> &out, const InterfaceNets &i)
{
    if (i.record == nullptr) {
        return;
    }
    const TARMEL_IFCONF &r = *i.record;
    const std::string v4 = field(r.ifIPv4.addr, sizeof r.ifIPv4.addr);
    if (r.ifIPv4.u8Enabled != LAN_FALSE && usable(AF_INET, v4)) {
        out.push_back({AF_INET, v4, mask_prefix(field(r.ifIPv4.Netmask, sizeof r.ifIPv4.Netmask)), i.abs});
    }
    const std::string v6 = field(r.ifIPv6_static.szAddr, sizeof r.ifIPv6_static.szAddr);
    if (r.ifIPv6.u8Enabled == LAN_TRUE && r.ifIPv6_static.AddrEna == LAN_TRUE && usable(AF_INET6, v6)) {
        // A length outside 1..128 in the record counts as 64.
        const unsigned prefix = r.ifIPv6_static.PrefL >= 1 && r.ifIPv6_static.PrefL <= 128 ? r.ifIPv6_static.PrefL : 64;
        out.push_back({AF_INET6, v6, prefix, i.abs});
    }
}

// The lease's own event decides the family, and with it how subnet is read: a prefix length for
// DHCPv6, a netmask for IPv4. An unreadable one narrows the entry to the single address.
void add_lease(std::vector<HeldNet> &out, const Lease *l, int abs)
{
    if (l == nullptr || !l->holds_address()) {
        return;
    }
    if (l->v6()) {
        out.push_back({AF_INET6, l->ip, text_prefix(l->subnet, 128), abs});
    } else {
        out.push_back({AF_INET, l->ip, mask_prefix(l->subnet), abs});
    }
}

std::string net_text(const HeldNet &h)
{
    return h.address + "/" + std::to_string(h.prefix);
}

} // namespace

// One network can be listed several times, from the record, the lease and the kernel. That does no
// harm, because overlapping() stops at the first match; the order only decides which entry a log
// line names.
std::vector<HeldNet> nets_of_others(int abs, const std::vector<InterfaceNets> &all)
{
    std::vector<HeldNet> out;
    for (const InterfaceNets &i : all) {
        if (i.abs == abs || i.dev.empty()) {
            continue;
        }
        add_record(out, i);
        add_lease(out, i.lease4, i.abs);
        add_lease(out, i.lease6, i.abs);
        for (const toolcommon::KernelAddress &a : toolcommon::read_kernel_link(i.dev).addresses) {
            // Link-local addresses stay out: fe80::/64 exists on every IPv6 link and would make
            // all interfaces overlap.
            if (a.scope == RT_SCOPE_UNIVERSE && usable(a.family, a.address)) {
                out.push_back({a.family, a.address, static_cast<unsigned>(a.prefix), i.abs});
            }
        }
    }
    return out;
}

std::vector<std::string> drop_overlapping_advertised(Netlink &nl, int abs, const std::string &dev,
                                                      const std::vector<HeldNet> &others)
{
    std::vector<std::string> lines;
    for (const RoutedPrefix &p : onlink_routes(dev)) {
        if (!p.advertised) {
            continue;
        }
        const HeldNet *h = overlapping(AF_INET6, p.dst, static_cast<unsigned>(p.prefix), others);
        if (h == nullptr) {
            continue;
        }
        // A failed removal does not end the loop; its error goes into the log line, which then
        // says that the route stays.
        const std::string err = nl.del_route(dev, AF_INET6, p.dst, p.prefix, p.protocol);
        lines.push_back(dev + ": router's prefix " + p.dst + "/" + std::to_string(p.prefix) +
                        " not routed: it overlaps interface " + std::to_string(h->abs) + "'s " + net_text(*h) +
                        (err.empty() ? std::string() : " (the route stays: " + err + ")"));
    }
    for (const toolcommon::KernelAddress &a : toolcommon::read_kernel_link(dev).addresses) {
        // Addresses the kernel formed from an advertised prefix have a lifetime.
        if (a.family != AF_INET6 || a.scope != RT_SCOPE_UNIVERSE || (a.flags & IFA_F_PERMANENT) != 0) {
            continue;
        }
        const HeldNet *h = overlapping(AF_INET6, a.address, static_cast<unsigned>(a.prefix), others);
        // nets_of_others() already leaves abs out; the second test covers a list that still
        // contains it.
        if (h == nullptr || h->abs == abs) {
            continue;
        }
        const std::string err = nl.del_address(dev, AF_INET6, a.address, a.prefix);
        lines.push_back(dev + ": address " + a.address + "/" + std::to_string(a.prefix) +
                        " from a router's prefix not kept: it overlaps interface " + std::to_string(h->abs) + "'s " +
                        net_text(*h) + (err.empty() ? std::string() : " (it stays: " + err + ")"));
    }
    return lines;
}

std::vector<PolicyLink> policy_links(const std::vector<InterfaceNets> &all)
{
    std::vector<PolicyLink> out;
    for (const InterfaceNets &i : all) {
        if (i.dev.empty()) {
            continue;
        }
        PolicyLink l;
        l.abs = i.abs;
        l.dev = i.dev;
        for (const toolcommon::KernelAddress &a : toolcommon::read_kernel_link(i.dev).addresses) {
            // Unlike in nets_of_others(), link-scope addresses are wanted here; the last member
            // marks them as not global.
            if (a.scope == RT_SCOPE_UNIVERSE || a.scope == RT_SCOPE_LINK) {
                l.addresses.push_back({a.family, a.address, a.prefix, a.scope != RT_SCOPE_UNIVERSE});
            }
        }
        // What the main table reaches on the link is reached from the
        // link's own addresses too (a prefix a router advertised on-link
        // beside a DHCPv6 address of /128, say).
        for (const RoutedPrefix &p : onlink_routes(i.dev)) {
            l.onlink.push_back({p.family, p.dst, p.prefix, false});
        }
        if (i.lease4 != nullptr && i.lease4->holds_address() && lease_has_router(*i.lease4)) {
            l.gateway4 = i.lease4->router;
        } else if (i.record != nullptr) {
            l.gateway4 = field(i.record->ifIPv4.szGW, sizeof i.record->ifIPv4.szGW);
        }
        // The IPv6 gateway comes from the record alone, since the DHCPv6 hook fills in no router.
        if (i.record != nullptr) {
            l.gateway6 = field(i.record->ifIPv6.szGW, sizeof i.record->ifIPv6.szGW);
        }
        out.push_back(std::move(l));
    }
    return out;
}

std::string sync_policy(Netlink &nl, const std::vector<PolicyLink> &links)
{
    PolicyState have;
    if (!read_policy(have)) {
        return "the policy rules and tables could not be read";
    }
    const PolicyChanges c = policy_changes(wanted_policy(links), have);
    std::string err;
    // Keeps the first error only. Later changes are still tried, so one failure does not hold up
    // the rest.
    auto note = [&](const std::string &e, const std::string &what) {
        if (!e.empty() && err.empty()) {
            err = what + ": " + e;
        }
    };
    // Rules go before the routes of their tables, and below, routes are added before the rules
    // that lead to them. Otherwise a rule could point at a table still or already empty, and the
    // lookup would fall through to the next rule.
    for (const PolicyRule &r : c.del_rules) {
        note(nl.rule(false, r), "rule from " + r.source);
    }
    for (const PolicyRoute &r : c.del_routes) {
        note(nl.route(false, r), "route of table " + std::to_string(r.table));
    }
    for (const PolicyRoute &r : c.add_routes) {
        note(nl.route(true, r), "route " + (r.prefix == 0 ? std::string("default") : r.dest + "/" + std::to_string(r.prefix)) +
                                    " of table " + std::to_string(r.table));
    }
    for (const PolicyRule &r : c.add_rules) {
        note(nl.rule(true, r), "rule from " + r.source);
    }
    return err;
}

} // namespace tarmeld
