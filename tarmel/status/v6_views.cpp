// IPv6 address views: which addresses an interface really holds (from
// /proc/net/if_inet6 and /proc/net/ipv6_route), set against the configured
// static address, the record in force and the DHCPv6 lease.
#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/ifname.hpp"
#include "core/text.hpp"
#include "core/wait.hpp"
#include "files/ini.hpp"
#include "status/kernel_tables.hpp"
#include "status/status_internal.hpp"
#include "status/v6_internal.hpp"
#include "tarmel.h"
#include "tarmelsvc.h"

namespace tarmel::status {

namespace {

// The u8Status an address flag stands for.
struct FlagStatus {
    uint32_t flag;
    uint8_t status;
};
// Codes 0 and 1 have no entry here: status_by_flags gives 0 when no listed flag is set, and the
// views write 1 themselves for an entry that holds no address or was not yet seen on the
// interface.
constexpr FlagStatus OPTIMISTIC{IFA_OPTIMISTIC, 2};
constexpr FlagStatus DAD_FAILED{IFA_DADFAILED, 3};
constexpr FlagStatus DEPRECATED{IFA_DEPRECATED, 4};

// The status of the first flag in order that the address holds; 0 (in use)
// when it holds none.
uint8_t status_by_flags(uint32_t flags, std::initializer_list<FlagStatus> order) noexcept
{
    // The first match ends the loop, so the order of the list, not the numeric value of the flags,
    // decides when an address holds several of them.
    for (const FlagStatus &f : order) {
        if ((flags & f.flag) != 0) {
            return f.status;
        }
    }
    return 0;
}

} // namespace

// Status for the two stateless views. An address that is both optimistic and deprecated reports 2
// here, while active_status reports 4 for the same flags, so the two orders must not be merged.
uint8_t stateless_status(uint32_t flags) noexcept
{
    return status_by_flags(flags, {OPTIMISTIC, DAD_FAILED, DEPRECATED});
}

// Status for the list of active addresses, where deprecation outranks the two duplicate-detection
// flags. With DAD_FAILED and DEPRECATED both set the result is 4, against 3 from stateless_status.
uint8_t active_status(uint32_t flags) noexcept
{
    return status_by_flags(flags, {DEPRECATED, OPTIMISTIC, DAD_FAILED});
}

// Puts an entry in the state that means "no address": text "::", status 1, every other field 0.
// The stateless views do this to each output slot before reading the kernel table, so slots
// without a matching line keep a defined content.
void prepare_stateless_entry(TARMEL_V6ADDR &e) noexcept
{
    std::memset(&e, 0, sizeof e);
    copy_text(e.szAddr, "::");
    e.u8Status = 1;
}

// Turns one parsed kernel line into a view entry. The caller supplies status and source because
// their meaning differs by view; AddrEna is not set from the line and stays 0 from the memset.
// Prefix length and scope are narrowed to the 16-bit fields of the record.
TARMEL_V6ADDR entry_from_line(const Inet6Line &line, uint8_t status, uint8_t source) noexcept
{
    TARMEL_V6ADDR e;
    std::memset(&e, 0, sizeof e);
    v6_text(line.addr, e.szAddr, sizeof e.szAddr);
    e.PrefL = static_cast<uint16_t>(line.prefix_len);
    e.u16Scope = static_cast<uint16_t>(line.scope);
    e.u8Source = source;
    e.u8Status = status;
    return e;
}

// Uses the exported comparison, so address bytes and prefix length must both agree. The int32_t
// result is of no use here; the return value 1 already means equal.
bool same_address(const TARMEL_V6ADDR &a, const TARMEL_V6ADDR &b) noexcept
{
    int32_t ignored = 0;
    return is_static_addr(&a, &b, &ignored) == 1;
}

namespace {

constexpr const char *V6_EMPTY = "::";

// Derives the scope of a configured address from its leading bits, as no kernel line supplies it.
// The result is 0 for any other address and also for text that does not parse.
uint16_t scope_of_text(const char *text) noexcept
{
    V6Bytes a{};
    if (!v6_bytes(text, a)) {
        return 0;
    }
    // Tests the ten-bit prefix fe80::/10: only the top two bits of the second byte count. For
    // febf::1 the byte 0xbf masked with 0xc0 gives 0x80, so it is still link-local.
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) {
        return 0x20;
    }
    // The neighbouring block fec0::/10 differs only in those two bits: 0xc0 instead of 0x80.
    if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) {
        return 0x40;
    }
    static constexpr V6Bytes LOOPBACK{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return a == LOOPBACK ? 0x10 : 0;
}

// The steps of the stateless views before their table walk: the argument
// checks, the record in force, the persistent section (a precondition) and
// the text of /proc/net/if_inet6. 0 or the first failing code.
uint32_t stateless_table(uint32_t absIFId, bool have_buffers, TARMEL_IFCONF &live, std::string &table)
{
    uint32_t rc = check_view_args(absIFId, have_buffers);
    if (rc != TARMEL_OK) {
        return rc;
    }
    // Whatever code read_live fails with, the caller gets TARMEL_E_LIVE_RECORD; the failures of
    // the argument check and of the persistent section are passed on unchanged.
    if (read_live(absIFId, live) != TARMEL_OK) {
        return TARMEL_E_LIVE_RECORD;
    }
    // Only the return code of this load matters. The section itself is dropped, and the device
    // name used later comes from the live record.
    TARMEL_IFCONF p;
    rc = load_persistent(absIFId, p);
    if (rc != TARMEL_OK) {
        return rc;
    }
    return read_kernel_table(IF_INET6_PATH, table) ? TARMEL_OK : TARMEL_E_KERNEL_TABLE;
}

// The stateless (not permanent) address lines of dev in the text of
// /proc/net/if_inet6; fn(line) returns false to stop. false when a line of
// dev does not parse.
template <class Fn>
bool for_each_stateless_of(std::string_view table, std::string_view dev, Fn &&fn)
{
    // A permanent line answers true without reaching fn, so it is skipped and the walk goes on.
    // Only fn itself can ask for an early stop.
    return for_each_inet6_of(table, dev,
                             [&](const Inet6Line &line) { return (line.flags & IFA_PERMANENT) != 0 || fn(line); });
}

// The record in force and the configured static address (the entry that
// opens the static view); false when either cannot be read.
bool live_and_static(uint32_t absIFId, TARMEL_IFCONF &live, TARMEL_V6ADDR &configured) noexcept
{
    // The static entry is taken from the exported static view, so it has already been through the
    // checks there: an invalid address arrives as "::" and a prefix length above 128 as 0. getdhcp
    // and getactive compare kernel lines against this cleaned entry.
    TARMEL_V6STATIC sv;
    std::memset(&sv, 0, sizeof sv);
    if (read_live(absIFId, live) != TARMEL_OK || murb_tarmel_ifconfv6_getstatic(absIFId, &sv) != TARMEL_OK) {
        return false;
    }
    configured = view_entry(&sv);
    return true;
}

// Copy the DHCPv6 lease keys in order; a missing key ends the reading.
void read_v6_lease(const LeaseFile &lease, const TARMEL_IFCONF &live, TARMEL_V6DHCP &out) noexcept
{
    // The domain comes first and gates everything else: without it the DNS servers and the DUID
    // stay as the caller prepared them.
    const char *text = lease.find("dhcpv6:domain");
    if (text == nullptr) {
        return;
    }
    copy_text({out.szDomain, 64}, text);
    char *dns[] = {out.szDNS1, out.szDNS2, out.szDNS3};
    const char *keys[] = {"dhcpv6:dns1", "dhcpv6:dns2", "dhcpv6:dns3"};
    // A gap also cuts off what follows. With dns1 present and dns2 missing, szDNS1 is filled,
    // szDNS2 and szDNS3 keep their "::", and the DUID is not reached, so even its configured
    // fallback is not copied.
    for (size_t i = 0; i < 3; ++i) {
        text = lease.find(keys[i]);
        if (text == nullptr) {
            return;
        }
        copy_valid_address(10, text, dns[i]);
    }
    // The DUID the client uses, when the lease tells it; else the
    // configured text.
    text = lease.find("dhcpv6:duid");
    copy_text({out.szDUID, sizeof out.szDUID}, text != nullptr ? std::string_view(text) : field_text(live.ifIPv6.szDUID));
}

} // namespace
} // namespace tarmel::status

using namespace tarmel;
using namespace tarmel::status;

extern "C" {

TARMEL_API uint32_t murb_tarmel_ifconfv6_getstatic(uint32_t absIFId, TARMEL_V6STATIC *out)
{
    const tarmel::OperationBound bound;
    TARMEL_IFCONF p;
    // The null check on out travels as a flag into view_section, so any failure returns before out
    // is touched.
    uint32_t rc = view_section(absIFId, out != nullptr, p);
    if (rc != TARMEL_OK) {
        return rc;
    }
    std::memset(out, 0, sizeof *out);
    // The entry is built in a local record and stored into the view in one go. It starts as "no
    // address, not enabled", and each configured value replaces its default only after passing its
    // own check.
    TARMEL_V6ADDR a;
    std::memset(&a, 0, sizeof a);
    copy_text(a.szAddr, V6_EMPTY);
    a.AddrEna = LAN_FALSE;
    a.u8Status = 1;

    FieldText addr(p.ifIPv6_static.szAddr);
    // Status becomes 0 only for a valid address other than "::". The comparison reads a.szAddr
    // after the copy, so the order of the two conditions matters.
    if (copy_valid_address(10, addr.c_str(), a.szAddr) && std::strcmp(a.szAddr, V6_EMPTY) != 0) {
        a.u8Status = 0;
    }
    if (IsValidYesNo(static_cast<int8_t>(p.ifIPv6_static.AddrEna)) != 0) {
        a.AddrEna = p.ifIPv6_static.AddrEna;
    }
    // A larger value leaves the prefix length at 0. The marker 32768 that data-init writes to
    // PrefL is dropped this way.
    if (p.ifIPv6_static.PrefL <= 128) {
        a.PrefL = p.ifIPv6_static.PrefL;
    }
    a.u16Scope = scope_of_text(a.szAddr);
    // Source codes used by the views here: 1 for a permanent link-local address, 2 for the
    // configured static one, 3 for a stateless one, 4 for the permanent address attributed to
    // DHCPv6.
    a.u8Source = 2;
    store_view_entry(out, a);

    struct Server {
        const char *from;
        char *to;
    };
    // These must be named objects that live until the loop below has ended, because the servers
    // array keeps the pointers returned by c_str().
    FieldText gw(p.ifIPv6.szGW), dns1(p.ifIPv6.szDNS1), dns2(p.ifIPv6.szDNS2), dns3(p.ifIPv6.szDNS3);
    const Server servers[] = {{gw.c_str(), out->szGW},
                              {dns1.c_str(), out->szDNS1},
                              {dns2.c_str(), out->szDNS2},
                              {dns3.c_str(), out->szDNS3}};
    for (const Server &s : servers) {
        // The default is written first, so a server whose configured text is not a valid address
        // reads as "::".
        copy_text({s.to, TARMEL_V6_ADDR_LEN}, V6_EMPTY);
        copy_valid_address(10, s.from, s.to);
    }
    out->AutoConf = p.ifIPv6.AutoConf;
    out->u8Enabled = p.ifIPv6.u8Enabled;
    return TARMEL_OK;
}

// Counts the addresses of the live device that the kernel does not mark permanent, whatever their
// other flags. The counter is written only on success and stops at 255: 300 lines give 255, not
// the 44 that plain truncation to 8 bits would give.
TARMEL_API uint32_t murb_tarmel_ifconfv6_getstatelessnum(uint32_t absIFId, uint8_t *count)
{
    const tarmel::OperationBound bound;
    // Reading the table into a std::string can throw, and an exception must not leave a function
    // with C linkage, so the body runs inside no_throw.
    return no_throw<uint32_t>(TARMEL_E_BUFFER_TOO_SMALL, [&]() -> uint32_t {
        TARMEL_IFCONF live;
        std::string table;
        uint32_t rc = stateless_table(absIFId, count != nullptr, live, table);
        if (rc != TARMEL_OK) {
            return rc;
        }
        unsigned n = 0;
        bool ok = for_each_stateless_of(table, plain_ifname(live.szDevName), [&](const Inet6Line &) {
            ++n;
            return true;
        });
        if (!ok) {
            return TARMEL_E_INI_KEY;
        }
        *count = static_cast<uint8_t>(n > 255 ? 255 : n);
        return TARMEL_OK;
    });
}

// Fills up to n caller-owned entries in table order. A null array is accepted when n is 0 or
// negative, as nothing is written then. If a line fails to parse, the entries filled before it
// remain in the array.
TARMEL_API uint32_t murb_tarmel_ifconfv6_getallstateless(uint32_t absIFId, int32_t n, TARMEL_V6ADDR *entries)
{
    const tarmel::OperationBound bound;
    return no_throw<uint32_t>(TARMEL_E_BUFFER_TOO_SMALL, [&]() -> uint32_t {
        TARMEL_IFCONF live;
        std::string table;
        uint32_t rc = stateless_table(absIFId, n <= 0 || entries != nullptr, live, table);
        if (rc != TARMEL_OK) {
            return rc;
        }
        const size_t wanted = n > 0 ? static_cast<size_t>(n) : 0;
        for (size_t i = 0; i < wanted; ++i) {
            prepare_stateless_entry(entries[i]);
        }
        size_t filled = 0, found = 0;
        bool ok = for_each_stateless_of(table, plain_ifname(live.szDevName), [&](const Inet6Line &line) {
            if (filled < wanted) {
                // Lines beyond the array are still counted in found. With n = 2 and three
                // stateless lines, two entries are filled, found is 3, the mismatch is printed,
                // and the call still returns TARMEL_OK.
                entries[filled++] = entry_from_line(line, stateless_status(line.flags), 3);
            }
            ++found;
            return true;
        });
        if (!ok) {
            return TARMEL_E_INI_KEY;
        }
        // The count the caller stated, negative or not, against the lines found.
        if (static_cast<int64_t>(found) != static_cast<int64_t>(n)) {
            std::printf("Number of stateless IP doesn't match!\n");
            std::fflush(stdout);
        }
        return TARMEL_OK;
    });
}

// Reports stateless addresses together with up to two default routers. The output is emptied after
// the live record is read but before the later steps, so a failure of the persistent section or of
// either table leaves cleared entries, or a partial result, rather than the caller's old bytes.
TARMEL_API uint32_t murb_tarmel_ifconfv6_getstateless(uint32_t absIFId, TARMEL_V6STATELESS *out)
{
    const tarmel::OperationBound bound;
    return no_throw<uint32_t>(TARMEL_E_BUFFER_TOO_SMALL, [&]() -> uint32_t {
        uint32_t rc = check_view_args(absIFId, out != nullptr);
        if (rc != TARMEL_OK) {
            return rc;
        }
        TARMEL_IFCONF live;
        if (read_live(absIFId, live) != TARMEL_OK) {
            return TARMEL_E_LIVE_RECORD;
        }
        const std::string_view dev = plain_ifname(live.szDevName);

        for (auto &e : out->v6Addr) {
            prepare_stateless_entry(e);
        }
        for (auto &r : out->szRouter) {
            copy_text(r, V6_EMPTY);
        }

        TARMEL_IFCONF p;
        rc = load_persistent(absIFId, p);
        if (rc != TARMEL_OK) {
            return rc;
        }
        // A configured gateway that is no address excludes no router.
        V6Bytes static_gw{};
        const bool have_gw = field_v6(p.ifIPv6.szGW, static_gw);

        std::string table;
        if (!read_kernel_table(IPV6_ROUTE_PATH, table)) {
            return TARMEL_E_KERNEL_TABLE;
        }
        size_t routers = 0;
        // Picks default routes only: prefix length 0 and an all-zero destination. The configured
        // gateway is passed over, so the slots go to routers other than the static one.
        bool ok = for_each_route6_of(table, dev, [&](const Ipv6RouteLine &route) {
            if (route.dst_len != 0 || !is_zero(route.dst)) {
                return true;
            }
            if (have_gw && route.next_hop == static_gw) {
                return true;
            }
            v6_text(route.next_hop, out->szRouter[routers], sizeof out->szRouter[routers]);
            // The index is raised before the test, so the walk stops once slots 0 and 1 are
            // filled.
            return ++routers < 2;
        });
        if (!ok) {
            return TARMEL_E_INI_KEY;
        }

        if (!read_kernel_table(IF_INET6_PATH, table)) {
            return TARMEL_E_KERNEL_TABLE;
        }
        size_t filled = 0;
        // The same string is reused, so the route text is gone by now. The limit is tested after
        // the store, which makes index TARMEL_V6_STATELESS_MAX - 1 the last one written.
        ok = for_each_stateless_of(table, dev, [&](const Inet6Line &line) {
            out->v6Addr[filled] = entry_from_line(line, stateless_status(line.flags), 3);
            return ++filled < TARMEL_V6_STATELESS_MAX;
        });
        return ok ? TARMEL_OK : TARMEL_E_INI_KEY;
    });
}

// Finds the DHCPv6 address by elimination, since the kernel table does not name its origin: the
// first line of the device that is permanent, not link-local and not the configured static
// address. When none is left the call succeeds with "::" and status 1.
TARMEL_API uint32_t murb_tarmel_ifconfv6_getdhcp(uint32_t absIFId, TARMEL_V6DHCP *out)
{
    const tarmel::OperationBound bound;
    return no_throw<uint32_t>(TARMEL_E_BUFFER_TOO_SMALL, [&]() -> uint32_t {
        uint32_t rc = check_view_args(absIFId, out != nullptr);
        if (rc != TARMEL_OK) {
            return rc;
        }
        TARMEL_IFCONF live;
        TARMEL_V6ADDR configured;
        if (!live_and_static(absIFId, live, configured)) {
            return TARMEL_E_LIVE_RECORD;
        }

        // The other bytes of v6Addr stay as the caller passed them.
        TARMEL_V6ADDR a = view_entry(out);
        copy_text(a.szAddr, V6_EMPTY);
        a.PrefL = 0;
        a.u8Status = 1;
        // Stored before the kernel table is read, so the early returns below leave an empty view.
        store_view_entry(out, a);
        for (char *dns : {out->szDNS1, out->szDNS2, out->szDNS3}) {
            copy_text({dns, TARMEL_V6_ADDR_LEN}, V6_EMPTY);
        }
        out->szDomain[0] = '\0';
        out->szDUID[0] = '\0';

        std::string table;
        if (!read_kernel_table(IF_INET6_PATH, table)) {
            return TARMEL_E_KERNEL_TABLE;
        }
        bool found = false;
        // Holds a value only once found is true; the code below must not read it before that
        // check.
        Inet6Line dhcp;
        bool ok = for_each_inet6_of(table, plain_ifname(live.szDevName), [&](const Inet6Line &line) {
            if ((line.flags & IFA_PERMANENT) == 0 || (line.scope & SCOPE_LINK) != 0) {
                return true;
            }
            // Status and source are dummies, as the comparison looks at address and prefix length
            // alone. If 2001:db8::5/64 is configured and the kernel holds 2001:db8::5/128, they
            // differ, and the line is taken as the DHCPv6 address.
            if (same_address(entry_from_line(line, 0, 0), configured)) {
                return true;
            }
            dhcp = line;
            found = true;
            return false;
        });
        if (!ok) {
            return TARMEL_E_INI_KEY;
        }
        if (!found) {
            return TARMEL_OK;
        }
        v6_text(dhcp.addr, a.szAddr, sizeof a.szAddr);
        a.PrefL = static_cast<uint16_t>(dhcp.prefix_len);
        a.u16Scope = static_cast<uint16_t>(dhcp.scope);
        a.u8Source = 4;
        a.AddrEna = 0;
        a.u8Status = 0;
        store_view_entry(out, a);

        // The lease only adds to the view. Its result is not checked, so an address without a
        // readable lease is still reported, with the DNS fields at "::".
        read_lease_file("murb_tarmel_ifconfv6_getdhcp", live.szDevName, "_v6_dhcpinfo",
                        [&](const LeaseFile &lease) { read_v6_lease(lease, live, *out); });
        return TARMEL_OK;
    });
}

// Merges all sources into one list: the static address first if enabled, then stateless and DHCPv6
// addresses in table order, and normally the link-local one last. The count is zeroed early and
// set only at the end, so after an error it is 0 even if list was partly written. The caller's
// list needs room for TARMEL_V6_ACTIVE_MAX entries.
TARMEL_API uint32_t murb_tarmel_ifconfv6_getactive(uint32_t absIFId, uint8_t *count, TARMEL_V6ADDR *list)
{
    const tarmel::OperationBound bound;
    return no_throw<uint32_t>(TARMEL_E_BUFFER_TOO_SMALL, [&]() -> uint32_t {
        uint32_t rc = check_view_args(absIFId, count != nullptr && list != nullptr);
        if (rc != TARMEL_OK) {
            return rc;
        }
        *count = 0;
        TARMEL_IFCONF live;
        TARMEL_V6ADDR configured;
        if (!live_and_static(absIFId, live, configured)) {
            return TARMEL_E_LIVE_RECORD;
        }

        size_t n = 0;
        bool static_placed = false;
        if (live.ifIPv6.u8Enabled == LAN_TRUE && (live.ifIPv6.AutoConf & 0x20) != 0) {
            list[0] = configured;
            list[0].u8Status = 1; // configured, not yet seen on the interface
            n = 1;
            static_placed = true;
        }

        std::string table;
        if (!read_kernel_table(IF_INET6_PATH, table)) {
            return TARMEL_E_KERNEL_TABLE;
        }
        size_t stateless = 0;
        bool dhcp_taken = false;
        bool link_local_pending = false;
        TARMEL_V6ADDR link_local;
        std::memset(&link_local, 0, sizeof link_local);

        // Once the list is full nothing more is taken, but the rest of the
        // table is still read for the static address, so that its state is
        // that of the kernel wherever its line comes.
        bool full = false;
        bool ok = for_each_inet6_of(table, plain_ifname(live.szDevName), [&](const Inet6Line &line) {
            TARMEL_V6ADDR t = entry_from_line(line, active_status(line.flags), 0);
            const bool permanent = (line.flags & IFA_PERMANENT) != 0;
            const bool link_scope = (line.scope & SCOPE_LINK) != 0;
            // Checked before the full test and before sorting by kind. A matching line ends here
            // even when the static entry was not placed, so the static address never shows up
            // again as DHCPv6 or link-local.
            if (permanent && same_address(t, configured)) {
                if (static_placed) {
                    if (link_scope) {
                        list[0].u8Source = 2;
                    } else {
                        list[0].u8Status = 0;
                    }
                }
                return true;
            }
            if (full) {
                return true;
            }
            if (!permanent) {
                // Stateless lines past this limit are dropped without an error, while the walk
                // goes on for the other kinds.
                if (stateless < TARMEL_V6_STATELESS_MAX) {
                    t.u8Source = 3;
                    list[n++] = t;
                    ++stateless;
                }
            } else if (!link_scope) {
                // Only the first permanent line of wider scope is listed as DHCPv6; further ones
                // are ignored.
                if (!dhcp_taken) {
                    t.u8Source = 4;
                    list[n++] = t;
                    dhcp_taken = true;
                }
            } else {
                t.u8Source = 1;
                link_local = t; // a later link-local line replaces an earlier one
                link_local_pending = true;
                if (n >= TARMEL_V6_ACTIVE_MAX - 1) {
                    list[n++] = link_local;
                    link_local_pending = false;
                    full = true;
                }
            }
            // Keeps the last slot for a waiting link-local address: with n at TARMEL_V6_ACTIVE_MAX
            // - 1 and one pending, no other entry may take that place.
            full = full || (n >= TARMEL_V6_ACTIVE_MAX - 1 && link_local_pending);
            return true;
        });
        if (!ok) {
            return TARMEL_E_INI_KEY;
        }
        if (link_local_pending) {
            list[n++] = link_local;
        }
        *count = static_cast<uint8_t>(n);
        return TARMEL_OK;
    });
}

// Return value and result use opposite conventions: equal gives 1 and stores 0, different gives 0
// and stores -1. Addresses are compared as bytes, so 2001:DB8::1 equals 2001:db8:0::1 when the
// prefix lengths agree. A null pointer or text that does not parse counts as different, and result
// itself may be null.
TARMEL_API int is_static_addr(const TARMEL_V6ADDR *a, const TARMEL_V6ADDR *b, int32_t *result)
{
    const tarmel::OperationBound bound;
    V6Bytes x{}, y{};
    const bool same = a != nullptr && b != nullptr && field_v6(a->szAddr, x) && field_v6(b->szAddr, y) &&
                      x == y && a->PrefL == b->PrefL;
    if (result != nullptr) {
        *result = same ? 0 : -1;
    }
    return same ? 1 : 0;
}

// Rewrites the address in place, so text must point to a buffer of TARMEL_V6_ADDR_LEN bytes even
// when the string in it is shorter. Text that is no IPv6 address is left unchanged and gives 0.
TARMEL_API int murb_tarmel_ifconfv6_addr_compress(char *text)
{
    if (text == nullptr) {
        return 0;
    }
    V6Bytes a{};
    if (!field_v6({text, TARMEL_V6_ADDR_LEN}, a)) {
        return 0;
    }
    v6_text(a, text, TARMEL_V6_ADDR_LEN);
    return 1;
}

// Returns 1 when the DHCPv6 address in second equals the static address in second or, failing
// that, the one in first. Prefix lengths play no part, unlike in is_static_addr.
TARMEL_API int tarmel_ifconfv6_dhcp_dup_detect(const TARMEL_IFCONF *first, const TARMEL_IFCONF *second)
{
    const tarmel::OperationBound bound;
    if (first == nullptr || second == nullptr) {
        return 0;
    }
    auto usable = [](const char *field) { return field[0] != '\0' && !is_nochange_text(field); };
    // Brings both sides to one spelling so that strcmp can compare them. The result of the
    // compression is ignored: text that does not parse is compared as it stands.
    auto canonical = [](const char *field, char (&copy)[TARMEL_V6_ADDR_LEN]) {
        copy_text(copy, field_text({field, TARMEL_V6_ADDR_LEN}));
        murb_tarmel_ifconfv6_addr_compress(copy);
    };
    if (!usable(second->ifIPv6_dhcp.szAddr)) {
        return 0;
    }
    char d[TARMEL_V6_ADDR_LEN];
    canonical(second->ifIPv6_dhcp.szAddr, d);
    // "::" stands for no address, so two unset addresses are not reported as a duplicate.
    if (std::strcmp(d, "::") == 0) {
        return 0;
    }
    char s[TARMEL_V6_ADDR_LEN];
    if (usable(second->ifIPv6_static.szAddr)) {
        canonical(second->ifIPv6_static.szAddr, s);
        if (std::strcmp(s, d) == 0) {
            return 1;
        }
    }
    // Also reached when second has a usable static address that differs, so either record can
    // supply the match.
    canonical(first->ifIPv6_static.szAddr, s);
    return std::strcmp(s, d) == 0 ? 1 : 0;
}

} // extern "C"
