/*
 * Turns the kernel's IPv6 address messages into a single yes or no. The constructor subscribes a
 * non-blocking netlink socket, whose descriptor is meant for a poll loop. A read drains the socket
 * and passes the messages to one callback, which raises a shared flag.
 */
#include "address_events.hpp"

#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>

namespace tarmeld {
namespace {

// Sets the flag behind data but never clears it, so one match among many messages is enough.
int addr_cb(const struct nlmsghdr *nlh, void *data)
{
    if (nlh->nlmsg_type != RTM_NEWADDR) {
        return MNL_CB_OK;
    }
    const auto *ifa = static_cast<const struct ifaddrmsg *>(mnl_nlmsg_get_payload(nlh));
    // The header field holds eight bits; an IFA_FLAGS attribute, if present, carries all 32 and
    // replaces it.
    uint32_t flags = ifa->ifa_flags;
    mnl_attr_parse(
        nlh, sizeof(*ifa),
        [](const struct nlattr *attr, void *f) {
            if (mnl_attr_get_type(attr) == IFA_FLAGS && mnl_attr_validate(attr, MNL_TYPE_U32) >= 0) {
                *static_cast<uint32_t *>(f) = mnl_attr_get_u32(attr);
            }
            return MNL_CB_OK;
        },
        &flags);
    if (ifa->ifa_family == AF_INET6 && ifa->ifa_scope == RT_SCOPE_LINK &&
        (flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) == 0) {
        *static_cast<bool *>(data) = true;
    }
    return MNL_CB_OK;
}

} // namespace

AddressEvents::AddressEvents()
{
    nl_ = mnl_socket_open2(NETLINK_ROUTE, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (nl_ != nullptr && mnl_socket_bind(nl_, RTMGRP_IPV6_IFADDR, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(nl_);
        nl_ = nullptr;
    }
}

AddressEvents::~AddressEvents()
{
    if (nl_ != nullptr) {
        mnl_socket_close(nl_);
    }
}

int AddressEvents::fd() const { return nl_ != nullptr ? mnl_socket_get_fd(nl_) : -1; }

bool AddressEvents::link_local_usable()
{
    bool usable = false;
    if (nl_ == nullptr) {
        return false;
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(nl_, buf, sizeof buf);
        if (n < 0 && errno == ENOBUFS) {
            usable = true; // events were lost: look again
            continue;
        }
        // An empty queue gives -1 with EAGAIN and ends the loop here.
        if (n <= 0) {
            break;
        }
        mnl_cb_run(buf, static_cast<size_t>(n), 0, 0, addr_cb, &usable);
    }
    return usable;
}

} // namespace tarmeld
