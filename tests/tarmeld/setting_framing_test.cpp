// The framing of a setting on the control channel: arguments travel
// percent-encoded and come back byte for byte; lines that are not settings
// are refused whole.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control_protocol.hpp"

namespace {

using toolcommon::ControlRequest;

// An empty result means that either encoding or decoding refused. If encoding refused, line keeps
// its old content.
std::optional<ControlRequest> round_trip(const std::vector<std::string> &args, std::string *line = nullptr)
{
    std::optional<std::string> l = toolcommon::encode_request(toolcommon::setting_request("mode", args));
    if (!l) {
        return std::nullopt;
    }
    if (line != nullptr) {
        *line = *l;
    }
    // The encoded line ends in a newline, which is taken off because decode_request gets the line
    // without it.
    return toolcommon::decode_request(l->substr(0, l->size() - 1));
}

TEST(SettingFraming, ArgumentsComeBackByteForByte)
{
    std::string every;
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int c = 0; c < 256; ++c) {
        every += static_cast<char>(c);
    }
    // No argument, one empty argument and two empty ones must stay distinct. The string with the
    // NUL gives its length, since it would otherwise end after "nul".
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"", ""},
        {"1", "120"},
        {"a b", "100%", "tab\there", "line\nfeed", "caf\xc3\xa9", "\x7f", std::string("nul\0in", 6)},
        {every},
        std::vector<std::string>(toolcommon::SETTING_ARGS_MAX, "x"),
    };
    for (const std::vector<std::string> &args : cases) {
        std::string line;
        std::optional<ControlRequest> back = round_trip(args, &line);
        ASSERT_TRUE(back) << line;
        EXPECT_EQ(back->verb, ControlRequest::Verb::Setting);
        EXPECT_EQ(back->name, "mode");
        EXPECT_EQ(back->args, args) << line;
        // Nothing but printable ASCII travels, one line.
        for (size_t i = 0; i + 1 < line.size(); ++i) {
            // The loop stops before the closing newline. Bytes above 0x7f fail this check whether
            // char is signed or not: they are either negative or too large.
            EXPECT_TRUE((line[i] > 0x20 && line[i] < 0x7f) || line[i] == ' ') << line;
        }
    }
    std::string line;
    // Pins the encoding itself, which a round trip can't: matching mistakes in encoder and decoder
    // would cancel out.
    round_trip({"a b", "50%"}, &line);
    EXPECT_EQ(line, "setting mode a%20b 50%25\n");
    EXPECT_EQ(toolcommon::decode_request("setting service SSH 22 on")->args,
              (std::vector<std::string> {"SSH", "22", "on"}));
    // Hex digits are accepted in either case, even mixed within one argument.
    EXPECT_EQ(toolcommon::decode_request("setting x %c3%A9")->args, (std::vector<std::string> {"\xc3\xa9"}));
}

TEST(SettingFraming, BadLinesTooManyArgumentsAndTooLongAreRefused)
{
    // One argument too many; the same line with eight is accepted below.
    const std::string nine = "setting mode 1 2 3 4 5 6 7 8 9";
    // These lines lack a name, have a name with a capital, an underscore or 33 characters, carry a
    // cut or non-hex escape, or hold a raw byte that should have been encoded.
    for (const std::string &bad : {std::string("setting"), std::string("setting "), std::string("setting Mode 1"),
                                   std::string("setting mo_de 1"), std::string("setting ") + std::string(33, 'a'),
                                   std::string("setting mode 5%"), std::string("setting mode %4"),
                                   std::string("setting mode %zz"), std::string("setting mode caf\xc3\xa9"),
                                   std::string("setting mode a\x7f"), std::string("setting mode a\tb"), nine}) {
        std::string why;
        EXPECT_FALSE(toolcommon::decode_request(bad, &why)) << bad;
        EXPECT_FALSE(why.empty()) << bad;
    }
    EXPECT_TRUE(toolcommon::decode_request("setting mode 1 2 3 4 5 6 7 8"));
    std::string why;
    // The argument alone fills the limit, so with the text before it the line is too long.
    EXPECT_FALSE(toolcommon::decode_request("setting mode " + std::string(toolcommon::CONTROL_LINE_MAX, '1'), &why));
    EXPECT_EQ(why, "request line too long");

    // The client frames nothing the daemon would refuse.
    EXPECT_FALSE(round_trip(std::vector<std::string>(toolcommon::SETTING_ARGS_MAX + 1, "x")));
    // The name is checked when encoding too, as it isn't escaped like the arguments.
    EXPECT_FALSE(toolcommon::encode_request(toolcommon::setting_request("", {})));
    EXPECT_FALSE(toolcommon::encode_request(toolcommon::setting_request("no space", {})));
    // Every byte encoded costs three: a third of the line is all there is.
    const size_t room = toolcommon::CONTROL_LINE_MAX - std::string("setting mode \n").size();
    // The room left counts the newline, so this line is exactly CONTROL_LINE_MAX bytes long and
    // one more character is refused.
    EXPECT_TRUE(round_trip({std::string(room, 'a')}));
    EXPECT_FALSE(round_trip({std::string(room + 1, 'a')}));
    // Each space travels as three bytes, so room / 3 + 1 of them need more than room, while room /
    // 3 still fit.
    EXPECT_FALSE(round_trip({std::string(room / 3 + 1, ' ')}));
    EXPECT_TRUE(round_trip({std::string(room / 3, ' ')}));
}

} // namespace
