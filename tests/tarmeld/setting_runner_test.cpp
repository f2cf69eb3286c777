// The settings worker: one setting at a time off the caller's thread, a
// bounded queue behind it, a waiting setting whose client left dropped
// unmade, unknown names and wrong argument counts refused at once, and
// what waits at a stop answered.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "control_protocol.hpp"
#include "settings/runner.hpp"
#include "tarmel.h"

namespace {

using tarmeld::SettingCaller;
using tarmeld::SettingEntry;
using tarmeld::SettingRunner;
using toolcommon::ControlReply;

std::promise<void> *g_started = nullptr;
std::shared_future<void> g_release;
std::atomic<int> g_made {0};

ControlReply slow(std::span<const std::string>, const SettingCaller &)
{
    g_started->set_value();
    g_release.wait();
    return {true, 0, "slow made"};
}

ControlReply echo(std::span<const std::string> args, const SettingCaller &who)
{
    ++g_made;
    return {true, 0, args.empty() ? who.tag : args[0]};
}

constexpr SettingEntry TABLE[] = {
    {"slow", 0, 0, slow, ""},
    {"echo", 0, 1, echo, "[TEXT]"},
};

const SettingEntry *find(std::string_view name)
{
    for (const SettingEntry &e : TABLE) {
        if (name == e.name) {
            return &e;
        }
    }
    return nullptr;
}

// A client's connection: the worker answers on one end, the test reads the other.
struct Client {
    tarmel::UniqueFd ours, theirs;
    Client()
    {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
        ours = tarmel::UniqueFd(sv[0]);
        theirs = tarmel::UniqueFd(sv[1]);
    }
    std::string answer()
    {
        char buf[toolcommon::CONTROL_REPLY_MAX];
        const ssize_t n = ::recv(ours.get(), buf, sizeof buf, 0); // blocks until the worker answers
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};

std::optional<ControlReply> submit(SettingRunner &r, Client &c, const char *name, std::vector<std::string> args = {})
{
    return r.submit(toolcommon::setting_request(name, args), {getpid(), getuid(), getgid()}, c.theirs);
}

TEST(SettingRunner, OneAtATimeABoundedQueueAndALeftClientDropped)
{
    std::promise<void> started, release;
    g_started = &started;
    g_release = release.get_future().share();
    g_made = 0;
    std::vector<std::string> logged;
    std::mutex log_mu;
    SettingRunner runner(
        [&](const std::string &l) {
            std::lock_guard<std::mutex> g(log_mu);
            logged.push_back(l);
        },
        nullptr, find);
    runner.start();

    Client first;
    ASSERT_FALSE(submit(runner, first, "slow"));
    started.get_future().wait(); // being made: the queue is empty again

    std::vector<Client> waiting(SettingRunner::QUEUE_MAX);
    for (size_t i = 0; i < waiting.size(); ++i) {
        ASSERT_FALSE(submit(runner, waiting[i], "echo", {"n" + std::to_string(i)})) << i;
    }
    Client one_more;
    std::optional<ControlReply> now = submit(runner, one_more, "echo");
    ASSERT_TRUE(now);
    EXPECT_EQ(now->code, TARMEL_E_DAEMON_NOT_READY) << now->text;
    EXPECT_TRUE(one_more.theirs) << "a refused setting's connection stays the caller's, to answer";
    // Refused at once, never queued.
    Client unknown, too_many;
    EXPECT_EQ(submit(runner, unknown, "nope")->code, TARMEL_E_NOT_SUPPORTED);
    EXPECT_EQ(submit(runner, too_many, "echo", {"a", "b"})->code, TARMEL_E_INVALID_ARG);

    // The second waiting client gives up before its turn.
    waiting[1].ours.reset();
    release.set_value();
    EXPECT_EQ(first.answer(), "ok slow made\n");
    EXPECT_EQ(waiting[0].answer(), "ok n0\n");
    for (size_t i = 2; i < waiting.size(); ++i) {
        EXPECT_EQ(waiting[i].answer(), "ok n" + std::to_string(i) + "\n");
    }
    runner.stop();
    EXPECT_EQ(g_made.load(), static_cast<int>(SettingRunner::QUEUE_MAX) - 1) << "the left one was not made";
    bool said = false;
    for (const std::string &l : logged) {
        said = said || (l.find("setting echo n1 from '") != std::string::npos &&
                        l.find("not made, its client left before its turn") != std::string::npos);
    }
    EXPECT_TRUE(said);
}

TEST(SettingRunner, AStopAnswersWhatWaits)
{
    std::promise<void> started, release;
    g_started = &started;
    g_release = release.get_future().share();
    SettingRunner runner([](const std::string &) {}, nullptr, find);
    runner.start();
    Client first, second;
    ASSERT_FALSE(submit(runner, first, "slow"));
    started.get_future().wait();
    ASSERT_FALSE(submit(runner, second, "echo"));
    std::thread stopper([&] { runner.stop(); });
    // stop() asks at once, then waits for the setting being made.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!runner.stopping() && std::chrono::steady_clock::now() < bound) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(runner.stopping());
    release.set_value();
    stopper.join();
    EXPECT_EQ(first.answer(), "ok slow made\n");
    EXPECT_EQ(second.answer().rfind("refused 0xa0004 the daemon is stopping", 0), 0u);
    // Once stopped, nothing is taken.
    Client late;
    EXPECT_EQ(submit(runner, late, "echo")->code, TARMEL_E_DAEMON_NOT_READY);
}

} // namespace
