// The client side of tarmeld's control channel and of its trials.
#include "trial_client.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "core/unique_fd.hpp"

namespace toolcommon {
namespace {

// Gives failures to reach the daemon or to read its answer one code; only the text tells them
// apart.
ControlReply unreachable(const std::string &why)
{
    return {false, TARMEL_E_IF_NOT_READY, why};
}

// A null tag becomes "" because a std::string may not be built from a null pointer.
ControlReply arm(int slot, int seconds, const char *tag)
{
    return control_call({ControlRequest::Verb::Trial, slot, seconds, tag == nullptr ? "" : tag});
}

// The library's request after the arm; a refused request drops the arm.
template <class Send> uint32_t armed_send(int slot, int seconds, const char *tag, ControlReply *reply, Send send)
{
    // The arm must be accepted before the request goes out. The caller's reply holds the daemon's
    // answer to the arm, even when the library then refuses the request; that refusal is the
    // return value.
    ControlReply r = arm(slot, seconds, tag);
    if (reply != nullptr) {
        *reply = r;
    }
    if (!r.ok) {
        return r.code;
    }
    uint32_t st = send();
    if (st != TARMEL_OK) {
        cancel_trial(slot, tag == nullptr ? "" : tag);
    }
    return st;
}

} // namespace

// One connection carries one request and one answer line; the descriptor's owner closes it on
// every return.
ControlReply control_call(const ControlRequest &request, int wait_ms, const char *path)
{
    std::string why;
    std::optional<std::string> line = encode_request(request, &why);
    if (!line) {
        return {false, TARMEL_E_INVALID_ARG, why};
    }
    tarmel::UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    struct sockaddr_un a {};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path);
    if (!s || ::connect(s.get(), reinterpret_cast<struct sockaddr *>(&a), sizeof a) != 0) {
        // Saved at once, since building the message may change errno.
        const int e = errno;
        if (e == EACCES || e == EPERM) {
            // The socket's mode keeps this user out: a refusal about who
            // asks, not a daemon that is away.
            return {false, TARMEL_E_PERMISSION_DENIED,
                    std::string("the daemon's control socket ") + path + " serves root and group " + CONTROL_GROUP +
                        " only: " + std::strerror(e)};
        }
        return unreachable(std::string("the daemon's control socket ") + path + " does not answer: " +
                           std::strerror(e));
    }
    // MSG_NOSIGNAL turns a peer that has closed into an EPIPE error instead of a SIGPIPE that
    // would end the tool.
    if (::send(s.get(), line->data(), line->size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line->size())) {
        return unreachable(std::string("the request was not sent: ") + std::strerror(errno));
    }
    // The deadline is fixed once, so an answer that trickles in cannot stretch the wait beyond
    // wait_ms.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    std::string got;
    char buf[CONTROL_REPLY_MAX];
    for (;;) {
        // The answer may arrive in pieces: each round looks for the newline first and waits only
        // when there is none. Bytes after the newline are dropped.
        size_t nl = got.find('\n');
        if (nl != std::string::npos) {
            std::optional<ControlReply> r = decode_reply(std::string_view(got).substr(0, nl));
            return r ? *r : unreachable("the daemon's answer is not one");
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        struct pollfd p {s.get(), POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            return unreachable("no answer from the daemon within " + std::to_string(wait_ms) + " ms");
        }
        ssize_t n = ::recv(s.get(), buf, sizeof buf - got.size(), 0);
        // Keeps got shorter than CONTROL_REPLY_MAX, so the next recv asks for at least one byte; a
        // length of 0 would return 0 and look like a close.
        if (n <= 0 || got.size() + static_cast<size_t>(n) >= CONTROL_REPLY_MAX) {
            return unreachable(n == 0 ? "the daemon closed without an answer (is this root?)"
                                      : "no usable answer from the daemon");
        }
        got.append(buf, static_cast<size_t>(n));
    }
}

uint32_t start_interface_trial(int abs, TARMEL_IFCONF &request, int seconds, const char *tag, ControlReply *reply)
{
    // Checked before the arm because slot 0 is the one start_global_trial uses. On this return
    // reply is left untouched.
    if (abs < 1 || abs > TARMEL_MAX_IF) {
        return TARMEL_E_INVALID_IFID;
    }
    return armed_send(abs, seconds, tag, reply, [&] { return murb_tarmel_ifconfset(abs, &request, tag); });
}

uint32_t start_global_trial(TARMEL_GLBCONF &request, int seconds, const char *tag, ControlReply *reply)
{
    return armed_send(0, seconds, tag, reply, [&] { return murb_tarmel_glbconfset(&request, tag); });
}

uint32_t start_mode_trial(uint8_t interface_mode, int seconds, const char *tag, ControlReply *reply)
{
    // The library sends nothing for the mode in force: no arm would be taken.
    uint8_t now = 0;
    // If the mode cannot be read, the trial goes ahead.
    if (murb_tarmel_netmgetmode(&now) == TARMEL_OK && now == interface_mode) {
        if (reply != nullptr) {
            *reply = {true, 0, "the mode is already in force: no trial"};
        }
        return TARMEL_OK;
    }
    return armed_send(TRIAL_SLOT_MODE, seconds, tag, reply, [&] { return murb_tarmel_netmsetmode(interface_mode); });
}

ControlReply confirm_trial(int slot, std::string_view tag)
{
    return control_call({ControlRequest::Verb::Confirm, slot, 0, std::string(tag)});
}

ControlReply cancel_trial(int slot, std::string_view tag)
{
    return control_call({ControlRequest::Verb::Cancel, slot, 0, std::string(tag)});
}

std::vector<RunningTrial> running_trials(const DaemonStatus &status)
{
    std::vector<RunningTrial> out;
    for (const DaemonTrial &t : status.trials) {
        // A trial whose target does not parse is left out, so the result can be shorter than
        // status.trials.
        if (std::optional<int> slot = parse_trial_target(t.target)) {
            out.push_back({*slot, t.tag, t.seconds, t.since_ms, t.deadline_ms, t.previous});
        }
    }
    return out;
}

std::vector<RunningTrial> running_trials(const char *status_path)
{
    std::optional<DaemonStatus> s = read_daemon_status(status_path);
    // An unreadable status gives an empty list, the same as no running trials.
    return s ? running_trials(*s) : std::vector<RunningTrial> {};
}

std::optional<RunningTrial> running_trial(const DaemonStatus &status, int slot)
{
    for (const RunningTrial &t : running_trials(status)) {
        if (t.slot == slot) {
            return t;
        }
    }
    return std::nullopt;
}

long long unix_now_ms()
{
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The cast comes before the multiplication, so a 32-bit time_t does not overflow. 1700000000 s
    // and 250999999 ns give 1700000000250; the fraction is cut, not rounded. This clock jumps when
    // the system time is set, unlike the steady one in control_call.
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

} // namespace toolcommon
