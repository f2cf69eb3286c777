// Speed, duplex and name servers (see kernel_view.hpp); every file read
// bounded, never through a link.
#include "kernel_view.hpp"

#include <cstdlib>
#include <sstream>

#include "kernel_state.hpp"
#include "small_file.hpp"

namespace toolcommon {
namespace {

constexpr size_t SYSFS_TEXT_MAX = 256;
constexpr size_t RESOLVER_MAX = 64 * 1024;

std::string sysfs_text(const std::string &path)
{
    std::string s;
    read_small_file(path, s, SYSFS_TEXT_MAX);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) {
        s.pop_back();
    }
    return s;
}

} // namespace

LinkSpeed read_link_speed(const std::string &dev)
{
    LinkSpeed l;
    if (!is_device_name(dev)) {
        return l;
    }
    const std::string base = "/sys/class/net/" + dev + "/";
    std::string speed = sysfs_text(base + "speed");
    char *end = nullptr;
    long v = speed.empty() ? -1 : std::strtol(speed.c_str(), &end, 10);
    l.speed_mbps = end != nullptr && *end == '\0' && v > 0 ? v : -1;
    std::string duplex = sysfs_text(base + "duplex");
    l.full_duplex = duplex == "full" ? 1 : duplex == "half" ? 0 : -1;
    return l;
}

std::vector<std::string> resolver_nameservers(const char *path)
{
    std::vector<std::string> out;
    std::string text;
    read_small_file(path, text, RESOLVER_MAX);
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string word, addr;
        if (f >> word >> addr && word == "nameserver") {
            out.push_back(addr);
        }
    }
    return out;
}

} // namespace toolcommon
