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
    const std::string peer = dev + "p";
    run("ip addr add " + net + ".1/24 dev " + peer);
    if (v6 != V6::None) {
        run("ip -6 addr add 2001:db8:77::1/64 dev " + peer + " nodad");
    }
    std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                     "--no-daemon",
                                     "--conf-file=/dev/null",
                                     "--port=0",
                                     "-u",
                                     "root",
                                     "--interface=" + peer,
                                     "--bind-interfaces",
                                     "--dhcp-range=" + net + ".50," + net + ".99,255.255.255.0,300",
                                     "--dhcp-option=3," + net + ".1",
                                     "--dhcp-option=6," + net + ".2",
                                     "--domain=lab.test",
                                     "--dhcp-leasefile=/tmp/dnsmasq-" + dev + ".leases",
                                     "--pid-file=",
                                     "--log-facility=/tmp/dnsmasq-" + dev + ".log",
                                     "--log-dhcp",
                                     // Offer at once (no address probe first).
                                     "--no-ping"};
    if (v6 == V6::Slaac || v6 == V6::SlaacForever) {
        args.push_back("--enable-ra");
        args.push_back("--dhcp-range=::,constructor:" + peer + ",ra-only,64," +
                       (v6 == V6::Slaac ? "600" : "infinite"));
    } else if (v6 == V6::Dhcp) {
        args.push_back("--enable-ra");
        args.push_back("--dhcp-range=2001:db8:77::100,2001:db8:77::1ff,64,600");
        args.push_back("--dhcp-option=option6:dns-server,[2001:db8:77::53]");
        args.push_back("--dhcp-option=option6:domain-search,lab6.test");
    }
    // A rogue server's own router or name servers take the place of these.
    for (const char *option : {"--dhcp-option=3,", "--dhcp-option=6,"}) {
        for (const std::string &e : extra) {
            if (e.rfind(option, 0) == 0) {
                std::erase_if(args, [option, &e](const std::string &a) { return a != e && a.rfind(option, 0) == 0; });
            }
        }
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char *> argv;
    for (auto &a : args) {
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
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) {
            continue;
        }
        const std::string dir = "/proc/" + std::string(e->d_name);
        std::string cmd = read_file(dir + "/cmdline");
        std::vector<std::string> words;
        for (size_t p = 0; p < cmd.size();) {
            size_t z = cmd.find('\0', p);
            words.push_back(cmd.substr(p, z == std::string::npos ? std::string::npos : z - p));
            p = z == std::string::npos ? cmd.size() : z + 1;
        }
        if (words.empty() || words[0].substr(words[0].rfind('/') + 1) != name) {
            continue;
        }
        if (parent != 0) {
            // "PID (comm) STATE PPID ..."
            std::string stat = read_file(dir + "/stat");
            size_t close = stat.rfind(')');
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
