// NC-SI as every front end and the daemon state it: the form of a channel
// ID (package in bits 7..5, internal channel in bits 4..0) and the one rule
// that judges a requested channel, the channels the NC-SI tool lists (and
// their form in the daemon's answer), and the reasons behind the library's
// NC-SI refusals.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "field_rules.hpp"
#include "tarmel.h"

namespace toolcommon {

inline constexpr const char *NCSI_STATE_PATH = "/tmp/ncsistate";

// The parts of a channel ID and the ID whole.
inline constexpr FieldRange NCSI_PACKAGE_RANGE {"Package", "NC-SI package", 0, 7};
inline constexpr FieldRange NCSI_CHANNEL_RANGE {"Channel", "NC-SI internal channel", 0, 31};
inline constexpr FieldRange NCSI_CHANNEL_ID_RANGE {"ChannelId", "NC-SI channel ID", 0, 255};
inline constexpr unsigned NCSI_PACKAGE_SHIFT = 5;
inline constexpr unsigned NCSI_CHANNEL_MASK = 0x1F;

inline uint8_t ncsi_channel_id(unsigned package, unsigned channel)
{
    return static_cast<uint8_t>((package << NCSI_PACKAGE_SHIFT) | (channel & NCSI_CHANNEL_MASK));
}
inline unsigned ncsi_package_of(uint8_t id) { return id >> NCSI_PACKAGE_SHIFT; }
inline unsigned ncsi_internal_of(uint8_t id) { return id & NCSI_CHANNEL_MASK; }

// Why value cannot be the part r names of a channel ID ("" when it can):
// "NC-SI package 9 is outside 0..7 (bits 7..5 of the channel ID)".
std::string ncsi_part_refusal(const FieldRange &r, long long value);

// "0x21 (package 1, channel 1)"
std::string ncsi_channel_text(uint8_t id);

// The channels /tmp/ncsistate lists, read as the library's discovery reads
// it (only while the daemon is ready); why: the reason when status is not 0.
struct NcsiChannels {
    uint32_t status = 0;
    std::string why;
    std::vector<TARMEL_NCSICHANNEL> list;
};
NcsiChannels read_ncsi_channels();

enum class NcsiOp { Get, Set, SafeSet, Test, Discover };
// The reason behind a library NC-SI status code, in words ("" when it has
// none to add); channel: the one a set asked for.
std::string ncsi_refusal_reason(uint32_t status, NcsiOp op, uint8_t channel = 0);

// The daemon's answer to a link test.
inline constexpr const char *NCSI_TEST_PASSED = "the NC-SI link test passed";
inline constexpr const char *NCSI_TEST_FAILED = "the NC-SI link test failed";

// The channels in one line of text, as the network daemon answers a
// discovery: "N P:ID:S:L ..." (the tool's package number, the channel ID,
// the state and link letters); at most max_bytes, the entries that do not
// fit are counted in N but left out. decode: false when text is not one.
std::string encode_ncsi_channels(const std::vector<TARMEL_NCSICHANNEL> &list, size_t max_bytes);
bool decode_ncsi_channels(const std::string &text, std::vector<TARMEL_NCSICHANNEL> &list, size_t &count);

} // namespace toolcommon
