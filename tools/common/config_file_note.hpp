// What every front end says about a configuration file that the INI parser
// refuses: which line, and that the last text that loaded is used instead.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace toolcommon {

// "net_config.ini line 345 does not parse ("garbage line"): using the copy
// of 2027-01-04 02:16:55 UTC; the refused file is kept as PATH", or with no
// copy "...: no last-good copy, loads fail until the file is mended";
// nullopt when the file at path loads (or is missing).
std::optional<std::string> refused_file_text(const char *path);
// The same for both configuration files, in their order.
std::vector<std::string> refused_config_texts();

} // namespace toolcommon
