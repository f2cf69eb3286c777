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
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
if [ "${1:-}" = "--tsan" ]; then
    # Every report fails the run; there are no suppressions.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
    cmake --build "$dir" -j"$jobs" --target test_threads
    ctest --test-dir "$dir" -j"$jobs" -R '^Threads\.' --no-tests=error --output-on-failure
    exit
fi
cmake --build "$dir" -j"$jobs"
ctest --test-dir "$dir" -j"$((jobs * 2))" --output-on-failure
