// The server host: settles the server's name, switches, INI section and
// port, reads the INI file into the engine component's settings, starts
// and stops the server, turns its session events into pooled session
// records for the controlling thread, and reports start, stop and set-up
// errors to the event log. The program block (server/orvserverprogram.h)
// drives one host per process; tests drive it in-process.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvsync.h"
#include "platform/orvplatformservice.h"
#include "server/orvenginetypes.h"
#include "server/orvrequesttrace.h"

namespace orv {

class TORVIniFile;

// One session as the controlling thread lists it: a copy of the engine's
// record made at an event, and the list entry that shows it (not owned).
class TServerSession : public TORVBaseObject {
 public:
  const TORVServerSession& GetInfo() const { return FInfo; }
  void SetInfo(const TORVServerSession& Value) { FInfo = Value; }
  void* GetData() const { return FData; }
  void SetData(void* Value) { FData = Value; }

 private:
  TORVServerSession FInfo;
  void* FData = nullptr;
};

// Idle session records, last in first out. The pool owns every record it
// ever made, idle or handed out, and frees them all with itself, so that a
// record whose close event was never handled is not lost. FMaxSize is
// kept, not enforced. FSessionSection guards FSessions and FAll.
class TServerSessionPool : public TORVBaseObject {
 public:
  explicit TServerSessionPool(int32_t AMaxSize);
  ~TServerSessionPool() override;

  int32_t GetMaxSize() const { return FMaxSize; }
  // Pops an idle record, or makes one when none is idle.
  TServerSession* Get();
  void Put(TServerSession* Value);
  // Records made so far, idle or handed out.
  int32_t GetCreatedCount() const;
  int32_t GetIdleCount() const;

 protected:
  virtual std::unique_ptr<TServerSession> CreateSession();

 private:
  int32_t FMaxSize;
  std::vector<std::unique_ptr<TServerSession>> FAll;
  std::vector<TServerSession*> FSessions;
  mutable TORVCriticalSection FSessionSection;
};

// Every option that travels between the engine, the INI file and an
// options editor; lists as their text, each line ended by CR LF.
struct TServerConfiguration {
  TORVString ServerName;
  TORVString ServerDescription;
  TORVCharacterSet CharacterSet = csUnicode;
  bool ServerRunJobs = false;
  TORVString ServerJobCategory;
  int32_t ServerJobRetries = 0;
  int32_t ServerThreadCacheSize = 0;
  TORVString ServerAddress;
  int32_t ServerPort = 0;
  TORVString ServerEncryptionPassword;
  bool ServerEncryptedOnly = false;
  TORVString ServerAuthorizedAddresses;
  TORVString ServerBlockedAddresses;
  int32_t ServerSessionTimeout = 0;
  int32_t ServerDeadSessionInterval = 0;
  int32_t ServerDeadSessionExpiration = 0;
  int32_t ServerMaxDeadSessions = 0;
  bool ConfigMemory = false;
  TORVString ConfigPath;
  TORVString ConfigName;
  bool ShowDatabaseCatalogInfo = false;
  bool CacheModules = false;
  bool BufferedFileIO = false;
  int32_t BufferedFileIOFlushInterval = 0;
  TORVString BufferedFileIOSettings;
  int32_t MaxLogFileSize = 0;
  TORVLogCategories LogCategories;
  TORVString CatalogName;
  TORVString ConfigExtension;
  TORVString LockExtension;
  TORVString LogExtension;
  TORVString BackupExtension;
  TORVString UpdateExtension;
  TORVString CatalogExtension;
  TORVString TableExtension;
  TORVString TableIndexExtension;
  TORVString TableBlobExtension;
  TORVString TablePublishExtension;
  TORVString Signature;
  TORVString EncryptionPassword;
  TORVString TempTablesPath;
};

// The environment through which a service manager tells the host that it
// runs as the service of that name, and the service's display name.
inline constexpr char16_t ServiceNameVariable[] = u"ORV_SERVICE_NAME";
inline constexpr char16_t ServiceDisplayNameVariable[] = u"ORV_SERVICE_DISPLAY_NAME";

class TServer;
using TServerEvent =
    std::function<void(TServer* Sender, TORVServerSessionEventType EventType, TServerSession* Session)>;

// The host object. It works on the process-wide engine component
// (server/orvengine.h), whose events it binds in Initialize and unbinds
// when freed. Start, Stop, the start and stop events and the event log run
// on the controlling thread; ServerEngineSessionEvent runs on the server's
// threads, several at once, and touches only the pool (under its lock),
// the record it was handed and FOnEvent, which is set before the start;
// AdmitClientAddress runs there too, under FGateSection, and reports
// through the event log, whose sink takes calls from any thread.
class TServer : public TORVBaseObject {
 public:
  TServer();
  ~TServer() override;

  // Where Initialize finds the executable and its switches; by default the
  // running executable's path and no parameters. Parameters exclude the
  // program name.
  void SetModuleFileName(const TORVString& Value) { FModuleFileName = Value; }
  const TORVString& GetModuleFileName() const { return FModuleFileName; }
  void SetParams(std::vector<TORVString> Value) { FParams = std::move(Value); }
  // The event-log sink Initialize keeps instead of making the system log's.
  void SetEventLogger(std::unique_ptr<TORVEventLogSink> Value) { EventLogger = std::move(Value); }
  TORVEventLogSink* GetEventLogger() const { return EventLogger.get(); }
  // The store of values that holds the encrypted Administrator password;
  // by default the machine's.
  void SetRegistryStore(const TORVRegistryStore& Value) { FRegistryStore = Value; }
  const TORVRegistryStore& GetRegistryStore() const { return FRegistryStore; }

  void Initialize();
  // The executable's name with ".ini" in place of an ".exe" ending (added
  // otherwise), without folder: start-up makes the executable's folder
  // current.
  TORVString GetIniFileName() const;
  static bool GetParamValue(const TORVString& Param, const TORVString& Name, TORVString& Value);
  TORVString GetParam(const TORVString& Name) const;
  void ReadServerInfo();
  void WriteServerDescription();
  // Besides the keys: a missing file or section, or a file that is not
  // UTF-8 text, leaves a start note saying what the server uses instead; a
  // "Server Port" that is not a whole number from 1 to 65535 and a "Server
  // Address" that is neither dotted IPv4 nor a name with an IPv4 address
  // are refused, naming the key and its value (a name is kept as the
  // address it resolves to).
  void ReadConfiguration();
  void WriteConfiguration();
  void GetConfiguration(TServerConfiguration& AConfiguration) const;
  // The engine must be stopped: its setters refuse changes while it runs.
  void UpdateConfiguration(const TServerConfiguration& AConfiguration);

  // A switch "INSTALL" or "UNINSTALL" on the command line.
  bool InstallingService() const;
  // Whether a service manager is starting this host as the service named
  // like the server: its unit puts ORV_SERVICE_NAME (equal to the name)
  // and ORV_SERVICE_DISPLAY_NAME (taken as the description) in the
  // environment.
  bool StartingService();
  // The one-instance lock: a file in the configuration folder (the
  // executable's folder when none is set) named from the executable and
  // the upper-cased server name, so that "/name=beta" and "/name=Beta", or
  // a service and a login shell, meet at the same file.
  TORVString GetInstanceLockFolder() const;
  TORVString GetInstanceName() const;
  // What the start-up found worth telling about the settings it read (a
  // missing INI file or section, an unsupported encoding); the program
  // block reports them once the event log is set up.
  const std::vector<TORVString>& GetStartNotes() const { return FStartNotes; }

  // While the Administrator's password is a well-known one (the start-up
  // key or a new configuration's default) the server admits clients of
  // this machine only (127.0.0.1, ::1), whatever the address settings say.
  // Each start closes the gate until the set-up finds another password;
  // a client from elsewhere makes the host look again, so that a password
  // changed over the wire opens it. Runs on the serving threads.
  bool AdmitClientAddress(const TORVString& Address);

  // The configuration on disk that a start of this run opened, with the
  // character set it opened under; False before any start succeeded, and
  // for a configuration in memory.
  bool GetStartedConfiguration(TORVString& Path, TORVString& Name, TORVCharacterSet& CharacterSet) const;
  bool GetLocalClientsOnly() const { return FLocalClientsOnly; }

  // Never raise; a failed start leaves the server stopped and its cause in
  // the event log as an error.
  void Start();
  void Stop();
  bool GetStarted() const;
  // Why the latest Start failed; empty after a start that succeeded.
  const TORVString& GetStartError() const { return FStartError; }
  TORVString GetEngineVersion() const;
  int64_t GetUpTime() const;
  int32_t GetSessionCount() const;
  int32_t GetConnectedSessionCount() const;
  void DisconnectSession(int32_t ID);
  void RemoveSession(int32_t ID);
  void PutSession(TServerSession* ASession) { FSessionPool->Put(ASession); }

  void ServerEngineBeforeStart(TORVBaseObject* Sender);
  void ServerEngineAfterStart(TORVBaseObject* Sender);
  void ServerEngineBeforeStop(TORVBaseObject* Sender);
  void ServerEngineAfterStop(TORVBaseObject* Sender);
  void ServerEngineSessionEvent(TORVBaseObject* Sender, TORVServerSessionEventType EventType,
                                const TORVServerSession& Session, void*& UserObject);
  // The system log needs no registration of its sources.
  void RegisterEventLogging() {}
  void LogInformationEvent(const TORVString& Msg);
  void LogErorEvent(const TORVString& Msg);
  // The set-up session's login prompt: declines, so that a refused
  // password fails at once.
  void OnLoginServerHost(TORVBaseObject* Sender, TORVString& UserName, TORVString& Password, bool& Continue);

  void StartTracing();
  void StopTracing();

  const TORVString& GetName() const { return FName; }
  bool GetNamedServer() const { return FNamedServer; }
  const TORVString& GetDescription() const { return FDescription; }
  const TORVString& GetSectionName() const { return FSectionName; }
  const TORVString& GetWorkingDirectory() const { return FWorkingDirectory; }
  bool GetInteractive() const { return FInteractive; }
  void SetInteractive(bool Value) { FInteractive = Value; }
  TServerSessionPool& GetSessionPool() { return *FSessionPool; }
  const TORVString& GetTraceFileName() const { return FRequestTrace.GetSettings().TraceFileName; }
  int64_t GetMaxTraceFileSize() const { return FRequestTrace.GetSettings().MaxTraceFileSize; }
  bool GetTraceFileAutoIncrement() const { return FRequestTrace.GetSettings().TraceFileAutoIncrement; }
  int32_t GetMaxTraceFileAutoIncrement() const { return FRequestTrace.GetSettings().MaxTraceFileAutoIncrement; }
  TServerRequestTrace& GetRequestTrace() { return FRequestTrace; }

  void SetBeforeStart(TORVNotifyEvent Value) { FBeforeStart = std::move(Value); }
  void SetAfterStart(TORVNotifyEvent Value) { FAfterStart = std::move(Value); }
  void SetBeforeStop(TORVNotifyEvent Value) { FBeforeStop = std::move(Value); }
  void SetAfterStop(TORVNotifyEvent Value) { FAfterStop = std::move(Value); }
  void SetOnEvent(TServerEvent Value) { FOnEvent = std::move(Value); }
  // The message box of a host run by hand: the set-up's failures go to it
  // (standard error while none is set).
  void SetOnErrorBox(std::function<void(const TORVString& Msg)> Value) { FOnErrorBox = std::move(Value); }

 protected:
  // The Administrator password set-up after every start
  // (server/orvadminsetup.cpp): logs in locally as the Administrator with
  // the stored password, else with a fall-back and sets it. It reports its
  // own errors and never raises.
  virtual void SetupDatabase();
  // Whether the configuration's Administrator logs in with the start-up
  // key or the default password (server/orvadminsetup.cpp); raises when
  // the configuration cannot be read.
  virtual bool AdministratorPasswordWellKnown();

 private:
  void ReadConfigurationFrom(const TORVIniFile& Ini);
  void LogEvent(TORVEventLogType EventType, const TORVString& Msg);

  TORVString FName;
  bool FNamedServer = false;
  TORVString FDescription;
  TORVString FSectionName;
  TORVString FWorkingDirectory;
  bool FInteractive = false;
  std::function<void(const TORVString&)> FOnErrorBox;
  std::unique_ptr<TServerSessionPool> FSessionPool;
  // The trace settings (file name, size limit, numbering), its entry pool
  // and queue, and the trace thread while tracing.
  TServerRequestTrace FRequestTrace;
  TORVNotifyEvent FBeforeStart;
  TORVNotifyEvent FAfterStart;
  TORVNotifyEvent FBeforeStop;
  TORVNotifyEvent FAfterStop;
  TServerEvent FOnEvent;
  std::unique_ptr<TORVEventLogSink> EventLogger;
  TORVRegistryStore FRegistryStore;
  TORVString FModuleFileName;
  std::vector<TORVString> FParams;
  bool FEventsBound = false;
  TORVString FStartError;
  std::vector<TORVString> FStartNotes;
  bool FStarted = false;
  TORVString FStartedConfigPath;
  TORVString FStartedConfigName;
  TORVCharacterSet FStartedCharacterSet = csUnicode;
  std::atomic<bool> FLocalClientsOnly{true};
  // One look at the configuration at a time for the gate; the others wait
  // for its answer.
  std::mutex FGateSection;
};

}  // namespace orv
