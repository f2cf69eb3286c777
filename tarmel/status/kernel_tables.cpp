// Parsers of the kernel's address and route tables.
#include "status/kernel_tables.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "core/fd.hpp"
#include "core/text.hpp"

namespace tarmel::status {
namespace {

// The words of a line, at most N; false when the line holds another number.
template <size_t N>
bool split_exact(std::string_view line, std::array<std::string_view, N> &words, size_t min_words = N) noexcept
{
    size_t n = 0;
    for (;;) {
        std::string_view w = next_word(line);
        if (w.empty()) {
            break;
        }
        // Tested before the store, so one word too many refuses the line instead of writing past
        // the array: a seventh word on a six-column line returns false.
        if (n == N) {
            return false;
        }
        words[n++] = w;
    }
    // With the default min_words the count must be exactly N. The IPv4 route parser passes 8 with
    // N = 11, so 8 to 11 words are accepted there and the slots not filled stay empty.
    return n >= min_words;
}

} // namespace

int hex_digit(char c) noexcept
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

bool parse_dec_i32(std::string_view word, int32_t &out) noexcept
{
    bool negative = false;
    if (!word.empty() && (word.front() == '-' || word.front() == '+')) {
        negative = word.front() == '-';
        word.remove_prefix(1);
    }
    // Checked after the sign is taken off, so a lone "-" is refused and the sign does not count as
    // a digit. Ten digits cannot overflow the 64-bit sum below; leading zeros count towards the
    // ten.
    if (word.empty() || word.size() > 10) {
        return false;
    }
    int64_t v = 0;
    for (char c : word) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    // The sign is applied in 64 bits before the range check, so "-2147483648" is accepted while
    // "2147483648" is refused.
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX) {
        return false;
    }
    out = static_cast<int32_t>(v);
    return true;
}

bool skip_past_word(std::string_view &s, std::string_view word) noexcept
{
    for (;;) {
        std::string_view w = next_word(s);
        if (w.empty()) {
            return false;
        }
        if (w == word) {
            return true;
        }
    }
}

bool read_kernel_table(const char *path, std::string &out)
{
    return read_whole_file(path, out);
}

// A fixed set that does not depend on the locale. It includes the newline, so the word functions
// also run across line ends when given a text of several lines.
bool is_blank_char(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n';
}

std::string_view trim_blanks(std::string_view s) noexcept
{
    while (!s.empty() && is_blank_char(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && is_blank_char(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// Leading blanks are dropped first, so an empty result means s is used up; split_exact and
// skip_past_word end their loops on that. The word is a view into the caller's text, not a copy.
std::string_view next_word(std::string_view &s) noexcept
{
    while (!s.empty() && is_blank_char(s.front())) {
        s.remove_prefix(1);
    }
    size_t n = 0;
    while (n < s.size() && !is_blank_char(s[n])) {
        ++n;
    }
    std::string_view w = s.substr(0, n);
    s.remove_prefix(n);
    return w;
}

std::string_view last_word(std::string_view line) noexcept
{
    // Without this trim a trailing blank would stop the backward scan at once and give an empty
    // word.
    line = trim_blanks(line);
    size_t n = line.size();
    while (n > 0 && !is_blank_char(line[n - 1])) {
        --n;
    }
    return line.substr(n);
}

bool parse_hex_u32(std::string_view word, uint32_t &out) noexcept
{
    // Eight digits fill 32 bits exactly, so the shift below never pushes a digit out.
    if (word.empty() || word.size() > 8) {
        return false;
    }
    uint32_t v = 0;
    for (char c : word) {
        int d = hex_digit(c);
        if (d < 0) {
            return false;
        }
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    out = v;
    return true;
}

// Bytes are stored as they are read, so out may be partly overwritten when a later digit is bad.
bool parse_hex_v6(std::string_view word, V6Bytes &out) noexcept
{
    if (word.size() != 32) {
        return false;
    }
    for (size_t i = 0; i < 16; ++i) {
        int hi = hex_digit(word[2 * i]);
        int lo = hex_digit(word[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

bool parse_if_inet6_line(std::string_view line, Inet6Line &out) noexcept
{
    std::array<std::string_view, 6> w;
    if (!split_exact(line, w)) {
        return false;
    }
    // Filled locally and copied at the end, so out keeps its old value when any column is refused.
    Inet6Line r;
    // The prefix length is hexadecimal too: "40" is 64, and "80" is 128, the largest accepted.
    if (!parse_hex_v6(w[0], r.addr) || !parse_hex_u32(w[1], r.ifindex) || !parse_hex_u32(w[2], r.prefix_len) ||
        !parse_hex_u32(w[3], r.scope) || !parse_hex_u32(w[4], r.flags) || r.prefix_len > 128 ||
        r.scope > 0xffff) {
        return false;
    }
    // A view into the line, so the table text must outlive the parsed result.
    r.dev = w[5];
    out = r;
    return true;
}

bool parse_ipv6_route_line(std::string_view line, Ipv6RouteLine &out) noexcept
{
    std::array<std::string_view, 10> w;
    if (!split_exact(line, w)) {
        return false;
    }
    Ipv6RouteLine r;
    if (!parse_hex_v6(w[0], r.dst) || !parse_hex_u32(w[1], r.dst_len) || !parse_hex_v6(w[2], r.src) ||
        !parse_hex_u32(w[3], r.src_len) || !parse_hex_v6(w[4], r.next_hop) || !parse_hex_u32(w[5], r.metric) ||
        !parse_hex_u32(w[6], r.refcnt) || !parse_hex_u32(w[7], r.use) || !parse_hex_u32(w[8], r.flags) ||
        r.dst_len > 128 || r.src_len > 128) {
        return false;
    }
    r.dev = w[9];
    out = r;
    return true;
}

bool parse_ipv4_route_line(std::string_view line, Ipv4RouteLine &out) noexcept
{
    // Device, the seven columns read here, and MTU, window, IRTT.
    std::array<std::string_view, 11> w;
    if (!split_exact(line, w, 8)) {
        return false;
    }
    Ipv4RouteLine r;
    uint32_t dst = 0, gw = 0, mask = 0;
    if (!parse_hex_u32(w[1], dst) || !parse_hex_u32(w[2], gw) || !parse_hex_u32(w[3], r.flags) ||
        !parse_dec_i32(w[4], r.refcnt) || !parse_dec_i32(w[5], r.use) || !parse_dec_i32(w[6], r.metric) ||
        !parse_hex_u32(w[7], mask)) {
        return false;
    }
    r.dev = w[0];
    // Copying the word's memory keeps the address byte order: on a little-endian machine
    // "0100A8C0" is stored as C0 A8 00 01, which is 192.168.0.1.
    std::memcpy(r.dst.data(), &dst, 4);
    std::memcpy(r.gateway.data(), &gw, 4);
    std::memcpy(r.mask.data(), &mask, 4);
    out = r;
    return true;
}

void v6_text(const V6Bytes &addr, char *field, size_t size) noexcept
{
    char text[INET6_ADDRSTRLEN];
    if (::inet_ntop(AF_INET6, addr.data(), text, sizeof text) == nullptr) {
        text[0] = '\0';
    }
    copy_text({field, size}, text);
}

bool v6_bytes(const char *text, V6Bytes &out) noexcept
{
    // inet_pton returns 1 only for a valid address and 0 for other text, so "fe80::1/64" is
    // refused; the prefix has to be cut off beforehand.
    return text != nullptr && ::inet_pton(AF_INET6, text, out.data()) == 1;
}

bool is_zero(const V6Bytes &addr) noexcept
{
    for (uint8_t b : addr) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

} // namespace tarmel::status
