#!/bin/bash
# The road of a typical change, run inside the sandbox (tests/sandbox/run.sh):
# sample configuration files, the daemon tarmeld on veth devices eth0 (shared
# NC-SI port), eth1 (dedicated port) and usb0 (USB LAN), and a short tarmelctl
# session. Usage: demo.sh BUILD_DIR
set -u
build="${1:?usage: demo.sh BUILD_DIR}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ctl="$build/tools/tarmelctl"
tarmeld="$build/tools/tarmeld"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }

if [ "${TARMEL_SANDBOX:-}" != "1" ]; then
    echo "demo.sh runs inside tests/sandbox/run.sh (./run-demo.sh does that)" >&2
    exit 2
fi

install -m 0644 "$here/net_config.ini" /etc/sysconfig/network_config/net_config.ini
install -m 0644 "$here/netmode_conf.ini" /etc/sysconfig/network_config/netmode_conf.ini

step "start the network configuration daemon"
"$tarmeld" --foreground 2>/tmp/tarmeld.out &
daemon=$!
trap 'kill $daemon 2>/dev/null; wait $daemon 2>/dev/null' EXIT
for _ in $(seq 100); do
    [ "$(cat /var/lib/tarmel/store/procsync_proc_tarmel 2>/dev/null)" = "10" ] && break
    sleep 0.1
done
sed 's/^/  tarmeld: /' /tmp/tarmeld.out | sed 's/tarmeld: tarmeld: /tarmeld: /'

step "the records in force (net mode 1: shared NC-SI port eth0, USB LAN, dedicated eth1)"
show "$ctl" show

step "a static IPv4 address and gateway on interface 1, waiting for the daemon"
show "$ctl" set 1 ipv4 192.168.10.120/24 gw 192.168.10.254 --wait

step "interface 1 again"
show "$ctl" show 1

step "what the kernel holds"
show ip -br addr show
show ip route

step "the file holds it too"
show grep -E '^ifconfig_v4_(addr|gateway)' /etc/sysconfig/network_config/net_config.ini

step "switch to the dedicated port (interface mode 1 = net mode 2)"
show "$ctl" mode set 1 --wait
show "$ctl" mode get
show "$ctl" show 1
show ip -br addr show

step "the configuration files, checked"
show "$ctl" check

step "stop the daemon"
kill "$daemon"
wait "$daemon" 2>/dev/null
trap - EXIT
tail -n 3 /tmp/tarmeld.out | sed 's/^/  /'
echo
echo "demo finished: everything ran in private namespaces and is gone now."
