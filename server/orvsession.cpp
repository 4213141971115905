/*
 * Connects a component to the database engine and keeps the list of database components that use
 * it. Settings live in fields and are pushed into a session manager, FHandle, when InternalConnect
 * makes one; a null FHandle means the session is closed, and many setters refuse a change while it
 * is open. FDatabaseSection guards the list of databases, and OpenDatabase and CloseDatabase count
 * their uses. Catch blocks around engine calls hand failures to RaiseComponentError.
 * InternalDisconnect lets the databases go before it logs out and frees the manager.
 */
#include "server/orvsession.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>

#include "core/orvdatetime.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvsessionmgr.h"
#include "net/orvcommsmgr.h"
#include "net/orvmixedsessionmgr.h"
#include "net/orvremotesession.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvdatabase.h"
#include "server/orvdberror.h"
#include "server/orvdbdataset.h"
#include "server/orvengine.h"
#include "server/orvengineinstance.h"
#include "server/orvnamelist.h"
#include "server/orvparamconv.h"
#include "server/orvstreamwrapper.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv {

namespace {

// Secrets compare case-sensitively with trailing blanks ignored.
bool SameSecret(const TORVString& A, const TORVString& B) {
  // An all-blank secret trims to the empty view and so equals an empty one. The views point into A
  // and B, which live through the comparison.
  auto Trimmed = [](const TORVString& S) {
    std::size_t End = S.size();
    while (End > 0 && S[End - 1] == u' ') --End;
    return std::u16string_view(S).substr(0, End);
  };
  return Trimmed(A) == Trimmed(B);
}

}  // namespace

// The settings start as a copy of the engine's, taken once here, so a later change in the engine
// does not alter the fields of a session already made. The sibling check comes first, so a session
// that may not join its owner fails before anything is copied.
TORVSession::TORVSession(TComponent* AOwner) : TORVSessionComponent(AOwner) {
  ValidateAutoSession(AOwner, false);
  const TORVEngine& E = Engine();
  FCharacterSet = E.GetCharacterSet();
  FLocalSignature = E.GetSignature();
  FLocalEncryptionPassword = E.GetEncryptionPassword();
  FLocalConfigMemory = E.GetConfigMemory();
  FLocalConfigPath = E.GetConfigPath();
  FLocalConfigName = E.GetConfigName();
  FLocalConfigExtension = E.GetConfigExtension();
  FLocalLockExtension = E.GetLockExtension();
  FLocalLogExtension = E.GetLogExtension();
  FLocalMaxLogFileSize = E.GetMaxLogFileSize();
  FLocalLogCategories = E.GetLogCategories();
  FLocalCatalogName = E.GetCatalogName();
  FLocalCatalogExtension = E.GetCatalogExtension();
  FLocalBackupExtension = E.GetBackupExtension();
  FLocalUpdateExtension = E.GetUpdateExtension();
  FLocalTableExtension = E.GetTableExtension();
  FLocalTableIndexExtension = E.GetTableIndexExtension();
  FLocalTableBlobExtension = E.GetTableBlobExtension();
  FLocalTablePublishExtension = E.GetTablePublishExtension();
  FLocalTempTablesPath = E.GetTempTablesPathSetting();
  FLocalShowUserPasswords = E.GetShowUserPasswords();
  FLocalShowDatabaseCatalogInfo = E.GetShowDatabaseCatalogInfo();
  FLocalCacheModules = E.GetCacheModules();
  FRemoteSignature = E.GetSignature();
  FRemoteEncryptionPassword = E.GetEncryptionPassword();
}

// BeforeDestruction returns at once for a session already marked csDestroying, so the clean-up is
// done here just for one that is destroyed without that step having run.
TORVSession::~TORVSession() { TORVSession::BeforeDestruction(); }

// Disconnects, lets go of the databases, gives the session number back and then runs the base
// step. A disconnect that failed may have stopped before the last database was closed, so
// RemoveAllDatabases goes over what is left.
void TORVSession::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  try {
    SetConnected(false);
  } catch (...) {
    // Freeing cannot report; the databases are let go below all the same.
  }
  RemoveAllDatabases();
  if (FAutoSessionName) {
    GetEngineInstance()->PutSessionNumber(FSessionNumber);
    FAutoSessionName = false;
  }
  TORVSessionComponent::BeforeDestruction();
}

void TORVSession::RemoveAllDatabases() {
  // Temporary databases are the session's own; others only forget it.
  std::vector<TORVDatabase*> Databases;
  {
    // Works on a copy, so the lock is not held while a database closes or is freed, and entries
    // that leave FDatabases meanwhile do not disturb the loop.
    std::lock_guard Lock(FDatabaseSection);
    Databases = FDatabases;
  }
  for (auto It = Databases.rbegin(); It != Databases.rend(); ++It) {
    if ((*It)->GetTemporary() && (*It)->GetOwner() == this) continue;  // freed as an owned component
    if ((*It)->GetTemporary()) {
      (*It)->Free();
    } else {
      try {
        (*It)->Close();
      } catch (...) {
        // Freeing cannot report.
      }
    }
  }
}

// Acts on the Connected value that SetConnected only noted during loading. The databases and
// datasets beside the session get its automatic name first, so they carry it by the time it
// connects.
void TORVSession::Loaded() {
  TORVSessionComponent::Loaded();
  if (FAutoSessionName) SetSessionNames();
  if (FStreamedConnected) SetConnected(true);
  FStreamedConnected = false;
}

// The automatic session name contains the component's name, so a rename has to build it anew,
// which SetSessionName allows only while the session is closed.
void TORVSession::SetName(const TORVString& Value) {
  TORVSessionComponent::SetName(Value);
  if (FAutoSessionName) UpdateAutoSessionName();
}

TORVString TORVSession::GetEngineVersion() const { return Engine().GetEngineVersion(); }

void TORVSession::CheckActive() const {
  if (FHandle == nullptr) DatabaseError(ORV_SESSION_CLOSED_MSG);
}

void TORVSession::CheckInactive() const {
  if (FHandle != nullptr) DatabaseError(ORV_SESSION_OPEN_MSG);
}

// --- connecting ---

void TORVSession::SetConnected(bool Value) {
  // While properties are still being loaded, the settings a connect needs may not have been read
  // yet, so the wish is stored and Loaded carries it out.
  if (GetComponentState().Contains(csLoading)) {
    FStreamedConnected = Value;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    InternalConnect();
  } else {
    InternalDisconnect();
  }
}

// Connects on first use, so asking for the handle can raise or lead to a login; GetCurrentUser, by
// contrast, gives an empty name for a closed session.
TORVSessionManager* TORVSession::GetHandle() {
  if (FHandle == nullptr) SetConnected(true);
  return FHandle;
}

TORVString TORVSession::GetCurrentUser() { return FHandle == nullptr ? TORVString() : FHandle->GetCurrentUserName(); }

// Makes the manager, pushes the settings, opens it and logs in. The inner try passes engine errors
// to RaiseComponentError; the outer one undoes a half-made connection after any failure, one from
// the after-connect handler included, and rethrows. The checks before both blocks raise while
// there is no manager to undo.
void TORVSession::InternalConnect() {
  TORVEngine& E = Engine();
  if (E.GetEngineType() == etServer && FSessionType == stRemote) DatabaseError(ORV_REMOTE_WITH_SERVER_MSG);
  E.SetActive(true);
  // The handler runs while FHandle is still null, so it can change settings that an open session
  // refuses. It can even supply a missing session name, as the name is checked only afterwards.
  DoBeforeConnect();
  if (GetSessionName().empty()) DatabaseError(ORV_SESSION_NAME_MISSING_MSG);
  try {
    try {
      TORVLocalSessionManager* Local = nullptr;
      TORVRemoteSessionManager* RemoteManager = nullptr;
      if (FSessionType == stRemote) {
        RemoteManager = CreateSessionManager<TORVRemoteSessionManager>(&E.GetHandle(), false);
        FHandle = RemoteManager;
      } else {
        Local = CreateSessionManager<TORVMixedSessionManager>(&E.GetHandle(), false, true);
        FHandle = Local;
      }
      FHandle->SetKeepTablesOpen(FKeepTablesOpen);
      // The cast pairs the two enums by value, so a member added or moved in one must be matched
      // in the other.
      FHandle->SetRowLockProtocol(static_cast<TORVRowLockProtocol>(FRecordLockProtocol));
      FHandle->SetRowLockRetries(FRecordLockRetryCount);
      FHandle->SetRowLockWait(FRecordLockWaitTime);
      FHandle->SetDetectRowChanges(FRecordChangeDetection);
      FHandle->SetFlushWrites(FForceBufferFlush);
      FHandle->SetProgressInterval(static_cast<uint32_t>(FProgressTimeInterval));
      FHandle->SetStatementCacheSize(FSQLStmtCacheSize);
      FHandle->SetProcedureCacheSize(FFuncProcCacheSize);
      // With the engine's switch off, the local settings, character set included, stay in their
      // fields and are not handed to the manager.
      if (Local != nullptr && E.GetUseLocalSessionEngineSettings()) PushLocalSettings(*Local);
      if (RemoteManager != nullptr) PushRemoteSettings(*RemoteManager);
      const TORVEnvironment& Env = Environment();
      // The first text identifies the client by computer and process: computer PC1 and process
      // 4120 give PC1:4120.
      FHandle->Open(Env.GetComputerName() + u":" + IntToString(Env.GetProcessID()), GetSessionName(),
                    GetSessionDescription());
      // The hook has to be in place before Login, because that is the call during which the
      // manager may need to ask for a user and password.
      FHandle->SetOnLogin([this](bool& Handled, TORVString& UserName, TORVString& Password, bool& Continue) {
        DoHandledLogin(Handled, UserName, Password, Continue);
      });
      FHandle->Login(FLoginUser, FLoginPassword);
    } catch (...) {
      // It is handed no error, so it has to be called inside the handler, while the exception is
      // current.
      RaiseComponentError();
    }
    DoAfterConnect();
  } catch (...) {
    // Goes through the normal disconnect, so databases opened meanwhile are closed and the
    // disconnect events fire even though the session had not finished connecting.
    try {
      InternalDisconnect();
    } catch (...) {
      // The connect's own error is the one to report.
    }
    if (FHandle != nullptr) {
      // A disconnect that failed leaves the manager; a failed connect must not.
      auto* Engine = static_cast<TORVEngineSessionManager*>(FHandle);
      // Cleared before the manager is freed, so that a failure while freeing cannot leave FHandle
      // pointing at it.
      FHandle = nullptr;
      FreeSessionManager(Engine);
    }
    throw;
  }
}

void TORVSession::PushLocalSettings(TORVLocalSessionManager& Manager) {
  TORVEngineManagerSettings& S = Manager.GetSettings();
  S.SetCharacterSet(FCharacterSet == csAnsi ? CharacterSetAnsi : CharacterSetUnicode);
  S.SetSignature(FLocalSignature);
  S.SetEncryptionPassword(FLocalEncryptionPassword);
  // The local password serves twice, for the engine's encryption and for communication. A remote
  // session sets the communication password alone, from its own field.
  S.SetCommsEncryptionPassword(FLocalEncryptionPassword);
  S.SetConfigMemory(FLocalConfigMemory);
  S.SetConfigPath(FLocalConfigPath);
  S.SetConfigName(FLocalConfigName);
  S.SetConfigExtension(FLocalConfigExtension);
  S.SetLockExtension(FLocalLockExtension);
  S.SetLogExtension(FLocalLogExtension);
  S.SetMaximumLogFileSize(FLocalMaxLogFileSize);
  S.SetLogCategories(LogCategoryBits(FLocalLogCategories));
  S.SetCatalogName(FLocalCatalogName);
  S.SetCatalogExtension(FLocalCatalogExtension);
  S.SetBackupExtension(FLocalBackupExtension);
  S.SetUpdateExtension(FLocalUpdateExtension);
  S.SetRowExtension(FLocalTableExtension);
  S.SetIndexExtension(FLocalTableIndexExtension);
  S.SetBlobExtension(FLocalTableBlobExtension);
  S.SetPublishExtension(FLocalTablePublishExtension);
  S.SetTempTablesPath(FLocalTempTablesPath);
  S.SetShowPasswords(FLocalShowUserPasswords);
  S.SetShowCatalogInfo(FLocalShowDatabaseCatalogInfo);
  S.SetCacheModuleLibraries(FLocalCacheModules);
}

void TORVSession::PushRemoteSettings(TORVRemoteSessionManager& Manager) {
  TORVEngineManagerSettings& S = Manager.GetSettings();
  S.SetCharacterSet(FCharacterSet == csAnsi ? CharacterSetAnsi : CharacterSetUnicode);
  Manager.SetCompression(FRemoteCompression);
  S.SetSignature(FRemoteSignature);
  Manager.SetEncrypted(FRemoteEncryption);
  S.SetCommsEncryptionPassword(FRemoteEncryptionPassword);
  Manager.SetHost(FRemoteHost);
  Manager.SetAddress(FRemoteAddress);
  Manager.SetPort(FRemotePort);
  Manager.SetService(FRemoteService);
  Manager.SetTracing(FRemoteTrace);
  Manager.SetConnectionTimeout(FRemoteConnectionTimeout);
  Manager.SetPing(FRemotePing);
  Manager.SetPingInterval(FRemotePingInterval);
  Manager.SetTimeout(FRemoteTimeout);
  // This callback and those after it capture the session's pointer, so the manager must not
  // outlive the session.
  Manager.SetOnSendProgress([this](int32_t NumBytes, int32_t Percent) { DoRemoteSendProgress(NumBytes, Percent); });
  Manager.SetOnReceiveProgress(
      [this](int32_t NumBytes, int32_t Percent) { DoRemoteReceiveProgress(NumBytes, Percent); });
  Manager.SetOnTrace([this](TORVCommsTrace& Trace) { DoRemoteTrace(Trace); });
  Manager.SetOnTimeout([this](bool& StayConnected) { DoRemoteTimeout(StayConnected); });
  Manager.SetOnReconnect([this](bool& Handled, bool& Continue, bool& StopAsking) {
    DoHandledRemoteReconnect(Handled, Continue, StopAsking);
  });
}

// Gives null for a closed session as well as for a local one, since a dynamic_cast of null is
// null. Callers use this one test to leave out work that needs a remote manager.
TORVRemoteSessionManager* TORVSession::Remote() const { return dynamic_cast<TORVRemoteSessionManager*>(FHandle); }

int32_t TORVSession::GetCurrentRemoteID() const {
  TORVRemoteSessionManager* Manager = Remote();
  return Manager != nullptr ? Manager->GetServerHandle() : 0;
}

// Answers a request for credentials: the session's own login handler comes first, then the
// registered dialog. With neither, Handled goes back false and the user name and password are left
// as they came.
void TORVSession::DoHandledLogin(bool& Handled, TORVString& UserName, TORVString& Password, bool& Continue) {
  if (FOnLogin) {
    Handled = true;
    FOnLogin(this, UserName, Password, Continue);
    return;
  }
  const TRemoteLoginDialogProc& Dialog = GetRemoteLoginDialogProc();
  if (!Dialog) {
    Handled = false;
    return;
  }
  Handled = true;
  // The dialog edits copies, so one that raises leaves the caller's values as they were. When it
  // returns false, the edited values are still written back, together with Continue as false.
  TORVString User = UserName;
  TORVString Pass = Password;
  Continue = Dialog(User, Pass);
  UserName = User;
  Password = Pass;
}

// Lets go of the databases while the manager is still open, then logs out, closes and frees it.
// InternalConnect calls this after a failure too, so FHandle may be null here.
void TORVSession::InternalDisconnect() {
  DoBeforeDisconnect();
  {
    std::lock_guard Lock(FDatabaseSection);
    // Freeing or closing one database may shrink the list, hence the walk from the end and the
    // second look at the size. With three entries, if freeing the third also removes the second,
    // the size is 1, position 2 is skipped and position 1 is handled next.
    for (std::size_t I = FDatabases.size(); I > 0; --I) {
      if (I > FDatabases.size()) continue;
      TORVDatabase* Database = FDatabases[I - 1];
      if (Database->GetTemporary()) {
        Database->Free();
      } else {
        Database->Close();
      }
    }
  }
  if (FHandle != nullptr) {
    try {
      // FHandle is cleared only once both steps have succeeded. If either raises, the manager is
      // kept and the session still counts as open.
      FHandle->Logout();
      FHandle->Close();
      auto* Engine = static_cast<TORVEngineSessionManager*>(FHandle);
      FHandle = nullptr;
      FreeSessionManager(Engine);
    } catch (const EORVAbortException&) {
      // Swallowed by the rule; the session manager stays.
    } catch (...) {
      RaiseComponentError();
    }
  }
  // Reached also after a swallowed abort and when there was no manager at all, but skipped when an
  // error is raised above. A handler cannot take the event alone as proof that a manager was
  // freed.
  DoAfterDisconnect();
}

// --- events ---

void TORVSession::DoBeforeConnect() {
  if (FBeforeConnect) FBeforeConnect(this);
}
void TORVSession::DoAfterConnect() {
  if (FAfterConnect) FAfterConnect(this);
}
void TORVSession::DoBeforeDisconnect() {
  if (FBeforeDisconnect) FBeforeDisconnect(this);
}
void TORVSession::DoAfterDisconnect() {
  if (FAfterDisconnect) FAfterDisconnect(this);
}
// Without a handler Continue keeps the value the caller gave it, so the caller has to set it
// beforehand.
void TORVSession::DoProgress(int32_t PercentDone, bool& Continue) {
  if (FOnProgress) FOnProgress(this, PercentDone, Continue);
}
void TORVSession::DoStatusMessage(const TORVString& StatusMessage) {
  if (FOnStatusMessage) FOnStatusMessage(this, StatusMessage);
}
void TORVSession::DoLogMessage(const TORVString& LogMessage) {
  if (FOnLogMessage) FOnLogMessage(this, LogMessage);
}

// With no handler to ask, the session does not ask to stay connected after a timeout.
void TORVSession::DoRemoteTimeout(bool& StayConnected) {
  if (FOnRemoteTimeout) {
    FOnRemoteTimeout(this, StayConnected);
  } else {
    StayConnected = false;
  }
}
void TORVSession::DoHandledRemoteReconnect(bool& Handled, bool& Continue, bool& StopAsking) {
  // Handled tells the caller whether a handler gave an answer. When it is false, Continue and
  // StopAsking have not been touched and mean nothing.
  Handled = false;
  if (!FOnRemoteReconnect) return;
  Handled = true;
  FOnRemoteReconnect(this, Continue, StopAsking);
}
void TORVSession::DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone) {
  if (FOnRemoteSendProgress) FOnRemoteSendProgress(this, NumBytes, PercentDone);
}
void TORVSession::DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone) {
  if (FOnRemoteReceiveProgress) FOnRemoteReceiveProgress(this, NumBytes, PercentDone);
}
void TORVSession::DoRemoteTrace(const TORVCommsTrace& Trace) {
  if (!FOnRemoteTrace) return;
  // The record is a member that is refilled for each trace, so the values of the previous trace
  // are gone once the next one arrives.
  FRemoteSessionTrace.DateTime = TimeStampToNativeDateTime(Trace.DateTime);
  FRemoteSessionTrace.ElapsedTime = Trace.ElapsedTime;
  FRemoteSessionTrace.Compression = Trace.Compression;
  FRemoteSessionTrace.FunctionCode = Trace.FunctionCode;
  FRemoteSessionTrace.FunctionName = Trace.GetFunctionName();
  FRemoteSessionTrace.ResultCode = Trace.ResultCode;
  FRemoteSessionTrace.Size = Trace.Size;
  FRemoteSessionTrace.Info = Trace.Info;
  FOnRemoteTrace(this, FRemoteSessionTrace);
}

// --- names ---

void TORVSession::SetSessionName(const TORVString& Value) {
  if (Value == GetSessionName()) return;
  // While the name is automatic, a change gets through only from UpdateAutoSessionName, which
  // raises the flag around its call.
  if (FAutoSessionName && !FUpdatingAutoSessionName) DatabaseError(ORV_AUTO_SESSION_OPEN_MSG);
  CheckInactive();
  // An empty name skips the duplicate check and is accepted here; InternalConnect is what refuses
  // to connect with it.
  if (!Value.empty()) {
    TORVSessionComponent* Other = GetEngineInstance()->FindSession(Value);
    // The lookup may return this very session, which is no clash.
    if (Other != nullptr && Other != this) DatabaseError(FormatString(ORV_SESSION_NAME_EXISTS_MSG, {Value}));
  }
  TORVSessionComponent::SetSessionName(Value);
}

void TORVSession::SetSessionDescription(const TORVString& Value) {
  if (Value == GetSessionDescription()) return;
  CheckInactive();
  TORVSessionComponent::SetSessionDescription(Value);
}

// Looks through the sessions that share an owner. With AllSessions true any other session raises,
// since an automatic name needs the owner to itself; with false, as the constructor calls it, only
// one that already has an automatic name does. Without an owner there are no siblings to check.
void TORVSession::ValidateAutoSession(TComponent* AOwner, bool AllSessions) {
  if (AOwner == nullptr) return;
  for (int32_t I = 0; I < AOwner->GetComponentCount(); ++I) {
    auto* Other = dynamic_cast<TORVSession*>(AOwner->GetComponents(I));
    if (Other == nullptr || Other == this) continue;
    if (AllSessions) DatabaseError(ORV_AUTO_SESSION_ONLY_MSG);
    if (Other->FAutoSessionName) DatabaseError(ORV_AUTO_SESSION_EXISTS_MSG);
  }
}

// Turning it on takes a number from the engine instance and gives it back if the name cannot be
// set. Turning it off gives the number back but leaves the present session name in place.
void TORVSession::SetAutoSessionName(bool Value) {
  if (Value == FAutoSessionName) return;
  if (Value) {
    CheckInactive();
    ValidateAutoSession(GetOwner(), true);
    FSessionNumber = GetEngineInstance()->GetSessionNumber();
    try {
      UpdateAutoSessionName();
    } catch (...) {
      GetEngineInstance()->PutSessionNumber(FSessionNumber);
      throw;
    }
    // Set last, so that after a failure BeforeDestruction does not return the number a second
    // time.
    FAutoSessionName = true;
  } else {
    GetEngineInstance()->PutSessionNumber(FSessionNumber);
    FAutoSessionName = false;
  }
}

// Builds the name from the component's name and the number plus one, so a component named Main
// that holds number 0 gets Main_1. The result still passes the checks of SetSessionName, so it
// must be unused and the session closed if the name changes.
void TORVSession::UpdateAutoSessionName() {
  FUpdatingAutoSessionName = true;
  try {
    SetSessionName(FormatString(u"%s_%s", {GetName(), IntToString(FSessionNumber + 1)}));
  } catch (...) {
    // The flag has to come down on the failing path as well, or later changes by hand would pass
    // the guard in SetSessionName.
    FUpdatingAutoSessionName = false;
    throw;
  }
  FUpdatingAutoSessionName = false;
  SetSessionNames();
}

// Passes the session's name on to the datasets and databases that have the same owner, which ties
// them to this session. Those that already carry the name are left alone.
void TORVSession::SetSessionNames() {
  TComponent* Owner = GetOwner();
  if (Owner == nullptr) return;
  for (int32_t I = 0; I < Owner->GetComponentCount(); ++I) {
    TComponent* Component = Owner->GetComponents(I);
    if (auto* DataSet = dynamic_cast<TORVDBDataSet*>(Component)) {
      if (!SameString(DataSet->GetSessionName(), GetSessionName())) DataSet->SetSessionName(GetSessionName());
    } else if (auto* Database = dynamic_cast<TORVDatabase*>(Component)) {
      if (!SameString(Database->GetSessionName(), GetSessionName())) Database->SetSessionName(GetSessionName());
    }
  }
}

void TORVSession::Notification(TComponent* AComponent, TOperation Operation) {
  TORVSessionComponent::Notification(AComponent, Operation);
  // Does for a component added later what SetSessionNames does for those already there. Only
  // insertions under the same owner count, and only while the name is automatic.
  if (Operation == opInsert && FAutoSessionName && AComponent != this && AComponent->GetOwner() == GetOwner()) {
    if (auto* DataSet = dynamic_cast<TORVDBDataSet*>(AComponent)) DataSet->SetSessionName(GetSessionName());
    if (auto* Database = dynamic_cast<TORVDatabase*>(AComponent)) Database->SetSessionName(GetSessionName());
  }
}

// --- settings ---

template <typename T>
void TORVSession::SetInactive(T& Field, const T& Value) {
  // An equal value returns before the check, so assigning the present value is accepted even on an
  // open session. A real change there raises and leaves the field as it was.
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

// An empty extension is ignored, so a stored one cannot be cleared this way. The dot is added
// before the comparison: bak is stored as .bak, and setting bak over .bak changes nothing.
void TORVSession::SetInactiveExtension(TORVString& Field, const TORVString& Value) {
  if (Value.empty()) return;
  SetInactive(Field, Value[0] == u'.' ? Value : u"." + Value);
}

void TORVSession::SetInactiveSecret(TORVString& Field, const TORVString& Value) {
  // A value that differs from the stored one just in trailing blanks counts as the same: it is not
  // stored, and on an open session it does not raise.
  if (SameSecret(Field, Value)) return;
  CheckInactive();
  Field = Value;
}

void TORVSession::SetKeepTablesOpen(bool Value) { SetInactive(FKeepTablesOpen, Value); }
void TORVSession::SetForceBufferFlush(bool Value) { SetInactive(FForceBufferFlush, Value); }
// The limit applies before the comparison: 20 is stored as 100, and when the field already holds
// 100 it is accepted even on an open session. It also keeps a negative number from turning into a
// huge one in InternalConnect's cast to unsigned.
void TORVSession::SetProgressTimeInterval(int32_t Value) { SetInactive(FProgressTimeInterval, std::max(Value, 100)); }

// This setter and the three after it work on an open session: the field keeps the value for the
// next connect, and a manager that exists gets it at once.
void TORVSession::SetRecordLockProtocol(TORVRecordLockProtocol Value) {
  FRecordLockProtocol = Value;
  if (FHandle != nullptr) FHandle->SetRowLockProtocol(static_cast<TORVRowLockProtocol>(Value));
}
void TORVSession::SetRecordLockRetryCount(int32_t Value) {
  FRecordLockRetryCount = std::max(Value, 0);
  // Passes the corrected field and not the raw Value, so the manager does not see a negative
  // count; -3 arrives as 0.
  if (FHandle != nullptr) FHandle->SetRowLockRetries(FRecordLockRetryCount);
}
void TORVSession::SetRecordLockWaitTime(int32_t Value) {
  FRecordLockWaitTime = std::max(Value, 0);
  if (FHandle != nullptr) FHandle->SetRowLockWait(FRecordLockWaitTime);
}
void TORVSession::SetRecordChangeDetection(bool Value) {
  FRecordChangeDetection = Value;
  if (FHandle != nullptr) FHandle->SetDetectRowChanges(Value);
}

void TORVSession::SetLoginUser(const TORVString& Value) { SetInactive(FLoginUser, Value); }
void TORVSession::SetLoginPassword(const TORVString& Value) { SetInactive(FLoginPassword, Value); }
void TORVSession::SetSessionType(TORVSessionType Value) { SetInactive(FSessionType, Value); }
void TORVSession::SetCharacterSet(TORVCharacterSet Value) { SetInactive(FCharacterSet, Value); }
void TORVSession::SetSQLStmtCacheSize(int32_t Value) { SetInactive(FSQLStmtCacheSize, Value); }
void TORVSession::SetFuncProcCacheSize(int32_t Value) { SetInactive(FFuncProcCacheSize, Value); }

void TORVSession::SetLocalSignature(const TORVString& Value) { SetInactiveSecret(FLocalSignature, Value); }
void TORVSession::SetLocalEncryptionPassword(const TORVString& Value) {
  SetInactiveSecret(FLocalEncryptionPassword, Value);
}
void TORVSession::SetLocalConfigMemory(bool Value) { SetInactive(FLocalConfigMemory, Value); }
void TORVSession::SetLocalConfigPath(const TORVString& Value) { SetInactive(FLocalConfigPath, Value); }
void TORVSession::SetLocalConfigName(const TORVString& Value) { SetInactive(FLocalConfigName, Value); }
void TORVSession::SetLocalConfigExtension(const TORVString& Value) {
  SetInactiveExtension(FLocalConfigExtension, Value);
}
void TORVSession::SetLocalLockExtension(const TORVString& Value) { SetInactiveExtension(FLocalLockExtension, Value); }
void TORVSession::SetLocalLogExtension(const TORVString& Value) { SetInactiveExtension(FLocalLogExtension, Value); }
void TORVSession::SetLocalMaxLogFileSize(int32_t Value) { SetInactive(FLocalMaxLogFileSize, Value); }
void TORVSession::SetLocalLogCategories(TORVLogCategories Value) { SetInactive(FLocalLogCategories, Value); }
void TORVSession::SetLocalCatalogName(const TORVString& Value) { SetInactive(FLocalCatalogName, Value); }
void TORVSession::SetLocalCatalogExtension(const TORVString& Value) {
  SetInactiveExtension(FLocalCatalogExtension, Value);
}
void TORVSession::SetLocalBackupExtension(const TORVString& Value) {
  SetInactiveExtension(FLocalBackupExtension, Value);
}
void TORVSession::SetLocalUpdateExtension(const TORVString& Value) {
  SetInactiveExtension(FLocalUpdateExtension, Value);
}
void TORVSession::SetLocalTableExtension(const TORVString& Value) { SetInactiveExtension(FLocalTableExtension, Value); }
void TORVSession::SetLocalTableIndexExtension(const TORVString& Value) {
  SetInactiveExtension(FLocalTableIndexExtension, Value);
}
void TORVSession::SetLocalTableBlobExtension(const TORVString& Value) {
  SetInactiveExtension(FLocalTableBlobExtension, Value);
}
void TORVSession::SetLocalTablePublishExtension(const TORVString& Value) {
  SetInactiveExtension(FLocalTablePublishExtension, Value);
}
void TORVSession::SetLocalTempTablesPath(const TORVString& Value) { SetInactive(FLocalTempTablesPath, Value); }
void TORVSession::SetLocalShowUserPasswords(bool Value) { SetInactive(FLocalShowUserPasswords, Value); }
void TORVSession::SetLocalShowDatabaseCatalogInfo(bool Value) { SetInactive(FLocalShowDatabaseCatalogInfo, Value); }
void TORVSession::SetLocalCacheModules(bool Value) { SetInactive(FLocalCacheModules, Value); }

void TORVSession::SetRemoteCompression(int32_t Value) {
  // Held between 0 and 9, so 12 is stored and sent as 9. An open remote session takes it at once;
  // for a local or closed one Remote gives null and just the field changes.
  FRemoteCompression = std::clamp(Value, 0, 9);
  if (TORVRemoteSessionManager* Manager = Remote()) Manager->SetCompression(FRemoteCompression);
}
void TORVSession::SetRemoteTrace(bool Value) {
  FRemoteTrace = Value;
  if (TORVRemoteSessionManager* Manager = Remote()) Manager->SetTracing(Value);
}
void TORVSession::SetRemotePing(bool Value) {
  FRemotePing = Value;
  if (TORVRemoteSessionManager* Manager = Remote()) Manager->SetPing(Value);
}
// The signature, the encryption settings and the host, address, port and service reach the manager
// only through PushRemoteSettings, before it opens. Changing them therefore needs a closed
// session, unlike compression, tracing and the ping.
void TORVSession::SetRemoteSignature(const TORVString& Value) { SetInactiveSecret(FRemoteSignature, Value); }
void TORVSession::SetRemoteEncryption(bool Value) { SetInactive(FRemoteEncryption, Value); }
void TORVSession::SetRemoteEncryptionPassword(const TORVString& Value) {
  SetInactiveSecret(FRemoteEncryptionPassword, Value);
}
void TORVSession::SetRemoteHost(const TORVString& Value) { SetInactive(FRemoteHost, Value); }
void TORVSession::SetRemoteAddress(const TORVString& Value) { SetInactive(FRemoteAddress, Value); }
void TORVSession::SetRemotePort(int32_t Value) { SetInactive(FRemotePort, Value); }
void TORVSession::SetRemoteService(const TORVString& Value) { SetInactive(FRemoteService, Value); }
void TORVSession::SetRemoteConnectionTimeout(int32_t Value) {
  // Input that is too small, 0 and negatives included, is raised and not refused. The lower limits
  // are 1 here, 10 for the ping interval and 60 for the timeout, so a 5 given to these three
  // setters becomes 5, 10 and 60.
  FRemoteConnectionTimeout = std::max(Value, 1);
  if (TORVRemoteSessionManager* Manager = Remote()) Manager->SetConnectionTimeout(FRemoteConnectionTimeout);
}
void TORVSession::SetRemotePingInterval(int32_t Value) {
  FRemotePingInterval = std::max(Value, 10);
  if (TORVRemoteSessionManager* Manager = Remote()) Manager->SetPingInterval(FRemotePingInterval);
}
void TORVSession::SetRemoteTimeout(int32_t Value) {
  FRemoteTimeout = std::max(Value, 60);
  if (TORVRemoteSessionManager* Manager = Remote()) Manager->SetTimeout(FRemoteTimeout);
}

// --- database components ---

int32_t TORVSession::GetDatabaseCount() {
  std::lock_guard Lock(FDatabaseSection);
  return static_cast<int32_t>(FDatabases.size());
}

// The lock covers the lookup alone: the pointer returned is not protected afterwards. An index
// based on an earlier GetDatabaseCount may be out of range by now, which raises.
TORVDatabase* TORVSession::GetDatabases(int32_t Index) {
  std::lock_guard Lock(FDatabaseSection);
  if (Index < 0 || Index >= static_cast<int32_t>(FDatabases.size())) throw std::out_of_range("session database index");
  return FDatabases[static_cast<std::size_t>(Index)];
}

// Adding a database twice keeps one entry, so a single RemoveDatabase forgets it. Removing one
// that is not listed does nothing.
void TORVSession::AddDatabase(TORVDatabase* Database) {
  std::lock_guard Lock(FDatabaseSection);
  if (std::find(FDatabases.begin(), FDatabases.end(), Database) == FDatabases.end()) FDatabases.push_back(Database);
}

void TORVSession::RemoveDatabase(TORVDatabase* Database) {
  std::lock_guard Lock(FDatabaseSection);
  std::erase(FDatabases, Database);
}

// Null means that no listed database has the name; OpenDatabase takes that as the sign to make
// one.
TORVDatabase* TORVSession::FindDatabase(const TORVString& DatabaseName) {
  std::lock_guard Lock(FDatabaseSection);
  for (TORVDatabase* Database : FDatabases)
    if (SameString(Database->GetDatabaseName(), DatabaseName)) return Database;
  return nullptr;
}

void TORVSession::GetDatabaseNames(TORVStringsList& List) {
  // The names are copied under the lock but sorted and handed over outside it, so that List is not
  // filled while the databases are locked.
  std::vector<TORVString> Names;
  {
    std::lock_guard Lock(FDatabaseSection);
    for (TORVDatabase* Database : FDatabases) Names.push_back(Database->GetDatabaseName());
  }
  std::sort(Names.begin(), Names.end());
  List.Assign(Names);
}

// Connects if need be, then reuses the listed database of that name or makes a temporary one owned
// by the session. A caller has to pair a successful call with CloseDatabase, which lowers the
// count raised here.
TORVDatabase* TORVSession::OpenDatabase(const TORVString& DatabaseName) {
  SetConnected(true);
  TORVDatabase* Result = FindDatabase(DatabaseName);
  bool Made = false;
  if (Result == nullptr) {
    Result = new TORVDatabase(this);
    Made = true;
  }
  try {
    if (Made) {
      Result->SetTemporary(true);
      // The one name serves both as the component's name for the database and as the database it
      // opens.
      Result->SetDatabaseName(DatabaseName);
      Result->SetDatabase(DatabaseName);
      Result->SetKeepConnection(FKeepConnections);
    }
    Result->Open();
  } catch (...) {
    // Only a database made in this call is freed; one that was there before stays with its owner
    // when it fails to open.
    if (Made) Result->Free();
    throw;
  }
  // Counted after Open has succeeded, so a failed call needs no CloseDatabase.
  Result->SetRefCount(Result->GetRefCount() + 1);
  return Result;
}

// Gives up one use. From a count of 0, two opens make 2: the first close leaves 1 and returns, the
// second reaches 0 and then frees a temporary database or closes another, unless KeepConnection
// holds it. A count already at 0 is not lowered further.
void TORVSession::CloseDatabase(TORVDatabase* Database) {
  if (Database == nullptr) return;
  if (Database->GetRefCount() > 0) Database->SetRefCount(Database->GetRefCount() - 1);
  if (Database->GetRefCount() != 0 || Database->GetKeepConnection()) return;
  // A database that is closing reaches here through its datasets letting
  // go: it is closing already, and freeing it would pull it from under its
  // own close.
  if (Database->GetDisconnecting()) return;
  if (Database->GetTemporary()) {
    // One that is already being destroyed must not be freed a second time.
    if (!Database->GetComponentState().Contains(csDestroying)) Database->Free();
  } else {
    Database->Close();
  }
}

// Frees temporary databases without users, such as those that KeepConnection made CloseDatabase
// leave in place; any still in use stay. The index is checked again for the reason given in
// InternalDisconnect.
void TORVSession::DropConnections() {
  std::lock_guard Lock(FDatabaseSection);
  for (std::size_t I = FDatabases.size(); I > 0; --I) {
    if (I > FDatabases.size()) continue;
    TORVDatabase* Database = FDatabases[I - 1];
    if (Database->GetTemporary() && Database->GetRefCount() == 0) Database->Free();
  }
}

// --- name lists ---

void TORVSession::GetDatabases(TORVStringsList& List) {
  // Lists what the engine's Configuration database records, not the components in FDatabases. The
  // session is connected if it was not and stays connected afterwards.
  List.Clear();
  std::vector<TORVString> Names;
  try {
    SetConnected(true);
    // Opened straight on the manager, so no component is made and no use is counted; both ways out
    // therefore have to close it themselves.
    TORVDatabaseManager* Config = FHandle->OpenDatabase(u"Configuration", ltShared);
    try {
      CollectNames(*Config, u"SELECT * FROM Databases", Names);
    } catch (...) {
      FHandle->CloseDatabase(Config);
      throw;
    }
    FHandle->CloseDatabase(Config);
  } catch (...) {
    return;  // the list stays empty
  }
  std::sort(Names.begin(), Names.end());
  List.Assign(Names);
}

namespace {

// The names of two SELECTs on a database the session opens; none on failure.
std::vector<TORVString> CollectDatabaseNames(TORVSession& Session, const TORVString& DatabaseName,
                                             const TORVString& FirstSQL, const TORVString& SecondSQL) {
  std::vector<TORVString> Names;
  try {
    TORVDatabase* Database = Session.OpenDatabase(DatabaseName);
    try {
      // Both SELECTs fill one list. If the second fails, the names found by the first are dropped
      // with it, so the caller gets the full list or none.
      CollectNames(*Database->GetHandle(), FirstSQL, Names);
      CollectNames(*Database->GetHandle(), SecondSQL, Names);
    } catch (...) {
      // Pairs with OpenDatabase on the failing path too; otherwise the count would stay one too
      // high and the database would be held open.
      Session.CloseDatabase(Database);
      throw;
    }
    Session.CloseDatabase(Database);
  } catch (...) {
    return {};
  }
  std::sort(Names.begin(), Names.end());
  return Names;
}

}  // namespace

// Tables and views come back in one sorted list with nothing to tell them apart;
// GetStoredProcNames merges procedures and functions the same way.
void TORVSession::GetTableNames(const TORVString& DatabaseName, TORVStringsList& List) {
  List.Clear();
  List.Assign(CollectDatabaseNames(*this, DatabaseName, u"SELECT * FROM Information.Tables",
                                   u"SELECT * FROM Information.Views"));
}

void TORVSession::GetStoredProcNames(const TORVString& DatabaseName, TORVStringsList& List) {
  List.Clear();
  List.Assign(CollectDatabaseNames(*this, DatabaseName, u"SELECT * FROM Information.Procedures",
                                   u"SELECT * FROM Information.Functions"));
}

// --- remote information ---

namespace {

// Asks a remote session; an engine abort gives the empty answer.
template <typename T, typename TAsk>
T AskRemote(TORVRemoteSessionManager* Manager, TAsk Ask) {
  // A session that is not remote has no manager to ask and gets the default answer: 0 for the
  // times, empty for the texts. An abort gives the same. RaiseComponentError must not return here,
  // as no value follows it.
  if (Manager == nullptr) return T();
  try {
    return Ask(*Manager);
  } catch (const EORVAbortException&) {
    return T();
  } catch (...) {
    RaiseComponentError();
  }
}

// "2.38": the version with at least two decimals.
TORVString VersionText(TORVCurrency Version) {
  const int64_t Scaled = Version.Scaled();
  // Adding 10000 and cutting the first digit keeps leading zeros. A scaled 20500 leaves 500, which
  // becomes 10500 and then 0500, trimmed to 05, so the result is 2.05. A scaled 25000 gives 5000,
  // trimmed to 50 and no further, so 2.50.
  TORVString Fraction = IntToString(static_cast<int64_t>(10000 + Scaled % 10000)).substr(1);
  while (Fraction.size() > 2 && Fraction.back() == u'0') Fraction.pop_back();
  return IntToString(static_cast<int64_t>(Scaled / 10000)) + u"." + Fraction;
}

}  // namespace

TORVString TORVSession::GetRemoteServerVersion() {
  CheckActive();
  TORVRemoteSessionManager* Manager = Remote();
  if (Manager == nullptr) return {};
  return FormatString(u"%s Build %s",
                      {VersionText(Manager->GetServerEngineVersion()), IntToString(Manager->GetServerEngineBuild())});
}
double TORVSession::GetRemoteDateTime() {
  CheckActive();
  return AskRemote<double>(Remote(), [](TORVRemoteSessionManager& M) { return M.GetRemoteDateTime(); });
}
double TORVSession::GetRemoteUTCDateTime() {
  CheckActive();
  return AskRemote<double>(Remote(), [](TORVRemoteSessionManager& M) { return M.GetRemoteUTCDateTime(); });
}
TORVString TORVSession::GetRemoteServerName() {
  CheckActive();
  return AskRemote<TORVString>(Remote(), [](TORVRemoteSessionManager& M) { return M.GetRemoteServerName(); });
}
TORVString TORVSession::GetRemoteServerDescription() {
  CheckActive();
  return AskRemote<TORVString>(Remote(),
                               [](TORVRemoteSessionManager& M) { return M.GetRemoteServerDescription(); });
}

// Runs a procedure on the server with FRemoteParams as its parameters: they become the manager's
// values before the call, and the outputs are read back after it. Unlike the information methods
// above, this one raises for a local session.
void TORVSession::CallRemoteProcedure(const TORVString& NameOfProcedure) {
  CheckActive();
  TORVRemoteSessionManager* Manager = Remote();
  if (Manager == nullptr) DatabaseError(ORV_REMOTE_REQUIRED_MSG);
  Manager->SetOnProgress([this](int32_t PercentDone, bool& Continue) { DoProgress(PercentDone, Continue); });
  Manager->SetOnStatusMessage([this](const TORVString& Msg) { DoStatusMessage(Msg); });
  Manager->SetOnLogMessage([this](const TORVString& Msg) { DoLogMessage(Msg); });
  // Has to run on both ways out, or the handlers would stay bound to the manager for its later
  // work.
  auto Unbind = [Manager] {
    Manager->SetOnProgress({});
    Manager->SetOnStatusMessage({});
    Manager->SetOnLogMessage({});
  };
  try {
    CreateNewParams(FRemoteParams, Manager->GetParamValues());
    Manager->CallServerProcedure(NameOfProcedure);
    // Skipped when the call raises, so outputs are read back only from a call that succeeded.
    AssignOutputParams(FRemoteParams, Manager->GetParamValues());
  } catch (...) {
    Unbind();
    RaiseComponentError();
  }
  Unbind();
}

// --- store files and streams ---

void TORVSession::BindStoreEvents(bool Bind) {
  // Progress and status messages are asked for only when the session has a handler for them; with
  // Bind false the flags and callbacks are cleared. FHandle is used unchecked, so callers run
  // CheckActive first.
  const bool Progress = Bind && static_cast<bool>(FOnProgress);
  const bool Status = Bind && static_cast<bool>(FOnStatusMessage);
  FHandle->SetWantProgress(Progress);
  FHandle->SetOnProgress(Progress ? TORVProgressEvent([this](int32_t PercentDone, bool& Continue) {
    DoProgress(PercentDone, Continue);
  })
                                  : TORVProgressEvent());
  FHandle->SetWantStatusMessages(Status);
  FHandle->SetOnStatusMessage(Status ? TORVStatusMessageEvent([this](const TORVString& Msg) { DoStatusMessage(Msg); })
                                     : TORVStatusMessageEvent());
  // Off whether binding or not, so a store copy asks for no log messages even when the session has
  // a handler for them.
  FHandle->SetWantLogMessages(false);
}

// Copies a file out of a store, with the wrapper standing between the caller's stream and the
// engine. The events are bound for this one copy and released before an error is passed on.
// SaveStreamToStoreFile is the same in the other direction.
void TORVSession::SaveStoreFileToStream(const TORVString& StoreName, const TORVString& FileName, TStream& DestStream) {
  CheckActive();
  TORVStreamWrapper Wrapper(DestStream);
  BindStoreEvents(true);
  try {
    FHandle->SaveStoreFileToStream(StoreName, FileName, Wrapper);
  } catch (...) {
    BindStoreEvents(false);
    RaiseComponentError();
  }
  BindStoreEvents(false);
}

void TORVSession::SaveStreamToStoreFile(const TORVString& StoreName, const TORVString& FileName,
                                        TStream& SourceStream) {
  CheckActive();
  TORVStreamWrapper Wrapper(SourceStream);
  BindStoreEvents(true);
  try {
    FHandle->SaveStreamToStoreFile(StoreName, FileName, Wrapper);
  } catch (...) {
    BindStoreEvents(false);
    RaiseComponentError();
  }
  BindStoreEvents(false);
}

uint32_t TORVSession::CalculateCRC32ForStream(TStream& Stream) {
  CheckActive();
  try {
    // The checksum starts from 0. The work is done by the wrapper and not by the manager, yet a
    // closed session raises all the same.
    TORVStreamWrapper Wrapper(Stream);
    return Wrapper.CalculateCRC32(0);
  } catch (...) {
    RaiseComponentError();
  }
}

// The cache belongs to the open manager, so a closed session raises here; FreeCachedFuncProcs
// follows the same rule for procedures.
void TORVSession::FreeCachedSQLStmts(const TORVString& DatabaseName) {
  CheckActive();
  try {
    FHandle->FreeCachedStatementManagers(DatabaseName);
  } catch (...) {
    RaiseComponentError();
  }
}

void TORVSession::FreeCachedFuncProcs(const TORVString& DatabaseName) {
  CheckActive();
  try {
    FHandle->FreeCachedProcedureManagers(DatabaseName);
  } catch (...) {
    RaiseComponentError();
  }
}

}  // namespace orv
