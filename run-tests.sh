#!/bin/bash
# Builds tarmel and runs the whole test suite. Each test runs in its own
# private namespaces (tests/sandbox/run.sh): nothing touches the host.
#   ./run-tests.sh            normal build in build/
#   ./run-tests.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer in build-san/
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
dir=build
opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${1:-}" = "--sanitize" ]; then
    dir=build-san
    opts=(-DCMAKE_BUILD_TYPE=Debug -DTARMEL_SANITIZE=ON -DTARMEL_BENCH=OFF)
fi
jobs="$(nproc)"
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
ctest --test-dir "$dir" -j"$((jobs * 2))" --output-on-failure
