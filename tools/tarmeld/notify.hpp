// Telling the service manager how the daemon is doing (sd_notify): READY=1
// once the configuration is applied, STATUS= lines for what it does,
// STOPPING=1 on the way out. Outside systemd (no NOTIFY_SOCKET) nothing is sent.
#pragma once

#include <string>

namespace tarmeld {

void notify_status(const std::string &status);
void notify_ready(const std::string &status);
void notify_stopping(const std::string &status);

} // namespace tarmeld
