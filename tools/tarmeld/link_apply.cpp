// A record put into the kernel for one link: the link itself (enabled, MTU,
// MAC), IPv4 (static, or its DHCP client), IPv6 (enabled, autoconfiguration,
// its DHCPv6 client, the static address) and the default routes, then the
// one reconcile path for what the steps left out.
#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cstring>

#include "core/text.hpp"
#include "kernel_state.hpp"
#include "link.hpp"
#include "records.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
// Brings the kernel from the old record to the new one by touching mainly what differs; a null old
// makes every setting count as changed. apply() runs in a fixed order (link, IPv4, IPv6, VLAN
// note) and returns at the first step that fails, with a text naming it, so reconcile() is reached
// only when the steps before it succeeded. A DHCP client that fails to start is the exception: it
// is logged and the apply goes on. Both address families set their gateway through
// set_default_route(), which lets only the owning link install one.
bool Link::owns_default_route() const
{
    return abs_ == host_->route_owner();
}

std::string Link::apply(const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec)
{
    Netlink &nl = host_->netlink();
    const std::string &dev = dev_;
    // Index 0 means the kernel has no such device; this is checked before any client is stopped or
    // setting changed.
    if (Netlink::ifindex(dev) == 0) {
        return "device " + dev + " not present";
    }
    std::string err;
    auto changed_text = [&](const char *a, const char *b) { return old == nullptr || std::strcmp(a, b) != 0; };

    // A disabled link ends here: its clients stop and it goes down, but addresses, routes and
    // reconcile() are not reached.
    if (rec.u8IfEnabled == LAN_FALSE) {
        stop_clients();
        err = nl.set_link(dev, false, std::nullopt, nullptr);
        return err.empty() ? err : "link down: " + err;
    }
    std::optional<uint32_t> mtu;
    // An MTU of 0 in the record means none is asked for. Going from 1500 to 1400 sends 1400; 1400
    // to 1400 sends nothing.
    if (rec.ifDev.MTU != 0 && (old == nullptr || old->ifDev.MTU != rec.ifDev.MTU)) {
        mtu = rec.ifDev.MTU;
    }
    const uint8_t *mac = nullptr;
    static const uint8_t zero[6] = {};
    // The MAC is sent only if it is non-zero, valid, does not begin with ff:ff and differs from
    // the old record's.
    if (std::memcmp(rec.ifDev.au8MAC, zero, 6) != 0 && IsValidMacAddress(rec.ifDev.au8MAC) &&
        !(rec.ifDev.au8MAC[0] == 0xff && rec.ifDev.au8MAC[1] == 0xff) &&
        (old == nullptr || std::memcmp(old->ifDev.au8MAC, rec.ifDev.au8MAC, 6) != 0)) {
        mac = rec.ifDev.au8MAC;
    }
    if (mac != nullptr) {
        // Some devices take a new address only while down.
        err = nl.set_link(dev, std::nullopt, std::nullopt, mac);
        if (!err.empty()) {
            nl.set_link(dev, false, std::nullopt, nullptr);
            err = nl.set_link(dev, std::nullopt, std::nullopt, mac);
            if (!err.empty()) {
                return "MAC: " + err;
            }
        }
    }
    // This also brings the link up again if the MAC change had to take it down. Any value other
    // than LAN_TRUE leaves the up/down state as it is.
    err = nl.set_link(dev, rec.u8IfEnabled == LAN_TRUE ? std::optional<bool>(true) : std::nullopt, mtu, nullptr);
    if (!err.empty()) {
        return mtu ? "MTU " + std::to_string(*mtu) + ": " + err : "link: " + err;
    }

    err = apply_v4(old, rec);
    if (!err.empty()) {
        return err;
    }

    // IPv6
    if (rec.ifIPv6.u8Enabled == LAN_TRUE || rec.ifIPv6.u8Enabled == LAN_FALSE) {
        // The client and its lease go before IPv6 is switched off. A value that is neither
        // LAN_TRUE nor LAN_FALSE leaves IPv6 untouched.
        if (rec.ifIPv6.u8Enabled == LAN_FALSE) {
            host_->dhcp6().stop(abs_);
            drop_lease6();
        }
        if (old == nullptr || old->ifIPv6.u8Enabled != rec.ifIPv6.u8Enabled) {
            err = set_ipv6_enabled(dev, rec.ifIPv6.u8Enabled == LAN_TRUE);
            if (!err.empty()) {
                return "IPv6 enable: " + err;
            }
        }
    }
    if (rec.ifIPv6.u8Enabled == LAN_TRUE) {
        err = apply_v6_autoconf(old, rec);
        if (!err.empty()) {
            return "IPv6 autoconfiguration: " + err;
        }
        const TARMEL_V6ADDR &s = rec.ifIPv6_static;
        // The static address needs bit 0x20, its own enable and a usable text. Example:
        // 2001:db8::1/64 becoming 2001:db8::1/48 gives had and want true but same false, since
        // PrefL differs, so the /64 is deleted and the /48 added.
        bool want = (rec.ifIPv6.AutoConf & 0x20) != 0 && s.AddrEna != LAN_FALSE && has_v6(s.szAddr);
        bool had = old != nullptr && (old->ifIPv6.AutoConf & 0x20) != 0 &&
                   old->ifIPv6_static.AddrEna != LAN_FALSE && has_v6(old->ifIPv6_static.szAddr);
        bool same = had && want && std::strcmp(old->ifIPv6_static.szAddr, s.szAddr) == 0 &&
                    old->ifIPv6_static.PrefL == s.PrefL;
        if (had && !same) {
            nl.del_address(dev, AF_INET6, old->ifIPv6_static.szAddr, old->ifIPv6_static.PrefL);
        }
        if (want && (!same || old == nullptr)) {
            // A prefix length above 128 is replaced by 64.
            int prefix = s.PrefL <= 128 ? s.PrefL : 64;
            err = nl.add_address(dev, AF_INET6, s.szAddr, prefix);
            if (!err.empty()) {
                return std::string("IPv6 address ") + s.szAddr + ": " + err;
            }
        }
        // A new or replaced static address sets the gateway again even if its text did not change.
        if (changed_text(old ? old->ifIPv6.szGW : "", rec.ifIPv6.szGW) || (want && !same)) {
            if (has_v6(rec.ifIPv6.szGW)) {
                err = set_default_route(AF_INET6, rec.ifIPv6.szGW);
                if (!err.empty()) {
                    return std::string("IPv6 gateway ") + rec.ifIPv6.szGW + ": " + err;
                }
            } else if (old != nullptr && has_v6(old->ifIPv6.szGW)) {
                nl.del_default_route(dev, AF_INET6);
            }
        }
    }
    // Logged when the VLAN is switched on or its ID changes, so applying the same record again
    // does not repeat it.
    if (rec.ifVlan.u8Enabled == LAN_TRUE && (old == nullptr || old->ifVlan.u8Enabled != LAN_TRUE ||
                                             old->ifVlan.u16ID != rec.ifVlan.u16ID)) {
        log("%s: VLAN %u requested; this kernel has no 802.1q support, the setting is recorded only", dev.c_str(),
            rec.ifVlan.u16ID);
        host_->note_recorded_only(VLAN_RECORDED_ONLY);
    }
    // What the steps above left out (a setting that did not change while
    // the kernel lost it) is put back here.
    return reconcile(rec, Cause::Apply);
}

std::string Link::set_default_route(int family, const char *gw)
{
    // One interface owns the default route: the one whose route entries
    // say "default" (abstract interface 1 when none does). The others keep
    // their gateway in the record and the file but install no route.
    if (!owns_default_route()) {
        // A link that is not the owner reports success, so a gateway it merely records does not
        // fail the apply.
        host_->netlink().del_default_route(dev_, family);
        return {};
    }
    return host_->netlink().replace_default_route(dev_, family, gw);
}

// Takes one of three paths: IPv4 off, DHCP or static. The first two return early, so everything
// after them may assume a static record.
std::string Link::apply_v4(const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec)
{
    Netlink &nl = host_->netlink();
    DhcpClients &dhcp = host_->dhcp4();
    const std::string &dev = dev_;
    std::string err;
    if (rec.ifIPv4.u8Enabled == LAN_FALSE) {
        dhcp.stop(abs_);
        drop_lease();
        fallback_ = false;
        err = nl.flush_addresses(dev, AF_INET);
        return err.empty() ? err : "IPv4 off: " + err;
    }
    const bool was_off = old != nullptr && old->ifIPv4.u8Enabled == LAN_FALSE;
    const bool was_dhcp = old != nullptr && (old->ifIPv4.DHCP & 0x80) != 0;
    if ((rec.ifIPv4.DHCP & 0x80) != 0) {
        // Flushes only on entering DHCP and only without a lease. A leased address still held, for
        // example when old is null after a reload, therefore stays in use.
        if ((old == nullptr || !was_dhcp || was_off) && !lease4_.holds_address()) {
            // The static address gives way to the lease to come.
            nl.flush_addresses(dev, AF_INET);
            nl.del_default_route(dev, AF_INET);
            fallback_ = false;
        }
        // Bit 0x01 decides whether the client is given a host name; an empty one stands for none.
        std::string host = (rec.ifIPv4.DHCP & 0x01) != 0 ? own_hostname() : std::string();
        err = dhcp.ensure(abs_, dev, host);
        if (!err.empty()) {
            log("%s: DHCP client: %s (retried)", dev.c_str(), err.c_str());
        }
        return {};
    }

    // Read before the stop below. The supervisor is asked as well as old, because old may be null
    // while a client is still wanted.
    const bool was_dynamic = was_dhcp || dhcp.wanted(abs_);
    if (dhcp.wanted(abs_)) {
        dhcp.stop(abs_);
        drop_lease();
        fallback_ = false;
    }
    auto changed_text = [&](const char *a, const char *b) { return old == nullptr || std::strcmp(a, b) != 0; };
    // If only the gateway differs, this is false: the address stays in place and just the route is
    // replaced. Coming from DHCP or from IPv4 off makes it true even when the address texts are
    // equal.
    bool addr_changed = changed_text(old ? old->ifIPv4.addr : "", rec.ifIPv4.addr) ||
                        changed_text(old ? old->ifIPv4.Netmask : "", rec.ifIPv4.Netmask) || was_dynamic || was_off;
    if (addr_changed) {
        err = nl.flush_addresses(dev, AF_INET);
        if (!err.empty()) {
            return "IPv4 flush: " + err;
        }
        if (has_v4(rec.ifIPv4.addr)) {
            int prefix = prefix_of_netmask(rec.ifIPv4.Netmask);
            if (prefix <= 0) {
                return std::string("IPv4 netmask ") + rec.ifIPv4.Netmask + " not usable";
            }
            err = nl.add_address(dev, AF_INET, rec.ifIPv4.addr, prefix);
            if (!err.empty()) {
                return std::string("IPv4 address ") + rec.ifIPv4.addr + ": " + err;
            }
        }
    }
    // An address change sets the route again too, since the flush can take the old route with it.
    if (addr_changed || changed_text(old ? old->ifIPv4.szGW : "", rec.ifIPv4.szGW)) {
        if (has_v4(rec.ifIPv4.szGW) && has_v4(rec.ifIPv4.addr)) {
            err = set_default_route(AF_INET, rec.ifIPv4.szGW);
            if (!err.empty()) {
                return std::string("IPv4 gateway ") + rec.ifIPv4.szGW + ": " + err;
            }
        } else if (old != nullptr && has_v4(old->ifIPv4.szGW)) {
            nl.del_default_route(dev, AF_INET);
        }
    }
    return {};
}

std::string Link::apply_v6_autoconf(const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec)
{
    const uint8_t bits = rec.ifIPv6.AutoConf;
    const bool ra = (bits & 0x40) != 0;
    // Equal bits are not enough: if IPv6 or the link was off before, the kernel settings are
    // written again.
    const bool same = old != nullptr && old->ifIPv6.u8Enabled == LAN_TRUE && old->u8IfEnabled != LAN_FALSE &&
                      old->ifIPv6.AutoConf == bits;
    if (!same) {
        std::string err = set_ipv6_autoconf(dev_, ra, ra);
        if (err.empty()) {
            // Routers learned by a non-owner give it no default route either.
            err = set_ipv6_conf(dev_, "accept_ra_defrtr", owns_default_route() ? 1 : 0);
        }
        if (!err.empty()) {
            return err;
        }
        // Going from 0x60 to 0x20 clears ra while the old bit was set, so the cleanup runs. The
        // scope test spares link-local addresses and the flag test spares permanent ones, such as
        // the static address.
        if (!ra && old != nullptr && (old->ifIPv6.AutoConf & 0x40) != 0) {
            // Addresses formed from advertisements go with them.
            for (const auto &a : toolcommon::read_kernel_link(dev_).addresses) {
                if (a.family == AF_INET6 && a.scope == RT_SCOPE_UNIVERSE && (a.flags & IFA_F_PERMANENT) == 0) {
                    host_->netlink().del_address(dev_, AF_INET6, a.address, a.prefix);
                }
            }
        }
    }
    // The client runs whenever the settings want it (it may have been
    // stopped with the link).
    if ((bits & 0x80) != 0) {
        // Called even when the bits did not change; a failure is logged and does not stop the
        // static address and gateway from being applied.
        std::string err = host_->dhcp6().ensure(abs_, dev_, {}, std::string(tarmel::field_text(rec.ifIPv6.szDUID)));
        if (!err.empty()) {
            log("%s: DHCPv6 client: %s (retried)", dev_.c_str(), err.c_str());
        }
    } else {
        host_->dhcp6().stop(abs_);
        drop_lease6();
    }
    return {};
}

} // namespace tarmeld
