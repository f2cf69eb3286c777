#!/bin/bash
# Builds tarmel and runs the whole test suite. Each test runs in its own
# private namespaces (tests/sandbox/run.sh): nothing touches the host.
#   ./run-tests.sh            normal build in build/
#   ./run-tests.sh --sanitize AddressSanitizer + UndefinedBehaviorSanitizer in build-san/
#   ./run-tests.sh --armhf    the target check: cross build for Debian armhf in
#                             build-armhf/, the suite runs under qemu-arm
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
    *)
        scripts/deps.sh
        ;;
esac
jobs="$(nproc)"
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
cmake --build "$dir" -j"$jobs"
ctest --test-dir "$dir" -j"$((jobs * 2))" --output-on-failure
