/*
 * Runs the engine's file managers and its table of sessions. Open initialises the managers, and
 * Close frees the sessions before it resets them; small choice functions pick a manager by
 * setting, database name or store. Sessions enter the table in AfterConstruction and leave it in
 * BeforeDestruction. FEngineLock guards the table, while each session has a lock of its own: a
 * look-up tries that lock without waiting under the engine lock, then waits outside it and starts
 * over. A look-up may also set a cancel flag, which the session's progress and abort checks read.
 */
#include "storage/orvenginemgr.h"

#include <limits>

#include "base/orverrors.h"
#include "core/orvbuildversion.h"
#include "core/orvdatetime.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvstrings.h"
#include "core/orvthread.h"

namespace orv {

namespace {

constexpr int64_t LargestFileSize = std::numeric_limits<int64_t>::max();
// Row locks of shared files are byte-range locks above this offset.
constexpr int64_t SharedMaximumLockedFileSize = 128000000000;
constexpr int64_t BytesPerKilobyte = 1024;
constexpr int64_t BytesPerMegabyte = 1048576;

}  // namespace

// ---------------------------------------------------------------------------
// TORVEngineOSFileManager, TORVEngineBufferedOSFileManager

bool TORVEngineOSFileManager::GetExclusiveFileAccess() { return false; }
int64_t TORVEngineOSFileManager::GetMaximumLockedFileSize() { return SharedMaximumLockedFileSize; }
int64_t TORVEngineOSFileManager::GetMaximumFileSize() { return LargestFileSize; }

bool TORVEngineBufferedOSFileManager::GetExclusiveFileAccess() { return true; }
int64_t TORVEngineBufferedOSFileManager::GetMaximumLockedFileSize() { return LargestFileSize; }
int64_t TORVEngineBufferedOSFileManager::GetMaximumFileSize() { return LargestFileSize; }

// A null answer sends each of the getters below to the base class's value for the file.
const TORVBufferedFileIOSetting* TORVEngineBufferedOSFileManager::FindSetting(const TORVString& FileName) const {
  return FEngineManager->GetSettings().GetBufferedFileIOSettings().Find(FileName);
}

int32_t TORVEngineBufferedOSFileManager::GetFileBufferBlockSize(const TORVString& FileName) {
  const TORVBufferedFileIOSetting* Setting = FindSetting(FileName);
  // A size of zero or less counts as not set and falls back as well, whereas a found setting's
  // flush age and disk flush are taken as they stand.
  if (Setting == nullptr || Setting->GetFileBufferBlockSize() <= 0)
    return TORVBufferedOSFileManager::GetFileBufferBlockSize(FileName);
  // The setting is in kilobytes: 8 gives 8 x 1024 = 8192 bytes. The product is formed in 64 bits
  // and then cut, so 4194304 KB gives 2147483647 instead of wrapping to 0.
  const int64_t Bytes = Setting->GetFileBufferBlockSize() * BytesPerKilobyte;
  return static_cast<int32_t>(std::min<int64_t>(Bytes, std::numeric_limits<int32_t>::max()));
}

int64_t TORVEngineBufferedOSFileManager::GetMaximumFileBufferSize(const TORVString& FileName) {
  const TORVBufferedFileIOSetting* Setting = FindSetting(FileName);
  if (Setting == nullptr || Setting->GetMaximumFileBufferSize() <= 0)
    return TORVBufferedOSFileManager::GetMaximumFileBufferSize(FileName);
  // The setting is in megabytes: 64 gives 67108864 bytes. The result stays 64 bits wide, so it
  // needs no cut.
  return Setting->GetMaximumFileBufferSize() * BytesPerMegabyte;
}

int32_t TORVEngineBufferedOSFileManager::GetFileBufferFlushAge(const TORVString& FileName) {
  const TORVBufferedFileIOSetting* Setting = FindSetting(FileName);
  return Setting == nullptr ? TORVBufferedOSFileManager::GetFileBufferFlushAge(FileName)
                            : Setting->GetFileBufferFlushAge();
}

bool TORVEngineBufferedOSFileManager::GetFileBufferFlushDisk(const TORVString& FileName) {
  const TORVBufferedFileIOSetting* Setting = FindSetting(FileName);
  return Setting == nullptr ? TORVBufferedOSFileManager::GetFileBufferFlushDisk(FileName)
                            : Setting->GetFileBufferFlushDisk();
}

int32_t TORVEngineBufferedOSFileManager::GetFileBufferFlushInterval() {
  return FEngineManager->GetSettings().GetBufferedFileIOFlushInterval();
}

// ---------------------------------------------------------------------------
// TORVEngineManager

TORVEngineManager::TORVEngineManager()
    : FVersion(TORVCurrency::FromScaled(BuildEngineVersion)),
      FBuildNumber(BuildEngineBuildNumber),
      FCatalogVersion(TORVCurrency::FromScaled(BuildCatalogVersion)),
      FSettings(std::make_unique<TORVEngineManagerSettings>(this)),
      FMemoryDatabaseFileManager(std::make_unique<TORVMemoryFileManager>()),
      FMemoryFileManager(std::make_unique<TORVMemoryFileManager>()),
      FSessionManagers(std::make_unique<TORVHandleObjects>(MaximumSessions, true)),
      FTimeStamp(CurrentTimeStamp(false)),
      FLoggedStatements(std::make_unique<TORVLoggedStatements>()) {
  FLoggedStatements->SetMaxCount(128);
}

TORVEngineManager::~TORVEngineManager() {
  // An exception that left the destructor would end the process, so a failed Close is logged and
  // the teardown goes on.
  try {
    Close();
  } catch (...) {
    LogThreadError(ExceptionText(std::current_exception()));
  }
  // Sessions of an engine that was never opened are still registered.
  FreeSessionManagers();
  FLoggedStatements.reset();
  FSessionManagers.reset();
  FBufferedOSFileManager.reset();
  FOSFileManager.reset();
  FMemoryFileManager.reset();
  FMemoryDatabaseFileManager.reset();
  // The settings go last because the buffered file manager reads them through this engine.
  FSettings.reset();
}

// Must run before Open and before a disk file manager is asked for, since both pointers are set
// here and not in the constructor.
void TORVEngineManager::AfterConstruction() {
  FOSFileManager = CreateOSFileManager();
  FBufferedOSFileManager = CreateBufferedOSFileManager();
}

std::unique_ptr<TORVOSFileManager> TORVEngineManager::CreateOSFileManager() {
  return std::make_unique<TORVEngineOSFileManager>(this);
}

std::unique_ptr<TORVBufferedOSFileManager> TORVEngineManager::CreateBufferedOSFileManager() {
  return std::make_unique<TORVEngineBufferedOSFileManager>(this);
}

void TORVEngineManager::Open() {
  if (FOpened) return;
  try {
    InternalOpen();
  } catch (...) {
    // FOpened is still False, so Close would return at once; InternalClose is called directly to
    // undo the managers already initialised, and the original error is then raised again.
    WhileUnwinding([this] { InternalClose(); });
    throw;
  }
  FOpened = true;
}

void TORVEngineManager::Close() {
  if (!FOpened) return;
  try {
    InternalClose();
  } catch (...) {
    // The engine counts as closed even after a failure: another Close does nothing, and Open runs
    // the initialisation again.
    FOpened = false;
    throw;
  }
  FOpened = false;
}

void TORVEngineManager::InternalOpen() {
  FMemoryDatabaseFileManager->Initialize();
  FMemoryFileManager->Initialize();
  FOSFileManager->Initialize();
  // InternalClose asks the same setting to decide on the reset, so it must not change while the
  // engine is open.
  if (FSettings->GetBufferedFileIO()) FBufferedOSFileManager->Initialize();
}

void TORVEngineManager::InternalClose() {
  // Sessions go first, while the file managers they may still use are in working order.
  FreeSessionManagers();
  // Every manager is reset even when one fails, so that no in-memory file
  // outlives the close; the first failure is raised afterwards.
  std::exception_ptr Failure;
  auto ResetManager = [&Failure](TORVFileManager& Manager) {
    try {
      Manager.Reset();
    } catch (...) {
      if (!Failure) Failure = std::current_exception();
    }
  };
  if (FSettings->GetBufferedFileIO()) ResetManager(*FBufferedOSFileManager);
  ResetManager(*FOSFileManager);
  ResetManager(*FMemoryFileManager);
  ResetManager(*FMemoryDatabaseFileManager);
  if (Failure) std::rethrow_exception(Failure);
}

void TORVEngineManager::AddSessionManager(TORVEngineSessionManager* Value, bool AcquireLock) {
  TORVWriteLocked Guard(FEngineLock);
  FSessionManagers->AddObject(Value, false);
  // A fresh handle's lock is free unless a former holder kept it; trying
  // without waiting keeps the engine lock from ever waiting on a session.
  if (AcquireLock && !FSessionManagers->LockObject(Value, 0)) {
    // The session is taken out again before the error is raised, so a failed registration leaves
    // no entry behind. The handle is read while the session is still registered, for the message.
    const int32_t Handle = Value->GetHandle();
    FSessionManagers->RemoveObject(Value, false);
    SessionLockError(Handle);
  }
}

bool TORVEngineManager::RemoveSessionManager(TORVEngineSessionManager* Value, bool ReleaseLock) {
  TORVWriteLocked Guard(FEngineLock);
  return FSessionManagers->RemoveObject(Value, ReleaseLock);
}

bool TORVEngineManager::SessionManagerExists(int32_t Handle) {
  TORVReadLocked Guard(FEngineLock);
  return FSessionManagers->ObjectExists(Handle);
}

// A unique ID, when given, decides alone. Otherwise a process name asks for the process, session
// name and thread to agree. With neither given every session matches, so a session name or thread
// ID passed by itself is not looked at.
bool TORVEngineManager::IdentityMatches(TORVEngineSessionManager* Session, const TORVString& SessionUniqueID,
                                        const TORVString& SessionProcessName, const TORVString& SessionName,
                                        int32_t SessionThreadID) {
  if (!SessionUniqueID.empty()) return SameString(SessionUniqueID, Session->GetUniqueID());
  if (!SessionProcessName.empty())
    return SameString(SessionProcessName, Session->GetProcessName()) && SameString(SessionName, Session->GetName()) &&
           SessionThreadID == Session->GetThreadID();
  return true;
}

void TORVEngineManager::WaitForSessionRelease(TORVReadWriteLock* Lock, uint32_t Seen, int32_t Handle,
                                              uint32_t StartTicks, uint32_t WaitTimeout) {
  // StartTicks is taken once per look-up, so repeated waits share one allowance: with a timeout of
  // 5000 and 1200 gone, this wait gets at most 3800. A timeout of 0 raises the error at once.
  const uint32_t Elapsed = TORVEnvironment::CalcElapsedTime(StartTicks, Environment().GetTickCount());
  if (Elapsed >= WaitTimeout) SessionLockError(Handle);
  // An infinite timeout is passed on whole, since subtracting the elapsed time would make it a
  // finite one.
  Lock->WaitForWriteRelease(Seen, WaitTimeout == ORVInfiniteWait ? ORVInfiniteWait : WaitTimeout - Elapsed);
}

// False means that the handle is unknown or that the session, once locked, has another identity;
// running out of time raises an error instead. With AcquireLock the session comes back locked and
// the caller must unlock it. Without it, neither the lock nor the identity is looked at.
bool TORVEngineManager::FindSessionManager(int32_t Handle, TORVEngineSessionManager*& SessionManager,
                                           bool AcquireLock, uint32_t WaitTimeout, bool CancelSessionProgress,
                                           const TORVString& SessionUniqueID, const TORVString& SessionProcessName,
                                           const TORVString& SessionName, int32_t SessionThreadID) {
  SessionManager = nullptr;
  const uint32_t StartTicks = Environment().GetTickCount();
  // Counted from the first cancel until the look-up ends, so that the
  // holder's next request keeps the cancel (DropProgressCancel).
  bool Cancelling = false;
  // Runs on every way out, the timeout error included, so a count raised by this look-up cannot
  // stay behind and keep later cancels alive.
  const TORVScopeExit EndCancelling([this, &Cancelling, Handle] {
    if (Cancelling) FCancellingLookups[static_cast<size_t>(Handle)].fetch_sub(1);
  });
  auto Cancel = [&](TORVEngineSessionManager* Session) {
    // The identity is tested before the cancel, so a busy session under this handle with another
    // unique ID keeps running.
    if (!CancelSessionProgress ||
        !IdentityMatches(Session, SessionUniqueID, SessionProcessName, SessionName, SessionThreadID))
      return;
    // The exchange lets a look-up count once however often the loop comes round. The count goes up
    // before the flag is set, so a holder that then starts or ends its progress finds the waiter
    // and leaves the flag alone.
    if (!std::exchange(Cancelling, true)) FCancellingLookups[static_cast<size_t>(Handle)].fetch_add(1);
    Session->CancelProgress();
  };
  for (;;) {
    TORVReadWriteLock* SessionLock = nullptr;
    uint32_t Seen = 0;
    {
      TORVReadLocked Guard(FEngineLock);
      // The session is looked up afresh in each round, because it may have been removed while this
      // thread waited without the engine lock.
      auto* Session = static_cast<TORVEngineSessionManager*>(FSessionManagers->FindObject(Handle));
      if (Session == nullptr) return false;
      if (!AcquireLock) {
        SessionManager = Session;
        return true;
      }
      SessionLock = FSessionManagers->GetObjectLock(Session);
      // Read before the try: a release that comes just after a failed try then moves the count
      // past Seen, and the wait does not miss it.
      Seen = SessionLock->GetWriteReleases();
      if (SessionLock->EnterWrite(0)) {
        if (!Session->GetInProgressUpdate()) {
          if (!IdentityMatches(Session, SessionUniqueID, SessionProcessName, SessionName, SessionThreadID)) {
            // The caller gets no session on this path, so the lock just taken has to be given back
            // here.
            SessionLock->LeaveWrite();
            return false;
          }
          SessionManager = Session;
          return true;
        }
        // Its serving thread only lent the lock out while reporting
        // progress; the session is not free, and its request must still
        // learn of the cancel, else a look-up for a client that is gone
        // waits out its whole time while the request runs on. The wait is
        // for the release after this look-up's own.
        Cancel(Session);
        // With a count of 7 here, the LeaveWrite below makes it 8, and so Seen is 8. Were it left
        // at 7, the look-up would wake on its own release and spin until its time ran out.
        Seen = SessionLock->GetWriteReleases() + 1;
        SessionLock->LeaveWrite();
      } else {
        Cancel(Session);
      }
    }
    // Outside the engine's lock, which the holder may need to let go.
    WaitForSessionRelease(SessionLock, Seen, Handle, StartTicks, WaitTimeout);
  }
}

bool TORVEngineManager::NextSessionManager(int32_t& Handle, TORVEngineSessionManager*& SessionManager,
                                           int32_t CurHandle, bool AcquireLock, uint32_t WaitTimeout) {
  SessionManager = nullptr;
  const uint32_t StartTicks = Environment().GetTickCount();
  for (;;) {
    // Handle moves on only when a session is skipped or returned. After a wait the scan therefore
    // resumes from the same place, and passes to a later session if the awaited one has gone.
    int32_t Next = Handle;
    TORVReadWriteLock* SessionLock = nullptr;
    uint32_t Seen = 0;
    {
      TORVReadLocked Guard(FEngineLock);
      TORVHandleObject* Found = nullptr;
      if (!FSessionManagers->NextObject(Next, Found)) return false;
      auto* Session = static_cast<TORVEngineSessionManager*>(Found);
      if (!Session->IncludeInScans()) {
        Handle = Next;
        // Leaving the block drops the engine lock, so a long run of skipped sessions does not keep
        // writers out for its whole length.
        continue;
      }
      // The session numbered CurHandle is returned without its lock being tried, so the caller
      // must not unlock it on account of this call.
      if (AcquireLock && Next != CurHandle) {
        SessionLock = FSessionManagers->GetObjectLock(Session);
        Seen = SessionLock->GetWriteReleases();
      }
      if (SessionLock == nullptr || SessionLock->EnterWrite(0)) {
        Handle = Next;
        SessionManager = Session;
        return true;
      }
    }
    // The timeout covers the whole call, not each session: time spent waiting for one is gone for
    // the next. The error names the session that was being waited for.
    WaitForSessionRelease(SessionLock, Seen, Next, StartTicks, WaitTimeout);
  }
}

void TORVEngineManager::FreeSessionManagers() {
  for (;;) {
    TORVEngineSessionManager* Session = nullptr;
    {
      TORVWriteLocked Guard(FEngineLock);
      // Each round starts again from 0, since the session found before has left the table; the
      // loop ends when the table is empty.
      int32_t Handle = 0;
      TORVHandleObject* Found = nullptr;
      if (!FSessionManagers->NextObject(Handle, Found)) return;
      Session = static_cast<TORVEngineSessionManager*>(Found);
      FSessionManagers->RemoveObject(Session, Session->GetReleaseLockOnFree());
    }
    // Freed after the guard is gone, because a session's teardown can call RemoveSessionManager,
    // which takes the engine lock itself.
    FreeSessionManager(Session);
  }
}

void TORVEngineManager::LockSessionManager(TORVEngineSessionManager* Value, uint32_t WaitTimeout) {
  // Waits without the engine lock, so look-ups of other sessions go on meanwhile. A timeout raises
  // an error here, where TryLockSessionManager answers False.
  if (!FSessionManagers->LockObject(Value, WaitTimeout)) SessionLockError(Value->GetHandle());
}

bool TORVEngineManager::TryLockSessionManager(TORVEngineSessionManager* Value, uint32_t WaitTimeout) {
  return FSessionManagers->LockObject(Value, WaitTimeout);
}

void TORVEngineManager::UnlockSessionManager(TORVEngineSessionManager* Value) {
  FSessionManagers->UnlockObject(Value);
}

void TORVEngineManager::SessionLockError(int32_t Handle) {
  RaiseError(ORV_SESSION_LOCK_ERROR, {IntToString(Handle)});
}

TORVFileManager* TORVEngineManager::DiskFileManager() const {
  // The same condition under which InternalOpen initialises the buffered manager, so it is not
  // handed out while buffering is off.
  if (FSettings->GetBufferedFileIO()) return FBufferedOSFileManager.get();
  return FOSFileManager.get();
}

TORVFileManager* TORVEngineManager::GetConfigFileManager(bool InMemory) {
  return InMemory ? FMemoryFileManager.get() : DiskFileManager();
}

TORVFileManager* TORVEngineManager::GetFileManagerForDatabase(bool InMemory, const TORVString& DatabaseName) {
  // Tested first, so a database flagged as in memory goes to this manager whatever its name. The
  // two names below stay in memory even without the flag.
  if (InMemory) return FMemoryDatabaseFileManager.get();
  if (SameString(DatabaseName, ConfigurationDatabaseName) || SameString(DatabaseName, CursorCacheDatabaseName))
    return FMemoryFileManager.get();
  return DiskFileManager();
}

// Stores use the unbuffered manager even when buffered file access is switched on.
TORVFileManager* TORVEngineManager::GetFileManagerForStore(const TORVStore* /*Store*/) { return FOSFileManager.get(); }

void TORVEngineManager::GetAllBufferedFileIOStatistics(TORVIOStatisticsArray& Statistics) {
  // With buffering off, the figures come from the unbuffered manager.
  DiskFileManager()->GetAllFileIOStatistics(Statistics);
}

void TORVEngineManager::GetBufferedFileIOStatistics(const TORVString& Mask, TORVIOStatistics& Statistics) {
  DiskFileManager()->GetFileIOStatistics(Mask, Statistics);
}

void TORVEngineManager::SetTimeStamp(int64_t Value) {
  std::lock_guard<TORVCriticalSection> Guard(FTimeStampSection);
  // An older value is ignored, so the stamp never moves back and GetNextTimeStamp stays above
  // every value taken in here.
  if (Value > FTimeStamp) FTimeStamp = Value;
}

int64_t TORVEngineManager::GetNextTimeStamp() {
  std::lock_guard<TORVCriticalSection> Guard(FTimeStampSection);
  const int64_t Now = CurrentTimeStamp(false);
  // Answers rise strictly even when the clock stands still or is set back: with 1000 stored, a
  // clock at 1000 or 990 gives 1001, and a clock at 1500 gives 1500.
  FTimeStamp = Now > FTimeStamp ? Now : FTimeStamp + 1;
  return FTimeStamp;
}

// Jobs have no effect at this level: enabling and disabling do nothing, and the queries report a
// disabled job with no next run.
void TORVEngineManager::EnableJob(const TORVString& /*JobName*/) {}
void TORVEngineManager::EnableJobs() {}
void TORVEngineManager::DisableJob(const TORVString& /*JobName*/) {}
void TORVEngineManager::DisableJobs() {}
bool TORVEngineManager::JobEnabled(const TORVString& /*JobName*/) { return false; }
int64_t TORVEngineManager::JobNextRun(const TORVString& /*JobName*/) { return 0; }

// ---------------------------------------------------------------------------
// TORVEngineSessionManager

TORVEngineSessionManager::TORVEngineSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock)
    : FEngineManager(EngineManagerToUse), FAcquireLock(AcquireLock) {}

TORVEngineSessionManager::~TORVEngineSessionManager() {
  // For owners that delete without BeforeDestruction; unregistering twice
  // does nothing.
  BeforeDestruction();
}

// Another thread can find the session as soon as it is in the table, so it is registered only once
// it is fully constructed.
void TORVEngineSessionManager::AfterConstruction() { FEngineManager->AddSessionManager(this, FAcquireLock); }

void TORVEngineSessionManager::BeforeDestruction() {
  // A handle of 0 marks a session that is not in the table, which makes the destructor's repeated
  // call harmless after an earlier removal.
  if (GetHandle() != 0) FEngineManager->RemoveSessionManager(this, FReleaseLockOnFree);
}

void TORVEngineSessionManager::Lock(uint32_t WaitTimeout) { FEngineManager->LockSessionManager(this, WaitTimeout); }

bool TORVEngineSessionManager::TryLock(uint32_t WaitTimeout) {
  return FEngineManager->TryLockSessionManager(this, WaitTimeout);
}

void TORVEngineSessionManager::Unlock() { FEngineManager->UnlockSessionManager(this); }

bool TORVEngineSessionManager::DoProgress(int32_t PercentDone) {
  // A cancel overrules the base class, and False tells the running work to stop.
  if (FProgressAborted) return false;
  return TORVSessionManager::DoProgress(PercentDone);
}

bool TORVEngineSessionManager::DoAbortCheck() {
  if (FProgressAborted) return false;
  return TORVSessionManager::DoAbortCheck();
}

void TORVEngineSessionManager::StartProgress() {
  // Tested before the base class starts, so only the outermost start drops a leftover cancel; a
  // nested one must not wipe a cancel meant for the whole request.
  if (GetProgress().GetUseCount() == 0) DropProgressCancel();
  TORVSessionManager::StartProgress();
}

void TORVEngineSessionManager::EndProgress() {
  TORVSessionManager::EndProgress();
  // Tested after the base class has ended its part, so the cancel lasts until the outermost
  // progress is over.
  if (GetProgress().GetUseCount() == 0) DropProgressCancel();
}

void TORVEngineSessionManager::DropProgressCancel() {
  // While a cancelling look-up still waits for this handle the flag stays set, so the session's
  // next request stops at its first check too and the lock comes free.
  if (!FEngineManager->CancellingLookupWaits(GetHandle())) FProgressAborted = false;
}

// Called from the thread that looks the session up, not the one serving it; the work stops at its
// next progress or abort check, not at once.
void TORVEngineSessionManager::CancelProgress() { FProgressAborted = true; }

int32_t TORVEngineSessionManager::GetThreadID() { return 0; }

// With False, NextSessionManager passes over the session, though FindSessionManager still finds it
// by handle.
bool TORVEngineSessionManager::IncludeInScans() { return false; }

bool TORVEngineSessionManager::GetServerSessionState(TORVServerSessionState&) { return false; }

}  // namespace orv
