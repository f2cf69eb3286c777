// Value validators; each returns 1 for a valid value and 0 otherwise. The
// acceptance rule of each is written beside its declaration in tarmelsvc.h.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <string_view>

#include "tarmelsvc.h"

namespace tarmelsvc {
namespace {

// Judges network settings by form and range alone, from address and name texts to MAC bytes and
// small numbers; nothing is looked up and no state is kept between calls. IsValidAddress hands the
// text to a helper for its family, and the IPv4 helper shares parse_netmask with IsValidNetmask,
// so both accept the same masks. Host and domain names share valid_labels but differ on empty and
// all-numeric texts. Address and name pointers are tested for null before a helper reads them,
// while parse_netmask tests its own.
constexpr size_t NAME_TEXT_MAX = 63; // host and domain names, in all
constexpr size_t LABEL_MAX = 63;
constexpr size_t IPV6_TEXT_MAX = 45;

bool label_byte(char c) noexcept
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// Dot-separated labels of 1..63 bytes of [A-Za-z0-9-], none starting or
// ending with '-'; no empty label (so no leading, trailing or double dot).
bool valid_labels(std::string_view text) noexcept
{
    if (text.empty() || text.size() > NAME_TEXT_MAX) {
        return false;
    }
    size_t start = 0;
    // Equality matters: for "a." start becomes 2, the text's size, and this extra pass finds the
    // empty last label and rejects it.
    while (start <= text.size()) {
        size_t dot = text.find('.', start);
        size_t end = dot == std::string_view::npos ? text.size() : dot;
        std::string_view label = text.substr(start, end - start);
        if (label.empty() || label.size() > LABEL_MAX || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (char c : label) {
            if (!label_byte(c)) {
                return false;
            }
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        start = dot + 1;
    }
    return false;
}

// The netmask in host order when the text is a valid netmask.
bool parse_netmask(const char *text, uint32_t &mask) noexcept
{
    struct in_addr a {};
    if (text == nullptr || inet_pton(AF_INET, text, &a) != 1) {
        return false;
    }
    uint32_t m = ntohl(a.s_addr);
    uint32_t inverse = ~m;
    if (m == 0 || (inverse & (inverse + 1)) != 0) {
        return false;
    }
    mask = m;
    return true;
}

bool valid_ipv4(const char *text, const char *netmask) noexcept
{
    struct in_addr a {};
    if (inet_pton(AF_INET, text, &a) != 1) {
        return false;
    }
    uint32_t v = ntohl(a.s_addr);
    // Must come before the range test, which would reject it for its first byte.
    if (v == 0) {
        return true; // "0.0.0.0": the empty address
    }
    uint8_t first = static_cast<uint8_t>(v >> 24);
    if (first == 0 || first == 127 || first >= 224) {
        return false; // "this network" 0/8, loopback, multicast, class E and broadcast
    }
    uint32_t mask = 0;
    // A null or invalid netmask skips the host-part test; it does not make the address invalid.
    if (netmask != nullptr && parse_netmask(netmask, mask)) {
        uint32_t host = v & ~mask;
        bool point_to_point = ~mask <= 1; // /31 and /32 have no network or broadcast address
        if (!point_to_point && (host == 0 || host == ~mask)) {
            return false;
        }
    }
    return true;
}

bool valid_ipv6(const char *text) noexcept
{
    if (std::strlen(text) > IPV6_TEXT_MAX) {
        return false;
    }
    struct in6_addr a {};
    if (inet_pton(AF_INET6, text, &a) != 1) {
        return false;
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&a)) {
        return true; // "::": the empty address
    }
    return !IN6_IS_ADDR_LOOPBACK(&a) && !IN6_IS_ADDR_MULTICAST(&a);
}

} // namespace
} // namespace tarmelsvc

using namespace tarmelsvc;

extern "C" {

int IsValidAddress(int family, const char *address, const char *netmask)
{
    if (address == nullptr) {
        return 0;
    }
    if (family == AF_INET) {
        return valid_ipv4(address, netmask) ? 1 : 0;
    }
    if (family == AF_INET6) {
        return valid_ipv6(address) ? 1 : 0;
    }
    return 0;
}

int IsValidNetmask(const char *netmask)
{
    uint32_t mask = 0;
    return parse_netmask(netmask, mask) ? 1 : 0;
}

int IsValidHostname(const char *hostname)
{
    if (hostname == nullptr) {
        return 0;
    }
    // The cap stops the scan at 64 bytes, already one too many for valid_labels, so a longer name
    // is refused without being read to its end.
    size_t n = ::strnlen(hostname, NAME_TEXT_MAX + 1);
    std::string_view text(hostname, n);
    if (!valid_labels(text)) {
        return 0;
    }
    return text.find_first_not_of("0123456789.") == std::string_view::npos ? 0 : 1;
}

int IsValidDomain(const char *domain)
{
    if (domain == nullptr) {
        return 0;
    }
    if (domain[0] == '\0') {
        return 1;
    }
    return valid_labels(std::string_view(domain, ::strnlen(domain, NAME_TEXT_MAX + 1))) ? 1 : 0;
}

int IsValidMacAddress(const uint8_t *mac)
{
    if (mac == nullptr) {
        return 0;
    }
    static const uint8_t clear[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    static const uint8_t zero[6] = {0, 0, 0, 0, 0, 0};
    // All-ones has the group bit set, so it must be accepted before the test below.
    if (std::memcmp(mac, clear, 6) == 0) {
        return 1;
    }
    // The low bit of the first byte marks a group address, so 01:00:5e:00:00:01 is refused.
    return ((mac[0] & 0x01) == 0 && std::memcmp(mac, zero, 6) != 0) ? 1 : 0;
}

int IsValidMtu(uint16_t mtu, uint16_t minimum)
{
    return (mtu >= minimum && mtu <= 1500) ? 1 : 0;
}

int IsValidNetSpeed(int8_t speed)
{
    return (speed == 1 || speed == 2 || speed == 4 || speed == 8 || speed == 16) ? 1 : 0;
}

int IsValidNetDuplex(int8_t duplex)
{
    return (duplex == 1 || duplex == 2) ? 1 : 0;
}

int IsValidYesNo(int8_t value)
{
    return (value == 1 || value == 2) ? 1 : 0;
}

int IsValidVLanId(int16_t id)
{
    // 802.1Q reserves 0 and 4095.
    return (id >= 1 && id <= 4094) ? 1 : 0;
}

int IsValidVLanPriority(int8_t priority)
{
    return (priority >= 0 && priority <= 7) ? 1 : 0;
}

int IsValidPrefix(uint8_t prefix)
{
    return prefix <= 128 ? 1 : 0;
}

int IsValidRoutePrefix(uint8_t prefix)
{
    return prefix <= 128 ? 1 : 0;
}

int IsValidServicePort(uint32_t port, uint32_t service)
{
    // The port arrives in 32 bits, so 65536 fails here instead of wrapping to 0.
    return (service <= 24 && port >= 1 && port <= 65535) ? 1 : 0;
}

} // extern "C"
