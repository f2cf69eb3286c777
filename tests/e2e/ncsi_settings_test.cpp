// The NC-SI settings tarmeld makes on a front end's behalf (ncsi-set,
// ncsi-test, ncsi-discover) beside the real daemon and the NC-SI tool
// stand-in, through the front ends' client (ncsi_client.hpp); and the
// channel rule and the form of a discovery's answer they share.
#include <string>
#include <vector>

#include "daemon_fixture.hpp"
#include "daemon_setting.hpp"
#include "ncsi_client.hpp"
#include "ncsi_rules.hpp"

using namespace tarmel_test;
using toolcommon::ControlReply;

namespace {

const char *const NETMODE = "/etc/sysconfig/network_config/netmode_conf.ini";
const char *const TOOL_LOG = "/tmp/stub-dovnicq2.log";

class NcsiSettings : public DaemonTest {
protected:
    void SetUp() override
    {
        DaemonTest::SetUp();
        install_fixture("ncsi/ncsistate_basic", "/tmp/ncsistate");
    }
};

} // namespace

TEST_F(NcsiSettings, TheDaemonJudgesTheArgumentsAndSelectsAsTheLibraryDoes)
{
    struct Bad {
        std::vector<std::string> args;
        uint32_t code;
    };
    // Arguments travel as text: 256 does not fit the 8-bit channel ID, and hexadecimal is refused.
    const Bad table[] = {
        {{"0", "3", "safe"}, TARMEL_E_INVALID_IFID},
        {{"1", "256", "safe"}, TARMEL_E_INVALID_ARG},
        {{"1", "0x3", "safe"}, TARMEL_E_INVALID_ARG},
        {{"1", "3", "unsafe"}, TARMEL_E_INVALID_ARG},
        // The safe form: not a channel the tool lists.
        {{"1", "5", "safe"}, TARMEL_E_SECTION_UNUSABLE},
    };
    for (const Bad &b : table) {
        const ControlReply r = toolcommon::ask_daemon_setting("ncsi-set", b.args);
        EXPECT_FALSE(r.ok) << b.args[1] << " " << r.text;
        EXPECT_EQ(r.code, b.code) << b.args[1] << " " << r.text;
    }
    EXPECT_NE(toolcommon::ask_daemon_setting("ncsi-set", std::vector<std::string> {"1", "5", "safe"})
                  .text.find("channel 0x5 is not listed in /tmp/ncsistate"),
              std::string::npos);
    // No refused request may have run the tool. This has to come before the first successful
    // select, which creates the log.
    EXPECT_FALSE(file_exists(TOOL_LOG)) << read_file(TOOL_LOG);

    toolcommon::NcsiAnswer a = toolcommon::ncsi_select(1, 10, true);
    ASSERT_TRUE(a.done) << a.why;
    EXPECT_NE(read_file(NETMODE).find("ncsi_channel = 10"), std::string::npos);
    // Channel ID 10 has 0 in its top three bits and 10 in the low five, hence 0:10.
    EXPECT_NE(read_file(TOOL_LOG).find("-e 0:10"), std::string::npos) << read_file(TOOL_LOG);
    uint8_t ch = 0;
    ASSERT_EQ(murb_tarmel_getNCSIChannel(1, &ch), 0u);
    EXPECT_EQ(ch, 10);
    EXPECT_NE(log_text().find("setting ncsi-set 1 10 safe"), std::string::npos);
}

TEST_F(NcsiSettings, TheLinkTestAndTheDiscoveryAnswerWhatTheToolSaid)
{
    toolcommon::NcsiAnswer a = toolcommon::ncsi_test_link();
    ASSERT_TRUE(a.done) << a.why;
    EXPECT_TRUE(a.passed);
    // A link test that fails is still a completed request: done stays true and only passed turns
    // false.
    write_file("/tmp/stub-dovnicq2-t.rc", "1\n");
    a = toolcommon::ncsi_test_link();
    ASSERT_TRUE(a.done) << a.why;
    EXPECT_FALSE(a.passed);

    a = toolcommon::ncsi_discover();
    ASSERT_TRUE(a.done) << a.why;
    ASSERT_EQ(a.total, 3u);
    ASSERT_EQ(a.channels.size(), 3u);
    EXPECT_EQ(a.channels[2].u8Package, 1);
    // Package 1, internal channel 1: 1 * 32 + 1 = 33.
    EXPECT_EQ(a.channels[2].u8ChannelID, 33);
    EXPECT_EQ(a.channels[1].u8ChannelState, 1);
    EXPECT_EQ(a.channels[1].u8LinkFlag, 0);

    remove_file("/tmp/ncsistate");
    a = toolcommon::ncsi_discover();
    EXPECT_FALSE(a.done);
    EXPECT_NE(a.why.find("/tmp/ncsistate is missing"), std::string::npos) << a.why;
    // While the daemon is not ready for NC-SI (a mode switch under way).
    store_set("interface_ready_state", "0");
    a = toolcommon::ncsi_test_link();
    EXPECT_EQ(a.code, TARMEL_E_IF_NOT_READY) << a.why;
}

TEST(NcsiRules, PartsOfAChannelAndTheDiscoveryAnswer)
{
    using toolcommon::ncsi_part_refusal;
    EXPECT_EQ(ncsi_part_refusal(toolcommon::NCSI_PACKAGE_RANGE, 7), "");
    EXPECT_EQ(ncsi_part_refusal(toolcommon::NCSI_PACKAGE_RANGE, 8),
              "NC-SI package 8 is outside 0..7 (bits 7..5 of the channel ID)");
    EXPECT_EQ(ncsi_part_refusal(toolcommon::NCSI_CHANNEL_RANGE, -1),
              "NC-SI internal channel -1 is outside 0..31 (bits 4..0 of the channel ID)");
    EXPECT_EQ(toolcommon::ncsi_channel_id(7, 31), 0xFF);
    EXPECT_EQ(toolcommon::ncsi_channel_text(0x21), "0x21 (package 1, channel 1)");

    std::vector<TARMEL_NCSICHANNEL> list;
    // The package is deliberately not the one in the ID's top bits, so a decoder that derived it
    // from the ID would fail. Entry 7 is {2, 7, 2, 1}.
    for (unsigned i = 0; i < 255; ++i) {
        list.push_back({static_cast<uint8_t>(i % 5), static_cast<uint8_t>(i), static_cast<uint8_t>(1 + i % 2),
                        static_cast<uint8_t>(i % 2)});
    }
    const std::string text = toolcommon::encode_ncsi_channels(list, 500);
    EXPECT_LE(text.size(), 500u);
    std::vector<TARMEL_NCSICHANNEL> back;
    size_t count = 0;
    ASSERT_TRUE(toolcommon::decode_ncsi_channels(text, back, count)) << text;
    // The limit of 500 cuts the list but not the count: a reader still learns that there were 255
    // channels.
    EXPECT_EQ(count, 255u);
    ASSERT_GT(back.size(), 10u);
    ASSERT_LT(back.size(), 255u);
    for (size_t i = 0; i < back.size(); ++i) {
        // What fits is the start of the list, in order and unaltered.
        EXPECT_EQ(std::memcmp(&back[i], &list[i], sizeof back[i]), 0) << i;
    }
    // Fewer entries than the count is legal, being a cut list, so the case with count 2 fails for
    // its trailing junk. More entries than the count, a missing field, a count of 256 and an ID of
    // 999 are refused too.
    for (const char *bad : {"", "x", "1 0:3:e", "1 0:3:x:c", "1 0:3:e:c 0:4:e:c", "2 0:3:e:c junk", "256", "1 0:999:e:c"}) {
        EXPECT_FALSE(toolcommon::decode_ncsi_channels(bad, back, count)) << bad;
    }
}
