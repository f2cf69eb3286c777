#!/bin/bash
# Installs what tarmel needs to build and test on Debian (run as root, or
# through sudo). Skips apt-get when everything is present already.
#   scripts/deps.sh          native build and tests
#   scripts/deps.sh --fuzz   that and the fuzzing compiler (scripts/fuzz.sh)
#   scripts/deps.sh --armhf  also the armhf cross toolchain, the armhf
#                            libraries and qemu-user to run the suite
set -euo pipefail
pkgs=(build-essential cmake pkg-config libgtest-dev libgmock-dev googletest libbenchmark-dev
      libiniparser-dev zlib1g-dev libmnl-dev libsystemd-dev iproute2 util-linux procps ethtool
      udhcpc isc-dhcp-client dnsmasq-base openipmi ipmitool scdoc man-db
      libboost1.81-dev libssl-dev nlohmann-json3-dev libpam0g-dev libpam-modules passwd
      redfishtool python3-sushy python3-jsonschema curl ansible
      chromium chromium-driver python3-selenium
      python3-requests python3-urllib3 python3-colorama python3-openpyxl python3-requests-unixsocket
      python3-requests-toolbelt python3-pyasn1 python3-pyasn1-modules python3-xlsxwriter python3-jsonpatch
      python3-json-pointer)
SUDO=""
[ "$(id -u)" = "0" ] || SUDO="sudo"
updated="${TARMEL_APT_UPDATED:-}"
if [ "${1:-}" = "--fuzz" ]; then
    pkgs+=(clang-14 libfuzzer-14-dev)
fi
if [ "${1:-}" = "--armhf" ]; then
    pkgs+=(crossbuild-essential-armhf qemu-user
           libiniparser-dev:armhf zlib1g-dev:armhf libmnl-dev:armhf libgtest-dev:armhf
           libgmock-dev:armhf libbenchmark-dev:armhf libsystemd-dev:armhf libc6:armhf libstdc++6:armhf
           libssl-dev:armhf libpam0g-dev:armhf libpam-modules:armhf)
    if ! dpkg --print-foreign-architectures | grep -qx armhf; then
        $SUDO dpkg --add-architecture armhf
        updated=""
    fi
fi
missing=()
for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
[ "$updated" = "1" ] || $SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends "${missing[@]}"
