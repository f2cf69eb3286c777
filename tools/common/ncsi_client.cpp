// NC-SI operations that need root (see ncsi_client.hpp). They are made
// here with the library's own calls, with the caller's rights.
#include "ncsi_client.hpp"

#include <cstdio>
#include <cstdlib>

#include "ncsi_view.hpp"

namespace toolcommon {

namespace {

NcsiAnswer refused(uint32_t code, std::string why)
{
    NcsiAnswer a;
    a.code = code;
    a.why = std::move(why);
    return a;
}

} // namespace

NcsiAnswer ncsi_select(uint8_t ifid, uint8_t channel, bool safe)
{
    const uint32_t st = safe ? murb_tarmel_setNCSIChannel_safe(ifid, channel) : murb_tarmel_setNCSIChannel(ifid, channel);
    if (st != TARMEL_OK) {
        return refused(st, ncsi_refusal_reason(st, safe ? NcsiOp::SafeSet : NcsiOp::Set, channel));
    }
    NcsiAnswer a;
    a.done = true;
    return a;
}

NcsiAnswer ncsi_test_link()
{
    uint8_t passed = 0;
    const uint32_t st = murb_tarmel_testNCSIChannel(&passed);
    if (st != TARMEL_OK) {
        return refused(st, ncsi_refusal_reason(st, NcsiOp::Test));
    }
    NcsiAnswer a;
    a.done = true;
    a.passed = passed == 1;
    return a;
}

NcsiAnswer ncsi_discover()
{
    NcsiChannels c = read_ncsi_channels();
    if (c.status != TARMEL_OK) {
        return refused(c.status, c.why);
    }
    NcsiAnswer a;
    a.done = true;
    a.channels = std::move(c.list);
    return a;
}

std::string encode_ncsi_channels(const std::vector<TARMEL_NCSICHANNEL> &list, size_t max_bytes)
{
    std::string out = std::to_string(list.size());
    for (const TARMEL_NCSICHANNEL &c : list) {
        char entry[24];
        std::snprintf(entry, sizeof entry, " %u:%u:%c:%c", c.u8Package, c.u8ChannelID, c.u8ChannelState == 2 ? 'e' : 'd',
                      c.u8LinkFlag == 1 ? 'c' : 'n');
        if (out.size() + std::char_traits<char>::length(entry) > max_bytes) {
            break;
        }
        out += entry;
    }
    return out;
}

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
        if (std::sscanf(p, " %3u:%3u:%c:%c%n", &pkg, &id, &s, &l, &used) != 4 || pkg > 255 || id > 255 ||
            (s != 'e' && s != 'd') || (l != 'c' && l != 'n') || list.size() >= count) {
            return false;
        }
        list.push_back({static_cast<uint8_t>(pkg), static_cast<uint8_t>(id), static_cast<uint8_t>(s == 'e' ? 2 : 1),
                        static_cast<uint8_t>(l == 'c' ? 1 : 0)});
        p += used;
    }
    return *p == '\0';
}

} // namespace toolcommon
