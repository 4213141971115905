// The thread that serves one client connection at a time for the server
// engine manager: the request loop over the connection's transport, the
// handshakes, login and logout, the dispatch of every other request to its
// handler, error replies, and the callbacks a running request sends to its
// client.
//
// Connection states:
//   Setup: the transport is opened on the accepted socket; the first reply
//     travels unencrypted and messages are limited to
//     ORVServerPreLoginMaxMessageSize.
//   Handshake: only connect (2), reconnect (5) and ping (800) are served;
//     any other code is answered 1103. A refused or failed handshake
//     closes the connection after its reply.
//   Session: requests are dispatched through the request list with the
//     session locked. A login, or a reconnect to a logged-in session,
//     lifts the size limit to the transport's normal maximum.
//   Callback: while a request waits for the answer to a callback, requests
//     of the callback list are served under that request's lock.
//   Closed (client gone, logout, refused handshake, idle time-out,
//     transport error, session taken over, server stop): Reset disconnects
//     the session, which stays for a reconnect when logged in and is freed
//     otherwise.
//
// Threads: everything here belongs to the connection's thread, except
// CloseConnection, DetachSession and the session handle, which the
// session's users may reach from other threads (they only close the
// socket, which wakes the thread's wait), and the script debugger's
// callbacks, which the script's
// thread sends while this thread waits on the debug event.
//
// The server thread:
// - `TORVServerThread` serves one connection at a time (the listener hands
//   it one, the engine's thread factory makes it). Its loop: receive, read
//   (decrypt, inflate), dispatch, send the reply written into the same
//   request, give the request back. The states (Setup, Handshake, Session,
//   Callback, Closed) are written down in `orvserverthread.h`.
// - Connect (2), reconnect (5) and ping (800) are the thread's own; every
//   other code goes through `TORVServerDispatch`: one list for requests and
//   one for what a client may ask while it answers a callback. A group of
//   requests adds its handlers through one registrar called from
//   `TORVServerDispatch::Standard`; a code without a handler is answered
//   1103. A handler throws; the thread turns the exception into the error
//   reply.
// - Outside callback mode a request holds its session's lock for its whole
//   handling; in callback mode it runs under the lock of the request that
//   sent the callback. During a progress callback the lock is lent out
//   (`BeginProgressUpdate`/`EndProgressUpdate`), so a reconnect or
//   disconnect from another thread can mark the request cancelled; the next
//   progress decision stops it.
// - Until a login succeeds (or a reconnect reaches a logged-in session) the
//   transport accepts messages of at most 64 KiB, and the connection has
//   `ORVServerLoginDeadline` (60 s) from its accept, for everything it waits
//   for (sends included); the listener caps such connections at
//   `ORVServerMaxPreLoginPerAddress` (64) per address and a quarter of its
//   thread limit in total, so that peers that never log in hold neither the
//   threads of logged-in clients nor, from one address, every free one. The
//   login lifts the deadline and the caps; from then a message must still
//   arrive within the time-out plus its size at `ORVServerMinReceiveRate`
//   (16 KiB/s) once it began, and the largest message is the transport's
//   maximum (256 MiB, room for a row with a large object), whose buffer is
//   given back as soon as the message is done.
// - Request groups: `orvserverreqstore` (stores and chunked file transfers:
//   a read chunk goes straight into the reply behind its count, a written
//   chunk is taken from the request where it lies, and both counts are
//   checked against the message before the store sees them) and
//   `orvserverreqinfo` (server name, description and times, and the server
//   procedure, which reaches the host through the engine's procedure event
//   only for a logged-in user; a call made while the client answers a
//   callback of a running call gets a procedure object of its own).
// - Progress updates nest: a server procedure served during a progress
//   callback may report progress itself, and only the outermost update
//   lends the session's lock out and takes it back.
// - Callback handlers kept by a session (the login prompt, a debug run's
//   notifications) go to whichever thread serves the session when they
//   run: a session outlives its connections. A request's progress, abort,
//   status and log handlers reach the thread that bound them only while it
//   still serves the session; once the session moved to another connection
//   the run's progress decisions stop it and its messages are dropped, so
//   no thread ever uses another connection's transport or progress marks.
// - Statements, procedures and scripts (`orvserverreqstmt`): a prepare
//   answers the handle and the parameter list; an execution loads the
//   client's list (one of another length than the prepared object's is
//   refused with 1103, and a list cut short changes nothing, since it is read
//   into a scratch list first), lends the session's lock out at each
//   progress decision and answers the output parameters and the cursor
//   part. A debug run (363) runs the script on its own thread; 363 and the
//   control requests 368 to 372 wait until the debug event was released a
//   counted number of times (each pause or completion the client
//   acknowledged). A pause or step-into that leaves a paused script paused
//   answers at once; a step, resume or stop that the client sends from
//   inside a debugger callback (served on the script's thread, which cannot
//   wait for itself) answers at once and makes the waiting request wait for
//   one more event. Without WantDebug the completion only releases the
//   event, so 363 still answers when the run ends; 364 clears the client's
//   handlers but leaves that release to a run that has not ended. The wait
//   also ends once the run is over and its thread finished without the
//   releases counted, so that no request waits under the session's lock for
//   a release that cannot come. A reconnect, disconnect or removal that
//   wants the session while such a request waits closes the request's
//   connection: a debugger callback waiting for an answer on it then fails
//   at once and releases the event, so that the lock comes free (the wait
//   itself never answers while the script's thread may use the transport).
//   A reconnect that takes the session over from a connection still
//   attached keeps the session's handlers: only a disconnect puts them
//   aside for the next connect to bring back.
// - While it serves requests the thread is its requests' wait hook
//   (`core/orvwaitabort.h`): a lock wait or a row lock's retries end with
//   1102 once the thread is asked to stop or the client has closed its side
//   (a poll of the socket at each check), and the abort checks of a running
//   statement stop it once the client has gone (the socket asked at most
//   every 100 ms). Row-locking parameters (request 8) need a login, and are
//   refused (1103) when negative or when all retries together would wait
//   more than 90 s, the longest default wait of a lock.
// - Only `CloseConnection`, `DetachSession` and the session handle are
//   reached from other threads; closing shuts the socket down under the
//   thread's hand-over lock (never a connection handed over meanwhile),
//   which wakes the thread's wait, and the thread closes its own transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "base/orvtype.h"
#include "core/orvprogress.h"
#include "core/orvsync.h"
#include "core/orvwaitabort.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverdispatch.h"
#include "net/orvserversessionthread.h"
#include "net/orvsocket.h"

namespace orv {

class TORVCompressionManager;
class TORVCursor;
class TORVDatabaseManager;
class TORVEngineManager;
class TORVProcedureManager;
class TORVScriptManager;
class TORVServerEngineManagerProcedure;
class TORVStatementManager;
class TORVStoreManager;
class TORVMemoryStream;
class TORVServerEngineManager;
class TORVServerThread;
class TORVServerUserSessionManager;

// A peer that is not logged in sends only handshakes, logins and pings,
// all far smaller than this.
constexpr int32_t ORVServerPreLoginMaxMessageSize = 64 * 1024;
// Milliseconds from the accept within which a connection must have logged
// in (or reconnected to a logged-in session), however its bytes come: a
// program's handshake and login take milliseconds, a person answering a
// login prompt tens of seconds; a peer that has not logged in by then
// gives its thread back.
constexpr int32_t ORVServerLoginDeadline = 60 * 1000;
// Connections not logged in from one address: room for a program that
// opens a pool of sessions at once, while one address can hold only a
// small share of the threads.
constexpr int32_t ORVServerMaxPreLoginPerAddress = 64;
// Connections not logged in, in total, are at most this share of the
// thread limit (a quarter), so that peers that never log in can never hold
// the threads that logged-in clients are served on.
constexpr int32_t ORVServerPreLoginThreadShare = 4;
// The rate, in bytes per second, below which a message that began to
// arrive is given up once the time-out has passed as well: a client on a
// link slower than this is not served large messages anyway, and bytes
// trickled one at a time cannot hold a thread.
constexpr int32_t ORVServerMinReceiveRate = 16 * 1024;

// The transport of a server connection: its hooks go to the attached
// thread and do nothing while none is attached.
class TORVServerCommsManager : public TORVCommsManager {
 public:
  using TORVCommsManager::TORVCommsManager;

  void AttachThread(TORVServerThread* Thread) { FThread = Thread; }
  void DetachThread() { FThread = nullptr; }

 protected:
  void DoTimeout(bool& StayConnected) override;
  void DoSendProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone) override;
  void DoError(const TORVString& ErrorMsg) override;
  void DoTrace(TORVCommsTrace& Trace) override;

 private:
  TORVServerThread* FThread = nullptr;
};

// The stop-watch of one request's handling: it never stops the request
// and reports nothing.
class TORVServerTraceProgress : public TORVProgress {
 public:
  explicit TORVServerTraceProgress(TORVEngineManager* EngineManagerToUse) : FEngineManager(EngineManagerToUse) {}

  bool DoProgress() override { return true; }
  bool DoAbortCheck() override { return true; }
  void DoStatus(const TORVString&) override {}
  void DoLog(const TORVString&) override {}

 private:
  TORVEngineManager* FEngineManager;
};

// What a factory's threads share: the handler table and the hooks tests
// use to shorten the idle time-out and the login deadline, to see the
// largest buffer a peer that never logged in made a thread hold, and the
// most a thread kept between messages.
struct TORVServerThreadOptions {
  const TORVServerDispatch* Dispatch = &TORVServerDispatch::Standard();
  // Milliseconds of the idle time-out; negative: the engine's Timeout.
  std::atomic<int32_t> TimeoutMilliseconds{-1};
  // Milliseconds of the login deadline; negative: ORVServerLoginDeadline.
  std::atomic<int32_t> LoginDeadlineMilliseconds{-1};
  std::atomic<int64_t> LargestPreLoginBuffer{0};
  // The most bytes a thread's transport held once a message was done or
  // its connection closed.
  std::atomic<int64_t> LargestIdleBuffer{0};
  // The maximum message size after login; the transport's own maximum
  // when 0 (tests lower it to reach the limit).
  std::atomic<int32_t> MaxMessageSize{0};
};

class TORVServerThread : public TORVServerClientThread, public TORVServerSessionThread {
 public:
  TORVServerThread(TORVServerEngineManager* Owner, TORVServerSocketWrapper* ASocketWrapper,
                   TORVServerThreadOptions* Options = nullptr);
  ~TORVServerThread() override;

  // Also releases a handler waiting on the debug event.
  void Terminate() override;

  // TORVServerSessionThread.
  int32_t GetSessionHandle() const override { return FSessionHandle; }
  void SetSessionHandle(int32_t Value) override { FSessionHandle = Value; }
  TORVString GetClientAddress() const override { return FClientAddress; }
  TORVCurrency GetClientVersion() const override { return FClientVersion; }
  int32_t GetClientBuild() const override { return FClientBuild; }
  int32_t GetClientThreadID() const override { return FClientThreadID; }
  bool GetClientEncrypted() const override { return FClientEncrypted; }
  TORVString GetClientUniqueID() const override { return FClientUniqueID; }
  TORVString GetClientProcessName() const override { return FClientProcessName; }
  TORVString GetClientName() const override { return FClientName; }
  TORVString GetClientDescription() const override { return FClientDescription; }
  // Closes the socket, which ends the request loop; any thread may call it.
  void CloseConnection() override;
  void DetachSession(int32_t Handle) override;
  void DoProgress(int32_t PercentDone, bool& Continue) override;
  void DoStatusMessage(const TORVString& StatusMessage) override;
  void DoLogMessage(const TORVString& LogMessage) override;

  // The transport's hooks, in the order the transport declares them.
  virtual void DoTimeout(bool& StayConnected);
  virtual void DoSendProgress(int32_t NumBytes, int32_t PercentDone);
  virtual void DoReceiveProgress(int32_t NumBytes, int32_t PercentDone);
  [[noreturn]] virtual void DoError(const TORVString& ErrorMsg);
  virtual void DoTrace(TORVCommsTrace& Trace);

  // For handlers.
  // The error reply of the exception in flight (call inside a catch).
  void HandleException(TORVCommsRequest& Request);
  void DoInvalidRequest(TORVCommsRequest& Request);
  // The object of Handle in Session; nil, with the request answered by
  // DoInvalidRequest, when the session has none (the handler then stops).
  TORVDatabaseManager* FindDatabaseManager(TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                                           int32_t Handle);
  TORVStoreManager* FindStoreManager(TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                                     int32_t Handle);
  TORVStatementManager* FindStatementManager(TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                                             int32_t Handle);
  TORVProcedureManager* FindProcedureManager(TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                                             int32_t Handle);
  TORVScriptManager* FindScriptManager(TORVCommsRequest& Request, TORVServerUserSessionManager& Session,
                                       int32_t Handle);
  TORVCursor* FindCursor(TORVCommsRequest& Request, TORVServerUserSessionManager& Session, int32_t Handle);
  // Serves the client's requests until the answer (9998 or 9999) to the
  // callback just sent arrives; False when the connection ended first.
  bool CallbackReceive(TORVCommsRequest& Request);
  // The session's callback handlers, bound to whichever thread serves the
  // session when they run: a handler kept by a session whose client moved
  // to another connection never reaches this thread. The login prompt is
  // the login request's; progress, status and log messages go to the
  // client during the requests that allow callbacks.
  void BindLoginCallback(TORVServerUserSessionManager& Session);
  void BindCallbacks(TORVServerUserSessionManager& Session);
  // The four handlers of a request that allows callbacks: progress (sent
  // to the client when WantProgress, else only decided, so that an abort
  // still stops the run), the abort check, and status and log messages
  // when wanted (none otherwise).
  void BindCallbacks(TORVServerUserSessionManager& Session, bool WantProgress, bool WantStatusMessages,
                     bool WantLogMessages);
  // Clears the four handlers BindCallbacks sets.
  static void ClearCallbacks(TORVServerUserSessionManager& Session);
  void DoHandledLogin(bool& Handled, TORVString& UserName, TORVString& Password, bool& Continue);
  void DoProgressStub(int32_t PercentDone, bool& Continue);
  void DoAbortCheck(bool& Continue);
  void DoDebugNotification(int32_t SourceLine, const std::exception* Exception, bool PauseOnException);
  void DoDebugCompletion(bool Stopped);
  // Lends the progress session's lock out around a progress decision.
  void BeginProgressUpdate();
  void EndProgressUpdate();
  bool ProgressAborted();
  // Waits at most Timeout ms for a release.
  void WaitForDebugEvent(uint32_t Timeout) { FDebugEvent.WaitFor(Timeout); }
  // Each release is counted: releases that come faster than the waiting
  // request wakes fold into one signal of the event, not into one count.
  void ReleaseDebugEvent() {
    ++FDebugEvents;
    FDebugEvent.Signal();
  }
  int64_t GetDebugEvents() const { return FDebugEvents; }
  // The count of releases a debugger request of this connection waits
  // for, 0 while none waits. A step, resume or stop that the client sends
  // from inside a debugger callback runs on the script's thread, which
  // cannot wait for the next notification it alone would send: it raises
  // the count instead, and the waiting request answers one event later.
  int64_t GetDebugTarget() const { return FDebugTarget; }
  void SetDebugTarget(int64_t Value) { FDebugTarget = Value; }
  void ExpectDebugEvent() { ++FDebugTarget; }
  // Marks the session of a running request as freed (logout), so that the
  // dispatch does not unlock it.
  void SessionFreed() { FSessionFreed = true; }
  // Lifts the pre-login size limit.
  void LoggedIn();
  bool GetLoggedIn() const { return FLoggedIn; }
  // Whether the client has closed its side of the connection, or the
  // connection is gone; asks the socket at most every WaitAbortCheckInterval
  // unless Now is set, so that a check at every row costs no system call.
  bool ClientGone(bool Now = false);

  TORVServerEngineManager* GetEngineManager() const { return FEngineManager; }
  TORVServerCommsManager& GetCommsManager() const { return *FCommsManager; }
  TORVMemoryStream& GetRowsStream() const { return *FRowsStream; }
  // Where an execution's reply part is read ahead within the run, kept
  // between requests so that a run allocates nothing for it.
  TORVMemoryStream& GetReadAheadStream() const { return *FReadAheadStream; }
  TORVServerEngineManagerProcedure& GetServerProcedure() const { return *FServerProcedure; }
  bool GetTracing() const;
  void TraceRequest(TORVCommsRequest& Request, const TORVString& Info = TORVString());
  // Adds a line to the reply's trace info.
  void AddTraceReplyInfo(const TORVString& Info);
  TORVServerUserSessionManager* GetProgressSessionManager() const { return FProgressSessionManager; }
  void SetProgressSessionManager(TORVServerUserSessionManager* Value) { FProgressSessionManager = Value; }
  int32_t GetRowsToRead() const { return FRowsToRead; }
  void SetRowsToRead(int32_t Value) { FRowsToRead = Value; }
  const TORVString& GetClientType() const { return FClientType; }

 protected:
  void ClientExecute() override;
  virtual void Setup();
  virtual void Reset();
  virtual void HandleReceive(TORVCommsRequest& Request, bool Callback);
  // The next message; False when the connection ended without one.
  bool Receive(TORVCommsRequest*& Request);
  void ProcessReceive(TORVCommsRequest* Request);
  // The handshakes: True when the connection may stay.
  bool DoConnect(TORVCommsRequest& Request);
  bool DoReconnect(TORVCommsRequest& Request);
  void DoPing(TORVCommsRequest& Request);

 private:
  bool SocketConnected() const;
  // Records what the transport keeps between messages (the test hook).
  void NoteIdleBuffers();
  // Disconnects the session this connection serves, if it still does.
  void ReleaseSession();
  // Closes the socket and the transport: the connection's own thread only.
  void CloseOwnConnection();
  // Reads the client fields that connect and reconnect share, up to the
  // thread id.
  void ReadClientFields(TORVMemoryStream& Stream, bool WithDescription);
  // The refusals both handshakes share, each logged with FunctionCode;
  // True when the client may go on.
  bool AdmitClient(TORVCommsRequest& Request, int32_t FunctionCode);
  // A reply carrying only Text.
  void WriteTextReply(TORVCommsRequest& Request, int32_t Code, const TORVString& Text);
  // Sends a callback built by WriteBody and serves the client until its
  // answer; ReadAnswer (when set) reads the answer's body. False when no
  // answer came.
  bool SendCallback(int32_t Code, const std::function<void(TORVMemoryStream&)>& WriteBody,
                    const std::function<void(TORVMemoryStream&)>& ReadAnswer);
  // The progress decision of DoProgress, DoProgressStub and DoAbortCheck.
  bool ProgressMayContinue();
  // Found, or nil after answering Request with DoInvalidRequest.
  template <typename T>
  T* Found(TORVCommsRequest& Request, T* Object);

  // Ends a wait of a request of this connection (a lock wait, a row lock's
  // retries) once the thread is asked to stop or the client has gone: the
  // request fails with the connection's error.
  class TConnectionWaitAbort : public TORVWaitAbort {
   public:
    explicit TConnectionWaitAbort(TORVServerThread& Thread) : FThread(Thread) {}
    void CheckWaitAbort() override;

   private:
    TORVServerThread& FThread;
  };

  TORVServerEngineManager* FEngineManager;
  TORVServerThreadOptions* FOptions;
  std::atomic<int32_t> FSessionHandle{0};
  TORVServerUserSessionManager* FProgressSessionManager = nullptr;
  // Progress updates under way, nested when a request served during a
  // progress callback reports progress too.
  int32_t FProgressUpdateDepth = 0;
  TORVEvent FDebugEvent;
  std::atomic<int64_t> FDebugEvents{0};
  std::atomic<int64_t> FDebugTarget{0};
  std::unique_ptr<TORVCompressionManager> FCompressionManager;
  std::unique_ptr<TORVServerCommsManager> FCommsManager;
  std::unique_ptr<TORVServerTraceProgress> FTraceProgress;
  TORVString FTraceReplyInfo;
  bool FCloseAfterSend = false;
  TORVCurrency FClientVersion;
  int32_t FClientBuild = 0;
  TORVString FClientType;
  TORVString FClientAddress;
  TORVString FClientUniqueID;
  TORVString FClientProcessName;
  TORVString FClientName;
  TORVString FClientDescription;
  int32_t FClientThreadID = 0;
  bool FClientEncrypted = false;
  int32_t FRowsToRead = 0;
  std::unique_ptr<TORVMemoryStream> FRowsStream;
  std::unique_ptr<TORVMemoryStream> FReadAheadStream;
  std::unique_ptr<TORVServerEngineManagerProcedure> FServerProcedure;
  bool FSessionFreed = false;
  bool FLoggedIn = false;
  TConnectionWaitAbort FWaitAbort{*this};
  // The steady clock's count before which ClientGone answers from
  // FClientGone without asking the socket; the script debugger's thread
  // asks too.
  std::atomic<int64_t> FNextPeerCheck{0};
  std::atomic<bool> FClientGone{false};
};

// Makes TORVServerThreads that share one set of options; the engine's
// listener asks it for a thread when its cache has none.
class TORVServerThreadCreator : public TORVServerThreadFactory {
 public:
  TORVServerClientThread* CreateServerThread(TORVServerEngineManager* EngineManager,
                                             TORVServerSocketWrapper* SocketWrapper) override;
  TORVServerThreadOptions& Options() { return FOptions; }

 private:
  TORVServerThreadOptions FOptions;
};

// The handlers of login (3), logout (4) and the row-locking parameters (8).
void RegisterSessionRequests(TORVServerDispatch& Dispatch);

}  // namespace orv
