#!/bin/bash
# A DHCP server on the peer end of a sandbox device (eth0 -> eth0p), for
# trying tarmeld by hand and for the tests: dnsmasq leases NET.50-99 for
# 300 s with router NET.1, DNS NET.2 and domain lab.test; with "slaac" it
# also sends router advertisements of 2001:db8:77::/64, with "dhcp6" it
# leases DHCPv6 addresses 2001:db8:77::100-1ff (DNS 2001:db8:77::53, domain
# lab6.test). Leases go to /tmp/dnsmasq-DEV.leases, its log to
# /tmp/dnsmasq-DEV.log. It runs in the foreground (dnsmasq replaces the
# script) until it is stopped. "slaac-forever" advertises the prefix with
# infinite lifetimes. Further arguments are passed to dnsmasq; a router
# (--dhcp-option=3,…) or name server option (--dhcp-option=6,…) among them
# takes the place of the default one.
# Usage: dhcp_server.sh DEV [NET [none|slaac|slaac-forever|dhcp6 [DNSMASQ-OPTION…]]]   (NET default 10.77.0)
set -eu
dev="${1:?usage: dhcp_server.sh DEV [NET [none|slaac|slaac-forever|dhcp6 [DNSMASQ-OPTION…]]]}"
net="${2:-10.77.0}"
v6="${3:-none}"
shift $(( $# < 3 ? $# : 3 ))
peer="${dev}p"
router="--dhcp-option=3,$net.1"
dns="--dhcp-option=6,$net.2"
for e in "$@"; do
    case "$e" in
        --dhcp-option=3,*) router="" ;;
        --dhcp-option=6,*) dns="" ;;
    esac
done
if [ "${TARMEL_SANDBOX:-}" != "1" ]; then
    echo "dhcp_server.sh runs inside tests/sandbox/run.sh" >&2
    exit 2
fi
ip addr replace "$net.1/24" dev "$peer"
args=(--keep-in-foreground --conf-file=/dev/null --port=0 -u root "--interface=$peer" --bind-interfaces
      "--dhcp-range=$net.50,$net.99,255.255.255.0,300" ${router:+"$router"} ${dns:+"$dns"}
      --domain=lab.test "--dhcp-leasefile=/tmp/dnsmasq-$dev.leases" --pid-file=
      "--log-facility=/tmp/dnsmasq-$dev.log" --log-dhcp
      --no-ping) # offer at once (no address probe first)
case "$v6" in
    none) ;;
    slaac)
        ip -6 addr replace 2001:db8:77::1/64 dev "$peer" nodad
        args+=(--enable-ra "--dhcp-range=::,constructor:$peer,ra-only,64,600") ;;
    slaac-forever)
        ip -6 addr replace 2001:db8:77::1/64 dev "$peer" nodad
        args+=(--enable-ra "--dhcp-range=::,constructor:$peer,ra-only,64,infinite") ;;
    dhcp6)
        ip -6 addr replace 2001:db8:77::1/64 dev "$peer" nodad
        args+=(--enable-ra --dhcp-range=2001:db8:77::100,2001:db8:77::1ff,64,600
               "--dhcp-option=option6:dns-server,[2001:db8:77::53]" --dhcp-option=option6:domain-search,lab6.test) ;;
    *) echo "dhcp_server.sh: IPv6 mode is none, slaac, slaac-forever or dhcp6" >&2; exit 2 ;;
esac
exec /usr/sbin/dnsmasq "${args[@]}" "$@"
