// Shared pieces of the request tests: a stand-in for the network
// configuration daemon on /tmp/tarmel_sock, log parsing, and a fixture with
// a live segment and a ready daemon.
#pragma once

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/segment.hpp"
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
// that moment and then clears the pending bits as the daemon does.
class DaemonStandIn {
public:
    struct Received {
        std::string name;             // the first 30 bytes
        std::vector<uint8_t> message; // the rest (133 bytes expected)
        std::vector<uint8_t> segment; // the segment when the message arrived
    };
    enum class Mode { Consume, CloseAtOnce };

    explicit DaemonStandIn(Mode mode = Mode::Consume) : mode_(mode)
    {
        listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_un addr {};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, "/tmp/tarmel_sock", sizeof addr.sun_path - 1);
        ::unlink(addr.sun_path);
        ok_ = listen_fd_ >= 0 && ::bind(listen_fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 &&
              ::listen(listen_fd_, 8) == 0;
        stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
        thread_ = std::thread([this] { serve(); });
    }
    ~DaemonStandIn()
    {
        uint64_t one = 1;
        (void)!::write(stop_fd_, &one, sizeof one);
        thread_.join();
        ::close(stop_fd_);
        ::close(listen_fd_);
        ::unlink("/tmp/tarmel_sock");
    }
    DaemonStandIn(const DaemonStandIn &) = delete;
    DaemonStandIn &operator=(const DaemonStandIn &) = delete;

    bool ok() const { return ok_; }

    // The connections handled so far, after waiting (at most about 20 s) for n.
    std::vector<Received> wait_for(size_t n)
    {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(20), [&] { return received_.size() >= n; });
        return received_;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> lock(mu_);
        return received_.size();
    }

private:
    void serve()
    {
        for (;;) {
            struct pollfd p[2] = {{listen_fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
            if (::poll(p, 2, -1) < 0) {
                continue;
            }
            if (p[1].revents != 0) {
                return;
            }
            int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) {
                continue;
            }
            Received r;
            if (mode_ == Mode::CloseAtOnce) {
                ::close(c);
            } else {
                std::string bytes;
                char buf[512];
                ssize_t n;
                while ((n = ::read(c, buf, sizeof buf)) > 0) {
                    bytes.append(buf, static_cast<size_t>(n));
                }
                ::close(c);
                r.name = bytes.substr(0, 30);
                if (bytes.size() > 30) {
                    r.message.assign(bytes.begin() + 30, bytes.end());
                }
                tarmel::Segment seg = tarmel::Segment::attach();
                if (seg) {
                    auto *raw = reinterpret_cast<const uint8_t *>(seg.get());
                    r.segment.assign(raw, raw + TARMEL_SHM_SIZE);
                    seg->u16ConfChangeMask = 0;
                    seg->u16StaticReqMask = 0;
                }
            }
            {
                std::lock_guard<std::mutex> lock(mu_);
                received_.push_back(std::move(r));
            }
            cv_.notify_all();
        }
    }

    Mode mode_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    bool ok_ = false;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Received> received_;
};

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
    static void set_text(char *field, size_t size, const char *text) { std::snprintf(field, size, "%s", text); }

    // Raw view of the segment (the test holds no lock; use it only while
    // no library call runs).
    TARMEL_SHM *shm_ = nullptr;
};

#define SET_TEXT(field, text) set_text((field), sizeof(field), (text))

} // namespace req_test
