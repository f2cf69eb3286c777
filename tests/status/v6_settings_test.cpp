// IPv6 interface settings: each set sends a change request that changes
// only its field (taken from the segment by a stand-in daemon); each get
// copies the field of the record in force.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "status_env.hpp"
#include "tarmel.h"

using namespace status_test;

namespace {

// Follows each IPv6 setting through the shared segment in both directions. A set leaves a request
// there, FakeDaemon takes it on its own thread, only_request() hands the record back, and
// expect_only_changed() holds it against a no-change request. For a get, the test writes the
// record in force through live() and reads it with the library. Call only_request() after every
// set that succeeds and before the next one, since seen_ counts the requests already looked at.
// Refused sets are checked by requests() staying where it was.
class V6Settings : public StatusEnv {
protected:
    void SetUp() override
    {
        StatusEnv::SetUp();
        daemon_.emplace(); // once the segment exists
    }

    // The one request taken since the last call, compared field by field
    // with a no-change request after the given fields are put back.
    TARMEL_IFCONF only_request(int absIFId)
    {
        // taken() waits until the segment has no request pending, up to 1000 rounds of 2 ms, and
        // returns a copy of the whole list.
        auto all = daemon_->taken();
        EXPECT_EQ(all.size(), seen_ + 1);
        // A function that returns a value cannot use ASSERT, so it leaves by hand. The no-change
        // record avoids back() on an empty list, and moving seen_ along keeps one miss from
        // failing the later calls.
        if (all.size() != seen_ + 1) {
            seen_ = all.size();
            return nochange_request();
        }
        seen_ = all.size();
        EXPECT_EQ(all.back().absIFId, absIFId);
        // The mark is kept beside the returned record. After a mismatch it still holds the value
        // of the earlier request.
        last_user_ = all.back().user;
        return all.back().record;
    }
    size_t requests() { return daemon_->taken().size(); }

    std::optional<FakeDaemon> daemon_;
    size_t seen_ = 0;
    bool last_user_ = false;
};

// Copies the bytes from offset to offset + length out of got into a fresh no-change request; after
// that the two records must be equal byte for byte. The value inside the range is not judged here,
// so callers check it themselves.
void expect_only_changed(TARMEL_IFCONF got, size_t offset, size_t length)
{
    TARMEL_IFCONF want = nochange_request();
    std::memcpy(reinterpret_cast<char *>(&want) + offset, reinterpret_cast<char *>(&got) + offset, length);
    EXPECT_EQ(std::memcmp(&want, &got, sizeof got), 0) << "a field outside " << offset << "+" << length << " changed";
}

} // namespace

TEST_F(V6Settings, DuidFromBytesAndFromText)
{
    // The first byte is the count: 5 bytes follow it and become five hex pairs joined by colons.
    const uint8_t duid[] = {5, 0x00, 0x01, 0x00, 0x01, 0x2a};
    ASSERT_EQ(murb_tarmel_ifconfv6_duid_set(1, 0, duid), 0u);
    TARMEL_IFCONF r = only_request(1);
    EXPECT_STREQ(r.ifIPv6.szDUID, "00:01:00:01:2a");
    expect_only_changed(r, offsetof(TARMEL_IFCONF, ifIPv6.szDUID), sizeof r.ifIPv6.szDUID);
    EXPECT_TRUE(last_user_);

    // 130 bytes make 389 characters.
    std::vector<uint8_t> big(131, 0xab);
    big[0] = 130;
    big[1] = 0x00;
    big[2] = 0x02;
    ASSERT_EQ(murb_tarmel_ifconfv6_duid_set(1, 0, big.data()), 0u);
    r = only_request(1);
    EXPECT_EQ(std::strlen(r.ifIPv6.szDUID), 389u);
    EXPECT_EQ(std::string(r.ifIPv6.szDUID).substr(0, 9), "00:02:ab:");

    // A count of 0 sends an empty DUID, not the no-change marker.
    const uint8_t empty[] = {0};
    ASSERT_EQ(murb_tarmel_ifconfv6_duid_set(1, 0, empty), 0u);
    r = only_request(1);
    EXPECT_STREQ(r.ifIPv6.szDUID, "");
    expect_only_changed(r, offsetof(TARMEL_IFCONF, ifIPv6.szDUID), sizeof r.ifIPv6.szDUID);

    ASSERT_EQ(murb_tarmel_ifconfv6_duid_setstring(3, 0, "00:03:00:01:aa:bb:cc:dd:ee:ff"), 0u);
    EXPECT_STREQ(only_request(3).ifIPv6.szDUID, "00:03:00:01:aa:bb:cc:dd:ee:ff");

    // Refused before anything is sent.
    std::vector<uint8_t> too_big(132, 0);
    // A count of 131 is one more than the largest accepted above. The vector holds 132 bytes, so
    // the announced data really exists.
    too_big[0] = 131;
    EXPECT_EQ(murb_tarmel_ifconfv6_duid_set(1, 0, too_big.data()), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_ifconfv6_duid_set(1, 1, duid), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_ifconfv6_duid_set(1, 0, nullptr), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(murb_tarmel_ifconfv6_duid_setstring(1, 1, "00:01:00:01:2a"), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_ifconfv6_duid_setstring(1, 0, nullptr), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(requests(), seen_);

    // A text of any length is cut to the field.
    clear_log();
    // The status value is left open, so the log check below ends just before it.
    EXPECT_NE(murb_tarmel_ifconfv6_duid_setstring(1, 0, std::string(5000, '1').c_str()), 0u);
    EXPECT_NE(log_text().find("murb_tarmel_ifconfv6_duid_setstring - Failed to set if-1 v6 duid, status: "),
              std::string::npos);
}

TEST_F(V6Settings, DuidOfTheRecordInForce)
{
    // The bytes are those expected after the count. "DUID-LLT" gives 0x0d because D is a hex digit
    // and U ends the number, and "1::2" gives two bytes because the empty piece between the colons
    // is skipped.
    struct Case {
        const char *text;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"00:03:00:01:aa:bb:cc:dd:ee:ff", {0, 3, 0, 1, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}},
        {"DUID-LLT", {0x0d}},
        {"", {}},
        {"1::2", {1, 2}},
    };
    for (const Case &c : cases) {
        std::snprintf(live(1).ifIPv6.szDUID, sizeof live(1).ifIPv6.szDUID, "%s", c.text);
        uint8_t buf[TARMEL_DUID_GET_SIZE];
        // The fill is not zero, so the check of the last byte proves that the get clears what the
        // DUID does not use.
        std::memset(buf, 0x77, sizeof buf);
        ASSERT_EQ(murb_tarmel_ifconfv6_duid_get(1, 0, buf), 0u) << c.text;
        // This has to stop the test on failure, because buf[0] sets how many bytes the next line
        // reads.
        ASSERT_EQ(buf[0], c.bytes.size()) << c.text;
        EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 1 + buf[0]), c.bytes) << c.text;
        EXPECT_EQ(buf[TARMEL_DUID_GET_SIZE - 1], 0) << c.text;
    }
    // A field full to its last byte, 195 one-byte pieces: 131 are taken.
    std::string many;
    while (many.size() + 2 <= sizeof live(1).ifIPv6.szDUID) {
        many += "7:";
    }
    // memcpy() fills the field to its end, where snprintf() would have put a NUL, so the get has
    // to stop at the size of the field.
    std::memcpy(live(1).ifIPv6.szDUID, many.data(), sizeof live(1).ifIPv6.szDUID);
    uint8_t buf[TARMEL_DUID_GET_SIZE];
    ASSERT_EQ(murb_tarmel_ifconfv6_duid_get(1, 0, buf), 0u);
    EXPECT_EQ(buf[0], 131);
    // Byte 0 is the count, so piece 131 lies at index 131.
    EXPECT_EQ(buf[131], 7);

    EXPECT_EQ(murb_tarmel_ifconfv6_duid_get(1, 1, buf), TARMEL_E_SECTION_UNUSABLE);
    EXPECT_EQ(murb_tarmel_ifconfv6_duid_get(1, 0, nullptr), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(murb_tarmel_ifconfv6_duid_get(5, 0, buf), TARMEL_E_INVALID_IFID);
}

TEST_F(V6Settings, TrafficClassHopLimitRouterEnable)
{
    // These two setters share a signature and a field width of 2 bytes. The router enable field
    // has one byte and is tested after the loop.
    struct Case {
        uint32_t (*set)(uint32_t, int32_t);
        size_t offset, length;
        int32_t value;
    } cases[] = {
        {murb_tarmel_ifconfv6_traffic_class_set, offsetof(TARMEL_IFCONF, ifIPv6.u16TrafficClass), 2, 0x2e},
        {murb_tarmel_ifconfv6_hop_limit_set, offsetof(TARMEL_IFCONF, ifIPv6.u16HopLimit), 2, 255},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(c.set(1, c.value), 0u);
        TARMEL_IFCONF r = only_request(1);
        uint16_t got;
        std::memcpy(&got, reinterpret_cast<char *>(&r) + c.offset, 2);
        EXPECT_EQ(got, static_cast<uint16_t>(c.value));
        expect_only_changed(r, c.offset, c.length);
    }
    ASSERT_EQ(murb_tarmel_ifconfv6_router_enable_set(1, 0x0c), 0u);
    TARMEL_IFCONF r = only_request(1);
    EXPECT_EQ(r.ifIPv6.u8RouterEnable, 0x0c);
    expect_only_changed(r, offsetof(TARMEL_IFCONF, ifIPv6.u8RouterEnable), 1);

    // A value the request path refuses is refused with its code and sends
    // nothing, also when its low 16 (8) bits would pass.
    clear_log();
    // The low 16 bits of 0x10040 are 0x40, which is 64, and the low 8 bits of 0x10c are 0x0c, the
    // value accepted above. The range check must therefore see the full argument before it is
    // narrowed.
    EXPECT_EQ(murb_tarmel_ifconfv6_hop_limit_set(1, 0x10040), TARMEL_E_REQ_V6_HOP_LIMIT);
    EXPECT_EQ(murb_tarmel_ifconfv6_router_enable_set(1, 0x10c), TARMEL_E_REQ_V6_ROUTER_ENABLE);
    // 300 does not fit the 8 bits of an IPv6 traffic class.
    const uint32_t rc = murb_tarmel_ifconfv6_traffic_class_set(2, 300);
    EXPECT_EQ(rc, TARMEL_E_REQ_V6_TRAFFIC_CLASS);
    char line[128];
    std::snprintf(line, sizeof line, "murb_tarmel_ifconfv6_traffic_class_set - Failed to set if-2 v6 traffic class, "
                                     "status: %x\n", rc);
    EXPECT_NE(log_text().find(line), std::string::npos);
    EXPECT_EQ(requests(), seen_);

    // The gets read the record in force.
    live(1).ifIPv6.u16TrafficClass = 7;
    live(1).ifIPv6.u16HopLimit = 33;
    live(1).ifIPv6.u8RouterEnable = 0x0c;
    uint16_t v = 0;
    clear_log();
    ASSERT_EQ(murb_tarmel_ifconfv6_traffic_class_get(1, &v), 0u);
    EXPECT_EQ(v, 7);
    ASSERT_EQ(murb_tarmel_ifconfv6_hop_limit_get(1, &v), 0u);
    EXPECT_EQ(v, 33);
    // The one-byte field comes back through a 16-bit variable, so the upper byte has to be zero as
    // well.
    ASSERT_EQ(murb_tarmel_ifconfv6_router_enable_get(1, &v), 0u);
    EXPECT_EQ(v, 0x000c);
    EXPECT_NE(log_text().find("murb_tarmel_ifconfv6_hop_limit_get - Get TARMEL ifconfig-1 configuration status: 0\n"),
              std::string::npos);
    // The refused interface is logged too, with its status in hex and without a 0x prefix.
    EXPECT_EQ(murb_tarmel_ifconfv6_hop_limit_get(0, &v), TARMEL_E_INVALID_IFID);
    EXPECT_NE(log_text().find("murb_tarmel_ifconfv6_hop_limit_get - Get TARMEL ifconfig-0 configuration status: "
                              "40001\n"),
              std::string::npos);
    EXPECT_EQ(murb_tarmel_ifconfv6_router_enable_get(1, nullptr), TARMEL_E_BUFFER_TOO_SMALL);
}

TEST_F(V6Settings, RouterEntries)
{
    TARMEL_V6ROUTER entry;
    uint16_t size = sizeof entry;
    ASSERT_EQ(murb_tarmel_routerconfdatainit(&entry, &size), 0u);
    std::snprintf(entry.szAddr, sizeof entry.szAddr, "%s", "fe80::1");
    const uint8_t mac[6] = {0x52, 0x54, 0, 0x12, 0x34, 0x56};
    std::memcpy(entry.au8MAC, mac, 6);
    entry.u16PrefixLen = 0;

    // After the entry come the interface, the index and the kind, where 1 means dynamic and 0
    // static. Each kind has indexes 0 and 1, so 2 is refused.
    EXPECT_EQ(murb_tarmel_ifconfv6_router_confset(&entry, 1, 2, 0), TARMEL_E_REQ_V6_ROUTER);
    EXPECT_EQ(murb_tarmel_ifconfv6_router_confset(nullptr, 1, 1, 0), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(requests(), 0u);

    // A learned router goes as a dynamic request.
    ASSERT_EQ(murb_tarmel_ifconfv6_router_confset(&entry, 1, 1, 1), 0u);
    // The refused calls above announce nothing, so this set produces message 0. The announcement
    // arrives on the socket, while the record itself is taken from the segment.
    const DaemonMessage message = daemon_->message(0);
    EXPECT_EQ(message.name, "event_netlib_netchange_request");
    ASSERT_EQ(message.payload.size(), 133u);
    EXPECT_EQ(message.payload[1], 4);
    const std::string tag(reinterpret_cast<const char *>(message.payload.data()) + 5);
    // rfind() with position 0 can match only at the start, so this tests the beginning of the tag
    // and leaves its ending open.
    EXPECT_EQ(tag.rfind("tarmel_murb_tarmel_ifconfv6_router_confset_", 0), 0u) << tag;
    TARMEL_IFCONF r = only_request(1);
    EXPECT_FALSE(last_user_);
    EXPECT_EQ(std::memcmp(&r.ifIPv6_router_dynamic[1], &entry, sizeof entry), 0);
    expect_only_changed(r, offsetof(TARMEL_IFCONF, ifIPv6_router_dynamic[1]), sizeof entry);

    // A configured one as a user request.
    ASSERT_EQ(murb_tarmel_ifconfv6_router_confset(&entry, 3, 1, 0), 0u);
    const DaemonMessage user = daemon_->message(1);
    ASSERT_EQ(user.payload.size(), 133u);
    EXPECT_EQ(user.payload[3], 1);
    r = only_request(3);
    EXPECT_TRUE(last_user_);
    EXPECT_STREQ(r.ifIPv6_router_static[1].szAddr, "fe80::1");

    // Get: the entry of the record in force selected by index and kind.
    live(1).ifIPv6_router_dynamic[0] = entry;
    TARMEL_V6ROUTER got;
    ASSERT_EQ(murb_tarmel_ifconfv6_router_confget(&got, 1, 0, 1), 0u);
    EXPECT_EQ(std::memcmp(&got, &entry, sizeof got), 0);
    ASSERT_EQ(murb_tarmel_ifconfv6_router_confget(&got, 1, 0, 0), 0u);
    // Index 0 holds fe80::1 in both kinds, so the address alone would not tell them apart; the
    // whole entry is compared.
    EXPECT_EQ(std::memcmp(&got, &live(1).ifIPv6_router_static[0], sizeof got), 0);
    EXPECT_STREQ(got.szAddr, "fe80::1"); // from the section
    // The index is checked before the pointer: with index 2 the null pointer goes unnoticed, and
    // with index 1 it is reported.
    EXPECT_EQ(murb_tarmel_ifconfv6_router_confget(nullptr, 1, 2, 0), TARMEL_E_REQ_V6_ROUTER);
    EXPECT_EQ(murb_tarmel_ifconfv6_router_confget(nullptr, 1, 1, 0), TARMEL_E_BUFFER_TOO_SMALL);
}

TEST_F(V6Settings, DaemonNotReady)
{
    store_set("procsync_proc_tarmel", "9");
    clear_log();
    EXPECT_EQ(murb_tarmel_ifconfv6_hop_limit_set(1, 64), TARMEL_E_DAEMON_NOT_READY);
    EXPECT_NE(log_text().find("murb_tarmel_ifconfv6_hop_limit_set - Failed to set if-1 v6 hop limit, status: a0004\n"),
              std::string::npos);
    // Interface 9 is reported although the daemon is not ready, so the ID is checked first.
    EXPECT_EQ(murb_tarmel_ifconfv6_router_enable_set(9, 4), TARMEL_E_INVALID_IFID);
    EXPECT_EQ(requests(), 0u);
}
