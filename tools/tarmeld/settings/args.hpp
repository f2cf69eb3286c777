// Arguments of a setting as numbers and words, judged strictly.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace tarmeld {

// A decimal from lo to hi, digits only; nullopt otherwise.
inline std::optional<long> setting_number(const std::string &s, long lo, long hi)
{
    if (s.empty() || s.size() > 10 || s.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
    }
    long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) {
        return std::nullopt;
    }
    return v;
}

} // namespace tarmeld
