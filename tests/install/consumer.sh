#!/bin/bash
# Installs the build into a staging prefix and builds examples/ out of the
# tree against it twice, through pkg-config and through find_package(tarmel
# CONFIG); both programs then run (in the sandbox, under the emulator when
# the build is a cross build) and must read back the record they put in.
# Usage: consumer.sh BUILD_DIR SOURCE_DIR C_COMPILER TOOLCHAIN_FILE|"" -- RUNNER...
# CFLAGS and LDFLAGS reach both consumer builds (a sanitizer build of the
# libraries needs its runtime in the program too).
set -euo pipefail
build="$1"; src="$2"; cc="$3"; toolchain="$4"
shift 4
[ "${1:-}" = "--" ] && shift
runner=("$@")

stage="$build/stage"
out="$build/consumer"
rm -rf "$stage" "$out"
mkdir -p "$out/pc"
cmake --install "$build" --prefix "$stage" >/dev/null

for f in include/tarmel.h include/tarmelsvc.h; do
    [ -f "$stage/$f" ] || { echo "not installed: $f"; exit 1; }
done
pcdir="$(dirname "$(find "$stage" -name tarmel.pc -path '*/pkgconfig/*' | head -n1)")"
[ -f "$pcdir/tarmelsvc.pc" ] || { echo "no pkg-config files in $stage"; exit 1; }
libdir="$(dirname "$pcdir")"
for l in libtarmel.so libtarmel.so.1 libtarmelsvc.so libtarmelsvc.so.1; do
    [ -e "$libdir/$l" ] || { echo "not installed: $libdir/$l"; exit 1; }
done

# pkg-config sees only the staging prefix.
flags="$(PKG_CONFIG_LIBDIR="$pcdir" pkg-config --cflags --libs tarmel)"
# shellcheck disable=SC2086 # flags are words
"$cc" -std=c11 -Wall -Wextra -Werror ${CFLAGS:-} -o "$out/pc/tarmel_example" "$src/examples/example.c" $flags ${LDFLAGS:-}

cmake_opts=(-DCMAKE_PREFIX_PATH="$stage" -DCMAKE_BUILD_TYPE=RelWithDebInfo)
[ -n "$toolchain" ] && cmake_opts+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake -S "$src/examples" -B "$out/cmake" "${cmake_opts[@]}" >/dev/null
cmake --build "$out/cmake" >/dev/null

for prog in "$out/pc/tarmel_example" "$out/cmake/tarmel_example"; do
    text="$(env LD_LIBRARY_PATH="$libdir" "${runner[@]}" "$prog")" || {
        echo "$prog failed: $text"; exit 1; }
    case "$text" in
        *"murb_tarmel_ifconfget(1) -> 0x0: dev eth0, addr 192.168.0.120"*) ;;
        *) echo "$prog printed: $text"; exit 1 ;;
    esac
done

# The programs print the version pkg-config gives; their manual pages are
# installed and render.
version="$(PKG_CONFIG_LIBDIR="$pcdir" pkg-config --modversion tarmel)"
for prog in "$stage"/sbin/*; do
    name="$(basename "$prog")"
    said="$(env LD_LIBRARY_PATH="$libdir" "${runner[@]}" "$prog" --version)" || {
        echo "$name --version failed"; exit 1; }
    [ "$said" = "$name $version" ] || { echo "$name --version says '$said', pkg-config '$version'"; exit 1; }
    if [ -d "$build/doc/man" ] && ls "$build"/doc/man/*.8 >/dev/null 2>&1; then
        page="$(find "$stage" -path "*/man8/$name.8" | head -n1)"
        [ -n "$page" ] || { echo "no manual page installed for $name"; exit 1; }
        MANWIDTH=80 man -l "$page" 2>&1 | grep -q "^NAME" || { echo "man -l $page does not render"; exit 1; }
    fi
done
echo "pkg-config and CMake consumers build and run against $stage"
