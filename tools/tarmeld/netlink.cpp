/*
 * Changes links, addresses, routes and policy rules over rtnetlink, reads policy and on-link
 * routes back, and writes the IPv6 switches under /proc/sys. A changing method resolves the device
 * or converts the addresses it needs, builds one message in a local buffer and hands it to
 * transact, which sends it and waits for the kernel's answer. The socket, its port id and the
 * sequence number are shared by all requests of a Netlink object, so they run one after another.
 * Errors come back as text, empty for success, and some methods compare that text to accept
 * "already there" or "already gone". The readers use netlink_dump instead of the object's socket.
 */
#include "netlink.hpp"

#include "kernel_state.hpp"
#include "core/fd.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <fcntl.h>
#include <libmnl/libmnl.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/fib_rules.h>
#include <linux/rtnetlink.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace tarmeld {
namespace {

// out has room for either family: IPv4 fills the first 4 bytes, IPv6 all 16. inet_pton gives 0 for
// bad text and -1 for an unknown family; both end as false.
bool to_binary(int family, const std::string &text, unsigned char out[16])
{
    return inet_pton(family, text.c_str(), out) == 1;
}

} // namespace

// The constructor can not report a failure, so nl_ stays null and every later transact returns an
// error. The port id chosen by the kernel is kept because replies are checked against it.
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

// 0 stands for no such device, as the kernel numbers devices from 1. The name is checked before it
// is looked up.
int Netlink::ifindex(const std::string &dev)
{
    if (!toolcommon::is_device_name(dev)) {
        return 0;
    }
    return static_cast<int>(if_nametoindex(dev.c_str()));
}

// Sends one finished message and returns the kernel's verdict. msg must begin with its nlmsghdr,
// with all attributes in place, since nlmsg_len decides how much is sent.
std::string Netlink::transact(void *msg)
{
    if (nl_ == nullptr) {
        return "netlink socket not open";
    }
    auto *nlh = static_cast<struct nlmsghdr *>(msg);
    // Without this flag the kernel does not answer a request that succeeded, and the receive below
    // would block.
    nlh->nlmsg_flags |= NLM_F_ACK;
    // A fresh number for each request lets mnl_cb_run tell its answer from one to another request.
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
        // For an error reply libmnl returns MNL_CB_ERROR and puts the kernel's code in errno.
        // Callers rely on this when they compare the result with strerror(ESRCH) or
        // strerror(EEXIST).
        int rc = mnl_cb_run(buf, static_cast<size_t>(n), nlh->nlmsg_seq, portid_, nullptr, nullptr);
        if (rc == MNL_CB_ERROR) {
            return std::strerror(errno);
        }
        // The acknowledgement ends the run with MNL_CB_STOP; a higher value means the answer is
        // not complete and more is read.
        if (rc <= MNL_CB_STOP) {
            return {};
        }
    }
}

// Sets up to three properties in one message. An empty optional or a null mac leaves that property
// as it is; a mac that is given must point to 6 bytes.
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
        // ifi_change is the mask of flags to touch, so the device's other flags stay as they are.
        // Without up, flags and mask both remain 0 and no flag changes.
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


// The common body of adding and deleting an address; type decides which attributes go in. Device
// and address are checked before anything is sent. A lifetime of 0 means that no lifetime is sent,
// which leaves the address permanent.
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
        // Giving the same value as IFA_LOCAL makes this an ordinary address; a different one would
        // name the peer of a point-to-point link.
        mnl_attr_put(nlh, IFA_ADDRESS, len, bin);
        if (family == AF_INET6) {
            // Static addresses are usable at once: no duplicate detection wait.
            mnl_attr_put_u32(nlh, IFA_FLAGS, IFA_F_NODAD);
        }
        if (lifetime_s != 0) {
            struct ifa_cacheinfo ci {};
            // Both times are equal, so the address stays preferred until it expires: 3600 gives an
            // hour of full use and no deprecated phase.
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
    // CREATE with REPLACE lets one call serve a new address and one that exists already, for
    // instance to renew its lifetime, without an EEXIST error.
    return address_request(RTM_NEWADDR, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_REPLACE, dev, family, addr, prefix,
                           lifetime_s);
}

std::string Netlink::del_address(const std::string &dev, int family, const std::string &addr, int prefix)
{
    // Deleting an address that is not there is reported as an error, unlike the route and rule
    // deletions below.
    return address_request(RTM_DELADDR, NLM_F_REQUEST, dev, family, addr, prefix, 0);
}

std::string Netlink::flush_addresses(const std::string &dev, int family)
{
    for (const auto &a : toolcommon::read_kernel_link(dev).addresses) {
        // For IPv6 only global scope is removed, so the link-local address, which neighbour
        // discovery needs, stays. For IPv4 all scopes go.
        if (a.family != family || (family == AF_INET6 && a.scope != RT_SCOPE_UNIVERSE)) {
            continue;
        }
        std::string err = del_address(dev, family, a.address, a.prefix);
        if (!err.empty()) {
            // The first failure ends the flush; addresses removed before it stay removed.
            return err;
        }
    }
    return {};
}

namespace {

// Writes the part that setting and deleting a default route share. A destination length of 0
// without RTA_DST is what makes it the default route. gw may be null for a deletion, which then
// matches on the device whatever the gateway is; otherwise it must hold 4 or 16 bytes, by family.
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
    // CREATE covers the case without a default route and REPLACE the one with it, so no separate
    // deletion is needed first.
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
    // The header also names the static protocol, which the kernel compares on deletion, so a
    // default route learned from router advertisements is not matched.
    put_default_route(nlh, family, idx, nullptr);
    std::string err = transact(nlh);
    // No default route to remove is not a failure.
    return err == std::strerror(ESRCH) ? std::string() : err;
}

namespace {

// bin must hold 4 or 16 bytes, by family. The buffer has the IPv6 length, which is enough for
// both; a failed conversion gives an empty string.
std::string text_of(int family, const void *bin)
{
    char buf[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, bin, buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}

// rtm_table is a single byte, so a table number above 255, such as 1000, is carried whole only in
// RTA_TABLE. The attribute therefore goes first, and the byte is used when it is absent.
uint32_t table_of(const struct rtmsg *rtm, const struct nlattr *table_attr)
{
    return table_attr != nullptr ? mnl_attr_get_u32(table_attr) : rtm->rtm_table;
}

// The attributes of a message after its header of size header, by type
// (tb holds max + 1 entries; later ones of a type win).
void attributes(const nlmsghdr *h, size_t header, const struct nlattr **tb, int max)
{
    // libmnl takes a plain C callback, so the lambda can capture nothing and gets the table and
    // its bound through this struct.
    struct Table {
        const struct nlattr **tb;
        int max;
    } t {tb, max};
    mnl_attr_parse(h, static_cast<unsigned int>(header), [](const struct nlattr *a, void *data) {
        auto *t = static_cast<Table *>(data);
        const int type = mnl_attr_get_type(a);
        // A newer kernel may send types above max; they are skipped, as they would write past the
        // end of tb. Types that do not occur leave their entry alone, so the caller must pass tb
        // zeroed. The stored pointers point into the message and hold only as long as it does.
        if (type >= 0 && type <= t->max) {
            t->tb[type] = a;
        }
        return MNL_CB_OK;
    }, &t);
}

// The device can vanish between the dump and this lookup; its name is then empty.
std::string dev_name(uint32_t index)
{
    char name[IF_NAMESIZE] = {};
    return if_indextoname(index, name) != nullptr ? std::string(name) : std::string();
}

} // namespace

// Adds or deletes the rule that sends traffic from one source address to a table. Both directions
// can be repeated: adding a rule that exists and deleting one that does not are successes.
std::string Netlink::rule(bool add, const PolicyRule &r)
{
    unsigned char src[16];
    if (!to_binary(r.family, r.source, src)) {
        return "source not convertible";
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = add ? RTM_NEWRULE : RTM_DELRULE;
    // EXCL makes the kernel refuse an identical rule with EEXIST instead of keeping it twice; that
    // error is turned into success below.
    nlh->nlmsg_flags = NLM_F_REQUEST | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
    auto *frh = static_cast<struct fib_rule_hdr *>(mnl_nlmsg_put_extra_header(nlh, sizeof(struct fib_rule_hdr)));
    frh->family = static_cast<uint8_t>(r.family);
    // The full length of the family, so the rule matches exactly one source address and not a
    // network.
    frh->src_len = static_cast<uint8_t>(r.family == AF_INET ? 32 : 128);
    frh->action = FR_ACT_TO_TBL;
    // The header field has only 8 bits; the real number goes into FRA_TABLE, which has 32.
    frh->table = RT_TABLE_UNSPEC;
    mnl_attr_put(nlh, FRA_SRC, r.family == AF_INET ? 4 : 16, src);
    mnl_attr_put_u32(nlh, FRA_TABLE, r.table);
    mnl_attr_put_u32(nlh, FRA_PRIORITY, r.priority);
    std::string err = transact(nlh);
    if (add && err == std::strerror(EEXIST)) {
        return {};
    }
    return !add && err == std::strerror(ENOENT) ? std::string() : err;
}

// Adds, replaces or deletes one route in the table r names. An empty gateway means an on-link
// route, and a prefix of 0 means the default route.
std::string Netlink::route(bool add, const PolicyRoute &r)
{
    const int idx = ifindex(r.dev);
    if (idx == 0) {
        return "no such device";
    }
    unsigned char dst[16] = {};
    unsigned char gw[16] = {};
    // dest is not looked at when the prefix is 0, so a default route may leave it empty, which is
    // how read_policy returns one.
    if ((r.prefix > 0 && !to_binary(r.family, r.dest, dst)) || (!r.gateway.empty() && !to_binary(r.family, r.gateway, gw))) {
        return "address not convertible";
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = add ? RTM_NEWROUTE : RTM_DELROUTE;
    nlh->nlmsg_flags = NLM_F_REQUEST | (add ? NLM_F_CREATE | NLM_F_REPLACE : 0);
    auto *rtm = static_cast<struct rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(struct rtmsg)));
    rtm->rtm_family = static_cast<uint8_t>(r.family);
    rtm->rtm_dst_len = static_cast<uint8_t>(r.prefix);
    rtm->rtm_table = RT_TABLE_UNSPEC;
    rtm->rtm_protocol = RTPROT_STATIC;
    // Without a gateway the destination is directly on the link, which the link scope says; a
    // route through a gateway has universe scope.
    rtm->rtm_scope = r.gateway.empty() ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE;
    rtm->rtm_type = RTN_UNICAST;
    mnl_attr_put_u32(nlh, RTA_TABLE, r.table);
    mnl_attr_put_u32(nlh, RTA_OIF, static_cast<uint32_t>(idx));
    if (r.prefix > 0) {
        mnl_attr_put(nlh, RTA_DST, r.family == AF_INET ? 4 : 16, dst);
    }
    if (!r.gateway.empty()) {
        mnl_attr_put(nlh, RTA_GATEWAY, r.family == AF_INET ? 4 : 16, gw);
    }
    std::string err = transact(nlh);
    // Only for a deletion is a missing route a success; an addition returns each error as it came.
    return !add && err == std::strerror(ESRCH) ? std::string() : err;
}

// Deletes a route of the main table that has the given protocol. A prefix of 0 or less is refused,
// so this method can not take away a default route.
std::string Netlink::del_route(const std::string &dev, int family, const std::string &dst, int prefix, uint8_t protocol)
{
    const int idx = ifindex(dev);
    unsigned char bin[16] = {};
    if (idx == 0 || prefix <= 0 || !to_binary(family, dst, bin)) {
        return "no such route";
    }
    char buf[MNL_SOCKET_BUFFER_SIZE];
    struct nlmsghdr *nlh = mnl_nlmsg_put_header(buf);
    nlh->nlmsg_type = RTM_DELROUTE;
    nlh->nlmsg_flags = NLM_F_REQUEST;
    auto *rtm = static_cast<struct rtmsg *>(mnl_nlmsg_put_extra_header(nlh, sizeof(struct rtmsg)));
    rtm->rtm_family = static_cast<uint8_t>(family);
    rtm->rtm_dst_len = static_cast<uint8_t>(prefix);
    rtm->rtm_table = RT_TABLE_MAIN;
    rtm->rtm_protocol = protocol;
    // For an IPv4 deletion the kernel reads this scope as "any", so the caller need not know the
    // scope the route was made with.
    rtm->rtm_scope = RT_SCOPE_NOWHERE;
    rtm->rtm_type = RTN_UNICAST;
    mnl_attr_put_u32(nlh, RTA_OIF, static_cast<uint32_t>(idx));
    mnl_attr_put(nlh, RTA_DST, family == AF_INET ? 4 : 16, bin);
    std::string err = transact(nlh);
    return err == std::strerror(ESRCH) ? std::string() : err;
}

// Replaces out with the rules and routes whose priority or table passes the policy tests. On
// false, out can hold part of the state and must not be taken as complete.
bool read_policy(PolicyState &out)
{
    out = {};
    bool ok = true;
    for (int family : {AF_INET, AF_INET6}) {
        // The dump stands to the left of "&& ok", so it runs even after an earlier one failed, and
        // one failure still makes the final result false.
        ok = toolcommon::netlink_dump(RTM_GETRULE, family, [&](const nlmsghdr *h) {
            const auto *frh = static_cast<const struct fib_rule_hdr *>(mnl_nlmsg_get_payload(h));
            const struct nlattr *tb[FRA_MAX + 1] = {};
            attributes(h, sizeof *frh, tb, FRA_MAX);
            // The kernel leaves the priority out when it is 0, so a missing attribute is read as
            // 0.
            const uint32_t priority = tb[FRA_PRIORITY] != nullptr ? mnl_attr_get_u32(tb[FRA_PRIORITY]) : 0;
            const uint32_t table = tb[FRA_TABLE] != nullptr ? mnl_attr_get_u32(tb[FRA_TABLE]) : frh->table;
            if (!is_policy_priority(priority) || tb[FRA_SRC] == nullptr) {
                return;
            }
            out.rules.push_back({frh->family, text_of(frh->family, mnl_attr_get_payload(tb[FRA_SRC])), table, priority});
        }) && ok;
        ok = toolcommon::netlink_dump(RTM_GETROUTE, family, [&](const nlmsghdr *h) {
            const auto *rtm = static_cast<const struct rtmsg *>(mnl_nlmsg_get_payload(h));
            const struct nlattr *tb[RTA_MAX + 1] = {};
            attributes(h, sizeof *rtm, tb, RTA_MAX);
            const uint32_t table = table_of(rtm, tb[RTA_TABLE]);
            // Routes without an output device, such as blackhole or multipath ones, have no
            // RTA_OIF and are passed over, as PolicyRoute needs a device.
            if (!is_policy_table(table) || tb[RTA_OIF] == nullptr) {
                return;
            }
            PolicyRoute r;
            r.family = rtm->rtm_family;
            r.prefix = rtm->rtm_dst_len;
            r.dest = tb[RTA_DST] != nullptr ? text_of(r.family, mnl_attr_get_payload(tb[RTA_DST])) : std::string();
            r.gateway = tb[RTA_GATEWAY] != nullptr ? text_of(r.family, mnl_attr_get_payload(tb[RTA_GATEWAY])) : std::string();
            r.dev = dev_name(mnl_attr_get_u32(tb[RTA_OIF]));
            r.table = table;
            out.routes.push_back(r);
        }) && ok;
    }
    return ok;
}

// Lists the prefixes that the main table reaches directly through dev, in both families. Each
// entry carries destination, length and protocol, the values del_route asks for, and a mark for
// IPv6 routes that came from a router advertisement. An unknown device gives an empty list.
std::vector<RoutedPrefix> onlink_routes(const std::string &dev)
{
    std::vector<RoutedPrefix> out;
    const int idx = Netlink::ifindex(dev);
    if (idx == 0) {
        return out;
    }
    for (int family : {AF_INET, AF_INET6}) {
        toolcommon::netlink_dump(RTM_GETROUTE, family, [&](const nlmsghdr *h) {
            const auto *rtm = static_cast<const struct rtmsg *>(mnl_nlmsg_get_payload(h));
            // Leaves out default routes, and the local, broadcast and multicast entries the kernel
            // keeps for its own addresses.
            if (rtm->rtm_dst_len == 0 || rtm->rtm_type != RTN_UNICAST) {
                return;
            }
            const struct nlattr *tb[RTA_MAX + 1] = {};
            attributes(h, sizeof *rtm, tb, RTA_MAX);
            if (table_of(rtm, tb[RTA_TABLE]) != RT_TABLE_MAIN || tb[RTA_OIF] == nullptr || tb[RTA_DST] == nullptr ||
                tb[RTA_GATEWAY] != nullptr || static_cast<int>(mnl_attr_get_u32(tb[RTA_OIF])) != idx) {
                return;
            }
            bool expires = false;
            // The length is checked before the copy, so a shorter payload is not read past its
            // end; expires then stays false.
            if (tb[RTA_CACHEINFO] != nullptr &&
                mnl_attr_get_payload_len(tb[RTA_CACHEINFO]) >= sizeof(struct rta_cacheinfo)) {
                struct rta_cacheinfo ci {};
                std::memcpy(&ci, mnl_attr_get_payload(tb[RTA_CACHEINFO]), sizeof ci);
                expires = ci.rta_expires != 0;
            }
            // An advertised prefix's route says so (proto ra) or expires
            // with the prefix's lifetime; the routes of the daemon's own
            // addresses do neither.
            out.push_back({rtm->rtm_family, text_of(rtm->rtm_family, mnl_attr_get_payload(tb[RTA_DST])),
                           rtm->rtm_dst_len, rtm->rtm_protocol,
                           rtm->rtm_family == AF_INET6 && (rtm->rtm_protocol == RTPROT_RA || expires)});
        });
    }
    return out;
}

// Writes one IPv6 setting of a device. The name becomes part of a path, so it is checked first:
// one with a slash in it could lead to another file.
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
    // errno is taken before the close, which may overwrite it. It is used only when the write did
    // not take the whole text.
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
        // -1 can not be mistaken for an MTU, and set_ipv6_enabled then keeps its first error.
        return -1;
    }
    return std::strtol(text.c_str(), nullptr, 10);
}

} // namespace

// The switch is simply tried, and the MTU is read only to explain a failure. With an MTU of 1200,
// switching off succeeds although the write failed, and switching on returns a text that names the
// limit. With 1500, or an MTU that can not be read, the error of the write is returned unchanged.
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
    // autoconf is written only after accept_ra was taken, so the first error is the one returned
    // and a failure there leaves autoconf as it was.
    if (err.empty()) {
        err = set_ipv6_conf(dev, "autoconf", autoconf ? 1 : 0);
    }
    return err;
}

} // namespace tarmeld
