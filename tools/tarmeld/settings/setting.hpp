// The settings tarmeld makes on a front end's behalf: what a service
// running as its own user may not write or run itself (netmode_conf.ini,
// the platform store, tools that need root). Each concern is one file here
// with one handler; table.cpp lists them. A handler runs on the settings
// worker (runner.hpp), off the daemon's event loop, one at a time: it may
// take seconds, and it calls the library as any of its callers does. It
// judges every argument with the library's own checks before any change
// and answers with the library's status code.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "control_protocol.hpp"

namespace tarmeld {

// Who asked: the control socket's peer (SO_PEERCRED) and the name of its
// program (/proc comm), for the log and as the requester of what the
// setting changes.
class LoopTasks;

struct SettingCaller {
    uid_t uid = static_cast<uid_t>(-1);
    pid_t pid = 0;
    std::string tag;
    // What only the daemon's event loop may do, by name (loop_tasks.hpp).
    LoopTasks *loop = nullptr;
};

using SettingHandler = toolcommon::ControlReply (*)(std::span<const std::string> args, const SettingCaller &who);

struct SettingEntry {
    const char *name;
    size_t min_args;
    size_t max_args; // at most toolcommon::SETTING_ARGS_MAX
    SettingHandler handler;
    const char *usage; // the arguments, for a refusal: "IFMODE [TRIAL_SECONDS]"
};

std::span<const SettingEntry> setting_table();
const SettingEntry *find_setting(std::string_view name);

// The handlers, one per file of this directory.
toolcommon::ControlReply handle_mode(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_service(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_route_owner(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_pfw_set(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_pfw_clear(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_pfw_service(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_usb_address_type(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_ncsi_set(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_ncsi_test(std::span<const std::string> args, const SettingCaller &who);
toolcommon::ControlReply handle_ncsi_discover(std::span<const std::string> args, const SettingCaller &who);

} // namespace tarmeld
