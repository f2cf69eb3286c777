// The daemon's side of addresses obtained at run time: DHCP clients and
// their leases, the fallback to the static address, IPv6 autoconfiguration,
// the one default route, released devices and the resolver file.
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/text.hpp"
#include "daemon.hpp"
#include "lease_rules.hpp"
#include "records.hpp"
#include "routes.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
namespace {

// Empty when the name cannot be read. The buffer starts as zeros and its last byte is withheld
// from gethostname(), so the text is terminated even if a long name is cut.
std::string own_hostname()
{
    char name[65] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

// False for a field whose first byte is the "no change" marker instead of text; an empty field
// still counts as text. The cast matters where char is signed: a marker above 0x7f would otherwise
// never match.
bool is_text(const char *field) { return static_cast<unsigned char>(field[0]) != TARMEL_TEXT_NOCHANGE; }

} // namespace

void Daemon::net_start()
{
    for (DhcpClients *clients : {&dhcp_, &dhcp6_}) {
        for (const std::string &line : clients->end_recorded()) {
            log("%s", line.c_str());
        }
    }
    // dhclient -6 binds to the link-local address, which it can do only
    // once duplicate address detection has passed.
    if (addr_events_.fd() < 0) {
        log("IPv6 address events not received: DHCPv6 clients start without waiting");
    } else {
        // The DHCPv6 side asks this before it starts a client on a device. A link-local address
        // counts only with both flags clear: tentative means the duplicate check still runs,
        // dadfailed means it was lost. The condition is set only when address events arrive,
        // because net_address_event() is what starts the held clients later.
        dhcp6_.set_start_condition([this](const std::string &dev) {
            for (const auto &a : nl_.addresses(dev, AF_INET6)) {
                if (a.scope == RT_SCOPE_LINK && (a.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0) {
                    return true;
                }
            }
            return false;
        });
    }
    // Not fatal: the daemon goes on without a lease channel, and interfaces with static addresses
    // are not concerned.
    std::string err = leases_.open();
    if (!err.empty()) {
        log("DHCP leases cannot be taken: %s", err.c_str());
    }
}

void Daemon::net_lease_ready()
{
    Lease lease;
    int conn = -1;
    // Takes everything that is waiting, not just one lease. The acknowledgement follows the
    // handling, and it is sent whether the lease was applied, ignored or refused, since
    // take_lease() and take_lease6() report no result.
    while (leases_.receive(lease, conn)) {
        if (lease.v6()) {
            take_lease6(lease);
        } else {
            take_lease(lease);
        }
        LeaseChannel::ack(conn);
    }
}

void Daemon::net_address_event()
{
    // Other address events are passed over; held clients are tried only once a link-local address
    // has become usable.
    if (addr_events_.link_local_usable()) {
        for (const std::string &line : dhcp6_.start_held()) {
            log("%s", line.c_str());
        }
    }
}

void Daemon::net_tick()
{
    auto line = [this](const std::string &text) { log("%s", text.c_str()); };
    // What the clients print is for the diagnostic log only, never for the
    // daemon's own output.
    auto output = [](const std::string &text) { debug(LOG_LEVEL, "tarmeld - %s\n", text.c_str()); };
    // The IPv4 tick returns the interfaces whose wait for a lease has run out, and each is offered
    // its static address. There is no such fallback for IPv6, so nothing is done with a result of
    // the second tick.
    for (int abs : dhcp_.tick(line, output)) {
        take_fallback(abs);
    }
    dhcp6_.tick(line, output);
}

void Daemon::net_stop()
{
    dhcp_.stop_all();
    dhcp6_.stop_all();
}

// Each client is stopped before its lease is dropped, so that it does not go on working with an
// address that is being removed. The fallback mark is only cleared here; that by itself takes no
// address off the device.
void Daemon::stop_clients(const Interface &itf)
{
    dhcp_.stop(itf.abs);
    drop_lease(itf);
    dhcp6_.stop(itf.abs);
    drop_lease6(itf);
    fallback_[itf.abs - 1] = false;
}

uint8_t Daemon::choose_netmode()
{
    uint8_t netmode = 0;
    // Taken before the load, so that load_problem() searches only what the loader logs from here
    // on for the key that failed.
    long offset = diagnostic_log_size();
    uint32_t rc = tarmel_netconfig_load_current_netmode(&netmode);
    uint32_t supported = 0, enabled = 0;
    tarmel_netmode_get_netmode_bitmask(&supported, &enabled);
    // Bits count from 0 and net modes from 1: an enabled mask of 0x04 has lowest bit 2 and gives
    // net mode 3. With no bit set the answer is net mode 1.
    const int first_enabled = lowest_bit(enabled) >= 0 ? lowest_bit(enabled) + 1 : 1;
    if (rc != 0 || netmode == 0) {
        log("current net mode not readable (0x%x); using net mode %d", rc, first_enabled);
        // A load that succeeds but yields mode 0 is treated as unreadable too. Its rc of 0 would
        // read as success in the report, so a code of its own takes its place.
        load_problem("header", rc != 0 ? rc : TARMEL_E_MODE_NOT_AVAILABLE,
                     "current net mode not readable; using net mode " + std::to_string(first_enabled), offset);
        netmode = static_cast<uint8_t>(first_enabled);
    } else if (uint8_t d = 0, a = 0; tarmel_netmode_get_netmode_descriptor(netmode, &d, &a) != 0) {
        // A mode the description file does not have would leave the BMC
        // without interfaces.
        log("net mode %d in force is not described; using net mode %d", netmode, first_enabled);
        // Entered directly and not through load_problem(): the key is known here, and the load
        // itself succeeded, so there is no failing key to look up in the log.
        problems_.push_back({NETCONFIG_FILE, "header", "current_net_mode", TARMEL_E_MODE_NOT_AVAILABLE,
                             "net mode " + std::to_string(netmode) + " is not described; using net mode " +
                                 std::to_string(first_enabled)});
        netmode = static_cast<uint8_t>(first_enabled);
    } else if (!IsValidNetMode(netmode)) {
        // Kept: the user's choice stands, but it is reported.
        log("net mode %d in force is not among the enabled modes", netmode);
        problems_.push_back({NETCONFIG_FILE, "header", "current_net_mode", TARMEL_E_MODE_NOT_AVAILABLE,
                             "net mode " + std::to_string(netmode) + " in force is not enabled"});
    }
    return netmode;
}

// Derives the IPv4 source from the record and from lease_, fallback_ and factory_, so callers must
// bring those up to date first. An empty err means that everything was applied.
void Daemon::note_health(int abs_id, const TARMEL_IFCONF &rec, const std::string &err)
{
    const int i = abs_id - 1;
    if (i < 0 || i >= TARMEL_MAX_IF) {
        return;
    }
    InterfaceHealth &h = health_[i];
    if (rec.ifIPv4.u8Enabled == LAN_FALSE || rec.u8IfEnabled == LAN_FALSE) {
        h.source = "none";
    } else if ((rec.ifIPv4.DHCP & 0x80) != 0) {
        // The order is the precedence: a lease outranks the fallback, and the fallback outranks
        // factory defaults. With DHCP on, no lease and fallback_ set, the source is
        // "dhcp-fallback".
        h.source = lease_[i].holds_address() ? "dhcp"
                   : fallback_[i]            ? "dhcp-fallback"
                   : factory_[i]             ? "factory-default"
                                             : "none";
    } else {
        h.source = has_v4(rec.ifIPv4.addr) ? "static" : "none";
    }
    if (!err.empty()) {
        h.state = "degraded";
        // An interface brought up from factory defaults takes this branch on an error, but a
        // success does not turn its state into "applied": the branch below leaves it as it was.
        h.reason = "partly applied: " + err;
    } else if (!factory_[i]) {
        h.state = "applied";
        h.reason.clear();
    }
}

void Daemon::load_problem(const std::string &section, uint32_t code, const std::string &reason, long log_offset)
{
    // The section is dropped from the key because it is reported in its own field:
    // "header:current_net_mode" becomes "current_net_mode". A key without a colon is kept whole,
    // and an empty one is logged as "-".
    std::string key = failing_key_since(log_offset);
    // The loader names the whole key ("section:key").
    size_t colon = key.find(':');
    if (colon != std::string::npos) {
        key = key.substr(colon + 1);
    }
    log("%s [%s] %s: %s (0x%x)", NETCONFIG_FILE, section.c_str(), key.empty() ? "-" : key.c_str(), reason.c_str(),
        code);
    problems_.push_back({NETCONFIG_FILE, section, key, code, reason});
}

std::string Daemon::set_default_route(const Interface &itf, int family, const char *gw)
{
    // One interface owns the default route: the one whose route entries
    // say "default" (abstract interface 1 when none does). The others keep
    // their gateway in the record and the file but install no route.
    int owner = route_owner_ != 0 ? route_owner_ : 1;
    if (itf.abs != owner) {
        // Also clears a route the device may still have from earlier. Not owning the route is no
        // error, so the empty result keeps the interface from being reported as partly applied.
        nl_.del_default_route(itf.dev, family);
        return {};
    }
    return nl_.replace_default_route(itf.dev, family, gw);
}

// Brings the device from the old record to the new one and touches only what differs; old is null
// when there is nothing to compare with, and then everything counts as changed. The result is
// empty on success, otherwise text naming the part that failed.
std::string Daemon::apply_v4(const Interface &itf, const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec)
{
    const std::string &dev = itf.dev;
    const int i = itf.abs - 1;
    std::string err;
    if (rec.ifIPv4.u8Enabled == LAN_FALSE) {
        // The client goes first, then its lease with the route and lease file; the flush then
        // takes whatever is left, such as a static or fallback address.
        dhcp_.stop(itf.abs);
        drop_lease(itf);
        fallback_[i] = false;
        err = nl_.flush_addresses(dev, AF_INET);
        return err.empty() ? err : "IPv4 off: " + err;
    }
    // Needed because switching IPv4 off flushed the device: the same address in both records must
    // still be added again when IPv4 comes back on.
    const bool was_off = old != nullptr && old->ifIPv4.u8Enabled == LAN_FALSE;
    const bool was_dhcp = old != nullptr && (old->ifIPv4.DHCP & 0x80) != 0;
    if ((rec.ifIPv4.DHCP & 0x80) != 0) {
        // Only a change into DHCP clears the device. Applying a record again while DHCP was
        // already on leaves the running lease, or the static fallback, undisturbed.
        if ((old == nullptr || !was_dhcp || was_off) && !lease_[i].holds_address()) {
            // The static address gives way to the lease to come.
            nl_.flush_addresses(dev, AF_INET);
            nl_.del_default_route(dev, AF_INET);
            fallback_[i] = false;
        }
        std::string host = (rec.ifIPv4.DHCP & 0x01) != 0 ? own_hostname() : std::string();
        err = dhcp_.ensure(itf.abs, dev, host);
        if (!err.empty()) {
            // Logged but not returned, so a client that fails to start does not make the record
            // count as partly applied.
            log("%s: DHCP client: %s (retried)", dev.c_str(), err.c_str());
        }
        return {};
    }

    // Read before the client is stopped below, as the stop can change what wanted() answers.
    // Either sign is enough: the old record asked for DHCP, or a client is wanted now.
    const bool was_dynamic = was_dhcp || dhcp_.wanted(itf.abs);
    if (dhcp_.wanted(itf.abs)) {
        dhcp_.stop(itf.abs);
        drop_lease(itf);
        fallback_[i] = false;
    }
    auto changed_text = [&](const char *a, const char *b) { return old == nullptr || std::strcmp(a, b) != 0; };
    // Comparing text is not enough. If the old record had DHCP on and the same static address as
    // the new one, the strings match although the device carried a leased address; was_dynamic
    // forces the flush and the add in that case.
    bool addr_changed = changed_text(old ? old->ifIPv4.addr : "", rec.ifIPv4.addr) ||
                        changed_text(old ? old->ifIPv4.Netmask : "", rec.ifIPv4.Netmask) || was_dynamic || was_off;
    if (addr_changed) {
        err = nl_.flush_addresses(dev, AF_INET);
        if (!err.empty()) {
            return "IPv4 flush: " + err;
        }
        if (has_v4(rec.ifIPv4.addr)) {
            int prefix = prefix_of_netmask(rec.ifIPv4.Netmask);
            if (prefix <= 0) {
                return std::string("IPv4 netmask ") + rec.ifIPv4.Netmask + " not usable";
            }
            err = nl_.add_address(dev, AF_INET, rec.ifIPv4.addr, prefix);
            if (!err.empty()) {
                return std::string("IPv4 address ") + rec.ifIPv4.addr + ": " + err;
            }
        }
    }
    // An address change alone is reason enough to set the gateway again: when the last IPv4
    // address leaves a device, the kernel drops the routes through it, the default route included.
    if (addr_changed || changed_text(old ? old->ifIPv4.szGW : "", rec.ifIPv4.szGW)) {
        if (has_v4(rec.ifIPv4.szGW) && has_v4(rec.ifIPv4.addr)) {
            err = set_default_route(itf, AF_INET, rec.ifIPv4.szGW);
            if (!err.empty()) {
                return std::string("IPv4 gateway ") + rec.ifIPv4.szGW + ": " + err;
            }
        } else if (old != nullptr && has_v4(old->ifIPv4.szGW)) {
            nl_.del_default_route(dev, AF_INET);
        }
    }
    return {};
}

std::string Daemon::apply_v6_autoconf(const Interface &itf, const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec)
{
    const uint8_t bits = rec.ifIPv6.AutoConf;
    const bool ra = (bits & 0x40) != 0;
    // The kernel settings are written again unless the interface and its IPv6 were both on before
    // with the same bits. Equal bits alone do not suffice, since the device may have been down in
    // between.
    const bool same = old != nullptr && old->ifIPv6.u8Enabled == LAN_TRUE && old->u8IfEnabled != LAN_FALSE &&
                      old->ifIPv6.AutoConf == bits;
    if (!same) {
        std::string err = set_ipv6_autoconf(itf.dev, ra, ra);
        if (err.empty()) {
            // Routers learned by a non-owner give it no default route either.
            int owner = route_owner_ != 0 ? route_owner_ : 1;
            err = set_ipv6_conf(itf.dev, "accept_ra_defrtr", itf.abs == owner ? 1 : 0);
        }
        if (!err.empty()) {
            return err;
        }
        if (!ra && old != nullptr && (old->ifIPv6.AutoConf & 0x40) != 0) {
            // Addresses formed from advertisements go with them.
            for (const auto &a : nl_.addresses(itf.dev, AF_INET6)) {
                // Addresses learned from advertisements have a lifetime and so lack the permanent
                // flag. Static addresses, and DHCPv6 ones, which take_lease6() adds without a
                // lifetime, are permanent and stay; link-local ones are left out by their scope.
                if (a.scope == RT_SCOPE_UNIVERSE && (a.flags & IFA_F_PERMANENT) == 0) {
                    nl_.del_address(itf.dev, AF_INET6, a.address, a.prefix);
                }
            }
        }
    }
    // The client runs whenever the settings want it (it may have been
    // stopped with the link).
    if ((bits & 0x80) != 0) {
        std::string err = dhcp6_.ensure(itf.abs, itf.dev, {}, std::string(tarmel::field_text(rec.ifIPv6.szDUID)));
        if (!err.empty()) {
            log("%s: DHCPv6 client: %s (retried)", itf.dev.c_str(), err.c_str());
        }
    } else {
        // Runs even when no client was there; drop_lease6() then only removes the lease file and
        // resets an empty lease.
        dhcp6_.stop(itf.abs);
        drop_lease6(itf);
    }
    return {};
}

void Daemon::drop_lease(const Interface &itf)
{
    const int i = itf.abs - 1;
    Lease &l = lease_[i];
    // The kernel finds an address by its prefix as well, so the prefix is worked out again from
    // the stored netmask. The lease must stay intact until the address and route are gone, and is
    // reset last.
    if (l.holds_address()) {
        int prefix = prefix_of_netmask(l.subnet.c_str());
        if (prefix > 0) {
            nl_.del_address(itf.dev, AF_INET, l.ip, prefix);
        }
        if (lease_has_router(l)) {
            nl_.del_default_route(itf.dev, AF_INET);
        }
    }
    // The view shows no lease that is not in force.
    ::unlink(lease_file_path(itf.dev).c_str());
    l = Lease();
}

// A lease names only its device, so this maps it back to an abstract interface ID, counted from 1.
// If several interfaces match, the highest ID is returned.
int Daemon::lease_owner(const std::string &dev, const DhcpClients &clients) const
{
    int n = 0;
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (ifs_[i].present && ifs_[i].dev == dev && clients.wanted(i + 1)) {
            n = i + 1;
        }
    }
    return n;
}

void Daemon::take_lease(const Lease &offered)
{
    // A copy, because judge_offered_lease() removes the names it does not accept; what is stored
    // and logged below is the lease after that.
    Lease lease = offered;
    const int n = lease_owner(lease.dev, dhcp_);
    if (n == 0) {
        log("DHCP %s for %s ignored: no DHCP client of the mode runs there", lease.event.c_str(), lease.dev.c_str());
        return;
    }
    const Interface &itf = ifs_[n - 1];
    Lease &cur = lease_[n - 1];
    const TARMEL_IFCONF &rec = in_force_[n - 1];
    if (lease.holds_address()) {
        int prefix = prefix_of_netmask(lease.subnet.c_str());
        if (!judge_offered_lease(n, lease) || prefix <= 0) {
            return; // the lease or the fallback in force stays
        }
        // Has to come before cur is overwritten, since it compares the new lease with the one in
        // force.
        if (newly_short(cur, lease)) {
            log("%s: DHCP lease of %u s is shorter than the client can renew within; the address is kept %u s "
                "at a time",
                itf.dev.c_str(), lease.lease_s, address_lifetime(lease.lease_s));
        }
        bool same = cur.holds_address() && cur.ip == lease.ip && cur.subnet == lease.subnet;
        if (!same) {
            // The static fallback or the previous lease makes way.
            nl_.flush_addresses(itf.dev, AF_INET);
        }
        std::string err = nl_.add_address(itf.dev, AF_INET, lease.ip, prefix, address_lifetime(lease.lease_s));
        if (!err.empty()) {
            log("%s: DHCP lease %s not applied: %s", itf.dev.c_str(), lease.ip.c_str(), err.c_str());
            return;
        }
        if (lease_has_router(lease)) {
            // A router that cannot be set is only logged; the lease itself still counts as taken.
            err = set_default_route(itf, AF_INET, lease.router.c_str());
            if (!err.empty()) {
                log("%s: DHCP router %s not applied: %s", itf.dev.c_str(), lease.router.c_str(), err.c_str());
            }
        }
        // Reached only after the kernel has accepted the address, so lease_ does not show one that
        // failed to apply. Clearing the fallback mark here also lets note_health() report "dhcp".
        cur = lease;
        fallback_[n - 1] = false;
        dhcp_.lease_taken(n);
        // The name is taken only if bit 0x08 allows it and it is valid. The comparison with the
        // current name spares a needless change at every renewal.
        if ((rec.ifIPv4.DHCP & 0x08) != 0 && !lease.hostname.empty() && IsValidHostname(lease.hostname.c_str()) &&
            own_hostname() != lease.hostname) {
            if (sethostname(lease.hostname.c_str(), lease.hostname.size()) != 0) {
                log("host name %s from DHCP not set: %s", lease.hostname.c_str(), std::strerror(errno));
            }
        }
        log("%s: DHCP lease %s/%d router %s for %u s (%s)", itf.dev.c_str(), lease.ip.c_str(), prefix,
            lease.router.empty() ? "-" : lease.router.c_str(), lease.lease_s, lease.event.c_str());
    } else if (cur.holds_address()) {
        drop_lease(itf);
        dhcp_.lease_lost(n);
        log("%s: DHCP lease gone (%s)", itf.dev.c_str(), lease.event.c_str());
    } else {
        // A client clears the device as it starts: say so, nothing changes.
        if (lease.event == "deconfig") {
            log("%s: DHCP client holds no lease (deconfig)", itf.dev.c_str());
        }
        return;
    }
    note_health(n, rec, {});
    update_resolver();
    write_status();
}

void Daemon::drop_lease6(const Interface &itf)
{
    Lease &l = lease6_[itf.abs - 1];
    if (l.holds_address()) {
        // For IPv6 the subnet field holds the prefix length as text, such as "64", not a netmask
        // as in an IPv4 lease.
        nl_.del_address(itf.dev, AF_INET6, l.ip, std::atoi(l.subnet.c_str()));
    }
    ::unlink(lease6_file_path(itf.dev).c_str());
    l = Lease();
}

void Daemon::take_lease6(const Lease &offered)
{
    Lease lease = offered;
    const int n = lease_owner(lease.dev, dhcp6_);
    if (n == 0) {
        log("DHCPv6 %s for %s ignored: no DHCPv6 client of the mode runs there", lease.event.c_str(),
            lease.dev.c_str());
        return;
    }
    const Interface &itf = ifs_[n - 1];
    Lease &cur = lease6_[n - 1];
    if (lease.holds_address()) {
        const int prefix = std::atoi(lease.subnet.c_str());
        if (!judge_offered_lease(n, lease)) {
            return; // the lease in force stays
        }
        // Only the previous leased address is removed, not the whole family as for IPv4: a flush
        // would also take the link-local address the client is bound to.
        if (cur.holds_address() && cur.ip != lease.ip) {
            nl_.del_address(itf.dev, AF_INET6, cur.ip, std::atoi(cur.subnet.c_str()));
        }
        // Kept without a kernel lifetime, as the DHCPv6 view expects of its
        // address; the client's expiry event removes it.
        std::string err = nl_.add_address(itf.dev, AF_INET6, lease.ip, prefix);
        if (!err.empty()) {
            log("%s: DHCPv6 lease %s not applied: %s", itf.dev.c_str(), lease.ip.c_str(), err.c_str());
            return;
        }
        cur = lease;
        dhcp6_.lease_taken(n);
        log("%s: DHCPv6 lease %s/%d for %u s", itf.dev.c_str(), lease.ip.c_str(), prefix, lease.lease_s);
    } else if (cur.holds_address()) {
        drop_lease6(itf);
        log("%s: DHCPv6 lease gone", itf.dev.c_str());
    } else {
        return;
    }
    // The health source is judged on IPv4 alone, so a DHCPv6 lease changes the resolver file but
    // not the status.
    update_resolver();
}

void Daemon::take_fallback(int abs)
{
    const int i = abs - 1;
    // Checked afresh because the interface may have left the mode, its client may have been
    // stopped, or a lease may have arrived by the time the wait is over.
    if (!ifs_[i].present || !dhcp_.wanted(abs) || lease_[i].holds_address()) {
        return;
    }
    const Interface &itf = ifs_[i];
    const TARMEL_IFCONF &rec = in_force_[abs - 1];
    // Bit 0x40 permits the fallback; without it the device stays without an address and the client
    // keeps trying.
    if ((rec.ifIPv4.DHCP & 0x40) == 0) {
        log("%s: no DHCP lease yet; still waiting", itf.dev.c_str());
        return;
    }
    int prefix = prefix_of_netmask(rec.ifIPv4.Netmask);
    if (!has_v4(rec.ifIPv4.addr) || prefix <= 0) {
        log("%s: no DHCP lease and no static address to fall back to", itf.dev.c_str());
        return;
    }
    nl_.flush_addresses(itf.dev, AF_INET);
    std::string err = nl_.add_address(itf.dev, AF_INET, rec.ifIPv4.addr, prefix);
    if (err.empty() && has_v4(rec.ifIPv4.szGW)) {
        err = set_default_route(itf, AF_INET, rec.ifIPv4.szGW);
    }
    if (!err.empty()) {
        log("%s: static fallback %s not applied: %s", itf.dev.c_str(), rec.ifIPv4.addr, err.c_str());
        return;
    }
    // Set only when the address and any gateway were both accepted. The client is not stopped, so
    // a later lease reaches take_lease(), which flushes this address and clears the mark.
    fallback_[i] = true;
    log("%s: no DHCP lease; static address %s/%d in force until one comes", itf.dev.c_str(), rec.ifIPv4.addr,
        prefix);
    note_health(abs, rec, {});
    update_resolver();
    write_status();
}

void Daemon::release_device(const std::string &dev)
{
    // Index 0 means that the system has no such device, so there is nothing to release.
    if (Netlink::ifindex(dev) == 0) {
        return;
    }
    nl_.del_default_route(dev, AF_INET);
    nl_.del_default_route(dev, AF_INET6);
    nl_.flush_addresses(dev, AF_INET);
    nl_.flush_addresses(dev, AF_INET6);
    std::string err = nl_.set_link(dev, false, std::nullopt, nullptr);
    ::unlink(lease_file_path(dev).c_str());
    // With an error the line ends in " (link: ...)", otherwise after "released". The temporary
    // string behind c_str() lives until the log call has returned.
    log("%s: not used by net mode %d: released%s%s", dev.c_str(), netmode_, err.empty() ? "" : " (link: ",
        err.empty() ? "" : (err + ")").c_str());
}

void Daemon::release_unused_devices()
{
    // Compares the described devices with the interfaces present now, so ifs_ must already hold
    // the new mode; otherwise devices about to be used would be released.
    for (const auto &dev : described_devices()) {
        bool used = false;
        for (const auto &itf : ifs_) {
            used = used || (itf.present && itf.dev == dev);
        }
        if (!used) {
            release_device(dev);
        }
    }
}

void Daemon::names_changed()
{
    update_resolver();
    const std::string host = own_hostname();
    for (const Interface &itf : ifs_) {
        // Only clients that send the host name (bit 0x01) are concerned. ensure() is given the new
        // name for them, and the others are left alone.
        if (itf.present && dhcp_.wanted(itf.abs) && (in_force_[itf.abs - 1].ifIPv4.DHCP & 0x01) != 0) {
            std::string err = dhcp_.ensure(itf.abs, itf.dev, host);
            if (!err.empty()) {
                log("%s: DHCP client: %s (retried)", itf.dev.c_str(), err.c_str());
            }
        }
    }
}

void Daemon::update_resolver()
{
    const TARMEL_GLBCONF &glb = glb_in_force_;
    const TARMEL_IFCONF (&recs)[TARMEL_MAX_IF] = in_force_;
    std::string search;
    if (is_text(glb.szDomainName)) {
        // The length is bounded by the field because its text may fill it without a terminator. A
        // field that holds the marker leaves the search domain empty.
        search.assign(glb.szDomainName, strnlen(glb.szDomainName, sizeof glb.szDomainName));
    }
    bool domain_from_lease = false;
    std::vector<ResolverSource> sources;
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (!ifs_[i].present) {
            continue;
        }
        // Works on a copy of the record: leased servers replace the static ones for the resolver
        // file only, and in_force_ keeps what was configured.
        ResolverSource s {ifs_[i].dev, recs[i]};
        TARMEL_IFCONF &r = s.servers;
        const Lease &l = lease_[i];
        const bool v4_dhcp = (r.ifIPv4.DHCP & 0x80) != 0;
        if (v4_dhcp && (r.ifIPv4.DHCP & 0x02) != 0) {
            char *fields[] = {r.ifIPv4.szDNS1, r.ifIPv4.szDNS2, r.ifIPv4.szDNS3};
            for (int k = 0; k < 3; ++k) {
                // With DNS taken from DHCP, a server that is not leased becomes the unspecified
                // address, so the static servers of the record are not used while a lease is
                // awaited.
                tarmel::copy_text({fields[k], TARMEL_V4_ADDR_LEN},
                                  l.holds_address() && !l.dns[k].empty() ? l.dns[k] : "0.0.0.0");
            }
        }
        const Lease &l6 = lease6_[i];
        const bool v6_dhcp = (r.ifIPv6.AutoConf & 0x80) != 0;
        if (v6_dhcp && (r.ifIPv6.AutoConf & 0x02) != 0) {
            char *fields[] = {r.ifIPv6.szDNS1, r.ifIPv6.szDNS2, r.ifIPv6.szDNS3};
            for (int k = 0; k < 3; ++k) {
                tarmel::copy_text({fields[k], TARMEL_V6_ADDR_LEN},
                                  l6.holds_address() && !l6.dns[k].empty() ? l6.dns[k] : "::");
            }
        }
        // The first leased domain wins and replaces the configured one: lower interfaces come
        // first, and IPv4 before IPv6 on the same interface. If interface 1 has only a DHCPv6
        // domain and interface 2 a DHCP one, that of interface 1 is used.
        if (!domain_from_lease && v4_dhcp && (r.ifIPv4.DHCP & 0x04) != 0 && l.holds_address() && !l.domain.empty()) {
            search = l.domain;
            domain_from_lease = true;
        }
        if (!domain_from_lease && v6_dhcp && (r.ifIPv6.AutoConf & 0x04) != 0 && l6.holds_address() &&
            !l6.domain.empty()) {
            search = l6.domain;
            domain_from_lease = true;
        }
        sources.push_back(s);
    }
    std::string err = resolver_.write(sources, search, glb.u8V6DNSPref);
    if (!err.empty()) {
        log("resolver: %s", err.c_str());
    }
}

} // namespace tarmeld
