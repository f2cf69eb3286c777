// Per-interface IPv6 settings: the DHCPv6 DUID, traffic class, hop limit,
// router bits and router entries. A get copies one field of the record in
// force; a set sends a change request that changes only that field (the
// request path validates it).
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/log.hpp"
#include "core/records.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "status/status_internal.hpp"
#include "tarmel.h"

namespace tarmel::status {
namespace {

constexpr size_t DUID_TEXT_MAX = sizeof(TARMEL_IFIPV6::szDUID) - 1; // 389

struct SetMessages {
    const char *prepare; // "%s ... status: %x\n" (operation, status)
    const char *request; // "%s ... if-%u ... status: %x\n" (operation, interface, status)
};

// Prepare a no-change request, let fill write the one field, send it as a
// user request. Failures are logged at level 0x10.
template <class Fill>
uint32_t set_one_field(const char *fn, int line, uint32_t absIFId, const SetMessages &msg, Fill &&fill) noexcept
{
    TARMEL_IFCONF request;
    uint32_t rc = prepare_request(request);
    if (rc != TARMEL_OK) {
        debug(LOG_REQ, msg.prepare, fn, rc);
        return rc;
    }
    fill(request);
    RequesterTag tag(fn, line);
    rc = murb_tarmel_ifconfset(static_cast<int32_t>(absIFId), &request, tag.c_str());
    if (rc != TARMEL_OK) {
        debug(LOG_REQ, msg.request, fn, absIFId, rc);
    }
    return rc;
}

// The record in force, with the get line logged whatever the outcome.
uint32_t get_record(const char *fn, uint32_t absIFId, TARMEL_IFCONF &record) noexcept
{
    uint32_t rc = read_live(absIFId, record);
    debug(LOG_REQ, "%s - Get TARMEL ifconfig-%d configuration status: %x\n", fn, static_cast<int>(absIFId), rc);
    return rc;
}

// A scalar setting of ifIPv6 as a change request. A value the request
// check refuses (fits false) is refused with the check's code before it is
// cut to the field, where it could pass as another value or as "no change".
template <auto Field, class Value>
uint32_t set_v6_value(const char *fn, int line, uint32_t absIFId, const SetMessages &msg, Value value, bool fits,
                      uint32_t refused) noexcept
{
    if (!fits) {
        debug(LOG_REQ, msg.request, fn, absIFId, refused);
        return refused;
    }
    using T = std::remove_cvref_t<decltype(std::declval<TARMEL_IFIPV6 &>().*Field)>;
    return set_one_field(fn, line, absIFId, msg, [&](TARMEL_IFCONF &r) { r.ifIPv6.*Field = static_cast<T>(value); });
}

// Copies one value of the record in force into *out with copy(record, *out);
// a null out is TARMEL_E_BUFFER_TOO_SMALL.
template <class Out, class Copy>
uint32_t get_one_field(const char *fn, uint32_t absIFId, Out *out, Copy &&copy) noexcept
{
    if (out == nullptr) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    TARMEL_IFCONF record;
    uint32_t rc = get_record(fn, absIFId, record);
    if (rc == TARMEL_OK) {
        copy(static_cast<const TARMEL_IFCONF &>(record), *out);
    }
    return rc;
}

// A scalar setting of ifIPv6 in the record in force.
template <auto Field, class Out>
uint32_t get_v6_value(const char *fn, uint32_t absIFId, Out *out) noexcept
{
    return get_one_field(fn, absIFId, out, [](const TARMEL_IFCONF &r, Out &v) { v = r.ifIPv6.*Field; });
}

const SetMessages DUID_MESSAGES{"%s - Failed to set v6 duid, status: %x\n",
                                "%s - Failed to set if-%u v6 duid, status: %x\n"};

} // namespace
} // namespace tarmel::status

using namespace tarmel;
using namespace tarmel::status;

extern "C" {

TARMEL_API uint32_t murb_tarmel_ifconfv6_duid_setstring(uint32_t absIFId, uint32_t index, const char *text)
{
    const tarmel::OperationBound bound;
    if (text == nullptr) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    if (index != 0) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    // A text that does not end inside the DUID field is no DUID text (cut,
    // it would name another DUID).
    const std::optional<std::string_view> duid = text_in_field(text, DUID_FIELD);
    if (!duid) {
        debug(LOG_REQ, DUID_MESSAGES.request, __func__, absIFId, TARMEL_E_REQ_V6_DUID);
        return TARMEL_E_REQ_V6_DUID;
    }
    return set_one_field(__func__, __LINE__, absIFId, DUID_MESSAGES, [&](TARMEL_IFCONF &r) {
        copy_text_zero_fill(r.ifIPv6.szDUID, *duid);
    });
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_duid_set(uint32_t absIFId, int32_t index, const uint8_t *duid)
{
    const tarmel::OperationBound bound;
    if (duid == nullptr) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    if (index != 0 || duid[0] > TARMEL_DUID_SET_MAX) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    const size_t n = duid[0];
    return set_one_field(__func__, __LINE__, absIFId, DUID_MESSAGES, [&](TARMEL_IFCONF &r) {
        std::memset(r.ifIPv6.szDUID, 0, sizeof r.ifIPv6.szDUID);
        size_t at = 0;
        for (size_t i = 0; i < n; ++i) {
            at += format_to(std::span<char>(r.ifIPv6.szDUID).subspan(at), i + 1 < n ? "%02x:" : "%02x", duid[1 + i]);
        }
    });
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_duid_get(uint32_t absIFId, uint32_t index, uint8_t *duid)
{
    const tarmel::OperationBound bound;
    if (duid == nullptr) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    if (index != 0) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    TARMEL_IFCONF record;
    uint32_t rc = get_record(__func__, absIFId, record);
    if (rc != TARMEL_OK) {
        return rc;
    }
    std::string_view text = field_text(record.ifIPv6.szDUID);
    if (text.size() > DUID_TEXT_MAX) {
        text = text.substr(0, DUID_TEXT_MAX);
    }
    std::memset(duid, 0, TARMEL_DUID_GET_SIZE);
    size_t count = 0;
    while (!text.empty() && count < TARMEL_DUID_GET_SIZE - 1) {
        size_t colon = text.find(':');
        const std::string_view part = text.substr(0, colon);
        text.remove_prefix(colon == std::string_view::npos ? text.size() : colon + 1);
        if (part.empty()) {
            continue; // consecutive separators make no piece
        }
        char piece[DUID_TEXT_MAX + 1];
        copy_text(piece, part);
        duid[1 + count++] = static_cast<uint8_t>(std::strtoul(piece, nullptr, 16) & 0xffu);
    }
    duid[0] = static_cast<uint8_t>(count);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_traffic_class_set(uint32_t absIFId, int32_t value)
{
    const tarmel::OperationBound bound;
    static const SetMessages msg{"%s - Failed to set v6 traffic class, status: %x\n",
                                 "%s - Failed to set if-%u v6 traffic class, status: %x\n"};
    return set_v6_value<&TARMEL_IFIPV6::u16TrafficClass>(__func__, __LINE__, absIFId, msg, value,
                                                         value >= 0 && value <= V6_BYTE_LIMIT,
                                                         TARMEL_E_REQ_V6_TRAFFIC_CLASS);
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_traffic_class_get(uint32_t absIFId, uint16_t *value)
{
    const tarmel::OperationBound bound;
    return get_v6_value<&TARMEL_IFIPV6::u16TrafficClass>(__func__, absIFId, value);
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_hop_limit_set(uint32_t absIFId, int32_t value)
{
    const tarmel::OperationBound bound;
    static const SetMessages msg{"%s - Failed to set v6 hop limit, status: %x\n",
                                 "%s - Failed to set if-%u v6 hop limit, status: %x\n"};
    return set_v6_value<&TARMEL_IFIPV6::u16HopLimit>(__func__, __LINE__, absIFId, msg, value,
                                                     value >= 0 && value <= V6_BYTE_LIMIT, TARMEL_E_REQ_V6_HOP_LIMIT);
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_hop_limit_get(uint32_t absIFId, uint16_t *value)
{
    const tarmel::OperationBound bound;
    return get_v6_value<&TARMEL_IFIPV6::u16HopLimit>(__func__, absIFId, value);
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_router_enable_set(uint32_t absIFId, uint32_t bits)
{
    const tarmel::OperationBound bound;
    static const SetMessages msg{"%s - Failed to set v6 router enable value, status: %x\n",
                                 "%s - Failed to set if-%u v6 router enable value, status: %x\n"};
    return set_v6_value<&TARMEL_IFIPV6::u8RouterEnable>(__func__, __LINE__, absIFId, msg, bits,
                                                        (bits & ~static_cast<uint32_t>(ROUTER_ENABLE_BITS)) == 0,
                                                        TARMEL_E_REQ_V6_ROUTER_ENABLE);
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_router_enable_get(uint32_t absIFId, uint16_t *bits)
{
    const tarmel::OperationBound bound;
    return get_v6_value<&TARMEL_IFIPV6::u8RouterEnable>(__func__, absIFId, bits);
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_router_confset(const TARMEL_V6ROUTER *entry, uint32_t absIFId,
                                                        uint32_t index, uint32_t dynamic)
{
    const tarmel::OperationBound bound;
    if (index > 1) {
        return TARMEL_E_REQ_V6_ROUTER;
    }
    if (entry == nullptr) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    static constexpr const char *FAILED = "%s - Failed to set if-%u v6 router-%u conf, status: %x\n";
    TARMEL_IFCONF request;
    uint32_t rc = prepare_request(request);
    if (rc != TARMEL_OK) {
        debug(LOG_REQ, FAILED, __func__, absIFId, index, rc);
        return rc;
    }
    // A configured router goes as a user request, a learned one as a
    // dynamic request.
    TARMEL_V6ROUTER *slot = dynamic != 0 ? &request.ifIPv6_router_dynamic[index] : &request.ifIPv6_router_static[index];
    std::memcpy(slot, entry, sizeof *slot);
    RequesterTag tag(__func__, __LINE__);
    rc = tarmel_ifconfset_imp(static_cast<int32_t>(absIFId), &request, dynamic, tag.c_str());
    if (rc != TARMEL_OK) {
        debug(LOG_REQ, FAILED, __func__, absIFId, index, rc);
    }
    return rc;
}

TARMEL_API uint32_t murb_tarmel_ifconfv6_router_confget(TARMEL_V6ROUTER *entry, uint32_t absIFId, uint32_t index,
                                                        uint32_t dynamic)
{
    const tarmel::OperationBound bound;
    if (index > 1) {
        return TARMEL_E_REQ_V6_ROUTER;
    }
    return get_one_field(__func__, absIFId, entry, [&](const TARMEL_IFCONF &r, TARMEL_V6ROUTER &e) {
        std::memcpy(&e, dynamic != 0 ? &r.ifIPv6_router_dynamic[index] : &r.ifIPv6_router_static[index], sizeof e);
    });
}

} // extern "C"
