/*
 * Runs a DHCP server script as a child process for the life of one object and finds running DHCP
 * clients by walking /proc. The constructor spawns the script and keeps its pid, and the
 * destructor signals that pid and reaps it. The client search shares no state with the server
 * object: it judges processes by their cmdline and stat files at the moment of the call.
 */
#include "dhcp_server.hpp"

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <memory>

#include <gtest/gtest.h>

#include "sandbox.hpp"

extern char **environ;

namespace tarmel_test {

Dnsmasq::Dnsmasq(const std::string &dev, const std::string &net, V6 v6, const std::vector<std::string> &extra)
{
    // The server the README's "Try it by hand" starts too.
    const char *mode = v6 == V6::Slaac ? "slaac" : v6 == V6::SlaacForever ? "slaac-forever" : v6 == V6::Dhcp ? "dhcp6" : "none";
    std::vector<std::string> args = {"/bin/bash", std::string(TARMEL_SOURCE_DIR) + "/tools/demo/dhcp_server.sh", dev,
                                     net, mode};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &a : args) {
        // These pointers lead into the strings of args, so args must not change from here until
        // the spawn.
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    leases_ = "/tmp/dnsmasq-" + dev + ".leases";
    EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
}

Dnsmasq::~Dnsmasq()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string Dnsmasq::leases() const { return read_file(leases_); }

std::vector<pid_t> client_pids(const std::string &name, const std::string &dev, pid_t parent)
{
    std::vector<pid_t> out;
    std::unique_ptr<DIR, int (*)(DIR *)> d(opendir("/proc"), closedir);
    if (!d) {
        return out;
    }
    while (struct dirent *e = readdir(d.get())) {
        // Names such as "self" give 0 and are skipped.
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string dir = "/proc/" + std::string(e->d_name);
        std::string cmd = read_file(dir + "/cmdline");
        std::vector<std::string> words;
        // Arguments end in NUL: "udhcpc\0-i\0eth0\0" gives three words and no empty fourth.
        for (size_t p = 0; p < cmd.size();) {
            size_t z = cmd.find('\0', p);
            words.push_back(cmd.substr(p, z == std::string::npos ? std::string::npos : z - p));
            p = z == std::string::npos ? cmd.size() : z + 1;
        }
        // Without a slash, rfind gives npos and npos + 1 wraps to 0, so the whole word is
        // compared.
        if (words.empty() || words[0].substr(words[0].rfind('/') + 1) != name) {
            continue;
        }
        if (parent != 0) {
            // "PID (comm) STATE PPID ..."
            std::string stat = read_file(dir + "/stat");
            size_t close = stat.rfind(')');
            // The command name may hold spaces or parentheses, hence the last ')'. In "12 (a b) S
            // 7", close + 2 is the S and the next space leads to 7.
            if (close == std::string::npos || std::atoi(stat.c_str() + stat.find(' ', close + 2) + 1) != parent) {
                continue;
            }
        }
        bool for_dev = dev.empty() || words.back() == dev;
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            for_dev = for_dev || (words[i] == "-i" && words[i + 1] == dev);
        }
        if (for_dev) {
            out.push_back(pid);
        }
    }
    return out;
}

} // namespace tarmel_test
