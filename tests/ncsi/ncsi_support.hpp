// Helpers of the NC-SI tests: the network mode file, the readiness flag,
// the interface-mode records in the segment, the event journal and the
// record of the NC-SI tool stand-in.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.hpp"
#include "tarmel.h"

namespace ncsi_test {

inline constexpr const char *NETMODE_FILE = "/etc/sysconfig/network_config/netmode_conf.ini";
inline constexpr const char *STATE_FILE = "/tmp/ncsistate";
inline constexpr const char *TYPE_FILE = "/tmp/tarmel_ncsi_type";
inline constexpr const char *TOOL_LOG = "/tmp/stub-dovnicq2.log";
inline constexpr const char *EVENTS = "/run/tarmel/events.jsonl";
// The spelling is part of the path the tests look for and has to stay as it is.
inline constexpr const char *SWITCH_SCRIPT = "/tmp/swicth_ncsi_channel";
inline constexpr const char *TEST_SCRIPT = "/tmp/network_config/test_ncsi";

inline std::string fixture(const std::string &name)
{
    return tarmel_test::read_file(std::string(TARMEL_FIXTURE_DIR) + "/" + name);
}

inline void install_netmode(const std::string &name = "ncsi/netmode_conf.ini")
{
    tarmel_test::install_fixture(name, NETMODE_FILE);
}

inline void set_ready(int value)
{
    // Stored as decimal text, so 1 becomes "1", the value that opens the gate.
    tarmel_test::store_set("interface_ready_state", std::to_string(value));
}

inline void write_state(const std::string &text)
{
    tarmel_test::write_file(STATE_FILE, text);
}

inline std::string netmode_text()
{
    return tarmel_test::read_file(NETMODE_FILE);
}

// The segment with every record in force; u8CurNetMode 0 (net mode 1).
class Shm {
public:
    // The pointer is null if no segment could be made, so callers test the object before using ->
    // or rec().
    Shm() : shm_(static_cast<TARMEL_SHM *>(tarmel_test::create_segment())) {}
    TARMEL_SHM *operator->() const { return shm_; }
    explicit operator bool() const { return shm_ != nullptr; }
    // Gives the record itself and not a copy, so an assignment through it changes the segment. The
    // index is not checked.
    TARMEL_NETMODEIF &rec(size_t mode) const { return shm_->asNetModeIf[mode]; }

private:
    TARMEL_SHM *shm_;
};

// Value of key in the network mode file text ("" when absent).
inline std::string ini_value(const std::string &section, const std::string &key)
{
    std::string in;
    for (const std::string &line : tarmel_test::read_lines(NETMODE_FILE)) {
        if (!line.empty() && line[0] == '[') {
            in = line.substr(1, line.find(']') - 1);
            continue;
        }
        // The first '=' splits the line, so a value may contain more of them. Spaces around it are
        // dropped: "ncsi_channel = 33" gives "33".
        size_t eq = line.find('=');
        if (in != section || eq == std::string::npos) {
            continue;
        }
        std::string k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ') {
            k.pop_back();
        }
        if (k == key) {
            std::string v = line.substr(eq + 1);
            while (!v.empty() && v.front() == ' ') {
                v.erase(0, 1);
            }
            // The first match in the section wins, and spaces after the value are kept.
            return v;
        }
    }
    return {};
}

inline std::vector<std::string> events_named(const std::string &name)
{
    std::vector<std::string> out;
    for (const std::string &line : tarmel_test::read_lines(EVENTS)) {
        // The closing quote is part of the search, so a longer event name with the same start does
        // not match. Lines stay in journal order.
        if (line.find("\"event\":\"" + name + "\"") != std::string::npos) {
            out.push_back(line);
        }
    }
    return out;
}

inline std::string mode_bits(const std::string &path)
{
    struct stat st {};
    // lstat does not follow a link, so a link is reported as "other:" whatever it points to.
    if (::lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    char buf[16];
    // The mask drops the file type and keeps the permission and special bits, printed in octal: a
    // script with mode 0700 gives "file:700".
    std::snprintf(buf, sizeof buf, "%s%o", S_ISREG(st.st_mode) ? "file:" : "other:", st.st_mode & 07777);
    return buf;
}

} // namespace ncsi_test
