#include "status/status_internal.hpp"

#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel::status {

uint32_t read_live(uint32_t absIFId, TARMEL_IFCONF &out) noexcept
{
    if (!valid_ifid(absIFId)) {
        return TARMEL_E_INVALID_IFID;
    }
    return murb_tarmel_ifconfget(static_cast<uint8_t>(absIFId), &out);
}

bool config_id(uint32_t absIFId, uint8_t &id) noexcept
{
    id = 0;
    return valid_ifid(absIFId) && get_configid(static_cast<int32_t>(absIFId), &id) == TARMEL_OK;
}

uint32_t load_persistent(uint32_t absIFId, TARMEL_IFCONF &out) noexcept
{
    uint8_t id = 0;
    if (!config_id(absIFId, id)) {
        return TARMEL_E_INVALID_IFID;
    }
    if (tarmel_netconfig_load_netconfig(id, &out) != TARMEL_OK) {
        return TARMEL_E_SECTION_UNUSABLE;
    }
    return TARMEL_OK;
}

uint32_t view_section(uint32_t absIFId, bool have_buffers, TARMEL_IFCONF &out) noexcept
{
    uint32_t rc = check_view_args(absIFId, have_buffers);
    return rc != TARMEL_OK ? rc : load_persistent(absIFId, out);
}

bool copy_valid_address(int family, const char *text, char *field, const char *netmask) noexcept
{
    if (IsValidAddress(family, text, netmask) == 0) {
        return false;
    }
    const size_t size = family == 2 ? TARMEL_V4_ADDR_LEN : TARMEL_V6_ADDR_LEN;
    copy_text({field, size}, text);
    return true;
}

bool field_v6(std::span<const char> field, V6Bytes &out) noexcept
{
    std::string_view t = field_text(field);
    if (t.size() >= TARMEL_V6_ADDR_LEN) { // longer than any IPv6 text
        return false;
    }
    char text[TARMEL_V6_ADDR_LEN];
    copy_text(text, t);
    return v6_bytes(text, out);
}

uint32_t prepare_request(TARMEL_IFCONF &request) noexcept
{
    uint16_t size = sizeof request;
    return murb_tarmel_ifconfdatainit(&request, &size);
}

} // namespace tarmel::status
