/*
 * Turns bytes from the socket into messages and judges pending change requests before they are
 * applied. Decoding keeps no state: the caller holds the buffer and learns from the consumed count
 * whether to wait, advance or drop the sender. Interface records go to the shared judges with the
 * daemon's own check plugged in, while global records are merged and checked here.
 */
#include "request_decode.hpp"

#include <cstring>
#include <string>

#include "escape.hpp"
#include "merge.hpp"
#include "record_judge.hpp"
#include "requests/check.hpp"
#include "requests/global_rules.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
namespace {

// The library's request check without its report: the requester wrote the
// report of its request; the daemon writes none.
uint32_t daemon_request_check(uint32_t abs_id, TARMEL_IFCONF &request)
{
    return tarmel::check_interface_request(abs_id, request, tarmel::ChangeReport::None);
}

// Compares only the shorter of the two lengths, so a partly received name matches as well as a
// whole one followed by its payload.
bool is_prefix_of(std::span<const uint8_t> bytes, std::string_view name)
{
    size_t n = bytes.size() < name.size() ? bytes.size() : name.size();
    return std::memcmp(bytes.data(), name.data(), n) == 0;
}

} // namespace

std::optional<Message> decode_message(std::span<const uint8_t> bytes, size_t *consumed)
{
    *consumed = 0;
    if (bytes.empty()) {
        return std::nullopt;
    }
    // Both names begin with the same 13 bytes, so both flags can be true for a short input. That
    // is harmless: the set-mode branch then finds fewer than its 25 bytes and asks for more.
    const bool netchange = is_prefix_of(bytes, NETCHANGE_NAME);
    const bool setmode = is_prefix_of(bytes, SETMODE_NAME);
    if (!netchange && !setmode) {
        *consumed = bytes.size();
        return std::nullopt;
    }
    Message m;
    if (setmode) {
        if (bytes.size() < SETMODE_NAME.size() + 1) {
            return std::nullopt;
        }
        m.kind = Message::Kind::SetNetmode;
        m.netmode = bytes[SETMODE_NAME.size()];
        *consumed = SETMODE_NAME.size() + 1;
        return m;
    }
    if (bytes.size() < NETCHANGE_NAME.size() + CHANGE_PAYLOAD_SIZE) {
        return std::nullopt;
    }
    const uint8_t *p = bytes.data() + NETCHANGE_NAME.size();
    m.kind = Message::Kind::NetChange;
    std::memcpy(m.codes, p, sizeof m.codes);
    const char *tag = reinterpret_cast<const char *>(p + sizeof m.codes);
    // The tag needs no terminator from the sender: reading stops at 127 bytes, inside the 128-byte
    // field.
    m.tag.assign(tag, strnlen(tag, TAG_FIELD_SIZE - 1));
    *consumed = NETCHANGE_NAME.size() + CHANGE_PAYLOAD_SIZE;
    return m;
}

std::string loggable_tag(const Message &m)
{
    return toolcommon::escape_for_log(m.tag);
}

uint32_t validate_interface_request(int abs_id, const TARMEL_IFCONF &in_force, const TARMEL_IFCONF &pending,
                                    const uint8_t defmac[6], TARMEL_IFCONF *merged)
{
    return toolcommon::judge_interface_request(daemon_request_check, abs_id, in_force, pending, defmac, merged);
}

uint32_t check_loaded_section(int abs_id, const TARMEL_IFCONF &loaded)
{
    return toolcommon::judge_loaded_section(daemon_request_check, abs_id, loaded);
}

uint32_t validate_global_request(const TARMEL_GLBCONF &in_force, const TARMEL_GLBCONF &pending,
                                 TARMEL_GLBCONF *merged)
{
    // Both records pass through bounded_glbconf before their fields are checked or merged.
    const TARMEL_GLBCONF req = toolcommon::bounded_glbconf(pending);
    // The request's own fields first, then the record it would put in force.
    if (uint32_t rc = tarmel::global_record_fault(req, tarmel::GlobalTexts::Request); rc != TARMEL_OK) {
        return rc;
    }
    const TARMEL_GLBCONF m = toolcommon::merge_glbconf(toolcommon::bounded_glbconf(in_force), req);
    // Fields that are each acceptable may still clash with values kept from the record in force,
    // so the merged result is checked again. The output is written only after both checks pass.
    if (uint32_t rc = tarmel::global_record_fault(m, tarmel::GlobalTexts::Record); rc != TARMEL_OK) {
        return rc;
    }
    *merged = m;
    return TARMEL_OK;
}

} // namespace tarmeld
