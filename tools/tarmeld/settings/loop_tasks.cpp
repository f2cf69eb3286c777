/*
 * Hands named tasks from a worker thread to the event loop and carries their result text back. A
 * request is queued under one lock and announced through an eventfd; its result is guarded by the
 * request's own lock.
 */
#include "loop_tasks.hpp"

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>

namespace tarmeld {

struct LoopTasks::Asked {
    const Task *task = nullptr;
    std::mutex mu;
    std::condition_variable done_cv;
    bool done = false;
    std::string result;
};

LoopTasks::LoopTasks() : event_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void LoopTasks::name(const std::string &what, Task task)
{
    tasks_[what] = std::move(task);
}

std::optional<std::string> LoopTasks::run(const std::string &what, std::chrono::milliseconds wait, std::string *why)
{
    auto it = tasks_.find(what);
    if (it == tasks_.end() || !event_) {
        *why = "the daemon's loop has no task '" + what + "'";
        return std::nullopt;
    }
    // Shared ownership keeps the request alive for the loop if the worker times out and leaves
    // first.
    auto a = std::make_shared<Asked>();
    a->task = &it->second;
    {
        std::lock_guard<std::mutex> l(mu_);
        asked_.push_back(a);
    }
    const uint64_t one = 1;
    (void)!::write(event_.get(), &one, sizeof one);
    std::unique_lock<std::mutex> l(a->mu);
    if (!a->done_cv.wait_for(l, wait, [&] { return a->done; })) {
        *why = "the daemon's loop did not get to it within " + std::to_string(wait.count()) + " ms";
        return std::nullopt;
    }
    return a->result;
}

void LoopTasks::drain()
{
    // The counter is cleared before the queue is taken, so a request queued later signals again
    // and is not stranded.
    uint64_t n = 0;
    (void)!::read(event_.get(), &n, sizeof n);
    std::vector<std::shared_ptr<Asked>> now;
    {
        std::lock_guard<std::mutex> l(mu_);
        now.swap(asked_);
    }
    for (const std::shared_ptr<Asked> &a : now) {
        // Runs with no lock held, so workers can queue more requests meanwhile.
        std::string r = (*a->task)();
        std::lock_guard<std::mutex> l(a->mu);
        a->result = std::move(r);
        a->done = true;
        a->done_cv.notify_all();
    }
}

} // namespace tarmeld
