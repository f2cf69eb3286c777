// Probes for what user-mode emulation (qemu-user running the cross-built
// suite on the build machine) does not provide. Each probe tries the thing
// itself in the running process; on a real kernel and C library every one
// of them is present and nothing is skipped.
#pragma once

namespace tarmel_test {

enum class Facility {
    EthtoolIoctl,      // SIOCETHTOOL answers (qemu-user: ENOSYS)
    ChildSubreaper,    // prctl(PR_SET_CHILD_SUBREAPER) is accepted (qemu-user: EINVAL)
    SpawnWaitsForExec, // posix_spawn returns after the child's exec and reports
                       // an exec that failed (qemu-user runs vfork as fork: a
                       // failed exec reads as a started child that exits 127)
    RoutingRules,      // rtnetlink routing rules (RTM_GETRULE) are passed on
                       // (qemu-user translates links, addresses and routes only)
};

// nullptr when the running environment offers the facility, otherwise the
// name of the limit (for the skip message). Probed once per process.
const char *missing(Facility facility);

} // namespace tarmel_test

// Skips the rest of the test where the environment lacks the facility.
#define TARMEL_SKIP_WITHOUT(facility)                                                     \
    do {                                                                                  \
        if (const char *tarmel_limit_ = ::tarmel_test::missing(::tarmel_test::facility)) \
            GTEST_SKIP() << tarmel_limit_;                                                \
    } while (0)
