// The DHCP client's event hook and the channel that hands its leases to the
// daemon. udhcpc runs tarmeld itself as its script (with TARMELD_DHCP_HOOK
// set in its environment); the hook writes the lease file the library's
// DHCP view reads and passes the lease to the daemon, which alone changes
// the kernel's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarmeld {

constexpr const char *DHCP_HOOK_ENV = "TARMELD_DHCP_HOOK";
constexpr const char *LEASE_SOCKET_PATH = "/run/tarmel/dhcp.sock";

struct Lease {
    std::string event; // "bound", "renew", "deconfig", "leasefail", "nak"
    std::string dev;
    std::string ip;
    std::string subnet;
    std::string router;
    std::string dns[3];
    std::string domain;
    std::string hostname;
    std::string serverid;
    uint32_t lease_s = 0;

    bool holds_address() const { return event == "bound" || event == "renew"; }
};

std::string encode_lease(const Lease &l);
// false when the text is not a lease message.
bool decode_lease(std::string_view text, Lease &out);

// The lease file path for a device ("/tmp/DEV_dhcpinfo").
std::string lease_file_path(const std::string &dev);

// Hook mode: the client's event in argv[1], the lease in the environment.
// Returns the process exit status.
int run_dhcp_hook(const char *event);

// The daemon's end: a root-only socket. Accepted connections whose peer is
// not uid 0 are closed unread.
class LeaseChannel {
public:
    LeaseChannel() = default;
    ~LeaseChannel();
    LeaseChannel(const LeaseChannel &) = delete;
    LeaseChannel &operator=(const LeaseChannel &) = delete;

    // Empty on success, else why the socket could not be made.
    std::string open();
    int fd() const { return fd_; }
    // Accept one hook connection and read its lease; false when there was
    // none or it was refused. The hook waits for ack() before it returns.
    bool receive(Lease &out, int &conn);
    static void ack(int conn);

private:
    int fd_ = -1;
};

} // namespace tarmeld
