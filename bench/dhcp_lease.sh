#!/bin/bash
# From "DHCP on" to the lease in force: `tarmelctl set 1 ipv4 dhcp` until the
# kernel holds the leased address on eth0 (tarmeld starts udhcpc, the hook
# hands the lease over, the daemon installs it). dnsmasq answers on eth0p,
# once offering at once (--no-ping) and once probing the address first, as
# it does by default. Between rounds interface 1 goes back to its static
# address.
#   tests/sandbox/run.sh bench/dhcp_lease.sh build [ROUNDS]
# Prints the median and the 90th percentile of each, in milliseconds.
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_init dhcp_lease_bench "${1:-}" "${2:-10}"
ip addr add 10.77.0.1/24 dev eth0p

"$build/tools/tarmeld" --foreground 2>"$work/tarmeld.err" &
daemon=$!
server=""
trap 'kill $server $daemon 2>/dev/null; wait 2>/dev/null' EXIT
wait_tarmeld
ctl() { "$build/tools/tarmelctl" "$@" >/dev/null; }

measure() { # name, extra dnsmasq options
    local name=$1; shift
    local times=()
    for _ in $(seq "$rounds"); do
        ctl --wait set 1 ipv4 192.168.10.41/24 gw 192.168.10.1
        # A fresh server each round: the address is new to it.
        rm -f "$work/leases"
        dnsmasq --no-daemon --conf-file=/dev/null --port=0 -u root --interface=eth0p --bind-interfaces \
            --dhcp-range=10.77.0.50,10.77.0.99,255.255.255.0,300 --dhcp-option=3,10.77.0.1 \
            --dhcp-leasefile="$work/leases" --pid-file= "$@" 2>"$work/dnsmasq.err" &
        server=$!
        sleep 0.3
        local t0 t1
        t0=$(now_us)
        ctl set 1 ipv4 dhcp
        for _ in $(seq 3000); do
            ip -4 addr show dev eth0 | grep -q 'inet 10\.77\.0\.' && break
            sleep 0.005
        done
        t1=$(now_us)
        ip -4 addr show dev eth0 | grep -q 'inet 10\.77\.0\.' || { echo "no lease ($name)" >&2; exit 1; }
        times+=($((t1 - t0)))
        kill "$server"; wait "$server" 2>/dev/null || true
        server=""
    done
    stats "$name" "${times[@]}"
}

measure "DHCP on to lease (server offers at once)" --no-ping
measure "DHCP on to lease (server probes first)"
