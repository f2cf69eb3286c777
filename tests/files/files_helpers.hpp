// Helpers of the configuration file tests: the fixture, edits of single
// keys, file identity and the log.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files/ini.hpp"
#include "file_identity.hpp"
#include "sandbox.hpp"
#include "tarmelsvc.h"

namespace files_test {

inline const std::string kNetConfig = tarmel::NET_CONFIG_PATH;
inline const std::string kConfDir = "/etc/sysconfig/network_config";

inline std::string fixture()
{
    return tarmel_test::read_file(std::string(TARMEL_FIXTURE_DIR) + "/net_config.ini");
}

// The text with key of section set to value (replacing its line), or with
// the line removed (value nullopt). A key not present is added as the last
// line of its section. The text must have the layout the library writes.
inline std::string with_key(std::string text, const std::string &section, const std::string &key,
                            const std::optional<std::string> &value)
{
    const std::string header = "\n[" + section + "]\n";
    size_t head = text.find(header);
    EXPECT_NE(head, std::string::npos) << "section " << section;
    if (head == std::string::npos) {
        return text;
    }
    size_t nl = head + header.size() - 1;  // newline ending the header line
    size_t last = text.find("\n\n", nl); // newline ending the section's last line
    size_t at = text.find("\n" + key + " = ", nl);
    std::string line = value ? key + " = " + *value + "\n" : "";
    if (at != std::string::npos && at <= last) {
        size_t end = text.find('\n', at + 1);
        text.replace(at + 1, end - at, line);
    } else {
        text.insert(last + 1, line);
    }
    return text;
}

inline void install(const std::string &text)
{
    tarmel_test::write_file(kNetConfig, text);
}

using tarmel_test::age;
using tarmel_test::file_id;
using tarmel_test::FileId;

inline std::string crc_of(const std::string &text)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", static_cast<unsigned>(calcrc32(text.data(), text.size())));
    return buf;
}

// Mark the text as the one the library wrote last.
inline void store_crc_of(const std::string &text)
{
    tarmel_test::store_set(tarmel::NET_CONF_CRC_KEY, crc_of(text));
}

inline size_t count(const std::string &text, const std::string &needle)
{
    size_t n = 0;
    for (size_t p = text.find(needle); p != std::string::npos; p = text.find(needle, p + 1)) {
        ++n;
    }
    return n;
}

// Names left in the configuration directory besides the two INI files
// (temporary files of a failed or interrupted replace would show here).
inline std::vector<std::string> stray_files()
{
    std::vector<std::string> out;
    std::string listing;
    tarmel_test::run("ls -A " + kConfDir, &listing);
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        std::string name = listing.substr(start, end - start);
        const bool copy = name.size() > 10 && name.compare(name.size() - 10, 10, ".last-good") == 0;
        if (!name.empty() && name != "net_config.ini" && name != "netmode_conf.ini" && !copy) {
            out.push_back(name);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return out;
}

// Make the configuration directory read-only (a read-only bind mount of
// itself): every attempt to create a file in it fails, also for root.
inline void make_conf_dir_read_only()
{
    ASSERT_EQ(tarmel_test::run("mount --bind " + kConfDir + " " + kConfDir + " && mount -o remount,bind,ro " +
                               kConfDir + " " + kConfDir),
              0);
}

inline void make_conf_dir_writable()
{
    ASSERT_EQ(tarmel_test::run("umount " + kConfDir), 0);
}

} // namespace files_test
