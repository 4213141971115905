// The cursor stream: a cursor's rows as length-prefixed blocks, written by
// SaveToStream and inserted again by LoadFromStream.
//
// Design notes:
// 1. Layout (little-endian): an optional Int32 total of every block's bytes
//    with its length; then blocks of an Int32 length L and L bytes. Block 1
//    holds the 16-byte signature digest of the writing session and the
//    format version (a scaled Int64); block 2 the column count N (the
//    cursor's columns without the row identifier) and their names in column
//    order; every later block whole rows, each the N values' stored records
//    (TORVValue::Save) in column order. Strings follow the cursor's
//    character set.
// 2. A row block closes as soon as its content passes RowBlockSize bytes
//    after a row, and after the last row; rows never span blocks, so that a
//    reader holds one block in memory at a time.
// 3. A load trusts no length it reads: a block length is checked against
//    what is left of the bytes to load and of the source before a buffer is
//    sized for it, and each value's record against what is left of its
//    block before it is read. Anything cut short is refused as truncated.
// 4. A load runs in one batch update of the table manager, and any failure
//    aborts the batch: either every row of the stream is inserted or none.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <stdexcept>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvtype.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvdigest.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "eval/orvschemaobjmgr.h"
#include "exec/orvtablecursor.h"
#include "storage/orvenginesettings.h"

namespace orv {

namespace {

constexpr int32_t StreamLengthSize = 4;
// The digest and the scaled Int64 version.
constexpr int32_t StreamHeaderSize = TORVDigest::DigestSize + 8;

int32_t CharacterUnitSize(int32_t CharacterSet) { return CharacterSet == CharacterSetUnicode ? 2 : 1; }

// Whether an Int32 count of units of UnitSize bytes and the units fit in
// the Available bytes at At.
bool CountedRunFits(const uint8_t* At, int64_t Available, int32_t UnitSize) {
  if (Available < StreamLengthSize) return false;
  int32_t Count = 0;
  std::memcpy(&Count, At, sizeof(Count));
  return Count >= 0 && static_cast<int64_t>(Count) * UnitSize <= Available - StreamLengthSize;
}

const uint8_t* PositionOf(const TORVMemoryStream& Block) { return Block.GetMemory() + Block.GetPosition(); }

// Whether Block holds the whole stored record of a value of Value's type
// at its position: a NULL flag, and for a value that is not NULL the
// image TORVValue::Load reads.
bool RecordFits(const TORVValue& Value, const TORVMemoryStream& Block) {
  int64_t Available = Block.GetAvailable();
  if (Available < 1) return false;
  const uint8_t* At = PositionOf(Block);
  if (*At != 0) return true;
  ++At;
  --Available;
  switch (Value.GetDataType()) {
    case dtCharacter:
      return CountedRunFits(At, Available, CharacterUnitSize(Block.GetCharacterSet()));
    case dtBytes:
    case dtLargeObject:
      return CountedRunFits(At, Available, 1);
    case dtBoolean:
      return Available >= 1;
    case dtSmallInt:
      return Available >= 2;
    case dtInteger:
    case dtDate:
    case dtTime:
    case dtYearMonthInterval:
      return Available >= 4;
    case dtBigInt:
    case dtTimeStamp:
    case dtDayTimeInterval:
    case dtFloat:
    case dtDecimal:
      return Available >= 8;
    default:
      return true;
  }
}

// Writes the blocks of one save through Buffer: each flush writes the
// buffer's length and bytes and keeps the running total of the blocks.
class TStreamBlockWriter {
 public:
  TStreamBlockWriter(TORVLocalCursor& Cursor, TORVStream& Destination, bool WriteSize)
      : FCursor(Cursor), FDestination(Destination), FWriteSize(WriteSize), FBuffer(Cursor.GetCharacterSet()) {
    // The buffer keeps its memory from block to block: its position is the
    // length of the block being built, and emptying it only rewinds it.
    FBuffer.SetBlockSize(2 * TORVLocalCursor::RowBlockSize);
    FBuffer.SetCapacity(TORVLocalCursor::RowBlockSize);
    if (!FWriteSize) return;
    FSizePosition = FDestination.GetPosition();
    if (FDestination.WriteInteger(0) < StreamLengthSize) WriteError();
  }

  TORVMemoryStream& Buffer() { return FBuffer; }
  int32_t GetLength() const { return static_cast<int32_t>(FBuffer.GetPosition()); }

  void Flush() {
    const int32_t Length = GetLength();
    if (FDestination.WriteInteger(Length) < StreamLengthSize) WriteError();
    if (Length > 0 && FDestination.Write(FBuffer.GetMemory(), Length) < Length) WriteError();
    FBuffer.SetPosition(0);
    FTotal += static_cast<int64_t>(Length) + StreamLengthSize;
  }

  // The running total over the placeholder; the destination stays at the
  // end of the blocks, also when that write fails.
  void Finish() {
    if (!FWriteSize) return;
    const int64_t End = FDestination.GetPosition();
    FDestination.SetPosition(FSizePosition);
    const bool Written = FTotal <= std::numeric_limits<int32_t>::max() &&
                         FDestination.WriteInteger(static_cast<int32_t>(FTotal)) == StreamLengthSize;
    FDestination.SetPosition(End);
    if (!Written) WriteError();
  }

 private:
  [[noreturn]] void WriteError() {
    FCursor.StreamError(ORV_STREAM_WRITE_DETAIL);
    throw std::logic_error("the stream error returned");
  }

  TORVLocalCursor& FCursor;
  TORVStream& FDestination;
  bool FWriteSize;
  TORVMemoryStream FBuffer;
  int64_t FSizePosition = 0;
  int64_t FTotal = 0;
};

// Reads the blocks of one load, never past the bytes to load nor past the
// end of the source.
class TStreamBlockReader {
 public:
  TStreamBlockReader(TORVLocalCursor& Cursor, TORVStream& Source, int64_t BytesToLoad)
      : FCursor(Cursor), FSource(Source), FBytesToLoad(BytesToLoad), FBlock(Cursor.GetCharacterSet()) {}

  TORVMemoryStream& Block() { return FBlock; }

  // The next block, positioned at its start; False once the bytes to load
  // are used up.
  bool Next() {
    if (FConsumed >= FBytesToLoad) return false;
    const int64_t Left = std::min(FBytesToLoad - FConsumed, FSource.GetSize() - FSource.GetPosition());
    int32_t Length = 0;
    if (Left < StreamLengthSize || FSource.ReadInteger(Length) < StreamLengthSize) TruncatedError();
    if (Length < 0 || Length > Left - StreamLengthSize) TruncatedError();
    FBlock.SetSize(Length);
    FBlock.SetPosition(0);
    if (Length > 0 && FSource.Read(FBlock.GetMemory(), Length) < Length) TruncatedError();
    FConsumed += static_cast<int64_t>(Length) + StreamLengthSize;
    return true;
  }

  [[noreturn]] void TruncatedError() {
    FCursor.StreamError(ORV_STREAM_TRUNCATED_DETAIL);
    throw std::logic_error("the stream error returned");
  }

 private:
  TORVLocalCursor& FCursor;
  TORVStream& FSource;
  int64_t FBytesToLoad;
  int64_t FConsumed = 0;
  TORVMemoryStream FBlock;
};

}  // namespace

void TORVLocalCursor::StreamError(const TORVString& Message) { RaiseError(ORV_CURSOR_STREAM_ERROR, {Message}); }

void TORVLocalCursor::SaveToStream(TORVStream& DestinationStream, bool WriteSize) {
  CheckNotReset();
  try {
    TStreamBlockWriter Writer(*this, DestinationStream, WriteSize);
    TORVMemoryStream& Buffer = Writer.Buffer();
    FDatabaseManager->GetSessionSettings().GetSignatureDigest().Save(Buffer);
    Buffer.WriteCurrency(StreamFormatVersion);
    Writer.Flush();
    const int32_t ColumnCount = FColumns->GetCount() - 1;
    Buffer.WriteInteger(ColumnCount);
    for (int32_t Column = 1; Column <= ColumnCount; ++Column) Buffer.WriteString(FColumns->GetColumn(Column)->GetName());
    Writer.Flush();
    const std::unique_ptr<TORVCursorRow> Row = CreateRow(true);
    First();
    while (!GetEOF()) {
      GetCurrentRow(*Row, false);
      TORVCursorRowValues& Values = *Row->GetValues();
      for (int32_t Column = 1; Column <= ColumnCount; ++Column) Values.GetItems(Column)->Save(Buffer);
      Next();
      if (Writer.GetLength() > RowBlockSize) Writer.Flush();
    }
    if (Writer.GetLength() > 0) Writer.Flush();
    Writer.Finish();
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcSaveToStream);
    throw;
  }
  ValidateFilteredPosition(0);
}

void TORVLocalCursor::LoadFromStream(TORVStream& SourceStream, int32_t BytesToLoad) {
  CheckNotReset();
  try {
    const int64_t Limit = BytesToLoad != 0 ? BytesToLoad : SourceStream.GetSize() - SourceStream.GetPosition();
    BeginUpdate();
    try {
      TStreamBlockReader Reader(*this, SourceStream, Limit);
      TORVMemoryStream& Block = Reader.Block();
      if (!Reader.Next() || Block.GetAvailable() < StreamHeaderSize) Reader.TruncatedError();
      TORVDigest Signature;
      Signature.Load(Block);
      if (!FDatabaseManager->GetSessionSettings().ValidateSignature(Signature))
        StreamError(ORV_STREAM_SIGNATURE_DETAIL);
      if (!Reader.Next() || Block.GetAvailable() < StreamLengthSize) Reader.TruncatedError();
      const int32_t ColumnCount = Block.ReadInteger();
      if (ColumnCount < 1) StreamError(ORV_STREAM_COLUMN_COUNT_DETAIL);
      // Every name takes at least its count.
      if (ColumnCount > Block.GetAvailable() / StreamLengthSize) Reader.TruncatedError();
      std::vector<TORVValue*> Targets;
      Targets.reserve(static_cast<size_t>(ColumnCount));
      const std::unique_ptr<TORVCursorRow> Row = CreateRow(true);
      TORVCursorRowValues& Values = *Row->GetValues();
      TORVString Name;
      for (int32_t Column = 0; Column < ColumnCount; ++Column) {
        if (!CountedRunFits(PositionOf(Block), Block.GetAvailable(), CharacterUnitSize(FCharacterSet)))
          Reader.TruncatedError();
        Block.ReadString(Name);
        const TORVConfigObject* Found = FColumns->FindByName(Name, true);
        int32_t Index = 0;
        while (FColumns->GetColumn(Index) != Found) ++Index;
        Targets.push_back(Values.GetItems(Index));
      }
      while (Reader.Next()) {
        while (Block.GetAvailable() > 0) {
          Row->Initialize();
          for (TORVValue* Target : Targets) {
            if (!RecordFits(*Target, Block)) Reader.TruncatedError();
            Target->Load(Block);
          }
          Insert(*Row);
        }
      }
      RunOperation(fcNone, [&] { RepositionActiveRow(); });
      EndUpdate();
    } catch (...) {
      WhileUnwinding([&] { AbortUpdate(); });
      throw;
    }
  } catch (const std::exception& Exception) {
    LogFailure(Exception, fcLoadFromStream);
    throw;
  }
  ValidateFilteredPosition(0);
}

}  // namespace orv
