// Explanations of the library's refusals: what each field allows, by the
// library's own rules (the request check and the field validators).
#include <string_view>

#include "ctl.hpp"

namespace tarmelctl {
// Puts refusals into words for the user. One function checks a host or domain name against the
// naming rules and returns the first rule it breaks, or an empty string when the name passes. The
// other takes a status code with the name of the library call that returned it and gives a cause,
// or an empty string when it has nothing to add. Neither keeps state or prints; the text goes back
// to the caller.
std::string name_rule_broken(const std::string &name, bool hostname)
{
    if (name.empty()) {
        return hostname ? "the name is empty" : "";
    }
    if (name.size() > 63) {
        return "it is longer than 63 characters";
    }
    if (name.front() == '.' || name.back() == '.') {
        return name.front() == '.' ? "it starts with a dot" : "it ends with a dot";
    }
    size_t start = 0;
    for (;;) {
        size_t dot = name.find('.', start);
        std::string_view label = std::string_view(name).substr(start, dot == std::string::npos ? dot : dot - start);
        // A dot at either end was refused above, so an empty label here can only come from two
        // neighbouring dots, as in 'a..b', where the second search finds its dot at start itself
        // and the label has length 0.
        if (label.empty()) {
            return "it has an empty label (two dots in a row)";
        }
        for (char c : label) {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
            if (!ok) {
                std::string shown = static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? hex(static_cast<uint8_t>(c))
                                                                                      : std::string(1, c);
                return "the character '" + shown + "' is not allowed (only A-Z, a-z, 0-9 and '-')";
            }
        }
        if (label.front() == '-' || label.back() == '-') {
            return "the label '" + std::string(label) + "' starts or ends with '-'";
        }
        if (dot == std::string::npos) {
            break;
        }
        start = dot + 1;
    }
    if (hostname && name.find_first_not_of("0123456789.") == std::string::npos) {
        return "it is made of digits and dots only";
    }
    return {};
}

std::string status_explained(uint32_t status, const std::string &operation)
{
    const bool link = operation == "murb_tarmel_getlinkstatus";
    if (operation.find("NCSI") != std::string::npos) {
        using toolcommon::NcsiOp;
        // The order matters: 'murb_tarmel_setNCSIChannel_safe' holds both '_safe' and 'set', so
        // '_safe' must be tried first or the code would be explained as that of a plain set.
        const NcsiOp op = operation.find("discover") != std::string::npos ? NcsiOp::Discover
                          : operation.find("test") != std::string::npos   ? NcsiOp::Test
                          : operation.find("_safe") != std::string::npos  ? NcsiOp::SafeSet
                          : operation.find("set") != std::string::npos    ? NcsiOp::Set
                                                                          : NcsiOp::Get;
        return toolcommon::ncsi_refusal_reason(status, op);
    }
    switch (status) {
    case TARMEL_E_PORT_IN_USE:
        // The link query names the conflict code of the port services.
        return link ? "the kernel does not know the interface's device (no such port in the net mode in force)" : "";
    case TARMEL_E_INI_KEY:
        return link ? "the link reports no settings (only the link state is known)" : "";
    case TARMEL_E_IF_NOT_READY:
        return "a Wi-Fi interface on a platform without a Wi-Fi port";
    case TARMEL_E_NOT_SUPPORTED:
        return "a Wi-Fi interface takes no local MAC address or link settings";
    case TARMEL_E_REQ_V6_DISABLE_DENIED:
        return "this system must keep IPv6 on";
    default:
        return {};
    }
}

} // namespace tarmelctl
