// Steps shared by the live-status views and the name-source operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/text.hpp"
#include "status/kernel_tables.hpp"
#include "tarmel.h"

namespace tarmel::status {

inline bool valid_ifid(uint32_t absIFId) noexcept
{
    return absIFId >= 1 && absIFId <= TARMEL_MAX_IF;
}

// The record in force of a valid abstract interface ID: 0 or the code of
// murb_tarmel_ifconfget.
uint32_t read_live(uint32_t absIFId, TARMEL_IFCONF &out) noexcept;

// Configuration ID of the interface in the current mode; false when there
// is none.
bool config_id(uint32_t absIFId, uint8_t &id) noexcept;

// The persistent section of an interface: 0, TARMEL_E_INVALID_IFID when it
// has no configuration ID, TARMEL_E_SECTION_UNUSABLE when the section does
// not load.
uint32_t load_persistent(uint32_t absIFId, TARMEL_IFCONF &out) noexcept;

// A fixed-size field as a NUL-terminated text (a field filled to its last
// byte is read up to its end), for the C validators.
template <size_t N>
struct FieldText {
    explicit FieldText(std::span<const char, N> field) noexcept
    {
        std::string_view t = field_text(field);
        std::memcpy(text.data(), t.data(), t.size());
        text[t.size()] = '\0';
    }
    const char *c_str() const noexcept { return text.data(); }
    std::array<char, N + 1> text{};
};
template <size_t N>
FieldText(const char (&)[N]) -> FieldText<N>;
template <size_t N>
FieldText(char (&)[N]) -> FieldText<N>;

// Binary form of the IPv6 text held in a field; false when it is none.
bool field_v6(std::span<const char> field, V6Bytes &out) noexcept;

// The requester tag "tarmel_%s_%d" (operation name, source line) in a
// 64-byte buffer.
struct RequesterTag {
    RequesterTag(const char *fn, int line) noexcept { format_to(text, "tarmel_%s_%d", fn, line); }
    const char *c_str() const noexcept { return text; }
    char text[64] = {};
};

// Runs body and returns its result; an exception inside it (memory ran
// out) becomes on_failure, so none crosses the C interface.
template <class R, class Body>
R no_throw(R on_failure, Body &&body) noexcept
{
    try {
        return body();
    } catch (...) {
        return on_failure;
    }
}

// A change request that changes nothing (murb_tarmel_ifconfdatainit): 0 or
// its code.
uint32_t prepare_request(TARMEL_IFCONF &request) noexcept;

} // namespace tarmel::status
