/*
 * Tells whether the running environment offers a facility by trying the facility itself and
 * sorting the outcome. missing() picks the probe for the facility asked about and turns its result
 * into nullptr or the text of the limit. Each result sits in a function-local static, so a probe
 * runs on first demand, at most once per process, and a facility nobody asks about is not tried. A
 * probe that cannot get its socket or child process reports the facility as present, so the test
 * runs and meets the trouble itself.
 */
#include "emulation.hpp"

#include <linux/ethtool.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern char **environ;

namespace tarmel_test {
namespace {

bool ethtool_ioctl_answers()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return true; // nothing to tell: let the test meet it
    }
    struct ethtool_value value = {};
    value.cmd = ETHTOOL_GLINK;
    struct ifreq ifr = {};
    std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", "lo");
    ifr.ifr_data = reinterpret_cast<char *>(&value);
    // Any error but ENOSYS counts as an answer, since it shows that the request was understood.
    // errno is read here because close() may change it.
    bool answers = ::ioctl(fd, SIOCETHTOOL, &ifr) == 0 || errno != ENOSYS;
    ::close(fd);
    return answers;
}

// Tried in a child, so the test process keeps its own setting.
bool subreaper_accepted()
{
    pid_t pid = ::fork();
    if (pid < 0) {
        return true;
    }
    if (pid == 0) {
        // Exit status 1 is kept for EINVAL alone. _exit leaves the stdio buffers and exit handlers
        // copied from the test process untouched.
        _exit(::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0 || errno != EINVAL ? 0 : 1);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child killed by a signal, or a failed wait that leaves status at 0, counts as accepted.
    return !(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

bool spawn_reports_failed_exec()
{
    char path[] = "/nonexistent/tarmel-probe";
    char *argv[] = {path, nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path, nullptr, nullptr, argv, environ) != 0) {
        return true;
    }
    // A return of 0 means a child exists although its program does not, so it is reaped here to
    // leave no zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return false;
}

// A dump of the IPv4 routing rules: answered with rules (a kernel always
// has some) or refused by the emulation.
bool routing_rules_answer()
{
    int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0) {
        return true;
    }
    struct {
        struct nlmsghdr h;
        struct rtgenmsg g;
    } req = {};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = RTM_GETRULE;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.g.rtgen_family = AF_INET;
    // A request that is dropped without a reply ends after two seconds as not answered instead of
    // blocking the test.
    struct timeval tv = {2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    bool answers = false;
    char buf[8192];
    if (::send(fd, &req, sizeof req, 0) == static_cast<ssize_t>(sizeof req)) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        const auto *h = reinterpret_cast<const struct nlmsghdr *>(buf);
        // The length is tested first, as buf holds nothing usable after a failed recv. Only the
        // first message decides: an error or an empty dump has another type.
        answers = n >= static_cast<ssize_t>(sizeof *h) && h->nlmsg_type == RTM_NEWRULE;
    }
    ::close(fd);
    return answers;
}

} // namespace

const char *missing(Facility facility)
{
    switch (facility) {
    case Facility::EthtoolIoctl: {
        static const bool ok = ethtool_ioctl_answers();
        return ok ? nullptr : "user-mode emulation: SIOCETHTOOL is not emulated (ENOSYS)";
    }
    case Facility::ChildSubreaper: {
        static const bool ok = subreaper_accepted();
        return ok ? nullptr : "user-mode emulation: prctl(PR_SET_CHILD_SUBREAPER) gives EINVAL";
    }
    case Facility::RoutingRules: {
        static const bool ok = routing_rules_answer();
        return ok ? nullptr : "user-mode emulation: rtnetlink routing rules are not passed on";
    }
    case Facility::SpawnWaitsForExec: {
        static const bool ok = spawn_reports_failed_exec();
        return ok ? nullptr
                  : "user-mode emulation: posix_spawn returns before the child's exec "
                    "(a program that fails to start reads as a child exiting 127)";
    }
    }
    return nullptr;
}

} // namespace tarmel_test
