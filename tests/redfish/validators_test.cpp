// The DMTF Redfish Service Validator and Redfish Protocol Validator against
// the service beside a real tarmeld: nothing may fail and nothing may warn.
// They come from ../shared/redfish/validators beside the source tree (with
// the DMTF CSDL in ../shared/redfish/csdl); without them the test skips.
#include <regex>

#include "redfish_fixture.hpp"

namespace tarmel_test {
namespace {

struct Counts {
    int pass = -1, warn = -1, fail = -1;
};

// "service-validator: PASS=1 WARN=2 FAIL=3 ..." (one validator's part of
// the summary line).
Counts counts_of(const std::string &line, const std::string &who)
{
    std::smatch m;
    std::regex re(who + R"(: PASS=(\d+) WARN=(\d+) FAIL=(\d+))");
    Counts c;
    if (std::regex_search(line, m, re)) {
        c.pass = std::stoi(m[1]);
        c.warn = std::stoi(m[2]);
        c.fail = std::stoi(m[3]);
    }
    return c;
}

TEST_F(RedfishTest, DmtfValidatorsFindNoFailureAndNoWarning)
{
    const std::string shared = std::string(TARMEL_SOURCE_DIR) + "/../shared/redfish";
    const std::string script = shared + "/validators/run-validators.sh";
    if (!file_exists(script) || !file_exists(shared + "/csdl/ServiceRoot_v1.xml")) {
        GTEST_SKIP() << "no DMTF validators and CSDL in " << shared
                     << " (validators/run-validators.sh, csdl/): the service is not validated here";
    }
    settle();
    // eth0 is NC-SI in the mode in force: its channels found are validated too.
    install_fixture("ncsi/ncsistate_basic", "/tmp/ncsistate");
    // TARMEL_VALIDATOR_REPORTS keeps the reports (HTML, JSON) in that folder.
    const char *keep = std::getenv("TARMEL_VALIDATOR_REPORTS");
    const std::string reports = keep != nullptr && *keep == '/' ? std::string(keep) : std::string("/tmp/validators");
    std::string out;
    int rc = run("REPORT_DIR='" + reports + "' /bin/bash " + script + " https://127.0.0.1:" +
                     std::to_string(REDFISH_PORT) + " alice Admin-pw-1 2>&1",
                 &out);
    Counts service = counts_of(out, "service-validator");
    Counts protocol = counts_of(out, "protocol-validator");
    ASSERT_GE(service.pass, 0) << out;
    ASSERT_GE(protocol.pass, 0) << out;
    EXPECT_GT(service.pass, 0) << out;
    EXPECT_GT(protocol.pass, 0) << out;
    EXPECT_EQ(service.fail + service.warn + protocol.fail + protocol.warn, 0)
        << out << "\nservice validator:\n"
        << read_file(reports + "/service/console.txt").substr(0, 20000) << "\nprotocol validator:\n"
        << read_file(reports + "/protocol/console.txt").substr(0, 20000);
    EXPECT_EQ(rc, 0) << out;
}

} // namespace
} // namespace tarmel_test
