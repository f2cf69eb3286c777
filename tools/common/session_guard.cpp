/*
 * Finds which interface carries a session and tells whether a request changes settings the session
 * may depend on. ssh_session takes the local address from the connection text and gives it to
 * session_on, which goes through the interface records and asks device_holds about each device.
 * touches_session looks at a request alone, so the caller must combine it with the interface
 * found.
 */
#include "session_guard.hpp"

#include <arpa/inet.h>

#include <cstring>
#include <sstream>

#include "kernel_state.hpp"
#include "values.hpp"

namespace toolcommon {
namespace {

template <class T> bool differs(const T &a, const T &b)
{
    return std::memcmp(&a, &b, sizeof a) != 0;
}

} // namespace

bool device_holds(const std::string &device, std::string address)
{
    // An IPv4 peer on an IPv6 socket shows up in mapped form; without its seven-character prefix
    // the address can match the kernel's IPv4 entry. The dot test leaves the purely hexadecimal
    // form alone.
    if (address.rfind("::ffff:", 0) == 0 && address.find('.') != std::string::npos) {
        address = address.substr(7);
    }
    if (const size_t zone = address.find('%'); zone != std::string::npos) {
        address.resize(zone);
    }
    const KernelLink k = read_kernel_link(device);
    for (const KernelAddress &a : k.addresses) {
        if (same_address(a.address, address)) {
            return true;
        }
    }
    return false;
}

SessionLine session_on(const std::string &local_address)
{
    SessionLine s;
    s.address = local_address;
    // The zone, as in "%eth0", is cut off only for this test. For text that is no address the
    // interface stays unset.
    if (!is_ipv4(local_address) && !is_ipv6(local_address.substr(0, local_address.find('%')))) {
        return s;
    }
    for (int id = 1; id <= TARMEL_MAX_IF; ++id) {
        TARMEL_IFCONF r {};
        if (murb_tarmel_ifconfget(static_cast<uint8_t>(id), &r) != TARMEL_OK) {
            continue;
        }
        const std::string dev = field(r.szDevName);
        if (!dev.empty() && device_holds(dev, local_address)) {
            s.interface = id;
            break;
        }
    }
    return s;
}

SessionLine ssh_session(const char *ssh_connection)
{
    if (ssh_connection == nullptr) {
        return {};
    }
    // Reads at most 256 bytes. SSH lists the client's address and port before the server's, so the
    // third word is the local address.
    std::istringstream words(std::string(ssh_connection, strnlen(ssh_connection, 256)));
    std::string client, client_port, local;
    if (!(words >> client >> client_port >> local)) {
        return {};
    }
    return session_on(local);
}

// Compares the request with a freshly initialised one, where every field is marked unchanged. If
// that pattern cannot be made, the answer is true, the cautious side. DNS servers, MTU and link
// speed are not compared.
bool touches_session(const TARMEL_IFCONF &request)
{
    TARMEL_IFCONF same {};
    uint16_t size = sizeof same;
    if (murb_tarmel_ifconfdatainit(&same, &size) != TARMEL_OK) {
        return true;
    }
    const TARMEL_IFCONF &r = request;
    return r.u8IfEnabled != same.u8IfEnabled || differs(r.ifVlan, same.ifVlan) ||
           r.ifIPv4.u8Enabled != same.ifIPv4.u8Enabled || r.ifIPv4.DHCP != same.ifIPv4.DHCP ||
           r.ifIPv4.DHCPMask != same.ifIPv4.DHCPMask || differs(r.ifIPv4.addr, same.ifIPv4.addr) ||
           differs(r.ifIPv4.Netmask, same.ifIPv4.Netmask) || differs(r.ifIPv4.szGW, same.ifIPv4.szGW) ||
           r.ifIPv6.u8Enabled != same.ifIPv6.u8Enabled || r.ifIPv6.AutoConf != same.ifIPv6.AutoConf ||
           r.ifIPv6.AutoConfMask != same.ifIPv6.AutoConfMask || differs(r.ifIPv6.szGW, same.ifIPv6.szGW) ||
           differs(r.ifIPv6_static, same.ifIPv6_static) || differs(r.ifIPv6_dhcp, same.ifIPv6_dhcp);
}

} // namespace toolcommon
