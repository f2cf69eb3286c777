// What the request checks accept, the network configuration file keeps:
// generated requests that pass the check are merged as the daemon merges
// them, saved, loaded, and must come back field by field.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "merge.hpp"
#include "requests_support.hpp"

using namespace req_test;

namespace {

// A fixed default makes every plain run draw the same requests, so a failure seen once can be seen
// again.
constexpr unsigned DEFAULT_SEED = 20261223;
// The interface test uses the full number, the global test a third of it (1333). The acceptance
// floors at the end of both tests are fractions of this value too.
constexpr int REQUESTS = 4000;

// Deterministic unless TARMEL_TEST_SEED names another seed.
unsigned test_seed()
{
    // Base 0 lets the variable hold decimal, 0x hex or octal with a leading 0, so "010" means 8.
    // Text that is no number gives seed 0, not the default.
    const char *s = std::getenv("TARMEL_TEST_SEED");
    return s != nullptr ? static_cast<unsigned>(std::strtoul(s, nullptr, 0)) : DEFAULT_SEED;
}

// All draws come from one engine in call order. Adding, removing or moving a draw changes every
// later request for the same seed, so an old failing seed then no longer repeats its failure.
class Gen {
public:
    explicit Gen(unsigned seed) : rng_(seed) {}
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
    // The upper bound is included: any(255) covers a whole byte, and an index into N entries needs
    // any(N - 1), as pick() does.
    unsigned any(unsigned max) { return std::uniform_int_distribution<unsigned>(0, max)(rng_); }
    template <class T, size_t N> T pick(const T (&pool)[N]) { return pool[any(N - 1)]; }

    // A field is changed in about one request of sixteen.
    template <class T, size_t N> void maybe(T &field, const T (&pool)[N], unsigned random_max)
    {
        // Of the changed fields, three in four take a pool value near the edges of interest and
        // the rest any number up to random_max. Callers pass the field's own maximum, 255 or
        // 65535, so the cast loses nothing.
        if (chance(6)) {
            field = chance(75) ? pick(pool) : static_cast<T>(any(random_max));
        }
    }
    // Takes the field as an array, not a pointer, so M is its real size; snprintf cuts longer text
    // to fit and ends it with a zero byte.
    template <size_t M, size_t N> void maybe_text(char (&field)[M], const char *const (&pool)[N])
    {
        if (chance(6)) {
            std::snprintf(field, M, "%s", pick(pool));
        }
    }
    // The size is not part of the type here, so mac must point to at least 6 bytes.
    void maybe_mac(uint8_t *mac)
    {
        if (!chance(6)) {
            return;
        }
        static const uint8_t fixed[][6] = {
            {0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, {0, 0, 0, 0, 0, 0}, {0x01, 0, 0x5e, 0, 0, 1}, {0x02, 0, 0, 0, 0, 9}};
        if (chance(50)) {
            // The 3 is the last index of the table above and must grow with it, or a new row is
            // never picked.
            std::memcpy(mac, fixed[any(3)], 6);
        } else {
            for (int i = 0; i < 6; ++i) {
                mac[i] = static_cast<uint8_t>(any(255));
            }
        }
    }

private:
    std::mt19937 rng_;
};

// maybe() deduces one type from both field and pool, so a pool's element type must be exactly that
// of the fields it serves; a uint8_t pool for a uint16_t field does not compile.
const uint8_t kTri[] = {1, 2, 3};
const uint8_t kSpeed[] = {1, 2, 4, 8, 16, 3};
const uint8_t kDuplex[] = {1, 2, 3};
const uint16_t kMtu[] = {68, 1000, 1280, 1500, 67, 1501};
const uint16_t kVlanId[] = {1, 120, 4094, 4095, 4096};
const uint8_t kPriority[] = {0, 3, 7, 8};
const uint8_t kFilter[] = {0, 1, 2, 3, 4, 99};
// 0x0140 is 320, far out of range as a prefix length, but its low byte alone is 64; code that
// looked at just one byte would take it for a good value.
const uint16_t kPrefix[] = {0, 64, 128, 129, 0x0140};
const uint16_t kByte[] = {0, 64, 255, 256};
const uint8_t kRouterEnable[] = {0, 0x04, 0x08, 0x0C, 0x10};
const char *const kV4[] = {"192.168.10.41", "192.168.10.1",  "192.168.10.9", "10.0.0.1", "0.0.0.0",
                           "192.168.10.255", "169.254.0.1", "1.2.3",        "web;ssl",  ""};
const char *const kMask[] = {"255.255.255.0", "255.255.0.0", "255.255.255.255", "255.0.255.0", "0.0.0.0"};
const char *const kV6[] = {"2001:db8:10::41", "2001:db8:10::1", "fe80::1", "::", "2001:db8::zz", "1.2.3.4",
                           "2001:db8:10::",   ""};
const char *const kDuid[] = {"", "DUID-LL", "0:0:0:0:0:0", "00:01:aa:bb", "00:05:aa", "x;y",
                             "0:1:0:1:2a:3b:4c:5d:0:c0:a8:1a:2b:3c"};

// r comes in as a freshly initialised request, and fields not drawn keep that state. The 35 draws
// before the router loop, at 6 in 100 each, change about two settings per request; many more
// changes would leave few requests that pass the check.
TARMEL_IFCONF generate(Gen &g, TARMEL_IFCONF r)
{
    g.maybe(r.u8IfEnabled, kTri, 255);
    g.maybe(r.u8LinkStatus, kTri, 255);
    g.maybe_mac(r.ifDev.au8MAC);
    g.maybe(r.ifDev.AutoNeg, kTri, 255);
    g.maybe(r.ifDev.Speed, kSpeed, 255);
    g.maybe(r.ifDev.Duplex, kDuplex, 255);
    g.maybe(r.ifDev.MTU, kMtu, 65535);
    g.maybe(r.ifVlan.u8Enabled, kTri, 255);
    g.maybe(r.ifVlan.u16ID, kVlanId, 65535);
    g.maybe(r.ifVlan.u8Priority, kPriority, 255);
    g.maybe(r.ifVlan.NCSIFilter, kFilter, 255);
    g.maybe(r.ifIPv4.u8Enabled, kTri, 255);
    // Value and mask are drawn together under one chance, over all 16 bits, so combinations
    // without a name in the file turn up as well; expected() allows for those.
    if (g.chance(6)) {
        r.ifIPv4.DHCP = static_cast<uint16_t>(g.any(0xffff));
        r.ifIPv4.DHCPMask = static_cast<uint16_t>(g.any(0xffff));
    }
    g.maybe_text(r.ifIPv4.Netmask, kMask);
    g.maybe_text(r.ifIPv4.addr, kV4);
    g.maybe_text(r.ifIPv4.szGW, kV4);
    g.maybe_text(r.ifIPv4.szDNS1, kV4);
    g.maybe_text(r.ifIPv4.szDNS2, kV4);
    g.maybe_text(r.ifIPv4.szDNS3, kV4);
    g.maybe(r.ifIPv4.DDNS, kTri, 255);
    g.maybe(r.ifIPv4.ArpResp, kTri, 255);
    g.maybe(r.ifIPv6.u8Enabled, kTri, 255);
    if (g.chance(6)) {
        r.ifIPv6.AutoConf = static_cast<uint16_t>(g.any(0xffff));
        r.ifIPv6.AutoConfMask = static_cast<uint16_t>(g.any(0xffff));
    }
    g.maybe_text(r.ifIPv6_static.szAddr, kV6);
    g.maybe(r.ifIPv6_static.PrefL, kPrefix, 65535);
    g.maybe(r.ifIPv6_static.AddrEna, kTri, 255);
    g.maybe_text(r.ifIPv6.szGW, kV6);
    g.maybe_text(r.ifIPv6.szDNS1, kV6);
    g.maybe_text(r.ifIPv6.szDNS2, kV6);
    g.maybe_text(r.ifIPv6.szDNS3, kV6);
    g.maybe(r.ifIPv6.DDNS, kTri, 255);
    g.maybe_text(r.ifIPv6.szDUID, kDuid);
    g.maybe(r.ifIPv6.u16TrafficClass, kByte, 65535);
    g.maybe(r.ifIPv6.u16HopLimit, kByte, 65535);
    g.maybe(r.ifIPv6.u8RouterEnable, kRouterEnable, 255);
    // Goes through the whole array, while kKept lists elements 0 and 1 one by one; a longer array
    // would need more entries there to be compared.
    for (TARMEL_V6ROUTER &s : r.ifIPv6_router_static) {
        g.maybe_text(s.szAddr, kV6);
        g.maybe_mac(s.au8MAC);
        g.maybe(s.u16PrefixLen, kPrefix, 65535);
        g.maybe_text(s.szPrefixValue, kV6);
    }
    return r;
}

// The fields a section keeps, as the file spells them: bit sets keep the
// bits that have a name (DHCP failover only with DHCP on), and a static
// prefix length 0 is written as 64.
enum class Kind { Number, Text, Bytes, Prefix };
// Offset and size let one loop compare members of different types. Number and Prefix fields must
// be one or two bytes wide, since number_at() reads no more. The default bits value means that the
// whole number is kept.
struct Field {
    const char *name;
    size_t offset;
    size_t size;
    Kind kind;
    unsigned bits = 0xffff;
};
// The sizeof operand is not evaluated, so the null pointer is never followed. The ## drops the
// comma when no bits are given, which leaves Field::bits at its default.
#define FIELD(member, kind, ...)                                                                                  \
    Field{#member, offsetof(TARMEL_IFCONF, member), sizeof(static_cast<TARMEL_IFCONF *>(nullptr)->member), kind, \
          ##__VA_ARGS__}
// Only members listed here are compared. DHCPMask and AutoConfMask are generated but left out, as
// are szDevName and u8ConfigID, which the test carries over by hand. A new member kept by the file
// needs an entry, or its loss goes unnoticed.
const Field kKept[] = {
    FIELD(u8IfEnabled, Kind::Number),
    FIELD(u8LinkStatus, Kind::Number),
    FIELD(ifDev.au8MAC, Kind::Bytes),
    FIELD(ifDev.AutoNeg, Kind::Number),
    FIELD(ifDev.Speed, Kind::Number),
    FIELD(ifDev.Duplex, Kind::Number),
    FIELD(ifDev.MTU, Kind::Number),
    FIELD(ifVlan.u8Enabled, Kind::Number),
    FIELD(ifVlan.u16ID, Kind::Number),
    FIELD(ifVlan.u8Priority, Kind::Number),
    FIELD(ifVlan.NCSIFilter, Kind::Number),
    FIELD(ifIPv4.u8Enabled, Kind::Number),
    FIELD(ifIPv4.DHCP, Kind::Number, 0xCFu),
    FIELD(ifIPv4.addr, Kind::Text),
    FIELD(ifIPv4.Netmask, Kind::Text),
    FIELD(ifIPv4.szGW, Kind::Text),
    FIELD(ifIPv4.szDNS1, Kind::Text),
    FIELD(ifIPv4.szDNS2, Kind::Text),
    FIELD(ifIPv4.szDNS3, Kind::Text),
    FIELD(ifIPv4.DDNS, Kind::Number),
    FIELD(ifIPv4.ArpResp, Kind::Number),
    FIELD(ifIPv6.u8Enabled, Kind::Number),
    FIELD(ifIPv6.AutoConf, Kind::Number, 0xE6u),
    FIELD(ifIPv6_static.PrefL, Kind::Prefix),
    FIELD(ifIPv6_static.szAddr, Kind::Text),
    FIELD(ifIPv6_static.AddrEna, Kind::Number),
    FIELD(ifIPv6.szGW, Kind::Text),
    FIELD(ifIPv6.szDNS1, Kind::Text),
    FIELD(ifIPv6.szDNS2, Kind::Text),
    FIELD(ifIPv6.szDNS3, Kind::Text),
    FIELD(ifIPv6.DDNS, Kind::Number),
    FIELD(ifIPv6.szDUID, Kind::Text),
    FIELD(ifIPv6.u16TrafficClass, Kind::Number),
    FIELD(ifIPv6.u16HopLimit, Kind::Number),
    FIELD(ifIPv6.u8RouterEnable, Kind::Number, 0x0Cu),
    FIELD(ifIPv6_router_static[0].au8MAC, Kind::Bytes),
    FIELD(ifIPv6_router_static[0].u16PrefixLen, Kind::Number),
    FIELD(ifIPv6_router_static[0].szPrefixValue, Kind::Text),
    FIELD(ifIPv6_router_static[0].szAddr, Kind::Text),
    FIELD(ifIPv6_router_static[1].au8MAC, Kind::Bytes),
    FIELD(ifIPv6_router_static[1].u16PrefixLen, Kind::Number),
    FIELD(ifIPv6_router_static[1].szPrefixValue, Kind::Text),
    FIELD(ifIPv6_router_static[1].szAddr, Kind::Text),
};
#undef FIELD

unsigned number_at(const TARMEL_IFCONF &r, const Field &f)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&r) + f.offset;
    // Puts the low byte first, the order of a little-endian host: an MTU of 1500 (0x05DC) lies in
    // memory as DC 05 and gives 0xDC | 0x500. Reading bytes also avoids any alignment demand.
    return f.size == 2 ? static_cast<unsigned>(p[0] | (p[1] << 8)) : p[0];
}

std::string shown(const TARMEL_IFCONF &r, const Field &f)
{
    const auto *p = reinterpret_cast<const uint8_t *>(&r) + f.offset;
    std::ostringstream out;
    switch (f.kind) {
    case Kind::Text:
        // strnlen stops at the field's end, so text that fills the field without a zero byte is
        // not read past it. The quotes make an empty text visible in a failure message.
        out << '"' << std::string(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), f.size))
            << '"';
        break;
    case Kind::Bytes:
        for (size_t i = 0; i < f.size; ++i) {
            out << std::hex << unsigned(p[i]) << (i + 1 < f.size ? ":" : "");
        }
        break;
    case Kind::Number:
    case Kind::Prefix:
        out << number_at(r, f);
        break;
    }
    return out.str();
}

// The value the file gives back for the saved value, as text.
std::string expected(const TARMEL_IFCONF &saved, const Field &f)
{
    // Only fields with a bit set of their own come here. Saved DHCP 0x4F keeps 0x4F under the mask
    // 0xCF, then loses 0x40 because 0x80 is off, so "15" is expected; 0xC1 has 0x80 on and stays
    // 193.
    if (f.kind == Kind::Number && f.bits != 0xffff) {
        unsigned v = number_at(saved, f) & f.bits;
        if (f.offset == offsetof(TARMEL_IFCONF, ifIPv4.DHCP) && (v & 0x80) == 0) {
            v &= ~0x40u;
        }
        return std::to_string(v);
    }
    // Holds for the static address prefix alone. The router prefix lengths are of Kind::Number, so
    // a 0 there must come back as 0.
    if (f.kind == Kind::Prefix && number_at(saved, f) == 0) {
        return "64";
    }
    return shown(saved, f);
}

// Empty when every kept field came back; else one line per field.
std::string differences(const TARMEL_IFCONF &saved, const TARMEL_IFCONF &loaded)
{
    std::string out;
    for (const Field &f : kKept) {
        std::string want = expected(saved, f);
        // The loaded value is shown without a mask, so a bit that the file should have dropped but
        // gave back counts as a difference too.
        std::string got = shown(loaded, f);
        if (want != got) {
            out += std::string(f.name) + ": saved " + shown(saved, f) + ", expected back " + want + ", loaded " +
                   got + "\n";
        }
    }
    return out;
}

// The file layer's lines of the diagnostic log (level 0x01).
std::string file_lines()
{
    // Refused requests skip the clear_log() at the end of a round, so the lines may go back to the
    // last accepted request.
    std::string out;
    for (const LogLine &l : log_lines()) {
        if (l.level == 0x01) {
            out += l.message + "\n";
        }
    }
    return out;
}

class RoundTrip : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        tarmel_test::install_fixture("net_config.ini", "/etc/sysconfig/network_config/net_config.ini");
    }
};

} // namespace

// Each accepted request is merged into what the last load gave back, so settings pile up over the
// run and later requests are checked and saved against ever more varied records.
TEST_F(RoundTrip, AcceptedInterfaceRequestsComeBackFromTheFile)
{
    const unsigned seed = test_seed();
    std::printf("seed %u (TARMEL_TEST_SEED=%u repeats this run)\n", seed, seed);
    Gen g(seed);
    TARMEL_IFCONF cur;
    ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &cur), 0u);
    // The loop copies cur over the whole record in the segment, device name included, so cur must
    // carry the name SetUp gave that record.
    std::snprintf(cur.szDevName, sizeof cur.szDevName, "%s", "eth0");
    const uint8_t default_mac[6] = {0x02, 0, 0, 0, 0, 0x41};
    int accepted = 0;
    for (int n = 0; n < REQUESTS; ++n) {
        // Must come before the check, which is handed only the interface number and the request;
        // the record in force has to be in the segment by then.
        shm_->asIfConfCurrent[0] = cur;
        TARMEL_IFCONF req = generate(g, fresh());
        if (murb_tarmel_ifconfcheck(1, &req) != 0) {
            // A refused request is neither merged nor saved, so cur and the file still agree for
            // the next one.
            continue;
        }
        ++accepted;
        const TARMEL_IFCONF merged = toolcommon::merge_ifconf(cur, req, default_mac);
        // A refusal names its key in the diagnostic log.
        ASSERT_EQ(tarmel_netconfig_save_netconfig(1, &merged), 0u)
            << "seed " << seed << ", request " << n << ": " << file_lines();
        TARMEL_IFCONF back;
        ASSERT_EQ(tarmel_netconfig_load_netconfig(1, &back), 0u)
            << "seed " << seed << ", request " << n << ": " << file_lines();
        // Compares against the merged record, not the request, so settings the request left alone
        // must survive the save as well.
        const std::string diff = differences(merged, back);
        ASSERT_TRUE(diff.empty()) << "seed " << seed << ", request " << n << ":\n" << diff;
        // These two members are not compared, so they are taken from cur. The rest continues as
        // loaded, in the file's spelling: a prefix length saved as 0 goes on as 64.
        back.u8ConfigID = cur.u8ConfigID;
        std::memcpy(back.szDevName, cur.szDevName, sizeof back.szDevName);
        cur = back;
        tarmel_test::clear_log();
    }
    // The floor below is 1000 of 4000; with fewer accepted, the loop would mostly skip and prove
    // little.
    std::printf("%d of %d requests accepted\n", accepted, REQUESTS);
    // Enough accepted requests for the run to mean something.
    EXPECT_GT(accepted, REQUESTS / 4);
}

// Here the requests go through the setting call itself and its return code decides acceptance,
// where the interface test uses a check that only judges.
TEST_F(RoundTrip, AcceptedGlobalRequestsComeBackFromTheFile)
{
    const unsigned seed = test_seed();
    std::printf("seed %u (TARMEL_TEST_SEED=%u repeats this run)\n", seed, seed);
    Gen g(seed);
    const char *const hosts[] = {"bmc-7", "a", "x;y", "", "-bad", "1.2.3", "bmc.lab", "BMC-R640-07",
                                 "a23456789012345678901234567890123456789012345678901234567890123"};
    const char *const domains[] = {"", "lab.example.net", "a;b", "x", "bad..dots", " spaced"};
    // 0 is listed twice, so each of the three switches is 0 in a third of the requests. Unlike the
    // names, they are drawn every time.
    const uint8_t small[] = {0, 0, 1, 2, 3, 4};
    TARMEL_GLBCONF cur;
    ASSERT_EQ(tarmel_netconfig_load_global(&cur), 0u);
    int accepted = 0;
    for (int n = 0; n < REQUESTS / 3; ++n) {
        TARMEL_GLBCONF req = fresh_glb();
        if (g.chance(40)) {
            std::snprintf(req.szHostName, sizeof req.szHostName, "%s", g.pick(hosts));
        }
        if (g.chance(40)) {
            std::snprintf(req.szDomainName, sizeof req.szDomainName, "%s", g.pick(domains));
        }
        req.u8DNSEnable = g.pick(small);
        req.u8DDNSEnable = g.pick(small);
        req.u8V6DNSPref = g.pick(small);
        uint32_t rc = tarmel_glbconfset_imp(&req, 0, "roundtrip");
        // Done before rc is looked at, so no pending bit reaches the next request, whatever the
        // outcome of this one.
        shm_->u16ConfChangeMask = 0; // taken, as the daemon would
        if (rc != 0) {
            continue;
        }
        ++accepted;
        const TARMEL_GLBCONF merged = toolcommon::merge_glbconf(cur, req);
        ASSERT_EQ(tarmel_netconfig_save_global(&merged), 0u)
            << "seed " << seed << ", request " << n << ": " << file_lines();
        TARMEL_GLBCONF back;
        // Fills the record with a pattern first, so a member the load leaves untouched shows up as
        // a mismatch and cannot pass by chance with old stack contents.
        std::memset(&back, 0x5a, sizeof back);
        ASSERT_EQ(tarmel_netconfig_load_global(&back), 0u)
            << "seed " << seed << ", request " << n << ": " << file_lines();
        EXPECT_STREQ(back.szHostName, merged.szHostName) << "szHostName, seed " << seed << ", request " << n;
        EXPECT_STREQ(back.szDomainName, merged.szDomainName) << "szDomainName, seed " << seed << ", request " << n;
        EXPECT_EQ(back.u8DNSEnable, merged.u8DNSEnable) << "u8DNSEnable, seed " << seed << ", request " << n;
        EXPECT_EQ(back.u8DDNSEnable, merged.u8DDNSEnable) << "u8DDNSEnable, seed " << seed << ", request " << n;
        EXPECT_EQ(back.u8V6DNSPref, merged.u8V6DNSPref) << "u8V6DNSPref, seed " << seed << ", request " << n;
        // The checks above do not stop at the first mismatch, so one run names every wrong member;
        // the test ends here, before a bad record becomes the base of the next round.
        if (HasFailure()) {
            return;
        }
        // Only the five compared members move on; anything else in cur stays as first loaded.
        std::memcpy(cur.szHostName, back.szHostName, sizeof cur.szHostName);
        std::memcpy(cur.szDomainName, back.szDomainName, sizeof cur.szDomainName);
        cur.u8DNSEnable = back.u8DNSEnable;
        cur.u8DDNSEnable = back.u8DDNSEnable;
        cur.u8V6DNSPref = back.u8V6DNSPref;
        tarmel_test::clear_log();
    }
    // The floor is lower here, more than 200 of 1333, since the three switches are drawn anew in
    // every request.
    std::printf("%d of %d global requests accepted\n", accepted, REQUESTS / 3);
    EXPECT_GT(accepted, REQUESTS / 20);
}
