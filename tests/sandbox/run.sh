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
#              TARMEL_SANDBOX_ARM_EMULATOR  an emulator (qemu-arm) that runs
#                                    32-bit ARM programs: registered with a
#                                    private binfmt_misc instance so that ARM
#                                    programs the command starts run too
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
    if [ -n "${TARMEL_SANDBOX_ARM_EMULATOR:-}" ]; then
        # binfmt_misc is private to a user namespace (Linux 6.7 and later).
        # The new one maps ids 0-65535 to themselves, so root and the peer
        # uid 65534 stay what they are: a helper writes the maps of this
        # process once it has entered the namespace, which waits for them
        # before it makes the other namespaces inside it.
        mine="$(readlink /proc/self/ns/user)"
        (
            while [ "$(readlink "/proc/$$/ns/user" 2>/dev/null)" = "$mine" ]; do
                sleep 0.01
            done
            echo "0 0 65536" >"/proc/$$/uid_map" && echo "0 0 65536" >"/proc/$$/gid_map"
        ) 2>/dev/null &
        exec unshare --user bash -c '
            mapped() { local m=""; read -r m </proc/self/gid_map; [ -n "$m" ]; }
            for _ in $(seq 1000); do
                mapped && break
                sleep 0.01
            done
            mapped || { echo "tarmel sandbox: cannot map ids" >&2; exit 77; }
            exec unshare --mount --uts --ipc --net --pid --fork --mount-proc \
                env TARMEL_SANDBOX_INSIDE=1 "$@"' tarmel-sandbox "$0" "$@"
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
for p in "$here" "$1" "${2:-}" "$PWD"; do
    case "$p" in
        "") continue ;;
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

if [ -n "${TARMEL_SANDBOX_ARM_EMULATOR:-}" ]; then
    emu="$(command -v "$TARMEL_SANDBOX_ARM_EMULATOR")" || fail "no emulator $TARMEL_SANDBOX_ARM_EMULATOR"
    bm=/proc/sys/fs/binfmt_misc
    mount -t binfmt_misc tarmel-binfmt "$bm" || fail "binfmt_misc needs Linux 6.7 or later"
    # 32-bit little-endian ARM executables and shared objects; F opens the
    # emulator now, so it runs whatever the mounts look like later.
    printf '%s' ":arm:M::\\x7fELF\\x01\\x01\\x01\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x00\\x02\\x00\\x28\\x00:\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\x00\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xff\\xfe\\xff\\xff\\xff:$emu:F" \
        >"$bm/register" || fail "cannot register $emu"
    # qemu's allocator can deadlock when many threads start programs.
    export G_SLICE=always-malloc
fi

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
