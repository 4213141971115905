/*
 * Hands trace entries between threads through a locked stack of idle ones and a locked queue of
 * waiting ones. Ownership moves with the pointer at each step, from Get through Enqueue and
 * Dequeue back to Put.
 */
#include "server/orvtraceentry.h"

#include <mutex>

namespace orv {

TServerTraceEntry* TServerTraceEntryPool::Get() {
  TServerTraceEntry* Entry;
  {
    std::lock_guard Guard(FSection);
    // Nothing here clears FTrace, so a reused entry may still carry its last request and must be
    // filled completely.
    Entry = static_cast<TServerTraceEntry*>(FStack.Pop());
  }
  // A new entry is made outside the lock: only the stack needs it.
  return Entry != nullptr ? Entry : new TServerTraceEntry;
}

void TServerTraceEntryPool::Put(TServerTraceEntry* Entry) {
  std::lock_guard Guard(FSection);
  FStack.Push(Entry);
}

void TServerTraceEntryPool::Put(const TORVObjectsArray& Entries) {
  std::lock_guard Guard(FSection);
  FStack.Push(Entries);
}

int32_t TServerTraceEntryPool::GetCount() {
  std::lock_guard Guard(FSection);
  return FStack.GetCount();
}

bool TServerTraceEntryQueue::Enqueue(TServerTraceEntry* Entry) {
  std::lock_guard Guard(FSection);
  // Tested under the same lock as the insertion, so two threads cannot both find the queue empty.
  const bool WasEmpty = FQueue.GetCount() == 0;
  FQueue.Enqueue(Entry);
  return WasEmpty;
}

void TServerTraceEntryQueue::Enqueue(const TORVObjectsArray& Entries) {
  std::lock_guard Guard(FSection);
  FQueue.Enqueue(Entries);
}

TServerTraceEntry* TServerTraceEntryQueue::Dequeue() {
  std::lock_guard Guard(FSection);
  return static_cast<TServerTraceEntry*>(FQueue.Dequeue());
}

TORVObjectsArray TServerTraceEntryQueue::DequeueAll() {
  std::lock_guard Guard(FSection);
  return FQueue.DequeueAll();
}

int32_t TServerTraceEntryQueue::GetCount() {
  std::lock_guard Guard(FSection);
  return FQueue.GetCount();
}

}  // namespace orv
