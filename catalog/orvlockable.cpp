/*
 * Turns an object's kind, lock type and slot into a byte range and in-process index in a lock
 * file, and keeps the lock record and attributes text of lockable objects. A constant table holds
 * one row per kind and lock-type pair, and a compile-time index leads straight to the row, from
 * which the slot's position is computed. LockSpaceFor feeds the object's virtual kind and slot
 * into that look-up and raises a lock error when the slot is out of range. Lock, Unlock and the
 * transaction count only record state; no file lock is taken here.
 */
#include "catalog/orvlockable.h"

#include <algorithm>
#include <array>
#include <vector>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "core/orvstream.h"
#include "core/orvstrings.h"

namespace orv {

namespace {

// The state bit of each lock type after ltNone, in type order.
TORVLockState StateOf(TORVLockType LockType) { return static_cast<TORVLockState>(LockType - ltShared); }

// Bounds the subtraction in StateOf, so Lock and Unlock leave the state alone for ltNone.
bool HasState(TORVLockType LockType) { return LockType >= ltShared && LockType <= ltTransaction; }

}  // namespace

TORVString LockTypeName(TORVLockType LockType) {
  switch (LockType) {
    case ltShared:
      return u"shared";
    case ltExclusive:
      return u"exclusive";
    case ltRead:
      return u"read";
    case ltWrite:
      return u"write";
    case ltTransaction:
      return u"transaction";
    case ltNone:
      break;
  }
  return u"none";
}

namespace {

// The distance between neighbouring slots equals the 4096-byte range of the shared/exclusive and
// read/write rows, so those slots touch without overlapping. The tables' transaction locks are one
// byte each and step by 1 instead.
constexpr int32_t LockSlotBytes = 4096;

// Both types of a pair name the same bytes. For example, a read or write lock on table slot 2
// starts at 0x1004001 + 0x1000 = 0x1005001, covers 4096 bytes and has index 0x2003 + 1 = 0x2004.
constexpr TORVLockSpaceRow LockSpaceLayout[] = {
    {lkConfiguration, ltRead, ltWrite, 0x1001, 0, 4096, 1, 0},
    {lkConfiguration, ltTransaction, ltTransaction, 0x1000, 0, 1, 0, 0},
    {lkEventLog, ltRead, ltWrite, 0x2002, 0, 4096, 3, 0},
    {lkEventLog, ltTransaction, ltTransaction, 0x2001, 0, 1, 2, 0},
    {lkUser, ltShared, ltExclusive, 0x3002, LockSlotBytes, 4096, 4, 1},
    {lkJob, ltShared, ltExclusive, 0x1003002, LockSlotBytes, 4096, 0x1004, 1},
    {lkStore, ltShared, ltExclusive, 0x2003002, LockSlotBytes, 4096, 0x2004, 1},
    {lkModule, ltShared, ltExclusive, 0x3003002, LockSlotBytes, 4096, 0x3004, 1},
    {lkDatabase, ltShared, ltExclusive, 0x1000, 0, 4096, 0, 0},
    {lkDatabase, ltRead, ltWrite, 0x1004001, 0, 0x1000000, 0x2003, 0},
    {lkDatabase, ltTransaction, ltTransaction, 0x1003001, 0, 4096, 0x1003, 0},
    {lkCatalog, ltRead, ltWrite, 0x2001, 0, 4096, 2, 0},
    {lkCatalog, ltTransaction, ltTransaction, 0x2000, 0, 1, 1, 0},
    {lkTable, ltShared, ltExclusive, 0x3001, LockSlotBytes, 4096, 3, 1},
    {lkTable, ltRead, ltWrite, 0x1004001, LockSlotBytes, 4096, 0x2003, 1},
    {lkTable, ltTransaction, ltTransaction, 0x1003001, 1, 1, 0x1003, 1},
    {lkRoutine, ltShared, ltExclusive, 0x2004001, LockSlotBytes, 4096, 0x3003, 1},
};

// Both counts rely on these being the last enumerators. A layout row for a kind added after
// lkRoutine would index past the array while the constant is being built, which does not compile.
constexpr size_t KindCount = lkRoutine + 1;
constexpr size_t LockTypeCount = ltTransaction + 1;

// The layout's row for each kind and lock type, -1 where the kind takes no
// such lock: every lock and unlock asks, and a walk of the layout to the
// table rows near its end cost as much as the rest of the look-up.
constexpr auto LockSpaceRowOf = [] {
  std::array<std::array<int8_t, LockTypeCount>, KindCount> Rows{};
  for (auto& Kind : Rows) Kind.fill(-1);
  // Walking backwards lets the earliest row win should two rows ever name the same kind and type.
  for (size_t Row = std::size(LockSpaceLayout); Row-- > 0;) {
    const TORVLockSpaceRow& Entry = LockSpaceLayout[Row];
    Rows[Entry.Kind][Entry.First] = static_cast<int8_t>(Row);
    Rows[Entry.Kind][Entry.Second] = static_cast<int8_t>(Row);
  }
  return Rows;
}();

}  // namespace

int32_t LockSlotCount(TORVLockSpaceKind Kind) {
  switch (Kind) {
    case lkUser:
    case lkJob:
    case lkStore:
    case lkTable:
    case lkRoutine:
      return 4096;
    case lkModule:
      return 1024;
    default:
      return 0;
  }
}

// Space is reset first, so a refused slot still leaves {0, 0, -1}. The slot is tested before the
// lock type, so a table with slot 0 is refused even for ltNone. True therefore means only that the
// slot is valid; the caller sees from index -1 that the kind takes no such lock.
bool FindLockSpace(TORVLockSpaceKind Kind, TORVLockType LockType, int32_t Slot, TORVLockSpace& Space) {
  Space = TORVLockSpace{};
  const int32_t Slots = LockSlotCount(Kind);
  if (Slots > 0 && (Slot < 1 || Slot > Slots)) return false;
  if constexpr (ORV_ASSERTIONS_ACTIVE) {
    // Once a process: the layout is a constant.
    static const bool Checked = (CheckLockSpaceLayout(GetLockSpaceLayout()), true);
    (void)Checked;
  }
  if (Kind >= KindCount || LockType >= LockTypeCount) return true;
  const int8_t RowAt = LockSpaceRowOf[Kind][LockType];
  if (RowAt < 0) return true;
  const TORVLockSpaceRow& Row = LockSpaceLayout[RowAt];
  const int32_t Step = Slots > 0 ? Slot - 1 : 0;
  Space = {Row.Offset + Step * Row.OffsetStep, Row.Range, Row.Index + Step * Row.IndexStep};
  return true;
}

std::span<const TORVLockSpaceRow> GetLockSpaceLayout() { return LockSpaceLayout; }

namespace {

// One lock of the layout: a row group at one slot.
struct TLockPlace {
  int64_t Begin;
  int64_t End;
  int32_t Index;
};

// Relies on the enum order: the kinds of the configuration's file come before lkDatabase.
bool InDatabaseFile(TORVLockSpaceKind Kind) { return Kind >= lkDatabase; }

// The database's read/write and transaction rows, which cover the tables'.
bool IsCovering(const TORVLockSpaceRow& Row) { return Row.Kind == lkDatabase && Row.First != ltShared; }

// The place of Row at Slot (1 for kinds without slots).
TLockPlace PlaceOf(const TORVLockSpaceRow& Row, int32_t Slot) {
  // Widened to 64 bits before multiplying, so a layout that runs past the 32-bit range is measured
  // correctly here instead of wrapping.
  const int64_t Begin = Row.Offset + static_cast<int64_t>(Slot - 1) * Row.OffsetStep;
  return {Begin, Begin + Row.Range, Row.Index + (Slot - 1) * Row.IndexStep};
}

}  // namespace

void CheckLockSpaceLayout(std::span<const TORVLockSpaceRow> Layout) {
  // The two files are checked apart because the same offsets and indexes occur in both, such as
  // byte 0x1000 and index 0.
  for (const bool DatabaseFile : {false, true}) {
    std::vector<TLockPlace> Places;
    for (const TORVLockSpaceRow& Row : Layout) {
      if (InDatabaseFile(Row.Kind) != DatabaseFile) continue;
      ORV_ASSERT(Row.Range > 0 && Row.Offset >= 0x1000);
      const int32_t Slots = std::max(1, LockSlotCount(Row.Kind));
      // Steps must be zero exactly for kinds without slots; a slotted row needs at least one
      // nonzero step.
      ORV_ASSERT((Slots == 1) == (Row.OffsetStep == 0 && Row.IndexStep == 0));
      if (IsCovering(Row)) {
        // Every table lock of the same kind lies inside, and under exclusive
        // access the database's index is table slot 1's.
        for (const TORVLockSpaceRow& Table : Layout) {
          if (Table.Kind != lkTable || Table.First != Row.First) continue;
          ORV_ASSERT(PlaceOf(Table, 1).Index == Row.Index);
          ORV_ASSERT(PlaceOf(Table, 1).Begin >= Row.Offset);
          // With the read/write rows, table slot 4096 ends at 0x1004001 + 4096 x 0x1000 =
          // 0x2004001, exactly where the database's range ends. Raising the number of table slots
          // means widening that range and moving the routines.
          ORV_ASSERT(PlaceOf(Table, LockSlotCount(lkTable)).End <= int64_t{Row.Offset} + Row.Range);
        }
        // Covering rows stay out of Places, since they overlap the table rows by design and would
        // fail the tests below.
        continue;
      }
      for (int32_t Slot = 1; Slot <= Slots; ++Slot) Places.push_back(PlaceOf(Row, Slot));
    }
    // Apart from that covering, no two locks of one file share a byte or an
    // in-process index.
    std::sort(Places.begin(), Places.end(), [](const TLockPlace& A, const TLockPlace& B) { return A.Begin < B.Begin; });
    // After sorting, comparing neighbours is enough. End is exclusive, so ranges may touch: the
    // last user slot ends at 0x1003002, where the first job begins.
    for (size_t At = 1; At < Places.size(); ++At) ORV_ASSERT(Places[At - 1].End <= Places[At].Begin);
    std::vector<int32_t> Indexes;
    for (const TLockPlace& Place : Places) Indexes.push_back(Place.Index);
    std::sort(Indexes.begin(), Indexes.end());
    ORV_ASSERT(std::adjacent_find(Indexes.begin(), Indexes.end()) == Indexes.end());
    // Negative indexes are ruled out because -1 stands for no lock.
    ORV_ASSERT(Indexes.empty() || Indexes.front() >= 0);
  }
}

TORVLockSpace TORVLockableConfigObject::LockSpaceFor(TORVLockType LockType) {
  TORVLockSpace Space;
  // LockError throws here, but it is virtual: an override that returned would hand the caller the
  // empty {0, 0, -1}.
  if (!FindLockSpace(GetLockSpaceKind(), LockType, GetLockSlot(), Space)) LockError(LockType);
  return Space;
}

int32_t TORVLockableConfigObject::GetLockSpaceOffset(TORVLockType LockType) { return LockSpaceFor(LockType).Offset; }

int32_t TORVLockableConfigObject::GetLockSpaceRange(TORVLockType LockType) { return LockSpaceFor(LockType).Range; }

int32_t TORVLockableConfigObject::GetLockIndex(TORVLockType LockType) { return LockSpaceFor(LockType).Index; }

void TORVLockableConfigObject::SetAttributes(const TORVString& Value) {
  if (Value == FAttributes) return;
  FAttributes = Value;
  SetModified(true);
}

// Copies the attributes directly, without SetAttributes' modified mark. The lock state and
// transaction count are not copied, as they describe what is held on this object.
void TORVLockableConfigObject::Assign(TORVConfigObject* FromObject, bool CopyReferences) {
  TORVConfigObject::Assign(FromObject, CopyReferences);
  if (auto* From = dynamic_cast<TORVLockableConfigObject*>(FromObject)) FAttributes = From->FAttributes;
}

bool TORVLockableConfigObject::Compare(TORVConfigObject* ObjectToCompare, bool CompareID) {
  if (!TORVConfigObject::Compare(ObjectToCompare, CompareID)) return false;
  auto* Other = dynamic_cast<TORVLockableConfigObject*>(ObjectToCompare);
  // An object that is not lockable has no attributes to differ, so the base comparison decides.
  return Other == nullptr || SameString(FAttributes, Other->FAttributes);
}

void TORVLockableConfigObject::Save(TORVMemoryStream& Stream, bool CRCOnly) {
  TORVConfigObject::Save(Stream, CRCOnly);
  // The checksum form omits the attributes, so changing them leaves that form unaffected.
  if (GetUseAttributes() && !CRCOnly) Stream.WriteString(FAttributes);
}

void TORVLockableConfigObject::Load(TORVMemoryStream& Stream) {
  TORVConfigObject::Load(Stream);
  // Cleared first, so loading an older stream into a used object does not keep its former text.
  FAttributes.clear();
  if (GetUseAttributes() && GetConfigVersion() >= AttributesVersion) Stream.ReadString(FAttributes);
}

int32_t TORVLockableConfigObject::GetMemorySize() { return TORVConfigObject::GetMemorySize() + StringSize(FAttributes); }

int32_t TORVLockableConfigObject::GetLockTimeout(TORVLockType LockType) {
  switch (LockType) {
    case ltShared:
    case ltExclusive:
      // One second for shared and exclusive requests, against ninety for read, write and
      // transaction.
      return 1000;
    case ltRead:
    case ltWrite:
    case ltTransaction:
      return 90000;
    case ltNone:
      break;
  }
  return 0;
}

void TORVLockableConfigObject::Lock(TORVLockType LockType) {
  // The state is a set, not a count: locking twice with one type is undone by a single Unlock.
  // Nested transaction locks are counted separately, and the caller must keep that count in step.
  if (HasState(LockType)) FLockState.Include(StateOf(LockType));
}

void TORVLockableConfigObject::Unlock(TORVLockType LockType) {
  if (HasState(LockType)) FLockState.Exclude(StateOf(LockType));
}

void TORVLockableConfigObject::RaiseLockingError(const TORVErrorDef& InParent, const TORVErrorDef& Alone,
                                                 TORVLockType LockType) {
  throw NamedError(InParent, Alone, GetName(), {LockTypeName(LockType)});
}

void TORVLockableConfigObject::LockError(TORVLockType LockType) {
  RaiseLockingError(ORV_LOCK_IN_ERROR, ORV_LOCK_ERROR, LockType);
}

void TORVLockableConfigObject::UnlockError(TORVLockType LockType) {
  RaiseLockingError(ORV_UNLOCK_IN_ERROR, ORV_UNLOCK_ERROR, LockType);
}

void TORVLockableConfigObject::IncTransactionLockCount() { ++FTransactionLockCount; }

void TORVLockableConfigObject::DecTransactionLockCount() {
  // Stops at zero, so one surplus decrement does not swallow the next increment: from 0, Dec then
  // Inc gives 1.
  if (FTransactionLockCount > 0) --FTransactionLockCount;
}

}  // namespace orv
