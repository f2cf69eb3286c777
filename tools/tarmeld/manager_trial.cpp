// Trial changes, the manager's side: arming, confirming and cancelling over
// the control socket, taking a request as a trial (the settings in force
// before it kept), the timer, the trial file that survives restarts, and
// put_back(): the one place that puts kept settings back in the kernel and
// in net_config.ini. The book keeping itself is trial.hpp (pure).
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/fd.hpp"
#include "manager.hpp"
#include "peer_access.hpp"
#include "escape.hpp"
#include "own_paths.hpp"
#include "records.hpp"
#include "tarmelsvc.h"

namespace tarmeld {

using toolcommon::ControlReply;
using toolcommon::ControlRequest;
using toolcommon::trial_subject;

namespace {

constexpr const char *BOOT_ID_PATH = "/proc/sys/kernel/random/boot_id";

// CLOCK_BOOTTIME runs on through suspend and does not move when the wall clock is set, so
// deadlines are measured on it. Its values can be compared only within one boot, which is why a
// trial keeps boot_id beside deadline_boot_ms. 12 s and 345678901 ns give 12345.
int64_t boot_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Wall time, used for the two times publish_trials reports. No due test here reads it, as setting
// the clock would stretch or cut a trial.
int64_t unix_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// The kernel makes a new id at each boot. The trailing newline of the proc file is cut so that the
// id compares equal to one stored in the trial file.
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
    // The whole text must be a number in range: "100" makes a 60 s trial last 6 s, while "100x",
    // "20" and an empty value all fall back to 1000.
    return end != v && *end == '\0' && ms >= 50 && ms <= 1000 ? ms : 1000;
}

// Names the INI section that holds a slot's settings, which is the one saved before a trial and
// put back by restore_section. An interface section is numbered by its config id, not by its slot:
// config id 3 gives "ifconfig-3" whatever the slot. The id is ignored for the global and mode
// slots.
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

} // namespace

// The one clock for trials, shared with the rollback code so that its retry times and the
// deadlines can be compared.
int64_t trial_clock_ms()
{
    return boot_ms();
}

// The boot id is compared first, because after a restart the stored deadline belongs to a clock
// that began again at zero: a deadline of 900000 would look far off 10 s after boot. A trial from
// another boot is therefore due whatever its deadline says.
bool trial_due_at_start(const Trial &t)
{
    return t.boot_id != boot_id() || t.deadline_boot_ms <= boot_ms();
}

// Takes up the book a former run left in the trial file: live arms are restored, and each trial
// either goes on or is rolled back. A failure of the directory or of the control socket is logged
// and the start continues, since kept trials must be rolled back even when nobody can arm a new
// one.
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
    std::vector<KeptArm> arms;
    std::string why;
    // The file is taken whole or not at all: this branch returns before either loop, so entries
    // decoded ahead of an error are not used.
    if (r != tarmel::FileRead::Ok || !decode_trials(text, kept, &why, &arms)) {
        log("%s not usable (%s): removed, the trials it held are lost", TRIAL_FILE,
            r != tarmel::FileRead::Ok ? tarmel::file_read_text(r) : why.c_str());
        ::unlink(TRIAL_FILE);
        return;
    }
    const std::string boot = boot_id();
    const int64_t now = boot_ms();
    for (KeptArm &k : arms) {
        // An arm's limit is a boot clock value too, so the boot id must match before it is
        // compared with now. Arms of an earlier boot or past their limit are left out, and the
        // save at the end drops them from the file.
        if (k.boot_id == boot && k.arm.until_boot_ms > now) {
            log("trial on %s armed by '%s' (pid %d) before the restart: still armed for it",
                trial_subject(k.slot).c_str(), toolcommon::escape_for_log(k.arm.tag).c_str(),
                static_cast<int>(k.arm.owner.pid));
            k.arm.any_tag = true;
            trials_.restore_arm(k.slot, std::move(k.arm));
        }
    }
    for (Trial &t : kept) {
        // What is needed later is copied first, because t is moved into the book before the
        // rollback, and roll_back finds its trial there by slot.
        const int slot = t.slot;
        const bool rebooted = t.boot_id != boot;
        const bool applying = t.applying;
        Arm again;
        again.tag = t.tag;
        again.seconds = t.seconds;
        again.until_boot_ms = now + ARM_WAIT_MS;
        again.any_tag = true;
        trials_.start(std::move(t));
        // Tested before the deadline: a change cut off halfway may be in force only in part, so it
        // is rolled back even with time left.
        if (applying) {
            // Stopped while its change was applied: rolled back, and armed
            // again, so that its request (when it is still pending) is
            // taken as the trial it was.
            roll_back(slot, "the daemon stopped while the change was applied");
            // roll_back leaves the trial in the book when the file part failed, and then the slot
            // is not free for an arm. After a reboot no arm is given either.
            if (!rebooted && trials_.running(slot) == nullptr) {
                trials_.restore_arm(slot, again);
            }
        } else if (rebooted) {
            roll_back(slot, "the system restarted during the trial");
        } else if (trials_.running(slot)->deadline_boot_ms <= now) {
            roll_back(slot, "the deadline passed while the daemon was not running");
        } else {
            log("trial on %s goes on: %lld ms left", trial_subject(slot).c_str(),
                static_cast<long long>(trials_.running(slot)->deadline_boot_ms - now));
        }
    }
    // Brings the file in line with the book once all entries are handled, and publishes the
    // result; with no trial or arm left, the file is removed.
    save_trials();
}

// Ends the grace that arms restored at start have. The file is written also when nothing was
// dropped but arms remain, so that it follows the book after this step.
void Manager::end_start_up_arms()
{
    const std::vector<int> dropped = trials_.end_start_up();
    for (int slot : dropped) {
        log("trial armed on %s before the restart dropped: the request left pending did not come, and who armed it "
            "is not known",
            trial_subject(slot).c_str());
    }
    if (!dropped.empty() || !trials_.arms(boot_ms()).empty()) {
        save_trials();
    }
}

// Rebuilt from the book each time, so an ended trial disappears from the report without being
// looked for.
void Manager::publish_trials()
{
    report_.trials.clear();
    for (const Trial &t : trials_.trials()) {
        report_.trials.push_back(
            {t.slot, t.tag, t.seconds, t.since_unix_ms, t.deadline_unix_ms, previous_settings(t.slot, t.saved)});
    }
}

// Makes the trial file mirror the book, and publishes first, so the report is right even if the
// write fails. The result matters to callers that must not go on without a durable record: arming
// is undone and a change is refused on false.
bool Manager::save_trials()
{
    publish_trials();
    std::vector<KeptArm> arms;
    // Only arms still live now are written, so the present boot id is the right one for all of
    // them.
    for (auto &[slot, arm] : trials_.arms(boot_ms())) {
        arms.push_back({slot, arm, boot_id()});
    }
    if (trials_.trials().empty() && arms.empty()) {
        // With nothing to keep there must be no file, or the next start would take up ended
        // trials. A file that is already gone counts as success.
        if (::unlink(TRIAL_FILE) != 0 && errno != ENOENT) {
            log("%s not removed: %s", TRIAL_FILE, std::strerror(errno));
            return false;
        }
        return true;
    }
    if (!tarmel::replace_file_atomically(TRIAL_FILE, encode_trials(trials_.trials(), arms), 0600)) {
        log("%s not written: %s; the trials do not survive a restart", TRIAL_FILE, std::strerror(errno));
        return false;
    }
    return true;
}

void Manager::sweep_arms()
{
    // A pid alone can be reused by another process, so the owner counts as alive only while the
    // process with that pid has the recorded start time. A start of 0 means unknown and never
    // counts as alive.
    const std::vector<int> dropped = trials_.sweep(boot_ms(), [](const ArmOwner &o) {
        return o.start != 0 && process_start(o.pid) == o.start;
    });
    for (int slot : dropped) {
        log("trial armed on %s dropped: no change of its process came in time, or the process ended",
            trial_subject(slot).c_str());
    }
    if (!dropped.empty()) {
        save_trials();
    }
}

// Answers one request from the control socket. Stale arms are swept first, so that the refusals
// below are judged on a current book. The escaped tag is for the log; the book gets the tag as
// sent.
ControlReply Manager::serve_control(const ControlRequest &r, const PeerCred &peer)
{
    const std::string what = trial_subject(r.slot);
    const std::string tag = toolcommon::escape_for_log(r.tag);
    const pid_t pid = peer.pid;
    sweep_arms();
    const int64_t now = boot_ms();
    switch (r.verb) {
    case ControlRequest::Verb::Trial: {
        // Every refusal comes before trials_.arm, so a refused request leaves the book and the
        // file as they were.
        if (std::optional<std::string> no = trials_.arm_refusal(r.slot, now)) {
            log("trial on %s from '%s' (pid %d) refused: %s", what.c_str(), tag.c_str(), pid, no->c_str());
            return {false, TARMEL_E_LIVE_RECORD, *no};
        }
        // The arm belongs to this process, known by its start time.
        const ArmOwner owner {pid, process_start(pid), peer.uid};
        if (std::optional<std::string> no = trials_.lapse_refusal(owner, now)) {
            log("trial on %s from '%s' (pid %d) refused: %s", what.c_str(), tag.c_str(), pid, no->c_str());
            return {false, TARMEL_E_PERMISSION_DENIED, *no};
        }
        if (r.slot >= 1 && r.slot <= TARMEL_MAX_IF && !link(r.slot).present()) {
            return {false, TARMEL_E_IF_NOT_READY, what + " is not part of net mode " + std::to_string(netmode_)};
        }
        // An owner with start 0 would be taken for dead by the next sweep, so it is refused here
        // with a reason.
        if (owner.start == 0) {
            return {false, TARMEL_E_IF_NOT_READY, "the requesting process could not be told apart: no trial armed"};
        }
        trials_.arm(r.slot, r.tag, r.seconds, now, owner);
        // Kept, so that its request is a trial also for a restarted daemon.
        if (!save_trials()) {
            // The arm is taken out again, so that the client's "not armed" is true and its next
            // change is not made a trial.
            trials_.take_arm(r.slot, r.tag, now, pid);
            return {false, TARMEL_E_INI_PARSE,
                    "the trial cannot be recorded in " + std::string(TRIAL_FILE) + ": not armed"};
        }
        log("trial of %d s on %s armed by '%s' (pid %d, uid %ld) for its next change within %lld s", r.seconds,
            what.c_str(), tag.c_str(), pid, static_cast<long>(peer.uid), static_cast<long long>(ARM_WAIT_MS / 1000));
        return {true, 0, "armed: the next change of " + what + " by this process is a trial of " +
                             std::to_string(r.seconds) + " s"};
    }
    case ControlRequest::Verb::Confirm:
        if (trials_.running(r.slot) == nullptr) {
            return {false, TARMEL_E_NOT_FOUND, "no trial runs on " + what};
        }
        // The kernel already has the old settings back, so a confirmation would claim to keep a
        // change that is no longer in force.
        if (rollback_pending(r.slot)) {
            return {false, TARMEL_E_LIVE_RECORD,
                    "the trial on " + what + " is being rolled back (the kernel is back, the file not yet)"};
        }
        confirm_trial(r.slot, r.tag, "confirmed");
        return {true, 0, "the trial on " + what + " is confirmed: the change is kept"};
    case ControlRequest::Verb::Cancel:
        // Without a running trial, cancel can still mean the arm: it is dropped and saved, and no
        // settings are touched.
        if (trials_.running(r.slot) == nullptr) {
            if (trials_.disarm(r.slot, r.tag, now)) {
                save_trials();
                log("trial on %s disarmed by '%s' before its change", what.c_str(), tag.c_str());
                return {true, 0, "the trial armed on " + what + " is dropped (no change was made)"};
            }
            return {false, TARMEL_E_NOT_FOUND, "no trial runs on " + what};
        }
        if (rollback_pending(r.slot)) {
            return {true, 0, "the trial on " + what + " is being rolled back already (the file is retried)"};
        }
        roll_back(r.slot, "cancelled by '" + r.tag + "'");
        // roll_back returns nothing; a rollback still pending afterwards shows that only the file
        // part is outstanding, which changes the answer but not its success.
        if (rollback_pending(r.slot)) {
            return {true, 0,
                    "the trial on " + what + " is cancelled: the settings before it are back in the kernel; the "
                    "file is retried"};
        }
        return {true, 0, "the trial on " + what + " is cancelled: the settings before it are back"};
    case ControlRequest::Verb::Setting:
        break; // the settings worker's (settings/runner.hpp)
    }
    return {false, TARMEL_E_INVALID_ARG, "unknown request"};
}

// Called before a change, with trial_after as its counterpart once the change was tried. No value
// means an ordinary change; a TrialStart holds what is needed to go back; one with refused set
// means that the change must not be made. Only a user's request can use up an arm.
std::optional<Manager::TrialStart> Manager::trial_before(int slot, const std::string &tag, pid_t requester,
                                                         bool user, std::string *note)
{
    sweep_arms();
    const int64_t now = boot_ms();
    // What the system learns by itself is never a trial.
    std::optional<Arm> arm = user ? trials_.take_arm(slot, tag, now, requester) : std::nullopt;
    if (!arm) {
        if (!user) {
            return std::nullopt; // what the system learns by itself confirms nothing
        }
        // An ordinary change confirms what runs on its target first; a mode
        // switch reloads every interface, so it confirms them all.
        bool confirmed = false;
        for (int s = 0; s < TRIAL_SLOTS; ++s) {
            // The mark is only set here; trial_after acts on it when the change has succeeded. On
            // a mode switch, a rollback pending on another slot is neither confirmed nor marked.
            if (s == slot && rollback_pending(s)) {
                // A rollback under way is not confirmed: the change, once
                // saved, writes the section from the records put back.
                change_ends_rollback_ = s;
                continue;
            }
            if ((s == slot || slot == TRIAL_SLOT_MODE) && trials_.running(s) != nullptr && !rollback_pending(s)) {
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
    // The snapshot must be taken before the change, as the records in force are what put_back
    // later applies to the kernel.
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
        // The section is kept as the file's own bytes, not written anew from the record, so that
        // restore_section can put back the same text.
        std::optional<std::string> bytes = section_text(text, s.section);
        s.had_section = bytes.has_value() && bytes->size() <= SECTION_KEPT_MAX;
        s.section_bytes = s.had_section ? *bytes : std::string();
    }
    // Recorded, durably, before the change is applied: a crash at any point
    // after this leaves a trial that still rolls back.
    Trial applying = make_trial(t, 0);
    // This flag tells a later start that the change may be half done. trial_after replaces the
    // entry by one without it.
    applying.applying = true;
    trials_.start(std::move(applying));
    if (!save_trials()) {
        // The entry leaves the book and the file is written again without it, so no trial stands
        // for a change that will not be made.
        trials_.end(slot);
        save_trials();
        t.refused = true;
        if (note != nullptr) {
            *note = "the trial cannot be recorded in " + std::string(TRIAL_FILE) + ": nothing was changed";
        }
    }
    return t;
}

// Both deadlines count from the moment of the call, so the trial started after the change gets its
// full time. A 60 s trial with the usual second adds 60000 ms to the wall clock and to the boot
// clock alike.
Trial Manager::make_trial(const TrialStart &t, int64_t) const
{
    Trial trial;
    trial.slot = t.slot;
    trial.tag = t.arm.tag;
    trial.seconds = t.arm.seconds;
    const int64_t length = t.arm.seconds * second_ms();
    trial.since_unix_ms = unix_ms();
    trial.deadline_unix_ms = trial.since_unix_ms + length;
    trial.deadline_boot_ms = boot_ms() + length;
    trial.boot_id = boot_id();
    trial.saved = t.saved;
    return trial;
}

void Manager::trial_after(std::optional<TrialStart> &start, bool applied, Outcome &o)
{
    // The mark is cleared whether or not the change was applied, so it can not reach the next
    // request. If the change failed, the rollback stays pending and its retries go on.
    if (change_ends_rollback_ >= 0) {
        const int slot = std::exchange(change_ends_rollback_, -1);
        if (applied) {
            drop_pending_rollback(slot);
        }
    }
    if (!start) {
        return;
    }
    TrialStart t = std::move(*start);
    start.reset();
    const std::string what = trial_subject(t.slot);
    // trial_before has already taken a refused trial out of the book.
    if (t.refused) {
        return;
    }
    if (!applied) {
        // Recorded before the change, which did not happen: no trial.
        trials_.end(t.slot);
        save_trials();
        o.trial = "no trial: the change was not applied";
        return;
    }
    // Its time runs from now, when the change is in force; it is kept as
    // started once the request is answered (settle_trials).
    trials_.end(t.slot);
    trials_.start(make_trial(t, 0));
    // Only published here: the file still says applying until settle_trials saves it.
    publish_trials();
    unsettled_ = true;
    o.trial = "on trial for " + std::to_string(t.arm.seconds) + " s: confirm it or it is rolled back";
    log("trial on %s started: rolled back in %d s unless confirmed", what.c_str(), t.arm.seconds);
}

void Manager::settle_trials()
{
    // After the request's pending bit cleared: a daemon stopped before this
    // finds the trial still applying, rolls it back and arms it again (its
    // request is then no longer pending: nothing changes).
    if (std::exchange(unsettled_, false)) {
        save_trials();
    }
}

// Fills in the target and the tag; the caller adds result and reason. Fields that do not fit the
// slot stay 0, so a global outcome has neither an interface nor a mode.
Outcome Manager::trial_outcome(int slot, const std::string &tag) const
{
    Outcome o;
    o.kind = slot == 0 ? "global" : slot == TRIAL_SLOT_MODE ? "netmode" : "interface";
    o.ifid = slot >= 1 && slot <= TARMEL_MAX_IF ? slot : 0;
    o.netmode = slot == TRIAL_SLOT_MODE ? netmode_ : 0;
    o.tag = tag;
    return o;
}

// Confirming applies nothing: the change is already in force, so it is enough to take the trial,
// and with it the kept settings, out of the book and the file. An empty tag is replaced by the
// trial's own in the record.
void Manager::confirm_trial(int slot, const std::string &tag, const char *how)
{
    std::optional<Trial> t = trials_.end(slot);
    if (!t) {
        return;
    }
    save_trials();
    Outcome o = trial_outcome(slot, tag.empty() ? t->tag : tag);
    o.result = "confirmed";
    o.trial = how;
    log("trial on %s %s by '%s'", trial_subject(slot).c_str(), how, toolcommon::escape_for_log(o.tag).c_str());
    record_outcome(std::move(o));
}

void Manager::trials_tick()
{
    sweep_arms();
    const std::vector<int> due = trials_.due(boot_ms());
    for (int slot : due) {
        // A trial with a pending rollback stays in the book past its deadline. roll_back would
        // return at once for it, so it goes to retry_rollback, which keeps its own times and
        // count.
        if (rollback_pending(slot)) {
            retry_rollback(slot);
        } else {
            roll_back(slot, "the deadline passed");
        }
    }
}

// Shortens a wait so that the caller wakes for the next deadline. With ms 5000 and a deadline 1200
// ms ahead the result is 1200; a deadline already passed gives 0. The upper bound is the current
// ms, so the wait never grows, and ms must not be negative.
int Manager::trial_wait_ms(int ms) const
{
    const int64_t now = boot_ms();
    for (const Trial &t : trials_.trials()) {
        // The passed deadline of a pending rollback would give 0 on each call and keep the caller
        // spinning; rollback_wait_ms uses the time of its next try instead.
        if (!rollback_pending(t.slot)) {
            ms = static_cast<int>(std::clamp<int64_t>(t.deadline_boot_ms - now, 0, ms));
        }
    }
    return rollback_wait_ms(ms);
}

} // namespace tarmeld
