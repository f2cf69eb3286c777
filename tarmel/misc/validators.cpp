// Validators of single configuration fields.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string_view>

#include "core/text.hpp"
#include "misc/regex.hpp"
#include "tarmel.h"

namespace {

constexpr size_t PREFIX_TEXT_MAX = 46;
constexpr size_t DUID_TEXT_SIZE = 390;

} // namespace

extern "C" {

int IsValidPrefixValue(const char *text)
{
    if (text == nullptr) {
        return 0;
    }
    const size_t length = ::strnlen(text, PREFIX_TEXT_MAX + 1);
    if (length == 0) {
        return 1;
    }
    if (length > PREFIX_TEXT_MAX) {
        return 0;
    }
    const tarmel::Regex prefix("^([0-9A-Fa-f]{1,4}:){1,15}:$", REG_EXTENDED | REG_NOSUB);
    return prefix.matches(text) ? 1 : 0;
}

int IsValidDHCPv4(uint16_t options)
{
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
    if (text == nullptr) {
        return 0;
    }
    const std::string_view duid(text);
    for (std::string_view keyword : {"", "0:0:0:0:0:0", "DUID-LLT", "DUID-EN", "DUID-LL"}) {
        if (duid == keyword) {
            return 1;
        }
    }
    const tarmel::Regex bytes("^([0-9A-Fa-f]{1,2}:){1,129}([0-9A-Fa-f]){1,2}$", REG_EXTENDED | REG_NOSUB);
    if (!bytes.matches(text)) {
        return 0;
    }
    // The first two bytes give the DUID type.
    char copy[DUID_TEXT_SIZE];
    tarmel::copy_text(copy, duid);
    char *position = nullptr;
    const char *high = ::strtok_r(copy, ":", &position);
    const char *low = high != nullptr ? ::strtok_r(nullptr, ":", &position) : nullptr;
    if (high == nullptr || low == nullptr) {
        return 0;
    }
    const unsigned long h = std::strtoul(high, nullptr, 16);
    const unsigned long l = std::strtoul(low, nullptr, 16);
    const unsigned long type = (h * 256 + l) % 65536;
    return (type >= 1 && type <= 4) ? 1 : 0;
}

} // extern "C"
