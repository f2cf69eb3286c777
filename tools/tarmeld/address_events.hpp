// IPv6 address events from the kernel (rtnetlink RTMGRP_IPV6_IFADDR): tells
// the daemon when a device's link-local address has passed duplicate
// address detection, the moment a DHCPv6 client can bind to it.
#pragma once

#include <string>
#include <vector>

struct mnl_socket;

namespace tarmeld {

class AddressEvents {
public:
    AddressEvents();
    ~AddressEvents();
    AddressEvents(const AddressEvents &) = delete;
    AddressEvents &operator=(const AddressEvents &) = delete;

    // -1 when the socket could not be opened.
    int fd() const;
    // Read what is queued (never blocks); true when a link-local address
    // became usable (added or changed, not tentative) on some device.
    bool link_local_usable();

private:
    struct mnl_socket *nl_ = nullptr;
};

} // namespace tarmeld
