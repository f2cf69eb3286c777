// The one rule on lock order: the segment lock may be held when the INI
// lock is taken, never the other way round. The INI loader records here
// that the calling thread holds the INI lock; the segment attach refuses
// to run while it does, instead of risking a deadlock between processes.
// The attach records likewise that the thread holds the segment lock: a
// release by a thread that holds nothing leaves the lock alone.
#pragma once

namespace tarmel {

void note_ini_lock_held(bool held) noexcept;
bool ini_lock_held() noexcept;

void note_segment_lock_held(bool held) noexcept;
bool segment_lock_held() noexcept;

} // namespace tarmel
