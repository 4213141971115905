// The managers a database keeps for the schema objects (tables, views,
// routines) its sessions opened: when a manager's run-time state is built,
// reused, refreshed and torn down, and the per-database collections that
// key the managers by the handle each schema object stores.
//
// Design notes:
// 1. A failed Open leaves the manager as it was (not opened, or opened but
//    not initialised), gives back the lock the collection's Open took and
//    removes a manager that nobody uses. The collection gives back only a
//    lock its own request took: a shared lock already held for the
//    manager's other users stays.
// 2. A failed InternalClose still leaves the manager closed, unlocked
//    (when asked) and at use count 0. An idle kept-open manager is opened,
//    not initialised, and keeps its shared lock; the next Open re-reads
//    (InternalReopen) unless the object is in a transaction, and
//    recompiles.
// 3. A schema object's handle names its manager only when the manager
//    registered under it manages that object; a stale handle (left by a
//    collection that was freed) gets a new manager instead of another
//    object's.
// 4. The collection's handle table owns the registered managers; Remove,
//    RemoveAllUnused and FreeAll close a manager for good (BeforeDestroy)
//    before freeing it and clear its object's handle. The owner calls
//    FreeAll before it frees the collection, since closing can fail; the
//    destructor frees what is left without closing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "base/orvassert.h"
#include "base/orvtype.h"
#include "catalog/orvcursor.h"
#include "catalog/orvprivilege.h"
#include "core/orvcommon.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "core/orvopstatus.h"

namespace orv {

class TORVChangeRecord;
class TORVCommitJournal;
class TORVCompressionManager;
class TORVConfigObject;
class TORVEngineManagerSettings;
class TORVExprEvaluator;
class TORVExprToken;
class TORVFileManager;
class TORVLockManager;
class TORVPrivilegedSchemaObject;
class TORVSchemaObjectManagers;
class TORVRowValues;
class TORVSessionManager;
class TORVTableManager;
class TORVTriggerEvaluator;
class TORVUser;
class TORVValue;
class TORVViewManager;
class TORVViewQueryManager;
class TORVVirtualTableManager;

// What a manager reaches of the database manager that opened its object.
// The local database manager implements it; managers live below it.
class TORVSchemaObjectOwner {
 public:
  virtual ~TORVSchemaObjectOwner() = default;
  virtual TORVLockManager& GetLockManager() = 0;
  virtual TORVSessionManager& GetSessionManager() = 0;
  // Raises the session's privilege error when the current user lacks
  // Privilege on Object.
  virtual void CheckPrivilege(TORVPrivilegedSchemaObject* Object, TORVPrivilegeNumber Privilege,
                              const TORVString& StatementText) = 0;

  // What a base table's manager and its files reach of the database and
  // its session. An owner that opens no base table leaves them: reaching
  // one then is a broken contract (std::logic_error).
  virtual TORVFileManager* GetFileManagerForSchema(const TORVString& SchemaName);
  // The database's table managers, through which a constraint check
  // reaches the other tables its foreign keys involve.
  virtual TORVSchemaObjectManagers& GetTableManagers();
  virtual TORVEngineManagerSettings& GetSessionSettings();
  virtual TORVCompressionManager& GetCompressionManager();
  virtual int32_t GetSessionHandle();
  virtual TORVString GetDatabaseName();
  virtual const TORVString& GetDatabaseFullPath();
  virtual bool GetDatabaseSessionIsolation();
  virtual void LogEvent(int32_t Category, int32_t FunctionCode, int32_t ErrorCode, const TORVString& Description);
  virtual void BackupError(const TORVString& Msg);
  virtual void RestoreError(const TORVString& Msg);
  virtual void SaveUpdatesError(const TORVString& Msg);
  virtual void LoadUpdatesError(const TORVString& Msg);
  // The session's status of an import into or an export from Table: 0 it
  // starts, 1 it did not complete, 2 it completed.
  virtual void ImportStatus(TORVOperationStatus Status, TORVConfigObject* Table);
  virtual void ExportStatus(TORVOperationStatus Status, TORVConfigObject* Table);
  // Whether the session's current user is the configuration's system user.
  virtual bool SystemUser();
  // The first step of a table's change check: a table whose rows a loader
  // of the session fills (refilled, not read from its files) is loaded
  // again when its rules say so. True when it was; false from an owner
  // without such tables.
  virtual bool CheckConfigLoad(TORVTableManager& Manager, bool ManualRefresh);
  // The database's commit journal, which holds a commit's writes until all
  // of them go down (storage/orvundo.h); nil where crashes need no
  // recovery (memory, temporary and read-only databases).
  virtual TORVCommitJournal* GetCommitJournal() { return nullptr; }
  // A table file met a Writing flag: puts down a journal a dead process
  // left, after any commit now going down. True when the journal was
  // consulted, so that the header is read again.
  virtual bool RecoverJournal() { return false; }
  // Before a write that bypasses the journal (a restructuring, a repair, a
  // table file written alone): a record the journal still holds is put
  // down or marked done first, so that no later commit or open puts it
  // down over that write. Raises while it cannot be.
  virtual void SettleJournal() {}
  // The database's undo record of a restructuring (storage/orvundo.h);
  // nil where crashes need no recovery.
  virtual TORVChangeRecord* GetChangeRecord() { return nullptr; }
  // The engine's next time stamp, which stamps each logged update of a
  // published table.
  virtual int64_t GetNextTimeStamp();
  // Evaluates Tokens in a new evaluator context whose current row is
  // Values; the context is restored also when the evaluation fails.
  virtual void EvaluateRow(TORVRowValues& Values, TORVExprToken* Tokens, TORVValue& Value);
  // A scan's condition over row after row, each answered as EvaluateRow
  // into a Boolean value would answer it (NULL is false). Nothing else
  // runs in the row's context between two rows, so an owner may make that
  // context once for the scan and take the result where the evaluation
  // left it. Calls pair and nest; use TORVRowConditionScope.
  virtual void BeginRowConditions() {}
  virtual bool EvaluateRowCondition(TORVRowValues& Values, TORVExprToken* Tokens);
  virtual void EndRowConditions() {}
  // Whether a condition's evaluated Result holds: as a Boolean value
  // assigned from it, NULL false.
  static bool ConditionHolds(TORVValue& Result, int32_t CharacterSet);

  // What running triggers reaches of the session.
  virtual TORVTriggerEvaluator& GetTriggerEvaluator() = 0;
  // Logs Exception as the session's error event with FunctionCode.
  virtual void HandleException(const std::exception& Exception, int32_t FunctionCode) = 0;
  // The session's stack of current users.
  virtual void PushCurrentUser() = 0;
  virtual void SetCurrentUser(TORVUser* User) = 0;
  virtual void PopCurrentUser() = 0;
  // The configuration's system user, whose rights trigger bodies run with.
  virtual TORVUser* GetSystemUser() = 0;

  // What view and routine managers reach of the session: its evaluator, a
  // copy of its context made current until the matching RestoreContext
  // (pairs nest; use TORVManagerContextScope), and query execution's
  // manager of a view's query.
  virtual TORVExprEvaluator& GetEvaluator() = 0;
  virtual void NewContext() = 0;
  virtual void RestoreContext() = 0;
  virtual std::unique_ptr<TORVViewQueryManager> CreateViewQueryManager(TORVViewManager& Manager) = 0;

  // Query execution's cursor over Manager's object, which takes over one
  // use of Manager. Nil from an owner that makes no local cursors (or no
  // indexed ones).
  virtual std::unique_ptr<TORVCursor> CreateLocalCursor(TORVVirtualTableManager& /*Manager*/,
                                                        const TORVString& /*CursorName*/, bool /*OpenReadOnly*/,
                                                        bool /*OpenExclusive*/, bool /*Indexed*/) {
    return nullptr;
  }
};

// The configuration's system user is current for the scope's life; the
// user it replaced comes back on every path.
class TORVSystemUserScope {
 public:
  explicit TORVSystemUserScope(TORVSchemaObjectOwner& Owner) : FOwner(Owner) {
    FOwner.PushCurrentUser();
    try {
      FOwner.SetCurrentUser(FOwner.GetSystemUser());
    } catch (...) {
      FOwner.PopCurrentUser();
      throw;
    }
  }
  ~TORVSystemUserScope() { FOwner.PopCurrentUser(); }
  TORVSystemUserScope(const TORVSystemUserScope&) = delete;
  TORVSystemUserScope& operator=(const TORVSystemUserScope&) = delete;

 private:
  TORVSchemaObjectOwner& FOwner;
};

class TORVRowConditionScope {
 public:
  explicit TORVRowConditionScope(TORVSchemaObjectOwner& Owner) : FOwner(Owner) { FOwner.BeginRowConditions(); }
  ~TORVRowConditionScope() { FOwner.EndRowConditions(); }
  TORVRowConditionScope(const TORVRowConditionScope&) = delete;
  TORVRowConditionScope& operator=(const TORVRowConditionScope&) = delete;

  bool Holds(TORVRowValues& Values, TORVExprToken* Tokens) { return FOwner.EvaluateRowCondition(Values, Tokens); }

 private:
  TORVSchemaObjectOwner& FOwner;
};

class TORVManagerContextScope {
 public:
  explicit TORVManagerContextScope(TORVSchemaObjectOwner& Owner) : FOwner(Owner) { FOwner.NewContext(); }
  ~TORVManagerContextScope() { FOwner.RestoreContext(); }
  TORVManagerContextScope(const TORVManagerContextScope&) = delete;
  TORVManagerContextScope& operator=(const TORVManagerContextScope&) = delete;

 private:
  TORVSchemaObjectOwner& FOwner;
};

// States: created (not opened) -> opened and initialized (use count > 0)
// -> idle (use count 0; still opened when kept open, compiled state reset)
// -> closed -> removed and freed.
// Invariants (CheckInvariants, asserted in the test build at the end of
// every outermost Open and Close, and of the subclasses' state changes):
// FInitialized implies FOpened; FUseCount > 0 implies FOpened and
// FInitialized; the use and reference counts are never negative; FOpening
// and FClosing are set only inside Open and Close. A manager belongs to one
// database manager of one session and is used by one thread at a time: no
// locks; other sessions are held off by the object locks of the lock
// manager.
class TORVSchemaObjectManager : public TORVHandleObject {
 public:
  TORVSchemaObjectManager(TORVSchemaObjectOwner* OwnerDatabaseManager,
                          TORVPrivilegedSchemaObject* SchemaObjectToManage);
  ~TORVSchemaObjectManager() override;

  // Whether the physical state stays open when nobody uses the manager.
  virtual bool GetKeepOpen() { return false; }
  // The hooks of the open and close protocol; they do nothing here.
  virtual void InternalOpen() {}
  // Re-reads what other sessions may have changed while the manager idled.
  virtual void InternalReopen() {}
  virtual void InternalOpenReferenced() {}
  virtual void InternalInitialize() {}
  virtual void InternalReset() {}
  virtual void InternalCloseReferenced() {}
  virtual void InternalClose() {}
  // Withdraws the keep-open choice and closes for good, unlocking.
  virtual void BeforeDestroy();

  // A re-entrant Open (through a constraint or trigger that refers back to
  // the object) only counts one more user.
  virtual void Open(bool OpenReferenced);
  virtual void Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose);

  // True only when a new lock was taken. An exclusive request on an idle
  // kept-open object first gives back the shared lock this session caches
  // for it, which would otherwise block the request. While this thread
  // keeps read locks across steps (see below), a request that would wait
  // first gives them all back, so that no other session's writer ever
  // waits on a lock kept by a session that itself waits.
  bool LockObject(TORVLockType LockType);
  void UnlockObject(TORVLockType LockType);
  // UnlockObject while another failure is on its way.
  void UnlockAfterFailure(TORVLockType LockType);

  // ---- Read holds. An engine-internal walk (the steps of one query
  // execution) keeps the read lock a step took until a later step instead
  // of giving it back after each: the steps between read no header again,
  // since no other session can write while the lock is held. The lock goes
  // back at ReadHoldMaxSteps steps or ReadHoldMaxTime after it was kept,
  // whichever comes first; the next step then takes it again and checks
  // for changes as every step used to, so another session's writer waits
  // at most that bound. A client's own cursor moves hold nothing and keep
  // the per-step protocol. Holds nest; the outermost end gives the kept
  // lock back.
  static constexpr int32_t ReadHoldMaxSteps = 256;
  static constexpr int64_t ReadHoldMaxMicroseconds = 1000;
  static constexpr int32_t ReadHoldClockSteps = 8;
  void BeginReadHold() { ++FReadHoldDepth; }
  void EndReadHold();
  // Where a step gives back the read lock it took: inside a hold and its
  // bound the lock is kept, otherwise given back.
  void EndReadStep();
  // Whether a step of a hold keeps this object's read lock now.
  bool GetReadKept() const { return FReadKept; }
  // Gives back every read lock this thread's holds keep past a step; each
  // manager's next step takes its lock again and looks for changes. Only
  // between steps (never inside a cursor operation, which may be reading
  // under a kept lock): before anything that may take longer than a hold's
  // bound, such as a session's progress handler. The first failure passes
  // on once all were tried.
  static void GiveBackKeptReadLocks();

  // Transactions and batch updates keep an object open for their duration
  // and give back the earlier choice at their end.
  void SaveKeepOpen() { FLastKeepOpen = FKeepOpen; }
  void RestoreKeepOpen() { FKeepOpen = FLastKeepOpen; }
  void CheckPrivilege(TORVPrivilegeNumber Privilege, const TORVString& StatementText);

  bool DoProgress(int32_t PercentDone);
  void DoStatusMessage(const TORVString& Text, bool UserStatus);
  void DoLogMessage(const TORVString& Text);

  TORVSessionManager& GetSessionManager() const;
  TORVSchemaObjectOwner* GetDatabaseManager() const { return FDatabaseManager; }
  TORVPrivilegedSchemaObject* GetSchemaObject() const { return FSchemaObject; }
  // Names this manager among all made in the process: an address and a
  // handle are used again once a manager is freed, this never is.
  uint64_t GetSerial() const { return FSerial; }
  bool GetInitialized() const { return FInitialized; }
  bool GetOpened() const { return FOpened; }
  bool GetOpening() const { return FOpening; }
  bool GetClosing() const { return FClosing; }
  int32_t GetUseCount() const { return FUseCount; }
  int32_t GetRefOpenCount() const { return FRefOpenCount; }
  bool GetKeepOpenFlag() const { return FKeepOpen; }
  void SetKeepOpen(bool Value) { FKeepOpen = Value; }
  // Raises std::logic_error (test build) when an invariant is broken;
  // subclasses add their own after the base's.
  virtual void CheckInvariants() const;

 protected:
  // CheckInvariants in the test build, unless an Open or Close of this
  // manager is still running further up the stack (a constraint or trigger
  // that refers back to the object), whose state is half changed.
  void CheckInvariantsAtRest() const {
    if constexpr (ORV_ASSERTIONS_ACTIVE)
      if (!FOpening && !FClosing) CheckInvariants();
  }

  TORVSchemaObjectOwner* FDatabaseManager;
  TORVPrivilegedSchemaObject* FSchemaObject;
  const uint64_t FSerial;
  bool FInitialized = false;
  bool FOpened = false;
  bool FOpening = false;
  bool FClosing = false;
  int32_t FUseCount = 0;
  int32_t FRefOpenCount = 0;
  bool FKeepOpen = false;
  bool FLastKeepOpen = false;
  // Read holds: how deep, whether the read lock is kept past a step (the
  // manager is then listed among its thread's kept locks), and since when
  // and for how many steps.
  int32_t FReadHoldDepth = 0;
  bool FReadKept = false;
  int32_t FReadKeptSteps = 0;
  int64_t FReadKeptSince = 0;

 private:
  // Builds the compiled state; a failure resets what was built.
  void Initialize();
  // Off the thread's list of kept read locks; the lock itself stays.
  void ForgetKeptRead();
  // EndReadStep past its common case: a kept read to start, forget or give
  // back, or a bound to look at. Kept out of line, so that the common case
  // saves no registers.
  [[gnu::noinline]] void EndReadStepAtBound();
  // What every physical close ends with, also when InternalClose failed.
  void FinishClose(bool UnlockAfterClose, bool Failing);

  friend struct TORVTestAccess;
};

// A read hold over some managers for one engine-internal walk. End gives
// back what the hold kept (the first failure passes on once all were
// tried); the destructor does so when End was not reached, dropping a
// failure so that the one already on its way is the one seen. Every
// manager added must outlive the hold.
class TORVReadHoldScope {
 public:
  TORVReadHoldScope() = default;
  ~TORVReadHoldScope();
  TORVReadHoldScope(const TORVReadHoldScope&) = delete;
  TORVReadHoldScope& operator=(const TORVReadHoldScope&) = delete;

  void Add(TORVSchemaObjectManager* Manager);
  void End();

 private:
  // The first managers added lie in place, the rest in FMore, in the order
  // added: a query's hold names a table or two, and every run makes one.
  static constexpr size_t InPlace = 4;
  std::array<TORVSchemaObjectManager*, InPlace> FInPlace{};
  size_t FCount = 0;
  std::vector<TORVSchemaObjectManager*> FMore;
};

// An object lock of a manager's object, held for a scope: given back by
// Release (whose failure passes on), or at the end of the scope, where a
// failure to give it back is dropped so that an error already on its way
// is the one the caller sees. Only a lock the scope holds is given back:
// Held says whether the caller's lock call took one.
class TORVObjectLockScope {
 public:
  TORVObjectLockScope(TORVSchemaObjectManager& Manager, TORVLockType LockType, bool Held)
      : FManager(Manager), FLockType(LockType), FHeld(Held) {}
  ~TORVObjectLockScope() {
    if (FHeld) FManager.UnlockAfterFailure(FLockType);
  }
  TORVObjectLockScope(const TORVObjectLockScope&) = delete;
  TORVObjectLockScope& operator=(const TORVObjectLockScope&) = delete;

  // The lock stays held past the scope; True when the scope held it.
  bool Keep() { return std::exchange(FHeld, false); }
  void Release() {
    if (!std::exchange(FHeld, false)) return;
    FManager.UnlockObject(FLockType);
  }
  bool GetHeld() const { return FHeld; }

 private:
  TORVSchemaObjectManager& FManager;
  TORVLockType FLockType;
  bool FHeld;
};

// The managers of one kind of schema object of one database. The handle
// table owns the managers registered in it; each schema object stores the
// handle of its manager (0 when none). Used by the thread of the owning
// session only: the table is not lockable.
class TORVSchemaObjectManagers : public TORVBaseObject {
 public:
  explicit TORVSchemaObjectManagers(TORVSchemaObjectOwner* OwnerDatabaseManager);
  ~TORVSchemaObjectManagers() override;

  // A manager of the right class for SchemaObject.
  virtual std::unique_ptr<TORVSchemaObjectManager> CreateNew(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                             TORVPrivilegedSchemaObject* SchemaObject) = 0;
  virtual int32_t GetMaximumCapacity() const = 0;

  // The manager registered for SchemaObject, or a new one registered under
  // the lowest free handle. A manager is made whenever none is registered.
  TORVSchemaObjectManager* Get(TORVPrivilegedSchemaObject* SchemaObject, bool CreateIfNotFound);
  // Locks and opens SchemaObject's manager. A failure gives back the lock
  // this call took and removes a manager that nobody uses.
  TORVSchemaObjectManager* Open(TORVPrivilegedSchemaObject* SchemaObject, TORVLockType LockType);
  void Remove(TORVPrivilegedSchemaObject* SchemaObject);
  void CloseAllUnused();
  // Also withdraws every keep-open choice.
  void CloseAll();
  void RemoveAllUnused();
  // Closes and frees every manager in handle order; the first failure
  // passes on once every manager is freed.
  void FreeAll();
  // One step over the registered managers in handle order (start with 0).
  bool NextManager(int32_t& Handle, TORVSchemaObjectManager*& Manager);

  // Whether the manager registered under Handle is the one whose serial is
  // Serial: a caller that kept a manager's address across another
  // session's change learns whether it still stands without reading it.
  bool Holds(int32_t Handle, const TORVHandleObject* Manager, uint64_t Serial);
  // The number of registered managers.
  int32_t GetCount();
  TORVSchemaObjectOwner* GetDatabaseManager() const { return FDatabaseManager; }

 private:
  TORVHandleObjects& Managers();
  // Unregisters Manager, clears its object's handle, closes it for good and
  // frees it, also when the close fails.
  void Destroy(TORVSchemaObjectManager* Manager);

  TORVSchemaObjectOwner* FDatabaseManager;
  // Made at first use, since its capacity is the subclass's answer.
  std::unique_ptr<TORVHandleObjects> FManagers;
};

// A manager that its collection's Open locked and opened for a scope:
// closed (and unlocked) by Close, whose failure passes on, or at the end of
// the scope, where a failure to close is dropped.
template <typename TManager>
class TORVOpenManagerScope {
 public:
  TORVOpenManagerScope(TORVSchemaObjectManagers& Managers, TORVPrivilegedSchemaObject* SchemaObject,
                       TORVLockType LockType)
      : FManager(static_cast<TManager*>(Managers.Open(SchemaObject, LockType))) {}
  ~TORVOpenManagerScope() {
    if (FManager != nullptr) WhileUnwinding([this] { FManager->Close(false, true, true); });
  }
  TORVOpenManagerScope(const TORVOpenManagerScope&) = delete;
  TORVOpenManagerScope& operator=(const TORVOpenManagerScope&) = delete;

  TManager& operator*() const { return *FManager; }
  TManager* operator->() const { return FManager; }
  void Close() { std::exchange(FManager, nullptr)->Close(false, true, true); }

 private:
  TManager* FManager;
};

// The table managers of a database: a result-set table gets the query
// result kind, every other base table the stored kind.
class TORVTableManagers : public TORVSchemaObjectManagers {
 public:
  static constexpr int32_t MaximumCapacity = 4096;
  // Query execution, which lives above this folder, makes the query result
  // kind; until it registers its maker that kind cannot be made.
  using TORVQueryResultTableManagerFactory = std::unique_ptr<TORVSchemaObjectManager> (*)(
      TORVSchemaObjectOwner* OwnerDatabaseManager, TORVPrivilegedSchemaObject* SchemaObject);
  static void SetQueryResultTableManagerFactory(TORVQueryResultTableManagerFactory Factory);

  using TORVSchemaObjectManagers::TORVSchemaObjectManagers;

  std::unique_ptr<TORVSchemaObjectManager> CreateNew(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                     TORVPrivilegedSchemaObject* SchemaObject) override;
  int32_t GetMaximumCapacity() const override { return MaximumCapacity; }

 protected:
  // The two kinds; a kind whose manager this build cannot make raises the
  // table's metadata error naming the kind.
  virtual std::unique_ptr<TORVSchemaObjectManager> CreateTableManager(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                                      TORVPrivilegedSchemaObject* SchemaObject);
  virtual std::unique_ptr<TORVSchemaObjectManager> CreateQueryResultTableManager(
      TORVSchemaObjectOwner* OwnerDatabaseManager, TORVPrivilegedSchemaObject* SchemaObject);
};

}  // namespace orv
