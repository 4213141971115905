/*
 * Decodes cursor replies field by field and loads row images into a memory cursor. ReadOpenTable
 * or ReadResultCursor must come first: they load the columns that give the row image size and set
 * the active index. ReadRowBatch then takes a batch from a reply, and Records cuts it by that size
 * into images for LoadRow. The reads share one reader's position, so a field skipped or read twice
 * shifts what follows.
 */
#include "tests/support/orvwirecursor.h"

#include <utility>

#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvstream.h"
#include "core/orvvalue.h"

namespace orv::test {

TWireCursorState ReadCursorState(TWireReader& Reader) {
  TWireCursorState State;
  // Past the end of the body the reader gives zeros, so a cut reply leaves ActiveIndex at 0, not
  // at its default of -1.
  State.ActiveIndex = Reader.Int32();
  State.FiltersInEffect = Reader.Boolean();
  State.FilterExecutionTime = Reader.Double();
  State.RangeInEffect = Reader.Boolean();
  State.RowCount = Reader.Int32();
  State.TotalRowCount = Reader.Int32();
  return State;
}

std::vector<TWireRecord> TWireRowBatch::Records(int32_t RowImageSize) const {
  std::vector<TWireRecord> Result;
  const size_t RecordSize = 4 + static_cast<size_t>(RowImageSize);
  // A tail shorter than a record is dropped: 50 bytes with an image size of 20 give records at 0
  // and 24, and the last 2 bytes are ignored.
  for (size_t Offset = 0; Offset + RecordSize <= Bytes.size(); Offset += RecordSize) {
    TWireRecord Record;
    // Little-endian: 01 02 00 00 gives 513. Widening to unsigned first keeps the shift by 24 out
    // of a sign bit.
    Record.RowNumber = static_cast<int32_t>(static_cast<uint32_t>(Bytes[Offset]) |
                                            static_cast<uint32_t>(Bytes[Offset + 1]) << 8 |
                                            static_cast<uint32_t>(Bytes[Offset + 2]) << 16 |
                                            static_cast<uint32_t>(Bytes[Offset + 3]) << 24);
    Record.Image.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + 4),
                        Bytes.begin() + static_cast<std::ptrdiff_t>(Offset + RecordSize));
    Result.push_back(std::move(Record));
  }
  return Result;
}

TWireRowBatch ReadRowBatch(TWireReader& Reader) {
  TWireRowBatch Batch;
  Batch.AtBOF = Reader.Boolean();
  Batch.AtEOF = Reader.Boolean();
  const int32_t Size = Reader.Int32();
  Batch.Bytes = Reader.Bytes(Size);
  Batch.CurrentRecord = Reader.Int32();
  return Batch;
}

TWireCursor::TWireCursor(TORVCurrency Version, int32_t CharacterSet)
    : FVersion(Version), FCursor(std::make_unique<TFakeCursor>(CharacterSet)) {
  FCursor->GetColumns()->SetCatalogVersion(Version);
  FCursor->GetCursorColumns()->SetCatalogVersion(Version);
  FCursor->GetIndexes()->SetCatalogVersion(Version);
}

void TWireCursor::ReadDescription(TWireReader& Reader, bool CursorColumns) {
  FCursor->GetColumns()->Load(Reader.Stream());
  if (CursorColumns) FCursor->GetCursorColumns()->Load(Reader.Stream());
  FCursor->GetIndexes()->Load(Reader.Stream());
  State = ReadCursorState(Reader);
  // Set last, since the number refers to the indexes loaded above.
  FCursor->SetActiveIndex(State.ActiveIndex);
}

void TWireCursor::ReadOpenTable(TWireReader& Reader) {
  Handle = Reader.Int32();
  // Versions are scaled by 10000: a client of 2.00 reads ReadOnly here but no cursor columns
  // below.
  if (FVersion >= TORVCurrency::FromScaled(10600)) ReadOnly = Reader.Boolean();
  ReadDescription(Reader, FVersion >= TORVCurrency::FromScaled(20300));
}

bool TWireCursor::ReadResultCursor(TWireReader& Reader) {
  Handle = Reader.Int32();
  // Nothing more is read for handle 0, and the other members keep their values.
  if (Handle == 0) return false;
  Name = Reader.String();
  ReadOnly = Reader.Boolean();
  Exclusive = Reader.Boolean();
  ReadDescription(Reader, true);
  return true;
}

int32_t TWireCursor::RowImageSize() const { return FCursor->GetColumns()->GetRowsetRowSize(); }

std::unique_ptr<TORVCursorRow> TWireCursor::LoadRow(const TORVBytes& Image) {
  auto Row = FCursor->CreateRow(false);
  TORVMemoryStream Stream(FCursor->GetCharacterSet());
  if (!Image.empty()) Stream.Write(Image.data(), static_cast<int32_t>(Image.size()));
  // Writing left the position at the end; the row has to load from the start.
  Stream.SetPosition(0);
  Row->Load(Stream);
  return Row;
}

std::vector<TORVString> TWireCursor::ColumnText(const TWireRowBatch& Batch, int32_t Column) {
  std::vector<TORVString> Result;
  for (const TWireRecord& Record : Batch.Records(RowImageSize())) {
    auto Row = LoadRow(Record.Image);
    TORVValue& Value = *Row->GetValues()->GetItems(Column);
    Result.push_back(Value.GetNull() ? TORVString(u"NULL") : Value.GetAsString());
  }
  return Result;
}

TWireBody& TWireCursor::WriteSync(TWireBody& Body, const TORVBytes& Image, bool AtBOF, bool AtEOF) {
  auto Row = LoadRow(Image);
  TORVContainedBookmarkValues Bookmark(FCursor.get());
  Bookmark.Assign(*Row->GetBookmarkValues());
  Bookmark.Save(Body.Stream());
  return Body.Boolean(AtBOF).Boolean(AtEOF);
}

TWireBody& TWireCursor::WriteEmptySync(TWireBody& Body, bool AtBOF, bool AtEOF) {
  TORVContainedBookmarkValues Bookmark(FCursor.get());
  // Saved as constructed, with no row's values assigned, unlike in WriteSync.
  Bookmark.Save(Body.Stream());
  return Body.Boolean(AtBOF).Boolean(AtEOF);
}

}  // namespace orv::test
