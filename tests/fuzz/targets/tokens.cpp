// Token lists: the first byte picks a table, the rest is a list text. The
// bits read are ids of the table, and the list written for them reads back
// as the same bits. Single names go through the exported lookups.
#include <span>
#include <string>

#include "files/tokens.hpp"
#include "fuzz_target.hpp"

namespace {

const tarmel::TokenTable TABLES[] = {
    asConfBoolean, asv4DhcpOpt,      asv6AutoConfOpt, asv6RouterConfOpt, asAcceptDevAutoNeg, asAcceptDevSpeed,
    asAcceptDevDuplex, asAcceptDevType, asAcceptDevBondMode, aspfwprotocol, aspfwIPver,
};

} // namespace

TARMEL_FUZZ_TARGET(tokens)
{
    if (size == 0) {
        return 0;
    }
    const tarmel::TokenTable table = TABLES[data[0] % std::size(TABLES)];
    const std::string_view list = tarmel_fuzz::text_of(data + 1, size - 1);

    uint32_t known = 0;
    for (const STRING_TOKEN &t : table) {
        known |= t.id;
    }
    const uint32_t bits = tarmel::parse_token_list(table, list);
    TARMEL_FUZZ_CHECK("tokens", (bits & ~known) == 0);
    const std::string written = tarmel::format_token_list(table, bits);
    TARMEL_FUZZ_CHECK("tokens", tarmel::parse_token_list(table, written) == bits);

    const std::string name(std::string(list).c_str());
    const uint8_t id = string_token_get_id(table.data(), static_cast<uint32_t>(table.size()), name.c_str());
    TARMEL_FUZZ_CHECK("tokens", id == tarmel::token_id(table, name));
    if (id != 0) {
        const char *back = string_token_get_string(table.data(), static_cast<uint32_t>(table.size()), id);
        TARMEL_FUZZ_CHECK("tokens", back != nullptr && tarmel::token_id(table, back) == id);
    }
    return 0;
}
