// The network page as a browser loads it: every file of tools/redfish/web
// together stays under 100 KiB, and index.html keeps its strict CSP.
#include <filesystem>

#include <gtest/gtest.h>

#include "sandbox.hpp"

namespace {

constexpr std::uintmax_t PAGE_LIMIT_BYTES = 100 * 1024;

TEST(NetworkPage, StaysUnder100KiBWithItsStrictPolicy)
{
    const std::filesystem::path web = std::filesystem::path(TARMEL_SOURCE_DIR) / "tools/redfish/web";
    std::uintmax_t total = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(web)) {
        if (e.is_regular_file()) {
            total += e.file_size();
        }
    }
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, PAGE_LIMIT_BYTES) << "the page's files take " << total << " bytes";
    const std::string index = tarmel_test::read_file((web / "index.html").string());
    EXPECT_NE(index.find("default-src 'none'; script-src 'self'; style-src 'self'"), std::string::npos);
    EXPECT_EQ(index.find("<script>"), std::string::npos) << "no inline script";
    EXPECT_EQ(index.find("style=\""), std::string::npos) << "no inline style";
}

} // namespace
