// The pooled entries that carry traced requests from the server threads to
// the trace thread: the entry, the pool of idle entries and the queue of
// entries waiting to be written.
#pragma once

#include "core/orvcommon.h"
#include "core/orvsync.h"
#include "server/orvenginetypes.h"

namespace orv {

// One traced request or reply, copied on the server thread that reported it.
class TServerTraceEntry : public TORVBaseObject {
 public:
  TORVServerTrace FTrace;
};

// Idle entries, reused so that a traced request allocates nothing once the
// pool has grown to the number of entries in flight. Every operation takes
// FSection; the pool owns the idle entries and frees them with itself.
class TServerTraceEntryPool : public TORVBaseObject {
 public:
  void Lock() { FSection.Enter(); }
  void Unlock() { FSection.Leave(); }
  // An idle entry, or a new one when none is idle; the caller's until Put.
  TServerTraceEntry* Get();
  void Put(TServerTraceEntry* Entry);
  // Every entry of Entries, in order.
  void Put(const TORVObjectsArray& Entries);
  int32_t GetCount();

 private:
  TORVObjectStack FStack;
  TORVCriticalSection FSection;
};

// Entries waiting to be written, in arrival order. Every operation takes
// FSection; the queue owns what it holds.
class TServerTraceEntryQueue : public TORVBaseObject {
 public:
  void Lock() { FSection.Enter(); }
  void Unlock() { FSection.Leave(); }
  // True when the queue was empty before: a reader that drains the whole
  // queue at each wake-up needs waking only then.
  bool Enqueue(TServerTraceEntry* Entry);
  void Enqueue(const TORVObjectsArray& Entries);
  // The oldest entry, now the caller's; nil when empty.
  TServerTraceEntry* Dequeue();
  // Every entry, oldest first, now the caller's; the queue is then empty.
  TORVObjectsArray DequeueAll();
  int32_t GetCount();

 private:
  TORVObjectQueue FQueue;
  TORVCriticalSection FSection;
};

}  // namespace orv
