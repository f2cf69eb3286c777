// Event service: every event becomes one JSON line appended to a journal
// file shared by all processes.
//
//   {"category":4,"event":"name","data":"0a1b","pid":123,"time":1700000000}
//
// "data" is the lower-case hex of the data bytes ("" for none); "time" is
// seconds since the epoch. The event name is JSON-escaped: '"' and '\\'
// get a backslash, control bytes and bytes from 0x7f up are written as
// \u00XX (one code point per byte), so every line is plain ASCII JSON.
// The line goes out in one write(2) on an O_APPEND descriptor, so lines of
// concurrent writers never interleave.
#include <fcntl.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "svc_internal.hpp"
#include "tarmelsvc.h"

namespace tarmelsvc {
namespace {

constexpr const char *DEFAULT_JOURNAL = "/run/tarmel/events.jsonl";
constexpr uint32_t DATA_MAX = 64u * 1024u; // larger events are refused
constexpr size_t NAME_MAX_LEN = 1024;       // longer event names are refused
constexpr char HEX_DIGITS[] = "0123456789abcdef";

void append_escaped(std::string &out, std::string_view text)
{
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c >= 0x7f) {
            out += "\\u00";
            out.push_back(HEX_DIGITS[c >> 4]);
            out.push_back(HEX_DIGITS[c & 0x0f]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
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
    std::string line;
    line.reserve(96 + name_len * 6 + static_cast<size_t>(length) * 2);
    char num[64];
    std::snprintf(num, sizeof num, "{\"category\":%d,\"event\":\"", category);
    line += num;
    tarmelsvc::append_escaped(line, std::string_view(event, name_len));
    line += "\",\"data\":\"";
    const auto *bytes = static_cast<const unsigned char *>(data);
    for (uint32_t i = 0; i < length; ++i) {
        line.push_back(tarmelsvc::HEX_DIGITS[bytes[i] >> 4]);
        line.push_back(tarmelsvc::HEX_DIGITS[bytes[i] & 0x0f]);
    }
    std::snprintf(num, sizeof num, "\",\"pid\":%ld,\"time\":%lld}\n", static_cast<long>(::getpid()),
                  static_cast<long long>(::time(nullptr)));
    line += num;

    const char *env = tarmelsvc::path_from_env("TARMEL_EVENT_JOURNAL");
    return tarmelsvc::append_line(env != nullptr ? env : tarmelsvc::DEFAULT_JOURNAL, line) ? 1 : 0;
}
