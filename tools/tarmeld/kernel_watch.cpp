/*
 * Turns rtnetlink notifications into KernelChange records. The constructor opens a non-blocking
 * socket and joins the multicast groups; if either step fails nl_ stays null, which fd(), drain()
 * and the destructor check for. drain() reads datagrams until none is left or its budget is spent,
 * and appends to the caller's vector without clearing it.
 */
#include "kernel_watch.hpp"

#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <net/if.h>

#include <cerrno>
#include <cstring>

namespace tarmeld {
namespace {

constexpr unsigned GROUPS = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE |
                            RTMGRP_IPV6_ROUTE;
// A burst of changes (a flush of many addresses) fits in the socket.
constexpr int RECEIVE_BUFFER = 1 << 20;
// Messages read per drain: what a peer sends beyond this waits for the
// next turn of the loop.
constexpr int READS_PER_DRAIN = 64;

// Returns 0 when the message has no RTA_OIF, as for a multipath route, which nests its devices in
// another attribute.
int route_oif(const struct nlmsghdr *nlh)
{
    const auto *rt = static_cast<const struct rtmsg *>(mnl_nlmsg_get_payload(nlh));
    int oif = 0;
    int len = static_cast<int>(RTM_PAYLOAD(nlh));
    for (auto *rta = RTM_RTA(rt); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
        if (rta->rta_type == RTA_OIF && RTA_PAYLOAD(rta) >= sizeof(int)) {
            std::memcpy(&oif, RTA_DATA(rta), sizeof oif);
        }
    }
    return oif;
}

// ifa_flags has only 8 bits; the IFA_FLAGS attribute carries all 32 and replaces it when present.
uint32_t address_flags(const struct nlmsghdr *nlh)
{
    const auto *ifa = static_cast<const struct ifaddrmsg *>(mnl_nlmsg_get_payload(nlh));
    uint32_t flags = ifa->ifa_flags;
    int len = static_cast<int>(IFA_PAYLOAD(nlh));
    for (auto *rta = IFA_RTA(ifa); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
        if (rta->rta_type == IFA_FLAGS && RTA_PAYLOAD(rta) >= sizeof(uint32_t)) {
            std::memcpy(&flags, RTA_DATA(rta), sizeof flags);
        }
    }
    return flags;
}

} // namespace

KernelWatch::KernelWatch()
{
    // SOCK_NONBLOCK is what lets the loop in drain() end with EAGAIN instead of waiting for the
    // next change.
    nl_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (nl_ == nullptr) {
        return;
    }
    // Only a request: the kernel caps it at its own limit, and a smaller buffer makes the ENOBUFS
    // case in drain() more likely.
    int size = RECEIVE_BUFFER;
    ::setsockopt(mnl_socket_get_fd(nl_), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (mnl_socket_bind(nl_, GROUPS, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(nl_);
        nl_ = nullptr;
    }
}

KernelWatch::~KernelWatch()
{
    if (nl_ != nullptr) {
        mnl_socket_close(nl_);
    }
}

int KernelWatch::fd() const
{
    return nl_ != nullptr ? mnl_socket_get_fd(nl_) : -1;
}

void KernelWatch::drain(std::vector<KernelChange> &out)
{
    if (nl_ == nullptr) {
        return;
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    for (int i = 0; i < READS_PER_DRAIN; ++i) {
        ssize_t n = mnl_socket_recvfrom(nl_, buf, sizeof buf);
        if (n < 0) {
            if (errno == ENOBUFS) {
                // Here flags is 0 because nothing is known, not because a device is down; ifindex
                // 0 has to be tested before flags is used. Reading goes on, as messages may still
                // be queued behind the error.
                out.push_back({0, true, 0, true}); // messages were lost: look at every device
                continue;
            }
            return; // EAGAIN: nothing more
        }
        int len = static_cast<int>(n);
        // One datagram can hold several messages; mnl_nlmsg_next() lowers len as it steps.
        for (auto *nlh = reinterpret_cast<const struct nlmsghdr *>(buf); mnl_nlmsg_ok(nlh, len);
             nlh = mnl_nlmsg_next(nlh, &len)) {
            switch (nlh->nlmsg_type) {
            case RTM_NEWLINK:
            case RTM_DELLINK: {
                const auto *ifi = static_cast<const struct ifinfomsg *>(mnl_nlmsg_get_payload(nlh));
                // A removed link gives the same kind of record as a changed one; the caller can't
                // tell them apart from it.
                out.push_back({ifi->ifi_index, true, ifi->ifi_flags});
                break;
            }
            case RTM_NEWADDR:
            case RTM_DELADDR: {
                const auto *ifa = static_cast<const struct ifaddrmsg *>(mnl_nlmsg_get_payload(nlh));
                // A new fe80:: address is typically announced as tentative first, giving false,
                // and again once the flag is cleared, giving true. A removal or an IPv4 address
                // gives false.
                const bool usable = nlh->nlmsg_type == RTM_NEWADDR && ifa->ifa_family == AF_INET6 &&
                                    ifa->ifa_scope == RT_SCOPE_LINK &&
                                    (address_flags(nlh) & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0;
                out.push_back({static_cast<int>(ifa->ifa_index), false, 0, usable});
                break;
            }
            case RTM_NEWROUTE:
            case RTM_DELROUTE: {
                int oif = route_oif(nlh);
                // A record with index 0 would mean every device, so a route without an output
                // device is passed over.
                if (oif != 0) {
                    out.push_back({oif, false, 0});
                }
                break;
            }
            default:
                break;
            }
        }
    }
}

} // namespace tarmeld
