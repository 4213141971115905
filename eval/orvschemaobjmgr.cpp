/*
 * Takes a schema object's manager from locking through opening, use and idling to its final close,
 * and looks after the per-database collections that own such managers. A collection's Open finds
 * the manager through the handle stored in the schema object or makes one, locks the object and
 * calls the manager's Open, which runs the subclass's Internal hooks; Close undoes them as the use
 * count falls. Read locks kept across steps are shared state: a manager's FReadKept and its entry
 * in a per-thread list must change together, which is why read unlocks here pass through
 * ForgetKeptRead. Destroying a manager clears the handle and unregisters it before closing, and
 * frees it even when the close fails. The owner's default services mostly raise std::logic_error,
 * for owners that open no base table.
 */
#include "eval/orvschemaobjmgr.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "catalog/orvlockable.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvrowvalues.h"
#include "catalog/orvschemaobject.h"
#include "catalog/orvtable.h"
#include "core/orvcontainedvalue.h"
#include "core/orvopstatus.h"
#include "core/orvsessionmgr.h"
#include "core/orvtypefunc.h"
#include "core/orvvalue.h"
#include "eval/orvtablemgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvlockmgr.h"

namespace orv {

namespace {

// Being noreturn, it lets the defaults below that return a value or a reference end without a
// return statement.
[[noreturn]] void NoTableServices() { throw std::logic_error("the database owner opens no base table"); }

}  // namespace

bool TORVSchemaObjectOwner::CheckConfigLoad(TORVTableManager&, bool) { return false; }
TORVFileManager* TORVSchemaObjectOwner::GetFileManagerForSchema(const TORVString&) { NoTableServices(); }
TORVSchemaObjectManagers& TORVSchemaObjectOwner::GetTableManagers() { NoTableServices(); }
TORVEngineManagerSettings& TORVSchemaObjectOwner::GetSessionSettings() { NoTableServices(); }
TORVCompressionManager& TORVSchemaObjectOwner::GetCompressionManager() { NoTableServices(); }
int32_t TORVSchemaObjectOwner::GetSessionHandle() { NoTableServices(); }
TORVString TORVSchemaObjectOwner::GetDatabaseName() { NoTableServices(); }
const TORVString& TORVSchemaObjectOwner::GetDatabaseFullPath() { NoTableServices(); }
bool TORVSchemaObjectOwner::GetDatabaseSessionIsolation() { NoTableServices(); }
void TORVSchemaObjectOwner::LogEvent(int32_t, int32_t, int32_t, const TORVString&) { NoTableServices(); }
void TORVSchemaObjectOwner::BackupError(const TORVString&) { NoTableServices(); }
void TORVSchemaObjectOwner::RestoreError(const TORVString&) { NoTableServices(); }
void TORVSchemaObjectOwner::SaveUpdatesError(const TORVString&) { NoTableServices(); }
void TORVSchemaObjectOwner::LoadUpdatesError(const TORVString&) { NoTableServices(); }
void TORVSchemaObjectOwner::ImportStatus(TORVOperationStatus, TORVConfigObject*) { NoTableServices(); }
void TORVSchemaObjectOwner::ExportStatus(TORVOperationStatus, TORVConfigObject*) { NoTableServices(); }
bool TORVSchemaObjectOwner::SystemUser() { NoTableServices(); }
// GetSessionSettings already raises in an owner that does not override it; an owner that does but
// has no engine manager ends in the same logic_error instead of a null dereference.
int64_t TORVSchemaObjectOwner::GetNextTimeStamp() {
  TORVEngineManager* Engine = GetSessionSettings().GetEngineManager();
  if (Engine == nullptr) NoTableServices();
  return Engine->GetNextTimeStamp();
}
void TORVSchemaObjectOwner::EvaluateRow(TORVRowValues&, TORVExprToken*, TORVValue&) { NoTableServices(); }

// Each call goes through EvaluateRow, so an owner that overrides only that one gets correct
// conditions without the scan-wide context. The value is typed Boolean before the evaluation fills
// it, and NULL is tested first because a condition that is NULL does not hold.
bool TORVSchemaObjectOwner::EvaluateRowCondition(TORVRowValues& Values, TORVExprToken* Tokens) {
  TORVContainedValue Value(Values.GetCharacterSet());
  Value.SetDataType(dtBoolean);
  EvaluateRow(Values, Tokens, Value);
  return !Value.GetNull() && Value.GetAsBoolean();
}

// A Boolean result is read where it lies; another type is first assigned to a Boolean value. NULL
// is tested again after that assignment, since the answer is then read from the new value and not
// from Result.
bool TORVSchemaObjectOwner::ConditionHolds(TORVValue& Result, int32_t CharacterSet) {
  if (Result.GetNull()) return false;
  if (Result.GetDataType() == dtBoolean) return Result.GetAsBoolean();
  TORVContainedValue Value(CharacterSet);
  Value.SetDataType(dtBoolean);
  Value.Assign(Result);
  return !Value.GetNull() && Value.GetAsBoolean();
}

TORVSchemaObjectManager::TORVSchemaObjectManager(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                 TORVPrivilegedSchemaObject* SchemaObjectToManage)
    : FDatabaseManager(OwnerDatabaseManager), FSchemaObject(SchemaObjectToManage), FSerial([] {
        // The counter is shared by all managers of the process. fetch_add returns the old value,
        // so the first manager gets 0 + 1 = 1 and no manager has serial 0. Relaxed order is enough
        // because only uniqueness matters, not the order in which threads see other data.
        static std::atomic<uint64_t> Last{0};
        return Last.fetch_add(1, std::memory_order_relaxed) + 1;
      }()) {}

// Takes the manager off the thread's list, which would otherwise keep a dangling pointer. Nothing
// is closed here: in a base destructor the virtual hooks no longer reach the subclass, so
// BeforeDestroy must have run earlier.
TORVSchemaObjectManager::~TORVSchemaObjectManager() { ForgetKeptRead(); }

TORVSessionManager& TORVSchemaObjectManager::GetSessionManager() const {
  return FDatabaseManager->GetSessionManager();
}

void TORVSchemaObjectManager::BeforeDestroy() {
  FKeepOpen = false;
  Close(true, true, true);
}

namespace {

// The managers whose read lock a hold keeps past a step on this thread. A
// session runs on one thread at a time and a hold lasts one call, so the
// list never outlives the call that filled it.
std::vector<TORVSchemaObjectManager*>& KeptReadLocks() {
  // A manager is listed at most once, because it is added only while its FReadKept is false and
  // the flag is set right after.
  thread_local std::vector<TORVSchemaObjectManager*> Kept;
  return Kept;
}

// The steady clock does not follow changes to the system time, so the difference of two readings
// is a true elapsed time.
int64_t MicrosecondsNow() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Every kept read lock of this thread goes back; the first failure passes
// on after all were tried.
void ReleaseKeptReadLocks() {
  // Iterates over a copy, because UnlockObject(ltRead) erases the manager from the thread's list
  // while the loop runs.
  const std::vector<TORVSchemaObjectManager*> Kept = KeptReadLocks();
  TORVFirstFailure Steps;
  for (TORVSchemaObjectManager* Manager : Kept) Steps.Run([&] { Manager->UnlockObject(ltRead); });
  Steps.Rethrow();
}

}  // namespace

void TORVSchemaObjectManager::GiveBackKeptReadLocks() { ReleaseKeptReadLocks(); }

// False means that this call took no new lock, so the caller must not give one back if it fails
// later. A read request on a kept read lock is answered that way without asking the lock manager.
bool TORVSchemaObjectManager::LockObject(TORVLockType LockType) {
  if (LockType == ltNone) return false;
  if (FReadKept) {
    // The step that kept the lock would have given it back before anything
    // but another read: the object stands as that protocol leaves it. A
    // lock given back past the manager is no longer kept.
    if (!FSchemaObject->GetLockState().Contains(lsReadLocked))
      ForgetKeptRead();
    else if (LockType == ltRead)
      return false;
    else
      UnlockObject(ltRead);
  }
  if (LockType == ltExclusive && FKeepOpen && FUseCount == 0 &&
      FSchemaObject->GetLockState().Contains(lsSharedLocked))
    UnlockObject(ltShared);
  TORVLockManager& Locks = FDatabaseManager->GetLockManager();
  // With kept locks on this thread the first attempt passes 0 and the second -1. Any EORVException
  // from the first releases the kept locks and leads to the second attempt, whose own failure
  // reaches the caller.
  if (!KeptReadLocks().empty()) {
    try {
      return Locks.LockObject(FSchemaObject, LockType, 0);
    } catch (const EORVException&) {
      // Another session holds the object, and may be waiting for a lock
      // this thread keeps: those go back before this one waits.
      ReleaseKeptReadLocks();
    }
  }
  return Locks.LockObject(FSchemaObject, LockType, -1);
}

void TORVSchemaObjectManager::UnlockObject(TORVLockType LockType) {
  if (LockType == ltNone) return;
  // Forgotten before the release, so that a failing unlock cannot leave the manager listed as
  // keeping a lock.
  if (LockType == ltRead) ForgetKeptRead();
  FDatabaseManager->GetLockManager().UnlockObject(FSchemaObject, LockType);
}

void TORVSchemaObjectManager::UnlockAfterFailure(TORVLockType LockType) {
  if (LockType == ltNone) return;
  if (LockType == ltRead) ForgetKeptRead();
  FDatabaseManager->GetLockManager().UnlockAfterFailure(FSchemaObject, LockType);
}

// Does nothing when no read is kept, so the unlock paths can call it for any read lock.
// FReadKeptSince may stay as it is, since the next kept read sets it before it is compared.
void TORVSchemaObjectManager::ForgetKeptRead() {
  if (!FReadKept) return;
  FReadKept = false;
  FReadKeptSteps = 0;
  std::vector<TORVSchemaObjectManager*>& Kept = KeptReadLocks();
  Kept.erase(std::remove(Kept.begin(), Kept.end(), this), Kept.end());
}

void TORVSchemaObjectManager::EndReadStep() {
  // Most steps hold no read lock and keep none, and most steps of a hold
  // only count themselves: both return before any register the rest needs
  // is saved.
  if (!FSchemaObject->GetLockState().Contains(lsReadLocked)) {
    if (FReadKept) EndReadStepAtBound();
    return;
  }
  if (FReadKept && FReadHoldDepth > 0) {
    // The new count is stored only when this path finishes the step; otherwise EndReadStepAtBound
    // does the counting, and storing it here too would count the step twice. With 6 steps counted,
    // the next makes 7 and returns here; the one after makes 8, a multiple of ReadHoldClockSteps,
    // and goes on to the clock check.
    const int32_t Steps = FReadKeptSteps + 1;
    if (Steps < ReadHoldMaxSteps && Steps % ReadHoldClockSteps != 0) {
      FReadKeptSteps = Steps;
      return;
    }
  }
  EndReadStepAtBound();
}

void TORVSchemaObjectManager::EndReadStepAtBound() {
  // Most steps end holding no read lock: the lock manager's release
  // would find nothing to do, and only the kept read is forgotten, as
  // UnlockObject forgets it.
  if (!FSchemaObject->GetLockState().Contains(lsReadLocked)) {
    ForgetKeptRead();
    return;
  }
  // Outside a hold this block is skipped and the lock goes back at once, which is the per-step
  // protocol.
  if (FReadHoldDepth > 0) {
    if (!FReadKept) {
      KeptReadLocks().push_back(this);
      FReadKept = true;
      // The step that starts keeping the lock is itself counted below, so it leaves the count at 1
      // and reads the clock only for the start time.
      FReadKeptSteps = 0;
      FReadKeptSince = MicrosecondsNow();
    }
    // A clock reading costs about as much as a cached row's step on some
    // machines: the time bound is looked at every few steps, which lets a
    // writer wait at most that many steps past it.
    if (++FReadKeptSteps < ReadHoldMaxSteps &&
        (FReadKeptSteps % ReadHoldClockSteps != 0 || MicrosecondsNow() - FReadKeptSince < ReadHoldMaxMicroseconds))
      return;
  }
  UnlockObject(ltRead);
}

// Destructors are noexcept by default, so a failure escaping from End would terminate the process;
// a caller that needs to see it calls End itself.
TORVReadHoldScope::~TORVReadHoldScope() {
  try {
    End();
  } catch (...) {
    // Leaving by an exception already, or a lock the lock manager lost:
    // the hold is over either way.
  }
}

// FCount counts the managers in both places: with five added, four lie in FInPlace and the fifth
// in FMore. A manager added twice has its hold depth raised twice, and End lowers it twice.
void TORVReadHoldScope::Add(TORVSchemaObjectManager* Manager) {
  if (Manager == nullptr) return;
  Manager->BeginReadHold();
  if (FCount < InPlace)
    FInPlace[FCount] = Manager;
  else
    FMore.push_back(Manager);
  ++FCount;
}

void TORVReadHoldScope::End() {
  // Taken out first, so that an End reached again gives nothing back twice.
  const size_t Count = std::exchange(FCount, 0);
  const std::array<TORVSchemaObjectManager*, InPlace> Managers = FInPlace;
  const std::vector<TORVSchemaObjectManager*> More = std::move(FMore);
  // A moved-from vector has an unspecified content, so it is emptied explicitly before the scope
  // can be used again.
  FMore.clear();
  TORVFirstFailure Steps;
  for (size_t Index = 0; Index < Count && Index < InPlace; ++Index)
    Steps.Run([&] { Managers[Index]->EndReadHold(); });
  for (TORVSchemaObjectManager* Manager : More) Steps.Run([&] { Manager->EndReadHold(); });
  Steps.Rethrow();
}

void TORVSchemaObjectManager::EndReadHold() {
  ORV_ASSERT(FReadHoldDepth > 0);
  // An inner hold only lowers the depth. The outermost one has nothing to unlock when its last
  // step already gave the lock back at the bound.
  if (--FReadHoldDepth > 0 || !FReadKept) return;
  UnlockObject(ltRead);
}

void TORVSchemaObjectManager::Initialize() {
  try {
    InternalInitialize();
    FInitialized = true;
  } catch (...) {
    FInitialized = false;
    // The reset runs while the original failure is on its way, and the bare throw then passes on
    // that failure, not one from the reset.
    WhileUnwinding([this] { InternalReset(); });
    throw;
  }
}

void TORVSchemaObjectManager::Open(bool OpenReferenced) {
  if (!FOpening) {
    TORVFlagScope Opening(FOpening);
    if (!FOpened) {
      try {
        // Asked before InternalOpen and only on a physical open; reopening an idle manager can
        // withdraw the choice but never asks for it again.
        FKeepOpen = GetKeepOpen();
        InternalOpen();
        FOpened = true;
        Initialize();
      } catch (...) {
        FOpened = false;
        // InternalClose may run here after an InternalOpen that stopped halfway, so a subclass's
        // InternalClose has to cope with partly built state.
        WhileUnwinding([this] { InternalClose(); });
        throw;
      }
    } else if (FUseCount == 0) {
      if (!FSchemaObject->GetObjectState().Contains(osInTransaction)) {
        InternalReopen();
        // An exclusive lock must not stay cached by an idle manager. With the choice withdrawn,
        // the last Close closes physically and FinishClose can give the lock back.
        FKeepOpen = FKeepOpen && !FSchemaObject->GetLockState().Contains(lsExclusiveLocked);
      }
      if (!FInitialized) Initialize();
    }
    if (OpenReferenced) {
      // The count rises only after the hook succeeded, so Close does not run
      // InternalCloseReferenced for references that were never opened.
      InternalOpenReferenced();
      ++FRefOpenCount;
    }
  }
  // A re-entrant Open that arrives while InternalOpen or InternalInitialize is running finds a
  // flag still false and adds no user. One that arrives from InternalOpenReferenced finds both set
  // and is counted.
  if (FOpened && FInitialized) ++FUseCount;
  CheckInvariantsAtRest();
}

// An idle kept-open manager, opened, not initialized and with use count 0, passes all three
// checks; a use count above 0 needs both flags.
void TORVSchemaObjectManager::CheckInvariants() const {
  ORV_ASSERT(!FInitialized || FOpened);
  ORV_ASSERT(FUseCount >= 0 && FRefOpenCount >= 0);
  ORV_ASSERT(FUseCount == 0 || (FOpened && FInitialized));
}

void TORVSchemaObjectManager::FinishClose(bool UnlockAfterClose, bool Failing) {
  FUseCount = 0;
  FOpened = false;
  if (!UnlockAfterClose) return;
  // Read from the object's present lock state, not from the request that opened it, since the lock
  // may have changed in between. A forced close drops the uses still counted.
  TORVLockType LockType = FSchemaObject->GetLockState().Contains(lsExclusiveLocked) ? ltExclusive : ltShared;
  if (Failing)
    UnlockAfterFailure(LockType);
  else
    UnlockObject(LockType);
}

void TORVSchemaObjectManager::Close(bool ForceClose, bool CloseReferenced, bool UnlockAfterClose) {
  if (!FOpened) return;
  // Counted down before the FClosing test, so a Close reached from within a running one still
  // gives back its use and leaves the teardown to the outer call.
  if (FUseCount > 0) --FUseCount;
  if (FClosing) return;
  {
    TORVFlagScope Closing(FClosing);
    if (CloseReferenced && FRefOpenCount > 0) {
      --FRefOpenCount;
      InternalCloseReferenced();
    }
    // Three outcomes follow from the count. Going from 2 to 1 resets nothing. Going from 1 to 0
    // with FKeepOpen set drops the compiled state but keeps the files and the shared lock. Without
    // FKeepOpen, or when forced, the physical close follows.
    if (ForceClose || FUseCount == 0) {
      FInitialized = false;
      InternalReset();
    }
    if (ForceClose || (FUseCount == 0 && !FKeepOpen)) {
      try {
        InternalClose();
      } catch (...) {
        // The manager is marked closed and unlocked before the failure passes on, so that a later
        // Open starts from the beginning.
        FinishClose(UnlockAfterClose, true);
        throw;
      }
      FinishClose(UnlockAfterClose, false);
    }
  }
  CheckInvariantsAtRest();
}

void TORVSchemaObjectManager::CheckPrivilege(TORVPrivilegeNumber Privilege, const TORVString& StatementText) {
  FDatabaseManager->CheckPrivilege(FSchemaObject, Privilege, StatementText);
}

bool TORVSchemaObjectManager::DoProgress(int32_t PercentDone) { return GetSessionManager().SetProgress(PercentDone); }

void TORVSchemaObjectManager::DoStatusMessage(const TORVString& Text, bool UserStatus) {
  GetSessionManager().StatusMessage(Text, UserStatus);
}

void TORVSchemaObjectManager::DoLogMessage(const TORVString& Text) { GetSessionManager().LogMessage(Text); }

TORVSchemaObjectManagers::TORVSchemaObjectManagers(TORVSchemaObjectOwner* OwnerDatabaseManager)
    : FDatabaseManager(OwnerDatabaseManager) {}

TORVSchemaObjectManagers::~TORVSchemaObjectManagers() {
  // FreeAll is the owner's to call, since closing can fail; what is left
  // is freed without closing.
  if (FManagers) FManagers->FreeObjects();
}

TORVHandleObjects& TORVSchemaObjectManagers::Managers() {
  // Cannot move into the constructor: GetMaximumCapacity is pure virtual there, as the subclass
  // does not exist yet.
  if (!FManagers) FManagers = std::make_unique<TORVHandleObjects>(GetMaximumCapacity(), false);
  return *FManagers;
}

bool TORVSchemaObjectManagers::Holds(int32_t Handle, const TORVHandleObject* Manager, uint64_t Serial) {
  if (Manager == nullptr || Handle <= 0 || !FManagers) return false;
  // Only a registered manager is read: the address alone may be a freed one's.
  TORVHandleObject* Found = FManagers->FindObject(Handle);
  // The serial is read only once the addresses match, so from a manager known to be registered. It
  // tells apart a new manager that happens to have both the address and the handle of a freed one.
  return Found == Manager && static_cast<TORVSchemaObjectManager*>(Found)->GetSerial() == Serial;
}

int32_t TORVSchemaObjectManagers::GetCount() {
  int32_t Count = 0;
  int32_t Handle = 0;
  TORVSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) ++Count;
  return Count;
}

TORVSchemaObjectManager* TORVSchemaObjectManagers::Get(TORVPrivilegedSchemaObject* SchemaObject,
                                                       bool /*CreateIfNotFound*/) {
  if (SchemaObject->GetManagerHandle() != 0) {
    auto* Found = static_cast<TORVSchemaObjectManager*>(Managers().FindObject(SchemaObject->GetManagerHandle()));
    // A handle left behind by an earlier collection may name another
    // object's manager now.
    if (Found != nullptr && Found->GetSchemaObject() == SchemaObject) return Found;
  }
  std::unique_ptr<TORVSchemaObjectManager> Manager = CreateNew(FDatabaseManager, SchemaObject);
  // Registering gives the manager its handle, so this comes before GetHandle. The unique_ptr is
  // released last, and a failing registration therefore frees the new manager.
  Managers().AddObject(Manager.get(), false);
  SchemaObject->SetManagerHandle(Manager->GetHandle());
  return Manager.release();
}

TORVSchemaObjectManager* TORVSchemaObjectManagers::Open(TORVPrivilegedSchemaObject* SchemaObject,
                                                        TORVLockType LockType) {
  TORVSchemaObjectManager* Manager = Get(SchemaObject, true);
  try {
    // A manager that is already opening was reached again through a reference to itself. The outer
    // call answers for the lock, so none is requested here and none is given back.
    if (Manager->GetOpening()) {
      Manager->Open(true);
    } else {
      // Only a lock this call took is given back: the object's state may
      // already have covered the request for another user of the manager.
      bool Locked = Manager->LockObject(LockType);
      try {
        Manager->Open(true);
      } catch (...) {
        if (Locked) Manager->UnlockAfterFailure(LockType);
        throw;
      }
    }
  } catch (...) {
    // Also reached when the lock itself was refused. A manager with other users stays registered;
    // an unused one is freed here, so it must not be touched afterwards.
    if (Manager->GetUseCount() == 0) WhileUnwinding([&] { Remove(SchemaObject); });
    throw;
  }
  return Manager;
}

// The schema object must still exist, since its handle is cleared and the close reads its lock
// state. Owned frees the manager on every way out, also when BeforeDestroy raises. As the handle
// is cleared first, a lookup during the close does not find the dying manager.
void TORVSchemaObjectManagers::Destroy(TORVSchemaObjectManager* Manager) {
  std::unique_ptr<TORVSchemaObjectManager> Owned(Manager);
  Manager->GetSchemaObject()->SetManagerHandle(0);
  Managers().RemoveObject(Manager, false);
  Manager->BeforeDestroy();
}

void TORVSchemaObjectManagers::Remove(TORVPrivilegedSchemaObject* SchemaObject) {
  int32_t Handle = SchemaObject->GetManagerHandle();
  if (Handle == 0) return;
  auto* Manager = static_cast<TORVSchemaObjectManager*>(Managers().FindObject(Handle));
  // The handle is cleared even when it is stale, but the manager found under it is destroyed only
  // if it manages this very object.
  SchemaObject->SetManagerHandle(0);
  if (Manager != nullptr && Manager->GetSchemaObject() == SchemaObject) Destroy(Manager);
}

// The position is a handle, not an iterator, which lets RemoveAllUnused and FreeAll destroy the
// current manager and still go on to the next.
bool TORVSchemaObjectManagers::NextManager(int32_t& Handle, TORVSchemaObjectManager*& Manager) {
  TORVHandleObject* Object = nullptr;
  bool Found = Managers().NextObject(Handle, Object);
  Manager = static_cast<TORVSchemaObjectManager*>(Object);
  return Found;
}

void TORVSchemaObjectManagers::CloseAllUnused() {
  int32_t Handle = 0;
  TORVSchemaObjectManager* Manager = nullptr;
  // The close is not forced, so an idle manager with FKeepOpen set loses its compiled state but
  // stays opened.
  while (NextManager(Handle, Manager))
    if (Manager->GetUseCount() == 0) Manager->Close(false, true, true);
}

void TORVSchemaObjectManagers::CloseAll() {
  int32_t Handle = 0;
  TORVSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) {
    // Must come before Close, which would otherwise leave an idle manager open. One use is given
    // back per manager, so one with 2 users stays open with 1.
    Manager->SetKeepOpen(false);
    Manager->Close(false, true, true);
  }
}

void TORVSchemaObjectManagers::RemoveAllUnused() {
  int32_t Handle = 0;
  TORVSchemaObjectManager* Manager = nullptr;
  // Judged by GetOpened and not by the use count: an idle kept-open manager survives.
  while (NextManager(Handle, Manager))
    if (!Manager->GetOpened()) Destroy(Manager);
}

void TORVSchemaObjectManagers::FreeAll() {
  std::exception_ptr First;
  int32_t Handle = 0;
  TORVSchemaObjectManager* Manager = nullptr;
  while (NextManager(Handle, Manager)) {
    try {
      // Destroy unregisters the manager even when its close fails, so the walk always moves on and
      // the remaining managers are freed too.
      Destroy(Manager);
    } catch (...) {
      if (!First) First = std::current_exception();
    }
  }
  if (First) std::rethrow_exception(First);
}

std::unique_ptr<TORVSchemaObjectManager> TORVTableManagers::CreateNew(TORVSchemaObjectOwner* OwnerDatabaseManager,
                                                                      TORVPrivilegedSchemaObject* SchemaObject) {
  // The cast gives null for an object that is no base table, and the test for it keeps
  // GetResultSet from being called on null.
  auto* Table = dynamic_cast<TORVBaseTable*>(SchemaObject);
  if (Table != nullptr && Table->GetResultSet())
    return CreateQueryResultTableManager(OwnerDatabaseManager, SchemaObject);
  return CreateTableManager(OwnerDatabaseManager, SchemaObject);
}

namespace {

[[noreturn]] void NoManagerKindError(TORVPrivilegedSchemaObject* SchemaObject, const TORVString& Kind) {
  RaiseError(ORV_METADATA_ERROR, {SchemaObject->GetTypeName(), SchemaObject->GetName(),
                                  FormatString(ORV_NO_MANAGER_KIND_DETAIL, {Kind})});
}

}  // namespace

std::unique_ptr<TORVSchemaObjectManager> TORVTableManagers::CreateTableManager(TORVSchemaObjectOwner* Owner,
                                                                               TORVPrivilegedSchemaObject* SchemaObject) {
  return std::make_unique<TORVTableManager>(Owner, static_cast<TORVBaseTable*>(SchemaObject));
}

namespace {

// Atomic, so that registering the maker on one thread and loading it on another is no data race.
std::atomic<TORVTableManagers::TORVQueryResultTableManagerFactory> QueryResultTableManagerFactory{nullptr};

}  // namespace

void TORVTableManagers::SetQueryResultTableManagerFactory(TORVQueryResultTableManagerFactory Factory) {
  QueryResultTableManagerFactory.store(Factory);
}

std::unique_ptr<TORVSchemaObjectManager> TORVTableManagers::CreateQueryResultTableManager(
    TORVSchemaObjectOwner* OwnerDatabaseManager, TORVPrivilegedSchemaObject* SchemaObject) {
  // Loaded once into a local, so the pointer that was tested is the one called even if another is
  // registered meanwhile.
  if (TORVQueryResultTableManagerFactory Factory = QueryResultTableManagerFactory.load())
    return Factory(OwnerDatabaseManager, SchemaObject);
  NoManagerKindError(SchemaObject, u"query result table");
}

}  // namespace orv
