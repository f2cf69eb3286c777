/*
 * Carries out the shared steps behind the status calls: checking an interface ID, fetching its
 * live or persistent record, validating address texts and reading a DHCP lease. The persistent
 * path goes from the ID check through the configuration ID to the section load and stops at the
 * first failure. The lease path goes from a checked device name through an owner-checked read and
 * a sealed copy in memory to the INI parser. The resulting LeaseFile owns the dictionary, and an
 * unusable lease gives an empty one instead of an error code.
 */
#include "status/status_internal.hpp"

#include <sys/mman.h>

#include <string>

#include <iniparser.h>

#include "core/fd.hpp"
#include "core/log.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel::status {

uint32_t read_live(uint32_t absIFId, TARMEL_IFCONF &out) noexcept
{
    if (!valid_ifid(absIFId)) {
        return TARMEL_E_INVALID_IFID;
    }
    // The range check has to come before this cast: cut to 8 bits, an ID of 257 would select
    // interface 1.
    return murb_tarmel_ifconfget(static_cast<uint8_t>(absIFId), &out);
}

bool config_id(uint32_t absIFId, uint8_t &id) noexcept
{
    // Cleared first, so a caller that gets false for an ID out of range still holds a defined
    // value.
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
    // Any family other than 2 gets the IPv6 width, so field must be that large.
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

LeaseFile::~LeaseFile()
{
    if (d_ != nullptr) {
        iniparser_freedict(d_);
    }
}

const char *LeaseFile::find(const char *key) const noexcept
{
    return d_ != nullptr && key != nullptr ? iniparser_getstring(d_, key, nullptr) : nullptr;
}

LeaseFile load_lease_file(const char *fn, std::span<const char> dev_field, const char *suffix) noexcept
{
    const std::string_view dev = plain_ifname(dev_field);
    if (dev.empty()) {
        return LeaseFile();
    }
    char path[64];
    format_to(path, "/tmp/%.*s%s", static_cast<int>(dev.size()), dev.data(), suffix);
    std::string text;
    // Only root's hook (or this user) writes a lease: a file another user
    // left at the path while no lease was there is none.
    const FileRead r = read_untrusted_file(path, text, UNTRUSTED_FILE_MAX, FileOwner::RootOrSelf);
    if (r != FileRead::Ok) {
        if (r != FileRead::Missing) {
            debug(LOG_REQ, "%s - lease file \"%s\" refused: %s\n", fn, path, file_read_text(r));
        }
        return LeaseFile();
    }
    // The parser takes a path: hand it a sealed copy in memory, so that it
    // reads exactly what was checked here.
    UniqueFd copy(::memfd_create("tarmel_lease", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    // The seals follow the write because F_SEAL_WRITE would refuse it, and F_SEAL_SEAL fixes the
    // set for good.
    if (!copy || !write_all(copy.get(), text) ||
        ::fcntl(copy.get(), F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_GROW | F_SEAL_SHRINK | F_SEAL_SEAL) != 0) {
        return LeaseFile();
    }
    char copy_path[48];
    format_to(copy_path, "/proc/self/fd/%d", copy.get());
    // Opening the /proc path starts a new read at offset 0, although the write left this
    // descriptor at the end. The copy closes on return, after parsing.
    return LeaseFile(iniparser_load(copy_path));
}

uint32_t prepare_request(TARMEL_IFCONF &request) noexcept
{
    uint16_t size = sizeof request;
    return murb_tarmel_ifconfdatainit(&request, &size);
}

} // namespace tarmel::status
