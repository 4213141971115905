/*
 * Appends variable-length records to a table's published updates file and reads them back. A
 * record is a chain of blocks linked by number: the first block carries the total byte count, the
 * others are continuation blocks. WriteStream cuts a memory stream into such a chain, and
 * ReadStream follows one from its first block, then moves the caller's block number just past the
 * last block it read, ready for the next record. Blocks are borrowed from the manager's buffer
 * cache, so each one obtained with GetBlock or GetNextFreeBlock has to go back through PutBlock.
 */
#include "storage/orvpublishfile.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "storage/orvblockchain.h"
#include "storage/orvenginesettings.h"
#include "storage/orvtablefileowner.h"

namespace orv {

// ------------------------------------------------ TORVPublishedUpdatesBlock

TORVPublishedUpdatesBlock::TORVPublishedUpdatesBlock(TORVPublishedUpdatesManager* Owner)
    : TORVTableFileBuffer(Owner), FBlobManager(Owner) {}

// Depends on the block type, so the type must be set before anyone works out how many data bytes
// fit in the block.
int32_t TORVPublishedUpdatesBlock::GetHeaderSize() {
  return FBlockType == FirstBlock ? FirstHeaderBytes : ContinuationHeaderBytes;
}

void TORVPublishedUpdatesBlock::Initialize() {
  TORVTableFileBuffer::Initialize();
  FBlockType = FirstBlock;
  FTotalSize = 0;
  FSize = 0;
}

// Load must read the fields in exactly this order. The type goes first because it tells Load
// whether a total size follows; a continuation block stores none.
void TORVPublishedUpdatesBlock::Save(TORVMemoryStream& Stream) {
  TORVTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  if (FBlockType == FirstBlock) Stream.WriteInteger(FTotalSize);
  Stream.WriteInteger(FSize);
}

void TORVPublishedUpdatesBlock::Load(TORVMemoryStream& Stream) {
  TORVTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  if (FBlockType == FirstBlock) FTotalSize = Stream.ReadInteger();
  FSize = Stream.ReadInteger();
}

void TORVPublishedUpdatesBlock::Assign(const TORVTableFileBuffer& FromBuffer) {
  TORVTableFileBuffer::Assign(FromBuffer);
  const auto* From = dynamic_cast<const TORVPublishedUpdatesBlock*>(&FromBuffer);
  if (From == nullptr) return;
  FBlockType = From->FBlockType;
  FTotalSize = From->FTotalSize;
  FSize = From->FSize;
}

// Once the base comparison passes, a buffer of another class counts as equal, since it has none of
// these fields to compare.
bool TORVPublishedUpdatesBlock::Compare(const TORVTableFileBuffer& BufferToCompare) const {
  if (!TORVTableFileBuffer::Compare(BufferToCompare)) return false;
  const auto* Other = dynamic_cast<const TORVPublishedUpdatesBlock*>(&BufferToCompare);
  return Other == nullptr ||
         (FBlockType == Other->FBlockType && FTotalSize == Other->FTotalSize && FSize == Other->FSize);
}

// Like the other setters, marks the block modified only when the value really changes; setting the
// same value again causes no write.
void TORVPublishedUpdatesBlock::SetBlockType(uint8_t Value) {
  if (Value == FBlockType) return;
  FBlockType = Value;
  FModified = true;
}

void TORVPublishedUpdatesBlock::SetTotalSize(int32_t Value) {
  if (Value == FTotalSize) return;
  FTotalSize = Value;
  FModified = true;
}

void TORVPublishedUpdatesBlock::SetSize(int32_t Value) {
  if (Value == FSize) return;
  FSize = Value;
  FModified = true;
}

// ---------------------------------------------- TORVPublishedUpdatesManager

TORVPublishedUpdatesManager::TORVPublishedUpdatesManager(TORVTableFileOwner* Owner) : TORVTableFileManager(Owner) {}

const TORVString& TORVPublishedUpdatesManager::GetFileExtension() { return GetSettings().GetPublishExtension(); }

std::unique_ptr<TORVTableFileBuffer> TORVPublishedUpdatesManager::CreateBuffer() {
  return std::make_unique<TORVPublishedUpdatesBlock>(this);
}

int32_t TORVPublishedUpdatesManager::GetBufferSize() { return FTableManager->GetPublishBlockSize(); }

int32_t TORVPublishedUpdatesManager::GetAvailableHeaderSize() {
  return FTableManager->GetSystemTable() ? SystemAvailableHeaderBytes : AvailableHeaderBytes;
}

// The number of blocks that fit the configured memory, but not below the minimum: a limit of 100
// KB with 8 KB blocks gives 12, unless MinBlockBufferCount is larger.
int32_t TORVPublishedUpdatesManager::CalculateMaxBufferCount() {
  return std::max(FTableManager->GetMaxPublishBufferSize() / GetBufferSize(), MinBlockBufferCount);
}

void TORVPublishedUpdatesManager::Initialize() {
  TORVTableFileManager::Initialize();
  FLastTimeStamp = 0;
}

// The time stamp is not taken from the header: after each header read it starts again at 0.
void TORVPublishedUpdatesManager::ReadHeader() {
  TORVTableFileManager::ReadHeader();
  FLastTimeStamp = 0;
}

// Takes over only the time stamp; a source manager of another class is ignored and leaves this one
// unmodified.
void TORVPublishedUpdatesManager::CopyHeader(TORVTableFileManager& Source) {
  auto* From = dynamic_cast<TORVPublishedUpdatesManager*>(&Source);
  if (From == nullptr) return;
  FLastTimeStamp = From->FLastTimeStamp;
  FModified = true;
}

void TORVPublishedUpdatesManager::SetLastTimeStamp(int64_t Value) {
  if (Value == FLastTimeStamp) return;
  FLastTimeStamp = Value;
  FModified = true;
}

std::unique_ptr<TORVPublishedUpdatesBlock> TORVPublishedUpdatesManager::CreateNewBlock() {
  return std::make_unique<TORVPublishedUpdatesBlock>(this);
}

TORVPublishedUpdatesBlock* TORVPublishedUpdatesManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                                                 int32_t ReadAheadBlocks, bool& FoundChanges) {
  return static_cast<TORVPublishedUpdatesBlock*>(
      GetBuffer(BlockNumber, ReadAhead, FoundChanges, ReadAheadBlocks, 1));
}

// Repeats the lookup while it yields nil, up to MaxReadAttempts times. A number past the last
// block fails at the first miss, as trying again is pointless there.
TORVPublishedUpdatesBlock* TORVPublishedUpdatesManager::GetBlock(int32_t BlockNumber, bool ReadAhead,
                                                                 int32_t ReadAheadBlocks) {
  for (int32_t Attempt = 1;; ++Attempt) {
    bool FoundChanges = false;
    TORVPublishedUpdatesBlock* Block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, FoundChanges);
    if (Block != nullptr) return Block;
    if (BlockNumber > GetLastNumber() || Attempt >= MaxReadAttempts)
      CorruptError(FormatString(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  }
}

TORVPublishedUpdatesBlock* TORVPublishedUpdatesManager::GetNextFreeBlock() {
  // Published blocks are never freed: every record goes to the end.
  TORVPublishedUpdatesBlock* Block = GetBlock(FNextNumber);
  // Makes it a first block with zero sizes; a caller that wants a continuation block must change
  // the type afterwards. Initialize assigns the fields directly, bypassing the setters, hence the
  // explicit modified mark.
  Block->Initialize();
  Block->SetModified(true);
  return Block;
}

// Pushes the block onto the front of the free chain. The old head must be stored in the block
// before SetNextFreeNumber replaces it, or the rest of the chain is lost.
void TORVPublishedUpdatesManager::SetNextFreeBlock(TORVPublishedUpdatesBlock& FreeBlock) {
  FreeBlock.SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(FreeBlock.GetNumber());
}

void TORVPublishedUpdatesManager::PutBlock(TORVPublishedUpdatesBlock* Block) { PutBuffer(Block); }

void TORVPublishedUpdatesManager::BlockTypeError() { CorruptError(u"Invalid published updates log block type found"); }

void TORVPublishedUpdatesManager::WriteStream(TORVMemoryStream& PublishedUpdatesStream) {
  const int64_t Total = PublishedUpdatesStream.GetSize();
  // The total is stored as a 32-bit integer in the first block, so a longer record cannot be
  // described.
  if (Total > std::numeric_limits<int32_t>::max())
    FullError();
  TORVPublishedUpdatesBlock* Block = GetNextFreeBlock();
  Block->SetTotalSize(static_cast<int32_t>(Total));
  const uint8_t* Source = PublishedUpdatesStream.GetMemory();
  int64_t Written = 0;
  try {
    for (;;) {
      // With room for 100 bytes per block, 250 bytes are cut into 100, 100 and 50. An empty stream
      // still writes one first block, with total and size 0.
      const int32_t Size =
          static_cast<int32_t>(std::min<int64_t>(GetBufferSize() - Block->GetHeaderSize(), Total - Written));
      if (Size > 0) std::memcpy(Block->GetData(), Source + Written, static_cast<size_t>(Size));
      Block->SetSize(Size);
      // Needed because the copy into the data area is not seen by the setters, and SetSize marks
      // nothing when the size is unchanged.
      Block->SetModified(true);
      Written += Size;
      if (Written >= Total) break;
      TORVPublishedUpdatesBlock* NextBlock = GetNextFreeBlock();
      // Must come before the next pass, which sizes its share by the header size of this type.
      NextBlock->SetBlockType(TORVPublishedUpdatesBlock::ContinuationBlock);
      // The next block is obtained before the current one is put back, because its number has to
      // be written into the current one first.
      Block->SetNextNumber(NextBlock->GetNumber());
      PutBlock(Block);
      Block = NextBlock;
    }
  } catch (...) {
    // If no further block can be had, the current one is still held and is returned here. Blocks
    // of the record already put back are not undone.
    PutBlock(Block);
    throw;
  }
  PutBlock(Block);
}

// Each retry reads the whole record again from its start: TryReadStream leaves BlockNumber alone
// when it returns False.
void TORVPublishedUpdatesManager::ReadStream(int32_t& BlockNumber, TORVMemoryStream& PublishedUpdatesStream) {
  for (int32_t Attempt = 1;; ++Attempt) {
    if (TryReadStream(BlockNumber, PublishedUpdatesStream)) return;
    if (Attempt >= MaxReadAttempts)
      CorruptError(FormatString(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  }
}

bool TORVPublishedUpdatesManager::TryReadStream(int32_t& BlockNumber, TORVMemoryStream& PublishedUpdatesStream) {
  if (BlockNumber < 1 || BlockNumber > GetLastNumber()) {
    PublishedUpdatesStream.SetSize(0);
    BlockTypeError();
  }
  bool FoundChanges = false;
  TORVPublishedUpdatesBlock* Block = GetBlock(BlockNumber, false, 0, FoundChanges);
  if (Block == nullptr) return false;
  // Holds a reference to the Block variable, not a copy, so whichever block is current when the
  // method returns or raises is the one put back.
  struct THold {
    TORVPublishedUpdatesManager& Manager;
    TORVPublishedUpdatesBlock*& Block;
    ~THold() {
      if (Block != nullptr) Manager.PutBlock(Block);
    }
  } Hold{*this, Block};
  if (Block->GetBlockType() != TORVPublishedUpdatesBlock::FirstBlock) BlockTypeError();
  const int32_t Start = BlockNumber;
  const int32_t TotalSize = Block->GetTotalSize();
  // A record cannot hold more than every block the file holds together;
  // checked before the stream is sized, so that a damaged total allocates
  // nothing.
  const int32_t StoredLastNumber = GetStoredLastNumber();
  // Uses the continuation header, the shorter one, so the limit errs on the generous side. If 4
  // blocks could hold 100 bytes each, a total of 401 would be refused. The product is computed in
  // 64 bits to avoid overflow.
  if (TotalSize < 0 || TotalSize > static_cast<int64_t>(StoredLastNumber) *
                                       (GetBufferSize() - TORVPublishedUpdatesBlock::ContinuationHeaderBytes))
    CorruptError(FormatString(u"Invalid total size (%s) for start %s %s",
                              {IntToString(TotalSize), GetBufferName(), IntToString(Start)}));
  PublishedUpdatesStream.SetSize(TotalSize);
  int64_t Filled = 0;
  int32_t Blocks = 1;
  for (;;) {
    const int32_t Size = Block->GetSize();
    if (Size < 0 || Size > GetBufferSize() - Block->GetHeaderSize())
      CorruptError(FormatString(u"Invalid %s %s size (%s) for start %s %s",
                                {GetBufferName(), IntToString(Block->GetNumber()), IntToString(Size),
                                 GetBufferName(), IntToString(Start)}));
    // Never copies past the total the stream was sized for, even if the blocks of the chain hold
    // more.
    const int64_t Copied = std::min<int64_t>(Size, TotalSize - Filled);
    if (Copied > 0)
      std::memcpy(PublishedUpdatesStream.GetMemory() + Filled, Block->GetData(), static_cast<size_t>(Copied));
    Filled += Copied;
    const int32_t Next = Block->GetNextNumber();
    if (Filled >= TotalSize || Next < 1) break;
    // A chain with more blocks than the file must loop back on itself. With 3 stored blocks, the
    // step to a fourth raises the error instead of running on.
    if (Next > GetLastNumber() || ++Blocks > StoredLastNumber)
      CorruptError(FormatString(u"Invalid next %s pointer (%s)", {GetBufferName(), IntToString(Next)}));
    // Estimates the blocks still to come, from 1 up to the read-ahead limit: 250 bytes left at 100
    // per block asks for 2.
    const int32_t ReadAhead = static_cast<int32_t>(std::min<int64_t>(
        std::max<int64_t>(1, (TotalSize - Filled) / (GetBufferSize() - Block->GetHeaderSize())),
        GetMaxReadAheadBufferCount()));
    TORVPublishedUpdatesBlock* NextBlock = GetBlock(Next, true, ReadAhead, FoundChanges);
    // The current block is still held here and goes back through Hold; the caller then starts the
    // record over.
    if (NextBlock == nullptr) return false;
    PutBlock(Block);
    Block = NextBlock;
    if (Block->GetBlockType() != TORVPublishedUpdatesBlock::ContinuationBlock) BlockTypeError();
  }
  BlockNumber = Block->GetNumber() + 1;
  // The chain ended before the promised total was reached. BlockNumber has already moved past the
  // last block read by then.
  if (Filled < TotalSize)
    CorruptError(FormatString(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  PublishedUpdatesStream.SetPosition(0);
  return true;
}

// Checks the block chains only if the base class's check lets the verification go on. FoundErrors
// is set when a message is reported and is not cleared here, so errors found earlier stay
// recorded.
bool TORVPublishedUpdatesManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  if (!TORVTableFileManager::VerifyBuffers(FoundErrors, RepairErrors)) return false;
  FTableManager->VerifyStatus(u"Verifying published updates (structure-only)");
  TORVSessionManager& Session = FTableManager->GetSessionManager();
  TORVProgressScope Progress(Session);
  return VerifyBlockChains<TORVPublishedUpdatesManager, TORVPublishedUpdatesBlock>(
      *this, Session, false, RepairErrors, [&](const TORVString& Message) {
        FoundErrors = true;
        LogVerifyMessage(Message, nullptr, RepairErrors);
      });
}

}  // namespace orv
