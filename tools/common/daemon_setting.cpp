// The client of the daemon's settings.
#include "daemon_setting.hpp"

#include "trial_client.hpp"

namespace toolcommon {

ControlReply ask_daemon_setting(std::string_view name, std::span<const std::string> args, int timeout_ms)
{
    return control_call(setting_request(name, args), timeout_ms);
}

} // namespace toolcommon
