// Running outside programs with an argument vector: no shell ever sees the
// arguments, so device names, addresses and file texts cannot change what
// runs.
#pragma once

#include <string>
#include <vector>

namespace tarmel {

struct RunResult {
    int status = -1;       // exit status; -1 when the program could not be started
    bool signalled = false; // ended by a signal (status holds the signal number)
    bool timed_out = false; // killed because the time limit passed
    std::string output;     // standard output, when captured
};

struct RunOptions {
    bool capture_stdout = false;
    bool merge_stderr = false;  // send standard error to the captured output
    bool quiet_stderr = false;  // send standard error to /dev/null
    int timeout_s = 0;          // 0: no limit; else the process group is killed
    size_t max_output = 1u << 20;
};

// argv[0] is an absolute path or a name searched in PATH.
RunResult run_program(const std::vector<std::string> &argv, const RunOptions &options = {});

} // namespace tarmel
