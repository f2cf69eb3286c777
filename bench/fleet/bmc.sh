#!/bin/bash
# One BMC of bench/fleet.sh, started by unshare as PID 1 of its own network,
# mount, UTS, IPC and PID namespaces: private /run, /tmp, /var/lib,
# /dev/shm and an overlay over /etc; eth0 is the veth the manager moves in
# (E_NAME, on the manager's bridge), usb0 and eth1 a veth pair of its own.
# Then tarmeld and tarmel-redfish on port 443; the file "up" in its
# directory once the service answers, "failed" with the reason otherwise.
#   bmc.sh SHARED_DIR INDEX E_NAME BUILD
set -u
shared=$1 i=$2 ename=$3 build=$4 # build: the programs as the BMC sees them (under /run/fleet)
export LD_LIBRARY_PATH="$build"
mine=$shared/bmc/$i
fail() { echo "$*" >"$mine/failed"; exit 1; }

mount --make-rprivate / || fail "mounts not private"
mount -t tmpfs -o mode=0755,size=32m fleet-run /run || fail "tmpfs /run"
mkdir -p /run/fleet /run/etc/upper /run/etc/work
mount --bind "$shared" /run/fleet || fail "bind the shared directory"
mount -t overlay overlay -o lowerdir=/etc,upperdir=/run/etc/upper,workdir=/run/etc/work /etc || fail "overlay /etc"
for d in /tmp /var/lib /dev/shm; do
    mount -t tmpfs -o mode=1777,size=32m fleet-tmp "$d" || fail "tmpfs $d"
done
mine=/run/fleet/bmc/$i
mkdir -p /etc/sysconfig/network_config
cp "$mine"/net_config.ini "$mine"/netmode_conf.ini /etc/sysconfig/network_config/
ip link set lo up
ip link add usb0 type veth peer name eth1 || fail "veth usb0/eth1"
for _ in $(seq 600); do
    ip link show "$ename" >/dev/null 2>&1 && break
    sleep 0.05
done
ip link set "$ename" name eth0 2>/dev/null || fail "eth0 never came"

"$build/tools/tarmeld" --foreground >/tmp/tarmeld.log 2>&1 &
for _ in $(seq 300); do
    [ "$(cat /var/lib/tarmel/store/procsync_proc_tarmel 2>/dev/null)" = 10 ] && break
    sleep 0.1
done
[ "$(cat /var/lib/tarmel/store/procsync_proc_tarmel 2>/dev/null)" = 10 ] || fail "tarmeld not ready in 30 s: $(tail -3 /tmp/tarmeld.log)"
"$build/tools/tarmel-redfish" --port 443 --cert /run/fleet/c.pem --key /run/fleet/k.pem --state-dir /tmp \
    --web-dir /tmp >/tmp/redfish.log 2>&1 &
for _ in $(seq 300); do
    curl -sk -o /dev/null --max-time 2 https://127.0.0.1/redfish && break
    sleep 0.1
done
curl -sk -o /dev/null --max-time 2 https://127.0.0.1/redfish || fail "tarmel-redfish not answering in 30 s: $(tail -3 /tmp/redfish.log)"
: >"$mine/up"
wait
