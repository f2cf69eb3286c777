// The version of this build: the project's version, which is also the
// libraries' (libtarmel.so.VERSION) and the pkg-config files'. Every
// program prints it for --version.
#pragma once

#include <cstdio>

#ifndef TARMEL_VERSION
#error "TARMEL_VERSION is set by the build (tools/CMakeLists.txt)"
#endif

namespace toolcommon {

inline constexpr const char *BUILD_VERSION = TARMEL_VERSION;

// "PROGRAM VERSION" on standard output; returns the exit status 0.
inline int print_version(const char *program)
{
    std::printf("%s %s\n", program, BUILD_VERSION);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace toolcommon
