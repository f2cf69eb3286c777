#!/bin/bash
# The main job: builds what the demo needs (the libraries and the tools) and
# runs the demo inside a private sandbox (own mount, IPC, PID and network
# namespaces); nothing is left on the host. ./run-tests.sh builds everything.
#   ./run-demo.sh          the demo; the sandbox ends with it
#   ./run-demo.sh --keep   then a shell in the sandbox, the daemon and the page still running
set -euo pipefail
cd "$(dirname "$0")"
keep=0
case "${1:-}" in
    --keep) keep=1 ;;
    "") ;;
    *) echo "usage: ./run-demo.sh [--keep]" >&2; exit 2 ;;
esac
scripts/deps.sh
mkdir -p build
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >build/demo-configure.log 2>&1 ||
    { cat build/demo-configure.log; exit 1; }
targets=(tarmel tarmelsvc tarmel_example)
known="$(cmake --build build --target help 2>/dev/null || true)"
for t in tarmeld tarmelctl tarmel-lancontrol tarmel-redfish tarmel_man; do
    if grep -qx "\.\.\. $t" <<<"$known"; then
        targets+=("$t")
    fi
done
# One progress line instead of the build's own lines (the targets built so
# far: a count that only grows; make's percentages are per target and jump
# back and forth); the log on failure.
: >build/demo-build.log
cmake --build build -j"$(nproc)" --target "${targets[@]}" >build/demo-build.log 2>&1 &
builder=$!
while kill -0 "$builder" 2>/dev/null; do
    built="$(sed -n 's/^\[ *[0-9]*%\] Built target //p' build/demo-build.log | sort -u)"
    printf '\rbuilding the demo: %d targets built %-40s' "$(grep -c . <<<"$built" || true)" \
        "$(sed -n 's/^\[ *[0-9]*%\] Built target \(.*\)/(last: \1)/p' build/demo-build.log | tail -n 1)"
    sleep 0.3
done
if ! wait "$builder"; then
    printf '\n'
    tail -n 40 build/demo-build.log
    exit 1
fi
printf '\rbuilt %s (log: build/demo-build.log)        \n' "${targets[*]}"
if [ -x build/tools/tarmelctl ] && [ -x build/tools/tarmeld ]; then
    exec tests/sandbox/run.sh env TARMEL_DEMO_KEEP="$keep" bash tools/demo/demo.sh "$PWD/build"
fi
exec tests/sandbox/run.sh build/examples/tarmel_example
