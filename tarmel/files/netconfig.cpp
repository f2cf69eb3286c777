// Sections ifconfig-N of net_config.ini: one TARMEL_IFCONF per
// configuration ID. One key table drives the loader, the saver and the
// change-request check, so they can never disagree on a key, its order, its
// field or its rules: the saver refuses a value the loader would refuse, and
// the check refuses a request that sets one.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/log.hpp"
#include "core/text.hpp"
#include "files/ini.hpp"
#include "files/netconfig.hpp"
#include "files/tokens.hpp"
#include "tarmel.h"

namespace tarmel {
namespace {

// The kind decides how the bytes of a field become text and back. load_key, save_key and
// value_loads each switch on it, so a new kind needs a case in all three; field_changed treats
// Text apart and compares the other kinds by bytes.
enum class Kind : uint8_t {
    Token, // one name of a table, u8 field
    Int,   // number in a range, u8 or u16 field
    Mac,   // six hexadecimal bytes
    List,  // bit set spelled as names of a table, u8 or u16 field
    Text,  // text cut to the field
};

// Names a token table by value rather than by pointer, so that kKeys entries stay plain constants;
// table_of turns the name into the real table when a key is handled. Kinds that need no table keep
// None.
enum class Table : uint8_t { None, Boolean, AutoNeg, Speed, Duplex, V4Dhcp, V6AutoConf, V6Router };

// The DHCP list: failover implies DHCP on (load), and failover is written
// only together with DHCP on (save).
constexpr uint8_t F_DHCP_FAILOVER = 0x01;

// Bits of the DHCP field as the token table numbers them. Failover without the enable bit is a
// state that neither direction lets through: load_key adds the missing 0x80, save_key drops the
// lone 0x40.
constexpr uint16_t V4_DHCP_EN = 0x80;
constexpr uint16_t V4_DHCP_FAILOVER = 0x40;

// One row of the key table: where the field lies in TARMEL_IFCONF, how its text is checked, and
// what happens when the key is absent. The defaults describe a mandatory key, so a row names only
// what differs. For number, token and list fields the width must be 1 or 2, because get_number and
// put_number handle no other size.
struct IfKey {
    const char *name; // key inside the section
    Kind kind;
    uint16_t offset; // field in TARMEL_IFCONF
    uint16_t width;  // bytes of the field
    Table table = Table::None;
    int min = 0;
    int max = 0;
    Missing missing = Missing::Fail;
    int int_fallback = 0;
    const char *text_fallback = nullptr;
    TextCheck check = nullptr;
    uint16_t save_zero_as = 0; // Int: number written for a field value 0
    uint8_t flags = 0;
    uint32_t request_fault = 0; // status of a change request setting a value the loader refuses
};

#define IF_OFF(member) static_cast<uint16_t>(offsetof(TARMEL_IFCONF, member))
// The member is named only inside sizeof, which does not evaluate its operand, so the null pointer
// is never dereferenced. Taking offset and width from the same member keeps the two from drifting
// apart when the record changes.
#define IF_SIZE(member) static_cast<uint16_t>(sizeof(static_cast<TARMEL_IFCONF *>(nullptr)->member))
#define IF_FIELD(member) IF_OFF(member), IF_SIZE(member)

// Token row. missing stays at Fail, so a section without this key does not load.
constexpr IfKey tok(const char *name, uint16_t off, uint16_t width, Table t, uint32_t fault)
{
    return {.name = name, .kind = Kind::Token, .offset = off, .width = width, .table = t, .request_fault = fault};
}
// Number row with an inclusive range. Keep min at 0 or above: read_int counts a negative number as
// missing, and value_loads compares the bounds as unsigned.
constexpr IfKey num(const char *name, uint16_t off, uint16_t width, int min, int max, uint32_t fault)
{
    return {.name = name,
            .kind = Kind::Int,
            .offset = off,
            .width = width,
            .min = min,
            .max = max,
            .request_fault = fault};
}
constexpr IfKey mac(const char *name, uint16_t off, uint16_t width, uint32_t fault)
{
    return {.name = name, .kind = Kind::Mac, .offset = off, .width = width, .request_fault = fault};
}
// List row. It takes no fault status because value_loads accepts any bit set, so request_fault
// stays 0 and is never returned for a list.
constexpr IfKey list(const char *name, uint16_t off, uint16_t width, Table t, uint8_t flags = 0)
{
    return {.name = name, .kind = Kind::List, .offset = off, .width = width, .table = t, .flags = flags};
}
// Text row. The optional check runs on load through read_text and again in value_loads before a
// save, so both directions apply the same format rule.
constexpr IfKey text(const char *name, uint16_t off, uint16_t width, uint32_t fault, TextCheck check = nullptr)
{
    return {.name = name, .kind = Kind::Text, .offset = off, .width = width, .check = check, .request_fault = fault};
}

// Every key of a section, in the order it is read and written, with the
// status a change request gets for a value of the field that the loader
// would refuse (bit lists and MACs always load).
const IfKey kKeys[] = {
    tok("ifconfig_enable", IF_FIELD(u8IfEnabled), Table::Boolean, TARMEL_E_REQ_IF_ENABLED),
    tok("ifconfig_linkstatus", IF_FIELD(u8LinkStatus), Table::Boolean, TARMEL_E_REQ_LINK_STATUS),
    mac("ifconfig_dev_mac", IF_FIELD(ifDev.au8MAC), TARMEL_E_REQ_MAC),
    tok("ifconfig_dev_autoneg", IF_FIELD(ifDev.AutoNeg), Table::AutoNeg, TARMEL_E_REQ_AUTONEG),
    tok("ifconfig_dev_speed", IF_FIELD(ifDev.Speed), Table::Speed, TARMEL_E_REQ_SPEED),
    tok("ifconfig_dev_duplex", IF_FIELD(ifDev.Duplex), Table::Duplex, TARMEL_E_REQ_DUPLEX),
    num("ifconfig_dev_mtu", IF_FIELD(ifDev.MTU), 68, 1500, TARMEL_E_REQ_MTU),
    tok("ifconfig_vlan_enable", IF_FIELD(ifVlan.u8Enabled), Table::Boolean, TARMEL_E_REQ_VLAN_ENABLED),
    num("ifconfig_vlan_id", IF_FIELD(ifVlan.u16ID), 1, 4095, TARMEL_E_REQ_VLAN_ID),
    num("ifconfig_vlan_priority", IF_FIELD(ifVlan.u8Priority), 0, 7, TARMEL_E_REQ_VLAN_PRIORITY),
    num("ifconfig_vlan_ncsi_filter", IF_FIELD(ifVlan.NCSIFilter), 1, 3, REQ_VLAN_NCSI_FILTER),
    tok("ifconfig_v4_enable", IF_FIELD(ifIPv4.u8Enabled), Table::Boolean, TARMEL_E_REQ_V4_ENABLED),
    list("ifconfig_v4_dhcp_opt", IF_FIELD(ifIPv4.DHCP), Table::V4Dhcp, F_DHCP_FAILOVER),
    text("ifconfig_v4_addr", IF_FIELD(ifIPv4.addr), TARMEL_E_REQ_V4_ADDR),
    text("ifconfig_v4_netmask", IF_FIELD(ifIPv4.Netmask), TARMEL_E_REQ_V4_NETMASK),
    text("ifconfig_v4_gateway", IF_FIELD(ifIPv4.szGW), TARMEL_E_REQ_V4_GW),
    text("ifconfig_v4_dns1", IF_FIELD(ifIPv4.szDNS1), TARMEL_E_REQ_V4_DNS1),
    text("ifconfig_v4_dns2", IF_FIELD(ifIPv4.szDNS2), TARMEL_E_REQ_V4_DNS2),
    text("ifconfig_v4_dns3", IF_FIELD(ifIPv4.szDNS3), TARMEL_E_REQ_V4_DNS3),
    tok("ifconfig_v4_ddns", IF_FIELD(ifIPv4.DDNS), Table::Boolean, TARMEL_E_REQ_V4_DDNS),
    tok("ifconfig_v4_arp_resp", IF_FIELD(ifIPv4.ArpResp), Table::Boolean, TARMEL_E_REQ_V4_ARPRESP),
    tok("ifconfig_v6_enable", IF_FIELD(ifIPv6.u8Enabled), Table::Boolean, TARMEL_E_REQ_V6_ENABLED),
    list("ifconfig_v6_autoconf_opt", IF_FIELD(ifIPv6.AutoConf), Table::V6AutoConf),
    {.name = "ifconfig_v6_prefix1",
     .kind = Kind::Int,
     .offset = IF_OFF(ifIPv6_static.PrefL),
     .width = IF_SIZE(ifIPv6_static.PrefL),
     .min = 0,
     .max = 128,
     .missing = Missing::DefaultLogged,
     .int_fallback = 64,
     .save_zero_as = 64,
     .request_fault = TARMEL_E_REQ_V6_PREFIX},
    {.name = "ifconfig_v6_addr1",
     .kind = Kind::Text,
     .offset = IF_OFF(ifIPv6_static.szAddr),
     .width = IF_SIZE(ifIPv6_static.szAddr),
     .missing = Missing::DefaultLogged,
     .text_fallback = "::",
     .request_fault = TARMEL_E_REQ_V6_ADDR},
    tok("ifconfig_v6_addr1_enabled", IF_FIELD(ifIPv6_static.AddrEna), Table::Boolean, TARMEL_E_REQ_V6_ENABLED),
    text("ifconfig_v6_gateway", IF_FIELD(ifIPv6.szGW), TARMEL_E_REQ_V6_GW),
    text("ifconfig_v6_dns1", IF_FIELD(ifIPv6.szDNS1), TARMEL_E_REQ_V6_DNS1),
    text("ifconfig_v6_dns2", IF_FIELD(ifIPv6.szDNS2), TARMEL_E_REQ_V6_DNS2),
    text("ifconfig_v6_dns3", IF_FIELD(ifIPv6.szDNS3), TARMEL_E_REQ_V6_DNS3),
    tok("ifconfig_v6_ddns", IF_FIELD(ifIPv6.DDNS), Table::Boolean, TARMEL_E_REQ_V6_DDNS),
    text("ifconfig_v6_DUID", IF_FIELD(ifIPv6.szDUID), TARMEL_E_REQ_V6_DUID, IsValidDUIDString),
    num("ifconfig_v6_traffic_class", IF_FIELD(ifIPv6.u16TrafficClass), 0, 255, TARMEL_E_REQ_V6_TRAFFIC_CLASS),
    num("ifconfig_v6_hop_limit", IF_FIELD(ifIPv6.u16HopLimit), 0, 255, TARMEL_E_REQ_V6_HOP_LIMIT),
    list("ifconfig_v6_router_enable", IF_FIELD(ifIPv6.u8RouterEnable), Table::V6Router),
    mac("ifconfig_v6_router_mac1", IF_FIELD(ifIPv6_router_static[0].au8MAC), TARMEL_E_REQ_V6_ROUTER_MAC),
    num("ifconfig_v6_router_prefix1", IF_FIELD(ifIPv6_router_static[0].u16PrefixLen), 0, 128,
        TARMEL_E_REQ_V6_ROUTER),
    text("ifconfig_v6_router_prevalue1", IF_FIELD(ifIPv6_router_static[0].szPrefixValue), TARMEL_E_REQ_V6_ROUTER),
    text("ifconfig_v6_router_addr1", IF_FIELD(ifIPv6_router_static[0].szAddr), TARMEL_E_REQ_V6_ROUTER),
    mac("ifconfig_v6_router_mac2", IF_FIELD(ifIPv6_router_static[1].au8MAC), TARMEL_E_REQ_V6_ROUTER_MAC),
    num("ifconfig_v6_router_prefix2", IF_FIELD(ifIPv6_router_static[1].u16PrefixLen), 0, 128,
        TARMEL_E_REQ_V6_ROUTER),
    text("ifconfig_v6_router_prevalue2", IF_FIELD(ifIPv6_router_static[1].szPrefixValue), TARMEL_E_REQ_V6_ROUTER),
    text("ifconfig_v6_router_addr2", IF_FIELD(ifIPv6_router_static[1].szAddr), TARMEL_E_REQ_V6_ROUTER),
};
// Stops the build when a row is added or removed without the count being changed as well, so the
// section layout cannot change unnoticed.
static_assert(std::size(kKeys) == 43, "an interface section has 43 keys");

#undef IF_FIELD
#undef IF_SIZE
#undef IF_OFF

// Joins each table name to its array and entry count. None gives an empty TokenTable.
TokenTable table_of(Table t) noexcept
{
    switch (t) {
    case Table::Boolean:
        return TokenTable(asConfBoolean, 3);
    case Table::AutoNeg:
        return TokenTable(asAcceptDevAutoNeg, asAcceptDevAutoNeg_size);
    case Table::Speed:
        return TokenTable(asAcceptDevSpeed, asAcceptDevSpeed_size);
    case Table::Duplex:
        return TokenTable(asAcceptDevDuplex, asAcceptDevDuplex_size);
    case Table::V4Dhcp:
        return TokenTable(asv4DhcpOpt, asv4DhcpOpt_size);
    case Table::V6AutoConf:
        return TokenTable(asv6AutoConfOpt, asv6AutoConfOpt_size);
    case Table::V6Router:
        return TokenTable(asv6RouterConfOpt, asv6RouterConfOpt_size);
    case Table::None:
        break;
    }
    return {};
}

// Reads a numeric field by its offset. Two-byte fields go through memcpy because a uint8_t pointer
// into the record may not be read directly as a uint16_t; other widths give just the first byte.
uint32_t get_number(const TARMEL_IFCONF &r, const IfKey &k) noexcept
{
    const auto *p = reinterpret_cast<const uint8_t *>(&r) + k.offset;
    if (k.width == 2) {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        return v;
    }
    return *p;
}

// Counterpart of get_number. The value is cut to the field's width without a check, so callers
// must have range-checked it first; load_key does this through read_int and the token tables.
void put_number(TARMEL_IFCONF &r, const IfKey &k, uint32_t v) noexcept
{
    auto *p = reinterpret_cast<uint8_t *>(&r) + k.offset;
    if (k.width == 2) {
        auto w = static_cast<uint16_t>(v);
        std::memcpy(p, &w, sizeof w);
    } else {
        *p = static_cast<uint8_t>(v);
    }
}

std::span<uint8_t> field_bytes(TARMEL_IFCONF &r, const IfKey &k) noexcept
{
    return {reinterpret_cast<uint8_t *>(&r) + k.offset, k.width};
}

std::span<const uint8_t> field_bytes(const TARMEL_IFCONF &r, const IfKey &k) noexcept
{
    return {reinterpret_cast<const uint8_t *>(&r) + k.offset, k.width};
}

// Reads one key of section ifconfig-id into its field of r. The first non-zero status is meant to
// end the load, but not every bad value gives one: a short MAC and unknown list names are
// tolerated, while a bad token, number or checked text is refused.
uint32_t load_key(const IniFile &ini, const char *fn, int id, const IfKey &k, TARMEL_IFCONF &r) noexcept
{
    IniKey key("ifconfig-%d:%s", id, k.name);
    switch (k.kind) {
    case Kind::Token: {
        uint8_t v = 0;
        uint32_t st = read_token(ini, fn, key, table_of(k.table), v);
        // The field is written only on success, so after a refusal it keeps the value it had, zero
        // in a record just cleared.
        if (st == TARMEL_OK) {
            put_number(r, k, v);
        }
        return st;
    }
    case Kind::Int: {
        int v = 0;
        uint32_t st = read_int(ini, fn, key, {k.min, k.max, k.missing, k.int_fallback}, v);
        if (st == TARMEL_OK) {
            put_number(r, k, static_cast<uint32_t>(v));
        }
        return st;
    }
    case Kind::Mac: {
        // Unlike a MAC that is too short, a missing one is an error and ends the load.
        const char *v = ini.find(key);
        if (v == nullptr) {
            debug(LOG_FILE, "%s - Error: empty for key \"%s\"\n", fn, key.c_str());
            return TARMEL_E_INI_KEY;
        }
        uint8_t m[6] = {};
        // parse_mac_text returns how many bytes it stored. "0:1a:2b" gives 3, and the bytes
        // already stored in m are then wiped as well, so the record never holds half an address.
        if (parse_mac_text(v, m) < 6) {
            // A short MAC is repaired to all zero; loading goes on.
            debug(LOG_FILE, "%s - Error: invalid for key \"%s\"\n", fn, key.c_str());
            std::memset(m, 0, sizeof m);
        }
        std::memcpy(field_bytes(r, k).data(), m, sizeof m);
        return TARMEL_OK;
    }
    case Kind::List: {
        // The list reader delivers eight bits; they are widened here because the target field may
        // be two bytes wide, and put_number then writes the full width.
        uint8_t v = 0;
        read_token_list(ini, fn, key, table_of(k.table), v);
        uint32_t bits = v;
        // A file that lists only failover gives 0x40, which becomes 0xC0 here, so code reading the
        // record can test the enable bit alone.
        if ((k.flags & F_DHCP_FAILOVER) != 0 && (bits & V4_DHCP_FAILOVER) != 0) {
            bits |= V4_DHCP_EN;
        }
        put_number(r, k, bits);
        return TARMEL_OK;
    }
    case Kind::Text: {
        auto bytes = field_bytes(r, k);
        std::span<char> field(reinterpret_cast<char *>(bytes.data()), bytes.size());
        // read_text does the cutting, zero-filling, default and format check. It gets the whole
        // field, including the last byte that it reserves for the terminator.
        return read_text(ini, fn, key, field, {k.missing, k.text_fallback, k.check});
    }
    }
    return TARMEL_E_INI_KEY;
}

// The text held in a Text field, as a view into r. It is valid only as long as the record lives
// and stays unchanged.
std::string_view text_field(const TARMEL_IFCONF &r, const IfKey &k) noexcept
{
    auto b = field_bytes(r, k);
    return field_text(std::span<const char>(reinterpret_cast<const char *>(b.data()), b.size()));
}

// The number the saver writes for an Int key.
uint32_t number_to_save(const TARMEL_IFCONF &r, const IfKey &k) noexcept
{
    uint32_t n = get_number(r, k);
    // Only ifconfig_v6_prefix1 sets save_zero_as: a record with prefix 0 is written as 64 and so
    // comes back as 64. For the other numbers a 0 stays 0 and must pass the range check.
    return n == 0 && k.save_zero_as != 0 ? k.save_zero_as : n;
}

// Whether the loader reads back the value the saver writes for the field:
// a token must have a spelling, a number must be in its range, a text must
// pass its format check and be writable (IniFile::set refuses the others).
bool value_loads(const TARMEL_IFCONF &r, const IfKey &k)
{
    switch (k.kind) {
    case Kind::Token:
        return token_name(table_of(k.table), get_number(r, k)) != nullptr;
    case Kind::Int: {
        // The range is tested on the number that would be written, not on the raw field. An MTU of
        // 60 fails against 68..1500, while a prefix1 of 0 passes because it is saved as 64.
        uint32_t n = number_to_save(r, k);
        return n >= static_cast<uint32_t>(k.min) && n <= static_cast<uint32_t>(k.max);
    }
    case Kind::Text: {
        // The copy gives the text a terminator, which the check function needs and a string_view
        // does not promise.
        const std::string text(text_field(r, k));
        return (k.check == nullptr || k.check(text.c_str()) != 0) && ini_quoting(text) != IniQuote::Impossible;
    }
    case Kind::Mac:
    case Kind::List:
        // Six formatted bytes always parse as six pieces, and list bits are written as table
        // names, so neither kind can produce text that the loader refuses.
        return true;
    }
    return false;
}

// Works in three steps: build the text, ask value_loads whether the loader would take it, then set
// the key. The text is built first so that the refusal line can show the value. Changes stay in
// the loaded dictionary; the file is replaced later by write_back.
uint32_t save_key(IniFile &ini, const char *fn, int id, const IfKey &k, const TARMEL_IFCONF &r) noexcept
{
    IniKey key("ifconfig-%d:%s", id, k.name);
    // Large enough for the longest field (the DUID, 390 bytes).
    char value[512] = {};
    const char *v = value;
    switch (k.kind) {
    case Kind::Token:
        v = token_name(table_of(k.table), get_number(r, k));
        // A field value with no spelling is formatted as a number only for the log line;
        // value_loads refuses the same value below, so this number never reaches the file.
        if (v == nullptr) {
            format_to(value, "%u", static_cast<unsigned>(get_number(r, k)));
            v = value;
        }
        break;
    case Kind::Int:
        format_to(value, "%d", static_cast<int>(number_to_save(r, k)));
        break;
    case Kind::Mac: {
        auto b = field_bytes(r, k);
        // The span takes six bytes whatever the row's width says, so a Mac row must name a field
        // of at least six bytes.
        format_mac_text(std::span<const uint8_t, 6>(b.data(), 6), value);
        break;
    }
    case Kind::List: {
        uint32_t bits = get_number(r, k);
        // Failover without DHCP is dropped: 0x40 alone is written as an empty bit set, 0xC0 keeps
        // both names. The record itself is const and keeps its bits.
        if ((k.flags & F_DHCP_FAILOVER) != 0 && (bits & V4_DHCP_EN) == 0) {
            bits &= ~static_cast<uint32_t>(V4_DHCP_FAILOVER);
        }
        // This function is noexcept, so an allocation failure that escaped would end the process;
        // it is turned into a status here.
        try {
            copy_text(std::span<char>(value, INI_VALUE_SIZE), format_token_list(table_of(k.table), bits));
        } catch (...) {
            debug(LOG_FILE, "%s - failed to allocate memory \n", fn);
            return TARMEL_E_BUFFER_TOO_SMALL;
        }
        break;
    }
    case Kind::Text:
        copy_text(value, text_field(r, k));
        break;
    }
    bool loads = false;
    try {
        loads = value_loads(r, k);
    } catch (...) {
        debug(LOG_FILE, "%s - failed to allocate memory \n", fn);
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    if (!loads) {
        // Written, the section would no longer load: nothing is written.
        debug(LOG_FILE, "%s - failed to set \"%s\" to [%s]\n", fn, v, key.c_str());
        return TARMEL_E_INI_SET;
    }
    return ini.set(fn, key, v);
}

// Text fields are compared by their text, so two records holding the same string count as equal
// even if leftover bytes behind it differ. The other kinds compare all bytes of the field.
bool field_changed(const TARMEL_IFCONF &r, const TARMEL_IFCONF &unchanged, const IfKey &k) noexcept
{
    if (k.kind == Kind::Text) {
        return text_field(r, k) != text_field(unchanged, k);
    }
    auto a = field_bytes(r, k);
    return std::memcmp(a.data(), field_bytes(unchanged, k).data(), a.size()) != 0;
}

} // namespace

// Returns the status of the first field, in kKeys order, that the request changes to a value the
// loader would refuse. Fields left as they were are not judged: an MTU going from 1500 to 60 gives
// TARMEL_E_REQ_MTU, but an MTU of 60 in both records is passed over. A save of that record would
// still be refused by save_key.
uint32_t netconfig_request_fault(const TARMEL_IFCONF &request, const TARMEL_IFCONF &unchanged) noexcept
{
    try {
        for (const IfKey &k : kKeys) {
            // The change test comes first, so the format checks and string copies run only for
            // fields that differ.
            if (field_changed(request, unchanged, k) && !value_loads(request, k)) {
                return k.request_fault;
            }
        }
    } catch (...) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    return TARMEL_OK;
}

} // namespace tarmel

using namespace tarmel;

extern "C" {

// Builds the record in a local and copies it out only when every key has loaded, so on any failure
// the caller's record is untouched. ID 0 is refused before the pointer is looked at.
TARMEL_API uint32_t tarmel_netconfig_load_netconfig(int32_t configID, TARMEL_IFCONF *out)
{
    static constexpr const char *fn = "tarmel_netconfig_load_netconfig";
    if (configID == 0) {
        return TARMEL_E_NOT_SUPPORTED;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return read_ini(fn, NET_CONFIG_PATH, [&](const IniFile &ini) -> uint32_t {
        TARMEL_IFCONF r;
        // Clears padding and any field that no key covers, so the bytes copied to the caller are
        // all defined.
        std::memset(&r, 0, sizeof r);
        r.u8ConfigID = static_cast<uint8_t>(configID);
        for (const IfKey &k : kKeys) {
            uint32_t st = load_key(ini, fn, configID, k, r);
            if (st != TARMEL_OK) {
                return st;
            }
        }
        std::memcpy(out, &r, sizeof r);
        return TARMEL_OK;
    });
}

// Sets all keys of the section in memory and lets write_back replace the file. If one key is
// refused, its status stops the sequence and the file keeps its old content, so a section is never
// half saved. The section follows configID; the ID inside the record is not used.
TARMEL_API uint32_t tarmel_netconfig_save_netconfig(int32_t configID, const TARMEL_IFCONF *record)
{
    static constexpr const char *fn = "tarmel_netconfig_save_netconfig";
    if (configID == 0) {
        return TARMEL_E_NOT_SUPPORTED;
    }
    if (record == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    return write_back(fn, NET_CONFIG_PATH, NET_CONF_CRC_KEY, [&](IniFile &ini) -> uint32_t {
        // Keys of a missing section would not be written out.
        uint32_t st = ini.ensure_section(fn, IniKey("ifconfig-%d", configID));
        for (const IfKey &k : kKeys) {
            // Tested at the top of the loop so that a failed ensure_section also stops before the
            // first key is set.
            if (st != TARMEL_OK) {
                break;
            }
            st = save_key(ini, fn, configID, k, *record);
        }
        return st;
    });
}

// Fills in a block of IPv6 keys for a section that lacks them. The keys it sets include both the
// traffic class and the hop limit, so a second run finds them present and leaves the file alone.
TARMEL_API uint32_t tarmel_netconfig_errata56_check(int32_t configID)
{
    static constexpr const char *fn = "tarmel_netconfig_errata56_check";
    auto repair = [&](IniFile &ini) -> uint32_t {
        if (!ini.has(IniKey("ifconfig-%d", configID))) {
            // No such section: nothing to repair (its keys would not be
            // written out anyway).
            return INI_EDIT_NOTHING;
        }
        // find gives nullptr for a key without a value too, so an empty DUID entry counts as
        // absent.
        const bool has_duid = ini.find(IniKey("ifconfig-%d:ifconfig_v6_DUID", configID)) != nullptr;
        // The lenient get_int is used because only presence matters here, not validity. An absent
        // key gives -1, and a negative number counts as absent as well.
        const bool has_tc = ini.get_int(IniKey("ifconfig-%d:ifconfig_v6_traffic_class", configID), -1) >= 0;
        const bool has_hl = ini.get_int(IniKey("ifconfig-%d:ifconfig_v6_hop_limit", configID), -1) >= 0;
        // With neither number present the repair runs whatever the DUID. With just one of them it
        // runs only if the DUID is missing too. With both present it does not run, even without a
        // DUID.
        const bool needed = (!has_tc && !has_hl) || (has_tc != has_hl && !has_duid);
        if (!needed) {
            return INI_EDIT_NOTHING;
        }
        // Declared outside the try block because the table below keeps pointers into both strings;
        // they must outlive the loop that sets the keys.
        std::string autoconf;
        std::string routers;
        try {
            autoconf = format_token_list(TokenTable(asv6AutoConfOpt, asv6AutoConfOpt_size), 0x80 | 0x40 | 0x20);
            routers = format_token_list(TokenTable(asv6RouterConfOpt, asv6RouterConfOpt_size), 0x08 | 0x04);
        } catch (...) {
            debug(LOG_FILE, "%s - failed to allocate memory \n", fn);
            return TARMEL_E_BUFFER_TOO_SMALL;
        }
        // Each entry owns its key text, since IniKey holds its buffer by value, but only borrows
        // its value text.
        struct {
            IniKey key;
            const char *value;
        } const sets[] = {
            {IniKey("ifconfig-%d:ifconfig_v6_autoconf_opt", configID), autoconf.c_str()},
            {IniKey("ifconfig-%d:ifconfig_v6_addr%d_enabled", configID, 1), "yes"},
            {IniKey("ifconfig-%d:ifconfig_v6_DUID", configID), "0:0:0:0:0:0"},
            {IniKey("ifconfig-%d:ifconfig_v6_traffic_class", configID), "0"},
            {IniKey("ifconfig-%d:ifconfig_v6_hop_limit", configID), "64"},
            {IniKey("ifconfig-%d:ifconfig_v6_router_enable", configID), routers.c_str()},
            {IniKey("ifconfig-%d:ifconfig_v6_router_mac%d", configID, 1), "00:00:00:00:00:00"},
            {IniKey("ifconfig-%d:ifconfig_v6_router_prefix%d", configID, 1), "64"},
            {IniKey("ifconfig-%d:ifconfig_v6_router_prevalue%d", configID, 1), "1999::"},
            {IniKey("ifconfig-%d:ifconfig_v6_router_addr%d", configID, 1), "::"},
            {IniKey("ifconfig-%d:ifconfig_v6_router_mac%d", configID, 2), "00:00:00:00:00:00"},
            {IniKey("ifconfig-%d:ifconfig_v6_router_prefix%d", configID, 2), "64"},
            {IniKey("ifconfig-%d:ifconfig_v6_router_prevalue%d", configID, 2), "1999::"},
            {IniKey("ifconfig-%d:ifconfig_v6_router_addr%d", configID, 2), "::"},
        };
        // The values are set without looking at what is there, so a DUID or router entry already
        // in the section is overwritten once a repair is needed. A refused key returns its status,
        // and then none of the changes reach the file.
        for (const auto &s : sets) {
            uint32_t st = ini.set(fn, s.key, s.value);
            if (st != TARMEL_OK) {
                return st;
            }
        }
        return TARMEL_OK;
    };
    // Always skips the checksum comparison, so a needed repair is written even if the stored
    // checksum matches the new text. INI_EDIT_NOTHING still ends the call with 0 and no write.
    return write_back(fn, NET_CONFIG_PATH, NET_CONF_CRC_KEY, repair, Checksum::Always);
}

} // extern "C"
