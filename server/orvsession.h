// The session component: one engine session (local, in this process) as an
// application sees it. It keeps every setting while disconnected, pushes
// them into the session manager it makes when it connects, logs in, and
// keeps the database components that belong to it.
//
// From Connected := True to a logged-in session:
// 1. `TORVSession::SetConnected(True)` (or `Open`, or `GetHandle` on a
//    disconnected session): while loading the value is only kept for
//    `Loaded`.
// 2. A remote session refuses the server engine; then the engine component
//    is started, `BeforeConnect` fires, and an empty `SessionName` raises.
// 3. The session manager is made with `CreateSessionManager` (registered in
//    the engine component's engine manager): a `TORVMixedSessionManager`
//    (configuration information on) for a local session, a
//    `TORVRemoteSessionManager` for a remote one. The row-locking, flush,
//    progress and cache settings are pushed into it. A local session with
//    the engine's `UseLocalSessionEngineSettings` also pushes its Local
//    settings into the manager's own settings object (without it the
//    manager runs on the engine's); a remote session pushes its Remote
//    settings (character set, compression, signature, encryption, address,
//    port, trace, time-outs, ping) and binds the manager's timeout,
//    reconnect, progress and trace events to its own. Both settings objects
//    refuse changes once the session is open, so the push comes first.
// 4. `Open` with "computer:process id", the session name and description (a
//    remote manager connects to the server here); the manager's `OnLogin`
//    is bound to the session (its `OnLogin`, else the `RemoteLoginDialogProc`
//    hook, else the manager's own failure), then
//    `Login(LoginUser, LoginPassword)` (a remote one logs in on the server),
//    then `AfterConnect`. The settings that may change while connected
//    (row locking, remote compression, trace, time-outs, ping) go to the
//    manager at once.
// 5. Any failure is raised by the component error rule (`EORVError`, or the
//    silent `EAbort` for an engine abort) after the session disconnected and
//    freed the manager with `FreeSessionManager`.
// 6. Disconnecting frees the temporary database components, closes the
//    others, logs out, closes and frees the manager. A failure there leaves
//    the manager in place and is raised, except an engine abort, which is
//    swallowed. A remote manager's logout raises nothing: a session whose
//    server is gone still disconnects.
// 7. Remote events arrive on the thread running the session's request: a
//    lost connection is made again on the next request, asking
//    `OnRemoteReconnect` when assigned; declined with StopAsking, every
//    later request ends in the engine's abort, which a database's `Commit`
//    raises as the silent abort with its transaction kept, and a `Rollback`
//    swallows.
//
// The registry makes the "Default" session, and the session `OpenSession`
// asks for by a new name, as a `TORVSession` without owner
// (`NewSessionComponent`).
#pragma once

#include <cstdint>
#include <vector>

#include "core/orvstrings.h"
#include "core/orvsync.h"
#include "server/orvclassstream.h"
#include "server/orvenginetypes.h"
#include "server/orvparams.h"
#include "server/orvsessioncomponent.h"
#include "server/orvsessiontypes.h"

namespace orv {

class TORVDatabase;
class TORVQuery;
class TORVScript;
class TORVCommsTrace;
class TORVLocalSessionManager;
class TORVRemoteSessionManager;
class TORVSessionManager;

// Invariants: FHandle is nil exactly while disconnected, and then logged in
// and open. FDatabases holds every database component whose session this
// is, in the order they joined; FDatabaseSection guards it. FSessionNumber
// is held from the engine exactly while FAutoSessionName is set.
//
// Used by one thread at a time; the database list may be read by others.
class TORVSession : public TORVSessionComponent {
 public:
  explicit TORVSession(TComponent* AOwner);
  ~TORVSession() override;
  void BeforeDestruction() override;
  void Loaded() override;
  void SetName(const TORVString& Value) override;

  // TORVSessionComponent: Connected := True and False.
  void Open() override { SetConnected(true); }
  void Close() override { SetConnected(false); }
  bool GetConnected() const { return FHandle != nullptr; }
  void SetConnected(bool Value);

  TORVString GetEngineVersion() const;
  // The session manager, connecting first when disconnected.
  TORVSessionManager* GetHandle();
  TORVString GetCurrentUser();
  // The server's handle of a connected remote session, else 0.
  int32_t GetCurrentRemoteID() const;
  TParams& GetRemoteParams() { return FRemoteParams; }

  // Raise "Cannot perform this operation on a closed session" / "... open session".
  void CheckActive() const;
  void CheckInactive() const;

  // Database components.
  int32_t GetDatabaseCount();
  // Index must lie in 0 .. DatabaseCount - 1 (std::out_of_range otherwise).
  TORVDatabase* GetDatabases(int32_t Index);
  void AddDatabase(TORVDatabase* Database);
  void RemoveDatabase(TORVDatabase* Database);
  TORVDatabase* FindDatabase(const TORVString& DatabaseName);
  void GetDatabaseNames(TORVStringsList& List);
  TORVDatabase* OpenDatabase(const TORVString& DatabaseName);
  void CloseDatabase(TORVDatabase* Database);
  void DropConnections();
  // Connects and runs SQL on the "Configuration" database through Query, or
  // a query made here (with this session's events); Params go in and come
  // back with the output values. Returns the rows affected.
  int32_t Execute(const TORVString& SQL, TParams* Params = nullptr, TORVQuery* Query = nullptr);
  // The same with a script.
  void ExecuteScript(const TORVString& SQL, TParams* Params = nullptr, TORVScript* Script = nullptr);

  // Name lists: any failure leaves List empty.
  void GetDatabases(TORVStringsList& List);
  void GetTableNames(const TORVString& DatabaseName, TORVStringsList& List);
  void GetStoredProcNames(const TORVString& DatabaseName, TORVStringsList& List);

  // Remote information; a local session gives empty texts and 0.
  TORVString GetRemoteServerVersion();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  TORVString GetRemoteServerName();
  TORVString GetRemoteServerDescription();

  void SaveStoreFileToStream(const TORVString& StoreName, const TORVString& FileName, TStream& DestStream);
  void SaveStreamToStoreFile(const TORVString& StoreName, const TORVString& FileName, TStream& SourceStream);
  // The CRC-32 register over the whole stream; the position is kept.
  uint32_t CalculateCRC32ForStream(TStream& Stream);
  void CallRemoteProcedure(const TORVString& NameOfProcedure);
  void FreeCachedSQLStmts(const TORVString& DatabaseName);
  void FreeCachedFuncProcs(const TORVString& DatabaseName);

  // Properties.
  void SetSessionName(const TORVString& Value) override;
  void SetSessionDescription(const TORVString& Value) override;
  bool GetAutoSessionName() const { return FAutoSessionName; }
  void SetAutoSessionName(bool Value);
  int32_t GetSessionNumber() const { return FSessionNumber; }
  bool GetKeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool Value) { FKeepConnections = Value; }
  bool GetKeepTablesOpen() const { return FKeepTablesOpen; }
  void SetKeepTablesOpen(bool Value);
  bool GetForceBufferFlush() const { return FForceBufferFlush; }
  void SetForceBufferFlush(bool Value);
  int32_t GetProgressTimeInterval() const { return FProgressTimeInterval; }
  void SetProgressTimeInterval(int32_t Value);
  TORVRecordLockProtocol GetRecordLockProtocol() const { return FRecordLockProtocol; }
  void SetRecordLockProtocol(TORVRecordLockProtocol Value);
  int32_t GetRecordLockRetryCount() const { return FRecordLockRetryCount; }
  void SetRecordLockRetryCount(int32_t Value);
  int32_t GetRecordLockWaitTime() const { return FRecordLockWaitTime; }
  void SetRecordLockWaitTime(int32_t Value);
  bool GetRecordChangeDetection() const { return FRecordChangeDetection; }
  void SetRecordChangeDetection(bool Value);
  const TORVString& GetLoginUser() const { return FLoginUser; }
  void SetLoginUser(const TORVString& Value);
  const TORVString& GetLoginPassword() const { return FLoginPassword; }
  void SetLoginPassword(const TORVString& Value);
  TORVSessionType GetSessionType() const { return FSessionType; }
  void SetSessionType(TORVSessionType Value);
  TORVCharacterSet GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(TORVCharacterSet Value);
  int32_t GetSQLStmtCacheSize() const { return FSQLStmtCacheSize; }
  void SetSQLStmtCacheSize(int32_t Value);
  int32_t GetFuncProcCacheSize() const { return FFuncProcCacheSize; }
  void SetFuncProcCacheSize(int32_t Value);

  const TORVString& GetLocalSignature() const { return FLocalSignature; }
  void SetLocalSignature(const TORVString& Value);
  const TORVString& GetLocalEncryptionPassword() const { return FLocalEncryptionPassword; }
  void SetLocalEncryptionPassword(const TORVString& Value);
  bool GetLocalConfigMemory() const { return FLocalConfigMemory; }
  void SetLocalConfigMemory(bool Value);
  const TORVString& GetLocalConfigPath() const { return FLocalConfigPath; }
  void SetLocalConfigPath(const TORVString& Value);
  const TORVString& GetLocalConfigName() const { return FLocalConfigName; }
  void SetLocalConfigName(const TORVString& Value);
  const TORVString& GetLocalConfigExtension() const { return FLocalConfigExtension; }
  void SetLocalConfigExtension(const TORVString& Value);
  const TORVString& GetLocalLockExtension() const { return FLocalLockExtension; }
  void SetLocalLockExtension(const TORVString& Value);
  const TORVString& GetLocalLogExtension() const { return FLocalLogExtension; }
  void SetLocalLogExtension(const TORVString& Value);
  int32_t GetLocalMaxLogFileSize() const { return FLocalMaxLogFileSize; }
  void SetLocalMaxLogFileSize(int32_t Value);
  TORVLogCategories GetLocalLogCategories() const { return FLocalLogCategories; }
  void SetLocalLogCategories(TORVLogCategories Value);
  const TORVString& GetLocalCatalogName() const { return FLocalCatalogName; }
  void SetLocalCatalogName(const TORVString& Value);
  const TORVString& GetLocalCatalogExtension() const { return FLocalCatalogExtension; }
  void SetLocalCatalogExtension(const TORVString& Value);
  const TORVString& GetLocalBackupExtension() const { return FLocalBackupExtension; }
  void SetLocalBackupExtension(const TORVString& Value);
  const TORVString& GetLocalUpdateExtension() const { return FLocalUpdateExtension; }
  void SetLocalUpdateExtension(const TORVString& Value);
  const TORVString& GetLocalTableExtension() const { return FLocalTableExtension; }
  void SetLocalTableExtension(const TORVString& Value);
  const TORVString& GetLocalTableIndexExtension() const { return FLocalTableIndexExtension; }
  void SetLocalTableIndexExtension(const TORVString& Value);
  const TORVString& GetLocalTableBlobExtension() const { return FLocalTableBlobExtension; }
  void SetLocalTableBlobExtension(const TORVString& Value);
  const TORVString& GetLocalTablePublishExtension() const { return FLocalTablePublishExtension; }
  void SetLocalTablePublishExtension(const TORVString& Value);
  const TORVString& GetLocalTempTablesPath() const { return FLocalTempTablesPath; }
  void SetLocalTempTablesPath(const TORVString& Value);
  bool GetLocalShowUserPasswords() const { return FLocalShowUserPasswords; }
  void SetLocalShowUserPasswords(bool Value);
  bool GetLocalShowDatabaseCatalogInfo() const { return FLocalShowDatabaseCatalogInfo; }
  void SetLocalShowDatabaseCatalogInfo(bool Value);
  bool GetLocalCacheModules() const { return FLocalCacheModules; }
  void SetLocalCacheModules(bool Value);

  int32_t GetRemoteCompression() const { return FRemoteCompression; }
  void SetRemoteCompression(int32_t Value);
  const TORVString& GetRemoteSignature() const { return FRemoteSignature; }
  void SetRemoteSignature(const TORVString& Value);
  bool GetRemoteEncryption() const { return FRemoteEncryption; }
  void SetRemoteEncryption(bool Value);
  const TORVString& GetRemoteEncryptionPassword() const { return FRemoteEncryptionPassword; }
  void SetRemoteEncryptionPassword(const TORVString& Value);
  const TORVString& GetRemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const TORVString& Value);
  const TORVString& GetRemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const TORVString& Value);
  int32_t GetRemotePort() const { return FRemotePort; }
  void SetRemotePort(int32_t Value);
  const TORVString& GetRemoteService() const { return FRemoteService; }
  void SetRemoteService(const TORVString& Value);
  bool GetRemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool Value);
  int32_t GetRemoteConnectionTimeout() const { return FRemoteConnectionTimeout; }
  void SetRemoteConnectionTimeout(int32_t Value);
  bool GetRemotePing() const { return FRemotePing; }
  void SetRemotePing(bool Value);
  int32_t GetRemotePingInterval() const { return FRemotePingInterval; }
  void SetRemotePingInterval(int32_t Value);
  int32_t GetRemoteTimeout() const { return FRemoteTimeout; }
  void SetRemoteTimeout(int32_t Value);

  // Events.
  void SetOnLogin(TORVLoginEvent Value) { FOnLogin = std::move(Value); }
  void SetBeforeConnect(TORVNotifyEvent Value) { FBeforeConnect = std::move(Value); }
  void SetAfterConnect(TORVNotifyEvent Value) { FAfterConnect = std::move(Value); }
  void SetBeforeDisconnect(TORVNotifyEvent Value) { FBeforeDisconnect = std::move(Value); }
  void SetAfterDisconnect(TORVNotifyEvent Value) { FAfterDisconnect = std::move(Value); }
  void SetOnProgress(TORVComponentProgressEvent Value) { FOnProgress = std::move(Value); }
  void SetOnStatusMessage(TORVComponentMessageEvent Value) { FOnStatusMessage = std::move(Value); }
  void SetOnLogMessage(TORVComponentMessageEvent Value) { FOnLogMessage = std::move(Value); }
  void SetOnRemoteTimeout(TORVRemoteTimeoutEvent Value) { FOnRemoteTimeout = std::move(Value); }
  void SetOnRemoteReconnect(TORVRemoteReconnectEvent Value) { FOnRemoteReconnect = std::move(Value); }
  void SetOnRemoteSendProgress(TORVRemoteProgressEvent Value) { FOnRemoteSendProgress = std::move(Value); }
  void SetOnRemoteReceiveProgress(TORVRemoteProgressEvent Value) { FOnRemoteReceiveProgress = std::move(Value); }
  void SetOnRemoteTrace(TORVRemoteTraceEvent Value) { FOnRemoteTrace = std::move(Value); }

 protected:
  virtual void DoBeforeConnect();
  virtual void DoAfterConnect();
  virtual void DoBeforeDisconnect();
  virtual void DoAfterDisconnect();
  virtual void DoProgress(int32_t PercentDone, bool& Continue);
  virtual void DoStatusMessage(const TORVString& StatusMessage);
  virtual void DoLogMessage(const TORVString& LogMessage);
  virtual void DoRemoteTimeout(bool& StayConnected);
  virtual void DoHandledRemoteReconnect(bool& Handled, bool& Continue, bool& StopAsking);
  virtual void DoRemoteSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoRemoteTrace(const TORVCommsTrace& Trace);
  void Notification(TComponent* AComponent, TOperation Operation) override;

 private:
  void InternalConnect();
  void InternalDisconnect();
  void PushLocalSettings(TORVLocalSessionManager& Manager);
  void PushRemoteSettings(TORVRemoteSessionManager& Manager);
  // The connected remote session manager, else nil.
  TORVRemoteSessionManager* Remote() const;
  void DoHandledLogin(bool& Handled, TORVString& UserName, TORVString& Password, bool& Continue);
  void ValidateAutoSession(TComponent* AOwner, bool AllSessions);
  void UpdateAutoSessionName();
  void SetSessionNames();
  // Sets Field to Value while disconnected (an equal value changes nothing).
  template <typename T>
  void SetInactive(T& Field, const T& Value);
  void SetInactiveExtension(TORVString& Field, const TORVString& Value);
  void SetInactiveSecret(TORVString& Field, const TORVString& Value);
  // Binds or unbinds the progress and status handlers around a store copy.
  void BindStoreEvents(bool Bind);
  void RemoveAllDatabases();

  TORVSessionManager* FHandle = nullptr;
  std::vector<TORVDatabase*> FDatabases;
  TORVCriticalSection FDatabaseSection;
  bool FStreamedConnected = false;
  bool FKeepConnections = true;
  bool FKeepTablesOpen = false;
  bool FAutoSessionName = false;
  bool FUpdatingAutoSessionName = false;
  int32_t FSessionNumber = -1;
  int32_t FProgressTimeInterval = 1000;
  bool FForceBufferFlush = false;
  TORVRecordLockProtocol FRecordLockProtocol = lpPessimistic;
  int32_t FRecordLockRetryCount = 15;
  int32_t FRecordLockWaitTime = 100;
  bool FRecordChangeDetection = false;
  TORVString FLoginUser;
  TORVString FLoginPassword;
  TORVLoginEvent FOnLogin;
  TORVSessionType FSessionType = stLocal;
  TORVCharacterSet FCharacterSet;
  TORVString FLocalSignature;
  TORVString FLocalEncryptionPassword;
  bool FLocalConfigMemory;
  TORVString FLocalConfigPath;
  TORVString FLocalConfigName;
  TORVString FLocalConfigExtension;
  TORVString FLocalLockExtension;
  TORVString FLocalLogExtension;
  int32_t FLocalMaxLogFileSize;
  TORVLogCategories FLocalLogCategories;
  TORVString FLocalCatalogName;
  TORVString FLocalCatalogExtension;
  TORVString FLocalBackupExtension;
  TORVString FLocalUpdateExtension;
  TORVString FLocalTableExtension;
  TORVString FLocalTableIndexExtension;
  TORVString FLocalTableBlobExtension;
  TORVString FLocalTablePublishExtension;
  TORVString FLocalTempTablesPath;
  bool FLocalShowUserPasswords;
  bool FLocalShowDatabaseCatalogInfo;
  bool FLocalCacheModules;
  int32_t FRemoteCompression = 0;
  TORVString FRemoteSignature;
  bool FRemoteEncryption = false;
  TORVString FRemoteEncryptionPassword;
  TORVString FRemoteHost;
  TORVString FRemoteAddress = u"127.0.0.1";
  int32_t FRemotePort = 12010;
  TORVString FRemoteService;
  bool FRemoteTrace = false;
  int32_t FRemoteConnectionTimeout = 15;
  bool FRemotePing = true;
  int32_t FRemotePingInterval = 30;
  int32_t FRemoteTimeout = 180;
  TParams FRemoteParams;
  TORVRemoteTrace FRemoteSessionTrace;
  int32_t FSQLStmtCacheSize = 0;
  int32_t FFuncProcCacheSize = 0;
  TORVNotifyEvent FBeforeConnect;
  TORVNotifyEvent FAfterConnect;
  TORVNotifyEvent FBeforeDisconnect;
  TORVNotifyEvent FAfterDisconnect;
  TORVComponentProgressEvent FOnProgress;
  TORVComponentMessageEvent FOnStatusMessage;
  TORVComponentMessageEvent FOnLogMessage;
  TORVRemoteTimeoutEvent FOnRemoteTimeout;
  TORVRemoteReconnectEvent FOnRemoteReconnect;
  TORVRemoteProgressEvent FOnRemoteSendProgress;
  TORVRemoteProgressEvent FOnRemoteReceiveProgress;
  TORVRemoteTraceEvent FOnRemoteTrace;
};

}  // namespace orv
