// What spans the links, the manager's side: the DHCP client supervisors
// and the lease channel (a lease goes to the link whose client runs on its
// device), the kernel watch (a change goes to the links of its device), the
// resolver file merged from every link, and the host name the clients send.
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "kernel_state.hpp"
#include "manager.hpp"
#include "records.hpp"

namespace tarmeld {
namespace {

// A burst of kernel changes (a flush takes addresses one by one) is
// answered once it has been quiet this long.
constexpr auto RESTORE_SETTLE = std::chrono::milliseconds(20);

bool is_text(const char *field) { return static_cast<unsigned char>(field[0]) != TARMEL_TEXT_NOCHANGE; }

} // namespace

void Manager::net_start()
{
    for (DhcpClients *clients : {&dhcp_, &dhcp6_}) {
        for (const std::string &line : clients->end_recorded()) {
            log("%s", line.c_str());
        }
    }
    // dhclient -6 binds to the link-local address, which it can do only
    // once duplicate address detection has passed.
    // (The kernel watch says when one has: watch_kernel.)
    dhcp6_.set_start_condition([](const std::string &dev) {
        for (const auto &a : toolcommon::read_kernel_link(dev).addresses) {
            if (a.family == AF_INET6 && a.scope == RT_SCOPE_LINK &&
                (a.flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0) {
                return true;
            }
        }
        return false;
    });
    std::string err = leases_.open();
    if (!err.empty()) {
        log("DHCP leases cannot be taken: %s", err.c_str());
    }
}

void Manager::net_lease_ready()
{
    Lease lease;
    int conn = -1;
    while (leases_.receive(lease, conn)) {
        const bool taken = lease.v6() ? take_lease6(lease) : take_lease(lease);
        LeaseChannel::ack(conn, taken);
    }
}

void Manager::net_tick()
{
    auto line = [this](const std::string &text) { log("%s", text.c_str()); };
    // What the clients print is for the diagnostic log only, never for the
    // daemon's own output.
    auto output = [](const std::string &text) { debug(LOG_LEVEL, "tarmeld - %s\n", text.c_str()); };
    for (Link &l : links_) {
        if (l.present()) {
            l.renew_if_due();
        }
    }
    for (int abs : dhcp_.tick(line, output)) {
        if (abs >= 1 && abs <= TARMEL_MAX_IF && link(abs).take_fallback()) {
            update_resolver();
            write_status();
        }
    }
    dhcp6_.tick(line, output);
}

void Manager::net_stop()
{
    dhcp_.stop_all();
    dhcp6_.stop_all();
    // The policy rules and tables go with the daemon that keeps them.
    sync_policy(nl_, {});
}

Link *Manager::lease_owner(const std::string &dev, const DhcpClients &clients)
{
    Link *owner = nullptr;
    for (Link &l : links_) {
        if (l.present() && l.dev() == dev && clients.wanted(l.abs())) {
            owner = &l;
        }
    }
    return owner;
}

bool Manager::take_lease(const Lease &offered)
{
    Link *l = lease_owner(offered.dev, dhcp_);
    if (l == nullptr) {
        log("DHCP %s for %s ignored: no DHCP client of the mode runs there", offered.event.c_str(),
            offered.dev.c_str());
        return true;
    }
    if (l->take_lease(offered)) {
        update_resolver();
        write_status();
        guard_lans();
    }
    return !l->lease_refused();
}

bool Manager::take_lease6(const Lease &offered)
{
    Link *l = lease_owner(offered.dev, dhcp6_);
    if (l == nullptr) {
        log("DHCPv6 %s for %s ignored: no DHCPv6 client of the mode runs there", offered.event.c_str(),
            offered.dev.c_str());
        return true;
    }
    if (l->take_lease6(offered)) {
        update_resolver();
        guard_lans();
    }
    return !l->lease_refused();
}

std::vector<InterfaceNets> Manager::interface_nets() const
{
    std::vector<InterfaceNets> out;
    for (const Link &l : links_) {
        if (l.present()) {
            out.push_back({l.abs(), l.dev(), &l.in_force(), &l.lease4(), &l.lease6()});
        }
    }
    return out;
}

std::vector<HeldNet> Manager::nets_of_others(int abs_id) const
{
    return tarmeld::nets_of_others(abs_id, interface_nets());
}

void Manager::guard_lans()
{
    const std::vector<InterfaceNets> all = interface_nets();
    for (const InterfaceNets &i : all) {
        if ((i.record->ifIPv6.AutoConf & 0x40) == 0) {
            continue; // no advertisements taken there
        }
        for (const std::string &line : drop_overlapping_advertised(nl_, i.abs, i.dev, tarmeld::nets_of_others(i.abs, all))) {
            log("%s", line.c_str());
        }
    }
    const std::string err = sync_policy(nl_, policy_links(all));
    if (err != policy_fault_) {
        if (!err.empty()) {
            log("policy routing: %s", err.c_str());
        }
        policy_fault_ = err;
    }
}

void Manager::names_changed()
{
    update_resolver();
    const std::string host = own_hostname();
    for (Link &l : links_) {
        l.hostname_changed(host);
    }
}

void Manager::update_resolver()
{
    const TARMEL_GLBCONF &glb = glb_in_force_;
    std::string search;
    if (is_text(glb.szDomainName)) {
        search.assign(glb.szDomainName, strnlen(glb.szDomainName, sizeof glb.szDomainName));
    }
    bool domain_from_lease = false;
    std::vector<ResolverSource> sources;
    for (const Link &l : links_) {
        if (!l.present()) {
            continue;
        }
        if (!domain_from_lease) {
            if (std::optional<std::string> d = l.lease_search_domain()) {
                search = *d;
                domain_from_lease = true;
            }
        }
        sources.push_back(l.resolver_source());
    }
    std::string err = resolver_.write(sources, search, glb.u8V6DNSPref);
    if (!err.empty()) {
        log("resolver: %s", err.c_str());
    }
}

void Manager::watch_kernel()
{
    std::vector<KernelChange> changes;
    watch_.drain(changes);
    if (changes.empty()) {
        return;
    }
    for (const KernelChange &c : changes) {
        if (c.link_local_usable) {
            for (const std::string &line : dhcp6_.start_held()) {
                log("%s", line.c_str());
            }
            break;
        }
    }
    const auto due = Clock::now() + RESTORE_SETTLE;
    for (Link &l : links_) {
        l.kernel_changed(changes, due);
    }
    guard_lans();
}

int Manager::restore_wait_ms(int ms) const
{
    const auto now = Clock::now();
    for (const Link &l : links_) {
        ms = l.restore_wait_ms(ms, now);
    }
    return ms;
}

void Manager::restore_due()
{
    const auto now = Clock::now();
    for (Link &l : links_) {
        l.restore_if_due(now);
    }
}

} // namespace tarmeld
