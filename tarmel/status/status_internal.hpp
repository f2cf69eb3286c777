// Steps shared by the live-status views and the name-source operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "core/ifname.hpp"
#include "core/text.hpp"
#include "files/ini.hpp"
#include "status/kernel_tables.hpp"
#include "tarmel.h"

namespace tarmel::status {

inline bool valid_ifid(uint32_t absIFId) noexcept
{
    return absIFId >= 1 && absIFId <= TARMEL_MAX_IF;
}

// The argument checks that open a view: TARMEL_E_INVALID_IFID for an
// abstract interface ID out of range, then TARMEL_E_INVALID_ARG when the
// result buffers are missing (have_buffers false); else 0.
inline uint32_t check_view_args(uint32_t absIFId, bool have_buffers) noexcept
{
    if (!valid_ifid(absIFId)) {
        return TARMEL_E_INVALID_IFID;
    }
    return have_buffers ? TARMEL_OK : TARMEL_E_INVALID_ARG;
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

// The argument checks of a view that reads the persistent section, then
// that section: 0 or the first failing code of check_view_args and
// load_persistent.
uint32_t view_section(uint32_t absIFId, bool have_buffers, TARMEL_IFCONF &out) noexcept;

// Copies text into an address field (TARMEL_V4_ADDR_LEN bytes for family
// 2, TARMEL_V6_ADDR_LEN for family 10) when IsValidAddress(family, text,
// netmask) accepts it; true when it did. The field is untouched otherwise.
bool copy_valid_address(int family, const char *text, char *field, const char *netmask = nullptr) noexcept;

// A lease file a DHCP client left, parsed as an INI text. Leases are not
// files of this library: no INI lock is taken for them.
class LeaseFile {
public:
    LeaseFile() noexcept = default;
    explicit LeaseFile(dictionary *d) noexcept : d_(d) {}
    LeaseFile(const LeaseFile &) = delete;
    LeaseFile &operator=(const LeaseFile &) = delete;
    ~LeaseFile();

    explicit operator bool() const noexcept { return d_ != nullptr; }
    // The value of "section:key"; null when the key is missing or has none.
    const char *find(const char *key) const noexcept;

private:
    dictionary *d_ = nullptr;
};

// The lease of the device of a record, "/tmp/<device><suffix>": read whole
// through read_untrusted_file (a FIFO, a symlink, an endless file or a file
// of another user than root or the caller planted there is refused and
// logged at level 0x10 under fn) and parsed from that
// private copy. Empty when there is no usable lease. The device name comes
// from a world-writable segment: a name that could lead the path elsewhere
// names no lease.
LeaseFile load_lease_file(const char *fn, std::span<const char> dev_field, const char *suffix) noexcept;

template <class Read>
void read_lease_file(const char *fn, std::span<const char> dev_field, const char *suffix, Read &&read) noexcept
{
    const LeaseFile lease = load_lease_file(fn, dev_field, suffix);
    if (lease) {
        read(lease);
    }
}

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
