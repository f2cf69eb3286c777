#!/bin/bash
# From a trial's deadline to the settings before it back in force: interface
# 1 moves to 10.0.0.5/24 as a trial (`tarmelctl set ... --trial 10`), nobody
# confirms, and the time from the deadline the status file names to the
# kernel holding 192.168.10.41 again on eth0 is taken (polled every 2 ms).
# The daemon's trial second is shortened (TARMELD_TRIAL_SECOND_MS=100), so a
# round takes about a second; the timer and the rollback are the same.
#   tests/sandbox/run.sh bench/trial_rollback.sh build [ROUNDS]
# Prints the median and the 90th percentile, in milliseconds.
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_init trial_rollback_bench "${1:-}" "${2:-20}"

TARMELD_TRIAL_SECOND_MS=100 "$build/tools/tarmeld" --foreground 2>"$work/tarmeld.err" &
daemon=$!
trap 'kill $daemon 2>/dev/null; wait 2>/dev/null' EXIT
wait_tarmeld
ctl() { "$build/tools/tarmelctl" "$@" >/dev/null; }

times=()
for _ in $(seq "$rounds"); do
    ctl --wait set 1 ipv4 10.0.0.5/24 gw 10.0.0.1 --trial 10
    deadline_ms=$(grep -o '"deadline_ms": [0-9]*' /run/tarmel/tarmeld.status | grep -o '[0-9]*$')
    for _ in $(seq 2000); do
        ip -4 addr show dev eth0 | grep -q 'inet 192\.168\.10\.41/24' && break
        sleep 0.002
    done
    t1=$(now_us)
    ip -4 addr show dev eth0 | grep -q 'inet 192\.168\.10\.41/24' || { echo "not rolled back" >&2; exit 1; }
    times+=($((t1 - deadline_ms * 1000)))
done
stats "trial deadline to previous address in force" "${times[@]}"
