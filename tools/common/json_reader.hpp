// A small JSON reader for the documents tarmeld writes under /run/tarmel.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace toolcommon {

struct Json {
    enum class Kind { Null, Bool, Number, Text, Object, Array } kind = Kind::Null;
    bool flag = false;
    double number = 0;
    std::string text;
    std::vector<std::pair<std::string, Json>> members; // in document order
    std::vector<Json> items;

    // The first member named key; nullptr when there is none.
    const Json *get(std::string_view key) const;
    // Text, number or array member; empty, 0 or no items when the member is
    // missing or of another kind.
    std::string str(std::string_view key) const;
    long long num(std::string_view key) const;
    const std::vector<Json> &list(std::string_view key) const;
};

// How a \uXXXX escape comes back in a text.
enum class TextEscapes {
    // As the byte 0xXX: tarmeld writes every byte outside printable ASCII
    // as \u00XX, so texts come back byte for byte (wider code points, which
    // it never writes, as '?').
    Bytes,
    // As the UTF-8 of code point U+XXXX (standard JSON).
    Unicode,
};

// Parses a whole document (nesting up to 16 levels); false when text is
// not one.
bool parse_json(std::string_view text, Json &out, TextEscapes escapes = TextEscapes::Bytes);

} // namespace toolcommon
