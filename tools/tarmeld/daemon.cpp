#include "daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "merge.hpp"
#include "records.hpp"
#include "segment_lock.hpp"
#include "routes.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
namespace {

constexpr const char *SOCKET_PATH = "/tmp/tarmel_sock";
constexpr const char *JOURNAL_PATH = "/run/tarmel/events.jsonl";
constexpr uint32_t LOG_LEVEL = 0x10;
const std::string NETCHANGE = "event_netlib_netchange_request";
const std::string SETMODE = "event_netlib_set_netmode";

// Read exactly n bytes (the client has a second to send them).
bool read_exact(int fd, void *buf, size_t n)
{
    auto *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        struct pollfd pfd {fd, POLLIN, 0};
        int pr = ::poll(&pfd, 1, 1000);
        if (pr < 0 && errno == EINTR) {
            continue;
        }
        if (pr <= 0) {
            return false;
        }
        ssize_t r = ::read(fd, p, n);
        if (r < 0 && errno == EINTR) {
            continue;
        }
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// Interface mode ID of a net mode number: net mode 2 is the dedicated
// mode (interface mode 1); net mode 1 the shared on-board mode (0).
uint8_t interface_mode_of(int netmode)
{
    return netmode == 2 ? 1 : 0;
}

int lowest_bit(uint32_t mask)
{
    for (int i = 0; i < 32; ++i) {
        if ((mask & (1u << i)) != 0) {
            return i;
        }
    }
    return -1;
}

} // namespace

void Daemon::log(const char *fmt, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    debug(LOG_LEVEL, "tarmeld - %s\n", buf);
    if (foreground_) {
        std::fprintf(stderr, "tarmeld: %s\n", buf);
    }
}

void Daemon::load_mode(int netmode, TARMEL_IFCONF (&records)[TARMEL_MAX_IF], uint8_t &if_mode)
{
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        ifs_[i] = Interface();
        health_[i] = InterfaceHealth();
        factory_[i] = false;
    }
    std::memset(records, 0, sizeof records);
    if_mode = interface_mode_of(netmode);
    route_owner_ = 0;
    uint8_t devs = 0, abs_count = 0;
    uint32_t rc = tarmel_netmode_get_netmode_descriptor(netmode, &devs, &abs_count);
    if (rc != 0) {
        log("net mode %d: mode description not loadable (0x%x)", netmode, rc);
        problems_.push_back({NETMODE_FILE, "netmode-" + std::to_string(netmode), "", rc, "mode description not loadable"});
        return;
    }
    for (int a = 1; a <= abs_count && a <= TARMEL_MAX_IF; ++a) {
        TARMEL_ABSDESC abs {};
        rc = tarmel_netmode_get_abstract_interface_descriptor(netmode, a, &abs);
        if (rc != 0) {
            log("net mode %d interface %d: descriptor not loadable (0x%x)", netmode, a, rc);
            health_[a - 1] = {"not loaded", "interface description not loadable", "none"};
            continue;
        }
        TARMEL_DEVDESC dev {};
        rc = tarmel_netmode_get_device_descriptor(netmode, abs.u8DevID, &dev);
        if (rc != 0) {
            log("net mode %d interface %d: device %d not loadable (0x%x)", netmode, a, abs.u8DevID, rc);
            health_[a - 1] = {"not loaded", "device description not loadable", "none"};
            continue;
        }
        Interface &itf = ifs_[a - 1];
        itf.present = true;
        itf.abs = a;
        itf.config_id = abs.u8ConfigID;
        itf.dev = dev.szDevName;
        TARMEL_IFCONF rec {};
        long offset = diagnostic_log_size();
        rc = tarmel_netconfig_load_netconfig(abs.u8ConfigID, &rec);
        if (rc != 0) {
            // The BMC stays reachable: the interface comes up with the
            // factory defaults, in memory only.
            std::string section = "ifconfig-" + std::to_string(abs.u8ConfigID);
            load_problem(section, rc, "section not loadable", offset);
            rec = factory_default_record(abs.u8ConfigID, dev.szDevName);
            factory_[a - 1] = true;
            health_[a - 1] = {"degraded", section + " not loadable (0x" + hex(rc) + "): factory defaults", "factory-default"};
            log("interface %d: %s not loadable (0x%x); brought up with the factory defaults", a, section.c_str(), rc);
        }
        rec.u8ConfigID = abs.u8ConfigID;
        std::snprintf(rec.szDevName, sizeof rec.szDevName, "%s", dev.szDevName);
        records[a - 1] = rec;
    }
    route_owner_ = default_route_owner(netmode, abs_count);
}

std::string Daemon::apply(const Interface &itf, const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec)
{
    const std::string &dev = itf.dev;
    if (Netlink::ifindex(dev) == 0) {
        return "device " + dev + " not present";
    }
    std::string err;
    auto changed_text = [&](const char *a, const char *b) { return old == nullptr || std::strcmp(a, b) != 0; };

    if (rec.u8IfEnabled == LAN_FALSE) {
        stop_clients(itf);
        err = nl_.set_link(dev, false, std::nullopt, nullptr);
        return err.empty() ? err : "link down: " + err;
    }
    std::optional<uint32_t> mtu;
    if (rec.ifDev.MTU != 0 && (old == nullptr || old->ifDev.MTU != rec.ifDev.MTU)) {
        mtu = rec.ifDev.MTU;
    }
    const uint8_t *mac = nullptr;
    static const uint8_t zero[6] = {};
    if (std::memcmp(rec.ifDev.au8MAC, zero, 6) != 0 && IsValidMacAddress(rec.ifDev.au8MAC) &&
        !(rec.ifDev.au8MAC[0] == 0xff && rec.ifDev.au8MAC[1] == 0xff) &&
        (old == nullptr || std::memcmp(old->ifDev.au8MAC, rec.ifDev.au8MAC, 6) != 0)) {
        mac = rec.ifDev.au8MAC;
    }
    if (mac != nullptr) {
        // Some devices take a new address only while down.
        err = nl_.set_link(dev, std::nullopt, std::nullopt, mac);
        if (!err.empty()) {
            nl_.set_link(dev, false, std::nullopt, nullptr);
            err = nl_.set_link(dev, std::nullopt, std::nullopt, mac);
            if (!err.empty()) {
                return "MAC: " + err;
            }
        }
    }
    err = nl_.set_link(dev, rec.u8IfEnabled == LAN_TRUE ? std::optional<bool>(true) : std::nullopt, mtu, nullptr);
    if (!err.empty()) {
        return mtu ? "MTU " + std::to_string(*mtu) + ": " + err : "link: " + err;
    }

    err = apply_v4(itf, old, rec);
    if (!err.empty()) {
        return err;
    }

    // IPv6
    if (rec.ifIPv6.u8Enabled == LAN_TRUE || rec.ifIPv6.u8Enabled == LAN_FALSE) {
        if (rec.ifIPv6.u8Enabled == LAN_FALSE) {
            dhcp6_.stop(itf.abs);
            drop_lease6(itf);
        }
        if (old == nullptr || old->ifIPv6.u8Enabled != rec.ifIPv6.u8Enabled) {
            err = set_ipv6_enabled(dev, rec.ifIPv6.u8Enabled == LAN_TRUE);
            if (!err.empty()) {
                return "IPv6 enable: " + err;
            }
        }
    }
    if (rec.ifIPv6.u8Enabled == LAN_TRUE) {
        err = apply_v6_autoconf(itf, old, rec);
        if (!err.empty()) {
            return "IPv6 autoconfiguration: " + err;
        }
        const TARMEL_V6ADDR &s = rec.ifIPv6_static;
        bool want = (rec.ifIPv6.AutoConf & 0x20) != 0 && s.AddrEna != LAN_FALSE && has_v6(s.szAddr);
        bool had = old != nullptr && (old->ifIPv6.AutoConf & 0x20) != 0 &&
                   old->ifIPv6_static.AddrEna != LAN_FALSE && has_v6(old->ifIPv6_static.szAddr);
        bool same = had && want && std::strcmp(old->ifIPv6_static.szAddr, s.szAddr) == 0 &&
                    old->ifIPv6_static.PrefL == s.PrefL;
        if (had && !same) {
            nl_.del_address(dev, AF_INET6, old->ifIPv6_static.szAddr, old->ifIPv6_static.PrefL);
        }
        if (want && (!same || old == nullptr)) {
            int prefix = s.PrefL <= 128 ? s.PrefL : 64;
            err = nl_.add_address(dev, AF_INET6, s.szAddr, prefix);
            if (!err.empty()) {
                return std::string("IPv6 address ") + s.szAddr + ": " + err;
            }
        }
        if (changed_text(old ? old->ifIPv6.szGW : "", rec.ifIPv6.szGW) || (want && !same)) {
            if (has_v6(rec.ifIPv6.szGW)) {
                err = set_default_route(itf, AF_INET6, rec.ifIPv6.szGW);
                if (!err.empty()) {
                    return std::string("IPv6 gateway ") + rec.ifIPv6.szGW + ": " + err;
                }
            } else if (old != nullptr && has_v6(old->ifIPv6.szGW)) {
                nl_.del_default_route(dev, AF_INET6);
            }
        }
    }
    if (rec.ifVlan.u8Enabled == LAN_TRUE && (old == nullptr || old->ifVlan.u8Enabled != LAN_TRUE ||
                                             old->ifVlan.u16ID != rec.ifVlan.u16ID)) {
        log("%s: VLAN %u requested; this kernel has no 802.1q support, the setting is recorded only", dev.c_str(),
            rec.ifVlan.u16ID);
    }
    return {};
}

void Daemon::refresh_from_kernel(const Interface &itf, TARMEL_IFCONF &rec)
{
    for (const auto &a : nl_.addresses(itf.dev, AF_INET6)) {
        if (a.scope == 253 /* RT_SCOPE_LINK */) {
            std::snprintf(rec.ifIPv6_linklocal.szAddr, sizeof rec.ifIPv6_linklocal.szAddr, "%s", a.address.c_str());
            rec.ifIPv6_linklocal.PrefL = static_cast<uint16_t>(a.prefix);
            rec.ifIPv6_linklocal.u16Scope = 0x20;
            break;
        }
    }
    static const uint8_t zero[6] = {};
    if (std::memcmp(rec.ifDev.au8MAC, zero, 6) == 0) {
        std::string path = "/sys/class/net/" + itf.dev + "/address";
        FILE *f = std::fopen(path.c_str(), "re");
        if (f != nullptr) {
            unsigned m[6];
            if (std::fscanf(f, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6) {
                for (int i = 0; i < 6; ++i) {
                    rec.ifDev.au8MAC[i] = static_cast<uint8_t>(m[i]);
                }
            }
            std::fclose(f);
        }
    }
}

bool Daemon::startup()
{
    if (tarmel_create_shm() != 0) {
        log("cannot create the shared configuration segment");
        return false;
    }
    problems_.clear();
    uint8_t netmode = 0;
    long offset = diagnostic_log_size();
    uint32_t rc = tarmel_netconfig_load_current_netmode(&netmode);
    uint32_t supported = 0, enabled = 0;
    tarmel_netmode_get_netmode_bitmask(&supported, &enabled);
    if (rc != 0 || netmode == 0) {
        int first = lowest_bit(enabled);
        int fallback = first >= 0 ? first + 1 : 1;
        log("current net mode not readable (0x%x); using net mode %d", rc, fallback);
        load_problem("header", rc != 0 ? rc : TARMEL_E_MODE_NOT_AVAILABLE,
                     "current net mode not readable; using net mode " + std::to_string(fallback), offset);
        netmode = static_cast<uint8_t>(fallback);
    } else if (uint8_t d = 0, a = 0; tarmel_netmode_get_netmode_descriptor(netmode, &d, &a) != 0) {
        // A mode the description file does not have would leave the BMC
        // without interfaces.
        int first = lowest_bit(enabled);
        int fallback = first >= 0 ? first + 1 : 1;
        log("net mode %d in force is not described; using net mode %d", netmode, fallback);
        problems_.push_back({NETCONFIG_FILE, "header", "current_net_mode", TARMEL_E_MODE_NOT_AVAILABLE,
                             "net mode " + std::to_string(netmode) + " is not described; using net mode " +
                                 std::to_string(fallback)});
        netmode = static_cast<uint8_t>(fallback);
    } else if (!IsValidNetMode(netmode)) {
        // Kept: the user's choice stands, but it is reported.
        log("net mode %d in force is not among the enabled modes", netmode);
        problems_.push_back({NETCONFIG_FILE, "header", "current_net_mode", TARMEL_E_MODE_NOT_AVAILABLE,
                             "net mode " + std::to_string(netmode) + " in force is not enabled"});
    }
    netmode_ = netmode;
    TARMEL_IFCONF recs[TARMEL_MAX_IF];
    uint8_t if_mode = 0;
    load_mode(netmode_, recs, if_mode);
    net_start();
    release_unused_devices();
    apply_all(recs, "at start");
    TARMEL_GLBCONF glb {};
    rc = tarmel_netconfig_load_global(&glb);
    if (rc != 0) {
        log("global section not loadable (0x%x)", rc);
        std::memset(&glb, 0, sizeof glb);
    } else if (glb.szHostName[0] != '\0' && IsValidHostname(glb.szHostName)) {
        if (sethostname(glb.szHostName, std::strlen(glb.szHostName)) != 0) {
            log("host name %s not set: %s", glb.szHostName, std::strerror(errno));
        }
    }
    {
        SegmentLock shm;
        if (!shm) {
            log("cannot attach the shared configuration segment");
            return false;
        }
        std::memcpy(shm->asIfConfCurrent, recs, sizeof recs);
        shm->sGlbConfCurrent = glb;
        shm->u8CurNetMode = if_mode;
    }
    update_resolver();

    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", SOCKET_PATH);
    ::unlink(SOCKET_PATH);
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<struct sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listen_fd_, 64) != 0) {
        log("cannot listen on %s: %s", SOCKET_PATH, std::strerror(errno));
        return false;
    }
    // Requesters of every user may announce, as they may write the segment.
    ::chmod(SOCKET_PATH, 0666);

    struct stat st {};
    journal_offset_ = ::stat(JOURNAL_PATH, &st) == 0 ? st.st_size : 0;

    qav_config_set_int("procsync_proc_tarmel", 10, 0);
    qav_config_set_int("interface_ready_state", 1, 0);
    log("ready: net mode %d", netmode_);
    return true;
}

void Daemon::handle_client(int fd)
{
    char name[30] = {};
    if (!read_exact(fd, name, 24)) {
        return;
    }
    if (std::string(name, 24) == SETMODE) {
        uint8_t mode = 0;
        if (read_exact(fd, &mode, 1)) {
            take_netmode_switch(mode);
        }
        return;
    }
    if (!read_exact(fd, name + 24, 6) || std::string(name, 30) != NETCHANGE) {
        log("unknown message on %s", SOCKET_PATH);
        return;
    }
    uint8_t msg[133];
    if (!read_exact(fd, msg, sizeof msg)) {
        log("short change message");
        return;
    }
    handle_netchange(msg);
}

void Daemon::handle_netchange(const uint8_t *msg)
{
    char tag[129] = {};
    std::memcpy(tag, msg + 5, 128);
    if (msg[0] != 0) {
        log("global request from '%s'", tag);
        take_global_request();
    }
    for (int n = 1; n <= TARMEL_MAX_IF; ++n) {
        if (msg[n] != 0) {
            log("interface %d request (%s) from '%s'", n, msg[n] == 4 ? "dynamic" : "user", tag);
            take_interface_request(n);
        }
    }
}

// Requests whose announcement was lost still get taken: the segment is the
// authority, the message only wakes the daemon.
void Daemon::handle_pending()
{
    uint16_t conf = 0;
    uint32_t modes = 0;
    {
        SegmentLock shm;
        if (!shm) {
            return;
        }
        conf = shm->u16ConfChangeMask;
        modes = shm->u32NetModeChangeMask;
    }
    if ((conf & 1) != 0) {
        take_global_request();
    }
    for (int n = 1; n <= TARMEL_MAX_IF; ++n) {
        if ((conf & (1u << n)) != 0) {
            take_interface_request(n);
        }
    }
    if (modes != 0) {
        if (++stale_mode_ticks_ > 10) {
            uint8_t id = static_cast<uint8_t>(lowest_bit(modes));
            if (murb_tarmel_netmodeConvert_interface_to_tarmelConf(&id) == 0) {
                take_netmode_switch(id);
            }
            stale_mode_ticks_ = 0;
        }
    } else {
        stale_mode_ticks_ = 0;
    }
}

void Daemon::take_interface_request(int n)
{
    const uint16_t bit = static_cast<uint16_t>(1u << n);
    TARMEL_IFCONF req, cur;
    uint8_t defmac[6];
    {
        SegmentLock shm;
        if (!shm || (shm->u16ConfChangeMask & bit) == 0) {
            return;
        }
        req = shm->asIfConfPending[n - 1];
        cur = shm->asIfConfCurrent[n - 1];
        std::memcpy(defmac, shm->aau8DefMAC[n - 1], 6);
    }
    auto finish = [&](const TARMEL_IFCONF *result) {
        SegmentLock shm;
        if (!shm) {
            return;
        }
        if (result != nullptr) {
            shm->asIfConfCurrent[n - 1] = *result;
        }
        shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask & ~bit);
        shm->u16StaticReqMask = static_cast<uint16_t>(shm->u16StaticReqMask & ~bit);
    };
    const Interface &itf = ifs_[n - 1];
    if (!itf.present) {
        log("interface %d: not part of net mode %d, request refused", n, netmode_);
        finish(nullptr);
        return;
    }
    // The segment is writable by every process: check the request again.
    uint32_t rc = murb_tarmel_ifconfcheck(static_cast<uint32_t>(n), &req);
    if (rc != 0) {
        log("interface %d: request refused by validation (0x%x)", n, rc);
        finish(nullptr);
        return;
    }
    TARMEL_IFCONF merged = merge_ifconf(cur, req, defmac);
    std::string err = apply(itf, &cur, merged);
    if (err.empty()) {
        rc = tarmel_netconfig_save_netconfig(itf.config_id, &merged);
        if (rc != 0) {
            err = "ifconfig-" + std::to_string(itf.config_id) + " not saved (status " + std::to_string(rc) + ")";
        }
    }
    if (!err.empty()) {
        log("interface %d (%s): request refused: %s", n, itf.dev.c_str(), err.c_str());
        std::string back = apply(itf, &merged, cur);
        if (!back.empty()) {
            log("interface %d (%s): restoring the previous settings: %s", n, itf.dev.c_str(), back.c_str());
        }
        finish(nullptr);
        return;
    }
    refresh_from_kernel(itf, merged);
    factory_[n - 1] = false; // the file holds the section now
    note_result(itf, merged, {});
    finish(&merged);
    update_resolver();
    log("interface %d (%s): request applied", n, itf.dev.c_str());
}

void Daemon::take_global_request()
{
    TARMEL_GLBCONF req, cur;
    {
        SegmentLock shm;
        if (!shm || (shm->u16ConfChangeMask & 1) == 0) {
            return;
        }
        req = shm->sGlbConfPending;
        cur = shm->sGlbConfCurrent;
    }
    auto finish = [&](const TARMEL_GLBCONF *result) {
        SegmentLock shm;
        if (!shm) {
            return;
        }
        if (result != nullptr) {
            shm->sGlbConfCurrent = *result;
        }
        shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask & ~1u);
    };
    req.szHostName[sizeof req.szHostName - 1] = '\0';
    req.szDomainName[sizeof req.szDomainName - 1] = '\0';
    bool host = static_cast<unsigned char>(req.szHostName[0]) != TARMEL_TEXT_NOCHANGE;
    bool domain = static_cast<unsigned char>(req.szDomainName[0]) != TARMEL_TEXT_NOCHANGE;
    if ((host && !IsValidHostname(req.szHostName)) || (domain && !IsValidDomain(req.szDomainName)) ||
        req.u8DNSEnable > 2 || req.u8DDNSEnable > 3 || req.u8V6DNSPref > 2) {
        log("global request refused by validation");
        finish(nullptr);
        return;
    }
    TARMEL_GLBCONF merged = merge_glbconf(cur, req);
    if (host && std::strcmp(merged.szHostName, cur.szHostName) != 0 &&
        sethostname(merged.szHostName, std::strlen(merged.szHostName)) != 0) {
        log("global request refused: host name not set: %s", std::strerror(errno));
        finish(nullptr);
        return;
    }
    uint32_t rc = tarmel_netconfig_save_global(&merged);
    if (rc != 0) {
        log("global request refused: glbconfig not saved (0x%x)", rc);
        if (host && cur.szHostName[0] != '\0') {
            sethostname(cur.szHostName, std::strlen(cur.szHostName));
        }
        finish(nullptr);
        return;
    }
    finish(&merged);
    update_resolver();
    log("global request applied (host name '%s', domain '%s')", merged.szHostName, merged.szDomainName);
}

uint32_t Daemon::take_netmode_switch(uint8_t netmode)
{
    uint32_t modes = 0;
    uint8_t card_available = 1;
    int requested = -1;
    {
        SegmentLock shm;
        if (!shm) {
            return TARMEL_E_MODE_NOT_AVAILABLE;
        }
        modes = shm->u32NetModeChangeMask;
        requested = lowest_bit(modes);
        if (requested >= 2 && requested <= 8) {
            card_available = shm->asNetModeIf[requested].u8Available;
        }
    }
    auto finish = [&](const TARMEL_IFCONF *recs, uint8_t if_mode) {
        {
            SegmentLock shm;
            if (shm) {
                if (recs != nullptr) {
                    std::memcpy(shm->asIfConfCurrent, recs, sizeof(TARMEL_IFCONF) * TARMEL_MAX_IF);
                    shm->u8CurNetMode = if_mode;
                }
                shm->u32NetModeChangeMask &= ~modes;
            }
        }
        qav_config_set_int("interface_ready_state", 1, 0);
    };
    if (modes == 0) {
        log("set-netmode message without a pending switch, ignored");
        return 0;
    }
    uint8_t devs = 0, abs_count = 0;
    uint32_t rc = tarmel_netmode_get_netmode_descriptor(netmode, &devs, &abs_count);
    if (rc != 0) {
        log("switch to net mode %d refused: mode not described (0x%x)", netmode, rc);
        finish(nullptr, 0);
        return rc;
    }
    if (!IsValidNetMode(netmode)) {
        log("switch to net mode %d refused: the mode is not enabled (0x%x)", netmode, TARMEL_E_MODE_NOT_AVAILABLE);
        finish(nullptr, 0);
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    if (card_available == 0) {
        log("switch to interface mode %d refused: its NC-SI package is not available (0x%x)", requested,
            TARMEL_E_MODE_NOT_AVAILABLE);
        finish(nullptr, 0);
        return TARMEL_E_MODE_NOT_AVAILABLE;
    }
    rc = tarmel_netconfig_save_current_netmode(netmode);
    if (rc != 0) {
        log("switch to net mode %d refused: header not saved (0x%x)", netmode, rc);
        finish(nullptr, 0);
        return rc;
    }
    // Devices the new mode does not use are released: their clients stop,
    // their addresses and routes go, their links go down.
    std::vector<std::string> old_devs;
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (ifs_[i].present) {
            stop_clients(ifs_[i]);
            old_devs.push_back(ifs_[i].dev);
        }
    }
    problems_.clear();
    TARMEL_IFCONF recs[TARMEL_MAX_IF];
    uint8_t if_mode = 0;
    load_mode(netmode, recs, if_mode);
    if (requested >= 0) {
        if_mode = static_cast<uint8_t>(requested);
    }
    for (const auto &dev : old_devs) {
        bool kept = false;
        for (const auto &itf : ifs_) {
            kept = kept || (itf.present && itf.dev == dev);
        }
        if (!kept) {
            release_device(dev);
        }
    }
    netmode_ = netmode;
    apply_all(recs, "after the switch");
    finish(recs, if_mode);
    update_resolver();
    log("switched to net mode %d (interface mode %d)", netmode, if_mode);
    return 0;
}

namespace {

std::string json_member(const std::string &line, const std::string &name)
{
    std::string key = "\"" + name + "\":\"";
    size_t p = line.find(key);
    if (p == std::string::npos) {
        return {};
    }
    p += key.size();
    size_t e = line.find('"', p);
    return e == std::string::npos ? std::string() : line.substr(p, e - p);
}

} // namespace

void Daemon::follow_journal()
{
    int fd = ::open(JOURNAL_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size == journal_offset_) {
        ::close(fd);
        return;
    }
    if (st.st_size < journal_offset_) {
        journal_offset_ = 0; // the journal was replaced
    }
    std::string text;
    char buf[8192];
    ssize_t n;
    ::lseek(fd, journal_offset_, SEEK_SET);
    while ((n = ::read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    size_t start = 0;
    for (size_t nl = text.find('\n'); nl != std::string::npos; nl = text.find('\n', start)) {
        std::string line = text.substr(start, nl - start);
        journal_offset_ += static_cast<long>(nl - start + 1);
        start = nl + 1;
        std::string event = json_member(line, "event");
        if (event == NETCHANGE) {
            std::string data = json_member(line, "data");
            apply_delay_ = data.size() >= 2 ? static_cast<uint32_t>(std::stoul(data.substr(0, 2), nullptr, 16)) : 0;
            log("apply delay announced (%u)", apply_delay_);
        } else if (event == "event_netlib_netmodecfg_changed") {
            log("network mode description changed; reloading net mode %d", netmode_);
            TARMEL_IFCONF recs[TARMEL_MAX_IF];
            uint8_t if_mode = 0;
            TARMEL_IFCONF cur[TARMEL_MAX_IF];
            {
                SegmentLock shm;
                if (!shm) {
                    continue;
                }
                std::memcpy(cur, shm->asIfConfCurrent, sizeof cur);
                if_mode = shm->u8CurNetMode;
            }
            uint8_t ignored = 0;
            load_mode(netmode_, recs, ignored);
            for (int i = 0; i < TARMEL_MAX_IF; ++i) {
                if (ifs_[i].present) {
                    std::string err = apply(ifs_[i], &cur[i], recs[i]);
                    if (!err.empty()) {
                        log("interface %d (%s): %s", i + 1, ifs_[i].dev.c_str(), err.c_str());
                    }
                    note_result(ifs_[i], recs[i], err);
                    refresh_from_kernel(ifs_[i], recs[i]);
                }
            }
            SegmentLock shm;
            if (shm) {
                std::memcpy(shm->asIfConfCurrent, recs, sizeof recs);
                shm->u8CurNetMode = if_mode;
            }
        } else if (event == "ReloadDefaultMAC") {
            reload_default_macs();
        } else if (event == "DisplayInterfaceConf") {
            display_records();
        }
    }
}

void Daemon::reload_default_macs()
{
    uint8_t macs[TARMEL_MAX_IF][6];
    TARMEL_IFCONF cur[TARMEL_MAX_IF];
    {
        SegmentLock shm;
        if (!shm) {
            return;
        }
        std::memcpy(macs, shm->aau8DefMAC, sizeof macs);
        std::memcpy(cur, shm->asIfConfCurrent, sizeof cur);
    }
    static const uint8_t zero[6] = {};
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (!ifs_[i].present || std::memcmp(macs[i], zero, 6) == 0) {
            continue;
        }
        std::string err = nl_.set_link(ifs_[i].dev, std::nullopt, std::nullopt, macs[i]);
        log("interface %d (%s): default MAC %02x:%02x:%02x:%02x:%02x:%02x %s%s", i + 1, ifs_[i].dev.c_str(),
            macs[i][0], macs[i][1], macs[i][2], macs[i][3], macs[i][4], macs[i][5],
            err.empty() ? "applied" : "not applied: ", err.c_str());
        if (err.empty()) {
            std::memcpy(cur[i].ifDev.au8MAC, macs[i], 6);
        }
    }
    SegmentLock shm;
    if (shm) {
        for (int i = 0; i < TARMEL_MAX_IF; ++i) {
            std::memcpy(shm->asIfConfCurrent[i].ifDev.au8MAC, cur[i].ifDev.au8MAC, 6);
        }
    }
}

void Daemon::display_records()
{
    TARMEL_IFCONF cur[TARMEL_MAX_IF];
    TARMEL_GLBCONF glb;
    uint8_t if_mode;
    {
        SegmentLock shm;
        if (!shm) {
            return;
        }
        std::memcpy(cur, shm->asIfConfCurrent, sizeof cur);
        glb = shm->sGlbConfCurrent;
        if_mode = shm->u8CurNetMode;
    }
    log("records in force: net mode %d, interface mode %d, host '%s', domain '%s'", netmode_, if_mode,
        glb.szHostName, glb.szDomainName);
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        const TARMEL_IFCONF &r = cur[i];
        if (!ifs_[i].present) {
            continue;
        }
        log("if%d %s cfg %d enabled %d mtu %u mac %02x:%02x:%02x:%02x:%02x:%02x v4 %s/%s gw %s dhcp 0x%x "
            "v6 %s/%u gw %s ll %s",
            i + 1, r.szDevName, r.u8ConfigID, r.u8IfEnabled, r.ifDev.MTU, r.ifDev.au8MAC[0], r.ifDev.au8MAC[1],
            r.ifDev.au8MAC[2], r.ifDev.au8MAC[3], r.ifDev.au8MAC[4], r.ifDev.au8MAC[5], r.ifIPv4.addr,
            r.ifIPv4.Netmask, r.ifIPv4.szGW, r.ifIPv4.DHCP, r.ifIPv6_static.szAddr, r.ifIPv6_static.PrefL,
            r.ifIPv6.szGW, r.ifIPv6_linklocal.szAddr);
    }
}

int Daemon::run()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    int sfd = signalfd(-1, &set, SFD_CLOEXEC);
    if (sfd < 0 || !nl_.ok()) {
        std::fprintf(stderr, "tarmeld: cannot set up signals or netlink\n");
        return 1;
    }
    if (!startup()) {
        std::fprintf(stderr, "tarmeld: start-up failed (see /tmp/network_config/network.log)\n");
        return 1;
    }
    bool running = true;
    while (running) {
        struct pollfd fds[3] = {{listen_fd_, POLLIN, 0}, {sfd, POLLIN, 0}, {leases_.fd(), POLLIN, 0}};
        int pr = ::poll(fds, 3, 200);
        if (pr < 0 && errno != EINTR) {
            break;
        }
        if (pr > 0 && (fds[1].revents & POLLIN) != 0) {
            struct signalfd_siginfo si {};
            if (::read(sfd, &si, sizeof si) == sizeof si && si.ssi_signo == SIGHUP) {
                display_records();
            } else {
                running = false;
            }
        }
        if (pr > 0 && (fds[0].revents & POLLIN) != 0) {
            int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c >= 0) {
                handle_client(c);
                ::close(c);
            }
        }
        if (pr > 0 && (fds[2].revents & POLLIN) != 0) {
            net_lease_ready();
        }
        net_tick();
        handle_pending();
        follow_journal();
    }
    // Take what is pending before leaving, so that no bit stays set.
    handle_pending();
    net_stop();
    ::close(listen_fd_);
    ::unlink(SOCKET_PATH);
    qav_config_set_int("procsync_proc_tarmel", 0, 0);
    log("stopped");
    ::close(sfd);
    return 0;
}

} // namespace tarmeld
