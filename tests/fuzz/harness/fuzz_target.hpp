// Fuzz targets: each one is a plain function over an input's bytes, so the
// same entry serves the libFuzzer programs (tests/fuzz/fuzzers.cmake) and
// the replay of seeds and kept crash inputs in the normal test build
// (replay_test.cpp). Every target runs inside tests/sandbox/run.sh: the
// loaders work on their real fixed paths, which are private there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tarmel.h"

namespace tarmel_fuzz {

using Entry = int (*)(const uint8_t *data, size_t size);

struct Target {
    const char *name;
    Entry entry;
};

// Every target linked into the program, in registration order.
std::vector<Target> &targets();

struct Registrar {
    Registrar(const char *name, Entry entry);
};

// Aborts (a finding for libFuzzer, a crash for the replay) unless the
// process runs inside the sandbox.
void require_sandbox();

// Prints what broke and aborts.
[[noreturn]] void fail(const char *target, const char *what, std::string_view detail = {});

inline std::string_view text_of(const uint8_t *data, size_t size)
{
    return {reinterpret_cast<const char *>(data), size};
}

// Aborts with the offset of the first differing byte unless the two
// records of a round trip are the same.
void check_same_record(const char *target, const void *first, const void *again, size_t size);

// Replaces a file with the bytes given.
void put_file(const char *path, std::string_view bytes);

// The configuration files of the fixtures in place, the shared segment
// created and the records in force of interfaces 1..3 loaded from their
// sections with the device names eth0, usb0, eth1, as the daemon leaves
// them. Done once per process; returns the segment (attached outside the
// library's lock).
TARMEL_SHM *status_environment();

} // namespace tarmel_fuzz

#define TARMEL_FUZZ_CHECK(target, cond)                                                                           \
    do {                                                                                                          \
        if (!(cond)) {                                                                                            \
            ::tarmel_fuzz::fail(target, #cond);                                                                   \
        }                                                                                                         \
    } while (0)

// TARMEL_FUZZ_TARGET(name) { ... body over data, size ... }
#define TARMEL_FUZZ_TARGET(name)                                                                                  \
    static int tarmel_fuzz_##name(const uint8_t *data, size_t size);                                              \
    static const ::tarmel_fuzz::Registrar tarmel_fuzz_registrar_##name(#name, tarmel_fuzz_##name);                \
    static int tarmel_fuzz_##name(const uint8_t *data, size_t size)
