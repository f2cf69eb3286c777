#!/bin/bash
# Installs what tarmel needs to build and test on Debian (run as root, or
# through sudo). Skips apt-get when everything is present already.
#   scripts/deps.sh          what the build and the test suite need
#   scripts/deps.sh --fuzz   that and the fuzzing compiler (scripts/fuzz.sh)
set -euo pipefail
pkgs=(build-essential cmake pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
      libiniparser-dev zlib1g-dev libmnl-dev libsystemd-dev iproute2 util-linux procps ethtool
      udhcpc isc-dhcp-client dnsmasq-base openipmi ipmitool)
if [ "${1:-}" = "--fuzz" ]; then
    pkgs+=(clang-14 libfuzzer-14-dev)
fi
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi
SUDO=""
[ "$(id -u)" = "0" ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
[ "${TARMEL_APT_UPDATED:-}" = "1" ] || $SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
