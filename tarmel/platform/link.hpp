// Internal parts of the link status and report operations, shared with
// the tests.
#pragma once

#include <string_view>

namespace tarmel {

// Wi-Fi driver status text: link up when "media_state" is followed
// (anywhere after it) by "Connected".
bool wifi_text_connected(std::string_view text) noexcept;

// A value the failover script may quote: an IPv4 address text, or empty.
bool failover_value_ok(std::string_view text) noexcept;

} // namespace tarmel
