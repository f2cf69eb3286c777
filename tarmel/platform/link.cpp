// Link state of a port (ethtool), the Wi-Fi link state, dynamic DNS
// results and the DHCP-failover switch script.
#include "platform/link.hpp"

#include <arpa/inet.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/fd.hpp"
#include "core/ifname.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "tarmel.h"

namespace tarmel {
namespace {

// Answers link questions from three sources: ethtool ioctls for wired ports, the Wi-Fi driver's
// proc text for a device whose name contains mlan0, and small result files in /tmp for dynamic
// DNS. The link query reads the interface record first and hands Wi-Fi devices to the text-based
// query, so both fill the same status structure. The failover part turns the working interface's
// IPv4 record into a shell script for a later run.
constexpr const char *WIFI_INFO_PATH = "/proc/mwlan/adapter0/mlan0/info";
constexpr const char *FAILOVER_SCRIPT = "/tmp/network_config/switch_failover_ip";
constexpr size_t WIFI_TEXT_MAX = 4095; // the part of the driver's status text that is searched

uint8_t supported_speed(uint32_t supported)
{
    // Each mask joins the half and full duplex bits of one speed: 1000, 100, then 10 Mbit/s.
    // Testing the fastest first yields the highest supported speed: 0x2F contains 0x20 and gives
    // 4, although slower bits are set too.
    if ((supported & 0x30) != 0) {
        return 4;
    }
    if ((supported & 0x0C) != 0) {
        return 2;
    }
    if ((supported & 0x03) != 0) {
        return 1;
    }
    return 0;
}

// Uses the same codes as supported_speed, so the two results can be compared. A speed outside the
// three, such as 2500 or the driver's "unknown" value, gives 0.
uint8_t speed_id(uint32_t speed)
{
    switch (speed) {
    case 10:
        return 1;
    case 100:
        return 2;
    case 1000:
        return 4;
    default:
        return 0;
    }
}

} // namespace

bool wifi_text_connected(std::string_view text) noexcept
{
    // The match is case-sensitive and starts at media_state, so "Disconnected" does not count: its
    // inner "connected" has a small c.
    size_t at = text.find("media_state");
    return at != std::string_view::npos && text.find("Connected", at) != std::string_view::npos;
}

bool failover_value_ok(std::string_view text) noexcept
{
    if (text.empty()) {
        return true;
    }
    if (text.size() > 15) {
        return false;
    }
    char buf[16];
    copy_text(buf, text);
    struct in_addr a {};
    // Only four decimal numbers with dots pass, so no quote, dollar sign or backtick can reach the
    // script's quoted arguments.
    return inet_pton(AF_INET, buf, &a) == 1;
}

} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t murb_tarmel_getWifiLinkStatus(TARMEL_LINKSTATUS *out)
{
    const tarmel::OperationBound bound;
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    std::string text;
    if (read_untrusted_file(WIFI_INFO_PATH, text) != FileRead::Ok) {
        return TARMEL_E_INI_KEY;
    }
    std::memset(out, 0, sizeof *out);
    out->u8LinkUp = wifi_text_connected(std::string_view(text).substr(0, WIFI_TEXT_MAX)) ? 2 : 1;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_getlinkstatus(uint32_t absIFId, TARMEL_LINKSTATUS *out)
{
    const tarmel::OperationBound bound;
    TARMEL_IFCONF rec;
    // Ids above 255 become 0 because the bare cast would wrap: 257 would ask about interface 1.
    uint32_t rc = murb_tarmel_ifconfget(static_cast<uint8_t>(absIFId > 255 ? 0 : absIFId), &rec);
    if (rc != 0) {
        return rc;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    std::string_view dev = field_text(rec.szDevName);
    if (dev.find("mlan0") != std::string_view::npos) {
        return murb_tarmel_getWifiLinkStatus(out);
    }
    UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        return TARMEL_E_INI_SET;
    }
    // A name the kernel cannot hold (or one with '/' or blanks) names no
    // device: refuse it rather than asking about a cut-down name.
    if (!is_plain_ifname(dev)) {
        return TARMEL_E_PORT_IN_USE;
    }
    struct ifreq ifr {};
    copy_text(ifr.ifr_name, dev);

    struct ethtool_value link {};
    link.cmd = ETHTOOL_GLINK;
    ifr.ifr_data = reinterpret_cast<char *>(&link);
    if (::ioctl(sock.get(), SIOCETHTOOL, &ifr) != 0) {
        return TARMEL_E_PORT_IN_USE;
    }
    out->u8LinkUp = link.data != 0 ? 2 : 1;

    struct ethtool_cmd cmd {};
    cmd.cmd = ETHTOOL_GSET;
    ifr.ifr_data = reinterpret_cast<char *>(&cmd);
    if (::ioctl(sock.get(), SIOCETHTOOL, &ifr) != 0) {
        return TARMEL_E_INI_KEY;
    }
    out->u8SupportedSpeed = supported_speed(cmd.supported);
    // The kernel splits the speed into two 16-bit halves; both must be joined before the lookup.
    out->u8Speed = speed_id((static_cast<uint32_t>(cmd.speed_hi) << 16) | cmd.speed);
    // Ethtool counts half duplex as 0 and full as 1; here they become 2 and 1, leaving 0 for
    // unknown.
    out->u8Duplex = cmd.duplex == 0 ? 2 : cmd.duplex == 1 ? 1 : 0;
    out->u8AutoNeg = cmd.autoneg == 0 ? 1 : 2;
    out->u8Transceiver = cmd.transceiver == 0 ? 1 : cmd.transceiver == 1 ? 2 : 0;
    // Direct attach gives 0x40, no connector 0x80, twisted pair 2, and other port types 1.
    out->u16Port = cmd.port == 5 ? 0x40 : cmd.port == 0xEF ? 0x80 : cmd.port == 0 ? 2 : 1;
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_getDDNSResult(uint32_t absIFId, uint32_t ipv4, uint8_t *out)
{
    const tarmel::OperationBound bound;
    // Accepts 1 to 4; 0 wraps to the largest unsigned value and is refused by the same test.
    if (absIFId - 1 > 3) {
        return TARMEL_E_INVALID_IFID;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    char path[64];
    // Interface 2 with a nonzero ipv4 reads /tmp/ddns_v4if02_result.
    format_to(path, ipv4 != 0 ? "/tmp/ddns_v4if%02d_result" : "/tmp/ddns_v6if%02d_result", static_cast<int>(absIFId));
    // Written by another process in /tmp: a FIFO, a symlink or an endless
    // file planted there is refused.
    std::string text;
    if (FileRead r = read_untrusted_file(path, text); r != FileRead::Ok) {
        if (r != FileRead::Missing) {
            debug(LOG_REQ, "%s - \"%s\" refused: %s\n", __func__, path, file_read_text(r));
        }
        return TARMEL_E_CONFIG_INCONSISTENT;
    }
    char buf[9] = {};
    // Eight characters at most keep strtol from overflowing. Text without leading digits gives 0,
    // and only the low byte is kept, so 258 gives 2.
    copy_text(buf, std::string_view(text).substr(0, 8));
    *out = static_cast<uint8_t>(std::strtol(buf, nullptr, 10) & 0xFF);
    return TARMEL_OK;
}

TARMEL_API uint32_t murb_tarmel_failover_switch_prepare(void)
{
    const tarmel::OperationBound bound;
    uint8_t working = 0;
    uint32_t rc = murb_tarmel_working_interface(&working);
    if (rc != 0) {
        return rc;
    }
    TARMEL_IFCONF rec;
    rc = murb_tarmel_ifconfget(working, &rec);
    if (rc != 0) {
        return rc;
    }
    if ((rec.ifIPv4.DHCP & 0x20) == 0) {
        return TARMEL_E_NOT_SUPPORTED;
    }
    // Another program runs this script: quote only address texts.
    const char *values[] = {rec.ifIPv4.addr, rec.ifIPv4.Netmask, rec.ifIPv4.szGW,
                            rec.ifIPv4.szDNS1, rec.ifIPv4.szDNS2, rec.ifIPv4.szDNS3};
    for (const char *v : values) {
        // One unacceptable value refuses the whole script before any text is built; empty values
        // pass and appear as "".
        if (!failover_value_ok(field_text(std::span<const char>(v, 16)))) {
            return TARMEL_E_NOT_SUPPORTED;
        }
    }
    std::string text = "#!/bin/sh\nsleep 1\n";
    text += format("murbifconfig cur inet dhcp_failover_static add \"%s\" netmask \"%s\" route \"%s\" dns1 \"%s\" "
                   "dns2 \"%s\" dns3 \"%s\" \n",
                   values[0], values[1], values[2], values[3], values[4], values[5]);
    // The script's last command deletes the script itself, so one complete run leaves nothing to
    // run again.
    text += format("rm %s\n", FAILOVER_SCRIPT);
    // Another program runs the script later: it goes only into a directory
    // no other user can change, as a fresh file.
    if (!directory_is_private(FAILOVER_SCRIPT)) {
        debug(LOG_REQ, "%s - refused to write \"%s\": its directory is not private to this user\n", __func__,
              FAILOVER_SCRIPT);
        return TARMEL_E_INI_PARSE;
    }
    UniqueFd fd = create_fresh_file(FAILOVER_SCRIPT, 0644);
    if (!fd) {
        return TARMEL_OK;
    }
    write_all(fd.get(), text);
    return TARMEL_OK;
}

} // extern "C"
