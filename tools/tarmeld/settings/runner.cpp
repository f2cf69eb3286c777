/*
 * Hands settings from the event loop to one worker thread: submit() checks and queues a job,
 * work() takes the oldest, make() runs its handler, and answer() writes the reply to the
 * descriptor the job owns. mu_ guards the queue alone and is not held while a handler runs, so
 * submit() does not wait for a slow setting. worker_ is read without the lock, so start(), stop()
 * and submit() belong on one thread.
 */
#include "runner.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "escape.hpp"
#include "status_names.hpp"
#include "tarmel.h"

namespace tarmeld {

using toolcommon::ControlReply;

void SettingRunner::start()
{
    if (worker_.joinable()) {
        return;
    }
    // Signals are the event loop's (signalfd): none reaches the worker.
    sigset_t all, before;
    sigfillset(&all);
    // A new thread inherits its creator's mask, so signals are blocked before the thread is made
    // and restored after it. Blocking them inside work() would leave a moment in which the worker
    // could take one.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    worker_ = std::jthread([this](std::stop_token st) { work(st); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

void SettingRunner::stop()
{
    // The destructor comes through here again after an explicit stop(). Nothing can be queued
    // then, as submit() refuses while there is no worker.
    if (!worker_.joinable()) {
        return;
    }
    worker_.request_stop();
    wake_.notify_all();
    worker_.join();
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> l(mu_);
        left.swap(queue_);
    }
    for (Job &j : left) {
        answer(j, {false, TARMEL_E_DAEMON_NOT_READY, "the daemon is stopping: the setting was not made"});
    }
}

std::optional<ControlReply> SettingRunner::submit(toolcommon::ControlRequest &&request, const PeerCred &peer,
                                                  tarmel::UniqueFd &client)
{
    const SettingEntry *e = find_setting(request.name);
    if (e == nullptr) {
        return ControlReply {false, TARMEL_E_NOT_SUPPORTED, "no setting named '" + request.name + "'"};
    }
    // The handlers index their arguments without a size test and rely on this check.
    if (request.args.size() < e->min_args || request.args.size() > e->max_args) {
        return ControlReply {false, TARMEL_E_INVALID_ARG,
                             "setting " + request.name + " takes " + e->usage};
    }
    if (!worker_.joinable()) {
        return ControlReply {false, TARMEL_E_DAEMON_NOT_READY, "the daemon makes no settings now"};
    }
    Job job {e, std::move(request.args), {peer.uid, peer.pid, program_name(peer.pid), loop_}, {}};
    std::lock_guard<std::mutex> l(mu_);
    if (queue_.size() >= QUEUE_MAX) {
        return ControlReply {false, TARMEL_E_DAEMON_NOT_READY,
                             std::to_string(QUEUE_MAX) + " settings wait already: ask again later"};
    }
    // The descriptor is moved only once the job is sure of its place: on each refusal above, the
    // caller still holds it and can send the answer.
    job.client = std::move(client);
    queue_.push_back(std::move(job));
    wake_.notify_one();
    return std::nullopt;
}

void SettingRunner::work(std::stop_token stop)
{
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> l(mu_);
            if (!wake_.wait(l, stop, [this] { return !queue_.empty(); })) {
                return; // stopping: stop() answers what waits
            }
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        make(job);
    }
}

void SettingRunner::make(Job &job)
{
    // A client that gave up waiting is not served behind its back.
    struct pollfd p {job.client.get(), POLLRDHUP, 0};
    // A timeout of 0 only looks and does not wait. POLLRDHUP also reports a client that merely
    // shut down its sending side, so a client must keep both directions open until it has its
    // answer.
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
        log_(described(job) + ": not made, its client left before its turn");
        return;
    }
    log_(described(job));
    ControlReply r;
    // An exception leaving the thread's function would end the whole daemon; here it becomes a
    // refusal, and the worker goes on to the next job.
    try {
        r = job.entry->handler(job.args, job.who);
    } catch (const std::exception &e) {
        r = {false, TARMEL_E_BUFFER_TOO_SMALL, std::string("the setting failed: ") + e.what()};
    }
    log_("setting " + std::string(job.entry->name) + " for '" + toolcommon::escape_for_log(job.who.tag) + "': " +
         (r.ok ? "ok, " : "refused (" + toolcommon::status_text(r.code) + "), ") + toolcommon::escape_for_log(r.text));
    answer(job, r);
}

// MSG_NOSIGNAL turns a vanished client into an error to log instead of a SIGPIPE. A setting
// already made stays made when its answer cannot be sent.
void SettingRunner::answer(Job &job, const ControlReply &r)
{
    // One short line into an empty socket buffer: it does not block.
    const std::string line = toolcommon::encode_reply(r);
    if (::send(job.client.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        log_("the answer to " + described(job) + " was not sent: " + std::strerror(errno));
    }
}

std::string SettingRunner::described(const Job &job) const
{
    std::string args;
    for (const std::string &a : job.args) {
        args += " " + toolcommon::escape_for_log(a);
    }
    return "setting " + std::string(job.entry->name) + args + " from '" + toolcommon::escape_for_log(job.who.tag) +
           "' (uid " + std::to_string(static_cast<long>(job.who.uid)) + ", pid " + std::to_string(job.who.pid) + ")";
}

} // namespace tarmeld
