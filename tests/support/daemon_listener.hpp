// A stand-in for the network configuration daemon's socket: listens on
// /tmp/tarmel_sock in a thread and records every message it receives.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarmel_test {

struct DaemonMessage {
    std::string name;             // "event_netlib_netchange_request" or "event_netlib_set_netmode"
    std::vector<uint8_t> payload; // 133 bytes or 1 byte
};

class DaemonListener {
public:
    DaemonListener();
    ~DaemonListener();
    DaemonListener(const DaemonListener &) = delete;
    DaemonListener &operator=(const DaemonListener &) = delete;

    // Wait (up to timeout_ms) until at least n messages have arrived.
    bool wait_for(size_t n, int timeout_ms = 5000);
    std::vector<DaemonMessage> messages();

private:
    void serve();
    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<DaemonMessage> messages_;
    std::thread thread_;
};

} // namespace tarmel_test
