/*
 * Judges address texts, converts small values, and builds the record that stands in for a section
 * that cannot be loaded. The two log functions work as a pair and share only the log file. The
 * caller takes the log's size before a load and passes it back afterwards, so that older errors
 * are not blamed for the new failure.
 */
#include "records.hpp"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/fd.hpp"
#include "core/text.hpp"

namespace tarmeld {
namespace {

constexpr const char *DIAGNOSTIC_LOG = "/tmp/network_config/network.log";

void put(char *field, size_t size, const char *text) { tarmel::copy_text({field, size}, text); }

} // namespace

bool has_v4(const char *text) { return text[0] != '\0' && std::strcmp(text, "0.0.0.0") != 0; }

bool has_v6(const char *text) { return IsNullV6Addr(text) == 0; }

int prefix_of_netmask(const char *mask)
{
    uint8_t bin[16] = {};
    if (inet_pton(AF_INET, mask, bin) != 1) {
        return -1;
    }
    uint8_t prefix = Netmask2Prefix(bin);
    return prefix > 32 ? -1 : prefix;
}

int lowest_bit(uint32_t mask)
{
    // Scans upward from bit 0, so 0x0C gives 2.
    for (int i = 0; i < 32; ++i) {
        if ((mask & (1u << i)) != 0) {
            return i;
        }
    }
    return -1;
}

std::string own_hostname()
{
    // The zeroed buffer and the size less one keep the name terminated even if gethostname cuts it
    // short.
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::string hex(uint32_t code)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", code);
    return buf;
}

TARMEL_IFCONF factory_default_record(uint8_t config_id, const char *dev)
{
    // Starts from all zeros, so whatever is not set below stays 0 or empty.
    TARMEL_IFCONF r {};
    r.u8ConfigID = config_id;
    put(r.szDevName, sizeof r.szDevName, dev);
    r.u8IfEnabled = LAN_TRUE;
    r.u8LinkStatus = LAN_TRUE;
    r.ifDev.AutoNeg = 2; // on
    r.ifDev.Speed = 4;   // 1000
    r.ifDev.Duplex = 1;  // full
    r.ifDev.MTU = 1500;
    r.ifVlan.u8Enabled = LAN_FALSE;
    r.ifVlan.u16ID = 1;
    r.ifVlan.NCSIFilter = 1;
    r.ifIPv4.u8Enabled = LAN_TRUE;
    r.ifIPv4.DHCP = 0x80 | 0x04 | 0x02;
    for (char *f : {r.ifIPv4.addr, r.ifIPv4.Netmask, r.ifIPv4.szGW, r.ifIPv4.szDNS1, r.ifIPv4.szDNS2,
                    r.ifIPv4.szDNS3}) {
        // The loop sees bare pointers, so the field length has to be passed explicitly; sizeof f
        // would give a pointer's size.
        put(f, TARMEL_V4_ADDR_LEN, "0.0.0.0");
    }
    r.ifIPv4.DDNS = LAN_FALSE;
    r.ifIPv4.ArpResp = LAN_TRUE;
    r.ifIPv6.u8Enabled = LAN_TRUE;
    r.ifIPv6.AutoConf = 0x80 | 0x40;
    r.ifIPv6_static.PrefL = 64;
    r.ifIPv6_static.AddrEna = LAN_FALSE;
    for (char *f : {r.ifIPv6_static.szAddr, r.ifIPv6.szGW, r.ifIPv6.szDNS1, r.ifIPv6.szDNS2, r.ifIPv6.szDNS3}) {
        put(f, TARMEL_V6_ADDR_LEN, "::");
    }
    r.ifIPv6.DDNS = LAN_FALSE;
    r.ifIPv6.u16HopLimit = 64;
    put(r.ifIPv6.szDUID, sizeof r.ifIPv6.szDUID, "0:0:0:0:0:0");
    // Every value spelled as the file wants it, so that a request taken on
    // top of the defaults saves a whole section.
    for (TARMEL_V6ROUTER &router : r.ifIPv6_router_static) {
        router.u16PrefixLen = 64;
        put(router.szPrefixValue, sizeof router.szPrefixValue, "::");
        put(router.szAddr, sizeof router.szAddr, "::");
    }
    return r;
}

long diagnostic_log_size()
{
    struct stat st {};
    // A log that cannot be examined counts as size 0, so a later search covers the whole file.
    return ::stat(DIAGNOSTIC_LOG, &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

std::string failing_key_since(long offset)
{
    std::string text;
    if (!tarmel::read_whole_file(DIAGNOSTIC_LOG, text)) {
        return {};
    }
    // A rotated log starts again from 0.
    size_t from = static_cast<size_t>(offset) <= text.size() ? static_cast<size_t>(offset) : 0;
    while (from < text.size()) {
        size_t eol = text.find('\n', from);
        std::string line = text.substr(from, eol == std::string::npos ? std::string::npos : eol - from);
        // A last line without a newline is still examined, then ends the loop.
        from = eol == std::string::npos ? text.size() : eol + 1;
        if (line.find("Error") == std::string::npos) {
            continue; // warnings do not stop a load
        }
        for (const char *marker : {"for key \"", "in key \""}) {
            size_t p = line.find(marker);
            if (p != std::string::npos) {
                p += std::strlen(marker);
                size_t e = line.find('"', p);
                // Without a closing quote the rest of the line is taken as the key. An error line
                // with neither marker is passed over and the search goes on.
                return line.substr(p, e == std::string::npos ? std::string::npos : e - p);
            }
        }
    }
    return {};
}

} // namespace tarmeld
