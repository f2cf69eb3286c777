// tarmeld's manager: the network configuration daemon on the other side of
// the shared segment and /tmp/tarmel_sock.
//
// Every peer is untrusted: the records in force live in the daemon's own
// memory and are only published to the segment for readers (never read
// back); a request is merged onto them and judged as a whole before it is
// applied or saved; clients of the socket are served side by side with a
// deadline each. Every request taken gets an outcome in the status file.
//
// The manager owns the event loop, the sockets, the segment, the mode, the
// global record, the resolver, the default-route owner, the DHCP client
// supervisors, the trials and the status report, and one Link per abstract
// interface (link.hpp), which holds everything of that interface; it
// dispatches requests, kernel events, leases and timers to the link they
// concern. Its files: manager.cpp (start-up, the loop, the status report),
// manager_requests.cpp (requests from the segment and the socket),
// manager_mode.cpp (loading and switching net modes, released devices),
// manager_records.cpp (the records in force published, the event journal),
// manager_net.cpp (leases dispatched, the resolver, names),
// manager_trial.cpp (trial changes).
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control_socket.hpp"
#include "settings/runner.hpp"
#include "desired_state.hpp"
#include "dhcp_client.hpp"
#include "health.hpp"
#include "kernel_watch.hpp"
#include "lan_guard.hpp"
#include "lease_hook.hpp"
#include "link.hpp"
#include "netlink.hpp"
#include "reconcile.hpp"
#include "own_paths.hpp"
#include "request_decode.hpp"
#include "resolver.hpp"
#include "socket_server.hpp"
#include "status_file.hpp"
#include "trial.hpp"
#include "tarmel.h"

namespace tarmeld {

// The level of the daemon's lines in the diagnostic log.
constexpr uint32_t LOG_LEVEL = 0x10;
// The event journal every process appends to (one JSON object a line).
constexpr const char *JOURNAL_PATH = "/run/tarmel/events.jsonl";
// A rollback whose file part failed is tried again this often, this many
// times at most.
constexpr int ROLLBACK_RETRY_MS = 1000;
constexpr int ROLLBACK_TRIES = 300;

// The trials' clock (CLOCK_BOOTTIME, ms), and whether a kept trial is due at
// a start (its deadline passed, or the system restarted since).
int64_t trial_clock_ms();
bool trial_due_at_start(const Trial &t);

class Manager final : private LinkHost {
public:
    // removed: what stood in the daemon's places before it started (logged).
    Manager(bool foreground, InstanceLock lock, std::vector<std::string> removed);
    int run();

private:
    using Clock = std::chrono::steady_clock;

    // What the links use (LinkHost).
    Netlink &netlink() override { return nl_; }
    DhcpClients &dhcp4() override { return dhcp_; }
    DhcpClients &dhcp6() override { return dhcp6_; }
    int route_owner() const override { return route_owner_ != 0 ? route_owner_ : 1; }
    void vlog(const char *fmt, va_list ap) override;
    void note_recorded_only(const std::string &what) override;
    void kernel_event(int abs_id, const std::string &dev, const std::string &what,
                      const std::string &detail) override;
    void add_report_outcome(Outcome o) override;
    void status_changed() override { write_status(); }
    std::vector<HeldNet> nets_of_others(int abs_id) const override;

    Link &link(int abs_id) { return links_[static_cast<size_t>(abs_id - 1)]; }
    const Link &link(int abs_id) const { return links_[static_cast<size_t>(abs_id - 1)]; }

    bool startup();
    bool prepare_segment();
    // Loads the description of netmode into the links, and the records of
    // its interfaces into records (factory defaults where a section is not
    // applicable); if_mode: its interface mode.
    void load_mode(int netmode, TARMEL_IFCONF (&records)[TARMEL_MAX_IF], uint8_t &if_mode);
    // Kernel changes read from the watch: the links touched are reconciled
    // once the burst has settled.
    void watch_kernel();
    void restore_due();
    int restore_wait_ms(int ms) const;
    void serve_message(const Message &m);
    // Pending requests of the segment: while running, taken with their
    // announcement (serve_message) or refused without one; at start-up what
    // an earlier daemon left is taken at once; at the stop refused at once.
    enum class Pending { Running, StartUp, Stop };
    void handle_pending(Pending when = Pending::Running);
    // A request of slot (TRIAL_SLOT_MODE: a switch) from a peer the daemon
    // does not take changes from, or that no peer announced: refused with
    // TARMEL_E_PERMISSION_DENIED, why first in its reason, its bits cleared.
    void refuse_unserved(int slot, const std::string &tag, const std::string &why, int netmode = 0);
    // False when no request was pending. tag: the requester's, when known;
    // requester: the process that announced it (0: none did).
    bool take_interface_request(int abs_id, const std::string &tag = {}, pid_t requester = 0);
    bool take_global_request(const std::string &tag = {}, pid_t requester = 0);
    // tag: the requester's (the name of the program that announced it;
    // empty when no announcement came), else the trial arm's.
    void take_netmode_switch(uint8_t netmode, const std::string &tag = {}, pid_t requester = 0);
    // Releases the devices of the mode in force and brings up netmode with
    // the records of its file (interface mode if_mode, or the net mode's own
    // when negative); the records in force and the segment follow. Empty, or
    // what was not applied.
    std::string enter_netmode(int netmode, int if_mode);
    void follow_journal();
    void display_records();
    void reload_default_macs();
    void log(const char *fmt, ...) __attribute__((format(printf, 2, 3)));

    // Records in force: the daemon's copy is the authority.
    void records_in_force(TARMEL_IFCONF (&out)[TARMEL_MAX_IF]) const;
    void publish_records();
    void guard_published();
    // The last outcome of a request slot taken without a tag.
    UntaggedOutcome &untagged(int slot) { return slot == 0 ? global_untagged_ : link(slot).untagged(); }
    // True when a request of slot (0 global, 1..4) waits in the segment.
    bool slot_pending(int slot) const;
    // A tag that arrived after its request was taken goes to its outcome;
    // false when no outcome of the slot waits for one.
    bool tag_late(int slot, const std::string &tag);
    void record_outcome(Outcome o);
    void set_status(const std::string &text);
    // Brought up from factory defaults, partly applied, or files with problems.
    bool degraded() const;
    void write_status();
    bool stop_requested() const { return stop_.load(); }

    // Trial changes (manager_trial.cpp).
    struct TrialStart {
        int slot = 0;
        Arm arm;
        SavedSettings saved;
        bool refused = false; // it could not be recorded: the change is refused
    };
    // A rollback done in the kernel whose file part failed
    // (manager_rollback.cpp).
    struct PendingRollback {
        std::string cause;
        std::string kernel_err;
        std::string file_err;
        int tries = 0;
        int64_t next_at_ms = 0;
        bool given_up = false;
    };
    // The control socket, and the trials a restart found.
    void trials_start();
    toolcommon::ControlReply serve_control(const toolcommon::ControlRequest &r, const PeerCred &peer);
    // Before a request of slot is applied: the trial it starts (an arm with
    // its tag, made by the requester's process, was waiting), with the
    // settings in force kept; else nothing, and a user request confirms a
    // trial running on its target (*note).
    std::optional<TrialStart> trial_before(int slot, const std::string &tag, pid_t requester, bool user,
                                           std::string *note);
    // Arms past their wait or whose process ended are dropped.
    void sweep_arms();
    // After it: a request applied starts its trial (the outcome says so).
    void trial_after(std::optional<TrialStart> &start, bool applied, Outcome &o);
    void confirm_trial(int slot, const std::string &tag, const char *how);
    // The outcome of a trial's end (its confirmation or rollback) in slot.
    Outcome trial_outcome(int slot, const std::string &tag) const;
    void settle_trials();
    // The configuration files (manager_files.cpp): a refused file said, and
    // sections held as factory defaults because the file could not be read
    // taken again when it is back (0, or why not).
    void watch_config_files(bool now = false);
    // The default-route owner from netmode_conf.ini again, and the route
    // moved to it (a setting's loop task); what was not done.
    std::string take_route_owner_again();
    uint32_t take_section_again(Link &l);
    // The running trials into the report (save_trials also keeps them).
    void publish_trials();
    // After the start-up's pending requests: restored arms are their
    // owners' only (TrialBook::end_start_up).
    void end_start_up_arms();
    Trial make_trial(const TrialStart &t, int64_t) const;
    void roll_back(int slot, const std::string &cause);
    void retry_rollback(int slot);
    void finish_rollback(int slot, const std::string &cause, const std::string &err, int64_t began);
    bool rollback_pending(int slot) const;
    void drop_pending_rollback(int slot);
    void publish_pending_rollbacks();
    // The kept settings of an interface section whose rollback is pending:
    // what a load of the section takes, as the file still holds the
    // unconfirmed change (nullptr: none pending for it).
    const TARMEL_IFCONF *kept_while_rollback_pending(const std::string &section) const;
    int rollback_wait_ms(int ms) const;
    // Before the start-up loads the file: the sections of trials that are
    // due go back, so that what they changed is never applied again.
    void restore_due_trial_files();
    std::string put_back(const Trial &t, std::string *file_err);
    std::string restore_section(const SavedSettings &s);
    void trials_tick();
    bool save_trials();
    // ms, shortened to the next deadline.
    int trial_wait_ms(int ms) const;

    // DHCP, routes and names across the links (manager_net.cpp).
    // The net mode to start in: the one in force, unless it is unreadable or
    // not described (then the first enabled one); problems are noted.
    uint8_t choose_netmode();
    void net_start();
    void net_lease_ready();
    // The DHCP clients' lives; a link whose wait for a lease ran out takes
    // its fallback.
    void net_tick();
    void net_stop();
    // The link of the mode in force whose client of this family runs on
    // dev, or none.
    Link *lease_owner(const std::string &dev, const DhcpClients &clients);
    // False when the lease was refused (the hook then leaves the lease file
    // of the lease in force as it is).
    bool take_lease(const Lease &offered);
    bool take_lease6(const Lease &offered);
    // Every link of the mode as lan_guard.hpp takes them.
    std::vector<InterfaceNets> interface_nets() const;
    // Routes (and addresses) routers' advertisements brought that overlap
    // another interface go; the policy tables follow the kernel.
    void guard_lans();
    void release_device(const std::string &dev);
    void release_unused_devices();
    void update_resolver();
    // After a global change: the resolver file, and the host name the DHCP
    // clients send.
    void names_changed();
    void load_problem(const std::string &section, uint32_t code, const std::string &reason, long log_offset);

    bool foreground_;
    InstanceLock lock_;
    Netlink nl_;
    KernelWatch watch_;
    int netmode_ = 0;
    long journal_offset_ = 0;
    uint32_t apply_delay_ = 0;

    TARMEL_GLBCONF glb_in_force_ {};
    uint8_t if_mode_ = 0;
    std::vector<LoadProblem> problems_;

    SocketServer server_;
    ControlSocket control_;
    // Made off the loop; stopped before the loop's state goes. What they
    // need of the loop comes through loop_tasks_.
    LoopTasks loop_tasks_;
    SettingRunner settings_;
    TrialBook trials_;
    std::optional<PendingRollback> pending_rollback_[TRIAL_SLOTS];
    int change_ends_rollback_ = -1; // a slot whose pending rollback the change under way ends
    bool unsettled_ = false;        // a trial started that is not kept as started yet
    Clock::time_point last_files_check_ {};
    std::vector<std::string> refused_said_;
    bool glb_unreadable_ = false; // glbconfig held empty because the file could not be read
    int sfd_ = -1;
    std::atomic<bool> stop_ {false};
    StatusReport report_;
    std::vector<std::string> recorded_only_;
    UntaggedOutcome global_untagged_;
    std::vector<std::string> removed_at_start_;
    // When the global request and a mode switch were first seen pending
    // (a link keeps its own).
    std::optional<Clock::time_point> global_pending_since_;
    std::optional<Clock::time_point> switch_pending_since_;
    Clock::time_point last_guard_ {};
    bool overwrite_logged_ = false;

    DhcpClients dhcp_ {DhcpClients::Family::V4};
    DhcpClients dhcp6_ {DhcpClients::Family::V6};
    LeaseChannel leases_;
    Resolver resolver_;
    int route_owner_ = 0;
    std::string policy_fault_; // what policy routing could not do last (logged once)
    // Abstract interfaces 1..TARMEL_MAX_IF, present in the mode or not.
    std::array<Link, TARMEL_MAX_IF> links_;
};

} // namespace tarmeld
