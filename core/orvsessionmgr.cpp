/*
 * Carries a session's events, progress reports and store-file copies. Progress calls go to
 * FProgress, whose reports come back through TORVSessionProgress to the session's own Do methods,
 * and those run the user's handlers. A handler's Continue flag is how it asks an operation to
 * stop. Store copies check for that between pieces, inside one shared frame that opens the store,
 * pairs StartProgress with EndProgress and closes the store on every path. The handlers can also
 * be put aside as a set while the debugger's handler runs.
 */
#include "core/orvsessionmgr.h"

#include <algorithm>
#include <utility>

#include "base/orverrors.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvguid.h"
#include "core/orvstoremgr.h"
#include "core/orvstream.h"

namespace orv {

namespace {

constexpr char16_t StoreWord[] = u"store";

// Details of the store stream error, filled with the file name.
constexpr char16_t StoreStreamReadMsg[] = u"Error reading from the file %s";
constexpr char16_t StoreStreamWriteMsg[] = u"Error writing to the file %s";
constexpr char16_t StoreReadStreamMsg[] = u"Error reading the file %s from the input stream";
constexpr char16_t StoreWriteStreamMsg[] = u"Error writing the file %s to the output stream";

// Status messages of a store-file copy.
constexpr char16_t CopyStartStatus[] = u"%s the file %s in the %s %s...";
// The verb is the last argument here but the first in CopyStartStatus, so the argument lists in
// CopyStoreFile differ in order.
constexpr char16_t CopyDoneStatus[] = u"The file %s in the %s %s was %s successfully";
constexpr char16_t CopyNotDoneStatus[] = u"The %s of the file %s in the %s %s did not complete";

// Trunc(Done / Total x 100) without a floating-point detour.
int32_t PercentOf(int64_t Done, int64_t Total) {
  // An empty file counts as done, which also keeps zero out of the division below.
  if (Total <= 0) return 100;
  // Capping Done at Total keeps the result at 100 or less. Multiplying comes first because the
  // division drops the fraction: 65536 of 150000 gives 6553600 / 150000 = 43, while dividing first
  // would give 0.
  return static_cast<int32_t>(std::min<int64_t>(Done, Total) * 100 / Total);
}

// Assigning nullptr empties a std::function, so the test made before each handler call then fails.
template <typename... THandlers>
void ClearHandlers(THandlers&... Handlers) {
  ((Handlers = nullptr), ...);
}

}  // namespace

// Reports the percentage last stored in the progress info, so a caller with a new value must store
// it there before it starts a check.
bool TORVSessionProgress::DoProgress() {
  return FSessionManager->DoProgress(GetProgressInfo()->GetPercentDone());
}

bool TORVSessionProgress::DoAbortCheck() { return FSessionManager->DoAbortCheck(); }

void TORVSessionProgress::DoStatus(const TORVString& Msg) { FSessionManager->DoStatusMessage(Msg); }

void TORVSessionProgress::DoLog(const TORVString& Msg) { FSessionManager->DoLogMessage(Msg); }

uint32_t TORVSessionProgress::GetTickCount() const { return FSessionManager->GetProgressTickCount(); }

TORVSessionManager::TORVSessionManager()
    : FUniqueID(GUIDAsString()),
      FDatabaseManagers(std::make_unique<TORVHandleObjects>(MaximumHandles, false)),
      FStoreManagers(std::make_unique<TORVHandleObjects>(MaximumHandles, false)),
      FCursors(std::make_unique<TORVHandleObjects>(MaximumHandles, false)),
      FStatementManagers(std::make_unique<TORVHandleObjects>(MaximumHandles, false)),
      FProcedureManagers(std::make_unique<TORVHandleObjects>(MaximumHandles, false)),
      FScriptManagers(std::make_unique<TORVHandleObjects>(MaximumHandles, false)) {
  // The derived session does not exist yet at this point, so nothing run from here may reach its
  // pure virtual methods, GetProgressTickCount among them.
  auto Progress = std::make_unique<TORVSessionProgress>(this);
  Progress->AfterConstruction();
  FProgress = std::move(Progress);
}

TORVSessionManager::~TORVSessionManager() {
  // What a database or store handed out goes before the database or store.
  FScriptManagers.reset();
  FProcedureManagers.reset();
  FStatementManagers.reset();
  FCursors.reset();
  FStoreManagers.reset();
  FDatabaseManagers.reset();
  // The session's progress and message methods use FProgress without a null test, so it outlives
  // the tables. Left to member destruction it would go before them, being declared later.
  FProgress.reset();
}

// Without a handler the result is false and all three arguments stay as the caller set them.
bool TORVSessionManager::DoLogin(TORVString& UserName, TORVString& Password, bool& Continue) {
  bool Handled = false;
  if (FOnLogin) FOnLogin(Handled, UserName, Password, Continue);
  return Handled;
}

bool TORVSessionManager::DoProgress(int32_t PercentDone) {
  bool Continue = true;
  // With no handler to run, the hook stays in FBeforeHandler, where DoAbortCheck can still take
  // it.
  if (!FOnProgress) return Continue;
  // The field is emptied before the hook is called, so a nested check made by the hook or by the
  // handler finds nullptr.
  if (void (*Before)() = std::exchange(FBeforeHandler, nullptr)) Before();
  FOnProgress(PercentDone, Continue);
  return Continue;
}

bool TORVSessionManager::DoAbortCheck() {
  bool Continue = true;
  if (!FOnAbortCheck) return Continue;
  if (void (*Before)() = std::exchange(FBeforeHandler, nullptr)) Before();
  FOnAbortCheck(Continue);
  return Continue;
}

void TORVSessionManager::DoStatusMessage(const TORVString& Msg) {
  if (FOnStatusMessage) FOnStatusMessage(Msg);
}

void TORVSessionManager::DoLogMessage(const TORVString& Msg) {
  if (FOnLogMessage) FOnLogMessage(Msg);
}

// The four methods below raise through this virtual one, so overriding it changes the error they
// give.
void TORVSessionManager::StoreStreamError(const TORVString& StoreName, const TORVString& Msg) {
  RaiseError(ORV_STORE_ERROR, {StoreWord, StoreName, Msg});
}

void TORVSessionManager::StoreStreamReadError(const TORVString& StoreName, const TORVString& FileName) {
  StoreStreamError(StoreName, FormatString(StoreStreamReadMsg, {FileName}));
}

void TORVSessionManager::StoreStreamWriteError(const TORVString& StoreName, const TORVString& FileName) {
  StoreStreamError(StoreName, FormatString(StoreStreamWriteMsg, {FileName}));
}

void TORVSessionManager::StoreReadStreamError(const TORVString& StoreName, const TORVString& FileName) {
  StoreStreamError(StoreName, FormatString(StoreReadStreamMsg, {FileName}));
}

void TORVSessionManager::StoreWriteStreamError(const TORVString& StoreName, const TORVString& FileName) {
  StoreStreamError(StoreName, FormatString(StoreWriteStreamMsg, {FileName}));
}

void TORVSessionManager::Open(const TORVString& SessionProcessName, const TORVString& SessionName,
                              const TORVString& SessionDescription) {
  FOpened = true;
  FProcessName = SessionProcessName;
  FName = SessionName;
  FDescription = SessionDescription;
}

void TORVSessionManager::Close() { FOpened = false; }

// The pointer must not be null. This base version leaves the caller's variable as it was.
void TORVSessionManager::CloseDatabase(TORVDatabaseManager*& DatabaseManagerToClose) {
  DatabaseManagerToClose->Close(false);
}

void TORVSessionManager::CloseStore(TORVStoreManager*& StoreManagerToClose) { StoreManagerToClose->Close(false); }

void TORVSessionManager::StartProgress() { FProgress->Start(); }

bool TORVSessionManager::CheckProgressInterval(int32_t PercentDone) {
  // Stored before the check, because DoProgress reads the percentage from here.
  FProgress->GetProgressInfo()->SetPercentDone(PercentDone);
  return FProgress->CheckInterval();
}

bool TORVSessionManager::CheckProgressInterval() { return FProgress->CheckInterval(); }

bool TORVSessionManager::CheckProgressInterval(int32_t PercentDone, void (*BeforeHandler)()) {
  // The hook runs once at most (DoProgress and DoAbortCheck take it): a
  // handler's own nested operations, whose checks come inside its steps,
  // never run it.
  const TORVScopeExit Restore([this, Saved = FBeforeHandler] { FBeforeHandler = Saved; });
  // Set only after Restore has saved the previous hook. If no handler runs in this check, or
  // something throws, the scope exit still removes this hook, so it cannot fire in a later,
  // unrelated check.
  FBeforeHandler = BeforeHandler;
  // Goes through the virtual overload, so a derived session's own check also runs with the hook in
  // place.
  return CheckProgressInterval(PercentDone);
}

bool TORVSessionManager::SetProgress(int32_t PercentDone) {
  FProgress->GetProgressInfo()->SetPercentDone(PercentDone);
  return FProgress->UpdateProgress();
}

void TORVSessionManager::EndProgress() { FProgress->Finish(); }

void TORVSessionManager::StatusMessage(const TORVString& Msg, bool UserStatus) { FProgress->Status(Msg, UserStatus); }

void TORVSessionManager::LogMessage(const TORVString& Msg) { FProgress->Log(Msg); }

// A new handler needs a line here and a place in both ClearHandlers lists, or it would keep firing
// during DebugNotification.
void TORVSessionManager::SwapEventHandlers() {
  std::swap(FOnLogin, FSaveOnLogin);
  std::swap(FOnProgress, FSaveOnProgress);
  std::swap(FOnAbortCheck, FSaveOnAbortCheck);
  std::swap(FOnStatusMessage, FSaveOnStatusMessage);
  std::swap(FOnLogMessage, FSaveOnLogMessage);
  std::swap(FOnDebugNotification, FSaveOnDebugNotification);
  std::swap(FOnDebugCompletion, FSaveOnDebugCompletion);
}

// There is one level of saving. A second call before RestoreEventHandlers would swap the saved
// handlers back into the live fields and then clear them.
void TORVSessionManager::SaveEventHandlers() {
  SwapEventHandlers();
  ClearHandlers(FOnLogin, FOnProgress, FOnAbortCheck, FOnStatusMessage, FOnLogMessage, FOnDebugNotification,
                FOnDebugCompletion);
}

// Handlers set since the save are swapped into the saved fields and dropped by the clearing.
void TORVSessionManager::RestoreEventHandlers() {
  SwapEventHandlers();
  ClearHandlers(FSaveOnLogin, FSaveOnProgress, FSaveOnAbortCheck, FSaveOnStatusMessage, FSaveOnLogMessage,
                FSaveOnDebugNotification, FSaveOnDebugCompletion);
}

void TORVSessionManager::DebugNotification(int32_t LineNumber, const std::exception* Exception,
                                           bool PauseOnException) {
  SaveEventHandlers();
  try {
    // Called from the saved copy, since FOnDebugNotification is empty by now.
    if (FSaveOnDebugNotification) FSaveOnDebugNotification(LineNumber, Exception, PauseOnException);
  } catch (...) {
    // Without this, a throwing handler would leave the session with no handlers at all.
    RestoreEventHandlers();
    throw;
  }
  RestoreEventHandlers();
}

void TORVSessionManager::DebugCompletion(bool Stopped) {
  if (FOnDebugCompletion) FOnDebugCompletion(Stopped);
}

void TORVSessionManager::SetRowLockProtocol(TORVRowLockProtocol Value) {
  // Setting the same value again does not call RowLockingChanged. On a real change the field is
  // written first, so an override reads the new value.
  if (Value == FRowLockProtocol) return;
  FRowLockProtocol = Value;
  RowLockingChanged();
}

void TORVSessionManager::SetRowLockRetries(int32_t Value) {
  if (Value == FRowLockRetries) return;
  FRowLockRetries = Value;
  RowLockingChanged();
}

void TORVSessionManager::SetRowLockWait(int32_t Value) {
  if (Value == FRowLockWait) return;
  FRowLockWait = Value;
  RowLockingChanged();
}

void TORVSessionManager::SetDetectRowChanges(bool Value) {
  if (Value == FDetectRowChanges) return;
  FDetectRowChanges = Value;
  RowLockingChanged();
}

template <typename TCopy>
void TORVSessionManager::CopyStoreFile(const TORVString& StoreName, const TORVString& FileName, TCopy Copy) {
  // Opened outside the try: if this raises, there is no store to close.
  TORVStoreManager* Store = OpenStore(StoreName, ltShared, false);
  try {
    StatusMessage(FormatString(CopyStartStatus, {u"Copying", FileName, StoreWord, StoreName}), false);
    // Formatted before the copy starts, so the failure path has its text ready.
    const TORVString NotDone = FormatString(CopyNotDoneStatus, {u"copy", FileName, StoreWord, StoreName});
    StartProgress();
    bool Completed = false;
    try {
      Completed = Copy(*Store);
    } catch (...) {
      // Each step has its own WhileUnwinding, so a failure in one neither skips the next nor
      // replaces the error being passed on.
      WhileUnwinding([this] { EndProgress(); });
      WhileUnwinding([&] { StatusMessage(NotDone, false); });
      throw;
    }
    EndProgress();
    StatusMessage(Completed ? FormatString(CopyDoneStatus, {FileName, StoreWord, StoreName, u"copied"}) : NotDone,
                  false);
  } catch (...) {
    WhileUnwinding([&] { CloseStore(Store); });
    throw;
  }
  // Outside the try, so a failure to close reaches the caller and is not followed by a second
  // close.
  CloseStore(Store);
}

void TORVSessionManager::SaveStoreFileToStream(const TORVString& StoreName, const TORVString& FileName,
                                               TORVStream& DestStream) {
  CopyStoreFile(StoreName, FileName, [&](TORVStoreManager& Store) {
    TORVMemoryStream Scratch(-1);
    Scratch.SetSize(StoreCopyBlockSize);
    // Placed before the try, so CancelReadFile is called only for a read that has begun.
    const int64_t Total = Store.BeginReadFile(FileName);
    int64_t Copied = 0;
    bool Continue = true;
    try {
      while (Continue && Copied < Total) {
        // One buffer serves every piece, so it is rewound here before filling and again below
        // before draining.
        Scratch.SetPosition(0);
        const int32_t Count = Store.ReadFile(Scratch, StoreCopyBlockSize);
        // Zero is an error too: Copied would not grow and the loop would not end.
        if (Count <= 0) StoreReadStreamError(StoreName, FileName);
        Copied += Count;
        // A file of 150000 bytes reports 43, 87 and 100. When the answer is to stop, the piece
        // already read is still written below, and the loop ends after it.
        Continue = CheckProgressInterval(PercentOf(Copied, Total));
        Scratch.SetPosition(0);
        if (DestStream.CopyFrom(Scratch, Count) < Count) StoreWriteStreamError(StoreName, FileName);
      }
    } catch (...) {
      WhileUnwinding([&] { Store.CancelReadFile(); });
      throw;
    }
    // A stopped copy ends its read in the normal way too; what was written stays in DestStream.
    Store.EndReadFile();
    return Continue;
  });
}

void TORVSessionManager::SaveStreamToStoreFile(const TORVString& StoreName, const TORVString& FileName,
                                               TORVStream& SourceStream) {
  CopyStoreFile(StoreName, FileName, [&](TORVStoreManager& Store) {
    TORVMemoryStream Scratch(-1);
    Scratch.SetSize(StoreCopyBlockSize);
    // Only the bytes after the current position count. At or past the end Total is 0, the loop is
    // skipped, and the write is begun and ended without data.
    const int64_t Total = std::max<int64_t>(SourceStream.GetSize() - SourceStream.GetPosition(), 0);
    int64_t Copied = 0;
    bool Continue = true;
    Store.BeginWriteFile(FileName);
    try {
      while (Continue && Copied < Total) {
        Scratch.SetPosition(0);
        // Bytes added to the source after Total was measured are not copied. For 150000 bytes the
        // last request is 150000 - 131072 = 18928.
        const int64_t Wanted = std::min<int64_t>(StoreCopyBlockSize, Total - Copied);
        const int32_t Count = static_cast<int32_t>(Scratch.CopyFrom(SourceStream, Wanted));
        // Also reached when the source runs out before the size it gave.
        if (Count <= 0) StoreReadStreamError(StoreName, FileName);
        Copied += Count;
        // A stop on the last piece counts as well: Continue is false although Copied equals Total,
        // so the write is cancelled.
        Continue = CheckProgressInterval(PercentOf(Copied, Total));
        Scratch.SetPosition(0);
        if (Store.WriteFile(Scratch, Count) < Count) StoreWriteStreamError(StoreName, FileName);
      }
    } catch (...) {
      WhileUnwinding([&] { Store.CancelWriteFile(); });
      throw;
    }
    // A copy the progress handler stopped is a part of the file; ending the
    // write would leave it in the store looking complete.
    if (Continue)
      Store.EndWriteFile();
    else
      Store.CancelWriteFile();
    // False raises no error; it only makes CopyStoreFile choose the status that the copy did not
    // complete.
    return Continue;
  });
}

}  // namespace orv
