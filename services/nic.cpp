// NIC configuration: operation 3 programs a hardware (MAC) address into a
// network device with SIOCSIFHWADDR. Returns 0 on success and -1 otherwise
// (errno tells why); every other operation returns -1. The flag is
// accepted and ignored.
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "svc_internal.hpp"
#include "tarmelsvc.h"

namespace tarmelsvc {
namespace {

constexpr int NIC_SET_MAC = 3;

// A name the kernel would take for this device and no other: 1..IFNAMSIZ-1
// bytes, no '/', ':' (an alias name would reach its base device) or
// whitespace, and not "." or "..".
bool valid_device_name(const char *dev) noexcept
{
    size_t n = ::strnlen(dev, IFNAMSIZ);
    if (n == 0 || n >= IFNAMSIZ || std::strcmp(dev, ".") == 0 || std::strcmp(dev, "..") == 0) {
        return false;
    }
    for (size_t i = 0; i < n; ++i) {
        auto c = static_cast<unsigned char>(dev[i]);
        if (c == '/' || c == ':' || c <= ' ' || c == 0x7f) {
            return false;
        }
    }
    return true;
}

} // namespace
} // namespace tarmelsvc

extern "C" int tolv_nicconfig(int operation, const char *dev, const uint8_t *mac, int flag)
{
    (void)flag;
    if (operation != tarmelsvc::NIC_SET_MAC || dev == nullptr || mac == nullptr ||
        !tarmelsvc::valid_device_name(dev)) {
        errno = EINVAL;
        return -1;
    }
    tarmelsvc::Fd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!sock) {
        return -1;
    }
    struct ifreq ifr;
    std::memset(&ifr, 0, sizeof ifr);
    std::memcpy(ifr.ifr_name, dev, std::strlen(dev));
    ifr.ifr_hwaddr.sa_family = ARPHRD_ETHER;
    std::memcpy(ifr.ifr_hwaddr.sa_data, mac, 6);
    return ::ioctl(sock.get(), SIOCSIFHWADDR, &ifr) == 0 ? 0 : -1;
}
