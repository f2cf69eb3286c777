// The library's process-local lock state and its fork handlers (the one
// place that registers pthread_atfork handlers). See process_locks.hpp.
#include "core/process_locks.hpp"

#include <unistd.h>

#include "core/lock_order.hpp"
#include "core/wait.hpp"

namespace tarmel {
namespace {

constinit ProcessLock g_segment;
constinit ProcessLock g_ini;

// What the prepare handler took, for the parent handler of the same fork
// (both run on the forking thread).
thread_local bool t_fork_took_segment = false;
thread_local bool t_fork_took_ini = false;

// Takes the mutex within its usual bound. A mutex this thread already
// holds is not taken again (it is not recursive); with `wait` false it is
// only tried, never waited for.
bool take_for_fork(ProcessLock &lock, bool held_here, WaitClock::duration bound, bool wait) noexcept
{
    if (held_here) {
        return false;
    }
    if (!wait) {
        return pthread_mutex_trylock(&lock.mutex) == 0;
    }
    const Wait w(bound);
    return lock_mutex_until(&lock.mutex, w.end()) == 0;
}

void prepare() noexcept
{
    // Lock order: the segment mutex first. A thread that holds the INI lock
    // must not wait for the segment, so it only tries it.
    t_fork_took_segment = take_for_fork(g_segment, segment_lock_held(), SEGMENT_LOCK_WAIT, !ini_lock_held());
    t_fork_took_ini = take_for_fork(g_ini, ini_lock_held(), INI_LOCK_WAIT, true);
}

void parent() noexcept
{
    if (t_fork_took_ini) {
        pthread_mutex_unlock(&g_ini.mutex);
    }
    if (t_fork_took_segment) {
        pthread_mutex_unlock(&g_segment.mutex);
    }
    t_fork_took_ini = false;
    t_fork_took_segment = false;
}

// The child has one thread and holds no lock. A handle still open is a copy
// of the parent's descriptor: closing it leaves the parent's file lock in
// place (unlocking it would release the parent's lock).
void reset_in_child(ProcessLock &lock) noexcept
{
    pthread_mutex_init(&lock.mutex, nullptr);
    if (lock.handle >= 0) {
        ::close(lock.handle);
    }
    lock.handle = -1;
    lock.held = false;
}

void child() noexcept
{
    reset_in_child(g_ini);
    reset_in_child(g_segment);
    note_ini_lock_held(false);
    note_segment_lock_held(false);
    t_fork_took_ini = false;
    t_fork_took_segment = false;
}

struct ForkHandlers {
    ForkHandlers() noexcept { pthread_atfork(prepare, parent, child); }
};
const ForkHandlers g_fork_handlers;

} // namespace

ProcessLock &segment_process_lock() noexcept
{
    return g_segment;
}

ProcessLock &ini_process_lock() noexcept
{
    return g_ini;
}

} // namespace tarmel
