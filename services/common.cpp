// Helpers shared by the platform service files.
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <strings.h>

#include "svc_internal.hpp"

namespace tarmelsvc {

// Succeeds at once if the directory is there, and fails if the path names something else. The mode
// applies only to components created here, less the umask.
bool make_dirs(const std::string &dir, mode_t mode) noexcept
{
    if (dir.empty()) {
        return false;
    }
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    // Walk the path, creating each missing component.
    std::string part;
    part.reserve(dir.size());
    for (size_t i = 0; i <= dir.size(); ++i) {
        // For "/run/tarmel" the prefix is empty at i = 0, "/run" at i = 4 and the full path at i =
        // 11, the extra pass past the last byte.
        if (i == dir.size() || dir[i] == '/') {
            if (!part.empty() && part != "/") {
                // EEXIST covers parents already present and a process creating the same one
                // concurrently.
                if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) {
                    return false;
                }
            }
        }
        if (i < dir.size()) {
            part.push_back(dir[i]);
        }
    }
    // EEXIST is also given for a plain file, so only this check proves a directory exists.
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

const char *path_from_env(const char *name) noexcept
{
    // secure_getenv gives null in set-user-ID processes, so callers then use their defaults.
    const char *v = ::secure_getenv(name);
    return (v != nullptr && v[0] != '\0') ? v : nullptr;
}

namespace {

bool is_blank(char c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view trim(std::string_view t) noexcept
{
    while (!t.empty() && is_blank(t.front())) {
        t.remove_prefix(1);
    }
    while (!t.empty() && is_blank(t.back())) {
        t.remove_suffix(1);
    }
    return t;
}

} // namespace

std::optional<int64_t> parse_integer(std::string_view text, int64_t min, int64_t max) noexcept
{
    std::string_view t = trim(text);
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        // from_chars takes '-' but not '+'; without this test "+-5" would parse as -5.
        if (!t.empty() && t.front() == '-') {
            return std::nullopt;
        }
    }
    if (t.empty()) {
        return std::nullopt;
    }
    int64_t v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v, 10);
    // "12x" stops at 'x', before the end, and is refused; overflow sets ec.
    if (ec != std::errc() || end != t.data() + t.size() || v < min || v > max) {
        return std::nullopt;
    }
    return v;
}

std::optional<bool> parse_bool(std::string_view text) noexcept
{
    std::string_view t = trim(text);
    auto is = [t](const char *word) {
        // Equal lengths are required first, so "n" cannot match "no" as a prefix.
        return t.size() == std::char_traits<char>::length(word) && ::strncasecmp(t.data(), word, t.size()) == 0;
    };
    if (t == "0" || is("false") || is("no")) {
        return false;
    }
    if (t == "1" || is("true") || is("yes")) {
        return true;
    }
    return std::nullopt;
}

} // namespace tarmelsvc
