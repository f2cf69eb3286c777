/*
 * Holds the list of targets that registrars fill during static initialisation, and gives the
 * targets their shared checks and setup. A failed check prints its reason and aborts, which
 * libFuzzer and the replay both see as a crash. The shared segment is built on first request and
 * reused by later inputs, so what one input writes there is still there for the next.
 */
#include "fuzz_target.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sandbox.hpp"

namespace tarmel_fuzz {

std::vector<Target> &targets()
{
    // A function-local static is constructed on first use, so registrars in other source files can
    // add to it whatever the initialisation order.
    static std::vector<Target> all;
    return all;
}

Registrar::Registrar(const char *name, Entry entry)
{
    targets().push_back({name, entry});
}

void require_sandbox()
{
    const char *inside = std::getenv("TARMEL_SANDBOX");
    if (inside == nullptr || std::strcmp(inside, "1") != 0) {
        std::fprintf(stderr, "run the fuzz targets through tests/sandbox/run.sh (scripts/fuzz.sh does)\n");
        std::abort();
    }
}

void fail(const char *target, const char *what, std::string_view detail)
{
    std::fprintf(stderr, "fuzz target %s: %s\n", target, what);
    if (!detail.empty()) {
        // The view need not end in a NUL, so the precision bounds the print.
        std::fprintf(stderr, "%.*s\n", static_cast<int>(detail.size()), detail.data());
    }
    std::abort();
}

void check_same_record(const char *target, const void *first, const void *again, size_t size)
{
    const auto *a = static_cast<const uint8_t *>(first);
    const auto *b = static_cast<const uint8_t *>(again);
    // Padding bytes count too, so a record has to be cleared before it is loaded for comparison.
    for (size_t i = 0; i < size; ++i) {
        if (a[i] != b[i]) {
            char detail[96];
            std::snprintf(detail, sizeof detail, "first difference at byte %zu: 0x%02x, then 0x%02x", i, a[i], b[i]);
            fail(target, "the record read back differs from the one saved", detail);
        }
    }
}

void put_file(const char *path, std::string_view bytes)
{
    tarmel_test::write_file(path, std::string(bytes));
}

TARMEL_SHM *status_environment()
{
    // The initialiser runs once per process, and its failures abort, so no caller gets a null
    // segment.
    static TARMEL_SHM *shm = [] {
        require_sandbox();
        tarmel_test::install_fixture("net_config.ini", "/etc/sysconfig/network_config/net_config.ini");
        tarmel_test::install_fixture("netmode_conf.ini", "/etc/sysconfig/network_config/netmode_conf.ini");
        auto *seg = static_cast<TARMEL_SHM *>(tarmel_test::create_segment());
        if (seg == nullptr) {
            fail("environment", "cannot create the shared segment");
        }
        const char *devs[] = {"eth0", "usb0", "eth1"};
        for (int i = 0; i < 3; ++i) {
            TARMEL_IFCONF rec;
            std::memset(&rec, 0, sizeof rec);
            // Section i + 1 fills slot i: section 2 lands in slot 1 as usb0.
            if (tarmel_netconfig_load_netconfig(i + 1, &rec) != 0) {
                fail("environment", "cannot load the fixture's sections");
            }
            std::snprintf(rec.szDevName, sizeof rec.szDevName, "%s", devs[i]);
            seg->asIfConfCurrent[i] = rec;
        }
        return seg;
    }();
    return shm;
}

} // namespace tarmel_fuzz
