#!/bin/bash
# tarmel-redfish from a client's side, with curl over HTTPS (session token,
# one keep-alive connection per curl process; curl's own per-transfer time):
#  - GET of an EthernetInterface vs GET /redfish on the same connection (the
#    floor: TLS, HTTP and routing without a resource);
#  - 8 clients at once x 500 GETs of the EthernetInterface, p50/p99, errors;
#  - the same from 127.0.0.2 while the source 127.0.0.1 holds 200 TCP
#    connections that never start TLS (opened again every 2 s);
#  - PATCH of the MTU until the answer (the daemon's outcome: in force);
#  - the service's RSS idle and after 10 000 requests.
#   tests/sandbox/run.sh bench/redfish.sh build [ROUNDS]
set -euo pipefail
# shellcheck source=bench/common.sh
. "$(dirname "$0")/common.sh"
bench_init redfish_bench "${1:-}" "${2:-500}"
port=8443
base="https://127.0.0.1:$port"
if0=/redfish/v1/Managers/bmc/EthernetInterfaces/eth0

groupadd tarmel-admin && useradd -M -G tarmel-admin alice && echo 'alice:Admin-pw-1' | chpasswd
cp "$src/tools/redfish/pam/tarmel-redfish" /etc/pam.d/

"$build/tools/tarmeld" --foreground 2>"$work/tarmeld.err" &
daemon=$!
wait_tarmeld
"$build/tools/tarmel-redfish" --port $port --cert "$work/c.pem" --key "$work/k.pem" --state-dir "$work" \
    2>"$work/redfish.err" &
service=$!
trap 'kill $service $daemon 2>/dev/null; wait 2>/dev/null' EXIT
for _ in $(seq 100); do curl -sk -o /dev/null "$base/redfish" && break; sleep 0.1; done

token=$(curl -sk -D - -o /dev/null -H 'Content-Type: application/json' \
    -d '{"UserName":"alice","Password":"Admin-pw-1"}' "$base/redfish/v1/SessionService/Sessions" |
    tr -d '\r' | awk -F': ' 'tolower($1)=="x-auth-token" {print $2}')
rss() { awk '/VmRSS/ {print $2 " kB"}' "/proc/$service/status"; }
echo "RSS idle: $(rss)"

# n GETs of path on one connection: one line per transfer, "<code> <µs>".
gets() { # path n
    local cfg
    cfg=$(mktemp -p "$work")
    for _ in $(seq "$2"); do printf 'url = "%s%s"\noutput = "/dev/null"\n' "$base" "$1"; done >"$cfg"
    curl -sk ${from:+--interface "$from"} --config "$cfg" -H "X-Auth-Token: $token" \
        -w '%{http_code} %{time_total}\n' |
        awk '{printf "%s %d\n", $1, $2 * 1000000}'
    rm -f "$cfg"
}
# percentiles of the µs in column 2: p50 p99 in ms, and the errors.
summary() { # name
    sort -k2 -n | awk -v n="$1" '{v[NR]=$2; if ($1 != 200) e++} END {
        printf "%-44s p50 %6.2f ms   p99 %6.2f ms   %d requests, %d errors\n", n, v[int(NR*0.5+0.5)]/1000,
               v[int(NR*0.99+0.5)]/1000, NR, e+0 }'
}

gets /redfish 20 >/dev/null # warm-up
gets /redfish "$rounds" | tail -n +2 | summary "GET /redfish, one connection (floor)"
gets "$if0" "$rounds" | tail -n +2 | summary "GET EthernetInterface eth0, one connection"

for c in $(seq 8); do gets "$if0" "$rounds" >"$work/client$c" & done
wait $(jobs -p | grep -v -e "^$service\$" -e "^$daemon\$") 2>/dev/null || true
cat "$work"/client* | summary "8 clients x $rounds GETs of eth0 at once"

# A source that holds 200 sockets which never start TLS, opening them again
# every 2 s (as the service drops them), against 8 clients of another.
hold() {
    local fds=() fd
    while :; do
        for _ in $(seq 200); do
            exec {fd}<>"/dev/tcp/127.0.0.1/$port" 2>/dev/null && fds+=("$fd")
        done
        sleep 2
        for fd in "${fds[@]}"; do exec {fd}>&-; done
        fds=()
    done
}
eight_from() { # label
    rm -f "$work"/held*
    for c in $(seq 8); do from=127.0.0.2 gets "$if0" "$rounds" >"$work/held$c" & done
    wait $(jobs -p | grep -v -e "^$service\$" -e "^$daemon\$" -e "^${holder:-none}\$") 2>/dev/null || true
    cat "$work"/held* | summary "$1"
}
eight_from "8 x $rounds GETs from 127.0.0.2, quiet"
hold &
holder=$!
sleep 1
echo "held from 127.0.0.1: $(ss -Htn state established "( dport = :$port and src 127.0.0.1 )" | wc -l) connections"
eight_from "8 x $rounds GETs, 127.0.0.1 holding 200"
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=""
rm -f "$work"/held*

times=()
for i in $(seq 20); do
    mtu=$(( i % 2 == 0 ? 1500 : 1400 ))
    t=$(curl -sk -o /dev/null -w '%{time_total}' -X PATCH -H "X-Auth-Token: $token" \
        -H 'Content-Type: application/json' -d "{\"MTUSize\": $mtu}" "$base$if0")
    ip link show dev eth0 | grep -q "mtu $mtu " || echo "PATCH $mtu: not in force" >&2
    times+=("$(awk -v t="$t" 'BEGIN {printf "%d", t * 1000000}')")
done
stats_width=44 stats "PATCH MTUSize until answered (in force)" "${times[@]}"
# The floor: the same change through tarmelctl, until it is in force.
times=()
for i in $(seq 20); do
    mtu=$(( i % 2 == 0 ? 1500 : 1400 ))
    t0=$(now_us)
    "$build/tools/tarmelctl" --wait set 1 mtu $mtu >/dev/null
    times+=("$(( $(now_us) - t0 ))")
done
stats_width=44 stats "tarmelctl --wait set 1 mtu (floor)" "${times[@]}"

while [ "$(cat "$work"/client* | wc -l)" -lt 10000 ]; do gets "$if0" 1000 >>"$work/client9"; done
echo "RSS after $(cat "$work"/client* | wc -l) more requests: $(rss)"
