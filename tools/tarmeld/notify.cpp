#include "notify.hpp"

#ifdef TARMELD_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include "escape.hpp"

namespace tarmeld {
namespace {

void send(const std::string &lines)
{
#ifdef TARMELD_HAVE_SYSTEMD
    sd_notify(0, lines.c_str());
#else
    (void)lines;
#endif
}

// One line: a status text never adds assignments of its own.
std::string line(const std::string &status)
{
    return "STATUS=" + toolcommon::escape_for_log(status);
}

} // namespace

void notify_status(const std::string &status)
{
    send(line(status));
}

void notify_ready(const std::string &status)
{
    send("READY=1\n" + line(status));
}

void notify_stopping(const std::string &status)
{
    send("STOPPING=1\n" + line(status));
}

} // namespace tarmeld
