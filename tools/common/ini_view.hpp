// An INI file as the library's parser reads it: its sections and values,
// for the tools that show or judge the configuration files.
#pragma once

#include <map>
#include <set>
#include <string>

namespace toolcommon {

inline constexpr const char *NETMODE_CONFIG_FILE = "/etc/sysconfig/network_config/netmode_conf.ini";

// Section names lower-cased, as the parser keeps them.
struct IniView {
    bool loaded = false;
    bool render_failed = false; // loaded, but its text could not be rendered
    std::set<std::string> sections;
    std::map<std::string, std::string> values; // "section:key" -> value
    std::string parse_errors;                  // what the parser printed
};
IniView read_ini(const char *path);

} // namespace toolcommon
