// The one client of the settings tarmeld makes on a front end's behalf
// (what writes netmode_conf.ini, the platform store, or runs a tool a
// service running as its own user may not): `setting NAME ARG...` on the
// daemon's control socket (framing: control_protocol.hpp), served to root
// and group CONTROL_GROUP. The daemon judges every argument again with the
// library's checks and answers with the library's status code.
//
//   const std::string args[] = {"1", "0"};            // interface mode 1, no trial
//   toolcommon::ControlReply r = toolcommon::ask_daemon_setting("mode", args);
//   if (!r.ok) { ... r.code, r.text ... }
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "control_protocol.hpp"

namespace toolcommon {

// The daemon makes one setting at a time (some run a tool for up to 30 s)
// and keeps a few waiting: a client waits this long for its answer.
inline constexpr int SETTING_WAIT_MS = 90000;

// A down daemon, a socket this user may not use, a line that cannot be
// framed and no answer in time each give ok=false with a tarmel status
// code (TARMEL_E_IF_NOT_READY, TARMEL_E_PERMISSION_DENIED,
// TARMEL_E_INVALID_ARG) and a text saying which.
ControlReply ask_daemon_setting(std::string_view name, std::span<const std::string> args,
                                int timeout_ms = SETTING_WAIT_MS);

} // namespace toolcommon
