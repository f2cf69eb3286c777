#!/bin/bash
# Runs a command inside a private sandbox: new mount, UTS, IPC, PID and network
# namespaces; fresh tmpfs on /tmp and /run; overlays (tmpfs upper) over /etc,
# /var, /usr/bin and /usr/sbin; a tmpfs over /sys/bus/platform/devices;
# veth pairs eth0/eth1/usb0 (peers eth0p/eth1p/usb0p); recording stand-ins
# for outside programs. Nothing reaches the host.
#
# Usage: run.sh COMMAND [ARGS...]
# Environment: TARMEL_SANDBOX_VETH  devices to create (default "eth0 eth1 usb0",
#                                    "none" for no devices)
# Exit status 77 means the sandbox cannot be built here (no root).
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

if [ "${TARMEL_SANDBOX_INSIDE:-}" != "1" ]; then
    if [ "$(id -u)" != "0" ]; then
        if ! unshare --user --map-root-user true 2>/dev/null; then
            echo "tarmel sandbox: needs root (or unprivileged user namespaces); skipping" >&2
            exit 77
        fi
        exec unshare --user --map-root-user --mount --uts --ipc --net --pid --fork --mount-proc \
            env TARMEL_SANDBOX_INSIDE=1 "$0" "$@"
    fi
    exec unshare --mount --uts --ipc --net --pid --fork --mount-proc \
        env TARMEL_SANDBOX_INSIDE=1 "$0" "$@"
fi

fail() { echo "tarmel sandbox: $*" >&2; exit 77; }

mount --make-rprivate / || fail "cannot make mounts private"
# The project tree, the program and the working directory may themselves
# live under /tmp or /run (a clone in /tmp, say): keep a handle on the old
# directories and bind those trees back after the fresh mounts.
keep=()
for p in "$here" "$1" "$PWD"; do
    case "$p" in
        /*) ;;
        *) p="$PWD/$p" ;;
    esac
    for top in /tmp /run; do
        case "$p" in
            "$top"/*) rest="${p#"$top"/}"; keep+=("$top/${rest%%/*}") ;;
        esac
    done
done
exec 8</tmp 9</run
mount -t tmpfs -o mode=1777 tarmel-tmp /tmp || fail "tmpfs /tmp"
mount -t tmpfs -o mode=0755 tarmel-run /run || fail "tmpfs /run"
for k in "${keep[@]}"; do
    case "$k" in
        /tmp/*) fd=8; rest="${k#/tmp/}" ;;
        *) fd=9; rest="${k#/run/}" ;;
    esac
    if [ ! -e "$k" ]; then
        mkdir -p "$k"
        mount --no-canonicalize --bind "/proc/self/fd/$fd/$rest" "$k" || fail "cannot keep $k"
    fi
done
exec 8<&- 9<&-
mkdir -p /run/.sandbox
for d in /etc /var /usr/bin /usr/sbin; do
    n="${d//\//_}"
    mkdir -p "/run/.sandbox/$n/upper" "/run/.sandbox/$n/work"
    mount -t overlay overlay -o "lowerdir=$d,upperdir=/run/.sandbox/$n/upper,workdir=/run/.sandbox/$n/work" "$d" \
        || fail "overlay $d"
done
# A sysfs of the new network namespace (so /sys/class/net shows its devices).
mount -t sysfs tarmel-sys /sys || fail "sysfs"
mount -t tmpfs -o mode=0755 tarmel-platform /sys/bus/platform/devices 2>/dev/null || true

mkdir -p /etc/sysconfig/network_config /tmp/network_config /var/lib/tarmel/store /run/tarmel
rm -rf /var/lib/tarmel/store/* 2>/dev/null

# Recording stand-ins for outside programs.
install -m 0755 "$here/stubs/dovnicq2" /usr/bin/dovnicq2
install -m 0755 "$here/stubs/tarmel_pfw.sh" /usr/sbin/tarmel_pfw.sh

ip link set lo up
devs="${TARMEL_SANDBOX_VETH:-eth0 eth1 usb0}"
if [ "$devs" != "none" ]; then
    for d in $devs; do
        ip link add "$d" type veth peer name "${d}p" || fail "veth $d"
        ip link set "${d}p" up
    done
fi

export TARMEL_SANDBOX=1
"$@"
