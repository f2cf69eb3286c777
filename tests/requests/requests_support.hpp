// Shared pieces of the request tests: a stand-in for the network
// configuration daemon on /tmp/tarmel_sock, log parsing, and a fixture with
// a live segment and a ready daemon.
#pragma once

#include <sys/shm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/segment.hpp"
#include "daemon_listener.hpp"
#include "files/ini.hpp"
#include "sandbox.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace req_test {

using tarmel_test::count_log;
using tarmel_test::log_lines;
using tarmel_test::LogLine;

inline std::vector<std::string> log_messages()
{
    std::vector<std::string> out;
    for (const LogLine &l : log_lines()) {
        out.push_back(l.message);
    }
    return out;
}

inline bool log_has_text(const std::string &text)
{
    for (const LogLine &l : log_lines()) {
        if (l.message.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Poll until pred() holds; false after about 20 s (a safety net for a
// broken library, never a measure of speed).
template <class Pred> bool eventually(Pred pred)
{
    for (int i = 0; i < 4000; ++i) {
        if (pred()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Stands in for the daemon: listens on /tmp/tarmel_sock, reads the event
// name and the message of each connection, takes a copy of the segment at
// that moment (under the segment lock) and then clears the pending bits as
// the daemon does.
class DaemonStandIn {
public:
    struct Received {
        std::string name;             // the first 30 bytes
        std::vector<uint8_t> message; // the rest (133 bytes expected)
        std::vector<uint8_t> segment; // the segment when the message arrived
    };
    enum class Mode { Consume, CloseAtOnce };

    explicit DaemonStandIn(Mode mode = Mode::Consume)
        : listener_(mode == Mode::CloseAtOnce ? tarmel_test::DaemonListener::Mode::CloseAtOnce
                                              : tarmel_test::DaemonListener::Mode::Read,
                    take_segment)
    {
    }

    bool ok() const { return listener_.ok(); }

    // The connections handled so far, after waiting (at most about 20 s) for n.
    std::vector<Received> wait_for(size_t n)
    {
        listener_.wait_for(n, 20000);
        std::vector<Received> out;
        for (const tarmel_test::DaemonMessage &m : listener_.messages()) {
            Received r;
            r.name = m.raw.substr(0, 30);
            if (m.raw.size() > 30) {
                r.message.assign(m.raw.begin() + 30, m.raw.end());
            }
            r.segment = m.kept;
            out.push_back(std::move(r));
        }
        return out;
    }
    size_t count() { return listener_.count(); }

private:
    static void take_segment(tarmel_test::DaemonMessage &m)
    {
        tarmel::Segment seg = tarmel::Segment::attach();
        if (seg) {
            auto *raw = reinterpret_cast<const uint8_t *>(seg.get());
            m.kept.assign(raw, raw + TARMEL_SHM_SIZE);
            seg->u16ConfChangeMask = 0;
            seg->u16StaticReqMask = 0;
        }
    }

    tarmel_test::DaemonListener listener_;
};

// Fill a text field of a request (cut to the field).
inline void set_text(char *field, size_t size, const char *text)
{
    std::snprintf(field, size, "%s", text);
}
#define SET_TEXT(field, text) req_test::set_text((field), sizeof(field), (text))

// A live segment whose records in force name eth0, usb0, eth1, eth2 with an
// MTU of 1500, and a ready daemon.
class RequestTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shm_ = static_cast<TARMEL_SHM *>(tarmel_test::create_segment());
        ASSERT_NE(shm_, nullptr);
        const char *names[4] = {"eth0", "usb0", "eth1", "eth2"};
        for (int i = 0; i < 4; ++i) {
            std::snprintf(shm_->asIfConfCurrent[i].szDevName, 64, "%s", names[i]);
            shm_->asIfConfCurrent[i].ifDev.MTU = 1500;
        }
        ASSERT_NE(qav_config_set_int("procsync_proc_tarmel", 10, 0), 0);
        tarmel_test::clear_log();
    }
    void TearDown() override
    {
        if (shm_ != nullptr) {
            ::shmdt(shm_);
        }
    }

    static TARMEL_IFCONF fresh()
    {
        TARMEL_IFCONF r;
        uint16_t size = sizeof r;
        EXPECT_EQ(murb_tarmel_ifconfdatainit(&r, &size), 0u);
        return r;
    }
    static TARMEL_GLBCONF fresh_glb()
    {
        TARMEL_GLBCONF g;
        uint16_t size = sizeof g;
        EXPECT_EQ(murb_tarmel_glbconfdatainit(&g, &size), 0u);
        return g;
    }
    // Raw view of the segment (the test holds no lock; use it only while
    // no library call runs).
    TARMEL_SHM *shm_ = nullptr;
};

// The same with both configuration files in place, the platform ready for
// NC-SI calls and a logical slot ID set.
class RequestFilesTest : public RequestTest {
protected:
    void SetUp() override
    {
        RequestTest::SetUp();
        tarmel_test::install_fixture("net_config.ini", tarmel::NET_CONFIG_PATH);
        tarmel_test::install_fixture("netmode_conf.ini", tarmel::NETMODE_CONFIG_PATH);
        tarmel_test::store_set("interface_ready_state", "1");
        tarmel_test::store_set("logical_slot_id", "0");
    }
};

} // namespace req_test
