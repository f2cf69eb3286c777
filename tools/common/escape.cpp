/*
 * Turns arbitrary bytes into printable ASCII that stays on one log line; the backslash is doubled
 * so that a literal \x0a in the input differs from an escaped newline.
 */
#include "escape.hpp"

#include <cstdio>

namespace toolcommon {
namespace {

bool plain(unsigned char c)
{
    return c >= 0x20 && c < 0x7f;
}

void append_hex(std::string &out, const char *prefix, unsigned char c)
{
    // Prefix, two digits and NUL take five bytes.
    char buf[8];
    std::snprintf(buf, sizeof buf, "%s%02x", prefix, c);
    out += buf;
}

} // namespace

std::string escape_for_log(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (plain(c)) {
            out += ch;
        } else {
            append_hex(out, "\\x", c);
        }
    }
    return out;
}

} // namespace toolcommon
