/*
 * Keeps the column, cursor column, bookmark column and index lists of an open cursor consistent
 * with each other, and builds filtering, key building and column lookup on the row moves a derived
 * cursor supplies. Choosing an index refills the bookmark columns, and the index that
 * GetActiveIndex reports then decides what PopulateKey, GetPartialLength and
 * GetColumnsForActiveIndex work on. The lists refer to one another, so they are created, replaced
 * and freed in a fixed order. The filter scans and ValidateRowValues rely on the cached FBOF and
 * FEOF, which must be refreshed before they run.
 */
#include "catalog/orvcursor.h"

#include <algorithm>
#include <stdexcept>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvrowlocks.h"
#include "core/orvstrings.h"
#include "core/orvtypefunc.h"

namespace orv {

// With WithIndexes false, FIndexes stays null. Methods such as SetActiveIndex and
// GetIndexForColumns use it without a test, so the derived constructor has to supply a list before
// any of them is called.
TORVCursor::TORVCursor(const TORVString& CursorName, int32_t CharacterSetToUse, bool OpenReadOnly, bool OpenExclusive,
                       bool WithIndexes)
    : FName(CursorName), FCharacterSet(CharacterSetToUse), FReadOnly(OpenReadOnly), FExclusive(OpenExclusive) {
  FColumns = std::make_unique<TORVColumns>();
  FColumns->SetCatalogCharacterSet(CharacterSetToUse);
  FCursorColumns = std::make_unique<TORVCursorColumns>(this);
  FBookmarkColumns = std::make_unique<TORVBookmarkColumns>(FColumns.get());
  FBookmarkColumns->SetCatalogCharacterSet(CharacterSetToUse);
  if (WithIndexes) MakeIndexes();
}

void TORVCursor::MakeIndexes() {
  FIndexes = std::make_unique<TORVCursorIndexes>(this);
  FIndexes->SetCatalogCharacterSet(FCharacterSet);
}

// Everything that refers to the columns goes before them.
TORVCursor::~TORVCursor() {
  FValidateRow.reset();
  FValidateColumns.reset();
  FIndexes.reset();
  FSpareBookmarkColumns = TORVSpareConfigObjects();
  FBookmarkColumns.reset();
  FCursorColumns.reset();
  FColumns.reset();
}

// Afterwards the column, cursor column, bookmark and index pointers are all null, so the cursor is
// fit only for destruction.
TORVCursor::TORVDescription TORVCursor::TakeDescription() {
  // What refers to the columns goes first, as in the destructor; the
  // bookmark columns follow the active index, which the next cursor
  // chooses again.
  FValidateRow.reset();
  FValidateColumns.reset();
  FSpareBookmarkColumns = TORVSpareConfigObjects();
  FBookmarkColumns.reset();
  TORVDescription Description;
  Description.Indexes = std::move(FIndexes);
  // The index list may be absent, as the constructor makes it only on request; the cursor columns
  // are always made, so they need no such test.
  if (Description.Indexes != nullptr) Description.Indexes->SetCursor(nullptr);
  Description.CursorColumns = std::move(FCursorColumns);
  Description.CursorColumns->SetCursor(nullptr);
  Description.Columns = std::move(FColumns);
  return Description;
}

void TORVCursor::AdoptDescription(TORVDescription Description) {
  ORV_ASSERT(FColumns->GetCount() == 0 && FCursorColumns->GetCount() == 0 && FBookmarkColumns->GetCount() == 0 &&
             FValidateRow == nullptr && Description.Indexes != nullptr);
  Description.Indexes->SetCursor(this);
  FIndexes = std::move(Description.Indexes);
  Description.CursorColumns->SetCursor(this);
  FCursorColumns = std::move(Description.CursorColumns);
  // The empty bookmark list refers to the empty columns it replaces.
  FBookmarkColumns = std::make_unique<TORVBookmarkColumns>(Description.Columns.get());
  FBookmarkColumns->SetCatalogCharacterSet(FCharacterSet);
  // Moved last: the bookmark list above still needs the pointer in Description, and the replaced
  // bookmark and cursor columns are freed while the old columns they refer to still exist.
  FColumns = std::move(Description.Columns);
}

int32_t TORVCursor::GetActiveIndex() { return -1; }

TORVIndex* TORVCursor::ActiveIndex() {
  const int32_t Active = GetActiveIndex();
  // The test for -1 comes first, so a cursor without an active index never touches FIndexes here.
  return Active >= 0 && Active < FIndexes->GetCount() ? FIndexes->GetIndex(Active) : nullptr;
}

// Stores the index's name but not its number. A derived cursor must record the number itself, or
// GetActiveIndex keeps its old answer.
void TORVCursor::SetActiveIndex(int32_t Value) {
  if (Value == GetActiveIndex() || Value < 0 || Value >= FIndexes->GetCount()) return;
  TORVIndex* Index = FIndexes->GetIndex(Value);
  if (FBookmarkColumns->GetCount() == 0) FBookmarkColumns->TakeMembers(FSpareBookmarkColumns);
  FBookmarkColumns->Assign(Index->GetIndexColumns(), true);
  FBookmarkRowID = Index->GetIndexType() != itPrimaryKey;
  FActiveIndexName = Index->GetName();
  // Bookmark values held by the filter row were built for the previous index's columns.
  if (FFilterRow != nullptr) FFilterRow->ResetBookmarkValues();
}

void TORVCursor::UpdateError() {
  RaiseError(ORV_CURSOR_ERROR, {FName, u"An attempt was made to update a read-only cursor"});
}

bool TORVCursor::GetBOF() { return FBOF; }

bool TORVCursor::GetEOF() { return FEOF; }

void TORVCursor::GetBOFAndEOF(bool& AtBOF, bool& AtEOF) {
  AtBOF = GetBOF();
  AtEOF = GetEOF();
}

void TORVCursor::FilterError(const TORVString& Msg) { RaiseError(ORV_FILTER_ERROR, {Msg}); }

bool TORVCursor::GetRowLocked() { return FRowLocks.Find(GetRowNumber()); }

// This only records the row number, so there is nothing to wait for and the retry arguments go
// unused.
void TORVCursor::LockRow(TORVCursorRow& RowToLock, int32_t /*RetryCount*/, int32_t /*WaitTime*/) {
  FRowLocks.Add(this, RowToLock.GetNumber(), true);
}

void TORVCursor::UnlockRow(TORVCursorRow& RowToUnlock) { FRowLocks.Remove(RowToUnlock.GetNumber()); }

void TORVCursor::UnlockAllRows() { FRowLocks.RemoveAll(); }

std::unique_ptr<TORVCursorRow> TORVCursor::CreateRow(bool CreateComputedColumns) {
  return std::make_unique<TORVCursorRow>(this, CreateComputedColumns);
}

void TORVCursor::InitializeRow(TORVCursorRow& NewRow) { NewRow.Initialize(); }

void TORVCursor::CloneCurrentRow(TORVCursorRow& NewRow) {
  GetCurrentRow(NewRow, false);
  NewRow.SetNumber(0);
  NewRow.SetUpdateCounter(0);
  TORVCursorRowValues& Values = *NewRow.GetValues();
  if (Values.GetCount() > 0) Values.GetItems(0)->SetAsInteger(0);
  Values.LoadBlobStreams();
  // Comes after the row ID is cleared and the large objects are loaded, so every value ends up
  // marked modified whatever those steps did to the flags.
  Values.SetModified(true);
}

void TORVCursor::PopulateKey(TORVCursorRow& Row, int32_t ColumnCount) {
  TORVCursorKeyValues& Key = *Row.GetKeyValues();
  // Emptied before the index is looked up, so without an active index the row is left with an
  // empty key, not an old one.
  Key.DeleteAll();
  TORVIndex* Index = ActiveIndex();
  if (Index == nullptr) return;
  TORVIndexColumns& Columns = *Index->GetIndexColumns();
  // For an index of three columns, -1 gives 3, 2 gives 2, 5 gives 3 and -4 gives 0.
  const int32_t Count = ColumnCount == -1 ? Columns.GetCount() : std::clamp(ColumnCount, 0, Columns.GetCount());
  for (int32_t Position = 0; Position < Count; ++Position)
    Key.Add(Row.GetValues()->GetItems(Columns.GetIndexColumn(Position)->GetSourceColumn()->GetPosition()));
}

void TORVCursor::CheckUpdateable() {
  if (FReadOnly) UpdateError();
}

bool TORVCursor::CheckFilterRowEvent() {
  bool Accept = true;
  if (FOnFilterRow) FOnFilterRow(Accept);
  return Accept;
}

bool TORVCursor::ValidateRowValues(TORVMappedCursorColumns& Columns, TORVValues& Values, int32_t PartialLength,
                                   bool CaseInsensitive) {
  // Both flags set means there is no row to read. These are the cached flags, so they must be
  // current when this is called.
  if (FBOF && FEOF) return false;
  if (FValidateColumns == nullptr) FValidateColumns = std::make_unique<TORVMappedColumns>();
  // Copied at each call because the selection can differ, while the row buffer below is made once
  // and reused.
  FValidateColumns->Assign(&Columns, false);
  if (FValidateRow == nullptr) FValidateRow = CreateRow(true);
  InternalGetCurrentRow(*FValidateRow);
  return FValidateRow->GetValues()->Compare(Values, PartialLength, CaseInsensitive, *FValidateColumns) == 0;
}

// With an index on a number and then a character column, the key values (7, "Jo") give 2, the
// length of "Jo"; the key value 7 alone gives 0, since its column is not a character column.
int32_t TORVCursor::GetPartialLength(TORVKeyValues& KeyValues) {
  TORVIndex* Index = ActiveIndex();
  if (KeyValues.GetCount() == 0 || Index == nullptr) return 0;
  const int32_t Last = KeyValues.GetCount() - 1;
  TORVIndexColumns& Columns = *Index->GetIndexColumns();
  if (Last >= Columns.GetCount() || Columns.GetIndexColumn(Last)->GetSourceColumn()->GetDataType() != dtCharacter)
    return 0;
  return static_cast<int32_t>(KeyValues.GetItems(Last)->GetAsString().size());
}

// One scan of ValidateFilteredPosition: True when the handler accepted a
// row; Result turns False once the scan moved.
bool TORVCursor::FilterScan(bool Forward, bool& Result) {
  if (FFilterRow == nullptr) throw std::logic_error("a filter-row handler without a filter row");
  while (Forward ? !FEOF : !FBOF) {
    InternalGetCurrentRow(*FFilterRow);
    if (CheckFilterRowEvent()) return true;
    if (Forward) {
      InternalNext();
      // The loop tests the cached flag, so it must be refreshed after each move. Only the flag for
      // the direction of travel is updated.
      FEOF = GetEOF();
    } else {
      InternalPrior();
      FBOF = GetBOF();
    }
    Result = false;
  }
  return false;
}

// A Direction of 1 or less scans forward first, 2 or more backward. Standing on row 3 of 5 with
// only row 2 acceptable, Direction 1 rejects rows 3 to 5, turns round at the end and stops on row
// 2, returning False. Rows already rejected are offered to the handler again on the way back.
// Result tells whether a scan moved, not whether a row was found.
bool TORVCursor::FilterPosition(int32_t Direction) {
  if (GetRowCount() < 1) return true;
  const bool Forward = Direction <= 1;
  bool Result = true;
  if (FilterScan(Forward, Result)) return Result;
  FilterScan(!Forward, Result);
  return Result;
}

void TORVCursor::MapDefaultTableColumns() {
  for (int32_t Index = 0; Index < FColumns->GetCount(); ++Index) {
    TORVColumn* Column = FColumns->GetColumn(Index);
    if (Column->GetHidden()) continue;
    std::unique_ptr<TORVCursorColumn> CursorColumn(static_cast<TORVCursorColumn*>(FCursorColumns->GetNewObject()));
    CursorColumn->SetSourceColumn(Column);
    CursorColumn->SetName(Column->GetName());
    CursorColumn->SetDescription(Column->GetDescription());
    CursorColumn->SetReadOnly(Column->GetReadOnly());
    FCursorColumns->Add(CursorColumn.get());
    // Ownership is given up only once Add has returned, so an exception from a setter or from Add
    // still frees the column.
    CursorColumn.release();
  }
}

void TORVCursor::SetActiveIndexName(const TORVString& Value) {
  // An empty name with no index active still selects the default index.
  if (SameString(Value, FActiveIndexName) && (!Value.empty() || GetActiveIndex() != -1)) return;
  int32_t Found;
  if (!Value.empty()) {
    Found = FIndexes->FindByName(Value, true)->GetPosition();
  } else {
    Found = FIndexes->GetIndexNumberForType(itPrimaryKey);
    // When neither kind of index exists, Found stays -1 and the active index is left unchanged.
    if (Found == -1) Found = FIndexes->GetIndexNumberForType(itIndex);
  }
  if (Found != -1) SetActiveIndex(Found);
}

std::unique_ptr<TORVMappedCursorColumns> TORVCursor::GetColumnsForNames(const TORVString& ColumnNames) {
  // The selection gives the caller access to the cursor columns, so it counts as handing them out,
  // just as GetCursorColumns does.
  FColumnsHandedOut = true;
  auto Result = std::make_unique<TORVMappedCursorColumns>(this);
  TORVString Rest = ColumnNames;
  while (!Rest.empty()) {
    // Each pass must shorten Rest, as the loop ends only when it is empty. "ID; Name" yields "ID",
    // then " Name", which is trimmed to "Name".
    const TORVString Name = LTrimString(Extract(Rest, u";"), u' ');
    Result->Add(FCursorColumns->FindByName(Name, true));
  }
  return Result;
}

std::unique_ptr<TORVMappedCursorColumns> TORVCursor::GetColumnsForNames(const std::vector<TORVString>& ColumnNames) {
  FColumnsHandedOut = true;
  auto Result = std::make_unique<TORVMappedCursorColumns>(this);
  // Each element is one whole name, so unlike in the overload above a ";" does not split it.
  for (const TORVString& Name : ColumnNames) Result->Add(FCursorColumns->FindByName(LTrimString(Name, u' '), true));
  return Result;
}

std::unique_ptr<TORVMappedCursorColumns> TORVCursor::GetColumnsForIndex(int32_t IndexNumber) {
  FColumnsHandedOut = true;
  auto Result = std::make_unique<TORVMappedCursorColumns>(this);
  const int32_t Number = IndexNumber == -1 ? GetActiveIndex() : IndexNumber;
  if (Number < 0 || Number >= FIndexes->GetCount()) return Result;
  TORVIndexColumns& Columns = *FIndexes->GetIndex(Number)->GetIndexColumns();
  // Cursor columns are found by the name of the table column, which relies on them bearing that
  // name, as MapDefaultTableColumns sets it.
  for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
    Result->Add(FCursorColumns->FindByName(Columns.GetIndexColumn(Index)->GetSourceColumn()->GetName(), true));
  return Result;
}

std::unique_ptr<TORVMappedCursorColumns> TORVCursor::GetColumnsForActiveIndex() { return GetColumnsForIndex(-1); }

// An index on (A, B, C) serves the columns (A, B) but not (B, A) or (A, C). An empty selection
// matches the first index that is not a text index.
TORVIndex* TORVCursor::GetIndexForColumns(TORVMappedCursorColumns& Columns, bool CaseInsensitive) {
  for (int32_t Number = 0; Number < FIndexes->GetCount(); ++Number) {
    TORVIndex* Index = FIndexes->GetIndex(Number);
    TORVIndexColumns& Keys = *Index->GetIndexColumns();
    if (Index->GetIndexType() == itTextIndex || Keys.GetCount() < Columns.GetCount()) continue;
    bool Matches = true;
    for (int32_t Position = 0; Matches && Position < Columns.GetCount(); ++Position) {
      TORVIndexColumn* Key = Keys.GetIndexColumn(Position);
      TORVColumn* Source = Key->GetSourceColumn();
      // Columns are compared by the ID of their source column, so a renamed cursor column still
      // matches. Case sensitivity counts only for character columns and must agree exactly: a
      // case-insensitive key does not serve a case-sensitive request.
      Matches = Source->GetID() == Columns.GetCursorColumn(Position)->GetSourceColumn()->GetID() &&
                (Source->GetDataType() != dtCharacter ||
                 ((Key->GetCollation() & CollationCaseInsensitiveFlag) != 0) == CaseInsensitive);
    }
    if (Matches) return Index;
  }
  return nullptr;
}

}  // namespace orv
