// The USB LAN to the host (abstract interface 2) as every front end tells
// it: the address type kept in the platform store, and the host end's
// address as the library gives it, with where that address comes from (the
// library answers with a recorded address, one derived from the BMC end's
// configured address, or the fixed pair's host address: only the first was
// seen).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace toolcommon {

inline constexpr uint8_t USB_LAN_IF = 2;

// "usbif_addr_type" of the platform store.
enum class UsbAddressType : uint32_t { IPv6 = 0, FixedPair = 1, ChosenIPv4 = 2 };

// Where the host end's IPv4 address comes from.
enum class HostEndSource {
    Recorded, // "watchdog_arpecho_finish": recorded by the process that watches the host
    Derived,  // nothing recorded (0.0.0.0): the BMC end's first three octets and .120
    Fixed,    // no record at all: the host address of the fixed pair
    Unknown,  // the library gave none
};

struct UsbHostEnd {
    std::string ipv4; // "" when the library gave none
    HostEndSource ipv4_source = HostEndSource::Unknown;
    std::string ipv6; // "" when none is recorded
};

// nullopt when the store holds no readable type.
std::optional<UsbAddressType> usb_address_type();
// "IPv6", "FixedPair", "ChosenIPv4".
const char *usb_address_type_name(UsbAddressType t);
// The type of a name, nullopt for another text.
std::optional<UsbAddressType> usb_address_type_of(const std::string &name);
// "the fixed pair (BMC 169.254.95.118, host 169.254.95.120)", ...
std::string usb_address_type_words(UsbAddressType t);

UsbHostEnd usb_host_end();
// "Recorded", "Derived", "Fixed", "Unknown".
const char *host_end_source_name(HostEndSource s);
// "recorded by the process that watches the host", ...
std::string host_end_source_words(HostEndSource s);

} // namespace toolcommon
