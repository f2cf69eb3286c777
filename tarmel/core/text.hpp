// Bounded text helpers shared by the whole library: every write into a
// fixed-size field goes through these.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tarmel.h"

namespace tarmel {

// Copy src into dst as a NUL-terminated text, cut to dst.size() - 1 bytes.
inline void copy_text(std::span<char> dst, std::string_view src) noexcept
{
    if (dst.empty()) {
        return;
    }
    size_t n = src.size() < dst.size() - 1 ? src.size() : dst.size() - 1;
    if (n > 0) {
        std::memcpy(dst.data(), src.data(), n);
    }
    dst[n] = '\0';
}

// Copy src into dst, zero-filling the rest of the field.
inline void copy_text_zero_fill(std::span<char> dst, std::string_view src) noexcept
{
    if (dst.empty()) {
        return;
    }
    std::memset(dst.data(), 0, dst.size());
    copy_text(dst, src);
}

// The text held in a fixed-size field (up to its first NUL or its end).
inline std::string_view field_text(std::span<const char> field) noexcept
{
    size_t n = 0;
    while (n < field.size() && field[n] != '\0') {
        ++n;
    }
    return {field.data(), n};
}

// A caller's text that belongs in a field of `size` bytes, read no further
// than the field: the text when a NUL ends it inside the field, nothing when
// it is null or fills the field without a NUL (such a text is invalid).
inline std::optional<std::string_view> text_in_field(const char *text, size_t size) noexcept
{
    if (text == nullptr) {
        return std::nullopt;
    }
    const size_t n = ::strnlen(text, size);
    if (n == size) {
        return std::nullopt;
    }
    return std::string_view(text, n);
}

// Sizes of the fields caller texts belong in (beside TARMEL_V4_ADDR_LEN and
// TARMEL_V6_ADDR_LEN): device and host names, DUID texts, route entries.
inline constexpr size_t NAME_FIELD = sizeof(TARMEL_IFCONF{}.szDevName);
inline constexpr size_t HOST_NAME_FIELD = sizeof(TARMEL_IFCONF{}.szHostName);
inline constexpr size_t DUID_FIELD = sizeof(TARMEL_IFIPV6{}.szDUID);
inline constexpr size_t ROUTE_ENTRY_FIELD = 64;

// snprintf into a fixed buffer; the result is always NUL-terminated.
// Returns the length written (cut to the buffer).
__attribute__((format(printf, 2, 3))) inline size_t format_to(std::span<char> dst, const char *fmt, ...) noexcept
{
    if (dst.empty()) {
        return 0;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(dst.data(), dst.size(), fmt, ap);
    va_end(ap);
    if (n < 0) {
        dst[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < dst.size() ? static_cast<size_t>(n) : dst.size() - 1;
}

// printf-style formatting into a std::string of any length.
std::string format(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char *fmt, va_list ap);

// A text field starting with the leave-unchanged marker (ESC).
inline bool is_nochange_text(const char *field) noexcept
{
    return static_cast<unsigned char>(field[0]) == 27;
}

} // namespace tarmel
