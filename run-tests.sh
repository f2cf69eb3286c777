#!/bin/bash
# Builds tarmel and runs the whole test suite. Each test runs in its own
# private namespaces (tests/sandbox/run.sh): nothing touches the host.
#   ./run-tests.sh            normal build in build/
#   ./run-tests.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer in build-san/
#   ./run-tests.sh --armhf    the target check: cross build for Debian armhf in
#                             build-armhf/, the suite runs under qemu-arm
#   ./run-tests.sh --tsan     ThreadSanitizer in build-tsan/: only the threaded
#                             tests (tests/threads) and what they need
set -euo pipefail
cd "$(dirname "$0")"
dir=build
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
case "${1:-}" in
    --sanitize)
        scripts/deps.sh
        dir=build-san
        opts=(-DCMAKE_BUILD_TYPE=Debug -DTARMEL_SANITIZE=ON -DTARMEL_BENCH=OFF)
        ;;
    --armhf)
        scripts/deps.sh --armhf
        dir=build-armhf
        opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/armhf.cmake")
        ;;
    --tsan)
        scripts/deps.sh
        dir=build-tsan
        opts=(-DCMAKE_BUILD_TYPE=Debug -DTARMEL_TSAN=ON -DTARMEL_BENCH=OFF)
        ;;
    *)
        scripts/deps.sh
        ;;
esac
jobs="$(nproc)"
# ctest with its output as it comes, and a line with the tests still running
# (and for how long) whenever it has been silent for PROGRESS_S; then the
# reason of every skipped test. Returns ctest's status.
PROGRESS_S=10
run_ctest() {
    local line rc
    set +e
    ctest --test-dir "$dir" "$@" 2>&1 | {
        while :; do
            IFS= read -r -t "$PROGRESS_S" line
            rc=$?
            if [ "$rc" -eq 0 ]; then
                printf '%s\n' "$line"
                continue
            fi
            if [ "$rc" -le 128 ]; then
                [ -n "$line" ] && printf '%s\n' "$line"
                break
            fi
            [ -n "$line" ] && printf '%s' "$line"
            # The tests of this build tree only: other trees' tests may run beside.
            ps -eo etimes=,comm=,args= | awk -v tree="$PWD/$dir/" '
                $2 != "awk" && index($0, tree) && match($0, /--gtest_filter=[^ ]+/) {
                    name = substr($0, RSTART + 15, RLENGTH - 15)
                    if (!(name in age)) order[n++] = name
                    if ($1 > age[name]) age[name] = $1
                }
                END {
                    for (i = 0; i < n; i++) names = names sprintf(" %s (%d s)", order[i], age[order[i]])
                    if (names != "") print "    still running:" names
                }'
        done
    }
    rc=${PIPESTATUS[0]}
    set -e
    local log="$dir/Testing/Temporary/LastTest.log"
    if [ -f "$log" ] && grep -q ': Skipped$' "$log"; then
        echo "Skipped, and why:"
        awk '/^[0-9]+\/[0-9]+ Test: / { test = $3 } /: Skipped$/ { getline why; print "  " test ": " why }' "$log" | sort -u
    fi
    return "$rc"
}
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
if [ "${1:-}" = "--tsan" ]; then
    # Every report fails the run; there are no suppressions.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
    cmake --build "$dir" -j"$jobs" --target test_threads
    run_ctest -j"$jobs" -R '^Threads\.' --no-tests=error --output-on-failure
    exit
fi
cmake --build "$dir" -j"$jobs"
run_ctest -j"$((jobs * 2))" --output-on-failure
