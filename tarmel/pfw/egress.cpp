// Egress address selection: the destination an entry really forwards to,
// the own interface and address that reach it, and the readers of the
// platform configuration device that the chassis module address comes from.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "misc/addr.hpp"
#include "pfw/pfw.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

constexpr uint8_t CMM_ENTRY = 11;        // the entry that may forward to the chassis module
constexpr uint8_t USB_HOST_ENTRIES = 10; // entries 1..10 may forward to the host on the USB LAN
constexpr uint8_t USB_LAN_IF = 2;        // abstract interface of the USB LAN: the default answer
constexpr size_t PELMAX_PATH_SIZE = 256;
constexpr size_t PELMAX_NAME_MAX = 209;
constexpr size_t PELMAX_INT_READ = 80;
constexpr size_t PELMAX_STR_READ = 4095;

enum UsbAddrType : int32_t { USB_BY_V6 = 0, USB_FIXED_PAIR = 1, USB_USER_V4 = 2 };

// The path of a file of the platform configuration device. A name holding
// '/' would leave the device's directory and names no file of it.
bool pelmax_path(const char *name, std::span<char> path) noexcept
{
    if (name == nullptr || std::strchr(name, '/') != nullptr) {
        return false;
    }
    format_to(path, "%s%.*s", PELMAX_CONFIG_DIR, static_cast<int>(PELMAX_NAME_MAX), name);
    return true;
}

// Up to max bytes of a file of the device, NUL-terminated in buf (which
// holds max + 1 bytes). The count read, or -1 when it does not open.
long read_pelmax(const char *name, char *buf, size_t max) noexcept
{
    char path[PELMAX_PATH_SIZE];
    if (!pelmax_path(name, path)) {
        return -1;
    }
    UniqueFile f(std::fopen(path, "rb"));
    if (!f) {
        return -1;
    }
    size_t n = std::fread(buf, 1, max, f.get());
    buf[n] = '\0';
    return static_cast<long>(n);
}

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Exactly twelve hexadecimal digits (blanks around allowed) into six bytes.
bool parse_cmm_mac(std::string_view text, uint8_t (&mac)[6]) noexcept
{
    while (!text.empty() && is_blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && is_blank(text.back())) {
        text.remove_suffix(1);
    }
    if (text.size() != 12) {
        return false;
    }
    for (size_t i = 0; i < 6; ++i) {
        unsigned v = 0;
        for (size_t j = 0; j < 2; ++j) {
            char c = text[2 * i + j];
            if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
                return false;
            }
            v = v * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(c)) != 0
                                                   ? c - '0'
                                                   : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
        }
        mac[i] = static_cast<uint8_t>(v);
    }
    return true;
}

void write_out(char *out, uint32_t size, std::string_view text) noexcept
{
    if (out != nullptr && size > 0) {
        copy_text(std::span<char>(out, size), text);
    }
}

uint8_t getoutaddr_v4(char *out, uint32_t size, const char *egress) noexcept
{
    struct in_addr dest {};
    if (inet_pton(AF_INET, egress, &dest) != 1) {
        return 0;
    }
    for (uint8_t id = 1; id <= TARMEL_MAX_IF; ++id) {
        TARMEL_IFCONF rec;
        if (murb_tarmel_ifconfget(id, &rec) != TARMEL_OK) {
            continue;
        }
        char addr_text[sizeof rec.ifIPv4.addr];
        char mask_text[sizeof rec.ifIPv4.Netmask];
        copy_text(addr_text, field_text(rec.ifIPv4.addr));
        copy_text(mask_text, field_text(rec.ifIPv4.Netmask));
        struct in_addr addr {};
        struct in_addr mask {};
        if (inet_pton(AF_INET, mask_text, &mask) != 1 || inet_pton(AF_INET, addr_text, &addr) != 1) {
            continue;
        }
        if (addr.s_addr != 0 && ((addr.s_addr ^ dest.s_addr) & mask.s_addr) == 0) {
            write_out(out, size, addr_text);
            return id;
        }
    }
    return USB_LAN_IF;
}

uint8_t getoutaddr_v6(char *out, uint32_t size, const char *egress) noexcept
{
    const bool link_local = murb_tarmel_IsLinkLocalAddr(egress) != 0;
    if (link_local && is_chassis_family()) {
        // On a chassis, link-local destinations are reached through the
        // interface of the active module; an unreadable number is a failed
        // read.
        int32_t active = 0;
        if (qav_config_get_int("cmm_int_active_cmm", &active) == 0) {
            return 0;
        }
        return static_cast<uint8_t>(active & 0xff);
    }
    if (link_local) {
        return USB_LAN_IF;
    }
    std::unique_ptr<TARMEL_V6ADDR[]> list(new (std::nothrow) TARMEL_V6ADDR[TARMEL_V6_ACTIVE_MAX]);
    if (!list) {
        return USB_LAN_IF;
    }
    for (uint8_t id = 1; id <= TARMEL_MAX_IF; ++id) {
        TARMEL_IFCONF rec;
        if (murb_tarmel_ifconfget(id, &rec) != TARMEL_OK || rec.ifIPv6.u8Enabled != LAN_TRUE) {
            continue;
        }
        std::memset(list.get(), 0, sizeof(TARMEL_V6ADDR) * TARMEL_V6_ACTIVE_MAX);
        uint8_t count = 0;
        if (murb_tarmel_ifconfv6_getactive(id, &count, list.get()) != TARMEL_OK) {
            return 0;
        }
        const uint8_t n = count < TARMEL_V6_ACTIVE_MAX ? count : TARMEL_V6_ACTIVE_MAX;
        for (uint8_t i = 0; i < n; ++i) {
            char addr[sizeof list[i].szAddr];
            copy_text(addr, field_text(list[i].szAddr));
            if (murb_tarmel_checkAddrInSameSubnet(10, egress, addr, static_cast<uint8_t>(list[i].PrefL & 0xff)) !=
                0) {
                write_out(out, size, addr);
                return id;
            }
        }
    }
    return USB_LAN_IF;
}

} // namespace

bool is_chassis_family() noexcept
{
    const char *family = std::getenv("QVR_FAMILY");
    return family != nullptr && std::strcmp(family, "vistrane") == 0;
}

uint32_t complete_egress(uint8_t n, std::span<char, TARMEL_V6_ADDR_LEN> egress) noexcept
{
    if (n == CMM_ENTRY) {
        char key[64];
        format_to(key, "%s%d", "tarmel_pfw_use_cmm", n);
        int32_t use_cmm = 0;
        if (qav_config_get_int(key, &use_cmm) != 0 && use_cmm == 1) {
            char addr[TARMEL_V6_ADDR_LEN];
            get_cmm_addr(addr, sizeof addr); // "::" when no address is known
            copy_text_zero_fill(egress, addr);
        }
        return TARMEL_OK;
    }
    if (n < 1 || n > USB_HOST_ENTRIES) {
        return TARMEL_OK;
    }
    int32_t type = 0;
    if (qav_config_get_int("usbif_addr_type", &type) == 0) {
        return TARMEL_OK;
    }
    const char *key = nullptr;
    switch (type) {
    case USB_FIXED_PAIR:
        copy_text_zero_fill(egress, USB_HOST_FIXED_ADDR);
        return TARMEL_OK;
    case USB_USER_V4:
        key = "watchdog_arpecho_finish";
        break;
    case USB_BY_V6:
        key = "watchdog_arpecho_finish_v6";
        break;
    default:
        return TARMEL_OK;
    }
    char host[TARMEL_V6_ADDR_LEN] = {};
    if (qav_config_get_str_n(key, host, sizeof host) == 0) {
        return TARMEL_E_STORE;
    }
    copy_text_zero_fill(egress, field_text(host));
    return TARMEL_OK;
}

} // namespace tarmel

using namespace tarmel;

extern "C" {

int getoutaddr(char *out, uint32_t size, const char *egress)
{
    write_out(out, size, PFW_NO_OUT_ADDR);
    if (egress == nullptr) {
        return 0;
    }
    if (std::strchr(egress, ':') == nullptr) {
        return getoutaddr_v4(out, size, egress);
    }
    return getoutaddr_v6(out, size, egress);
}

int get_cmm_addr(char *out, uint32_t size)
{
    char text[QAV_CONFIG_STR_MAX] = {};
    uint8_t m[6] = {};
    int found = qav_config_get_str("pm_str_cme_cmm_mac", text);
    // A value that is not twelve hexadecimal digits counts as no value.
    if (found != 0 && parse_cmm_mac(field_text(text), m)) {
        // The EUI-64 interface identifier of the MAC (universal/local bit inverted).
        char addr[TARMEL_V6_ADDR_LEN];
        format_eui64_link_local(addr, m, static_cast<uint8_t>(m[0] ^ 0x02u));
        write_out(out, size, addr);
        return found;
    }
    uint32_t slot = 0;
    if (get_pelmax_int("cmm_slot", &slot) == 0) {
        std::unique_ptr<char[]> buf(new (std::nothrow) char[PELMAX_STR_READ + 1]());
        if (buf && get_pelmax_str(slot != 0 ? "cmm_addr_1" : "cmm_addr_0", buf.get(), PELMAX_STR_READ + 1) == 0) {
            // The device writes its texts with a final line break.
            std::string_view addr = field_text(std::span<const char>(buf.get(), PELMAX_STR_READ + 1));
            while (!addr.empty() && is_blank(addr.back())) {
                addr.remove_suffix(1);
            }
            if (!addr.empty()) {
                write_out(out, size, addr);
                return 1;
            }
        }
    }
    write_out(out, size, "::");
    return 0;
}

int get_pelmax_int(const char *name, uint32_t *out)
{
    if (out == nullptr) {
        return -1;
    }
    char buf[PELMAX_INT_READ + 1];
    if (read_pelmax(name, buf, PELMAX_INT_READ) <= 0) {
        return -1;
    }
    // base 0: "0x" hexadecimal and leading-0 octal are accepted; a text
    // without any digit is no number.
    char *end = nullptr;
    unsigned long v = std::strtoul(buf, &end, 0);
    if (end == buf) {
        return -1;
    }
    *out = static_cast<uint32_t>(v);
    return 0;
}

int get_pelmax_str(const char *name, char *out, uint32_t size)
{
    if (out == nullptr || size == 0) {
        return -1;
    }
    std::unique_ptr<char[]> buf(new (std::nothrow) char[PELMAX_STR_READ + 1]);
    if (!buf) {
        return -1;
    }
    long n = read_pelmax(name, buf.get(), PELMAX_STR_READ);
    if (n < 0) {
        return -1;
    }
    if (n == 0) {
        out[0] = '\0';
        return -1;
    }
    copy_text(std::span<char>(out, size), std::string_view(buf.get(), std::strlen(buf.get())));
    return 0;
}

} // extern "C"
