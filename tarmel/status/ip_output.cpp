// Parsers of the `ip` outputs the views read.
#include "status/ip_output.hpp"

#include <cstring>
#include <vector>

#include "core/process.hpp"
#include "core/text.hpp"
#include "status/status_internal.hpp"

namespace tarmel::status {
namespace {

// parse_seconds refuses a negative count, so -1 in a lifetime comes only from "forever" or from an
// address that is not dynamic, where parse_inet6_line writes the same -1 itself.
constexpr int32_t LIFETIME_INFINITE = -1;

std::string_view skip_leading_blanks(std::string_view s) noexcept
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    return s;
}

// "3600sec" (or "-1sec"): a decimal number of seconds, no '+' sign; or
// "forever", an infinite lifetime (the kernel's 0xffffffff), given as -1 as
// for an address without lifetimes.
bool parse_seconds(std::string_view word, int32_t &out) noexcept
{
    constexpr std::string_view SEC = "sec";
    constexpr std::string_view FOREVER = "forever";
    if (word == FOREVER) {
        out = LIFETIME_INFINITE;
        return true;
    }
    // Using <= also turns down a bare "sec" and an empty word, so at least one character is left
    // for word.front() below.
    if (word.size() <= SEC.size() || word.substr(word.size() - SEC.size()) != SEC) {
        return false;
    }
    word.remove_suffix(SEC.size());
    int32_t value = 0;
    if (word.front() == '+' || !parse_dec_i32(word, value) || value < 0) {
        return false;
    }
    out = value;
    return true;
}

// An entry with nothing read yet: zeroed, szAddr and szGW "::".
void prepare_addr_entry(TARMEL_V6ADDRINFO &e) noexcept
{
    std::memset(&e, 0, sizeof e);
    copy_text(e.szAddr, "::");
    copy_text(e.szGW, "::");
}

// An inet6 line (after its first word): "ADDR/LEN ... scope NAME FLAGS...".
bool parse_inet6_line(std::string_view rest, const TARMEL_V6ADDR *static_addr, const GatewayLookup &gateway,
                      TARMEL_V6ADDRINFO &e, bool &dynamic)
{
    if (rest.empty() || rest.front() != ' ') {
        return false;
    }
    rest.remove_prefix(1);
    // The slash position is the length of the address text; a text of TARMEL_V6_ADDR_LEN or more
    // is refused before it is copied.
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash >= TARMEL_V6_ADDR_LEN) {
        return false;
    }
    copy_text(e.szAddr, rest.substr(0, slash));
    V6Bytes bytes{};
    if (!v6_bytes(e.szAddr, bytes)) {
        return false;
    }
    rest.remove_prefix(slash + 1);
    uint32_t prefix = 0;
    size_t digits = 0;
    // At most four digits are read, which keeps prefix from overflowing. "0064" gives 64, while
    // "00064" stops at 6 with a '4' next, which is no blank, and the line is refused.
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 4) {
        prefix = prefix * 10 + static_cast<uint32_t>(rest[digits] - '0');
        ++digits;
    }
    if (digits == 0 || prefix == 0 || prefix > 128 || (digits < rest.size() && !is_blank_char(rest[digits]))) {
        return false;
    }
    rest.remove_prefix(digits);
    e.PrefL = static_cast<uint16_t>(prefix);
    // The lookup is optional; without it szGW keeps the "::" set by prepare_addr_entry. It runs
    // before the scope is read, so it may be called for a line that is refused afterwards.
    if (gateway) {
        gateway(prefix, e.szAddr, e.szGW);
    }

    // The word "scope", its name, then the flag words.
    if (!skip_past_word(rest, "scope")) {
        return false;
    }
    const std::string_view scope = next_word(rest);
    bool tentative = false, deprecated = false;
    dynamic = false;
    // The flags are gathered to the end of the line first, because they may come in any order and
    // the state and source depend on them together.
    for (std::string_view flags = rest;;) {
        std::string_view w = next_word(flags);
        if (w.empty()) {
            break;
        }
        tentative = tentative || w == "tentative";
        deprecated = deprecated || w == "deprecated";
        dynamic = dynamic || w == "dynamic";
    }
    if (scope == "link") {
        e.u16Scope = 0x20;
        e.u8Source = 1;
        e.i32State = 2;
    } else if (scope == "site" || scope == "global") {
        e.u16Scope = scope == "site" ? 0x40 : 0;
        // Tentative wins over deprecated when both flags are present.
        e.i32State = tentative ? 1 : (deprecated ? 3 : 2);
    }
    // The lifetimes stay 0 here, since parse_lifetime_line fills them from the line that follows.
    // Source 3 replaces the 1 given to a link address, and the static address is not compared.
    if (dynamic) {
        e.u8Source = 3;
        return true;
    }
    e.i32ValidLft = -1;
    e.i32PreferredLft = -1;
    TARMEL_V6ADDR probe;
    std::memset(&probe, 0, sizeof probe);
    copy_text(probe.szAddr, e.szAddr);
    probe.PrefL = e.PrefL;
    int32_t same = -1;
    // A match with the static address gives source 2 even to a link address. Without a match, a
    // link address keeps 1 and other scopes get 4.
    if (static_addr != nullptr && is_static_addr(&probe, static_addr, &same) == 1) {
        e.u8Source = 2;
    } else if (e.u16Scope != 0x20) {
        e.u8Source = 4;
    }
    return true;
}

// A lifetime line (after its first word): "N sec preferred_lft M sec",
// either number "forever".
bool parse_lifetime_line(std::string_view rest, TARMEL_V6ADDRINFO &e) noexcept
{
    // Both values are read into locals and checked first, so a refused line leaves e as it was.
    int32_t valid = 0, preferred = 0;
    if (!parse_seconds(next_word(rest), valid)) {
        return false;
    }
    if (!skip_past_word(rest, "preferred_lft")) {
        return false;
    }
    if (!parse_seconds(next_word(rest), preferred)) {
        return false;
    }
    // A deprecated address has a preferred lifetime of 0; an address whose
    // valid lifetime ran out is gone.
    if (valid == 0) {
        return false;
    }
    e.i32ValidLft = valid;
    e.i32PreferredLft = preferred;
    // Only state 2 turns into 3, so a tentative address stays at 1. For example, 600sec valid with
    // 0sec preferred changes state 2 to 3.
    if (preferred == 0 && e.i32State == 2) {
        e.i32State = 3;
    }
    return true;
}

} // namespace

bool run_ip(std::initializer_list<std::string_view> args, std::string &output)
{
    output.clear();
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.emplace_back(IP_PROGRAM);
    for (std::string_view a : args) {
        argv.emplace_back(a);
    }
    RunOptions options;
    options.capture_stdout = true;
    options.quiet_stderr = true;
    options.timeout_s = IP_TIME_LIMIT_S;
    RunResult r = run_program(argv, options);
    // A time limit reached, or a negative status without a signal, is a failure and leaves output
    // empty. An exit status above 0 still returns true with whatever was printed, so callers must
    // judge the text themselves.
    if (r.timed_out || (r.status < 0 && !r.signalled)) {
        return false;
    }
    output = std::move(r.output);
    return true;
}

// Takes six groups of one or two hex digits, so "0:1a:2:3:4:5" is accepted. mac is written only
// once the whole word has passed.
bool parse_mac_word(std::string_view word, std::array<uint8_t, 6> &mac) noexcept
{
    std::array<uint8_t, 6> m{};
    for (size_t i = 0; i < 6; ++i) {
        int value = 0;
        size_t digits = 0;
        // A third digit is left in the word, where the colon check, or the end check after the
        // last group, refuses it.
        while (!word.empty() && digits < 2 && hex_digit(word.front()) >= 0) {
            value = value * 16 + hex_digit(word.front());
            word.remove_prefix(1);
            ++digits;
        }
        if (digits == 0) {
            return false;
        }
        m[i] = static_cast<uint8_t>(value);
        if (i < 5) {
            if (word.empty() || word.front() != ':') {
                return false;
            }
            word.remove_prefix(1);
        }
    }
    if (!word.empty()) {
        return false;
    }
    mac = m;
    return true;
}

// Addresses are compared as bytes, so different spellings of one address match. The scan does not
// stop at a match: the last matching line with a readable lladdr wins, and without one mac is left
// alone.
bool neighbour_mac(std::string_view output, const V6Bytes &addr, std::array<uint8_t, 6> &mac) noexcept
{
    bool found = false;
    for_each_line(output, [&](std::string_view line) {
        std::string_view first = next_word(line);
        char text[TARMEL_V6_ADDR_LEN];
        V6Bytes bytes{};
        if (first.empty() || first.size() >= sizeof text) {
            return true;
        }
        copy_text(text, first);
        if (!v6_bytes(text, bytes) || bytes != addr) {
            return true;
        }
        std::array<uint8_t, 6> m{};
        if (skip_past_word(line, "lladdr") && parse_mac_word(next_word(line), m)) {
            mac = m;
            found = true;
        }
        return true;
    });
    return found;
}

// Resets the whole list, whereas parse_addr_list resets only the entries it works on and leaves
// those after them untouched.
void prepare_addr_info(std::span<TARMEL_V6ADDRINFO, TARMEL_V6_ACTIVE_MAX> list) noexcept
{
    for (auto &e : list) {
        prepare_addr_entry(e);
    }
}

// The entry being read sits at list[count], and count moves on only when it is complete: at the
// inet6 line for an address that is not dynamic, at the lifetime line for a dynamic one. A refused
// entry's slot is therefore reused by the next address.
uint32_t parse_addr_list(std::string_view output, const TARMEL_V6ADDR *static_addr, const GatewayLookup &gateway,
                         std::span<TARMEL_V6ADDRINFO, TARMEL_V6_ACTIVE_MAX> list, uint8_t &count_out)
{
    count_out = 0;
    size_t count = 0;
    bool skip_next = true; // the interface header line
    bool pending = false;  // a dynamic entry waits for its lifetime line
    for_each_line(output, [&](std::string_view raw) {
        if (skip_next) {
            skip_next = false;
            return true;
        }
        std::string_view rest = skip_leading_blanks(raw);
        std::string_view word = rest.substr(0, rest.find_first_of(" \t"));
        rest.remove_prefix(word.size());
        if (word == "inet6") {
            // The index is in range because the scan ends as soon as count reaches
            // TARMEL_V6_ACTIVE_MAX.
            TARMEL_V6ADDRINFO &e = list[count];
            prepare_addr_entry(e);
            bool dynamic = false;
            // A dynamic entry still waiting for its lifetimes is dropped here, its slot having
            // just been reset for the new address.
            pending = false;
            if (!parse_inet6_line(rest, static_addr, gateway, e, dynamic)) {
                // An entry this parser cannot read is left out; its lifetime
                // line, having no entry, is passed over below.
                prepare_addr_entry(e);
                return true;
            }
            pending = dynamic;
            if (!dynamic) {
                ++count;
                // The next line is passed over whatever it holds, which relies on each address
                // being followed by exactly one lifetime line.
                skip_next = true; // its lifetime line
            }
        } else if (word == "valid_lft" && pending) {
            pending = false;
            if (!parse_lifetime_line(rest, list[count])) {
                prepare_addr_entry(list[count]);
                return true;
            }
            ++count;
        }
        // Returning false ends the scan once the list is full; further addresses are left out
        // without an error.
        return count < TARMEL_V6_ACTIVE_MAX;
    });
    if (pending) {
        prepare_addr_entry(list[count]); // cut off before its lifetime line
    }
    count_out = static_cast<uint8_t>(count);
    return TARMEL_OK;
}

} // namespace tarmel::status
