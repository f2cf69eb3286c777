// Trial changes, the pure part: which trials are armed and running, when
// each is due, what is kept to put the settings before it back, how that is
// written to survive a restart, and the splicing of one section of an INI
// text. No clock, file or kernel is touched here: times come in as numbers
// (milliseconds of CLOCK_BOOTTIME for the timer, Unix seconds for people).
//
// A trial is armed over the control socket first, then the requester makes
// its ordinary change request; the daemon takes that request as the trial
// when an arm of its slot with the same tag, made by the same process, is
// waiting (a mode switch carries no tag: the arm of the mode slot takes the
// next switch of that process). An arm lasts seconds and ends with the
// process that made it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "control_protocol.hpp"
#include "tarmel.h"

namespace tarmeld {

using toolcommon::TRIAL_SLOT_MODE;
using toolcommon::TRIAL_SLOTS;

// An arm waits this long for its request, and no longer than the process
// that armed it lives; only that process's request takes it.
inline constexpr int64_t ARM_WAIT_MS = 10'000;
// One user other than root may let at most ARM_LAPSES_MAX arms end unused
// (lapsed, dropped, or ended with their process) within ARM_LAPSE_WINDOW_MS:
// past that its arms are refused until the oldest lapse is that old, so no
// peer keeps a slot (the mode slot excludes every other) armed.
inline constexpr int ARM_LAPSES_MAX = 3;
inline constexpr int64_t ARM_LAPSE_WINDOW_MS = 120'000;
// Largest section kept (a full ifconfig section is about 1.5 KiB).
inline constexpr size_t SECTION_KEPT_MAX = 64 * 1024;
// Largest trial file read back.
inline constexpr size_t TRIAL_FILE_MAX = 256 * 1024;
// Where running trials are kept: a persistent place, so that a reboot in
// the middle of a trial rolls it back at the next start, as a daemon
// restart past the deadline does.
inline constexpr const char *TRIAL_DIR = "/var/lib/tarmeld";
inline constexpr const char *TRIAL_FILE = "/var/lib/tarmeld/trials";

// The settings in force before a trial, enough to put them back.
struct SavedSettings {
    TARMEL_IFCONF ifconf {};  // interface slots: the record in force
    TARMEL_GLBCONF glb {};    // global slot: the record in force
    int netmode = 0;          // mode slot: the net mode in force
    uint8_t if_mode = 0;      //            and its interface mode ID
    std::string section;      // the section of net_config.ini the change rewrites
    bool had_section = false; // whether the file held it
    std::string section_bytes;
};

struct Trial {
    int slot = 0;
    std::string tag; // the requester's
    int seconds = 0;
    int64_t since_unix_ms = 0;
    int64_t deadline_unix_ms = 0;
    int64_t deadline_boot_ms = 0; // the timer
    std::string boot_id;          // the boot the timer belongs to
    SavedSettings saved;
    // Recorded before its change, which was being applied: a daemon that
    // stopped then rolls it back at its start and arms it again for the
    // request, which may still be pending.
    bool applying = false;
};

// The process that armed a trial: its PID and start time (so that a PID
// reused by another process is not it; 0: not known) and its user.
struct ArmOwner {
    pid_t pid = 0;
    uint64_t start = 0;
    uid_t uid = 0;
};

struct Arm {
    std::string tag;
    int seconds = 0;
    int64_t until_boot_ms = 0;
    ArmOwner owner;
    // Armed again by a restarted daemon, until its start-up is over: the
    // request an earlier daemon left pending reaches it without its tag and
    // requester. Afterwards the arm takes only its owner's request.
    bool any_tag = false;
};

class TrialBook {
public:
    // Why a trial of slot can not be armed now (one runs or is armed on it,
    // or a mode trial and another exclude each other); nullopt when it can.
    std::optional<std::string> arm_refusal(int slot, int64_t now_ms) const;
    // Why owner may not arm now: its user (not root) let ARM_LAPSES_MAX
    // arms lapse within ARM_LAPSE_WINDOW_MS; nullopt when it may.
    std::optional<std::string> lapse_refusal(const ArmOwner &owner, int64_t now_ms) const;
    void arm(int slot, std::string tag, int seconds, int64_t now_ms, ArmOwner owner = {});
    // The waiting arm for a request of slot with this tag, taken out of the
    // book; the mode slot takes any tag. With a requester: only an arm of
    // that process is taken.
    std::optional<Arm> take_arm(int slot, const std::string &tag, int64_t now_ms,
                                std::optional<pid_t> requester = std::nullopt);
    // An arm dropped before its request (its owner cancelled it); counts
    // as unused.
    std::optional<Arm> disarm(int slot, const std::string &tag, int64_t now_ms);
    bool armed(int slot, int64_t now_ms) const;
    // The arms still waiting, and one put back (from the trial file).
    std::vector<std::pair<int, Arm>> arms(int64_t now_ms) const;
    void restore_arm(int slot, Arm a);
    // The start-up is over (what an earlier daemon left pending was taken):
    // the arms put back take only their owner's request from now on; those
    // whose owner is not known are dropped. Returns the slots dropped.
    std::vector<int> end_start_up();
    // Drops the arms past their wait and those whose process has ended
    // (alive(owner) false), each counted as unused against its user.
    // Returns the slots dropped.
    template <class Alive> std::vector<int> sweep(int64_t now_ms, Alive alive)
    {
        std::vector<int> dropped;
        for (int s = 0; s < TRIAL_SLOTS; ++s) {
            std::optional<Arm> &a = arms_[s];
            if (a && (a->until_boot_ms <= now_ms || (a->owner.pid > 0 && !alive(a->owner)))) {
                lapsed(*a, now_ms);
                a.reset();
                dropped.push_back(s);
            }
        }
        return dropped;
    }

    const Trial *running(int slot) const;
    void start(Trial t);
    std::optional<Trial> end(int slot);
    // Slots whose deadline has passed, earliest first.
    std::vector<int> due(int64_t now_boot_ms) const;
    const std::vector<Trial> &trials() const { return trials_; }
    // Milliseconds to the next deadline (at least 0), or -1 without trials.
    int64_t next_in(int64_t now_boot_ms) const;

private:
    void lapsed(const Arm &a, int64_t now_ms);
    // Unused arms of users other than root (user, when), oldest first.
    struct Lapse {
        uid_t uid = 0;
        int64_t at_ms = 0;
    };
    static constexpr size_t LAPSES_KEPT = 64;

    std::optional<Arm> arms_[TRIAL_SLOTS];
    std::vector<Trial> trials_; // by start
    std::vector<Lapse> lapses_;
};

// What a trial would put back, as named texts for the status file (an
// interface: link, IPv4 and IPv6 settings and MTU; global: the names; the
// mode: net mode and interface mode).
std::vector<std::pair<std::string, std::string>> previous_settings(int slot, const SavedSettings &s);

// The running trials as the text of the trial file, and back. decode checks
// every field (ranges, record sizes, bounded texts); false with *why.
// An arm kept in the trial file with the trials, so that a request that
// reaches a restarted daemon is still taken as the trial it was armed for
// (its time belongs to one boot).
struct KeptArm {
    int slot = 0;
    Arm arm;
    std::string boot_id;
};
std::string encode_trials(const std::vector<Trial> &trials);
std::string encode_trials(const std::vector<Trial> &trials, const std::vector<KeptArm> &arms);
bool decode_trials(std::string_view text, std::vector<Trial> &out, std::string *why,
                   std::vector<KeptArm> *arms = nullptr);

// The bytes of section name in an INI text, from its header line to the
// next header line (or the end), every block of it when the header is
// repeated; nullopt when the text has no such section.
std::optional<std::string> section_text(std::string_view file, std::string_view name);
// file with the section name replaced by bytes in the place of its first
// block (its other blocks removed; appended when it is not there), or
// removed when bytes is nullopt. A file with one block of the section gets
// its own bytes back unchanged; bytes without a final line end get one when
// another section follows.
std::string with_section(std::string_view file, std::string_view name, const std::optional<std::string> &bytes);

} // namespace tarmeld
