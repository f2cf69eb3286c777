// Who is at the other end of one of the daemon's Unix sockets, and whether
// the daemon takes changes from it: root, and the members of group
// CONTROL_GROUP (by their primary group, or a supplementary one as
// SO_PEERGROUPS tells, or /proc where the kernel does not) where that group
// exists when the socket is made. Where it does not exist, root alone: a
// group nobody made grants nothing, and every other user is a stranger
// (any user may write the segment and connect to the change socket).
//
// Processes are told apart by PID and start time, so that a PID reused by
// another process is never taken for the one that armed a trial.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarmeld {

// A peer's credentials as the kernel gave them (SO_PEERCRED).
struct PeerCred {
    pid_t pid = 0;
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1); // primary group
};

class PeerAccess {
public:
    // Looks CONTROL_GROUP up now: its members are admitted until the next call.
    void look_up_group();
    const std::optional<gid_t> &group() const { return group_; }
    // Root, or a member (primary or supplementary) of the control group;
    // fd: the peer's connection.
    bool admitted(int fd, const PeerCred &peer) const;
    // "root and group tarmel-control", or "root" where the group does not exist.
    std::string served() const;

private:
    std::optional<gid_t> group_;
};

// The name of the program of process pid (its /proc comm, at most 15
// bytes): the requester of a message or setting that names none; "" when
// it is not readable.
std::string program_name(pid_t pid);

// The numbers after "Key:" on their line of /proc/PID/status text.
std::vector<unsigned long> status_numbers(std::string_view text, std::string_view key);

// When the process started (field 22 of /proc/PID/stat, clock ticks since
// boot); 0 when there is no such process (or its stat is unreadable).
uint64_t process_start(pid_t pid);
// The start time from the text of /proc/PID/stat; 0 when it has none.
uint64_t stat_start_time(std::string_view stat);

} // namespace tarmeld
