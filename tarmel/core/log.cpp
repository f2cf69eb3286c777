// The shared diagnostic log: one line per message, appended by every process
// that links the library, with a single rotation to network.old.log.
#include "core/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "core/fd.hpp"
#include "core/log_format.hpp"
#include "core/text.hpp"

extern "C" {
TARMEL_API uint8_t g_bTrace = 0;
}

namespace tarmel {
namespace {

constexpr size_t MESSAGE_MAX = 1024;
constexpr size_t NAME_MAX_READ = 256; // of /proc/PID/cmdline

void time_stamp(std::span<char> out)
{
    struct timeval tv {};
    struct timezone tz {};
    std::time_t now = std::time(nullptr);
    struct tm utc {};
    gmtime_r(&now, &utc);
    gettimeofday(&tv, &tz);
    int west = tz.tz_minuteswest;
    int mag = std::abs(west);
    format_to(out, "%04d-%02d-%02dT%02d:%02d:%02d.%06lld%c%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1,
              utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<long long>(tv.tv_usec),
              west < 0 ? '-' : '+', mag / 60, mag % 60);
}

std::string read_process_name()
{
    std::array<char, 64> path{};
    format_to(path, "/proc/%d/cmdline", static_cast<int>(::getpid()));
    UniqueFd fd(::open(path.data(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return {};
    }
    std::array<char, NAME_MAX_READ> buf{};
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n <= 0) {
        return {};
    }
    return std::string(field_text(std::span<const char>(buf.data(), static_cast<size_t>(n))));
}

// The first word of the command line, read once per process: a child of
// fork() has the same command line, and exec starts a new image.
const std::string &process_name()
{
    static const std::string name = read_process_name();
    return name;
}

// The generation is full: it becomes the old log (replacing the one
// before), unless another writer has rotated it already; the path must
// still name the file this writer holds (device and inode).
void rotate(const struct stat &held)
{
    struct stat now {};
    if (::lstat(LOG_PATH, &now) != 0 || now.st_dev != held.st_dev || now.st_ino != held.st_ino) {
        return;
    }
    ::rename(LOG_PATH, LOG_OLD_PATH);
}

// One open, one write, one close per line; no descriptor is kept between
// lines, so a caller that closes every descriptor and opens its own files
// on the same numbers can never receive a line.
void write_line(uint32_t level, const char *message)
{
    std::array<char, 128> stamp{};
    time_stamp(stamp);
    // The log directory and file are reachable by every local process: a
    // FIFO there must not block a writer, a symlink must not redirect its
    // lines, and a directory another user owns gets no lines at all.
    if (!directory_is_private(LOG_PATH)) {
        return;
    }
    // Created as an "a+" stream would create it (0666 less the umask): every
    // process that links the library appends to this one file.
    UniqueFd fd(::open(LOG_PATH, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return;
    }
    std::string line = format("%s 0x%02X %s: %s", stamp.data(), level, process_name().c_str(), message);
    if (!write_all(fd.get(), line)) {
        return;
    }
    // The line that fills the generation is its last one.
    if (st.st_size + static_cast<off_t>(line.size()) >= static_cast<off_t>(LOG_ROTATE_AT)) {
        rotate(st);
    }
}

} // namespace
} // namespace tarmel

extern "C" {

TARMEL_API uint32_t debug(uint32_t level, const char *format, ...)
{
    if ((level & 0xDF) == 0 || format == nullptr) {
        return 0;
    }
    std::array<char, tarmel::MESSAGE_MAX> message{};
    va_list ap;
    va_start(ap, format);
    tarmel::format_escaped(message, format, ap);
    va_end(ap);
    tarmel::write_line(level, message.data());
    return 0;
}

TARMEL_API void logTARMELTrace(int32_t level, const char *format, ...)
{
    if (g_bTrace == 0 || format == nullptr) {
        return;
    }
    // The trace message is escaped here, by its own format; the line is
    // then written as it stands.
    std::array<char, tarmel::MESSAGE_MAX> message{};
    const char *prefix = level == 3 ? "WARNING" : level == 4 ? "ERROR" : "";
    size_t at = tarmel::format_to(message, "%s ", prefix);
    va_list ap;
    va_start(ap, format);
    tarmel::format_escaped(std::span<char>(message).subspan(at), format, ap);
    va_end(ap);
    tarmel::write_line(0x10, message.data());
}

TARMEL_API void link_record(int32_t ifIndex, uint32_t linkUp)
{
    static uint32_t states[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
    if (ifIndex < 0 || ifIndex > 3) {
        return;
    }
    uint32_t &known = states[ifIndex];
    auto word = [](uint32_t v) { return v != 0 ? "up" : "down"; };
    if (known == 0xFFFFFFFFu) {
        debug(0x10, "if%d link state is %s\n", ifIndex, word(linkUp));
        known = linkUp;
    } else if (known != linkUp) {
        debug(0x10, "if%d link state change from %s to %s\n", ifIndex, word(known), word(linkUp));
        known = linkUp;
    }
}

} // extern "C"
