#include "control_socket.hpp"

#include <grp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/fd.hpp"
#include "tarmel.h"

namespace tarmeld {

using toolcommon::ControlReply;
using toolcommon::ControlRequest;
using toolcommon::CONTROL_LINE_MAX;

namespace {

std::optional<gid_t> group_id(const char *name)
{
    struct group g {};
    struct group *found = nullptr;
    std::vector<char> buf(4096);
    for (;;) {
        int rc = ::getgrnam_r(name, &g, buf.data(), buf.size(), &found);
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        if (rc != 0 || found == nullptr) {
            return std::nullopt;
        }
        return g.gr_gid;
    }
}

constexpr size_t PROC_STATUS_MAX = 64 * 1024;

// The numbers after "Key:" on their line of /proc/PID/status text.
std::vector<unsigned long> status_numbers(std::string_view text, std::string_view key)
{
    std::vector<unsigned long> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (line.substr(0, key.size()) != key) {
            continue;
        }
        line.remove_prefix(key.size());
        while (!line.empty()) {
            const size_t skip = line.find_first_not_of(" \t");
            if (skip == std::string_view::npos) {
                break;
            }
            line.remove_prefix(skip);
            unsigned long v = 0;
            auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), v);
            if (ec != std::errc()) {
                return {};
            }
            out.push_back(v);
            line.remove_prefix(static_cast<size_t>(ptr - line.data()));
        }
        return out;
    }
    return out;
}

// Where the kernel does not answer SO_PEERGROUPS (before Linux 4.13, or
// under user-mode emulation), the supplementary groups of the peer's
// process as /proc lists them, taken only while that process still has the
// peer's real user ID (a PID reused by another user's process gives none).
std::vector<gid_t> proc_groups(pid_t pid, uid_t uid)
{
    if (pid <= 0) {
        return {};
    }
    std::string text;
    const std::string path = "/proc/" + std::to_string(pid) + "/status";
    if (tarmel::read_untrusted_file(path.c_str(), text, PROC_STATUS_MAX) != tarmel::FileRead::Ok) {
        return {};
    }
    const std::vector<unsigned long> uids = status_numbers(text, "Uid:");
    if (uids.empty() || uids[0] != uid) {
        return {};
    }
    std::vector<gid_t> groups;
    for (unsigned long g : status_numbers(text, "Groups:")) {
        groups.push_back(static_cast<gid_t>(g));
    }
    return groups;
}

// The peer's supplementary groups (SO_PEERGROUPS); empty where unknown.
std::vector<gid_t> peer_groups(int fd)
{
    std::vector<gid_t> groups(64);
    for (int tries = 0; tries < 2; ++tries) {
        socklen_t len = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            groups.resize(len / sizeof(gid_t));
            return groups;
        }
        if (errno != ERANGE || len / sizeof(gid_t) <= groups.size() || len / sizeof(gid_t) > 65536) {
            break;
        }
        groups.resize(len / sizeof(gid_t)); // the kernel said how many
    }
    return {};
}

} // namespace

bool ControlSocket::listen(const std::string &path, std::string *err)
{
    group_ = group_id(toolcommon::CONTROL_GROUP);
    return group_ ? listener_.listen(path, 0660, err, *group_) : listener_.listen(path, 0600, err);
}

bool ControlSocket::admitted(const Listener::Client &c) const
{
    if (c.uid == 0) {
        return true;
    }
    if (!group_) {
        return false;
    }
    if (c.gid == *group_) {
        return true;
    }
    std::vector<gid_t> groups = peer_groups(c.fd.get());
    if (groups.empty()) {
        groups = proc_groups(c.pid, c.uid);
    }
    return std::find(groups.begin(), groups.end(), *group_) != groups.end();
}

void ControlSocket::answer(Listener::Client &c, const ControlReply &r)
{
    // One short line into an empty socket buffer: it does not block, and a
    // peer that reads nothing loses only its own answer.
    const std::string line = toolcommon::encode_reply(r);
    if (::send(c.fd.get(), line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
        listener_.dropped(std::string("a control client's answer was not sent: ") + std::strerror(errno));
    }
}

bool ControlSocket::read_client(Listener::Client &c, const Handler &handle)
{
    for (;;) {
        // Never more than one line's worth is held.
        const Listener::Read r = listener_.read_some(c, CONTROL_LINE_MAX - c.buf.size());
        if (r != Listener::Read::Data) {
            return r == Listener::Read::Wait;
        }
        const std::string_view text(reinterpret_cast<const char *>(c.buf.data()), c.buf.size());
        const size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            if (c.buf.size() >= CONTROL_LINE_MAX) {
                answer(c, {false, TARMEL_E_INVALID_ARG, "request line too long"});
                listener_.dropped("a control client sent a line too long, dropped");
                return false;
            }
            continue;
        }
        std::string why;
        std::optional<ControlRequest> req = toolcommon::decode_request(text.substr(0, nl), &why);
        if (!req) {
            answer(c, {false, TARMEL_E_INVALID_ARG, "not a request: " + why});
            listener_.dropped("a control client sent no request (" + why + "), dropped");
            return false;
        }
        // Refused only once its line is read: an answer followed by a close
        // with unread bytes would be lost to the peer.
        if (!admitted(c)) {
            answer(c, {false, TARMEL_E_INVALID_ARG,
                       group_ ? std::string("the control socket serves root and group ") + toolcommon::CONTROL_GROUP +
                                    " only"
                              : std::string("the control socket serves root only")});
            listener_.dropped("a control client of uid " + std::to_string(static_cast<long>(c.uid)) + " (pid " +
                              std::to_string(c.pid) + ") refused: not root" +
                              (group_ ? std::string(" nor in group ") + toolcommon::CONTROL_GROUP : std::string()));
            return false;
        }
        answer(c, handle(*req, c.pid));
        return false; // one request per connection
    }
}

void ControlSocket::service(const std::vector<pollfd> &fds, const Handler &handle)
{
    listener_.service(
        fds, [](Listener::Client &) { return true; }, [&](Listener::Client &c) { return read_client(c, handle); });
}

} // namespace tarmeld
