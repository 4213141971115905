// A table's rows file: one fixed-size slot per row behind a reserved
// header area. A row's number is its slot number, which index entries, row
// locks and bookmarks keep for as long as the row lives; deleted slots stay
// in place on a free chain that inserts take from.
//
// An insert (TORVRowsetNavigator::Insert) takes its slot from
// GetNextFreeRow: the head of the free chain (the most recently deleted
// row), else a new slot at the end. The slot is a TORVRowsetRow, a buffer
// held from the cache until PutRow; row values bound to it write the
// values into its bytes in place, and the header's row count, last row ID,
// last version and identity values move on in memory until the write. A
// read copies the row into the navigator's private working row and gives
// the cached one back at once. Every deleted slot is on the free chain
// once, and nothing else is. Row locks lie above byte 128,000,000,000, so
// a locked file stays below that size.
//
// Rows lie in memory by number (TORVRowSlabs): the rows of one map page
// share a block with a slot per number, so that a walk in file order reads
// memory in order however the rows were cached (point reads in random
// order otherwise scatter them over the heap). A spare lying in the slot
// of the number read is the one taken; the blocks hold no more slots than
// the cache may hold rows, and rows beyond that are allocated alone. A new
// row at the file's end takes the last spare as it lies, in another
// number's slot, instead of a new slot and a freed spare: the spare goes
// back to its slot's number when the file reopens. A full cache still
// hands its evicted row to the number read: a walk over a table larger than
// the cache gains nothing from placing rows it evicts again soon, and
// freeing and placing a row at each step cost such a walk about 15 %.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "catalog/orvrowvalues.h"
#include "core/orvcommon.h"
#include "core/orvmath.h"
#include "core/orvnavigator.h"
#include "storage/orvtablefile.h"

namespace orv {

class TORVRowsetManager;
class TORVRowSlabs;
struct TORVRowSlab;

// Row slot layout: NextNumber (4, the free-chain link of a deleted row),
// Status (1), Version (4), UpdateCounter (4), InternalCounter (4), then the
// row values, whose first column is the row ID (presence flag at 17, the
// Int32 at 18).
class TORVRowsetRow : public TORVTableFileBuffer {
 public:
  static constexpr uint8_t StatusLive = 0;
  static constexpr uint8_t StatusDeleted = 1;
  // A deleted slot just taken from the free chain for reuse; never on disk.
  static constexpr uint8_t StatusReused = 4;
  static constexpr int32_t RowHeaderBytes = 17;
  static constexpr int32_t RowIDOffset = 18;

  explicit TORVRowsetRow(TORVRowsetManager* Owner);
  // A row and its Size bytes in one allocation: a walk over cached rows
  // then touches one region per row, not two placed apart by the heap.
  static std::unique_ptr<TORVRowsetRow> Create(TORVRowsetManager* Owner, int32_t Size);
  // Every row carries a small head in front of it that says whether it
  // lives in a slot of a TORVRowSlabs block or in an allocation of its
  // own, so that one delete frees each kind the right way.
  static void* operator new(size_t Size);
  static void operator delete(void* Row);
  // Whether the row lives in a block slot (TORVRowSlabs::Place).
  bool GetPlaced() const;

  int32_t GetHeaderSize() override { return RowHeaderBytes; }
  void Initialize() override;
  bool Recycle() override;
  void Rebind(TORVTableFileManager& Owner) override;
  void Save(TORVMemoryStream& Stream) override;
  void Load(TORVMemoryStream& Stream) override;
  void Assign(const TORVTableFileBuffer& FromBuffer) override;
  bool Compare(const TORVTableFileBuffer& BufferToCompare) const override;

  void IncVersion();
  // Inline, as SetVersion and SetRowID: every row a built result appends
  // is stamped through them.
  void IncUpdateCounter() {
    WrapIncInteger(FUpdateCounter, 1);
    FModified = true;
  }

  TORVRowsetManager* GetRowsetManager() const { return FRowsetManager; }
  uint8_t GetStatus() const { return FStatus; }
  void SetStatus(uint8_t Value);
  int32_t GetVersion() const { return FVersion; }
  void SetVersion(int32_t Value) {
    if (Value == FVersion) return;
    FVersion = Value;
    FModified = true;
  }
  int32_t GetUpdateCounter() const { return FUpdateCounter; }
  void SetUpdateCounter(int32_t Value);
  int32_t GetInternalCounter() const { return FInternalCounter; }
  void SetInternalCounter(int32_t Value);
  int32_t GetRowID() const;
  void SetRowID(int32_t Value) {
    uint8_t* Bytes = FBufferStream->GetMemory();
    Bytes[RowHeaderBytes] = 1;
    std::memcpy(Bytes + RowIDOffset, &Value, sizeof(Value));
    FModified = true;
  }

 private:
  friend class TORVRowSlabs;
  TORVRowsetRow(TORVRowsetManager* Owner, uint8_t* Bytes, int32_t Size, bool ZeroBytes = true);

  TORVRowsetManager* FRowsetManager;
  uint8_t FStatus = StatusLive;
  int32_t FVersion = 0;
  int32_t FUpdateCounter = 0;
  int32_t FInternalCounter = 0;
};

// The rows a rows manager's cache makes, placed by row number: rows
// PageSize apart in number share a block of PageSize slots, one per
// number, taken when the first of them is cached and freed when the last
// of them goes. A walk in file order then reads memory in order whatever
// order point reads cached the rows in, where rows each allocated alone
// lay wherever the heap had room and every step of such a walk waited on
// memory.
//
// Invariants: the blocks are listed by page in a map (TORVRowSlabMap),
// each under its page exactly while it lives; a block's Live count is the
// number of its used slots, each holding one live row, and a block with
// none is freed at once. A row in a block keeps the block alive, however
// long it outlives the cache that made it (a detached row, a spare handed
// to the next opening), and the block keeps its map: a registry that goes
// leaves its map to its blocks (orphaned), which free it with the last of
// them, unless the next opening of the file adopts it with the spare rows
// lying in its blocks. Slots is PageSize for each listed block. Used by
// one thread at a time, as the managers of one table are.
struct TORVRowSlabMap;
class TORVRowSlabs {
 public:
  static constexpr int32_t PageBits = TORVBufferMap<TORVTableFileBuffer>::PageBits;
  static constexpr int32_t PageSize = 1 << PageBits;

  TORVRowSlabs() = default;
  ~TORVRowSlabs();
  TORVRowSlabs(const TORVRowSlabs&) = delete;
  TORVRowSlabs& operator=(const TORVRowSlabs&) = delete;

  // A new row of Size bytes for number Number in its block's slot; nil
  // when that slot is taken, its block holds rows of another size, or a
  // new block would take the registry past SlotBudget slots (rounded up
  // to one block), so that rows scattered over a large file cannot make
  // the blocks hold many times what the cache counts. Without ZeroBytes
  // the bytes are left as they are, for a read that overwrites them all.
  std::unique_ptr<TORVRowsetRow> Place(TORVRowsetManager* Owner, int32_t Number, int32_t Size, int64_t SlotBudget,
                                       bool ZeroBytes);
  // The row in number Number's slot (of any number now), or nil when the
  // slot is free or its block holds rows of another size than Size.
  TORVRowsetRow* Occupant(int32_t Number, int32_t Size) const;
  // Takes over the blocks Spare lies in, with their map, when their
  // registry is gone and this one holds none: the spares a closed opening
  // left then still lie in their numbers' slots for this one.
  void Adopt(const TORVRowsetRow& Spare);
  // Slots of the blocks held, used or not, and the blocks.
  int64_t GetSlotCount() const;
  int32_t GetBlockCount() const;
  // Used slots of every block held.
  int64_t GetLiveCount() const;

 private:
  // Made with the first block.
  TORVRowSlabMap* FMap = nullptr;
};

// Header after the common part: RowCount, LastRowID, LastVersion (Int32),
// Status (Byte), Updated (Int64 timestamp), then one Int32 last value per
// column (the identity counter of identity columns, the seed elsewhere).
//
// Free chain: NextFreeNumber names the most recently deleted slot; each
// deleted slot (status 1) names the one deleted before it in NextNumber,
// and the last one 0. Every slot on the chain is deleted and every deleted
// slot is on it, once; Verify finds and mends chains that break this.
class TORVRowsetManager : public TORVTableFileManager {
 public:
  static constexpr int32_t AvailableHeaderBytes = 16384;
  static constexpr int32_t SystemAvailableHeaderBytes = 1024;
  static constexpr int32_t MinRowBufferCount = 64;
  static constexpr int32_t ReadAheadRowCount = 64;

  explicit TORVRowsetManager(TORVTableFileOwner* Owner);

  const TORVString& GetFileExtension() override;
  TORVString GetBufferName() override { return u"row"; }
  std::unique_ptr<TORVTableFileBuffer> CreateBuffer() override;
  std::unique_ptr<TORVTableFileBuffer> CreateBufferAt(int32_t Number, bool ZeroBytes) override;
  TORVTableFileBuffer* BufferPlacedAt(int32_t Number) override;
  void AdoptedSpares(TORVTableFileBuffer& First) override;
  const TORVRowSlabs& GetSlabs() const { return FSlabs; }
  int32_t GetBufferSize() override;
  int32_t GetBufferStreamSize() override { return GetBufferSize(); }
  int32_t GetAvailableHeaderSize() override;
  int32_t GetActualHeaderSize() override;
  int32_t CalculateMaxBufferCount() override;
  int32_t CalculateMaxReadAheadBufferCount() override { return ReadAheadRowCount; }
  // Row locks live at MaximumLockedFileSize + row number, so the file may
  // not grow past that size.
  void CheckMaxBuffers() override;
  void Initialize() override;
  void ReadHeader() override;
  void WriteHeader(bool IncUpdateCounter) override;
  void CopyHeader(TORVTableFileManager& Source) override;
  // Row versions keep rising across an empty.
  void Empty() override;
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

  std::unique_ptr<TORVRowsetRow> CreateNewRow();
  // Held until PutRow. A nil result with FoundChanges set: another session
  // changed the table and the caller repositions.
  TORVRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction, int32_t ReadAheadRows,
                        bool& FoundChanges);
  // Never nil: restarts the read while other sessions keep changing the
  // table, and raises when it does not settle.
  TORVRowsetRow* GetRow(int32_t RowNumber, bool ReadAhead = false, int32_t Direction = 0,
                        int32_t ReadAheadRows = 0);
  // The first free slot, else a new one at the end; initialized, status 4
  // when it was deleted.
  TORVRowsetRow* GetNextFreeRow();
  // Pushes a deleted row onto the free chain.
  void SetNextFreeRow(TORVRowsetRow& FreeRow);
  void PutRow(TORVRowsetRow* Row);
  // Whether the cache holds row RowNumber: GetRow then reads nothing.
  bool HoldsRow(int32_t RowNumber) const { return FindBuffer(RowNumber) != nullptr; }
  // A walk's hint, which reads and changes nothing: the processor fetches
  // the bytes of row RowNumber and the cache's record of the row after it,
  // where the cache holds them. A row the blocks had no room for is an
  // allocation of its own, scattered in memory, so the step to it
  // otherwise waits on memory twice (the record, then the bytes).
  void PrefetchAhead(int32_t RowNumber) const {
    if (const TORVTableFileBuffer* Next = FindBuffer(RowNumber)) {
      const TORVMemoryStream& Stream = Next->GetBufferStream();
      const uint8_t* Bytes = Stream.GetMemory();
      const int64_t Size = std::min<int64_t>(Stream.GetSize(), 256);
      for (int64_t At = 0; Bytes != nullptr && At < Size; At += 64) __builtin_prefetch(Bytes + At);
    }
    if (const TORVTableFileBuffer* After = FindBuffer(RowNumber + 1)) __builtin_prefetch(After);
  }

  // Hand-outs: the next row ID, version or identity value, wrapping after
  // MaxInt to 1. They change the header in memory only; the insert that
  // uses them marks it.
  int32_t GetLastRowID() { return WrapIncInteger(FLastRowID, 1); }
  int32_t GetLastVersion() { return WrapIncInteger(FLastVersion, 1); }
  int32_t GetLastValue(int32_t Index);
  void SetLastValue(int32_t Index, int32_t Value);
  int32_t GetLastValueAt(int32_t Index) const;

  int32_t GetRowCount() const { return FRowCount; }
  void SetRowCount(int32_t Value) {
    FRowCount = Value;
    FModified = true;
  }
  void IncRowCount() { SetRowCount(FRowCount + 1); }
  void DecRowCount() { SetRowCount(FRowCount - 1); }
  int32_t GetLastRowIDValue() const { return FLastRowID; }
  void SetLastRowID(int32_t Value);
  int32_t GetLastVersionValue() const { return FLastVersion; }
  void SetLastVersion(int32_t Value);
  uint8_t GetStatus() const { return FStatus; }
  void SetStatus(uint8_t Value);
  int64_t GetUpdated() const { return FUpdated; }

  // One attempt; True when the lock was taken (released).
  bool LockRow(int32_t RowNumber);
  bool UnlockRow(int32_t RowNumber);
  // UnlockRow for each of RowNumbers (in rising order), in as few system
  // calls as the file's other locks allow; False when any of them was not
  // locked.
  bool UnlockRows(const std::vector<int32_t>& RowNumbers);

 private:
  int32_t ColumnCount() const;
  int64_t RowLockOffset(int32_t RowNumber) const;
  // The version a verify repair gives a live row whose version is invalid.
  int32_t RepairedVersion(TORVRowsetRow& Row);

  TORVRowSlabs FSlabs;
  int32_t FRowCount = 0;
  int32_t FLastRowID = 0;
  int32_t FLastVersion = 0;
  uint8_t FStatus = 0;
  int64_t FUpdated = 0;
  std::vector<int32_t> FLastValues;
};

// A row that GetRow or GetNextFreeRow lent, put back however the scope
// ends; a failure to put it back is dropped, so that an error already on
// its way is the one the caller sees.
class TORVHeldRow {
 public:
  TORVHeldRow(TORVRowsetManager& Manager, TORVRowsetRow* Row) : FManager(Manager), FRow(Row) {}
  ~TORVHeldRow() {
    if (FRow != nullptr) WhileUnwinding([this] { FManager.PutRow(FRow); });
  }
  TORVHeldRow(const TORVHeldRow&) = delete;
  TORVHeldRow& operator=(const TORVHeldRow&) = delete;
  TORVRowsetRow& operator*() const { return *FRow; }
  TORVRowsetRow* operator->() const { return FRow; }

 private:
  TORVRowsetManager& FManager;
  TORVRowsetRow* FRow;
};

// Row values over a row slot's bytes; large objects go through the table
// manager with the slot's version.
class TORVRowsetRowValues : public TORVRowValues {
 public:
  TORVRowsetRowValues(TORVRowsetManager* Owner, int32_t CharacterSetToUse);

  void ReadBlobStream(int32_t BlockNumber, TORVMemoryStream& BlobStream, bool Decompress) override;
  void WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                       int32_t BlobCompression, int32_t& CompressedSize) override;
  void Evaluate(TORVExprToken* Tokens, TORVValue& Value) override;

  TORVRowsetRow* GetRow() const { return FRow; }
  // Binds the values to Value's bytes (nil unbinds).
  void SetRow(TORVRowsetRow* Value);
  // Unbinds without the values' Reset, which the next SetRow makes anyway:
  // for a list that nothing reads while it is unbound.
  void ReleaseRow() {
    FRow = nullptr;
    FBufferStream = nullptr;
  }

 private:
  TORVRowsetManager* FRowsetManager;
  TORVRowsetRow* FRow = nullptr;
};

// Movement over the slots in number order. The current row is a private
// copy (FRow), so the cached row is released at once; a deleted slot is
// never a valid position.
class TORVRowsetNavigator : public TORVNavigator {
 public:
  explicit TORVRowsetNavigator(TORVRowsetManager* Owner);
  ~TORVRowsetNavigator() override;

  int32_t GetRowCount() override;
  void ClearActiveRow() override;
  bool RowValid(int32_t RowNumber, int32_t Direction, bool& StopScan) override;
  int32_t GetRowNumber() override;
  int32_t Search(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive, bool& FoundChanges) override;
  bool GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) override;
  void GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) override;
  bool First(bool& FoundChanges) override;
  bool Next(bool& FoundChanges) override;
  bool Prior(bool& FoundChanges) override;
  bool Last(bool& FoundChanges) override;

  // The row ID is already in NewValues; NewVersion was handed out.
  virtual void Insert(int32_t NewVersion, TORVRowValues& NewValues, int32_t& NewNumber, int32_t& NewUpdateCounter);
  virtual void Update(TORVRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter);
  virtual void Delete(TORVRowValues& ExistingValues, int32_t ExistingNumber, int32_t& ExistingUpdateCounter);

  void SetRow(TORVRowsetRow* Value);
  TORVRowsetRow& GetRow() const { return *FRow; }
  TORVRowsetRowValues& GetRowValues() const { return *FRowValues; }

 protected:
  // Next's step. PlainValidity is a derived navigator's promise that its
  // RowValid, for a row of the file, answers what this class's does (no
  // filter narrows the walk): the row a step lands on is then checked in
  // hand, where every step of a walk made two calls for it.
  bool StepNext(bool& FoundChanges, bool PlainValidity);

 private:
  // RowValid's answer for this class: the row lies within the file and its
  // slot is not deleted.
  bool FileRowValid(int32_t RowNumber);
  // Reads row Number into the working row; False on FoundChanges.
  bool ReadRow(int32_t Number, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges);
  // The live row Number for a change; raises for a number outside the file
  // or a deleted slot, so that a stale caller cannot corrupt the chain.
  TORVRowsetRow* GetLiveRow(int32_t Number);
  bool EmptyFile();
  TORVRowsetRowValues& SearchRowValues();
  TORVRowsetRowValues& UpdateRowValues();

  TORVRowsetManager* FRowsetManager;
  std::unique_ptr<TORVRowsetRow> FRow;
  std::unique_ptr<TORVRowsetRowValues> FRowValues;
  // Made at first use (nil until then).
  std::unique_ptr<TORVRowsetRowValues> FSearchRowValues;
  std::unique_ptr<TORVRowsetRowValues> FUpdateRowValues;
};

}  // namespace orv
