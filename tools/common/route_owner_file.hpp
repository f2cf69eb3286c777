// Which abstract interface of a net mode owns the default route, as
// netmode_conf.ini keeps it: the one whose route entries
// ("netmode-N_abs-A:route_entry-K", K = 1.. without gaps) hold "default".
// The writer moves that entry and keeps every other entry in its order; it
// saves through the library's locked write-back (the INI lock, the file's
// checksum, the last-good copy), so it runs where the library's internal
// archive is linked (the daemon, which makes the change on a front end's
// behalf).
#pragma once

#include <cstdint>
#include <string>

namespace toolcommon {

inline constexpr int ROUTE_ENTRIES_MAX = 16;
inline constexpr const char *DEFAULT_ROUTE_ENTRY = "default";

// Makes abstract interface abs (1..abs_if_num of net mode netmode) the only
// one of that mode whose entries hold "default" (appended after its
// others). TARMEL_OK (also when it owns it already), TARMEL_E_NOT_FOUND for
// a net mode the file does not describe, TARMEL_E_INVALID_IFID for an
// interface the mode does not have, or the library's save status; *why
// says which.
uint32_t write_default_route_owner(int netmode, int abs, std::string *why);

} // namespace toolcommon
