// tarmeld - network configuration daemon for the tarmel library.
//   tarmeld [--foreground]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "daemon.hpp"
#include "lease_hook.hpp"

int main(int argc, char **argv)
{
    // Run by udhcpc as its script: hand the lease over and leave.
    if (std::getenv(tarmeld::DHCP_HOOK_ENV) != nullptr && argc == 2) {
        return tarmeld::run_dhcp_hook(argv[1]);
    }
    bool foreground = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--foreground") == 0 || std::strcmp(argv[i], "-f") == 0) {
            foreground = true;
        } else {
            std::fprintf(stderr, "usage: %s [--foreground]\n", argv[0]);
            return 2;
        }
    }
    if (!foreground) {
        if (daemon(0, 0) != 0) {
            std::perror("daemon");
            return 1;
        }
    }
    tarmeld::Daemon d(foreground);
    return d.run();
}
