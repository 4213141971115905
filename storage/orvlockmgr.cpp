#include "storage/orvlockmgr.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvliteral.h"
#include "core/orvsync.h"
#include "core/orvwaitabort.h"
#include "platform/orvplatformrangewait.h"

namespace orv {

namespace {

using TClock = std::chrono::steady_clock;

// Under exclusive file access the in-memory range locks of each lock file
// (by file serial), with the threads that wait for them. Invariants, all
// under FMutex: holds of one file never overlap where either is exclusive;
// a file's table exists while at least one lock manager has the file open
// (Users > 0) or a thread waits in it.
class TProcessLocks {
 public:
  static TProcessLocks& Instance() {
    static TProcessLocks Locks;
    return Locks;
  }

  void AddUser(uint64_t File) {
    std::lock_guard<std::mutex> Guard(FMutex);
    ++FTables[File].Users;
  }

  // The last user gone, what it still held is dropped with the table, as
  // closing a file drops the byte locks taken through it.
  void RemoveUser(uint64_t File) {
    std::lock_guard<std::mutex> Guard(FMutex);
    auto Found = FTables.find(File);
    if (Found == FTables.end()) return;
    if (--Found->second.Users <= 0 && Found->second.Waiters.Empty()) FTables.erase(Found);
  }

  // Takes the range, sleeping while it conflicts until a release leaves it
  // free or until Until.
  bool Acquire(uint64_t File, int64_t First, int64_t Last, bool Exclusive, TClock::time_point Until) {
    std::unique_lock<std::mutex> Guard(FMutex);
    auto Found = FTables.try_emplace(File).first;
    TTable& Table = Found->second;
    const THold Wanted{First, Last, Exclusive};
    if (!Conflicts(Table, Wanted)) {
      Table.Holds.push_back(Wanted);
      return true;
    }
    if (TClock::now() >= Until) return false;
    TORVRangeWaiters::TWaiter Waiter;
    Waiter.First = First;
    Waiter.Last = Last;
    Waiter.Shared = !Exclusive;
    Table.Waiters.Add(Waiter);
    bool Taken = false;
    for (;;) {
      Table.Waiters.Sleep(Guard, Waiter, Until);
      if (!Conflicts(Table, Wanted)) {
        Table.Holds.push_back(Wanted);
        Taken = true;
        break;
      }
      if (TClock::now() >= Until) break;
    }
    Table.Waiters.Remove(Waiter);
    if (Table.Users <= 0 && Table.Waiters.Empty()) FTables.erase(Found);
    return Taken;
  }

  bool Release(uint64_t File, int64_t First, int64_t Last, bool Exclusive) {
    std::lock_guard<std::mutex> Guard(FMutex);
    auto Found = FTables.find(File);
    if (Found == FTables.end()) return false;
    TTable& Table = Found->second;
    auto& Holds = Table.Holds;
    auto Hold = std::find_if(Holds.begin(), Holds.end(), [&](const THold& Item) {
      return Item.First == First && Item.Last == Last && Item.Exclusive == Exclusive;
    });
    if (Hold == Holds.end()) return false;
    Holds.erase(Hold);
    if (!Table.Waiters.Empty())
      Table.Waiters.WakeFor(First, Last, [&](const TORVRangeWaiters::TWaiter& Waiter) {
        return !Conflicts(Table, THold{Waiter.First, Waiter.Last, !Waiter.Shared});
      });
    return true;
  }

 private:
  struct THold {
    int64_t First;
    int64_t Last;
    bool Exclusive;
  };
  struct TTable {
    int32_t Users = 0;
    std::vector<THold> Holds;
    TORVRangeWaiters Waiters;
  };

  static bool Conflicts(const TTable& Table, const THold& Wanted) {
    return std::any_of(Table.Holds.begin(), Table.Holds.end(), [&](const THold& Held) {
      return Held.First <= Wanted.Last && Wanted.First <= Held.Last && (Held.Exclusive || Wanted.Exclusive);
    });
  }

  std::mutex FMutex;
  std::unordered_map<uint64_t, TTable> FTables;
};

// The objects' error routines raise; these make sure nothing that follows
// a failure runs as if it had succeeded.
[[noreturn]] void RaiseLockError(TORVLockableConfigObject* Obj, TORVLockType LockType) {
  Obj->LockError(LockType);
  throw std::logic_error("LockError returned without raising");
}

[[noreturn]] void RaiseUnlockError(TORVLockableConfigObject* Obj, TORVLockType LockType) {
  Obj->UnlockError(LockType);
  throw std::logic_error("UnlockError returned without raising");
}

constexpr auto FirstRetryDelay = std::chrono::milliseconds(1);
constexpr auto LastRetryDelay = std::chrono::milliseconds(10);

}  // namespace

TORVLockManager::TORVLockManager(TORVLockableConfigObject* ConfigObjectToManage, TORVFileManager* FileManagerToUse)
    : FConfigObject(ConfigObjectToManage), FFileManager(FileManagerToUse) {}

TORVLockManager::~TORVLockManager() {
  try {
    if (FOpened) {
      FOpened = false;
      if (FHeldSlot > 0) SessionUnlock(FHeldSlot);
      if (FCounted) FFileStream->ExclusiveDecSessionCount();
    }
    TORVLockManager::InternalClose();
  } catch (...) {
    // A destructor cannot report; owners that must know call Close first.
  }
}

TORVString TORVLockManager::GetFullFileName() { return FFileName; }

bool TORVLockManager::GetSessionChecked() { return FSessionChecked; }

void TORVLockManager::SetSessionChecked(bool Value) { FSessionChecked = Value; }

void TORVLockManager::MaxSessionError(int32_t Count) { RaiseError(ORV_MAX_SESSIONS_ERROR, {IntToString(Count)}); }

int32_t TORVLockManager::MaxSessionCount() { return 4096; }

int32_t TORVLockManager::SpecialSessionCount() { return 0; }

void TORVLockManager::SetFileName(const TORVString& Value) {
  if (!FOpened) FFileName = Value;
}

bool TORVLockManager::FileUnused() {
  return FConfigObject->GetReadOnly() || FConfigObject->GetTemporary() || !FFileStream;
}

bool TORVLockManager::Exclusive() { return FFileManager->GetExclusiveFileAccess(); }

bool TORVLockManager::SessionLock(int32_t Slot) {
  if (FileUnused()) return true;
  if (!FFileStream->LockRegion(Slot - 1, 1)) return false;
  FHeldSlot = Slot;
  return true;
}

bool TORVLockManager::SessionUnlock(int32_t Slot) {
  if (FileUnused()) return true;
  bool Result = FFileStream->UnlockRegion(Slot - 1, 1);
  if (Result && Slot == FHeldSlot) FHeldSlot = 0;
  return Result;
}

void TORVLockManager::FindSessionLockSlot() {
  int32_t Count = MaxSessionCount() - SpecialSessionCount();
  if (Count < 1) MaxSessionError(Count);
  for (int32_t Slot = 1; Slot <= Count; ++Slot) {
    if (SessionLock(Slot)) {
      SetSessionLockSlot(Slot);
      return;
    }
  }
  MaxSessionError(Count);
}

void TORVLockManager::ReleaseSessionLockSlot() {
  int32_t Slot = GetSessionLockSlot();
  if (Slot > 0) SessionUnlock(Slot);
}

void TORVLockManager::FindSession() {
  int32_t Count = MaxSessionCount() - SpecialSessionCount();
  if (Count < 1) MaxSessionError(Count);
  if (!FileUnused()) {
    if (FFileStream->ExclusiveIncSessionCount() > Count) {
      FFileStream->ExclusiveDecSessionCount();
      MaxSessionError(Count);
    }
    FCounted = true;
  }
  SetSessionChecked(true);
}

void TORVLockManager::ReleaseSession() {
  if (!FCounted) return;
  FCounted = false;
  FFileStream->ExclusiveDecSessionCount();
}

void TORVLockManager::SetupSession() {
  if (Exclusive()) {
    if (!GetSessionChecked()) {
      FindSession();
    } else if (!FileUnused()) {
      FFileStream->ExclusiveIncSessionCount();
      FCounted = true;
    }
    return;
  }
  // The slot kept from an earlier open may have been taken meanwhile by a
  // session that started while this one was closed: never share it.
  int32_t Slot = GetSessionLockSlot();
  if (Slot > 0 && SessionLock(Slot)) return;
  FindSessionLockSlot();
}

void TORVLockManager::ResetSession() {
  if (Exclusive()) {
    ReleaseSession();
  } else {
    ReleaseSessionLockSlot();
  }
}

void TORVLockManager::InternalOpen() {
  if (FConfigObject->GetTemporary()) return;
  const TORVFileOptions Options{foHidden};
  TORVString Name = GetFullFileName();
  if (FFileManager->FileExists(Name, Options)) {
    FFileStream = FFileManager->OpenFile(Name, Options);
    if (GetKeepFileWhenIdle()) FFileStream->KeepHandleWhenIdle();
    if (!FConfigObject->GetReadOnly() && FFileStream->GetOptions().Contains(foReadOnly))
      FConfigObject->SetReadOnly(true);
  } else {
    try {
      FFileStream = FFileManager->CreateFile(Name, Options);
    } catch (const EORVBaseException&) {
      // A session of this process still holds a lock file of that name
      // whose folder was deleted under it: read-only would hide why every
      // write fails, and the holder's locks no longer guard these files.
      bool Held = false;
      {
        TORVReadLocked Guard(FFileManager->GetFilesLock());
        int32_t At = 0;
        Held = FFileManager->FindFile(Name, At);
      }
      if (Held)
        FFileManager->FileError(
            FormatString(u"The lock file %s is held by another session of this engine until that session ends", {Name}));
      // Without a lock file nothing can be locked: the object is used
      // read-only, which needs no locks.
      FConfigObject->SetReadOnly(true);
      return;
    }
  }
  if (Exclusive()) {
    FFileStream->ExclusiveSetReadWriteLockCount(GetTotalLockIndexes());
    FRangeLockFile = FFileStream->GetFileObject()->GetSerial();
    TProcessLocks::Instance().AddUser(FRangeLockFile);
  }
}

void TORVLockManager::InternalClose() {
  if (FRangeLockFile != 0) {
    TProcessLocks::Instance().RemoveUser(FRangeLockFile);
    FRangeLockFile = 0;
  }
  std::unique_ptr<TORVFileStream> Stream = std::move(FFileStream);
  if (Stream) Stream->Close();
}

void TORVLockManager::Open() {
  if (FOpened) return;
  InternalOpen();
  try {
    SetupSession();
  } catch (...) {
    InternalClose();
    throw;
  }
  FOpened = true;
}

void TORVLockManager::Close() {
  if (!FOpened) return;
  FOpened = false;
  try {
    ResetSession();
  } catch (...) {
    InternalClose();
    throw;
  }
  InternalClose();
}

void TORVLockManager::Drop() {
  if (FConfigObject->GetTemporary()) return;
  try {
    Close();
    FFileManager->DeleteFile(GetFullFileName());
  } catch (const EORVBaseException&) {
    // Another session or process may still have the file open.
  }
}

bool TORVLockManager::IsUnlockedFor(TORVLockableConfigObject* Obj) {
  return FConfigObject->GetReadOnly() || FConfigObject->GetTemporary() || Obj->GetTemporary() ||
         Obj->GetTemporaryForSession();
}

void TORVLockManager::RangeOf(TORVLockableConfigObject* Obj, TORVLockType LockType, int64_t& Offset,
                              int64_t& Range) {
  // One look-up of the layout for both, at every lock and unlock.
  const TORVLockSpace Space = Obj->LockSpaceFor(LockType);
  Offset = Space.Offset;
  Range = Space.Range;
  if (Range < 1 || Offset < 0) throw std::logic_error("the object has no lock range for this lock type");
  if (!FFileStream) throw std::logic_error("the lock manager is not open");
}

int32_t TORVLockManager::TimeoutFor(TORVLockableConfigObject* Obj, TORVLockType LockType, int32_t WaitTimeout) {
  if (WaitTimeout == -1) WaitTimeout = Obj->GetLockTimeout(LockType);
  return std::max(WaitTimeout, 0);
}

bool TORVLockManager::LockFileRange(int64_t Offset, int64_t Range, bool Shared, int32_t WaitTimeout) {
  const auto Wait = std::chrono::milliseconds(WaitTimeout);
  if (Exclusive()) {
    TProcessLocks& Locks = TProcessLocks::Instance();
    const int64_t Last = Offset + Range - 1;
    if (Locks.Acquire(FRangeLockFile, Offset, Last, !Shared, TClock::time_point::min())) return true;
    const TClock::time_point Deadline = TClock::now() + Wait;
    for (;;) {
      CheckWaitAbort();
      if (Locks.Acquire(FRangeLockFile, Offset, Last, !Shared, WaitAbortSlice(Deadline))) return true;
      if (TClock::now() >= Deadline) return false;
    }
  }
  const int64_t First = Shared ? Offset + GetSessionLockSlot() - 1 : Offset;
  const int64_t Length = Shared ? 1 : Range;
  if (FFileStream->LockRegion(First, Length)) return true;
  // The wait counts from the first refusal: a lock granted at once, as
  // most are, reads no clock. A holder in this process wakes the wait when
  // it lets go; another process's lock is tried again after a sleep that
  // grows from 1 to 10 ms.
  const TClock::time_point Deadline = TClock::now() + Wait;
  auto Delay = FirstRetryDelay;
  for (;;) {
    TClock::time_point Now = TClock::now();
    if (Now >= Deadline) return false;
    CheckWaitAbort();
    const TClock::time_point Until = WaitAbortSlice(Deadline);
    switch (FFileStream->LockRegionWaiting(First, Length, Until)) {
      case fwTaken:
        return true;
      case fwBusy:
        break;
      case fwElsewhere:
        Now = TClock::now();
        if (Now < Until) std::this_thread::sleep_for(std::min<TClock::duration>(Delay, Until - Now));
        Delay = std::min(Delay * 2, LastRetryDelay);
        // The last sleep ends at the deadline; one more try follows it.
        if (TClock::now() >= Deadline && FFileStream->LockRegion(First, Length)) return true;
        break;
    }
  }
}

bool TORVLockManager::UnlockFileRange(int64_t Offset, int64_t Range, bool Shared) {
  if (Exclusive()) return TProcessLocks::Instance().Release(FRangeLockFile, Offset, Offset + Range - 1, !Shared);
  return Shared ? FFileStream->UnlockRegion(Offset + GetSessionLockSlot() - 1, 1)
                : FFileStream->UnlockRegion(Offset, Range);
}

bool TORVLockManager::LockBytes(int64_t Offset, int64_t Range, int32_t WaitTimeout) {
  if (FileUnused()) return true;
  return LockFileRange(Offset, Range, false, std::max(WaitTimeout, 0));
}

bool TORVLockManager::UnlockBytes(int64_t Offset, int64_t Range) {
  if (FileUnused()) return true;
  return UnlockFileRange(Offset, Range, false);
}

bool TORVLockManager::LockObjectRange(TORVLockableConfigObject* Obj, TORVLockType LockType, int32_t WaitTimeout,
                                      bool Shared) {
  if (IsUnlockedFor(Obj)) return true;
  int64_t Offset = 0;
  int64_t Range = 0;
  RangeOf(Obj, LockType, Offset, Range);
  return LockFileRange(Offset, Range, Shared, TimeoutFor(Obj, LockType, WaitTimeout));
}

bool TORVLockManager::UnlockObjectRange(TORVLockableConfigObject* Obj, TORVLockType LockType, bool Shared) {
  if (IsUnlockedFor(Obj)) return true;
  int64_t Offset = 0;
  int64_t Range = 0;
  RangeOf(Obj, LockType, Offset, Range);
  return UnlockFileRange(Offset, Range, Shared);
}

bool TORVLockManager::ReadLock(TORVLockableConfigObject* Obj, TORVLockType LockType, int32_t WaitTimeout) {
  return LockObjectRange(Obj, LockType, WaitTimeout, true);
}

bool TORVLockManager::ReadUnlock(TORVLockableConfigObject* Obj, TORVLockType LockType) {
  return UnlockObjectRange(Obj, LockType, true);
}

bool TORVLockManager::WriteLock(TORVLockableConfigObject* Obj, TORVLockType LockType, int32_t WaitTimeout) {
  return LockObjectRange(Obj, LockType, WaitTimeout, false);
}

bool TORVLockManager::WriteUnlock(TORVLockableConfigObject* Obj, TORVLockType LockType) {
  return UnlockObjectRange(Obj, LockType, false);
}

void TORVLockManager::UnlockAfterFailure(TORVLockableConfigObject* ObjectToUnlock, TORVLockType UnlockType) {
  try {
    UnlockObject(ObjectToUnlock, UnlockType);
  } catch (const EORVBaseException&) {
    // The failure that led here is the one reported.
  }
}

bool TORVLockManager::LockObject(TORVLockableConfigObject* ObjectToLock, TORVLockType LockType,
                                 int32_t LockTimeout) {
  const TORVLockStates& State = ObjectToLock->GetLockState();
  const bool ReadOnly = ObjectToLock->GetReadOnly();
  const bool ExclusiveHeld = State.Contains(lsExclusiveLocked);
  switch (LockType) {
    case ltShared:
      if (State.Contains(lsSharedLocked)) return false;
      if (ExclusiveHeld || !ReadLock(ObjectToLock, LockType, LockTimeout)) RaiseLockError(ObjectToLock, LockType);
      break;
    case ltExclusive:
      if (ExclusiveHeld || State.Contains(lsSharedLocked) || !WriteLock(ObjectToLock, LockType, LockTimeout))
        RaiseLockError(ObjectToLock, LockType);
      break;
    case ltRead:
      if (ReadCovered(*ObjectToLock)) return false;
      if (!ReadLock(ObjectToLock, LockType, LockTimeout)) RaiseLockError(ObjectToLock, LockType);
      break;
    case ltWrite:
      if (ReadOnly || ExclusiveHeld || State.Contains(lsWriteLocked)) return false;
      // Writing is only ever part of a transaction; without one the caller
      // would go on to write unprotected.
      if (ObjectToLock->GetTransactionLockCount() < 1 || !WriteLock(ObjectToLock, LockType, LockTimeout))
        RaiseLockError(ObjectToLock, LockType);
      break;
    case ltTransaction:
      if (ReadOnly || ExclusiveHeld) return false;
      ObjectToLock->IncTransactionLockCount();
      if (State.Contains(lsTransactionLocked)) return false;
      {
        // A wait that its thread's hook ended raises instead of answering
        // False: the count goes back either way.
        bool Locked = false;
        try {
          Locked = WriteLock(ObjectToLock, LockType, LockTimeout);
        } catch (...) {
          ObjectToLock->DecTransactionLockCount();
          throw;
        }
        if (!Locked) {
          ObjectToLock->DecTransactionLockCount();
          RaiseLockError(ObjectToLock, LockType);
        }
      }
      break;
    case ltNone:
      return false;
  }
  ObjectToLock->Lock(LockType);
  return true;
}

void TORVLockManager::UnlockObject(TORVLockableConfigObject* ObjectToUnlock, TORVLockType UnlockType) {
  const TORVLockStates& State = ObjectToUnlock->GetLockState();
  const bool ReadOnly = ObjectToUnlock->GetReadOnly();
  const bool ExclusiveHeld = State.Contains(lsExclusiveLocked);
  switch (UnlockType) {
    case ltShared:
      if (!State.Contains(lsSharedLocked)) return;
      if (!ReadUnlock(ObjectToUnlock, UnlockType)) RaiseUnlockError(ObjectToUnlock, UnlockType);
      break;
    case ltExclusive:
      if (!ExclusiveHeld) return;
      if (!WriteUnlock(ObjectToUnlock, UnlockType)) RaiseUnlockError(ObjectToUnlock, UnlockType);
      break;
    case ltRead:
      if (ReadOnly || ExclusiveHeld || !State.Contains(lsReadLocked)) return;
      if (!ReadUnlock(ObjectToUnlock, UnlockType)) RaiseUnlockError(ObjectToUnlock, UnlockType);
      break;
    case ltWrite:
      if (ReadOnly || ExclusiveHeld || !State.Contains(lsWriteLocked)) return;
      if (!WriteUnlock(ObjectToUnlock, UnlockType)) RaiseUnlockError(ObjectToUnlock, UnlockType);
      break;
    case ltTransaction:
      if (ReadOnly || ExclusiveHeld) return;
      // Only the outermost release frees the range.
      if (State.Contains(lsTransactionLocked) && ObjectToUnlock->GetTransactionLockCount() == 1) {
        if (!WriteUnlock(ObjectToUnlock, UnlockType)) RaiseUnlockError(ObjectToUnlock, UnlockType);
        ObjectToUnlock->Unlock(UnlockType);
      }
      ObjectToUnlock->DecTransactionLockCount();
      return;
    case ltNone:
      return;
  }
  ObjectToUnlock->Unlock(UnlockType);
}

TORVObjectLock::TORVObjectLock(TORVLockManager& Manager, TORVLockableConfigObject* Obj, TORVLockType LockType,
                               int32_t LockTimeout)
    : FManager(Manager), FObject(Obj), FLockType(LockType) {
  FHeld = FManager.LockObject(FObject, FLockType, LockTimeout) || FLockType == ltTransaction;
}

TORVObjectLock::~TORVObjectLock() {
  if (!FHeld) return;
  try {
    Release();
  } catch (...) {
    // Leaving by an exception already: that one is reported.
  }
}

void TORVObjectLock::Release() {
  if (!FHeld) return;
  FHeld = false;
  FManager.UnlockObject(FObject, FLockType);
}

}  // namespace orv
