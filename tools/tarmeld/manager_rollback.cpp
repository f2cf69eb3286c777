// The rollback of a trial: the kept settings back in the kernel, in the
// records in force and in net_config.ini. It is done only when the file
// agrees with the kernel: a file part that fails (a read-only directory)
// leaves the trial in the book and in the trial file as a pending rollback,
// retried every ROLLBACK_RETRY_MS up to ROLLBACK_TRIES times, logged and
// published as a problem; a start never applies what a due trial changed,
// as the file part runs again before anything is applied, and a load of the
// section meanwhile (a mode switch, a section taken again) takes the kept
// settings, not the file's.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/fd.hpp"
#include "escape.hpp"
#include "manager.hpp"
#include "records.hpp"
#include "tarmelsvc.h"

namespace tarmeld {

using toolcommon::trial_subject;

namespace {

constexpr const char *NET_CONF_CRC_KEY = "net_conf_crc";
const std::string NOT_CONFIRMED = "rolled back: not confirmed";
const std::string PENDING_REASON = "trial rollback pending: the file still holds the unconfirmed change";

// Frees a dictionary (and so the INI lock) on every path.
struct IniHold {
    dictionary *d;
    ~IniHold()
    {
        if (d != nullptr) {
            tarmel_iniparser_freedict(d);
        }
    }
};

} // namespace

void Manager::roll_back(int slot, const std::string &cause)
{
    const Trial *running = trials_.running(slot);
    if (running == nullptr || pending_rollback_[slot]) {
        return;
    }
    const Trial t = *running;
    const std::string what = trial_subject(slot);
    log("trial on %s not confirmed (%s): rolling back", what.c_str(), toolcommon::escape_for_log(cause).c_str());
    const int64_t began = trial_clock_ms();
    std::string file_err;
    const std::string err = put_back(t, &file_err);
    if (!file_err.empty()) {
        // The kernel is back; the file is not: not done yet.
        PendingRollback p;
        p.cause = cause;
        p.kernel_err = err;
        p.tries = 1;
        p.next_at_ms = trial_clock_ms() + ROLLBACK_RETRY_MS;
        p.file_err = file_err;
        pending_rollback_[slot] = p;
        log("trial on %s rolled back in the kernel, not in the file (%s): retried every %d ms, %d times at most",
            what.c_str(), toolcommon::escape_for_log(file_err).c_str(), ROLLBACK_RETRY_MS, ROLLBACK_TRIES);
        publish_pending_rollbacks();
        write_status();
        return;
    }
    finish_rollback(slot, cause, err, began);
}

void Manager::retry_rollback(int slot)
{
    std::optional<PendingRollback> &p = pending_rollback_[slot];
    const Trial *t = trials_.running(slot);
    if (!p || p->given_up || t == nullptr || trial_clock_ms() < p->next_at_ms) {
        return;
    }
    const int64_t began = trial_clock_ms();
    const std::string file_err = restore_section(t->saved);
    ++p->tries;
    const std::string what = trial_subject(slot);
    if (file_err.empty()) {
        log("trial on %s: the file is rolled back too (try %d)", what.c_str(), p->tries);
        const PendingRollback done = *p;
        p.reset();
        publish_pending_rollbacks();
        finish_rollback(slot, done.cause, done.kernel_err, began);
        return;
    }
    p->file_err = file_err;
    p->next_at_ms = trial_clock_ms() + ROLLBACK_RETRY_MS;
    if (p->tries >= ROLLBACK_TRIES) {
        p->given_up = true;
        log("trial on %s: the file is still not rolled back after %d tries (%s): no more tries; the trial stays "
            "kept, and the next start puts the file back before it applies it",
            what.c_str(), p->tries, toolcommon::escape_for_log(file_err).c_str());
    }
    publish_pending_rollbacks();
}

void Manager::finish_rollback(int slot, const std::string &cause, const std::string &err, int64_t began)
{
    std::optional<Trial> t = trials_.end(slot);
    if (!t) {
        return;
    }
    save_trials();
    Outcome o = trial_outcome(slot, t->tag);
    o.result = "rolled back";
    o.reason = NOT_CONFIRMED;
    o.trial = cause;
    if (!err.empty()) {
        o.code = TARMEL_E_KERNEL_TABLE;
        o.reason += "; " + err;
    }
    log("trial on %s rolled back in %lld ms%s%s", trial_subject(slot).c_str(),
        static_cast<long long>(trial_clock_ms() - began), err.empty() ? "" : ": ",
        toolcommon::escape_for_log(err).c_str());
    record_outcome(std::move(o));
}

bool Manager::rollback_pending(int slot) const
{
    return slot >= 0 && slot < TRIAL_SLOTS && pending_rollback_[slot].has_value();
}

void Manager::drop_pending_rollback(int slot)
{
    if (!rollback_pending(slot)) {
        return;
    }
    // The change just saved wrote the section from the records in force,
    // which the kernel part of the rollback had put back.
    log("trial on %s: its section was written anew by a change; the rollback is done", trial_subject(slot).c_str());
    const PendingRollback p = *pending_rollback_[slot];
    pending_rollback_[slot].reset();
    publish_pending_rollbacks();
    finish_rollback(slot, p.cause, p.kernel_err, trial_clock_ms());
}

void Manager::publish_pending_rollbacks()
{
    std::erase_if(problems_, [](const LoadProblem &p) { return p.reason.rfind(PENDING_REASON, 0) == 0; });
    for (int slot = 0; slot < TRIAL_SLOTS; ++slot) {
        const std::optional<PendingRollback> &p = pending_rollback_[slot];
        const Trial *t = trials_.running(slot);
        if (!p || t == nullptr) {
            continue;
        }
        problems_.push_back({NETCONFIG_FILE, t->saved.section, "", TARMEL_E_INI_PARSE,
                             PENDING_REASON + " (" + p->file_err + "; " + std::to_string(p->tries) + " of " +
                                 std::to_string(ROLLBACK_TRIES) + " tries" + (p->given_up ? ", no more" : "") +
                                 ")"});
    }
}

const TARMEL_IFCONF *Manager::kept_while_rollback_pending(const std::string &section) const
{
    for (int slot = 1; slot < TRIAL_SLOTS; ++slot) {
        const Trial *t = trials_.running(slot);
        if (slot != TRIAL_SLOT_MODE && pending_rollback_[slot] && t != nullptr && t->saved.section == section) {
            return &t->saved.ifconf;
        }
    }
    return nullptr;
}

int Manager::rollback_wait_ms(int ms) const
{
    const int64_t now = trial_clock_ms();
    for (int slot = 0; slot < TRIAL_SLOTS; ++slot) {
        const std::optional<PendingRollback> &p = pending_rollback_[slot];
        if (p && !p->given_up) {
            ms = static_cast<int>(std::clamp<int64_t>(p->next_at_ms - now, 0, ms));
        }
    }
    return ms;
}

void Manager::restore_due_trial_files()
{
    std::string text;
    if (tarmel::read_untrusted_file(TRIAL_FILE, text, TRIAL_FILE_MAX) != tarmel::FileRead::Ok) {
        return;
    }
    std::vector<Trial> kept;
    std::string why;
    if (!decode_trials(text, kept, &why)) {
        return; // (trials_start says so and removes it)
    }
    for (const Trial &t : kept) {
        if (!trial_due_at_start(t) && !t.applying) {
            continue;
        }
        // What the trial changed is never applied again: its section goes
        // back before the file is loaded.
        const std::string err = restore_section(t.saved);
        log("trial on %s is due: [%s] put back before the start%s%s", trial_subject(t.slot).c_str(),
            t.saved.section.c_str(), err.empty() ? "" : ": ", toolcommon::escape_for_log(err).c_str());
    }
}

std::string Manager::restore_section(const SavedSettings &s)
{
    // Under the INI lock, as every writer of the file.
    IniHold hold {tarmel_iniparser_load(NETCONFIG_FILE)};
    std::string text;
    if (hold.d == nullptr || !tarmel::read_whole_file(NETCONFIG_FILE, text, true, TRIAL_FILE_MAX)) {
        return std::string(NETCONFIG_FILE) + " not readable: [" + s.section + "] not put back";
    }
    const std::string back = with_section(
        text, s.section, s.had_section ? std::optional<std::string>(s.section_bytes) : std::nullopt);
    if (back == text) {
        return {};
    }
    // The stored checksum must not name a text the file does not hold: it
    // is cleared, and the next save writes the file in full.
    qav_config_set_str(NET_CONF_CRC_KEY, "", 1);
    if (!tarmel::replace_file_atomically(NETCONFIG_FILE, back)) {
        return std::string(NETCONFIG_FILE) + " not written: " + std::strerror(errno);
    }
    return {};
}

// The seam of the rollback: the kept settings of one target back in the
// kernel, in the records in force and in the file. What failed in the
// kernel is returned, what failed in the file goes to *file_err.
std::string Manager::put_back(const Trial &t, std::string *file_err)
{
    const SavedSettings &s = t.saved;
    std::string err;
    if (t.slot == TRIAL_SLOT_MODE) {
        *file_err = restore_section(s); // the header names the mode to start in
        return enter_netmode(s.netmode, s.if_mode);
    }
    if (t.slot == 0) {
        const TARMEL_GLBCONF &prev = s.glb;
        if (std::strcmp(prev.szHostName, glb_in_force_.szHostName) != 0 && prev.szHostName[0] != '\0' &&
            sethostname(prev.szHostName, std::strlen(prev.szHostName)) != 0) {
            err = std::string("host name not set back: ") + std::strerror(errno);
        }
        glb_in_force_ = prev;
        names_changed();
        publish_records();
        *file_err = restore_section(s);
        return err;
    }
    const int n = t.slot;
    Link &itf = link(n);
    *file_err = restore_section(s);
    if (!itf.present()) {
        return "interface " + std::to_string(n) + " is not part of net mode " + std::to_string(netmode_) +
               ": only the file was put back";
    }
    const TARMEL_IFCONF cur = itf.in_force();
    TARMEL_IFCONF rec = s.ifconf;
    recorded_only_.clear();
    err = itf.apply(&cur, rec);
    if (!err.empty()) {
        // As for a section that can not be loaded: the BMC stays reachable
        // with the factory defaults, in memory only.
        log("interface %d (%s): the previous settings were refused (%s): factory defaults", n, itf.dev().c_str(),
            toolcommon::escape_for_log(err).c_str());
        rec = factory_default_record(itf.config_id(), itf.dev().c_str());
        std::string fd = itf.apply(&cur, rec);
        err = "the previous settings were refused (" + err + "): the factory defaults are in force in memory" +
              (fd.empty() ? "" : " (and not in full: " + fd + ")");
        itf.set_factory(true);
    }
    itf.refresh_from_kernel(rec);
    itf.set_in_force(rec);
    itf.note_health(rec, {});
    if (itf.factory()) {
        itf.set_health({"degraded", "rollback refused by the kernel: factory defaults", "factory-default"});
    }
    update_resolver();
    publish_records();
    return err;
}

} // namespace tarmeld
