// The DHCP clients' lease files of interface 1 (eth0): the DHCPv4 lease
// and the DHCPv6 one (read when eth0 holds a DHCPv6 address), both from
// the same input. Every text field read must end within its field.
#include <cstring>

#include "fuzz_target.hpp"
#include "sandbox.hpp"

namespace {

template <size_t N>
bool ends_in_field(const char (&field)[N])
{
    return std::memchr(field, '\0', N) != nullptr;
}

// A dynamic (not permanent) global address on eth0, as a DHCPv6 client
// leaves it, so that the DHCPv6 view goes on to the lease file.
void dhcpv6_address_once()
{
    static const bool done = [] {
        tarmel_test::run("sysctl -qw net.ipv6.conf.eth0.accept_dad=0; ip link set eth0 up; "
                         "ip -6 addr add 2001:db8:5::10/64 dev eth0 valid_lft 86400 preferred_lft 86400 2>/dev/null");
        return true;
    }();
    (void)done;
}

} // namespace

TARMEL_FUZZ_TARGET(lease)
{
    tarmel_fuzz::status_environment();
    dhcpv6_address_once();
    const std::string_view text = tarmel_fuzz::text_of(data, size);
    tarmel_fuzz::put_file("/tmp/eth0_dhcpinfo", text);
    tarmel_fuzz::put_file("/tmp/eth0_v6_dhcpinfo", text);

    TARMEL_V4DHCP v4;
    std::memset(&v4, 0x55, sizeof v4);
    if (murb_tarmel_ifconfv4_getdhcp(1, &v4) == TARMEL_OK) {
        for (const char *f : {v4.addr, v4.Netmask, v4.szGW, v4.szDNS1, v4.szDNS2, v4.szDNS3, v4.szServerID}) {
            TARMEL_FUZZ_CHECK("lease", std::memchr(f, '\0', TARMEL_V4_ADDR_LEN) != nullptr);
        }
        TARMEL_FUZZ_CHECK("lease", ends_in_field(v4.szDomain) && ends_in_field(v4.szHostname));
    }
    TARMEL_V6DHCP v6;
    std::memset(&v6, 0x55, sizeof v6);
    if (murb_tarmel_ifconfv6_getdhcp(1, &v6) == TARMEL_OK) {
        TARMEL_FUZZ_CHECK("lease", ends_in_field(v6.szDNS1) && ends_in_field(v6.szDNS2) && ends_in_field(v6.szDNS3));
        TARMEL_FUZZ_CHECK("lease", ends_in_field(v6.szDomain) && ends_in_field(v6.szDUID));
    }
    return 0;
}
