// Requests, the manager's side: the announcements on the socket and the
// pending bits of the segment (the authority), the late tag, and an
// interface or global request merged onto the record in force, judged as a
// whole, applied by its link and saved, with its outcome in the status file
// before its pending bit clears.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/segment.hpp"
#include "escape.hpp"
#include "manager.hpp"
#include "pending_wake.hpp"
#include "records.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
namespace {

// A request or switch found in the segment waits this long for its
// announcement, which names the requester, before it is refused: the
// segment is every user's to write, the announcement's sender is known.
constexpr auto UNANNOUNCED_GRACE = std::chrono::seconds(2);
constexpr auto TAG_KEPT = std::chrono::seconds(2);

} // namespace

void Manager::serve_message(const Message &m)
{
    const std::string who = "uid " + std::to_string(static_cast<long>(m.peer_uid)) + " (pid " +
                            std::to_string(m.peer_pid) + ")";
    if (m.kind == Message::Kind::SetNetmode) {
        log("set-netmode message for net mode %d from '%s', %s", m.netmode, loggable_tag(m).c_str(), who.c_str());
        if (!m.admitted) {
            refuse_unserved(TRIAL_SLOT_MODE, m.tag, who + " may not change the network", m.netmode);
            return;
        }
        take_netmode_switch(m.netmode, m.tag, m.peer_pid);
        return;
    }
    const std::string tag = loggable_tag(m);
    for (int slot = 0; slot <= TARMEL_MAX_IF; ++slot) {
        if (m.codes[slot] == 0) {
            continue;
        }
        if (slot == 0) {
            log("global request from '%s', %s", tag.c_str(), who.c_str());
        } else {
            log("interface %d request (%s) from '%s', %s", slot, m.codes[slot] == 4 ? "dynamic" : "user", tag.c_str(),
                who.c_str());
        }
        if (!m.admitted) {
            refuse_unserved(slot, m.tag, who + " may not change the network");
            continue;
        }
        // Requests and their messages come in the same order: a message
        // belongs to the oldest request of its slot that has none yet (a
        // request of the slot waiting in the segment, else one taken at
        // start-up without its message).
        if (slot_pending(slot) || !tag_late(slot, m.tag)) {
            slot == 0 ? take_global_request(m.tag, m.peer_pid) : take_interface_request(slot, m.tag, m.peer_pid);
        }
    }
}

void Manager::refuse_unserved(int slot, const std::string &tag, const std::string &why, int netmode)
{
    Outcome o;
    o.kind = slot == TRIAL_SLOT_MODE ? "netmode" : slot == 0 ? "global" : "interface";
    o.ifid = slot >= 1 && slot <= TARMEL_MAX_IF ? slot : 0;
    o.netmode = netmode;
    o.tag = tag;
    o.result = "refused";
    o.code = TARMEL_E_PERMISSION_DENIED;
    o.reason = why + ": the daemon takes changes from " + server_.served() + " only";
    log("%s %s refused: %s", o.kind.c_str(), slot == TRIAL_SLOT_MODE ? "switch" : "request",
        toolcommon::escape_for_log(o.reason).c_str());
    // The outcome first, then the pending bits (as for a request taken).
    record_outcome(std::move(o));
    tarmel::Segment shm = tarmel::Segment::attach();
    if (!shm) {
        return;
    }
    if (slot == TRIAL_SLOT_MODE) {
        shm->u32NetModeChangeMask = 0;
        switch_pending_since_.reset();
    } else {
        const uint16_t bit = static_cast<uint16_t>(1u << slot);
        if ((shm->u16ConfChangeMask & bit) == 0) {
            return; // already taken or withdrawn: nothing of it changes
        }
        shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask & ~bit);
        shm->u16StaticReqMask = static_cast<uint16_t>(shm->u16StaticReqMask & ~bit);
        (slot == 0 ? global_pending_since_ : link(slot).pending_since()).reset();
    }
    toolcommon::wake_pending_waiters(&*shm);
}

bool Manager::slot_pending(int slot) const
{
    tarmel::Segment shm = tarmel::Segment::attach();
    return shm && (shm->u16ConfChangeMask & (1u << slot)) != 0;
}

bool Manager::tag_late(int slot, const std::string &tag)
{
    UntaggedOutcome &u = untagged(slot);
    if (u.seq == 0 || Clock::now() - u.when > TAG_KEPT) {
        return false;
    }
    for (auto it = report_.outcomes.rbegin(); it != report_.outcomes.rend(); ++it) {
        if (it->seq == u.seq) {
            it->tag = tag;
            write_status();
            break;
        }
    }
    u.seq = 0;
    return true;
}

// The segment is the authority on what is pending, the announcement on who
// asked: a request whose announcement does not come is refused (any user
// may write the segment), except one an earlier daemon left pending at its
// end, which is taken at start-up (its announcement went with that daemon).
void Manager::handle_pending(Pending when)
{
    const bool at_once = when != Pending::Running;
    const bool take_unannounced = when == Pending::StartUp;
    uint16_t conf = 0;
    uint32_t modes = 0;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm) {
            return;
        }
        conf = shm->u16ConfChangeMask;
        modes = shm->u32NetModeChangeMask;
    }
    const auto now = Clock::now();
    auto due = [&](std::optional<Clock::time_point> &since, bool pending, Clock::duration wait) {
        if (!pending) {
            since.reset();
            return false;
        }
        if (!since) {
            since = now;
        }
        return at_once || now - *since >= wait;
    };
    const std::string unannounced = "a request no peer announced";
    if (due(global_pending_since_, (conf & 1) != 0, UNANNOUNCED_GRACE)) {
        if (take_unannounced) {
            take_global_request();
        } else {
            refuse_unserved(0, {}, unannounced);
        }
    }
    for (int n = 1; n <= TARMEL_MAX_IF; ++n) {
        if (due(link(n).pending_since(), (conf & (1u << n)) != 0, UNANNOUNCED_GRACE)) {
            if (take_unannounced) {
                take_interface_request(n);
            } else {
                refuse_unserved(n, {}, unannounced);
            }
        }
    }
    if (due(switch_pending_since_, modes != 0, UNANNOUNCED_GRACE)) {
        switch_pending_since_.reset();
        if (!take_unannounced) {
            refuse_unserved(TRIAL_SLOT_MODE, {}, "a switch no peer announced");
            return;
        }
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
        {
            tarmel::Segment shm = tarmel::Segment::attach();
            if (shm) {
                shm->u32NetModeChangeMask &= ~modes;
                toolcommon::wake_pending_waiters(&*shm);
            }
        }
    }
}

bool Manager::take_interface_request(int n, const std::string &tag, pid_t requester)
{
    Link &itf = link(n);
    const uint16_t bit = static_cast<uint16_t>(1u << n);
    TARMEL_IFCONF req;
    uint8_t defmac[6];
    bool user = false;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm || (shm->u16ConfChangeMask & bit) == 0) {
            return false;
        }
        req = shm->asIfConfPending[n - 1];
        user = (shm->u16StaticReqMask & bit) != 0;
        std::memcpy(defmac, shm->aau8DefMAC[n - 1], 6);
        // The library's check reads the record in force: let it see ours.
        shm->asIfConfCurrent[n - 1] = itf.in_force();
    }
    itf.pending_since().reset();
    Outcome o;
    o.kind = "interface";
    o.ifid = n;
    o.tag = tag;
    std::optional<TrialStart> trial = trial_before(n, tag, requester, user, &o.trial);
    auto finish = [&](const char *result, uint32_t code, const std::string &reason) {
        // The outcome is in the status file before the pending bit clears:
        // a requester that saw the bit clear finds its outcome there.
        o.result = result;
        o.code = code;
        o.reason = reason;
        trial_after(trial, code == 0, o);
        record_outcome(std::move(o));
        tarmel::Segment shm = tarmel::Segment::attach();
        if (shm) {
            shm->asIfConfCurrent[n - 1] = itf.in_force();
            shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask & ~bit);
            shm->u16StaticReqMask = static_cast<uint16_t>(shm->u16StaticReqMask & ~bit);
            toolcommon::wake_pending_waiters(&*shm);
        }
        settle_trials();
        return true;
    };
    if (trial && trial->refused) {
        return finish("refused", TARMEL_E_INI_PARSE, o.trial);
    }
    if (!itf.present()) {
        log("interface %d: not part of net mode %d, request refused", n, netmode_);
        return finish("refused", TARMEL_E_IF_NOT_READY,
                      "interface " + std::to_string(n) + " is not part of net mode " + std::to_string(netmode_));
    }
    if (itf.factory_from_unreadable_file() && take_section_again(itf) == TARMEL_E_INI_PARSE) {
        // The defaults in memory are never saved over the section the file
        // may still hold.
        log("interface %d: request refused: %s cannot be read", n, NETCONFIG_FILE);
        return finish("refused", TARMEL_E_INI_PARSE,
                      "ifconfig-" + std::to_string(itf.config_id()) + " cannot be read now: the factory defaults in "
                      "force are not saved over it");
    }
    // Merged onto the daemon's own record and judged as a whole: the
    // segment is writable by every process.
    TARMEL_IFCONF merged;
    uint32_t rc = validate_interface_request(n, itf.in_force(), req, defmac, &merged);
    if (rc != 0) {
        log("interface %d: request refused by validation (0x%x)", n, rc);
        return finish("refused", rc, "the merged record does not pass the check");
    }
    const TARMEL_IFCONF cur = itf.in_force();
    recorded_only_.clear();
    itf.reset_restores(); // a change: restores start afresh
    std::string err = itf.apply(&cur, merged);
    uint32_t code = err.empty() ? 0 : TARMEL_E_KERNEL_TABLE;
    if (err.empty()) {
        rc = tarmel_netconfig_save_netconfig(itf.config_id(), &merged);
        if (rc != 0) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "ifconfig-%d not saved (0x%x)", itf.config_id(), rc);
            err = buf;
            code = rc;
        }
    }
    if (!err.empty()) {
        log("interface %d (%s): request refused: %s", n, itf.dev().c_str(), toolcommon::escape_for_log(err).c_str());
        std::string back = itf.apply(&merged, cur);
        if (!back.empty()) {
            log("interface %d (%s): restoring the previous settings: %s", n, itf.dev().c_str(),
                toolcommon::escape_for_log(back).c_str());
        }
        return finish("refused", code, err);
    }
    itf.refresh_from_kernel(merged);
    itf.set_in_force(merged);
    itf.set_factory(false); // the file holds the section now
    itf.note_health(merged, {});
    update_resolver();
    // A request that names the VLAN the record holds already gets the answer
    // of the first: the VLAN is recorded only, whether it changed or not.
    const bool names_vlan = req.ifVlan.u8Enabled != LAN_NOCHANGE || req.ifVlan.u16ID != 0 ||
                            req.ifVlan.u8Priority != TARMEL_U8_NOCHANGE;
    if (names_vlan && merged.ifVlan.u8Enabled == LAN_TRUE &&
        std::find(recorded_only_.begin(), recorded_only_.end(), VLAN_RECORDED_ONLY) == recorded_only_.end()) {
        note_recorded_only(VLAN_RECORDED_ONLY);
    }
    o.recorded_only = recorded_only_;
    log("interface %d (%s): request applied", n, itf.dev().c_str());
    return finish(recorded_only_.empty() ? "applied" : "partial", 0, {});
}

bool Manager::take_global_request(const std::string &tag, pid_t requester)
{
    TARMEL_GLBCONF req;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm || (shm->u16ConfChangeMask & 1) == 0) {
            return false;
        }
        req = shm->sGlbConfPending;
    }
    global_pending_since_.reset();
    Outcome o;
    o.kind = "global";
    o.tag = tag;
    std::optional<TrialStart> trial = trial_before(0, tag, requester, true, &o.trial);
    auto finish = [&](const char *result, uint32_t code, const std::string &reason) {
        o.result = result; // outcome first, then the pending bit (as above)
        o.code = code;
        o.reason = reason;
        trial_after(trial, code == 0, o);
        record_outcome(std::move(o));
        tarmel::Segment shm = tarmel::Segment::attach();
        if (shm) {
            shm->sGlbConfCurrent = glb_in_force_;
            shm->u16ConfChangeMask = static_cast<uint16_t>(shm->u16ConfChangeMask & ~1u);
            toolcommon::wake_pending_waiters(&*shm);
        }
        settle_trials();
        return true;
    };
    if (trial && trial->refused) {
        return finish("refused", TARMEL_E_INI_PARSE, o.trial);
    }
    if (glb_unreadable_) {
        TARMEL_GLBCONF glb {};
        if (tarmel_netconfig_load_global(&glb) != 0) {
            log("global request refused: %s cannot be read", NETCONFIG_FILE);
            return finish("refused", TARMEL_E_INI_PARSE,
                          "glbconfig cannot be read now: the empty settings in force are not saved over it");
        }
        log("glbconfig can be read again: taken");
        glb_in_force_ = glb;
        glb_unreadable_ = false;
        names_changed();
    }
    const TARMEL_GLBCONF cur = glb_in_force_;
    TARMEL_GLBCONF merged;
    uint32_t rc = validate_global_request(cur, req, &merged);
    if (rc != 0) {
        log("global request refused by validation (0x%x)", rc);
        return finish("refused", rc, "the merged record does not pass the check");
    }
    const bool host_changed = std::strcmp(merged.szHostName, cur.szHostName) != 0;
    if (host_changed && merged.szHostName[0] != '\0' &&
        sethostname(merged.szHostName, std::strlen(merged.szHostName)) != 0) {
        std::string reason = std::string("host name not set: ") + std::strerror(errno);
        log("global request refused: %s", reason.c_str());
        return finish("refused", TARMEL_E_KERNEL_TABLE, reason);
    }
    rc = tarmel_netconfig_save_global(&merged);
    if (rc != 0) {
        log("global request refused: glbconfig not saved (0x%x)", rc);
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

} // namespace tarmeld
