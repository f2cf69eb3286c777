// An INI file as the library's parser reads it, for the tools that show or
// judge the configuration files without a second parser.
#pragma once

#include <map>
#include <set>
#include <string>

namespace toolcommon {

// Section names lower-cased, as the library's parser gives them.
struct IniView {
    bool loaded = false;
    bool render_failed = false; // loaded, but its text could not be rendered
    std::set<std::string> sections;
    std::map<std::string, std::string> values; // "section:key" -> value
    std::string parse_errors;                  // what the parser printed
};
IniView read_ini(const char *path);

} // namespace toolcommon
