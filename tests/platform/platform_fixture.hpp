// A BMC in net mode 1 (shared NC-SI on eth0, USB LAN usb0, second port
// eth1) with its records in force, the two configuration files and a ready
// daemon as far as the library can see.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "sandbox.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel_test {

class PlatformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shm_ = static_cast<TARMEL_SHM *>(create_segment());
        ASSERT_NE(shm_, nullptr);
        install_fixture("netmode_conf.ini", "/etc/sysconfig/network_config/netmode_conf.ini");
        install_fixture("net_config.ini", "/etc/sysconfig/network_config/net_config.ini");
        set_record(1, "eth0");
        set_record(2, "usb0");
        set_record(3, "eth1");
        shm_->u8CurNetMode = 0; // shared mode on the on-board package: net mode 1
        qav_config_set_int("procsync_proc_tarmel", 10, 0);
        unsetenv("NETWORK_FAMILY");
        unsetenv("QVR_CODENAME");
        clear_log();
    }

    void set_record(int id, const char *dev, uint8_t enabled = LAN_TRUE, uint8_t v4 = LAN_TRUE,
                    uint8_t v6 = LAN_TRUE)
    {
        TARMEL_IFCONF &r = shm_->asIfConfCurrent[id - 1];
        std::memset(&r, 0, sizeof r);
        std::snprintf(r.szDevName, sizeof r.szDevName, "%s", dev);
        r.u8IfEnabled = enabled;
        r.ifIPv4.u8Enabled = v4;
        r.ifIPv6.u8Enabled = v6;
    }

    TARMEL_IFCONF pending(int id) const { return shm_->asIfConfPending[id - 1]; }

    TARMEL_SHM *shm_ = nullptr; // attached without the lock: tests are single-threaded here
};

} // namespace tarmel_test
