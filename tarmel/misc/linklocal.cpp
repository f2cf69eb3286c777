// IPv6 link-local addresses: from the interface MAC (modified EUI-64), from
// the chassis slot, and the one of the host-side USB LAN peer.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "core/text.hpp"
#include "misc/addr.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {

// Builds IPv6 link-local addresses as text, from a MAC or from a slot number. GenV6LinkLocal and
// SetOSMinitorV6LLA share this formatter and each pass their own first byte, because they treat
// the 0x02 bit differently. zvkGenV6LinkLocal uses no MAC and instead waits for a slot ID in the
// configuration store. The first two results go to an interface record and to a stored setting
// respectively; the slot-based one also goes to the record.
void format_eui64_link_local(std::span<char> out, const uint8_t *mac, uint8_t first_byte) noexcept
{
    format_to(out, "fe80::%02x%02x:%02xff:fe%02x:%02x%02x", first_byte, mac[1], mac[2], mac[3], mac[4], mac[5]);
}

} // namespace tarmel

namespace {

// With a one-second pause after each failed read, the caller can be blocked for about three
// minutes.
constexpr int SLOT_ATTEMPTS = 181;
constexpr const char *SLOT_KEY = "logical_slot_id";
constexpr const char *HOST_LLA_KEY = "watchdog_arpecho_finish_v6";

// Pause between two reads of the slot ID.
void wait_for_slot_id()
{
    ::sleep(1);
}

} // namespace

extern "C" {

void GenV6LinkLocal(TARMEL_IFCONF *conf)
{
    if (conf == nullptr) {
        return;
    }
    const uint8_t *m = conf->ifDev.au8MAC;
    conf->ifIPv6_linklocal.PrefL = 64;
    char text[TARMEL_V6_ADDR_LEN];
    // Modified EUI-64 inverts the universal/local bit: 00:11:22:33:44:55 gives
    // "fe80::0211:22ff:fe33:4455".
    tarmel::format_eui64_link_local(text, m, static_cast<uint8_t>(m[0] ^ 0x02));
    unsigned char binary[16];
    char canonical[TARMEL_V6_ADDR_LEN];
    // The round trip drops leading zeros, turning 0211 into 211. If it fails, the unshortened text
    // is stored instead.
    if (::inet_pton(AF_INET6, text, binary) == 1 &&
        ::inet_ntop(AF_INET6, binary, canonical, sizeof canonical) != nullptr) {
        tarmel::copy_text(conf->ifIPv6_linklocal.szAddr, canonical);
    } else {
        tarmel::copy_text(conf->ifIPv6_linklocal.szAddr, text);
    }
}

int zvkGenV6LinkLocal(const char *ifName, TARMEL_IFCONF *conf)
{
    if (conf == nullptr || ifName == nullptr) {
        return 0;
    }
    int32_t slot = 0;
    int found = 0;
    for (int attempt = 0; attempt < SLOT_ATTEMPTS; ++attempt) {
        found = qav_config_get_int(SLOT_KEY, &slot);
        if (found != 0) {
            break;
        }
        wait_for_slot_id();
    }
    if (found == 0) {
        std::printf("ZV_DEBUG : %s(%d) : %s : get slot id timeout\n", __FILE_NAME__, __LINE__, __func__);
        return 0;
    }
    // An ID outside 0..14 is logged and treated as slot 0; the address is still generated.
    if (slot < 0 || slot > 14) {
        std::printf("ZV_DEBUG  : %s(%d) : %s : invalid logical slot id =%d\n", __FILE_NAME__, __LINE__, __func__,
                    static_cast<int>(slot));
        slot = 0;
    }
    const std::optional<std::string_view> field = tarmel::text_in_field(ifName, tarmel::NAME_FIELD);
    const std::string_view name = field.value_or(std::string_view{});
    unsigned last;
    if (name == "eth0") {
        // The ranges keep the two interfaces apart: eth0 uses f0..f7 and e0..e6, eth1 uses f8..ff
        // and e8..ee. Slot 9 on eth0 gives e1, hence "fe80::5aff:feb2:ce1".
        last = slot <= 7 ? 0xf0u + static_cast<unsigned>(slot) : 0xe0u + static_cast<unsigned>(slot - 8);
    } else if (name == "eth1") {
        last = slot <= 7 ? 0xf8u + static_cast<unsigned>(slot) : 0xe8u + static_cast<unsigned>(slot - 8);
    } else {
        // Other interface names leave conf untouched, but only after the slot ID has been waited
        // for.
        return 0;
    }
    conf->ifIPv6_linklocal.PrefL = 64;
    tarmel::format_to(conf->ifIPv6_linklocal.szAddr, "fe80::5aff:feb2:c%02x", last);
    return found;
}

void SetOSMinitorV6LLA(uint8_t *mac)
{
    if (mac == nullptr) {
        return;
    }
    char stored[TARMEL_V6_ADDR_LEN] = {};
    // Without a stored value, neither the caller's MAC nor the setting is changed.
    if (qav_config_get_str_n(HOST_LLA_KEY, stored, sizeof stored) == 0) {
        return;
    }
    const uint8_t m0 = mac[0];
    // The caller's MAC is modified in place: its 0x02 bit is set, while the address text carries
    // it cleared. A first byte of 0x00 becomes 0x02 in mac and 00 in the text.
    mac[0] = static_cast<uint8_t>(m0 | 0x02);
    char text[TARMEL_V6_ADDR_LEN];
    tarmel::format_eui64_link_local(text, mac, static_cast<uint8_t>(m0 & 0xfd));
    // Writes the setting only when the text differs. The comparison is by spelling, and this text
    // keeps its leading zeros.
    if (tarmel::field_text(stored) != tarmel::field_text(text)) {
        qav_config_set_str(HOST_LLA_KEY, text, 1);
    }
}

} // extern "C"
