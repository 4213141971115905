/*
 * Implements the row a cursor fills and hands out: one buffer, a value list working on that
 * buffer, and bookmark and key lists that refer to the same values. Large objects and computed
 * expressions are passed to the cursor. Save and Load turn a row into a record and back, and Load
 * checks the record before it changes the row. The contained lists have values of their own, typed
 * from the active index or the cursor columns, and so do not depend on a row.
 */
#include "catalog/orvcursorrow.h"

#include <cstring>

#include "base/orverrors.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvindexes.h"
#include "core/orvcontainedvalue.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "core/orvtypefunc.h"

namespace orv {

namespace {

// Number, status, version, update counter and internal counter.
constexpr int32_t kRowRecordHeaderSize = 4 + 1 + 4 + 4 + 4;

// The key column Index of the cursor's active index; nil without one.
TORVIndexColumn* ActiveIndexColumn(TORVCursor& Cursor, int32_t Index) {
  // The active index is read at each call, so collation and direction follow a change of index. An
  // index number outside the list counts as none, and callers then answer with collation 0 and
  // ascending order.
  const int32_t Active = Cursor.GetActiveIndex();
  if (Active < 0 || Active >= Cursor.ReadIndexes()->GetCount()) return nullptr;
  TORVIndexColumns* Columns = Cursor.ReadIndexes()->GetIndex(Active)->GetIndexColumns();
  return Index >= 0 && Index < Columns->GetCount() ? Columns->GetIndexColumn(Index) : nullptr;
}

// A contained value typed like Column.
TORVContainedValue* NewValueLike(int32_t CharacterSet, TORVColumn& Column, int32_t Collation) {
  // Collation is a separate argument because a key value takes the index column's collation, while
  // a cursor column value takes that of its source column. The new object is returned raw, for the
  // caller to take over.
  auto* Value = new TORVContainedValue(CharacterSet);
  Value->SetDataType(Column.GetDataType());
  Value->SetSubType(Column.GetSubType());
  Value->SetLength(Column.GetLength());
  Value->SetScale(Column.GetScale());
  Value->SetCollation(Collation);
  return Value;
}

}  // namespace

// ---------------------------------------------------------------------------
// TORVCursorRowValues

TORVCursorRowValues::TORVCursorRowValues(TORVCursorRow* OwnerRow, TORVColumns* ColumnsToUse, bool CreateComputed)
    : TORVRowValues(OwnerRow->GetCursor()->GetCharacterSet(), ColumnsToUse, CreateComputed), FCursorRow(OwnerRow) {}

void TORVCursorRowValues::ReadBlobStream(int32_t BlockNumber, TORVMemoryStream& BlobStream, bool Decompress) {
  FCursorRow->GetCursor()->ReadBlobStream(FCursorRow->GetVersion(), BlockNumber, BlobStream, Decompress);
}

// RowVersion is the caller's, not the row's own version as in the read. BlockNumber and
// CompressedSize are references, so the cursor can hand results back through them.
void TORVCursorRowValues::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                                          int32_t BlobCompression, int32_t& CompressedSize) {
  FCursorRow->GetCursor()->WriteBlobStream(RowVersion, BlockNumber, BlobStream, BlobCompression, CompressedSize);
}

void TORVCursorRowValues::Evaluate(TORVExprToken* Tokens, TORVValue& Value) {
  // Passing *this makes the cursor evaluate the expression against this row's values, whichever
  // row it is working on itself.
  FCursorRow->GetCursor()->Evaluate(Tokens, *this, Value);
}

// ---------------------------------------------------------------------------
// Key and bookmark values

TORVCursorKeyValues::TORVCursorKeyValues(TORVCursorRow* OwnerRow)
    : TORVKeyValues(OwnerRow->GetCursor()->GetCharacterSet()), FCursorRow(OwnerRow) {}

int32_t TORVCursorKeyValues::GetColumnCollation(int32_t Index) {
  TORVIndexColumn* Column = ActiveIndexColumn(*FCursorRow->GetCursor(), Index);
  return Column != nullptr ? Column->GetCollation() : 0;
}

bool TORVCursorKeyValues::GetColumnDescending(int32_t Index) {
  TORVIndexColumn* Column = ActiveIndexColumn(*FCursorRow->GetCursor(), Index);
  return Column != nullptr && Column->GetDescending();
}

int32_t TORVCursorKeyValues::GetRowID() {
  TORVCursor& Cursor = *FCursorRow->GetCursor();
  const int32_t Active = Cursor.GetActiveIndex();
  if (Active < 0 || Active >= Cursor.ReadIndexes()->GetCount()) return 0;
  const int32_t Type = Cursor.ReadIndexes()->GetIndex(Active)->GetIndexType();
  if (Type == itPrimaryKey || Type == itTextIndex) return 0;
  // Column 0 holds the row ID, so the row needs at least one value when such an index is active.
  return FCursorRow->GetValues()->GetItems(0)->GetAsInteger();
}

int32_t TORVBookmarkValues::GetRowID() {
  TORVCursor& Cursor = *FCursorRow->GetCursor();
  const int32_t Active = Cursor.GetActiveIndex();
  // The inherited method gives 0 without an active index, which would leave a bookmark with
  // nothing to name its row. If column 0 holds 42, the key then answers 0 and the bookmark 42;
  // under a primary key both answer 0.
  if (Active >= 0 && Active < Cursor.ReadIndexes()->GetCount()) return TORVCursorKeyValues::GetRowID();
  TORVCursorRowValues& Values = *FCursorRow->GetValues();
  return Values.GetCount() > 0 ? Values.GetItems(0)->GetAsInteger() : 0;
}

TORVContainedCursorKeyValues::TORVContainedCursorKeyValues(TORVCursor* OwnerCursor)
    : TORVKeyValues(OwnerCursor->GetCharacterSet(), true), FCursor(OwnerCursor) {
  // The number and types of the values are fixed here, while the two getters below read the index
  // active at the time of the call. The list therefore fits only the index that was active when it
  // was made; without one it stays empty.
  const int32_t Active = OwnerCursor->GetActiveIndex();
  if (Active < 0 || Active >= OwnerCursor->ReadIndexes()->GetCount()) return;
  TORVIndexColumns* Columns = OwnerCursor->ReadIndexes()->GetIndex(Active)->GetIndexColumns();
  SetCapacity(Columns->GetCount());
  for (int32_t Index = 0; Index < Columns->GetCount(); ++Index) {
    TORVIndexColumn* Column = Columns->GetIndexColumn(Index);
    Add(NewValueLike(FCharacterSet, *Column->GetSourceColumn(), Column->GetCollation()));
  }
}

int32_t TORVContainedCursorKeyValues::GetColumnCollation(int32_t Index) {
  TORVIndexColumn* Column = ActiveIndexColumn(*FCursor, Index);
  return Column != nullptr ? Column->GetCollation() : 0;
}

bool TORVContainedCursorKeyValues::GetColumnDescending(int32_t Index) {
  TORVIndexColumn* Column = ActiveIndexColumn(*FCursor, Index);
  return Column != nullptr && Column->GetDescending();
}

TORVContainedCursorColumnValues::TORVContainedCursorColumnValues(TORVCursorColumns* OwnerCursorColumns)
    : TORVValues(OwnerCursorColumns->GetCatalogCharacterSet()), FCursorColumns(OwnerCursorColumns) {
  SetCapacity(OwnerCursorColumns->GetCount());
  for (int32_t Index = 0; Index < OwnerCursorColumns->GetCount(); ++Index) {
    // The source is dereferenced at once, so every cursor column must be able to resolve, which
    // needs the list's cursor to be set.
    TORVColumn* Source = OwnerCursorColumns->GetCursorColumn(Index)->GetSourceColumn();
    Add(NewValueLike(FCharacterSet, *Source, Source->GetCollation()));
  }
}

// ---------------------------------------------------------------------------
// TORVCursorRow

TORVCursorRow::TORVCursorRow(TORVCursor* Owner, bool CreateComputedColumns)
    : FCursor(Owner), FBufferStream(std::make_unique<TORVMemoryStream>(Owner->GetCharacterSet())) {
  // The buffer is sized from the cursor's columns as they are now, and the order below matters:
  // the values need the buffer, and the bookmark values need the values.
  const int32_t RowSize = Owner->GetColumns()->GetRowsetRowSize();
  FBufferStream->SetSize(RowSize);
  // Clears the header bytes as well as the values, so a new row starts from a known state.
  std::memset(FBufferStream->GetMemory(), 0, static_cast<size_t>(RowSize));
  FValues = std::make_unique<TORVCursorRowValues>(this, Owner->GetColumns(), CreateComputedColumns);
  FValues->SetBufferStream(FBufferStream.get());
  FBookmarkValues = std::make_unique<TORVBookmarkValues>(this);
  ResetBookmarkValues();
  FKeyValues = std::make_unique<TORVCursorKeyValues>(this);
}

// Defined here, where TORVMemoryStream is a complete type, as unique_ptr needs to delete it.
// Members go in reverse order of declaration: the key and bookmark lists first, then the values
// they refer to, then the buffer.
TORVCursorRow::~TORVCursorRow() = default;

void TORVCursorRow::ResetBookmarkValues() {
  // Emptied first, so a repeated call does not add the references twice. Bookmark columns over
  // source positions 0 and 3 then give a list of this row's values 0 and 3.
  FBookmarkValues->DeleteAll();
  TORVBookmarkColumns* Columns = FCursor->ReadBookmarkColumns();
  for (int32_t Index = 0; Index < Columns->GetCount(); ++Index)
    FBookmarkValues->Add(FValues->GetItems(Columns->GetIndexColumn(Index)->GetSourceColumn()->GetPosition()));
}

void TORVCursorRow::Assign(TORVCursorRow& FromRow) {
  if (&FromRow == this) return;
  FNumber = FromRow.FNumber;
  FStatus = FromRow.FStatus;
  FVersion = FromRow.FVersion;
  FUpdateCounter = FromRow.FUpdateCounter;
  FInternalCounter = FromRow.FInternalCounter;
  // The bookmark and key lists are left alone: they refer to this row's own values, and copied
  // references would point into FromRow.
  FValues->Assign(*FromRow.FValues);
}

bool TORVCursorRow::Compare(TORVCursorRow& RowToCompare) {
  // The plain fields come first, so the values are compared only when all five match.
  return FNumber == RowToCompare.FNumber && FStatus == RowToCompare.FStatus && FVersion == RowToCompare.FVersion &&
         FUpdateCounter == RowToCompare.FUpdateCounter && FInternalCounter == RowToCompare.FInternalCounter &&
         FValues->Compare(*RowToCompare.FValues, 0, false) == 0;
}

// Number, status, version and counters keep what they had.
void TORVCursorRow::Initialize() { FValues->Clear(); }

void TORVCursorRow::CorruptRecordError(const TORVString& Detail) {
  // Raises and does not return, so the checks in Load need no else branch.
  RaiseError(ORV_CORRUPT_ERROR, {u"row", u"record", Detail});
}

void TORVCursorRow::Save(TORVMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  Stream.WriteInteger(FNumber);
  Stream.WriteByte(FStatus);
  Stream.WriteInteger(FVersion);
  Stream.WriteInteger(FUpdateCounter);
  Stream.WriteInteger(FInternalCounter);
  // The record does not say which options it was written with, so Load must be called with the
  // same StreamModified and StreamBlobs.
  FValues->Save(Stream, StreamModified);
  if (!StreamBlobs) return;
  // The indexes are gathered first because their count is written ahead of the entries.
  std::vector<int32_t> Modified;
  for (int32_t Index = 0; Index < FValues->GetCount(); ++Index) {
    TORVRowValue* Value = FValues->GetRowValue(Index);
    if (Value->GetDataType() == dtLargeObject && Value->GetModified()) Modified.push_back(Index);
  }
  Stream.WriteInteger(static_cast<int32_t>(Modified.size()));
  for (const int32_t Index : Modified) {
    TORVMemoryStream* Contents = FValues->GetRowValue(Index)->GetBlobStream();
    // A modified object without contents still gets an entry, with size 0. One object of 5 bytes
    // in column 3 is written as 1, 3, 5 and its bytes: 4 + 4 + 4 + 5 = 17 bytes.
    const auto Size = static_cast<int32_t>(Contents != nullptr ? Contents->GetSize() : 0);
    Stream.WriteInteger(Index);
    Stream.WriteInteger(Size);
    if (Size > 0) Stream.Write(Contents->GetMemory(), Size);
  }
}

void TORVCursorRow::Load(TORVMemoryStream& Stream, bool StreamModified, bool StreamBlobs) {
  // The whole record is checked before the row changes, so a short or
  // damaged record leaves the row as it was.
  const int64_t Start = Stream.GetPosition();
  // The buffer's own header is not in the record. With a 57-byte buffer and a 17-byte header, 40
  // bytes follow; five columns with StreamModified make 45, and the 17 bytes of the record header
  // bring the need to 62.
  const int64_t SlotBytes = std::max<int64_t>(FBufferStream->GetSize() - RowHeaderSize, 0);
  const int64_t ValuesBytes = SlotBytes + (StreamModified ? FValues->GetCount() : 0);
  if (Stream.GetAvailable() < kRowRecordHeaderSize + ValuesBytes)
    CorruptRecordError(FormatString(u"%s bytes are needed but only %s follow",
                                    {IntToString(kRowRecordHeaderSize + ValuesBytes),
                                     IntToString(static_cast<int64_t>(Stream.GetAvailable()))}));
  if (StreamBlobs) {
    // First pass: jumps over the fixed part and reads only the head of each large-object entry.
    Stream.SetPosition(Start + kRowRecordHeaderSize + ValuesBytes);
    if (Stream.GetAvailable() < 4) CorruptRecordError(u"the count of large objects is missing");
    const int32_t Count = Stream.ReadInteger();
    // A row has at most one large object per column, which bounds the count.
    if (Count < 0 || Count > FValues->GetCount())
      CorruptRecordError(FormatString(u"%s large objects for %s columns", {IntToString(Count), IntToString(FValues->GetCount())}));
    for (int32_t Entry = 0; Entry < Count; ++Entry) {
      if (Stream.GetAvailable() < 8) CorruptRecordError(u"a large-object entry is cut short");
      const int32_t Position = Stream.ReadInteger();
      const int32_t Size = Stream.ReadInteger();
      // The range is tested before the position is used. The class test is what allows the
      // static_cast in the second pass.
      if (Position < 0 || Position >= FValues->GetCount() ||
          dynamic_cast<TORVStaticRowValue*>(FValues->GetItems(Position)) == nullptr ||
          FValues->GetRowValue(Position)->GetDataType() != dtLargeObject)
        CorruptRecordError(FormatString(u"the column %s holds no large object", {IntToString(Position)}));
      // The negative test matters because a negative size would pass the comparison and move the
      // stream backwards.
      if (Size < 0 || Stream.GetAvailable() < Size)
        CorruptRecordError(FormatString(u"a large object of %s bytes cannot follow", {IntToString(Size)}));
      Stream.SetPosition(Stream.GetPosition() + Size);
    }
    // Back to the start of the record, because the second pass reads it again from the number on.
    // A refusal above leaves the stream where the check stopped.
    Stream.SetPosition(Start);
  }
  FNumber = Stream.ReadInteger();
  FStatus = Stream.ReadByte();
  FVersion = Stream.ReadInteger();
  FUpdateCounter = Stream.ReadInteger();
  FInternalCounter = Stream.ReadInteger();
  FValues->Load(Stream, StreamModified);
  if (!StreamBlobs) return;
  // Second pass over the same entries; count, positions and sizes were checked above and are not
  // tested again.
  const int32_t Count = Stream.ReadInteger();
  for (int32_t Entry = 0; Entry < Count; ++Entry) {
    const int32_t Position = Stream.ReadInteger();
    const int32_t Size = Stream.ReadInteger();
    // Must consume exactly Size bytes, since the next entry's position is read from where this
    // call leaves the stream.
    static_cast<TORVStaticRowValue*>(FValues->GetItems(Position))->ReplaceBlobStream(Stream, Size);
  }
}

}  // namespace orv
