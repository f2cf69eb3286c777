// Work scripts under /tmp and the NC-SI tool. The scripts are fixed texts
// written by this library; they are created fresh every time and run from
// an argument vector, never through a command line.
#include <sys/stat.h>

#include <string>

#include "core/process.hpp"
#include "ncsi/ncsi.hpp"

namespace tarmel::ncsi {
namespace {

constexpr mode_t SCRIPT_MODE = 0700;

RunOptions quiet_limited() noexcept
{
    RunOptions o;
    o.capture_stdout = true; // read and dropped: the caller's output stays clean
    o.quiet_stderr = true;
    o.max_output = 4096;
    o.timeout_s = SCRIPT_TIMEOUT_S;
    return o;
}

} // namespace

bool WorkScript::create(const char *path, std::string_view text) noexcept
{
    path_ = nullptr;
    fd_.reset();
    // The directory of a script must not let another user swap the file
    // between its creation and its run.
    if (path == nullptr || !directory_is_private(path)) {
        return false;
    }
    UniqueFd fd = create_fresh_file(path, SCRIPT_MODE);
    if (!fd || !write_all(fd.get(), text)) {
        return false;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return false;
    }
    // The descriptor stays open until the run so that the inode cannot be
    // reused by another file in between.
    path_ = path;
    dev_ = st.st_dev;
    ino_ = st.st_ino;
    fd_ = std::move(fd);
    return true;
}

bool WorkScript::run() noexcept
{
    if (path_ == nullptr || !fd_) {
        return false;
    }
    struct stat st {};
    if (::lstat(path_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != dev_ || st.st_ino != ino_) {
        return false;
    }
    try {
        RunResult r = run_program({SHELL_PATH, path_}, quiet_limited());
        return r.status >= 0 || r.signalled || r.timed_out;
    } catch (...) {
        return false;
    }
}

void run_tool(std::string_view argument) noexcept
{
    try {
        (void)run_program({TOOL_PATH, std::string(argument)}, quiet_limited());
    } catch (...) {
    }
}

} // namespace tarmel::ncsi
