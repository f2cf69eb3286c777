// The last-good copy of an INI file, the refused file kept for inspection,
// and the line reader that names what the INI parser refuses.
#include "files/last_good.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "core/fd.hpp"
#include "core/log.hpp"
#include "core/text.hpp"
#include "files/ini.hpp"
#include "tarmel.h"

namespace tarmel {
namespace {

// iniparser reads a file with fgets into a buffer of this many bytes.
constexpr size_t PARSER_LINE_BUFFER = 1024;
// Refused texts kept at most for one file (the oldest beyond it go).
constexpr size_t KEPT_REFUSED_MAX = 8;

thread_local bool t_from_copy = false;
thread_local bool t_lenient = false;

bool blank(char c) noexcept
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string_view strip(std::string_view s) noexcept
{
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

// What iniparser makes of one (joined, stripped) line: an empty line, a
// comment, a section "[...]", or "key = value" in any of its forms (any
// line with an '=' after at least one other character). Anything else is a
// syntax error.
bool line_parses(std::string_view line) noexcept
{
    if (line.empty() || line.front() == '#' || line.front() == ';') {
        return true;
    }
    if (line.front() == '[' && line.back() == ']') {
        return true;
    }
    const size_t eq = line.find('=');
    return eq != std::string_view::npos && eq > 0;
}

std::string cut_text(std::string_view s)
{
    return std::string(s.substr(0, SYNTAX_LINE_TEXT_MAX));
}

struct PathParts {
    std::string dir;
    std::string base;
};

PathParts split_path(const char *path)
{
    std::string_view p(path);
    size_t slash = p.rfind('/');
    if (slash == std::string_view::npos) {
        return {".", std::string(p)};
    }
    return {std::string(p.substr(0, slash == 0 ? 1 : slash)), std::string(p.substr(slash + 1))};
}

std::string broken_name(const char *path, int attempt)
{
    char stamp[32] = {};
    const time_t now = ::time(nullptr);
    struct tm tm {};
    ::gmtime_r(&now, &tm);
    ::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm);
    std::string name = std::string(path) + BROKEN_SUFFIX + stamp;
    if (attempt > 0) {
        name += "-" + std::to_string(attempt);
    }
    return name;
}

// The kept refused files of path, oldest name first (the names sort by time).
std::vector<std::string> kept_names(const PathParts &parts)
{
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR *)> d(::opendir(parts.dir.c_str()), &::closedir);
    if (!d) {
        return names;
    }
    const std::string prefix = parts.base + BROKEN_SUFFIX;
    while (const struct dirent *e = ::readdir(d.get())) {
        if (std::strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
            names.emplace_back(e->d_name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

std::vector<SyntaxError> syntax_errors(std::string_view text)
{
    std::vector<SyntaxError> out;
    std::string joined; // a line continued with '\' and the lines after it
    size_t lineno = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        const bool has_newline = nl != std::string_view::npos;
        std::string_view physical = text.substr(pos, has_newline ? nl - pos + 1 : std::string_view::npos);
        pos = has_newline ? nl + 1 : text.size();
        ++lineno;
        // fgets hands over at most the rest of the buffer; a longer line
        // ends the parse.
        if (joined.size() + physical.size() > PARSER_LINE_BUFFER - 1 && (has_newline || pos < text.size())) {
            out.push_back({lineno, cut_text(strip(physical)), true});
            return out;
        }
        std::string line = joined + std::string(physical);
        if (line.size() <= 1) {
            continue; // (what fgets gave holds one character at most: skipped)
        }
        while (!line.empty() && (line.back() == '\n' || blank(line.back()))) {
            line.pop_back();
        }
        if (!line.empty() && line.back() == '\\') {
            line.pop_back();
            joined = line;
            continue;
        }
        joined.clear();
        std::string_view stripped = strip(line);
        if (!line_parses(stripped)) {
            out.push_back({lineno, cut_text(stripped), false});
        }
    }
    return out;
}

std::string without_lines(std::string_view text, const std::vector<SyntaxError> &errors)
{
    std::string out;
    out.reserve(text.size());
    size_t lineno = 0;
    size_t pos = 0;
    size_t next = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
        ++lineno;
        while (next < errors.size() && errors[next].line < lineno) {
            ++next;
        }
        const bool drop = next < errors.size() && errors[next].line == lineno;
        if (!drop) {
            out.append(text.substr(pos, end - pos));
        } else if (errors[next].too_long) {
            break; // the parser reads nothing after it
        }
        pos = end;
    }
    return out;
}

std::string last_good_path(const char *path)
{
    return std::string(path) + LAST_GOOD_SUFFIX;
}

void keep_last_good(const char *path, int fd) noexcept
{
    try {
        struct stat file {};
        if (::fstat(fd, &file) != 0) {
            return;
        }
        const std::string copy = last_good_path(path);
        struct stat kept {};
        if (::lstat(copy.c_str(), &kept) == 0 && S_ISREG(kept.st_mode) && kept.st_size == file.st_size &&
            (kept.st_mtim.tv_sec > file.st_mtim.tv_sec ||
             (kept.st_mtim.tv_sec == file.st_mtim.tv_sec && kept.st_mtim.tv_nsec >= file.st_mtim.tv_nsec))) {
            return; // the copy is the file's text or newer
        }
        if (::access(split_path(path).dir.c_str(), W_OK) != 0) {
            return; // a reader that may not write here
        }
        std::string text;
        if (!read_open_file(fd, text)) {
            return;
        }
        // (Under the INI lock: a temporary of the copy is a killed writer's.)
        remove_stale_temporaries(copy.c_str());
        store_last_good(path, text);
    } catch (const std::bad_alloc &) {
        // The copy stays as it was.
    }
}

void store_last_good(const char *path, std::string_view text) noexcept
{
    try {
        const std::string copy = last_good_path(path);
        if (!replace_file_atomically(copy.c_str(), text, 0644, FileMode::KeepOwn)) {
            debug(LOG_FILE, "%s() - cannot write the copy \"%s\" (errno %d)\n", "store_last_good", copy.c_str(),
                  errno);
        }
    } catch (const std::bad_alloc &) {
    }
}

std::optional<std::string> kept_refused(const char *path) noexcept
{
    try {
        struct stat file {};
        if (::lstat(path, &file) != 0 || !S_ISREG(file.st_mode)) {
            return std::nullopt;
        }
        const PathParts parts = split_path(path);
        for (const std::string &name : kept_names(parts)) {
            const std::string full = parts.dir + "/" + name;
            struct stat st {};
            if (::lstat(full.c_str(), &st) == 0 && st.st_ino == file.st_ino && st.st_dev == file.st_dev) {
                return full;
            }
        }
    } catch (const std::bad_alloc &) {
    }
    return std::nullopt;
}

std::optional<std::string> keep_refused(const char *path) noexcept
{
    if (auto kept = kept_refused(path)) {
        return kept;
    }
    try {
        struct stat file {};
        if (::lstat(path, &file) != 0 || !S_ISREG(file.st_mode)) {
            return std::nullopt;
        }
        const PathParts parts = split_path(path);
        std::vector<std::string> old = kept_names(parts);
        for (size_t i = 0; i + KEPT_REFUSED_MAX <= old.size(); ++i) {
            ::unlink((parts.dir + "/" + old[i]).c_str());
        }
        for (int attempt = 0; attempt < 10; ++attempt) {
            std::string name = broken_name(path, attempt);
            if (::link(path, name.c_str()) == 0) {
                debug(LOG_FILE, "%s() - \"%s\" does not parse: kept as \"%s\"\n", "keep_refused", path,
                      name.c_str());
                return name;
            }
            if (errno != EEXIST) {
                return std::nullopt;
            }
        }
    } catch (const std::bad_alloc &) {
    }
    return std::nullopt;
}

UniqueFd open_last_good(const char *path) noexcept
{
    try {
        const std::string copy = last_good_path(path);
        UniqueFd fd(::open(copy.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            static_cast<unsigned long long>(st.st_size) > INI_FILE_MAX) {
            return UniqueFd();
        }
        return fd;
    } catch (const std::bad_alloc &) {
        return UniqueFd();
    }
}

bool loaded_from_copy() noexcept
{
    return t_from_copy;
}

void note_loaded_from_copy(bool from_copy) noexcept
{
    t_from_copy = from_copy;
}

bool lenient_loads() noexcept
{
    return t_lenient;
}

void set_lenient_loads(bool on) noexcept
{
    t_lenient = on;
}

} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t tarmel_ini_file_state(const char *path, TARMEL_INI_STATE *out)
{
    if (path == nullptr || out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    std::memset(out, 0, sizeof *out);
    try {
        std::string text;
        switch (read_untrusted_file(path, text, INI_FILE_MAX)) {
        case FileRead::Missing:
            return TARMEL_OK;
        case FileRead::Ok: {
            std::vector<SyntaxError> errors = syntax_errors(text);
            if (errors.empty()) {
                return TARMEL_OK;
            }
            out->u32Line = static_cast<uint32_t>(errors.front().line);
            out->u32Lines = static_cast<uint32_t>(errors.size());
            copy_text(out->szLine, errors.front().text);
            break;
        }
        case FileRead::NotRegular:
            copy_text(out->szLine, "not a regular file");
            break;
        case FileRead::TooLarge:
            copy_text(out->szLine, "larger than an INI file may be");
            break;
        case FileRead::Foreign:
        case FileRead::Failed:
            copy_text(out->szLine, "cannot be read");
            break;
        }
        out->u8Refused = 1;
        const std::string copy = last_good_path(path);
        struct stat st {};
        if (::lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            out->u8CopyUsed = 1;
            out->s64CopyTime = static_cast<int64_t>(st.st_mtim.tv_sec);
        }
        if (auto kept = kept_refused(path)) {
            copy_text(out->szKept, *kept);
        }
    } catch (const std::bad_alloc &) {
        return TARMEL_E_BUFFER_TOO_SMALL;
    }
    return TARMEL_OK;
}

TARMEL_API void tarmel_ini_set_lenient(int on)
{
    set_lenient_loads(on != 0);
}

} // extern "C"
