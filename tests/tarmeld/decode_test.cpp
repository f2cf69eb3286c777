// Decoding the daemon's socket messages and escaping peer texts.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "escape.hpp"
#include "json_text.hpp"
#include "request_decode.hpp"

using tarmeld::decode_message;
using tarmeld::Message;

namespace {

// Lays out the bytes of a net change message as decode_message expects them: the name, five code
// bytes, then a fixed-size tag field. A short tag is padded with zeros; one that fills tag_bytes
// leaves no terminator in the field.
std::vector<uint8_t> netchange(std::vector<uint8_t> codes, const std::string &tag, size_t tag_bytes = 128)
{
    std::vector<uint8_t> b(tarmeld::NETCHANGE_NAME.begin(), tarmeld::NETCHANGE_NAME.end());
    // Always five code bytes on the wire: {1} goes out as 1, 0, 0, 0, 0, and anything past the
    // fifth would be cut.
    codes.resize(5);
    b.insert(b.end(), codes.begin(), codes.end());
    std::vector<uint8_t> t(tag_bytes, 0);
    std::memcpy(t.data(), tag.data(), tag.size() < tag_bytes ? tag.size() : tag_bytes);
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

std::vector<uint8_t> setmode(uint8_t mode)
{
    std::vector<uint8_t> b(tarmeld::SETMODE_NAME.begin(), tarmeld::SETMODE_NAME.end());
    b.push_back(mode);
    return b;
}

} // namespace

// Two messages lie back to back in one buffer, as a stream socket may deliver them. The first
// decode must take only its own bytes, or the second would start at the wrong place.
TEST(DecodeMessage, CompleteMessagesAndWhatFollowsThem)
{
    auto bytes = netchange({0, 1, 0, 4, 0}, "ipmi");
    auto second = setmode(2);
    bytes.insert(bytes.end(), second.begin(), second.end());

    size_t used = 0;
    auto m = decode_message(bytes, &used);
    ASSERT_TRUE(m.has_value());
    // 30 bytes of name, 5 codes and 128 bytes of tag make 163.
    EXPECT_EQ(used, 163u);
    EXPECT_EQ(m->kind, Message::Kind::NetChange);
    EXPECT_EQ(std::vector<uint8_t>(m->codes, m->codes + 5), (std::vector<uint8_t> {0, 1, 0, 4, 0}));
    EXPECT_EQ(m->tag, "ipmi");

    // The span is cut before the call, so the decoder may overwrite used, which then counts from
    // the start of the rest.
    auto rest = std::span<const uint8_t>(bytes).subspan(used);
    m = decode_message(rest, &used);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(used, 25u);
    EXPECT_EQ(m->kind, Message::Kind::SetNetmode);
    EXPECT_EQ(m->netmode, 2);
}

// Without a message, used tells the two outcomes apart: 0 means the bytes may still become a
// message and must be kept, more than 0 means that many can never start one and are to be
// discarded.
TEST(DecodeMessage, IncompleteMessagesWaitGarbageIsDropped)
{
    const auto change = netchange({1}, "x");
    const auto mode = setmode(1);
    struct Case {
        std::vector<uint8_t> bytes;
        bool drop;
    };
    const std::vector<Case> cases = {
        {{}, false},
        {{'e', 'v', 'e'}, false},
        {std::vector<uint8_t>(change.begin(), change.begin() + 13), false}, // common to both names
        {std::vector<uint8_t>(change.begin(), change.begin() + 30), false},
        {std::vector<uint8_t>(change.begin(), change.end() - 1), false},
        {std::vector<uint8_t>(mode.begin(), mode.end() - 1), false},
        {{'x'}, true},
        {{'e', 'v', 'e', 'n', 't', '_', 'X'}, true},
        {std::vector<uint8_t>(200, 0), true},
        {std::vector<uint8_t>(200, 0xff), true},
    };
    for (const Case &c : cases) {
        // Starts at a value that is neither result for the waiting cases, so the 0 expected there
        // must have been written by the decoder.
        size_t used = 99;
        EXPECT_FALSE(decode_message(c.bytes, &used).has_value()) << c.bytes.size();
        if (c.drop) {
            EXPECT_GT(used, 0u) << c.bytes.size();
        } else {
            EXPECT_EQ(used, 0u) << c.bytes.size();
        }
    }
}

TEST(DecodeMessage, TagIsBoundedToItsField)
{
    // 128 bytes without a terminator: the tag stops one short of the field.
    auto bytes = netchange({0, 1}, std::string(128, 'A'));
    size_t used = 0;
    auto m = decode_message(bytes, &used);
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->tag, std::string(127, 'A'));
}

TEST(Escape, PeerTextsCannotForgeLinesOrBreakJson)
{
    struct Case {
        std::string in, log, json;
    };
    // json: the quoted JSON string nlohmann-json writes for it.
    const std::vector<Case> cases = {
        {"ipmi-01", "ipmi-01", "\"ipmi-01\""},
        {"a\nb", "a\\x0ab", "\"a\\nb\""},
        {"x\r\x1b[2J", "x\\x0d\\x1b[2J", "\"x\\r\\u001b[2J\""},
        {"q\"uo\\te", "q\"uo\\\\te", "\"q\\\"uo\\\\te\""},
        {std::string("\xff\x80", 2), "\\xff\\x80", "\"\\u00ff\\u0080\""},
        {std::string("n\0ul", 4), "n\\x00ul", "\"n\\u0000ul\""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(toolcommon::escape_for_log(c.in), c.log);
        EXPECT_EQ(toolcommon::json_quoted(c.in), c.json);
        // ... and it reads back byte for byte.
        std::optional<nlohmann::json> back = toolcommon::parse_json_document("[" + c.json + "]");
        ASSERT_TRUE(back);
        // Code points up to 0xff turn back into single bytes here, so even input that is not UTF-8
        // survives the round trip.
        EXPECT_EQ(toolcommon::bytes_of((*back)[0]), c.in);
    }
    Message m;
    m.tag = "evil\n2026-01-01 0x10 tarmeld: forged";
    EXPECT_EQ(tarmeld::loggable_tag(m).find('\n'), std::string::npos);
}
