# Cross build for Debian armhf (the BMC's 32-bit ARM userland) with the
# multiarch packages: crossbuild-essential-armhf and the :armhf dev packages
# (scripts/deps.sh --armhf installs them). Programs built here run on the
# build machine through qemu-arm (user-mode emulation).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)
# GCC notes on ARM that the passing of some standard-library types changed
# in GCC 7.1 (an ABI note about the compiler, raised inside libstdc++
# headers); nothing in it concerns this code, which is built with one compiler.
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)

# Multiarch: target libraries live in /usr/lib/arm-linux-gnueabihf and the
# headers they share with the host in /usr/include; never pick a host program.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH / /usr/lib/arm-linux-gnueabihf)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu)

# Plain qemu-arm: the multiarch loader /lib/ld-linux-armhf.so.3 is found on
# the real root (with -L every child of fork() crashes).
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm)

set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/arm-linux-gnueabihf/pkgconfig:/usr/share/pkgconfig)
