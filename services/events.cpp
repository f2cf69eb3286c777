// Event service: every event becomes one JSON line appended to a journal
// file shared by all processes.
//
//   {"category":4,"event":"name","data":"0a1b","pid":123,"time":1700000000}
//
// "data" is the lower-case hex of the data bytes ("" for none); "time" is
// seconds since the epoch. The line is written by nlohmann-json (the
// project's one JSON library) as plain ASCII: each byte of the event name
// stands for one code point (U+0000..U+00FF), so '"' and '\\' get a
// backslash, control bytes are escaped (\n, \t, ... or \u00XX) and bytes
// from 0x7f up are written as \u00XX.
// The line goes out in one write(2) on an O_APPEND descriptor, so lines of
// concurrent writers never interleave.
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <string>

#include <nlohmann/json.hpp>

#include "svc_internal.hpp"
#include "tarmelsvc.h"

namespace tarmelsvc {
namespace {

constexpr const char *DEFAULT_JOURNAL = "/run/tarmel/events.jsonl";
constexpr uint32_t DATA_MAX = 64u * 1024u; // larger events are refused
constexpr size_t NAME_MAX_LEN = 1024;       // longer event names are refused
constexpr char HEX_DIGITS[] = "0123456789abcdef";

// Each byte one code point (U+0000..U+00FF), in UTF-8: any name, also one
// that is not UTF-8 itself, is a string nlohmann-json writes.
std::string code_points_of(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xc0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
        }
    }
    return out;
}

std::string hex_of(const unsigned char *bytes, uint32_t length)
{
    std::string out;
    out.reserve(static_cast<size_t>(length) * 2);
    for (uint32_t i = 0; i < length; ++i) {
        out.push_back(HEX_DIGITS[bytes[i] >> 4]);
        out.push_back(HEX_DIGITS[bytes[i] & 0x0f]);
    }
    return out;
}

bool append_line(const std::string &path, const std::string &line)
{
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && !make_dirs(path.substr(0, slash), 0755)) {
        return false;
    }
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        return false;
    }
    for (;;) {
        ssize_t n = ::write(fd.get(), line.data(), line.size());
        if (n < 0 && errno == EINTR) {
            continue; // nothing was written
        }
        // A short write (disk full) leaves a cut line; it is reported as a failure.
        return n == static_cast<ssize_t>(line.size());
    }
}

} // namespace
} // namespace tarmelsvc

extern "C" int qav_event_type_occurred(int category, const char *event, uint32_t length, const void *data)
{
    if (event == nullptr || event[0] == '\0' || (data == nullptr && length > 0) || length > tarmelsvc::DATA_MAX) {
        return 0;
    }
    size_t name_len = ::strnlen(event, tarmelsvc::NAME_MAX_LEN + 1);
    if (name_len > tarmelsvc::NAME_MAX_LEN) {
        return 0;
    }
    try {
        nlohmann::ordered_json j;
        j["category"] = category;
        j["event"] = tarmelsvc::code_points_of(std::string_view(event, name_len));
        j["data"] = tarmelsvc::hex_of(static_cast<const unsigned char *>(data), length);
        j["pid"] = static_cast<long>(::getpid());
        j["time"] = static_cast<long long>(::time(nullptr));
        const std::string line = j.dump(-1, ' ', true, nlohmann::ordered_json::error_handler_t::replace) + "\n";
        const char *env = tarmelsvc::path_from_env("TARMEL_EVENT_JOURNAL");
        return tarmelsvc::append_line(env != nullptr ? env : tarmelsvc::DEFAULT_JOURNAL, line) ? 1 : 0;
    } catch (const std::exception &) {
        return 0; // (out of memory): no line
    }
}
