// Test environment of the live-status views: the real kernel of the test's
// own network namespace, the configuration files from the fixtures, and a
// shared segment whose records in force the test fills as the daemon would.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "../files/files_helpers.hpp"
#include "daemon_listener.hpp"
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

// One key of a section of the configuration file set to value (the line
// is added to the section when the key is missing).
inline void set_config_key(const std::string &section, const std::string &key, const std::string &value)
{
    write_file(NET_CONFIG, files_test::with_key(read_file(NET_CONFIG), section, key, value));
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

// Stands in for the daemon as far as the change requests need: it is ready
// ("procsync_proc_tarmel" 10), listens on /tmp/tarmel_sock (the shared
// listener), and takes every pending interface request from the segment
// (under the segment lock), clearing the hand-over words as the daemon does.
class FakeDaemon {
public:
    struct Taken {
        int absIFId;
        TARMEL_IFCONF record;
        bool user; // the static-request mark was set with it
    };

    FakeDaemon()
    {
        store_set("procsync_proc_tarmel", "10");
        thread_ = std::thread([this] { loop(); });
    }
    ~FakeDaemon()
    {
        stop_ = true;
        thread_.join();
    }
    FakeDaemon(const FakeDaemon &) = delete;
    FakeDaemon &operator=(const FakeDaemon &) = delete;

    // Requests taken so far, once the segment has none pending.
    std::vector<Taken> taken()
    {
        for (int i = 0; i < 1000; ++i) {
            auto *shm = static_cast<TARMEL_SHM *>(tarmel_attach_shm());
            const bool pending = shm != nullptr && shm->u16ConfChangeMask != 0;
            if (shm != nullptr) {
                tarmel_detach_shm(shm);
            }
            if (!pending) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::lock_guard<std::mutex> g(mutex_);
        return taken_;
    }

    // The n-th announcement received on the socket (0 first).
    DaemonMessage message(size_t n)
    {
        if (!socket_.wait_for(n + 1)) {
            return {};
        }
        return socket_.messages()[n];
    }

private:
    void loop()
    {
        while (!stop_) {
            auto *shm = static_cast<TARMEL_SHM *>(tarmel_attach_shm());
            if (shm != nullptr) {
                std::lock_guard<std::mutex> g(mutex_);
                for (int id = 1; id <= 4; ++id) {
                    if ((shm->u16ConfChangeMask & (1u << id)) != 0) {
                        taken_.push_back({id, shm->asIfConfPending[id - 1], (shm->u16StaticReqMask & (1u << id)) != 0});
                    }
                }
                shm->u16ConfChangeMask = 0;
                shm->u16StaticReqMask = 0;
                tarmel_detach_shm(shm);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    DaemonListener socket_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<Taken> taken_;
    std::thread thread_;
};

// A request that changes nothing, to compare taken requests with.
inline TARMEL_IFCONF nochange_request()
{
    TARMEL_IFCONF r;
    uint16_t size = sizeof r;
    murb_tarmel_ifconfdatainit(&r, &size);
    return r;
}

} // namespace status_test
