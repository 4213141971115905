// What a local database hands out to use its objects: schemas, table and
// view managers, cursors over them and routine managers, and the reset of
// what its prepared managers and cursors built.
//
// OpenTableManager finds the table or view under the catalog's read lock, the
// session's temporary tables and views first (so that one hides a stored object
// of its name) and only what the current user may see, opens its manager shared
// or exclusive (a maintenance copy without a lock) and checks it for other
// sessions' changes; a failed check closes it again. A temporary table the
// session made for a query's result is opened by the table itself
// (OpenTemporaryTableManager), never looked up by name. OpenTable and
// OpenQueryTable ask that manager for an indexed or a plain cursor, which the
// database's cursor table owns; a cursor that cannot be made closes the manager
// again, so its lock goes with it. Close resets the prepared managers and
// closes routines, views and tables in that order; Reset and ResetCursors run
// under FResetting, which makes a Close they reach only count.
#include <exception>
#include <memory>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvmemocast.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcursor.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvpreparedmgr.h"
#include "eval/orvtablemgr.h"
#include "eval/orvviewmgr.h"
#include "exec/orvtablecursor.h"
#include "exec/orvindexcursor.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

TORVSchema* TORVLocalDatabaseManager::GetSchema(const TORVString& SchemaName) {
  if (SchemaName.empty()) return FCatalog->GetDefaultSchema();
  return static_cast<TORVSchema*>(FCatalog->GetSchemas().FindByName(SchemaName, true));
}

namespace {

// A manager just opened takes in other sessions' changes; a failed check
// closes it again.
void CheckOpenedForChanges(TORVVirtualTableManager& Manager) {
  try {
    // The check leaves the object read-locked for the caller.
    Manager.CheckForChanges(false);
    Manager.UnlockObject(ltRead);
  } catch (...) {
    WhileUnwinding([&Manager] { Manager.Close(false, true, true); });
    throw;
  }
}

}  // namespace

TORVVirtualTableManager* TORVLocalDatabaseManager::OpenTableManager(const TORVString& SchemaName,
                                                                    const TORVString& TableName,
                                                                    bool OpenExclusive) {
  CheckOpened(FormatString(u"OPEN TABLE %s", {TableName}));
  TORVObjectReadScope Read(*FCatalogManager);
  TORVSchema* Schema = GetSchema(SchemaName);
  // The temporary tables and views come first: the catalog's lookup asks
  // them before the stored tables and views.
  TORVVirtualTable* Object =
      FCatalog->FindVirtualTable(Schema, TableName, FSessionManager->GetCurrentUser(), true, true);
  const TORVLockType LockType = OpenExclusive ? ltExclusive : ltShared;

  TORVSchemaObjectManager* Opened = nullptr;
  bool CheckChanges = true;
  if (auto* Table = dynamic_cast<TORVBaseTable*>(Object)) {
    if (!Table->GetReadOnly()) Table->SetReadOnly(FDatabase->GetReadOnly());
    // A maintenance copy is this session's alone: no other session can
    // reach it, so it takes no lock.
    Opened = FTableManagers->Open(Table, Table->GetMaintenance() ? ltNone : LockType);
  } else {
    auto* View = static_cast<TORVView*>(Object);
    Opened = FViewManagers->Open(View, LockType);
    CheckChanges = !View->GetTemporary();
  }
  auto* Manager = static_cast<TORVVirtualTableManager*>(Opened);
  if (CheckChanges) CheckOpenedForChanges(*Manager);
  return Manager;
}

bool TORVLocalDatabaseManager::HoldsTableManager(const TORVHandleObject* Manager, int32_t Handle, uint64_t Serial) {
  return FTableManagers->Holds(Handle, Manager, Serial) || FViewManagers->Holds(Handle, Manager, Serial);
}

TORVVirtualTableManager* TORVLocalDatabaseManager::OpenTemporaryTableManager(TORVBaseTable* Table) {
  // The detail is formatted only for the error: a query's result opens here
  // at every first run.
  if (!GetOpened()) CheckOpened(FormatString(u"OPEN TABLE %s", {Table->GetName()}));
  if (!Table->GetReadOnly()) Table->SetReadOnly(FDatabase->GetReadOnly());
  // A query's result takes the spares of one that went before it.
  if (!FResultSpares.empty() && !Table->GetTemporaryForSession()) {
    if (auto* Fresh = dynamic_cast<TORVTableManager*>(FTableManagers->Get(Table, true)))
      AdoptResultSpares(*Fresh);
  }
  auto* Manager = static_cast<TORVVirtualTableManager*>(FTableManagers->Open(Table, ltExclusive));
  CheckOpenedForChanges(*Manager);
  return Manager;
}

TORVCursor* TORVLocalDatabaseManager::OpenTableCursor(const TORVString& SchemaName, const TORVString& TableName,
                                                      bool OpenReadOnly, bool OpenExclusive, bool Indexed) {
  try {
    TORVVirtualTableManager* Manager = OpenTableManager(SchemaName, TableName, OpenExclusive);
    std::unique_ptr<TORVCursor> Cursor;
    try {
      Cursor = Indexed ? Manager->CreateCursor(TableName, OpenReadOnly, OpenExclusive, Indexed)
                       : CreateQueryTableCursor(*Manager, TableName, OpenReadOnly, OpenExclusive);
      // A cursor that did not register itself is registered here, so that
      // the cursor table owns every cursor handed out.
      if (GetCursors().FindObject(Cursor->GetHandle()) != Cursor.get()) GetCursors().AddObject(Cursor.get(), false);
    } catch (...) {
      Cursor.reset();
      WhileUnwinding([Manager] { Manager->Close(false, true, true); });
      throw;
    }
    return Cursor.release();
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, fcOpenTable);
    throw;
  }
}

std::unique_ptr<TORVCursor> TORVLocalDatabaseManager::CreateLocalCursor(TORVVirtualTableManager& Manager,
                                                                      const TORVString& CursorName,
                                                                      bool OpenReadOnly, bool OpenExclusive,
                                                                      bool Indexed) {
  // The table manager activates the primary key of an indexed cursor; a
  // table without one keeps the cursor in physical order.
  if (Indexed) return std::make_unique<TORVIndexedLocalCursor>(&Manager, CursorName, OpenReadOnly, OpenExclusive);
  return std::make_unique<TORVLocalCursor>(&Manager, CursorName, OpenReadOnly, OpenExclusive);
}

std::unique_ptr<TORVCursor> TORVLocalDatabaseManager::CreateQueryTableCursor(TORVVirtualTableManager& Manager,
                                                                           const TORVString& CursorName,
                                                                           bool OpenReadOnly, bool OpenExclusive) {
  auto* Files = MemoCast<TORVTableManager>(&Manager);
  std::unique_ptr<TORVLocalCursorKit> Kit = Files != nullptr ? TORVLocalCursorKit::TakeFrom(*Files) : nullptr;
  if (Kit == nullptr) return Manager.CreateCursor(CursorName, OpenReadOnly, OpenExclusive, false);
  // As the manager makes a plain cursor, out of the parts an earlier query
  // cursor of the table left (TORVCursorValue gives them back).
  std::unique_ptr<TORVCursor> Cursor = std::make_unique<TORVLocalCursor>(
      &Manager, CursorName, OpenReadOnly || Manager.GetVirtualTable()->GetReadOnly(), OpenExclusive, Kit.get());
  Cursor->MapDefaultTableColumns();
  return Cursor;
}

TORVCursor* TORVLocalDatabaseManager::OpenTable(const TORVString& SchemaName, const TORVString& TableName,
                                                bool OpenReadOnly, bool OpenExclusive) {
  // An idle prepared statement keeps its tables open shared, which would
  // refuse the exclusive open.
  if (OpenExclusive) ClearCachedManagers(true);
  return OpenTableCursor(SchemaName, TableName, OpenReadOnly, OpenExclusive, true);
}

TORVCursor* TORVLocalDatabaseManager::OpenQueryTable(const TORVString& SchemaName, const TORVString& TableName,
                                                     bool OpenReadOnly) {
  return OpenTableCursor(SchemaName, TableName, OpenReadOnly, false, false);
}

TORVRoutineManager* TORVLocalDatabaseManager::OpenRoutine(const TORVString& SchemaName,
                                                          const TORVString& RoutineName) {
  TORVObjectReadScope Read(*FCatalogManager);
  TORVSchema* Schema = GetSchema(SchemaName);
  TORVUser* User = FSessionManager->GetCurrentUser();
  TORVRoutine* Routine = Schema->FindProcedure(RoutineName, User, false);
  if (Routine == nullptr) Routine = Schema->FindFunction(RoutineName, User, false);
  if (Routine == nullptr) Schema->GetRoutines().ObjectNameNotFoundError(RoutineName);
  return static_cast<TORVRoutineManager*>(FRoutineManagers->Open(Routine, ltShared));
}

// ---------------------------------------------------------------------------
// Reset

template <typename TWork>
void TORVLocalDatabaseManager::WhileResetting(TWork Work) {
  // A reset run from within a reset (a prepared manager closing its
  // database) does nothing more.
  if (FResetting) return;
  TORVFlagScope Resetting(FResetting);
  Work();
}

void TORVLocalDatabaseManager::Reset() {
  WhileResetting([this] {
    for (TORVHandleObjects* List : {&GetScriptManagers(), &GetProcedureManagers(), &GetStatementManagers()}) {
      int32_t Handle = 0;
      TORVHandleObject* Object = nullptr;
      while (List->NextObject(Handle, Object)) static_cast<TORVPreparedManager*>(Object)->Reset();
    }
  });
}

void TORVLocalDatabaseManager::ResetCursors() {
  WhileResetting([this] {
    int32_t Handle = 0;
    TORVHandleObject* Object = nullptr;
    while (GetCursors().NextObject(Handle, Object)) {
      auto* Cursor = static_cast<TORVCursor*>(Object);
      if (Cursor->GetReadsThroughViews()) Cursor->Reset();
    }
  });
}

}  // namespace orv
