// The daemon's ear on the kernel: an rtnetlink socket subscribed to link,
// IPv4/IPv6 address and route changes. It says which device changed, whether
// its carrier or administrative state moved, and when a link-local address
// passed duplicate address detection (the moment a DHCPv6 client can bind
// to it); what to do about it is the daemon's business.
#pragma once

#include <cstdint>
#include <vector>

struct mnl_socket;

namespace tarmeld {

struct KernelChange {
    int ifindex = 0;     // 0: every device (the socket lost messages)
    bool link = false;   // a link message (else an address or route)
    uint32_t flags = 0;  // link messages: IFF_* now
    // An IPv6 link-local address became usable (added or changed, not
    // tentative); also set when messages were lost.
    bool link_local_usable = false;
};

class KernelWatch {
public:
    KernelWatch();
    ~KernelWatch();
    KernelWatch(const KernelWatch &) = delete;
    KernelWatch &operator=(const KernelWatch &) = delete;
    bool ok() const { return nl_ != nullptr; }
    int fd() const;
    // Reads every message waiting (never blocks) into out.
    void drain(std::vector<KernelChange> &out);

private:
    struct mnl_socket *nl_ = nullptr;
};

} // namespace tarmeld
