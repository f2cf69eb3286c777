// Test environment of the live-status views: the real kernel of the test's
// own network namespace, the configuration files from the fixtures, and a
// shared segment whose records in force the test fills as the daemon would.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sandbox.hpp"
#include "tarmel.h"

namespace status_test {

using namespace tarmel_test;

inline const std::string NET_CONFIG = "/etc/sysconfig/network_config/net_config.ini";
inline const std::string NETMODE_CONFIG = "/etc/sysconfig/network_config/netmode_conf.ini";

// Runs a shell command of the test (never the library's); false with the
// output reported when it fails.
inline ::testing::AssertionResult sh(const std::string &command)
{
    std::string out;
    int rc = run(command + " 2>&1", &out);
    if (rc == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "`" << command << "` exited " << rc << ": " << out;
}

inline std::string sh_out(const std::string &command)
{
    std::string out;
    run(command, &out);
    return out;
}

// The fixture text with one key of one section set to value (the line is
// added to the section when the key is missing).
inline std::string with_key(const std::string &text, const std::string &section, const std::string &key,
                            const std::string &value)
{
    std::istringstream in(text);
    std::ostringstream out;
    std::string line;
    bool inside = false, done = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            if (inside && !done) {
                out << key << " = " << value << "\n";
                done = true;
            }
            inside = line == "[" + section + "]";
        } else if (inside && !done && line.rfind(key + " =", 0) == 0) {
            out << key << " = " << value << "\n";
            done = true;
            continue;
        }
        out << line << "\n";
    }
    if (inside && !done) {
        out << key << " = " << value << "\n";
    }
    return out.str();
}

inline void set_config_key(const std::string &section, const std::string &key, const std::string &value)
{
    write_file(NET_CONFIG, with_key(read_file(NET_CONFIG), section, key, value));
}

inline std::string fixture_text(const std::string &name)
{
    return read_file(std::string(TARMEL_FIXTURE_DIR) + "/" + name);
}

// The set of "address/prefix" an interface holds, as `ip` reports them.
inline std::set<std::string> ip_addresses(const std::string &dev)
{
    std::set<std::string> out;
    std::istringstream in(sh_out("ip -6 -o addr show dev " + dev + " | awk '{print $4}'"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty()) {
            out.insert(line);
        }
    }
    return out;
}

inline std::string entry_key(const char *addr, unsigned prefix)
{
    return std::string(addr) + "/" + std::to_string(prefix);
}

// Base fixture: configuration files installed, segment created, records in
// force of interfaces 1..3 loaded from their sections with the device
// names eth0, usb0, eth1 (net mode 1 of the fixture).
class StatusEnv : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_fixture("net_config.ini", NET_CONFIG);
        install_fixture("netmode_conf.ini", NETMODE_CONFIG);
        shm_ = static_cast<TARMEL_SHM *>(create_segment());
        ASSERT_NE(shm_, nullptr);
        refill_records();
    }

    // As the daemon does after loading the configuration files.
    void refill_records()
    {
        const char *devs[] = {"eth0", "usb0", "eth1"};
        for (int i = 0; i < 3; ++i) {
            TARMEL_IFCONF rec;
            std::memset(&rec, 0, sizeof rec);
            ASSERT_EQ(tarmel_netconfig_load_netconfig(i + 1, &rec), 0u) << "section ifconfig-" << i + 1;
            std::snprintf(rec.szDevName, sizeof rec.szDevName, "%s", devs[i]);
            shm_->asIfConfCurrent[i] = rec;
        }
    }

    TARMEL_IFCONF &live(int absIFId) { return shm_->asIfConfCurrent[absIFId - 1]; }

    // Device up, duplicate address detection off unless asked for.
    static ::testing::AssertionResult up(const std::string &dev, bool dad = false)
    {
        auto r = sh("sysctl -qw net.ipv6.conf." + dev + ".accept_dad=" + (dad ? "1" : "0"));
        if (!r) {
            return r;
        }
        return sh("ip link set " + dev + " up");
    }

    TARMEL_SHM *shm_ = nullptr;
};

} // namespace status_test
