// Texts and records whose text fields are not terminated, each at the end of
// a heap block of exactly its size: under AddressSanitizer (run-tests.sh
// --sanitize) any read past the field is an error. A text that fills its
// field without a NUL is invalid, so each call refuses it.
#include <sys/shm.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/ini.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

using namespace tarmel_test;

namespace {

// A heap block of exactly n bytes holding pattern over and over, no NUL.
struct Block {
    Block(size_t n, const char *pattern) : bytes(new char[n]), size(n)
    {
        const size_t p = std::strlen(pattern);
        for (size_t i = 0; i < n; ++i) {
            bytes[i] = pattern[i % p];
        }
    }
    char *get() { return bytes.get(); }
    std::unique_ptr<char[]> bytes;
    size_t size;
};

// A record alone in a heap block of its size, every byte of it pattern.
template <class Record> std::unique_ptr<Record> filled(char c)
{
    auto r = std::make_unique<Record>();
    std::memset(static_cast<void *>(r.get()), c, sizeof(Record));
    return r;
}

constexpr size_t V4 = TARMEL_V4_ADDR_LEN;
constexpr size_t V6 = TARMEL_V6_ADDR_LEN;
constexpr size_t NAME = 64;  // device and host names, route entries
constexpr size_t DUID = 390; // ifIPv6.szDUID

struct Case {
    const char *call;
    std::function<bool()> refused;
};

const std::vector<Case> &cases()
{
    static const std::vector<Case> table = {
        // ---- texts of a field
        {"IsValidPrefixValue", [] { Block b(V6, "1:"); return IsValidPrefixValue(b.get()) == 0; }},
        {"IsValidDUIDString", [] { Block b(DUID, "01:"); return IsValidDUIDString(b.get()) == 0; }},
        {"IsNullV6Addr", [] { Block b(V6, ":"); return IsNullV6Addr(b.get()) == 0; }},
        {"IsLinkLocalAddr", [] { Block b(V6, "fe80::1"); return IsLinkLocalAddr(b.get()) == 0; }},
        {"murb_tarmel_IsLinkLocalAddr", [] { Block b(V6, "fe80::1"); return murb_tarmel_IsLinkLocalAddr(b.get()) == 0; }},
        {"murb_tarmel_ifconfv6_addr_compress",
         [] { Block b(V6, "0:"); return murb_tarmel_ifconfv6_addr_compress(b.get()) == 0; }},
        {"murb_tarmel_checkAddrInSameSubnet (IPv6)",
         [] { Block b(V6, "fe80::1"); return murb_tarmel_checkAddrInSameSubnet(10, b.get(), "fe80::1", 64) == 0; }},
        {"murb_tarmel_checkAddrInSameSubnet (IPv4)",
         [] { Block b(V4, "10.0.0.1"); return murb_tarmel_checkAddrInSameSubnet(2, "10.0.0.1", b.get(), 24) == 0; }},
        {"murb_tarmel_getIPMappedGW", [] {
             Block b(V6, "fe80::1");
             char gw[V6] = {};
             return murb_tarmel_getIPMappedGW(10, 64, b.get(), gw) != 0;
         }},
        {"murb_tarmel_getifidbyname", [] {
             Block b(NAME, "eth0");
             uint8_t id = 0;
             return murb_tarmel_getifidbyname(b.get(), &id) != 0;
         }},
        {"murb_tarmel_ifname_to_packageid", [] {
             Block b(NAME, "eth1");
             uint8_t p = 0;
             return murb_tarmel_ifname_to_packageid(b.get(), &p) != 0;
         }},
        {"zvkGenV6LinkLocal", [] {
             Block b(NAME, "eth0");
             TARMEL_IFCONF c{};
             return zvkGenV6LinkLocal(b.get(), &c) == 0;
         }},
        {"parse_route_entry", [] {
             Block b(NAME, "10.0.0.0/24");
             char net[16], mask[16];
             return parse_route_entry(b.get(), net, sizeof net, mask, sizeof mask) == 0;
         }},
        {"ApplyDNSConf (device name)", [] {
             Block b(NAME, "eth0");
             TARMEL_IFCONF n{}, l{};
             FILE *out = std::fopen("/dev/null", "w");
             ApplyDNSConf(&n, &l, out, b.get(), 1);
             std::fclose(out);
             return true; // read no further than the name's field
         }},
        {"murb_tarmel_setDnsSource", [] { Block b(NAME, "bmc"); return murb_tarmel_setDnsSource(1, 2, b.get()) != 0; }},
        {"murb_tarmel_setDomainSource",
         [] { Block b(NAME, "bmc"); return murb_tarmel_setDomainSource(1, 2, b.get()) != 0; }},
        {"murb_tarmel_hostnameSrcConfig",
         [] { Block b(NAME, "bmc"); return murb_tarmel_hostnameSrcConfig(1, 0, b.get()) != 0; }},
        {"murb_tarmel_ifconfv6_duid_setstring",
         [] { Block b(DUID, "01:"); return murb_tarmel_ifconfv6_duid_setstring(1, 0, b.get()) != 0; }},
        // ---- records whose text fields are all unterminated
        {"murb_tarmel_ifconfcheck", [] { auto r = filled<TARMEL_IFCONF>('1'); return murb_tarmel_ifconfcheck(1, r.get()) != 0; }},
        {"murb_tarmel_ifconfset", [] { auto r = filled<TARMEL_IFCONF>('1'); return murb_tarmel_ifconfset(1, r.get(), "t") != 0; }},
        {"tarmel_ifconfset_imp",
         [] { auto r = filled<TARMEL_IFCONF>('1'); return tarmel_ifconfset_imp(1, r.get(), 1, "t") != 0; }},
        {"murb_tarmel_glbconfset", [] { auto g = filled<TARMEL_GLBCONF>('a'); return murb_tarmel_glbconfset(g.get(), "t") != 0; }},
        {"tarmel_glbconfset_imp",
         [] { auto g = filled<TARMEL_GLBCONF>('a'); return tarmel_glbconfset_imp(g.get(), 0, "t") != 0; }},
        {"tarmel_netconfig_save_netconfig",
         [] { auto r = filled<TARMEL_IFCONF>('1'); return tarmel_netconfig_save_netconfig(1, r.get()) != 0; }},
        {"tarmel_netconfig_save_global",
         [] { auto g = filled<TARMEL_GLBCONF>('a'); return tarmel_netconfig_save_global(g.get()) != 0; }},
        {"tarmel_request_dump", [] {
             auto r = filled<TARMEL_IFCONF>('1');
             auto ref = filled<TARMEL_IFCONF>('2');
             auto g = filled<TARMEL_GLBCONF>('a');
             tarmel_request_dump(r.get(), ref.get(), g.get());
             return true;
         }},
        {"tarmel_ifconfv6_dhcp_dup_detect", [] {
             auto a = filled<TARMEL_IFCONF>('1');
             return tarmel_ifconfv6_dhcp_dup_detect(a.get(), a.get()) == 0;
         }},
        {"ApplyDNSConf (records)", [] {
             auto n = filled<TARMEL_IFCONF>('1');
             auto l = filled<TARMEL_IFCONF>('2');
             FILE *out = std::fopen("/dev/null", "w");
             ApplyDNSConf(n.get(), l.get(), out, "eth0", 1);
             std::fclose(out);
             return true;
         }},
        {"murb_tarmel_ifconfv6_router_confset", [] {
             auto r = filled<TARMEL_V6ROUTER>('1');
             return murb_tarmel_ifconfv6_router_confset(r.get(), 1, 0, 0) != 0;
         }},
        {"update_router_mac", [] { auto r = filled<TARMEL_V6ROUTER>('1'); return update_router_mac(r.get()) == -1; }},
        {"is_static_addr", [] {
             auto a = filled<TARMEL_V6ADDR>('1');
             int32_t result = 0;
             return is_static_addr(a.get(), a.get(), &result) == 0;
         }},
    };
    return table;
}

class Unterminated : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_fixture("net_config.ini", tarmel::NET_CONFIG_PATH);
        install_fixture("netmode_conf.ini", tarmel::NETMODE_CONFIG_PATH);
        auto *shm = static_cast<TARMEL_SHM *>(create_segment());
        ASSERT_NE(shm, nullptr);
        const char *names[4] = {"eth0", "usb0", "eth1", "eth2"};
        for (int i = 0; i < 4; ++i) {
            std::snprintf(shm->asIfConfCurrent[i].szDevName, 64, "%s", names[i]);
        }
        ::shmdt(shm);
        store_set("procsync_proc_tarmel", "10");
        store_set("logical_slot_id", "0");
    }
};

} // namespace

TEST_F(Unterminated, FieldsAreReadNoFurtherAndRefused)
{
    const std::string net_config = read_file(tarmel::NET_CONFIG_PATH);
    for (const Case &c : cases()) {
        EXPECT_TRUE(c.refused()) << c.call;
    }
    EXPECT_EQ(read_file(tarmel::NET_CONFIG_PATH), net_config);
}
