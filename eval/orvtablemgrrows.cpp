// Row operations of the table manager: inserting, appending, updating,
// deleting and emptying rows with their key upkeep and the failure handling
// of orvtablemgr.h note 3, identity, generated and default values, reading
// rows by number and by key, the index keys of a row, and BLOB streams.
#include "eval/orvtablemgr.h"

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/orvassert.h"
#include "base/orvmemocast.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvrowvalues.h"
#include "catalog/orvtable.h"
#include "core/orvcompressmgr.h"
#include "core/orvsessionmgr.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgrscope.h"
#include "storage/orvblobfile.h"
#include "storage/orvindexkey.h"
#include "storage/orvindexnav.h"
#include "storage/orvrowsfile.h"

namespace orv {

namespace {

// The parent-row locks of a row operation's constraint checks are given
// back whether the operation succeeds or fails.
class TConstraintUnlock {
 public:
  explicit TConstraintUnlock(TORVTableManager& Manager) : FManager(Manager) {}
  ~TConstraintUnlock() {
    if (FArmed) WhileUnwinding([this] { FManager.UnlockConstraints(); });
  }
  // The operation succeeded: an unlock failure now is its failure.
  void Release() {
    FArmed = false;
    FManager.UnlockConstraints();
  }
  TConstraintUnlock(const TConstraintUnlock&) = delete;
  TConstraintUnlock& operator=(const TConstraintUnlock&) = delete;

 private:
  TORVTableManager& FManager;
  bool FArmed = true;
};

// A page the insert's key check kept held is given back whether the
// insert succeeds or fails.
class TFollowedPageRelease {
 public:
  explicit TFollowedPageRelease(TORVTableManager& Manager) : FManager(Manager) {}
  ~TFollowedPageRelease() { FManager.ReleaseFollowedPage(); }
  TFollowedPageRelease(const TFollowedPageRelease&) = delete;
  TFollowedPageRelease& operator=(const TFollowedPageRelease&) = delete;

 private:
  TORVTableManager& FManager;
};

}  // namespace

// --------------------------------------------------------------------- rows


void TORVTableManager::StartWriting() {
  if (InTransaction()) return;
  for (TORVTableFileManager* File : TableFiles()) File->StartWriting();
}

void TORVTableManager::CancelWrites() noexcept {
  for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->CancelWrite(); });
}

void TORVTableManager::DropUnjournaledWrites() noexcept {
  for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->DropWrite(); });
}

void TORVTableManager::MarkForRepair() noexcept {
  FRepairRequired = true;
  // What the earlier operations changed goes down with the failed one's
  // part, so that a repair finds every row they reported done; a file
  // whose write fails keeps its Writing flag by itself.
  for (TORVTableFileManager* File : TableFiles()) WhileUnwinding([File] { File->Write(false); });
  for (TORVTableFileManager* File : TableFiles()) {
    try {
      File->SetModified(true);
      File->RaiseWritingFlag();
      // Nothing is left to write: closing must not put a clean header
      // over the flag.
      File->SetModified(false);
    } catch (...) {
      // The file stays failed and modified, so its next write, at the
      // latest when it closes, puts the flag down with its header.
    }
  }
}

void TORVTableManager::RefuseIfRepairRequired() {
  if (FRepairRequired) WriteFlagError();
}

void TORVTableManager::WriteChanges() {
  const bool FlushWrites = FDatabaseManager->GetSessionManager().GetFlushWrites();
  // Inside a transaction the write only advances the files' update
  // counters in memory: nothing reaches the files for the write lock to
  // keep readers off, and its lock pair cost two system calls per row.
  if (InTransaction()) {
    if (!ExclusivelyLocked()) Write(FlushWrites);
    return;
  }
  TObjectLock WriteLock(*this, ltWrite);
  if (!ExclusivelyLocked()) Write(FlushWrites);
  WriteLock.Release();
}

TORVRowValues& TORVTableManager::StoredRowValues() const { return FRowsetNavigator->GetRowValues(); }

void TORVTableManager::InsertRow(TORVRowValues& NewRowValues, int32_t& NewRowNumber, int32_t& NewRowVersion,
                                 int32_t& NewRowUpdateCounter, bool KeepExistingValues) {
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  StartWriting();
  NewRowVersion = FRowsetManager->GetLastVersion();
  if (!KeepExistingValues) {
    // The row ID column takes a number of its own type as it stands, as
    // AppendRows gives it, without the general assignment's conversions.
    TORVValue& RowID = *NewRowValues.GetItems(0);
    if (RowID.GetDataType() == dtInteger) {
      RowID.SetIntegerNotNull(FRowsetManager->GetLastRowID());
    } else {
      RowID.SetAsInteger(FRowsetManager->GetLastRowID());
    }
  }
  SetIdentity(NewRowValues);
  SetGeneratedAndDefaults(NewRowValues);
  ReleaseFollowedPage();
  // The key check keeps the last page of the index it found the key past
  // held for the key's insert; it goes back however the insert ends.
  TFollowedPageRelease FollowedRelease(*this);
  CheckConstraints(NewRowValues, NewRowNumber, toInsertRow, false);
  // The key check's search of the last page places the key in its index
  // too: between the two only the row's other writes run, under the
  // table's transaction lock, and none touches that index or binds its key
  // to other values (a later check that does clears the index).
  const int32_t Following = FFollowingKeyIndex;
  TConstraintUnlock Unlock(*this);
  ChangeFiles([&] {
    if (!KeepExistingValues && HasPublishedFile()) LogRowValues(0, NewRowValues, toInsertRow);
    FFilesChanged = true;
    FRowsetNavigator->Insert(NewRowVersion, NewRowValues, NewRowNumber, NewRowUpdateCounter);
    ForEachIndex([&](int32_t Index) { InsertNewKey(NewRowValues, NewRowNumber, Index, Index == Following); });
    NewRowValues.SetModified(false);
    WriteChanges();
    if (InTransaction()) LockRowForTransaction(NewRowNumber);
  });
  Unlock.Release();
  Transaction.Release();
}

// Defaults fill NULLs only; identity and generated values may land on a
// given one.
bool TORVTableManager::InsertRowKeepsGivenValues() {
  TORVColumns& Columns = FTable->GetColumns();
  return !Columns.GetHasIdentityColumns() && !Columns.GetHasGeneratedColumns();
}

bool TORVTableManager::CanAppendRows() {
  TORVColumns& Columns = FTable->GetColumns();
  return FRowsetManager && FRowsetManager->CanAppend() && ExclusivelyLocked() && !HasPublishedFile() &&
         !Columns.GetHasBlobColumns() && !Columns.GetHasIdentityColumns() && !Columns.GetHasGeneratedColumns() &&
         !Columns.GetHasDefaultColumns() && FTable->GetConstraints().GetCount() == 0;
}

void TORVTableManager::AppendRows(TORVRowsetRow& Row, TORVRowValues& Values, int32_t Count,
                                  const std::function<void()>& Fill, int32_t OrderedIndex,
                                  const uint8_t* SameAsPrior) {
  if (!CanAppendRows()) throw std::logic_error("table: rows appended to a table that cannot take them");
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  StartWriting();
  // What InsertNewKey looks up in the catalog for each row, the same for
  // every row of the call, is looked up once: each index's kind and the
  // row positions of its key columns.
  struct TAppendedKey {
    int32_t Index;
    bool Text;
    bool CarriesRowID;
    std::vector<int32_t> Positions;
    // A number index's own key list and navigator, which stay the same
    // objects through the call (InsertNewKey finds a text index's).
    TORVIndexKeyValues* KeyValues;
    TORVIndexNavigator* Navigator;
  };
  std::vector<TAppendedKey> Keys;
  ForEachIndex([&](int32_t Index) {
    const bool Text = IsTextIndex(Index);
    TAppendedKey Key{
        Index, Text, false, {}, Text ? nullptr : &GetKeyValues(Index), Text ? nullptr : &GetIndexNavigator(Index)};
    TORVIndex& Definition = *FTable->GetIndexes().GetIndex(Index);
    Key.CarriesRowID = Definition.KeyCarriesRowID();
    TORVIndexColumns& Columns = *Definition.GetIndexColumns();
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position)
      Key.Positions.push_back(Columns.GetIndexColumn(Position)->GetSourceColumn()->GetPosition());
    Keys.push_back(std::move(Key));
  });
  // A row ID of its own type goes straight into its fixed place in the
  // row, present flag and number, as InsertRow's SetInteger and
  // SetNull(false) leave it, without the value's slot look-ups; its value's
  // flags end as InsertRow's do.
  TORVValue& RowIDValue = *Values.GetItems(0);
  TORVRowValue& RowIDRowValue = *Values.GetRowValue(0);
  const bool NativeRowID = RowIDValue.GetDataType() == dtInteger;
  // The slot of the row appended before, 0 before the first, and the
  // place in the call of the row being appended.
  int32_t PriorNumber = 0;
  size_t Place = 0;
  // Clearing a value's flags changes nothing when both are already clear,
  // as they are for most values of a row that was only loaded; a computed
  // value is told every time, since its clearing also forgets what it
  // evaluated. The list's values stay the same objects through the call.
  std::vector<TORVRowValue*> Plain;
  std::vector<TORVRowValue*> Computed;
  for (int32_t Index = 0; Index < Values.GetCount(); ++Index) {
    TORVRowValue* Value = Values.GetRowValue(Index);
    (MemoCast<TORVComputedRowValue>(Value) != nullptr ? Computed : Plain).push_back(Value);
  }
  // The row ID value is marked set at every row and cleared at its end:
  // when no column reads it, its flags go straight to what the two calls
  // leave.
  const bool RowIDFlagsDirect = NativeRowID && !Plain.empty() && Plain.front() == &RowIDRowValue &&
                                !RowIDRowValue.GetColumn()->GetHasReferencingColumns();
  if (RowIDFlagsDirect) Plain.erase(Plain.begin());
  const auto Listed = static_cast<size_t>(Values.GetCount());
  auto ClearModified = [&] {
    if (static_cast<size_t>(Values.GetCount()) != Listed) {
      if (RowIDFlagsDirect) RowIDRowValue.SetModified(true);
      return Values.SetModified(false);
    }
    for (TORVRowValue* Value : Plain)
      if (Value->GetModified() || Value->GetLastModified()) Value->SetModified(false);
    for (TORVRowValue* Value : Computed) Value->SetModified(false);
    if (RowIDFlagsDirect) RowIDRowValue.SetModifiedThenCleared();
    Values.SetListModified(false);
  };
  // With the ordering index alone, nothing but its appends works on the
  // index file during the run, so its last page stays held from one row
  // to the next and is put back once, before the changes are written.
  TORVIndexNavigator* Holding = nullptr;
  if (OrderedIndex >= 0 && Keys.size() == 1 && Keys[0].Index == OrderedIndex && !Keys[0].Text)
    Holding = &GetIndexNavigator(OrderedIndex);
  struct TAppendPageRelease {
    TORVIndexNavigator* Navigator;
    explicit TAppendPageRelease(TORVIndexNavigator* Holder) : Navigator(Holder) {}
    TAppendPageRelease(const TAppendPageRelease&) = delete;
    TAppendPageRelease& operator=(const TAppendPageRelease&) = delete;
    ~TAppendPageRelease() {
      if (Navigator != nullptr) Navigator->ReleaseAppendPage();
    }
  };
  // As SetKeyValues binds them: the row's values. The values are the same
  // objects from row to row, so a list that still holds them stays as it
  // is.
  auto BindKey = [&](const TAppendedKey& Key) {
    TORVIndexKeyValues& KeyValues = *Key.KeyValues;
    bool Bound = KeyValues.GetCount() == static_cast<int32_t>(Key.Positions.size());
    for (size_t Item = 0; Bound && Item < Key.Positions.size(); ++Item)
      Bound = KeyValues.GetItems(static_cast<int32_t>(Item)) == Values.GetItems(Key.Positions[Item]);
    if (!Bound) {
      KeyValues.DeleteAll();
      for (const int32_t Position : Key.Positions) KeyValues.Add(Values.GetItems(Position));
    }
  };
  // Rows under the key of the row before them wait in a run, their
  // entries put on the held last page together when the key changes or
  // the call ends, where each took the page's short road on its own: the
  // page ends as those one by one would have left it, and where it is
  // full the run's next entry takes the road a row alone takes. Nothing
  // else works on the index meanwhile (the page is held), and a failure
  // before the run is put marks the table for repair, as any failure
  // after its first change does.
  const bool Running = Holding != nullptr && Keys[0].CarriesRowID;
  std::vector<int32_t> RunRowIDs;
  std::vector<int32_t> RunNumbers;
  int32_t RunPrior = 0;
  // While the values still read the run's key.
  auto PutRun = [&] {
    const TAppendedKey& Key = Keys[0];
    TORVIndexNavigator& Navigator = *Key.Navigator;
    size_t Done = 0;
    int32_t Prior = RunPrior;
    while (Done < RunRowIDs.size()) {
      auto Taken = static_cast<size_t>(Navigator.AppendHeldSameKeys(
          &RunRowIDs[Done], &RunNumbers[Done], static_cast<int32_t>(RunRowIDs.size() - Done), Prior));
      if (Taken == 0) {
        BindKey(Key);
        TORVIndexKeyValues& KeyValues = *Key.KeyValues;
        KeyValues.SetRowID(RunRowIDs[Done]);
        if (!Navigator.AppendAfterPrior(KeyValues, RunNumbers[Done], Prior, true, true))
          Navigator.Insert(KeyValues, RunNumbers[Done]);
        Taken = 1;
      }
      Done += Taken;
      Prior = RunNumbers[Done - 1];
    }
    RunRowIDs.clear();
    RunNumbers.clear();
  };
  ChangeFiles([&] {
    FFilesChanged = true;
    const TAppendPageRelease Release(Holding);
    FRowsetManager->AppendBuffers(Row, Count, [&](int32_t Number) {
      const bool Ordered = OrderedIndex >= 0 && PriorNumber != 0;
      const bool SameKey = Ordered && SameAsPrior != nullptr && SameAsPrior[Place] != 0;
      ++Place;
      const bool Joins = Running && SameKey;
      if (!Joins && !RunRowIDs.empty()) PutRun();
      Fill();
      const int32_t Version = FRowsetManager->GetLastVersion();
      const int32_t RowID = FRowsetManager->GetLastRowID();
      if (NativeRowID) {
        Row.SetRowID(RowID);
        if (!RowIDFlagsDirect) RowIDRowValue.SetModified(true);
      } else {
        RowIDValue.SetAsInteger(RowID);
      }
      Row.SetVersion(Version);
      Row.IncUpdateCounter();
      // The header's last row ID and version are already the ones just
      // handed out (each hand-out stores what it returns), which an
      // insert's raising of them to the row's would only restate.
      ORV_ASSERT(FRowsetManager->GetLastRowIDValue() == RowID && FRowsetManager->GetLastVersionValue() == Version);
      FRowsetManager->IncRowCount();
      for (const TAppendedKey& Key : Keys) {
        if (Key.Text) {
          InsertNewKey(Values, Number, Key.Index);
          continue;
        }
        if (Joins) {
          if (RunRowIDs.empty()) RunPrior = PriorNumber;
          RunRowIDs.push_back(RowID);
          RunNumbers.push_back(Number);
          continue;
        }
        BindKey(Key);
        TORVIndexKeyValues& KeyValues = *Key.KeyValues;
        KeyValues.SetRowID(Key.CarriesRowID ? RowID : 0);
        TORVIndexNavigator& Navigator = *Key.Navigator;
        if (!Ordered || Key.Index != OrderedIndex ||
            !Navigator.AppendAfterPrior(KeyValues, Number, PriorNumber, SameKey, Holding != nullptr))
          Navigator.Insert(KeyValues, Number);
      }
      PriorNumber = Number;
      ClearModified();
    });
    if (!RunRowIDs.empty()) PutRun();
    if (Holding != nullptr) Holding->ReleaseAppendPage();
    WriteChanges();
  });
  Transaction.Release();
}

void TORVTableManager::UpdateRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                 int32_t /*ExistingRowVersion*/, int32_t& ExistingRowUpdateCounter) {
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  StartWriting();
  SetGenerated(ExistingRowValues, false);
  CheckConstraints(ExistingRowValues, ExistingRowNumber, toUpdateRow, false);
  TConstraintUnlock Unlock(*this);
  ChangeFiles([&] {
    if (HasPublishedFile() && RowValuesModified(ExistingRowValues))
      LogRowValues(ExistingRowNumber, ExistingRowValues, toUpdateRow);
    FFilesChanged = true;
    ForEachIndex([&](int32_t Index) { UpdateExistingKey(ExistingRowValues, ExistingRowNumber, Index); });
    FRowsetNavigator->Update(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
    ExistingRowValues.SetModified(false);
    WriteChanges();
  });
  Unlock.Release();
  Transaction.Release();
}

void TORVTableManager::DeleteRow(TORVRowValues& ExistingRowValues, int32_t ExistingRowNumber,
                                 int32_t /*ExistingRowVersion*/, int32_t& ExistingRowUpdateCounter) {
  RefuseIfRepairRequired();
  TObjectLock Transaction(*this, ltTransaction);
  StartWriting();
  CheckConstraints(ExistingRowValues, ExistingRowNumber, toDeleteRow, false);
  TConstraintUnlock Unlock(*this);
  ChangeFiles([&] {
    if (HasPublishedFile()) LogRowValues(ExistingRowNumber, ExistingRowValues, toDeleteRow);
    FFilesChanged = true;
    ForEachIndex([&](int32_t Index) { DeleteExistingKey(ExistingRowValues, ExistingRowNumber, Index); });
    FRowsetNavigator->Delete(ExistingRowValues, ExistingRowNumber, ExistingRowUpdateCounter);
    ExistingRowValues.SetModified(false);
    WriteChanges();
  });
  Unlock.Release();
  Transaction.Release();
}

bool TORVTableManager::Empty(bool IgnoreConstraints) {
  RefuseIfRepairRequired();
  if (!IgnoreConstraints) {
    CheckForChanges(false);
    bool Checked = false;
    try {
      Checked = CheckTableConstraints(toDeleteRow, u"Checking constraints",
                                      u"The empty could not complete due to an error with the row %s (%s)");
    } catch (...) {
      UnlockAfterFailure(ltRead);
      throw;
    }
    UnlockObject(ltRead);
    if (!Checked) return false;
  }
  TObjectLock Transaction(*this, ltTransaction);
  ChangeFiles([&] {
    FFilesChanged = true;
    for (TORVTableFileManager* File : TableFiles()) File->Empty();
    WriteChanges();
  });
  Transaction.Release();
  return true;
}

void TORVTableManager::SetIdentity(TORVRowValues& RowValues) {
  TORVColumns& Columns = FTable->GetColumns();
  if (!Columns.GetHasIdentityColumns() || (FTable->GetCached() && FTable->GetLoadingCache())) return;
  TORVSelectedColumns* Identities = Columns.GetIdentityColumns();
  for (int32_t Index = 0; Index < Identities->GetCount(); ++Index) {
    TORVColumn* Column = Identities->GetColumn(Index);
    TORVValue* Value = RowValues.GetItems(Column->GetPosition());
    if (Column->GetDefaultIdentity() && !Value->GetNull()) continue;
    if (FTable->GetMaintenance() &&
        !(FTable->GetAlterStates().Contains(asRebuildRows) && Column->GetOldPosition() == -1))
      continue;
    Column->SetLastValue(FRowsetManager->GetLastValue(Column->GetPosition()));
    Value->SetAsInteger(Column->GetLastValue());
  }
}

void TORVTableManager::SetGenerated(TORVRowValues& RowValues, bool All) {
  TORVColumns& Columns = FTable->GetColumns();
  if (!FTable->GetGeneratedEnabled() || !Columns.GetHasGeneratedColumns()) return;
  TORVSelectedColumns* Generated = Columns.GetGeneratedColumns();
  for (int32_t Index = 0; Index < Generated->GetCount(); ++Index) {
    TORVColumn* Column = Generated->GetColumn(Index);
    if (FTable->GetMaintenance() &&
        !(FTable->GetAlterStates().Contains(asRebuildRows) && Column->GetOldPosition() == -1))
      continue;
    TORVRowValue* Value = RowValues.GetRowValue(Column->GetPosition());
    const bool UsesFunctions = Column->GetReferencedFunctions() != nullptr &&
                               Column->GetReferencedFunctions()->GetCount() > 0;
    // An update recomputes the value once a column it is computed from
    // changed; else it would keep the value of the row's old values.
    bool SourceModified = false;
    if (TORVSelectedColumns* Sources = Column->GetReferencedColumns(); Sources != nullptr && !All)
      for (int32_t Source = 0; Source < Sources->GetCount() && !SourceModified; ++Source)
        SourceModified = RowValues.GetRowValue(Sources->GetColumn(Source)->GetPosition())->GetModified();
    if (!(All || UsesFunctions || SourceModified || Value->GetModified())) continue;
    FDatabaseManager->EvaluateRow(RowValues, Column->GetGenerateExpr()->FTokens, *Value);
    // A later generated column computed from this one follows it.
    if (!All) Value->SetModified(true);
  }
}

void TORVTableManager::SetDefaults(TORVRowValues& RowValues) { FillDefaults(RowValues); }

void TORVTableManager::SetGeneratedAndDefaults(TORVRowValues& RowValues) {
  SetGenerated(RowValues, true);
  if (FillDefaults(RowValues)) SetGenerated(RowValues, true);
}

bool TORVTableManager::FillDefaults(TORVRowValues& RowValues) {
  TORVColumns& Columns = FTable->GetColumns();
  if (FTable->GetCached() || !FTable->GetDefaultsEnabled() || !Columns.GetHasDefaultColumns()) return false;
  bool Filled = false;
  TORVSelectedColumns* Defaults = Columns.GetDefaultColumns();
  for (int32_t Index = 0; Index < Defaults->GetCount(); ++Index) {
    TORVColumn* Column = Defaults->GetColumn(Index);
    if (FTable->GetMaintenance() &&
        !(FTable->GetAlterStates().Contains(asRebuildRows) && Column->GetOldPosition() == -1))
      continue;
    TORVValue* Value = RowValues.GetItems(Column->GetPosition());
    if (!Value->GetNull()) continue;
    FDatabaseManager->EvaluateRow(RowValues, Column->GetDefaultExpr()->FTokens, *Value);
    Filled = true;
  }
  return Filled;
}

std::unique_ptr<TORVRowsetRow> TORVTableManager::CreateNewRow() { return FRowsetManager->CreateNewRow(); }

TORVRowsetRow* TORVTableManager::GetRow(int32_t RowNumber, int32_t Direction) {
  if (Direction == 0) return FRowsetManager->GetRow(RowNumber);
  return FRowsetManager->GetRow(RowNumber, true, Direction, FRowsetManager->GetMaxReadAheadBufferCount());
}

void TORVTableManager::PutRow(TORVRowsetRow* Row) { FRowsetManager->PutRow(Row); }

bool TORVTableManager::GetRowByNumber(int32_t RowNumber, TORVRowsetRow& Row) {
  if (RowNumber < 1 || RowNumber > FRowsetManager->GetLastNumber()) return false;
  WithStoredRow(RowNumber, [&](TORVRowsetRow& Stored) { Row.Assign(Stored); });
  return true;
}

void TORVTableManager::GotoRowNumber(int32_t RowNumber) {
  bool FoundChanges = false;
  if (!FRowsetNavigator->GotoNumber(RowNumber, 0, FoundChanges) && FoundChanges)
    FRowsetNavigator->GotoNumber(RowNumber, 0, FoundChanges);
}

bool TORVTableManager::GetRowForFirstKey(TORVRowsetRow& Row, int32_t IndexNumber) {
  bool FoundChanges = false;
  if (!GetIndexNavigator(IndexNumber).First(FoundChanges)) return false;
  GetRowForCurrentKey(Row, IndexNumber);
  return true;
}

bool TORVTableManager::GetRowForNextKey(TORVRowsetRow& Row, int32_t IndexNumber) {
  bool FoundChanges = false;
  if (!GetIndexNavigator(IndexNumber).Next(FoundChanges)) return false;
  GetRowForCurrentKey(Row, IndexNumber);
  return true;
}

void TORVTableManager::GetRowForCurrentKey(TORVRowsetRow& Row, int32_t IndexNumber) {
  GetRowByNumber(GetIndexNavigator(IndexNumber).GetRowNumber(), Row);
}

bool TORVTableManager::GetRowForKey(TORVRowsetRow& Row, TORVRowValues& RowValues, bool LoadRow,
                                    int32_t IndexNumber) {
  SetKeyValues(RowValues, IndexNumber, false);
  TORVIndexKeyValues& Keys = GetKeyValues(IndexNumber);
  bool FoundChanges = false;
  TORVIndexNavigator& Navigator = GetIndexNavigator(IndexNumber);
  int32_t Found = Navigator.Search(Keys, 0, false, FoundChanges);
  if (FoundChanges) Found = Navigator.Search(Keys, 0, false, FoundChanges);
  if (Found != 0) return false;
  if (LoadRow) GetRowForCurrentKey(Row, IndexNumber);
  return true;
}

// --------------------------------------------------------------------- keys

void TORVTableManager::ReleaseFollowedPage() noexcept {
  if (FFollowingKeyIndex < 0) return;
  GetIndexNavigator(std::exchange(FFollowingKeyIndex, -1)).ReleaseAppendPage();
}

void TORVTableManager::SetKeyValues(TORVRowValues& RowValues, int32_t IndexNumber, bool SetRowID) {
  // Bound to other values, the key no longer stands for the checked row.
  if (IndexNumber == FFollowingKeyIndex) ReleaseFollowedPage();
  TORVIndexKeyValues& Keys = GetKeyValues(IndexNumber);
  TORVIndex* Index = FTable->GetIndexes().GetIndex(IndexNumber);
  TORVIndexColumns& Columns = *Index->GetIndexColumns();
  const int32_t Count = Columns.GetCount();
  auto Source = [&](int32_t Position) {
    return RowValues.GetItems(Columns.GetIndexColumn(Position)->GetSourceColumn()->GetPosition());
  };
  // A row loop binds the same row's values each time: a list that still
  // refers to them stays as it is.
  bool Bound = Keys.GetCount() == Count;
  for (int32_t Position = 0; Bound && Position < Count; ++Position) Bound = Keys.GetItems(Position) == Source(Position);
  if (!Bound) {
    Keys.DeleteAll();
    for (int32_t Position = 0; Position < Count; ++Position) Keys.Add(Source(Position));
  }
  Keys.SetRowID(SetRowID && Index->KeyCarriesRowID() ? RowValues.GetItems(0)->GetAsInteger() : 0);
}

void TORVTableManager::SetKeyRowID(TORVRowValues& RowValues, int32_t IndexNumber) {
  GetKeyValues(IndexNumber).SetRowID(
      FTable->GetIndexes().GetIndex(IndexNumber)->KeyCarriesRowID() ? RowValues.GetItems(0)->GetAsInteger() : 0);
}

bool TORVTableManager::AllKeyValuesNull(int32_t IndexNumber) {
  TORVIndexKeyValues& Keys = GetKeyValues(IndexNumber);
  for (int32_t Index = 0; Index < Keys.GetCount(); ++Index)
    if (!Keys.GetItems(Index)->GetNull()) return false;
  return true;
}

bool TORVTableManager::KeyValuesNull(int32_t IndexNumber) {
  TORVIndexKeyValues& Keys = GetKeyValues(IndexNumber);
  for (int32_t Index = 0; Index < Keys.GetCount(); ++Index)
    if (Keys.GetItems(Index)->GetNull()) return true;
  return false;
}

bool TORVTableManager::KeyValuesModified(TORVRowValues& RowValues, int32_t IndexNumber) {
  TORVIndexColumns& Columns = *FTable->GetIndexes().GetIndex(IndexNumber)->GetIndexColumns();
  TORVRowValues& Stored = StoredRowValues();
  for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
    TORVIndexColumn* Column = Columns.GetIndexColumn(Position);
    const int32_t Source = Column->GetSourceColumn()->GetPosition();
    TORVRowValue* Value = RowValues.GetRowValue(Source);
    if (Value->GetModified() && Value->Compare(*Stored.GetItems(Source), 0, false, Column->GetCollation()) != 0)
      return true;
  }
  return false;
}

bool TORVTableManager::RowValuesModified(TORVRowValues& RowValues) {
  TORVRowValues& Stored = StoredRowValues();
  for (int32_t Index = 0; Index < RowValues.GetCount(); ++Index) {
    TORVRowValue* Value = RowValues.GetRowValue(Index);
    if (Value->GetModified() && Value->Compare(*Stored.GetItems(Index), 0, false, Value->GetCollation()) != 0)
      return true;
  }
  return false;
}

void TORVTableManager::InsertNewKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber,
                                    bool FollowsLast) {
  if (IsTextIndex(IndexNumber)) return InsertNewTextKeys(RowValues, RowNumber, IndexNumber);
  // The key check that found the key past the index's last bound it to
  // these values, and nothing bound it since: the row ID alone is missing.
  if (FollowsLast)
    SetKeyRowID(RowValues, IndexNumber);
  else
    SetKeyValues(RowValues, IndexNumber, true);
  TORVIndexNavigator& Navigator = GetIndexNavigator(IndexNumber);
  if (FollowsLast && Navigator.AppendFollowing(GetKeyValues(IndexNumber), RowNumber)) return;
  Navigator.Insert(GetKeyValues(IndexNumber), RowNumber);
}

void TORVTableManager::DeleteExistingKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  if (IsTextIndex(IndexNumber)) return DeleteExistingTextKeys(RowValues, RowNumber, IndexNumber);
  SetKeyValues(RowValues, IndexNumber, true);
  GetIndexNavigator(IndexNumber).Delete(GetKeyValues(IndexNumber), RowNumber);
}

void TORVTableManager::UpdateExistingKey(TORVRowValues& RowValues, int32_t RowNumber, int32_t IndexNumber) {
  if (IsTextIndex(IndexNumber)) return UpdateExistingTextKeys(RowValues, RowNumber, IndexNumber);
  if (!KeyValuesModified(RowValues, IndexNumber)) return;
  DeleteExistingKey(StoredRowValues(), FRowsetNavigator->GetRowNumber(), IndexNumber);
  InsertNewKey(RowValues, RowNumber, IndexNumber);
}

bool TORVTableManager::VerifyExistingKey(TORVRowValues& RowValues, int32_t ExistingNumber, int32_t IndexNumber) {
  if (IsTextIndex(IndexNumber)) return VerifyExistingTextKeys(RowValues, ExistingNumber, IndexNumber);
  SetKeyValues(RowValues, IndexNumber, true);
  return GetIndexNavigator(IndexNumber).Verify(GetKeyValues(IndexNumber), ExistingNumber);
}

// --------------------------------------------------------------------- BLOBs

void TORVTableManager::ReadBlobStream(int32_t RowVersion, int32_t BlockNumber, TORVMemoryStream& BlobStream,
                                      bool Decompress) {
  if (!HasBlobFile()) return;
  // The read began under the read lock of the caller's change check; it
  // is given back also when the read fails, since a leaked read lock holds
  // off every other session's writes.
  try {
    if (Decompress) {
      CompressStream().Truncate();
      FBlobManager->ReadStream(RowVersion, BlockNumber, *FBlobCompressStream);
      if (FBlobCompressStream->GetSize() > 0) {
        BlobStream.Truncate();
        FBlobCompressStream->SetPosition(0);
        GetCompressionManager().Decompress(*FBlobCompressStream, BlobStream, INT32_MAX);
      }
      FBlobCompressStream->Truncate();
    } else {
      FBlobManager->ReadStream(RowVersion, BlockNumber, BlobStream);
    }
  } catch (...) {
    if (FBlobCompressStream) FBlobCompressStream->Truncate();
    UnlockAfterFailure(ltRead);
    throw;
  }
  UnlockObject(ltRead);
}

void TORVTableManager::WriteBlobStream(int32_t RowVersion, int32_t& BlockNumber, TORVMemoryStream& BlobStream,
                                       int32_t BlobCompression, int32_t& CompressedSize) {
  if (!HasBlobFile()) return;
  if (BlobStream.GetSize() > 0 && BlobCompression > 0) {
    CompressAtLevel(BlobStream, CompressStream(), BlobCompression);
    FBlobManager->WriteStream(RowVersion, BlockNumber, *FBlobCompressStream);
    CompressedSize = static_cast<int32_t>(FBlobCompressStream->GetSize());
    FBlobCompressStream->Truncate();
  } else if (BlobStream.GetSize() > 0 || BlockNumber != 0) {
    FBlobManager->WriteStream(RowVersion, BlockNumber, BlobStream);
    CompressedSize = static_cast<int32_t>(BlobStream.GetSize());
  }
}

}  // namespace orv
