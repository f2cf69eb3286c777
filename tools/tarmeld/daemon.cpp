/*
 * Keeps the kernel's network settings in line with records that come from configuration sections
 * at start and from requests in a shared segment afterwards. run() goes through startup(), answers
 * what was left pending, then loops over signals, socket messages, the segment and an event
 * journal. A request is copied out of the segment, merged and validated, applied to the kernel,
 * saved, and only then put in force. in_force_, glb_in_force_ and if_mode_ are the daemon's own
 * truth; the segment holds a published copy. An outcome is written to the status file before its
 * pending bit is cleared, and requesters may rely on that order.
 */
#include "daemon.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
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
#include <thread>
#include <vector>

#include "core/fd.hpp"
#include "core/segment.hpp"
#include "core/text.hpp"
#include "core/unique_fd.hpp"
#include "escape.hpp"
#include "json_text.hpp"
#include "notify.hpp"
#include "records.hpp"
#include "routes.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
namespace {

constexpr const char *JOURNAL_PATH = "/run/tarmel/events.jsonl";
const std::string NETCHANGE = "event_netlib_netchange_request";
// Longest wait of the main loop. The segment and the journal have no descriptor to poll, so a
// change there is noticed at the next pass, at most about 100 ms later on an idle loop.
constexpr auto TICK = std::chrono::milliseconds(100);
// A request found in the segment waits this long for its announcement
// (which names the requester) before it is taken anyway.
constexpr auto ANNOUNCE_GRACE = std::chrono::milliseconds(200);
// A switch pending without its message is taken after this.
constexpr auto STALE_SWITCH = std::chrono::seconds(1);
// Shortest interval between two comparisons of the published records with the daemon's own.
constexpr auto GUARD_EVERY = std::chrono::seconds(1);
// How long a step of the start-up may go on after SIGTERM.
constexpr auto STARTUP_STOP_GRACE = std::chrono::seconds(2);
// How long a request taken without its message may still get the requester's name from a late one;
// see tag_late().
constexpr auto TAG_KEPT = std::chrono::seconds(2);

// Interface mode ID of a net mode number: net mode 2 is the dedicated
// mode (interface mode 1); net mode 1 the shared on-board mode (0).
uint8_t interface_mode_of(int netmode)
{
    return netmode == 2 ? 1 : 0;
}

} // namespace

// Lines of the socket server go through "%s", so their text is not read as a format. What was
// removed before construction is kept and logged in startup().
Daemon::Daemon(bool foreground, InstanceLock lock, std::vector<std::string> removed)
    : foreground_(foreground), lock_(std::move(lock)),
      server_([this](const std::string &line) { log("%s", line.c_str()); }), removed_at_start_(std::move(removed))
{
    report_.pid = ::getpid();
}

// Formats into a fixed buffer: a longer line is cut to 1023 characters. In the foreground the line
// goes to stderr as well.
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

// Reads a net mode's description into ifs_, health_ and factory_, and its records into the
// caller's array. It changes neither the kernel nor in_force_; the callers apply the records and
// put them in force. Interface a of the mode lies at index a - 1.
void Daemon::load_mode(int netmode, TARMEL_IFCONF (&records)[TARMEL_MAX_IF], uint8_t &if_mode)
{
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        ifs_[i] = Interface();
        health_[i] = InterfaceHealth();
        factory_[i] = false;
    }
    // Interfaces that do not load below keep an all-zero record and present == false.
    std::memset(records, 0, sizeof records);
    if_mode = interface_mode_of(netmode);
    route_owner_ = 0;
    // Problems of an earlier load of the sections are found again below.
    std::erase_if(problems_, [](const LoadProblem &p) {
        return p.file == NETMODE_FILE || p.section.rfind("ifconfig-", 0) == 0;
    });
    uint8_t devs = 0, abs_count = 0;
    // Without a description no interface is present, yet the function returns normally: the
    // callers then find nothing to apply.
    uint32_t rc = tarmel_netmode_get_netmode_descriptor(netmode, &devs, &abs_count);
    if (rc != 0) {
        log("net mode %d: mode description not loadable (0x%x)", netmode, rc);
        problems_.push_back({NETMODE_FILE, "netmode-" + std::to_string(netmode), "", rc, "mode description not loadable"});
        return;
    }
    // Interface numbers start at 1. A description with more interfaces than the arrays hold is
    // read up to TARMEL_MAX_IF.
    for (int a = 1; a <= abs_count && a <= TARMEL_MAX_IF; ++a) {
        TARMEL_ABSDESC abs {};
        rc = tarmel_netmode_get_abstract_interface_descriptor(netmode, a, &abs);
        if (rc != 0) {
            log("net mode %d interface %d: descriptor not loadable (0x%x)", netmode, a, rc);
            // One interface that cannot be loaded is marked and skipped; the others of the mode
            // are still brought up.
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
        // Taken before the load, so that load_problem() gets the size the log had when the load
        // began.
        long offset = diagnostic_log_size();
        rc = tarmel_netconfig_load_netconfig(abs.u8ConfigID, &rec);
        if (rc != 0) {
            // The BMC stays reachable: the interface comes up with the
            // factory defaults, in memory only.
            std::string section = "ifconfig-" + std::to_string(abs.u8ConfigID);
            load_problem(section, rc, "section not loadable", offset);
            rec = factory_default_record(abs.u8ConfigID, dev.szDevName);
            // The mark stays until a request for this interface has been saved;
            // take_interface_request() clears it then.
            factory_[a - 1] = true;
            health_[a - 1] = {"degraded", section + " not loadable (0x" + hex(rc) + "): factory defaults",
                              "factory-default"};
            log("interface %d: %s not loadable (0x%x); brought up with the factory defaults", a, section.c_str(), rc);
        }
        // Config ID and device name come from the mode description and overrule whatever the
        // section says.
        rec.u8ConfigID = abs.u8ConfigID;
        tarmel::copy_text(rec.szDevName, tarmel::field_text(dev.szDevName));
        records[a - 1] = rec;
    }
    route_owner_ = default_route_owner(netmode, abs_count);
}

// Brings the device from old to rec and returns an empty text, or what failed. A null old means
// nothing is known about the device, so the settings are applied without comparison. There is no
// undo inside: steps done before a failure stay, and the caller goes back by calling again with
// the two records swapped.
std::string Daemon::apply(const Interface &itf, const TARMEL_IFCONF *old, const TARMEL_IFCONF &rec)
{
    const std::string &dev = itf.dev;
    if (Netlink::ifindex(dev) == 0) {
        return "device " + dev + " not present";
    }
    std::string err;
    // With a null old the comparison is skipped and the text counts as changed.
    auto changed_text = [&](const char *a, const char *b) { return old == nullptr || std::strcmp(a, b) != 0; };

    // For a disabled interface the clients stop, the link goes down and nothing else of the record
    // is applied.
    if (rec.u8IfEnabled == LAN_FALSE) {
        stop_clients(itf);
        err = nl_.set_link(dev, false, std::nullopt, nullptr);
        return err.empty() ? err : "link down: " + err;
    }
    std::optional<uint32_t> mtu;
    // An MTU of 0 asks for no change. Going from 1500 to 1400 sets 1400; a record that still says
    // 1500 sends nothing.
    if (rec.ifDev.MTU != 0 && (old == nullptr || old->ifDev.MTU != rec.ifDev.MTU)) {
        mtu = rec.ifDev.MTU;
    }
    const uint8_t *mac = nullptr;
    static const uint8_t zero[6] = {};
    // An address is sent only if it is not all zero, passes the check, does not begin with ff:ff
    // and differs from the old one. Otherwise mac stays null and the device keeps its address.
    if (std::memcmp(rec.ifDev.au8MAC, zero, 6) != 0 && IsValidMacAddress(rec.ifDev.au8MAC) &&
        !(rec.ifDev.au8MAC[0] == 0xff && rec.ifDev.au8MAC[1] == 0xff) &&
        (old == nullptr || std::memcmp(old->ifDev.au8MAC, rec.ifDev.au8MAC, 6) != 0)) {
        mac = rec.ifDev.au8MAC;
    }
    if (mac != nullptr) {
        // Some devices take a new address only while down.
        err = nl_.set_link(dev, std::nullopt, std::nullopt, mac);
        if (!err.empty()) {
            // The second attempt is made with the link down; for an enabled interface the
            // set_link() further below raises it again.
            nl_.set_link(dev, false, std::nullopt, nullptr);
            err = nl_.set_link(dev, std::nullopt, std::nullopt, mac);
            if (!err.empty()) {
                return "MAC: " + err;
            }
        }
    }
    // The link is raised only for LAN_TRUE. Another value, LAN_FALSE having returned above, passes
    // nullopt and so asks for no change of the link state.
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
            // The DHCPv6 client and its lease go before IPv6 is switched off on the device. This
            // is done whenever the record says off, not just on a change.
            dhcp6_.stop(itf.abs);
            drop_lease6(itf);
        }
        // The switch itself is touched only when it differs from the old record.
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
        // The static address counts only with bit 0x20 of AutoConf set, its own enable not
        // LAN_FALSE and a usable text. had asks the same of the old record, so clearing the bit
        // alone removes the address.
        bool want = (rec.ifIPv6.AutoConf & 0x20) != 0 && s.AddrEna != LAN_FALSE && has_v6(s.szAddr);
        bool had = old != nullptr && (old->ifIPv6.AutoConf & 0x20) != 0 &&
                   old->ifIPv6_static.AddrEna != LAN_FALSE && has_v6(old->ifIPv6_static.szAddr);
        bool same = had && want && std::strcmp(old->ifIPv6_static.szAddr, s.szAddr) == 0 &&
                    old->ifIPv6_static.PrefL == s.PrefL;
        // A change of address or prefix is a removal and an addition: from 2001:db8::1/64 to
        // 2001:db8::1/48, same is false, the /64 is deleted and the /48 added. An unchanged
        // address is left alone.
        if (had && !same) {
            nl_.del_address(dev, AF_INET6, old->ifIPv6_static.szAddr, old->ifIPv6_static.PrefL);
        }
        if (want && (!same || old == nullptr)) {
            // A prefix length above 128 cannot be right and is replaced by 64.
            int prefix = s.PrefL <= 128 ? s.PrefL : 64;
            err = nl_.add_address(dev, AF_INET6, s.szAddr, prefix);
            if (!err.empty()) {
                return std::string("IPv6 address ") + s.szAddr + ": " + err;
            }
        }
        // The gateway is also set again when the static address has just been added, even if the
        // gateway's own text is the same.
        if (changed_text(old ? old->ifIPv6.szGW : "", rec.ifIPv6.szGW) || (want && !same)) {
            if (has_v6(rec.ifIPv6.szGW)) {
                err = set_default_route(itf, AF_INET6, rec.ifIPv6.szGW);
                if (!err.empty()) {
                    return std::string("IPv6 gateway ") + rec.ifIPv6.szGW + ": " + err;
                }
            } else if (old != nullptr && has_v6(old->ifIPv6.szGW)) {
                // The route is removed only if the old record had a gateway; a record that never
                // had one leaves the default route alone.
                nl_.del_default_route(dev, AF_INET6);
            }
        }
    }
    if (rec.ifVlan.u8Enabled == LAN_TRUE && (old == nullptr || old->ifVlan.u8Enabled != LAN_TRUE ||
                                             old->ifVlan.u16ID != rec.ifVlan.u16ID)) {
        log("%s: VLAN %u requested; this kernel has no 802.1q support, the setting is recorded only", dev.c_str(),
            rec.ifVlan.u16ID);
        // Not an error: the request goes through, and the note makes take_interface_request()
        // report "partial" instead of "applied".
        note_recorded_only("vlan: kernel has no 802.1q");
    }
    return {};
}

// Fills in what the kernel knows better than the record: the link-local address and, if the record
// has none, the MAC address. Callers run it after apply(), since raising the link or setting a MAC
// can change both.
void Daemon::refresh_from_kernel(const Interface &itf, TARMEL_IFCONF &rec)
{
    for (const auto &a : nl_.addresses(itf.dev, AF_INET6)) {
        if (a.scope == 253 /* RT_SCOPE_LINK */) {
            tarmel::copy_text(rec.ifIPv6_linklocal.szAddr, a.address);
            rec.ifIPv6_linklocal.PrefL = static_cast<uint16_t>(a.prefix);
            rec.ifIPv6_linklocal.u16Scope = 0x20;
            // The record has room for one link-local address, so the first one found is taken.
            break;
        }
    }
    static const uint8_t zero[6] = {};
    // A MAC address set in the record is kept; only an all-zero one is replaced by the device's.
    if (std::memcmp(rec.ifDev.au8MAC, zero, 6) == 0) {
        std::string path = "/sys/class/net/" + itf.dev + "/address";
        FILE *f = std::fopen(path.c_str(), "re");
        if (f != nullptr) {
            unsigned m[6];
            // The bytes are copied only after all six have been read, so a half-parsed line leaves
            // the record as it was.
            if (std::fscanf(f, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6) {
                for (int i = 0; i < 6; ++i) {
                    rec.ifDev.au8MAC[i] = static_cast<uint8_t>(m[i]);
                }
            }
            std::fclose(f);
        }
    }
}

// Goes from the segment over the mode and the kernel to the published records, and opens the
// socket last. False means a failure or a requested stop; run() tells the two apart with
// stop_requested().
bool Daemon::startup()
{
    for (const std::string &r : removed_at_start_) {
        log("removed %s: it was not this daemon's own", toolcommon::escape_for_log(r).c_str());
    }
    set_status("preparing the shared segment");
    if (!prepare_segment() || stop_requested()) {
        return false;
    }
    problems_.clear();
    netmode_ = choose_netmode();
    set_status("loading net mode " + std::to_string(netmode_));
    TARMEL_IFCONF recs[TARMEL_MAX_IF];
    uint8_t if_mode = 0;
    load_mode(netmode_, recs, if_mode);
    net_start();
    release_unused_devices();
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        // Checked before each interface, so that a stop does not have to wait for all of them.
        if (stop_requested()) {
            return false;
        }
        if (!ifs_[i].present) {
            continue;
        }
        set_status("applying interface " + std::to_string(i + 1) + " (" + ifs_[i].dev + ")");
        // A null old record, because the state an earlier process left on the device is unknown.
        // An interface that fails is logged and noted in its health, but does not end the
        // start-up.
        std::string err = apply(ifs_[i], nullptr, recs[i]);
        if (!err.empty()) {
            log("interface %d (%s): not applied at start: %s", i + 1, ifs_[i].dev.c_str(), err.c_str());
        }
        refresh_from_kernel(ifs_[i], recs[i]);
        note_health(i + 1, recs[i], err);
    }
    if (stop_requested()) {
        return false;
    }
    TARMEL_GLBCONF glb {};
    uint32_t rc = tarmel_netconfig_load_global(&glb);
    if (rc != 0) {
        log("global section not loadable (0x%x)", rc);
        // The daemon goes on with an empty global record, and the kernel's host name stays as it
        // is.
        std::memset(&glb, 0, sizeof glb);
    } else if (glb.szHostName[0] != '\0' && IsValidHostname(glb.szHostName)) {
        if (sethostname(glb.szHostName, std::strlen(glb.szHostName)) != 0) {
            log("host name %s not set: %s", glb.szHostName, std::strerror(errno));
        }
    }
    // publish_records() copies from these members, so they are filled first.
    std::memcpy(in_force_, recs, sizeof in_force_);
    glb_in_force_ = glb;
    if_mode_ = if_mode;
    publish_records();
    update_resolver();

    std::string err;
    // The socket opens after the records are published, so a client that gets through finds them
    // in the segment.
    if (!server_.listen(SOCKET_PATH, &err)) {
        log("%s", err.c_str());
        return false;
    }
    struct stat st {};
    // Events already in the journal are not replayed: reading starts at its present end. Without a
    // journal the offset is 0, and one created later is read from its start.
    journal_offset_ = ::stat(JOURNAL_PATH, &st) == 0 ? st.st_size : 0;
    return true;
}

// The segment is made afresh. A segment with the library's key that is not
// this daemon's own is removed first; requests an earlier daemon left
// pending in its own are kept, to be taken before this one is ready.
bool Daemon::prepare_segment()
{
    std::vector<std::string> removed;
    // Has to run before the attach below: whether pending requests are kept depends on the segment
    // being this daemon's own.
    const bool own = segment_is_own(&removed);
    for (const std::string &r : removed) {
        log("removed %s: not this daemon's own", r.c_str());
    }
    struct Pending {
        uint32_t modes = 0;
        uint16_t conf = 0;
        uint16_t statics = 0;
        TARMEL_GLBCONF glb {};
        TARMEL_IFCONF ifs[TARMEL_MAX_IF] {};
    };
    std::optional<Pending> kept;
    if (own) {
        // Copied out before tarmel_create_shm(), which makes the segment afresh. Records are kept
        // only together with a set bit, as without one nothing was asked for.
        tarmel::Segment shm = tarmel::Segment::attach();
        if (shm && (shm->u16ConfChangeMask != 0 || shm->u32NetModeChangeMask != 0)) {
            kept.emplace();
            kept->modes = shm->u32NetModeChangeMask;
            kept->conf = shm->u16ConfChangeMask;
            kept->statics = shm->u16StaticReqMask;
            kept->glb = shm->sGlbConfPending;
            std::memcpy(kept->ifs, shm->asIfConfPending, sizeof kept->ifs);
        }
    }
    if (tarmel_create_shm() != 0) {
        log("cannot create the shared configuration segment");
        return false;
    }
    if (kept) {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (shm) {
            shm->u32NetModeChangeMask = kept->modes;
            shm->u16ConfChangeMask = kept->conf;
            shm->u16StaticReqMask = kept->statics;
            shm->sGlbConfPending = kept->glb;
            std::memcpy(shm->asIfConfPending, kept->ifs, sizeof kept->ifs);
        }
        log("requests left pending by an earlier daemon (changes 0x%x, switches 0x%x) are taken before start-up ends",
            kept->conf, kept->modes);
    }
    return true;
}

// One message can announce requests for several slots: slot 0 is the global record, slots 1 to
// TARMEL_MAX_IF are the interfaces, and a code of 0 means nothing for that slot. The message
// carries no settings; those are read from the segment.
void Daemon::serve_message(const Message &m)
{
    if (m.kind == Message::Kind::SetNetmode) {
        log("set-netmode message for net mode %d", m.netmode);
        take_netmode_switch(m.netmode);
        return;
    }
    const std::string tag = loggable_tag(m);
    for (int slot = 0; slot <= TARMEL_MAX_IF; ++slot) {
        if (m.codes[slot] == 0) {
            continue;
        }
        if (slot == 0) {
            log("global request from '%s'", tag.c_str());
        } else {
            log("interface %d request (%s) from '%s'", slot, m.codes[slot] == 4 ? "dynamic" : "user", tag.c_str());
        }
        // Requests and their messages come in the same order: a message
        // belongs to the oldest request of its slot that has none yet.
        if (!tag_late(slot, m.tag)) {
            // Taking a request whose bit is no longer set does nothing, so a message that comes
            // after its request was answered is harmless.
            slot == 0 ? take_global_request(m.tag) : take_interface_request(slot, m.tag);
        }
    }
}

// Tells whether a message belongs to a request that handle_pending() has already taken unnamed,
// and if so adds the tag to that outcome. If a request was taken at 0 s, a message at 1.5 s names
// it; one at 2.5 s is past TAG_KEPT and treated as news of another request.
bool Daemon::tag_late(int slot, const std::string &tag)
{
    Untagged &u = untagged_[slot];
    // A seq of 0 means that no outcome of this slot waits for a name.
    if (u.seq == 0 || Clock::now() - u.when > TAG_KEPT) {
        return false;
    }
    // Searched from the newest outcome back, as the one wanted is at most two seconds old.
    for (auto it = report_.outcomes.rbegin(); it != report_.outcomes.rend(); ++it) {
        if (it->seq == u.seq) {
            it->tag = tag;
            write_status();
            break;
        }
    }
    // Cleared so that the next message of this slot is not taken for a late one too.
    u.seq = 0;
    return true;
}

// Requests whose announcement was lost still get taken: the segment is the
// authority, the message only wakes the daemon.
void Daemon::handle_pending(bool at_once)
{
    uint16_t conf = 0;
    uint32_t modes = 0;
    {
        // The masks are copied and the view ends with the block, before the functions called below
        // attach the segment themselves.
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm) {
            return;
        }
        conf = shm->u16ConfChangeMask;
        modes = shm->u32NetModeChangeMask;
    }
    const auto now = Clock::now();
    // Starts a clock when a bit is first seen and says yes once wait has passed. Seen at 0 ms, a
    // request is left alone at 100 ms and taken at 200 ms, unless its message came earlier. A bit
    // found clear resets the clock, so the next request gets its full wait.
    auto due = [&](int slot, bool pending, Clock::duration wait) {
        if (!pending) {
            first_seen_[slot].reset();
            return false;
        }
        if (!first_seen_[slot]) {
            first_seen_[slot] = now;
        }
        return at_once || now - *first_seen_[slot] >= wait;
    };
    if (due(0, (conf & 1) != 0, ANNOUNCE_GRACE)) {
        take_global_request();
    }
    for (int n = 1; n <= TARMEL_MAX_IF; ++n) {
        if (due(n, (conf & (1u << n)) != 0, ANNOUNCE_GRACE)) {
            take_interface_request(n);
        }
    }
    // The entry after the last interface is the clock of the mode switch.
    if (due(TARMEL_MAX_IF + 1, modes != 0, STALE_SWITCH)) {
        first_seen_[TARMEL_MAX_IF + 1].reset();
        // The bits stand for interface modes. The lowest one is converted in place to the net mode
        // that take_netmode_switch() expects.
        uint8_t id = static_cast<uint8_t>(lowest_bit(modes));
        if (murb_tarmel_netmodeConvert_interface_to_tarmelConf(&id) == 0) {
            take_netmode_switch(id);
            return;
        }
        // No net mode has that interface mode: nothing to switch to.
        Outcome o;
        o.kind = "netmode";
        o.result = "refused";
        o.code = TARMEL_E_OUT_OF_RANGE;
        o.reason = "interface mode " + std::to_string(lowest_bit(modes)) + " belongs to no net mode";
        log("pending switch 0x%x refused: %s", modes, o.reason.c_str());
        record_outcome(std::move(o));
        tarmel::Segment shm = tarmel::Segment::attach();
        if (shm) {
            // Clears the bits that were read above and no others, so a switch asked for in the
            // meantime stays pending.
            shm->u32NetModeChangeMask &= ~modes;
        }
    }
}

// Answers the pending request of interface n and returns true, whether it was applied or refused;
// false means that nothing was pending. The kernel comes first, then the file, then in_force_, so
// that a failure in the first two can be undone from the untouched old record.
bool Daemon::take_interface_request(int n, const std::string &tag)
{
    const uint16_t bit = static_cast<uint16_t>(1u << n);
    TARMEL_IFCONF req;
    uint8_t defmac[6];
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        // A clear bit means the request was already answered, by way of its message or by
        // handle_pending().
        if (!shm || (shm->u16ConfChangeMask & bit) == 0) {
            return false;
        }
        // From here on the request is this copy: what is checked is exactly what is applied, even
        // if the segment changes meanwhile.
        req = shm->asIfConfPending[n - 1];
        std::memcpy(defmac, shm->aau8DefMAC[n - 1], 6);
        // The library's check reads the record in force: let it see ours.
        shm->asIfConfCurrent[n - 1] = in_force_[n - 1];
    }
    first_seen_[n].reset();
    Outcome o;
    o.kind = "interface";
    o.ifid = n;
    o.tag = tag;
    // Ends the request on every path below. It moves o away, so it is called once, with all other
    // members of o set before.
    auto finish = [&](const char *result, uint32_t code, const std::string &reason) {
        // The outcome is in the status file before the pending bit clears:
        // a requester that saw the bit clear finds its outcome there.
        o.result = result;
        o.code = code;
        o.reason = reason;
        record_outcome(std::move(o));
        tarmel::Segment shm = tarmel::Segment::attach();
        if (shm) {
            // The current record is written under the same attach that clears the bit, so a
            // requester that sees the bit clear finds the result beside it.
            shm->asIfConfCurrent[n - 1] = in_force_[n - 1];
            shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask & ~bit);
            shm->u16StaticReqMask = static_cast<uint16_t>(shm->u16StaticReqMask & ~bit);
        }
        return true;
    };
    const Interface &itf = ifs_[n - 1];
    if (!itf.present) {
        log("interface %d: not part of net mode %d, request refused", n, netmode_);
        return finish("refused", TARMEL_E_IF_NOT_READY,
                      "interface " + std::to_string(n) + " is not part of net mode " + std::to_string(netmode_));
    }
    // Merged onto the daemon's own record and judged as a whole: the
    // segment is writable by every process.
    TARMEL_IFCONF merged;
    uint32_t rc = validate_interface_request(n, in_force_[n - 1], req, defmac, &merged);
    if (rc != 0) {
        log("interface %d: request refused by validation (0x%x)", n, rc);
        return finish("refused", rc, "the merged record does not pass the check");
    }
    // A copy, because it is needed both as the old side of apply() and as the target of the way
    // back.
    const TARMEL_IFCONF cur = in_force_[n - 1];
    // apply() appends to this list, so notes from an earlier request must go first.
    recorded_only_.clear();
    std::string err = apply(itf, &cur, merged);
    uint32_t code = err.empty() ? 0 : TARMEL_E_KERNEL_TABLE;
    if (err.empty()) {
        // Saved only after the kernel has accepted the settings, so the file does not receive a
        // record that could not be applied.
        rc = tarmel_netconfig_save_netconfig(itf.config_id, &merged);
        if (rc != 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "ifconfig-%d not saved (0x%x)", itf.config_id, rc);
            err = buf;
            code = rc;
        }
    }
    if (!err.empty()) {
        log("interface %d (%s): request refused: %s", n, itf.dev.c_str(), toolcommon::escape_for_log(err).c_str());
        // The way back is the same function with the records swapped, so what differs between them
        // is set to the old value. A failure here is only logged; in_force_ was never changed.
        std::string back = apply(itf, &merged, cur);
        if (!back.empty()) {
            log("interface %d (%s): restoring the previous settings: %s", n, itf.dev.c_str(),
                toolcommon::escape_for_log(back).c_str());
        }
        return finish("refused", code, err);
    }
    // Comes after the save, so the values read back from the kernel enter the record in force but
    // not the file.
    refresh_from_kernel(itf, merged);
    in_force_[n - 1] = merged;
    factory_[n - 1] = false; // the file holds the section now
    note_health(n, merged, {});
    update_resolver();
    // Copied before finish() moves o into the report.
    o.recorded_only = recorded_only_;
    log("interface %d (%s): request applied", n, itf.dev.c_str());
    return finish(recorded_only_.empty() ? "applied" : "partial", 0, {});
}

// Works like take_interface_request() for the global record, whose pending bit is bit 0. The only
// step in the kernel is the host name, so that is all there is to undo.
bool Daemon::take_global_request(const std::string &tag)
{
    TARMEL_GLBCONF req;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm || (shm->u16ConfChangeMask & 1) == 0) {
            return false;
        }
        req = shm->sGlbConfPending;
    }
    first_seen_[0].reset();
    Outcome o;
    o.kind = "global";
    o.tag = tag;
    auto finish = [&](const char *result, uint32_t code, const std::string &reason) {
        o.result = result; // outcome first, then the pending bit (as above)
        o.code = code;
        o.reason = reason;
        record_outcome(std::move(o));
        tarmel::Segment shm = tarmel::Segment::attach();
        if (shm) {
            shm->sGlbConfCurrent = glb_in_force_;
            shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask & ~1u);
        }
        return true;
    };
    const TARMEL_GLBCONF cur = glb_in_force_;
    TARMEL_GLBCONF merged;
    uint32_t rc = validate_global_request(cur, req, &merged);
    if (rc != 0) {
        log("global request refused by validation (0x%x)", rc);
        return finish("refused", rc, "the merged record does not pass the check");
    }
    const bool host_changed = std::strcmp(merged.szHostName, cur.szHostName) != 0;
    // An empty new name is accepted and recorded, but the kernel keeps the name it has.
    if (host_changed && merged.szHostName[0] != '\0' &&
        sethostname(merged.szHostName, std::strlen(merged.szHostName)) != 0) {
        std::string reason = std::string("host name not set: ") + std::strerror(errno);
        log("global request refused: %s", reason.c_str());
        return finish("refused", TARMEL_E_KERNEL_TABLE, reason);
    }
    rc = tarmel_netconfig_save_global(&merged);
    if (rc != 0) {
        log("global request refused: glbconfig not saved (0x%x)", rc);
        // The save failed after the name was set, so the old name is put back, unless there was
        // none.
        if (host_changed && cur.szHostName[0] != '\0') {
            sethostname(cur.szHostName, std::strlen(cur.szHostName));
        }
        return finish("refused", rc, "global settings not saved");
    }
    glb_in_force_ = merged;
    names_changed();
    log("global request applied (host name '%s', domain '%s')", merged.szHostName, merged.szDomainName);
    return finish("applied", 0, {});
}

// Moves the daemon to another net mode. All refusals come before the first change to the devices;
// once the choice is saved, the switch is carried through, and an interface that fails shows up in
// its health. netmode counts net modes, while the pending bits and requested count interface
// modes.
void Daemon::take_netmode_switch(uint8_t netmode)
{
    uint32_t modes = 0;
    // Stays 1 unless the segment says otherwise: only interface modes 2 to 8 are looked up. Mode 1
    // therefore passes this test, and mode 3 fails it if its u8Available is 0.
    uint8_t card_available = 1;
    int requested = -1;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm) {
            return;
        }
        modes = shm->u32NetModeChangeMask;
        requested = lowest_bit(modes);
        if (requested >= 2 && requested <= 8) {
            card_available = shm->asNetModeIf[requested].u8Available;
        }
    }
    // Null recs means a refusal, which leaves the records and the interface mode in force as they
    // were. Either way the outcome is recorded, the segment brought up to date and the bits read
    // at the start cleared.
    auto finish = [&](const TARMEL_IFCONF *recs, uint8_t if_mode, uint32_t code = 0, std::string reason = {}) {
        if (recs != nullptr) {
            std::memcpy(in_force_, recs, sizeof in_force_);
            if_mode_ = if_mode;
        }
        Outcome o; // outcome first, then the pending bits (as for requests)
        o.kind = "netmode";
        o.netmode = netmode;
        o.result = recs != nullptr ? "applied" : "refused";
        o.code = code;
        o.reason = std::move(reason);
        record_outcome(std::move(o));
        {
            tarmel::Segment shm = tarmel::Segment::attach();
            if (shm) {
                std::memcpy(shm->asIfConfCurrent, in_force_, sizeof in_force_);
                shm->u8CurNetMode = if_mode_;
                shm->u32NetModeChangeMask &= ~modes;
            }
        }
        // Set after a refusal as well, as the old mode goes on serving.
        qav_config_set_int("interface_ready_state", 1, 0);
    };
    // Nothing to answer, so no outcome is recorded. This happens when the switch was already taken
    // and its message arrives afterwards.
    if (modes == 0) {
        log("set-netmode message without a pending switch, ignored");
        return;
    }
    uint8_t devs = 0, abs_count = 0;
    uint32_t rc = tarmel_netmode_get_netmode_descriptor(netmode, &devs, &abs_count);
    if (rc != 0) {
        log("switch to net mode %d refused: mode not described (0x%x)", netmode, rc);
        finish(nullptr, 0, rc, "net mode " + std::to_string(netmode) + " is not described");
        return;
    }
    if (!IsValidNetMode(netmode)) {
        log("switch to net mode %d refused: the mode is not enabled (0x%x)", netmode, TARMEL_E_MODE_NOT_AVAILABLE);
        finish(nullptr, 0, TARMEL_E_MODE_NOT_AVAILABLE, "net mode " + std::to_string(netmode) + " is not enabled");
        return;
    }
    if (card_available == 0) {
        log("switch to interface mode %d refused: its NC-SI package is not available (0x%x)", requested,
            TARMEL_E_MODE_NOT_AVAILABLE);
        finish(nullptr, 0, TARMEL_E_MODE_NOT_AVAILABLE,
               "the NC-SI package of interface mode " + std::to_string(requested) + " is not available");
        return;
    }
    // The last step that can refuse, and the first that changes anything: if the file cannot be
    // written, the running mode has not been touched.
    rc = tarmel_netconfig_save_current_netmode(netmode);
    if (rc != 0) {
        log("switch to net mode %d refused: header not saved (0x%x)", netmode, rc);
        finish(nullptr, 0, rc, "the current net mode was not saved");
        return;
    }
    // Devices the new mode does not use are released: their clients stop,
    // their addresses and routes go, their links go down.
    std::vector<std::string> old_devs;
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (ifs_[i].present) {
            // Clients and device names belong to the old ifs_, which load_mode() overwrites; both
            // are dealt with before that call.
            stop_clients(ifs_[i]);
            old_devs.push_back(ifs_[i].dev);
        }
    }
    // Unlike the partial removal in load_mode(), this drops all problems, as they were found under
    // the old mode.
    problems_.clear();
    TARMEL_IFCONF recs[TARMEL_MAX_IF];
    uint8_t if_mode = 0;
    load_mode(netmode, recs, if_mode);
    // load_mode() derives just 0 or 1 from the net mode, so the interface mode that was asked for
    // takes its place. A request for mode 3 that converts to net mode 1 would otherwise be
    // published as mode 0.
    if (requested >= 0) {
        if_mode = static_cast<uint8_t>(requested);
    }
    netmode_ = netmode;
    for (const auto &dev : old_devs) {
        bool kept = false;
        for (const auto &itf : ifs_) {
            // A device that both modes use is not released, so its link is not taken down in
            // between.
            kept = kept || (itf.present && itf.dev == dev);
        }
        if (!kept) {
            release_device(dev);
        }
    }
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        if (!ifs_[i].present) {
            continue;
        }
        // Null again: the new mode may give the device quite different settings, so they are
        // applied without comparing.
        std::string err = apply(ifs_[i], nullptr, recs[i]);
        if (!err.empty()) {
            log("interface %d (%s): not applied after the switch: %s", i + 1, ifs_[i].dev.c_str(), err.c_str());
        }
        refresh_from_kernel(ifs_[i], recs[i]);
        note_health(i + 1, recs[i], err);
    }
    // finish() copies recs to in_force_, so it comes ahead of update_resolver(), the same order as
    // in startup().
    finish(recs, if_mode);
    update_resolver();
    log("switched to net mode %d (interface mode %d)", netmode, if_mode);
    set_status("serving net mode " + std::to_string(netmode_));
}

namespace {

// A text member of a journal line (one JSON object); "" when the line is
// not one or has no such text.
std::string json_member(const std::string &line, const char *name)
{
    std::optional<nlohmann::json> j = toolcommon::parse_json_document(line);
    if (!j || !j->is_object()) {
        return {};
    }
    auto it = j->find(name);
    return it == j->end() ? std::string() : toolcommon::bytes_of(*it);
}

} // namespace

// Reads what was added to the journal since the last pass and acts on the events it knows; other
// lines are skipped. journal_offset_ is the position after the last complete line handled.
void Daemon::follow_journal()
{
    int fd = ::open(JOURNAL_PATH, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    struct stat st {};
    // An unchanged size means no news, which keeps this cheap enough to call on each pass of the
    // main loop.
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
        // The offset moves by complete lines only. From offset 100, reading "abc" and a line break
        // followed by "de" moves it to 104; "de" is read again once its line is complete.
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
            TARMEL_IFCONF cur[TARMEL_MAX_IF];
            // The records in force serve as the old side of apply(), so only what the new
            // description changes is sent to the kernel.
            std::memcpy(cur, in_force_, sizeof cur);
            uint8_t ignored = 0;
            // The net mode stays the same, so the interface mode derived from it is not wanted and
            // if_mode_ keeps its value.
            load_mode(netmode_, recs, ignored);
            for (int i = 0; i < TARMEL_MAX_IF; ++i) {
                if (ifs_[i].present) {
                    std::string err = apply(ifs_[i], &cur[i], recs[i]);
                    if (!err.empty()) {
                        log("interface %d (%s): %s", i + 1, ifs_[i].dev.c_str(), err.c_str());
                    }
                    refresh_from_kernel(ifs_[i], recs[i]);
                    note_health(i + 1, recs[i], err);
                }
            }
            std::memcpy(in_force_, recs, sizeof recs);
            publish_records();
        } else if (event == "ReloadDefaultMAC") {
            reload_default_macs();
        } else if (event == "DisplayInterfaceConf") {
            display_records();
        }
    }
}

// Sets the default MAC addresses from the segment on the devices of the present interfaces. They
// are not written to the configuration file.
void Daemon::reload_default_macs()
{
    uint8_t macs[TARMEL_MAX_IF][6];
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm) {
            return;
        }
        std::memcpy(macs, shm->aau8DefMAC, sizeof macs);
    }
    static const uint8_t zero[6] = {};
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        // An all-zero entry means there is no default address for that interface.
        if (!ifs_[i].present || std::memcmp(macs[i], zero, 6) == 0) {
            continue;
        }
        std::string err = nl_.set_link(ifs_[i].dev, std::nullopt, std::nullopt, macs[i]);
        log("interface %d (%s): default MAC %02x:%02x:%02x:%02x:%02x:%02x %s%s", i + 1, ifs_[i].dev.c_str(),
            macs[i][0], macs[i][1], macs[i][2], macs[i][3], macs[i][4], macs[i][5],
            err.empty() ? "applied" : "not applied: ", err.c_str());
        // Only an address the device accepted enters the record in force.
        if (err.empty()) {
            std::memcpy(in_force_[i].ifDev.au8MAC, macs[i], 6);
        }
    }
    publish_records();
}

// Writes the records to the log on request, by SIGHUP or by a journal event, and changes nothing.
void Daemon::display_records()
{
    const TARMEL_GLBCONF &glb = glb_in_force_;
    log("records in force: net mode %d, interface mode %d, host '%s', domain '%s'", netmode_, if_mode_,
        glb.szHostName, glb.szDomainName);
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        const TARMEL_IFCONF &r = in_force_[i];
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

// Copies the three things readers look up: interface records, global record and interface mode.
// guard_published() compares and rewrites the same three, so the two functions have to be kept in
// step.
void Daemon::publish_records()
{
    tarmel::Segment shm = tarmel::Segment::attach();
    if (!shm) {
        log("cannot attach the shared configuration segment to publish the records in force");
        return;
    }
    std::memcpy(shm->asIfConfCurrent, in_force_, sizeof in_force_);
    shm->sGlbConfCurrent = glb_in_force_;
    shm->u8CurNetMode = if_mode_;
}

// Readers find the records in force in the segment, which every process may
// write: a copy found changed is published again.
void Daemon::guard_published()
{
    const auto now = Clock::now();
    // The main loop comes by about ten times a second or more; the comparison is made at most once
    // a second.
    if (now - last_guard_ < GUARD_EVERY) {
        return;
    }
    last_guard_ = now;
    bool intact = true;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm) {
            return;
        }
        intact = std::memcmp(shm->asIfConfCurrent, in_force_, sizeof in_force_) == 0 &&
                 std::memcmp(&shm->sGlbConfCurrent, &glb_in_force_, sizeof glb_in_force_) == 0 &&
                 shm->u8CurNetMode == if_mode_;
        // Rewritten under the same attach as the comparison. The daemon's own records win, so a
        // direct write to the current records has no lasting effect; changes have to come as
        // requests.
        if (!intact) {
            std::memcpy(shm->asIfConfCurrent, in_force_, sizeof in_force_);
            shm->sGlbConfCurrent = glb_in_force_;
            shm->u8CurNetMode = if_mode_;
        }
    }
    // Logged once for a run of consecutive hits. If three checks in a row find changes, the first
    // one logs; a check that finds the copy intact makes the next change be logged again.
    if (!intact && !overwrite_logged_) {
        log("the records in force in the segment were changed by another process: published again");
    }
    overwrite_logged_ = !intact;
}

void Daemon::note_recorded_only(const std::string &what)
{
    recorded_only_.push_back(what);
}

// Adds the outcome to the report, logs it and writes the status file. When it returns, the caller
// may clear the pending bit.
void Daemon::record_outcome(Outcome o)
{
    const uint64_t seq = add_outcome(report_, o);
    // The tag comes from the requester, so both texts are escaped before they go into the log.
    const std::string tag = toolcommon::escape_for_log(o.tag);
    const std::string reason = toolcommon::escape_for_log(o.reason);
    log("outcome %llu: %s request%s%s from '%s' %s (0x%x)%s%s", static_cast<unsigned long long>(seq),
        o.kind.c_str(), o.ifid != 0 ? " for interface " : "", o.ifid != 0 ? std::to_string(o.ifid).c_str() : "",
        tag.c_str(), o.result.c_str(), o.code, reason.empty() ? "" : ": ", reason.c_str());
    // A request taken without a tag leaves its number here for tag_late(). A tagged one leaves 0,
    // so that no later message is matched to it.
    untagged_[o.ifid] = {o.tag.empty() && o.kind != "netmode" ? seq : 0, Clock::now()};
    write_status();
}

// True if a load problem is on record or an interface is marked as degraded or not loaded.
bool Daemon::degraded() const
{
    bool any = !problems_.empty();
    for (const InterfaceHealth &h : health_) {
        any = any || h.state == "degraded" || h.state == "not loaded";
    }
    return any;
}

// Gives the same text to the service notification and to the status file.
void Daemon::set_status(const std::string &text)
{
    report_.status = text;
    notify_status(text);
    write_status();
}

void Daemon::write_status()
{
    // Only a serving daemon moves between these two states, following degraded() at each write.
    // Other states, such as "stopping", are set by run() and stay as they are.
    if (report_.state == "ready" || report_.state == "degraded") {
        report_.state = degraded() ? "degraded" : "ready";
    }
    report_.net_mode = netmode_;
    report_.problems = problems_;
    for (int i = 0; i < TARMEL_MAX_IF; ++i) {
        report_.interfaces[i] = health_[i];
        report_.devices[i] = ifs_[i].dev;
    }
    // The file is replaced as a whole, so a reader does not meet a half-written one. A failure is
    // logged and the daemon carries on.
    if (!tarmel::replace_file_atomically(STATUS_PATH, status_json(report_))) {
        log("status not written: %s: %s", STATUS_PATH, std::strerror(errno));
    }
}

// Runs the daemon from signal set-up to shutdown. Returns 0 after a stop, also one during the
// start-up, and 1 if the set-up or the start-up failed. If poll fails, the loop ends as for a
// stop.
int Daemon::run()
{
    // Signals first: a SIGTERM during the start-up is honoured.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    // Blocked signals do not interrupt the process but wait to be read from sfd_. This comes
    // before the watcher thread is created, which inherits the mask.
    sigprocmask(SIG_BLOCK, &set, nullptr);
    // Writing to a peer that has gone then returns an error instead of ending the daemon.
    signal(SIGPIPE, SIG_IGN);
    sfd_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (sfd_ < 0 || !nl_.ok()) {
        std::fprintf(stderr, "tarmeld: cannot set up signals or netlink\n");
        return 1;
    }
    // Closes the descriptor on each return from here on; sfd_ remains the plain number used by the
    // watcher and the loop.
    tarmel::UniqueFd sfd_owner(sfd_);
    report_.pid = ::getpid();
    if (!lock_.write_pid()) {
        log("PID not written to %s: %s", PID_PATH, std::strerror(errno));
    }
    set_status("starting");

    // The start-up checks for a stop between its steps; a step that does
    // not end (a file that is never complete, a kernel that hangs) is left
    // STARTUP_STOP_GRACE after the signal.
    tarmel::UniqueFd done(eventfd(0, EFD_CLOEXEC));
    // Waits for whichever comes first, a signal or the end of the start-up. During this time only
    // the watcher reads sfd_.
    std::thread watcher([this, fd = done.get()] {
        struct pollfd fds[2] = {{sfd_, POLLIN, 0}, {fd, POLLIN, 0}};
        for (;;) {
            int pr = ::poll(fds, 2, -1);
            if (pr < 0 && errno == EINTR) {
                continue;
            }
            if (pr < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            struct signalfd_siginfo si {};
            // Reading takes the signal off the queue: a SIGHUP during the start-up is dropped and
            // the wait goes on, while the other two signals lead to the stop below.
            if (::read(sfd_, &si, sizeof si) == sizeof si && si.ssi_signo != SIGHUP) {
                break;
            }
        }
        stop_ = true;
        struct pollfd wait_done {fd, POLLIN, 0};
        const int ms = static_cast<int>(std::chrono::milliseconds(STARTUP_STOP_GRACE).count());
        // poll() returns 0 only on timeout, that is when the main thread has not reported the end
        // of the start-up within 2000 ms. It may be stuck in a call, so the process leaves with
        // _exit(), without destructors or a join.
        if (::poll(&wait_done, 1, ms) == 0) {
            log("stop requested during the start-up, whose step does not end: leaving now");
            _exit(0);
        }
    });
    bool ok = startup();
    if (ok && !stop_requested()) {
        // What an earlier daemon left pending is answered before READY.
        handle_pending(true);
    }
    const uint64_t one = 1;
    // Written whether the start-up succeeded or not: the watcher waits without a time limit, and
    // join() would not return without it.
    if (::write(done.get(), &one, sizeof one) != sizeof one) {
        log("cannot end the start-up watch: %s", std::strerror(errno));
    }
    watcher.join();
    // Tested before ok, because startup() also returns false on a stop, which is no failure and
    // exits with 0.
    if (stop_requested()) {
        report_.state = "stopping";
        notify_stopping("stopped during the start-up");
        set_status("stopped during the start-up");
        server_.close();
        log("stopped during the start-up");
        return 0;
    }
    if (!ok) {
        report_.state = "stopping";
        set_status("start-up failed");
        std::fprintf(stderr, "tarmeld: start-up failed (see /tmp/network_config/network.log)\n");
        return 1;
    }

    // The status file first: whoever sees the ready marker finds it current.
    report_.state = degraded() ? "degraded" : "ready";
    const std::string ready = "serving net mode " + std::to_string(netmode_) + (degraded() ? " (degraded)" : "");
    report_.status = ready;
    write_status();
    qav_config_set_int("procsync_proc_tarmel", 10, 0);
    qav_config_set_int("interface_ready_state", 1, 0);
    notify_ready(ready);
    log("ready: net mode %d", netmode_);

    bool running = true;
    std::vector<pollfd> sock, fds;
    std::vector<Message> messages;
    while (running) {
        sock.clear();
        server_.poll_set(sock);
        // The order is fixed: the signal descriptor first, then the server's sockets, then address
        // events, then leases. The code below finds the entries by these positions, so a new one
        // must not be put at the end or shift the rest without changing it.
        fds.assign(1, pollfd {sfd_, POLLIN, 0});
        fds.insert(fds.end(), sock.begin(), sock.end());
        // If the event socket could not be opened this is -1, which poll() ignores.
        fds.push_back(pollfd {addr_events_.fd(), POLLIN, 0});
        fds.push_back(pollfd {leases_.fd(), POLLIN, 0});
        const int ms = static_cast<int>(std::chrono::milliseconds(TICK).count());
        int pr = ::poll(fds.data(), fds.size(), ms);
        // An interrupted poll is no error: the checks for pr > 0 are skipped and the periodic work
        // below still runs.
        if (pr < 0 && errno != EINTR) {
            log("poll failed: %s; stopping", std::strerror(errno));
            break;
        }
        if (pr > 0 && (fds[0].revents & POLLIN) != 0) {
            struct signalfd_siginfo si {};
            // SIGHUP only logs the records; SIGTERM and SIGINT end the loop after this pass has
            // been completed.
            if (::read(sfd_, &si, sizeof si) == sizeof si && si.ssi_signo == SIGHUP) {
                display_records();
            } else {
                log("signal %u from pid %u: stopping", si.ssi_signo, si.ssi_pid);
                running = false;
            }
        }
        if (pr > 0) {
            for (size_t i = 0; i < sock.size(); ++i) {
                // The server gets back the set it filled, so the results are copied over, one
                // place further down in fds because of the signal descriptor.
                sock[i].revents = fds[i + 1].revents;
            }
            messages.clear();
            server_.service(sock, messages);
            for (const Message &m : messages) {
                serve_message(m);
            }
            // The last entry is the one for leases, the last but one that for address events.
            if ((fds.back().revents & POLLIN) != 0) {
                net_lease_ready();
            }
            if ((fds[fds.size() - 2].revents & POLLIN) != 0) {
                net_address_event();
            }
        }
        // From here on the work is done on every pass, after a timeout as well as after an event.
        net_tick();
        server_.expire(Clock::now());
        // The segment is the authority on what is pending, whatever the
        // socket does.
        handle_pending();
        follow_journal();
        guard_published();
    }
    // Set before set_status(), which writes the file, so that state and text change together.
    report_.state = "stopping";
    notify_stopping("stopping");
    set_status("stopping");
    // Take what is pending before leaving, so that no bit stays set.
    handle_pending(true);
    // Comes after the last requests have been applied, and the server is closed after that.
    net_stop();
    server_.close();
    qav_config_set_int("procsync_proc_tarmel", 0, 0);
    write_status();
    log("stopped");
    return 0;
}

} // namespace tarmeld
