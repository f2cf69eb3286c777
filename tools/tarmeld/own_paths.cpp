/*
 * Claims the file system paths and the shared memory segment that the daemon uses, and keeps a
 * second instance from running. The path functions look at what is there with lstat, remove it
 * through one recursive helper when it does not qualify, and add a description of it to the
 * caller's list. The segment check does the same for System V shared memory. The instance lock is
 * an flock on the PID file: the lock decides who runs, and the number in the file only tells
 * others whom to name.
 */
#include "own_paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tarmel.h"

namespace tarmeld {
namespace {

// Describes an entry from a stat taken earlier, so it still works after the entry is gone. The
// mask 07777 drops the type bits: a directory's 040755 is shown as 0755.
std::string describe(const std::string &path, const struct stat &st)
{
    const char *type = S_ISDIR(st.st_mode)    ? "directory"
                       : S_ISLNK(st.st_mode)  ? "symbolic link"
                       : S_ISSOCK(st.st_mode) ? "socket"
                       : S_ISREG(st.st_mode)  ? "file"
                                              : "special file";
    char buf[96];
    std::snprintf(buf, sizeof buf, " (%s, owner %u, mode %04o)", type, static_cast<unsigned>(st.st_uid),
                  static_cast<unsigned>(st.st_mode & 07777));
    return path + buf;
}

// Removes name in the directory dirfd, a directory tree depth first,
// never following a link.
bool remove_at(int dirfd, const char *name)
{
    // Tried as a plain file first, which also removes a link itself and not its target. An entry
    // that is already gone counts as removed.
    if (::unlinkat(dirfd, name, 0) == 0 || errno == ENOENT) {
        return true;
    }
    // Linux answers EISDIR when the name is a directory; only then is there a tree to descend
    // into.
    if (errno != EISDIR) {
        return false;
    }
    // O_NOFOLLOW and O_DIRECTORY make the open fail if the name has meanwhile become a link or
    // something else. From here on entries are reached through the descriptor, not through a path.
    int fd = ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    DIR *d = ::fdopendir(fd);
    if (d == nullptr) {
        ::close(fd);
        return false;
    }
    bool ok = true;
    while (struct dirent *e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
            // The call stands before "&& ok" so that the remaining entries are still removed after
            // one has failed.
            ok = remove_at(::dirfd(d), e->d_name) && ok;
        }
    }
    ::closedir(d);
    return ok && ::unlinkat(dirfd, name, AT_REMOVEDIR) == 0;
}

bool remove_path(const std::string &path)
{
    return remove_at(AT_FDCWD, path.c_str());
}

} // namespace

bool own_directory(const std::string &dir, std::vector<std::string> *removed, std::string *err)
{
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0) {
        // lstat makes a link count as a link, even one leading to a good directory. The mask 022
        // is write permission for group and others: 0755 passes, 0775 leaves 020 and fails.
        const bool mine = S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
        if (mine) {
            return true;
        }
        if (!remove_path(dir)) {
            *err = "cannot remove " + describe(dir, st) + ": " + std::strerror(errno);
            return false;
        }
        removed->push_back(describe(dir, st));
    }
    // EEXIST is let through because the checks that follow decide whether the directory found
    // there is acceptable.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
        *err = "cannot create " + dir + ": " + std::strerror(errno);
        return false;
    }
    // Created by someone else in the meantime: judge it once more.
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
        *err = dir + " was taken while it was being created";
        return false;
    }
    // mkdir's mode is cut by the umask, so the mode is set explicitly: under umask 077 the new
    // directory would otherwise be 0700.
    if (::chmod(dir.c_str(), 0755) != 0) {
        *err = "cannot set the mode of " + dir + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool clear_path(const std::string &path, std::vector<std::string> *removed, std::string *err)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return true;
    }
    if (!remove_path(path)) {
        *err = "cannot remove " + describe(path, st) + ": " + std::strerror(errno);
        return false;
    }
    // A stale socket of our own is not worth a line.
    if (!(S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid())) {
        removed->push_back(describe(path, st));
    }
    return true;
}

bool segment_is_own(std::vector<std::string> *removed)
{
    // Size 0 and no flags only look the key up; no segment is created.
    int id = ::shmget(TARMEL_SHM_KEY, 0, 0);
    if (id < 0) {
        return false;
    }
    struct shmid_ds ds {};
    if (::shmctl(id, IPC_STAT, &ds) != 0) {
        return false;
    }
    const uid_t me = ::geteuid();
    // Owner and creator are both compared because IPC_SET can change the owner while the creator
    // keeps its rights over the segment.
    if (ds.shm_segsz == TARMEL_SHM_SIZE && ds.shm_perm.uid == me && ds.shm_perm.cuid == me) {
        return true;
    }
    char buf[160];
    std::snprintf(buf, sizeof buf, "segment key 0x%x (id %d, %zu bytes, owner %u, creator %u, mode %04o)",
                  static_cast<unsigned>(TARMEL_SHM_KEY), id, static_cast<size_t>(ds.shm_segsz),
                  static_cast<unsigned>(ds.shm_perm.uid), static_cast<unsigned>(ds.shm_perm.cuid),
                  static_cast<unsigned>(ds.shm_perm.mode & 0777));
    if (::shmctl(id, IPC_RMID, nullptr) == 0) {
        removed->push_back(buf);
    }
    return false;
}

std::optional<InstanceLock> InstanceLock::acquire(const std::string &path, long *holder, std::string *err)
{
    *holder = 0;
    // Opened without O_TRUNC: until the lock is won, the content is the PID of whoever holds it.
    tarmel::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd) {
        *err = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            // The zeroed buffer is read one byte short, so the text is always terminated; strtol
            // stops at the newline and turns "4711" into 4711.
            char buf[32] = {};
            ssize_t n = ::pread(fd.get(), buf, sizeof buf - 1, 0);
            if (n > 0) {
                *holder = std::strtol(buf, nullptr, 10);
            }
        } else {
            *err = path + ": " + std::strerror(errno);
        }
        return std::nullopt;
    }
    InstanceLock lock(std::move(fd));
    if (!lock.write_pid()) {
        *err = path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    return lock;
}

// Truncates first, since a shorter PID would leave the tail of a longer one behind. The flock
// belongs to the open file description and survives a fork, so a child can call this to put its
// own number in.
bool InstanceLock::write_pid()
{
    char text[32];
    int len = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
    ::fchmod(fd_.get(), 0644);
    return ::ftruncate(fd_.get(), 0) == 0 &&
           ::pwrite(fd_.get(), text, static_cast<size_t>(len), 0) == static_cast<ssize_t>(len);
}

void InstanceLock::remove(const std::string &path)
{
    // Unlinking after the release could delete the file of an instance that had just taken the
    // lock. A second call finds fd_ empty and does nothing.
    if (fd_) {
        ::unlink(path.c_str());
        fd_.reset();
    }
}

bool daemon_running(const std::string &path)
{
    // Read access is enough for flock, and O_NONBLOCK keeps the open from hanging on a FIFO. The
    // shared lock conflicts with the daemon's exclusive one but not with another caller asking the
    // same.
    tarmel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

} // namespace tarmeld
