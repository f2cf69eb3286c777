// tarmeld - network configuration daemon for the tarmel library.
//   tarmeld [--foreground] | --version | --help
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "background.hpp"
#include "manager.hpp"
#include "lease_hook.hpp"
#include "own_paths.hpp"
#include "status_file.hpp"
#include "version.hpp"

namespace {

void usage(FILE *out, const char *prog)
{
    std::fprintf(out,
                 "usage: %s [--foreground]\n"
                 "  -f, --foreground  stay in the foreground and log to stderr as well (else the\n"
                 "                    command returns once the daemon is ready)\n"
                 "  -h, --help        show this help\n"
                 "  --version         show the version\n"
                 "Serves the network configuration of the tarmel library: takes change requests\n"
                 "from the shared segment and %s, applies and saves them, and reports its\n"
                 "state and the outcome of each request in %s.\n",
                 prog, tarmeld::SOCKET_PATH, tarmeld::STATUS_PATH);
}

} // namespace

int main(int argc, char **argv)
{
    // Run by a DHCP client as its script: hand the lease over and leave.
    const char *base = std::strrchr(argv[0], '/');
    if (std::strcmp(base != nullptr ? base + 1 : argv[0], tarmeld::DHCP_HOOK_NAME) == 0) {
        if (argc == 2) {
            return tarmeld::run_dhcp_hook(argv[1]); // udhcpc: the event
        }
        return argc == 1 ? tarmeld::run_dhcp6_hook() : 2; // dhclient: all in the environment
    }
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--foreground") == 0 || std::strcmp(argv[i], "-f") == 0) {
            foreground = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout, argv[0]);
            return 0;
        } else if (std::strcmp(argv[i], "--version") == 0) {
            return toolcommon::print_version("tarmeld");
        } else {
            std::fprintf(stderr, "tarmeld: unknown option '%s'\n", argv[i]);
            usage(stderr, argv[0]);
            return 2;
        }
    }
    // One daemon at a time: the lock is taken before anything shared is
    // touched (the socket, the segment), and held for life.
    std::vector<std::string> removed;
    std::string err;
    if (!tarmeld::own_directory(tarmeld::RUN_DIR, &removed, &err)) {
        std::fprintf(stderr, "tarmeld: %s\n", err.c_str());
        return 1;
    }
    long holder = 0;
    std::optional<tarmeld::InstanceLock> lock = tarmeld::InstanceLock::acquire(tarmeld::PID_PATH, &holder, &err);
    if (!lock) {
        if (err.empty()) {
            std::fprintf(stderr, "already running (pid %ld)\n", holder);
        } else {
            std::fprintf(stderr, "tarmeld: %s\n", err.c_str());
        }
        return 1;
    }
    if (!foreground) {
        // The starting command returns once the daemon is ready.
        if (int rc = tarmeld::go_background(); rc >= 0) {
            return rc;
        }
    }
    tarmeld::Manager d(foreground, std::move(*lock), std::move(removed));
    return d.run();
}
