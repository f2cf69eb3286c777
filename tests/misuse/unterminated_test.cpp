// Texts and records whose text fields are not terminated, and fixed-size
// byte buffers, each at the end of a heap block of exactly its size: under
// AddressSanitizer (run-tests.sh --sanitize) any read past the field is an
// error. A text that fills its field without a NUL is invalid, so each call
// that judges it refuses it.
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../requests/requests_support.hpp"
#include "files/ini.hpp"

using namespace tarmel_test;

namespace {

// A heap block of exactly n bytes holding pattern over and over, no NUL.
struct Block {
    // The block is filled to its last byte, with the last copy of the pattern cut where the block
    // ends: Block(6, "\x02\x11\x22") holds 02 11 22 02 11 22.
    Block(size_t n, const char *pattern) : bytes(new char[n]), size(n)
    {
        // The length ends at the first NUL, so a pattern cannot carry a zero byte. It must not be
        // empty either, as i % p would then divide by zero.
        const size_t p = std::strlen(pattern);
        for (size_t i = 0; i < n; ++i) {
            bytes[i] = pattern[i % p];
        }
    }
    char *get() { return bytes.get(); }
    // Owned by the block and freed when the case's lambda returns, so a callee may use the pointer
    // only during the call.
    std::unique_ptr<char[]> bytes;
    size_t size;
};

// A record alone in a heap block of its size, every byte of it pattern.
template <class Record> std::unique_ptr<Record> filled(char c)
{
    // The fill covers numbers and flags as well as texts. With '1' (0x31) a 32-bit field reads
    // 0x31313131, so a callee also meets numbers far out of range. The cast to void * marks the
    // raw overwrite of the record as intended.
    auto r = std::make_unique<Record>();
    std::memset(static_cast<void *>(r.get()), c, sizeof(Record));
    return r;
}

// The address lengths come from the library's own header, so a block for an address is as long as
// the library takes that field to be.
constexpr size_t V4 = TARMEL_V4_ADDR_LEN;
constexpr size_t V6 = TARMEL_V6_ADDR_LEN;
constexpr size_t NAME = 64;  // device and host names, route entries
// 390 is 130 groups of "01:", so a block of that pattern ends on a whole group, with a colon as
// its last byte.
constexpr size_t DUID = 390; // ifIPv6.szDUID

// The name is printed when the outcome is wrong. Where right() can only return true, the case has
// no result to judge: it passes by returning without a sanitizer report.
struct Case {
    const char *call;
    std::function<bool()> right; // the outcome for such an argument
};

// Each lambda allocates its own blocks when it runs, so no case sees memory that another one used
// or changed. The expected value depends on the kind of call: yes/no questions must answer 0,
// while calls that return an error code must give something other than 0.
const std::vector<Case> &cases()
{
    // Built on the first call and kept for the life of the process, which makes the returned
    // reference valid for every caller.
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
             // Only the input address lacks its NUL. The output buffer has full size and starts
             // zeroed, and just the return code is judged.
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
             // The record is zeroed and therefore well formed, which leaves the name as the
             // unterminated argument.
             Block b(NAME, "eth0");
             TARMEL_IFCONF c{};
             return zvkGenV6LinkLocal(b.get(), &c) == 0;
         }},
        {"parse_route_entry", [] {
             // Sixteen bytes hold the longest dotted IPv4 text, 15 characters, and its NUL. Both
             // output sizes are passed along, but the entry's own size is not.
             Block b(NAME, "10.0.0.0/24");
             char net[16], mask[16];
             return parse_route_entry(b.get(), net, sizeof net, mask, sizeof mask) == 0;
         }},
        {"ApplyDNSConf (device name)", [] {
             // Both records are zeroed here, so the device name is the one unterminated text. The
             // records get their own case further down.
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
             // Different fill characters make every byte of the request differ from the reference,
             // so a comparison of the two finds no equal field.
             auto r = filled<TARMEL_IFCONF>('1');
             auto ref = filled<TARMEL_IFCONF>('2');
             auto g = filled<TARMEL_GLBCONF>('a');
             tarmel_request_dump(r.get(), ref.get(), g.get());
             return true;
         }},
        {"tarmel_ifconfv6_dhcp_dup_detect", [] {
             // The same record is passed twice. Even with identical contents on both sides the
             // answer must be 0.
             auto a = filled<TARMEL_IFCONF>('1');
             return tarmel_ifconfv6_dhcp_dup_detect(a.get(), a.get()) == 0;
         }},
        {"ApplyDNSConf (records)", [] {
             // '1' against '2' makes the new and the old settings differ in every field. The
             // output goes to /dev/null because its text is not judged.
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
             // The record is compared with itself, and still the call must return 0. What it
             // leaves in result is not checked.
             auto a = filled<TARMEL_V6ADDR>('1');
             int32_t result = 0;
             return is_static_addr(a.get(), a.get(), &result) == 0;
         }},
        {"IPv6ClearAddr", [] {
             // The old contents have no NUL anywhere, so strcmp can match "::" only if the call
             // wrote its own terminator after the two colons.
             auto a = filled<TARMEL_V6ADDR>('1');
             IPv6ClearAddr(a.get());
             return std::strcmp(a->szAddr, "::") == 0;
         }},
        {"IPv6ClearRouter", [] {
             // As with the address record, the match proves that both the text and its terminator
             // were written.
             auto r = filled<TARMEL_V6ROUTER>('1');
             IPv6ClearRouter(r.get());
             return std::strcmp(r->szPrefixValue, "::") == 0;
         }},
        {"GenV6LinkLocal", [] {
             auto r = filled<TARMEL_IFCONF>('1');
             GenV6LinkLocal(r.get());
             return true;
         }},
        {"murb_tarmel_UpdateDnsSource", [] {
             auto r = filled<TARMEL_IFCONF>('1');
             murb_tarmel_UpdateDnsSource(2, r.get());
             return true;
         }},
        {"murb_tarmel_setNetmodeInterfaceSharedData", [] {
             // The call gets no count, so the array must hold exactly TARMEL_NETMODEIF_MAX
             // records. One record more read by the callee would leave the block.
             std::unique_ptr<TARMEL_NETMODEIF[]> r(new TARMEL_NETMODEIF[TARMEL_NETMODEIF_MAX]);
             std::memset(static_cast<void *>(r.get()), 1, sizeof(TARMEL_NETMODEIF) * TARMEL_NETMODEIF_MAX);
             murb_tarmel_setNetmodeInterfaceSharedData(r.get());
             return true;
         }},
        {"murb_tarmel_setNetmodeInterfaceSharedDataByNetmode", [] {
             // The single-record form gets a block of one record, so stepping on to a neighbouring
             // record would be caught.
             auto r = filled<TARMEL_NETMODEIF>('\1');
             murb_tarmel_setNetmodeInterfaceSharedDataByNetmode(0, r.get());
             return true;
         }},
        // ---- byte buffers of a fixed size
        {"IsNoChangeMacAddress", [] { Block m(6, "\x02"); return IsNoChangeMacAddress(reinterpret_cast<uint8_t *>(m.get())) == 0; }},
        {"Netmask2Prefix", [] { Block m(16, "\xff"); return Netmask2Prefix(reinterpret_cast<uint8_t *>(m.get())) == 128; }},
        {"NormalizeAddress", [] {
             // The size is passed here, and a text without a NUL inside it must come back as the
             // empty string, seen by its first byte.
             Block t(V6, "1");
             NormalizeAddress(10, t.get(), t.size);
             return t.get()[0] == '\0';
         }},
        {"SetOSMinitorV6LLA", [] { Block m(6, "\x02"); SetOSMinitorV6LLA(reinterpret_cast<uint8_t *>(m.get())); return true; }},
        {"murb_tarmel_setdefmac", [] {
             // The address is 02:11:22:02:11:22. In a first byte of 02 the group bit is clear, so
             // it is a unicast address.
             Block m(6, "\x02\x11\x22");
             murb_tarmel_setdefmac(1, reinterpret_cast<uint8_t *>(m.get()), 0);
             return true;
         }},
        {"murb_tarmel_BIMAC_changed", [] {
             Block m(6, "\x02\x11\x22");
             murb_tarmel_BIMAC_changed(1, reinterpret_cast<uint8_t *>(m.get()));
             return true;
         }},
        {"murb_tarmel_set_optional_card_data", [] {
             // Six bytes are a complete address and need no terminator, so this call must succeed,
             // unlike the text cases.
             Block m(6, "\x02\x11\x22");
             return murb_tarmel_set_optional_card_data(1, 2, reinterpret_cast<uint8_t *>(m.get())) == 0;
         }},
        {"murb_tarmel_ifconfv6_duid_set (130 bytes)", [] {
             // 0x82 is 130, the byte count in the case's name. Every byte holds it, the leading
             // one included, and the block ends right after the largest set.
             Block d(1 + TARMEL_DUID_SET_MAX, "\x82");
             murb_tarmel_ifconfv6_duid_set(1, 0, reinterpret_cast<uint8_t *>(d.get()));
             return true;
         }},
        {"send_event_to_tarmel", [] {
             // The message size is not passed, so the callee has to stop at TARMEL_CHANGE_MSG_SIZE
             // by itself.
             Block m(TARMEL_CHANGE_MSG_SIZE, "\x01");
             send_event_to_tarmel(reinterpret_cast<uint8_t *>(m.get()));
             return true;
         }},
        {"murb_tarmel_setNCSIInternalChannel", [] {
             // The two arrays are parallel and each as long as the count passed, so reading index
             // count in either one would leave its block. Every pair is mode 2 with channel 1.
             Block modes(TARMEL_NETMODEIF_MAX, "\x02");
             Block channels(TARMEL_NETMODEIF_MAX, "\x01");
             murb_tarmel_setNCSIInternalChannel(TARMEL_NETMODEIF_MAX, reinterpret_cast<uint8_t *>(modes.get()),
                                                reinterpret_cast<uint8_t *>(channels.get()));
             return true;
         }},
    };
    return table;
}

// Both files, a live segment and a stand-in daemon that takes requests.
class Unterminated : public req_test::RequestFilesTest {
protected:
    // As a member it is constructed before SetUp runs and destroyed after TearDown, so it spans
    // the whole test body.
    req_test::DaemonStandIn daemon_;
};

} // namespace

TEST_F(Unterminated, FieldsAreReadNoFurtherAndRefused)
{
    // Many cases accept any non-zero code, which a failed connection could give as well. Without a
    // daemon their result would prove little, so the test stops here.
    ASSERT_TRUE(daemon_.ok());
    // Taken before the first case, since the table includes calls that save settings.
    const std::string net_config = read_file(tarmel::NET_CONFIG_PATH);
    for (const Case &c : cases()) {
        // EXPECT lets the remaining cases run after a failure, and the call's name tells which one
        // failed.
        EXPECT_TRUE(c.right()) << c.call;
    }
    // Compared once after all cases: no refused save may have altered the file, not even in part.
    EXPECT_EQ(read_file(tarmel::NET_CONFIG_PATH), net_config);
}
