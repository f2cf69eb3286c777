#!/bin/bash
# The road of a typical change, run inside the sandbox (tests/sandbox/run.sh):
# sample configuration files, the daemon tarmeld on veth devices eth0 (shared
# NC-SI port), eth1 (dedicated port) and usb0 (USB LAN), a short tarmelctl
# session, IPMI LAN configuration through ipmi_sim and tarmel-lancontrol,
# Redfish through redfishtool and tarmel-redfish, the network page in
# headless Chromium, and one port-forwarding entry applied.
# Usage: demo.sh BUILD_DIR; with TARMEL_DEMO_KEEP=1 (./run-demo.sh --keep)
# the daemon and tarmel-redfish keep running and a shell in the sandbox
# follows the last step, so that the page and the tools can be tried there.
set -u
build="${1:?usage: demo.sh BUILD_DIR}"
keep="${TARMEL_DEMO_KEEP:-0}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ctl="$build/tools/tarmelctl"
tarmeld="$build/tools/tarmeld"
lancontrol="$build/tools/tarmel-lancontrol"
redfish="$build/tools/tarmel-redfish"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }
show() { printf '$ %s\n' "$*"; "$@"; }
# shellcheck source=tools/demo/ipmi_sim_setup.sh
. "$here/ipmi_sim_setup.sh"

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

ipmi_step() {
    local work=/tmp/ipmi_demo password="demo-$$"
    ipmi_sim_config "$work" "$lancontrol 1" "$password"
    ip link set lo up
    ipmi_sim -n -c "$work/lan.conf" -f "$work/bmc.emu" -s "$work/state" >"$work/sim.out" 2>&1 &
    local sim=$!
    ipmi() { ipmitool -I lanplus -H 127.0.0.1 -U admin -P "$password" -C 3 "$@"; }
    for _ in $(seq 50); do ipmi mc info >/dev/null 2>&1 && break; sleep 0.1; done
    printf '$ ipmitool -I lanplus -H 127.0.0.1 -U admin -P ... -C 3 lan print 1   (ipmi_sim runs %s)\n' \
        "tarmel-lancontrol 1 get PARM for each of the 8 lines"
    ipmi lan print 1 | grep -E '^(IP Address|Subnet Mask|MAC Address|Default Gateway|Backup Gateway)'
    echo '$ ipmitool ... lan set 1 ipaddr 192.168.10.77'
    ipmi lan set 1 ipaddr 192.168.10.77
    echo "  the kernel's view beside it:"
    ipmi lan print 1 | grep -E '^IP Address  ' | sed 's/^/  ipmitool: /'
    ip -br -4 addr show dev eth0 | sed 's/^/  kernel:   /'
    kill "$sim" 2>/dev/null
    wait "$sim" 2>/dev/null
}

step "IPMI: ipmitool against ipmi_sim, whose LAN configuration hook is tarmel-lancontrol"
if command -v ipmi_sim >/dev/null && command -v ipmitool >/dev/null && [ -x "$lancontrol" ]; then
    ipmi_step
else
    echo "  (skipped: ipmi_sim, ipmitool or tarmel-lancontrol missing; scripts/deps.sh installs them)"
fi

# One tarmel-redfish for the Redfish and the page steps, with an
# administrator account of the sandbox's own (its /etc is an overlay).
redfish_start() {
    groupadd tarmel-admin && useradd -M -G tarmel-admin admin && echo 'admin:demo-pw-1' | chpasswd
    install -m 0644 "$here/../redfish/pam/tarmel-redfish" /etc/pam.d/tarmel-redfish
    "$redfish" --cert /tmp/redfish/server.pem --key /tmp/redfish/server.key --state-dir /tmp/redfish \
        --web-dir "$here/../redfish/web" 2>/tmp/redfish.out &
    redfish_pid=$!
    for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/443) 2>/dev/null && break; sleep 0.1; done
}

redfish_step() {
    local rt=(env -u REQUESTS_CA_BUNDLE -u CURL_CA_BUNDLE redfishtool -S Always -r 127.0.0.1 -u admin -p demo-pw-1)
    local uri=/redfish/v1/Managers/bmc/EthernetInterfaces/eth0
    local fields='import json,sys; j=json.load(sys.stdin); print("  " + ", ".join(
        "%s %s" % (a["Address"], a["AddressOrigin"]) for a in j["IPv4Addresses"]) + "; static "
        + ", ".join(a["Address"] for a in j["IPv4StaticAddresses"]) + "; MTU %s, link %s" % (j["MTUSize"], j["LinkStatus"]))'
    echo "\$ redfishtool -S Always -r 127.0.0.1 -u admin -p ... raw GET $uri"
    "${rt[@]}" raw GET "$uri" | python3 -c "$fields"
    echo "\$ redfishtool ... raw PATCH $uri -d '{\"IPv4StaticAddresses\": [{\"Address\": \"192.168.10.79\"}]}'"
    "${rt[@]}" raw PATCH "$uri" -d '{"IPv4StaticAddresses": [{"Address": "192.168.10.79"}]}' | python3 -c "$fields"
    echo "  the kernel's view beside it:"
    ip -br -4 addr show dev eth0 | sed 's/^/  kernel:   /'
}

page_step() {
    local shot="$build/demo-network-page.png"
    if [ "$keep" = 1 ]; then
        echo "  the page: https://127.0.0.1/ (user admin, password demo-pw-1), in this sandbox's network:"
        echo "  it keeps serving in the shell that follows the demo"
    else
        echo "  the page: https://127.0.0.1/ (user admin, password demo-pw-1), in this sandbox's network only:"
        echo "  it ends with the demo (./run-demo.sh --keep leaves a shell in the sandbox to try it)"
    fi
    /usr/bin/python3 "$here/../../tests/web/chromium.py" https://127.0.0.1/ admin demo-pw-1 "$shot" &&
        [ -f "$shot" ] && echo "  screenshot (headless Chromium, 1280x800): $shot"
}

[ -x "$redfish" ] && redfish_start
step "Redfish: redfishtool against tarmel-redfish (HTTPS, PAM account in group tarmel-admin)"
if command -v redfishtool >/dev/null && [ -x "$redfish" ]; then
    redfish_step
else
    echo "  (skipped: redfishtool or tarmel-redfish missing; scripts/deps.sh installs them)"
fi

step "the network page, served by tarmel-redfish"
if [ -x "$redfish" ] && command -v chromium >/dev/null; then
    page_step
else
    echo "  (skipped: tarmel-redfish or chromium missing; scripts/deps.sh installs chromium)"
fi
if [ -n "${redfish_pid:-}" ] && [ "$keep" != 1 ]; then
    kill "$redfish_pid" 2>/dev/null
    wait "$redfish_pid" 2>/dev/null
fi

step "port forwarding: entry 1 forwards TCP 8443 on interface 1 to the host 169.254.0.2:8443"
show "$ctl" pfw start
echo "  the entry the port-forwarding script switched on:"
grep '|on|' /tmp/stub-pfw.log 2>/dev/null | sed 's/^/  /'

step "switch to the dedicated port (mode list: net mode 2 DEDICATED, switched with mode set dedicated; a bare 1 is refused, as it is also net mode 1 SHARED)"
show "$ctl" mode set dedicated --wait
show "$ctl" mode get
show "$ctl" show 1
show ip -br addr show

step "the configuration files, checked"
show "$ctl" check

if [ "$keep" = 1 ]; then
    step "a shell in the sandbox (the daemon${redfish_pid:+ and tarmel-redfish} still run; 'exit' ends it all)"
    echo "  tarmelctl status | tarmelctl --help | man -l $build/doc/man/tarmelctl.8"
    [ -n "${redfish_pid:-}" ] &&
        echo "  tests/web/chromium.py https://127.0.0.1/ admin demo-pw-1 /tmp/page.png   # the page, saved as a picture"
    (cd "$here/../.." && env PATH="$build/tools:$PATH" PS1='tarmel-demo# ' bash --norc -i)
    if [ -n "${redfish_pid:-}" ]; then
        kill "$redfish_pid" 2>/dev/null
        wait "$redfish_pid" 2>/dev/null
    fi
fi

step "stop the daemon"
kill "$daemon"
wait "$daemon" 2>/dev/null
trap - EXIT
tail -n 3 /tmp/tarmeld.out | sed 's/^/  /'
echo
echo "demo finished: everything ran in private namespaces and is gone now."
