// Helpers of the port-forwarding tests: the segment with its interfaces,
// entries, the pfw script's recorded calls, the event journal and the
// configuration file.
#pragma once

#include <cstdint>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../files/file_identity.hpp"
#include "sandbox.hpp"
#include "tarmel.h"

namespace pfw_test {

inline const std::string kNetConfig = "/etc/sysconfig/network_config/net_config.ini";
inline const std::string kScriptLog = "/tmp/stub-pfw.log";
inline const std::string kEventJournal = "/run/tarmel/events.jsonl";
inline const std::string kPelmaxDir = "/sys/bus/platform/devices/qvr_pelmax.0/config/";

// The shared fixture (header, interfaces, fifteen pfw sections).
inline std::string shared_fixture()
{
    return tarmel_test::read_file(std::string(TARMEL_FIXTURE_DIR) + "/net_config.ini");
}
// The service fixture: entries 1, 2, 3 and 12 usable, the others refused
// by the port rule.
inline std::string service_fixture()
{
    return tarmel_test::read_file(std::string(TARMEL_FIXTURE_DIR) + "/pfw/net_config.ini");
}
inline void install_config(const std::string &text)
{
    tarmel_test::write_file(kNetConfig, text);
}
inline std::string config_text()
{
    return tarmel_test::read_file(kNetConfig);
}

// The body of section name in the text as the library writes it (from its
// header line to the blank line that ends it); "" when absent.
inline std::string section_of(const std::string &text, const std::string &name)
{
    const std::string header = "\n[" + name + "]\n";
    size_t at = text.find(header);
    if (at == std::string::npos) {
        return {};
    }
    size_t start = at + header.size();
    size_t end = text.find("\n\n", start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start);
}

// The text with the body of section name replaced.
inline std::string with_section(std::string text, const std::string &name, const std::string &body)
{
    const std::string header = "\n[" + name + "]\n";
    size_t at = text.find(header);
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) {
        return text;
    }
    size_t start = at + header.size();
    size_t end = text.find("\n\n", start);
    text.replace(start, end + 1 - start, body);
    return text;
}

// The text without section name (its header and body).
inline std::string without_section(std::string text, const std::string &name)
{
    const std::string header = "\n[" + name + "]\n";
    size_t at = text.find(header);
    if (at == std::string::npos) {
        return text;
    }
    size_t end = text.find("\n\n", at + header.size());
    text.erase(at + 1, end - at);
    return text;
}

using tarmel_test::age;
using tarmel_test::file_id;
using tarmel_test::FileId;

// ---- segment --------------------------------------------------------------

inline TARMEL_SHM *make_segment()
{
    auto *shm = static_cast<TARMEL_SHM *>(tarmel_test::create_segment());
    EXPECT_NE(shm, nullptr);
    return shm;
}

inline void set_interface(TARMEL_SHM *shm, int id, const char *dev, const char *addr, const char *mask,
                          bool ipv6 = false)
{
    TARMEL_IFCONF &r = shm->asIfConfCurrent[id - 1];
    std::memset(&r, 0, sizeof r);
    r.u8IfEnabled = LAN_TRUE;
    std::strncpy(r.szDevName, dev, sizeof r.szDevName - 1);
    std::strncpy(r.ifIPv4.addr, addr, sizeof r.ifIPv4.addr - 1);
    std::strncpy(r.ifIPv4.Netmask, mask, sizeof r.ifIPv4.Netmask - 1);
    r.ifIPv6.u8Enabled = ipv6 ? LAN_TRUE : LAN_FALSE;
}

// eth0 192.168.10.41/24 as interface 1, usb0 169.254.95.118/16 as 2.
inline void standard_interfaces(TARMEL_SHM *shm)
{
    set_interface(shm, 1, "eth0", "192.168.10.41", "255.255.255.0");
    set_interface(shm, 2, "usb0", "169.254.95.118", "255.255.0.0");
}

inline TARMEL_PFW_ENTRY entry(uint8_t enable, const char *name, uint8_t bits, uint8_t ingressIf,
                              uint16_t ingressPort, const char *egress, uint16_t egressPort,
                              const char *text = "")
{
    TARMEL_PFW_ENTRY e;
    std::memset(&e, 0, sizeof e);
    e.u8Enable = enable;
    std::strncpy(e.szServiceName, name, sizeof e.szServiceName - 1);
    e.u8ProtoIPver = bits;
    e.u8IngressIfID = ingressIf;
    e.u16IngressPort = ingressPort;
    std::strncpy(e.szEgressAddr, egress, sizeof e.szEgressAddr - 1);
    e.u16EgressPort = egressPort;
    std::strncpy(e.szEventText, text, sizeof e.szEventText - 1);
    return e;
}

inline bool same_entry(const TARMEL_PFW_ENTRY &a, const TARMEL_PFW_ENTRY &b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// ---- outside effects --------------------------------------------------------

// Argument vectors the pfw script was run with (without the program path),
// each argument followed by '|'.
inline std::vector<std::string> script_calls()
{
    return tarmel_test::read_lines(kScriptLog);
}

struct Event {
    std::string name;
    std::vector<uint8_t> data;
};

inline std::vector<Event> events()
{
    std::vector<Event> out;
    static const std::regex line_re(R"re("event":"([^"]*)","data":"([0-9a-f]*)")re");
    for (const auto &line : tarmel_test::read_lines(kEventJournal)) {
        std::smatch m;
        if (!std::regex_search(line, m, line_re)) {
            continue;
        }
        Event e;
        e.name = m[1];
        std::string hex = m[2];
        for (size_t i = 0; i + 1 < hex.size(); i += 2) {
            e.data.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
        }
        out.push_back(e);
    }
    return out;
}

inline std::vector<std::string> event_names()
{
    std::vector<std::string> names;
    for (const auto &e : events()) {
        names.push_back(e.name);
    }
    return names;
}

// Number of lines of the diagnostic log that contain text.
inline int log_count(const std::string &text)
{
    int n = 0;
    for (const auto &line : tarmel_test::read_lines("/tmp/network_config/network.log")) {
        if (line.find(text) != std::string::npos) {
            ++n;
        }
    }
    return n;
}

} // namespace pfw_test
