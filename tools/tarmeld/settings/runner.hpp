// The settings worker: the control socket hands a setting over with its
// client's connection; one thread makes the settings one at a time, off
// the event loop (a handler may take seconds), and answers each client on
// its own connection. At most QUEUE_MAX wait behind the one being made; a
// further one is refused at once, as is an unknown setting or a wrong
// number of arguments. A waiting setting whose client has gone is dropped
// unmade. Every setting is logged with its caller and its answer.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "control_protocol.hpp"
#include "core/unique_fd.hpp"
#include "peer_access.hpp"
#include "loop_tasks.hpp"
#include "setting.hpp"

namespace tarmeld {

class SettingRunner {
public:
    static constexpr size_t QUEUE_MAX = 4;
    using Log = std::function<void(const std::string &)>;

    // loop: what handlers may ask the event loop to do (outlives this).
    SettingRunner(Log log, LoopTasks *loop) : log_(std::move(log)), loop_(loop) {}
    ~SettingRunner() { stop(); }
    SettingRunner(const SettingRunner &) = delete;
    SettingRunner &operator=(const SettingRunner &) = delete;

    // Starts the worker (with every signal blocked in it).
    void start();
    // Answers what waits ("the daemon is stopping"), lets the setting being
    // made finish, and ends the worker.
    void stop();

    // On the event loop: nullopt when the setting was queued (client is then
    // the worker's, which answers it), else the answer to send now.
    std::optional<toolcommon::ControlReply> submit(toolcommon::ControlRequest &&request, const PeerCred &peer,
                                                   tarmel::UniqueFd &client);

private:
    struct Job {
        const SettingEntry *entry = nullptr;
        std::vector<std::string> args;
        SettingCaller who;
        tarmel::UniqueFd client;
    };
    void work(std::stop_token stop);
    void make(Job &job);
    void answer(Job &job, const toolcommon::ControlReply &r);
    std::string described(const Job &job) const;

    Log log_;
    LoopTasks *loop_;
    std::mutex mu_;
    std::condition_variable_any wake_;
    std::deque<Job> queue_;
    std::jthread worker_;
};

} // namespace tarmeld
