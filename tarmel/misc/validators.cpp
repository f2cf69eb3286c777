// Validators of single configuration fields.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "core/text.hpp"
#include "misc/regex.hpp"
#include "tarmel.h"

extern "C" {

// Checks single settings and answers 1 for valid and 0 for invalid. The numeric fields are plain
// range or bit tests. The two text fields first go through text_in_field and are then matched
// against a regular expression; for a DUID given as bytes, a check of its type number follows.
int IsValidPrefixValue(const char *text)
{
    // The text of szPrefixValue: a NUL inside the field ends it.
    const std::optional<std::string_view> prefix_text = tarmel::text_in_field(text, TARMEL_V6_ADDR_LEN);
    if (!prefix_text) {
        return 0;
    }
    if (prefix_text->empty()) {
        return 1;
    }
    // "2001:db8::" passes as two groups with their colons plus the closing colon; anything after
    // the "::" is refused.
    const tarmel::Regex prefix("^([0-9A-Fa-f]{1,4}:){1,15}:$", REG_EXTENDED | REG_NOSUB);
    return prefix.matches(text) ? 1 : 0;
}

int IsValidDHCPv4(uint16_t options)
{
    // Bit 15 must be clear, so 0 to 32767 pass.
    return (options & 0x8000u) == 0 ? 1 : 0;
}

int IsValidAutoConfv6(uint16_t options)
{
    return (options & 0x8000u) == 0 ? 1 : 0;
}

int isValidDHCPT1(uint32_t value)
{
    return (value >= 1 && value <= 255) ? 1 : 0;
}

int isValidDHCPT2(uint32_t value)
{
    return value <= 65535u ? 1 : 0;
}

int isValidDHCPT3(uint32_t value)
{
    return isValidDHCPT2(value);
}

int IsValidDUIDString(const char *text)
{
    const std::optional<std::string_view> field = tarmel::text_in_field(text, tarmel::DUID_FIELD);
    if (!field) {
        return 0;
    }
    const std::string_view duid = *field;
    for (std::string_view keyword : {"", "0:0:0:0:0:0", "DUID-LLT", "DUID-EN", "DUID-LL"}) {
        if (duid == keyword) {
            return 1;
        }
    }
    // Matches 2 to 130 bytes, so both type bytes are present from here on.
    const tarmel::Regex bytes("^([0-9A-Fa-f]{1,2}:){1,129}([0-9A-Fa-f]){1,2}$", REG_EXTENDED | REG_NOSUB);
    if (!bytes.matches(text)) {
        return 0;
    }
    // The first two bytes give the DUID type.
    char copy[tarmel::DUID_FIELD];
    // strtok_r writes into the text it splits, hence the copy; the caller's text stays intact.
    tarmel::copy_text(copy, duid);
    char *position = nullptr;
    const char *high = ::strtok_r(copy, ":", &position);
    const char *low = high != nullptr ? ::strtok_r(nullptr, ":", &position) : nullptr;
    if (high == nullptr || low == nullptr) {
        return 0;
    }
    const unsigned long h = std::strtoul(high, nullptr, 16);
    const unsigned long l = std::strtoul(low, nullptr, 16);
    // "00:03:..." gives 0 * 256 + 3 = 3 and is accepted; "01:00:..." gives 256 and is refused.
    const unsigned long type = (h * 256 + l) % 65536;
    return (type >= 1 && type <= 4) ? 1 : 0;
}

} // extern "C"
