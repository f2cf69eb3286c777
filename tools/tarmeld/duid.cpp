/*
 * Turns the configured DUID text into bytes and keeps generated DUIDs stable. choose_duid() ties
 * it together: it tells a keyword from literal bytes, and for a keyword it looks in the caller's
 * DuidStore before make() builds a new DUID from the DuidSources. DuidStore::parse() and text()
 * convert the store from and to its file form, both by way of the colon-separated hex that
 * parse_duid_text() and duid_text() handle. The caller has to parse the store before choosing, and
 * write it back when the choice comes out as stored.
 */
#include "duid.hpp"

#include <charconv>
#include <cstdio>

namespace tarmeld {
namespace {

constexpr uint16_t DUID_LLT = 1;
constexpr uint16_t DUID_EN = 2;
constexpr uint16_t DUID_LL = 3;
constexpr uint16_t HW_ETHERNET = 1;
// DUID-LLT counts seconds from 2000-01-01 00:00 UTC.
constexpr std::time_t DUID_EPOCH = 946684800;

// High byte first whatever the host's order: 0x0102 is appended as 01, then 02.
void put16(DuidBytes &d, uint16_t v)
{
    d.push_back(static_cast<uint8_t>(v >> 8));
    d.push_back(static_cast<uint8_t>(v));
}

void put32(DuidBytes &d, uint32_t v)
{
    put16(d, static_cast<uint16_t>(v >> 16));
    put16(d, static_cast<uint16_t>(v));
}

// 0 means too short to hold a type; no DUID accepted in this code has type 0.
uint16_t type_of(const DuidBytes &d) { return d.size() >= 2 ? static_cast<uint16_t>(d[0] << 8 | d[1]) : 0; }

// A kept DUID of the kind the keyword names, in its proper form.
bool fits(const std::string &kind, const DuidBytes &d)
{
    // 14 bytes are 2 of type, 2 of hardware type, 4 of time and 6 of MAC; DUID-LL has no time,
    // hence 10.
    if (kind == "DUID-LLT") {
        return d.size() == 14 && type_of(d) == DUID_LLT;
    }
    if (kind == "DUID-LL") {
        return d.size() == 10 && type_of(d) == DUID_LL;
    }
    // Reached for DUID-EN, since parse() checks the keyword before the form. The enterprise number
    // is not compared, so a kept DUID stays in use when a build changes that number.
    return d.size() == 6 + DUID_EN_ID_BYTES && type_of(d) == DUID_EN;
}

std::optional<DuidBytes> make(const std::string &kind, const DuidSources &src)
{
    DuidBytes d;
    if (kind == "DUID-LLT") {
        put16(d, DUID_LLT);
        put16(d, HW_ETHERNET);
        // The count is reduced modulo 2^32: a clock at 946684801 gives 00:00:00:01, and one set
        // before 2000 gives a large number, not a failure.
        put32(d, static_cast<uint32_t>(src.now - DUID_EPOCH));
        d.insert(d.end(), src.mac, src.mac + 6);
    } else if (kind == "DUID-LL") {
        put16(d, DUID_LL);
        put16(d, HW_ETHERNET);
        d.insert(d.end(), src.mac, src.mac + 6);
    } else {
        if (src.random.size() < DUID_EN_ID_BYTES) {
            return std::nullopt;
        }
        put16(d, DUID_EN);
        put32(d, DUID_EN_ENTERPRISE);
        d.insert(d.end(), src.random.begin(), src.random.begin() + DUID_EN_ID_BYTES);
    }
    return d;
}

} // namespace

std::optional<DuidBytes> parse_duid_text(std::string_view text)
{
    DuidBytes out;
    while (true) {
        size_t colon = text.find(':');
        std::string_view piece = text.substr(0, colon);
        // An empty piece comes from an empty text or a leading, trailing or doubled colon. The
        // size test precedes the push, so a 131st piece is refused.
        if (piece.empty() || piece.size() > 2 || out.size() >= DUID_MAX_BYTES) {
            return std::nullopt;
        }
        unsigned v = 0;
        const char *end = piece.data() + piece.size();
        // Parsing must use up the whole piece: "1g" stops at the g and is refused, as are "0x" and
        // "-1".
        if (std::from_chars(piece.data(), end, v, 16).ptr != end) {
            return std::nullopt;
        }
        out.push_back(static_cast<uint8_t>(v));
        if (colon == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(colon + 1);
    }
}

std::string duid_text(const DuidBytes &duid)
{
    std::string s;
    for (size_t i = 0; i < duid.size(); ++i) {
        char b[4];
        std::snprintf(b, sizeof b, i + 1 < duid.size() ? "%02x:" : "%02x", duid[i]);
        s += b;
    }
    return s;
}

std::string dhclient_duid_string(const DuidBytes &duid)
{
    std::string s;
    for (uint8_t b : duid) {
        char o[5];
        // Three octal digits even for small values: 10 becomes \012.
        std::snprintf(o, sizeof o, "\\%03o", b);
        s += o;
    }
    return s;
}

DuidStore DuidStore::parse(std::string_view text)
{
    DuidStore st;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        // The line is consumed before it is judged, so skipping a bad one still moves on. A last
        // line without a newline counts too.
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        size_t sp = line.find(' ');
        if (sp == std::string_view::npos) {
            continue;
        }
        std::string kind(line.substr(0, sp));
        std::optional<DuidBytes> d = parse_duid_text(line.substr(sp + 1));
        // Lines that fail are dropped, so text() no longer writes them. Of several good lines with
        // one keyword the last stays.
        if ((kind == "DUID-LLT" || kind == "DUID-LL" || kind == "DUID-EN") && d && fits(kind, *d)) {
            st.kept[kind] = *d;
        }
    }
    return st;
}

std::string DuidStore::text() const
{
    std::string s;
    for (const auto &[kind, d] : kept) {
        s += kind + " " + duid_text(d) + "\n";
    }
    return s;
}

DuidChoice choose_duid(std::string_view configured, const DuidSources &src, DuidStore &store)
{
    DuidChoice c;
    std::string kind(configured);
    if (configured.empty() || configured == "0:0:0:0:0:0") {
        kind = "DUID-LLT";
    }
    if (kind == "DUID-LLT" || kind == "DUID-LL" || kind == "DUID-EN") {
        c.kind = kind;
        auto it = store.kept.find(kind);
        // A kept DUID wins over src: a new MAC or clock does not change the identity.
        if (it != store.kept.end()) {
            c.duid = it->second;
            return c;
        }
        std::optional<DuidBytes> d = make(kind, src);
        // Only DUID-EN can fail here, for want of random bytes; the store is then left as it was.
        if (!d) {
            c.error = "no random bytes for a " + kind;
            return c;
        }
        store.kept[kind] = *d;
        c.duid = *d;
        c.stored = true;
        return c;
    }
    c.kind = "configured";
    std::optional<DuidBytes> d = parse_duid_text(configured);
    const uint16_t t = d ? type_of(*d) : 0;
    // Literal bytes need a type from 1 to 4 and at least one byte after it: "00:03" is refused,
    // "00:03:01" is taken.
    if (!d || d->size() < 3 || t < 1 || t > 4) {
        c.error = "configured DUID \"" + kind.substr(0, 64) + "\" is not a DUID";
        return c;
    }
    c.duid = *d;
    return c;
}

} // namespace tarmeld
