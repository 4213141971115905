// The process's memory allocator: how many arenas it may keep, and giving
// what it holds free back to the system.
#pragma once

#include <cstdint>

namespace orv {

// Caps the arenas the allocator makes for threads at Count (at least 1),
// for arenas made from now on. glibc makes up to eight per core as threads
// contend for it, and each keeps the memory freed into it: a server whose
// thousand connections each allocated on a thread of their own keeps
// fragments of every session in dozens of arenas long after the sessions
// went. Best effort: an allocator without the setting ignores it.
void PlatformLimitAllocatorArenas(int32_t Count);

// Gives the allocator's free memory back to the system: the free pages of
// every arena, not only those at the top of a heap, which is all a free()
// returns. It walks every arena under that arena's lock, so its cost grows
// with the heap; call it once after much was freed, not after every free.
void PlatformReturnFreeMemory();

}  // namespace orv
