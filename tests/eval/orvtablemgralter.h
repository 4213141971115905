// The maintenance copy of a session's table t, made as ALTER TABLE and
// OPTIMIZE TABLE make it: a copy of the definition among the schema's
// temporary tables, with each column's old position and no restart, that a
// test changes through the catalog's setters. Its alter state comes from
// the catalog objects' own computations; the operations then run in the
// order the database manager calls them, on t held exclusively and the
// copy opened on new files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvalterstate.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "eval/orvtablemgr.h"
#include "storage/orvrowsfile.h"
#include "tests/eval/orvtablemgrtest.h"

namespace orv::test {

// Every file of Folder by name, with its bytes; the maintenance copy's
// files ("t_new...") only with WithCopy.
inline std::map<std::string, std::string> FolderBytes(const std::filesystem::path& Folder, bool WithCopy) {
  std::map<std::string, std::string> Found;
  for (const auto& Entry : std::filesystem::directory_iterator(Folder)) {
    const std::string Name = Entry.path().filename().string();
    if (!WithCopy && Name.rfind("t_new", 0) == 0) continue;
    std::ifstream In(Entry.path(), std::ios::binary);
    Found[Name] = std::string(std::istreambuf_iterator<char>(In), {});
  }
  return Found;
}

class TMaintenanceCopy {
 public:
  explicit TMaintenanceCopy(TTableConnection& Session) : FSession(Session) {
    // Added under a name of its own, it then takes the table's: messages
    // name the table whichever manager raises them.
    FCopy = Session.Database.AddTemporaryTable(Session.Table->GetName() + u"_new");
    FCopy->Assign(Session.Table, true);
    FCopy->SetInternalName(Session.Table->GetInternalName() + u"_new");
    FCopy->SetLockSlot(9);
    FCopy->SetTemporary(false);
    FCopy->SetTemporaryForSession(true);
    FCopy->SetMaintenance(true);
    FCopy->AssignCheckSum(Session.Table->GetCheckSum());
    TORVColumns& Columns = FCopy->GetColumns();
    for (int32_t Position = 0; Position < Columns.GetCount(); ++Position) {
      Columns.GetColumn(Position)->SetOldPosition(Position);
      Columns.GetColumn(Position)->SetAlterRestartIdentity(false);
    }
  }
  ~TMaintenanceCopy() { Close(); }
  TMaintenanceCopy(const TMaintenanceCopy&) = delete;
  TMaintenanceCopy& operator=(const TMaintenanceCopy&) = delete;

  TORVBaseTable* Table() const { return FCopy; }
  TORVTableManager& Manager() const { return *FManager; }
  TORVColumn* Column(const TORVString& Name) const {
    return static_cast<TORVColumn*>(FCopy->GetColumns().FindByName(Name, true));
  }
  TORVIndex* Index(const TORVString& Name) const {
    return static_cast<TORVIndex*>(FCopy->GetIndexes().FindByName(Name, true));
  }
  TORVConstraint* Constraint(const TORVString& Name) const {
    return static_cast<TORVConstraint*>(FCopy->GetConstraints().FindByName(Name, true));
  }

  // The column Name of the copy replaced by one of another type at the
  // same position, as ALTER COLUMN leaves it.
  TORVColumn* ChangeColumnType(const TORVString& Name, int32_t DataType, int32_t SubType = 0, int32_t Length = 0) {
    TORVColumns& Columns = FCopy->GetColumns();
    std::unique_ptr<TORVColumn> Old(Column(Name));
    const int32_t Position = Old->GetPosition();
    const int32_t OldPosition = Old->GetOldPosition();
    Columns.Remove(Old.get());
    std::unique_ptr<TORVColumn> New(static_cast<TORVColumn*>(Columns.GetNewObject()));
    New->SetName(Name);
    New->SetID(Old->GetID());
    New->SetDataType(DataType);
    New->SetSubType(SubType);
    if (Length != 0) New->SetLength(Length);
    Columns.Insert(Position, New.get());
    Columns.SetupColumnInformation();
    New->SetOldPosition(OldPosition);
    return New.release();
  }

  // The copy's alter state: the table's own, that of each column, index
  // and constraint named as altered against its old self, and Decided for
  // what the statement decides about added and dropped objects.
  void SetAlterState(std::initializer_list<const char16_t*> AlteredColumns,
                     std::initializer_list<const char16_t*> AlteredIndexes,
                     std::initializer_list<const char16_t*> AlteredConstraints, TORVAlterStates Decided = {}) {
    TORVBaseTable* Old = FSession.Table;
    TORVAlterStates State = FCopy->GetAlterState(Old) + Decided;
    for (const char16_t* Name : AlteredColumns) {
      TORVColumn* Column = this->Column(Name);
      // The computation takes the old column's own old position, which
      // only a copy has.
      const int32_t OldPosition = Column->GetOldPosition();
      State += Column->GetAlterState(Old->GetColumns().GetColumn(OldPosition));
      Column->SetOldPosition(OldPosition);
    }
    for (const char16_t* Name : AlteredIndexes) {
      TORVIndex* Index = this->Index(Name);
      const TORVAlterStates IndexState = Index->GetAlterState(
          static_cast<TORVIndex*>(Old->GetIndexes().FindByID(Index->GetID(), true)));
      State += {asRebuild, asRebuildIndexes, asIndexesAltered};
      Index->SetAltered(IndexState.Contains(asRebuildIndex));
    }
    for (const char16_t* Name : AlteredConstraints) {
      TORVConstraint* Constraint = this->Constraint(Name);
      State += Constraint->GetAlterState(
          static_cast<TORVConstraint*>(Old->GetConstraints().FindByID(Constraint->GetID(), true)));
    }
    FCopy->SetAlterStates(State);
  }

  // The copy's manager on new files, held exclusively.
  TORVTableManager& Open() {
    FManager = static_cast<TORVTableManager*>(FSession.Managers.Get(FCopy, true));
    FManager->LockObject(ltExclusive);
    FManager->Open(false);
    FOpen = true;
    return *FManager;
  }
  void Close() {
    if (!FOpen) return;
    FOpen = false;
    FValues.reset();
    FRow.reset();
    FManager->Close(false, false, true);
  }

  // The operations in the database manager's order for the copy's alter
  // state; False when one of them answered False.
  bool RunAlter() {
    TORVTableManager& Old = *FSession.Manager;
    WriteOld();
    const TORVAlterStates State = FCopy->GetAlterStates();
    bool Result = true;
    if (State.Contains(asRebuild)) {
      TORVTableManager& New = FOpen ? *FManager : Open();
      if (State.Contains(asRebuildAll)) {
        Result = Old.Alter(New);
      } else {
        if (State.Contains(asRebuildRows))
          Result = Old.AlterRows(New);
        else if (State.Contains(asConstraintsAltered) &&
                 (State.Contains(asCheckConstraintAdded) || State.Contains(asCheckConstraintAltered)) &&
                 !State.Contains(asCheckConstraintDropped))
          Result = Old.AlterCheckConstraints(FCopy);
        if (Result && State.Contains(asIdentityColumnsAltered)) Result = Old.AlterIdentityColumns(FCopy);
        if (Result && State.Contains(asRebuildIndexes)) {
          if (State.Contains(asRebuildAllIndexes) || State.Contains(asIndexesAltered) ||
              State.Contains(asIndexesDropped))
            Result = Old.AlterIndexes(New);
          if (Result && State.Contains(asConstraintsAltered) &&
              (State.Contains(asKeyConstraintAdded) || State.Contains(asKeyConstraintAltered) ||
               State.Contains(asKeyConstraintDropped)))
            Result = Old.AlterConstraints(New);
        }
        if (Result && State.Contains(asRebuildUpdates)) Result = Old.AlterPublishedUpdates(New);
      }
      return Result;
    }
    if (State.Contains(asConstraintsAltered) && !State.Contains(asCheckConstraintDropped))
      Result = Old.AlterCheckConstraints(FCopy);
    if (Result && State.Contains(asIdentityColumnsAltered)) Result = Old.AlterIdentityColumns(FCopy);
    return Result;
  }

  // The rebuilt files take the place of t's, as the database manager
  // exchanges them after a True answer (every file after Optimize or a
  // full rebuild); the copy's other files are dropped and t, reopened
  // exclusively, takes the copy's definition.
  void Exchange() {
    const TORVAlterStates State = FCopy->GetAlterStates();
    const bool All = FOptimized || State.Contains(asRebuildAll);
    const bool Rows = All || State.Contains(asRebuildRows);
    const bool Indexes = All || State.Contains(asRebuildIndexes);
    const bool Updates = All || State.Contains(asRebuildUpdates);
    TORVTableManager* New = FManager;
    Close();
    TORVTableManager& Old = *FSession.Manager;
    FSession.Values.reset();
    FSession.Row.reset();
    Old.Close(false, false, true);
    const TORVString Name = FSession.Table->GetInternalName();
    if (Rows || Indexes || Updates) {
      TORVTableFileKinds Files;
      if (Rows) Files += {tfRows, tfBlobs};
      if (Indexes) Files.Include(tfIndexes);
      if (Updates) Files.Include(tfUpdates);
      Old.CreateBackupCopy(true, Files, false);
      New->Rename(Name, Files);
      New->Drop(false);
      Old.DropBackupCopy(Files);
    } else if (New != nullptr) {
      New->Drop(false);
    }
    FSession.Table->Assign(FCopy, true);
    FSession.Table->SetInternalName(Name);
    FSession.Table->SetMaintenance(false);
    FSession.Open(ltExclusive);
  }

  bool RunOptimize(int32_t IndexToUse) {
    FOptimized = true;
    WriteOld();
    TORVTableManager& New = FOpen ? *FManager : Open();
    return FSession.Manager->Optimize(New, IndexToUse);
  }

  // The database manager opens t afresh for the alteration, so its files
  // hold every change; a table held exclusively keeps them in its cache
  // until it writes, and files are copied from the disk.
  void WriteOld() { FSession.Manager->Write(true); }

  // Act runs with the session's helpers (Scan, Walk, VerifyTable, ...)
  // turned to the copy, which must be open.
  template <typename TAct>
  void Use(TAct Act) {
    Swap();
    struct TBack {
      TMaintenanceCopy* Copy;
      ~TBack() { Copy->Swap(); }
    } Back{this};
    Act();
  }

 private:
  void Swap() {
    if (!FRow) {
      FRow = FManager->CreateNewRow();
      FValues = std::make_unique<TORVRowsetRowValues>(FManager->RowsetManager(), FSession.CharacterSet());
      FValues->SetRow(FRow.get());
      FSwapTable = FCopy;
      FSwapManager = FManager;
    }
    std::swap(FSession.Table, FSwapTable);
    std::swap(FSession.Manager, FSwapManager);
    std::swap(FSession.Row, FRow);
    std::swap(FSession.Values, FValues);
  }

  TTableConnection& FSession;
  TORVBaseTable* FCopy = nullptr;
  TORVTableManager* FManager = nullptr;
  bool FOpen = false;
  bool FOptimized = false;
  TORVBaseTable* FSwapTable = nullptr;
  TORVTableManager* FSwapManager = nullptr;
  std::unique_ptr<TORVRowsetRow> FRow;
  std::unique_ptr<TORVRowsetRowValues> FValues;
};

}  // namespace orv::test
