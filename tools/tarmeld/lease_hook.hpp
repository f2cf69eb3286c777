// The DHCP clients' event hook and the channel that hands their leases to
// the daemon. udhcpc and dhclient -6 run tarmeld itself as their script,
// through a link named tarmeld-dhcp-hook (dhclient gives its script an
// environment of its own, so the name is what tells the hook mode); the hook
// writes the lease file the library's DHCP views read and passes the lease
// to the daemon, which alone changes the kernel's state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarmeld {

constexpr const char *DHCP_HOOK_NAME = "tarmeld-dhcp-hook";
constexpr const char *DHCP_HOOK_LINK = "/run/tarmel/tarmeld-dhcp-hook";
constexpr const char *LEASE_SOCKET_PATH = "/run/tarmel/dhcp.sock";
// The daemon's answer to a lease handed over: one byte.
constexpr char LEASE_TAKEN = 1;
constexpr char LEASE_REFUSED = 2;

struct Lease {
    // IPv4: "bound", "renew", "deconfig", "leasefail", "nak";
    // DHCPv6: "bound6", "deconfig6".
    std::string event;
    std::string dev;
    std::string ip;
    std::string subnet; // IPv4 netmask; the prefix length for DHCPv6
    std::string router;
    std::string dns[3];
    std::string domain;
    std::string hostname;
    std::string serverid;
    uint32_t lease_s = 0;

    bool holds_address() const { return event == "bound" || event == "renew" || event == "bound6"; }
    bool v6() const { return !event.empty() && event.back() == '6'; }
};

std::string encode_lease(const Lease &l);
// false when the text is not a lease message.
bool decode_lease(std::string_view text, Lease &out);

// The lease file paths of a device ("/tmp/DEV_dhcpinfo", "/tmp/DEV_v6_dhcpinfo").
std::string lease_file_path(const std::string &dev);
std::string lease6_file_path(const std::string &dev);
// Where the daemon tells the DHCPv6 hook the DUID in use on dev (as text).
std::string dhcp6_duid_path(const std::string &dev);

// Hook mode of udhcpc: the event in argv[1], the lease in the environment.
// Returns the process exit status.
int run_dhcp_hook(const char *event);
// Hook mode of dhclient -6: the event and the lease in the environment.
int run_dhcp6_hook();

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
    // none or it was refused. The hook waits for ack() before it returns;
    // for a lease refused it puts the lease file it wrote before back.
    bool receive(Lease &out, int &conn);
    static void ack(int conn, bool taken = true);

private:
    int fd_ = -1;
};

} // namespace tarmeld
