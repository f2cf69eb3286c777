#!/bin/bash
# IPMI LAN configuration through tarmel-lancontrol, timed from the client:
# `ipmitool lan print 1` (eight hook runs) and one `lan set 1 ipaddr` from
# the command to the change in force (the hook returns once the daemon has
# taken it and the record in force holds it; the kernel is checked after).
#   tests/sandbox/run.sh bench/ipmi_lan.sh build [ROUNDS]
# Prints the median and the 90th percentile of each, in milliseconds.
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_init ipmi_lan_bench "${1:-}" "${2:-30}"
# shellcheck source=tools/demo/ipmi_sim_setup.sh
. "$src/tools/demo/ipmi_sim_setup.sh"
ip link set lo up
password="bench-$$"
ipmi_sim_config "$work" "$build/tools/tarmel-lancontrol 1" "$password"

"$build/tools/tarmeld" --foreground 2>"$work/tarmeld.err" &
daemon=$!
ipmi_sim -n -c "$work/lan.conf" -f "$work/bmc.emu" -s "$work/state" >"$work/sim.out" 2>&1 &
sim=$!
trap 'kill $sim $daemon 2>/dev/null; wait 2>/dev/null' EXIT
ipmi() { ipmitool -I lanplus -H 127.0.0.1 -U admin -P "$password" -C 3 "$@"; }
wait_tarmeld
for _ in $(seq 100); do
    ipmi mc info >/dev/null 2>&1 && break
    sleep 0.1
done
stats_width=34

floor=()
for _ in $(seq "$rounds"); do # the client and the simulator alone: no hook runs
    t0=$(now_us); ipmi mc info >/dev/null; t1=$(now_us)
    floor+=($((t1 - t0)))
done
print=()
for _ in $(seq "$rounds"); do
    t0=$(now_us); ipmi lan print 1 >/dev/null; t1=$(now_us)
    print+=($((t1 - t0)))
done
set_us=()
for i in $(seq "$rounds"); do
    addr="192.168.10.$((100 + i % 100))"
    t0=$(now_us); ipmi lan set 1 ipaddr "$addr" >/dev/null; t1=$(now_us)
    ip -4 addr show dev eth0 | grep -q "inet $addr/" || { echo "not in force: $addr" >&2; exit 1; }
    set_us+=($((t1 - t0)))
done
# The tools alone, without a session: process start (the usage text), and
# one change each from the command to the daemon's outcome.
start=()
for _ in $(seq "$rounds"); do
    t0=$(now_us); "$build/tools/tarmel-lancontrol" >/dev/null 2>&1 || true; t1=$(now_us)
    start+=($((t1 - t0)))
done
lanset=()
for i in $(seq "$rounds"); do
    addr="192.168.10.$((100 + (i + 50) % 100))"
    t0=$(now_us); "$build/tools/tarmel-lancontrol" 1 set ip_addr "$addr" >/dev/null; t1=$(now_us)
    lanset+=($((t1 - t0)))
done
ctlwait=()
for i in $(seq "$rounds"); do
    t0=$(now_us); "$build/tools/tarmelctl" --wait set 1 mtu $((1400 + i % 2 * 100)) >/dev/null; t1=$(now_us)
    ctlwait+=($((t1 - t0)))
done
stats "mc info (floor: no hook)" "${floor[@]}"
stats "lan print 1 (8 hook runs)" "${print[@]}"
stats "lan set 1 ipaddr (to in force)" "${set_us[@]}"
stats "tarmel-lancontrol (process start)" "${start[@]}"
stats "tarmel-lancontrol 1 set ip_addr" "${lanset[@]}"
stats "tarmelctl --wait set 1 mtu" "${ctlwait[@]}"
