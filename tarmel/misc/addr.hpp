// Address helpers shared inside the library.
#pragma once

#include <cstdint>
#include <span>

namespace tarmel {

// The EUI-64 style link-local text "fe80::%02x%02x:%02xff:fe%02x:%02x%02x" of
// a MAC, with first_byte in place of mac[0]; not canonicalised.
void format_eui64_link_local(std::span<char> out, const uint8_t *mac, uint8_t first_byte) noexcept;

} // namespace tarmel
