// Escaping of texts that come from other processes (requester tags, record
// texts) before they reach a log line or a JSON document (the daemon's
// status file, tarmelctl --json), so that no peer can forge lines or break
// the document's syntax.
#pragma once

#include <string>
#include <string_view>

namespace toolcommon {

// For log lines: printable ASCII stays, backslash becomes "\\", every other
// byte (control characters, newlines, bytes from 0x7f) becomes "\xNN".
std::string escape_for_log(std::string_view text);

// For JSON strings: '"' and '\\' escaped, control characters and bytes from
// 0x7f as "\u00XX" (the file stays valid JSON whatever the bytes are).
std::string escape_for_json(std::string_view text);

} // namespace toolcommon
