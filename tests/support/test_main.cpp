// Test entry point: refuses to run outside the sandbox, so that a test
// started by hand can never touch the host's /tmp, /etc, /run, /var or IPC.
#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

int main(int argc, char **argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    }
    ::testing::InitGoogleTest(&argc, argv);
    const char *inside = std::getenv("TARMEL_SANDBOX");
    if (inside == nullptr || std::string(inside) != "1") {
        // Listing tests is harmless; running them is not.
        if (listing) {
            return RUN_ALL_TESTS();
        }
        std::fprintf(stderr, "run the tests through tests/sandbox/run.sh (ctest does)\n");
        return 77;
    }
    return RUN_ALL_TESTS();
}
