// Token tables inside the library: lookups on spans and the one helper pair
// for bit sets spelled as lists of names ("v4_dhcp_en,v4_dhcp_get_dns,").
// Every reader and writer of such a list uses these two functions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "tarmel.h"

namespace tarmel {

// A table with its entry count, e.g. TokenTable(asv4DhcpOpt) or
// TokenTable(asv4DhcpOpt, asv4DhcpOpt_size).
using TokenTable = std::span<const STRING_TOKEN>;

// The name held by an entry (bounded by its 64-byte field).
std::string_view token_text(const STRING_TOKEN &token) noexcept;

// Id of the first entry named exactly `name` (case matters), 0 when none.
uint8_t token_id(TokenTable table, std::string_view name) noexcept;

// Name of the first entry whose id equals `id`, nullptr when none.
const char *token_name(TokenTable table, uint32_t id) noexcept;

// Writes a bit set as a list: the name of every entry of `order` whose id
// bits are all set in `bits`, in the order of `order`, each followed by ",".
// No bit gives "". Bits without an entry are not written. To write only some
// bits (or in another order) pass a subspan or a local table.
std::string format_token_list(TokenTable order, uint32_t bits);

// Called with each piece of a list that names no entry of the table.
using UnknownTokenFn = std::function<void(std::string_view piece)>;

// Reads a list: splits `list` at any character of `separators` (empty
// pieces skipped) and returns the OR of the ids of the pieces found in the
// table. Each unknown piece is passed to on_unknown (may be empty) and adds
// nothing.
uint32_t parse_token_list(TokenTable table, std::string_view list, const UnknownTokenFn &on_unknown = {},
                          std::string_view separators = ":,");

} // namespace tarmel
