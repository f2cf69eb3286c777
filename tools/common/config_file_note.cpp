/*
 * Turns the INI parser's record of a refused file into one sentence for people to read.
 * refused_file_text asks for the state of one path and builds the sentence from it piece by piece;
 * refused_config_texts does so for both configuration files and keeps what it gets. No refused
 * file gives an empty list.
 */
#include "config_file_note.hpp"

#include <ctime>
#include <string_view>

#include "files/ini.hpp"
#include "tarmel.h"

namespace toolcommon {
namespace {

constexpr const char *CONFIG_FILES[] = {tarmel::NET_CONFIG_PATH, tarmel::NETMODE_CONFIG_PATH};

std::string utc_text(long long seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm {};
    gmtime_r(&t, &tm);
    char buf[40] = {};
    strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

} // namespace

// A state that cannot be read gives nullopt too, just like a good file.
std::optional<std::string> refused_file_text(const char *path)
{
    TARMEL_INI_STATE st{};
    if (tarmel_ini_file_state(path, &st) != TARMEL_OK || st.u8Refused == 0) {
        return std::nullopt;
    }
    std::string_view p(path);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is kept.
    std::string text(p.substr(p.rfind('/') + 1));
    if (st.u32Line != 0) {
        text += " line " + std::to_string(st.u32Line) + " does not parse (\"" + std::string(st.szLine) + "\")";
    } else {
        text += " is " + std::string(st.szLine);
    }
    if (st.u8CopyUsed != 0) {
        text += ": using the copy of " + utc_text(st.s64CopyTime);
        if (st.szKept[0] != '\0') {
            text += "; the refused file is kept as " + std::string(st.szKept);
        }
        text += "; the next change writes a good file";
    } else {
        text += ": no last-good copy, loads fail until the file is mended";
    }
    return text;
}

std::vector<std::string> refused_config_texts()
{
    std::vector<std::string> out;
    for (const char *path : CONFIG_FILES) {
        if (std::optional<std::string> t = refused_file_text(path)) {
            out.push_back(*t);
        }
    }
    return out;
}

} // namespace toolcommon
