// What a setting needs the daemon's event loop to do, because only the
// loop may touch the daemon's own state (the route owner in force, the
// links): the manager names such tasks at start ("routes": take the
// default-route owner from the file again and move the route), and a
// handler on the settings worker asks for one by name and waits, within a
// bound, until the loop has run it. The loop polls fd() and calls drain().
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/unique_fd.hpp"

namespace tarmeld {

class LoopTasks {
public:
    // The task returns what it could not do ("" when all was done).
    using Task = std::function<std::string()>;

    LoopTasks();
    // At start, on the loop, before the settings worker runs.
    void name(const std::string &what, Task task);

    // On the worker: runs the task named what on the loop and waits for
    // it; its text, or nullopt (with *why) when it is unknown or the loop
    // did not run it within wait (it may still run later).
    std::optional<std::string> run(const std::string &what, std::chrono::milliseconds wait, std::string *why);

    // On the loop.
    int fd() const { return event_.get(); }
    void drain();

private:
    struct Asked;
    std::map<std::string, Task> tasks_; // named at start, read only after
    std::mutex mu_;
    std::vector<std::shared_ptr<Asked>> asked_;
    tarmel::UniqueFd event_;
};

} // namespace tarmeld
