// One background thread that runs jobs in the order they come, so that work
// which blocks (PAM, a change request and the daemon's outcome) never holds
// up the event loop. The destructor finishes the job at hand and drops the
// rest.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace redfish {

class Worker {
public:
    Worker() : thread_([this] { run(); }) {}
    ~Worker()
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            stop_ = true;
        }
        cv_.notify_one();
        thread_.join();
    }
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> g(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }
    // Jobs waiting (not the one at hand).
    size_t queued() const
    {
        std::lock_guard<std::mutex> g(mutex_);
        return jobs_.size();
    }
    // How long the job at hand has run (zero when idle).
    std::chrono::steady_clock::duration busy_for() const
    {
        const long long since = busy_since_.load();
        if (since == 0) {
            return {};
        }
        return std::chrono::steady_clock::now().time_since_epoch() - std::chrono::steady_clock::duration(since);
    }

private:
    void run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock<std::mutex> g(mutex_);
                cv_.wait(g, [this] { return stop_ || !jobs_.empty(); });
                if (stop_) {
                    return;
                }
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            busy_since_.store(std::chrono::steady_clock::now().time_since_epoch().count());
            job();
            busy_since_.store(0);
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<long long> busy_since_ {0};
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread thread_; // last: starts once the rest is there
};

} // namespace redfish
