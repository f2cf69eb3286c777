// libFuzzer entry of a fuzz program: the one target linked into it.
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    tarmel_fuzz::require_sandbox();
    if (tarmel_fuzz::targets().size() != 1) {
        std::fprintf(stderr, "a fuzz program links exactly one target\n");
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return tarmel_fuzz::targets().front().entry(data, size);
}
