/*
 * Keeps the configuration of one database engine, client or server, and controls the engine
 * manager in FHandle that does the actual work. Configuration setters store values in fields and
 * refuse real changes while the engine is open; Start copies the fields to the manager and then
 * opens it, and Stop closes the sessions before the manager. Tracing and the event handlers can be
 * changed at any time. Server callbacks from the manager are translated into records and passed to
 * the user's handlers. The session list and the table of session numbers are shared state guarded
 * by FSessionSection.
 */
#include "server/orvengineinstance.h"

#include <mutex>
#include <stdexcept>

#include "base/orverror.h"
#include "core/orvdatetime.h"
#include "core/orvenginedefaults.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "server/orvcomperror.h"
#include "server/orvbuffersettings.h"
#include "server/orvcompmsgs.h"
#include "server/orvdberror.h"
#include "server/orvprocedurewrapper.h"
#include "server/orvsessioncomponent.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv {

namespace {

// These floors are applied by SetAtLeast, which raises a lower request to the floor instead of
// rejecting it. Initialize writes its defaults straight to the fields, so a default has to respect
// its floor by itself.
constexpr int32_t MinimumLogFileSize = TORVEngineManagerSettings::MinimumLogFileSize;
constexpr int32_t MinimumServerThreadCacheSize = 1;
constexpr int32_t MinimumServerMaxDeadSessions = 1;
constexpr int32_t MinimumServerSessionTimeout = 60;
constexpr int32_t MinimumServerDeadSessionInterval = 30;
constexpr int32_t MinimumServerDeadSessionExpiration = 10;
// Number of extra slots AddSession reserves whenever the session list is full.
constexpr int32_t SessionsGrowth = 8;
}  // namespace

TORVEngineInstance::TORVEngineInstance() {
  MakeEngineManager();
  Initialize();
}

TORVEngineInstance::~TORVEngineInstance() {
  // Stopping runs user handlers and closes sessions, and either may throw. An exception leaving a
  // destructor would terminate the process, so it ends here and the sessions are still freed
  // below.
  try {
    SetActive(false);
  } catch (...) {
    // The engine counts as stopped; a destructor has nobody to report to.
  }
  FreeAllSessions();
}

// Assigns the fields directly instead of going through the setters, so there is no check for a
// running engine. These values stay in the instance until Start pushes them to the manager.
void TORVEngineInstance::Initialize() {
  FEngineType = etClient;
  FUseLocalSessionEngineSettings = false;
  FStoreActive = true;
  FSignature = DefaultEngineSignature;
  FEncryptionPassword = DefaultEncryptionPassword;
  FServerEncryptionPassword = DefaultEncryptionPassword;
  FBufferedFileIO = false;
  FBufferedFileIOSettings.Clear();
  FBufferedFileIOFlushInterval = 60;
  FCharacterSet = csUnicode;
  FConfigMemory = false;
  FConfigPath.clear();
  FConfigName = u"ORVConfig";
  FConfigExtension = u".ORVCfg";
  FLockExtension = u".ORVLck";
  FLogExtension = u".ORVLog";
  FMaxLogFileSize = 16777216;
  FLogCategories = TORVLogCategories{lcInformation, lcWarning, lcError};
  FCatalogName = u"ORVDatabase";
  FCatalogExtension = u".ORVCat";
  FBackupExtension = u".ORVBkp";
  FUpdateExtension = u".ORVUpd";
  FTableExtension = u".ORVTbl";
  FTableIndexExtension = u".ORVIdx";
  FTableBlobExtension = u".ORVBlb";
  FTablePublishExtension = u".ORVPbl";
  FTempTablesPath = Environment().GetTempDirectory();
  FShowUserPasswords = true;
  FShowDatabaseCatalogInfo = true;
  FCacheModules = false;
  FServerName = u"ORVSrvr";
  FServerDescription = u"Orvenmark Server";
  FServerAddress.clear();
  FServerPort = 12010;
  FServerThreadCacheSize = 10;
  FServerEncryptedOnly = false;
  FServerSessionTimeout = 180;
  // The default sits exactly on MinimumServerDeadSessionInterval; raising that floor means raising
  // this value too.
  FServerDeadSessionInterval = 30;
  FServerDeadSessionExpiration = 300;
  FServerMaxDeadSessions = 64;
  FServerAuthorizedAddresses.Clear();
  FServerAuthorizedAddresses.Add(u"*");
  FServerBlockedAddresses.Clear();
  FServerRunJobs = true;
  FServerJobCategory.clear();
  FServerJobRetries = 10;
  FServerTrace = false;
  // An empty slot has no handler, and Fire skips it.
  FBeforeStart = {};
  FBeforeStop = {};
  FAfterStart = {};
  FAfterStop = {};
  FOnServerSessionEventSender = nullptr;
  FOnServerSessionEvent = nullptr;
  FOnServerSessionLoginSender = nullptr;
  FOnServerSessionLogin = nullptr;
  FOnServerTraceSender = nullptr;
  FOnServerTrace = nullptr;
  FOnServerProcedureSender = nullptr;
  FOnServerProcedure = nullptr;
}

// The open state is asked of the manager each time and not mirrored in a field, so it cannot drift
// from what the manager reports.
bool TORVEngineInstance::GetActive() const { return FHandle->GetOpened(); }

void TORVEngineInstance::SetActive(bool Value) {
  // Setting the current state again does nothing, so the start and stop events do not fire a
  // second time.
  if (Value == GetActive()) return;
  if (Value)
    Start();
  else
    Stop();
}

// Guards the setters, which assign right after this call. They depend on DatabaseError leaving by
// an exception; if it returned, a running engine's configuration fields would change without the
// manager hearing of it.
void TORVEngineInstance::CheckInactive() const {
  if (GetActive()) DatabaseError(ORV_ENGINE_STARTED_MSG);
}

void TORVEngineInstance::CheckActive() const {
  if (!GetActive()) DatabaseError(ORV_ENGINE_NOT_STARTED_MSG);
}

// Gives the manager as a server manager, or nullptr on a client instance; callers use that null to
// skip server work. The static_cast is unchecked, so FEngineType must always describe the object
// FHandle really holds.
TORVServerEngineManager* TORVEngineInstance::GetServerHandle() const {
  return FEngineType == etServer ? static_cast<TORVServerEngineManager*>(FHandle.get()) : nullptr;
}

// Builds the manager that FEngineType asks for, so the type must be set before the call. FHandle
// is assigned last, and an exception during creation or binding leaves it as it was.
void TORVEngineInstance::MakeEngineManager() {
  if (FEngineType == etServer) {
    auto Server = CreateEngineManager<TORVServerEngineManager>();
    // Binding needs the concrete server type and has to come before the move, which leaves Server
    // empty.
    BindServerEvents(*Server);
    FHandle = std::move(Server);
  } else {
    FHandle = CreateEngineManager<TORVEngineManager>();
  }
}

// Routes the manager's callbacks to the Do... methods of this instance. The lambdas look up the
// user's handler when they are called, so a handler can be set or replaced later without binding
// again. They capture this, so the instance must stay at its address for as long as the manager
// can call back.
void TORVEngineInstance::BindServerEvents(TORVServerEngineManager& Server) {
  Server.SetOnSessionManagerEvent(
      [this](TORVServerSessionManagerEventType EventType, TORVServerSessionManager* SessionManager) {
        // The value is carried over by number, so the two enumerations must keep matching values
        // for the same events.
        DoServerSessionEvent(static_cast<TORVServerSessionEventType>(EventType), SessionManager);
      });
  Server.SetOnSessionManagerLoginEvent([this](const TORVString& UserName, const TORVString& UserPassword,
                                              const TORVString& Address, const TORVString& ProcessName,
                                              int32_t ThreadID, TORVCurrency ReleaseNumber, int32_t BuildNumber,
                                              bool& AllowLogin) {
    DoServerSessionLoginEvent(UserName, UserPassword, Address, ProcessName, ThreadID, ReleaseNumber, BuildNumber,
                              AllowLogin);
  });
  Server.SetOnServerEngineManagerProcedureEvent(
      [this](TORVServerEngineManagerProcedure* ServerProcedure) { DoServerProcedureEvent(ServerProcedure); });
  Server.SetOnServerEngineManagerTraceEvent(
      [this](TORVCurrency ClientVersion, int32_t ClientBuild, const TORVString& ClientType,
             const TORVString& ClientAddress, const TORVString& ClientProcessName, const TORVString& ClientName,
             const TORVString& ClientDescription, int32_t ClientThreadID, bool ClientEncrypted,
             TORVCommsTrace& Trace) {
        DoServerTraceEvent(ClientVersion, ClientBuild, ClientType, ClientAddress, ClientProcessName, ClientName,
                           ClientDescription, ClientThreadID, ClientEncrypted, Trace);
      });
}

// Swaps the manager for one of the other type. The configuration fields are untouched and reach
// the new manager at the next Start.
void TORVEngineInstance::SetEngineType(TORVEngineType Value) {
  if (Value == FEngineType) return;
  CheckInactive();
  const TORVEngineType OldType = FEngineType;
  // The old manager is destroyed before the new one is made, so the two never exist side by side.
  // The price is that a failure has to rebuild the old type.
  FHandle.reset();
  FEngineType = Value;
  // Should the new manager fail to come, one of the old type takes its
  // place, so that the instance always has a manager.
  try {
    MakeEngineManager();
  } catch (...) {
    // Must be restored before the rebuild, because MakeEngineManager chooses by FEngineType.
    FEngineType = OldType;
    WhileUnwinding([this] { MakeEngineManager(); });
    throw;
  }
}

void TORVEngineInstance::Fire(const TNotifySlot& Slot) {
  if (Slot.Handler) Slot.Handler(Slot.Sender);
}

// Opens the engine in a fixed order: before event, general settings, server settings, open, after
// event. BeforeStart fires outside the try, so a handler that throws there cancels the start with
// nothing to undo and no stop events.
void TORVEngineInstance::Start() {
  Fire(FBeforeStart);
  try {
    PushSettings();
    // Has to follow PushSettings: both write the comms encryption password, and on a server the
    // value from FServerEncryptionPassword must be the one that stays.
    if (TORVServerEngineManager* Server = GetServerHandle()) PushServerSettings(*Server);
    FHandle->Open();
    // Still inside the try, so an AfterStart handler that throws undoes the start and the engine
    // is closed again.
    Fire(FAfterStart);
  } catch (const std::exception& E) {
    // The failure is converted first and thrown last, so callers get an EORVError describing the
    // original cause and not something from the cleanup.
    const EORVError Error = EORVError::Create(E);
    // The start failed after the open: the engine must not stay open.
    WhileUnwinding([this] { FHandle->Close(); });
    // Both stop events fire here too, after the close, so that handlers which set something up in
    // BeforeStart get their chance to tear it down.
    Fire(FBeforeStop);
    Fire(FAfterStop);
    throw Error;
  }
}

// Sessions are closed while the manager is still open, and AfterStop fires once it is closed. An
// exception at any step skips the remaining ones.
void TORVEngineInstance::Stop() {
  Fire(FBeforeStop);
  CloseAllSessions();
  FHandle->Close();
  Fire(FAfterStop);
}

// Copies the general fields to the manager's settings. It runs at each start, so a manager created
// by SetEngineType gets the full configuration without extra work.
void TORVEngineInstance::PushSettings() {
  TORVEngineManagerSettings& Settings = FHandle->GetSettings();
  Settings.SetSignature(FSignature);
  Settings.SetEncryptionPassword(FEncryptionPassword);
  // Client and server managers both get this value at first; for a server, PushServerSettings
  // replaces it with the server's own password.
  Settings.SetCommsEncryptionPassword(FEncryptionPassword);
  Settings.SetBufferedFileIO(FBufferedFileIO);
  PushBufferedFileIOSettings();
  Settings.SetBufferedFileIOFlushInterval(FBufferedFileIOFlushInterval);
  // Any value other than csAnsi ends up as Unicode, so a further character set would need its own
  // case here.
  Settings.SetCharacterSet(FCharacterSet == csAnsi ? CharacterSetAnsi : CharacterSetUnicode);
  Settings.SetConfigMemory(FConfigMemory);
  Settings.SetConfigPath(FConfigPath);
  Settings.SetConfigName(FConfigName);
  Settings.SetConfigExtension(FConfigExtension);
  Settings.SetLockExtension(FLockExtension);
  Settings.SetLogExtension(FLogExtension);
  Settings.SetMaximumLogFileSize(FMaxLogFileSize);
  Settings.SetLogCategories(LogCategoryBits(FLogCategories));
  Settings.SetCatalogName(FCatalogName);
  Settings.SetCatalogExtension(FCatalogExtension);
  Settings.SetBackupExtension(FBackupExtension);
  Settings.SetUpdateExtension(FUpdateExtension);
  // The instance speaks of table files where the manager speaks of rows: FTableExtension is the
  // row extension, and the index, blob and publish extensions follow the same pattern.
  Settings.SetRowExtension(FTableExtension);
  Settings.SetIndexExtension(FTableIndexExtension);
  Settings.SetBlobExtension(FTableBlobExtension);
  Settings.SetPublishExtension(FTablePublishExtension);
  Settings.SetTempTablesPath(FTempTablesPath);
  Settings.SetShowPasswords(FShowUserPasswords);
  Settings.SetShowCatalogInfo(FShowDatabaseCatalogInfo);
  Settings.SetCacheModuleLibraries(FCacheModules);
}

// Turns each text line of the buffering list into one entry of the manager's settings. Parsing
// happens at start, so an exception from a malformed line makes Start fail before the manager is
// opened.
void TORVEngineInstance::PushBufferedFileIOSettings() {
  TORVBufferedFileIOSettings& List = FHandle->GetSettings().GetBufferedFileIOSettings();
  // Without the clear, each restart on the same manager would append the entries again.
  List.Clear();
  for (int32_t I = 0; I < FBufferedFileIOSettings.GetCount(); ++I) {
    const TORVBufferSettingsEntry Setting = ParseBufferedFileIOSetting(FBufferedFileIOSettings.GetStrings(I));
    List.Add(Setting.FilePattern, Setting.BlockSize, Setting.MaximumMemory, Setting.FlushAge,
             Setting.FlushToDisk);
  }
}

void TORVEngineInstance::PushServerSettings(TORVServerEngineManager& Server) {
  Server.SetName(FServerName);
  Server.SetDescription(FServerDescription);
  Server.SetTimeout(FServerSessionTimeout);
  Server.SetDeadSessionInterval(FServerDeadSessionInterval);
  Server.SetDeadSessionExpiration(FServerDeadSessionExpiration);
  Server.SetMaxDeadSessions(FServerMaxDeadSessions);
  Server.SetAuthorizedAddresses(FServerAuthorizedAddresses);
  Server.SetBlockedAddresses(FServerBlockedAddresses);
  Server.SetRunJobs(FServerRunJobs);
  Server.SetJobRunCategory(FServerJobCategory);
  Server.SetJobRunRetries(FServerJobRetries);
  Server.SetAddress(FServerAddress);
  Server.SetPort(FServerPort);
  Server.SetThreadCacheSize(FServerThreadCacheSize);
  Server.GetSettings().SetCommsEncryptionPassword(FServerEncryptionPassword);
  Server.SetEncryptedOnly(FServerEncryptedOnly);
}

// Setter rules.

void TORVEngineInstance::SetText(TORVString& Field, const TORVString& Value) {
  // An unchanged value returns before the check, so writing the same configuration again is
  // allowed while the engine runs. SetPlain and SetAtLeast keep the same order.
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

// Works like SetText, but compares with SameStringSensitive to decide whether the value changed.
void TORVEngineInstance::SetSecret(TORVString& Field, const TORVString& Value) {
  if (SameStringSensitive(Field, Value)) return;
  CheckInactive();
  Field = Value;
}

// Stores a file extension with its leading dot, adding the dot if the caller left it out: "bak"
// becomes ".bak", while ".bak" is kept as it is. An empty value is ignored, so an extension can
// never be blanked, and Value[0] is read from a non-empty string.
void TORVEngineInstance::SetExtension(TORVString& Field, const TORVString& Value) {
  if (Value.empty() || Field == Value) return;
  const TORVString Extension = Value[0] == u'.' ? Value : u"." + Value;
  // The second comparison catches the undotted spelling of the current value: with ".ORVCfg"
  // stored, "ORVCfg" counts as unchanged and is accepted even on a running engine.
  if (Field == Extension) return;
  CheckInactive();
  Field = Extension;
}

template <typename T>
void TORVEngineInstance::SetPlain(T& Field, T Value) {
  if (Field == Value) return;
  CheckInactive();
  Field = Value;
}

// Stores the value or the floor, whichever is larger. A session timeout of 20 with a floor of 60
// is stored as 60 without an error, so a caller that needs the effective value must read it back.
void TORVEngineInstance::SetAtLeast(int32_t& Field, int32_t Value, int32_t Minimum) {
  if (Field == Value) return;
  CheckInactive();
  Field = Value < Minimum ? Minimum : Value;
}

void TORVEngineInstance::SetList(TORVStringsList& Field, const TORVStringsList& Value) {
  // Lists are not compared, so assigning one raises an error on a running engine even if the
  // contents are equal.
  CheckInactive();
  // A caller may hand back the instance's own list; the address test keeps it from being assigned
  // to itself.
  if (&Field != &Value) Field.Assign(Value);
}

void TORVEngineInstance::SetUseLocalSessionEngineSettings(bool Value) {
  SetPlain(FUseLocalSessionEngineSettings, Value);
}
void TORVEngineInstance::SetSignature(const TORVString& Value) { SetSecret(FSignature, Value); }
void TORVEngineInstance::SetEncryptionPassword(const TORVString& Value) { SetSecret(FEncryptionPassword, Value); }
void TORVEngineInstance::SetConfigMemory(bool Value) { SetPlain(FConfigMemory, Value); }
void TORVEngineInstance::SetConfigPath(const TORVString& Value) { SetText(FConfigPath, Value); }
void TORVEngineInstance::SetConfigName(const TORVString& Value) { SetText(FConfigName, Value); }
void TORVEngineInstance::SetConfigExtension(const TORVString& Value) { SetExtension(FConfigExtension, Value); }
void TORVEngineInstance::SetLockExtension(const TORVString& Value) { SetExtension(FLockExtension, Value); }
void TORVEngineInstance::SetLogExtension(const TORVString& Value) { SetExtension(FLogExtension, Value); }
void TORVEngineInstance::SetMaxLogFileSize(int32_t Value) { SetAtLeast(FMaxLogFileSize, Value, MinimumLogFileSize); }
void TORVEngineInstance::SetLogCategories(TORVLogCategories Value) { SetPlain(FLogCategories, Value); }
void TORVEngineInstance::SetCatalogName(const TORVString& Value) { SetText(FCatalogName, Value); }
void TORVEngineInstance::SetCatalogExtension(const TORVString& Value) { SetExtension(FCatalogExtension, Value); }
void TORVEngineInstance::SetBackupExtension(const TORVString& Value) { SetExtension(FBackupExtension, Value); }
void TORVEngineInstance::SetUpdateExtension(const TORVString& Value) { SetExtension(FUpdateExtension, Value); }
void TORVEngineInstance::SetBufferedFileIO(bool Value) { SetPlain(FBufferedFileIO, Value); }
void TORVEngineInstance::SetBufferedFileIOFlushInterval(int32_t Value) {
  SetPlain(FBufferedFileIOFlushInterval, Value);
}
void TORVEngineInstance::SetCharacterSet(TORVCharacterSet Value) { SetPlain(FCharacterSet, Value); }
void TORVEngineInstance::SetTableExtension(const TORVString& Value) { SetExtension(FTableExtension, Value); }
void TORVEngineInstance::SetTableIndexExtension(const TORVString& Value) {
  SetExtension(FTableIndexExtension, Value);
}
void TORVEngineInstance::SetTableBlobExtension(const TORVString& Value) { SetExtension(FTableBlobExtension, Value); }
void TORVEngineInstance::SetTablePublishExtension(const TORVString& Value) {
  SetExtension(FTablePublishExtension, Value);
}
void TORVEngineInstance::SetTempTablesPath(const TORVString& Value) { SetText(FTempTablesPath, Value); }
TORVString TORVEngineInstance::GetTempTablesPath() const { return Environment().GetTempDirectory(); }
void TORVEngineInstance::SetShowUserPasswords(bool Value) { SetPlain(FShowUserPasswords, Value); }
void TORVEngineInstance::SetShowDatabaseCatalogInfo(bool Value) { SetPlain(FShowDatabaseCatalogInfo, Value); }
void TORVEngineInstance::SetCacheModules(bool Value) { SetPlain(FCacheModules, Value); }
void TORVEngineInstance::SetServerName(const TORVString& Value) { SetText(FServerName, Value); }
void TORVEngineInstance::SetServerDescription(const TORVString& Value) { SetText(FServerDescription, Value); }
void TORVEngineInstance::SetServerAddress(const TORVString& Value) { SetText(FServerAddress, Value); }
void TORVEngineInstance::SetServerPort(int32_t Value) { SetPlain(FServerPort, Value); }
void TORVEngineInstance::SetServerThreadCacheSize(int32_t Value) {
  SetAtLeast(FServerThreadCacheSize, Value, MinimumServerThreadCacheSize);
}
void TORVEngineInstance::SetServerEncryptionPassword(const TORVString& Value) {
  SetSecret(FServerEncryptionPassword, Value);
}
void TORVEngineInstance::SetServerEncryptedOnly(bool Value) { SetPlain(FServerEncryptedOnly, Value); }
void TORVEngineInstance::SetServerSessionTimeout(int32_t Value) {
  SetAtLeast(FServerSessionTimeout, Value, MinimumServerSessionTimeout);
}
void TORVEngineInstance::SetServerDeadSessionInterval(int32_t Value) {
  SetAtLeast(FServerDeadSessionInterval, Value, MinimumServerDeadSessionInterval);
}
void TORVEngineInstance::SetServerDeadSessionExpiration(int32_t Value) {
  SetAtLeast(FServerDeadSessionExpiration, Value, MinimumServerDeadSessionExpiration);
}
void TORVEngineInstance::SetServerMaxDeadSessions(int32_t Value) {
  SetAtLeast(FServerMaxDeadSessions, Value, MinimumServerMaxDeadSessions);
}
void TORVEngineInstance::SetServerAuthorizedAddresses(const TORVStringsList& Value) {
  SetList(FServerAuthorizedAddresses, Value);
}
void TORVEngineInstance::SetServerBlockedAddresses(const TORVStringsList& Value) {
  SetList(FServerBlockedAddresses, Value);
}
void TORVEngineInstance::SetServerRunJobs(bool Value) { SetPlain(FServerRunJobs, Value); }
void TORVEngineInstance::SetServerJobCategory(const TORVString& Value) {
  // Compares with SameString and not with ==, so it cannot use SetText. A value SameString treats
  // as equal leaves the stored spelling unchanged.
  if (SameString(FServerJobCategory, Value)) return;
  CheckInactive();
  FServerJobCategory = Value;
}
void TORVEngineInstance::SetServerJobRetries(int32_t Value) { SetPlain(FServerJobRetries, Value); }

// Takes effect at once on the manager and has no CheckInactive, so tracing can be switched while
// the server runs. On a client instance the call is ignored and the field keeps its value.
void TORVEngineInstance::SetServerTrace(bool Value) {
  TORVServerEngineManager* Server = GetServerHandle();
  if (Server == nullptr || FServerTrace == Value) return;
  FServerTrace = Value;
  Server->SetTracing(Value);
}

// The sender is stored with its handler and passed back on each call. It is a plain pointer, so
// whoever destroys the sender must clear or replace the handler first. The same holds for all the
// event setters below, and none of them requires a stopped engine.
void TORVEngineInstance::SetBeforeStart(TComponent* Sender, TORVNotifyEvent Value) {
  FBeforeStart = {Sender, std::move(Value)};
}
void TORVEngineInstance::SetBeforeStop(TComponent* Sender, TORVNotifyEvent Value) {
  FBeforeStop = {Sender, std::move(Value)};
}
void TORVEngineInstance::SetAfterStart(TComponent* Sender, TORVNotifyEvent Value) {
  FAfterStart = {Sender, std::move(Value)};
}
void TORVEngineInstance::SetAfterStop(TComponent* Sender, TORVNotifyEvent Value) {
  FAfterStop = {Sender, std::move(Value)};
}
void TORVEngineInstance::SetOnServerSessionEvent(TComponent* Sender, TORVServerSessionEvent Value) {
  FOnServerSessionEventSender = Sender;
  FOnServerSessionEvent = std::move(Value);
}
void TORVEngineInstance::SetOnServerSessionLogin(TComponent* Sender, TORVServerSessionLoginEvent Value) {
  FOnServerSessionLoginSender = Sender;
  FOnServerSessionLogin = std::move(Value);
}
void TORVEngineInstance::SetOnServerTrace(TComponent* Sender, TORVServerTraceEvent Value) {
  FOnServerTraceSender = Sender;
  FOnServerTrace = std::move(Value);
}
void TORVEngineInstance::SetOnServerProcedure(TComponent* Sender, TORVServerProcedureEvent Value) {
  FOnServerProcedureSender = Sender;
  FOnServerProcedure = std::move(Value);
}

// Server queries.

double TORVEngineInstance::GetServerUTCDateTime() {
  CheckActive();
  if (GetServerHandle() == nullptr) return 0;
  return TimeStampToNativeDateTime(CurrentTimeStamp(true));
}

int64_t TORVEngineInstance::GetServerUpTime() {
  CheckActive();
  TORVServerEngineManager* Server = GetServerHandle();
  // -1 marks an instance that is not a server, so it cannot be confused with a server whose up
  // time is still 0.
  return Server != nullptr ? Server->UpTime() : -1;
}

bool TORVEngineInstance::DisconnectServerSession(int32_t SessionID) {
  CheckActive();
  TORVServerEngineManager* Server = GetServerHandle();
  // False covers both a client instance and a refusal by the manager; the caller cannot tell them
  // apart.
  return Server != nullptr && Server->DisconnectServerSession(SessionID);
}

bool TORVEngineInstance::RemoveServerSession(int32_t SessionID) {
  CheckActive();
  TORVServerEngineManager* Server = GetServerHandle();
  return Server != nullptr && Server->RemoveServerSession(SessionID);
}

int32_t TORVEngineInstance::GetServerSessionCount() {
  CheckActive();
  TORVServerEngineManager* Server = GetServerHandle();
  return Server != nullptr ? Server->GetSessionCount() : 0;
}

int32_t TORVEngineInstance::GetServerConnectedSessionCount() {
  CheckActive();
  TORVServerEngineManager* Server = GetServerHandle();
  return Server != nullptr ? Server->GetConnectedSessionCount() : 0;
}

// Session registry.

void TORVEngineInstance::AddSession(TORVSessionComponent* ASession) {
  std::lock_guard Lock(FSessionSection);
  if (FSessions.empty()) ASession->SetDefault(true);
  // Grows in steps of 8 ahead of the push: a full list of 8 asks for room for 16.
  if (FSessions.size() == FSessions.capacity()) FSessions.reserve(FSessions.size() + SessionsGrowth);
  FSessions.push_back(ASession);
}

// Takes out the first match and ignores a session that is not listed. It does not choose a new
// default when the default session leaves. The return right after the erase matters, because the
// iterator is no longer valid.
void TORVEngineInstance::RemoveSession(TORVSessionComponent* ASession) {
  std::lock_guard Lock(FSessionSection);
  for (auto It = FSessions.begin(); It != FSessions.end(); ++It)
    if (*It == ASession) {
      FSessions.erase(It);
      return;
    }
}

int32_t TORVEngineInstance::GetSessionCount() {
  std::lock_guard Lock(FSessionSection);
  return static_cast<int32_t>(FSessions.size());
}

TORVSessionComponent* TORVEngineInstance::GetSession(int32_t Index) {
  std::lock_guard Lock(FSessionSection);
  // The negative test has to come before the cast to an unsigned type, where -1 would turn into a
  // huge index.
  if (Index < 0 || Index >= static_cast<int32_t>(FSessions.size()))
    throw std::out_of_range("TORVEngineInstance::GetSession");
  return FSessions[static_cast<std::size_t>(Index)];
}

// An empty name finds the default session, any other name the first match by SameString; nullptr
// means none. The lock ends with the call, so the caller must make sure the returned session stays
// alive.
TORVSessionComponent* TORVEngineInstance::FindSession(const TORVString& SessionName) {
  std::lock_guard Lock(FSessionSection);
  for (TORVSessionComponent* Session : FSessions)
    if (SessionName.empty() ? Session->GetDefault() : SameString(Session->GetSessionName(), SessionName))
      return Session;
  return nullptr;
}

// Same search as FindSession, but a missing session is an error, so callers need no null check.
TORVSessionComponent* TORVEngineInstance::GetSessionByName(const TORVString& SessionName) {
  TORVSessionComponent* Result = FindSession(SessionName);
  if (Result == nullptr) DatabaseError(FormatString(ORV_SESSION_NAME_MSG, {SessionName}));
  return Result;
}

void TORVEngineInstance::GetSessionNames(TORVStringsList& List) {
  std::lock_guard Lock(FSessionSection);
  List.Clear();
  for (TORVSessionComponent* Session : FSessions) List.Add(Session->GetSessionName());
}

// Opens the named session, creating the component if the search finds none. With an empty name it
// opens the default session, or a new unnamed one if there is no default.
TORVSessionComponent* TORVEngineInstance::OpenSession(const TORVString& SessionName) {
  TORVSessionComponent* Result = FindSession(SessionName);
  if (Result == nullptr) {
    Result = NewSessionComponent();
    Result->SetSessionName(SessionName);
  }
  Result->Open();
  return Result;
}

void TORVEngineInstance::CloseAllSessions() {
  std::lock_guard Lock(FSessionSection);
  // Walks from the end so that a session leaving the list during its own Close does not shift the
  // ones still waiting. I - 1 avoids counting an unsigned index below zero.
  for (std::size_t I = FSessions.size(); I > 0; --I) FSessions[I - 1]->Close();
}

// Frees sessions from the back until the list is empty. The lock is held while each destructor
// runs and takes itself off the list, so FSessionSection must allow the same thread to lock it
// again.
void TORVEngineInstance::FreeAllSessions() {
  std::lock_guard Lock(FSessionSection);
  while (!FSessions.empty()) {
    TORVSessionComponent* Session = FSessions.back();
    // Its destructor leaves the list; the pop covers one that did not.
    Session->Free();
    // The pointer is just compared here, never followed, because the session may already be gone.
    if (!FSessions.empty() && FSessions.back() == Session) FSessions.pop_back();
  }
}

// Hands out the lowest free number, starting from 0, and marks it as taken. With 0 and 2 in use it
// returns 1; with 0, 1 and 2 in use it extends the table and returns 3.
int32_t TORVEngineInstance::GetSessionNumber() {
  std::lock_guard Lock(FSessionSection);
  for (std::size_t I = 0; I < FSessionNumbers.size(); ++I)
    if (!FSessionNumbers[I]) {
      FSessionNumbers[I] = true;
      return static_cast<int32_t>(I);
    }
  FSessionNumbers.push_back(true);
  return static_cast<int32_t>(FSessionNumbers.size() - 1);
}

// Makes a number available again. Negative numbers and numbers beyond the table are ignored, and
// the table does not shrink. A number must be returned only when its holder is done with it, since
// the next GetSessionNumber may give it out again.
void TORVEngineInstance::PutSessionNumber(int32_t Index) {
  if (Index < 0) return;
  std::lock_guard Lock(FSessionSection);
  if (static_cast<std::size_t>(Index) < FSessionNumbers.size()) FSessionNumbers[static_cast<std::size_t>(Index)] = false;
}

// Event bridges.

void TORVEngineInstance::AssignSessionManager(TORVServerSessionManager& SessionManager, TORVServerSession& Session) {
  Session.ID = SessionManager.GetHandle();
  Session.Name = SessionManager.GetName();
  Session.Description = SessionManager.GetDescription();
  Session.ProcessName = SessionManager.GetProcessName();
  Session.UserName = SessionManager.GetCurrentUserName();
  Session.Created = TimeStampToNativeDateTime(SessionManager.GetCreated());
  // Connection details exist just for user sessions. Any other kind of session manager is reported
  // as connected, not encrypted, without an address and with a last connection of 0.
  if (auto* User = dynamic_cast<TORVServerUserSessionManager*>(&SessionManager)) {
    // A zero timestamp stays 0 and is not converted, so a handler can test for it directly.
    Session.LastConnected = User->GetLastConnected() != 0 ? TimeStampToNativeDateTime(User->GetLastConnected()) : 0;
    Session.Connected = User->GetConnected();
    Session.Encrypted = User->GetEncrypted();
    Session.Address = User->GetAddress();
  } else {
    Session.LastConnected = 0;
    Session.Connected = true;
    Session.Encrypted = false;
    Session.Address.clear();
  }
}

void TORVEngineInstance::DoServerSessionEvent(TORVServerSessionEventType EventType,
                                              TORVServerSessionManager* SessionManager) {
  if (!FOnServerSessionEvent || SessionManager == nullptr) return;
  TORVServerSession Session;
  AssignSessionManager(*SessionManager, Session);
  // The user object is taken out, offered to the handler and stored again, so what the handler
  // leaves there stays attached to the session for later events. If the handler throws, the old
  // object remains.
  void* UserObject = SessionManager->GetUserObject();
  FOnServerSessionEvent(FOnServerSessionEventSender, EventType, Session, UserObject);
  SessionManager->SetUserObject(UserObject);
}

void TORVEngineInstance::DoServerSessionLoginEvent(const TORVString& UserName, const TORVString& UserPassword,
                                                   const TORVString& Address, const TORVString& ProcessName,
                                                   int32_t ThreadID, TORVCurrency ReleaseNumber,
                                                   int32_t BuildNumber, bool& AllowLogin) {
  // The answer is preset to true: without a handler this step does not refuse a login, and a
  // handler has to set false to do so.
  AllowLogin = true;
  if (FOnServerSessionLogin)
    FOnServerSessionLogin(FOnServerSessionLoginSender, UserName, UserPassword, Address, ProcessName, ThreadID,
                          ReleaseNumber, BuildNumber, AllowLogin);
}

// Runs the user's handler for a server procedure call. The wrapper lives on the stack, so the
// handler must not keep a reference to it after returning.
void TORVEngineInstance::DoServerProcedureEvent(TORVServerEngineManagerProcedure* ServerProcedure) {
  if (!FOnServerProcedure || ServerProcedure == nullptr) return;
  TORVServerProcedure Wrapper(ServerProcedure);
  try {
    FOnServerProcedure(FOnServerProcedureSender, Wrapper);
  } catch (const EORVException&) {
    // The engine's own exception types pass through unchanged. These clauses must stand before the
    // one for std::exception, which would otherwise catch any of them derived from it and rewrap
    // it.
    throw;
  } catch (const EORVAbortException&) {
    throw;
  } catch (const EORVError&) {
    throw;
  } catch (const std::exception& E) {
    throw EORVError::Create(E);
  }
  // Reached only when the handler returned normally; a call that threw is never ended here. It
  // stands outside the try, so its own exceptions are not converted.
  Wrapper.EndCall();
}

// Joins the client details, which arrive as separate arguments, with the request and result data
// of the trace in one flat record.
void TORVEngineInstance::AssignCommsTrace(TORVCurrency ClientVersion, int32_t ClientBuild,
                                          const TORVString& ClientType, const TORVString& ClientAddress,
                                          const TORVString& ClientProcessName, const TORVString& ClientName,
                                          const TORVString& ClientDescription, int32_t ClientThreadID,
                                          bool ClientEncrypted, const TORVCommsTrace& Trace,
                                          TORVServerTrace& Result) {
  Result.SessionVersion = ClientVersion;
  Result.SessionBuild = ClientBuild;
  Result.SessionType = ClientType;
  Result.SessionAddress = ClientAddress;
  Result.SessionProcessName = ClientProcessName;
  Result.SessionName = ClientName;
  Result.SessionDescription = ClientDescription;
  Result.SessionThreadID = ClientThreadID;
  Result.SessionEncrypted = ClientEncrypted;
  Result.DateTime = TimeStampToNativeDateTime(Trace.DateTime);
  Result.ElapsedTime = Trace.ElapsedTime;
  Result.Compression = Trace.Compression;
  Result.FunctionCode = Trace.FunctionCode;
  Result.FunctionName = Trace.GetFunctionName();
  Result.ResultCode = Trace.ResultCode;
  Result.ResultElapsedTime = Trace.ResultElapsedTime;
  Result.Size = Trace.Size;
  Result.Info = Trace.Info;
}

void TORVEngineInstance::DoServerTraceEvent(TORVCurrency ClientVersion, int32_t ClientBuild,
                                            const TORVString& ClientType, const TORVString& ClientAddress,
                                            const TORVString& ClientProcessName, const TORVString& ClientName,
                                            const TORVString& ClientDescription, int32_t ClientThreadID,
                                            bool ClientEncrypted, const TORVCommsTrace& Trace) {
  // Tested first so that no record is built when nobody listens.
  if (!FOnServerTrace) return;
  TORVServerTrace Record;
  AssignCommsTrace(ClientVersion, ClientBuild, ClientType, ClientAddress, ClientProcessName, ClientName,
                   ClientDescription, ClientThreadID, ClientEncrypted, Trace, Record);
  FOnServerTrace(FOnServerTraceSender, Record);
}

}  // namespace orv
