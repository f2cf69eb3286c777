// Net modes, the manager's side: the mode to start in, its description
// loaded into the links (a section that can not be applied brings its link
// up with the factory defaults), a switch to another mode (the devices it
// does not use released), and the problems of the files for the report.
#include <sys/socket.h>

#include <cstring>

#include "core/segment.hpp"
#include "core/text.hpp"
#include "manager.hpp"
#include "pending_wake.hpp"
#include "records.hpp"
#include "routes.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
namespace {

// Interface mode ID of a net mode number: net mode 2 is the dedicated
// mode (interface mode 1); net mode 1 the shared on-board mode (0).
uint8_t interface_mode_of(int netmode)
{
    // Net modes other than 2 give 0 here, so net mode 3 would too. The result is a default:
    // enter_netmode replaces it when a switch names an interface mode.
    return netmode == 2 ? 1 : 0;
}

} // namespace

// Returns a mode in every case: a mode that can not be read or is not described gives way to the
// lowest enabled one, while one that is described but not enabled is kept. Each of these cases
// leaves an entry in problems_.
uint8_t Manager::choose_netmode()
{
    uint8_t netmode = 0;
    // Taken before the load, so that load_problem looks for the failing key only in what the log
    // gained from here on.
    long offset = diagnostic_log_size();
    uint32_t rc = tarmel_netconfig_load_current_netmode(&netmode);
    uint32_t supported = 0, enabled = 0;
    tarmel_netmode_get_netmode_bitmask(&supported, &enabled);
    // Bit 0 stands for net mode 1: with enabled 0x6 the lowest bit is 1 and the mode is 2. When no
    // bit is found the mode is 1.
    const int first_enabled = lowest_bit(enabled) >= 0 ? lowest_bit(enabled) + 1 : 1;
    // A load that succeeds but yields 0 counts as unreadable as well. Its rc is 0, so the problem
    // is entered with TARMEL_E_MODE_NOT_AVAILABLE instead of a code that reads as success.
    if (rc != 0 || netmode == 0) {
        log("current net mode not readable (0x%x); using net mode %d", rc, first_enabled);
        load_problem("header", rc != 0 ? rc : TARMEL_E_MODE_NOT_AVAILABLE,
                     "current net mode not readable; using net mode " + std::to_string(first_enabled), offset);
        netmode = static_cast<uint8_t>(first_enabled);
    } else if (uint8_t d = 0, a = 0; tarmel_netmode_get_netmode_descriptor(netmode, &d, &a) != 0) {
        // A mode the description file does not have would leave the BMC
        // without interfaces.
        log("net mode %d in force is not described; using net mode %d", netmode, first_enabled);
        problems_.push_back({NETCONFIG_FILE, "header", "current_net_mode", TARMEL_E_MODE_NOT_AVAILABLE,
                             "net mode " + std::to_string(netmode) + " is not described; using net mode " +
                                 std::to_string(first_enabled)});
        netmode = static_cast<uint8_t>(first_enabled);
    } else if (!IsValidNetMode(netmode)) {
        // Kept: the user's choice stands, but it is reported.
        log("net mode %d in force is not among the enabled modes", netmode);
        problems_.push_back({NETCONFIG_FILE, "header", "current_net_mode", TARMEL_E_MODE_NOT_AVAILABLE,
                             "net mode " + std::to_string(netmode) + " in force is not enabled"});
    }
    return netmode;
}

// Fills the links and the caller's records but applies nothing to the kernel; enter_netmode does
// that afterwards. An interface whose description can not be loaded is skipped and the others go
// on. When the mode itself is not described, the function ends with no link joined and with zeroed
// records.
void Manager::load_mode(int netmode, TARMEL_IFCONF (&records)[TARMEL_MAX_IF], uint8_t &if_mode)
{
    for (Link &l : links_) {
        l.leave_mode();
    }
    // Callers pass the array uninitialised, and interfaces that are absent or skipped below never
    // write their entry, so theirs stays all zero.
    std::memset(records, 0, sizeof records);
    if_mode = interface_mode_of(netmode);
    // While this is 0, route_owner() answers interface 1; that also holds after the early return
    // below.
    route_owner_ = 0;
    // Problems of an earlier load of the sections are found again below.
    std::erase_if(problems_, [](const LoadProblem &p) {
        // Problems of the header section in the settings file stay, since this function does not
        // read the header again.
        return p.file == NETMODE_FILE || p.section.rfind("ifconfig-", 0) == 0;
    });
    uint8_t devs = 0, abs_count = 0;
    uint32_t rc = tarmel_netmode_get_netmode_descriptor(netmode, &devs, &abs_count);
    if (rc != 0) {
        log("net mode %d: mode description not loadable (0x%x)", netmode, rc);
        problems_.push_back({NETMODE_FILE, "netmode-" + std::to_string(netmode), "", rc, "mode description not loadable"});
        return;
    }
    // The second bound protects records and links_, which have TARMEL_MAX_IF entries, from a
    // description that counts more interfaces.
    for (int a = 1; a <= abs_count && a <= TARMEL_MAX_IF; ++a) {
        TARMEL_ABSDESC abs {};
        rc = tarmel_netmode_get_abstract_interface_descriptor(netmode, a, &abs);
        if (rc != 0) {
            log("net mode %d interface %d: descriptor not loadable (0x%x)", netmode, a, rc);
            link(a).not_loaded("interface description not loadable");
            continue;
        }
        TARMEL_DEVDESC dev {};
        rc = tarmel_netmode_get_device_descriptor(netmode, abs.u8DevID, &dev);
        if (rc != 0) {
            log("net mode %d interface %d: device %d not loadable (0x%x)", netmode, a, abs.u8DevID, rc);
            link(a).not_loaded("device description not loadable");
            continue;
        }
        link(a).join_mode(abs.u8ConfigID, dev.szDevName);
        TARMEL_IFCONF rec {};
        long offset = diagnostic_log_size();
        const std::string section = "ifconfig-" + std::to_string(abs.u8ConfigID);
        rc = tarmel_netconfig_load_netconfig(abs.u8ConfigID, &rec);
        // This wins even when the load succeeded, as the file then holds the unconfirmed change.
        // Setting rc to 0 also covers a failed load: the kept settings are used rather than the
        // factory defaults.
        if (const TARMEL_IFCONF *kept = kept_while_rollback_pending(section)) {
            log("interface %d: %s still holds an unconfirmed change whose rollback is pending: the settings it "
                "replaced are loaded",
                a, section.c_str());
            rec = *kept;
            rc = 0;
        }
        // Remembered now because rc is reused by the check below. It is handed to mark_factory so
        // that defaults caused by an unreadable file can be told from those caused by a refused
        // value; watch_config_files retries the section for the former.
        const bool unreadable = rc == TARMEL_E_INI_PARSE;
        std::string why;
        if (rc != 0) {
            load_problem(section, rc, "section not loadable", offset);
            why = section + " not loadable (0x" + hex(rc) + ")";
        } else {
            // A section that loads but would be refused as a request cannot
            // be applied either: the same judgement as for a request.
            rec.u8ConfigID = abs.u8ConfigID;
            // The device name comes from the mode description, whatever the section says, and is
            // set before the check so that the record judged is the one that would be applied.
            tarmel::copy_text(rec.szDevName, tarmel::field_text(dev.szDevName));
            rc = check_loaded_section(a, rec);
            if (rc != 0) {
                const std::string key = toolcommon::section_key_of_fault(rc);
                const std::string reason = "value not applicable (refused by the request check)";
                log("%s [%s] %s: %s (0x%x)", NETCONFIG_FILE, section.c_str(), key.empty() ? "-" : key.c_str(),
                    reason.c_str(), rc);
                problems_.push_back({NETCONFIG_FILE, section, key, rc, reason});
                why = section + (key.empty() ? std::string() : " " + key) + " not applicable (0x" + hex(rc) + ")";
            }
        }
        if (rc != 0) {
            // The BMC stays reachable: the interface comes up with the
            // factory defaults, in memory only.
            rec = factory_default_record(abs.u8ConfigID, dev.szDevName);
            link(a).mark_factory(why, unreadable);
            log("interface %d: %s; brought up with the factory defaults", a, why.c_str());
        }
        rec.u8ConfigID = abs.u8ConfigID;
        tarmel::copy_text(rec.szDevName, tarmel::field_text(dev.szDevName));
        // Interfaces count from 1 and the array from 0: interface 3 is records[2], which is how
        // enter_netmode finds it again.
        records[a - 1] = rec;
    }
    route_owner_ = default_route_owner(netmode, abs_count);
    publish_pending_rollbacks(); // (its problems went with the sections')
}


// Checks come first, then the saved header, then the devices. Once a pending switch is seen, every
// way out goes through finish, so the requester gets an outcome and its bits are cleared. netmode
// is the net mode to enter; the interface mode comes from the segment's mask.
void Manager::take_netmode_switch(uint8_t netmode, const std::string &tag, pid_t requester)
{
    uint32_t modes = 0;
    uint8_t card_available = 1;
    int requested = -1;
    {
        tarmel::Segment shm = tarmel::Segment::attach();
        if (!shm) {
            return;
        }
        modes = shm->u32NetModeChangeMask;
        // With several bits set the lowest one wins: 0x6 requests interface mode 1, and finish
        // clears both bits.
        requested = lowest_bit(modes);
        // Only modes 2 to 8 have their availability looked up; for others card_available stays 1
        // and the test further down passes.
        if (requested >= 2 && requested <= 8) {
            card_available = shm->asNetModeIf[requested].u8Available;
        }
    }
    std::optional<TrialStart> trial;
    std::string trial_note;
    auto finish = [&](bool applied, uint32_t code = 0, std::string reason = {}) {
        Outcome o; // outcome first, then the pending bits (as for requests)
        o.kind = "netmode";
        o.netmode = netmode;
        o.tag = !tag.empty() ? tag : trial ? trial->arm.tag : std::string();
        o.result = applied ? "applied" : "refused";
        o.code = code;
        o.reason = std::move(reason);
        o.trial = trial_note;
        // Comes before record_outcome because it may still add to the outcome that is about to be
        // moved away.
        trial_after(trial, applied, o);
        record_outcome(std::move(o));
        {
            tarmel::Segment shm = tarmel::Segment::attach();
            if (shm) {
                records_in_force(shm->asIfConfCurrent);
                shm->u8CurNetMode = if_mode_;
                // Clears only the bits read at the start. If modes was 0x2 and the mask has since
                // become 0x6, 0x4 stays pending for a later pass. The waiters are woken after
                // this, so they find the bits already cleared.
                shm->u32NetModeChangeMask &= ~modes;
                toolcommon::wake_pending_waiters(&*shm);
            }
        }
        settle_trials();
        qav_config_set_int("interface_ready_state", 1, 0);
    };
    if (modes == 0) {
        log("set-netmode message without a pending switch, ignored");
        return;
    }
    trial = trial_before(TRIAL_SLOT_MODE, {}, requester, true, &trial_note);
    if (trial && trial->refused) {
        finish(false, TARMEL_E_INI_PARSE, trial_note);
        return;
    }
    uint8_t devs = 0, abs_count = 0;
    uint32_t rc = tarmel_netmode_get_netmode_descriptor(netmode, &devs, &abs_count);
    if (rc != 0) {
        log("switch to net mode %d refused: mode not described (0x%x)", netmode, rc);
        finish(false, rc, "net mode " + std::to_string(netmode) + " is not described");
        return;
    }
    if (!IsValidNetMode(netmode)) {
        log("switch to net mode %d refused: the mode is not enabled (0x%x)", netmode, TARMEL_E_MODE_NOT_AVAILABLE);
        finish(false, TARMEL_E_MODE_NOT_AVAILABLE, "net mode " + std::to_string(netmode) + " is not enabled");
        return;
    }
    if (card_available == 0) {
        log("switch to interface mode %d refused: its NC-SI package is not available (0x%x)", requested,
            TARMEL_E_MODE_NOT_AVAILABLE);
        finish(false, TARMEL_E_MODE_NOT_AVAILABLE,
               "the NC-SI package of interface mode " + std::to_string(requested) + " is not available");
        return;
    }
    // Saved before any device is touched: when saving fails, the mode in force keeps running
    // unchanged and the switch is refused.
    rc = tarmel_netconfig_save_current_netmode(netmode);
    if (rc != 0) {
        log("switch to net mode %d refused: header not saved (0x%x)", netmode, rc);
        finish(false, rc, "the current net mode was not saved");
        return;
    }
    enter_netmode(netmode, requested);
    finish(true);
    log("switched to net mode %d (interface mode %d)", netmode, if_mode_);
    set_status("serving net mode " + std::to_string(netmode_));
}

std::string Manager::enter_netmode(int netmode, int requested)
{
    // Devices the new mode does not use are released: their clients stop,
    // their addresses and routes go, their links go down.
    std::vector<std::string> old_devs;
    // Device names are collected before load_mode, which makes every link leave its mode and join
    // the new one's devices.
    for (Link &l : links_) {
        if (l.present()) {
            l.stop_clients();
            old_devs.push_back(l.dev());
        }
    }
    problems_.clear();
    TARMEL_IFCONF recs[TARMEL_MAX_IF];
    uint8_t if_mode = 0;
    std::string failed;
    load_mode(netmode, recs, if_mode);
    if (requested >= 0) {
        if_mode = static_cast<uint8_t>(requested);
    }
    // Set before the releases below, since release_device names netmode_ in its log line as the
    // mode that does not use the device.
    netmode_ = netmode;
    for (const auto &dev : old_devs) {
        bool kept = false;
        for (const Link &l : links_) {
            // Compared by device name over all links, so a device that moves from interface 1 to
            // interface 2 is kept and not taken down.
            kept = kept || (l.present() && l.dev() == dev);
        }
        if (!kept) {
            release_device(dev);
        }
    }
    for (Link &l : links_) {
        if (!l.present()) {
            continue;
        }
        TARMEL_IFCONF &rec = recs[l.abs() - 1];
        // A failure here does not stop the loop: the remaining interfaces are still brought up,
        // and the texts are joined as "interface 1: ...; interface 3: ...".
        std::string err = l.apply(nullptr, rec);
        if (!err.empty()) {
            log("interface %d (%s): not applied after the switch: %s", l.abs(), l.dev().c_str(), err.c_str());
            failed += (failed.empty() ? "" : "; ") + ("interface " + std::to_string(l.abs()) + ": " + err);
        }
        l.refresh_from_kernel(rec);
        l.note_health(rec, err);
    }
    // Runs over absent links too, which take the zeroed record, so nothing of the former mode
    // stays in force. It must come before publish_records, as the links hold the records in force.
    for (Link &l : links_) {
        l.set_in_force(recs[l.abs() - 1]);
    }
    if_mode_ = if_mode;
    publish_records();
    update_resolver();
    return failed;
}


void Manager::release_device(const std::string &dev)
{
    // Index 0 means the kernel has no such device, so there is nothing to release.
    if (Netlink::ifindex(dev) == 0) {
        return;
    }
    nl_.del_default_route(dev, AF_INET);
    nl_.del_default_route(dev, AF_INET6);
    nl_.flush_addresses(dev, AF_INET);
    nl_.flush_addresses(dev, AF_INET6);
    // Only this step's error reaches the log line; the results of the route and address removals
    // are not looked at.
    std::string err = nl_.set_link(dev, false, std::nullopt, nullptr);
    ::unlink(lease_file_path(dev).c_str());
    log("%s: not used by net mode %d: released%s%s", dev.c_str(), netmode_, err.empty() ? "" : " (link: ",
        err.empty() ? "" : (err + ")").c_str());
}

// Needs the links loaded with the mode first: a device counts as used only if a present link names
// it, so with no link joined every described device would be released.
void Manager::release_unused_devices()
{
    for (const auto &dev : described_devices()) {
        bool used = false;
        for (const Link &l : links_) {
            used = used || (l.present() && l.dev() == dev);
        }
        if (!used) {
            release_device(dev);
        }
    }
}

void Manager::load_problem(const std::string &section, uint32_t code, const std::string &reason, long log_offset)
{
    std::string key = failing_key_since(log_offset);
    // The loader names the whole key ("section:key").
    size_t colon = key.find(':');
    // A key such as "ifconfig-2:name" becomes "name"; one without a colon is kept whole. An empty
    // key is logged as "-" but stored empty.
    if (colon != std::string::npos) {
        key = key.substr(colon + 1);
    }
    log("%s [%s] %s: %s (0x%x)", NETCONFIG_FILE, section.c_str(), key.empty() ? "-" : key.c_str(), reason.c_str(),
        code);
    problems_.push_back({NETCONFIG_FILE, section, key, code, reason});
}

} // namespace tarmeld
