// Interface IDs and device names on command lines (see interface_arg.hpp).
#include "interface_arg.hpp"

#include <net/if.h>

#include "shared_segment.hpp"
#include "stream_capture.hpp"

namespace toolcommon {

InterfaceArg resolve_interface(std::string_view text)
{
    InterfaceArg r;
    if (text.size() == 1 && text[0] >= '1' && text[0] <= '0' + TARMEL_MAX_IF) {
        r.ifid = static_cast<uint8_t>(text[0] - '0');
        return r;
    }
    bool name_ok = !text.empty() && text.size() < IFNAMSIZ;
    for (char c : text) {
        name_ok = name_ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '.' || c == '_' || c == '-');
    }
    if (!name_ok) {
        r.code = TARMEL_E_INVALID_IFID;
        r.why = "an interface ID 1.." + std::to_string(TARMEL_MAX_IF) + " or a device name such as eth0";
        return r;
    }
    {
        SegmentView s;
        if (!s) {
            r.code = TARMEL_E_SHM;
            r.why = s.why_not();
            return r;
        }
    }
    uint8_t id = 0;
    const std::string name(text);
    uint32_t st = TARMEL_OK;
    {
        // The lookup prints its failures on stdout, where a hook's values go.
        StreamCapture quiet(1);
        st = murb_tarmel_getifidbyname(name.c_str(), &id);
    }
    if (st != TARMEL_OK || id < 1 || id > TARMEL_MAX_IF) {
        r.code = st != TARMEL_OK ? st : TARMEL_E_INVALID_IFID;
        r.why = "no interface of the mode in force uses device '" + name + "'";
        return r;
    }
    r.ifid = id;
    return r;
}

} // namespace toolcommon
