// The session's cache of a table file's buffers: the map by number, the
// recency chain with its passing buffers at the end, spare buffers kept for
// reuse, reads with read-ahead and the change check on a miss, and the
// write of changed buffers in runs and appends (orvtablefile.h, notes 1, 3
// and 4).
#include "storage/orvtablefile.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvbitmap.h"
#include "core/orvliteral.h"
#include "storage/orvtablefileowner.h"

namespace orv {

TORVTableFileBuffer* TORVTableFileManager::FindBuffer(int32_t Number) const {
  return FBuffers.Find(Number);
}

void TORVTableFileManager::LinkFirst(TORVTableFileBuffer* Buffer) {
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = FFirstBuffer;
  if (FFirstBuffer != nullptr) FFirstBuffer->FPrevBuffer = Buffer;
  FFirstBuffer = Buffer;
  if (FLastBuffer == nullptr) FLastBuffer = Buffer;
}

void TORVTableFileManager::LinkPassing(TORVTableFileBuffer* Buffer) {
  TORVTableFileBuffer* Before = FPassingFirst != nullptr ? FPassingFirst->FPrevBuffer : FLastBuffer;
  Buffer->FPrevBuffer = Before;
  Buffer->FNextBuffer = FPassingFirst;
  if (Before != nullptr)
    Before->FNextBuffer = Buffer;
  else
    FFirstBuffer = Buffer;
  if (FPassingFirst != nullptr)
    FPassingFirst->FPrevBuffer = Buffer;
  else
    FLastBuffer = Buffer;
  FPassingFirst = Buffer;
  Buffer->FPassing = true;
  ++FPassingCount;
}

void TORVTableFileManager::Unlink(TORVTableFileBuffer* Buffer) {
  if (Buffer->FPassing) {
    // The next buffer of a passing one is passing too, or there is none.
    if (FPassingFirst == Buffer) FPassingFirst = Buffer->FNextBuffer;
    Buffer->FPassing = false;
    --FPassingCount;
  }
  if (Buffer->FPrevBuffer != nullptr)
    Buffer->FPrevBuffer->FNextBuffer = Buffer->FNextBuffer;
  else
    FFirstBuffer = Buffer->FNextBuffer;
  if (Buffer->FNextBuffer != nullptr)
    Buffer->FNextBuffer->FPrevBuffer = Buffer->FPrevBuffer;
  else
    FLastBuffer = Buffer->FPrevBuffer;
  Buffer->FPrevBuffer = nullptr;
  Buffer->FNextBuffer = nullptr;
}

void TORVTableFileManager::MoveToFront(TORVTableFileBuffer* Buffer) {
  if (FFirstBuffer == Buffer && !Buffer->FPassing) return;
  Unlink(Buffer);
  LinkFirst(Buffer);
}

void TORVTableFileManager::DropBuffer(TORVTableFileBuffer* Buffer) {
  if (Buffer->FWriteFlag) {
    if (FWriteFailed) FWriteLost = true;
    FBuffersToWrite.erase(std::remove(FBuffersToWrite.begin(), FBuffersToWrite.end(), Buffer),
                          FBuffersToWrite.end());
    Buffer->FWriteFlag = false;
  }
  Unlink(Buffer);
  if (FBuffers.Find(Buffer->FNumber) != Buffer) throw std::logic_error("table-file buffer missing from its cache map");
  std::unique_ptr<TORVTableFileBuffer> Owned = FBuffers.Take(Buffer->FNumber);
  --FBufferCount;
  ReleaseTaken(std::move(Owned));
}

void TORVTableFileManager::ReleaseTaken(std::unique_ptr<TORVTableFileBuffer> Owned) {
  if (Owned->FUseCount > 0) {
    Owned->FDetached = true;
    FHeldCount -= Owned->FUseCount;
    FDetachedBuffers.push_back(std::move(Owned));
  } else {
    SpareBuffer(std::move(Owned));
  }
}

void TORVTableFileManager::AdoptSpareBuffers(std::vector<std::unique_ptr<TORVTableFileBuffer>> Spares) {
  // Each spare is bound to this file as GetNewBuffer takes it: a table
  // that opens for every execution must not walk up to a whole cache's
  // worth of spares each time.
  if (FSpareBuffers.empty()) {
    FSpareBuffers = std::move(Spares);
    if (!FSpareBuffers.empty()) AdoptedSpares(*FSpareBuffers.front());
    return;
  }
  for (auto& Spare : Spares) FSpareBuffers.push_back(std::move(Spare));
}

void TORVTableFileManager::AdoptSpareMapPages(TORVBufferMap<TORVTableFileBuffer>::TSparePages Pages) {
  FBuffers.AdoptSparePages(std::move(Pages));
}

void TORVTableFileManager::SpareBuffer(std::unique_ptr<TORVTableFileBuffer> Owned) {
  if (FBufferCount + static_cast<int32_t>(FSpareBuffers.size()) >= FMaxBufferCount) return;
  if (!Owned->Recycle()) return;
  Owned->FSpareIndex = FSpareBuffers.size();
  FSpareBuffers.push_back(std::move(Owned));
}

size_t TORVTableFileManager::SpareIndexOf(const TORVTableFileBuffer* Buffer) const {
  // The index a spare was given goes stale when spares are appended to
  // another manager's: then it names another buffer, or none.
  if (Buffer == nullptr || Buffer->FSpareIndex >= FSpareBuffers.size() ||
      FSpareBuffers[Buffer->FSpareIndex].get() != Buffer)
    return FSpareBuffers.size();
  return Buffer->FSpareIndex;
}

std::unique_ptr<TORVTableFileBuffer> TORVTableFileManager::TakeSpare(size_t Index) {
  std::unique_ptr<TORVTableFileBuffer> Taken = std::move(FSpareBuffers[Index]);
  if (Index + 1 != FSpareBuffers.size()) {
    FSpareBuffers[Index] = std::move(FSpareBuffers.back());
    FSpareBuffers[Index]->FSpareIndex = Index;
  }
  FSpareBuffers.pop_back();
  return Taken;
}

void TORVTableFileManager::DropBuffersFrom(int32_t Number) {
  // Cached buffers past the end of the file would otherwise be handed out
  // again as new ones under the same number.
  std::erase_if(FBuffersToWrite, [this, Number](TORVTableFileBuffer* Buffer) {
    if (Buffer->FNumber < Number) return false;
    if (FWriteFailed) FWriteLost = true;
    Buffer->FWriteFlag = false;
    return true;
  });
  std::vector<TORVTableFileBuffer*> Beyond;
  for (TORVTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer)
    if (Buffer->FNumber >= Number) Beyond.push_back(Buffer);
  for (TORVTableFileBuffer* Buffer : Beyond) DropBuffer(Buffer);
}

bool TORVTableFileManager::DropWrittenBuffers(int32_t Counter, uint64_t Anchor, int32_t NextNumber) {
  if (!FFileStream) return false;
  FChangedSpans.clear();
  if (!FFileStream->GetFileObject()->GetWriteHistory().Collect(Counter, Anchor, FUpdateCounter, FChangedSpans))
    return false;
  // Only buffers below both numbers can be cached and on disk: those past
  // the old one the cache never held, those past the new one are gone.
  if (FNextNumber < NextNumber) DropBuffersFrom(FNextNumber);
  const int32_t Last = std::min(FNextNumber, NextNumber) - 1;
  const int64_t HeaderSize = GetAvailableHeaderSize();
  const int64_t BufferSize = GetBufferSize();
  FChangedRanges.clear();
  int64_t Numbers = 0;
  for (const TORVWriteHistory::TSpan& Span : FChangedSpans) {
    const int64_t End = Span.Offset + Span.Length;
    if (End <= HeaderSize || Span.Length <= 0) continue;
    const int64_t First = (std::max(Span.Offset, HeaderSize) - HeaderSize) / BufferSize + 1;
    const int64_t Through = std::min<int64_t>((End - 1 - HeaderSize) / BufferSize + 1, Last);
    if (First > Through) continue;
    FChangedRanges.push_back({static_cast<int32_t>(First), static_cast<int32_t>(Through)});
    Numbers += Through - First + 1;
  }
  if (Numbers <= FBufferCount) {
    for (const auto& [First, Through] : FChangedRanges)
      for (int32_t Number = First; Number <= Through; ++Number)
        if (TORVTableFileBuffer* Buffer = FindBuffer(Number)) DropBuffer(Buffer);
    return true;
  }
  // More numbers than cached buffers: each cached one is looked for among
  // the ranges instead, merged so that one search answers.
  std::sort(FChangedRanges.begin(), FChangedRanges.end());
  size_t Merged = 0;
  for (const auto& Range : FChangedRanges) {
    if (Merged > 0 && Range.first <= FChangedRanges[Merged - 1].second + 1)
      FChangedRanges[Merged - 1].second = std::max(FChangedRanges[Merged - 1].second, Range.second);
    else
      FChangedRanges[Merged++] = Range;
  }
  FChangedRanges.resize(Merged);
  std::vector<TORVTableFileBuffer*> Written;
  for (TORVTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer) {
    const int32_t Number = Buffer->FNumber;
    auto After = std::upper_bound(FChangedRanges.begin(), FChangedRanges.end(), std::pair{Number, INT32_MAX});
    if (After != FChangedRanges.begin() && std::prev(After)->second >= Number) Written.push_back(Buffer);
  }
  for (TORVTableFileBuffer* Buffer : Written) DropBuffer(Buffer);
  return true;
}

void TORVTableFileManager::FreeBuffers(bool WriteBuffersOnly) {
  // The write list is emptied once here, so that no drop searches it: a
  // rollback of a long transaction stays linear in its buffers.
  std::vector<TORVTableFileBuffer*> Listed = std::move(FBuffersToWrite);
  FBuffersToWrite.clear();
  for (TORVTableFileBuffer* Buffer : Listed) {
    if (FWriteFailed) FWriteLost = true;
    Buffer->FWriteFlag = false;
  }
  if (WriteBuffersOnly) {
    for (TORVTableFileBuffer* Buffer : Listed) DropBuffer(Buffer);
    return;
  }
  // Everything goes at once: the buffers a caller still holds are freed
  // by their last PutBuffer, the others become spare ones.
  TORVTableFileBuffer* Buffer = FFirstBuffer;
  FFirstBuffer = nullptr;
  FLastBuffer = nullptr;
  FPassingFirst = nullptr;
  FPassingCount = 0;
  FBufferCount = 0;
  while (Buffer != nullptr) {
    TORVTableFileBuffer* Next = Buffer->FNextBuffer;
    Buffer->FPrevBuffer = nullptr;
    Buffer->FNextBuffer = nullptr;
    Buffer->FPassing = false;
    std::unique_ptr<TORVTableFileBuffer> Owned = FBuffers.Take(Buffer->FNumber);
    if (Owned.get() != Buffer) throw std::logic_error("table-file buffer missing from its cache map");
    ReleaseTaken(std::move(Owned));
    Buffer = Next;
  }
  FBuffers.Clear();
}

void TORVTableFileManager::LinkNew(TORVTableFileBuffer* Buffer, bool Passing) {
  if (Passing)
    LinkPassing(Buffer);
  else
    LinkFirst(Buffer);
}

TORVTableFileBuffer* TORVTableFileManager::GetNewBuffer(int32_t Number, bool ReadInto, bool Passing) {
  ORV_ASSERT(FBuffers.Find(Number) == nullptr);
  TORVTableFileBuffer* Buffer = nullptr;
  if (FBufferCount >= FMaxBufferCount) Buffer = ClearLastBufferInChain();
  if (Buffer == nullptr) {
    std::unique_ptr<TORVTableFileBuffer> Created;
    // A spare of another size (the row layout changed under a file kept
    // open) would be read into short: all of them go.
    if (!FSpareBuffers.empty() && FSpareBuffers.back()->GetBufferStream().GetSize() != GetBufferStreamSize())
      FSpareBuffers.clear();
    // A buffer no read fills (a new row at the file's end) takes the last
    // spare as it is: placing it by number would make a new one and free
    // that spare, a quarter of a new row's cost, and its place gains only
    // a walk over rows cached in this opening, as the spare is placed in
    // its own slot again when the file reopens. For a read, a buffer made
    // in Number's own place finds that place free, so no spare lay there:
    // only when none can be made there is a spare lying in Number's place
    // (the row it was before a reopening) looked for, and taken first.
    if (!ReadInto && !FSpareBuffers.empty()) {
      Created = TakeSpare(FSpareBuffers.size() - 1);
      Created->ClearBytes();
      Created->Rebind(*this);
    } else if ((Created = CreateBufferAt(Number, !ReadInto)) != nullptr) {
      // The cached and spare buffers together stay within the cache's
      // count, as when the spare had been taken.
      if (!FSpareBuffers.empty()) FSpareBuffers.pop_back();
    } else if (!FSpareBuffers.empty()) {
      const size_t InPlace = SpareIndexOf(BufferPlacedAt(Number));
      Created = TakeSpare(InPlace < FSpareBuffers.size() ? InPlace : FSpareBuffers.size() - 1);
      // Zeroed as it is taken, not as it is spared: a table that closes
      // for good (a query's result) frees its spares unused. One that a
      // read fills whole next needs no zeros.
      if (!ReadInto) Created->ClearBytes();
      Created->Rebind(*this);
    } else {
      Created = CreateBuffer();
    }
    Buffer = Created.get();
    Buffer->Initialize();
    Buffer->FNumber = Number;
    LinkNew(Buffer, Passing);
    FBuffers.Insert(Number, std::move(Created));
    ++FBufferCount;
    return Buffer;
  }
  if (FBuffers.Find(Buffer->FNumber) != Buffer)
    CorruptError(FormatString(u"Cannot find %s during ejection from cache", {GetBufferName()}));
  FBuffers.Renumber(Buffer->FNumber, Number);
  Unlink(Buffer);
  LinkNew(Buffer, Passing);
  Buffer->Initialize();
  Buffer->FNumber = Number;
  return Buffer;
}

TORVTableFileBuffer* TORVTableFileManager::ClearLastBufferInChain() {
  auto FindCleanFrom = [](TORVTableFileBuffer* From) -> TORVTableFileBuffer* {
    for (TORVTableFileBuffer* Buffer = From; Buffer != nullptr; Buffer = Buffer->FPrevBuffer)
      if (!Buffer->FModified && Buffer->FUseCount == 0 && !Buffer->FWriteFlag) return Buffer;
    return nullptr;
  };
  auto FindClean = [&]() -> TORVTableFileBuffer* {
    // A ring still filling must not give up its newest buffers, the run
    // being read among them: the room comes from the buffers before it.
    if (FFillingRing && FPassingFirst != nullptr && FPassingCount < PassingRing())
      if (TORVTableFileBuffer* Buffer = FindCleanFrom(FPassingFirst->FPrevBuffer)) return Buffer;
    return FindCleanFrom(FLastBuffer);
  };
  if (FWriteBehavior == wbWhenFull) {
    TORVTableFileBuffer* Buffer = FindClean();
    if (Buffer == nullptr) {
      // This file goes down without the other files' changes that belong
      // with it (a row's keys): the flag stays set until the table writes
      // them all.
      FTableManager->BeforeFileWritesAlone(*this);
      FHoldWriting = true;
      try {
        Write(false);
      } catch (...) {
        FHoldWriting = false;
        throw;
      }
      FHoldWriting = false;
      Buffer = FindClean();
    }
    return Buffer;
  }
  if (GetWriteBufferCount() + FMaxReadAheadBufferCount < FBufferCount) return FindClean();
  return nullptr;
}

void TORVTableFileManager::LimitCache(int32_t Count) {
  FMaxBufferCount = std::min(FMaxBufferCount, std::max(Count, 2 * FMaxReadAheadBufferCount));
  AdjustBuffers(false);
  const int32_t Room = std::max(FMaxBufferCount - FBufferCount, 0);
  if (static_cast<int32_t>(FSpareBuffers.size()) > Room) FSpareBuffers.resize(static_cast<size_t>(Room));
}

void TORVTableFileManager::AdjustBuffers(bool WriteBuffersOnly) {
  const int32_t Limit = WriteBuffersOnly ? FMaxWriteBufferCount : FMaxBufferCount;
  TORVTableFileBuffer* Buffer = FLastBuffer;
  while (Buffer != nullptr && FBufferCount > Limit) {
    TORVTableFileBuffer* Prior = Buffer->FPrevBuffer;
    if (!Buffer->FModified && Buffer->FUseCount == 0 && !Buffer->FWriteFlag) {
      if (FindBuffer(Buffer->FNumber) != Buffer)
        CorruptError(FormatString(u"Cannot find %s during ejection from cache", {GetBufferName()}));
      DropBuffer(Buffer);
    }
    Buffer = Prior;
  }
}

TORVTableFileBuffer* TORVTableFileManager::GetBuffer(int32_t BufferNum, bool ReadAhead, bool& FoundChanges,
                                                     int32_t ReadAheadCount, int32_t Direction) {
  if (BufferNum < 1 || BufferNum > FNextNumber)
    CorruptError(FormatString(u"Invalid %s number specified for retrieval from cache", {GetBufferName()}));
  FoundChanges = false;
  TORVTableFileBuffer* Buffer = nullptr;
  if (BufferNum == FNextNumber) {
    CheckMaxBuffers();
    Buffer = GetNewBuffer(BufferNum);
    Buffer->IncUseCount();
    ++FHeldCount;
    IncNextNumber();
    ++FHits;
    return Buffer;
  }
  Buffer = GetCachedBuffer(BufferNum);
  if (Buffer != nullptr) return Buffer;
  // A forward read-ahead into a full cache passes through the ring.
  const bool Passing =
      FWalking && ReadAhead && Direction == 1 && FBufferCount >= FMaxBufferCount && HoldsPassingRing();
  if (FTableManager->CheckForChanges(false)) {
    FoundChanges = true;
    return nullptr;
  }
  // Buffers past the last one on disk were appended by this session and
  // exist only in its cache: a read never reaches them, and one that left
  // the cache unchanged is new again.
  const int32_t LastOnDisk = std::min(FDiskNextNumber, FNextNumber) - 1;
  if (BufferNum > LastOnDisk) {
    Buffer = GetNewBuffer(BufferNum);
    ++FHits;
  } else {
    int32_t First = BufferNum;
    int32_t Count = 1;
    if (ReadAhead && Direction != 0) {
      // Forward, no further than the header's last buffer; a file that
      // holds fewer gives a short read, of which only the buffer asked
      // for must be whole.
      if (Direction == 1) {
        Count = std::min(ReadAheadCount, LastOnDisk - BufferNum + 1);
      } else {
        Count = std::min(ReadAheadCount, BufferNum);
        First = BufferNum - std::max(Count, 1) + 1;
      }
      Count = std::max(Count, 1);
    }
    Buffer = ReadBuffers(First, Count, BufferNum, Passing && Count > 1);
  }
  // Both ways above leave the buffer mapped under its number, a second
  // map look-up per read would only restate that.
  if (Buffer == nullptr || Buffer->FNumber != BufferNum)
    CorruptError(FormatString(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  ORV_ASSERT(FindBuffer(BufferNum) == Buffer);
  Buffer->IncUseCount();
  ++FHeldCount;
  Buffer->CheckLoad();
  return Buffer;
}

TORVTableFileBuffer* TORVTableFileManager::GetSettledBuffer(int32_t BufferNum, bool ReadAhead, int32_t ReadAheadCount,
                                                            int32_t Direction) {
  for (int32_t Attempt = 1;; ++Attempt) {
    bool FoundChanges = false;
    if (TORVTableFileBuffer* Buffer = GetBuffer(BufferNum, ReadAhead, FoundChanges, ReadAheadCount, Direction))
      return Buffer;
    // A restart re-read the header: the buffer may be gone with the file's end.
    if (BufferNum > GetLastNumber())
      CorruptError(FormatString(u"Invalid %s number specified for retrieval from cache", {GetBufferName()}));
    if (Attempt >= MaxSettleAttempts)
      CorruptError(FormatString(u"The %s %s kept changing during retrieval from cache",
                                {GetBufferName(), IntToString(BufferNum)}));
  }
}

TORVTableFileBuffer* TORVTableFileManager::GetCachedBuffer(int32_t BufferNum) {
  TORVTableFileBuffer* Buffer = FindBuffer(BufferNum);
  if (Buffer == nullptr) return nullptr;
  // A passing buffer keeps its place in the ring: a walk reads each of
  // them once, and moved up they would push out the buffers kept.
  if (!Buffer->FPassing) MoveToFront(Buffer);
  ++FHits;
  Buffer->IncUseCount();
  ++FHeldCount;
  Buffer->CheckLoad();
  return Buffer;
}

void TORVTableFileManager::PutBuffer(TORVTableFileBuffer* Buffer) {
  if (!Buffer->FDetached && Buffer->FUseCount > 0) --FHeldCount;
  Buffer->DecUseCount();
  if (Buffer->FDetached) {
    if (Buffer->FUseCount == 0)
      std::erase_if(FDetachedBuffers, [Buffer](const auto& Held) { return Held.get() == Buffer; });
    return;
  }
  if (Buffer->FModified && !Buffer->FWriteFlag) {
    Buffer->FWriteFlag = true;
    FBuffersToWrite.push_back(Buffer);
  }
  // A changed buffer cannot be taken back until it is written: in the ring
  // every later search for room would pass over it.
  if (Buffer->FModified && Buffer->FPassing) MoveToFront(Buffer);
}

TORVTableFileBuffer* TORVTableFileManager::ReadBuffers(int32_t FirstNum, int32_t Count, int32_t Wanted,
                                                       bool Passing) {
  ++FMisses;
  const int32_t BufferSize = GetBufferSize();
  const int64_t Size = static_cast<int64_t>(Count) * BufferSize;
  TORVStreamEmptier Emptier(FReadStream);
  struct TRangeClear {
    TORVTableFileManager* Manager;
    ~TRangeClear() {
      Manager->FReadBufferStart = 0;
      Manager->FReadBufferEnd = 0;
    }
  } RangeClear{this};
  FReadStream.SetSize(Size);
  FReadBufferStart = FirstNum;
  FReadBufferEnd = FirstNum + Count - 1;
  const int64_t Offset = GetAvailableHeaderSize() + static_cast<int64_t>(FirstNum - 1) * BufferSize;
  FFileStream->SetPosition(Offset);
  int32_t BytesRead = FFileStream->Read(FReadStream.GetMemory(), static_cast<int32_t>(Size));
  // The buffer asked for lies on disk, so a read that ends before it is a
  // damaged file; the others are taken as far as the file holds them.
  const int64_t Needed = static_cast<int64_t>(Wanted - FirstNum + 1) * BufferSize;
  if (BytesRead < Needed)
    CorruptError(FormatString(u"Error reading %ss into cache - Size: %s Offset: %s Requested: %s Actual: %s",
                              {GetBufferName(), IntToString(FFileStream->GetSize()), IntToString(Offset),
                               IntToString(Size), IntToString(static_cast<int64_t>(BytesRead))}));
  ++FReads;
  FBytesRead += BytesRead;
  const int32_t Slices = BytesRead / BufferSize;
  if (FEncrypted)
    for (int32_t Slice = 0; Slice < Slices; ++Slice) {
      FReadStream.SetPosition(static_cast<int64_t>(Slice) * BufferSize);
      FReadStream.Decrypt(BufferSize);
    }
  // The buffer asked for is known to be missing (its caller looked), so
  // only the ones read ahead are looked up.
  struct TRingFill {
    bool& Filling;
    ~TRingFill() { Filling = false; }
  } RingFill{FFillingRing};
  FFillingRing = Passing;
  // The wanted set stays as it is through one read: a probe keeps the leaf
  // its last test reached, where each test would descend from the root.
  std::optional<TORVSparseBitmapProbe> WantedProbe;
  if (FReadAheadWanted != nullptr) WantedProbe.emplace(*FReadAheadWanted);
  auto Deal = [this, BufferSize, FirstNum, Wanted, Passing, &WantedProbe](int32_t Number) {
    TORVTableFileBuffer* Buffer = Number == Wanted ? nullptr : FindBuffer(Number);
    if (Buffer == nullptr && Number != Wanted && WantedProbe && !WantedProbe->BitSet(Number)) return Buffer;
    if (Buffer == nullptr) Buffer = GetNewBuffer(Number, true, Passing);
    Buffer->ReadAt(FReadStream, (Number - FirstNum) * BufferSize, BufferSize);
    return Buffer;
  };
  // The buffer asked for last, at the front of the cache's order; the ones
  // after it before the ones before it, nearest last.
  for (int32_t Number = FirstNum + Slices - 1; Number > Wanted; --Number) Deal(Number);
  for (int32_t Number = FirstNum; Number < Wanted; ++Number) Deal(Number);
  return Deal(Wanted);
}

bool TORVTableFileManager::BridgesGap(int32_t From, int32_t To, int32_t DiskEnd, int32_t BufferSize) const {
  if (static_cast<int64_t>(To - From) * BufferSize > MaxBridgedBytes) return false;
  for (int32_t Number = From; Number < To; ++Number) {
    if (Number >= DiskEnd || InReadBuffer(Number)) return false;
    const TORVTableFileBuffer* Buffer = FindBuffer(Number);
    if (Buffer == nullptr || Buffer->FModified || Buffer->FWriteFlag || Buffer->FUseCount > 0) return false;
  }
  return true;
}

bool TORVTableFileManager::WriteBuffers() {
  if (FBuffersToWrite.empty()) {
    if (!FEmptied) return false;
    FEmptied = false;
    TruncateToHeader();
    ++FWrites;
    return false;
  }
  FMaxWriteBufferCount = std::max(FMaxWriteBufferCount, GetWriteBufferCount());
  const auto ByNumber = [](const TORVTableFileBuffer* A, const TORVTableFileBuffer* B) {
    return A->FNumber < B->FNumber;
  };
  // Rows appended one after another are listed in their order already: one
  // pass over the list instead of a sort of a transaction's every row.
  if (!std::is_sorted(FBuffersToWrite.begin(), FBuffersToWrite.end(), ByNumber))
    std::sort(FBuffersToWrite.begin(), FBuffersToWrite.end(), ByNumber);
  const int32_t BufferSize = GetBufferSize();
  std::vector<TORVTableFileBuffer*> Skipped;
  size_t Next = 0;
  // Afterwards only the skipped buffers stay listed. After a failure the
  // disk may hold any mix of old and new buffers of this write, so every
  // buffer of it stays listed and modified: a later complete write puts
  // them all down again and leaves the file whole.
  struct TListReset {
    TORVTableFileManager* Manager;
    std::vector<TORVTableFileBuffer*>& Skipped;
    size_t& Next;
    bool Completed = false;
    ~TListReset() {
      if (Completed) {
        for (size_t Index = Next; Index < Manager->FBuffersToWrite.size(); ++Index)
          Manager->FBuffersToWrite[Index]->FWriteFlag = false;
        Manager->FBuffersToWrite = Skipped;
      } else {
        for (TORVTableFileBuffer* Buffer : Manager->FBuffersToWrite) {
          Buffer->FWriteFlag = true;
          Buffer->FModified = true;
        }
      }
      Manager->FWriteStream.SetSize(0);
    }
  } Reset{this, Skipped, Next};
  bool Result = false;
  const size_t Count = FBuffersToWrite.size();
  // One allocation for the runs of this write instead of a doubling growth
  // in each of them; a run holds at most MaxWriteRunSize and one buffer.
  const int64_t RunBuffers = std::min<int64_t>(static_cast<int64_t>(Count), MaxWriteRunSize / BufferSize + 1);
  FWriteStream.SetCapacity(static_cast<int32_t>(RunBuffers * BufferSize));
  // Runs a few idle unchanged buffers apart go down in one system call
  // with those buffers' bytes between them (see BridgesGap); the runs
  // stay what the statistics count and a short write reports. A file
  // written from empty or enciphered writes each run on its own.
  const bool Bridging = !FEmptied && !FEncrypted;
  const int32_t DiskEnd = FDiskNextNumber;
  std::vector<TRun> Runs;
  while (Next < Count) {
    TORVTableFileBuffer* First = FBuffersToWrite[Next];
    if (First->FUseCount > 0) {
      if (FWriteBehavior != wbWhenFull)
        CorruptError(
            FormatString(u"Attempted to flush a %s from the cache while it is in use", {GetBufferName()}));
      Skipped.push_back(First);
      ++Next;
      continue;
    }
    if (!Runs.empty()) {
      const int32_t From = Runs.back().FirstNumber + Runs.back().Size / BufferSize;
      if (Bridging && FWriteStream.GetSize() <= MaxWriteRunSize &&
          BridgesGap(From, First->FNumber, DiskEnd, BufferSize)) {
        for (int32_t Number = From; Number < First->FNumber; ++Number)
          FWriteStream.Write(FindBuffer(Number)->FBufferStream->GetMemory(), BufferSize);
      } else {
        PutRuns(Runs);
        Runs.clear();
      }
    }
    // A lone changed buffer that nothing may bridge to (a page larger than
    // any bridge, as an index's) goes down from its own bytes: gathering it
    // into the write stream first would copy every page of the write.
    if (Runs.empty() && !FEmptied && !FEncrypted && BufferSize > MaxBridgedBytes &&
        (Next + 1 == Count || FBuffersToWrite[Next + 1]->FNumber != First->FNumber + 1)) {
      PutLoneBuffer(*First);
      ++Next;
      Result = true;
      continue;
    }
    if (Runs.empty()) FWriteStream.Rewind();
    const int64_t RunStart = FWriteStream.GetSize();
    int32_t Expected = First->FNumber;
    int64_t Gathered = 0;
    while (Next < Count) {
      TORVTableFileBuffer* Buffer = FBuffersToWrite[Next];
      if (Buffer->FUseCount > 0 || Buffer->FNumber != Expected || Gathered > MaxWriteRunSize) break;
      if (InReadBuffer(Buffer->FNumber)) Buffer->FReadFlag = true;
      Buffer->Write(FWriteStream);
      Gathered += BufferSize;
      ++Expected;
      ++Next;
    }
    Runs.push_back({First->FNumber, RunStart, static_cast<int32_t>(FWriteStream.GetSize() - RunStart)});
    Result = true;
  }
  if (!Runs.empty()) PutRuns(Runs);
  Reset.Completed = true;
  return Result;
}

void TORVTableFileManager::StartAppend(int32_t Count) {
  if (!IsTemporary() || FNextFreeNumber != 0)
    throw std::logic_error("table file: appended buffers need a temporary file without free buffers");
  ForgetDiskHeader();
  // An Empty not yet written would cut the file after the run.
  if (FEmptied) {
    FEmptied = false;
    TruncateToHeader();
  }
  const int32_t BufferSize = GetBufferSize();
  const int32_t RunBuffers = std::max(MaxWriteRunSize / BufferSize, 1);
  FAppendRunBytes = RunBuffers * BufferSize;
  FAppendFirst = FNextNumber;
  FWriteStream.Rewind();
  FWriteStream.SetCapacity(std::min(std::max(Count, 1), RunBuffers) * BufferSize);
}

void TORVTableFileManager::AppendBuffer(TORVTableFileBuffer& Buffer) {
  IncNextNumber();
  // Write's steps, which no kind of buffer overrides, taken here without
  // its virtual calls and their frames: every row of a built result passes
  // through once.
  TORVMemoryStream& Own = Buffer.FOwnStream;
  Own.TORVMemoryStream::SetPosition(0);
  Buffer.Save(Own);
  Own.TORVMemoryStream::SetPosition(0);
  FWriteStream.TORVMemoryStream::Write(Own.GetMemory(), GetBufferSize());
  Buffer.FWriteFlag = false;
  if (FWriteStream.GetSize() >= FAppendRunBytes) PutAppendRun();
}

void TORVTableFileManager::PutRun(int32_t FirstNumber, int32_t RunSize) {
  const int32_t BufferSize = GetBufferSize();
  if (FEncrypted)
    for (int32_t Slice = 0; Slice * BufferSize < RunSize; ++Slice) {
      FWriteStream.SetPosition(static_cast<int64_t>(Slice) * BufferSize);
      FWriteStream.Encrypt(BufferSize);
    }
  PutBytes(FirstNumber, FWriteStream.GetMemory(), RunSize);
}

void TORVTableFileManager::PutBytes(int32_t FirstNumber, const uint8_t* Bytes, int32_t Size) {
  const int64_t Offset = GetAvailableHeaderSize() + static_cast<int64_t>(FirstNumber - 1) * GetBufferSize();
  FFileStream->SetPosition(Offset);
  const int32_t Written = FFileStream->Write(Bytes, Size);
  if (Written != Size) FlushError(Offset, Size, Written);
  ++FWrites;
  FBytesWritten += Size;
}

void TORVTableFileManager::PutLoneBuffer(TORVTableFileBuffer& Buffer) {
  if (InReadBuffer(Buffer.FNumber)) Buffer.FReadFlag = true;
  TORVMemoryStream& Stream = *Buffer.FBufferStream;
  Stream.SetPosition(0);
  Buffer.Save(Stream);
  PutBytes(Buffer.FNumber, Stream.GetMemory(), GetBufferSize());
  Buffer.FWriteFlag = false;
  FDiskNextNumber = std::max(FDiskNextNumber, Buffer.FNumber + 1);
}

void TORVTableFileManager::FlushError(int64_t Offset, int32_t Requested, int64_t Actual) {
  CorruptError(FormatString(u"Error flushing %ss from cache to disk - Offset: %s Requested: %s Actual: %s",
                            {GetBufferName(), IntToString(Offset), IntToString(Requested), IntToString(Actual)}));
}

void TORVTableFileManager::PutRuns(const std::vector<TRun>& Runs) {
  if (Runs.size() == 1) {
    if (FEmptied) {
      FEmptied = false;
      TruncateToHeader();
    }
    PutRun(Runs.front().FirstNumber, Runs.front().Size);
    FDiskNextNumber = std::max(FDiskNextNumber, Runs.front().FirstNumber + Runs.front().Size / GetBufferSize());
    return;
  }
  // Bridged runs: the file was neither emptied nor is it enciphered.
  const int32_t BufferSize = GetBufferSize();
  const int32_t Size = static_cast<int32_t>(FWriteStream.GetSize());
  const int64_t Offset = GetAvailableHeaderSize() + static_cast<int64_t>(Runs.front().FirstNumber - 1) * BufferSize;
  FFileStream->SetPosition(Offset);
  const int32_t Written = FFileStream->Write(FWriteStream.GetMemory(), Size);
  for (const TRun& Run : Runs) {
    if (Written < Run.Start + Run.Size) {
      const int64_t RunOffset = Offset + Run.Start;
      // A write that failed outright reports as the first run's would.
      const int64_t Actual = Written < 0 ? Written : std::max<int64_t>(Written - Run.Start, 0);
      FlushError(RunOffset, Run.Size, Actual);
    }
    ++FWrites;
    FBytesWritten += Run.Size;
    FDiskNextNumber = std::max(FDiskNextNumber, Run.FirstNumber + Run.Size / BufferSize);
  }
}

void TORVTableFileManager::PutAppendRun() {
  const int32_t RunSize = static_cast<int32_t>(FWriteStream.GetSize());
  if (RunSize == 0) return;
  PutRun(FAppendFirst, RunSize);
  FWriteStream.Rewind();
  FAppendFirst += RunSize / GetBufferSize();
  FDiskNextNumber = std::max(FDiskNextNumber, FAppendFirst);
}

void TORVTableFileManager::EndAppend() {
  PutAppendRun();
  FWriteStream.SetSize(0);
}

void TORVTableFileManager::EndAppendAfterFailure() noexcept {
  try {
    PutAppendRun();
  } catch (...) {
    // The buffers of the lost run are numbered but not on disk: a read of
    // one finds the file short and says so.
  }
  try {
    FWriteStream.SetSize(0);
  } catch (...) {
  }
}

void TORVTableFileManager::TruncateToHeader() {
  ForgetDiskHeader();
  FFileStream->SetSize(GetAvailableHeaderSize());
  FDiskNextNumber = 1;
}

void TORVTableFileManager::CheckInvariants() const {
  auto Fail = [](const char* What) { throw std::logic_error(What); };
  int32_t Linked = 0;
  const TORVTableFileBuffer* Prior = nullptr;
  for (const TORVTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer) {
    if (Buffer->FPrevBuffer != Prior) Fail("table-file LRU chain links disagree");
    if (FindBuffer(Buffer->FNumber) != Buffer) Fail("table-file buffer in the chain is not mapped under its number");
    if (Buffer->FDetached) Fail("detached table-file buffer still cached");
    Prior = Buffer;
    ++Linked;
  }
  if (Prior != FLastBuffer) Fail("table-file LRU chain does not end at its last buffer");
  int32_t Passing = 0;
  bool InRing = false;
  for (const TORVTableFileBuffer* Buffer = FFirstBuffer; Buffer != nullptr; Buffer = Buffer->FNextBuffer) {
    InRing = InRing || Buffer == FPassingFirst;
    if (Buffer->FPassing != InRing) Fail("table-file passing buffers are not the chain's last ones");
    if (Buffer->FPassing) ++Passing;
  }
  if (Passing != FPassingCount || (FPassingFirst != nullptr) != (Passing > 0))
    Fail("table-file count of passing buffers disagrees with the chain");
  if (Linked != FBufferCount || static_cast<int32_t>(FBuffers.Size()) != FBufferCount)
    Fail("table-file buffer count disagrees with the cache");
  int32_t Flagged = 0;
  int64_t Held = 0;
  FBuffers.ForEach([&Flagged, &Held](int32_t, const TORVTableFileBuffer& Buffer) {
    if (Buffer.FWriteFlag) ++Flagged;
    Held += Buffer.FUseCount;
  });
  if (Flagged != GetWriteBufferCount()) Fail("table-file write list disagrees with the write flags");
  if (Held != FHeldCount) Fail("table-file count of held buffers disagrees with their use counts");
  if (FKept && (FFileStream || FBufferCount == 0 || FHeldCount != 0 || HasChanges()))
    Fail("table-file kept cache on an open file, empty, held or changed");
  for (const TORVTableFileBuffer* Buffer : FBuffersToWrite)
    if (!Buffer->FWriteFlag || FindBuffer(Buffer->FNumber) != Buffer) Fail("table-file write list holds a stray buffer");
  for (const auto& Held : FDetachedBuffers)
    if (!Held->FDetached || Held->FUseCount <= 0) Fail("detached table-file buffer is not held");
  if (FBufferCount + static_cast<int32_t>(FSpareBuffers.size()) > std::max(FMaxBufferCount, FBufferCount))
    Fail("table-file spare buffers pass the cache's size");
  for (const auto& Spare : FSpareBuffers)
    if (Spare->FUseCount != 0 || Spare->FNumber != 0 || Spare->FModified || Spare->FWriteFlag || Spare->FDetached)
      Fail("table-file spare buffer is not recycled");
}

}  // namespace orv
