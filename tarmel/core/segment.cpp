// The shared configuration segment: creation, the segment lock (process
// mutex + file lock) and the two read operations most callers use.
#include "core/segment.hpp"

#include <pthread.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/lock_order.hpp"
#include "core/log.hpp"
#include "core/process_locks.hpp"
#include "tarmelsvc.h"

namespace tarmel {
namespace {

constexpr int LOCK_TRIES = 10000;
constexpr unsigned LOCK_SLEEP_US = 1000;
constexpr int IFCONFGET_TRIES = 2001;

} // namespace

TARMEL_SHM *attach_segment(AttachFault &fault) noexcept
{
    static constexpr const char *fn = "tarmel_attach_shm";
    fault = AttachFault::Refused;
    if (ini_lock_held()) {
        debug(LOG_SHM, "%s() - refused: the INI lock is held by this thread (segment lock first)\n", fn);
        return nullptr;
    }
    int id = ::shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, 0);
    if (id < 0) {
        debug(LOG_SHM, "%s() - failed to get shared memory with key %x\n", fn, TARMEL_SHM_KEY);
        fault = AttachFault::NoSegment;
        return nullptr;
    }
    void *p = ::shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        debug(LOG_SHM, "%s - failed to attach shared memory\n", fn);
        return nullptr;
    }
    // One wait for the mutex and the file lock together (another thread of
    // this process may hold the segment while it waits for the INI lock).
    const Wait wait(SEGMENT_LOCK_WAIT);
    const WaitClock::time_point end = wait.end();
    ProcessLock &lock = segment_process_lock();
    int rc = lock_mutex_until(&lock.mutex, end);
    if (rc != 0) {
        ::shmdt(p);
        debug(LOG_SHM, "%s() - pthread_mutex_lock failed, iRet is 0x%x\n", fn, rc);
        fault = rc == ETIMEDOUT ? AttachFault::LockBusy : AttachFault::Refused;
        return nullptr;
    }
    // Sleep only between failed tries: the successful one goes straight on.
    int lrc = take_file_lock(SHM_LOCK_PATH, &lock.handle, LOCK_TRIES, LOCK_SLEEP_US, end);
    if (lrc != 0) {
        debug(LOG_SHM, "%s() - fl_write_lock failed, iRet is 0x%x\n", fn, lrc);
        pthread_mutex_unlock(&lock.mutex);
        ::shmdt(p);
        fault = AttachFault::LockBusy;
        return nullptr;
    }
    lock.held = true;
    note_segment_lock_held(true);
    fault = AttachFault::None;
    return static_cast<TARMEL_SHM *>(p);
}

} // namespace tarmel

using namespace tarmel;

extern "C" {

TARMEL_API uint32_t tarmel_create_shm(void)
{
    int id = ::shmget(TARMEL_SHM_KEY, TARMEL_SHM_SIZE, IPC_CREAT | 0666);
    if (id < 0) {
        debug(LOG_SHM, "%s() - failed to create shared memory with key %x\n", __func__, TARMEL_SHM_KEY);
        return 0xFFFFFFFFu;
    }
    debug(LOG_SHM, "%s - %d bytes shared memory created (key_t: %x, shmid: %x)\n", __func__, TARMEL_SHM_SIZE,
          TARMEL_SHM_KEY, id);
    void *p = ::shmat(id, nullptr, 0);
    if (p == reinterpret_cast<void *>(-1)) {
        debug(LOG_SHM, "%s - failed to attach shared memory\n", __func__);
        return 0xFFFFFFFFu;
    }
    auto *shm = static_cast<TARMEL_SHM *>(p);
    std::memset(p, 0, TARMEL_SHM_SIZE);
    for (auto &rec : shm->asNetModeIf) {
        rec.workingNcsiInternalChannel = 0xFFFFFFFFu;
    }
    if (::shmdt(p) != 0) {
        debug(LOG_SHM, "%s - failed to detach shared memory\n", __func__);
        return 0xFFFFFFFFu;
    }
    return 0;
}

TARMEL_API void *tarmel_attach_shm(void)
{
    AttachFault fault;
    return attach_segment(fault);
}

TARMEL_API void tarmel_detach_shm(void *address)
{
    if (address == nullptr) {
        return;
    }
    // Without a segment lock held in this process (a second detach, or a
    // child of a fork that copied an attached segment) nothing is released.
    ProcessLock &lock = segment_process_lock();
    const bool held = lock.held;
    const int32_t handle = held ? lock.handle : -1;
    int rc = held ? fl_write_unlock(handle) : -1;
    if (rc != 0) {
        debug(LOG_SHM, "%s() - fl_write_unlock (%d) failed, iRet is %x\n", __func__, handle, rc);
    }
    if (held) {
        lock.handle = -1;
        lock.held = false;
        note_segment_lock_held(false);
    }
    rc = held ? pthread_mutex_unlock(&lock.mutex) : EPERM;
    if (rc != 0) {
        debug(LOG_SHM, "%s() - pthread_mutex_unlock failed, iRet is 0x%x\n", __func__, rc);
    }
    if (::shmdt(address) != 0) {
        debug(LOG_SHM, "%s - failed to detach shared memory of address %08xh\n", __func__,
              static_cast<unsigned>(reinterpret_cast<uintptr_t>(address)));
    }
}

TARMEL_API uint32_t murb_tarmel_ifconfget(uint8_t absIFId, TARMEL_IFCONF *out)
{
    if (static_cast<uint8_t>(absIFId - 1) > 3) {
        return TARMEL_E_INVALID_IFID;
    }
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    // The attempts wait for a segment that does not exist yet (about 20 s).
    // A lock that stayed busy for a whole attach is held by a process that
    // does not let go: trying again would only wait 10 s more each time.
    for (int attempt = 1;; ++attempt) {
        AttachFault fault;
        Segment seg = Segment::attach(fault);
        if (seg) {
            std::memcpy(out, &seg->asIfConfCurrent[absIFId - 1], sizeof(TARMEL_IFCONF));
            return TARMEL_OK;
        }
        debug(LOG_SHM, "%s - failed to attach tarmel shared memory\n", __func__);
        if (fault == AttachFault::LockBusy) {
            debug(LOG_REQ, "%s - failed to attach tarmel shared memory\n", __func__);
            return TARMEL_E_SHM;
        }
        sleep_us(HANDOVER_SLEEP_US); // after every failure, the last one included
        if (attempt >= IFCONFGET_TRIES) {
            debug(LOG_REQ, "%s - failed to attach tarmel shared memory\n", __func__);
            return TARMEL_E_SHM;
        }
    }
}

TARMEL_API uint32_t murb_tarmel_glbconfget(TARMEL_GLBCONF *out)
{
    if (out == nullptr) {
        return TARMEL_E_INVALID_ARG;
    }
    Segment seg = Segment::attach();
    if (!seg) {
        debug(LOG_REQ, "%s - failed to attach tarmel shared memory\n", __func__);
        return TARMEL_E_SHM;
    }
    std::memcpy(out, &seg->sGlbConfCurrent, sizeof(TARMEL_GLBCONF));
    return TARMEL_OK;
}

} // extern "C"
