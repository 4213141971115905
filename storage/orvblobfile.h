// A table's large-object file: each non-empty large-object value is a
// chain of fixed-size blocks, the first carrying the value's total size and
// the version of the row that owns it.
//
// A value is never rewritten where the rows on disk may still point: each
// write makes a new chain from blocks no row points at, and the chain it
// replaces is released, to be put on the free chain only once the rows
// that point at the new one are written (FreeReleasedBlocks). The table
// writes the new blocks before its rows and frees the released ones after
// them, so a write cut anywhere leaves every row with a whole chain, as it
// was or as the write left it.
//
// Under exclusive access a rows or index file whose cache fills writes
// alone; the owner's BeforeFileWritesAlone puts the new blocks down before
// it. Chains need not rise, so Verify walks the free chain first. A cut
// write may leave blocks that no row and no free chain reaches: unused,
// not wrong.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "storage/orvtablefile.h"

namespace orv {

class TORVBlobManager;

// Block layout: NextNumber (4), BlockType (1); a first block then has
// Version (4) and TotalSize (4); every block then Size (4) and its data.
class TORVBlobBlock : public TORVTableFileBuffer {
 public:
  static constexpr uint8_t ContinuationBlock = 0;
  static constexpr uint8_t FirstBlock = 1;
  static constexpr int32_t FirstHeaderBytes = 17;
  static constexpr int32_t ContinuationHeaderBytes = 9;

  explicit TORVBlobBlock(TORVBlobManager* Owner);

  int32_t GetHeaderSize() override;
  void Initialize() override;
  void Save(TORVMemoryStream& Stream) override;
  void Load(TORVMemoryStream& Stream) override;
  void Assign(const TORVTableFileBuffer& FromBuffer) override;
  bool Compare(const TORVTableFileBuffer& BufferToCompare) const override;

  uint8_t GetBlockType() const { return FBlockType; }
  void SetBlockType(uint8_t Value);
  int32_t GetVersion() const { return FVersion; }
  void SetVersion(int32_t Value);
  int32_t GetTotalSize() const { return FTotalSize; }
  void SetTotalSize(int32_t Value);
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t Value);
  // The data bytes after the header.
  uint8_t* GetData() const { return FBufferStream->GetMemory() + FBlockHeaderSize(); }

 private:
  int32_t FBlockHeaderSize() const { return FBlockType == FirstBlock ? FirstHeaderBytes : ContinuationHeaderBytes; }

  TORVBlobManager* FBlobManager;
  uint8_t FBlockType = FirstBlock;
  int32_t FVersion = 0;
  int32_t FTotalSize = 0;
  int32_t FSize = 0;
};

// No header fields of its own. Every length read from a block is checked
// against the block and the file before it is used, so that a corrupt
// chain raises instead of reading or allocating past what exists.
class TORVBlobManager : public TORVTableFileManager {
 public:
  static constexpr int32_t AvailableHeaderBytes = 4096;
  static constexpr int32_t SystemAvailableHeaderBytes = 1024;
  static constexpr int32_t MinBlockBufferCount = 32;
  static constexpr int32_t ReadAheadBlockCount = 32;
  // Reads restarted by other sessions' changes before a read gives up.
  static constexpr int32_t MaxReadAttempts = 8;

  explicit TORVBlobManager(TORVTableFileOwner* Owner);

  const TORVString& GetFileExtension() override;
  TORVString GetBufferName() override { return u"BLOB block"; }
  std::unique_ptr<TORVTableFileBuffer> CreateBuffer() override;
  int32_t GetBufferSize() override;
  int32_t GetBufferStreamSize() override { return GetBufferSize(); }
  int32_t GetAvailableHeaderSize() override;
  int32_t GetActualHeaderSize() override { return (CommonHeaderSize + 7) / 8 * 8; }
  int32_t CalculateMaxBufferCount() override;
  int32_t CalculateMaxReadAheadBufferCount() override { return ReadAheadBlockCount; }

  std::unique_ptr<TORVBlobBlock> CreateNewBlock();
  TORVBlobBlock* GetBlock(int32_t BlockNumber, bool ReadAhead, int32_t ReadAheadBlocks, bool& FoundChanges);
  // Never nil: restarts while other sessions keep changing the table and
  // raises when it does not settle.
  TORVBlobBlock* GetBlock(int32_t BlockNumber, bool ReadAhead = false, int32_t ReadAheadBlocks = 0);
  TORVBlobBlock* GetNextFreeBlock();
  void SetNextFreeBlock(TORVBlobBlock& FreeBlock);
  void PutBlock(TORVBlobBlock* Block);

  // The value of the row of version RowVersion whose chain starts at
  // BlockNumber; a missing or replaced chain raises the row-deleted error.
  void ReadStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream);
  // BlobStream into a new chain, whose first block BlockNumber then names
  // (0 for an empty value); the chain BlockNumber named before is released.
  void WriteStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream);
  // The table's rows no longer point at the released chains on disk: their
  // blocks go onto the free chain.
  void FreeReleasedBlocks();
  // The first step of a table's write: the blocks of new values go down
  // before the rows that point at them, the Writing flag held until the
  // released blocks are freed. True when blocks were written.
  bool WriteNewBlocks(bool Flush);
  // Dropped changes take the releases with them.
  void CancelWrite() override;
  void Empty() override;
  // The row version the first block at BlockNumber records; -1 when
  // BlockNumber holds no first block.
  int32_t GetChainVersion(int32_t BlockNumber);
  bool VerifyBuffers(bool& FoundErrors, bool RepairErrors) override;

 private:
  // One pass of ReadStream; False when another session's change dropped
  // the cache and the read must start over.
  bool TryReadStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream);
  void BlockTypeError();
  int32_t ReadAheadFor(int64_t BytesLeft, int32_t HeaderSize);
  // A block's Size bounded by its capacity, else a size error.
  int32_t CheckedSize(TORVBlobBlock& Block, int32_t FirstNumber);
  // Notes the blocks of the chain at FirstNumber for FreeReleasedBlocks,
  // as far as the chain is sound: a block of a damaged chain might belong
  // to another value, and is better left unused than freed.
  void ReleaseChain(int32_t FirstNumber);

  // Blocks of the chains released since the last FreeReleasedBlocks.
  std::vector<int32_t> FReleasedBlocks;
};

}  // namespace orv
