// Interface names taken from the shared segment (a world-writable region)
// before they are used to build a path or a command argument.
#pragma once

#include <cctype>
#include <cstddef>
#include <span>
#include <string_view>

#include "core/text.hpp"

namespace tarmel {

// Longest interface name the kernel accepts (IFNAMSIZ - 1).
inline constexpr size_t IFNAME_MAX = 15;

// A plain interface name: 1..15 characters, no '/' and no whitespace. Every
// path or command built from a device name requires this; a name that fails
// is treated as naming no interface at all.
inline bool is_plain_ifname(std::string_view name) noexcept
{
    if (name.empty() || name.size() > IFNAME_MAX) {
        return false;
    }
    for (char c : name) {
        if (c == '/' || std::isspace(static_cast<unsigned char>(c)) != 0) {
            return false;
        }
    }
    return true;
}

// The name held in a fixed-size field (szDevName), or "" when it is not a
// plain interface name (including a field without a terminating NUL).
inline std::string_view plain_ifname(std::span<const char> field) noexcept
{
    std::string_view name = field_text(field);
    if (name.size() == field.size() || !is_plain_ifname(name)) {
        return {};
    }
    return name;
}

} // namespace tarmel
