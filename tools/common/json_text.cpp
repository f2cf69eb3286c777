// Bytes through nlohmann-json (see json_text.hpp).
#include "json_text.hpp"

namespace toolcommon {

// Carries raw bytes through JSON text and back. json_bytes turns each byte into the UTF-8 form of
// the code point with the same number, the dump functions escape what is not ASCII, and bytes_of
// undoes the mapping on a parsed value. parse_json_document turns every failure into nullopt, so
// callers need no exception handling for bad text.
nlohmann::json json_bytes(std::string_view bytes)
{
    std::string utf8;
    utf8.reserve(bytes.size());
    for (char ch : bytes) {
        auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            utf8 += ch;
        } else {
            // Two bytes hold the upper 2 and lower 6 bits: 0xe9 becomes 0xc3 0xa9.
            utf8 += static_cast<char>(0xc0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return utf8;
}

std::string bytes_of(const nlohmann::json &value)
{
    if (!value.is_string()) {
        return {};
    }
    const std::string &s = value.get_ref<const std::string &>();
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += s[i++];
            continue;
        }
        // The parser gives valid UTF-8: a lead byte and its continuations.
        size_t n = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : 2;
        // Leads 0xc2 and 0xc3 cover U+0080 to U+00FF, the code points that fit one byte: 0xc3 0xa9
        // gives 0xc0 | 0x29 = 0xe9.
        if (n == 2 && c <= 0xc3 && i + 1 < s.size()) {
            out += static_cast<char>(((c & 0x1f) << 6) | (static_cast<unsigned char>(s[i + 1]) & 0x3f));
        } else {
            out += '?';
        }
        i += n;
    }
    return out;
}

std::string json_dump(const nlohmann::json &value)
{
    // The replace handler puts U+FFFD for invalid UTF-8, where the default handler would throw.
    return value.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string json_dump(const nlohmann::ordered_json &value)
{
    return value.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace);
}

std::string json_quoted(std::string_view bytes)
{
    return json_dump(json_bytes(bytes));
}

std::optional<nlohmann::json> parse_json_document(std::string_view text)
{
    bool too_deep = false;
    nlohmann::json::parser_callback_t depth = [&](int level, nlohmann::json::parse_event_t event, nlohmann::json &) {
        // The outermost container has level 0, so 16 nested containers pass and the 17th sets the
        // flag.
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            level >= JSON_DEPTH_MAX) {
            too_deep = true;
        }
        return !too_deep;
    };
    nlohmann::json doc = nlohmann::json::parse(text.begin(), text.end(), depth, false);
    // The flag is tested too, because a value the callback rejects is merely dropped and the rest
    // could still look like a valid document.
    if (doc.is_discarded() || too_deep) {
        return std::nullopt;
    }
    return doc;
}

} // namespace toolcommon
