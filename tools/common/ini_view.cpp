#include "ini_view.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "stream_capture.hpp"
#include "tarmel.h"

namespace toolcommon {
namespace {

// The library parses the descriptor it checked, through /proc/self/fd/N:
// the parser's messages name the file by its path again.
std::string named_file(std::string text, const char *path)
{
    static constexpr std::string_view FD_PATH = "/proc/self/fd/";
    for (size_t at = 0; (at = text.find(FD_PATH, at)) != std::string::npos;) {
        size_t end = at + FD_PATH.size();
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        if (end == at + FD_PATH.size()) {
            at = end;
            continue;
        }
        text.replace(at, end - at, path);
        at += std::strlen(path);
    }
    return text;
}

} // namespace

IniView read_ini(const char *path)
{
    IniView v;
    dictionary *d;
    {
        // iniparser reports syntax errors on standard error.
        StreamCapture err(2);
        d = tarmel_iniparser_load(path);
        v.parse_errors = named_file(err.text(), path);
    }
    if (d == nullptr) {
        return v;
    }
    uint32_t length = 0;
    char *text = tarmel_ini2buf(d, &length);
    tarmel_iniparser_freedict(d); // before any loader takes the INI lock again
    if (text == nullptr) {
        v.render_failed = true;
        return v;
    }
    std::string body(text, length);
    std::free(text);
    v.loaded = true;
    // The rendered text: "[section]" lines, each followed by "key = value" lines.
    std::string section;
    size_t start = 0;
    while (start < body.size()) {
        size_t nl = body.find('\n', start);
        std::string line = body.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        start = nl == std::string::npos ? body.size() : nl + 1;
        if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            v.sections.insert(section);
            continue;
        }
        size_t eq = line.find(" = ");
        if (eq != std::string::npos) {
            v.values[section.empty() ? line.substr(0, eq) : section + ":" + line.substr(0, eq)] = line.substr(eq + 3);
        }
    }
    return v;
}

} // namespace toolcommon
