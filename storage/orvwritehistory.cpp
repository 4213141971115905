// The chain of a shared file's commits in this process (orvwritehistory.h).
#include "storage/orvwritehistory.h"

namespace orv {

void TORVWriteHistory::Publish(int32_t From, int32_t To, uint64_t Before, uint64_t After,
                               const std::vector<TSpan>& Spans) {
  std::lock_guard<std::mutex> Guard(FLock);
  const bool Continues = !FEntries.empty() && FEntries.back().To == From && FEntries.back().After == Before;
  if (!Continues) {
    FEntries.clear();
    FSpanCount = 0;
  }
  // A large commit ends the chain: the entries before it cannot be joined
  // to a later one without it.
  if (Spans.size() > MaxEntrySpans) {
    FEntries.clear();
    FSpanCount = 0;
    return;
  }
  FEntries.push_back({From, To, Before, After, Spans});
  FSpanCount += Spans.size();
  while (FEntries.size() > MaxEntries || (FSpanCount > MaxSpans && FEntries.size() > 1)) {
    FSpanCount -= FEntries.front().Spans.size();
    FEntries.pop_front();
  }
}

uint64_t TORVWriteHistory::AnchorAt(int32_t Counter) const {
  std::lock_guard<std::mutex> Guard(FLock);
  if (FEntries.empty()) return NoAnchor;
  const TEntry& Last = FEntries.back();
  return Last.To == Counter && Last.After == GetGeneration() ? Last.After : NoAnchor;
}

bool TORVWriteHistory::Collect(int32_t From, uint64_t Anchor, int32_t To, std::vector<TSpan>& Spans) const {
  if (Anchor == NoAnchor) return false;
  std::lock_guard<std::mutex> Guard(FLock);
  if (FEntries.empty()) return false;
  const TEntry& Last = FEntries.back();
  if (Last.To != To || Last.After != GetGeneration()) return false;
  size_t First = FEntries.size();
  while (First > 0 && FEntries[First - 1].From != From) --First;
  if (First == 0) return false;
  --First;
  // The commit that made a writer's counter is the entry before, joined
  // to this one; a reader's anchor is where this one starts.
  if (Anchor == OwnCommit ? First == 0 : FEntries[First].Before != Anchor) return false;
  for (size_t Index = First; Index < FEntries.size(); ++Index)
    Spans.insert(Spans.end(), FEntries[Index].Spans.begin(), FEntries[Index].Spans.end());
  return true;
}

size_t TORVWriteHistory::GetEntryCount() const {
  std::lock_guard<std::mutex> Guard(FLock);
  return FEntries.size();
}

}  // namespace orv
