// The tools' one JSON library is nlohmann-json; this is how their texts,
// which are bytes (record fields, requester tags, file values from peers),
// travel through it byte for byte: each byte is the code point of the same
// number (0xe9 is U+00E9), written as \u00XX outside printable ASCII, and
// read back the same way (a wider code point, which the tools never write,
// comes back as '?').
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace toolcommon {

// Documents the tools read: nesting deeper than this is refused.
inline constexpr int JSON_DEPTH_MAX = 16;

// bytes as a JSON string value.
nlohmann::json json_bytes(std::string_view bytes);
// The bytes of a JSON string value ("" for any other value).
std::string bytes_of(const nlohmann::json &value);
// A JSON value as document text: compact, ASCII only (every text byte
// outside printable ASCII escaped).
std::string json_dump(const nlohmann::json &value);
std::string json_dump(const nlohmann::ordered_json &value);
// bytes as a quoted JSON string.
std::string json_quoted(std::string_view bytes);
// A whole document (at most JSON_DEPTH_MAX levels deep); nullopt when text
// is not one.
std::optional<nlohmann::json> parse_json_document(std::string_view text);

} // namespace toolcommon
