// Command-line values and record values of the tools.
#include "values.hpp"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "tarmel.h"
#include "tarmelsvc.h"

namespace toolcommon {
namespace {

// Value of a digit of base 10 or 16 (either case); -1 when c is none.
int digit_value(char c, int base) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

// ---- parsing -----------------------------------------------------------------

uint32_t parse_number(std::string_view text, uint32_t lo, uint32_t hi, const char *what, const std::string &allowed)
{
    auto bad = [&]() -> UsageError {
        return UsageError(std::string("bad ") + what + " '" + std::string(text) + "' (" +
                          (allowed.empty() ? "expected " + std::to_string(lo) + ".." + std::to_string(hi)
                                           : "allowed " + allowed) +
                          ")");
    };
    int base = 10;
    std::string_view digits = text;
    // The prefix counts only when something follows it. "0x" alone stays decimal and is refused at
    // its 'x', while "0x1F" leaves "1F" and gives 31.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    // Ten digits are enough for the largest uint32_t, 4294967295, and keep the sum far from
    // overflow: even ten hex digits stay below 2^40. Leading zeros count towards the ten.
    if (digits.empty() || digits.size() > 10) {
        throw bad();
    }
    unsigned long long v = 0;
    for (char c : digits) {
        int d = digit_value(c, base);
        if (d < 0) {
            throw bad();
        }
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    // Compared in 64 bits before the cast, so 4294967296 is refused instead of wrapping to 0. The
    // text in allowed changes only the message, not this range.
    if (v < lo || v > hi) {
        throw bad();
    }
    return static_cast<uint32_t>(v);
}

uint8_t parse_ifid(std::string_view text)
{
    return static_cast<uint8_t>(parse_number(text, 1, TARMEL_MAX_IF, "interface ID"));
}

bool is_ipv4(std::string_view text)
{
    // A string_view need not end in NUL, which inet_pton requires, hence the copy. The length test
    // leaves room for that NUL in a buffer of TARMEL_V4_ADDR_LEN.
    std::string s(text);
    struct in_addr a {};
    return s.size() < TARMEL_V4_ADDR_LEN && inet_pton(AF_INET, s.c_str(), &a) == 1;
}

bool is_ipv6(std::string_view text)
{
    std::string s(text);
    struct in6_addr a {};
    return s.size() < TARMEL_V6_ADDR_LEN && inet_pton(AF_INET6, s.c_str(), &a) == 1;
}

std::string parse_ipv4(std::string_view text, const char *what)
{
    if (!is_ipv4(text)) {
        throw UsageError(std::string("bad ") + what + " '" + std::string(text) + "' (expected an IPv4 address)");
    }
    return std::string(text);
}

std::string parse_ipv6(std::string_view text, const char *what)
{
    if (!is_ipv6(text)) {
        throw UsageError(std::string("bad ") + what + " '" + std::string(text) + "' (expected an IPv6 address)");
    }
    return std::string(text);
}

AddrPrefix parse_addr_prefix(std::string_view text, bool v6, const std::string &allowed_prefix)
{
    // Splits at the first slash. A second one stays in the tail and makes the prefix fail to
    // parse.
    size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        throw UsageError(std::string("bad address '") + std::string(text) + "' (expected ADDRESS/PREFIX)");
    }
    AddrPrefix r;
    r.addr = v6 ? parse_ipv6(text.substr(0, slash), "IPv6 address") : parse_ipv4(text.substr(0, slash), "IPv4 address");
    const std::string_view tail = text.substr(slash + 1);
    if (!v6 && tail.find('.') != std::string_view::npos) {
        // A dotted netmask in place of the prefix length.
        const int p = is_ipv4(tail) ? prefix_of(std::string(tail)) : -1;
        if (p < 0) {
            throw UsageError("bad netmask '" + std::string(tail) +
                             "' (expected a prefix length or a netmask of contiguous ones, such as 255.255.255.0)");
        }
        r.prefix = static_cast<uint32_t>(p);
        return r;
    }
    r.prefix = parse_number(tail, 0, v6 ? 128 : 32, "prefix length", allowed_prefix);
    return r;
}

std::string v6_static_prefix_refusal(uint32_t prefix)
{
    // Only 0 is judged here. A length above 128 is not noticed, so the range has to be checked
    // beforehand, as parse_addr_prefix does.
    if (prefix != 0) {
        return {};
    }
    return "IPv6 prefix length 0 is refused: it would put every IPv6 destination on-link (a ::/0 route on the "
           "device), so the gateway would never be used (allowed 1..128)";
}

std::string netmask_of_prefix(uint32_t prefix)
{
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined. 24 shifts by 8
    // to 0xFFFFFF00, printed as 255.255.255.0. The caller must keep prefix at 32 or below.
    uint32_t m = prefix == 0 ? 0 : (0xFFFFFFFFu << (32 - prefix));
    char buf[TARMEL_V4_ADDR_LEN];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", (m >> 24) & 0xFF, (m >> 16) & 0xFF, (m >> 8) & 0xFF, m & 0xFF);
    return buf;
}

void parse_mac(std::string_view text, uint8_t out[6])
{
    auto bad = [&]() -> UsageError {
        return UsageError("bad MAC address '" + std::string(text) + "' (expected xx:xx:xx:xx:xx:xx)");
    };
    // Bytes are collected here and copied at the end, so out is untouched when a later part is
    // refused.
    uint8_t mac[6] = {};
    size_t pos = 0;
    for (int i = 0; i < 6; ++i) {
        size_t end = text.find(':', pos);
        std::string_view part = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        // The first five parts must be followed by a colon and the sixth must not, which refuses
        // both five and seven parts. Parts of one digit pass: "0:1:2:a:b:c" becomes
        // 00:01:02:0a:0b:0c.
        if ((i < 5) != (end != std::string_view::npos) || part.empty() || part.size() > 2) {
            throw bad();
        }
        unsigned v = 0;
        for (char c : part) {
            int d = digit_value(c, 16);
            if (d < 0) {
                throw bad();
            }
            v = (v << 4) | static_cast<unsigned>(d);
        }
        mac[i] = static_cast<uint8_t>(v);
        pos = end == std::string_view::npos ? text.size() : end + 1;
    }
    std::memcpy(out, mac, 6);
}

// ---- addresses -----------------------------------------------------------------

std::string mac_text(const uint8_t mac[6])
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    return buf;
}

bool same_address(const std::string &a, const std::string &b)
{
    // Settled before the parsing below: "" and "::" are equal, and an empty form never equals a
    // real address.
    bool a_empty = empty_v4(a) || empty_v6(a), b_empty = empty_v4(b) || empty_v6(b);
    if (a_empty || b_empty) {
        return a_empty == b_empty;
    }
    struct in6_addr a6 {}, b6 {};
    // Comparing the binary forms makes "fe80::1" and "FE80:0::1" the same. Texts that do not both
    // parse in one family, such as an IPv4 and an IPv6 address, end at the plain text comparison.
    if (inet_pton(AF_INET6, a.c_str(), &a6) == 1 && inet_pton(AF_INET6, b.c_str(), &b6) == 1) {
        return std::memcmp(&a6, &b6, sizeof a6) == 0;
    }
    struct in_addr a4 {}, b4 {};
    if (inet_pton(AF_INET, a.c_str(), &a4) == 1 && inet_pton(AF_INET, b.c_str(), &b4) == 1) {
        return a4.s_addr == b4.s_addr;
    }
    return a == b;
}

bool empty_v4(const std::string &a)
{
    return a.empty() || a == "0.0.0.0";
}

bool empty_v6(const std::string &a)
{
    return a.empty() || a == "::";
}

int prefix_of(const std::string &netmask)
{
    struct in_addr m {};
    if (IsValidNetmask(netmask.c_str()) == 0 || inet_pton(AF_INET, netmask.c_str(), &m) != 1) {
        return -1;
    }
    return __builtin_popcount(ntohl(m.s_addr));
}

bool same_subnet(const std::string &a, const std::string &b, const std::string &netmask)
{
    int prefix = prefix_of(netmask);
    // The tests before the library call guard its arguments: a prefix of -1 would turn into 255 in
    // the cast to uint8_t.
    return prefix >= 0 && is_ipv4(a) && is_ipv4(b) &&
           murb_tarmel_checkAddrInSameSubnet(2, a.c_str(), b.c_str(), static_cast<uint8_t>(prefix)) != 0;
}

bool v4_gateway_usable(const std::string &addr, const std::string &gw, const std::string &netmask)
{
    return !empty_v4(addr) && !same_address(addr, gw) && IsValidAddress(2, gw.c_str(), netmask.c_str()) != 0 &&
           same_subnet(addr, gw, netmask);
}

} // namespace toolcommon
