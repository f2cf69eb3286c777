// NC-SI rules, texts and the channels found (see ncsi_rules.hpp).
#include "ncsi_rules.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "status_names.hpp"

namespace toolcommon {

// Both bounds belong to the range, and an empty text means the value is accepted. The value is a
// long long, so a negative or oversized input is still seen as it was given.
std::string ncsi_part_refusal(const FieldRange &r, long long value)
{
    if (value >= static_cast<long long>(r.lo) && value <= static_cast<long long>(r.hi)) {
        return {};
    }
    // The bit hint is chosen by the address of the range object, so callers must pass
    // NCSI_PACKAGE_RANGE or NCSI_CHANNEL_RANGE itself; a copy with equal bounds gets no hint.
    const char *where = &r == &NCSI_PACKAGE_RANGE   ? " (bits 7..5 of the channel ID)"
                        : &r == &NCSI_CHANNEL_RANGE ? " (bits 4..0 of the channel ID)"
                                                    : "";
    return std::string(r.what) + " " + std::to_string(value) + " is outside " + range_text(r) + where;
}

std::string ncsi_channel_text(uint8_t id)
{
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", id);
    return std::string(hex) + " (package " + std::to_string(ncsi_package_of(id)) + ", channel " +
           std::to_string(ncsi_internal_of(id)) + ")";
}

NcsiChannels read_ncsi_channels()
{
    NcsiChannels out;
    uint8_t count = 0;
    TARMEL_NCSICHANNEL list[TARMEL_NCSICHANNEL_MAX] = {};
    out.status = murb_tarmel_discoverNCSIChannel(&count, list);
    if (out.status != TARMEL_OK) {
        out.why = ncsi_refusal_reason(out.status, NcsiOp::Discover);
        return out;
    }
    // The reported count is capped at the array size before it is used as the end of the copy.
    out.list.assign(list, list + (count < TARMEL_NCSICHANNEL_MAX ? count : TARMEL_NCSICHANNEL_MAX));
    return out;
}

// The same status means different things for different operations, so op selects the wording. An
// empty text means there is no specific reason to give.
std::string ncsi_refusal_reason(uint32_t status, NcsiOp op, uint8_t channel)
{
    const std::string state = NCSI_STATE_PATH;
    // The file is looked at now, after the operation has failed, so the wording reflects its
    // present state, which may have changed since.
    const bool missing = ::access(NCSI_STATE_PATH, F_OK) != 0;
    switch (status) {
    case TARMEL_E_IF_NOT_READY:
        return "the network daemon is not ready for NC-SI (a mode switch is under way, or it has not started)";
    case TARMEL_E_INVALID_IFID:
        return "the interface is not one of 1..4";
    case TARMEL_E_INI_KEY:
        return op == NcsiOp::Discover
                   ? "a line of " + state + " is not \"PACKAGE:CHANNEL<tab>e|d<tab>c|n\" (package 0..4, channel 0..255)"
                   : "the device of the interface has no ncsi_channel in netmode_conf.ini";
    case TARMEL_E_SECTION_UNUSABLE:
        if (op == NcsiOp::SafeSet) {
            return missing ? "the NC-SI state file " + state + " is missing, so no channel can be confirmed"
                           : "channel " + hex(channel) + " is not listed in " + state;
        }
        return op == NcsiOp::Test ? "the test script could not be written" : "";
    case TARMEL_E_DEVICE_NOT_FOUND:
        return "the interface's device in the net mode in force is not an NC-SI device (eth0, eth1, ...)";
    case TARMEL_E_INI_PARSE:
        if (op == NcsiOp::Discover) {
            return "the NC-SI state file " + state +
                   (missing ? " is missing (the NC-SI tool has not written it)" : " cannot be read");
        }
        return "netmode_conf.ini cannot be read or written";
    default:
        return {};
    }
}

// Writes the full count, then one entry per channel. One channel of package 0, ID 3, state 2 and
// link flag 1 gives "1 0:3:e:c". States other than 2 become d, and link flags other than 1 become
// n.
std::string encode_ncsi_channels(const std::vector<TARMEL_NCSICHANNEL> &list, size_t max_bytes)
{
    std::string out = std::to_string(list.size());
    for (const TARMEL_NCSICHANNEL &c : list) {
        char entry[24];
        std::snprintf(entry, sizeof entry, " %u:%u:%c:%c", c.u8Package, c.u8ChannelID, c.u8ChannelState == 2 ? 'e' : 'd',
                      c.u8LinkFlag == 1 ? 'c' : 'n');
        // Stops at a whole entry, so a cut list remains readable. The count in front still gives
        // the full number, which tells the reader that entries are left out.
        if (out.size() + std::char_traits<char>::length(entry) > max_bytes) {
            break;
        }
        out += entry;
    }
    return out;
}

// Reads what encode_ncsi_channels writes; fewer entries than the count are accepted, more are not.
// On false the list may hold the entries read so far, so the caller must discard it.
bool decode_ncsi_channels(const std::string &text, std::vector<TARMEL_NCSICHANNEL> &list, size_t &count)
{
    list.clear();
    const char *p = text.c_str();
    char *end = nullptr;
    const unsigned long n = std::strtoul(p, &end, 10);
    if (end == p || n > TARMEL_NCSICHANNEL_MAX) {
        return false;
    }
    count = n;
    p = end;
    while (*p == ' ') {
        unsigned pkg = 0, id = 0;
        char s = 0, l = 0;
        int used = 0;
        // The %n conversion is not counted in sscanf's result, so four means every field was read,
        // and used then holds the entry's length. Three digits still allow 999, hence the tests
        // against 255 before the casts to uint8_t.
        if (std::sscanf(p, " %3u:%3u:%c:%c%n", &pkg, &id, &s, &l, &used) != 4 || pkg > 255 || id > 255 ||
            (s != 'e' && s != 'd') || (l != 'c' && l != 'n') || list.size() >= count) {
            return false;
        }
        // Rebuilds the library's values: e is state 2 and d state 1, c is link flag 1 and n is 0.
        // A state that was neither 1 nor 2 before encoding therefore comes back as 1.
        list.push_back({static_cast<uint8_t>(pkg), static_cast<uint8_t>(id), static_cast<uint8_t>(s == 'e' ? 2 : 1),
                        static_cast<uint8_t>(l == 'c' ? 1 : 0)});
        p += used;
    }
    // Text left after the last entry makes the whole answer invalid.
    return *p == '\0';
}

} // namespace toolcommon
