// Formatting of log messages. A message's format is the library's own text;
// its arguments may come from other local processes (requester tags, device
// names, file values), so every text an argument brings in has its control
// characters escaped: a value can never start a new log line or forge one.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <span>
#include <string_view>

namespace tarmel {

// Appends text to out (NUL-terminated, cut to out.size() - 1) starting at
// offset at, with every control character (below 0x20, and 0x7f) written as
// "\n", "\r", "\t" or "\xHH". Returns the new length.
size_t append_escaped(std::span<char> out, size_t at, std::string_view text) noexcept;

// vsnprintf into out, except that the texts of %s and %c conversions are
// escaped as by append_escaped; the format's own characters (its final
// "\n", say) are kept. %n is ignored. Returns the length written.
size_t format_escaped(std::span<char> out, const char *fmt, va_list ap) noexcept;

} // namespace tarmel
