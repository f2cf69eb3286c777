// tarmeld - network configuration daemon for the tarmel library.
//   tarmeld [--foreground]
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "daemon.hpp"
#include "own_paths.hpp"
#include "status_file.hpp"

namespace {

void usage(FILE *out, const char *prog)
{
    std::fprintf(out,
                 "usage: %s [--foreground]\n"
                 "  -f, --foreground  stay in the foreground and log to stderr as well\n"
                 "  -h, --help        show this help\n"
                 "Serves the network configuration of the tarmel library: takes change requests\n"
                 "from the shared segment and %s, applies and saves them, and reports its\n"
                 "state and the outcome of each request in %s.\n",
                 prog, tarmeld::SOCKET_PATH, tarmeld::STATUS_PATH);
}

} // namespace

int main(int argc, char **argv)
{
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--foreground") == 0 || std::strcmp(argv[i], "-f") == 0) {
            foreground = true;
        } else if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout, argv[0]);
            return 0;
        } else {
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
        if (daemon(0, 0) != 0) {
            std::perror("daemon");
            return 1;
        }
    }
    tarmeld::Daemon d(foreground, std::move(*lock), std::move(removed));
    return d.run();
}
