// The output of `ip -6 neigh show`: the MAC of the neighbour named by the
// first word of the input (so that lines can match) and of fe80::1; a MAC
// word that parses prints back to the same bytes.
#include <cstdio>
#include <cstring>

#include "fuzz_target.hpp"
#include "status/ip_output.hpp"

using namespace tarmel::status;

TARMEL_FUZZ_TARGET(ip_neigh)
{
    const std::string_view output = tarmel_fuzz::text_of(data, size);
    std::string_view rest = output;
    const std::string_view first = next_word(rest);
    char text[TARMEL_V6_ADDR_LEN] = "fe80::1";
    if (!first.empty() && first.size() < sizeof text) {
        std::memcpy(text, first.data(), first.size());
        text[first.size()] = '\0';
    }
    V6Bytes addr{};
    for (const char *a : {static_cast<const char *>(text), "fe80::1"}) {
        if (v6_bytes(a, addr)) {
            std::array<uint8_t, 6> mac{};
            neighbour_mac(output, addr, mac);
        }
    }
    for (std::string_view words = output;;) {
        const std::string_view w = next_word(words);
        if (w.empty()) {
            break;
        }
        std::array<uint8_t, 6> mac{};
        if (!parse_mac_word(w, mac)) {
            continue;
        }
        char printed[18];
        std::snprintf(printed, sizeof printed, "%x:%x:%x:%x:%x:%x", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        std::array<uint8_t, 6> back{};
        TARMEL_FUZZ_CHECK("ip_neigh", parse_mac_word(printed, back) && back == mac);
    }
    return 0;
}
