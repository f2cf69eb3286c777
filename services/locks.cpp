// File locks: an exclusive, non-blocking flock(2) on the named file. The
// lock belongs to the open file description, so two descriptors opened on
// the same file exclude each other within one process as well as between
// processes. flock needs no write access, so the file is opened read-only:
// a lock file that root created (mode 0644, whatever root's umask) serves
// every local user. It is created if missing (LOCK_FILE_MODE less the
// umask), never opened through a symlink, and must be a regular file. The flags
// argument is accepted and ignored. Both calls return 0 on success, -1
// otherwise.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>

#include "svc_internal.hpp"
#include "tarmelsvc.h"

namespace {

constexpr mode_t LOCK_FILE_MODE = 0644;

} // namespace

extern "C" {

int fl_write_lock(const char *path, int flags, int32_t *handle)
{
    (void)flags;
    if (path == nullptr || path[0] == '\0' || handle == nullptr) {
        errno = EINVAL;
        return -1;
    }
    tarmelsvc::Fd fd(::open(path, O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, LOCK_FILE_MODE));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    int rc;
    do {
        rc = ::flock(fd.get(), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        return -1;
    }
    *handle = fd.release();
    return 0;
}

int fl_write_unlock(int32_t handle)
{
    if (handle < 0) {
        errno = EBADF;
        return -1;
    }
    int rc;
    do {
        rc = ::flock(handle, LOCK_UN);
    } while (rc != 0 && errno == EINTR);
    int close_rc = ::close(handle);
    return (rc == 0 && close_rc == 0) ? 0 : -1;
}

} // extern "C"
