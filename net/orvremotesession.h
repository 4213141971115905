// The client side of a session: every operation becomes one request to a
// server over one connection, with the handshakes, the login, the
// callbacks the server sends while a request runs, the ping timer and the
// reconnect to the same server session after the connection was lost.
//
// Design notes:
// 1. One exchange at a time. The session's lock (the engine's per-handle
//    lock) is held from before a request is written until its reply is
//    read, by TORVRemoteRequest. It is lent out while an application
//    handler answers a callback, so that the handler may itself ask the
//    server what it allows in callback mode; the ping timer only tries it
//    for 1 ms.
// 2. No duplicate execution. A request is sent again after a reconnect
//    only when its Send failed (the server never had it whole) or its code
//    changes nothing on the server. A lost reply of any other request
//    raises 1101 and the next request reconnects first, so the caller
//    learns that the outcome is unknown instead of running it twice.
// 3. A connection is checked before each request: between two exchanges
//    the server sends nothing, so data or a close waiting then means the
//    connection is gone, and the request goes out on a new one.
// 4. Callback answers travel on a request of their own, so the request
//    being answered keeps its bytes for a resend.
//
// The client's road:
// 1. Open: `TORVRemoteSessionManager::Open` makes the socket, transport,
//    compression manager, SQL parser, validater, builder, evaluator, ping
//    timer and cached-updates manager (`Initialize`), then connects: the
//    socket opens on Host (or Address) and Port, and request 2 goes out in
//    clear while the transport is marked as initializing (a transport error
//    then is 1100, a silent server ends the wait without asking
//    `OnTimeout`). The reply gives the server's version, build, type, the
//    session handle and (from 2.16) the unique id. A failed open leaves the
//    session closed and uninitialized.
// 2. A request (`TORVRemoteRequest`): the session's lock (waiting
//    Timeout × 1000 + 500 ms, then 506), a live connection (else a
//    reconnect), a pooled request written with its code; `Exchange` sends
//    it, reads callbacks until the reply, raises the server's error
//    (message, and from 1.09 line and column; 501 on an encrypted session
//    hides the server's text) and leaves the reply's body to read. The
//    request goes back to the pool and the lock is released on every path.
// 3. Callbacks (9000-9005) arrive before the reply. For each, the lock is
//    lent out while the application's handler runs (so that it may ask the
//    server what it answers in callback mode, and a ping may pass), taken
//    back, and the answer (9998 or 9999) goes out on a request of its own,
//    so that the request being answered keeps its bytes. What a handler
//    raises is answered as a refusal, and raised once the reply was read.
//    A lock that cannot be taken back in the lock wait (506, another thread
//    holds it) leaves the answer unsent, which the server still waits for:
//    the connection is dropped with the error, and the next exchange
//    reconnects in step.
// 4. A lost connection: the transport's error disconnects and raises 1101.
//    `SendReceive` reconnects (request 5 with the handle and unique id,
//    asking `OnReconnect` unless the ping timer does it) and sends the
//    request again only when its Send failed or its code changes nothing on
//    the server (8, 180, 190, 200, 210-221, 300, 301, 303, 304, 366, 373,
//    374, 401); any other request raises the 1101 of the lost exchange, so
//    that the caller learns that its outcome is unknown instead of running
//    it twice. A second loss of one request raises 1101. An application that
//    declines with StopAsking gets the silent abort on every later request
//    until Open connects again.
// 5. Between two exchanges the server sends nothing: data or a close that
//    waits on the socket before a request means that the connection is
//    gone, and the request goes out on a new one.
// 6. Pings: while logged in with Ping on, a timer thread tries the lock for
//    1 ms (a busy session skips the tick, and stopping the timer never waits
//    behind it) and sends 800 without a reply; no progress event fires for
//    it, and a lost connection is reconnected there without asking.
// 7. Close frees the databases and stores still open (their statements,
//    procedures and scripts send their free requests first), stops the ping
//    timer before the connection goes, then disconnects and uninitializes;
//    it does not log out. Logout sends 4 without waiting and disconnects;
//    neither raises.
//
// Invariants of the client: one exchange at a time per session, under its
// lock; a request's bytes are sent again only while nothing of it can have
// run; an exchange whose lock was lent out and whose connection another
// thread replaced meanwhile ends with 1101 instead of answering on the new
// connection; a file read whose count lies outside 0 .. the bytes asked and
// the bytes the reply holds loses the connection (1101) and leaves the
// destination stream as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "base/orvtype.h"
#include "core/orvlocktype.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverlayout.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv {

class TORVCachedUpdatesManager;
class TORVClientSocket;
class TORVCompressionManager;
class TORVExprBuilder;
class TORVExprParser;
class TORVExprValidater;
class TORVMemoryStream;
class TORVParamValues;
class TORVRemoteExprEvaluator;
class TORVRemoteSessionManager;
class TORVThreadTimer;

using TORVRemoteSessionTimeoutEvent = std::function<void(bool& StayConnected)>;
using TORVRemoteSessionProgressEvent = std::function<void(int32_t NumBytes, int32_t PercentDone)>;
using TORVCommsTraceEvent = std::function<void(TORVCommsTrace& Trace)>;
using TORVHandledRemoteSessionReconnectEvent = std::function<void(bool& Handled, bool& Continue, bool& StopAsking)>;

// The session's copy of the engine settings: changeable while the session
// is closed, 408 while it is open.
class TORVRemoteSessionEngineManagerSettings : public TORVEngineManagerSettings {
 public:
  TORVRemoteSessionEngineManagerSettings(TORVEngineManager* EngineManager, TORVRemoteSessionManager* SessionManager)
      : TORVEngineManagerSettings(EngineManager), FSessionManager(SessionManager) {}

  void CheckNotOpened(const TORVString& Operation) override;

 private:
  TORVRemoteSessionManager* FSessionManager;
};

// The transport of a remote session: its hooks go to the session.
class TORVRemoteCommsManager : public TORVCommsManager {
 public:
  TORVRemoteCommsManager(TORVEngineManagerSettings* EngineManagerSettingsToUse,
                         TORVCompressionManager* CompressionManagerToUse, TORVRemoteSessionManager* SessionManagerToUse)
      : TORVCommsManager(EngineManagerSettingsToUse, CompressionManagerToUse), FSessionManager(SessionManagerToUse) {}

 protected:
  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoError(const TORVString& ErrorMsg) override;
  void DoTrace(TORVCommsTrace& Trace) override;

 private:
  TORVRemoteSessionManager* FSessionManager;
};

class TORVRemoteRequest;

// Open connects, Login logs in and starts pinging; a lost connection is
// reconnected before the next request. Every field below the settings is
// changed only by the holder of the session's lock or, before Open and
// after Close, by the owner; FPinging and FConnected are also read by
// the progress and liveness checks of whichever thread holds the lock.
class TORVRemoteSessionManager : public TORVEngineSessionManager {
 public:
  // The client's identity in both handshakes.
  static constexpr int64_t ClientEngineVersion = WireProtocolVersion.Scaled();
  static constexpr int32_t ClientEngineBuild = 2;
  static constexpr char16_t ClientEngineType[] = u"ORVQUANDRIX";

  TORVRemoteSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock);
  ~TORVRemoteSessionManager() override;

  // Closes the session: a base destructor cannot reach the override.
  void BeforeDestruction() override;

  int32_t GetCharacterSet() override;
  TORVString GetCurrentUserName() override;
  uint32_t GetProgressTickCount() override;
  uint32_t CalcElapsedTime(uint32_t BeginTicks, uint32_t EndTicks) override;
  void RowLockingChanged() override;
  TORVString GetCollationName(int32_t ID) override;
  bool IncludeInScans() override;
  // A failed open leaves the session closed and uninitialized.
  void Open(const TORVString& SessionProcessName, const TORVString& SessionName,
            const TORVString& SessionDescription) override;
  // Never raises; does not log out.
  void Close() override;
  void Login(const TORVString& UserName, const TORVString& Password) override;
  // Never raises.
  void Logout() override;
  TORVDatabaseManager* OpenDatabase(const TORVString& DatabaseName, TORVLockType DatabaseLockType) override;
  // Never raises; the manager is freed and the variable cleared.
  void CloseDatabase(TORVDatabaseManager*& DatabaseManagerToClose) override;
  TORVStoreManager* OpenStore(const TORVString& StoreName, TORVLockType StoreLockType, bool LocalOnly) override;
  void CloseStore(TORVStoreManager*& StoreManagerToClose) override;
  void FreeCachedStatementManagers(const TORVString& DatabaseName) override;
  void FreeCachedProcedureManagers(const TORVString& DatabaseName) override;

  TORVString GetRemoteServerName();
  TORVString GetRemoteServerDescription();
  double GetRemoteDateTime();
  double GetRemoteUTCDateTime();
  // Sends ParamValues whole and loads the reply's output parameters back.
  void CallServerProcedure(const TORVString& NameOfProcedure);
  // The ping timer's tick: skipped while the session is busy; frees the
  // released cursors, so that an idle client does not keep them on the
  // server; never raises.
  void PingServer();

  // The server name for messages: Host when set, else Address.
  TORVString GetServerName() const;
  const TORVString& GetHost() const { return FHost; }
  void SetHost(const TORVString& Value) { FHost = Value; }
  const TORVString& GetAddress() const { return FAddress; }
  void SetAddress(const TORVString& Value) { FAddress = Value; }
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  const TORVString& GetService() const { return FService; }
  void SetService(const TORVString& Value) { FService = Value; }
  int32_t GetConnectionTimeout() const { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t Value) { FConnectionTimeout = Value; }
  bool GetTracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }
  bool GetEncrypted() const { return FEncrypted; }
  // Takes effect at the next connection.
  void SetEncrypted(bool Value);
  int32_t GetCompression() const { return FCompression; }
  void SetCompression(int32_t Value);
  bool GetPing() const { return FPing; }
  void SetPing(bool Value);
  int32_t GetPingInterval() const { return FPingInterval; }
  void SetPingInterval(int32_t Value);
  int32_t GetTimeout() const { return FTimeout; }
  void SetTimeout(int32_t Value);
  // Shortens the wait for data below a second (tests do); negative: the
  // Timeout in seconds.
  void SetTimeoutMilliseconds(int32_t Value);
  uint32_t GetLockWaitTimeout() const { return FLockWaitTimeout; }
  bool GetPinging() const { return FPinging; }
  bool GetConnected() const { return FConnected; }
  bool GetLoggedIn() const { return FLoggedIn; }
  TORVRemoteSessionEngineManagerSettings& GetSettings() const { return *FSettings; }
  TORVCurrency GetServerEngineVersion() const { return FServerEngineVersion; }
  int32_t GetServerEngineBuild() const { return FServerEngineBuild; }
  const TORVString& GetServerEngineType() const { return FServerEngineType; }
  int32_t GetServerHandle() const { return FServerHandle; }
  const TORVString& GetServerUniqueID() const { return FServerUniqueID; }
  const TORVString& GetCurrentUserNameField() const { return FCurrentUserName; }
  TORVParamValues& GetParamValues() const { return *FParamValues; }
  TORVRemoteCommsManager* GetCommsManager() const { return FCommsManager.get(); }
  TORVExprParser* GetParser() const { return FParser.get(); }
  TORVExprValidater* GetValidater() const { return FValidater.get(); }
  TORVExprBuilder* GetBuilder() const { return FBuilder.get(); }
  TORVRemoteExprEvaluator* GetEvaluator() const { return FEvaluator.get(); }
  TORVCachedUpdatesManager* GetCachedUpdatesManager() const { return FCachedUpdatesManager.get(); }
  // Whether the server's version is Version (scaled by 10,000) or later.
  bool ServerAtLeast(int64_t Version) const { return FServerEngineVersion.Scaled() >= Version; }

  // A cursor the client let go of: a server of the wire's version frees it
  // with the next Execute Statement, or before any other request. False
  // when the cursor must send Free Cursor itself (an older server, a
  // closed session, or too many waiting). Never raises.
  bool ReleaseCursor(int32_t ServerHandle, const TORVString& Name) noexcept;
  // The released cursors for an Execute Statement, which carries them; the
  // session forgets them.
  std::vector<int32_t> TakeReleasedCursors();
  // Runs Action, which never raises, under the session's lock, as the
  // exchanges run; False, without running it, when the lock is not had in
  // time.
  template <typename TAction>
  bool UnderLock(TAction Action) noexcept {
    try {
      Lock(FLockWaitTimeout);
    } catch (const std::exception&) {
      return false;
    }
    Action();
    Unlock();
    return true;
  }
  // Counts the requests sent through the request cycle, so that a cursor
  // knows whether anything reached the server since a reply.
  uint64_t GetRequestCount() const { return FRequestCount.load(std::memory_order_relaxed); }
  // At most this many cursors wait for the next request.
  static constexpr size_t MaxReleasedCursors = 64;

  void SetOnTimeout(TORVRemoteSessionTimeoutEvent Value) { FOnTimeout = std::move(Value); }
  void SetOnSendProgress(TORVRemoteSessionProgressEvent Value) { FOnSendProgress = std::move(Value); }
  void SetOnReceiveProgress(TORVRemoteSessionProgressEvent Value) { FOnReceiveProgress = std::move(Value); }
  void SetOnTrace(TORVCommsTraceEvent Value) { FOnTrace = std::move(Value); }
  void SetOnReconnect(TORVHandledRemoteSessionReconnectEvent Value) { FOnReconnect = std::move(Value); }

  // Slot order of the virtuals this class introduces.
  virtual void DoTimeout(bool& StayConnected);
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoTrace(TORVCommsTrace& Trace);
  virtual bool DoReconnect(bool& Continue, bool& StopAsking);
  // 1100 naming the server.
  [[noreturn]] virtual void ConnectError(const TORVString& Msg);
  // Silent: the abort exception, the session left as it is; otherwise the
  // session disconnects and 1101 is raised.
  [[noreturn]] virtual void CommLostError(const TORVString& Msg, bool Silent);

  // What the holder of the session's lock (the owner, before Open and
  // after Close) keeps: the socket, transport, compression and cached
  // updates exist exactly while initialized; while connected the transport
  // is open on the socket's wrapper, and while not it is closed. Asserted
  // in the test build at the end of the initialization, the connect and
  // the reconnect; raises std::logic_error when broken.
  void CheckInvariants() const;

 protected:
  virtual void InternalOpen();
  virtual void InternalClose();

 private:
  friend class TORVRemoteRequest;
  friend class TORVRemoteCommsManager;
  friend struct TORVTestAccess;

  void Initialize();
  void UnInitialize() noexcept;
  void CloseForFree() noexcept;
  void Connect();
  void Reconnect();
  // Opens the socket on the session's address; 1100 when it fails.
  void OpenSocket(bool WithTimeout);
  // The handshake of Code on a fresh socket; the reply is left in Request.
  void Handshake(int32_t Code, TORVCommsRequest& Request);
  void WriteIdentity(TORVMemoryStream& Stream, bool WithDescription);
  void Disconnect() noexcept;
  // Reconnects when there is no live connection.
  void CheckForConnection();
  bool ConnectionAlive();
  void HandleReconnect();
  void StartPinging();
  void StopPinging();
  // The open request of a database or store and its client object.
  template <typename TManager, typename TBase>
  TBase* OpenManager(int32_t Code, const TORVString& Name, TORVLockType LockType);
  // Frees the manager after its close request, whatever happens.
  template <typename TManager, typename TBase>
  void CloseManager(TBase*& ManagerToClose, int32_t Code) noexcept;

  void Send(TORVCommsRequest& Request, const TORVString& TraceInfo);
  // False when no reply came within the time-out and nobody kept waiting.
  bool Receive(TORVCommsRequest& Request, TORVRemoteRequest& Exchange);
  void SendReceive(TORVCommsRequest& Request, const TORVString& TraceInfo, TORVRemoteRequest& Exchange);
  // Raises the server's error of a reply whose code is not 0.
  void HandleException(TORVCommsRequest& Request);
  // Answers one callback; False when Request holds the reply instead.
  bool HandleCallback(TORVCommsRequest& Request, TORVRemoteRequest& Exchange);
  // Runs an application handler with the session's lock lent out.
  template <typename THandler>
  void WithLockLent(TORVRemoteRequest& Exchange, THandler Handler);

  bool FInitialized = false;
  int32_t FServerHandle = 0;
  TORVString FServerUniqueID;
  int32_t FThreadID = 0;
  uint32_t FLockWaitTimeout = 0;
  std::unique_ptr<TORVRemoteSessionEngineManagerSettings> FSettings;
  std::unique_ptr<TORVCompressionManager> FCompressionManager;
  std::unique_ptr<TORVExprParser> FParser;
  std::unique_ptr<TORVExprValidater> FValidater;
  std::unique_ptr<TORVExprBuilder> FBuilder;
  std::unique_ptr<TORVRemoteExprEvaluator> FEvaluator;
  TORVCurrency FServerEngineVersion;
  int32_t FServerEngineBuild = 0;
  TORVString FServerEngineType;
  std::atomic<bool> FConnected{false};
  bool FLoggedIn = false;
  bool FReconnectStopAsking = false;
  TORVString FHost;
  TORVString FAddress;
  int32_t FPort = 12010;
  TORVString FService;
  bool FTracing = false;
  TORVString FCurrentUserName;
  std::unique_ptr<TORVClientSocket> FSocket;
  std::unique_ptr<TORVRemoteCommsManager> FCommsManager;
  bool FEncrypted = false;
  int32_t FCompression = 0;
  int32_t FConnectionTimeout = 15;
  bool FPing = true;
  int32_t FPingInterval = 30;
  std::atomic<bool> FPinging{false};
  std::unique_ptr<TORVThreadTimer> FPingTimer;
  int32_t FTimeout = 180;
  int32_t FTimeoutMilliseconds = -1;
  // Cursors the client freed that the server still holds (handle, name
  // for the trace), guarded by the session's lock; forgotten when the
  // server session ends, which frees them itself.
  struct TReleasedCursor {
    int32_t Handle;
    TORVString Name;
  };
  std::vector<TReleasedCursor> FReleasedCursors;
  std::atomic<uint64_t> FRequestCount{0};
  // Sends Free Cursor for each released cursor on Exchange's request,
  // ignoring their failures as a cursor's destructor did.
  void FreeReleasedCursors(TORVRemoteRequest& Exchange) noexcept;
  // Counts connections made, so that an exchange whose lock was lent out
  // notices that another thread replaced its connection meanwhile.
  uint32_t FConnectionCount = 0;
  TORVRemoteSessionTimeoutEvent FOnTimeout;
  TORVRemoteSessionProgressEvent FOnSendProgress;
  TORVRemoteSessionProgressEvent FOnReceiveProgress;
  TORVCommsTraceEvent FOnTrace;
  TORVHandledRemoteSessionReconnectEvent FOnReconnect;
  std::unique_ptr<TORVCachedUpdatesManager> FCachedUpdatesManager;
  std::unique_ptr<TORVParamValues> FParamValues;
};

// One request cycle: the session's lock, a live connection, a pooled
// request written with Code; Exchange sends it, reads callbacks until the
// reply, raises the server's error and leaves the reply's body to read.
// The request goes back to the pool and the lock is released however the
// scope ends.
class TORVRemoteRequest {
 public:
  TORVRemoteRequest(TORVRemoteSessionManager& Session, int32_t Code);
  ~TORVRemoteRequest();
  // For a holder of the session's lock, which it keeps: no request is
  // sent again after a lost connection.
  struct TLockHeld {};
  TORVRemoteRequest(TORVRemoteSessionManager& Session, int32_t Code, TLockHeld);
  TORVRemoteRequest(const TORVRemoteRequest&) = delete;
  TORVRemoteRequest& operator=(const TORVRemoteRequest&) = delete;

  // The body being written.
  TORVMemoryStream& Writer();
  // Sends and receives; the reply's body, positioned after its header.
  TORVMemoryStream& Exchange(const TORVString& TraceInfo = TORVString());
  TORVMemoryStream& Reply();
  TORVRemoteSessionManager& Session() const { return FSession; }

 private:
  friend class TORVRemoteSessionManager;

  // Makes sure of a connection, frees the released cursors unless Code
  // carries them, and starts writing Code.
  void Begin(int32_t Code);

  TORVRemoteSessionManager& FSession;
  TORVCommsRequest* FRequest = nullptr;
  bool FLocked = false;
  // The connection this exchange began on.
  uint32_t FConnection = 0;
};

}  // namespace orv
