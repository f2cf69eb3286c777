// Setting "usb-address-type TYPE": the address type of the USB LAN to the
// host ("usbif_addr_type" of the platform store: 0 IPv6, 1 the fixed pair,
// 2 the IPv4 address chosen for the BMC end), made with the library's call
// murb_tarmel_usbif_setselection, which stores it and, for the IPv4 types,
// sends the change request that gives interface 2 its BMC-end address.
#include <string>

#include "args.hpp"
#include "on_behalf.hpp"
#include "setting.hpp"
#include "status_names.hpp"
#include "tarmel.h"
#include "usb_lan.hpp"

namespace tarmeld {

toolcommon::ControlReply handle_usb_address_type(std::span<const std::string> args, const SettingCaller &who)
{
    const std::optional<long> type = setting_number(args[0], 0, static_cast<long>(toolcommon::UsbAddressType::ChosenIPv4));
    if (!type) {
        return {false, TARMEL_E_INVALID_ARG, "the address type is 0 (IPv6), 1 (the fixed pair) or 2 (a chosen IPv4 address)"};
    }
    const auto t = static_cast<toolcommon::UsbAddressType>(*type);
    if (toolcommon::usb_address_type() == t) {
        return {true, 0, std::string("the address type is ") + toolcommon::usb_address_type_name(t) +
                             " already: nothing changed"};
    }
    // The change request it sends for interface 2 is the caller's.
    const OnBehalfOf behalf(who.tag);
    const uint32_t st = murb_tarmel_usbif_setselection(static_cast<uint32_t>(*type));
    if (st == TARMEL_E_STORE) {
        return {false, st, "the platform store did not take usbif_addr_type"};
    }
    if (st != TARMEL_OK) {
        return {false, st, std::string("usbif_addr_type is ") + toolcommon::usb_address_type_name(t) +
                               " now, but the change request for the USB LAN's address was refused: " +
                               toolcommon::status_text(st)};
    }
    return {true, 0, std::string("address type ") + toolcommon::usb_address_type_name(t) + " stored" +
                         (t == toolcommon::UsbAddressType::IPv6 ? std::string()
                                                                 : "; the USB LAN's BMC end is asked to change")};
}

} // namespace tarmeld
