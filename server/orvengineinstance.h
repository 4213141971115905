// The one engine instance of the process: every engine and server setting,
// the engine manager it owns (a plain one for a client engine, the server
// engine manager for a server), the registry of session components, and the
// bridges from the server engine manager's events to the component events.
//
// Threads:
// - Start, stop, setters and the session registry run on the host's
//   controlling thread; `FSessionSection` (re-entrant) guards the registry and
//   the session numbers all the same.
// - The session-event and login bridges run on the server's threads — the
//   thread serving the connection that opened, logged in, logged out or
//   closed the session — several at once. They take no lock: each fills its
//   own `TORVServerSession` on the calling thread, and the event slots they
//   read change only while the engine is stopped. The `UserObject` a handler
//   returns is stored in that session's manager, which only the session's
//   current user touches.
// - The procedure bridge runs on the thread serving the calling client: it
//   wraps the call (`LoadParams`), runs the host's handler, whose progress,
//   status and log messages go back through that thread, and writes the
//   output parameters back (`SaveParams`). A handler that raises skips the
//   write-back; an engine exception reaches the server as it is, any other
//   as `EORVError` with code 9999.
// - The trace bridge runs on whichever thread traced the message.
// - `ServerTrace` is an atomic flag, copied at once into the server engine
//   manager's atomic `Tracing`, which the serving threads read.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvstrings.h"
#include "core/orvsync.h"
#include "server/orvcomponent.h"
#include "server/orvenginetypes.h"

namespace orv {

class TORVCommsTrace;
class TORVEngineManager;
class TORVServerEngineManager;
class TORVServerEngineManagerProcedure;
class TORVServerSessionManager;
class TORVSessionComponent;

// Design notes.
// 1. Settings live here, not in the engine manager: changing EngineType
//    frees the engine manager and makes the other kind, and a start pushes
//    every setting into whichever manager is current.
// 2. The setters keep the engine's settings consistent with a running
//    engine: a setter whose value changes raises the "has been started"
//    error while the engine runs (CheckInactive); an unchanged value never
//    raises. ServerTrace, StoreActive, BufferedFileIOSettings and the events
//    may change at any time.
// 3. Start and stop run on one controlling thread. The event bridges run on
//    the server's threads, several at once: they read the event slots,
//    which change only while the engine is stopped, and fill a record of
//    their own on the calling thread. FServerTrace is atomic because the
//    host may switch tracing while the server reads it.
// 4. FSessionSection (re-entrant) guards FSessions and FSessionNumbers.
//    Sessions are registered, not owned; the instance frees those still
//    registered when it goes.
class TORVEngineInstance {
 public:
  TORVEngineInstance();
  // Stops the engine and frees every registered session; a failure of the
  // stop is dropped, as a destructor may not raise.
  ~TORVEngineInstance();

  TORVEngineInstance(const TORVEngineInstance&) = delete;
  TORVEngineInstance& operator=(const TORVEngineInstance&) = delete;

  // Every setting to its default.
  void Initialize();

  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  bool GetActive() const;
  void SetActive(bool Value);
  // EDatabaseError while the engine runs, or while it is stopped.
  void CheckInactive() const;
  void CheckActive() const;

  TORVEngineManager& GetHandle() const { return *FHandle; }
  // The server engine manager; nil for a client engine.
  TORVServerEngineManager* GetServerHandle() const;

  TORVEngineType GetEngineType() const { return FEngineType; }
  void SetEngineType(TORVEngineType Value);
  bool GetStoreActive() const { return FStoreActive; }
  void SetStoreActive(bool Value) { FStoreActive = Value; }
  bool GetUseLocalSessionEngineSettings() const { return FUseLocalSessionEngineSettings; }
  void SetUseLocalSessionEngineSettings(bool Value);
  const TORVString& GetSignature() const { return FSignature; }
  void SetSignature(const TORVString& Value);
  const TORVString& GetEncryptionPassword() const { return FEncryptionPassword; }
  void SetEncryptionPassword(const TORVString& Value);
  bool GetConfigMemory() const { return FConfigMemory; }
  void SetConfigMemory(bool Value);
  const TORVString& GetConfigPath() const { return FConfigPath; }
  void SetConfigPath(const TORVString& Value);
  const TORVString& GetConfigName() const { return FConfigName; }
  void SetConfigName(const TORVString& Value);
  const TORVString& GetConfigExtension() const { return FConfigExtension; }
  void SetConfigExtension(const TORVString& Value);
  const TORVString& GetLockExtension() const { return FLockExtension; }
  void SetLockExtension(const TORVString& Value);
  const TORVString& GetLogExtension() const { return FLogExtension; }
  void SetLogExtension(const TORVString& Value);
  int32_t GetMaxLogFileSize() const { return FMaxLogFileSize; }
  void SetMaxLogFileSize(int32_t Value);
  TORVLogCategories GetLogCategories() const { return FLogCategories; }
  void SetLogCategories(TORVLogCategories Value);
  const TORVString& GetCatalogName() const { return FCatalogName; }
  void SetCatalogName(const TORVString& Value);
  const TORVString& GetCatalogExtension() const { return FCatalogExtension; }
  void SetCatalogExtension(const TORVString& Value);
  const TORVString& GetBackupExtension() const { return FBackupExtension; }
  void SetBackupExtension(const TORVString& Value);
  const TORVString& GetUpdateExtension() const { return FUpdateExtension; }
  void SetUpdateExtension(const TORVString& Value);
  bool GetBufferedFileIO() const { return FBufferedFileIO; }
  void SetBufferedFileIO(bool Value);
  const TORVStringsList& GetBufferedFileIOSettings() const { return FBufferedFileIOSettings; }
  void SetBufferedFileIOSettings(const TORVStringsList& Value) { FBufferedFileIOSettings.Assign(Value); }
  int32_t GetBufferedFileIOFlushInterval() const { return FBufferedFileIOFlushInterval; }
  void SetBufferedFileIOFlushInterval(int32_t Value);
  TORVCharacterSet GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(TORVCharacterSet Value);
  const TORVString& GetTableExtension() const { return FTableExtension; }
  void SetTableExtension(const TORVString& Value);
  const TORVString& GetTableIndexExtension() const { return FTableIndexExtension; }
  void SetTableIndexExtension(const TORVString& Value);
  const TORVString& GetTableBlobExtension() const { return FTableBlobExtension; }
  void SetTableBlobExtension(const TORVString& Value);
  const TORVString& GetTablePublishExtension() const { return FTablePublishExtension; }
  void SetTablePublishExtension(const TORVString& Value);
  // The TempTablesPath setting, pushed into the engine at start.
  const TORVString& GetTempTablesPathSetting() const { return FTempTablesPath; }
  void SetTempTablesPath(const TORVString& Value);
  // Always the operating system's temporary folder, whatever the setting.
  TORVString GetTempTablesPath() const;
  bool GetShowUserPasswords() const { return FShowUserPasswords; }
  void SetShowUserPasswords(bool Value);
  bool GetShowDatabaseCatalogInfo() const { return FShowDatabaseCatalogInfo; }
  void SetShowDatabaseCatalogInfo(bool Value);
  bool GetCacheModules() const { return FCacheModules; }
  void SetCacheModules(bool Value);
  const TORVString& GetServerName() const { return FServerName; }
  void SetServerName(const TORVString& Value);
  const TORVString& GetServerDescription() const { return FServerDescription; }
  void SetServerDescription(const TORVString& Value);
  const TORVString& GetServerAddress() const { return FServerAddress; }
  void SetServerAddress(const TORVString& Value);
  int32_t GetServerPort() const { return FServerPort; }
  void SetServerPort(int32_t Value);
  int32_t GetServerThreadCacheSize() const { return FServerThreadCacheSize; }
  void SetServerThreadCacheSize(int32_t Value);
  const TORVString& GetServerEncryptionPassword() const { return FServerEncryptionPassword; }
  void SetServerEncryptionPassword(const TORVString& Value);
  bool GetServerEncryptedOnly() const { return FServerEncryptedOnly; }
  void SetServerEncryptedOnly(bool Value);
  int32_t GetServerSessionTimeout() const { return FServerSessionTimeout; }
  void SetServerSessionTimeout(int32_t Value);
  int32_t GetServerDeadSessionInterval() const { return FServerDeadSessionInterval; }
  void SetServerDeadSessionInterval(int32_t Value);
  int32_t GetServerDeadSessionExpiration() const { return FServerDeadSessionExpiration; }
  void SetServerDeadSessionExpiration(int32_t Value);
  int32_t GetServerMaxDeadSessions() const { return FServerMaxDeadSessions; }
  void SetServerMaxDeadSessions(int32_t Value);
  const TORVStringsList& GetServerAuthorizedAddresses() const { return FServerAuthorizedAddresses; }
  void SetServerAuthorizedAddresses(const TORVStringsList& Value);
  const TORVStringsList& GetServerBlockedAddresses() const { return FServerBlockedAddresses; }
  void SetServerBlockedAddresses(const TORVStringsList& Value);
  bool GetServerRunJobs() const { return FServerRunJobs; }
  void SetServerRunJobs(bool Value);
  const TORVString& GetServerJobCategory() const { return FServerJobCategory; }
  void SetServerJobCategory(const TORVString& Value);
  int32_t GetServerJobRetries() const { return FServerJobRetries; }
  void SetServerJobRetries(int32_t Value);
  bool GetServerTrace() const { return FServerTrace; }
  void SetServerTrace(bool Value);

  // The events, each with the component through which it was assigned.
  void SetBeforeStart(TComponent* Sender, TORVNotifyEvent Value);
  void SetBeforeStop(TComponent* Sender, TORVNotifyEvent Value);
  void SetAfterStart(TComponent* Sender, TORVNotifyEvent Value);
  void SetAfterStop(TComponent* Sender, TORVNotifyEvent Value);
  void SetOnServerSessionEvent(TComponent* Sender, TORVServerSessionEvent Value);
  void SetOnServerSessionLogin(TComponent* Sender, TORVServerSessionLoginEvent Value);
  void SetOnServerTrace(TComponent* Sender, TORVServerTraceEvent Value);
  const TORVServerTraceEvent& GetOnServerTrace() const { return FOnServerTrace; }
  void SetOnServerProcedure(TComponent* Sender, TORVServerProcedureEvent Value);

  // Server queries; each raises the "has not been started" error while
  // stopped. A client engine answers 0, -1 (up time) or False.
  double GetServerUTCDateTime();
  int64_t GetServerUpTime();
  int32_t GetServerSessionCount();
  int32_t GetServerConnectedSessionCount();
  bool DisconnectServerSession(int32_t SessionID);
  bool RemoveServerSession(int32_t SessionID);

  // Session registry.
  void AddSession(TORVSessionComponent* ASession);
  void RemoveSession(TORVSessionComponent* ASession);
  int32_t GetSessionCount();
  // Index must lie in 0 .. SessionCount - 1 (std::out_of_range otherwise).
  TORVSessionComponent* GetSession(int32_t Index);
  // An empty name gives the default session; nil when none matches
  // (letter case ignored).
  TORVSessionComponent* FindSession(const TORVString& SessionName);
  // As FindSession; no match raises EDatabaseError naming it.
  TORVSessionComponent* GetSessionByName(const TORVString& SessionName);
  void GetSessionNames(TORVStringsList& List);
  // The session of that name, made through the session factory when there
  // is none; connected.
  TORVSessionComponent* OpenSession(const TORVString& SessionName);
  // Newest first: disconnect, or free.
  void CloseAllSessions();
  void FreeAllSessions();
  // The lowest free number, now taken; PutSessionNumber frees one
  // (negative numbers are ignored).
  int32_t GetSessionNumber();
  void PutSessionNumber(int32_t Index);

  // The bridges from the server engine manager's events. Each does nothing
  // when its component event is unassigned.
  void DoServerSessionEvent(TORVServerSessionEventType EventType, TORVServerSessionManager* SessionManager);
  void DoServerSessionLoginEvent(const TORVString& UserName, const TORVString& UserPassword,
                                 const TORVString& Address, const TORVString& ProcessName, int32_t ThreadID,
                                 TORVCurrency ReleaseNumber, int32_t BuildNumber, bool& AllowLogin);
  // The handler gets the call wrapped with its parameters; after it, the
  // output parameters go back into the call. A handler that raises skips
  // that: an engine exception reaches the caller as it is, any other as
  // EORVError with code 9999.
  void DoServerProcedureEvent(TORVServerEngineManagerProcedure* ServerProcedure);
  void DoServerTraceEvent(TORVCurrency ClientVersion, int32_t ClientBuild, const TORVString& ClientType,
                          const TORVString& ClientAddress, const TORVString& ClientProcessName,
                          const TORVString& ClientName, const TORVString& ClientDescription, int32_t ClientThreadID,
                          bool ClientEncrypted, const TORVCommsTrace& Trace);
  // The record of one session as the host sees it.
  static void AssignSessionManager(TORVServerSessionManager& SessionManager, TORVServerSession& Session);
  // The record of one traced message: the client's nine values, then the
  // trace's own fields (its time stamp as a native date-time).
  static void AssignCommsTrace(TORVCurrency ClientVersion, int32_t ClientBuild, const TORVString& ClientType,
                               const TORVString& ClientAddress, const TORVString& ClientProcessName,
                               const TORVString& ClientName, const TORVString& ClientDescription,
                               int32_t ClientThreadID, bool ClientEncrypted, const TORVCommsTrace& Trace,
                               TORVServerTrace& Result);

 private:
  struct TNotifySlot {
    TComponent* Sender = nullptr;
    TORVNotifyEvent Handler;
  };

  void MakeEngineManager();
  void BindServerEvents(TORVServerEngineManager& Server);
  void Start();
  void Stop();
  void PushSettings();
  void PushBufferedFileIOSettings();
  void PushServerSettings(TORVServerEngineManager& Server);
  static void Fire(const TNotifySlot& Slot);

  // The setters' rules.
  void SetText(TORVString& Field, const TORVString& Value);
  void SetSecret(TORVString& Field, const TORVString& Value);
  void SetExtension(TORVString& Field, const TORVString& Value);
  template <typename T>
  void SetPlain(T& Field, T Value);
  void SetAtLeast(int32_t& Field, int32_t Value, int32_t Minimum);
  void SetList(TORVStringsList& Field, const TORVStringsList& Value);

  std::unique_ptr<TORVEngineManager> FHandle;
  bool FStoreActive = true;
  TORVEngineType FEngineType = etClient;
  bool FUseLocalSessionEngineSettings = false;
  TORVString FSignature;
  TORVString FEncryptionPassword;
  bool FConfigMemory = false;
  TORVString FConfigPath;
  TORVString FConfigName;
  TORVString FConfigExtension;
  TORVString FLockExtension;
  TORVString FLogExtension;
  int32_t FMaxLogFileSize = 0;
  TORVLogCategories FLogCategories;
  TORVString FCatalogName;
  TORVString FCatalogExtension;
  TORVString FBackupExtension;
  TORVString FUpdateExtension;
  std::vector<TORVSessionComponent*> FSessions;
  TORVCriticalSection FSessionSection;
  std::vector<bool> FSessionNumbers;
  bool FBufferedFileIO = false;
  TORVStringsList FBufferedFileIOSettings;
  int32_t FBufferedFileIOFlushInterval = 0;
  TORVCharacterSet FCharacterSet = csUnicode;
  TORVString FTableExtension;
  TORVString FTableIndexExtension;
  TORVString FTableBlobExtension;
  TORVString FTablePublishExtension;
  TORVString FTempTablesPath;
  bool FShowUserPasswords = true;
  bool FShowDatabaseCatalogInfo = true;
  bool FCacheModules = false;
  TORVString FServerName;
  TORVString FServerDescription;
  TORVString FServerAddress;
  int32_t FServerPort = 0;
  int32_t FServerThreadCacheSize = 0;
  TORVString FServerEncryptionPassword;
  bool FServerEncryptedOnly = false;
  int32_t FServerSessionTimeout = 0;
  int32_t FServerDeadSessionInterval = 0;
  int32_t FServerDeadSessionExpiration = 0;
  int32_t FServerMaxDeadSessions = 0;
  TORVStringsList FServerAuthorizedAddresses;
  TORVStringsList FServerBlockedAddresses;
  bool FServerRunJobs = true;
  TORVString FServerJobCategory;
  int32_t FServerJobRetries = 0;
  std::atomic<bool> FServerTrace{false};
  TNotifySlot FBeforeStart;
  TNotifySlot FBeforeStop;
  TNotifySlot FAfterStart;
  TNotifySlot FAfterStop;
  TComponent* FOnServerSessionEventSender = nullptr;
  TORVServerSessionEvent FOnServerSessionEvent;
  TComponent* FOnServerSessionLoginSender = nullptr;
  TORVServerSessionLoginEvent FOnServerSessionLogin;
  TComponent* FOnServerTraceSender = nullptr;
  TORVServerTraceEvent FOnServerTrace;
  TComponent* FOnServerProcedureSender = nullptr;
  TORVServerProcedureEvent FOnServerProcedure;
};

}  // namespace orv
