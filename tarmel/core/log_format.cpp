/*
 * Formats log messages into a fixed buffer without letting argument text add control characters.
 * format_escaped walks the format itself, copies plain text through Out::raw, and hands each
 * conversion to snprintf by way of piece. Results of %s and %c then pass through append_escaped,
 * while numbers and pointers go out raw. Output that does not fit is dropped, and the buffer stays
 * NUL-terminated.
 */
#include "core/log_format.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tarmel {
namespace {

// Bounded writer into a NUL-terminated buffer.
struct Out {
    std::span<char> buf;
    size_t len = 0;

    void raw(std::string_view s) noexcept
    {
        if (buf.empty()) {
            return;
        }
        // One byte is kept for the NUL, and len never exceeds buf.size() - 1, so this cannot wrap.
        // With 8 bytes and len 5, room is 2.
        size_t room = buf.size() - 1 - len;
        size_t n = s.size() < room ? s.size() : room;
        std::memcpy(buf.data() + len, s.data(), n);
        len += n;
        buf[len] = '\0';
    }
    void escaped(std::string_view s) noexcept { len = append_escaped(buf, len, s); }
};

// Formats one conversion (directive is a complete "%...c" text) with its value.
template <class T> std::string_view piece(std::span<char> tmp, const char *directive, int width, int precision,
                                          bool has_width, bool has_precision, T value) noexcept
{
    int n;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    // Only a '*' width or precision is passed as an argument; digits written in the format are
    // still part of directive. snprintf must receive exactly the arguments that directive names,
    // in this order.
    if (has_width && has_precision) {
        n = std::snprintf(tmp.data(), tmp.size(), directive, width, precision, value);
    } else if (has_width) {
        n = std::snprintf(tmp.data(), tmp.size(), directive, width, value);
    } else if (has_precision) {
        n = std::snprintf(tmp.data(), tmp.size(), directive, precision, value);
    } else {
        n = std::snprintf(tmp.data(), tmp.size(), directive, value);
    }
#pragma GCC diagnostic pop
    if (n < 0) {
        return {};
    }
    // snprintf returns the length the full text would have had, so a cut result is limited to what
    // tmp holds: 3000 in a 1024-byte tmp gives 1023.
    return {tmp.data(), static_cast<size_t>(n) < tmp.size() ? static_cast<size_t>(n) : tmp.size() - 1};
}

} // namespace

size_t append_escaped(std::span<char> out, size_t at, std::string_view text) noexcept
{
    if (out.empty() || at >= out.size()) {
        return at;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    for (char ch : text) {
        // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, compare as above 0x20 and are
        // copied unchanged.
        const auto c = static_cast<unsigned char>(ch);
        char esc[4];
        size_t n = 0;
        if (c >= 0x20 && c != 0x7f) {
            esc[n++] = ch;
        } else {
            esc[n++] = '\\';
            switch (c) {
            case '\n':
                esc[n++] = 'n';
                break;
            case '\r':
                esc[n++] = 'r';
                break;
            case '\t':
                esc[n++] = 't';
                break;
            default:
                esc[n++] = 'x';
                // Byte 0x1b gives the digits 1 and b, so "\x1b" fills all four bytes of esc.
                esc[n++] = HEX[c >> 4];
                esc[n++] = HEX[c & 15];
                break;
            }
        }
        // With 8 bytes of out and at 5, a two-byte "\n" still fits (7), but a four-byte "\x1b" (9)
        // ends the copy. Later, shorter characters are not tried, so the result is a prefix of the
        // text.
        if (at + n > out.size() - 1) {
            break; // an escape is never cut in half
        }
        std::memcpy(out.data() + at, esc, n);
        at += n;
    }
    out[at] = '\0';
    return at;
}

size_t format_escaped(std::span<char> buf, const char *fmt, va_list ap) noexcept
{
    Out out{buf};
    if (buf.empty()) {
        return 0;
    }
    buf[0] = '\0';
    if (fmt == nullptr) {
        return 0;
    }
    // Limits a single conversion to 1023 bytes before escaping, however large buf is.
    char tmp[1024];
    const char *p = fmt;
    while (*p != '\0') {
        const char *pct = std::strchr(p, '%');
        if (pct == nullptr) {
            out.raw(p);
            break;
        }
        out.raw(std::string_view(p, static_cast<size_t>(pct - p)));
        // %[flags][width][.precision][length]conversion
        const char *q = pct + 1;
        q += std::strspn(q, "-+ #0'");
        bool has_width = false, has_precision = false;
        int width = 0, precision = 0;
        if (*q == '*') {
            has_width = true;
            // A '*' takes its int from ap before the value does, so the arguments must be fetched
            // in this order.
            width = va_arg(ap, int);
            ++q;
        } else {
            q += std::strspn(q, "0123456789");
        }
        if (*q == '.') {
            ++q;
            if (*q == '*') {
                has_precision = true;
                precision = va_arg(ap, int);
                ++q;
            } else {
                q += std::strspn(q, "0123456789");
            }
        }
        const char *length = q;
        q += std::strspn(q, "hlLqjzt");
        const std::string_view len_text(length, static_cast<size_t>(q - length));
        const char conv = *q;
        if (conv == '\0') {
            out.raw(pct); // a cut-off conversion stays as it was written
            break;
        }
        ++q;
        char directive[32];
        const size_t directive_len = static_cast<size_t>(q - pct);
        // A directive of 32 characters or more ends the message here, with the text before it
        // kept.
        if (directive_len >= sizeof directive) {
            break;
        }
        std::memcpy(directive, pct, directive_len);
        directive[directive_len] = '\0';
        // The returned view points into tmp and lasts only until the next put, so each result is
        // written out at once.
        auto put = [&](auto value) { return piece(tmp, directive, width, precision, has_width, has_precision, value); };
        // The length decides which type va_arg takes, and a wrong size would misread this and
        // later arguments. "h" and "hh" fall through to int, since variadic calls promote short
        // and char; directive keeps the modifier, so snprintf narrows the value.
        const bool ll = len_text == "ll" || len_text == "q" || len_text == "L" || len_text == "j";
        const bool l = len_text == "l";
        const bool z = len_text == "z" || len_text == "t";
        switch (conv) {
        case '%':
            out.raw("%");
            break;
        case 'd':
        case 'i':
            out.raw(ll  ? put(va_arg(ap, long long))
                    : l ? put(va_arg(ap, long))
                    : z ? put(va_arg(ap, ptrdiff_t))
                        : put(va_arg(ap, int)));
            break;
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            out.raw(ll  ? put(va_arg(ap, unsigned long long))
                    : l ? put(va_arg(ap, unsigned long))
                    : z ? put(va_arg(ap, size_t))
                        : put(va_arg(ap, unsigned)));
            break;
        case 'c':
            out.escaped(put(va_arg(ap, int)));
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            // Width and precision apply before escaping, so "%5s" may yield more than five
            // characters. The precision also limits how far snprintf reads s, which lets "%.16s"
            // take a 16-byte field without a NUL.
            out.escaped(put(s != nullptr ? s : "(null)"));
            break;
        }
        case 'p':
            out.raw(put(va_arg(ap, void *)));
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            out.raw(len_text == "L" ? put(va_arg(ap, long double)) : put(va_arg(ap, double)));
            break;
        // The pointer is taken but not written through, which keeps the following arguments in
        // step.
        case 'n':
            (void)va_arg(ap, void *);
            break;
        default:
            out.raw(std::string_view(pct, directive_len)); // unknown: written as it stands, no argument taken
            break;
        }
        p = q;
    }
    return out.len;
}

} // namespace tarmel
