// The kernel's address and route tables: /proc/net/if_inet6,
// /proc/net/ipv6_route and /proc/net/route. One parser per table, shared by
// every view; tables are read whole, so a line of any length is seen whole.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tarmel::status {

inline constexpr const char *IF_INET6_PATH = "/proc/net/if_inet6";
inline constexpr const char *IPV6_ROUTE_PATH = "/proc/net/ipv6_route";
inline constexpr const char *IPV4_ROUTE_PATH = "/proc/net/route";

using V6Bytes = std::array<uint8_t, 16>;
using V4Bytes = std::array<uint8_t, 4>;

// Address flags of /proc/net/if_inet6.
inline constexpr uint32_t IFA_PERMANENT = 0x80;
inline constexpr uint32_t IFA_TENTATIVE = 0x40;
inline constexpr uint32_t IFA_DEPRECATED = 0x20;
inline constexpr uint32_t IFA_DADFAILED = 0x08;
inline constexpr uint32_t IFA_OPTIMISTIC = 0x04;
// Scope bit of a link-local address.
inline constexpr uint32_t SCOPE_LINK = 0x20;

// Whole content of a kernel table; false when it cannot be opened or read.
bool read_kernel_table(const char *path, std::string &out);

// Calls fn(line) for each line of text (without its line end; a last line
// without one counts too). fn returns false to stop.
template <class Fn>
void for_each_line(std::string_view text, Fn &&fn)
{
    while (!text.empty()) {
        size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!fn(line)) {
            return;
        }
    }
}

// Whitespace-separated words.
bool is_blank_char(char c) noexcept;
std::string_view trim_blanks(std::string_view s) noexcept;
// Next word of s (s advances past it); "" at the end.
std::string_view next_word(std::string_view &s) noexcept;
// The last word of a line ("" for a blank line).
std::string_view last_word(std::string_view line) noexcept;
// Advance s past the next word equal to word; false when none follows (s is
// then used up).
bool skip_past_word(std::string_view &s, std::string_view word) noexcept;

// Value of a hexadecimal digit, -1 for any other character.
int hex_digit(char c) noexcept;
// "-12", "+7", "300": a whole word of an optional sign and 1..10 decimal
// digits whose value fits an int32_t.
bool parse_dec_i32(std::string_view word, int32_t &out) noexcept;
// "0a": a whole word of 1..8 hexadecimal digits.
bool parse_hex_u32(std::string_view word, uint32_t &out) noexcept;
// 32 hexadecimal digits, the address bytes in order.
bool parse_hex_v6(std::string_view word, V6Bytes &out) noexcept;

// One line of /proc/net/if_inet6:
//   address(32 hex) ifindex prefix-length scope flags device
struct Inet6Line {
    V6Bytes addr{};
    uint32_t ifindex = 0;
    uint32_t prefix_len = 0; // 0..128
    uint32_t scope = 0;      // 0..0xffff
    uint32_t flags = 0;
    std::string_view dev;
};
bool parse_if_inet6_line(std::string_view line, Inet6Line &out) noexcept;

// One line of /proc/net/ipv6_route:
//   dst(32 hex) dst-len src(32 hex) src-len next-hop(32 hex) metric refcnt use flags device
struct Ipv6RouteLine {
    V6Bytes dst{};
    uint32_t dst_len = 0; // 0..128
    V6Bytes src{};
    uint32_t src_len = 0;
    V6Bytes next_hop{};
    uint32_t metric = 0;
    uint32_t refcnt = 0;
    uint32_t use = 0;
    uint32_t flags = 0;
    std::string_view dev;
};
bool parse_ipv6_route_line(std::string_view line, Ipv6RouteLine &out) noexcept;

// One route line of /proc/net/route (not the header line, which starts
// with 'I'): device, then destination, gateway, flags (hex), reference
// count, use, metric (decimal), mask (hex); later columns are not read.
// The hexadecimal address words are the host-order values of network-order
// words, so their bytes in memory are the address bytes.
struct Ipv4RouteLine {
    std::string_view dev;
    V4Bytes dst{};
    V4Bytes gateway{};
    uint32_t flags = 0;
    int32_t refcnt = 0;
    int32_t use = 0;
    int32_t metric = 0;
    V4Bytes mask{};
};
bool parse_ipv4_route_line(std::string_view line, Ipv4RouteLine &out) noexcept;

// Walk the lines of a table: a line for which skip(line) holds is passed
// over unparsed, every other one is parsed into a Line and handed to
// fn(const Line&), which returns false to stop. Returns false when a line
// does not parse (the walk stops there).
template <class Line, class Skip, class Parse, class Fn>
bool for_each_parsed_line(std::string_view table, Skip skip, Parse parse, Fn &&fn)
{
    bool ok = true;
    for_each_line(table, [&](std::string_view line) {
        if (skip(line)) {
            return true;
        }
        Line parsed;
        if (!parse(line, parsed)) {
            ok = false;
            return false;
        }
        return fn(static_cast<const Line &>(parsed));
    });
    return ok;
}

// Walk the lines of a table that belong to device dev: a line belongs to it
// when its last word (the device column) is exactly dev, so eth1 never takes
// the lines of eth10. Lines of other devices and blank lines are passed
// over unparsed. fn(const Line&) returns false to stop. Returns false when
// a line of dev does not parse (the walk stops there).
template <class Line, class Parse, class Fn>
bool for_each_line_of(std::string_view table, std::string_view dev, Parse parse, Fn &&fn)
{
    return for_each_parsed_line<Line>(
        table, [dev](std::string_view line) { return dev.empty() || last_word(line) != dev; }, parse,
        std::forward<Fn>(fn));
}

template <class Fn>
bool for_each_inet6_of(std::string_view table, std::string_view dev, Fn &&fn)
{
    return for_each_line_of<Inet6Line>(table, dev, parse_if_inet6_line, std::forward<Fn>(fn));
}

template <class Fn>
bool for_each_route6_of(std::string_view table, std::string_view dev, Fn &&fn)
{
    return for_each_line_of<Ipv6RouteLine>(table, dev, parse_ipv6_route_line, std::forward<Fn>(fn));
}

// Every route line of /proc/net/ipv6_route, whatever the device. Blank
// lines are passed over; false when a line does not parse.
template <class Fn>
bool for_each_route6(std::string_view table, Fn &&fn)
{
    return for_each_parsed_line<Ipv6RouteLine>(
        table, [](std::string_view line) { return trim_blanks(line).empty(); }, parse_ipv6_route_line,
        std::forward<Fn>(fn));
}

// Every route line of /proc/net/route (the header line and blank lines are
// passed over); false when a line does not parse.
template <class Fn>
bool for_each_route4(std::string_view table, Fn &&fn)
{
    return for_each_parsed_line<Ipv4RouteLine>(
        table, [](std::string_view line) { return trim_blanks(line).empty() || line.front() == 'I'; },
        parse_ipv4_route_line, std::forward<Fn>(fn));
}

// Canonical text of a binary IPv6 address into a 46-byte (or larger) field.
void v6_text(const V6Bytes &addr, char *field, size_t size) noexcept;
// Binary form of an IPv6 text; false when it is none.
bool v6_bytes(const char *text, V6Bytes &out) noexcept;
bool is_zero(const V6Bytes &addr) noexcept;

} // namespace tarmel::status
