// Escaping of texts that come from other processes (requester tags, record
// texts) before they reach a log line, so that no peer can forge lines. (In
// JSON documents nlohmann-json escapes them: json_text.hpp.)
#pragma once

#include <string>
#include <string_view>

namespace toolcommon {

// For log lines: printable ASCII stays, backslash becomes "\\", every other
// byte (control characters, newlines, bytes from 0x7f) becomes "\xNN".
std::string escape_for_log(std::string_view text);

} // namespace toolcommon
