// Reading a device's link, addresses and default routes over rtnetlink
// (plain sockets: the front ends do not link libmnl).
#include "kernel_state.hpp"

#include <arpa/inet.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include "core/unique_fd.hpp"
#include "values.hpp"

namespace toolcommon {
namespace {

// Takes a snapshot of one network device over rtnetlink and judges configured values against it.
// read_kernel_link turns the name into an index and runs separate dumps for link, addresses and
// the routes of each family; each goes through dump, whose callback keeps the messages of that
// index and fills the shared KernelLink. The held_ functions ask the kernel nothing: they compare
// a value with the finished snapshot or the daemon's context and return a FieldHeld. As the dumps
// follow one another, a change between them can show in one part of the snapshot and not in
// another.
constexpr size_t DUMP_BUFFER = 32768;
// A dump of a few devices' state is small; a kernel that sends more than
// this many parts is not read to the end.
constexpr int DUMP_PARTS_MAX = 4096;
constexpr int RECEIVE_TIMEOUT_MS = 2000;
// IFF_LOWER_UP of <linux/if.h>, which cannot be included beside <net/if.h>.
constexpr unsigned LOWER_UP = 0x10000;

// bin must point to as many bytes as family needs, 4 for AF_INET and 16 for AF_INET6; a family
// inet_ntop does not know gives an empty text.
std::string text_of(int family, const void *bin)
{
    char buf[INET6_ADDRSTRLEN] = {};
    return inet_ntop(family, bin, buf, sizeof buf) != nullptr ? std::string(buf) : std::string();
}


void read_addresses(int index, KernelLink &k, bool &ok)
{
    ok = netlink_dump(RTM_GETADDR, AF_UNSPEC, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWADDR) {
            return;
        }
        const auto *ifa = static_cast<const ifaddrmsg *>(NLMSG_DATA(h));
        if (static_cast<int>(ifa->ifa_index) != index || (ifa->ifa_family != AF_INET && ifa->ifa_family != AF_INET6)) {
            return;
        }
        KernelAddress a;
        a.family = ifa->ifa_family;
        a.prefix = ifa->ifa_prefixlen;
        a.scope = ifa->ifa_scope;
        a.flags = ifa->ifa_flags;
        const void *local = nullptr, *address = nullptr;
        int len = static_cast<int>(IFA_PAYLOAD(h));
        for (auto *rta = IFA_RTA(ifa); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
            if (rta->rta_type == IFA_LOCAL) {
                local = RTA_DATA(rta);
            } else if (rta->rta_type == IFA_ADDRESS) {
                address = RTA_DATA(rta);
            } else if (rta->rta_type == IFA_FLAGS && RTA_PAYLOAD(rta) >= sizeof(uint32_t)) {
                std::memcpy(&a.flags, RTA_DATA(rta), sizeof a.flags);
            }
        }
        const void *bin = local != nullptr ? local : address;
        if (bin != nullptr) {
            a.address = text_of(a.family, bin);
            k.addresses.push_back(a);
        }
    });
}

void read_routes(int index, int family, KernelLink &k, bool &ok)
{
    ok = netlink_dump(RTM_GETROUTE, family, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWROUTE) {
            return;
        }
        const auto *rt = static_cast<const rtmsg *>(NLMSG_DATA(h));
        if (rt->rtm_dst_len != 0 || rt->rtm_type != RTN_UNICAST) {
            return;
        }
        uint32_t table = rt->rtm_table;
        int oif = 0;
        const void *gw = nullptr;
        int len = static_cast<int>(RTM_PAYLOAD(h));
        for (auto *rta = RTM_RTA(rt); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
            if (rta->rta_type == RTA_TABLE && RTA_PAYLOAD(rta) >= sizeof(uint32_t)) {
                std::memcpy(&table, RTA_DATA(rta), sizeof table);
            } else if (rta->rta_type == RTA_OIF && RTA_PAYLOAD(rta) >= sizeof(int)) {
                std::memcpy(&oif, RTA_DATA(rta), sizeof oif);
            } else if (rta->rta_type == RTA_GATEWAY) {
                gw = RTA_DATA(rta);
            }
        }
        if (table != RT_TABLE_MAIN || oif != index) {
            return;
        }
        k.default_routes.push_back({rt->rtm_family, gw != nullptr ? text_of(rt->rtm_family, gw) : std::string()});
    });
}

void read_link(int index, KernelLink &k)
{
    netlink_dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr *h) {
        if (h->nlmsg_type != RTM_NEWLINK) {
            return;
        }
        const auto *ifi = static_cast<const ifinfomsg *>(NLMSG_DATA(h));
        if (ifi->ifi_index != index) {
            return;
        }
        k.up = (ifi->ifi_flags & IFF_UP) != 0;
        k.carrier = (ifi->ifi_flags & LOWER_UP) != 0;
        int len = static_cast<int>(IFLA_PAYLOAD(h));
        for (auto *rta = IFLA_RTA(ifi); RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) {
            if (rta->rta_type == IFLA_MTU && RTA_PAYLOAD(rta) >= sizeof(uint32_t)) {
                std::memcpy(&k.mtu, RTA_DATA(rta), sizeof k.mtu);
            } else if (rta->rta_type == IFLA_ADDRESS && RTA_PAYLOAD(rta) == 6) {
                const auto *m = static_cast<const unsigned char *>(RTA_DATA(rta));
                char buf[18];
                std::snprintf(buf, sizeof buf, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
                k.mac = buf;
            }
        }
    });
}

FieldHeld yes(std::string kernel)
{
    return {Held::Yes, std::move(kernel), {}};
}

// An empty text becomes "none" here, while yes passes its text on unchanged.
FieldHeld no(std::string kernel)
{
    return {Held::No, kernel.empty() ? "none" : std::move(kernel), {}};
}

} // namespace

bool netlink_dump(uint16_t type, int family, const std::function<void(const nlmsghdr *)> &each)
{
    tarmel::UniqueFd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    if (!fd) {
        return false;
    }
    struct timeval tv {RECEIVE_TIMEOUT_MS / 1000, (RECEIVE_TIMEOUT_MS % 1000) * 1000};
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    struct {
        nlmsghdr h;
        rtgenmsg g;
    } req {};
    req.h.nlmsg_len = sizeof req;
    req.h.nlmsg_type = type;
    req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.h.nlmsg_seq = 1;
    req.g.rtgen_family = static_cast<unsigned char>(family);
    if (::send(fd.get(), &req, sizeof req, 0) < 0) {
        return false;
    }
    std::vector<char> buf(DUMP_BUFFER);
    for (int part = 0; part < DUMP_PARTS_MAX; ++part) {
        ssize_t n = ::recv(fd.get(), buf.data(), buf.size(), 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        auto len = static_cast<unsigned int>(n);
        for (auto *h = reinterpret_cast<const nlmsghdr *>(buf.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE) {
                return true;
            }
            if (h->nlmsg_type == NLMSG_ERROR) {
                return false;
            }
            each(h);
        }
    }
    return false;
}

bool is_device_name(const std::string &dev)
{
    // IFNAMSIZ counts the closing NUL, so at most 15 characters pass.
    if (dev.empty() || dev.size() >= IFNAMSIZ) {
        return false;
    }
    for (char c : dev) {
        if (c == '/' || c == ' ' || c == '\t' || c == '\n' || c == ':') {
            return false;
        }
    }
    return true;
}

std::vector<std::string> KernelLink::global_texts(int family) const
{
    std::vector<std::string> out;
    for (const KernelAddress &a : addresses) {
        if (a.family == family && a.scope != RT_SCOPE_LINK && a.scope != RT_SCOPE_HOST) {
            out.push_back(a.address + "/" + std::to_string(a.prefix));
        }
    }
    return out;
}

// Looks at addresses of every scope, unlike global_texts, so a link-local address can be found
// here and still be absent from the listed texts. The pointer leads into addresses and is valid
// only while that vector is unchanged.
const KernelAddress *KernelLink::find(int family, const std::string &address) const
{
    for (const KernelAddress &a : addresses) {
        if (a.family == family && same_address(a.address, address)) {
            return &a;
        }
    }
    return nullptr;
}

// Gives the first route of the family in the order the kernel listed them; metrics are not
// compared. The pointer leads into default_routes.
const KernelRoute *KernelLink::default_route(int family) const
{
    for (const KernelRoute &r : default_routes) {
        if (r.family == family) {
            return &r;
        }
    }
    return nullptr;
}

KernelLink read_kernel_link(const std::string &dev)
{
    KernelLink k;
    if (!is_device_name(dev)) {
        return k;
    }
    const int index = static_cast<int>(if_nametoindex(dev.c_str()));
    if (index == 0) {
        return k;
    }
    // Set before the dumps, so a device can exist while read_ok is false.
    k.exists = true;
    read_link(index, k);
    // Each reader overwrites the flag it is given, so each gets its own; one shared flag would
    // hide an earlier failure.
    bool a = false, r4 = false, r6 = false;
    read_addresses(index, k, a);
    read_routes(index, AF_INET, k, r4);
    read_routes(index, AF_INET6, k, r6);
    k.read_ok = a && r4 && r6;
    return k;
}

std::string joined_or_none(const std::vector<std::string> &texts)
{
    std::string out;
    for (const std::string &t : texts) {
        out += (out.empty() ? "" : ", ") + t;
    }
    return out.empty() ? "none" : out;
}

FieldHeld held_v4_address(const KernelLink &k, const ConfiguredV4 &c)
{
    const std::string held = joined_or_none(k.global_texts(AF_INET));
    if (empty_v4(c.address)) {
        return k.global_texts(AF_INET).empty() ? yes("none") : no(held);
    }
    return k.find(AF_INET, c.address) != nullptr ? yes(held) : no(held);
}

// The prefix is taken from the configured address, not from just any address on the device; if
// that address is missing, the netmask is not held either.
FieldHeld held_v4_netmask(const KernelLink &k, const ConfiguredV4 &c)
{
    const std::string held = joined_or_none(k.global_texts(AF_INET));
    const KernelAddress *a = k.find(AF_INET, c.address);
    return a != nullptr && a->prefix == prefix_of(c.netmask) ? yes(held) : no(held);
}

FieldHeld held_gateway(const KernelLink &k, int family, const std::string &gateway, const HeldContext &ctx)
{
    const KernelRoute *r = k.default_route(family);
    const std::string held = r == nullptr ? "no default route" : "default via " + (r->gateway.empty() ? "-" : r->gateway);
    // Judged before ownership: an interface that wants no gateway gets a plain yes or no even when
    // the default route belongs elsewhere.
    if (empty_v4(gateway) || empty_v6(gateway)) {
        return r == nullptr ? yes(held) : no(held);
    }
    // Without ownership a missing route is no mismatch, so the result is RecordedOnly with the
    // owner as reason; an owner number of 0 gives the general wording.
    if (!ctx.route_owner) {
        std::string why = "the default route belongs to " +
                          (ctx.route_owner_if != 0 ? "interface " + std::to_string(ctx.route_owner_if)
                                                   : std::string("another interface"));
        return {Held::RecordedOnly, held, why};
    }
    return r != nullptr && same_address(r->gateway, gateway) ? yes(held) : no(held);
}

FieldHeld held_v6_address(const KernelLink &k, const ConfiguredV6 &c)
{
    const std::string held = joined_or_none(k.global_texts(AF_INET6));
    const KernelAddress *a = k.find(AF_INET6, c.address);
    // A configured prefix of 0 means none was given, and any prefix on the address is accepted.
    return a != nullptr && (c.prefix == 0 || a->prefix == c.prefix) ? yes(held) : no(held);
}

FieldHeld held_mtu(const KernelLink &k, uint32_t mtu)
{
    return k.mtu == mtu ? yes(std::to_string(k.mtu)) : no(std::to_string(k.mtu));
}

// Compares the administrative state, not the carrier: an enabled device with its cable pulled is
// still "up".
FieldHeld held_link(const KernelLink &k, bool enabled)
{
    return k.up == enabled ? yes(k.up ? "up" : "down") : no(k.up ? "up" : "down");
}

// Needs no KernelLink: ctx alone decides between RecordedOnly with a reason and No.
FieldHeld held_vlan(const HeldContext &ctx)
{
    if (!ctx.vlan_supported) {
        return {Held::RecordedOnly, "none", "the kernel has no 802.1q"};
    }
    return {Held::No, "none", {}};
}

} // namespace toolcommon
