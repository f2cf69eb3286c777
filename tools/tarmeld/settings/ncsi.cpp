// Settings "ncsi-set IFID CHANNEL safe|plain", "ncsi-test" and
// "ncsi-discover": the NC-SI channel selection, link test and discovery,
// made with the library calls tarmelctl's ncsi set, test and discover make
// (they write netmode_conf.ini and run the NC-SI tool, up to 30 s each).
// The answers carry the library's status code and the shared reasons
// (ncsi_rules.hpp); a discovery answers its channels in the shared form.
#include <string>

#include "args.hpp"
#include "control_protocol.hpp"
#include "ncsi_rules.hpp"
#include "setting.hpp"
#include "status_names.hpp"
#include "tarmel.h"

namespace tarmeld {
namespace {

toolcommon::ControlReply refused(uint32_t code, std::string why)
{
    return {false, code, why.empty() ? toolcommon::status_text(code) : std::move(why)};
}

// "ok " and the line end of a reply.
constexpr size_t REPLY_FRAME = 4;

} // namespace

toolcommon::ControlReply handle_ncsi_set(std::span<const std::string> args, const SettingCaller &)
{
    const std::optional<long> ifid = setting_number(args[0], 1, TARMEL_MAX_IF);
    if (!ifid) {
        return refused(TARMEL_E_INVALID_IFID, toolcommon::ncsi_refusal_reason(TARMEL_E_INVALID_IFID, toolcommon::NcsiOp::Set));
    }
    const toolcommon::FieldRange &ids = toolcommon::NCSI_CHANNEL_ID_RANGE;
    const std::optional<long> ch = setting_number(args[1], ids.lo, ids.hi);
    if (!ch) {
        return refused(TARMEL_E_INVALID_ARG, std::string(ids.what) + " " + toolcommon::range_text(ids) + " expected");
    }
    if (args[2] != "safe" && args[2] != "plain") {
        return refused(TARMEL_E_INVALID_ARG, "'safe' (only a listed channel) or 'plain' expected");
    }
    const bool safe = args[2] == "safe";
    const uint32_t channel = static_cast<uint32_t>(*ch);
    const uint32_t st = safe ? murb_tarmel_setNCSIChannel_safe(static_cast<int32_t>(*ifid), channel)
                             : murb_tarmel_setNCSIChannel(static_cast<int32_t>(*ifid), channel);
    if (st != TARMEL_OK) {
        return refused(st, toolcommon::ncsi_refusal_reason(st, safe ? toolcommon::NcsiOp::SafeSet : toolcommon::NcsiOp::Set,
                                                           static_cast<uint8_t>(channel)));
    }
    return {true, 0,
            "interface " + std::to_string(*ifid) + ": NC-SI channel " +
                toolcommon::ncsi_channel_text(static_cast<uint8_t>(channel)) + " selected"};
}

toolcommon::ControlReply handle_ncsi_test(std::span<const std::string>, const SettingCaller &)
{
    uint8_t passed = 0;
    const uint32_t st = murb_tarmel_testNCSIChannel(&passed);
    if (st != TARMEL_OK) {
        return refused(st, toolcommon::ncsi_refusal_reason(st, toolcommon::NcsiOp::Test));
    }
    return {true, 0, passed == 1 ? toolcommon::NCSI_TEST_PASSED : toolcommon::NCSI_TEST_FAILED};
}

toolcommon::ControlReply handle_ncsi_discover(std::span<const std::string>, const SettingCaller &)
{
    const toolcommon::NcsiChannels found = toolcommon::read_ncsi_channels();
    if (found.status != TARMEL_OK) {
        return refused(found.status, found.why);
    }
    return {true, 0, toolcommon::encode_ncsi_channels(found.list, toolcommon::CONTROL_REPLY_MAX - REPLY_FRAME)};
}

} // namespace tarmeld
