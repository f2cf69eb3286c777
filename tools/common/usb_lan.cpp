// The USB LAN's address type and host end (see usb_lan.hpp).
#include "usb_lan.hpp"

#include <array>

#include "tarmel.h"
#include "tarmelsvc.h"

namespace toolcommon {
namespace {

// Turns what the platform store and the library hold on the USB LAN into values and wording for
// the front ends. usb_address_type reads the stored type and range-checks it; the name and words
// lookups then run over one table, TYPES, which also serves the way back from a name. usb_host_end
// asks the library for the host's addresses and then reads the recorded key itself to tell where
// the IPv4 one came from; the two host_end_source functions put that source into text. Nothing is
// cached, so each call reads afresh.
constexpr const char *TYPE_KEY = "usbif_addr_type";
constexpr const char *HOST_V4_KEY = "watchdog_arpecho_finish";
constexpr size_t ADDRESS_TEXT = 64;

// The text in a buffer, cut at its last byte whatever a writer left there.
std::string text_of(std::array<char, ADDRESS_TEXT> &buf)
{
    buf.back() = '\0';
    return std::string(buf.data());
}

struct TypeName {
    UsbAddressType type;
    const char *name;
    const char *words;
};
// The lookups search by value, not by index, so the order of rows is free. A new enumerator needs
// a row here, or it is named "unknown" and its name is not accepted by usb_address_type_of.
constexpr TypeName TYPES[] = {
    {UsbAddressType::IPv6, "IPv6", "IPv6 on the USB LAN"},
    {UsbAddressType::FixedPair, "FixedPair", "the fixed pair of link-local addresses (BMC 169.254.95.118, host 169.254.95.120)"},
    {UsbAddressType::ChosenIPv4, "ChosenIPv4", "an IPv4 address chosen for the BMC end (the host end is its .120)"},
};

} // namespace

std::optional<UsbAddressType> usb_address_type()
{
    uint32_t t = 0;
    // The bound is checked before the cast, so a stored 3 gives nullopt rather than a value
    // outside the enum. ChosenIPv4 has to stay the highest enumerator for this test to hold.
    if (murb_tarmel_usbif_getselection(&t) != TARMEL_OK || t > static_cast<uint32_t>(UsbAddressType::ChosenIPv4)) {
        return std::nullopt;
    }
    return static_cast<UsbAddressType>(t);
}

const char *usb_address_type_name(UsbAddressType t)
{
    for (const TypeName &n : TYPES) {
        if (n.type == t) {
            return n.name;
        }
    }
    return "unknown";
}

std::optional<UsbAddressType> usb_address_type_of(const std::string &name)
{
    for (const TypeName &n : TYPES) {
        // The match is exact and case-sensitive: "FixedPair" is found, "fixedpair" gives nullopt.
        if (name == n.name) {
            return n.type;
        }
    }
    return std::nullopt;
}

std::string usb_address_type_words(UsbAddressType t)
{
    for (const TypeName &n : TYPES) {
        if (n.type == t) {
            return n.words;
        }
    }
    return "an unknown address type";
}

UsbHostEnd usb_host_end()
{
    UsbHostEnd out;
    std::array<char, ADDRESS_TEXT> buf {};
    if (murb_tarmel_getOSUSBAddr(0, buf.data(), static_cast<int32_t>(buf.size())) == TARMEL_OK) {
        out.ipv4 = text_of(buf);
    }
    // What the library's answer rests on: the recorded key, as it read it.
    std::array<char, ADDRESS_TEXT> rec {};
    // Both forms of "no address" become "", so a caller tests one value, and the store is then not
    // consulted.
    if (out.ipv4.empty() || out.ipv4 == "0.0.0.0") {
        out.ipv4.clear();
        out.ipv4_source = HostEndSource::Unknown;
    } else if (qav_config_get_str_n(HOST_V4_KEY, rec.data(), rec.size()) == 0) {
        out.ipv4_source = HostEndSource::Fixed;
    } else {
        const std::string recorded = text_of(rec);
        out.ipv4_source = recorded.empty() || recorded == "0.0.0.0" ? HostEndSource::Derived : HostEndSource::Recorded;
    }
    // Clears the IPv4 text before the buffer is used again for the IPv6 answer.
    buf.fill('\0');
    if (murb_tarmel_getOSUSBAddr(1, buf.data(), static_cast<int32_t>(buf.size())) == TARMEL_OK) {
        out.ipv6 = text_of(buf);
        if (out.ipv6 == "::") {
            out.ipv6.clear();
        }
    }
    return out;
}

const char *host_end_source_name(HostEndSource s)
{
    // Unknown breaks out of the switch to the return below it, which also answers a value outside
    // the enum.
    switch (s) {
    case HostEndSource::Recorded:
        return "Recorded";
    case HostEndSource::Derived:
        return "Derived";
    case HostEndSource::Fixed:
        return "Fixed";
    case HostEndSource::Unknown:
        break;
    }
    return "Unknown";
}

std::string host_end_source_words(HostEndSource s)
{
    switch (s) {
    case HostEndSource::Recorded:
        return "recorded in the platform store by the process that watches the host";
    case HostEndSource::Derived:
        return "not seen: derived from the BMC end's address (its first three octets and .120)";
    case HostEndSource::Fixed:
        return "not seen: the host address of the fixed pair, as nothing is recorded";
    case HostEndSource::Unknown:
        break;
    }
    return "not known";
}

} // namespace toolcommon
