// Address and MAC texts: the validators, normalisation (idempotent, and
// a normalised text is the canonical form of the same address), the
// binary mask reader, and the MAC text reader and writer of the file layer
// (what is written reads back as the same bytes).
#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "files/ini.hpp"
#include "fuzz_target.hpp"
#include "tarmelsvc.h"

namespace {

void check_normalised(int family, const std::string &text, size_t room)
{
    std::string buf(text);
    buf.resize(std::max(room, buf.size() + 1), '\0');
    NormalizeAddress(family, buf.data(), room);
    TARMEL_FUZZ_CHECK("addr_text", std::memchr(buf.data(), '\0', room) != nullptr);
    if (buf[0] == '\0') {
        return;
    }
    unsigned char a[16];
    unsigned char b[16];
    TARMEL_FUZZ_CHECK("addr_text", inet_pton(family, text.c_str(), a) == 1);
    TARMEL_FUZZ_CHECK("addr_text", inet_pton(family, buf.c_str(), b) == 1);
    TARMEL_FUZZ_CHECK("addr_text", std::memcmp(a, b, family == AF_INET ? 4 : 16) == 0);
    const std::string once(buf.c_str());
    NormalizeAddress(family, buf.data(), room);
    TARMEL_FUZZ_CHECK("addr_text", once == buf.c_str());
}

} // namespace

TARMEL_FUZZ_TARGET(addr_text)
{
    // A text as C callers pass it: up to the first NUL.
    const std::string text(std::string(tarmel_fuzz::text_of(data, size)).c_str());
    const char *t = text.c_str();
    IsValidAddress(2, t, nullptr);
    IsValidAddress(2, t, "255.255.255.0");
    IsValidAddress(2, "192.168.1.1", t);
    IsValidAddress(10, t, nullptr);
    IsValidNetmask(t);
    IsValidHostname(t);
    IsValidDomain(t);
    IsValidPrefixValue(t);
    IsNullV6Addr(t);
    if (IsLinkLocalAddr(t) != 0) {
        unsigned char a[16];
        TARMEL_FUZZ_CHECK("addr_text", inet_pton(AF_INET6, t, a) == 1 && a[0] == 0xfe);
    }
    for (size_t room : {size_t{1}, size_t{16}, size_t{TARMEL_V6_ADDR_LEN}}) {
        check_normalised(AF_INET, text, room);
        check_normalised(AF_INET6, text, room);
    }
    if (size >= 16) {
        const uint8_t p = Netmask2Prefix(data);
        TARMEL_FUZZ_CHECK("addr_text", p <= 128 || p == 255);
    }

    std::array<uint8_t, 6> mac{};
    const size_t n = tarmel::parse_mac_text(t, mac);
    TARMEL_FUZZ_CHECK("addr_text", n <= 6);
    if (n == 6) {
        char printed[18];
        tarmel::format_mac_text(mac, printed);
        std::array<uint8_t, 6> back{};
        TARMEL_FUZZ_CHECK("addr_text", tarmel::parse_mac_text(printed, back) == 6 && back == mac);
    }
    return 0;
}
