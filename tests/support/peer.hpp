// Running a piece of a test as another local process would: an unprivileged
// user (uid/gid 65534, "nobody") in a forked child of the test.
#pragma once

#include <functional>
#include <string>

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

} // namespace tarmel_test
