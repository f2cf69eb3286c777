// Running a piece of a test as another local process would: an unprivileged
// user (uid/gid 65534, "nobody") in a forked child of the test.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tarmel_test {

constexpr unsigned kPeerUid = 65534;
constexpr unsigned kPeerGid = 65534;

// Forks, drops to uid/gid 65534 (no supplementary groups) and runs body in
// the child. Returns the child's exit status: body's result, 126 when the
// privileges could not be dropped, 128+N when it died of signal N, or -1 when
// it did not end within timeout_ms (it is then killed).
int run_as_peer(const std::function<int()> &body, int timeout_ms = 60000);

// Runs a command line (test code only) through /bin/sh as uid/gid 65534;
// the same results as run_as_peer, output in *out when given.
int run_command_as_peer(const std::string &command, std::string *out = nullptr,
                        int timeout_ms = 60000);

// Runs body in a forked child of the test with the test's own privileges,
// for a step that might block: the same results as run_as_peer (-1 when it
// did not end within timeout_ms).
int run_in_child(const std::function<int()> &body, int timeout_ms = 60000);

// A peer that keeps running while the test goes on: forks, drops to uid/gid
// 65534 and runs setup(); start() returns once setup() reported its result
// (false when it failed or the peer could not start). The peer then runs
// repeat() over and over (when given; else it sleeps) until kill()
// (SIGKILL) or the destructor ends it; it never runs on into the test.
class BackgroundPeer {
public:
    BackgroundPeer() = default;
    BackgroundPeer(const BackgroundPeer &) = delete;
    BackgroundPeer &operator=(const BackgroundPeer &) = delete;
    ~BackgroundPeer() { kill(); }

    bool start(const std::function<bool()> &setup, const std::function<void()> &repeat = {});
    // SIGKILL and reap; true when the peer was running.
    bool kill();

private:
    int pid_ = -1;
};

// Starts peer holding an exclusive flock on path (created if missing), as
// the platform's file lock takes it.
bool hold_flock(BackgroundPeer &peer, const std::string &path);

// Calls that must give up while a peer keeps them waiting.
struct GiveUpCall {
    std::string name;
    std::function<bool()> call; // true when it failed as it should
};

// Runs the calls at once on threads of this process; each must fail as it
// should within limit_s seconds (a gtest failure otherwise). Prints how long
// each one waited.
void expect_all_give_up(const std::vector<GiveUpCall> &calls, double limit_s);

} // namespace tarmel_test
