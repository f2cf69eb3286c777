// NC-SI on the member whose device is NC-SI in the mode in force (eth0 in
// net mode 1 of the fixture): the channel in force, the channels the tool
// lists, selection by PATCH, the link test and the discovery, beside a real
// tarmeld and the NC-SI tool stand-in.
#include "redfish_fixture.hpp"

namespace tarmel_test {
namespace {

// Interface that is not NC-SI in this mode. The tests use it as the counterpart of IF0: the same
// requests that IF0 accepts must be refused here.
const std::string IF1 = "/redfish/v1/Managers/bmc/EthernetInterfaces/eth1";
const std::string TEST_LINK = IF0 + "/Actions/Oem/TarmelEthernetInterface.TestNCSILink";
const std::string DISCOVER = IF0 + "/Actions/Oem/TarmelEthernetInterface.DiscoverNCSI";
// The stub tool appends its arguments here, so a string such as "-e 0:3" proves the switch was
// ordered, and a missing file proves the tool never ran.
const std::string TOOL_LOG = "/tmp/stub-dovnicq2.log";
const std::string NETMODE = "/etc/sysconfig/network_config/netmode_conf.ini";

// Gives null when the answer is no object, has no Oem part or has no NCSI object, so callers
// assert is_object() before they trust the fields. An Oem object without Tarmel makes value()
// throw, because it works on objects only.
nlohmann::json ncsi_of(const Http &h)
{
    nlohmann::json j = h.json();
    return j.is_object() && j.contains("Oem") ? j["Oem"]["Tarmel"].value("NCSI", nlohmann::json()) : nlohmann::json();
}

// The text in more lands after the Channel object but still inside NCSI, so it must begin with a
// comma. With 0, 5 and ', "OnlyListed": false' the result is {"Oem": {"Tarmel": {"NCSI":
// {"Channel": {"Package": 0, "InternalChannel": 5}, "OnlyListed": false}}}}.
std::string channel_body(int package, int channel, const std::string &more = "")
{
    return R"({"Oem": {"Tarmel": {"NCSI": {"Channel": {"Package": )" + std::to_string(package) +
           R"(, "InternalChannel": )" + std::to_string(channel) + "}" + more + "}}}}";
}

class RedfishNcsi : public RedfishTest {
protected:
    void SetUp() override
    {
        RedfishTest::SetUp();
        // Each test starts with the same three channels in the tool's state file; a test that
        // needs the file absent removes it itself.
        install_fixture("ncsi/ncsistate_basic", "/tmp/ncsistate");
    }
    static Http post(const std::string &path, const std::string &body = "{}", const std::string &user = ADMIN,
                     const std::string &host = "127.0.0.1")
    {
        // The body travels through a file so that its quotes never meet the shell. The path is the
        // same for each request, so two requests must not be prepared at once.
        write_file("/tmp/redfish_req", body);
        return curl("-u '" + user + "' -X POST -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                    path, host);
    }
    // The first message's related property.
    static std::string related(const Http &h)
    {
        // Non-const [] creates missing keys as null, so an answer object without an error yields
        // an empty string here instead of throwing.
        nlohmann::json m = h.json()["error"]["@Message.ExtendedInfo"][0];
        return m.contains("RelatedProperties") ? m["RelatedProperties"][0].get<std::string>() : std::string();
    }
};

TEST_F(RedfishNcsi, TheNcsiMemberShowsItsChannelAndTheChannelsFound)
{
    Http h = get(IF0, READER);
    ASSERT_EQ(h.status, 200) << h.body;
    nlohmann::json n = ncsi_of(h);
    ASSERT_TRUE(n.is_object()) << h.body;
    EXPECT_EQ(n["Device"], "eth0");
    EXPECT_EQ(n["Channel"], nlohmann::json({{"Package", 0}, {"InternalChannel", 0}, {"Id", 0}})) << n.dump();
    // Fatal on purpose: indexing a shorter array through non-const [] would fill it with nulls and
    // blur the real failure.
    ASSERT_EQ(n["Found"].size(), 3u) << n.dump();
    // Id packs both numbers as package * 32 + channel: 1 * 32 + 1 = 33. This is why
    // InternalChannel ends at 31, as checked below.
    EXPECT_EQ(n["Found"][2], nlohmann::json({{"Package", 1}, {"InternalChannel", 1}, {"Id", 33}, {"ToolPackage", 1},
                                             {"Enabled", true}, {"LinkUp", true}, {"InForce", false}}))
        << n.dump();
    // A channel that is disabled and without link is still listed, with its state told.
    EXPECT_EQ(n["Found"][1]["Enabled"], false);
    EXPECT_EQ(n["Found"][1]["LinkUp"], false);
    // Passes for a null value and for an absent key alike, since [] on this object yields null for
    // both.
    EXPECT_TRUE(n["FoundNote"].is_null());
    EXPECT_TRUE(n["LastLinkTest"].is_null());
    EXPECT_EQ(n["Limits"]["InternalChannel"]["Maximum"], 31);
    EXPECT_TRUE(h.json()["Actions"]["Oem"].contains("#TarmelEthernetInterface.TestNCSILink")) << h.body;

    // A dedicated member carries none of it, and refuses it by name.
    h = get(IF1, READER);
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_FALSE(h.json()["Oem"]["Tarmel"].contains("NCSI")) << h.body;
    EXPECT_FALSE(h.json()["Actions"]["Oem"].contains("#TarmelEthernetInterface.DiscoverNCSI")) << h.body;
    // The body is one that IF0 accepts in the next test, so the refusal comes from the member and
    // not from the channel.
    h = patch(IF1, channel_body(0, 3));
    EXPECT_EQ(h.status, 400) << h.body;
    EXPECT_EQ(message_id(h), "PropertyUnknown") << h.body;
    EXPECT_NE(h.body.find("not an NC-SI device"), std::string::npos) << h.body;

    // Without the tool's state file the member says why nothing is listed.
    remove_file("/tmp/ncsistate");
    // The service keeps running while the file goes, so this GET has to notice the loss by itself.
    n = ncsi_of(get(IF0, READER));
    EXPECT_TRUE(n["Found"].empty()) << n.dump();
    EXPECT_NE(n["FoundNote"].get<std::string>().find("/tmp/ncsistate is missing"), std::string::npos) << n.dump();
}

TEST_F(RedfishNcsi, APatchSelectsAListedChannelAndRefusalsNameTheField)
{
    struct Bad {
        std::string body;
        const char *id;
        const char *field;
    };
    // Each row breaks one rule. InternalChannel 32 is one past the maximum of 31. The rows with
    // MTUSize or TrialSeconds carry the acceptable channel 0:3, so it is the neighbour that gets
    // them refused, and the string "0" must not pass as the number 0.
    const Bad table[] = {
        {channel_body(8, 3), "PropertyValueOutOfRange", "#/Oem/Tarmel/NCSI/Channel/Package"},
        {channel_body(0, 32), "PropertyValueOutOfRange", "#/Oem/Tarmel/NCSI/Channel/InternalChannel"},
        {R"({"Oem": {"Tarmel": {"NCSI": {"Channel": {"Package": "0", "InternalChannel": 3}}}}})",
         "PropertyValueTypeError", "#/Oem/Tarmel/NCSI/Channel/Package"},
        {R"({"Oem": {"Tarmel": {"NCSI": {"Channel": {"Package": 0}}}}})", "PropertyMissing",
         "#/Oem/Tarmel/NCSI/Channel/InternalChannel"},
        // Not a channel the tool lists (0x05): the safe form is the default.
        {channel_body(0, 5), "PropertyValueIncorrect", "#/Oem/Tarmel/NCSI/Channel"},
        {channel_body(0, 3, R"(, "Found": [])"), "PropertyNotWritable", "#/Oem/Tarmel/NCSI/Found"},
        {R"({"MTUSize": 1400, "Oem": {"Tarmel": {"NCSI": {"Channel": {"Package": 0, "InternalChannel": 3}}}}})",
         "PropertyValueConflict", "#/MTUSize"},
        {R"({"Oem": {"Tarmel": {"TrialSeconds": 60, "NCSI": {"Channel": {"Package": 0, "InternalChannel": 3}}}}})",
         "PropertyValueConflict", "#/Oem/Tarmel/TrialSeconds"},
        {R"({"Oem": {"Tarmel": {"TrialSeconds": "0", "NCSI": {"Channel": {"Package": 0, "InternalChannel": 3}}}}})",
         "PropertyValueTypeError", "#/Oem/Tarmel/TrialSeconds"},
    };
    // The checks do not stop the loop, so one wrong row leaves the others tested; the body in the
    // message tells which row it was.
    for (const Bad &b : table) {
        Http r = patch(IF0, b.body);
        EXPECT_EQ(r.status, 400) << b.body << "\n" << r.body;
        EXPECT_EQ(message_id(r), b.id) << b.body << "\n" << r.body;
        EXPECT_EQ(related(r), b.field) << b.body << "\n" << r.body;
    }
    // Must stand before the first accepted PATCH, which makes the tool write this log. Here it
    // shows that no refused body reached the tool.
    EXPECT_FALSE(file_exists(TOOL_LOG)) << read_file(TOOL_LOG);

    // A listed channel: recorded, and the tool told to switch.
    Http r = patch(IF0, channel_body(0, 3));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ncsi_of(r)["Channel"]["Id"], 3) << r.body;
    // Entry 0 of the list is package 0, channel 3, so the in-force mark has to appear on it in the
    // very answer to the PATCH.
    EXPECT_EQ(ncsi_of(r)["Found"][0]["InForce"], true) << r.body;
    // The file keeps the packed Id, 0 * 32 + 3 = 3, while the tool gets package and channel apart
    // as 0:3.
    EXPECT_NE(read_file(NETMODE).find("ncsi_channel = 3"), std::string::npos);
    EXPECT_NE(read_file(TOOL_LOG).find("-e 0:3"), std::string::npos) << read_file(TOOL_LOG);
    // OnlyListed false takes a channel the tool does not list.
    r = patch(IF0, channel_body(0, 5, R"(, "OnlyListed": false)"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ncsi_of(r)["Channel"]["Id"], 5) << r.body;
    // A reader may not.
    r = patch(IF0, channel_body(0, 3), READER);
    EXPECT_EQ(r.status, 403) << r.body;
}

TEST_F(RedfishNcsi, TheLinkTestTellsItsResultAndTheDiscoveryItsChannels)
{
    Http r = post(TEST_LINK);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["Result"], "Passed") << r.body;
    // Makes the stub's link test exit with 1 from here on. The action itself still answers 200,
    // because the test ran and its bad result is the answer.
    write_file("/tmp/stub-dovnicq2-t.rc", "1\n");
    r = post(TEST_LINK);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["Result"], "Failed") << r.body;
    EXPECT_NE(r.body.find("it failed"), std::string::npos) << r.body;
    // The result outlives the action's answer: a later GET, even by a read-only account, shows who
    // ran the test and the same time stamp.
    nlohmann::json t = ncsi_of(get(IF0, READER))["LastLinkTest"];
    EXPECT_EQ(t["Result"], "Failed") << t.dump();
    EXPECT_EQ(t["By"], "alice") << t.dump();
    EXPECT_EQ(t["Time"], r.json()["Time"]) << t.dump();

    r = post(DISCOVER);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["Found"].size(), 3u) << r.body;
    EXPECT_NE(r.body.find("found 3 channels"), std::string::npos) << r.body;

    // The empty object is accepted as a body, but a parameter the action does not know is refused
    // instead of ignored.
    r = post(DISCOVER, R"({"Force": true})");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(message_id(r), "ActionParameterUnknown") << r.body;
    // On the dedicated member the action's path is answered with 400 and a reason, not as an
    // unknown resource.
    r = post(IF1 + "/Actions/Oem/TarmelEthernetInterface.TestNCSILink");
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_EQ(message_id(r), "ActionNotSupported") << r.body;

    // While the daemon is not ready for NC-SI (a mode switch under way).
    store_set("interface_ready_state", "0");
    r = post(TEST_LINK);
    EXPECT_EQ(r.status, 503) << r.body;
    EXPECT_NE(r.body.find("not ready for NC-SI"), std::string::npos) << r.body;
    // Put back before the next step, so that the 503 there has the stopped daemon as its only
    // cause.
    store_set("interface_ready_state", "1");

    // Without the daemon nothing is made, and the answer says why.
    stop_daemon(SIGTERM);
    // Both requests are sent while the list is built, before the first check runs: the action and
    // the PATCH must give the same reason.
    for (const Http &h : {post(TEST_LINK), patch(IF0, channel_body(0, 10))}) {
        EXPECT_EQ(h.status, 503) << h.body;
        EXPECT_NE(h.body.find("The network daemon is not running"), std::string::npos) << h.body;
    }
}

TEST_F(RedfishNcsi, AChangeThroughTheChannelIsRefusedUnlessSaidNoTrialThenAnsweredFirst)
{
    settle();
    // Sends the PATCH to eth0's own address, so it arrives over the channel it wants to change.
    // The route makes the difference: over loopback such a change is simply made and answered.
    const auto through = [](const std::string &body) {
        write_file("/tmp/redfish_req", body);
        return curl("-u '" + ADMIN + "' -X PATCH -H 'Content-Type: application/json' --data-binary @/tmp/redfish_req",
                    IF0, "192.168.10.41");
    };
    // It moves the connection it came through and cannot be a trial:
    // refused, and the refusal says how to make it.
    Http h = through(channel_body(0, 10));
    EXPECT_EQ(h.status, 400) << h.body;
    EXPECT_EQ(message_id(h), "PropertyValueIncorrect") << h.body;
    EXPECT_EQ(related(h), "#/Oem/Tarmel/NCSI/Channel") << h.body;
    EXPECT_NE(h.body.find("moves the connection this request came through"), std::string::npos) << h.body;
    EXPECT_NE(h.body.find("another interface"), std::string::npos) << h.body;
    EXPECT_NE(h.body.find("TrialSeconds"), std::string::npos) << h.body;
    // A trial of it is still no trial the daemon can run.
    h = through(R"({"Oem": {"Tarmel": {"TrialSeconds": 60, "NCSI": {"Channel": {"Package": 0, "InternalChannel": 10}}}}})");
    EXPECT_EQ(h.status, 400) << h.body;
    EXPECT_EQ(message_id(h), "PropertyValueConflict") << h.body;
    EXPECT_EQ(related(h), "#/Oem/Tarmel/TrialSeconds") << h.body;
    // Neither refusal may leave a trace in the file or at the tool. This also lets the waits at
    // the end prove that the last PATCH did the work.
    EXPECT_EQ(read_file(NETMODE).find("ncsi_channel = 10"), std::string::npos);
    EXPECT_EQ(read_file(TOOL_LOG).find("-e 0:10"), std::string::npos) << read_file(TOOL_LOG);

    // TrialSeconds 0, the sender's "no trial": answered first, then made.
    h = through(R"({"Oem": {"Tarmel": {"TrialSeconds": 0, "NCSI": {"Channel": {"Package": 0, "InternalChannel": 10}}}}})");
    ASSERT_EQ(h.status, 200) << h.body;
    EXPECT_NE(h.body.find("NOT as a trial"), std::string::npos) << h.body;
    // The answer hands the client the way back before the connection goes: 0 is the Id in force
    // until now.
    EXPECT_NE(h.body.find("tarmelctl ncsi set 1 0 safe"), std::string::npos) << h.body;
    EXPECT_NE(h.header("warning").find("not a trial"), std::string::npos) << h.header("warning");
    // The 200 is sent before the change is made, so file and log are polled instead of read once.
    EXPECT_TRUE(wait_until([] { return read_file(NETMODE).find("ncsi_channel = 10") != std::string::npos; }, 15000));
    EXPECT_TRUE(wait_until([] { return read_file(TOOL_LOG).find("-e 0:10") != std::string::npos; }, 15000));
}

} // namespace
} // namespace tarmel_test
