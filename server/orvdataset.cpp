/*
 * Lets a dataset read and edit rows through a database cursor, held in FHandle from OpenCursor
 * until DestroyHandle. Opening derives field definitions, bookmark slots and the record buffer
 * layout from the cursor, so the steps of InternalOpen build on one another. A record buffer holds
 * the index of a cursor row plus calculated fields, record number, flag and bookmark; field reads
 * and writes go through that index into FCursorRows. GetRecord fills buffers as the cursor moves,
 * and posting or deleting hands the active buffer's row back to the cursor. Bookmarks stored in
 * the buffers let the cursor be returned to a record.
 */
#include "server/orvdataset.h"

#include <algorithm>
#include <cstring>

#include "base/orverror.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvcursorcall.h"
#include "server/orvdberror.h"

namespace orv {

namespace {

// Bytes before the calculated area (the row index) and between the
// record information and the bookmark (number, flag, padding).
constexpr int32_t kRowIndexSize = 4;
// Four bytes of record number, one of bookmark flag and three of padding.
constexpr int32_t kRecordInfoSize = 8;
constexpr uint8_t kBookmarkNull = 1;

// Copies bytes instead of casting the pointer, because offsets within a record buffer need not be
// aligned: with 10 bytes of calculated fields the record number starts at byte 14.
int32_t ReadInt32(const uint8_t* Data) {
  int32_t Value;
  std::memcpy(&Value, Data, sizeof(Value));
  return Value;
}

void WriteInt32(uint8_t* Data, int32_t Value) { std::memcpy(Data, &Value, sizeof(Value)); }

// Matches on the name the cursor gives the column, but returns the source column behind it. The
// first match wins; nullptr means no such name, and callers must test for it.
TORVColumn* CursorColumnSource(TORVCursor& Cursor, const TORVString& FieldName) {
  TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
    TORVCursorColumn* Column = Columns.GetCursorColumn(Index);
    if (SameString(Column->GetName(), FieldName)) return Column->GetSourceColumn();
  }
  return nullptr;
}

}  // namespace

// Maps a column's type to the field type that shows it. Text depends on the character set as well:
// a GUID kept as characters becomes ftGuid in an ANSI cursor but ftWideString in a Unicode one.
// Intervals come out as plain integers, so the two interval lookups further down are needed to
// learn their unit. A character set other than these two gives ftUnknown for every type.
TFieldType ColumnFieldType(int32_t CharacterSet, int32_t DataType, int32_t SubType, bool Identity) {
  if (CharacterSet != CharacterSetAnsi && CharacterSet != CharacterSetUnicode) return ftUnknown;
  const bool Unicode = CharacterSet == CharacterSetUnicode;
  switch (DataType) {
    case dtCharacter:
      if (SubType == stChar) return Unicode ? ftFixedWideChar : ftFixedChar;
      if (SubType == stGUID) return Unicode ? ftWideString : ftGuid;
      return Unicode ? ftWideString : ftString;
    case dtBytes:
      if (SubType == stByte) return ftBytes;
      if (SubType == stGUID) return ftGuid;
      return ftVarBytes;
    case dtLargeObject:
      if (SubType == stClob) return Unicode ? ftWideMemo : ftMemo;
      return ftBlob;
    case dtBoolean:
      return ftBoolean;
    case dtSmallInt:
      return ftSmallint;
    case dtInteger:
      return Identity ? ftAutoInc : ftInteger;
    case dtBigInt:
      return ftLargeint;
    case dtFloat:
      return ftFloat;
    case dtDecimal:
      return ftBCD;
    case dtDate:
      return ftDate;
    case dtTime:
      return ftTime;
    case dtTimeStamp:
      return ftDateTime;
    case dtYearMonthInterval:
      return ftInteger;
    case dtDayTimeInterval:
      return ftLargeint;
    default:
      return ftUnknown;
  }
}

TORVDataSet::TORVDataSet(TComponent* AOwner) : TDataSet(AOwner) {}

TORVDataSet::~TORVDataSet() { BeforeDestruction(); }

// The destructor calls this as well, so a component already marked as destroying returns at once.
// FDestroying is set before Close so that InternalCancel, if an edit is still open, swallows
// cursor errors instead of raising them.
void TORVDataSet::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  FDestroying = true;
  try {
    Close();
  } catch (...) {
    // Freeing never raises: a close that an event refused happens anyway.
    ForceClose();
  }
  // A close that failed before it gave the real cursor back: the caching
  // cursor belongs to the real one.
  if (FCachingUpdates) AbandonCachedUpdates();
  // Reached with a handle only when closing did not get as far as DestroyHandle.
  if (FHandle != nullptr) DestroyHandle();
  TDataSet::BeforeDestruction();
}

// ----------------------------------------------------------- open, close

void TORVDataSet::OpenCursor(bool InfoQuery) {
  // The cursor must exist before the inherited open runs, since InternalOpen and
  // InternalInitFieldDefs use FHandle without testing it.
  FHandle = CreateHandle();
  if (FHandle == nullptr) DatabaseError(ORV_TABLE_HANDLE_MSG);
  TDataSet::OpenCursor(InfoQuery);
}

void TORVDataSet::CloseCursor() {
  // Closing drops the cached changes; the real cursor is the one to close.
  if (FCachingUpdates) AbandonCachedUpdates();
  // The cursor is deleted last, after the inherited close, and also when that close raises, so
  // that FHandle is nullptr on both ways out.
  try {
    TDataSet::CloseCursor();
  } catch (...) {
    DestroyHandle();
    throw;
  }
  DestroyHandle();
}

void TORVDataSet::DestroyHandle() {
  // FHandle is owned here; clearing it lets other methods test for a closed cursor and makes a
  // second call harmless.
  delete FHandle;
  FHandle = nullptr;
}

void TORVDataSet::InternalOpen() {
  // 1. Bookmark layout and scratch values.
  FBookmarkSlots.clear();
  // Each key column gets a fixed slot: one null byte, then the value. Character columns are
  // adjusted by one character width, less 2 for VarChar. An ANSI VarChar with an index size of 23
  // gets 23 + 1 - 2 = 22 bytes, one for the null flag and 21 for the value; in Unicode the two
  // adjustments cancel out and the slot stays at 23.
  int32_t Size = 0;
  TORVBookmarkColumns& Bookmarks = *FHandle->GetBookmarkColumns();
  const int32_t Width = FHandle->GetCharacterSet() == CharacterSetUnicode ? 2 : 1;
  for (int32_t Index = 0; Index < Bookmarks.GetCount(); ++Index) {
    TORVColumn* Column = Bookmarks.GetIndexColumn(Index)->GetSourceColumn();
    int32_t Slot = Column->GetIndexSize();
    if (Column->GetDataType() == dtCharacter) Slot += Width - (Column->GetSubType() == stVarChar ? 2 : 0);
    FBookmarkSlots.push_back(Slot);
    Size += Slot;
  }
  // A row ID, where the cursor uses one, takes the last four bytes of the bookmark, behind the key
  // slots.
  if (FHandle->GetBookmarkRowID()) Size += 4;
  SetBookmarkSize(Size);
  FBookmarkValues1 = std::make_unique<TORVContainedBookmarkValues>(FHandle);
  FBookmarkValues2 = std::make_unique<TORVContainedBookmarkValues>(FHandle);
  FCanModify = !FHandle->GetReadOnly();
  // 2. Fields.
  InternalInitFieldDefs();
  // Fields are created from the definitions only when none exist yet; fields set up beforehand are
  // kept and bound.
  if (GetFields().GetCount() == 0) CreateFields();
  BindFields(true);
  SetFieldDisplayLabels();
  SetFieldOrigins();
  // 3. Buffers.
  ComputeLayout();
  // Needs ComputeLayout first, because AllocRecordBuffer takes its size from FRecordBufferSize.
  // These two buffers serve the dsFilter and dsOldValue states and are separate from the record
  // window.
  FFilterRecordBuffer = AllocRecordBuffer();
  FOldRecordBuffer = AllocRecordBuffer();
  FHandle->SetRowsToRead(FRemoteReadSize);
  PrepareCursor();
  if (GetFiltered()) ActivateFilters();
  // 4. Position.
  CursorCall([&] { FHandle->First(); });
}

// Places the parts of a record buffer one after another. With 10 bytes of calculated fields and a
// 9-byte bookmark, the record information starts at 14, the bookmark at 22, and the buffer is 31
// bytes long. Buffers allocated under an earlier layout must be freed before this runs, as the
// accessors use the new offsets at once.
void TORVDataSet::ComputeLayout() {
  FRecordInfoOffset = GetCalcFieldsSize() + kRowIndexSize;
  FBookmarkOffset = GetCalcFieldsSize() + kRowIndexSize + kRecordInfoSize;
  FRecordBufferSize = FBookmarkOffset + GetBookmarkSize();
}

void TORVDataSet::FreeExtraBuffers() {
  // FreeRecordBuffer takes the pointer by reference and clears it, so a repeated call finds
  // nothing left to free.
  if (FFilterRecordBuffer != nullptr) FreeRecordBuffer(FFilterRecordBuffer);
  if (FOldRecordBuffer != nullptr) FreeRecordBuffer(FOldRecordBuffer);
}

// Filters are switched off while the filter buffer still exists, and buffers are released before
// the row list they index into. FSequenceField and FFieldChanged are cleared because DestroyFields
// may free the fields they point to.
void TORVDataSet::InternalClose() {
  DeactivateFilters(true);
  SetActiveFilter(FExprFilterHandle, 0);
  FInternalFiltered = false;
  UnprepareCursor();
  FreeExtraBuffers();
  BindFields(false);
  DestroyFields();
  FCanModify = false;
  FSequenceField = nullptr;
  FFieldChanged = nullptr;
  FreeCursorRows();
  FBookmarkValues1.reset();
  FBookmarkValues2.reset();
}

void TORVDataSet::DoBeforeClose() {
  const TDataSetState State = GetState();
  // A pending edit, insert or key entry is cancelled before the inherited step runs, so the close
  // goes on from a state without unsaved input.
  if (State == dsEdit || State == dsInsert || State == dsSetKey) Cancel();
  TDataSet::DoBeforeClose();
}

// Rebuilds everything tied to the cursor in FHandle: bookmark values, buffers and rows. The old
// buffers go first, while their row indexes still mean something; then the rows; then new ones are
// made from the current cursor. If that fails the dataset is closed, since it would have no usable
// buffers.
void TORVDataSet::ResetCursorRows() {
  FBookmarkValues1 = std::make_unique<TORVContainedBookmarkValues>(FHandle);
  FBookmarkValues2 = std::make_unique<TORVContainedBookmarkValues>(FHandle);
  FreeBuffers();
  FreeExtraBuffers();
  FreeCursorRows();
  try {
    ComputeLayout();
    FFilterRecordBuffer = AllocRecordBuffer();
    FOldRecordBuffer = AllocRecordBuffer();
    // The cursor still refers to the old filter row, which FreeCursorRows has destroyed, so it
    // must be given the row of the new filter buffer.
    if (FHandle->GetFilterRow() != nullptr) FHandle->SetFilterRow(&CursorRow(FFilterRecordBuffer));
    UpdateBufferCount();
  } catch (...) {
    Close();
    throw;
  }
}

// Builds one definition per cursor column. FieldNo is the column's index plus 1, and
// FColumnPositions keeps the source column's position at the same index. If the source positions
// are 4, 0 and 2, field 1 reads value 4 of the row, field 2 value 0 and field 3 value 2. Both
// lists must be filled in the same order, or RowValue picks the wrong value.
void TORVDataSet::InternalInitFieldDefs() {
  TFieldDefs& Defs = GetFieldDefs();
  Defs.Clear();
  FColumnPositions.clear();
  const int32_t CharacterSet = FHandle->GetCharacterSet();
  TORVCursorColumns& Columns = *FHandle->GetCursorColumns();
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
    TORVCursorColumn* CursorColumn = Columns.GetCursorColumn(Index);
    TORVColumn& Column = *CursorColumn->GetSourceColumn();
    TFieldDef& Def = Defs.AddFieldDef();
    Def.SetName(CursorColumn->GetName());
    Def.SetFieldNo(Index + 1);
    const TFieldType Type =
        ColumnFieldType(CharacterSet, Column.GetDataType(), Column.GetSubType(), Column.GetIdentity());
    Def.SetDataType(Type);
    // Size means the length for text and bytes but the scale for decimals; other types leave it
    // unset.
    switch (Column.GetDataType()) {
      case dtCharacter:
      case dtBytes:
        Def.SetSize(Column.GetLength());
        break;
      case dtDecimal:
        Def.SetSize(Column.GetScale());
        break;
      default:
        break;
    }
    Def.SetRequired(false);
    Def.SetInternalCalcField(Column.GetComputed());
    Def.SetReadOnly(CursorColumn->GetReadOnly() || Column.GetReadOnly());
    // A column with no matching field type still gets a definition, keeping the numbering whole,
    // but carries no native type.
    if (Type != ftUnknown) {
      TFieldNativeType Native;
      Native.CharacterSet = CharacterSet;
      Native.DataType = Column.GetDataType();
      Native.SubType = Column.GetSubType();
      Native.Length = Column.GetLength();
      Native.Scale = Column.GetScale();
      Native.Collation = Column.GetCollation();
      Def.SetNativeType(Native);
    }
    FColumnPositions.push_back(Column.GetPosition());
  }
}

void TORVDataSet::SetFieldDisplayLabels() {
  if (!FAutoDisplayLabels || FHandle == nullptr) return;
  TORVCursorColumns& Columns = *FHandle->GetCursorColumns();
  for (int32_t Index = 0; Index < GetFields().GetCount(); ++Index) {
    TField* Field = GetFields().GetFields(Index);
    // Fields without a cursor column, such as calculated ones, have a number below 1 and keep
    // their own label.
    if (Field->GetFieldNo() < 1 || Field->GetFieldNo() > Columns.GetCount()) continue;
    const TORVString& Description = Columns.GetCursorColumn(Field->GetFieldNo() - 1)->GetSourceColumn()->GetDescription();
    if (!Description.empty()) Field->SetDisplayLabel(Description);
  }
}

void TORVDataSet::SetFieldOrigins() {
  TORVCursorColumns& Columns = *FHandle->GetCursorColumns();
  for (int32_t Index = 0; Index < GetFields().GetCount(); ++Index) {
    TField* Field = GetFields().GetFields(Index);
    if (Field->GetFieldNo() < 1 || Field->GetFieldNo() > Columns.GetCount()) continue;
    Field->SetOrigin(Columns.GetCursorColumn(Field->GetFieldNo() - 1)->GetSourceColumn()->GetOrigin());
  }
}

// Switching on labels the fields of an open dataset straight away. Switching off leaves the
// present labels in place, as SetFieldDisplayLabels then returns without touching them.
void TORVDataSet::SetAutoDisplayLabels(bool Value) {
  if (Value == FAutoDisplayLabels) return;
  FAutoDisplayLabels = Value;
  if (GetActive()) SetFieldDisplayLabels();
}

// ---------------------------------------------------------- cursor rows

int32_t TORVDataSet::NewCursorRow() {
  auto Free = std::find(FCursorRows.begin(), FCursorRows.end(), nullptr);
  std::unique_ptr<TORVCursorRow> Row = FHandle->CreateRow(true);
  ++FNumUsedCursorRows;
  if (Free != FCursorRows.end()) {
    *Free = std::move(Row);
    return static_cast<int32_t>(Free - FCursorRows.begin());
  }
  // Room grows in steps of 16 slots.
  if (FCursorRows.size() == FCursorRows.capacity()) FCursorRows.reserve(FCursorRows.size() + 16);
  // Growing the list moves the owning pointers and not the rows, so references from CursorRow and
  // the cursor's filter row stay valid.
  FCursorRows.push_back(std::move(Row));
  return static_cast<int32_t>(FCursorRows.size() - 1);
}

void TORVDataSet::FreeCursorRows() {
  FCursorRows.clear();
  FNumUsedCursorRows = 0;
}

TRecordBuffer TORVDataSet::AllocRecordBuffer() {
  // The trailing parentheses zero the buffer, so the calculated fields start out null.
  auto* Buffer = new uint8_t[static_cast<std::size_t>(FRecordBufferSize)]();
  try {
    WriteInt32(Buffer, NewCursorRow());
  } catch (...) {
    delete[] Buffer;
    throw;
  }
  return Buffer;
}

void TORVDataSet::FreeRecordBuffer(TRecordBuffer& Buffer) {
  if (Buffer == nullptr) return;
  const int32_t Index = ReadInt32(Buffer);
  // The row may already be gone, for instance after FreeCursorRows; then the count is left alone
  // and only the buffer's memory is released.
  if (Index >= 0 && Index < static_cast<int32_t>(FCursorRows.size()) && FCursorRows[static_cast<std::size_t>(Index)]) {
    FCursorRows[static_cast<std::size_t>(Index)].reset();
    --FNumUsedCursorRows;
  }
  delete[] Buffer;
  Buffer = nullptr;
}

// The buffer must still own a row. An index outside the list raises std::out_of_range.
TORVCursorRow& TORVDataSet::CursorRow(TRecordBuffer Buffer) const {
  const int32_t Index = ReadInt32(Buffer);
  return *FCursorRows.at(static_cast<std::size_t>(Index));
}

// FieldNo counts from 1 and is turned into the source column's position. Zero or a negative number
// wraps to a huge index and raises std::out_of_range.
TORVValue& TORVDataSet::RowValue(TORVCursorRow& Row, int32_t FieldNo) const {
  return *Row.GetValues()->GetItems(FColumnPositions.at(static_cast<std::size_t>(FieldNo - 1)));
}

int32_t TORVDataSet::GetRecordSize() { return FHandle->GetColumns()->GetRowsetRowSize(); }

// Copies the row's contents and then all bytes behind the row index. The index itself must stay:
// copying it would make two buffers share one row, and freeing the first would take the row from
// the second.
void TORVDataSet::CopyBuffer(TRecordBuffer Source, TRecordBuffer Target) {
  CursorRow(Target).Assign(CursorRow(Source));
  std::memcpy(Target + kRowIndexSize, Source + kRowIndexSize,
              static_cast<std::size_t>(FRecordBufferSize - kRowIndexSize));
}

// -------------------------------------------------------------- reading

void TORVDataSet::FillBuffer(TRecordBuffer Buffer) {
  TORVCursorRow& Row = CursorRow(Buffer);
  FHandle->GetCurrentRow(Row, false);
  WriteInt32(Buffer + FRecordInfoOffset, IsSequenced() ? Row.GetNumber() : -1);
  Buffer[FRecordInfoOffset + 4] = bfCurrent;
  GetCalcFields(Buffer);
  WriteBookmark(Row, Buffer + FBookmarkOffset);
}

// Moves the cursor by one record and fills the buffer. The two flags left by InternalFirst and
// InternalLast hold for one read, so they are copied and cleared on entry. Say a row filter
// accepts rows 3 and 5: after InternalFirst the cursor is on 3 with FCursorAtFirst set, so gmNext
// reads 3 without stepping. The next call steps to 5, and the one after finds the cursor still on
// 5 and answers grEOF.
TGetResult TORVDataSet::GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) {
  const bool AtFirst = FCursorAtFirst;
  const bool AtLast = FCursorAtLast;
  FCursorAtFirst = false;
  FCursorAtLast = false;
  try {
    TORVCursor& Cursor = *FHandle;
    // A row filter that finds no row further on brings the cursor back to
    // the row it left, not to BOF or EOF: standing still is the end.
    const bool RowFiltered = static_cast<bool>(Cursor.GetOnFilterRow());
    switch (GetMode) {
      case gmCurrent: {
        const bool AtBOF = Cursor.GetBOF();
        const bool AtEOF = Cursor.GetEOF();
        if (AtBOF && AtEOF) return grError;
        if (AtBOF) return grBOF;
        if (AtEOF) return grEOF;
        FillBuffer(Buffer);
        return grOK;
      }
      case gmNext:
        // An empty cursor is at BOF and EOF at once; testing EOF here as well keeps it from
        // reaching the branch that reads a first row.
        if ((!Cursor.GetBOF() && !AtFirst) || Cursor.GetEOF()) {
          if (Cursor.GetEOF()) return grEOF;
          const int32_t From = RowFiltered ? Cursor.GetRowNumber() : 0;
          Cursor.Next();
          if (Cursor.GetEOF() || (RowFiltered && Cursor.GetRowNumber() == From)) return grEOF;
          FillBuffer(Buffer);
          return grOK;
        }
        // At BOF the cursor stands on the first row: read it and leave
        // the cursor there, no longer at BOF.
        FillBuffer(Buffer);
        // One step forward and one back takes the cursor off BOF while keeping its row. When the
        // row is also the last one, the step forward hits EOF, and the row's own bookmark brings
        // the cursor back.
        Cursor.Next();
        if (Cursor.GetEOF())
          Cursor.SetToBookmark(*CursorRow(Buffer).GetBookmarkValues());
        else
          Cursor.Prior();
        return grOK;
      case gmPrior:
        // The mirror of gmNext: at EOF, or just after InternalLast under a row filter, the current
        // row is read before any step back.
        if ((!Cursor.GetEOF() && !AtLast) || Cursor.GetBOF()) {
          if (Cursor.GetBOF()) return grBOF;
          const int32_t From = RowFiltered ? Cursor.GetRowNumber() : 0;
          Cursor.Prior();
          if (Cursor.GetBOF() || (RowFiltered && Cursor.GetRowNumber() == From)) return grBOF;
          FillBuffer(Buffer);
          return grOK;
        }
        FillBuffer(Buffer);
        Cursor.Prior();
        if (Cursor.GetBOF())
          Cursor.SetToBookmark(*CursorRow(Buffer).GetBookmarkValues());
        else
          Cursor.Next();
        return grOK;
    }
  } catch (...) {
    // A failed read must not pass for the end of the data: a checked read
    // raises it; only a probe (DoCheck False) answers grError.
    if (DoCheck) RaiseComponentError();
  }
  return grError;
}

// Fetches just the cursor row. The buffer's record number, flag, calculated fields and bookmark
// are not updated, and a failure of any kind is answered with False.
bool TORVDataSet::GetCurrentRecord(TRecordBuffer Buffer) {
  if (IsEmpty() || GetActiveBuffer() == nullptr) return false;
  try {
    UpdateCursorPos();
    FHandle->GetCurrentRow(CursorRow(Buffer), false);
    return true;
  } catch (...) {
    return false;
  }
}

int32_t TORVDataSet::GetNextRecords() {
  const int32_t Saved = FHandle->GetRowsToRead();
  // Asks the cursor for at least a full window of rows at a time: with a read size of 1 and 20
  // buffers it fetches 20, while a read size of 50 stays. The old size is restored even if reading
  // fails.
  FHandle->SetRowsToRead(std::max(Saved, GetBufferCount()));
  int32_t Result;
  try {
    Result = TDataSet::GetNextRecords();
  } catch (...) {
    FHandle->SetRowsToRead(Saved);
    throw;
  }
  FHandle->SetRowsToRead(Saved);
  return Result;
}

int32_t TORVDataSet::GetPriorRecords() {
  const int32_t Saved = FHandle->GetRowsToRead();
  FHandle->SetRowsToRead(std::max(Saved, GetBufferCount()));
  int32_t Result;
  try {
    Result = TDataSet::GetPriorRecords();
  } catch (...) {
    FHandle->SetRowsToRead(Saved);
    throw;
  }
  FHandle->SetRowsToRead(Saved);
  return Result;
}

// A row filter that passes over the first rows leaves the cursor on the
// first row it accepts, but no longer at BOF: the next read must take that
// row rather than step past it (and the mirror image at the end).
void TORVDataSet::InternalFirst() {
  FCursorAtLast = false;
  CursorCallIgnoringAbort([&] { FHandle->First(); });
  FCursorAtFirst = static_cast<bool>(FHandle->GetOnFilterRow());
}

void TORVDataSet::InternalLast() {
  FCursorAtFirst = false;
  CursorCallIgnoringAbort([&] { FHandle->Last(); });
  FCursorAtLast = static_cast<bool>(FHandle->GetOnFilterRow());
}

int32_t TORVDataSet::GetRecordCount() {
  CheckActive();
  return CursorCall([&] { return FHandle->GetRowCount(); });
}

// ------------------------------------------------------- record numbers

int32_t TORVDataSet::GetRecNo() {
  CheckActive();
  // A sequence field takes the place of the stored number. While calculated fields are being
  // worked out, the record in question is in the calculation buffer, not the active one. The
  // result is -1 without a buffer or for an unsequenced cursor, and 0 for a newly initialized
  // record.
  if (FSequenceField != nullptr) return FSequenceField->GetAsInteger();
  TRecordBuffer Buffer = GetState() == dsCalcFields ? GetCalcBuffer() : GetActiveBuffer();
  if (Buffer == nullptr) return -1;
  return ReadInt32(Buffer + FRecordInfoOffset);
}

void TORVDataSet::SetRecNo(int32_t Value) {
  CheckBrowseMode();
  if (Value == GetRecNo()) return;
  DoBeforeScroll();
  // With a sequence field the move is left to the OnSetSequence handler; without a handler the
  // cursor stays put. The Resync afterwards reloads the window from wherever the cursor now
  // stands.
  if (FSequenceField != nullptr)
    SetSequence(Value);
  else
    CursorCallIgnoringAbort([&] { FHandle->SetToSequenceNumber(Value); });
  Resync(TResyncMode());
  DoAfterScroll();
}

void TORVDataSet::SetSequenceField(const TORVString& FieldName) {
  CheckActive();
  if (FSequenceField != nullptr && SameString(FSequenceField->GetFieldName(), FieldName)) return;
  if (FieldName.empty()) {
    FSequenceField = nullptr;
  } else {
    TField* Field = FieldByName(FieldName);
    // Exactly ftInteger is accepted, so an identity column, which ColumnFieldType maps to
    // ftAutoInc, is refused.
    if (Field->GetDataType() != ftInteger) DatabaseError(ORV_SEQUENCE_FIELD_TYPE_MSG);
    FSequenceField = Field;
  }
  Resync(TResyncMode());
}

void TORVDataSet::SetSequence(int32_t Value) {
  if (FOnSetSequence) FOnSetSequence(this, Value);
}

// ----------------------------------------------------------- field data

TRecordBuffer TORVDataSet::GetActiveRecordBuffer() {
  switch (GetState()) {
    case dsBrowse:
    case dsBlockRead:
      return IsEmpty() ? nullptr : GetActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return GetActiveBuffer();
    case dsCalcFields:
      return GetCalcBuffer();
    case dsFilter:
      return FFilterRecordBuffer;
    case dsOldValue:
      return FOldRecordBuffer;
    default:
      return nullptr;
  }
}

bool TORVDataSet::GetFieldData(TField* Field, uint8_t* Buffer) {
  TRecordBuffer RecordBuffer = GetActiveRecordBuffer();
  if (RecordBuffer == nullptr) return false;
  // Numbered fields live in the cursor row. The others have a slot in the buffer: a flag byte,
  // nonzero when there is a value, then the data. At field offset 5 the flag is byte 9 and the
  // data starts at byte 10. For such a slot a null Buffer just asks whether a value is present.
  if (Field->GetFieldNo() > 0)
    return RowValue(CursorRow(RecordBuffer), Field->GetFieldNo()).SaveRaw(Buffer, Field->GetDataSize(), true);
  const uint8_t* Slot = RecordBuffer + kRowIndexSize + Field->GetOffset();
  const bool Result = Slot[0] != 0;
  if (Result && Buffer != nullptr) std::memcpy(Buffer, Slot + 1, static_cast<std::size_t>(Field->GetDataSize()));
  return Result;
}

bool TORVDataSet::GetFieldData(int32_t FieldNo, uint8_t* Buffer) {
  for (int32_t Index = 0; Index < GetFields().GetCount(); ++Index) {
    TField* Field = GetFields().GetFields(Index);
    if (Field->GetFieldNo() == FieldNo) return GetFieldData(Field, Buffer);
  }
  return false;
}

// Writes a field in the buffer of the current state; a null Buffer clears a calculated slot.
// Numbered fields cannot be written while calculated fields are being worked out.
void TORVDataSet::SetFieldData(TField* Field, const uint8_t* Buffer) {
  const TDataSetState State = GetState();
  switch (State) {
    case dsEdit:
    case dsInsert:
    case dsSetKey:
    case dsCalcFields:
    case dsFilter:
    case dsNewValue:
    case dsInternalCalc:
      break;
    default:
      DatabaseError(ORV_NOT_EDITING_MSG);
  }
  TRecordBuffer RecordBuffer = GetActiveRecordBuffer();
  if (RecordBuffer == nullptr) DatabaseError(ORV_NOT_EDITING_MSG);
  if (Field->GetFieldNo() < 1) {
    uint8_t* Slot = RecordBuffer + kRowIndexSize + Field->GetOffset();
    Slot[0] = Buffer != nullptr ? 1 : 0;
    if (Buffer != nullptr) std::memcpy(Slot + 1, Buffer, static_cast<std::size_t>(Field->GetDataSize()));
  } else {
    if (State == dsCalcFields) DatabaseError(ORV_NOT_EDITING_MSG);
    // Internally calculated fields skip the read-only test and validation, and their value reaches
    // the row only in dsSetKey. For other fields Validate comes before LoadRaw, so a value it
    // refuses by raising leaves the row unchanged.
    const bool InternalCalc = Field->GetFieldKind() == fkInternalCalc;
    if (!InternalCalc) {
      if (Field->GetReadOnly() && State != dsSetKey && State != dsFilter)
        DatabaseError(FormatString(ORV_FIELD_READ_ONLY_MSG, {Field->GetDisplayName()}));
      Field->Validate(Buffer);
    }
    if (!InternalCalc || State == dsSetKey)
      CursorCall([&] { RowValue(CursorRow(RecordBuffer), Field->GetFieldNo()).LoadRaw(Buffer, Field->GetDataSize(), true); });
  }
  // Writes made during calculation, filtering or in the dsNewValue state stay silent, so linked
  // controls do not react to them.
  if (State != dsCalcFields && State != dsFilter && State != dsNewValue) DataEvent(deFieldChange, Field);
}

void TORVDataSet::SetStateFieldValue(TDataSetState State, TField* Field, const TVariant& Value) {
  if (State == dsOldValue) DatabaseError(FormatString(ORV_FIELD_READ_ONLY_MSG, {Field->GetDisplayName()}));
  TDataSet::SetStateFieldValue(State, Field, Value);
}

void TORVDataSet::DataEvent(TDataEvent Event, TField* Info) {
  // Remembers the field whose change is being handled; any other event clears it. It is frozen
  // during RefreshInternalCalcFields, so changes made by the calculation do not hide the field
  // that set it off.
  if (!FInternalCalcFieldsChanging) FFieldChanged = Event == deFieldChange ? Info : nullptr;
  if (Event == deUpdateState) ResetBlobFieldsModified();
  TDataSet::DataEvent(Event, Info);
  if (Event == deFieldChange && Info != nullptr) Info->Change();
}

void TORVDataSet::RefreshInternalCalcFields(TRecordBuffer Buffer) {
  // Setting fields in here can raise change events that lead back to this method; the flag stops
  // that recursion and must be reset on both ways out. Calculated fields are recomputed only if
  // the last change was to a data field.
  if (FInternalCalcFieldsChanging) return;
  FInternalCalcFieldsChanging = true;
  try {
    TDataSet::RefreshInternalCalcFields(Buffer);
    if (GetCalcFieldsSize() > 0 && GetAutoCalcFields() && FFieldChanged != nullptr &&
        FFieldChanged->GetFieldKind() == fkData)
      GetCalcFields(Buffer);
  } catch (...) {
    FInternalCalcFieldsChanging = false;
    throw;
  }
  FInternalCalcFieldsChanging = false;
}

// --------------------------------------------------------------- editing

void TORVDataSet::InitRecord(TRecordBuffer Buffer) {
  TDataSet::InitRecord(Buffer);
  // A record not yet stored has number 0 and the inserted flag until a read through FillBuffer
  // replaces both.
  WriteInt32(Buffer + FRecordInfoOffset, 0);
  Buffer[FRecordInfoOffset + 4] = bfInserted;
}

void TORVDataSet::InternalInitRecord(TRecordBuffer Buffer) {
  TORVCursorRow& Row = CursorRow(Buffer);
  if (GetState() == dsBrowse)
    CursorCall([&] { FHandle->InitializeRow(Row); });
  else
    Row.Initialize();
}

void TORVDataSet::ClearCalcFields(TRecordBuffer Buffer) {
  std::memset(Buffer + kRowIndexSize, 0, static_cast<std::size_t>(GetCalcFieldsSize()));
}

void TORVDataSet::DoOnNewRecord() {
  TORVCursorRow& Row = CursorRow(GetActiveBuffer());
  // At BOF and EOF together there is no current row to clone, so the new record starts blank. The
  // old-value buffer gets the same starting values, cloned or blank. The inherited step comes
  // last, so an OnNewRecord handler sees the copied values and can change them.
  if (FCopyOnAppend && !(FHandle->GetBOF() && FHandle->GetEOF())) {
    CursorCall([&] { FHandle->CloneCurrentRow(Row); });
    CursorRow(FOldRecordBuffer).Assign(Row);
  } else {
    CursorRow(FOldRecordBuffer).Initialize();
  }
  TDataSet::DoOnNewRecord();
}

void TORVDataSet::InternalEdit() {
  TRecordBuffer Buffer = GetActiveBuffer();
  // Rereads the row before the snapshot is taken, so editing and the old values both start from
  // what the cursor holds now and not from what the window read earlier.
  CursorCall([&] { FHandle->GetCurrentRow(CursorRow(Buffer), true); });
  CopyBuffer(Buffer, FOldRecordBuffer);
}

void TORVDataSet::InternalPost() {
  TDataSet::InternalPost();
  TORVCursorRow& Row = CursorRow(GetActiveBuffer());
  // The state decides between Update and Insert; in other states nothing is sent. The modified
  // flag is set afterwards, so a cursor call that raises leaves it as it was.
  if (GetState() == dsEdit)
    CursorCall([&] { FHandle->Update(Row); });
  else if (GetState() == dsInsert)
    CursorCall([&] { FHandle->Insert(Row); });
  if (FCachingUpdates) FCachedUpdatesModified = true;
}

void TORVDataSet::DoBeforeDelete() {
  CheckBrowseMode();
  // Taken before the inherited step so that the old values of the doomed record can be read in a
  // BeforeDelete handler.
  CopyBuffer(GetActiveBuffer(), FOldRecordBuffer);
  TDataSet::DoBeforeDelete();
}

void TORVDataSet::InternalDelete() {
  CursorCall([&] { FHandle->Delete(CursorRow(GetActiveBuffer())); });
  if (FCachingUpdates) FCachedUpdatesModified = true;
}

void TORVDataSet::InternalCancel() {
  // An insert has not reached the cursor before posting, so only an edit is cancelled there. An
  // abort is ignored; other errors are raised unless the dataset is being freed.
  if (GetState() != dsEdit) return;
  try {
    FHandle->Cancel(CursorRow(GetActiveBuffer()));
  } catch (const EORVAbortException&) {
  } catch (...) {
    if (!FDestroying) RaiseComponentError();
  }
}

void TORVDataSet::InternalAddRecord(TRecordBuffer Buffer, bool /*Append*/) {
  // Append makes no difference: the row goes through the cursor's Insert either way.
  CursorCall([&] { FHandle->Insert(CursorRow(Buffer)); });
}

void TORVDataSet::InternalRefresh() {
  // With cached updates on, a refresh restarts the cache, and the cursor's own Refresh is not
  // called here.
  if (FCachingUpdates) {
    RestartCachedUpdates();
    return;
  }
  CursorCallIgnoringAbort([&] { FHandle->Refresh(); });
}

void TORVDataSet::FlushBuffers() {
  CheckActive();
  CursorCallIgnoringAbort([&] { FHandle->Flush(); });
}

int32_t TORVDataSet::GetRecordUpdateCounter() {
  TRecordBuffer Buffer = GetActiveBuffer();
  if (!GetActive() || Buffer == nullptr) return 0;
  return CursorRow(Buffer).GetUpdateCounter();
}

// ------------------------------------------------------------- bookmarks

TBookmarkFlag TORVDataSet::GetBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FRecordInfoOffset + 4]);
}

void TORVDataSet::SetBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) { Buffer[FRecordInfoOffset + 4] = Value; }

void TORVDataSet::GetBookmarkData(TRecordBuffer Buffer, uint8_t* Data) {
  std::memcpy(Data, Buffer + FBookmarkOffset, static_cast<std::size_t>(GetBookmarkSize()));
}

void TORVDataSet::SetBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
  std::memcpy(Buffer + FBookmarkOffset, Data, static_cast<std::size_t>(GetBookmarkSize()));
}

// Packs the row's key values into the slots laid out by InternalOpen, and ReadBookmark must unpack
// them in the same way. With slots of 5 and 22 bytes and a row ID, the keys start at 0 and 5, the
// row ID at 27, and the total is 31. Zeroing first gives unused bytes a fixed content, so
// leftovers of an earlier record do not end up in the bookmark.
void TORVDataSet::WriteBookmark(TORVCursorRow& Row, uint8_t* Data) {
  TORVBookmarkValues& Values = *Row.GetBookmarkValues();
  const int32_t Count = std::min(Values.GetCount(), static_cast<int32_t>(FBookmarkSlots.size()));
  std::memset(Data, 0, static_cast<std::size_t>(GetBookmarkSize()));
  int32_t Offset = 0;
  for (int32_t Index = 0; Index < Count; ++Index) {
    TORVValue& Value = *Values.GetItems(Index);
    const int32_t Slot = FBookmarkSlots[static_cast<std::size_t>(Index)];
    Data[Offset] = Value.GetNull() ? kBookmarkNull : 0;
    if (!Value.GetNull()) Value.SaveRaw(Data + Offset + 1, Slot - 1, false);
    Offset += Slot;
  }
  if (FHandle->GetBookmarkRowID()) WriteInt32(Data + GetBookmarkSize() - 4, Values.GetRowID());
}

int32_t TORVDataSet::ReadRowID(const uint8_t* Data) const {
  // Zero stands for a cursor without row IDs.
  return FHandle->GetBookmarkRowID() ? ReadInt32(Data + GetBookmarkSize() - 4) : 0;
}

void TORVDataSet::ReadBookmark(const uint8_t* Data, TORVContainedBookmarkValues& Values) {
  const int32_t Count = std::min(Values.GetCount(), static_cast<int32_t>(FBookmarkSlots.size()));
  int32_t Offset = 0;
  for (int32_t Index = 0; Index < Count; ++Index) {
    TORVValue& Value = *Values.GetItems(Index);
    const int32_t Slot = FBookmarkSlots[static_cast<std::size_t>(Index)];
    if (Data[Offset] == kBookmarkNull)
      Value.SetAsNull(true);
    else
      Value.LoadRaw(Data + Offset + 1, Slot - 1, false);
    Offset += Slot;
  }
  Values.SetRowID(ReadRowID(Data));
}

void TORVDataSet::InternalGotoBookmark(const TBookmark& Bookmark) {
  // The cursor is about to stand on a chosen record. With FCursorAtFirst still set, the next
  // gmNext would return that record again instead of moving on.
  FCursorAtFirst = false;
  FCursorAtLast = false;
  // A bookmark shorter than the layout would be read past its end.
  if (static_cast<int32_t>(Bookmark.size()) < GetBookmarkSize()) DatabaseError(ORV_RECORD_NOT_FOUND_MSG);
  CursorCallIgnoringAbort([&] {
    ReadBookmark(Bookmark.data(), *FBookmarkValues1);
    FHandle->SetToBookmark(*FBookmarkValues1);
  });
}

// Uses the bookmark bytes stored in the buffer, so the buffer must have been filled by FillBuffer
// or SetBookmarkData beforehand.
void TORVDataSet::InternalSetToRecord(TRecordBuffer Buffer) {
  FCursorAtFirst = false;
  FCursorAtLast = false;
  CursorCallIgnoringAbort([&] {
    ReadBookmark(Buffer + FBookmarkOffset, *FBookmarkValues1);
    FHandle->SetToBookmark(*FBookmarkValues1);
  });
}

// Orders by key first and by row ID on a tie: equal keys with row IDs 7 and 12 give -1. An empty
// bookmark sorts after a filled one. Without an open cursor, or with a bookmark too short for the
// layout, the raw bytes are compared, which gives a consistent order but not necessarily that of
// the keys.
int32_t TORVDataSet::CompareBookmarks(const TBookmark& Bookmark1, const TBookmark& Bookmark2) {
  if (Bookmark1.empty() && Bookmark2.empty()) return 0;
  if (Bookmark2.empty()) return -1;
  if (Bookmark1.empty()) return 1;
  if (FHandle == nullptr || static_cast<int32_t>(Bookmark1.size()) < GetBookmarkSize() ||
      static_cast<int32_t>(Bookmark2.size()) < GetBookmarkSize())
    return Bookmark1 < Bookmark2 ? -1 : (Bookmark1 == Bookmark2 ? 0 : 1);
  int32_t Result = CursorCall([&] {
    ReadBookmark(Bookmark1.data(), *FBookmarkValues1);
    ReadBookmark(Bookmark2.data(), *FBookmarkValues2);
    // Key values compare an empty key as smaller: without key columns the
    // row IDs alone decide.
    return FBookmarkValues1->GetCount() == 0 ? 0 : FBookmarkValues1->Compare(*FBookmarkValues2, 0, false);
  });
  if (Result == 0 && FHandle->GetBookmarkRowID()) {
    const int32_t Row1 = ReadRowID(Bookmark1.data());
    const int32_t Row2 = ReadRowID(Bookmark2.data());
    Result = Row1 < Row2 ? -1 : (Row1 > Row2 ? 1 : 0);
  }
  return std::clamp(Result, -1, 1);
}

bool TORVDataSet::BookmarkValid(const TBookmark& Bookmark) {
  if (FHandle == nullptr || Bookmark.empty()) return false;
  if (static_cast<int32_t>(Bookmark.size()) < GetBookmarkSize()) return false;
  // The test really moves the cursor, so the dataset is told beforehand that the cursor no longer
  // matches the active record.
  CursorPosChanged();
  try {
    ReadBookmark(Bookmark.data(), *FBookmarkValues1);
    return FHandle->SetToBookmark(*FBookmarkValues1);
  } catch (const EORVAbortException&) {
    return false;
  } catch (...) {
    RaiseComponentError();
  }
}

// ------------------------------------------------------------ row locks

void TORVDataSet::LockCurrentRecord() {
  CheckBrowseMode();
  if (IsEmpty()) DatabaseError(ORV_DATASET_EMPTY_MSG);
  UpdateCursorPos();
  TORVCursorRow& Row = CursorRow(GetActiveBuffer());
  // The lock comes before the reread, so the values fetched are those the lock covers. The event
  // then lets linked controls show them.
  CursorCall([&] {
    FHandle->LockRow(Row, -1, -1);
    FHandle->GetCurrentRow(Row, false);
  });
  DataEvent(deRecordChange, nullptr);
}

void TORVDataSet::UnlockCurrentRecord() {
  CheckActive();
  // Unlike locking, unlocking in an empty dataset is quietly ignored.
  if (IsEmpty()) return;
  UpdateCursorPos();
  CursorCall([&] { FHandle->UnlockRow(CursorRow(GetActiveBuffer())); });
}

void TORVDataSet::UnlockAllRecords() {
  CheckActive();
  CursorCall([&] { FHandle->UnlockAllRows(); });
}

bool TORVDataSet::RecordIsLocked() {
  CheckActive();
  if (IsEmpty()) return false;
  // The cursor answers for the row it stands on, so it must first be moved to the active record.
  UpdateCursorPos();
  return CursorCall([&] { return FHandle->GetRowLocked(); });
}

// ------------------------------------------------------ field information

TORVYearMonthIntervalType TORVDataSet::GetYearMonthIntervalTypeForField(const TORVString& FieldName) {
  CheckActive();
  TORVColumn* Column = CursorColumnSource(*FHandle, FieldName);
  // An unknown name and a column of another type both give ymUnknown; neither raises an error.
  if (Column == nullptr || Column->GetDataType() != dtYearMonthInterval) return TORVYearMonthIntervalType::ymUnknown;
  switch (Column->GetSubType()) {
    case stMonth:
      return TORVYearMonthIntervalType::ymMonth;
    case stYear:
      return TORVYearMonthIntervalType::ymYear;
    case stYearToMonth:
      return TORVYearMonthIntervalType::ymYearMonth;
    default:
      return TORVYearMonthIntervalType::ymUnknown;
  }
}

TORVDayTimeIntervalType TORVDataSet::GetDayTimeIntervalTypeForField(const TORVString& FieldName) {
  CheckActive();
  using T = TORVDayTimeIntervalType;
  TORVColumn* Column = CursorColumnSource(*FHandle, FieldName);
  if (Column == nullptr || Column->GetDataType() != dtDayTimeInterval) return T::dtUnknown;
  // The codes add up one bit per unit: 128 day, 64 hour, 32 minute, 16 second, 8 millisecond. Day
  // to minute is 128 + 64 + 32 = 224. Sums that skip a unit, such as 128 + 32 = 160, match no case
  // and give dtUnknown.
  switch (Column->GetSubType()) {
    case 128: return T::dtDay;
    case 64: return T::dtHour;
    case 32: return T::dtMinute;
    case 16: return T::dtSecond;
    case 8: return T::dtMSecond;
    case 192: return T::dtDayHour;
    case 224: return T::dtDayMinute;
    case 240: return T::dtDaySecond;
    case 248: return T::dtDayMSecond;
    case 96: return T::dtHourMinute;
    case 112: return T::dtHourSecond;
    case 120: return T::dtHourMSecond;
    case 48: return T::dtMinuteSecond;
    case 56: return T::dtMinuteMSecond;
    case 24: return T::dtSecondMSecond;
    default: return T::dtUnknown;
  }
}

TORVString TORVDataSet::GetCollationForField(const TORVString& FieldName) {
  CheckActive();
  TORVColumn* Column = CursorColumnSource(*FHandle, FieldName);
  if (Column == nullptr) return TORVString();
  // Only character columns and text large objects have a collation to report; other columns and
  // unknown names give an empty string.
  const bool Text = Column->GetDataType() == dtCharacter ||
                    (Column->GetDataType() == dtLargeObject && Column->GetSubType() == stClob);
  if (!Text) return TORVString();
  return CursorCall([&] { return FHandle->GetCollationName(Column->GetCollation()); });
}

// ---------------------------------------------------------------- settings

bool TORVDataSet::GetReadOnly() const {
  // While open, the cursor's own state counts and may differ from the value asked for. The setting
  // can be changed only while the dataset is closed.
  if (GetActive() && FHandle != nullptr) return FHandle->GetReadOnly();
  return FReadOnly;
}

void TORVDataSet::SetReadOnly(bool Value) {
  CheckInactive();
  FReadOnly = Value;
}

void TORVDataSet::SetRemoteReadSize(int32_t Value) {
  // Zero and negative sizes are ignored. A valid size is kept for the next InternalOpen and also
  // passed to a cursor that is already open.
  if (Value <= 0) return;
  FRemoteReadSize = Value;
  if (GetActive() && FHandle != nullptr) FHandle->SetRowsToRead(Value);
}

void TORVDataSet::SetBlockReadSize(int32_t Value) {
  TDataSet::SetBlockReadSize(Value);
  // Setting the block size back to 0 does not undo the read size: after 100 and then 0, the cursor
  // goes on fetching 100 rows at a time.
  SetRemoteReadSize(Value);
}

}  // namespace orv
