// Calls an integrator gets wrong: a null output pointer, and values a
// file-level setter would write although the file's own reader refuses
// them. Each is refused with a status code (the reader's code for a value)
// and changes nothing.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../requests/requests_support.hpp"
#include "files/ini.hpp"

using namespace tarmel_test;

namespace {

// One call that must be refused, with the status it must return. The row says nothing about side
// effects: those are checked once for the whole table, by comparing the files and the segment
// before and after the calls.
struct Misuse {
    // Printed when the status is wrong, so it has to identify the row by itself, since the lambda
    // in run cannot be printed in a useful way. Where an argument would look different after
    // narrowing, the label can give the narrowed value, as in "save_delay(256) (0 in 8 bits)".
    const char *call;
    // Hides the differing argument lists behind one signature. Nothing is called while the table
    // is built; the call happens when the test invokes run. The lambdas capture nothing, so the
    // buffers and counters a call needs are declared inside the lambda body and live just as long
    // as that one call.
    std::function<uint32_t()> run;
    // Compared for equality and not just for being an error, so a call refused for another reason
    // than the row means to show fails too. For example, set_abs_map(1, 5, 1) must complain about
    // the interface and set_abs_map(1, 1, 17) about the device.
    uint32_t expected;
};

// The usual answer to a null pointer in the table. Some bad numbers get it as well:
// save_delay(256), setapplydelay(300) and set_netmode_enable(0).
constexpr uint32_t ARG = TARMEL_E_INVALID_ARG;
// Codes of their own for a null pointer: the data-init size protocol, and
// the IPv6 settings and name sources.
constexpr uint32_t SIZE = TARMEL_E_BUFFER_TOO_SMALL;
// The same status as SIZE under a second name, so swapping the two in a row would not change the
// outcome; the name marks the group. The rows for DUID, traffic class, hop limit, router enable
// and router configuration use it. Other IPv6 getters, such as ifconfv6_getstatic and
// ifconfv6_getdhcp, expect ARG, so the prefix of a call does not tell which code applies.
constexpr uint32_t V6_SETTING = TARMEL_E_BUFFER_TOO_SMALL;
// Expected from the DNS source, domain source and host name calls when their pointer is null, from
// the getters as well as from UpdateDnsSource. A row for one of these that expects ARG would fail
// even though the call is refused.
constexpr uint32_t NAME_SOURCE = TARMEL_E_SECTION_UNUSABLE;

// Holds the rows in two parts, null pointers first and bad values after them. A null row keeps its
// other arguments ordinary, such as 1 or the address of a local, so that the pointer is what gets
// refused. The rows run in the order written, against the same files and segment and with no reset
// between them, so a new row must be a call that leaves all of these as they were.
const std::vector<Misuse> &misuses()
{
    // The value rows probe limits and integer narrowing. 257 is 1 in 8 bits, so a setter that cut
    // the number before checking it would store mode 1 instead of refusing. In the same way 65541
    // - 65536 = 5, 65600 - 65536 = 64, and 0x104 keeps 4 in its low byte. 32768 and 0x80, labelled
    // "no change", must be refused by these setters too. The set_abs_map and set_bonded rows spoil
    // one argument at a time, so the status shows which check answered.
    static const std::vector<Misuse> table = {
        // ---- null output pointers
        {"ifconfget(1, NULL)", [] { return murb_tarmel_ifconfget(1, nullptr); }, ARG},
        {"glbconfget(NULL)", [] { return murb_tarmel_glbconfget(nullptr); }, ARG},
        {"ifconfdatainit(NULL, size)", [] { uint16_t s = 2388; return murb_tarmel_ifconfdatainit(nullptr, &s); }, SIZE},
        {"glbconfdatainit(rec, NULL)", [] { TARMEL_GLBCONF g; return murb_tarmel_glbconfdatainit(&g, nullptr); }, SIZE},
        {"routerconfdatainit(NULL, size)",
         [] { uint16_t s = sizeof(TARMEL_V6ROUTER); return murb_tarmel_routerconfdatainit(nullptr, &s); }, SIZE},
        {"load_netconfig(1, NULL)", [] { return tarmel_netconfig_load_netconfig(1, nullptr); }, ARG},
        {"load_current_netmode(NULL)", [] { return tarmel_netconfig_load_current_netmode(nullptr); }, ARG},
        {"load_number_imp(NULL)", [] { return tarmel_netconfig_load_number_imp(nullptr); }, ARG},
        {"load_delay(NULL)", [] { return tarmel_netconfig_load_delay(nullptr); }, ARG},
        {"load_global_imp(NULL)", [] { return tarmel_netconfig_load_global_imp(nullptr); }, ARG},
        {"load_global(NULL)", [] { return tarmel_netconfig_load_global(nullptr); }, ARG},
        {"save_global(NULL)", [] { return tarmel_netconfig_save_global(nullptr); }, ARG},
        {"save_netconfig(1, NULL)", [] { return tarmel_netconfig_save_netconfig(1, nullptr); }, ARG},
        {"get_netmode_descriptor(1, NULL, n)",
         [] { uint8_t n; return tarmel_netmode_get_netmode_descriptor(1, nullptr, &n); }, ARG},
        {"get_device_descriptor(1, 1, NULL)", [] { return tarmel_netmode_get_device_descriptor(1, 1, nullptr); }, ARG},
        {"get_ncsi_internal_channel(1, 1, NULL)",
         [] { return tarmel_netmode_get_ncsi_internal_channel(1, 1, nullptr); }, ARG},
        {"get_abstract_interface_descriptor(1, 1, NULL)",
         [] { return tarmel_netmode_get_abstract_interface_descriptor(1, 1, nullptr); }, ARG},
        {"get_netmode_bitmask(NULL, e)", [] { uint32_t e; return tarmel_netmode_get_netmode_bitmask(nullptr, &e); }, ARG},
        {"get_route_entry(1, 1, 1, NULL)", [] { return tarmel_netmode_get_route_entry(1, 1, 1, nullptr); }, ARG},
        {"set_bonded(1, 1, NULL)", [] { return tarmel_netmode_set_bonded(1, 1, nullptr); }, ARG},
        {"netmgetdes(1, n, NULL)", [] { uint8_t n; return murb_tarmel_netmgetdes(1, &n, nullptr); }, ARG},
        {"netmdevgetdes(1, 1, NULL)", [] { return murb_tarmel_netmdevgetdes(1, 1, nullptr); }, ARG},
        {"netmifgetdes(1, 1, NULL)", [] { return murb_tarmel_netmifgetdes(1, 1, nullptr); }, ARG},
        {"netmgetdev(1, n, NULL, size)",
         [] { uint8_t n; uint32_t s = 940; return murb_tarmel_netmgetdev(1, &n, nullptr, &s); }, ARG},
        {"netmgetif(1, NULL, list, size)",
         [] { TARMEL_ABSDESC a[4]; uint32_t s = sizeof a; return murb_tarmel_netmgetif(1, nullptr, a, &s); }, ARG},
        {"netmgetmodemask(s, NULL)", [] { uint32_t s; return murb_tarmel_netmgetmodemask(&s, nullptr); }, ARG},
        {"netmgetmode(NULL)", [] { return murb_tarmel_netmgetmode(nullptr); }, ARG},
        {"netmodeConvert_interface_to_tarmelConf(NULL)",
         [] { return murb_tarmel_netmodeConvert_interface_to_tarmelConf(nullptr); }, ARG},
        {"getNetmodeInterfaceSharedData(NULL)", [] { return murb_tarmel_getNetmodeInterfaceSharedData(nullptr); }, ARG},
        {"setNetmodeInterfaceSharedData(NULL)", [] { return murb_tarmel_setNetmodeInterfaceSharedData(nullptr); }, ARG},
        {"getNetModeType(NULL)", [] { return murb_tarmel_getNetModeType(nullptr); }, ARG},
        {"get_configid(1, NULL)", [] { return get_configid(1, nullptr); }, ARG},
        {"getConfigID(1, 1, NULL)", [] { return murb_tarmel_getConfigID(1, 1, nullptr); }, ARG},
        {"getNCSIChannel(1, NULL)", [] { return murb_tarmel_getNCSIChannel(1, nullptr); }, ARG},
        {"getNCSIChannel_ocp(1, NULL)", [] { return murb_tarmel_getNCSIChannel_ocp(1, nullptr); }, ARG},
        {"testNCSIChannel(NULL)", [] { return murb_tarmel_testNCSIChannel(nullptr); }, ARG},
        {"discoverNCSIChannel(NULL, list)",
         [] { TARMEL_NCSICHANNEL c[64]; return murb_tarmel_discoverNCSIChannel(nullptr, c); }, ARG},
        {"discoverNCSIChannel_ocp(n, NULL)",
         [] { uint8_t n; return murb_tarmel_discoverNCSIChannel_ocp(&n, nullptr); }, ARG},
        {"getNCSIInternalChannel(NULL, m, c)",
         [] { uint8_t m[9], c[9]; return murb_tarmel_getNCSIInternalChannel(nullptr, m, c); }, ARG},
        {"ifname_to_packageid(\"eth0\", NULL)", [] { return murb_tarmel_ifname_to_packageid("eth0", nullptr); }, ARG},
        {"getNCSIMode(0, NULL)", [] { return murb_tarmel_getNCSIMode(0, nullptr); }, ARG},
        {"getNCSIModebyMode(1, NULL)", [] { return murb_tarmel_getNCSIModebyMode(1, nullptr); }, ARG},
        {"getMAXNCSIChannelByMode(1, NULL)", [] { return murb_tarmel_getMAXNCSIChannelByMode(1, nullptr); }, ARG},
        {"getAllMAXNCSIChannel(NULL, n, 32)",
         [] { uint8_t n; return murb_tarmel_getAllMAXNCSIChannel(nullptr, &n, 32); }, ARG},
        {"getAllMAXNCSIChannel_ocp(c, NULL)",
         [] { uint8_t c[32]; return murb_tarmel_getAllMAXNCSIChannel_ocp(c, nullptr); }, ARG},
        {"getMCADPriorityByMode(1, NULL)", [] { return murb_tarmel_getMCADPriorityByMode(1, nullptr); }, ARG},
        {"getMCADPriorityByMode_ocp(1, NULL)", [] { return murb_tarmel_getMCADPriorityByMode_ocp(1, nullptr); }, ARG},
        {"getAllNetModePriorityData(NULL, n, 32)",
         [] { uint8_t n; return murb_tarmel_getAllNetModePriorityData(nullptr, &n, 32); }, ARG},
        {"getAllNetModeByPriority(r, NULL, 32)",
         [] { TARMEL_NETMODEPRIO r[32]; return murb_tarmel_getAllNetModeByPriority(r, nullptr, 32); }, ARG},
        {"ifconfv4_getdhcp(1, NULL)", [] { return murb_tarmel_ifconfv4_getdhcp(1, nullptr); }, ARG},
        {"ifconfv4_getstatic(1, NULL)", [] { return murb_tarmel_ifconfv4_getstatic(1, nullptr); }, ARG},
        {"ifconfvlan_getstatic(1, NULL)", [] { return murb_tarmel_ifconfvlan_getstatic(1, nullptr); }, ARG},
        {"glbconfget_static(NULL)", [] { return murb_tarmel_glbconfget_static(nullptr); }, ARG},
        {"ifconfv6_getstatic(1, NULL)", [] { return murb_tarmel_ifconfv6_getstatic(1, nullptr); }, ARG},
        {"ifconfv6_getstatelessnum(1, NULL)", [] { return murb_tarmel_ifconfv6_getstatelessnum(1, nullptr); }, ARG},
        {"ifconfv6_getallstateless(1, 2, NULL)",
         [] { return murb_tarmel_ifconfv6_getallstateless(1, 2, nullptr); }, ARG},
        {"ifconfv6_getstateless(1, NULL)", [] { return murb_tarmel_ifconfv6_getstateless(1, nullptr); }, ARG},
        {"ifconfv6_getdhcp(1, NULL)", [] { return murb_tarmel_ifconfv6_getdhcp(1, nullptr); }, ARG},
        {"ifconfv6_getactive(1, NULL, list)",
         [] { TARMEL_V6ADDR l[TARMEL_V6_ACTIVE_MAX]; return murb_tarmel_ifconfv6_getactive(1, nullptr, l); }, ARG},
        {"ifconfv6_duid_get(1, 0, NULL)", [] { return murb_tarmel_ifconfv6_duid_get(1, 0, nullptr); }, V6_SETTING},
        {"ifconfv6_traffic_class_get(1, NULL)", [] { return murb_tarmel_ifconfv6_traffic_class_get(1, nullptr); }, V6_SETTING},
        {"ifconfv6_hop_limit_get(1, NULL)", [] { return murb_tarmel_ifconfv6_hop_limit_get(1, nullptr); }, V6_SETTING},
        {"ifconfv6_router_enable_get(1, NULL)",
         [] { return murb_tarmel_ifconfv6_router_enable_get(1, nullptr); }, V6_SETTING},
        {"ifconfv6_router_confget(NULL, 1, 0, 0)",
         [] { return murb_tarmel_ifconfv6_router_confget(nullptr, 1, 0, 0); }, V6_SETTING},
        {"ifconfv6_router_confset(NULL, 1, 0, 0)",
         [] { return murb_tarmel_ifconfv6_router_confset(nullptr, 1, 0, 0); }, V6_SETTING},
        {"ifconfv6_get_dynamic_router(1, NULL, r)",
         [] { TARMEL_V6ROUTER r[2]; return murb_tarmel_ifconfv6_get_dynamic_router(1, nullptr, r); }, ARG},
        {"getIPMappedGW(2, 24, addr, NULL)",
         [] { return murb_tarmel_getIPMappedGW(2, 24, "10.0.0.2", nullptr); }, ARG},
        {"getAllv6IPInfo(1, n, NULL)", [] { uint8_t n; return murb_tarmel_getAllv6IPInfo(1, &n, nullptr); }, ARG},
        {"getDnsSource(1, NULL)", [] { return murb_tarmel_getDnsSource(1, nullptr); }, NAME_SOURCE},
        {"UpdateDnsSource(2, NULL)", [] { return murb_tarmel_UpdateDnsSource(2, nullptr); }, NAME_SOURCE},
        {"getDomainSource(1, NULL)", [] { return murb_tarmel_getDomainSource(1, nullptr); }, NAME_SOURCE},
        {"isHostnameFromDHCP(1, NULL)", [] { return murb_tarmel_isHostnameFromDHCP(1, nullptr); }, NAME_SOURCE},
        {"isHostnameValidFromDHCP(1, NULL)", [] { return murb_tarmel_isHostnameValidFromDHCP(1, nullptr); }, NAME_SOURCE},
        {"pfwconf_load_state(NULL)", [] { return tarmel_pfwconf_load_state(nullptr); }, ARG},
        {"pfwconf_load_entry(1, NULL)", [] { return tarmel_pfwconf_load_entry(1, nullptr); }, ARG},
        {"pfw_get_max_service_entry_count(NULL)",
         [] { return murb_tarmel_pfw_get_max_service_entry_count(nullptr); }, ARG},
        {"pfw_get_enable_state(NULL)", [] { return murb_tarmel_pfw_get_enable_state(nullptr); }, ARG},
        {"pfw_get_service_entry(1, NULL)", [] { return murb_tarmel_pfw_get_service_entry(1, nullptr); }, ARG},
        {"getifidbytype(1, NULL)", [] { return murb_tarmel_getifidbytype(1, nullptr); }, ARG},
        {"getifidbyname(\"eth0\", NULL)", [] { return murb_tarmel_getifidbyname("eth0", nullptr); }, ARG},
        {"working_interface(NULL)", [] { return murb_tarmel_working_interface(nullptr); }, ARG},
        {"usbif_getselection(NULL)", [] { return murb_tarmel_usbif_getselection(nullptr); }, ARG},
        {"getOSUSBAddr(2, NULL, 16)", [] { return murb_tarmel_getOSUSBAddr(2, nullptr, 16); }, ARG},
        {"setdefmac(1, NULL, 0)", [] { return murb_tarmel_setdefmac(1, nullptr, 0); }, ARG},
        {"getdefmac(1, NULL)", [] { return murb_tarmel_getdefmac(1, nullptr); }, ARG},
        {"get_LAmac(1, 1, NULL)", [] { return murb_tarmel_get_LAmac(1, 1, nullptr); }, ARG},
        {"set_optional_card_data(1, 1, NULL)", [] { return murb_tarmel_set_optional_card_data(1, 1, nullptr); }, ARG},
        {"getlinkstatus(1, NULL)", [] { return murb_tarmel_getlinkstatus(1, nullptr); }, ARG},
        {"getWifiLinkStatus(NULL)", [] { return murb_tarmel_getWifiLinkStatus(nullptr); }, ARG},
        {"getDDNSResult(1, 1, NULL)", [] { return murb_tarmel_getDDNSResult(1, 1, nullptr); }, ARG},
        // ---- values the file's reader refuses
        {"save_current_netmode(0)", [] { return tarmel_netconfig_save_current_netmode(0); }, TARMEL_E_INI_KEY},
        {"save_current_netmode(33)", [] { return tarmel_netconfig_save_current_netmode(33); }, TARMEL_E_INI_KEY},
        {"save_current_netmode(255)", [] { return tarmel_netconfig_save_current_netmode(255); }, TARMEL_E_INI_KEY},
        {"save_current_netmode(-1)", [] { return tarmel_netconfig_save_current_netmode(-1); }, TARMEL_E_INI_KEY},
        {"save_current_netmode(257)", [] { return tarmel_netconfig_save_current_netmode(257); }, TARMEL_E_INI_KEY},
        {"save_delay(256) (0 in 8 bits)", [] { return tarmel_netconfig_save_delay(256); }, ARG},
        {"setapplydelay(300)", [] { return murb_tarmel_setapplydelay(300); }, ARG},
        {"setConfigIDByMode(1, 1, 1000)", [] { return murb_tarmel_setConfigIDByMode(1, 1, 1000); }, TARMEL_E_INI_KEY},
        {"setConfigIDByMode(1, 1, 0)", [] { return murb_tarmel_setConfigIDByMode(1, 1, 0); }, TARMEL_E_INI_KEY},
        {"setConfigIDByMode(1, 1, 17)", [] { return murb_tarmel_setConfigIDByMode(1, 1, 17); }, TARMEL_E_INI_KEY},
        // (a request the check refuses, with the check's code)
        {"traffic_class_set(1, 256)", [] { return murb_tarmel_ifconfv6_traffic_class_set(1, 256); },
         TARMEL_E_REQ_V6_TRAFFIC_CLASS},
        {"traffic_class_set(1, -1)", [] { return murb_tarmel_ifconfv6_traffic_class_set(1, -1); },
         TARMEL_E_REQ_V6_TRAFFIC_CLASS},
        {"traffic_class_set(1, 65541) (5 in 16 bits)",
         [] { return murb_tarmel_ifconfv6_traffic_class_set(1, 65541); }, TARMEL_E_REQ_V6_TRAFFIC_CLASS},
        {"traffic_class_set(1, 32768) (\"no change\")",
         [] { return murb_tarmel_ifconfv6_traffic_class_set(1, 32768); }, TARMEL_E_REQ_V6_TRAFFIC_CLASS},
        {"hop_limit_set(1, 256)", [] { return murb_tarmel_ifconfv6_hop_limit_set(1, 256); }, TARMEL_E_REQ_V6_HOP_LIMIT},
        {"hop_limit_set(1, -1)", [] { return murb_tarmel_ifconfv6_hop_limit_set(1, -1); }, TARMEL_E_REQ_V6_HOP_LIMIT},
        {"hop_limit_set(1, 65600) (64 in 16 bits)", [] { return murb_tarmel_ifconfv6_hop_limit_set(1, 65600); },
         TARMEL_E_REQ_V6_HOP_LIMIT},
        {"router_enable_set(1, 0x104) (4 in 8 bits)", [] { return murb_tarmel_ifconfv6_router_enable_set(1, 0x104); },
         TARMEL_E_REQ_V6_ROUTER_ENABLE},
        {"router_enable_set(1, 0x80) (\"no change\")", [] { return murb_tarmel_ifconfv6_router_enable_set(1, 0x80); },
         TARMEL_E_REQ_V6_ROUTER_ENABLE},
        // (values of the files)
        {"set_netmode_enable(0x4) (two modes)", [] { return tarmel_netmode_set_netmode_enable(0x4); }, TARMEL_E_INI_KEY},
        {"set_netmode_enable(0)", [] { return tarmel_netmode_set_netmode_enable(0); }, ARG},
        {"set_abs_map(1, 5, 1)", [] { return tarmel_netmode_set_abs_map(1, 5, 1); }, TARMEL_E_INVALID_IFID},
        {"set_abs_map(1, 1, 17)", [] { return tarmel_netmode_set_abs_map(1, 1, 17); }, TARMEL_E_DEVICE_TYPE_INVALID},
        {"set_abs_map(33, 1, 1)", [] { return tarmel_netmode_set_abs_map(33, 1, 1); }, TARMEL_E_MODE_NOT_AVAILABLE},
        {"set_bonded(1, 17, members)",
         [] { const uint8_t m[16] = {1, 2}; return tarmel_netmode_set_bonded(1, 17, m); }, TARMEL_E_INVALID_IFID},
        {"set_bonded(1, 1, member 17)",
         [] { const uint8_t m[16] = {1, 17}; return tarmel_netmode_set_bonded(1, 1, m); }, TARMEL_E_DEVICE_TYPE_INVALID},
    };
    // Refers to the function's own static, which is built on the first call and lasts until the
    // program ends, so the loop in the test can hold references to its rows.
    return table;
}

// Both files, a live segment with records in force, a ready daemon.
class Misuses : public req_test::RequestFilesTest {};

} // namespace

// Copies both files and the segment, makes the calls, and compares at the end. The statuses are
// checked row by row, but the state only once for the table: a failed comparison at the end says
// that some call wrote, not which one. A change that a later row undid would go unseen as well.
TEST_F(Misuses, AreRefusedAndChangeNothing)
{
    // The copies must be taken before the first call; taken later, they could already contain a
    // change and the comparison would prove nothing. They are held by value, so later writes to
    // the files or the segment cannot reach them.
    const std::string net_config = read_file(tarmel::NET_CONFIG_PATH);
    const std::string netmode = read_file(tarmel::NETMODE_CONFIG_PATH);
    // The segment needs its own copy, because a call could alter it and leave both files
    // untouched. It is compared as bytes, so a difference anywhere in what segment_bytes returns
    // counts, not just one in the fields that a getter would report.
    const std::vector<uint8_t> segment = segment_bytes();
    for (const Misuse &m : misuses()) {
        // Kept in a variable so that the call is made once, although its result is used in both
        // the comparison and the message.
        const uint32_t got = m.run();
        // An EXPECT lets the loop go on after a wrong status, so one run reports each row that
        // fails and still reaches the comparisons below.
        EXPECT_EQ(got, m.expected) << m.call << " returned 0x" << std::hex << got;
    }
    // Contents are compared, not timestamps: a call that rewrote the file with the same bytes
    // would pass here.
    EXPECT_EQ(read_file(tarmel::NET_CONFIG_PATH), net_config);
    EXPECT_EQ(read_file(tarmel::NETMODE_CONFIG_PATH), netmode);
    // Vector equality covers the length too, so a segment that grew or shrank fails even if the
    // common part is the same.
    EXPECT_EQ(segment_bytes(), segment);
}
