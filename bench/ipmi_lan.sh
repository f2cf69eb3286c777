#!/bin/bash
# IPMI LAN configuration through tarmel-lancontrol, timed from the client:
# `ipmitool lan print 1` (eight hook runs) and one `lan set 1 ipaddr` from
# the command to the change in force (the hook returns once the daemon has
# taken it and the record in force holds it; the kernel is checked after).
#   tests/sandbox/run.sh bench/ipmi_lan.sh build [ROUNDS]
# Prints the median and the 90th percentile of each, in milliseconds.
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
rounds="${2:-30}"
src="$(cd "$(dirname "$0")/.." && pwd)"
work=/tmp/ipmi_lan_bench
mkdir -p "$work/state" /etc/sysconfig/network_config
cp "$src/tests/fixtures/net_config.ini" "$src/tests/fixtures/netmode_conf.ini" /etc/sysconfig/network_config/
ip link set lo up
password="bench-$$"
cat > "$work/lan.conf" <<CONF
name "bmc"
set_working_mc 0x20
startlan 1
  addr 127.0.0.1 623
  priv_limit admin
  allowed_auths_callback none md2 md5 straight
  allowed_auths_user none md2 md5 straight
  allowed_auths_operator none md2 md5 straight
  allowed_auths_admin none md2 md5 straight
  guid a123456789abcdefa123456789abcdef
  lan_config_program "$build/tools/tarmel-lancontrol 1"
endlan
user 2 true "admin" "$password" admin 10 none md2 md5 straight
CONF
printf 'mc_setbmc 0x20\nmc_add 0x20 0 no-device-sdrs 0x23 9 8 0x9f 0x1291 0xf02 persist_sdr\nmc_enable 0x20\n' \
    > "$work/bmc.emu"

"$build/tools/tarmeld" --foreground 2>"$work/tarmeld.err" &
daemon=$!
ipmi_sim -n -c "$work/lan.conf" -f "$work/bmc.emu" -s "$work/state" >"$work/sim.out" 2>&1 &
sim=$!
trap 'kill $sim $daemon 2>/dev/null; wait 2>/dev/null' EXIT
ipmi() { ipmitool -I lanplus -H 127.0.0.1 -U admin -P "$password" -C 3 "$@"; }
for _ in $(seq 100); do
    [ "$(cat /var/lib/tarmel/store/procsync_proc_tarmel 2>/dev/null)" = 10 ] && ipmi mc info >/dev/null 2>&1 && break
    sleep 0.1
done

now_us() { echo $(( $(date +%s%N) / 1000 )); }
stats() { # name, values in microseconds
    local name=$1; shift
    printf '%s\n' "$@" | sort -n | awk -v n="$name" '{v[NR]=$1} END {
        printf "%-34s median %7.1f ms   p90 %7.1f ms   (%d runs)\n", n, v[int((NR+1)/2)]/1000, v[int(NR*0.9+0.5)]/1000, NR }'
}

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
stats "mc info (floor: no hook)" "${floor[@]}"
stats "lan print 1 (8 hook runs)" "${print[@]}"
stats "lan set 1 ipaddr (to in force)" "${set_us[@]}"
