// The process-local halves of the library's two locks, the segment lock and
// the INI lock: for each, the mutex that serialises the threads of this
// process and the handle of the file lock that serialises the processes.
// The lock order of lock_order.hpp holds here too: segment first, INI second.
//
// A fork in a threaded caller copies these halves as they stand. The fork
// handlers registered with them (process_locks.cpp) make the copy sound:
// before the fork the forking thread takes both mutexes (in lock order, each
// within its bounded wait), so no other thread is inside a locked section
// when the process is copied; after it the parent lets them go, and the
// child starts with both mutexes free, no file lock handle and no lock noted
// as held, whatever its parent's threads were doing.
#pragma once

#include <pthread.h>

#include <cstdint>

namespace tarmel {

struct ProcessLock {
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    // Both written only while the mutex is held:
    int32_t handle = -1; // the file lock's handle
    bool held = false;   // some thread of this process holds the lock
};

ProcessLock &segment_process_lock() noexcept;
ProcessLock &ini_process_lock() noexcept;

} // namespace tarmel
