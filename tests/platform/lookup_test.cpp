/*
 * Checks how an interface number is found from a type, a name or a physical type, and how the
 * working interface is chosen from what is switched on. Lookups write the number through a pointer
 * and return a status code. The choice first reads the records of the interfaces into a bit mask,
 * then turns mask and property into a priority, and the working interface follows from such a
 * priority. In the priority test the records carry over from one step to the next, so the order of
 * its set_record calls matters.
 */
#include "platform_fixture.hpp"

using namespace tarmel_test;

class Lookup : public PlatformTest {};

TEST_F(Lookup, ByTypeNamesOfCurrentMode)
{
    uint8_t id = 0;
    // The type is not the interface number: types 15, 1 and 2 give interfaces 2, 1 and 3.
    EXPECT_EQ(murb_tarmel_getifidbytype(15, &id), 0u);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(murb_tarmel_getifidbytype(1, &id), 0u);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(murb_tarmel_getifidbytype(2, &id), 0u);
    EXPECT_EQ(id, 3);
    for (uint32_t bad : {0u, 3u, 16u, 1000u}) {
        EXPECT_EQ(murb_tarmel_getifidbytype(bad, &id), TARMEL_E_DEVICE_TYPE_INVALID) << bad;
    }
}

TEST_F(Lookup, ByTypeSearchesOnlyUpToTheDeviceCount)
{
    // Two devices, the Usb interface at abstract interface 3: not searched.
    write_file("/etc/sysconfig/network_config/netmode_conf.ini",
               "[header]\nnetmode_num = 1\nnetmode_enabled = 1,\n"
               "[netmode-1]\ndevice_num = 2\nabs_if_num = 3\ndescriptor = SHARED\n"
               "[netmode-1_dev-1]\ntype = NCSI\ndevname = eth0\nautoneg = on\nncsi_channel = 0\n"
               "ncsi_special_shift = 0\nncsi_internal_channel = 0,0,0,0,0,0,0,0,0,\n"
               "[netmode-1_dev-2]\ntype = DEDICATED\ndevname = eth1\nautoneg = on\nncsi_channel = 0\n"
               "ncsi_special_shift = 0\nncsi_internal_channel = 0,0,0,0,0,0,0,0,0,\n"
               "[netmode-1_abs-1]\ndeviceid = 1\nconfigid = 1\nifname = PrimaryNetwork\n"
               "[netmode-1_abs-2]\ndeviceid = 2\nconfigid = 2\nifname = SecondaryNetwork\n"
               "[netmode-1_abs-3]\ndeviceid = 2\nconfigid = 3\nifname = Usb\n");
    uint8_t id = 0;
    testing::internal::CaptureStdout();
    // With device_num = 2 the search ends after abs-2, so the Usb entry at abs-3 is not found
    // although abs_if_num is 3. The message goes to standard output, hence the capture around the
    // call.
    EXPECT_EQ(murb_tarmel_getifidbytype(15, &id), TARMEL_E_NOT_FOUND);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("murb_tarmel_getifidbytype : can't find interface type 15"), std::string::npos);
}

TEST_F(Lookup, ByNameIsExact)
{
    uint8_t id = 0;
    EXPECT_EQ(murb_tarmel_getifidbyname("usb0", &id), 0u);
    EXPECT_EQ(id, 2);
    // A prefix of a real name is an unknown interface, whereas an empty or null name gets a
    // different error code.
    EXPECT_EQ(murb_tarmel_getifidbyname("usb", &id), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(murb_tarmel_getifidbyname("", &id), TARMEL_E_DEVICE_TYPE_INVALID);
    EXPECT_EQ(murb_tarmel_getifidbyname(nullptr, &id), TARMEL_E_DEVICE_TYPE_INVALID);
}

TEST_F(Lookup, ByPhysicalType)
{
    // A want of 0 means that no interface has this physical type. Type 4 needs both the wifi
    // family and a wifi port: it then gives interface 1, and type 1 moves from interface 1 to 3.
    // In that family type 2 gives 0 even with a second port.
    struct Case {
        const char *family; // nullptr: unset
        int second, wifi;
        int type;
        uint8_t want;
    } cases[] = {
        {nullptr, 0, 0, 1, 1}, {nullptr, 0, 0, 2, 0}, {nullptr, 1, 0, 2, 3}, {nullptr, 0, 1, 4, 0},
        {nullptr, 0, 0, 3, 2}, {nullptr, 0, 0, 9, 0}, {"wifi", 0, 1, 4, 1},  {"wifi", 0, 1, 1, 3},
        {"wifi", 1, 1, 2, 0},  {"wifi", 0, 0, 4, 0},
    };
    for (const auto &c : cases) {
        if (c.family != nullptr) {
            setenv("NETWORK_FAMILY", c.family, 1);
        } else {
            // The variable belongs to the whole process, so a value inherited from outside has to
            // be removed explicitly.
            unsetenv("NETWORK_FAMILY");
        }
        qav_config_set_int("has_2nd_port", c.second, 0);
        qav_config_set_int("has_wifi_port", c.wifi, 0);
        // Having no match is still a success, so the 99 is there to prove that the 0 was really
        // written.
        uint8_t id = 99;
        EXPECT_EQ(murb_tarmel_getifidbyphytype(c.type, &id), 0u);
        EXPECT_EQ(id, c.want) << "family " << (c.family ? c.family : "-") << " type " << c.type;
    }
}

TEST_F(Lookup, WorkingInterfaceOnSorvinWithoutWifiIsTheWiredPort)
{
    setenv("QVR_CODENAME", "sorvin", 1);
    uint8_t id = 0;
    EXPECT_EQ(murb_tarmel_working_interface(&id), 0u);
    EXPECT_EQ(id, 1);
    // Without the variable the second call is answered from the net mode instead.
    unsetenv("QVR_CODENAME");
    EXPECT_EQ(murb_tarmel_working_interface(&id), 0u);
    EXPECT_EQ(id, 1); // PrimaryNetwork of the current mode
}

TEST_F(Lookup, PriorityByProperty)
{
    // Interface 1 on with IPv4 only, interface 3 off.
    set_record(1, "eth0", LAN_TRUE, LAN_TRUE, LAN_FALSE);
    set_record(3, "eth1", LAN_FALSE, LAN_FALSE, LAN_FALSE);
    EXPECT_EQ(nic_network_status(8), 0x5u);
    EXPECT_EQ(murb_tarmel_multi_nic_priority(8), 2);
    EXPECT_EQ(murb_tarmel_multi_nic_priority(9), 0);
    EXPECT_EQ(murb_tarmel_multi_nic_priority(11), 0);
    EXPECT_EQ(murb_tarmel_multi_nic_priority(4), 1);
    EXPECT_EQ(murb_tarmel_multi_nic_priority(5), 0);
    char buf[8];
    // Priority 0 is no error for the caller: the call returns 0, clears the whole buffer and only
    // logs. The fill shows that each byte is cleared, not just the first.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(murb_tarmel_getWorkingInterface(buf, sizeof buf), 0u);
    for (char c : buf) {
        EXPECT_EQ(c, '\0');
    }
    EXPECT_NE(log_text().find("murb_tarmel_getWorkingInterface() - unsupported priority(0)."), std::string::npos);

    // Both on with IPv4 (and IPv6): routing table from both, scope ID from 1.
    set_record(1, "eth0");
    set_record(3, "eth1");
    EXPECT_EQ(murb_tarmel_multi_nic_priority(12), 8);
    EXPECT_EQ(murb_tarmel_multi_nic_priority(11), 1);
    EXPECT_EQ(murb_tarmel_getWorkingInterface(buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "eth1");

    // Only interface 3 on; its IPv6 gateway counts while its IPv4 is off.
    set_record(1, "eth0", LAN_FALSE, LAN_FALSE, LAN_FALSE);
    // Interface 3 still has IPv4 on from the step above, so property 9 gives 0 here and 6 only
    // after IPv4 is turned off.
    EXPECT_EQ(murb_tarmel_multi_nic_priority(9), 0);
    set_record(3, "eth1", LAN_TRUE, LAN_FALSE, LAN_TRUE);
    EXPECT_EQ(murb_tarmel_multi_nic_priority(9), 6);
    EXPECT_EQ(murb_tarmel_multi_nic_priority(7), 4);
    EXPECT_EQ(murb_tarmel_getWorkingInterface(buf, sizeof buf), 0u);
    // The text is not the device name in the record: interface 3 is on eth1, yet the answer is
    // eth2.
    EXPECT_STREQ(buf, "eth2");

    // An unsupported property returns 0 just like "no priority", so only the log tells them apart,
    // and it must hold nothing older.
    clear_log();
    EXPECT_EQ(murb_tarmel_multi_nic_priority(10), 0);
    EXPECT_NE(log_text().find("murb_tarmel_multi_nic_priority() - unsupported property(10)."), std::string::npos);
}

// Plain TEST is used because the fixture would provide the records that have to be unreadable
// here.
TEST(LookupNoSegment, UnreadableRecordsGiveNoPriority)
{
    clear_log();
    EXPECT_EQ(murb_tarmel_multi_nic_priority(8), 0);
    std::string log = log_text();
    EXPECT_NE(log.find("nic_network_status() - failed to call murb_tarmel_ifconfget"), std::string::npos);
    // A failed read gives a mask of all ones instead of a partial one. The priority is then 0
    // without the property being blamed, which the last check confirms.
    EXPECT_NE(log.find("nic_network_mask:[11111111 11111111 11111111 11111111"), std::string::npos) << log;
    EXPECT_EQ(log.find("unsupported property"), std::string::npos);
}
