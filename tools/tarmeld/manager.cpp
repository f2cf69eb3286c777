// The manager's life: start-up (segment, mode, links, resolver, sockets),
// the event loop that dispatches to the links, the stop, and the status
// report every other part keeps current.
#include "manager.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/fd.hpp"
#include "core/segment.hpp"
#include "core/unique_fd.hpp"
#include "escape.hpp"
#include "notify.hpp"
#include "records.hpp"
#include "tarmelsvc.h"

namespace tarmeld {
namespace {

constexpr auto TICK = std::chrono::milliseconds(100);
// How long a step of the start-up may go on after SIGTERM.
constexpr auto STARTUP_STOP_GRACE = std::chrono::seconds(2);

template <size_t... I> std::array<Link, sizeof...(I)> links_of(LinkHost &host, std::index_sequence<I...>)
{
    return {Link(host, static_cast<int>(I) + 1)...};
}

} // namespace

Manager::Manager(bool foreground, InstanceLock lock, std::vector<std::string> removed)
    : foreground_(foreground), lock_(std::move(lock)),
      server_([this](const std::string &line) { log("%s", line.c_str()); }),
      control_([this](const std::string &line) { log("%s", line.c_str()); }),
      settings_([this](const std::string &line) { log("%s", line.c_str()); }, &loop_tasks_),
      removed_at_start_(std::move(removed)),
      links_(links_of(*this, std::make_index_sequence<TARMEL_MAX_IF>()))
{
    report_.pid = ::getpid();
}

void Manager::log(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vlog(fmt, ap);
    va_end(ap);
}

void Manager::vlog(const char *fmt, va_list ap)
{
    char buf[1024];
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    debug(LOG_LEVEL, "tarmeld - %s\n", buf);
    if (foreground_) {
        std::fprintf(stderr, "tarmeld: %s\n", buf);
    }
}

bool Manager::startup()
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
    for (Link &l : links_) {
        if (stop_requested()) {
            return false;
        }
        if (!l.present()) {
            continue;
        }
        TARMEL_IFCONF &rec = recs[l.abs() - 1];
        set_status("applying interface " + std::to_string(l.abs()) + " (" + l.dev() + ")");
        std::string err = l.apply(nullptr, rec);
        if (!err.empty()) {
            log("interface %d (%s): not applied at start: %s", l.abs(), l.dev().c_str(), err.c_str());
        }
        l.refresh_from_kernel(rec);
        l.note_health(rec, err);
    }
    if (stop_requested()) {
        return false;
    }
    TARMEL_GLBCONF glb {};
    const long offset = diagnostic_log_size();
    uint32_t rc = tarmel_netconfig_load_global(&glb);
    glb_unreadable_ = rc == TARMEL_E_INI_PARSE;
    if (rc != 0) {
        load_problem("glbconfig", rc, "global section not loadable", offset);
        std::memset(&glb, 0, sizeof glb);
    } else if (glb.szHostName[0] != '\0' && IsValidHostname(glb.szHostName)) {
        if (sethostname(glb.szHostName, std::strlen(glb.szHostName)) != 0) {
            log("host name %s not set: %s", glb.szHostName, std::strerror(errno));
        }
    }
    for (Link &l : links_) {
        l.set_in_force(recs[l.abs() - 1]);
    }
    glb_in_force_ = glb;
    if_mode_ = if_mode;
    publish_records();
    update_resolver();
    // Each LAN's traffic on its own interface from the first answer on, not
    // from the kernel watch's first round after READY.
    guard_lans();

    std::string err;
    if (!server_.listen(SOCKET_PATH, &err)) {
        log("%s", err.c_str());
        return false;
    }
    struct stat st {};
    journal_offset_ = ::stat(JOURNAL_PATH, &st) == 0 ? st.st_size : 0;
    return true;
}

// The segment is made afresh. A segment with the library's key that is not
// this daemon's own is removed first; requests an earlier daemon left
// pending in its own are kept, to be taken before this one is ready.
bool Manager::prepare_segment()
{
    std::vector<std::string> removed;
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


void Manager::note_recorded_only(const std::string &what)
{
    recorded_only_.push_back(what);
}

void Manager::kernel_event(int abs_id, const std::string &dev, const std::string &what, const std::string &detail)
{
    KernelEvent e;
    e.ifid = abs_id;
    e.device = dev;
    e.what = what;
    e.detail = detail;
    add_event(report_, std::move(e), std::time(nullptr));
    write_status();
}

void Manager::add_report_outcome(Outcome o)
{
    add_outcome(report_, std::move(o));
    write_status();
}

void Manager::record_outcome(Outcome o)
{
    o.time_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    const uint64_t seq = add_outcome(report_, o);
    const std::string tag = toolcommon::escape_for_log(o.tag);
    const std::string reason = toolcommon::escape_for_log(o.reason);
    log("outcome %llu: %s request%s%s from '%s' %s (0x%x)%s%s", static_cast<unsigned long long>(seq),
        o.kind.c_str(), o.ifid != 0 ? " for interface " : "", o.ifid != 0 ? std::to_string(o.ifid).c_str() : "",
        tag.c_str(), o.result.c_str(), o.code, reason.empty() ? "" : ": ", reason.c_str());
    untagged(o.ifid) = {o.tag.empty() && o.kind != "netmode" ? seq : 0, Clock::now()};
    write_status();
}

bool Manager::degraded() const
{
    bool any = !problems_.empty();
    for (const Link &l : links_) {
        any = any || l.degraded();
    }
    return any;
}

void Manager::set_status(const std::string &text)
{
    report_.status = text;
    notify_status(text);
    write_status();
}

void Manager::write_status()
{
    if (report_.state == "ready" || report_.state == "degraded") {
        report_.state = degraded() ? "degraded" : "ready";
    }
    report_.net_mode = netmode_;
    report_.problems = problems_;
    report_.updated = static_cast<long long>(std::time(nullptr));
    for (const Link &l : links_) {
        const int i = l.abs() - 1;
        report_.interfaces[i] = l.health();
        report_.devices[i] = l.dev();
        report_.default_route[i] = l.present() && l.abs() == route_owner();
    }
    // /run is a tmpfs: the report is rebuilt at every start, nothing to flush.
    if (!tarmel::replace_file_atomically(STATUS_PATH, status_json(report_), 0644, tarmel::FileMode::Fixed,
                                        tarmel::Durability::RunTime)) {
        log("status not written: %s: %s", STATUS_PATH, std::strerror(errno));
    }
}

int Manager::run()
{
    // Signals first: a SIGTERM during the start-up is honoured.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigprocmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);
    sfd_ = signalfd(-1, &set, SFD_CLOEXEC);
    if (sfd_ < 0 || !nl_.ok() || !watch_.ok()) {
        std::fprintf(stderr, "tarmeld: cannot set up signals or netlink\n");
        return 1;
    }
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
            if (::read(sfd_, &si, sizeof si) == sizeof si && si.ssi_signo != SIGHUP) {
                break;
            }
        }
        stop_ = true;
        struct pollfd wait_done {fd, POLLIN, 0};
        const int ms = static_cast<int>(std::chrono::milliseconds(STARTUP_STOP_GRACE).count());
        if (::poll(&wait_done, 1, ms) == 0) {
            log("stop requested during the start-up, whose step does not end: leaving now");
            _exit(0);
        }
    });
    // A trial that is due is never applied again: its file part first.
    restore_due_trial_files();
    bool ok = startup();
    if (ok && !stop_requested()) {
        // Trials an earlier daemon left: rolled back when their deadline
        // passed, else they go on.
        trials_start();
        // What an earlier daemon left pending is answered before READY.
        handle_pending(Pending::StartUp);
        end_start_up_arms();
        watch_config_files(true);
    }
    const uint64_t one = 1;
    if (::write(done.get(), &one, sizeof one) != sizeof one) {
        log("cannot end the start-up watch: %s", std::strerror(errno));
    }
    watcher.join();
    if (stop_requested()) {
        report_.state = "stopped";
        notify_stopping("stopped during the start-up");
        set_status("stopped during the start-up");
        server_.close();
        lock_.remove(PID_PATH);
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
    std::vector<pollfd> sock, ctl, fds;
    std::vector<Message> messages;
    const ControlSocket::Handler control = [this](const toolcommon::ControlRequest &r, const PeerCred &peer) {
        return serve_control(r, peer);
    };
    control_.take_settings([this](toolcommon::ControlRequest &&r, const PeerCred &peer, tarmel::UniqueFd &client) {
        return settings_.submit(std::move(r), peer, client);
    });
    loop_tasks_.name("routes", [this] { return take_route_owner_again(); });
    settings_.start();
    while (running) {
        sock.clear();
        server_.poll_set(sock);
        ctl.clear();
        control_.poll_set(ctl);
        fds.assign(1, pollfd {sfd_, POLLIN, 0});
        fds.insert(fds.end(), sock.begin(), sock.end());
        fds.insert(fds.end(), ctl.begin(), ctl.end());
        const size_t tasks_at = fds.size();
        fds.push_back(pollfd {loop_tasks_.fd(), POLLIN, 0});
        fds.push_back(pollfd {watch_.fd(), POLLIN, 0});
        fds.push_back(pollfd {leases_.fd(), POLLIN, 0});
        // The rollback needs nothing but this timer; a restore is due soon
        // after the kernel's message.
        const int ms = restore_wait_ms(trial_wait_ms(static_cast<int>(std::chrono::milliseconds(TICK).count())));
        int pr = ::poll(fds.data(), fds.size(), ms);
        if (pr < 0 && errno != EINTR) {
            log("poll failed: %s; stopping", std::strerror(errno));
            break;
        }
        if (pr > 0 && (fds[0].revents & POLLIN) != 0) {
            struct signalfd_siginfo si {};
            if (::read(sfd_, &si, sizeof si) == sizeof si && si.ssi_signo == SIGHUP) {
                display_records();
            } else {
                log("signal %u from pid %u: stopping", si.ssi_signo, si.ssi_pid);
                running = false;
            }
        }
        if (pr > 0) {
            for (size_t i = 0; i < sock.size(); ++i) {
                sock[i].revents = fds[i + 1].revents;
            }
            messages.clear();
            server_.service(sock, messages);
            for (const Message &m : messages) {
                serve_message(m);
            }
            for (size_t i = 0; i < ctl.size(); ++i) {
                ctl[i].revents = fds[1 + sock.size() + i].revents;
            }
            control_.service(ctl, control);
            if ((fds[tasks_at].revents & POLLIN) != 0) {
                loop_tasks_.drain();
            }
            if ((fds.back().revents & POLLIN) != 0) {
                net_lease_ready();
            }
            if ((fds[fds.size() - 2].revents & POLLIN) != 0) {
                watch_kernel();
            }
        }
        restore_due();
        trials_tick();
        net_tick();
        server_.expire(Clock::now());
        control_.expire(Clock::now());
        // The segment is the authority on what is pending, whatever the
        // socket does.
        handle_pending();
        follow_journal();
        guard_published();
        watch_config_files();
    }
    report_.state = "stopping";
    notify_stopping("stopping");
    set_status("stopping");
    // Answer what is pending before leaving, so that no bit stays set (what
    // no peer announced is refused: who asked is not known).
    handle_pending(Pending::Stop);
    settings_.stop();
    net_stop();
    server_.close();
    control_.close();
    qav_config_set_int("procsync_proc_tarmel", 0, 0);
    // A clean stop leaves no doubt: the report says so and the PID file goes.
    report_.state = "stopped";
    report_.status = "stopped";
    write_status();
    lock_.remove(PID_PATH);
    log("stopped");
    return 0;
}

} // namespace tarmeld
