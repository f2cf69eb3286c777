#!/bin/bash
# Builds the fuzz tree (clang-14 with libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs every fuzz target of
# tests/fuzz/targets/ for a bounded time, each inside the test sandbox
# (tests/sandbox/run.sh), so the loaders' fixed paths are private.
# Exits non-zero when any target finds a crash, a leak, a hang or a broken
# invariant; the inputs are left in build-fuzz/fuzz-work/<target>/findings/.
# Keep a finding under tests/fuzz/regressions/<target>/ once it is fixed:
# the normal test suite replays it.
#
# Usage: scripts/fuzz.sh [TARGET...]       (default: every target)
# Environment: TARMEL_FUZZ_SECONDS  run time per target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --fuzz
seconds="${TARMEL_FUZZ_SECONDS:-20}"
dir=build-fuzz
CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARMEL_FUZZ=ON \
    -DTARMEL_BENCH=OFF >/dev/null
cmake --build "$dir" -j"$(nproc)" --target fuzzers

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
    for src in tests/fuzz/targets/*.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi

failed=()
summary=()
for t in "${targets[@]}"; do
    work="$dir/fuzz-work/$t"
    mkdir -p "$work/corpus" "$work/findings"
    rm -f "$work/findings"/*
    log="$work/last.log"
    rc=0
    # stdout closed: some library operations print progress lines there.
    tests/sandbox/run.sh "$dir/tests/fuzz_$t" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -error_exitcode=1 -timeout_exitcode=2 \
        -close_fd_mask=1 -print_final_stats=1 -artifact_prefix="$work/findings/" \
        "$work/corpus" "tests/fuzz/corpus/$t" >"$log" 2>&1 || rc=$?
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
    summary+=("$t: ${runs:-?} runs, exit $rc")
    if [ "$rc" -eq 77 ]; then
        echo "fuzz: the sandbox cannot be built here (needs root or user namespaces)" >&2
        exit 77
    fi
    if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/findings")" ]; then
        failed+=("$t")
        tail -n 60 "$log" >&2
    fi
done
printf '%s\n' "${summary[@]}"
if [ "${#failed[@]}" -ne 0 ]; then
    echo "fuzz: findings in ${failed[*]} (inputs under $dir/fuzz-work/<target>/findings/)" >&2
    exit 1
fi
