// NC-SI operations made by tarmeld on the caller's behalf (see
// ncsi_client.hpp; the daemon's side: tools/tarmeld/settings/ncsi.cpp).
#include "ncsi_client.hpp"

#include "daemon_setting.hpp"
#include "ncsi_rules.hpp"

namespace toolcommon {
namespace {

// Code and reason are filled only on failure, so a finished operation has code 0 and an empty why.
// The result fields of a test or discovery are left for the caller to fill.
NcsiAnswer answer_of(const ControlReply &r)
{
    NcsiAnswer a;
    a.done = r.ok;
    a.code = r.ok ? 0 : r.code;
    a.why = r.ok ? std::string() : r.text;
    return a;
}

} // namespace

NcsiAnswer ncsi_select(uint8_t ifid, uint8_t channel, bool safe)
{
    const std::string args[] = {std::to_string(ifid), std::to_string(channel), safe ? "safe" : "plain"};
    return answer_of(ask_daemon_setting("ncsi-set", args));
}

NcsiAnswer ncsi_test_link()
{
    const ControlReply r = ask_daemon_setting("ncsi-test", {});
    NcsiAnswer a = answer_of(r);
    // An accepted request with an unexpected text becomes a failure, so that it is not mistaken
    // for a link test that ran and did not pass.
    if (r.ok && r.text != NCSI_TEST_PASSED && r.text != NCSI_TEST_FAILED) {
        return answer_of({false, TARMEL_E_INVALID_ARG, "the network daemon's answer was not understood: " + r.text});
    }
    a.passed = r.ok && r.text == NCSI_TEST_PASSED;
    return a;
}

NcsiAnswer ncsi_discover()
{
    const ControlReply r = ask_daemon_setting("ncsi-discover", {});
    NcsiAnswer a = answer_of(r);
    // The failure is built as a fresh answer, which drops channels already decoded before the bad
    // entry.
    if (r.ok && !decode_ncsi_channels(r.text, a.channels, a.total)) {
        return answer_of({false, TARMEL_E_INVALID_ARG, "the network daemon's answer was not understood: " + r.text});
    }
    return a;
}

} // namespace toolcommon
