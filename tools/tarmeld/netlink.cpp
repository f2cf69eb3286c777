#include "netlink.hpp"

#include "kernel_state.hpp"
#include "core/fd.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tarmeld {
namespace {

bool to_binary(int family, const std::string &text, unsigned char out[16])
{
    return inet_pton(family, text.c_str(), out) == 1;
}

} // namespace

Netlink::Netlink()
{
    nl_ = mnl_socket_open(NETLINK_ROUTE);
    if (nl_ != nullptr && mnl_socket_bind(nl_, 0, MNL_SOCKET_AUTOPID) < 0) {
        mnl_socket_close(nl_);
        nl_ = nullptr;
    }
    if (nl_ != nullptr) {
        portid_ = mnl_socket_get_portid(nl_);
        seq_ = static_cast<uint32_t>(time(nullptr));
    }
}

Netlink::~Netlink()
{
    if (nl_ != nullptr) {
        mnl_socket_close(nl_);
    }
}

int Netlink::ifindex(const std::string &dev)
{
    if (!toolcommon::is_device_name(dev)) {
        return 0;
    }
    return static_cast<int>(if_nametoindex(dev.c_str()));
}

std::string Netlink::transact(void *msg)
{
    if (nl_ == nullptr) {
        return "netlink socket not open";
    }
    auto *nlh = static_cast<struct nlmsghdr *>(msg);
    nlh->nlmsg_flags |= NLM_F_ACK;
    nlh->nlmsg_seq = ++seq_;
    if (mnl_socket_sendto(nl_, nlh, nlh->nlmsg_len) < 0) {
        return std::strerror(errno);
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    for (;;) {
        ssize_t n = mnl_socket_recvfrom(nl_, buf, sizeof buf);
        if (n < 0) {
            return std::strerror(errno);
        }
        int rc = mnl_cb_run(buf, static_cast<size_t>(n), nlh->nlmsg_seq, portid_, nullptr, nullptr);
        if (rc == MNL_CB_ERROR) {
            return std::strerror(errno);
        }
        if (rc <= MNL_CB_STOP) {
            return {};
        }
    }
}

std::string Netlink::set_link(const std::string &dev, std::optional<bool> up, std::optional<uint32_t> mtu,
                              const uint8_t *mac)
{
    int idx = ifindex(dev);
    if (idx == 0) {
        return "no such device";
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWLINK;
    nlh->nlmsg_flags = NLM_F_REQUEST;
    auto *ifm = static_cast<struct ifinfomsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(struct ifinfomsg)));
    ifm->ifi_family = AF_UNSPEC;
    ifm->ifi_index = idx;
    if (up) {
        ifm->ifi_change = IFF_UP;
        ifm->ifi_flags = *up ? IFF_UP : 0;
    }
    if (mtu) {
        mnl_attr_put_u32(nlh, IFLA_MTU, *mtu);
    }
    if (mac != nullptr) {
        mnl_attr_put(nlh, IFLA_ADDRESS, 6, mac);
    }
    return transact(nlh);
}


std::string Netlink::address_request(uint16_t type, uint16_t flags, const std::string &dev, int family,
                                     const std::string &addr, int prefix, uint32_t lifetime_s)
{
    int idx = ifindex(dev);
    unsigned char bin[16];
    if (idx == 0) {
        return "no such device";
    }
    if (!to_binary(family, addr, bin)) {
        return "address not convertible";
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = type;
    nlh->nlmsg_flags = flags;
    auto *ifa = static_cast<struct ifaddrmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(struct ifaddrmsg)));
    ifa->ifa_family = static_cast<uint8_t>(family);
    ifa->ifa_prefixlen = static_cast<uint8_t>(prefix);
    ifa->ifa_scope = RT_SCOPE_UNIVERSE;
    ifa->ifa_index = static_cast<uint32_t>(idx);
    size_t len = family == AF_INET ? 4 : 16;
    mnl_attr_put(nlh, IFA_LOCAL, len, bin);
    if (type == RTM_NEWADDR) {
        mnl_attr_put(nlh, IFA_ADDRESS, len, bin);
        if (family == AF_INET6) {
            // Static addresses are usable at once: no duplicate detection wait.
            mnl_attr_put_u32(nlh, IFA_FLAGS, IFA_F_NODAD);
        }
        if (lifetime_s != 0) {
            struct ifa_cacheinfo ci {};
            ci.ifa_valid = lifetime_s;
            ci.ifa_prefered = lifetime_s;
            mnl_attr_put(nlh, IFA_CACHEINFO, sizeof ci, &ci);
        }
    }
    return transact(nlh);
}

std::string Netlink::add_address(const std::string &dev, int family, const std::string &addr, int prefix,
                                 uint32_t lifetime_s)
{
    return address_request(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_REPLACE, dev, family, addr, prefix,
                           lifetime_s);
}

std::string Netlink::del_address(const std::string &dev, int family, const std::string &addr, int prefix)
{
    return address_request(RTM_DELADDR, NLM_F_REQUEST, dev, family, addr, prefix, 0);
}

std::string Netlink::flush_addresses(const std::string &dev, int family)
{
    for (const auto &a : toolcommon::read_kernel_link(dev).addresses) {
        if (a.family != family || (family == AF_INET6 && a.scope != RT_SCOPE_UNIVERSE)) {
            continue;
        }
        std::string err = del_address(dev, family, a.address, a.prefix);
        if (!err.empty()) {
            return err;
        }
    }
    return {};
}

namespace {

void put_default_route(struct nlmsghdr *nlh, int family, int idx, const unsigned char *gw)
{
    auto *rtm = static_cast<struct rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(struct rtmsg)));
    rtm->rtm_family = static_cast<uint8_t>(family);
    rtm->rtm_dst_len = 0;
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = RTPROT_STATIC;
    rtm->rtm_scope = RT_SCOPE_UNIVERSE;
    rtm->rtm_type = RTN_UNICAST;
    mnl_attr_put_u32(nlh, RTA_OIF, static_cast<uint32_t>(idx));
    if (gw != nullptr) {
        mnl_attr_put(nlh, RTA_GATEWAY, family == AF_INET ? 4 : 16, gw);
    }
}

} // namespace

std::string Netlink::replace_default_route(const std::string &dev, int family, const std::string &gw)
{
    int idx = ifindex(dev);
    unsigned char bin[16];
    if (idx == 0) {
        return "no such device";
    }
    if (!to_binary(family, gw, bin)) {
        return "gateway not convertible";
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_NEWROUTE;
    nlh->nlmsg_flags = NLM_F_REQUEST | NLM_F_CREATE | NLM_F_REPLACE;
    put_default_route(nlh, family, idx, bin);
    return transact(nlh);
}

std::string Netlink::del_default_route(const std::string &dev, int family)
{
    int idx = ifindex(dev);
    if (idx == 0) {
        return "no such device";
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_DELROUTE;
    nlh->nlmsg_flags = NLM_F_REQUEST;
    put_default_route(nlh, family, idx, nullptr);
    std::string err = transact(nlh);
    // No default route to remove is not a failure.
    return err == std::strerror(ESRCH) ? std::string() : err;
}

std::string set_ipv6_conf(const std::string &dev, const char *key, int value)
{
    if (!toolcommon::is_device_name(dev)) {
        return "invalid device name";
    }
    std::string path = "/proc/sys/net/ipv6/conf/" + dev + "/" + key;
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::string(key) + ": " + std::strerror(errno);
    }
    char text[16];
    int len = std::snprintf(text, sizeof text, "%d\n", value);
    ssize_t n = ::write(fd, text, static_cast<size_t>(len));
    int err = errno;
    ::close(fd);
    return n == len ? std::string() : std::string(key) + ": " + std::strerror(err);
}

namespace {

// IPv6 needs an MTU of at least 1280: on a device with a smaller one the
// kernel takes IPv6 off and drops the device's IPv6 settings with it.
constexpr long IPV6_MTU_MIN = 1280;
constexpr size_t MTU_TEXT_MAX = 4096; // (sysfs gives its files the size of a page)

// The device's MTU; -1 when it cannot be read.
long device_mtu(const std::string &dev)
{
    std::string text;
    if (!toolcommon::is_device_name(dev) ||
        tarmel::read_untrusted_file(("/sys/class/net/" + dev + "/mtu").c_str(), text, MTU_TEXT_MAX) !=
            tarmel::FileRead::Ok) {
        return -1;
    }
    return std::strtol(text.c_str(), nullptr, 10);
}

} // namespace

std::string set_ipv6_enabled(const std::string &dev, bool enabled)
{
    std::string err = set_ipv6_conf(dev, "disable_ipv6", enabled ? 0 : 1);
    if (err.empty()) {
        return err;
    }
    const long mtu = device_mtu(dev);
    if (mtu >= 0 && mtu < IPV6_MTU_MIN) {
        if (!enabled) {
            return {}; // off, as asked: the kernel keeps IPv6 off below that MTU
        }
        return "IPv6 needs an MTU of " + std::to_string(IPV6_MTU_MIN) + " or more (" + dev + " has " +
               std::to_string(mtu) + ")";
    }
    return err;
}

std::string set_ipv6_autoconf(const std::string &dev, bool accept_ra, bool autoconf)
{
    // accept_ra 2: taken even if forwarding were on.
    std::string err = set_ipv6_conf(dev, "accept_ra", accept_ra ? 2 : 0);
    if (err.empty()) {
        err = set_ipv6_conf(dev, "autoconf", autoconf ? 1 : 0);
    }
    return err;
}

} // namespace tarmeld
