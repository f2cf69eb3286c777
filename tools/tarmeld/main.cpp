// tarmeld - network configuration daemon for the tarmel library.
//   tarmeld [--foreground]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "daemon.hpp"
#include "lease_hook.hpp"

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
