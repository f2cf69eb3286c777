#!/bin/bash
# The interface request benchmarks with the configuration on a real disk
# file system: an ext4 image on a loop device holds
# /etc/sysconfig/network_config and /var/lib/tarmel (the INI files and the
# configuration store, where the flushes go); /run and /tmp stay tmpfs.
#   tests/sandbox/run.sh bench/disk_request.sh build [IMAGE_MB]
# Skips (exit 77) where no loop device can be had.
set -euo pipefail
build="$(cd "${1:?build directory}" && pwd)"
size_mb=${2:-64}
work=/tmp/disk_request_bench
mkdir -p "$work"
image="$work/conf.ext4"
truncate -s "${size_mb}M" "$image"
mkfs.ext4 -q -F "$image"
if ! loop=$(losetup --find --show "$image" 2>/dev/null); then
    echo "disk_request: no loop device available here; skipped" >&2
    exit 77
fi
mnt="$work/mnt"
mkdir -p "$mnt"
cleanup() {
    umount /etc/sysconfig/network_config /var/lib/tarmel "$mnt" 2>/dev/null || true
    losetup -d "$loop" 2>/dev/null || true
}
trap cleanup EXIT
mount -t ext4 "$loop" "$mnt"
mkdir -p "$mnt/network_config" "$mnt/tarmel/store"
mount --bind "$mnt/network_config" /etc/sysconfig/network_config
mount --bind "$mnt/tarmel" /var/lib/tarmel
echo "configuration on $(findmnt -n -o FSTYPE,SOURCE /etc/sysconfig/network_config)"
"$build/bench/tarmel_bench" --benchmark_filter='BM_interface_request_mtu|BM_static_ipv4_round_trip' 2>&1 | grep '^BM_'
