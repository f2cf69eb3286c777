// Bounded text helpers shared by the whole library: every write into a
// fixed-size field goes through these.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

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
