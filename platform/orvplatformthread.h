// Operating-system thread identity and scheduling priority.
#pragma once

#include <cstdint>

namespace orv {

// The operating system's number for the calling thread (never 0).
uint32_t GetCurrentThreadID();

// Gives the thread ThreadID the scheduling weight Nice (-20 most favoured to
// 19 least, as the kernel counts it). Best effort: raising a thread above its
// current weight needs a privilege the server usually lacks, and a refusal is
// not an error for the engine. False when the system refused.
bool SetThreadNiceValue(uint32_t ThreadID, int32_t Nice);

// Bytes of the calling thread's stack still free below the caller's frame,
// and the whole stack's size; both -1 when the system does not tell. Work
// whose depth the user's input decides (routines calling routines, triggers
// firing triggers) checks it, so that running out of stack is an error and
// not the end of the process.
int64_t GetThreadStackSpaceLeft();
int64_t GetThreadStackSize();

}  // namespace orv
