// A link's identity in the mode in force, what it reads back from the
// kernel into its record, and its health for the status report.
#include "link.hpp"

#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/text.hpp"
#include "kernel_state.hpp"
#include "records.hpp"

namespace tarmeld {

// Keeps one link's identity and health and reads values the kernel decides back into a record. On
// a mode load, leave_mode() clears identity, health and restore state before join_mode() sets the
// device, so refresh_from_kernel(), which finds the link by dev_, needs a join first.
// note_health() works from the lease, fallback and factory marks held in the object, so those must
// be current when it is called.
void Link::log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    host_->vlog(fmt, ap);
    va_end(ap);
}

void Link::leave_mode()
{
    present_ = false;
    config_id_ = 0;
    dev_.clear();
    health_ = InterfaceHealth();
    factory_ = false;
    unreadable_ = false;
    budget_.reset();
    restore_fault_.clear();
    restore_at_.reset();
}

void Link::join_mode(uint8_t config_id, const std::string &dev)
{
    present_ = true;
    config_id_ = config_id;
    dev_ = dev;
}

void Link::not_loaded(const std::string &reason)
{
    health_ = {"not loaded", reason, "none"};
}

void Link::mark_factory(const std::string &why, bool file_unreadable)
{
    factory_ = true;
    unreadable_ = file_unreadable;
    health_ = {"degraded", why + ": factory defaults", "factory-default"};
}

// With an empty err and the factory mark set, neither state nor reason is written: what
// mark_factory() put there stays, while the source is still worked out anew.
void Link::note_health(const TARMEL_IFCONF &rec, const std::string &err)
{
    InterfaceHealth &h = health_;
    if (rec.ifIPv4.u8Enabled == LAN_FALSE || rec.u8IfEnabled == LAN_FALSE) {
        h.source = "none";
    } else if ((rec.ifIPv4.DHCP & 0x80) != 0) {
        // A held lease outranks the fallback. With bit 0x80 set, no lease and fallback_ true, the
        // source is "dhcp-fallback", which still counts as waiting below.
        h.source = lease4_.holds_address() ? "dhcp"
                   : fallback_             ? "dhcp-fallback"
                   : factory_              ? "factory-default"
                                           : "none";
    } else {
        h.source = has_v4(rec.ifIPv4.addr) ? "static" : "none";
    }
    // The wait for a lease begins when DHCP is first seen on without one
    // and ends with a lease or with DHCP off.
    const bool off = rec.ifIPv4.u8Enabled == LAN_FALSE || rec.u8IfEnabled == LAN_FALSE;
    const bool waiting = !off && (rec.ifIPv4.DHCP & 0x80) != 0 && (h.source == "none" || h.source == "dhcp-fallback");
    if (!waiting) {
        h.lease_wait_since_ms = 0;
    } else if (h.lease_wait_since_ms == 0) {
        // Stamped only while the field is 0, so repeated calls during one wait keep its start.
        h.lease_wait_since_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
    }
    if (!err.empty()) {
        h.state = "degraded";
        h.reason = "partly applied: " + err;
    } else if (!factory_ && rec.ifVlan.u8Enabled == LAN_TRUE) {
        // In the record, not in the kernel: never plain "applied".
        h.state = "partial";
        h.reason = "recorded only: vlan: kernel has no 802.1q";
    } else if (!factory_) {
        h.state = "applied";
        h.reason.clear();
    }
}

void Link::refresh_from_kernel(TARMEL_IFCONF &rec) const
{
    for (const auto &a : toolcommon::read_kernel_link(dev_).addresses) {
        // The first link-local address wins; when there is none, the record keeps what it held.
        if (a.family == AF_INET6 && a.scope == 253 /* RT_SCOPE_LINK */) {
            tarmel::copy_text(rec.ifIPv6_linklocal.szAddr, a.address);
            rec.ifIPv6_linklocal.PrefL = static_cast<uint16_t>(a.prefix);
            rec.ifIPv6_linklocal.u16Scope = 0x20;
            break;
        }
    }
    static const uint8_t zero[6] = {};
    // Only an all-zero MAC is filled in, so one set in the record is not overwritten.
    if (std::memcmp(rec.ifDev.au8MAC, zero, 6) == 0) {
        std::string path = "/sys/class/net/" + dev_ + "/address";
        FILE *f = std::fopen(path.c_str(), "re");
        if (f != nullptr) {
            unsigned m[6];
            // All six bytes must parse before any is copied; otherwise the MAC stays zero.
            if (std::fscanf(f, "%x:%x:%x:%x:%x:%x", &m[0], &m[1], &m[2], &m[3], &m[4], &m[5]) == 6) {
                for (int i = 0; i < 6; ++i) {
                    rec.ifDev.au8MAC[i] = static_cast<uint8_t>(m[i]);
                }
            }
            std::fclose(f);
        }
    }
}

} // namespace tarmeld
