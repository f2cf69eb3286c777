// A stand-in for the network configuration daemon's socket: listens on
// /tmp/tarmel_sock in a thread and keeps every connection it takes.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarmel_test {

// One connection as the listener took it.
struct DaemonMessage {
    std::string raw;              // every byte read up to the end of the connection
    std::string name;             // "event_netlib_netchange_request" or "event_netlib_set_netmode"
    std::vector<uint8_t> payload; // 133 bytes or 1 byte (empty when the connection ended early)
    std::vector<uint8_t> kept;    // what the after-read hook chose to keep, if any
};

class DaemonListener {
public:
    enum class Mode {
        Read,        // read each connection to its end
        CloseAtOnce, // close each connection at once without reading (an empty message is kept)
    };
    // Runs in the listener thread after a connection has been read and
    // closed, before the message is kept and waiters are woken.
    using AfterRead = std::function<void(DaemonMessage &)>;

    explicit DaemonListener(Mode mode = Mode::Read, AfterRead after_read = {});
    ~DaemonListener(); // stop()s
    DaemonListener(const DaemonListener &) = delete;
    DaemonListener &operator=(const DaemonListener &) = delete;

    // The socket is bound and listening.
    bool ok() const { return ok_; }

    // Wait (up to timeout_ms) until at least n messages have arrived.
    bool wait_for(size_t n, int timeout_ms = 5000);
    // The messages kept so far.
    std::vector<DaemonMessage> messages();
    size_t count();

    // Ends the thread after taking the connections still waiting in the
    // backlog, so that "nothing was sent" can be checked right after a call
    // returns; then every message received. Later calls return the same.
    std::vector<DaemonMessage> stop();

private:
    void serve();
    void take_one(int c);

    Mode mode_;
    AfterRead after_read_;
    int listen_fd_ = -1;
    int stop_fd_ = -1;
    bool ok_ = false;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<DaemonMessage> messages_;
    std::thread thread_;
};

} // namespace tarmel_test
