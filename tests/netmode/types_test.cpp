// Mode types by name and configuration IDs per net mode.
#include <sys/shm.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "netmode_support.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace nm_test;

namespace {

// Checks how net modes map to types and configuration IDs, and how a switch is requested by type.
// The fixture installs the netmode file before it creates the shared segment, and clears the log
// last so that setup lines are not counted. The tests choose the mode in force through
// u8CurNetMode, edit keys with set_key, then compare status, printed text, log and change mask.
// u8CurNetMode counts from 0 while section names and the mask's bits count from 1, so value 0
// means section netmode-1.
class NetmodeTypes : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_netmode_fixture();
        shm_ = static_cast<TARMEL_SHM *>(tarmel_test::create_segment());
        // A fatal failure here skips the test body, but gtest still runs TearDown, which is why
        // the pointer is tested there before it is detached.
        ASSERT_NE(shm_, nullptr);
        tarmel_test::clear_log();
    }
    void TearDown() override
    {
        if (shm_ != nullptr) {
            ::shmdt(shm_);
        }
    }
    TARMEL_SHM *shm_ = nullptr;
};

} // namespace

TEST_F(NetmodeTypes, TypeOfTheModeInForce)
{
    const struct {
        uint8_t current;
        uint8_t type;
    } cases[] = {{0, TARMEL_NETMODE_TYPE_SHARED}, {1, TARMEL_NETMODE_TYPE_DEDICATED}, {5, TARMEL_NETMODE_TYPE_SHARED}};
    for (const auto &c : cases) {
        shm_->u8CurNetMode = c.current;
        // The preset value is no expected type, so a call that returned 0 without writing would
        // show.
        uint8_t type = 0xEE;
        ASSERT_EQ(murb_tarmel_getNetModeType(&type), 0u);
        EXPECT_EQ(type, c.type) << int(c.current);
    }
    set_key("netmode-1", "descriptor", "shared"); // names are case-sensitive
    shm_->u8CurNetMode = 0;
    uint8_t type = 0xEE;
    ASSERT_EQ(murb_tarmel_getNetModeType(&type), 0u);
    // An unknown spelling is no error: the call succeeds and reports type 0.
    EXPECT_EQ(type, 0);

    // A missing descriptor, unlike an unknown one, fails and prints a line.
    set_key("netmode-1", "descriptor", std::nullopt);
    std::string out = captured_stdout([&] { EXPECT_EQ(murb_tarmel_getNetModeType(&type), TARMEL_E_INI_KEY); });
    EXPECT_EQ(out, "murb_tarmel_getNetModeType : can't find descriptor.\n");
    shm_->u8CurNetMode = 9;
    out = captured_stdout([&] { EXPECT_EQ(murb_tarmel_getNetModeType(&type), TARMEL_E_OUT_OF_RANGE); });
    EXPECT_EQ(out, "murb_tarmel_getNetModeType : convert netMode fail.\n");
    // The mode is put back in range first, so the failure below can come only from the missing
    // file.
    shm_->u8CurNetMode = 0;
    tarmel_test::remove_file(kNetmodeFile);
    EXPECT_EQ(murb_tarmel_getNetModeType(&type), TARMEL_E_INI_PARSE);
    EXPECT_EQ(count_log("murb_tarmel_getNetModeType - failed to parse \"" + kNetmodeFile + "\"", 1), 1u);
}

// A plain TEST without the fixture class, so no segment is created and the mode in force cannot be
// read although the file is there.
TEST(NetmodeTypesNoSegment, TypeNeedsTheSegment)
{
    install_netmode_fixture();
    uint8_t type = 0xEE;
    std::string out = captured_stdout([&] { EXPECT_EQ(murb_tarmel_getNetModeType(&type), TARMEL_E_NOT_FOUND); });
    EXPECT_EQ(out, "murb_tarmel_getNetModeType : get current netmode fail.\n");
    // The failed call still overwrites the preset 0xEE with 0.
    EXPECT_EQ(type, 0);
    uint8_t id = 0;
    EXPECT_EQ(get_configid(1, &id), TARMEL_E_NOT_FOUND);
}

TEST_F(NetmodeTypes, SwitchByType)
{
    // The first enabled mode described SHARED is net mode 1, at the first piece.
    DaemonListener daemon;
    std::string out = captured_stdout([&] { EXPECT_EQ(murb_tarmel_setNetModeType(TARMEL_NETMODE_TYPE_SHARED), 0u); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << 1); // the switch was requested with 1
    EXPECT_EQ(daemon.stop().size(), 1u);

    // Net mode 2 described SHARED as well, net mode 1 not: the request is made with 2.
    shm_->u32NetModeChangeMask = 0;
    // Both descriptors change: with net mode 1 still SHARED the search would stop there and never
    // reach net mode 2.
    set_key("netmode-1", "descriptor", "DEDICATED");
    set_key("netmode-2", "descriptor", "SHARED");
    EXPECT_EQ(murb_tarmel_setNetModeType(TARMEL_NETMODE_TYPE_SHARED), 0u);
    EXPECT_EQ(shm_->u32NetModeChangeMask, 1u << 2);
}

TEST_F(NetmodeTypes, SwitchByTypeFailures)
{
    const std::string before = netmode_text();
    for (int t : {0, 5}) {
        tarmel_test::remove_file(kNetmodeFile); // not even loaded
        // The status is the one for a wrong type and not TARMEL_E_INI_PARSE, so the type is
        // checked before the file is needed.
        std::string out = captured_stdout([&] { EXPECT_EQ(murb_tarmel_setNetModeType(t), TARMEL_E_SECTION_UNUSABLE); });
        EXPECT_EQ(out, "murb_tarmel_setNetModeType : wrong netmode type\n");
    }
    install_netmode_fixture();
    // The list is searched piece by piece for the descriptor PHY_CARD, which net modes 1 and 2 do
    // not have. In "1,2," the final comma leaves an empty last piece that fails as a number, while
    // "1,2" simply ends and gives "not found". "1,3," stops at net mode 3 because it has no
    // descriptor.
    const struct {
        const char *enabled;
        uint32_t status;
        const char *printed;
    } cases[] = {
        {"1,2,", TARMEL_E_INI_KEY, "murb_tarmel_setNetModeType : get netmode number error\n"},
        {"1,2", TARMEL_E_MODE_NOT_AVAILABLE, "murb_tarmel_setNetModeType : netmode type [4] is not found.\n"},
        {"1,x,", TARMEL_E_INI_KEY, "murb_tarmel_setNetModeType : get netmode number error\n"},
        {"1,3,", TARMEL_E_INI_KEY, "murb_tarmel_setNetModeType : can't find descriptor.\n"},
    };
    for (const auto &c : cases) {
        // set_key replaces the existing line, so a case does not see the list of the one before.
        set_key("header", "netmode_enabled", c.enabled);
        std::string out = captured_stdout(
            [&] { EXPECT_EQ(murb_tarmel_setNetModeType(TARMEL_NETMODE_TYPE_PHY_CARD), c.status) << c.enabled; });
        EXPECT_EQ(out, c.printed) << c.enabled;
    }
    set_key("header", "netmode_enabled", std::nullopt);
    std::string out = captured_stdout([&] { EXPECT_EQ(murb_tarmel_setNetModeType(1), TARMEL_E_INI_KEY); });
    EXPECT_EQ(out, "murb_tarmel_setNetModeType : can't get enabled netmode.\n");
    // None of the failures above may leave a switch request behind in the segment.
    EXPECT_EQ(shm_->u32NetModeChangeMask, 0u);

    // The switch itself is refused (interface mode 2 has no package found).
    install_netmode_fixture();
    tarmel_test::write_file("/tmp/tarmel_ncsi_type", "NCSI0:1\n");
    // Net mode 2 now matches the type, so the search succeeds and the failure below comes from the
    // switch step.
    set_key("netmode-2", "descriptor", "PHY_CARD");
    out = captured_stdout([&] { EXPECT_EQ(murb_tarmel_setNetModeType(TARMEL_NETMODE_TYPE_PHY_CARD), TARMEL_E_INI_KEY); });
    EXPECT_EQ(out, "murb_tarmel_setNetModeType : set netmode fail\n");
}

TEST_F(NetmodeTypes, ConfigurationIds)
{
    uint8_t id = 0;
    shm_->u8CurNetMode = 0; // net mode 1
    // get_configid takes only the interface number and finds the net mode through the segment.
    ASSERT_EQ(get_configid(3, &id), 0u);
    EXPECT_EQ(id, 3);
    shm_->u8CurNetMode = 1; // net mode 2
    ASSERT_EQ(get_configid(1, &id), 0u);
    // The ID is a value from the file and not the interface number: in net mode 2, interface 1 has
    // ID 3 and interface 3 has ID 4.
    EXPECT_EQ(id, 3);
    ASSERT_EQ(get_configid(3, &id), 0u);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(get_configid(4, &id), TARMEL_E_INI_KEY);
    shm_->u8CurNetMode = 9;
    EXPECT_EQ(get_configid(1, &id), TARMEL_E_OUT_OF_RANGE);

    // Here the net mode is an argument counted from 1, so the call works although u8CurNetMode
    // still holds the out-of-range 9.
    ASSERT_EQ(murb_tarmel_getConfigID(2, 2, &id), 0u);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(murb_tarmel_getConfigID(1, 5, &id), TARMEL_E_INI_KEY);

    // Only an ID the abstract interface reader takes (1..16) is written.
    EXPECT_EQ(murb_tarmel_setConfigIDByMode(1, 2, 1000), TARMEL_E_INI_KEY);
    EXPECT_EQ(murb_tarmel_setConfigIDByMode(1, 2, 0), TARMEL_E_INI_KEY);
    ASSERT_EQ(murb_tarmel_setConfigIDByMode(1, 2, 16), 0u);
    // Read directly from the file, this shows the argument order: net mode 1, interface 2 becomes
    // section netmode-1_abs-2.
    EXPECT_EQ(get_key("netmode-1_abs-2", "configid"), "16");
    ASSERT_EQ(murb_tarmel_getConfigID(1, 2, &id), 0u);
    EXPECT_EQ(id, 16);
    // A successful write also stores a checksum of ten characters, the length of 0x and eight hex
    // digits.
    EXPECT_EQ(tarmel_test::store_get("net_mode_crc").size(), 10u);

    tarmel_test::clear_log();
    tarmel_test::remove_file(kNetmodeFile);
    EXPECT_EQ(murb_tarmel_getConfigID(1, 1, &id), TARMEL_E_INI_PARSE);
    // For the same missing file the setter reports another status than the getter, and it must not
    // create the file.
    EXPECT_EQ(murb_tarmel_setConfigIDByMode(1, 1, 1), TARMEL_E_CONFIG_INCONSISTENT);
    EXPECT_FALSE(tarmel_test::file_exists(kNetmodeFile));
    // Neither call logs the missing file, unlike murb_tarmel_getNetModeType.
    EXPECT_TRUE(log_lines().empty());
}
