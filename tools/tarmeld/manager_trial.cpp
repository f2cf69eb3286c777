// Trial changes, the manager's side: arming, confirming and cancelling over
// the control socket, taking a request as a trial (the settings in force
// before it kept), the timer, the trial file that survives restarts, and
// put_back(): the one place that puts kept settings back in the kernel and
// in net_config.ini. The book keeping itself is trial.hpp (pure).
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fd.hpp"
#include "manager.hpp"
#include "escape.hpp"
#include "own_paths.hpp"
#include "records.hpp"
#include "tarmelsvc.h"

namespace tarmeld {

using toolcommon::ControlReply;
using toolcommon::ControlRequest;
using toolcommon::trial_subject;

namespace {

constexpr const char *NET_CONF_CRC_KEY = "net_conf_crc";
constexpr const char *BOOT_ID_PATH = "/proc/sys/kernel/random/boot_id";
const std::string NOT_CONFIRMED = "rolled back: not confirmed";

int64_t boot_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

int64_t unix_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

std::string boot_id()
{
    std::string id;
    tarmel::read_whole_file(BOOT_ID_PATH, id, true, 128);
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) {
        id.pop_back();
    }
    return id.empty() ? "0" : id;
}

// The length of a trial's second: 1000 ms, or TARMELD_TRIAL_SECOND_MS
// (50..1000) for tests, so that a 10 s trial need not take 10 s there.
int64_t second_ms()
{
    const char *v = std::getenv("TARMELD_TRIAL_SECOND_MS");
    if (v == nullptr) {
        return 1000;
    }
    char *end = nullptr;
    long ms = std::strtol(v, &end, 10);
    return end != v && *end == '\0' && ms >= 50 && ms <= 1000 ? ms : 1000;
}

std::string section_of(int slot, uint8_t config_id)
{
    if (slot == 0) {
        return "glbconfig";
    }
    if (slot == TRIAL_SLOT_MODE) {
        return "header";
    }
    return "ifconfig-" + std::to_string(config_id);
}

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

void Manager::trials_start()
{
    std::vector<std::string> removed;
    std::string err;
    if (!own_directory(TRIAL_DIR, &removed, &err)) {
        log("trials are not kept across restarts: %s", err.c_str());
    }
    for (const std::string &r : removed) {
        log("removed %s: it was not this daemon's own", toolcommon::escape_for_log(r).c_str());
    }
    if (!control_.listen(toolcommon::CONTROL_SOCKET_PATH, &err)) {
        log("no control socket, trials are not available: %s", err.c_str());
    }
    std::string text;
    tarmel::FileRead r = tarmel::read_untrusted_file(TRIAL_FILE, text, TRIAL_FILE_MAX);
    if (r == tarmel::FileRead::Missing) {
        return;
    }
    std::vector<Trial> kept;
    std::string why;
    if (r != tarmel::FileRead::Ok || !decode_trials(text, kept, &why)) {
        log("%s not usable (%s): removed, the trials it held are lost", TRIAL_FILE,
            r != tarmel::FileRead::Ok ? tarmel::file_read_text(r) : why.c_str());
        ::unlink(TRIAL_FILE);
        return;
    }
    const std::string boot = boot_id();
    const int64_t now = boot_ms();
    for (Trial &t : kept) {
        const int slot = t.slot;
        const bool rebooted = t.boot_id != boot;
        trials_.start(std::move(t));
        if (rebooted) {
            roll_back(slot, "the system restarted during the trial");
        } else if (trials_.running(slot)->deadline_boot_ms <= now) {
            roll_back(slot, "the deadline passed while the daemon was not running");
        } else {
            log("trial on %s goes on: %lld ms left", trial_subject(slot).c_str(),
                static_cast<long long>(trials_.running(slot)->deadline_boot_ms - now));
        }
    }
    save_trials();
}

void Manager::save_trials()
{
    report_.trials.clear();
    for (const Trial &t : trials_.trials()) {
        report_.trials.push_back(
            {t.slot, t.tag, t.seconds, t.since_unix_ms, t.deadline_unix_ms, previous_settings(t.slot, t.saved)});
    }
    if (trials_.trials().empty()) {
        if (::unlink(TRIAL_FILE) != 0 && errno != ENOENT) {
            log("%s not removed: %s", TRIAL_FILE, std::strerror(errno));
        }
        return;
    }
    if (!tarmel::replace_file_atomically(TRIAL_FILE, encode_trials(trials_.trials()), 0600)) {
        log("%s not written: %s; the trials do not survive a restart", TRIAL_FILE, std::strerror(errno));
    }
}

ControlReply Manager::serve_control(const ControlRequest &r, pid_t pid)
{
    const std::string what = trial_subject(r.slot);
    const std::string tag = toolcommon::escape_for_log(r.tag);
    const int64_t now = boot_ms();
    switch (r.verb) {
    case ControlRequest::Verb::Trial: {
        if (std::optional<std::string> no = trials_.arm_refusal(r.slot, now)) {
            log("trial on %s from '%s' (pid %d) refused: %s", what.c_str(), tag.c_str(), pid, no->c_str());
            return {false, TARMEL_E_LIVE_RECORD, *no};
        }
        if (r.slot >= 1 && r.slot <= TARMEL_MAX_IF && !link(r.slot).present()) {
            return {false, TARMEL_E_IF_NOT_READY, what + " is not part of net mode " + std::to_string(netmode_)};
        }
        trials_.arm(r.slot, r.tag, r.seconds, now);
        log("trial of %d s on %s armed by '%s' (pid %d)", r.seconds, what.c_str(), tag.c_str(), pid);
        return {true, 0, "armed: the next change of " + what + " is a trial of " + std::to_string(r.seconds) + " s"};
    }
    case ControlRequest::Verb::Confirm:
        if (trials_.running(r.slot) == nullptr) {
            return {false, TARMEL_E_NOT_FOUND, "no trial runs on " + what};
        }
        confirm_trial(r.slot, r.tag, "confirmed");
        return {true, 0, "the trial on " + what + " is confirmed: the change is kept"};
    case ControlRequest::Verb::Cancel:
        if (trials_.running(r.slot) == nullptr) {
            if (trials_.take_arm(r.slot, r.tag, now) || trials_.take_arm(r.slot, {}, now)) {
                log("trial on %s disarmed by '%s' before its change", what.c_str(), tag.c_str());
                return {true, 0, "the trial armed on " + what + " is dropped (no change was made)"};
            }
            return {false, TARMEL_E_NOT_FOUND, "no trial runs on " + what};
        }
        roll_back(r.slot, "cancelled by '" + r.tag + "'");
        return {true, 0, "the trial on " + what + " is cancelled: the settings before it are back"};
    }
    return {false, TARMEL_E_INVALID_ARG, "unknown request"};
}

std::optional<Manager::TrialStart> Manager::trial_before(int slot, const std::string &tag, bool user,
                                                       std::string *note)
{
    const int64_t now = boot_ms();
    std::optional<Arm> arm = trials_.take_arm(slot, tag, now);
    if (!arm) {
        if (!user) {
            return std::nullopt; // what the system learns by itself confirms nothing
        }
        // An ordinary change confirms what runs on its target first; a mode
        // switch reloads every interface, so it confirms them all.
        bool confirmed = false;
        for (int s = 0; s < TRIAL_SLOTS; ++s) {
            if ((s == slot || slot == TRIAL_SLOT_MODE) && trials_.running(s) != nullptr) {
                confirm_trial(s, tag, "confirmed by an ordinary change");
                confirmed = true;
            }
        }
        if (confirmed && note != nullptr) {
            *note = "confirmed the running trial first";
        }
        return std::nullopt;
    }
    TrialStart t;
    t.slot = slot;
    t.arm = std::move(*arm);
    SavedSettings &s = t.saved;
    if (slot == 0) {
        s.glb = glb_in_force_;
    } else if (slot == TRIAL_SLOT_MODE) {
        s.netmode = netmode_;
        s.if_mode = if_mode_;
    } else {
        s.ifconf = link(slot).in_force();
    }
    s.section = section_of(slot, slot >= 1 && slot <= TARMEL_MAX_IF ? link(slot).config_id() : 0);
    std::string text;
    if (tarmel::read_whole_file(NETCONFIG_FILE, text, true, TRIAL_FILE_MAX)) {
        std::optional<std::string> bytes = section_text(text, s.section);
        s.had_section = bytes.has_value() && bytes->size() <= SECTION_KEPT_MAX;
        s.section_bytes = s.had_section ? *bytes : std::string();
    }
    return t;
}

void Manager::trial_after(std::optional<TrialStart> &start, bool applied, Outcome &o)
{
    if (!start) {
        return;
    }
    TrialStart t = std::move(*start);
    start.reset();
    const std::string what = trial_subject(t.slot);
    if (!applied) {
        o.trial = "no trial: the change was not applied";
        return;
    }
    Trial trial;
    trial.slot = t.slot;
    trial.tag = t.arm.tag;
    trial.seconds = t.arm.seconds;
    const int64_t length = t.arm.seconds * second_ms();
    trial.since_unix_ms = unix_ms();
    trial.deadline_unix_ms = trial.since_unix_ms + length;
    trial.deadline_boot_ms = boot_ms() + length;
    trial.boot_id = boot_id();
    trial.saved = std::move(t.saved);
    trials_.start(std::move(trial));
    save_trials();
    o.trial = "on trial for " + std::to_string(t.arm.seconds) + " s: confirm it or it is rolled back";
    log("trial on %s started: rolled back in %d s unless confirmed", what.c_str(), t.arm.seconds);
}

void Manager::confirm_trial(int slot, const std::string &tag, const char *how)
{
    std::optional<Trial> t = trials_.end(slot);
    if (!t) {
        return;
    }
    save_trials();
    Outcome o;
    o.kind = slot == 0 ? "global" : slot == TRIAL_SLOT_MODE ? "netmode" : "interface";
    o.ifid = slot >= 1 && slot <= TARMEL_MAX_IF ? slot : 0;
    o.netmode = slot == TRIAL_SLOT_MODE ? netmode_ : 0;
    o.tag = tag.empty() ? t->tag : tag;
    o.result = "confirmed";
    o.trial = how;
    log("trial on %s %s by '%s'", trial_subject(slot).c_str(), how, toolcommon::escape_for_log(o.tag).c_str());
    record_outcome(std::move(o));
}

void Manager::trials_tick()
{
    const std::vector<int> due = trials_.due(boot_ms());
    for (int slot : due) {
        roll_back(slot, "the deadline passed");
    }
}

bool Manager::trial_armed(int slot) const
{
    return trials_.armed(slot, boot_ms());
}

int Manager::trial_wait_ms(int ms) const
{
    int64_t next = trials_.next_in(boot_ms());
    return next >= 0 && next < ms ? static_cast<int>(next) : ms;
}

void Manager::roll_back(int slot, const std::string &cause)
{
    std::optional<Trial> t = trials_.end(slot);
    if (!t) {
        return;
    }
    const std::string what = trial_subject(slot);
    log("trial on %s not confirmed (%s): rolling back", what.c_str(), toolcommon::escape_for_log(cause).c_str());
    const int64_t began = boot_ms();
    const std::string err = put_back(*t);
    save_trials();
    Outcome o;
    o.kind = slot == 0 ? "global" : slot == TRIAL_SLOT_MODE ? "netmode" : "interface";
    o.ifid = slot >= 1 && slot <= TARMEL_MAX_IF ? slot : 0;
    o.netmode = slot == TRIAL_SLOT_MODE ? netmode_ : 0;
    o.tag = t->tag;
    o.result = "rolled back";
    o.reason = NOT_CONFIRMED;
    o.trial = cause;
    if (!err.empty()) {
        o.code = TARMEL_E_KERNEL_TABLE;
        o.reason += "; " + err;
    }
    log("trial on %s rolled back in %lld ms%s%s", what.c_str(), static_cast<long long>(boot_ms() - began),
        err.empty() ? "" : ": ", toolcommon::escape_for_log(err).c_str());
    record_outcome(std::move(o));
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
// kernel, in the records in force and in the file.
std::string Manager::put_back(const Trial &t)
{
    const SavedSettings &s = t.saved;
    std::string err;
    if (t.slot == TRIAL_SLOT_MODE) {
        err = restore_section(s); // the header names the mode to start in
        std::string sw = enter_netmode(s.netmode, s.if_mode);
        if (!sw.empty()) {
            err += (err.empty() ? "" : "; ") + sw;
        }
        return err;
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
        std::string file = restore_section(s);
        return err.empty() ? file : file.empty() ? err : err + "; " + file;
    }
    const int n = t.slot;
    Link &itf = link(n);
    std::string file = restore_section(s);
    if (!itf.present()) {
        return "interface " + std::to_string(n) + " is not part of net mode " + std::to_string(netmode_) +
               ": only the file was put back" + (file.empty() ? "" : "; " + file);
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
    return file.empty() ? err : err.empty() ? file : err + "; " + file;
}

} // namespace tarmeld
