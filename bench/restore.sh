#!/bin/bash
# From a change behind tarmeld's back to the kernel holding its state again:
# `ip -ts monitor` stamps the kernel's own messages, so the figure is the
# time from the first deletion to the last addition the daemon made (its
# reaction, without the polling of this script). Rounds are spaced so that
# the restore bound (10 per device in 10 s) is never reached.
#   tests/sandbox/run.sh bench/restore.sh build [ROUNDS]
# Prints the median and the 90th percentile of each, in milliseconds.
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_init restore_bench "${1:-}" "${2:-10}"

"$build/tools/tarmeld" --foreground 2>"$work/tarmeld.err" &
daemon=$!
monitor=""
trap 'kill $monitor $daemon 2>/dev/null; wait 2>/dev/null' EXIT
wait_tarmeld

whole() {
    ip -4 addr show dev eth0 | grep -q 'inet 192.168.10.41/24' &&
        ip -6 addr show dev eth0 | grep -q 'inet6 2001:db8:10::41/64' &&
        ip -4 route | grep -q 'default via 192.168.10.1 dev eth0' &&
        ip -6 route | grep -q 'default via 2001:db8:10::1 dev eth0'
}

# The stamp of a monitor line ("[2026-12-25T10:00:00.123456] ...") in µs.
stamp_us() {
    local t=${1#\[}
    t=${t%%\]*}
    echo $(( $(date -d "${t%.*}" +%s) * 1000000 + 10#${t#*.} ))
}

measure() { # name, command...
    local name=$1; shift
    local times=()
    for _ in $(seq "$rounds"); do
        ip -ts monitor address route link >"$work/monitor" &
        monitor=$!
        sleep 0.2
        "$@"
        for _ in $(seq 1000); do whole && break; sleep 0.005; done
        whole || { echo "not restored ($name)" >&2; exit 1; }
        sleep 0.1
        kill "$monitor"; wait "$monitor" 2>/dev/null || true
        monitor=""
        local first last
        first=$(grep -m1 '\] Deleted' "$work/monitor" || grep -m1 'state DOWN\|mtu 1400' "$work/monitor")
        last=$(grep -v '\] Deleted' "$work/monitor" | grep -E 'inet|default|mtu 1500' | tail -1)
        times+=($(( $(stamp_us "$last") - $(stamp_us "$first") )))
        sleep 1.1
    done
    stats "$name" "${times[@]}"
}

stats_width=44
measure "flush IPv4 to restored" ip -4 addr flush dev eth0
measure "flush IPv6 (global) to restored" ip -6 addr flush dev eth0 scope global
measure "delete default route to restored" ip route del default dev eth0
measure "link down to up and restored" ip link set eth0 down
