/*
 * Pins down the calls that prepare a caller's interface, global and router records. The records
 * compared byte by byte are first filled with 0x5a, so a byte the call skips shows up against the
 * expected image. The size argument works both ways: the caller passes the room it has, and a
 * refused call writes back the size needed.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "tarmel.h"

namespace {

const uint8_t *bytes(const void *p)
{
    return static_cast<const uint8_t *>(p);
}

uint16_t u16_at(const void *p, size_t off)
{
    uint16_t v;
    std::memcpy(&v, bytes(p) + off, 2);
    return v;
}

} // namespace

TEST(Records, IfconfDataInitSizeProtocol)
{
    TARMEL_IFCONF r;
    std::memset(&r, 0x5a, sizeof r);
    uint16_t size = 2387;
    EXPECT_EQ(murb_tarmel_ifconfdatainit(&r, &size), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2388);
    // One byte short is refused: the needed size comes back, but the record must stay exactly as
    // it was.
    for (size_t i = 0; i < sizeof r; ++i) {
        ASSERT_EQ(bytes(&r)[i], 0x5a);
    }
    // More room than needed is accepted, and the size is not cut back to 2388.
    size = 4000;
    EXPECT_EQ(murb_tarmel_ifconfdatainit(&r, &size), TARMEL_OK);
    EXPECT_EQ(size, 4000);
}

TEST(Records, IfconfDataInitMarkersByteForByte)
{
    TARMEL_IFCONF r;
    std::memset(&r, 0x5a, sizeof r);
    uint16_t size = sizeof r;
    ASSERT_EQ(murb_tarmel_ifconfdatainit(&r, &size), TARMEL_OK);

    // Expected image built from the offsets alone.
    uint8_t want[2388] = {};
    want[68] = 1;
    want[90] = want[91] = 128;
    want[196] = 1;
    auto put16 = [&](size_t off, uint16_t v) { std::memcpy(want + off, &v, 2); };
    for (size_t off : {98, 114, 130, 146, 162, 178, 206, 260, 314, 1340, 1386, 1432, 1478, 1526, 1922, 1976,
                       2022, 2076, 2122, 2176, 2222, 2276}) {
        want[off] = 27;
    }
    // Eighteen entries of 54 bytes; the last starts at 368 + 54 * 17 = 1286 and has its 16-bit
    // value at 1332.
    for (int i = 0; i < 18; ++i) {
        want[368 + 54 * i] = 27;
        put16(368 + 54 * i + 46, 32768);
    }
    for (size_t off : {252, 306, 360, 1916, 1918, 1974, 2074, 2174, 2274}) {
        put16(off, 32768);
    }
    want[311] = 128;
    want[1920] = 128;
    for (size_t off : {1968, 2068, 2168, 2268}) {
        want[off] = 1;
    }
    for (size_t i = 0; i < sizeof want; ++i) {
        ASSERT_EQ(bytes(&r)[i], want[i]) << "offset " << i;
    }
    // The named fields agree with the offsets.
    EXPECT_EQ(r.ifIPv6_stateless[17].PrefL, 32768);
    EXPECT_EQ(r.ifIPv6_router_dynamic[1].au8MAC[0], 1);
    EXPECT_EQ(u16_at(&r, 1916), r.ifIPv6.u16TrafficClass);
}

TEST(Records, GlbconfDataInit)
{
    TARMEL_GLBCONF g;
    std::memset(&g, 0x5a, sizeof g);
    uint16_t size = 194;
    EXPECT_EQ(murb_tarmel_glbconfdatainit(&g, &size), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 195);
    EXPECT_EQ(bytes(&g)[0], 0x5a);
    // size still holds the 195 written back by the refused call, so the retry needs no other
    // change.
    ASSERT_EQ(murb_tarmel_glbconfdatainit(&g, &size), TARMEL_OK);
    for (size_t i = 0; i < sizeof g; ++i) {
        ASSERT_EQ(bytes(&g)[i], (i == 0 || i == 64) ? 27 : 0) << "offset " << i;
    }
}

TEST(Records, RouterDataInitKeepsMacZero)
{
    TARMEL_V6ROUTER r;
    std::memset(&r, 0x5a, sizeof r);
    uint16_t size = 99;
    EXPECT_EQ(murb_tarmel_routerconfdatainit(&r, &size), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 100);
    ASSERT_EQ(murb_tarmel_routerconfdatainit(&r, &size), TARMEL_OK);
    for (size_t i = 0; i < sizeof r; ++i) {
        uint8_t want = (i == 0 || i == 54) ? 27 : 0;
        // 32768 is 0x8000, stored low byte first: offset 52 stays 0 and 53 gets 0x80.
        if (i == 53) {
            want = 0x80; // high byte of 32768 at offset 52
        }
        ASSERT_EQ(bytes(&r)[i], want) << "offset " << i;
    }
}

TEST(Records, NullArgumentsAreRefused)
{
    // The size is sufficient here, so the null record alone causes the refusal; null arguments
    // share the code for a short buffer.
    uint16_t size = 2388;
    EXPECT_EQ(murb_tarmel_ifconfdatainit(nullptr, &size), TARMEL_E_BUFFER_TOO_SMALL);
    TARMEL_IFCONF r;
    EXPECT_EQ(murb_tarmel_ifconfdatainit(&r, nullptr), TARMEL_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(murb_tarmel_glbconfdatainit(nullptr, nullptr), TARMEL_E_BUFFER_TOO_SMALL);
}
