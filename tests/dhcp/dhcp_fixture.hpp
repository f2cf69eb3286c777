// The daemon against real servers on the veth peers: dnsmasq answers DHCP
// and sends router advertisements on eth0p (or eth1p).
#pragma once

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "../e2e/daemon_fixture.hpp"
#include "peer.hpp"

namespace tarmel_test {

// dnsmasq on the peer end of dev: IPv4 leases from NET.50-99 (NET is the
// first three octets), router NET.1, DNS NET.2, domain lab.test, and router
// advertisements of 2001:db8:77::/64 when ra is set.
class Dnsmasq {
public:
    Dnsmasq(const std::string &dev, const std::string &net, bool ra = false)
    {
        const std::string peer = dev + "p";
        run("ip addr add " + net + ".1/24 dev " + peer);
        if (ra) {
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
                                         "--log-dhcp"};
        if (ra) {
            args.push_back("--enable-ra");
            args.push_back("--dhcp-range=::,constructor:" + peer + ",ra-only,64,600");
        }
        std::vector<char *> argv;
        for (auto &a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        leases_ = "/tmp/dnsmasq-" + dev + ".leases";
        EXPECT_EQ(posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    }
    ~Dnsmasq()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    Dnsmasq(const Dnsmasq &) = delete;
    Dnsmasq &operator=(const Dnsmasq &) = delete;
    std::string leases() const { return read_file(leases_); }

private:
    pid_t pid_ = -1;
    std::string leases_;
};

// Process IDs of the udhcpc clients running for dev ("" = any device).
inline std::vector<pid_t> udhcpc_pids(const std::string &dev = "")
{
    std::vector<pid_t> out;
    DIR *d = opendir("/proc");
    if (d == nullptr) {
        return out;
    }
    while (struct dirent *e = readdir(d)) {
        pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0) {
            continue;
        }
        std::string cmd = read_file("/proc/" + std::string(e->d_name) + "/cmdline");
        std::vector<std::string> words;
        for (size_t p = 0; p < cmd.size();) {
            size_t z = cmd.find('\0', p);
            words.push_back(cmd.substr(p, z == std::string::npos ? std::string::npos : z - p));
            p = z == std::string::npos ? cmd.size() : z + 1;
        }
        if (words.empty() || words[0].find("udhcpc") == std::string::npos) {
            continue;
        }
        for (size_t i = 0; i + 1 < words.size(); ++i) {
            if (words[i] == "-i" && (dev.empty() || words[i + 1] == dev)) {
                out.push_back(pid);
            }
        }
    }
    closedir(d);
    return out;
}

class DhcpTest : public DaemonTest {
protected:
    // Switch IPv4 DHCP of an interface on or off; other option bits as given.
    static void set_dhcp(uint8_t abs, uint8_t bits)
    {
        TARMEL_IFCONF req = request();
        req.ifIPv4.DHCP = bits;
        req.ifIPv4.DHCPMask = 0xCF;
        ASSERT_EQ(murb_tarmel_ifconfset(abs, &req, "dhcp test"), 0u);
        ASSERT_TRUE(wait_idle()) << log_text();
    }

    // The IPv4 address of dev in the given /24 ("" when none).
    static std::string address_in(const std::string &dev, const std::string &net)
    {
        std::string a = kernel("ip -4 addr show dev " + dev);
        size_t p = a.find("inet " + net + ".");
        if (p == std::string::npos) {
            return {};
        }
        p += 5;
        return a.substr(p, a.find('/', p) - p);
    }
};

} // namespace tarmel_test
