#include "core/orvrowlocks.h"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "base/orvassert.h"

namespace orv {

namespace {

constexpr size_t kFirstCapacity = 64;
// The rows of a block: a power of two well below kFirstCapacity.
constexpr int RunBits = 4;
constexpr uint32_t RunSlots = 1u << RunBits;
constexpr size_t kKeptCapacity = 1024;

// Set once the thread's list below is gone: locks freed later in the
// thread's end go to the heap.
thread_local bool FreeRowLocksGone = false;

// The thread's freed row locks, reused before the heap is asked; given
// back to it when the thread ends.
class TFreeRowLocks {
 public:
  static constexpr size_t Kept = 512;
  TFreeRowLocks() = default;
  TFreeRowLocks(const TFreeRowLocks&) = delete;
  TFreeRowLocks& operator=(const TFreeRowLocks&) = delete;
  ~TFreeRowLocks() {
    FreeRowLocksGone = true;
    for (void* Memory : FFree) ::operator delete(Memory);
  }
  void* Take() {
    if (FreeRowLocksGone || FFree.empty()) return nullptr;
    void* Memory = FFree.back();
    FFree.pop_back();
    return Memory;
  }
  bool Keep(void* Memory) {
    if (FreeRowLocksGone || FFree.size() >= Kept) return false;
    if (FFree.capacity() == 0) FFree.reserve(Kept);
    FFree.push_back(Memory);
    return true;
  }

 private:
  std::vector<void*> FFree;
};

thread_local TFreeRowLocks FreeRowLocks;

}  // namespace

void* TORVRowLock::operator new(std::size_t Size) {
  // A class derived from the lock has its own size: only the lock's own
  // blocks are kept.
  if (Size == sizeof(TORVRowLock))
    if (void* Memory = FreeRowLocks.Take()) return Memory;
  return ::operator new(Size);
}

void TORVRowLock::operator delete(void* Memory, std::size_t Size) noexcept {
  if (Memory == nullptr) return;
  if (Size == sizeof(TORVRowLock) && FreeRowLocks.Keep(Memory)) return;
  ::operator delete(Memory);
}

TORVRowLocks::TORVRowLocks() = default;

TORVRowLocks::~TORVRowLocks() { RemoveAll(); }

size_t TORVRowLocks::Home(int32_t RowNumber) const {
  // Rows come in runs (a transaction's inserts, a range's updates): each
  // block of RunSlots neighbouring rows lies together, so that a run
  // touches one cache line per few rows, and the blocks are spread apart,
  // so that runs far apart in the file do not pile up on one another.
  // The block's place comes from the high bits of the product, so that
  // rows a power of two apart do not all meet in one place.
  const auto Row = static_cast<uint32_t>(RowNumber);
  const int BlockBits = std::countr_zero(FSlots.size()) - RunBits;
  const uint32_t Block = ((Row >> RunBits) * 2654435761u) >> (32 - BlockBits);
  return (static_cast<size_t>(Block) << RunBits) | (Row & (RunSlots - 1));
}

TORVRowLocks::TSlot* TORVRowLocks::Lookup(int32_t RowNumber) const {
  if (FCount == 0 || RowNumber <= 0) return nullptr;
  const size_t Mask = FSlots.size() - 1;
  for (size_t Index = Home(RowNumber);; Index = (Index + 1) & Mask) {
    TSlot& Slot = const_cast<TSlot&>(FSlots[Index]);
    if (Slot.Row == RowNumber) return &Slot;
    if (Slot.Row == 0) return nullptr;
  }
}

bool TORVRowLocks::Insert(int32_t RowNumber, TORVRowLock* Lock, bool Owned) {
  if (static_cast<size_t>(FCount + 1) * 2 > FSlots.size()) Grow();
  const size_t Mask = FSlots.size() - 1;
  size_t Index = Home(RowNumber);
  // The probe that finds the free slot passes the row's entry on its way
  // if there is one: a shared lock needs no search of its own beforehand.
  for (; FSlots[Index].Row != 0; Index = (Index + 1) & Mask)
    if (FSlots[Index].Row == RowNumber) return false;
  FSlots[Index] = TSlot{RowNumber, Owned, Lock};
  ++FCount;
  // Rows mostly come in ascending order; the order is sorted again only
  // when one does not.
  if (!FOrder.empty() && RowNumber == FOrder.back()) return true;
  if (!FOrder.empty() && RowNumber < FOrder.back()) FOrderSorted = false;
  FOrder.push_back(RowNumber);
  if (FOrder.size() > 2 * static_cast<size_t>(FCount) + kFirstCapacity) DropStaleOrder();
  return true;
}

void TORVRowLocks::Erase(TSlot* Slot) {
  // Backward shift: every entry after the hole that may move into it does,
  // so that a probe never stops early at the hole.
  const size_t Mask = FSlots.size() - 1;
  const int32_t Row = Slot->Row;
  size_t Hole = static_cast<size_t>(Slot - FSlots.data());
  for (size_t Index = (Hole + 1) & Mask; FSlots[Index].Row != 0; Index = (Index + 1) & Mask) {
    const size_t Wanted = Home(FSlots[Index].Row);
    // The entry may fill the hole when its home does not lie in (Hole, Index].
    if (((Index - Wanted) & Mask) >= ((Index - Hole) & Mask)) {
      FSlots[Hole] = FSlots[Index];
      Hole = Index;
    }
  }
  FSlots[Hole] = TSlot{};
  --FCount;
  // A row locked and given back before the next one (a statement's row
  // held while it changes) leaves no stale entry for the order to drop.
  if (!FOrder.empty() && FOrder.back() == Row) FOrder.pop_back();
}

void TORVRowLocks::Grow() {
  std::vector<TSlot> Old = std::move(FSlots);
  FSlots.assign(Old.empty() ? kFirstCapacity : Old.size() * 2, TSlot{});
  const size_t Mask = FSlots.size() - 1;
  for (const TSlot& Slot : Old) {
    if (Slot.Row == 0) continue;
    size_t Index = Home(Slot.Row);
    while (FSlots[Index].Row != 0) Index = (Index + 1) & Mask;
    FSlots[Index] = Slot;
  }
}

void TORVRowLocks::DropStaleOrder() const {
  std::erase_if(FOrder, [this](int32_t RowNumber) { return Lookup(RowNumber) == nullptr; });
}

void TORVRowLocks::SortOrder() const {
  if (FOrderSorted) return;
  DropStaleOrder();
  std::sort(FOrder.begin(), FOrder.end());
  FOrder.erase(std::unique(FOrder.begin(), FOrder.end()), FOrder.end());
  FOrderSorted = true;
}

void TORVRowLocks::Add(TORVBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans) {
  if (RowNumber <= 0 || Lookup(RowNumber) != nullptr) return;
  auto RowLock = std::make_unique<TORVRowLock>(LockOwner, KeepTrans);
  Insert(RowNumber, RowLock.get(), true);
  RowLock.release();
}

void TORVRowLocks::AddRowLock(int32_t RowNumber, TORVRowLock* RowLockToAdd) {
  if (RowNumber <= 0) return;
  Remove(RowNumber);
  Insert(RowNumber, RowLockToAdd, false);
}

void TORVRowLocks::AddShared(int32_t RowNumber, TORVRowLock* Shared) {
  if (RowNumber <= 0) return;
  Insert(RowNumber, Shared, false);
}

void TORVRowLocks::AddSharedAbsent(int32_t RowNumber, TORVRowLock* Shared) {
  if (RowNumber <= 0) return;
  ORV_ASSERT(Lookup(RowNumber) == nullptr);
  Insert(RowNumber, Shared, false);
}

bool TORVRowLocks::Find(int32_t RowNumber) const { return Lookup(RowNumber) != nullptr; }

bool TORVRowLocks::Find(int32_t RowNumber, TORVRowLock*& RowLock) const {
  const TSlot* Slot = Lookup(RowNumber);
  RowLock = Slot != nullptr ? Slot->Lock : nullptr;
  return Slot != nullptr;
}

bool TORVRowLocks::Find(int32_t RowNumber, TORVRowLock*& RowLock, size_t& Place) const {
  const TSlot* Slot = Lookup(RowNumber);
  RowLock = Slot != nullptr ? Slot->Lock : nullptr;
  Place = Slot != nullptr ? static_cast<size_t>(Slot - FSlots.data()) : 0;
  return Slot != nullptr;
}

bool TORVRowLocks::FindNext(int32_t& RowNumber) const {
  TORVRowLock* Ignored = nullptr;
  return FindNext(RowNumber, Ignored);
}

bool TORVRowLocks::FindNext(int32_t& RowNumber, TORVRowLock*& RowLock) const {
  RowLock = nullptr;
  if (FCount == 0) return false;
  SortOrder();
  // Rows removed since the order was sorted are passed over.
  for (auto It = std::upper_bound(FOrder.begin(), FOrder.end(), RowNumber); It != FOrder.end(); ++It) {
    if (const TSlot* Slot = Lookup(*It)) {
      RowNumber = *It;
      RowLock = Slot->Lock;
      return true;
    }
  }
  return false;
}

void TORVRowLocks::GetRows(std::vector<int32_t>& Rows) const {
  Rows.clear();
  if (FCount == 0) return;
  SortOrder();
  Rows.reserve(static_cast<size_t>(FCount));
  for (const int32_t RowNumber : FOrder)
    if (Lookup(RowNumber) != nullptr) Rows.push_back(RowNumber);
}

void TORVRowLocks::Delete(int32_t RowNumber) {
  // The caller takes over a lock the list owned.
  if (TSlot* Slot = Lookup(RowNumber)) Erase(Slot);
}

void TORVRowLocks::Remove(int32_t RowNumber) {
  if (TSlot* Slot = Lookup(RowNumber)) RemoveFound(static_cast<size_t>(Slot - FSlots.data()));
}

void TORVRowLocks::RemoveFound(size_t Place) {
  ORV_ASSERT(Place < FSlots.size() && FSlots[Place].Row != 0);
  TSlot* Slot = &FSlots[Place];
  TORVRowLock* Lock = Slot->Owned ? Slot->Lock : nullptr;
  Erase(Slot);
  delete Lock;
}

void TORVRowLocks::RemoveAll() {
  if (FCount > 0)
    for (TSlot& Slot : FSlots) {
      if (Slot.Row != 0 && Slot.Owned) delete Slot.Lock;
      Slot = TSlot{};
    }
  // A table the locks filled well is kept for the next transaction of the
  // same size, which would otherwise grow it again step by step; one they
  // left mostly empty goes, so that a transaction's thousands of locks
  // leave no table for every later small batch to clear.
  if (FSlots.size() > kKeptCapacity && static_cast<size_t>(FCount) * 8 < FSlots.size()) FSlots.clear();
  FCount = 0;
  FOrder.clear();
  FOrderSorted = true;
}

}  // namespace orv
