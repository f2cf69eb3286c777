/*
 * Translates between the words a user types and interface mode IDs, and explains in words when a
 * translation is refused. read_mode_file gathers names, devices and presence bits of the net modes
 * into a ModeFile, and the other functions work on that snapshot plus the library's ID conversion.
 * mode_target is the entry for a typed word: it tries a number first, then the fixed interface
 * mode names, then the descriptors from the file. plain_number and same_mode decide whether a bare
 * number is unambiguous, and set_with_text supplies the alternatives quoted in a refusal.
 */
#include "mode_words.hpp"

#include <cctype>
#include <charconv>
#include <cstring>

#include "ini_view.hpp"
#include "tarmel.h"

namespace toolcommon {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which a
// plain char above 0x7f can have.
std::string lower(std::string_view s)
{
    std::string out;
    for (char c : s) {
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

const char *device_type_word(uint8_t type)
{
    switch (type) {
    case TARMEL_DEVTYPE_DEDICATED:
        return "DEDICATED";
    case TARMEL_DEVTYPE_NCSI:
        return "NCSI";
    case TARMEL_DEVTYPE_USB:
        return "USB";
    case TARMEL_DEVTYPE_BONDING:
        return "BONDING";
    default:
        return "?";
    }
}

// "net mode 2 DEDICATED"
std::string net_mode_text(const ModeFile &file, int n)
{
    const std::string name = file.name(n);
    return "net mode " + std::to_string(n) + (name.empty() ? "" : " " + name);
}

} // namespace

// A number outside the table gives an empty string, so callers can ask for net mode 0, the result
// of a failed conversion.
std::string ModeFile::name(int n) const
{
    return n >= 0 && static_cast<size_t>(n) < names.size() ? names[static_cast<size_t>(n)] : std::string();
}

ModeFile read_mode_file(const char *path)
{
    ModeFile f;
    // When the masks cannot be read no net mode counts as present: has() is false for all of them,
    // and names and devices stay empty.
    if (murb_tarmel_netmgetmodemask(&f.supported, &f.enabled) != TARMEL_OK) {
        f.supported = f.enabled = 0;
    }
    const IniView ini = read_ini(path);
    // One extra slot lets the vectors be indexed by the net mode number itself; slot 0 stays
    // empty.
    f.names.assign(TARMEL_NETMODE_MAX + 1, std::string());
    f.devices.assign(TARMEL_NETMODE_MAX + 1, std::string());
    for (int n = 1; n <= TARMEL_NETMODE_MAX; ++n) {
        if (!f.has(n)) {
            continue;
        }
        auto it = ini.values.find("netmode-" + std::to_string(n) + ":descriptor");
        if (it != ini.values.end()) {
            f.names[static_cast<size_t>(n)] = it->second;
        }
        TARMEL_DEVDESC devs[TARMEL_NETMODE_DEV_MAX] = {};
        uint8_t count = 0;
        uint32_t size = sizeof devs;
        std::string &list = f.devices[static_cast<size_t>(n)];
        // A failed device query is kept apart from an empty device list by "?", which same_mode
        // refuses to treat as equal to anything but the same number.
        if (murb_tarmel_netmgetdev(n, &count, devs, &size) != TARMEL_OK) {
            list = "?";
            continue;
        }
        for (uint8_t i = 0; i < count && i < TARMEL_NETMODE_DEV_MAX; ++i) {
            // The device name may fill its array without a terminator, so its length is bounded by
            // the array.
            const size_t len = strnlen(devs[i].szDevName, sizeof devs[i].szDevName);
            list += (list.empty() ? "" : ", ") + std::string(device_type_word(devs[i].u8Type)) + " " +
                    std::string(devs[i].szDevName, len);
        }
    }
    return f;
}

int net_mode_of(uint32_t interface_mode)
{
    uint8_t n = static_cast<uint8_t>(interface_mode);
    // The range is tested on the full 32-bit value, because the cast alone would turn 256 into 0
    // and make it look like the shared port. The library converts n in place, from interface mode
    // to net mode.
    if (interface_mode > TARMEL_MAX_INTERFACE_NETMODE_N ||
        murb_tarmel_netmodeConvert_interface_to_tarmelConf(&n) != TARMEL_OK) {
        return 0;
    }
    return n;
}

std::string interface_mode_name(uint32_t interface_mode)
{
    return interface_mode == 0   ? "shared"
           : interface_mode == 1 ? "dedicated"
                                 : "card-" + std::to_string(interface_mode - CARD_MODE_FIRST);
}

std::string interface_mode_meaning(uint32_t interface_mode)
{
    return interface_mode == 0   ? "the shared on-board NC-SI port"
           : interface_mode == 1 ? "the dedicated port"
                                 : "the plug-in card with NC-SI package " +
                                       std::to_string(interface_mode - CARD_MODE_FIRST);
}

// Names are compared without regard to case, devices exactly and in order. Two modes with equal
// names but different devices are different modes.
bool same_mode(const ModeFile &file, int a, int b)
{
    if (a == b) {
        return true;
    }
    if (!file.has(a) || !file.has(b)) {
        return false;
    }
    const auto i = static_cast<size_t>(a), j = static_cast<size_t>(b);
    return lower(file.names[i]) == lower(file.names[j]) && file.devices[i] == file.devices[j] &&
           file.devices[i] != "?";
}

// True also when the number has just one reading, or none. Take 1: as an interface mode it reaches
// net mode 2, as a net mode it is 1, so it is plain only if the file lacks net mode 1 or describes
// both modes alike.
bool plain_number(const ModeFile &file, uint32_t n)
{
    const bool as_interface = n <= TARMEL_MAX_INTERFACE_NETMODE_N;
    const bool as_net = n <= TARMEL_NETMODE_MAX && file.has(static_cast<int>(n));
    if (!as_interface || !as_net) {
        return true; // one reading only (or none: the switch refuses it)
    }
    // A card number also picks the NC-SI package: never one mode with a net
    // mode number.
    return n < CARD_MODE_FIRST && same_mode(file, net_mode_of(n), static_cast<int>(n));
}

// Walks every interface mode ID backwards to the net mode it reaches. Ports are listed one by one,
// while the cards share a single phrase, so a later card merely writes the same text again. The
// bare number is offered only where plain_number would accept it, so the advice does not lead to
// another refusal.
std::string set_with_text(const ModeFile &file, int n)
{
    std::string direct, cards;
    for (uint32_t id = 0; id <= TARMEL_MAX_INTERFACE_NETMODE_N; ++id) {
        if (net_mode_of(id) != n) {
            continue;
        }
        if (id < CARD_MODE_FIRST) {
            const std::string words = (plain_number(file, id) ? "mode set " + std::to_string(id) + " | " : "") +
                                      "mode set " + interface_mode_name(id);
            direct += (direct.empty() ? "" : " | ") + words;
        } else {
            cards = "plug-in card with NC-SI package P: mode set card-P (P 0.." +
                    std::to_string(TARMEL_MAX_INTERFACE_NETMODE_N - CARD_MODE_FIRST) + ")";
        }
    }
    if (direct.empty() && cards.empty()) {
        return "not reached with mode set";
    }
    return direct + (direct.empty() || cards.empty() ? "" : "; ") + cards;
}

ModeTarget mode_target(const ModeFile &file, std::string_view word)
{
    ModeTarget t;
    const std::string low = lower(word);
    if (!word.empty() && std::isdigit(static_cast<unsigned char>(word[0])) != 0) {
        uint32_t n = 0;
        auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
        // from_chars stops at the first non-digit, so the end check rejects "1x"; a number too big
        // for 32 bits comes back as an error.
        if (ec != std::errc() || end != word.data() + word.size() || n > 255) {
            t.why = "interface mode ID '" + std::string(word) + "' is not a number 0..255";
            return t;
        }
        t.interface_mode = n;
        // Numbers up to 255 with no meaning as an interface mode also pass as Ok here; the refusal
        // is left to the switch itself.
        if (plain_number(file, n)) {
            t.kind = ModeTarget::Kind::Ok;
            return t;
        }
        const int net = static_cast<int>(n);
        t.kind = ModeTarget::Kind::Refused;
        t.why = "mode set " + std::string(word) + " is ambiguous: interface mode " + std::to_string(n) + " is " +
                interface_mode_meaning(n) + " (mode set " + interface_mode_name(n) +
                (n < CARD_MODE_FIRST && file.has(net_mode_of(n)) ? ", " + net_mode_text(file, net_mode_of(n)) : "") +
                "), while net mode " + std::to_string(n) + " is " +
                (file.name(net).empty() ? "another mode" : file.name(net)) + " (" + set_with_text(file, net) +
                "); say the mode by name";
        return t;
    }
    // The fixed words are tried before the descriptors, so a net mode that the file calls "shared"
    // or "dedicated" cannot change what those words mean.
    for (uint32_t i = 0; i <= TARMEL_MAX_INTERFACE_NETMODE_N; ++i) {
        if (low == interface_mode_name(i)) {
            t.kind = ModeTarget::Kind::Ok;
            t.interface_mode = i;
            return t;
        }
    }
    for (int n = 1; n <= TARMEL_NETMODE_MAX; ++n) {
        if (!file.has(n) || file.name(n).empty() || lower(file.name(n)) != low) {
            continue;
        }
        // Card IDs are left out of this search: a net mode name does not tell which NC-SI package
        // is meant, so a mode reached only through cards is refused by name.
        for (uint32_t i = 0; i < CARD_MODE_FIRST; ++i) {
            if (net_mode_of(i) == n) {
                t.kind = ModeTarget::Kind::Ok;
                t.interface_mode = i;
                return t;
            }
        }
        // The first net mode with a matching name decides; a later one of the same name is not
        // tried.
        t.kind = ModeTarget::Kind::Refused;
        t.why = net_mode_text(file, n) + " is not reached with mode set (no interface mode switches to it)";
        return t;
    }
    t.why = "unknown mode '" + std::string(word) + "' (a number 0.." + std::to_string(TARMEL_MAX_INTERFACE_NETMODE_N) +
            ", shared, dedicated or card-P; 'mode list' shows them)";
    return t;
}

} // namespace toolcommon
