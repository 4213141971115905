// The rows that a cursor or a table holds locked, each with the object that
// holds the lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/orvbitmap.h"
#include "core/orvcommon.h"

namespace orv {

class TORVRowLock : public TORVBaseObject {
 public:
  TORVRowLock(TORVBaseObject* Owner, bool KeepTransaction) : FOwner(Owner), FKeepTransaction(KeepTransaction) {}

  TORVBaseObject* GetOwner() const { return FOwner; }
  bool GetKeepTransaction() const { return FKeepTransaction; }
  void SetKeepTransaction(bool Value) { FKeepTransaction = Value; }

  // A batch makes and frees one lock per row: freed locks are kept by the
  // thread for the next ones.
  static void* operator new(std::size_t Size);
  static void operator delete(void* Memory, std::size_t Size) noexcept;

 private:
  TORVBaseObject* FOwner;
  bool FKeepTransaction;
};

// A map from row numbers (1 .. the largest signed 32-bit number) to locks.
// Locks made by Add belong to the list and are freed with their entry (or
// with the list); locks stored by AddRowLock belong to the caller.
class TORVRowLocks : public TORVBaseObject {
 public:
  TORVRowLocks();
  ~TORVRowLocks() override;

  // A row that has an entry keeps it unchanged.
  void Add(TORVBaseObject* LockOwner, int32_t RowNumber, bool KeepTrans);
  void AddRowLock(int32_t RowNumber, TORVRowLock* RowLockToAdd);
  // As Add, with a lock the caller keeps, which many rows may share.
  void AddShared(int32_t RowNumber, TORVRowLock* Shared);
  // As AddShared for a row that Find has just found without an entry: the
  // table is searched once more, to place it, instead of twice.
  void AddSharedAbsent(int32_t RowNumber, TORVRowLock* Shared);
  bool Find(int32_t RowNumber) const;
  bool Find(int32_t RowNumber, TORVRowLock*& RowLock) const;
  // As Find, with the entry's place for RemoveFound: a row found and then
  // given back is searched for once. The place holds until the list next
  // changes.
  bool Find(int32_t RowNumber, TORVRowLock*& RowLock, size_t& Place) const;
  // RowNumber moves to the next row with an entry.
  bool FindNext(int32_t& RowNumber) const;
  bool FindNext(int32_t& RowNumber, TORVRowLock*& RowLock) const;
  // Every row with an entry, ascending, in place of Rows' contents.
  void GetRows(std::vector<int32_t>& Rows) const;
  // Clears the entry; the lock object is not freed.
  void Delete(int32_t RowNumber);
  // Clears the entry and frees a lock that the list owns.
  void Remove(int32_t RowNumber);
  // As Remove, for the entry that Find gave the place of.
  void RemoveFound(size_t Place);
  void RemoveAll();
  int32_t GetCount() const { return FCount; }
  // Never held a row: as a new list stands, with no table of slots.
  bool GetUnused() const { return FCount == 0 && FSlots.empty() && FOrder.empty(); }

 private:
  // An open-addressed table of the rows (linear probing, row 0 marks a
  // free slot), and the rows in ascending order for FindNext, sorted
  // again only after a row came out of order; rows removed since stay in
  // the order until it is sorted or grows twice as long as the table.
  struct TSlot {
    int32_t Row = 0;
    bool Owned = false;
    TORVRowLock* Lock = nullptr;
  };
  size_t Home(int32_t RowNumber) const;
  TSlot* Lookup(int32_t RowNumber) const;
  // False, and the entry unchanged, for a row that has one.
  bool Insert(int32_t RowNumber, TORVRowLock* Lock, bool Owned);
  void Erase(TSlot* Slot);
  void Grow();
  void DropStaleOrder() const;
  void SortOrder() const;

  std::vector<TSlot> FSlots;
  mutable std::vector<int32_t> FOrder;
  mutable bool FOrderSorted = true;
  // The rows held, kept as they change: a batch asks for it after every
  // row.
  int32_t FCount = 0;
};

}  // namespace orv
