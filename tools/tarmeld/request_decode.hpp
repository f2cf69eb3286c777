// Reading what peers hand to the daemon, without side effects: the messages
// on /tmp/tarmel_sock and the change requests left in the segment. Every
// byte here comes from another process and is judged before use.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "record_judge.hpp"
#include "tarmel.h"

namespace tarmeld {

inline constexpr std::string_view NETCHANGE_NAME = "event_netlib_netchange_request"; // 30 bytes
inline constexpr std::string_view SETMODE_NAME = "event_netlib_set_netmode";         // 24 bytes
inline constexpr size_t CHANGE_PAYLOAD_SIZE = 133; // codes[5] + tag[128]
inline constexpr size_t TAG_FIELD_SIZE = 128;
// The longest message: name and change payload.
inline constexpr size_t MESSAGE_MAX = 30 + CHANGE_PAYLOAD_SIZE;

struct Message {
    enum class Kind { NetChange, SetNetmode };
    Kind kind = Kind::NetChange;
    // NetChange: codes[0] the global request, codes[1..4] the interfaces
    // (0 none, 1 user, 4 dynamic; other values count as a request too).
    uint8_t codes[5] = {};
    // SetNetmode: the net mode asked for.
    uint8_t netmode = 0;
    // The requester tag up to its terminator, at most 127 bytes, raw.
    std::string tag;
    // Who sent it (SO_PEERCRED), and whether the daemon takes changes from
    // that peer (peer_access.hpp); set by the socket, not by decoding.
    pid_t peer_pid = 0;
    uid_t peer_uid = static_cast<uid_t>(-1);
    bool admitted = false;
};

// Decodes the first message in bytes. Returns it with *consumed set to its
// length; or std::nullopt with *consumed == 0 when bytes are the start of a
// message that is not complete yet; or std::nullopt with *consumed > 0 when
// bytes can not start any message (the sender is to be dropped).
std::optional<Message> decode_message(std::span<const uint8_t> bytes, size_t *consumed);

// The tag of a message as it may appear in a log line.
std::string loggable_tag(const Message &m);

// A section that loads is applicable only when it passes the request check
// as a whole (judge_loaded_section with the daemon's check). 0, or the code
// of the first fault.
uint32_t check_loaded_section(int abs_id, const TARMEL_IFCONF &loaded);

// Merges a pending interface request onto the record in force and checks
// the merged record as a whole (the library's request check on every value
// it holds, plus the daemon's own limits). Returns 0 and the result in
// *merged, or the code of the first fault (then *merged is left alone).
// Touches nothing but *merged; the library's check may read the segment.
uint32_t validate_interface_request(int abs_id, const TARMEL_IFCONF &in_force, const TARMEL_IFCONF &pending,
                                    const uint8_t defmac[6], TARMEL_IFCONF *merged);

// The same for the global record.
uint32_t validate_global_request(const TARMEL_GLBCONF &in_force, const TARMEL_GLBCONF &pending,
                                 TARMEL_GLBCONF *merged);

} // namespace tarmeld
