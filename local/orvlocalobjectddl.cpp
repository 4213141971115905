// CREATE, ALTER, DROP and RENAME of views, functions, procedures and
// triggers on a local database, ENABLE and DISABLE of triggers, defaults
// and generated columns, and the session's derived-table views.
//
// Design notes:
// 1. Every stored change runs under the catalog's update lock and ends in
//    one catalog write (EndUpdate) or one re-read (CancelUpdate), which
//    also takes back whatever a failed statement changed in memory.
// 2. Views, functions and procedures are three kinds of one frame: they
//    differ only in the collection that lists them, the managers that open
//    them and the lock slot a new one takes.
// 3. ALTER of a view or routine and CREATE and ALTER TRIGGER hold the
//    object's (the table's) exclusive lock from Begin until End or Cancel,
//    so that no session runs the object while its definition is half-built.
// 4. A rename rewrites the objects that refer to the renamed one, views
//    included: a view left naming an old name would no longer open, and
//    DROP refuses to leave such dependents behind, so RENAME must not make
//    them either.
// 5. ENABLE and DISABLE change only this session's catalog in memory,
//    under the catalog's read lock: nothing is written.
#include <cstdint>
#include <functional>
#include <memory>

#include "base/orverrors.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "catalog/orvtrigger.h"
#include "core/orvcommon.h"
#include "core/orvopstatus.h"
#include "core/orvstrings.h"
#include "eval/orvtablemgr.h"
#include "eval/orvviewmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

namespace {

// An object's own position proves nothing until the list confirms it. In a list of three, position
// 3 fails the range check before GetObjects is asked, and position 1 counts only if entry 1 is
// this very object. The cancel methods use the answer to decide what becomes of a new object.
bool Listed(TORVConfigObjects& List, TORVConfigObject* Object) {
  const int32_t Position = Object->GetPosition();
  return Position >= 0 && Position < List.GetCount() && List.GetObjects(Position) == Object;
}

}  // namespace

// ---------------------------------------------------------------------------
// The frame of views, functions and procedures

TORVLocalDatabaseManager::TCatalogWriteScope::TCatalogWriteScope(TORVLocalDatabaseManager& Database)
    : FDatabase(Database) {
  // The lock is asked for only while an update is open, and FTaken keeps the answer, so that
  // Release gives back just what this scope took.
  if (FDatabase.FCatalogManager->GetUpdating())
    FTaken = FDatabase.FLockManager->LockObject(FDatabase.FCatalog, ltWrite);
}

// After an explicit Release the destructor finds FTaken false and does nothing, so both may run.
TORVLocalDatabaseManager::TCatalogWriteScope::~TCatalogWriteScope() {
  WhileUnwinding([this] { Release(); });
}

// FTaken falls before the unlock is tried: if UnlockObject throws, the destructor's second call
// does not unlock again.
void TORVLocalDatabaseManager::TCatalogWriteScope::Release() {
  if (!FTaken) return;
  FTaken = false;
  FDatabase.FLockManager->UnlockObject(FDatabase.FCatalog, ltWrite);
}

// The catalog's write lock comes before the object's lock, the order the other DDL frames here
// keep too. A local holds the catalog lock until LockObject has returned, so if that throws, the
// local's destructor gives the catalog lock back and the members stay as they were. After success
// both locks outlive this call and last until UnlockForObjectDDL.
void TORVLocalDatabaseManager::LockForObjectDDL(TORVSchemaObjectManager& Manager) {
  auto CatalogWrite = std::make_unique<TCatalogWriteScope>(*this);
  FObjectDDLLocked = Manager.LockObject(ltExclusive);
  FObjectDDLCatalogWrite = std::move(CatalogWrite);
}

// May be called when nothing is locked: the flag skips the object and resetting an empty pointer
// does nothing. The cancel methods rely on this when Begin failed before it reached the lock.
void TORVLocalDatabaseManager::UnlockForObjectDDL(TORVSchemaObjectManagers& Managers,
                                                  TORVPrivilegedSchemaObject* Object) {
  // The object first: the catalog's lock was taken before it.
  if (FObjectDDLLocked) {
    // Cleared first, so that if the unlock below throws, a later cancel does not repeat it and
    // goes straight to giving back the catalog's lock.
    FObjectDDLLocked = false;
    Managers.Get(Object, true)->UnlockObject(ltExclusive);
  }
  // Destroying the scope releases the catalog's write lock, if the scope took it.
  FObjectDDLCatalogWrite.reset();
}

// The first half of a CREATE. The checks stand before BeginUpdate, so a refused statement leaves
// no update open. On success the update stays open and the caller owns an object that is in no
// list yet; it must pass it to EndCreateSchemaObject or CancelCreateSchemaObject. If this method
// throws, it has already cancelled the update and freed the object, and neither may follow.
TORVPrivilegedSchemaObject* TORVLocalDatabaseManager::BeginCreateSchemaObject(
    const TORVString& Text, TORVPrivilegedCatalogObjects& List, const TORVString& Name,
    const std::function<void(TORVPrivilegedSchemaObject*)>& SetUp) {
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  FSessionManager->CheckPrivilege(FDatabase, PrivilegeCreate, Text);
  if (!FSessionManager->SystemUser(nullptr)) FDatabase->CheckSystemObject();
  FCatalogManager->BeginUpdate();
  try {
    // Until the release at the end the pointer owns the object, so a throw in SetUp, the
    // privileges or the status message frees it before the catch block cancels the update.
    std::unique_ptr<TORVPrivilegedSchemaObject> Object(
        static_cast<TORVPrivilegedSchemaObject*>(List.GetNewObject(FSessionManager->GetCurrentUser())));
    Object->SetName(Name);
    Object->SetInternalName(Name);
    // The caller's step for what differs by kind, here the lock slot; it runs once the object has
    // its names.
    SetUp(Object.get());
    Object->GrantDefaultPrivileges();
    FSessionManager->CreateStatus(stStarted, Object.get());
    return Object.release();
  } catch (...) {
    WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

// The object is listed before EndUpdate so that the catalog write includes it. If the write
// throws, the object is already in the list, and CancelCreateSchemaObject sees that through Listed
// and does not delete it.
void TORVLocalDatabaseManager::EndCreateSchemaObject(TORVPrivilegedCatalogObjects& List,
                                                     TORVPrivilegedSchemaObject* Object) {
  List.Add(Object);
  FCatalogManager->EndUpdate();
  FSessionManager->CreateStatus(stCompleted, Object);
}

// Object may be null, in which case only the update is cancelled. Each step runs through Steps, so
// a failing status message does not leave the update open; the failure is raised at the end. The
// message comes before the delete because it still reads the object.
void TORVLocalDatabaseManager::CancelCreateSchemaObject(TORVPrivilegedCatalogObjects& List,
                                                        TORVPrivilegedSchemaObject* Object) {
  TORVFirstFailure Steps;
  if (Object != nullptr) {
    Steps.Run([&] { FSessionManager->CreateStatus(stNotCompleted, Object); });
    // A listed object goes with the catalog's re-read.
    if (!Listed(List, Object)) delete Object;
  }
  Steps.Run([this] { FCatalogManager->CancelUpdate(); });
  Steps.Rethrow();
}

// The first half of an ALTER. It returns the listed object itself, still owned by the list, with
// the update open and the locks held for EndAlterSchemaObject or CancelAlterSchemaObject. It takes
// the message as a format rather than finished text because the text is built twice, first with
// the name as typed and later with the name the object carries.
TORVPrivilegedSchemaObject* TORVLocalDatabaseManager::BeginAlterSchemaObject(const char16_t* Format,
                                                                             TORVPrivilegedCatalogObjects& List,
                                                                             TORVSchemaObjectManagers& Managers,
                                                                             const TORVString& Name) {
  const TORVString Text = FormatString(Format, {Name});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  FCatalogManager->BeginUpdate();
  // Stays null if the lookup throws, which tells the cancel below that there is nothing to unlock
  // or report, only an update to cancel.
  TORVPrivilegedSchemaObject* Object = nullptr;
  try {
    Object = static_cast<TORVPrivilegedSchemaObject*>(List.FindByName(Name, nullptr, true));
    FSessionManager->AlterStatus(stStarted, Object, TORVString());
    FSessionManager->CheckPrivilege(FDatabase, PrivilegeAlter, FormatString(Format, {Object->GetName()}));
    // The lock comes last, so a user without the privilege is refused before any session is kept
    // off the object.
    LockForObjectDDL(*Managers.Get(Object, true));
  } catch (...) {
    // Begin cleans up after itself: when it throws, the locks, the status and the update are
    // already dealt with, and the caller has nothing to cancel.
    WhileUnwinding([&] { CancelAlterSchemaObject(Managers, Object); });
    throw;
  }
  return Object;
}

// Completion is reported last, once the catalog write has gone through. If EndUpdate throws, a
// following CancelAlterSchemaObject finds the locks already given back and goes on to the status
// and the re-read.
void TORVLocalDatabaseManager::EndAlterSchemaObject(TORVSchemaObjectManagers& Managers,
                                                    TORVPrivilegedSchemaObject* Object) {
  UnlockForObjectDDL(Managers, Object);
  FCatalogManager->EndUpdate();
  FSessionManager->AlterStatus(stCompleted, Object, TORVString());
}

// The object is not deleted, since it belongs to its list. The status is sent before CancelUpdate
// because the catalog's re-read may replace the objects in memory, and the message needs this one.
void TORVLocalDatabaseManager::CancelAlterSchemaObject(TORVSchemaObjectManagers& Managers,
                                                       TORVPrivilegedSchemaObject* Object) {
  TORVFirstFailure Steps;
  if (Object != nullptr) {
    Steps.Run([&] { UnlockForObjectDDL(Managers, Object); });
    Steps.Run([&] { FSessionManager->AlterStatus(stNotCompleted, Object, TORVString()); });
  }
  Steps.Run([this] { FCatalogManager->CancelUpdate(); });
  Steps.Rethrow();
}

// Three nested try blocks each undo one layer. The innermost puts the object back and unlocks it,
// the middle one reports stNotCompleted, and the outer one cancels the update. A name that is not
// found therefore cancels the update without a status message, since no drop was announced.
void TORVLocalDatabaseManager::DropSchemaObject(const TORVString& Text, TORVPrivilegedCatalogObjects& List,
                                                TORVSchemaObjectManagers& Managers, const TORVString& Name) {
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  FCatalogManager->BeginUpdate();
  TORVPrivilegedSchemaObject* Object = nullptr;
  bool Removed = false;
  try {
    Object = static_cast<TORVPrivilegedSchemaObject*>(
        List.FindByName(Name, FSessionManager->GetCurrentUser(), true));
    FSessionManager->DropStatus(stStarted, Object);
    try {
      FSessionManager->CheckPrivilege(FDatabase, PrivilegeDrop, Text);
      if (!FSessionManager->SystemUser(nullptr)) Object->CheckSystemObject();
      // Dependents are checked before any lock is taken and before the list changes, so this
      // refusal has nothing to put back.
      Object->CheckDependencies(u"dropped");
      TORVSchemaObjectManager* Manager = Managers.Get(Object, true);
      // Declared before the object is locked and outside the inner try, so on success and on
      // failure alike it is released after the object's own lock.
      TCatalogWriteScope CatalogWrite(*this);
      const bool Locked = Manager->LockObject(ltExclusive);
      // Read while the object is still listed, because a failed write must put it back in the same
      // place. If B is dropped from A, B, C, the position is 1; Remove leaves A, C, and Insert(1,
      // B) gives A, B, C again.
      const int32_t Position = Object->GetPosition();
      try {
        List.Remove(Object);
        Removed = true;
        FCatalogManager->EndUpdate();
      } catch (...) {
        // If Remove itself threw, the object was not taken out by this call, and inserting it
        // would list it twice.
        if (Removed) {
          WhileUnwinding([&] {
            List.Insert(Position, Object);
            Object->SetRemoved(false);
          });
          Removed = false;
        }
        if (Locked) WhileUnwinding([&] { Manager->UnlockAfterFailure(ltExclusive); });
        throw;
      }
      if (Locked) Manager->UnlockObject(ltExclusive);
      // The manager goes only after the unlock, which is called on it.
      Managers.Remove(Object);
    } catch (...) {
      WhileUnwinding([&] { FSessionManager->DropStatus(stNotCompleted, Object); });
      throw;
    }
  } catch (...) {
    WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
  // Out of its list, the object has no other owner. It is freed when the method returns, after the
  // completion message has read it, and also if that message throws. This stands outside the try
  // because the update has ended and there is nothing left to cancel.
  std::unique_ptr<TORVPrivilegedSchemaObject> Dropped(Object);
  FSessionManager->DropStatus(stCompleted, Object);
}

// Layered like DropSchemaObject, but the object stays in its list and keeps its position, so the
// inner catch has only the lock to release.
void TORVLocalDatabaseManager::RenameSchemaObject(const TORVString& Text, TORVPrivilegedCatalogObjects& List,
                                                  TORVSchemaObjectManagers& Managers, const TORVString& Name,
                                                  const TORVString& NewName) {
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  FCatalogManager->BeginUpdate();
  try {
    auto* Object = static_cast<TORVPrivilegedSchemaObject*>(
        List.FindByName(Name, FSessionManager->GetCurrentUser(), true));
    FSessionManager->RenameStatus(stStarted, Object);
    try {
      FSessionManager->CheckPrivilege(FDatabase, PrivilegeAlter, Text);
      if (!FSessionManager->SystemUser(nullptr)) Object->CheckSystemObject();
      // A clash with an existing name is refused here, before the locks and before any referrer is
      // rewritten.
      List.CheckRenameInNameSpace(Object, NewName);
      TORVSchemaObjectManager* Manager = Managers.Get(Object, true);
      TCatalogWriteScope CatalogWrite(*this);
      const bool Locked = Manager->LockObject(ltExclusive);
      try {
        // The referrers first: they find their references by the old name.
        Object->AlterDependencies(NewName);
        Object->SetName(NewName);
        // Creation gives both names the same value, and a rename keeps them equal except for an
        // object that is temporary for the session, whose internal name stays as it was.
        if (!Object->GetTemporaryForSession()) Object->SetInternalName(NewName);
        FCatalogManager->EndUpdate();
      } catch (...) {
        if (Locked) WhileUnwinding([&] { Manager->UnlockAfterFailure(ltExclusive); });
        throw;
      }
      // The lock is given back before the use count is read. A manager that someone still uses
      // stays in place; an idle one is dropped so that it is made again from the new definition.
      if (Locked) Manager->UnlockObject(ltExclusive);
      // The manager was made for the old definition.
      if (Manager->GetUseCount() == 0) Managers.Remove(Object);
    } catch (...) {
      WhileUnwinding([&] { FSessionManager->RenameStatus(stNotCompleted, Object); });
      throw;
    }
    FSessionManager->RenameStatus(stCompleted, Object);
  } catch (...) {
    WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

// ---------------------------------------------------------------------------
// Views

TORVView* TORVLocalDatabaseManager::BeginCreateView(const TORVString& NewViewName) {
  return static_cast<TORVView*>(
      BeginCreateSchemaObject(FormatString(u"CREATE VIEW %s", {NewViewName}), FCatalog->GetDefaultSchema()->GetViews(),
                              NewViewName, [this](TORVPrivilegedSchemaObject* Object) {
                                // Views draw their slot from the virtual tables' numbers, while
                                // functions and procedures draw theirs from the routines' numbers.
                                static_cast<TORVView*>(Object)->SetLockSlot(FCatalog->GetNewVirtualTableLockSlot());
                              }));
}
// If Compile throws, the view is not listed yet and the update is still open, so the caller must
// finish with CancelCreateView, which deletes the view and cancels the update.
void TORVLocalDatabaseManager::EndCreateView(TORVView* NewView) {
  // Compiling derives the columns stored with the view, and refuses a
  // query the catalog cannot answer before anything is stored.
  NewView->Compile();
  EndCreateSchemaObject(FCatalog->GetDefaultSchema()->GetViews(), NewView);
}
void TORVLocalDatabaseManager::CancelCreateView(TORVView* NewView) {
  CancelCreateSchemaObject(FCatalog->GetDefaultSchema()->GetViews(), NewView);
}
TORVView* TORVLocalDatabaseManager::BeginAlterView(const TORVString& ExistingViewName) {
  return static_cast<TORVView*>(
      BeginAlterSchemaObject(u"ALTER VIEW %s", FCatalog->GetDefaultSchema()->GetViews(), *FViewManagers,
                             ExistingViewName));
}
// The locks from BeginAlterView are still held while the view is compiled. If the new query does
// not compile, nothing has been written, and CancelAlterView releases the locks and has the
// catalog read again.
void TORVLocalDatabaseManager::EndAlterView(TORVView* ExistingView) {
  // The new query's columns are stored with the view.
  ExistingView->Decompile();
  ExistingView->Compile();
  // This comes before the manager is looked at, because the unlock goes through that manager. The
  // lookup that follows passes false and accepts null.
  EndAlterSchemaObject(*FViewManagers, ExistingView);
  // The manager holds the query of the earlier definition.
  if (TORVSchemaObjectManager* Manager = FViewManagers->Get(ExistingView, false);
      Manager != nullptr && Manager->GetUseCount() == 0)
    FViewManagers->Remove(ExistingView);
}
void TORVLocalDatabaseManager::CancelAlterView(TORVView* ExistingView) {
  CancelAlterSchemaObject(*FViewManagers, ExistingView);
}
void TORVLocalDatabaseManager::DropView(const TORVString& ViewName) {
  DropSchemaObject(FormatString(u"DROP VIEW %s", {ViewName}), FCatalog->GetDefaultSchema()->GetViews(),
                   *FViewManagers, ViewName);
}
void TORVLocalDatabaseManager::RenameView(const TORVString& ExistingViewName, const TORVString& NewViewName) {
  RenameSchemaObject(FormatString(u"RENAME VIEW %s TO %s", {ExistingViewName, NewViewName}),
                     FCatalog->GetDefaultSchema()->GetViews(), *FViewManagers, ExistingViewName, NewViewName);
}

// Nothing is added to a list here and the view itself is not used; the call only marks the
// information table that shows temporary views as changed.
void TORVLocalDatabaseManager::AddTemporaryView(TORVView* /*NewView*/) { InformationTableChanged(u"TemporaryViews"); }

// The caller's pointer is set to null only when the view has been freed. If it comes back
// non-null, the view was in use and is still alive, still listed and still to be dropped later.
void TORVLocalDatabaseManager::RemoveTemporaryView(TORVView*& ExistingView) {
  if (ExistingView == nullptr) return;
  TORVSchemaObjectManager* Manager = FViewManagers->Get(ExistingView, false);
  // A cursor still reads through it; DropAllTemporaryViews frees it.
  if (Manager != nullptr && Manager->GetUseCount() > 0) return;
  // Manager first, then the list entry, then the view: the manager and the list are both looked up
  // through the view, so it must outlive them.
  if (Manager != nullptr) FViewManagers->Remove(ExistingView);
  FCatalog->GetDefaultSchema()->GetTemporaryViews().Remove(ExistingView);
  delete ExistingView;
  ExistingView = nullptr;
  InformationTableChanged(u"TemporaryViews");
}

void TORVLocalDatabaseManager::DropAllTemporaryViews() {
  TORVViews& Views = FCatalog->GetDefaultSchema()->GetTemporaryViews();
  TORVFirstFailure Steps;
  // Runs from the end because each pass removes an entry and those after it move down. With three
  // views the indexes are 2, 1, 0; counting up, removing index 0 would move the second view to 0
  // and index 1 would skip it.
  for (int32_t Index = Views.GetCount() - 1; Index >= 0; --Index) {
    // Owns the view for this one pass and frees it at the end of it, after its list entry and its
    // manager are gone.
    std::unique_ptr<TORVView> View(Views.GetView(Index));
    TORVSchemaObjectManager* Manager = FViewManagers->Get(View.get(), false);
    bool Locked = false;
    // If the lock fails, Locked stays false and the unlock is skipped, but the view is dropped all
    // the same. The failure is kept until every view has been handled.
    if (Manager != nullptr) Steps.Run([&] { Locked = Manager->LockObject(ltExclusive); });
    Views.Remove(View.get());
    if (Locked) Steps.Run([&] { Manager->UnlockObject(ltExclusive); });
    if (Manager != nullptr) Steps.Run([&] { FViewManagers->Remove(View.get()); });
  }
  Steps.Rethrow();
}

// ---------------------------------------------------------------------------
// Functions and procedures

namespace {

// Functions and procedures share one series of lock slots. The cast holds because the callers pass
// only objects made by the function and procedure lists.
void SetRoutineLockSlot(TORVCatalog* Catalog, TORVPrivilegedSchemaObject* Object) {
  static_cast<TORVRoutine*>(Object)->SetLockSlot(Catalog->GetNewRoutineLockSlot());
}

}  // namespace

TORVFunction* TORVLocalDatabaseManager::BeginCreateFunction(const TORVString& NewFunctionName) {
  return static_cast<TORVFunction*>(BeginCreateSchemaObject(
      FormatString(u"CREATE FUNCTION %s", {NewFunctionName}), FCatalog->GetDefaultSchema()->GetFunctions(),
      NewFunctionName, [this](TORVPrivilegedSchemaObject* Object) { SetRoutineLockSlot(FCatalog, Object); }));
}
void TORVLocalDatabaseManager::EndCreateFunction(TORVFunction* NewFunction) {
  EndCreateSchemaObject(FCatalog->GetDefaultSchema()->GetFunctions(), NewFunction);
}
void TORVLocalDatabaseManager::CancelCreateFunction(TORVFunction* NewFunction) {
  CancelCreateSchemaObject(FCatalog->GetDefaultSchema()->GetFunctions(), NewFunction);
}
// Functions and procedures are listed apart but opened through the same FRoutineManagers, so both
// kinds must pass that collection for their locks to be found.
TORVFunction* TORVLocalDatabaseManager::BeginAlterFunction(const TORVString& ExistingFunctionName) {
  return static_cast<TORVFunction*>(BeginAlterSchemaObject(
      u"ALTER FUNCTION %s", FCatalog->GetDefaultSchema()->GetFunctions(), *FRoutineManagers, ExistingFunctionName));
}
// No compile step stands here, unlike in EndAlterView: unlocking, the write and the status are the
// whole of it.
void TORVLocalDatabaseManager::EndAlterFunction(TORVFunction* ExistingFunction) {
  EndAlterSchemaObject(*FRoutineManagers, ExistingFunction);
}
void TORVLocalDatabaseManager::CancelAlterFunction(TORVFunction* ExistingFunction) {
  CancelAlterSchemaObject(*FRoutineManagers, ExistingFunction);
}
void TORVLocalDatabaseManager::DropFunction(const TORVString& FunctionName) {
  DropSchemaObject(FormatString(u"DROP FUNCTION %s", {FunctionName}), FCatalog->GetDefaultSchema()->GetFunctions(),
                   *FRoutineManagers, FunctionName);
}
void TORVLocalDatabaseManager::RenameFunction(const TORVString& ExistingFunctionName,
                                              const TORVString& NewFunctionName) {
  RenameSchemaObject(FormatString(u"RENAME FUNCTION %s TO %s", {ExistingFunctionName, NewFunctionName}),
                     FCatalog->GetDefaultSchema()->GetFunctions(), *FRoutineManagers, ExistingFunctionName,
                     NewFunctionName);
}

TORVProcedure* TORVLocalDatabaseManager::BeginCreateProcedure(const TORVString& NewProcedureName) {
  return static_cast<TORVProcedure*>(BeginCreateSchemaObject(
      FormatString(u"CREATE PROCEDURE %s", {NewProcedureName}), FCatalog->GetDefaultSchema()->GetProcedures(),
      NewProcedureName, [this](TORVPrivilegedSchemaObject* Object) { SetRoutineLockSlot(FCatalog, Object); }));
}
void TORVLocalDatabaseManager::EndCreateProcedure(TORVProcedure* NewProcedure) {
  EndCreateSchemaObject(FCatalog->GetDefaultSchema()->GetProcedures(), NewProcedure);
}
// Null is accepted for a creation that made no object; the update is still cancelled.
void TORVLocalDatabaseManager::CancelCreateProcedure(TORVProcedure* NewProcedure) {
  CancelCreateSchemaObject(FCatalog->GetDefaultSchema()->GetProcedures(), NewProcedure);
}
TORVProcedure* TORVLocalDatabaseManager::BeginAlterProcedure(const TORVString& ExistingProcedureName) {
  return static_cast<TORVProcedure*>(BeginAlterSchemaObject(u"ALTER PROCEDURE %s",
                                                            FCatalog->GetDefaultSchema()->GetProcedures(),
                                                            *FRoutineManagers, ExistingProcedureName));
}
void TORVLocalDatabaseManager::EndAlterProcedure(TORVProcedure* ExistingProcedure) {
  EndAlterSchemaObject(*FRoutineManagers, ExistingProcedure);
}
void TORVLocalDatabaseManager::CancelAlterProcedure(TORVProcedure* ExistingProcedure) {
  CancelAlterSchemaObject(*FRoutineManagers, ExistingProcedure);
}
void TORVLocalDatabaseManager::DropProcedure(const TORVString& ProcedureName) {
  DropSchemaObject(FormatString(u"DROP PROCEDURE %s", {ProcedureName}),
                   FCatalog->GetDefaultSchema()->GetProcedures(), *FRoutineManagers, ProcedureName);
}
void TORVLocalDatabaseManager::RenameProcedure(const TORVString& ExistingProcedureName,
                                               const TORVString& NewProcedureName) {
  RenameSchemaObject(FormatString(u"RENAME PROCEDURE %s TO %s", {ExistingProcedureName, NewProcedureName}),
                     FCatalog->GetDefaultSchema()->GetProcedures(), *FRoutineManagers, ExistingProcedureName,
                     NewProcedureName);
}

// ---------------------------------------------------------------------------
// Triggers

TORVTrigger* TORVLocalDatabaseManager::BeginCreateTrigger(const TORVString& TableName, TORVBaseTable*& ExistingTable,
                                                          const TORVString& NewTriggerName) {
  const TORVString Text = FormatString(u"CREATE TRIGGER %s ON %s", {NewTriggerName, TableName});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  FCatalogManager->BeginUpdate();
  // Cleared before the try, so that the catch block can tell by null that the creation was not yet
  // announced.
  ExistingTable = nullptr;
  std::unique_ptr<TORVTrigger> Trigger;
  try {
    TORVBaseTable* Table = FindTableForDDL(TableName);
    FSessionManager->CheckPrivilege(Table, PrivilegeCreate, Text);
    if (!FSessionManager->SystemUser(nullptr)) Table->CheckSystemObject();
    Trigger.reset(static_cast<TORVTrigger*>(Table->GetTriggers().GetNewObject()));
    Trigger->SetName(NewTriggerName);
    FSessionManager->CreateStatus(stStarted, Trigger.get());
    // Set only after the started message has gone out. If that message throws, the table is still
    // null, and CancelCreateTrigger deletes the trigger and cancels the update without reporting a
    // failure for a creation nobody was told of.
    ExistingTable = Table;
    // The lock is the table's, taken through the table's manager, since the trigger will change
    // what the table does.
    LockForObjectDDL(*FTableManagers->Get(Table, true));
  } catch (...) {
    // The release hands the trigger to CancelCreateTrigger, which deletes it; keeping it in the
    // pointer would free it twice.
    WhileUnwinding([&] { CancelCreateTrigger(ExistingTable, Trigger.release()); });
    throw;
  }
  return Trigger.release();
}

void TORVLocalDatabaseManager::EndCreateTrigger(TORVBaseTable* ExistingTable, TORVTrigger* NewTrigger) {
  TORVTriggers& Triggers = ExistingTable->GetTriggers();
  // InsertAtPosition counts from 1, so a trigger asked for at 0 is inserted at 1, the first place.
  // With no position asked for, it goes to the end.
  if (NewTrigger->GetPositionChanged()) {
    // The builder keeps the 0-based position asked for.
    Triggers.InsertAtPosition(NewTrigger->GetPosition() + 1, NewTrigger);
    // The request has been met; left set, the flag would make the next EndAlterTrigger take it for
    // a new move.
    NewTrigger->SetPositionChanged(false);
  } else {
    Triggers.Add(NewTrigger);
  }
  UnlockForObjectDDL(*FTableManagers, ExistingTable);
  FCatalogManager->EndUpdate();
  FSessionManager->CreateStatus(stCompleted, NewTrigger);
}

void TORVLocalDatabaseManager::CancelCreateTrigger(TORVBaseTable* ExistingTable, TORVTrigger* NewTrigger) {
  TORVFirstFailure Steps;
  // Both are set once the creation was announced, and only then is there a possible lock to
  // release and a failure to report.
  if (ExistingTable != nullptr && NewTrigger != nullptr) {
    Steps.Run([&] { UnlockForObjectDDL(*FTableManagers, ExistingTable); });
    Steps.Run([&] { FSessionManager->CreateStatus(stNotCompleted, NewTrigger); });
    // A session table is never read back: its list must lose the trigger
    // here.
    TORVTriggers& Triggers = ExistingTable->GetTriggers();
    // The trigger is listed only if EndCreateTrigger got past the insertion and failed later. It
    // must leave the list before the delete, or the list would keep a pointer to freed memory.
    if (Listed(Triggers, NewTrigger)) Triggers.Remove(NewTrigger);
    delete NewTrigger;
  } else {
    delete NewTrigger;
  }
  Steps.Run([this] { FCatalogManager->CancelUpdate(); });
  Steps.Rethrow();
}

// The trigger returned is the table's own, not a copy, so what the caller changes before
// EndAlterTrigger is changed in place. The list order is still the old one until then, even if the
// trigger's position already holds a new number.
TORVTrigger* TORVLocalDatabaseManager::BeginAlterTrigger(const TORVString& TableName, TORVBaseTable*& ExistingTable,
                                                         const TORVString& ExistingTriggerName) {
  const TORVString Text = FormatString(u"ALTER TRIGGER %s ON %s", {ExistingTriggerName, TableName});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  FCatalogManager->BeginUpdate();
  ExistingTable = nullptr;
  TORVTrigger* Trigger = nullptr;
  try {
    TORVBaseTable* Table = FindTableForDDL(TableName);
    Trigger = static_cast<TORVTrigger*>(Table->GetTriggers().FindByName(ExistingTriggerName, true));
    FSessionManager->AlterStatus(stStarted, Trigger, TORVString());
    ExistingTable = Table;
    FSessionManager->CheckPrivilege(Table, PrivilegeAlter, Text);
    LockForObjectDDL(*FTableManagers->Get(Table, true));
  } catch (...) {
    WhileUnwinding([&] { CancelAlterTrigger(ExistingTable, Trigger); });
    throw;
  }
  return Trigger;
}

void TORVLocalDatabaseManager::EndAlterTrigger(TORVBaseTable* ExistingTable, TORVTrigger* ExistingTrigger) {
  TORVTriggers& Triggers = ExistingTable->GetTriggers();
  if (ExistingTrigger->GetPositionChanged()) {
    // The trigger already carries the position asked for, while the list still has it at the old
    // one. Its number is set back before Remove so that it matches its entry again. Moving A to 2
    // in A, B, C: Requested is 2, A goes back to 0, Remove leaves B, C, and InsertAtPosition(3, A)
    // gives B, C, A.
    const int32_t Requested = ExistingTrigger->GetPosition();
    ExistingTrigger->SetPosition(ExistingTrigger->GetOldPosition());
    Triggers.Remove(ExistingTrigger);
    // Takes back the mark of a removed object, since the trigger is only moving within the list.
    ExistingTrigger->SetRemoved(false);
    try {
      Triggers.InsertAtPosition(Requested + 1, ExistingTrigger);
    } catch (...) {
      // The catalog's re-read finds the trigger by its ID in the list.
      WhileUnwinding([&] { Triggers.Insert(ExistingTrigger->GetOldPosition(), ExistingTrigger); });
      throw;
    }
    ExistingTrigger->SetPositionChanged(false);
  } else {
    // With no move the list keeps its order, and only the trigger information is set up again for
    // the altered definition.
    Triggers.SetupTriggerInformation();
  }
  UnlockForObjectDDL(*FTableManagers, ExistingTable);
  FCatalogManager->EndUpdate();
  FSessionManager->AlterStatus(stCompleted, ExistingTrigger, TORVString());
}

// Table and trigger are tested apart because BeginAlterTrigger may fail between finding the one
// and handing out the other. The trigger is not deleted: it belongs to the table's list.
void TORVLocalDatabaseManager::CancelAlterTrigger(TORVBaseTable* ExistingTable, TORVTrigger* ExistingTrigger) {
  TORVFirstFailure Steps;
  if (ExistingTable != nullptr) Steps.Run([&] { UnlockForObjectDDL(*FTableManagers, ExistingTable); });
  if (ExistingTrigger != nullptr)
    Steps.Run([&] { FSessionManager->AlterStatus(stNotCompleted, ExistingTrigger, TORVString()); });
  Steps.Run([this] { FCatalogManager->CancelUpdate(); });
  Steps.Rethrow();
}

// The frame that DropTrigger and RenameTrigger share. Change runs under the table's exclusive lock
// and before EndUpdate, so the write includes it. On failure the table is unlocked first, then
// Status is told, then the update is cancelled; a Status callback may therefore put back what
// Change did, before the re-read.
void TORVLocalDatabaseManager::ChangeTrigger(const TORVString& Text, const TORVString& TableName,
                                             const TORVString& TriggerName, TORVPrivilegeNumber Privilege,
                                             const TTriggerStatus& Status,
                                             const std::function<void(TORVBaseTable*, TORVTrigger*)>& Change) {
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  FCatalogManager->BeginUpdate();
  try {
    TORVBaseTable* Table = FindTableForDDL(TableName);
    auto* Trigger = static_cast<TORVTrigger*>(Table->GetTriggers().FindByName(TriggerName, true));
    Status(stStarted, Trigger);
    try {
      FSessionManager->CheckPrivilege(Table, Privilege, Text);
      if (!FSessionManager->SystemUser(nullptr)) Table->CheckSystemObject();
      TORVSchemaObjectManager* Manager = FTableManagers->Get(Table, true);
      TCatalogWriteScope CatalogWrite(*this);
      const bool Locked = Manager->LockObject(ltExclusive);
      try {
        Change(Table, Trigger);
        FCatalogManager->EndUpdate();
      } catch (...) {
        if (Locked) WhileUnwinding([&] { Manager->UnlockAfterFailure(ltExclusive); });
        throw;
      }
      if (Locked) Manager->UnlockObject(ltExclusive);
    } catch (...) {
      WhileUnwinding([&] { Status(stNotCompleted, Trigger); });
      throw;
    }
    Status(stCompleted, Trigger);
  } catch (...) {
    WhileUnwinding([this] { FCatalogManager->CancelUpdate(); });
    throw;
  }
}

void TORVLocalDatabaseManager::DropTrigger(const TORVString& TableName, const TORVString& TriggerName) {
  // Declared out here so that the trigger outlives ChangeTrigger, which still holds a plain
  // pointer to it.
  std::unique_ptr<TORVTrigger> Dropped;
  // Null until the trigger has really left its list, which tells the status callback whether there
  // is anything to put back.
  TORVTriggers* RemovedFrom = nullptr;
  int32_t Position = -1;
  ChangeTrigger(
      FormatString(u"DROP TRIGGER %s FROM %s", {TriggerName, TableName}), TableName, TriggerName, PrivilegeDrop,
      [&](TORVOperationStatus State, TORVTrigger* Trigger) {
        // A failed drop finds the trigger where it was: a session table is
        // never read back, and a stored one's re-read would make a new
        // object for it.
        if (State == 1 && RemovedFrom != nullptr) {
          // Done before the status message, so the message and the CancelUpdate after it both find
          // the trigger in its list.
          RemovedFrom->Insert(Position, Trigger);
          Trigger->SetRemoved(false);
        }
        FSessionManager->DropStatus(State, Trigger);
        // Ownership is taken after DropStatus has read the trigger; it is freed when DropTrigger
        // returns.
        if (State == 2) Dropped.reset(Trigger);
      },
      [&](TORVBaseTable* Table, TORVTrigger* Trigger) {
        Trigger->CheckDependencies(u"dropped");
        // The position is noted before Remove and RemovedFrom is set after it. If the dependency
        // check or Remove throws, RemovedFrom is still null and the trigger is not inserted a
        // second time.
        Position = Trigger->GetPosition();
        Table->GetTriggers().Remove(Trigger);
        RemovedFrom = &Table->GetTriggers();
      });
}

void TORVLocalDatabaseManager::RenameTrigger(const TORVString& TableName, const TORVString& ExistingTriggerName,
                                             const TORVString& NewTriggerName) {
  ChangeTrigger(
      FormatString(u"RENAME TRIGGER %s ON %s TO %s", {ExistingTriggerName, TableName, NewTriggerName}), TableName,
      ExistingTriggerName, PrivilegeAlter,
      [this](TORVOperationStatus State, TORVTrigger* Trigger) { FSessionManager->RenameStatus(State, Trigger); },
      [&](TORVBaseTable* Table, TORVTrigger* Trigger) {
        // Checked before the name is set, so a refused name leaves the trigger as it was.
        Table->GetTriggers().CheckRename(Trigger, NewTriggerName);
        Trigger->SetName(NewTriggerName);
      });
}

// ---------------------------------------------------------------------------
// ENABLE and DISABLE

void TORVLocalDatabaseManager::ChangeTableFlags(const TORVString& Text, const TORVString& TableName,
                                                const std::function<void(TORVBaseTable*)>& Change) {
  // The read-only and transaction checks of the other statements are missing on purpose of the
  // design: no update is opened and nothing is stored, so these statements also run in a
  // transaction or on a read-only database.
  CheckOpened(Text);
  // Held until the method returns, so that the lookup, the checks and the change all work on the
  // same state of the catalog.
  const TORVObjectReadScope Read(*FCatalogManager);
  TORVBaseTable* Table = FindTableForDDL(TableName);
  FSessionManager->CheckPrivilege(Table, PrivilegeAlter, Text);
  if (!FSessionManager->SystemUser(nullptr)) Table->CheckSystemObject();
  Change(Table);
}

namespace {

// Enabled set for the named trigger, or for every trigger of the table in
// firing order when Name is empty, with one status message each.
void SetTriggersEnabled(TORVLocalSessionManager& Session, TORVBaseTable* Table, const TORVString& Name,
                        bool Enabled) {
  TORVTriggers& Triggers = Table->GetTriggers();
  auto Set = [&](TORVTrigger* Trigger) {
    Trigger->SetEnabled(Enabled);
    Enabled ? Session.EnableStatus(Trigger) : Session.DisableStatus(Trigger);
  };
  if (!Name.empty()) {
    // The lookup comes before the flag is touched, so a name that is not found changes nothing and
    // sends no message.
    Set(static_cast<TORVTrigger*>(Triggers.FindByName(Name, true)));
    return;
  }
  // A table without triggers passes through with no change and no message.
  for (int32_t Index = 0; Index < Triggers.GetCount(); ++Index) Set(Triggers.GetTrigger(Index));
}

}  // namespace

// An empty TriggerName reaches SetTriggersEnabled as a request for every trigger of the table, the
// same as EnableTriggers.
void TORVLocalDatabaseManager::EnableTrigger(const TORVString& TableName, const TORVString& TriggerName) {
  ChangeTableFlags(FormatString(u"ENABLE TRIGGER %s ON %s", {TriggerName, TableName}), TableName,
                   [&](TORVBaseTable* Table) { SetTriggersEnabled(*FSessionManager, Table, TriggerName, true); });
}
void TORVLocalDatabaseManager::DisableTrigger(const TORVString& TableName, const TORVString& TriggerName) {
  ChangeTableFlags(FormatString(u"DISABLE TRIGGER %s ON %s", {TriggerName, TableName}), TableName,
                   [&](TORVBaseTable* Table) { SetTriggersEnabled(*FSessionManager, Table, TriggerName, false); });
}
void TORVLocalDatabaseManager::EnableTriggers(const TORVString& TableName) {
  ChangeTableFlags(FormatString(u"ENABLE TRIGGERS ON %s", {TableName}), TableName,
                   [&](TORVBaseTable* Table) { SetTriggersEnabled(*FSessionManager, Table, TORVString(), true); });
}
void TORVLocalDatabaseManager::DisableTriggers(const TORVString& TableName) {
  ChangeTableFlags(FormatString(u"DISABLE TRIGGERS ON %s", {TableName}), TableName,
                   [&](TORVBaseTable* Table) { SetTriggersEnabled(*FSessionManager, Table, TORVString(), false); });
}
// The flag belongs to the table as a whole, so one message is sent, where the trigger statements
// send one for each trigger.
void TORVLocalDatabaseManager::EnableDefaults(const TORVString& TableName) {
  ChangeTableFlags(FormatString(u"ENABLE DEFAULTS ON %s", {TableName}), TableName, [&](TORVBaseTable* Table) {
    Table->SetDefaultsEnabled(true);
    FSessionManager->EnableTableStatus(Table, u"defaults");
  });
}
void TORVLocalDatabaseManager::DisableDefaults(const TORVString& TableName) {
  ChangeTableFlags(FormatString(u"DISABLE DEFAULTS ON %s", {TableName}), TableName, [&](TORVBaseTable* Table) {
    Table->SetDefaultsEnabled(false);
    FSessionManager->DisableTableStatus(Table, u"defaults");
  });
}
void TORVLocalDatabaseManager::EnableGenerated(const TORVString& TableName) {
  // The lambda captures by reference, which holds because ChangeTableFlags calls it before
  // returning; it must not be kept for later.
  ChangeTableFlags(FormatString(u"ENABLE GENERATED ON %s", {TableName}), TableName, [&](TORVBaseTable* Table) {
    Table->SetGeneratedEnabled(true);
    FSessionManager->EnableTableStatus(Table, u"generated");
  });
}
void TORVLocalDatabaseManager::DisableGenerated(const TORVString& TableName) {
  ChangeTableFlags(FormatString(u"DISABLE GENERATED ON %s", {TableName}), TableName, [&](TORVBaseTable* Table) {
    Table->SetGeneratedEnabled(false);
    FSessionManager->DisableTableStatus(Table, u"generated");
  });
}

}  // namespace orv
