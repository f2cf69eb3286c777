// Reads what the kernel holds for a device (see kernel_view.hpp). Every file
// is read whole but bounded; a device that vanishes between two reads gives
// what was read up to then.
#include "kernel_view.hpp"

#include "small_file.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace toolcommon {
namespace {

// Builds a snapshot of one device from sysfs files, getifaddrs and the tables under /proc/net.
// read_kernel_link checks the name, takes a readable flags file as proof that the device exists,
// and then lets the IPv4, IPv6 and route readers add to the same KernelLink. A source that cannot
// be read leaves its fields at their defaults or unknown values and does not stop the rest.
// resolver_nameservers stands apart and shares only the bounded file read.
constexpr size_t SYSFS_TEXT_MAX = 256;
constexpr size_t PROC_TABLE_MAX = 1 << 20;

// A regular file's text, at most max bytes ("" when it cannot be read).
std::string read_bounded(const std::string &path, size_t max)
{
    std::string out;
    read_small_file(path, out, max);
    return out;
}

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) {
        s.pop_back();
    }
    return s;
}

// Base 0 accepts both forms sysfs uses, "0x1003" for flags and "1500" for the MTU. The whole text
// must be a number, so a newline left at the end would give the fallback; callers trim first.
long number_or(const std::string &text, long fallback)
{
    if (text.empty()) {
        return fallback;
    }
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 0);
    return end != nullptr && *end == '\0' ? v : fallback;
}

int prefix_of_mask(const sockaddr *sa)
{
    if (sa == nullptr || sa->sa_family != AF_INET) {
        return 0;
    }
    uint32_t m = ntohl(reinterpret_cast<const sockaddr_in *>(sa)->sin_addr.s_addr);
    int n = 0;
    while ((m & 0x80000000u) != 0) {
        ++n;
        m <<= 1;
    }
    return n;
}

void read_v4(const std::string &dev, KernelLink &k)
{
    ifaddrs *list = nullptr;
    if (getifaddrs(&list) != 0) {
        return;
    }
    for (ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
        // getifaddrs also lists interfaces without an address, with a null ifa_addr.
        if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr) {
            continue;
        }
        // Labels "eth0:1" belong to eth0.
        std::string_view name(a->ifa_name);
        // For dev "eth0" the colon test accepts "eth0:1" but not "eth01".
        if (name != dev && !(name.size() > dev.size() && name.substr(0, dev.size()) == dev &&
                             name[dev.size()] == ':')) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in *>(a->ifa_addr)->sin_addr, text, sizeof text);
        k.v4.push_back({text, prefix_of_mask(a->ifa_netmask)});
    }
    freeifaddrs(list);
}

// "fe800000000000000000000000000001" -> canonical text
std::string v6_text(const std::string &hex32)
{
    // The length check lets the loop below cut 16 pairs of digits without running past the end.
    if (hex32.size() != 32) {
        return {};
    }
    in6_addr a {};
    for (int i = 0; i < 16; ++i) {
        a.s6_addr[i] = static_cast<uint8_t>(std::strtoul(hex32.substr(static_cast<size_t>(i) * 2, 2).c_str(),
                                                         nullptr, 16));
    }
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &a, text, sizeof text);
    return text;
}

void read_v6(const std::string &dev, KernelLink &k)
{
    std::istringstream in(read_bounded("/proc/net/if_inet6", PROC_TABLE_MAX));
    std::string addr, idx, plen, scope, flags, name;
    while (in >> addr >> idx >> plen >> scope >> flags >> name) {
        if (name != dev) {
            continue;
        }
        // The table's numbers are hexadecimal without a prefix: a length of "40" is 64.
        k.v6.push_back({v6_text(addr), static_cast<int>(std::strtol(plen.c_str(), nullptr, 16)),
                        static_cast<unsigned>(std::strtoul(scope.c_str(), nullptr, 16)),
                        static_cast<unsigned>(std::strtoul(flags.c_str(), nullptr, 16))});
    }
}

void read_routes(const std::string &dev, KernelLink &k)
{
    std::istringstream v4(read_bounded("/proc/net/route", PROC_TABLE_MAX));
    std::string line;
    std::getline(v4, line); // heading
    while (std::getline(v4, line)) {
        std::istringstream f(line);
        std::string name, dest, gw, flags, refcnt, use, metric, mask;
        if (!(f >> name >> dest >> gw >> flags >> refcnt >> use >> metric >> mask)) {
            continue;
        }
        // Destination and mask of zero mark a default route; a zero gateway means an on-link
        // route, which has no address to report.
        if (name == dev && dest == "00000000" && mask == "00000000" && gw != "00000000") {
            in_addr a {};
            // The kernel prints the address as it lies in memory, read as one host number, so the
            // value goes into s_addr without htonl: on a little-endian machine "0101A8C0" is
            // 192.168.1.1.
            a.s_addr = static_cast<in_addr_t>(std::strtoul(gw.c_str(), nullptr, 16));
            char text[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &a, text, sizeof text);
            k.v4_gateway = text;
            break;
        }
    }
    std::istringstream v6(read_bounded("/proc/net/ipv6_route", PROC_TABLE_MAX));
    while (std::getline(v6, line)) {
        std::istringstream f(line);
        std::string dest, dlen, src, slen, hop, metric, refcnt, use, flags, name;
        if (!(f >> dest >> dlen >> src >> slen >> hop >> metric >> refcnt >> use >> flags >> name)) {
            continue;
        }
        // Unlike the IPv4 table, this one prints addresses byte by byte in network order, so
        // v6_text can read the next hop directly.
        if (name == dev && dlen == "00" && dest == std::string(32, '0') && hop != std::string(32, '0')) {
            k.v6_gateway = v6_text(hop);
            break;
        }
    }
}

} // namespace

// The name becomes part of a sysfs path, so '/', "." and ".." must not pass. Where char is signed,
// bytes above 0x7f are negative and fail the c <= ' ' test too.
bool plain_device_name(std::string_view dev)
{
    if (dev.empty() || dev.size() >= IFNAMSIZ || dev == "." || dev == "..") {
        return false;
    }
    for (char c : dev) {
        if (c == '/' || c == ':' || c <= ' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

KernelLink read_kernel_link(const std::string &dev)
{
    KernelLink k;
    if (!plain_device_name(dev)) {
        return k;
    }
    const std::string base = "/sys/class/net/" + dev + "/";
    std::string flags = trimmed(read_bounded(base + "flags", SYSFS_TEXT_MAX));
    if (flags.empty()) {
        return k;
    }
    k.exists = true;
    k.admin_up = (number_or(flags, 0) & IFF_UP) != 0;
    // Reading carrier fails while the device is administratively down; the empty text then counts
    // as no carrier.
    k.carrier = trimmed(read_bounded(base + "carrier", SYSFS_TEXT_MAX)) == "1";
    k.mtu = static_cast<int>(number_or(trimmed(read_bounded(base + "mtu", SYSFS_TEXT_MAX)), 0));
    k.mac = trimmed(read_bounded(base + "address", SYSFS_TEXT_MAX));
    long speed = number_or(trimmed(read_bounded(base + "speed", SYSFS_TEXT_MAX)), -1);
    // Zero, negative and unreadable speeds all become -1, unknown.
    k.speed_mbps = speed > 0 ? speed : -1;
    std::string duplex = trimmed(read_bounded(base + "duplex", SYSFS_TEXT_MAX));
    k.full_duplex = duplex == "full" ? 1 : duplex == "half" ? 0 : -1;
    read_v4(dev, k);
    read_v6(dev, k);
    read_routes(dev, k);
    return k;
}

std::vector<std::string> resolver_nameservers(const char *path)
{
    std::vector<std::string> out;
    std::istringstream in(read_bounded(path, 64 * 1024));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string word, addr;
        // The first word must match exactly, so commented lines drop out; anything after the
        // address is ignored.
        if (f >> word >> addr && word == "nameserver") {
            out.push_back(addr);
        }
    }
    return out;
}

} // namespace toolcommon
