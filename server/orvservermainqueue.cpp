/*
 * Carries work from any posting thread to the controlling one: posters append under FLock and
 * signal FPosted, while Run, RunOne and ProcessPending take entries out under the lock and run
 * them after releasing it, so a message may itself post.
 */
#include "server/orvservermainqueue.h"

#include <utility>

namespace orv {

void TServerMainQueue::Post(TMessage Message) {
  {
    std::lock_guard Guard(FLock);
    FEntries.push_back({std::move(Message), false, 0});
  }
  FPosted.notify_one();
}

void TServerMainQueue::PostQuit(int32_t ExitCode) {
  {
    std::lock_guard Guard(FLock);
    FEntries.push_back({TMessage(), true, ExitCode});
  }
  FPosted.notify_one();
}

bool TServerMainQueue::RunEntry(TEntry& Entry, int32_t& ExitCode) {
  if (Entry.Quit) {
    ExitCode = Entry.ExitCode;
    return true;
  }
  if (Entry.Message) Entry.Message();
  return false;
}

int32_t TServerMainQueue::Run() {
  for (;;) {
    TEntry Entry;
    {
      std::unique_lock Guard(FLock);
      FPosted.wait(Guard, [this] { return !FEntries.empty(); });
      Entry = std::move(FEntries.front());
      FEntries.pop_front();
    }
    int32_t ExitCode = 0;
    if (RunEntry(Entry, ExitCode)) return ExitCode;
  }
}

bool TServerMainQueue::RunOne() {
  TEntry Entry;
  {
    std::unique_lock Guard(FLock);
    FPosted.wait(Guard, [this] { return !FEntries.empty(); });
    // Looks at the front entry before taking it, so that a quit stays in place for Run.
    if (FEntries.front().Quit) return false;
    Entry = std::move(FEntries.front());
    FEntries.pop_front();
  }
  int32_t ExitCode = 0;
  RunEntry(Entry, ExitCode);
  return true;
}

bool TServerMainQueue::ProcessPending(int32_t& ExitCode) {
  std::deque<TEntry> Taken;
  {
    std::lock_guard Guard(FLock);
    // Taking the whole batch bounds the call: messages posted while it runs wait for a later one.
    Taken.swap(FEntries);
  }
  while (!Taken.empty()) {
    TEntry Entry = std::move(Taken.front());
    Taken.pop_front();
    if (RunEntry(Entry, ExitCode)) {
      // What came after the quit stays for a later run.
      std::lock_guard Guard(FLock);
      // The rest goes ahead of entries posted meanwhile, which keeps the posting order.
      FEntries.insert(FEntries.begin(), std::make_move_iterator(Taken.begin()), std::make_move_iterator(Taken.end()));
      return true;
    }
  }
  return false;
}

}  // namespace orv
