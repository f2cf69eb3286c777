#!/bin/bash
# The main job: builds tarmel and runs the demo inside a private sandbox
# (own mount, IPC, PID and network namespaces); nothing is left on the host.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)"
if [ -x build/tools/tarmelctl ] && [ -x build/tools/tarmeld ]; then
    exec tests/sandbox/run.sh bash tools/demo/demo.sh "$PWD/build"
fi
exec tests/sandbox/run.sh build/examples/tarmel_example
