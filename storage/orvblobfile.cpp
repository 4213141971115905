/*
 * Stores BLOB values as chains of blocks: a first block that carries the row version and total
 * size, then continuation blocks linked by their next numbers. WriteStream builds a new chain out
 * of free blocks and queues the replaced one in FReleasedBlocks, whose numbers join the free chain
 * when FreeReleasedBlocks runs or are dropped by CancelWrite and Empty. ReadStream follows a chain
 * back into a stream and compares its version with the row's, so that a stale reference is
 * reported as a deleted row. A block obtained from the manager must go back through PutBlock,
 * which TBlockHold does on scope exit.
 */
#include "storage/orvblobfile.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <unordered_set>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvcommon.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "storage/orvblockchain.h"
#include "storage/orvenginesettings.h"
#include "storage/orvtablefileowner.h"

namespace orv {

namespace {

// Releases a held block however the scope is left, unless the caller took
// it back.
class TBlockHold {
 public:
  // Block may be null, as when a read finds no buffer; the destructor then puts nothing back.
  TBlockHold(TORVBlobManager& Manager, TORVBlobBlock* Block) : FManager(Manager), FBlock(Block) {}
  ~TBlockHold() {
    if (FBlock != nullptr) FManager.PutBlock(FBlock);
  }
  // A copy would put the same block back twice.
  TBlockHold(const TBlockHold&) = delete;
  TBlockHold& operator=(const TBlockHold&) = delete;

  TORVBlobBlock* Get() const { return FBlock; }
  // Releases the held block and holds Block instead.
  void Reset(TORVBlobBlock* Block) {
    // The argument is fetched before this runs, so when a chain is walked the next block is
    // already held as the previous one is let go. Passing null just releases early.
    if (FBlock != nullptr) FManager.PutBlock(FBlock);
    FBlock = Block;
  }

 private:
  TORVBlobManager& FManager;
  TORVBlobBlock* FBlock;
};

}  // namespace

// ------------------------------------------------------------ TORVBlobBlock

TORVBlobBlock::TORVBlobBlock(TORVBlobManager* Owner) : TORVTableFileBuffer(Owner), FBlobManager(Owner) {}

int32_t TORVBlobBlock::GetHeaderSize() { return FBlockHeaderSize(); }

// A reset block counts as an empty first block; a writer that wants a continuation must set the
// type afterwards.
void TORVBlobBlock::Initialize() {
  TORVTableFileBuffer::Initialize();
  FBlockType = FirstBlock;
  FVersion = 0;
  FTotalSize = 0;
  FSize = 0;
}

void TORVBlobBlock::Save(TORVMemoryStream& Stream) {
  TORVTableFileBuffer::Save(Stream);
  Stream.WriteByte(FBlockType);
  // Only a first block stores version and total size, so the type byte has to come before them:
  // Load needs it to know whether the next integer is the version or the size.
  if (FBlockType == FirstBlock) {
    Stream.WriteInteger(FVersion);
    Stream.WriteInteger(FTotalSize);
  }
  Stream.WriteInteger(FSize);
}

void TORVBlobBlock::Load(TORVMemoryStream& Stream) {
  TORVTableFileBuffer::Load(Stream);
  FBlockType = Stream.ReadByte();
  if (FBlockType == FirstBlock) {
    FVersion = Stream.ReadInteger();
    FTotalSize = Stream.ReadInteger();
  }
  FSize = Stream.ReadInteger();
}

void TORVBlobBlock::Assign(const TORVTableFileBuffer& FromBuffer) {
  TORVTableFileBuffer::Assign(FromBuffer);
  const auto* From = dynamic_cast<const TORVBlobBlock*>(&FromBuffer);
  // A buffer of another class supplies just the base fields, already copied above.
  if (From == nullptr) return;
  FBlockType = From->FBlockType;
  FVersion = From->FVersion;
  FTotalSize = From->FTotalSize;
  FSize = From->FSize;
}

bool TORVBlobBlock::Compare(const TORVTableFileBuffer& BufferToCompare) const {
  if (!TORVTableFileBuffer::Compare(BufferToCompare)) return false;
  const auto* Other = dynamic_cast<const TORVBlobBlock*>(&BufferToCompare);
  // With a buffer of another class the base comparison alone decides.
  return Other == nullptr || (FBlockType == Other->FBlockType && FVersion == Other->FVersion &&
                              FTotalSize == Other->FTotalSize && FSize == Other->FSize);
}

// Like the other setters below, marks the block modified only when the value really changes, so
// that setting the same value again does not cause a write.
void TORVBlobBlock::SetBlockType(uint8_t Value) {
  if (Value == FBlockType) return;
  FBlockType = Value;
  FModified = true;
}

void TORVBlobBlock::SetVersion(int32_t Value) {
  if (Value == FVersion) return;
  FVersion = Value;
  FModified = true;
}

void TORVBlobBlock::SetTotalSize(int32_t Value) {
  if (Value == FTotalSize) return;
  FTotalSize = Value;
  FModified = true;
}

void TORVBlobBlock::SetSize(int32_t Value) {
  if (Value == FSize) return;
  FSize = Value;
  FModified = true;
}

// ---------------------------------------------------------- TORVBlobManager

TORVBlobManager::TORVBlobManager(TORVTableFileOwner* Owner) : TORVTableFileManager(Owner) {}

const TORVString& TORVBlobManager::GetFileExtension() { return GetSettings().GetBlobExtension(); }

std::unique_ptr<TORVTableFileBuffer> TORVBlobManager::CreateBuffer() { return std::make_unique<TORVBlobBlock>(this); }

int32_t TORVBlobManager::GetBufferSize() { return FTableManager->GetBlobBlockSize(); }

int32_t TORVBlobManager::GetAvailableHeaderSize() {
  return FTableManager->GetSystemTable() ? SystemAvailableHeaderBytes : AvailableHeaderBytes;
}

int32_t TORVBlobManager::CalculateMaxBufferCount() {
  // The memory allowance divided by the block size, with a floor: 1,048,576 bytes at 32,768 a
  // block gives 32 buffers, while an allowance smaller than one block gives 0 and is raised to
  // MinBlockBufferCount.
  return std::max(FTableManager->GetMaxBlobBufferSize() / GetBufferSize(), MinBlockBufferCount);
}

std::unique_ptr<TORVBlobBlock> TORVBlobManager::CreateNewBlock() { return std::make_unique<TORVBlobBlock>(this); }

// Can return null, which the caller must handle; the overload below retries instead and raises an
// error when it gives up.
TORVBlobBlock* TORVBlobManager::GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks,
                                         bool& FoundChanges) {
  return static_cast<TORVBlobBlock*>(GetBuffer(BlockNumber, ReadAhead, FoundChanges, ReadAheadBlocks, 1));
}

TORVBlobBlock* TORVBlobManager::GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks) {
  for (int32_t Attempt = 1;; ++Attempt) {
    bool FoundChanges = false;
    TORVBlobBlock* Block = GetBlock(BlockNumber, ReadAhead, ReadAheadBlocks, FoundChanges);
    if (Block != nullptr) return Block;
    // A number past the end of the file cannot turn up by trying again, so it fails at once; other
    // misses are retried up to MaxReadAttempts.
    if (BlockNumber > GetLastNumber() || Attempt >= MaxReadAttempts)
      CorruptError(FormatString(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  }
}

TORVBlobBlock* TORVBlobManager::GetNextFreeBlock() {
  // Zero means that the free chain is empty; the block then has no free-chain pointer to follow.
  const bool FromChain = FNextFreeNumber != 0;
  TORVBlobBlock* Block = GetBlock(GetNextFreeNumber());
  if (FromChain) {
    const int32_t Next = Block->GetNextNumber();
    // Zero is accepted as the end of the free chain. A block that names itself would be handed out
    // again and again, and a number at or past FNextNumber lies outside the blocks given out so
    // far.
    if (Next < 0 || Next >= FNextNumber || Next == Block->GetNumber()) {
      PutBlock(Block);
      CorruptError(FormatString(u"Invalid next free %s pointer (%s)", {GetBufferName(), IntToString(Next)}));
    }
    SetNextFreeNumber(Next);
  }
  // Comes after the next pointer has been read, since the block is reset here for its new use.
  Block->Initialize();
  Block->SetModified(true);
  return Block;
}

void TORVBlobManager::SetNextFreeBlock(TORVBlobBlock& FreeBlock) {
  // The old head must be stored before the head is replaced; in the other order the block would
  // point to itself, which GetNextFreeBlock refuses.
  FreeBlock.SetNextNumber(FNextFreeNumber);
  SetNextFreeNumber(FreeBlock.GetNumber());
}

void TORVBlobManager::PutBlock(TORVBlobBlock* Block) { PutBuffer(Block); }

void TORVBlobManager::BlockTypeError() { CorruptError(u"Invalid BLOB block type found"); }

int32_t TORVBlobManager::ReadAheadFor(int64_t BytesLeft, int32_t HeaderSize) {
  // Whole blocks still to come, at least one: with 1000 data bytes a block, 3500 bytes left give
  // 3, and 200 left give 1. The inner maximum keeps the divisor above zero.
  const int64_t Blocks = std::max<int64_t>(1, BytesLeft / std::max(GetBufferSize() - HeaderSize, 1));
  return static_cast<int32_t>(std::min<int64_t>(Blocks, GetMaxReadAheadBufferCount()));
}

// Must be called before a block's data is copied: a damaged size would make the copy read past the
// end of the block. Zero is allowed.
int32_t TORVBlobManager::CheckedSize(TORVBlobBlock& Block, int32_t FirstNumber) {
  const int32_t Size = Block.GetSize();
  if (Size < 0 || Size > GetBufferSize() - Block.GetHeaderSize())
    CorruptError(FormatString(u"Invalid %s %s size (%s) for start %s %s",
                              {GetBufferName(), IntToString(Block.GetNumber()), IntToString(Size), GetBufferName(),
                               IntToString(FirstNumber)}));
  return Size;
}

void TORVBlobManager::ReadStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream) {
  // Each attempt starts again from the first block and sizes the stream anew, so nothing of a
  // partly read chain is kept.
  for (int32_t Attempt = 1;; ++Attempt) {
    if (TryReadStream(RowVersion, BlockNumber, BlobStream)) return;
    if (Attempt >= MaxReadAttempts)
      CorruptError(FormatString(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  }
}

// Returns false when a block could not be obtained, which is worth another attempt; damage and
// stale references raise errors instead.
bool TORVBlobManager::TryReadStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream) {
  if (BlockNumber < 1 || BlockNumber > GetLastNumber()) {
    BlobStream.SetSize(0);
    FTableManager->RowDeletedError();
  }
  bool FoundChanges = false;
  TBlockHold Hold(*this, GetBlock(BlockNumber, false, 0, FoundChanges));
  if (Hold.Get() == nullptr) return false;
  TORVBlobBlock* Block = Hold.Get();
  if (Block->GetBlockType() != TORVBlobBlock::FirstBlock) BlockTypeError();
  // The chain starting here belongs to another version of the row, so the row's reference is out
  // of date. The block is released and the stream emptied before the error is raised.
  if (Block->GetVersion() != RowVersion) {
    Hold.Reset(nullptr);
    BlobStream.SetSize(0);
    FTableManager->RowDeletedError();
  }
  // The value cannot hold more than every block the file holds together;
  // checked before the stream is sized, so that a damaged total allocates
  // nothing.
  const int32_t StoredLastNumber = GetStoredLastNumber();
  const int32_t TotalSize = Block->GetTotalSize();
  // Multiplied in 64 bits, because blocks times bytes can pass the 32-bit range: 100,000 blocks of
  // 32,000 bytes make 3.2 billion.
  if (TotalSize < 0 ||
      TotalSize > static_cast<int64_t>(StoredLastNumber) * (GetBufferSize() - TORVBlobBlock::ContinuationHeaderBytes))
    CorruptError(FormatString(u"Invalid total size (%s) for start %s %s",
                              {IntToString(TotalSize), GetBufferName(), IntToString(BlockNumber)}));
  BlobStream.SetSize(TotalSize);
  BlobStream.SetPosition(0);
  int64_t Filled = 0;
  int32_t Blocks = 1;
  while (Filled < TotalSize) {
    // Never copies more than the stream has room for, even if the last block claims more bytes
    // than the total leaves.
    const int32_t Size = std::min<int64_t>(CheckedSize(*Block, BlockNumber), TotalSize - Filled);
    std::memcpy(BlobStream.GetMemory() + Filled, Block->GetData(), static_cast<size_t>(Size));
    Filled += Size;
    if (Filled >= TotalSize) break;
    const int32_t Next = Block->GetNextNumber();
    // The chain ended early; the check after the loop reports the shortfall.
    if (Next < 1) break;
    // A chain longer than the file loops.
    if (Next > GetLastNumber() || ++Blocks > StoredLastNumber)
      CorruptError(FormatString(u"Invalid next %s pointer (%s)", {GetBufferName(), IntToString(Next)}));
    TORVBlobBlock* NextBlock =
        GetBlock(Next, true, ReadAheadFor(TotalSize - Filled, Block->GetHeaderSize()), FoundChanges);
    // The hold still has the previous block and releases it on return.
    if (NextBlock == nullptr) return false;
    Hold.Reset(NextBlock);
    Block = NextBlock;
    if (Block->GetBlockType() != TORVBlobBlock::ContinuationBlock) BlockTypeError();
  }
  if (Filled < TotalSize)
    CorruptError(FormatString(u"Cannot find %s during retrieval from cache", {GetBufferName()}));
  BlobStream.SetPosition(0);
  return true;
}

// BlockNumber is both input and output: it names the chain to replace, or 0 for none, and receives
// the new first block, or 0 for an empty value.
void TORVBlobManager::WriteStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream) {
  const int64_t Total = BlobStream.GetSize();
  // The total is stored as a 32-bit integer, so 2,147,483,647 bytes is the most a value can have.
  if (Total > std::numeric_limits<int32_t>::max()) FullError();
  int32_t First = 0;
  if (Total > 0) {
    TBlockHold Hold(*this, GetNextFreeBlock());
    TORVBlobBlock* Block = Hold.Get();
    Block->SetBlockType(TORVBlobBlock::FirstBlock);
    Block->SetVersion(RowVersion);
    Block->SetTotalSize(static_cast<int32_t>(Total));
    First = Block->GetNumber();
    const uint8_t* Source = BlobStream.GetMemory();
    int64_t Written = 0;
    for (;;) {
      // With room for 1000 bytes in each block, a value of 2500 is stored as 1000, 1000 and 500.
      const int32_t Size =
          static_cast<int32_t>(std::min<int64_t>(GetBufferSize() - Block->GetHeaderSize(), Total - Written));
      std::memcpy(Block->GetData(), Source + Written, static_cast<size_t>(Size));
      Block->SetSize(Size);
      Block->SetModified(true);
      Written += Size;
      if (Written >= Total) break;
      TORVBlobBlock* NextBlock = GetNextFreeBlock();
      NextBlock->SetBlockType(TORVBlobBlock::ContinuationBlock);
      // The link is set while the current block is still held, before Reset gives it back.
      Block->SetNextNumber(NextBlock->GetNumber());
      Hold.Reset(NextBlock);
      Block = NextBlock;
    }
  }
  // The old chain is queued after the new one is complete, so the new value cannot overwrite
  // blocks of the old.
  if (BlockNumber > 0) ReleaseChain(BlockNumber);
  BlockNumber = First;
}

void TORVBlobManager::ReleaseChain(int32_t FirstNumber) {
  const int32_t LastNumber = GetLastNumber();
  std::unordered_set<int32_t> Chain;
  std::vector<int32_t> Numbers;
  uint8_t Expected = TORVBlobBlock::FirstBlock;
  // Stops quietly at a number out of range, a block already visited or an unexpected type, keeping
  // what was gathered so far. A chain 5, 9, 12 queues all three; if 12 proves to be a first block,
  // it starts another value and only 5 and 9 are queued.
  for (int32_t Number = FirstNumber; Number >= 1 && Number <= LastNumber && Chain.insert(Number).second;) {
    TBlockHold Hold(*this, GetBlock(Number, Number != FirstNumber, ReadAheadBlockCount));
    if (Hold.Get()->GetBlockType() != Expected) break;
    Numbers.push_back(Number);
    Expected = TORVBlobBlock::ContinuationBlock;
    Number = Hold.Get()->GetNextNumber();
  }
  // Appended in one step at the end, so an error raised while walking the chain queues none of it.
  FReleasedBlocks.insert(FReleasedBlocks.end(), Numbers.begin(), Numbers.end());
}

void TORVBlobManager::FreeReleasedBlocks() {
  std::vector<int32_t> Numbers = std::move(FReleasedBlocks);
  FReleasedBlocks.clear();
  // Pushed from the highest, so that the chain hands them out from the
  // lowest; a block released twice is freed once.
  std::sort(Numbers.begin(), Numbers.end(), std::greater<>());
  // Needs the sorted order, as unique drops only neighbouring duplicates: 7, 3, 7, 5 becomes 7, 5,
  // 3, and pushing those leaves 3 at the head, followed by 5 and 7.
  Numbers.erase(std::unique(Numbers.begin(), Numbers.end()), Numbers.end());
  for (const int32_t Number : Numbers) {
    TBlockHold Hold(*this, GetBlock(Number));
    SetNextFreeBlock(*Hold.Get());
    Hold.Get()->SetModified(true);
  }
}

bool TORVBlobManager::WriteNewBlocks(bool Flush) {
  if (!HasChanges()) return false;
  // Held only for the write that frees released blocks, which clears it;
  // without one, this is the table's only write of the file.
  const bool Holding = GetHoldWriting();
  SetHoldWriting(Holding || !FReleasedBlocks.empty());
  const TORVScopeExit Restore([this, Holding] { SetHoldWriting(Holding); });
  return Write(Flush);
}

void TORVBlobManager::CancelWrite() {
  // The replaced chains stay in use when the write is abandoned, so their blocks must not reach
  // the free chain later.
  FReleasedBlocks.clear();
  TORVTableFileManager::CancelWrite();
}

void TORVBlobManager::Empty() {
  // The queued numbers refer to blocks of the old contents and would be wrong in the emptied file.
  FReleasedBlocks.clear();
  TORVTableFileManager::Empty();
}

// Returns -1 when no chain starts at BlockNumber, which includes 0, the number of an empty value.
int32_t TORVBlobManager::GetChainVersion(int32_t BlockNumber) {
  if (BlockNumber < 1 || BlockNumber > GetLastNumber()) return -1;
  TBlockHold Hold(*this, GetBlock(BlockNumber));
  return Hold.Get()->GetBlockType() == TORVBlobBlock::FirstBlock ? Hold.Get()->GetVersion() : -1;
}

bool TORVBlobManager::VerifyBuffers(bool& FoundErrors, bool RepairErrors) {
  // The chains are checked only if the base check of the buffers returns true.
  if (!TORVTableFileManager::VerifyBuffers(FoundErrors, RepairErrors)) return false;
  FTableManager->VerifyStatus(u"Verifying BLOBs (structure-only)");
  TORVSessionManager& Session = FTableManager->GetSessionManager();
  TORVProgressScope Progress(Session);
  return VerifyBlockChains<TORVBlobManager, TORVBlobBlock>(*this, Session, true, RepairErrors,
                                                           [&](const TORVString& Message) {
                                                             FoundErrors = true;
                                                             LogVerifyMessage(Message, nullptr, RepairErrors);
                                                           });
}

}  // namespace orv
