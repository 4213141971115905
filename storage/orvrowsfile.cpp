/*
 * Keeps a table's rows in numbered, equally sized slots of a file, and finds, changes and checks
 * them there. In memory a row is a buffer placed by its number in a shared block or allocated
 * alone, and a small head in front of it tells deletion which. The manager lends out cached rows
 * through GetRow and takes them back through PutRow, so every borrowed row has to be given back,
 * mostly by a scope guard. Deleted slots form a chain linked through their next numbers, which
 * inserts draw from. The navigator copies the row it stands on into a buffer of its own, while its
 * changes go straight into the borrowed row through values bound to that row's bytes.
 */
#include "storage/orvrowsfile.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <typeinfo>
#include <unordered_set>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvcolumns.h"
#include "core/orvbitmap.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "core/orvmath.h"
#include "core/orvsessionmgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvfilemgr.h"
#include "storage/orvtablefileowner.h"

namespace orv {

namespace {

// Row count, last row ID and last version at 4 bytes each, the status at 1 and the time stamp at
// 8: 12 + 1 + 8 = 21. WriteHeader and ReadHeader move the same fields, so a new field has to
// change all three places.
constexpr int32_t RowsHeaderFieldsSize = 21;

// Copies the bytes because the address need not be aligned for an integer: an identity value
// starts one byte after its column's offset.
int32_t ReadInt32At(const uint8_t* Bytes) {
  int32_t Value = 0;
  std::memcpy(&Value, Bytes, sizeof(Value));
  return Value;
}

// Releases a held row however the scope is left.
class TRowHold {
 public:
  // Takes over a hold the caller already has; a null row is accepted and releases nothing.
  TRowHold(TORVRowsetManager& Manager, TORVRowsetRow* Row) : FManager(Manager), FRow(Row) {}
  ~TRowHold() {
    if (FRow != nullptr) FManager.PutRow(FRow);
  }
  // A copy would put the same row back twice.
  TRowHold(const TRowHold&) = delete;
  TRowHold& operator=(const TRowHold&) = delete;

 private:
  TORVRowsetManager& FManager;
  TORVRowsetRow* FRow;
};

}  // namespace

// -------------------------------------------------------------- row blocks

namespace {

constexpr size_t RowAlign = alignof(std::max_align_t);
// Rounds up to a multiple of the alignment. With an alignment of 16, a size of 1 gives 16, 16
// stays 16 and 17 gives 32.
constexpr size_t RoundToAlign(size_t Size) { return (Size + RowAlign - 1) / RowAlign * RowAlign; }

// In front of every row: the block it lives in (nil for a row allocated
// alone, which the head starts) and its slot there.
struct TRowHead {
  TORVRowSlab* Slab;
  int32_t Slot;
};
// Rounded so that the row object right behind the head is aligned, given that the block itself is.
constexpr size_t RowHeadBytes = RoundToAlign(sizeof(TRowHead));
// From a row's head to its bytes.
constexpr size_t RowBytesOffset = RowHeadBytes + RoundToAlign(sizeof(TORVRowsetRow));

// Row must be the address of a row made with a head, by operator new, Create or Place; for any
// other address the bytes in front of it mean nothing.
uint8_t* HeadOf(const void* Row) { return static_cast<uint8_t*>(const_cast<void*>(Row)) - RowHeadBytes; }

TRowHead ReadHead(const void* Row) {
  TRowHead Head;
  std::memcpy(&Head, HeadOf(Row), sizeof(Head));
  return Head;
}

// The head is written before the row is constructed and lies outside the object, so it can still
// be read once the row's destructor has run.
void WriteHead(uint8_t* At, TORVRowSlab* Slab, int32_t Slot) {
  const TRowHead Head{Slab, Slot};
  std::memcpy(At, &Head, sizeof(Head));
}

// A free slot is out of bounds to AddressSanitizer, so that a row used
// after it left its block is caught although the block lives on.
void PoisonSlot([[maybe_unused]] uint8_t* Slot, [[maybe_unused]] size_t Size) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_poison_memory_region(Slot, Size);
#endif
}

// Has to run before the first write into a slot, which is the head that Place puts there.
void UnpoisonSlot([[maybe_unused]] uint8_t* Slot, [[maybe_unused]] size_t Size) {
#if defined(__SANITIZE_ADDRESS__)
  __asan_unpoison_memory_region(Slot, Size);
#endif
}

}  // namespace

// One block of TORVRowSlabs: this header, then PageSize slots of Stride
// bytes (a row's head, the row, its Size bytes), slot i for row number
// Page x PageSize + i.
struct TORVRowSlab {
  // Stays valid after the registry is gone, since the registry leaves the map alive while blocks
  // exist.
  TORVRowSlabMap* Owner;
  int32_t Page;
  // Data bytes per row. A row of any other size is not placed in this block nor looked up in it.
  int32_t Size;
  size_t Stride;
  // The number of bits set in Used; the block is freed when it falls back to 0.
  int32_t Live;
  // One bit per slot in words of 64: slot 70 is bit 6 of word 1.
  std::array<uint64_t, TORVRowSlabs::PageSize / 64> Used;

  static constexpr size_t HeaderBytes() { return RoundToAlign(sizeof(TORVRowSlab)); }
  uint8_t* Slot(int32_t Index) {
    // Header and slots share one allocation, so a slot's address follows from the block's own
    // address.
    return reinterpret_cast<uint8_t*>(this) + HeaderBytes() + static_cast<size_t>(Index) * Stride;
  }
  bool IsUsed(int32_t Index) const { return (Used[static_cast<size_t>(Index) / 64] >> (Index % 64)) & 1U; }
  void SetUsed(int32_t Index, bool Value) {
    const uint64_t Bit = uint64_t{1} << (Index % 64);
    if (Value)
      Used[static_cast<size_t>(Index) / 64] |= Bit;
    else
      Used[static_cast<size_t>(Index) / 64] &= ~Bit;
  }
  // The row in slot Index is gone: the slot is free, and the block with it
  // when it was the last.
  void Release(int32_t Index);
};

// Allocated apart from its registry because placed rows can outlive the registry, and their
// release still needs the map.
struct TORVRowSlabMap {
  // Indexed by page and null where a page has no block; it grows to the highest page used.
  std::vector<TORVRowSlab*> ByPage;
  // Room rather than use: a block counts PageSize slots here however few of them hold rows.
  int64_t Slots = 0;
  int32_t Blocks = 0;
  // Its registry is gone: the last block frees it.
  bool Orphaned = false;

  TORVRowSlab* Find(size_t Page) const { return Page < ByPage.size() ? ByPage[Page] : nullptr; }
  // Takes the block out of the counts and the table without freeing it; the caller frees the
  // memory afterwards. Throws when the map holds another block, or none, for that page.
  void Forget(TORVRowSlab* Slab) {
    const size_t Page = static_cast<size_t>(Slab->Page);
    if (Find(Page) != Slab) throw std::logic_error("row block missing from its map");
    ByPage[Page] = nullptr;
    Slots -= TORVRowSlabs::PageSize;
    --Blocks;
  }
};

// Reached from the row's operator delete, so the row object is already destroyed and just its slot
// is left to give back.
void TORVRowSlab::Release(int32_t Index) {
  SetUsed(Index, false);
  PoisonSlot(Slot(Index), Stride);
  if (--Live > 0) return;
  // Read before the block is freed, because Owner is part of the block.
  TORVRowSlabMap* Map = Owner;
  Map->Forget(this);
  ::operator delete(this);
  if (Map->Orphaned && Map->Blocks == 0) delete Map;
}

// Rows still living in blocks keep the map in use. It is then marked orphaned, and the release of
// the last such row frees it, unless Adopt takes it over first.
TORVRowSlabs::~TORVRowSlabs() {
  if (FMap == nullptr) return;
  if (FMap->Blocks == 0)
    delete FMap;
  else
    FMap->Orphaned = true;
}

// Constructs row Number in the slot that belongs to it, making the page's block when there is
// none. Returns null when the number or size is out of range, the block was made for another size,
// the slot is taken or the budget is used up, so the caller must be ready to do without a placed
// row.
std::unique_ptr<TORVRowsetRow> TORVRowSlabs::Place(TORVRowsetManager* Owner, int32_t Number, int32_t Size,
                                                   int64_t SlotBudget, bool ZeroBytes) {
  if (Number <= 0 || Size < 0) return nullptr;
  if (FMap == nullptr) FMap = new TORVRowSlabMap;
  // Page and slot are the high and low bits of the number, which needs PageSize to be the power of
  // two given by PageBits. With 256 slots to a page, row 1000 would be slot 232 of page 3, as 3 x
  // 256 + 232 = 1000. Slot 0 of page 0 stays empty, since row numbers start at 1.
  const size_t Page = static_cast<size_t>(Number) >> PageBits;
  const int32_t Index = Number & (PageSize - 1);
  TORVRowSlab* Slab = FMap->Find(Page);
  bool Made = false;
  if (Slab != nullptr) {
    if (Slab->Size != Size || Slab->IsUsed(Index)) return nullptr;
  } else {
    // The budget counts as one page at least, so a first block can be made under any budget. With
    // 256 slots to a page and a budget of 100, the first block passes (256 against 256) and a
    // second is refused (512 against 256).
    if (FMap->Slots + PageSize > std::max<int64_t>(SlotBudget, PageSize)) return nullptr;
    const size_t Stride = RoundToAlign(RowBytesOffset + static_cast<size_t>(Size));
    void* Memory = ::operator new(TORVRowSlab::HeaderBytes() + PageSize * Stride);
    Slab = ::new (Memory) TORVRowSlab{FMap, static_cast<int32_t>(Page), Size, Stride, 0, {}};
    // The slots start out of bounds; one becomes usable when a row is placed in it.
    for (int32_t Each = 0; Each < PageSize; ++Each) PoisonSlot(Slab->Slot(Each), Stride);
    if (Page >= FMap->ByPage.size()) FMap->ByPage.resize(Page + 1, nullptr);
    FMap->ByPage[Page] = Slab;
    FMap->Slots += PageSize;
    ++FMap->Blocks;
    Made = true;
  }
  uint8_t* At = Slab->Slot(Index);
  UnpoisonSlot(At, Slab->Stride);
  WriteHead(At, Slab, Index);
  TORVRowsetRow* Row = nullptr;
  // The slot is not marked used yet, so a failing constructor leaves just the poisoning to restore
  // and, if this call made the block, the block to remove. An older block stays, because it still
  // holds other rows.
  try {
    Row = ::new (At + RowHeadBytes) TORVRowsetRow(Owner, At + RowBytesOffset, Size, ZeroBytes);
  } catch (...) {
    PoisonSlot(At, Slab->Stride);
    if (Made) {
      FMap->Forget(Slab);
      ::operator delete(Slab);
    }
    throw;
  }
  // Marked after the constructor has succeeded, so the bit and the count stand for a finished row.
  Slab->SetUsed(Index, true);
  ++Slab->Live;
  // Deleting through this pointer goes to TORVRowsetRow::operator delete, which finds the slot
  // again by the head.
  return std::unique_ptr<TORVRowsetRow>(Row);
}

// Looks up the row without making anything. The used bit is tested first because a free slot holds
// no object.
TORVRowsetRow* TORVRowSlabs::Occupant(int32_t Number, int32_t Size) const {
  if (Number <= 0 || FMap == nullptr) return nullptr;
  TORVRowSlab* Slab = FMap->Find(static_cast<size_t>(Number) >> PageBits);
  const int32_t Index = Number & (PageSize - 1);
  if (Slab == nullptr || Slab->Size != Size || !Slab->IsUsed(Index)) return nullptr;
  return std::launder(reinterpret_cast<TORVRowsetRow*>(Slab->Slot(Index) + RowHeadBytes));
}

// Takes over the map of a registry that is gone, reached through a spare row that still lives in
// one of its blocks, so that the free slots there can be filled again. Does nothing while this
// registry has blocks of its own or when the spare was allocated alone.
void TORVRowSlabs::Adopt(const TORVRowsetRow& Spare) {
  if (FMap != nullptr && FMap->Blocks > 0) return;
  const TRowHead Head = ReadHead(&Spare);
  if (Head.Slab == nullptr || !Head.Slab->Owner->Orphaned) return;
  // This registry's own map has no blocks at this point, or is null, so no row refers to it.
  delete FMap;
  FMap = Head.Slab->Owner;
  // Without this, releasing the last row would delete the map while this registry still points at
  // it.
  FMap->Orphaned = false;
}

int64_t TORVRowSlabs::GetSlotCount() const { return FMap != nullptr ? FMap->Slots : 0; }

int32_t TORVRowSlabs::GetBlockCount() const { return FMap != nullptr ? FMap->Blocks : 0; }

// Adds up the blocks on every call, so the cost grows with the number of pages.
int64_t TORVRowSlabs::GetLiveCount() const {
  int64_t Live = 0;
  if (FMap != nullptr)
    for (const TORVRowSlab* Slab : FMap->ByPage)
      if (Slab != nullptr) Live += Slab->Live;
  return Live;
}

// ------------------------------------------------------------ TORVRowsetRow

TORVRowsetRow::TORVRowsetRow(TORVRowsetManager* Owner) : TORVTableFileBuffer(Owner), FRowsetManager(Owner) {}

// Builds the row over bytes that belong to its slot or block. They must live as long as the row,
// which Create and Place ensure by putting both into the same allocation.
TORVRowsetRow::TORVRowsetRow(TORVRowsetManager* Owner, uint8_t* Bytes, int32_t Size, bool ZeroBytes)
    : TORVTableFileBuffer(Owner, Bytes, Size, ZeroBytes), FRowsetManager(Owner) {}

// A row made by a plain new gets a head too, with no block in it, because operator delete reads a
// head in front of every row.
void* TORVRowsetRow::operator new(size_t Size) {
  uint8_t* Block = static_cast<uint8_t*>(::operator new(RowHeadBytes + Size));
  WriteHead(Block, nullptr, 0);
  return Block + RowHeadBytes;
}

// The destructor has run by now, so the decision rests on the head alone: without a block the
// memory is freed from the head on, otherwise the slot goes back to its block.
void TORVRowsetRow::operator delete(void* Row) {
  if (Row == nullptr) return;
  const TRowHead Head = ReadHead(Row);
  if (Head.Slab == nullptr)
    ::operator delete(HeadOf(Row));
  else
    Head.Slab->Release(Head.Slot);
}

bool TORVRowsetRow::GetPlaced() const { return ReadHead(this).Slab != nullptr; }

// Head, row and data bytes come from one allocation, freed as a whole through the head. A negative
// size reserves no data bytes.
std::unique_ptr<TORVRowsetRow> TORVRowsetRow::Create(TORVRowsetManager* Owner, int32_t Size) {
  uint8_t* Block = static_cast<uint8_t*>(::operator new(RowBytesOffset + static_cast<size_t>(std::max(Size, 0))));
  WriteHead(Block, nullptr, 0);
  TORVRowsetRow* Row = nullptr;
  // Placement new releases no memory when the constructor throws, so the block is freed here.
  try {
    Row = ::new (Block + RowHeadBytes) TORVRowsetRow(Owner, Block + RowBytesOffset, Size);
  } catch (...) {
    ::operator delete(Block);
    throw;
  }
  return std::unique_ptr<TORVRowsetRow>(Row);
}

// A deleted row becomes reused instead of live: Insert reads that status to learn that the slot
// still names the old row's large objects. Any other status becomes live.
void TORVRowsetRow::Initialize() {
  TORVTableFileBuffer::Initialize();
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  FStatus = FStatus == StatusDeleted ? StatusReused : StatusLive;
}

// Unlike Initialize, forgets a deleted status as well, so nothing of the former row leads to its
// large objects being taken over.
bool TORVRowsetRow::Recycle() {
  RecycleBase();
  FStatus = StatusLive;
  FVersion = 0;
  FUpdateCounter = 0;
  FInternalCounter = 0;
  return true;
}

// Owner has to be a TORVRowsetManager, since the cast does not check it.
void TORVRowsetRow::Rebind(TORVTableFileManager& Owner) {
  TORVTableFileBuffer::Rebind(Owner);
  FRowsetManager = &static_cast<TORVRowsetManager&>(Owner);
}

// The header is 17 bytes: next number at 0, status at 4, version at 5, update counter at 9 and
// internal counter at 13. Both paths here and both in Load must keep to this layout, since a row
// saved by one path may be loaded by the other.
void TORVRowsetRow::Save(TORVMemoryStream& Stream) {
  // As Load: a row's own plain buffer, already as long as the header,
  // takes it in one write instead of five calls through the stream.
  constexpr int32_t HeaderBytes = 4 + 1 + 4 + 4 + 4;
  // The stream's exact class known, its position moves without a virtual
  // call, and the room is its size less its position (both inline): every
  // row appended to a result saves its header through here.
  const int64_t Position = Stream.GetPosition();
  // A derived stream class fails the type test and goes through the calls, so its overrides still
  // take part. In a stream of 117 bytes, position 100 leaves exactly 17 and is copied directly,
  // while position 101 leaves 16 and is not.
  if (typeid(Stream) == typeid(TORVMemoryStream) && Position >= 0 && Stream.GetSize() - Position >= HeaderBytes) {
    uint8_t* At = Stream.GetMemory() + Position;
    std::memcpy(At, &FNextNumber, 4);
    // Saving leaves the row unmodified, so a change made afterwards has to mark it again.
    FModified = false;
    At[4] = FStatus;
    std::memcpy(At + 5, &FVersion, 4);
    std::memcpy(At + 9, &FUpdateCounter, 4);
    std::memcpy(At + 13, &FInternalCounter, 4);
    Stream.TORVMemoryStream::SetPosition(Position + HeaderBytes);
    return;
  }
  TORVTableFileBuffer::Save(Stream);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
}

void TORVRowsetRow::Load(TORVMemoryStream& Stream) {
  // A row read in takes its header from its own plain buffer: the header
  // in one read instead of five calls through the stream, each checked.
  constexpr int32_t HeaderBytes = 4 + 1 + 4 + 4 + 4;
  // As Save, the room and the move without calls: every row a walk reads
  // is parsed here once.
  const int64_t Position = Stream.GetPosition();
  if (typeid(Stream) == typeid(TORVMemoryStream) && Position >= 0 && Stream.GetSize() - Position >= HeaderBytes) {
    const uint8_t* At = Stream.GetMemory() + Position;
    std::memcpy(&FNextNumber, At, 4);
    // The fields now equal what the stream held, so there is nothing to write back.
    FModified = false;
    FStatus = At[4];
    std::memcpy(&FVersion, At + 5, 4);
    std::memcpy(&FUpdateCounter, At + 9, 4);
    std::memcpy(&FInternalCounter, At + 13, 4);
    Stream.TORVMemoryStream::SetPosition(Position + HeaderBytes);
    return;
  }
  TORVTableFileBuffer::Load(Stream);
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
}

// From a buffer that is not a row, just the common part is taken and this row's status, version
// and counters stay as they were.
void TORVRowsetRow::Assign(const TORVTableFileBuffer& FromBuffer) {
  TORVTableFileBuffer::Assign(FromBuffer);
  const auto* From = ExactFirstCast<const TORVRowsetRow>(&FromBuffer);
  if (From == nullptr) return;
  FStatus = From->FStatus;
  FVersion = From->FVersion;
  FUpdateCounter = From->FUpdateCounter;
  FInternalCounter = From->FInternalCounter;
}

bool TORVRowsetRow::Compare(const TORVTableFileBuffer& BufferToCompare) const {
  const auto* Other = ExactFirstCast<const TORVRowsetRow>(&BufferToCompare);
  return Other != nullptr && TORVTableFileBuffer::Compare(BufferToCompare) && FStatus == Other->FStatus &&
         FVersion == Other->FVersion && FUpdateCounter == Other->FUpdateCounter &&
         FInternalCounter == Other->FInternalCounter;
}

void TORVRowsetRow::IncVersion() {
  WrapIncInteger(FVersion, 1);
  FModified = true;
}

// Like the other setters that compare first, an equal value leaves the row unmodified and so
// causes no write by itself.
void TORVRowsetRow::SetStatus(uint8_t Value) {
  if (Value == FStatus) return;
  FStatus = Value;
  FModified = true;
}

void TORVRowsetRow::SetUpdateCounter(int32_t Value) {
  if (Value == FUpdateCounter) return;
  FUpdateCounter = Value;
  FModified = true;
}

void TORVRowsetRow::SetInternalCounter(int32_t Value) {
  if (Value == FInternalCounter) return;
  FInternalCounter = Value;
  FModified = true;
}

// Reads the ID from its fixed place in the row's bytes, without binding any values, so it is
// current as soon as values have been assigned to the row.
int32_t TORVRowsetRow::GetRowID() const { return ReadInt32At(FBufferStream->GetMemory() + RowIDOffset); }

// -------------------------------------------------------- TORVRowsetManager

TORVRowsetManager::TORVRowsetManager(TORVTableFileOwner* Owner) : TORVTableFileManager(Owner) {}

const TORVString& TORVRowsetManager::GetFileExtension() { return GetSettings().GetRowExtension(); }

std::unique_ptr<TORVTableFileBuffer> TORVRowsetManager::CreateBuffer() {
  return TORVRowsetRow::Create(this, GetBufferStreamSize());
}

// The size is passed along so that a block made for another row size gives no answer.
TORVTableFileBuffer* TORVRowsetManager::BufferPlacedAt(int32_t Number) {
  return FSlabs.Occupant(Number, GetBufferStreamSize());
}

// The spares come as common buffers; one of another class has no head to read and is passed over.
void TORVRowsetManager::AdoptedSpares(TORVTableFileBuffer& First) {
  if (const auto* Spare = dynamic_cast<const TORVRowsetRow*>(&First)) FSlabs.Adopt(*Spare);
}

std::unique_ptr<TORVTableFileBuffer> TORVRowsetManager::CreateBufferAt(int32_t Number, bool ZeroBytes) {
  // The blocks hold no more slots than the cache may hold rows.
  return FSlabs.Place(this, Number, GetBufferStreamSize(), GetMaxBufferCount(), ZeroBytes);
}

// Must be above 0, as CalculateMaxBufferCount divides by it.
int32_t TORVRowsetManager::GetBufferSize() { return FTableManager->GetRowsetRowSize(); }

int32_t TORVRowsetManager::GetAvailableHeaderSize() {
  return FTableManager->GetSystemTable() ? SystemAvailableHeaderBytes : AvailableHeaderBytes;
}

int32_t TORVRowsetManager::ColumnCount() const { return FTableManager->GetColumnCount(); }

// The space WriteHeader fills, rounded up to a multiple of 8. A table of three columns needs 21 +
// 4 x 3 = 33 bytes behind the common header; a sum of 75 becomes 80.
int32_t TORVRowsetManager::GetActualHeaderSize() {
  const int32_t Size = CommonHeaderSize + RowsHeaderFieldsSize + 4 * ColumnCount();
  return (Size + 7) / 8 * 8;
}

int32_t TORVRowsetManager::CalculateMaxBufferCount() {
  // As many rows as fit the memory limit, so a limit of 1,000,000 bytes and rows of 300 give 3333.
  // The minimum keeps the cache usable when rows are wide or the limit is small.
  return std::max(FTableManager->GetMaxRowBufferSize() / GetBufferSize(), MinRowBufferCount);
}

// Row locks are taken on the bytes that start at the maximum locked file size, as RowLockOffset
// shows, so the file with one more row must not reach past that point.
void TORVRowsetManager::CheckMaxBuffers() {
  // One size for both limits: each part of it is a virtual call.
  const int64_t Size = GetSizeWithNextBuffer();
  if (Size > FTableManager->GetFileManager()->GetMaximumLockedFileSize())
    FullError();
  CheckMaxFileSize(Size);
}

void TORVRowsetManager::Initialize() {
  TORVTableFileManager::Initialize();
  FRowCount = 0;
  FLastRowID = 0;
  FLastVersion = 0;
  FStatus = 0;
  // Reading the clock costs more than the rest; the header read that
  // follows an opening's Initialize replaces the stamp.
  if (!FHeaderReadFollows) FUpdated = CurrentTimeStamp(false);
  FLastValues.assign(static_cast<size_t>(ColumnCount()), 0);
  // Every column has an entry, identity or not, so that the column's index can be used directly on
  // the list.
  for (int32_t Index = 0; Index < ColumnCount(); ++Index)
    FLastValues[static_cast<size_t>(Index)] = FTableManager->GetColumnSeedValue(Index);
}

// The base reads the common fields first and leaves the stream at the row fields. The reads must
// keep the order of the writes in WriteHeader, because the fields carry no marks of their own.
void TORVRowsetManager::ReadHeader() {
  TORVTableFileManager::ReadHeader();
  TORVMemoryStream& Stream = FHeaderStream;
  FRowCount = Stream.ReadInteger();
  FLastRowID = Stream.ReadInteger();
  FLastVersion = Stream.ReadInteger();
  FStatus = Stream.ReadByte();
  FUpdated = Stream.ReadLargeInt();
  FLastValues.assign(static_cast<size_t>(ColumnCount()), 0);
  for (int32_t& Value : FLastValues) Value = Stream.ReadInteger();
}

void TORVRowsetManager::WriteHeader(bool IncUpdateCounter) {
  TORVTableFileManager::WriteHeader(IncUpdateCounter);
  FUpdated = CurrentTimeStamp(false);
  TORVMemoryStream& Stream = FHeaderStream;
  Stream.WriteInteger(FRowCount);
  Stream.WriteInteger(FLastRowID);
  Stream.WriteInteger(FLastVersion);
  Stream.WriteByte(FStatus);
  Stream.WriteLargeInt(FUpdated);
  // Brings the list to one value per column, so that the header written has the length
  // GetActualHeaderSize works out; added entries are 0.
  FLastValues.resize(static_cast<size_t>(ColumnCount()), 0);
  for (int32_t Value : FLastValues) Stream.WriteInteger(Value);
}

// Carries over the counters that new rows continue from. The row count is left out, because rows
// inserted into this file are counted as they arrive.
void TORVRowsetManager::CopyHeader(TORVTableFileManager& Source) {
  auto* From = dynamic_cast<TORVRowsetManager*>(&Source);
  if (From == nullptr) return;
  FLastRowID = From->FLastRowID;
  FLastVersion = From->FLastVersion;
  FStatus = From->FStatus;
  // An identity column that was one before keeps counting from where the
  // old table stopped, unless the ALTER restarts it.
  TORVTableFileOwner* OldTable = From->GetTableManager();
  for (int32_t Index = 0; Index < ColumnCount(); ++Index) {
    // Columns may have moved between the two tables. If the old order was ID, Name and the new one
    // is Name, ID, index 1 here takes the old value 0. A position outside the old list means there
    // is nothing to continue.
    const int32_t OldPosition = FTableManager->GetColumnOldPosition(Index);
    if (OldPosition < 0 || OldPosition >= static_cast<int32_t>(From->FLastValues.size())) continue;
    if (!FTableManager->GetColumnIdentity(Index) || !OldTable->GetColumnIdentity(OldPosition) ||
        FTableManager->GetColumnAlterRestartIdentity(Index))
      continue;
    FLastValues[static_cast<size_t>(Index)] = From->FLastValues[static_cast<size_t>(OldPosition)];
  }
  FModified = true;
}

// The last version is carried across the base's reset, so that versions given afterwards go on
// from it instead of starting again.
void TORVRowsetManager::Empty() {
  const int32_t Version = FLastVersion;
  TORVTableFileManager::Empty();
  FLastVersion = Version;
}

// Allocated alone and owned by the caller, outside the cache; the navigator keeps its active row
// in one.
std::unique_ptr<TORVRowsetRow> TORVRowsetManager::CreateNewRow() {
  return TORVRowsetRow::Create(this, GetBufferStreamSize());
}

// May return null, which ReadRow and Search test for before they use the row.
TORVRowsetRow* TORVRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction,
                                         int32_t ReadAheadRows, bool& FoundChanges) {
  return static_cast<TORVRowsetRow*>(GetBuffer(RowNumber, ReadAhead, FoundChanges, ReadAheadRows, Direction));
}

TORVRowsetRow* TORVRowsetManager::GetRow(int32_t RowNumber, bool ReadAhead, int32_t Direction,
                                         int32_t ReadAheadRows) {
  return static_cast<TORVRowsetRow*>(GetSettledBuffer(RowNumber, ReadAhead, ReadAheadRows, Direction));
}

// Returns the slot held, ready to be filled, and the caller must put it back. With the chain 7, 4,
// 0 the first call takes slot 7 and leaves 4 as the head, the second takes 4 and leaves 0, and the
// next takes a slot that was not on the chain.
TORVRowsetRow* TORVRowsetManager::GetNextFreeRow() {
  const bool FromChain = FNextFreeNumber != 0;
  const int32_t Number = GetNextFreeNumber();
  TORVRowsetRow* Row = GetRow(Number);
  if (FromChain) {
    // Only a deleted slot may be on the chain, and its link must stay inside
    // the file: otherwise the insert would overwrite a live row.
    const int32_t Next = Row->GetNextNumber();
    if (Row->GetStatus() != TORVRowsetRow::StatusDeleted || Next < 0 || Next >= FNextNumber || Next == Number) {
      // No guard holds the row here, so it is given back before the error is raised.
      PutRow(Row);
      CorruptError(FormatString(u"Invalid next free %s pointer (%s)", {GetBufferName(), IntToString(Number)}));
    }
    SetNextFreeNumber(Next);
  }
  // Comes after the status check and the reading of the link, because it turns deleted into reused
  // and starts the row afresh.
  Row->Initialize();
  Row->SetModified(true);
  return Row;
}

// Puts the slot at the front of the chain: with 4 as the head, freeing slot 9 links 9 to 4 and
// makes 9 the head. The row must already be marked deleted, or GetNextFreeRow will refuse it.
void TORVRowsetManager::SetNextFreeRow(TORVRowsetRow& FreeRow) {
  // An empty chain is FNextFreeNumber 0, which also ends a chain.
  FreeRow.SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(FreeRow.GetNumber());
}

void TORVRowsetManager::PutRow(TORVRowsetRow* Row) { PutBuffer(Row); }

// Moves the column's counter on by its increment, so each call uses up a value; GetLastValueAt
// looks without moving it. An index outside the list throws, here as in the other two.
int32_t TORVRowsetManager::GetLastValue(int32_t Index) {
  int32_t& Value = FLastValues.at(static_cast<size_t>(Index));
  return WrapIncInteger(Value, FTableManager->GetColumnIncrementValue(Index));
}

void TORVRowsetManager::SetLastValue(int32_t Index, int32_t Value) {
  FLastValues.at(static_cast<size_t>(Index)) = Value;
  FModified = true;
}

int32_t TORVRowsetManager::GetLastValueAt(int32_t Index) const { return FLastValues.at(static_cast<size_t>(Index)); }

void TORVRowsetManager::SetLastRowID(int32_t Value) {
  if (Value == FLastRowID) return;
  FLastRowID = Value;
  FModified = true;
}

void TORVRowsetManager::SetLastVersion(int32_t Value) {
  if (Value == FLastVersion) return;
  FLastVersion = Value;
  FModified = true;
}

void TORVRowsetManager::SetStatus(uint8_t Value) {
  if (Value == FStatus) return;
  FStatus = Value;
  FModified = true;
}

// A row is locked by one byte beyond the largest allowed file size, so the lock does not cover any
// stored data: with a maximum of 1000, row 5 is byte 1005.
int64_t TORVRowsetManager::RowLockOffset(int32_t RowNumber) const {
  return FTableManager->GetFileManager()->GetMaximumLockedFileSize() + static_cast<int64_t>(RowNumber);
}

// With exclusive file access the row is locked by its number, otherwise by a byte region.
// UnlockRow makes the same choice, so the mode must not change while a row is locked.
bool TORVRowsetManager::LockRow(int32_t RowNumber) {
  if (RowNumber <= 0) return false;
  if (FTableManager->GetFileManager()->GetExclusiveFileAccess()) return FFileStream->ExclusiveLockRow(RowNumber);
  return FFileStream->LockRegion(RowLockOffset(RowNumber), 1);
}

bool TORVRowsetManager::UnlockRow(int32_t RowNumber) {
  if (RowNumber <= 0) return false;
  if (FTableManager->GetFileManager()->GetExclusiveFileAccess()) return FFileStream->ExclusiveUnlockRow(RowNumber);
  return FFileStream->UnlockRegion(RowLockOffset(RowNumber), 1);
}

// Goes on after a failure, so one bad number does not leave the remaining rows locked; the result
// is false if anything failed.
bool TORVRowsetManager::UnlockRows(const std::vector<int32_t>& RowNumbers) {
  bool Result = true;
  if (FTableManager->GetFileManager()->GetExclusiveFileAccess()) {
    for (const int32_t RowNumber : RowNumbers)
      if (RowNumber <= 0 || !FFileStream->ExclusiveUnlockRow(RowNumber)) Result = false;
    return Result;
  }
  // The offsets are collected so that the regions are released in a single call.
  std::vector<int64_t> Offsets;
  Offsets.reserve(RowNumbers.size());
  for (const int32_t RowNumber : RowNumbers) {
    if (RowNumber > 0)
      Offsets.push_back(RowLockOffset(RowNumber));
    else
      Result = false;
  }
  // The call stands before the result so that it is made even when a bad number has already set
  // the result to false.
  return FFileStream->UnlockBytes(Offsets) && Result;
}

// ------------------------------------------------------------- verification

int32_t TORVRowsetManager::RepairedVersion(TORVRowsetRow& Row) {
  // The row's large objects are read back only under the version their
  // first blocks carry, so a repaired row takes that version where it has
  // one; only a row without large objects gets a new version.
  TORVRowsetRowValues Values(this, GetSettings().GetCharacterSet());
  Values.SetRow(&Row);
  for (int32_t Index = 0; Index < Values.GetCount(); ++Index) {
    TORVRowValue* Value = Values.GetRowValue(Index);
    // A block number of 0 or less means the value has no stored large object to take a version
    // from.
    if (Value->GetDataType() != dtLargeObject || Value->GetBlobBlockNumber() <= 0) continue;
    // A negative version tells nothing, so the search goes on with the next large object.
    const int32_t Version = FTableManager->GetBlobVersion(Value->GetBlobBlockNumber());
    if (Version >= 0) return Version;
  }
  return GetLastVersion();
}

// After the base's checks come three steps that build on each other: the free chain is followed,
// then every slot is read, then the header's counters are compared with what the slots showed.
// Nothing is changed unless RepairErrors is set. False means the check was stopped early, while
// errors are reported through FoundErrors.
bool TORVRowsetManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  if (!TORVTableFileManager::VerifyBuffers(FoundErrors, RepairErrors)) return false;
  TORVSessionManager& Session = FTableManager->GetSessionManager();
  const TORVString Name = GetBufferName();
  auto Found = [&](const TORVString& Message) {
    FoundErrors = true;
    LogVerifyMessage(Message, nullptr, RepairErrors);
  };
  FTableManager->VerifyStatus(u"Verifying rows (structure-only)");
  TORVProgressScope Progress(Session);

  // A header that claims more rows than the file holds was reported by the
  // header check; the walks stop at the file's end.
  const int32_t LastNumber = GetStoredLastNumber();
  bool Continue = true;
  bool RebuildFreeChain = false;

  // The free chain, each slot visited once.
  TORVSparseBitmap Visited;
  // Row numbers index the bits directly, so bit 0 goes unused and the last row still needs one
  // more bit.
  Visited.SetBitCount(LastNumber + 1);
  int32_t Number = FNextFreeNumber;
  while (Continue && Number > 0 && Number <= LastNumber) {
    TORVRowsetRow* Row = GetRow(Number, true, 1, GetMaxReadAheadBufferCount());
    // Releases the row at the end of each turn, including when an error is thrown.
    TRowHold Hold(*this, Row);
    Visited.SetBit(Number);
    const int32_t Next = Row->GetNextNumber();
    bool Stop = false;
    bool Bad = false;
    if (Row->GetStatus() != TORVRowsetRow::StatusDeleted) {
      Found(FormatString(u"Invalid next free %s pointer (%s)", {Name, IntToString(Number)}));
      Bad = true;
    } else if (Next < 0 || Next > LastNumber + 1) {
      Found(FormatString(u"Invalid next free %s pointer (%s)", {Name, IntToString(Next)}));
      Bad = true;
    } else if (Next != 0 && Visited.BitSet(Next)) {
      Found(FormatString(u"Recursive next %s pointer (%s)", {Name, IntToString(Next)}));
      Bad = true;
      Stop = true;
    }
    // The link is cut and the head cleared; the second walk then builds a new chain out of the
    // deleted slots it meets.
    if (Bad && RepairErrors) {
      Row->SetNextNumber(0);
      SetNextFreeNumber(0);
      RebuildFreeChain = true;
    }
    // A live slot on the chain ends the walk: what follows it is no chain.
    if (Bad && Row->GetStatus() != TORVRowsetRow::StatusDeleted) Stop = true;
    // A link outside the file needs no Stop, because the loop's own condition ends the walk on it.
    Number = Stop ? 0 : Next;
    Continue = Session.CheckProgressInterval(0);
  }

  // Every slot.
  int32_t LiveRows = 0;
  int32_t HighestRowID = 0;
  int32_t HighestVersion = 0;
  // Starts from the stored values and can only rise, so a stored value is wrong exactly when it
  // ends up below its entry.
  std::vector<int32_t> HighestValues(FLastValues);
  std::unordered_set<int32_t> SeenRowIDs;
  for (int32_t RowNumber = 1; Continue && RowNumber <= LastNumber; ++RowNumber) {
    TORVRowsetRow* Row = GetRow(RowNumber, true, 1, GetMaxReadAheadBufferCount());
    TRowHold Hold(*this, Row);
    // Taken before any repair, since the repair changes the status, and used again below so that
    // the same slot is not reported a second time for its ID.
    const bool Unwritten =
        Row->GetStatus() != TORVRowsetRow::StatusDeleted && Row->GetRowID() == 0 && Row->GetVersion() == 0;
    if (Unwritten) {
      // Every stored row has a version and an ID from 1: a slot with
      // neither is room the file grew by that no write filled. A new ID
      // would make a row of NULLs out of it; it goes to the free chain.
      Found(FormatString(u"Invalid %s %s ID (%s)", {Name, IntToString(RowNumber), IntToString(0)}));
      if (RepairErrors) {
        Row->SetStatus(TORVRowsetRow::StatusDeleted);
        // When the chain is being rebuilt, the branch for deleted slots below links this one.
        // Otherwise it is linked here and marked as visited, so that the same branch does not
        // report it as missing.
        if (!RebuildFreeChain) {
          SetNextFreeRow(*Row);
          Visited.SetBit(RowNumber);
        }
      }
    }
    if (Row->GetStatus() != TORVRowsetRow::StatusDeleted) {
      if (Row->GetNextNumber() != 0) {
        Found(FormatString(u"Invalid next %s pointer (%s)", {Name, IntToString(Row->GetNextNumber())}));
        if (RepairErrors) Row->SetNextNumber(0);
      }
      if (Row->GetVersion() < 0) {
        Found(FormatString(u"Invalid %s %s version (%s)",
                           {Name, IntToString(RowNumber), IntToString(Row->GetVersion())}));
        if (RepairErrors) Row->SetVersion(RepairedVersion(*Row));
      }
      if (Row->GetUpdateCounter() < 0) {
        Found(FormatString(u"Invalid %s %s update counter (%s)",
                           {Name, IntToString(RowNumber), IntToString(Row->GetUpdateCounter())}));
        if (RepairErrors) Row->SetUpdateCounter(1);
      }
      const int32_t RowID = Row->GetRowID();
      // The insert fails for an ID seen before, so the first row keeps it and later ones count as
      // wrong: if rows 3 and 8 both have ID 12, row 8 gets a new one.
      if (!Unwritten && (RowID <= 0 || !SeenRowIDs.insert(RowID).second)) {
        Found(FormatString(u"Invalid %s %s ID (%s)", {Name, IntToString(RowNumber), IntToString(RowID)}));
        if (RepairErrors) {
          const int32_t NewRowID = GetLastRowID();
          Row->SetRowID(NewRowID);
          SeenRowIDs.insert(NewRowID);
          // The indexes still hold the old ID.
          FTableManager->SetIndexRebuildRequired(true);
        }
      }
      // Read again from the row because the repair may just have replaced it.
      HighestRowID = std::max(HighestRowID, Row->GetRowID());
      ++LiveRows;
      const uint8_t* Bytes = Row->GetBufferStream().GetMemory();
      for (int32_t Index = 0; Index < ColumnCount(); ++Index) {
        const int32_t Offset = FTableManager->GetColumnRowOffset(Index);
        // A column is a leading byte, skipped here when zero, and then the four bytes of the
        // integer, so it must end within the row. With rows of 40 bytes an offset of 35 fits and
        // 36 does not.
        if (!FTableManager->GetColumnIdentity(Index) || Offset + 5 > GetBufferSize() || Bytes[Offset] == 0) continue;
        int32_t& Highest = HighestValues[static_cast<size_t>(Index)];
        Highest = std::max(Highest, ReadInt32At(Bytes + Offset + 1));
      }
    } else if (RepairErrors && RebuildFreeChain) {
      // Each slot goes to the front, so a rebuilt chain runs from the highest number down: deleted
      // slots 2, 5 and 9 become 9, 5, 2.
      SetNextFreeRow(*Row);
    } else if (!Visited.BitSet(RowNumber)) {
      // A deleted slot off the chain is never taken again.
      Found(FormatString(u"Deleted %s %s missing from the free %s list", {Name, IntToString(RowNumber), Name}));
      if (RepairErrors) SetNextFreeRow(*Row);
    }
    // Deleted rows count as well, as their versions were given out too.
    HighestVersion = std::max(HighestVersion, Row->GetVersion());
    // Multiplied in 64 bits, because row 30,000,000 times 100 no longer fits in 32.
    Continue = Session.CheckProgressInterval(
        static_cast<int32_t>(static_cast<int64_t>(RowNumber) * 100 / std::max(LastNumber, 1)));
  }

  // After an early stop the counts cover part of the file, and comparing them with the header
  // would report false errors.
  if (Continue) {
    if (FRowCount != LiveRows) {
      Found(FormatString(u"Invalid %s count (%s)", {Name, IntToString(FRowCount)}));
      if (RepairErrors) SetRowCount(LiveRows);
    }
    if (FLastRowID < HighestRowID) {
      Found(FormatString(u"Invalid last %s ID (%s)", {Name, IntToString(FLastRowID)}));
      if (RepairErrors) SetLastRowID(HighestRowID);
    }
    if (FLastVersion < HighestVersion) {
      Found(FormatString(u"Invalid last %s version (%s)", {Name, IntToString(FLastVersion)}));
      if (RepairErrors) SetLastVersion(HighestVersion);
    }
    for (int32_t Index = 0; Index < ColumnCount(); ++Index) {
      if (!FTableManager->GetColumnIdentity(Index)) continue;
      const int32_t Stored = FLastValues[static_cast<size_t>(Index)];
      // A higher stored value is in order: the row that had it may have been deleted since.
      if (Stored >= HighestValues[static_cast<size_t>(Index)]) continue;
      Found(FormatString(u"Invalid last %s identity value (%s)", {Name, IntToString(Stored)}));
      if (RepairErrors) SetLastValue(Index, HighestValues[static_cast<size_t>(Index)]);
    }
  }
  return Continue;
}

}  // namespace orv

namespace orv {

// ------------------------------------------------------ TORVRowsetRowValues

TORVRowsetRowValues::TORVRowsetRowValues(TORVRowsetManager* Owner, int32_t CharacterSetToUse)
    : TORVRowValues(CharacterSetToUse, &Owner->GetTableManager()->GetColumns(), true), FRowsetManager(Owner) {}

// The values work on the row's own bytes rather than on a copy, so the row must stay held while it
// is bound; null unbinds.
void TORVRowsetRowValues::SetRow(TORVRowsetRow* Value) {
  FRow = Value;
  SetBufferStream(Value != nullptr ? &Value->GetBufferStream() : nullptr);
}

// The row's version goes along because a large object is read back under the version its first
// block carries. With no row bound, it is 0.
void TORVRowsetRowValues::ReadBlobStream(int32_t BlockNumber, TORVMemoryStream& BlobStream, bool Decompress) {
  FRowsetManager->GetTableManager()->ReadBlobStream(FRow != nullptr ? FRow->GetVersion() : 0, BlockNumber,
                                                    BlobStream, Decompress);
}

void TORVRowsetRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                                          int32_t BlobCompression, int32_t& CompressedSize) {
  FRowsetManager->GetTableManager()->WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression,
                                                     CompressedSize);
}

void TORVRowsetRowValues::Evaluate(TORVExprToken* Tokens, TORVValue& Value) {
  FRowsetManager->GetTableManager()->EvaluateRow(*this, Tokens, Value);
}

// ------------------------------------------------------ TORVRowsetNavigator

namespace {

// Unbinds values from a cached row and releases the row however the scope
// is left.
class TBoundRow {
 public:
  // Row must not be null, since the destructor puts it back unconditionally.
  TBoundRow(TORVRowsetManager& Manager, TORVRowsetRowValues& Values, TORVRowsetRow* Row)
      : FManager(Manager), FValues(Values), FRow(Row) {
    FValues.SetRow(Row);
  }
  ~TBoundRow() {
    // Only these scopes bind the navigator's own value lists, each binding
    // first.
    FValues.ReleaseRow();
    // Comes after the unbinding, because once the row is back in the cache its buffer may be given
    // to another row and the values would still point into it.
    FManager.PutRow(FRow);
  }
  TBoundRow(const TBoundRow&) = delete;
  TBoundRow& operator=(const TBoundRow&) = delete;

 private:
  TORVRowsetManager& FManager;
  TORVRowsetRowValues& FValues;
  TORVRowsetRow* FRow;
};

}  // namespace

// FRow is the navigator's private copy of the current row, so the cursor can be read without
// holding anything in the cache. FRowValues stays bound to it.
TORVRowsetNavigator::TORVRowsetNavigator(TORVRowsetManager* Owner) : FRowsetManager(Owner), FRow(Owner->CreateNewRow()) {
  const int32_t CharacterSet = Owner->GetSettings().GetCharacterSet();
  FRowValues = std::make_unique<TORVRowsetRowValues>(Owner, CharacterSet);
  FRowValues->SetRow(FRow.get());
}

// Made at first use: most navigators only read (a query's cursor and its
// filters), and each set holds a value per column.
TORVRowsetRowValues& TORVRowsetNavigator::SearchRowValues() {
  if (FSearchRowValues == nullptr)
    FSearchRowValues =
        std::make_unique<TORVRowsetRowValues>(FRowsetManager, FRowsetManager->GetSettings().GetCharacterSet());
  return *FSearchRowValues;
}

// Kept apart from the cursor's own values, so that writing a row does not disturb what FRowValues
// shows of the active one.
TORVRowsetRowValues& TORVRowsetNavigator::UpdateRowValues() {
  if (FUpdateRowValues == nullptr)
    FUpdateRowValues =
        std::make_unique<TORVRowsetRowValues>(FRowsetManager, FRowsetManager->GetSettings().GetCharacterSet());
  return *FUpdateRowValues;
}

TORVRowsetNavigator::~TORVRowsetNavigator() = default;

int32_t TORVRowsetNavigator::GetRowCount() { return FRowsetManager->GetRowCount(); }

int32_t TORVRowsetNavigator::GetRowNumber() { return FRow->GetNumber(); }

void TORVRowsetNavigator::ClearActiveRow() { SetRow(nullptr); }

// Copies the row into FRow, so the caller may release Value at once. Null leaves an empty row with
// number 0, which stands for no active row.
void TORVRowsetNavigator::SetRow(TORVRowsetRow* Value) {
  if (Value == nullptr) {
    FRow->SetNumber(0);
    FRow->Initialize();
    FRowValues->Clear();
    return;
  }
  // The same number, version and update counter mean that the copy is current. An update of the
  // row raises the counter, so the next read of it copies again.
  if (Value->GetNumber() == FRow->GetNumber() && Value->GetVersion() == FRow->GetVersion() &&
      Value->GetUpdateCounter() == FRow->GetUpdateCounter())
    return;
  // The values are reset before the bytes they were read from are replaced.
  FRowValues->Reset();
  FRow->Assign(*Value);
}

bool TORVRowsetNavigator::RowValid(int32_t RowNumber, int32_t /*Direction*/, bool& StopScan) {
  StopScan = false;
  return FileRowValid(RowNumber);
}

// The active row is answered from the copy without touching the cache; any other row is held just
// long enough to read its status.
bool TORVRowsetNavigator::FileRowValid(int32_t RowNumber) {
  if (RowNumber < 1 || RowNumber > FRowsetManager->GetLastNumber()) return false;
  if (RowNumber == FRow->GetNumber()) return FRow->GetStatus() != TORVRowsetRow::StatusDeleted;
  TORVRowsetRow* Row = FRowsetManager->GetRow(RowNumber);
  const bool Valid = Row->GetStatus() != TORVRowsetRow::StatusDeleted;
  FRowsetManager->PutRow(Row);
  return Valid;
}

// Asks for slots, not live rows: a file whose rows are all deleted is not empty here and is left
// to ValidatePosition. When there are no slots, the cursor is at both ends at once.
bool TORVRowsetNavigator::EmptyFile() {
  if (FRowsetManager->GetLastNumber() > 0) return false;
  ClearActiveRow();
  FBOF = true;
  FEOF = true;
  return true;
}

// On a null row the active row stays as it was and the result is false. Otherwise the row is
// copied and released before the return.
bool TORVRowsetNavigator::ReadRow(int32_t Number, int32_t Direction, int32_t ReadAheadRows, bool& FoundChanges) {
  TORVRowsetRow* Row = FRowsetManager->GetRow(Number, ReadAheadRows > 1, Direction, ReadAheadRows, FoundChanges);
  if (Row == nullptr) return false;
  TRowHold Hold(*FRowsetManager, Row);
  SetRow(Row);
  return true;
}

bool TORVRowsetNavigator::First(bool& FoundChanges) {
  FoundChanges = false;
  if (EmptyFile()) return false;
  if (!ReadRow(1, NavigateForward, FRowsetManager->GetMaxReadAheadBufferCount(), FoundChanges)) return false;
  FBOF = true;
  FEOF = false;
  // Slot 1 may be deleted or filtered out, so the position is settled by a scan forward from it.
  ValidatePosition(NavigateForward, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TORVRowsetNavigator::Next(bool& FoundChanges) { return StepNext(FoundChanges, false); }

// PlainValidity is the caller's word that the storage check alone decides whether a row counts;
// RowValid is then not asked.
bool TORVRowsetNavigator::StepNext(bool& FoundChanges, bool PlainValidity) {
  FoundChanges = false;
  if (EmptyFile()) return false;
  // Beyond the last slot the cursor stays at the end and settles backward on a valid row, but the
  // step itself reports false.
  if (FRow->GetNumber() >= FRowsetManager->GetLastNumber()) {
    FBOF = false;
    FEOF = true;
    ValidatePosition(NavigateBackward, FoundChanges);
    return false;
  }
  {
    // A step to the next slot walks the file in its order.
    struct TWalking {
      TORVRowsetManager& Manager;
      // Runs on the early return and on an error too, so the manager does not go on treating other
      // reads as a walk.
      ~TWalking() { Manager.SetWalking(false); }
    } Walking{*FRowsetManager};
    FRowsetManager->SetWalking(true);
    if (!ReadRow(FRow->GetNumber() + 1, NavigateForward, FRowsetManager->GetMaxReadAheadBufferCount(),
                 FoundChanges))
      return false;
    // FRow has already moved, so this is the slot after the one just read.
    FRowsetManager->PrefetchAhead(FRow->GetNumber() + 1);
  }
  FBOF = false;
  FEOF = false;
  // A step onto a valid row stands where it is: the validation's forward
  // scan would stop at once on it and leave both flags as they are now.
  // Asked here, a walk's step spares the scan's calls and scope. With
  // plain validity the storage check is the whole answer, asked without
  // RowValid's two calls.
  auto Valid = [&] {
    const int32_t Number = FRow->GetNumber();
    if (PlainValidity) return FileRowValid(Number);
    bool StopScan = false;
    return RowValid(Number, NavigateForward, StopScan);
  };
  if (!FValidating && GetRowCount() > 0 && Valid()) return true;
  ValidatePosition(NavigateForward, FoundChanges);
  return !FoundChanges && !FEOF;
}

bool TORVRowsetNavigator::Prior(bool& FoundChanges) {
  FoundChanges = false;
  if (EmptyFile()) return false;
  // Covers slot 1 and also number 0, where there is no active row.
  if (FRow->GetNumber() < 2) {
    FBOF = true;
    FEOF = false;
    ValidatePosition(NavigateForward, FoundChanges);
    return false;
  }
  if (!ReadRow(FRow->GetNumber() - 1, NavigateBackward, FRowsetManager->GetMaxReadAheadBufferCount(), FoundChanges))
    return false;
  FBOF = false;
  FEOF = false;
  ValidatePosition(NavigateBackward, FoundChanges);
  return !FoundChanges && !FBOF;
}

bool TORVRowsetNavigator::Last(bool& FoundChanges) {
  FoundChanges = false;
  if (EmptyFile()) return false;
  // The slot at the end may be deleted, so the scan that follows goes backward from it.
  if (!ReadRow(FRowsetManager->GetLastNumber(), NavigateForward, FRowsetManager->GetMaxReadAheadBufferCount(),
               FoundChanges))
    return false;
  FBOF = false;
  FEOF = true;
  ValidatePosition(NavigateBackward, FoundChanges);
  return !FoundChanges && !FBOF;
}

// Out-of-range numbers are drawn to the nearest slot and set the matching flag: with 10 slots, 0
// lands on slot 1 with FBOF and 15 on slot 10 with FEOF. The position is not validated, so the
// cursor may stand on a deleted row.
bool TORVRowsetNavigator::GotoNumber(int32_t NewNumber, int32_t Direction, bool& FoundChanges) {
  FoundChanges = false;
  if (EmptyFile()) return false;
  const int32_t LastNumber = FRowsetManager->GetLastNumber();
  const int32_t Number = NewNumber < 1 ? 1 : std::min(NewNumber, LastNumber);
  // Only a read in a direction uses the read-ahead, and working it out
  // walks the index page the cursor stands on or the filter's rows from the
  // row asked for on.
  const int32_t ReadAheadRows = Direction == 0 || FRowsetManager->HoldsRow(Number)
                                    ? 1
                                    : GetReadAhead(Number, Direction, FRowsetManager->GetMaxReadAheadBufferCount());
  if (!ReadRow(Number, Direction, ReadAheadRows, FoundChanges)) return false;
  // A forward walk in an index's order mostly goes on to the next slot: a
  // result written in that order is read back so.
  if (Direction == NavigateForward) FRowsetManager->PrefetchAhead(Number + 1);
  FBOF = NewNumber < 1;
  FEOF = NewNumber > LastNumber;
  return true;
}

void TORVRowsetNavigator::GotoSequenceNumber(int32_t NewSequenceNumber, bool& FoundChanges) {
  GotoNumber(NewSequenceNumber, 0, FoundChanges);
}

// Tries the rows in file order and returns 0 for a match and 1 for none. Without a match the
// cursor goes to the last slot if that row is valid, and otherwise stays where it was.
int32_t TORVRowsetNavigator::Search(TORVValues& SearchValues, int32_t PartialLength, bool CaseInsensitive,
                                    bool& FoundChanges) {
  FoundChanges = false;
  int32_t Result = 1;
  TORVRowsetRowValues& Values = SearchRowValues();
  const int32_t LastNumber = FRowsetManager->GetLastNumber();
  for (int32_t Number = 1; Number <= LastNumber; ++Number) {
    TORVRowsetRow* Row = FRowsetManager->GetRow(Number, true, NavigateForward,
                                                FRowsetManager->GetMaxReadAheadBufferCount(), FoundChanges);
    // The loop ends with a result of 1, so the caller has to look at FoundChanges before taking
    // that as not found.
    if (Row == nullptr) break;
    TBoundRow Bound(*FRowsetManager, Values, Row);
    bool StopScan = false;
    if (Row->GetStatus() == TORVRowsetRow::StatusDeleted || !RowValid(Number, NavigateForward, StopScan)) continue;
    if (Values.Compare(SearchValues, PartialLength, CaseInsensitive) == 0) {
      SetRow(Row);
      FBOF = false;
      FEOF = false;
      Result = 0;
      break;
    }
    if (Number == LastNumber) {
      SetRow(Row);
      FBOF = false;
      FEOF = true;
    }
  }
  return Result;
}

// Returns the row held, and the caller must release it. A deleted row is put back before the
// error, since no guard holds it yet.
TORVRowsetRow* TORVRowsetNavigator::GetLiveRow(int32_t Number) {
  if (Number < 1 || Number > FRowsetManager->GetLastNumber())
    FRowsetManager->CorruptError(FormatString(u"Invalid %s number specified for retrieval from cache",
                                              {FRowsetManager->GetBufferName()}));
  TORVRowsetRow* Row = FRowsetManager->GetRow(Number);
  if (Row->GetStatus() == TORVRowsetRow::StatusDeleted) {
    FRowsetManager->PutRow(Row);
    FRowsetManager->GetTableManager()->RowDeletedError();
  }
  return Row;
}

// Fills a free slot with NewValues and reports its number and counter. The steps depend on one
// another: large objects get their blocks first, the values are then copied with those block
// numbers, and the header's counters follow from the finished row.
void TORVRowsetNavigator::Insert(int32_t NewVersion, TORVRowValues& NewValues, int32_t& NewNumber,
                                 int32_t& NewUpdateCounter) {
  TORVRowsetRowValues& Values = UpdateRowValues();
  TBoundRow Bound(*FRowsetManager, Values, FRowsetManager->GetNextFreeRow());
  TORVRowsetRow& Row = *Values.GetRow();
  NewNumber = Row.GetNumber();
  Row.SetVersion(NewVersion);
  Row.IncUpdateCounter();
  NewUpdateCounter = Row.GetUpdateCounter();
  TORVTableFileOwner& TableManager = *FRowsetManager->GetTableManager();
  // The row's values share the table's layout: without a large-object or
  // identity column, the walks over the values for them find nothing.
  const TORVColumns& Columns = TableManager.GetColumns();
  const bool HasBlobs = Columns.GetHasBlobColumns();
  if (Row.GetStatus() == TORVRowsetRow::StatusReused) {
    // The new row's large objects go into the deleted row's chains.
    if (HasBlobs) NewValues.SetBlobBlockNumbers(Values);
    // Cleared after the old block numbers have been handed to NewValues; the other way round they
    // would be lost.
    Values.Clear();
    // Reused lasts from GetNextFreeRow to here; the row is stored as live.
    Row.SetStatus(TORVRowsetRow::StatusLive);
  } else if (HasBlobs) {
    // Block numbers that came along with the values may belong to another row, and writing through
    // them would overwrite its large objects.
    NewValues.ClearBlobBlockNumbers();
  }
  // Comes before the assignment because writing can change a value's block number, and the row
  // must store the final one.
  if (HasBlobs) NewValues.SaveBlobStreams(NewVersion);
  Values.Assign(NewValues);
  Row.SetModified(true);
  // The ID lies in the bytes just assigned and may be lower than the last one given: with 100
  // stored, inserting ID 40 leaves 100.
  FRowsetManager->SetLastRowID(std::max(FRowsetManager->GetLastRowIDValue(), Row.GetRowID()));
  FRowsetManager->SetLastVersion(Row.GetVersion());
  const int32_t IdentityCount = Columns.GetHasIdentityColumns() ? TableManager.GetColumnCount() : 0;
  for (int32_t Index = 0; Index < IdentityCount; ++Index) {
    if (!TableManager.GetColumnIdentity(Index)) continue;
    TORVValue* Value = Values.GetItems(Index);
    if (Value->GetNull()) continue;
    const int32_t Last = FRowsetManager->GetLastValueAt(Index);
    const int32_t Current = Value->GetAsInteger();
    // A value supplied by hand moves the counter up but not down: with 10 stored, inserting 50
    // makes it 50 and inserting 7 leaves it at 10.
    if (Current > Last) FRowsetManager->SetLastValue(Index, Current);
  }
  FRowsetManager->IncRowCount();
}

// The row keeps its version and just its update counter rises, so large objects are written under
// the version the row is later read with.
void TORVRowsetNavigator::Update(TORVRowValues& ExistingValues, int32_t ExistingNumber,
                                 int32_t& ExistingUpdateCounter) {
  TORVRowsetRowValues& Values = UpdateRowValues();
  TBoundRow Bound(*FRowsetManager, Values, GetLiveRow(ExistingNumber));
  TORVRowsetRow& Row = *Values.GetRow();
  Row.IncUpdateCounter();
  ExistingUpdateCounter = Row.GetUpdateCounter();
  ExistingValues.SaveBlobStreams(Row.GetVersion());
  Values.Assign(ExistingValues);
  // The values write into the row's bytes directly, so the row is marked explicitly for writing.
  Row.SetModified(true);
}

void TORVRowsetNavigator::Delete(TORVRowValues& /*ExistingValues*/, int32_t ExistingNumber,
                                 int32_t& ExistingUpdateCounter) {
  // Only the row's header changes: no values are bound to its slots, which
  // would reset every column value twice per deleted row.
  const TORVHeldRow Held(*FRowsetManager, GetLiveRow(ExistingNumber));
  TORVRowsetRow& Row = *Held;
  // Set before the slot joins the chain, whose slots must all be deleted. The row's bytes stay in
  // place, so a later insert can still find the block numbers of its large objects.
  Row.SetStatus(TORVRowsetRow::StatusDeleted);
  Row.IncUpdateCounter();
  ExistingUpdateCounter = Row.GetUpdateCounter();
  FRowsetManager->SetNextFreeRow(Row);
  FRowsetManager->DecRowCount();
}

}  // namespace orv
