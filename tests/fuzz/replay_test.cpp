// Every fuzz target replays its seed corpus and every kept crash input
// (tests/fuzz/corpus/<target>/, tests/fuzz/regressions/<target>/) through
// the same entry function the fuzz programs run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_target.hpp"
#include "sandbox.hpp"

namespace tarmel_fuzz {
// Test names and messages show the target by name.
void PrintTo(const Target &t, std::ostream *os)
{
    *os << t.name;
}
} // namespace tarmel_fuzz

namespace {

namespace fs = std::filesystem;

std::vector<fs::path> inputs(const std::string &kind, const std::string &target)
{
    std::vector<fs::path> out;
    const fs::path dir = fs::path(TARMEL_FUZZ_DIR) / kind / target;
    if (fs::is_directory(dir)) {
        for (const auto &e : fs::directory_iterator(dir)) {
            if (e.is_regular_file()) {
                out.push_back(e.path());
            }
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::string target_name(const ::testing::TestParamInfo<tarmel_fuzz::Target> &info)
{
    return info.param.name;
}

class FuzzReplay : public ::testing::TestWithParam<tarmel_fuzz::Target> {};

TEST_P(FuzzReplay, SeedsAndKeptCrashInputsRunClean)
{
    const tarmel_fuzz::Target t = GetParam();
    const std::vector<fs::path> seeds = inputs("corpus", t.name);
    EXPECT_FALSE(seeds.empty()) << "no seed corpus for " << t.name;
    std::vector<fs::path> all = seeds;
    for (const fs::path &p : inputs("regressions", t.name)) {
        all.push_back(p);
    }
    for (const fs::path &p : all) {
        SCOPED_TRACE(p.string());
        const std::string bytes = tarmel_test::read_file(p.string());
        EXPECT_EQ(t.entry(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(tarmel_fuzz::targets()), target_name);

} // namespace
