// The DHCPv6 client identifier (DUID) of the BMC: what the configured text
// (ifconfig_v6_DUID) stands for in bytes, and the store that keeps a
// generated DUID across reboots, so that a DHCPv6 server keeps seeing the
// same client. Pure logic: the caller reads and writes the store file and
// supplies the MAC, the clock and the random bytes.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarmeld {

// Where generated DUIDs are kept (survives a reboot, unlike /run).
constexpr const char *DUID_STORE_PATH = "/var/lib/tarmel/dhcp6_duid";
constexpr size_t DUID_STORE_MAX = 4096;

// The enterprise number of a DUID-EN. 32473 is the number IANA reserves for
// documentation (RFC 5612); a product build gives its own with
// -DTARMEL_DUID_EN_ENTERPRISE=N.
#ifndef TARMEL_DUID_EN_ENTERPRISE
#define TARMEL_DUID_EN_ENTERPRISE 32473
#endif
constexpr uint32_t DUID_EN_ENTERPRISE = TARMEL_DUID_EN_ENTERPRISE;
// Bytes of the stored random identifier of a DUID-EN.
constexpr size_t DUID_EN_ID_BYTES = 8;
// A DUID is at most 130 bytes (2 bytes of type and 128 of data).
constexpr size_t DUID_MAX_BYTES = 130;

using DuidBytes = std::vector<uint8_t>;

// "00:01:0a" -> {0x00, 0x01, 0x0a}; nullopt when a piece is not one or two
// hexadecimal digits or there are more than DUID_MAX_BYTES pieces.
std::optional<DuidBytes> parse_duid_text(std::string_view text);
// Two lowercase digits per byte, joined by ':'.
std::string duid_text(const DuidBytes &duid);
// ISC dhclient's lease-file form: "\ooo" octal escapes for every byte.
std::string dhclient_duid_string(const DuidBytes &duid);

// The generated DUIDs, one per keyword ("DUID-LLT", "DUID-LL", "DUID-EN"),
// in the store file's form: one "KEYWORD hex:bytes" line each.
struct DuidStore {
    std::map<std::string, DuidBytes> kept;
    static DuidStore parse(std::string_view text);
    std::string text() const;
};

// What the DUID is made from when a keyword asks for a new one.
struct DuidSources {
    uint8_t mac[6] {};                     // the device's permanent MAC
    std::time_t now = 0;                   // for DUID-LLT
    std::span<const uint8_t> random;       // DUID_EN_ID_BYTES for DUID-EN
};

struct DuidChoice {
    DuidBytes duid;
    std::string kind;   // the keyword, or "configured" for bytes as written
    bool stored = false; // store changed: the caller writes it back
    std::string error;  // set when the text gives no DUID
};

// The DUID for the configured text. Bytes are used as written; a keyword
// takes the stored DUID of that kind or makes one and stores it; an empty
// text and the unset marker "0:0:0:0:0:0" stand for DUID-LLT, the kind
// RFC 8415 recommends for a device with a clock and stable storage.
DuidChoice choose_duid(std::string_view configured, const DuidSources &src, DuidStore &store);

} // namespace tarmeld
