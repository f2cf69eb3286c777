/*
 * Runs real programs through run_program and checks what comes back: exit status, captured output,
 * arguments and the time limit. Each test calls it with an argument list, and mostly a RunOptions,
 * then compares fields of the result. A status of -1 stands for an empty argument list, a program
 * that does not exist and a run ended by the limit, so timed_out is what sets the last case apart.
 */
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/process.hpp"
#include "emulation.hpp"
#include "sandbox.hpp"

using tarmel::RunOptions;
using tarmel::run_program;

TEST(RunProgram, StatusAndOutput)
{
    RunOptions capture;
    capture.capture_stdout = true;
    auto r = run_program({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, capture);
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.output, "out\n");

    capture.merge_stderr = true;
    r = run_program({"/bin/sh", "-c", "echo out; echo err >&2"}, capture);
    EXPECT_EQ(r.output, "out\nerr\n");

    EXPECT_EQ(run_program({"true"}).status, 0);            // found in PATH
    EXPECT_EQ(run_program({}).status, -1);
    TARMEL_SKIP_WITHOUT(Facility::SpawnWaitsForExec);
    EXPECT_EQ(run_program({"/nonexistent/program"}).status, -1);
}

TEST(RunProgram, ArgumentsReachTheProgramLiterally)
{
    RunOptions capture;
    capture.capture_stdout = true;
    auto r = run_program({"/bin/echo", "a;touch /tmp/pwned", "$(id)", "b c"}, capture);
    EXPECT_EQ(r.output, "a;touch /tmp/pwned $(id) b c\n");
    EXPECT_FALSE(tarmel_test::file_exists("/tmp/pwned"));
}

TEST(RunProgram, LimitKillsTheWholeGroup)
{
    RunOptions limit;
    limit.timeout_s = 1;
    limit.capture_stdout = true;
    // The background child keeps the output open; both must go.
    auto r = run_program({"/bin/sh", "-c", "sleep 30 & echo started; sleep 30"}, limit);
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.output, "started\n");
    // The killed background child may be listed until the kernel has torn
    // it down and its new parent has reaped it: wait for that, within a bound.
    std::string ps;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Zombies are dropped by their Z state. The counting grep's own line ends in "30$" and
        // this shell's in "true", so neither matches the pattern. grep -c prints 0 but exits with
        // 1 when nothing matches, hence the "|| true".
        tarmel_test::run("ps -eo stat=,args= | grep -v '^Z' | grep -c ' sleep 30$' || true", &ps);
        if (ps == "0\n" || std::chrono::steady_clock::now() >= end) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(ps, "0\n");
}

TEST(RunProgram, QuickProgramUnderALimitReturnsAtOnce)
{
    RunOptions limit;
    limit.timeout_s = 30;
    auto r = run_program({"/bin/sh", "-c", "exit 4"}, limit);
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(r.timed_out);
}
