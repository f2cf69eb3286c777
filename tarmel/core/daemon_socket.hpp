// Announcements to the network configuration daemon on /tmp/tarmel_sock:
// a fixed-width event name followed by its message, as raw bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tarmel {

inline constexpr const char *DAEMON_SOCKET_PATH = "/tmp/tarmel_sock";
inline constexpr std::string_view EVENT_NETCHANGE_REQUEST = "event_netlib_netchange_request"; // 30 bytes
inline constexpr std::string_view EVENT_SET_NETMODE = "event_netlib_set_netmode";
inline constexpr size_t CHANGE_MESSAGE_SIZE = 133;

// Connect, send name then message, close. Failures are logged at level
// 0x10 with fn first ("%s - failed to create socket\n", "%s - failed to
// connect socket\n") and otherwise ignored: the request stays pending in
// the segment. Never raises SIGPIPE.
void announce_to_daemon(const char *fn, std::string_view event_name, std::span<const uint8_t> message) noexcept;

} // namespace tarmel
