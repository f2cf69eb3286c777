/*
 * Decides whether the process at the other end of a Unix socket is admitted, and reads a few facts
 * about processes from /proc. The only state is the group ID that look_up_group stores; admitted
 * compares it with the peer's primary group, then with the supplementary groups the kernel reports
 * for the socket, or failing those with the ones in /proc. Parsing is kept apart from reading:
 * status_numbers and stat_start_time work on plain text. A failed read or malformed number ends in
 * an empty result or 0, which admits nobody.
 */
#include "peer_access.hpp"

#include <grp.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>

#include "control_protocol.hpp"
#include "core/fd.hpp"
#include "core/unique_fd.hpp"

namespace tarmeld {
namespace {

constexpr size_t PROC_STATUS_MAX = 64 * 1024;
constexpr size_t PROC_STAT_MAX = 4096;
// Fields of /proc/PID/stat after the command: state is field 3, start time 22.
constexpr int START_TIME_FIELD = 22;
constexpr int FIRST_FIELD_AFTER_COMMAND = 3;

std::optional<gid_t> group_id(const char *name)
{
    struct group g {};
    struct group *found = nullptr;
    std::vector<char> buf(4096);
    for (;;) {
        int rc = ::getgrnam_r(name, &g, buf.data(), buf.size(), &found);
        // ERANGE means the entry did not fit in buf. The buffer grows fourfold from 4096 bytes to
        // at most 1 MiB, so there are no more than five tries.
        if (rc == ERANGE && buf.size() < (1u << 20)) {
            buf.resize(buf.size() * 4);
            continue;
        }
        // A lookup error and a group that does not exist give the same answer; for admitted both
        // mean root alone.
        if (rc != 0 || found == nullptr) {
            return std::nullopt;
        }
        return g.gr_gid;
    }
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
    // The first number on the Uid: line is the real user ID; the effective, saved and filesystem
    // IDs follow it.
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
        // len is in bytes both ways: it goes in as the room in groups (64 entries, 256 bytes, the
        // first time) and comes back as the size used, or on ERANGE the size needed.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &len) == 0) {
            groups.resize(len / sizeof(gid_t));
            return groups;
        }
        // Another try makes sense only if the kernel asks for more room than it had; the cap of
        // 65536 entries bounds the allocation.
        if (errno != ERANGE || len / sizeof(gid_t) <= groups.size() || len / sizeof(gid_t) > 65536) {
            break;
        }
        groups.resize(len / sizeof(gid_t)); // the kernel said how many
    }
    return {};
}

} // namespace

void PeerAccess::look_up_group()
{
    // A failed lookup also replaces an earlier ID, so from then on only root is admitted.
    group_ = group_id(toolcommon::CONTROL_GROUP);
}

bool PeerAccess::admitted(int fd, const PeerCred &peer) const
{
    if (peer.uid == 0) {
        return true;
    }
    if (!group_) {
        return false;
    }
    if (peer.gid == *group_) {
        return true;
    }
    std::vector<gid_t> groups = peer_groups(fd);
    // An empty list can also mean a peer without supplementary groups; /proc is then read as well.
    if (groups.empty()) {
        groups = proc_groups(peer.pid, peer.uid);
    }
    return std::find(groups.begin(), groups.end(), *group_) != groups.end();
}

std::string PeerAccess::served() const
{
    return group_ ? std::string("root and group ") + toolcommon::CONTROL_GROUP : std::string("root");
}

std::string program_name(pid_t pid)
{
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%ld/comm", static_cast<long>(pid));
    tarmel::UniqueFd fd(::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    char buf[32] = {};
    // The last byte of buf stays out of the read. The kernel ends the name with a newline, which
    // the loop below strips.
    const ssize_t n = fd ? ::read(fd.get(), buf, sizeof buf - 1) : -1;
    if (n <= 0) {
        return {};
    }
    std::string name(buf, static_cast<size_t>(n));
    while (!name.empty() && name.back() == '\n') {
        name.pop_back();
    }
    return name;
}

std::vector<unsigned long> status_numbers(std::string_view text, std::string_view key)
{
    // Only the first line starting with key counts, and key must include the colon. "Groups:\t4 27
    // " gives {4, 27}; the trailing blank ends the loop through npos.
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
                // One bad word discards the whole line rather than returning the numbers before
                // it: "4 x" gives an empty list, not {4}.
                return {};
            }
            out.push_back(v);
            line.remove_prefix(static_cast<size_t>(ptr - line.data()));
        }
        return out;
    }
    return out;
}

uint64_t stat_start_time(std::string_view stat)
{
    // The command is in parentheses and may hold anything, ")" and spaces
    // among them: the fields start after the last ")".
    const size_t close = stat.rfind(')');
    if (close == std::string_view::npos) {
        return 0;
    }
    std::string_view rest = stat.substr(close + 1);
    // The first word after the command is field 3, so 19 words are skipped before field 22. For "7
    // (a) b) S 1 ..." counting starts at S.
    for (int field = FIRST_FIELD_AFTER_COMMAND; !rest.empty(); ++field) {
        const size_t skip = rest.find_first_not_of(' ');
        if (skip == std::string_view::npos) {
            return 0;
        }
        rest.remove_prefix(skip);
        // find gives npos for the last word; min turns that into the rest of the text.
        const size_t end = std::min(rest.find(' '), rest.size());
        if (field == START_TIME_FIELD) {
            uint64_t v = 0;
            const std::string_view word = rest.substr(0, end);
            auto [ptr, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
            // The whole word must be a number: "123x" gives 0, not 123.
            return ec == std::errc() && ptr == word.data() + word.size() ? v : 0;
        }
        rest.remove_prefix(end);
    }
    return 0;
}

uint64_t process_start(pid_t pid)
{
    if (pid <= 0) {
        return 0;
    }
    std::string text;
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    if (tarmel::read_untrusted_file(path.c_str(), text, PROC_STAT_MAX) != tarmel::FileRead::Ok) {
        return 0;
    }
    return stat_start_time(text);
}

} // namespace tarmeld
