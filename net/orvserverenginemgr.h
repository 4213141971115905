// The engine as a server: its settings, its listener, the life of its
// client sessions (connect, reconnect, disconnect, removal and the pass
// over dead sessions), its log and job sessions, which addresses it admits,
// the counts of its client sessions and the events it reports to its owner.
//
// The life of a client session:
// 1. Open: the inherited open, then the log session and the job session
//    (`TORVServerSystemSessionManager`, logged in as the configuration's
//    system user without a user lock, never counted in scans), the listener
//    (`StartServer`, 505 on failure) and the dead-session timer. Close runs
//    the other way: timer and listener first, so that no thread reaches a
//    session while sessions go; the server engine's destructor closes before
//    the base destructor can no longer reach this class.
// 2. Connect: `ConnectServerSession` makes the session locked for the
//    connecting thread, reads its settings from the connect request by the
//    client's version, opens and connects it; the caller unlocks it.
// 3. A request finds its session with `AcquireServerSession` (30 s lock wait,
//    then 506) and its objects with the session's `Find...` look-ups.
// 4. The connection ends: `DisconnectServerSession` detaches the session; one
//    never logged in is freed, a logged-in one waits as a dead session.
//    A session that has written no event holds its connect event in memory
//    (stamped with the connect's time) and writes it before its first other
//    event, its login or a failed one; a session that ends without any
//    writes neither its connect nor its disconnect, so that a connection
//    that closes before its login never waits on the log's file lock.
//    With the ending thread passed, a connection that lost its session to a
//    reconnect cannot disconnect the newer one.
// 5. `ReconnectServerSession`, `DisconnectServerSession` and
//    `RemoveServerSession` look the session up with cancelling: a request
//    that holds it, also one inside a progress callback, has its progress
//    cancelled so that the lock comes free. The cancel is the running
//    request's alone: the next request that takes the session's lock drops
//    it unless a cancelling look-up still waits for the session, so that a
//    cancel meant for a request that ended stops nothing later.
// 6. Dead sessions: every `DeadSessionInterval` seconds the timer's thread
//    walks the detached client sessions in handle order, learning the next
//    handle from the set that the sessions keep as they detach, attach and
//    go, and locking the session through a look-up with a 1000 ms limit
//    (a 506 there passes a busy session over). The first `MaxDeadSessions`
//    disconnected sessions stay unless older than `DeadSessionExpiration`
//    seconds (0: no age limit); the others are logged out, closed and freed.
//
// Rules every path keeps: a session freed while locked (a removal, a
// disconnect before login, the dead-session pass, a failed connect) is freed
// with `ReleaseLockOnFree`, else its handle's lock stays taken and the next
// session on that handle fails with 506; no session is freed inside
// `BeginSessionManagerLoop`, since freeing takes the engine's write lock;
// disconnect, removal and the pass log their failures (functions 6, 7 and
// 307) and never raise. `FLogSection` serialises the log session.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <set>

#include "base/orvtype.h"
#include "core/orvstrings.h"
#include "core/orvsync.h"
#include "core/orvthread.h"
#include "storage/orvenginemgr.h"

namespace orv {

class TORVCommsRequest;
class TORVCommsTrace;
class TORVServerClientThread;
class TORVServerEngineManagerProcedure;
class TORVMemoryReturnThread;
class TORVServerJobMonitorThread;
class TORVServerJobThread;
class TORVServerSessionManager;
class TORVServerSessionThread;
class TORVServerSocket;
class TORVServerSocketWrapper;
class TORVServerSystemSessionManager;
class TORVServerThreadFactory;
class TORVServerUserSessionManager;
class TORVThreadTimer;

enum TORVServerSessionManagerEventType : uint8_t { meOpen, meConnect, meLogin, meLogout, meDisconnect, meClose };

using TORVServerSessionManagerEvent =
    std::function<void(TORVServerSessionManagerEventType EventType, TORVServerSessionManager* SessionManager)>;
using TORVServerSessionManagerLoginEvent =
    std::function<void(const TORVString& UserName, const TORVString& UserPassword, const TORVString& Address,
                       const TORVString& ProcessName, int32_t ThreadID, TORVCurrency ReleaseNumber,
                       int32_t BuildNumber, bool& AllowLogin)>;
using TORVServerEngineManagerProcedureEvent = std::function<void(TORVServerEngineManagerProcedure* ServerProcedure)>;
using TORVServerEngineManagerTraceEvent = std::function<void(
    TORVCurrency ClientVersion, int32_t ClientBuild, const TORVString& ClientType, const TORVString& ClientAddress,
    const TORVString& ClientProcessName, const TORVString& ClientName, const TORVString& ClientDescription,
    int32_t ClientThreadID, bool ClientEncrypted, TORVCommsTrace& Trace)>;
// The local time stamp the server ages its sessions by.
using TORVServerClock = std::function<int64_t()>;
// A further say on a client address that the address lists admit: False
// refuses it. Called on the serving threads, several at once.
using TORVServerAddressGate = std::function<bool(const TORVString& RemoteAddress)>;

// Settings are written by the owner before the engine opens; the address
// lists, EncryptedOnly, Tracing and Timeout are also read per connection by
// the serving threads while the owner may change them, so the lists sit
// under FAddressSection and the others are atomic. The scans inside the
// server see only client sessions (IsServerEngineManager).
//
// Open: the inherited open, the log session, the job session, the
// listener, then the dead-session timer; Close undoes them in the reverse
// order (timer and listener first, so that no thread reaches a session
// while the sessions go), then the inherited close frees every remaining
// session. The destructor closes first: the base destructor's close would
// no longer reach this class's part.
//
// Session life: every operation that changes a client session holds the
// session's lock (a connecting thread from the session's creation, the
// others through FindSessionManager). A session freed while locked is
// freed with ReleaseLockOnFree, so that its handle's lock comes free for
// the next session. No session is freed inside a session loop: freeing
// takes the engine's write lock, which waits for every reader.
//
// FLogSection serialises the log session; the dead-session pass runs on
// the timer's thread.
//
// Memory: the open caps the allocator's arenas at the number of cores, and
// the memory-return thread, which lives from before the listener opens to
// after it closed, gives freed memory back to the system once connections
// stop ending (net/orvmemoryreturn.h): a thousand sessions that closed
// leave the server near the memory it had before them.
//
// Jobs (orvserverjobs.cpp): the job session is the one that schedules; the
// monitor thread and the callers of the enable and disable operations use
// it under its session lock, waiting without limit. The monitor owns the
// choice of due jobs and the start and finish marks; each job thread
// touches the engine only through ExecuteJob and its message to the
// monitor. The job thread list is made before the monitor and freed after
// it; between the two, the close completes the runs that ended after the
// monitor stopped, so that a run finished during the close counts.
class TORVServerEngineManager : public TORVEngineManager {
 public:
  // How long a request, a reconnect, a disconnect or a removal waits for a
  // session's lock, and how long the dead-session pass waits before it
  // passes a busy session over.
  static constexpr uint32_t SessionLockTimeout = 30000;
  static constexpr uint32_t DeadSessionLockTimeout = 1000;

  TORVServerEngineManager();
  // Closes first; a failure of that close is logged, not raised.
  ~TORVServerEngineManager() override;

  bool IsServerEngineManager() override { return true; }

  // Slot order of the virtuals this class introduces.
  virtual void DoSessionManagerEvent(TORVServerSessionManagerEventType EventType,
                                     TORVServerSessionManager* SessionManager);
  virtual void DoSessionManagerLoginEvent(const TORVString& UserName, const TORVString& UserPassword,
                                          const TORVString& Address, const TORVString& ProcessName,
                                          int32_t ThreadID, TORVCurrency ReleaseNumber, int32_t BuildNumber,
                                          bool& AllowLogin);
  virtual void DoServerEngineManagerProcedureEvent(TORVServerEngineManagerProcedure* ServerProcedure);

  // Listening. StartServer does nothing while listening and raises 505
  // (logged with function 305) when the listener cannot open; StopServer
  // does nothing while not listening and ends every connection.
  void StartServer();
  void StopServer();
  [[noreturn]] void ServerStartError(const TORVString& Msg);
  [[noreturn]] void ServerStopError(const TORVString& Msg);
  // Whole seconds since listening began; -1 while not listening.
  int64_t UpTime();

  // A new client session for SessionThread, its settings read from the
  // connect Request (positioned after the client's identity), opened,
  // connected to the thread and still locked for the caller. A failure
  // frees the session and passes on.
  TORVServerUserSessionManager* ConnectServerSession(TORVCommsRequest* Request,
                                                     TORVServerSessionThread* SessionThread);
  // The client session of Handle, locked with AcquireLock (waiting up to
  // SessionLockTimeout, then 506); nil for handle 0, an unknown handle or
  // a session of another kind (left unlocked).
  TORVServerUserSessionManager* AcquireServerSession(int32_t Handle, bool AcquireLock);
  // Attaches SessionThread to the client session of Handle whose unique id
  // the thread's client sent. Names alone, which any client can copy, never
  // find a session, and a client that sent no id cannot reconnect. A
  // request running on the session has its progress cancelled so that the
  // lock comes free; 506 when it does not come free in time. A session
  // opened encrypted refuses a reconnect in clear with 1105.
  bool ReconnectServerSession(TORVServerSessionThread* SessionThread, int32_t Handle);
  // Disconnects the client session of Handle: one that never logged in is
  // freed, a logged-in one waits for its client to reconnect. With
  // OnlyThread, only while the session is still attached to that thread, so
  // that a connection which lost its session to a reconnect cannot
  // disconnect the newer one. True when the session was found; failures are
  // logged (function 6), never raised.
  bool DisconnectServerSession(int32_t Handle, TORVServerSessionThread* OnlyThread = nullptr);
  // Logs out, disconnects, closes and frees the client session of Handle,
  // whatever fails on the way. True when found; failures are logged
  // (function 7), never raised.
  bool RemoveServerSession(int32_t Handle);
  // One pass over the disconnected client sessions in handle order: the
  // first MaxDeadSessions stay unless older than DeadSessionExpiration
  // seconds (0: no age limit), the others are removed. A session busy for
  // DeadSessionLockTimeout ms is passed over. Failures are logged
  // (functions 7 and 307), never raised.
  void CheckForDeadServerUserSessionManagers();
  // Kept by each client session, under its lock, as its thread detaches,
  // and as a thread attaches or the session leaves the table, so that the
  // dead-session pass visits the detached sessions alone instead of all.
  void SessionDetached(int32_t Handle);
  void SessionAttachedOrGone(int32_t Handle);
  // The listener's OnGetThread: a thread from the owner's factory, or none
  // (the listener then makes a plain thread).
  void ServerSocketGetThread(TORVServerSocketWrapper* ASocketWrapper, TORVServerClientThread*& Thread);

  // A serving thread's connection ended, freeing its session's memory or
  // its own (the thread's end is still to come).
  void ConnectionEnded();
  // Passes of the memory-return thread so far; 0 while closed.
  int64_t GetMemoryReturns() const;

  // Writes one event of the server (categories 0 information, 1 warning,
  // 2 error) through the log session; nothing while the engine is closed.
  void LogServerEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                      const TORVString& EventDescription);
  // Logs E as an error event: an engine exception with its code and bare
  // message, any other with 9999. Never raises.
  void HandleServerException(const std::exception& E, int32_t FunctionCode) noexcept;
  void DoServerEngineManagerTrace(TORVCurrency ClientVersion, int32_t ClientBuild, const TORVString& ClientType,
                                  const TORVString& ClientAddress, const TORVString& ClientProcessName,
                                  const TORVString& ClientName, const TORVString& ClientDescription,
                                  int32_t ClientThreadID, bool ClientEncrypted, TORVCommsTrace& Trace);

  // Scheduled jobs. The pass over due jobs runs on the monitor thread: a
  // job whose details or start mark cannot be had is skipped (logged with
  // function 94), every other due job goes to a job thread of its own;
  // failures of the pass are logged with function 308.
  void CheckForJobsToRun(bool IsStartup);
  // Each locks the job session without limit; a failure is logged with
  // function 94 and answered False (GetJobDetails, JobStarted).
  bool GetJobDetails(const TORVString& JobName, TORVString& JobDescription, TORVString& JobUserName);
  bool JobStarted(const TORVString& JobName);
  void JobFinished(const TORVString& JobName, bool JobSuccess);
  void StartJobThread(TORVServerJobThread* Thread);
  // Finishes the job of Thread and frees the thread.
  void JobThreadComplete(TORVServerJobThread* Thread, bool Success);
  // Runs one job on a session of its own (on the job thread); False when
  // any step failed, the failure logged with function 94.
  bool ExecuteJob(const TORVString& JobName, const TORVString& JobDescription, const TORVString& JobUserName);
  // Through the job session, so that they steer the scheduling; the caller
  // must be allowed to (the statements check their own session first).
  // While the engine is closed, as a plain engine's: nothing, False.
  void EnableJob(const TORVString& JobName) override;
  void EnableJobs() override;
  void DisableJob(const TORVString& JobName) override;
  void DisableJobs() override;
  bool JobEnabled(const TORVString& JobName) override;
  int64_t JobNextRun(const TORVString& JobName) override;
  // The job threads running now; nil while closed.
  TORVThreadList* GetJobThreads() const { return FJobThreads.get(); }
  // Test hooks: a clock given to the job session's jobs before each check
  // and finish (set while closed); a wake that makes the monitor's next
  // pass come at once; the number of monitor passes made since the open.
  void SetJobClock(TORVServerClock Value) { FJobClock = std::move(Value); }
  void WakeJobMonitor();
  int64_t GetJobMonitorPasses() const { return FJobMonitorPasses; }

  // Whether a client at RemoteAddress (dotted decimal) may connect: the
  // address lists, then the gate when one is set.
  bool CheckAddress(const TORVString& RemoteAddress);
  // May be set or cleared at any time; guarded like the lists.
  void SetAddressGate(TORVServerAddressGate Value);
  // The name of the user logged in on the client session of Handle; empty
  // when there is no such session or nobody is logged in on it.
  TORVString GetServerSessionUserName(int32_t Handle);

  // Client sessions, and those with a thread attached, in one walk that
  // locks no session.
  int32_t GetSessionCount();
  int32_t GetConnectedSessionCount();

  TORVServerSocket& GetServerSocket() const { return *FServerSocket; }
  TORVThreadTimer& GetDeadSessionTimer() const { return *FDeadSessionTimer; }
  // The log and job sessions; nil while closed.
  TORVServerSystemSessionManager* GetLogSessionManager() const { return FLogSessionManager; }
  TORVServerSystemSessionManager* GetJobSessionManager() const { return FJobSessionManager; }
  // Makes the threads that serve connections; owned, set while closed.
  void SetServerThreadFactory(std::unique_ptr<TORVServerThreadFactory> Value);
  TORVServerThreadFactory* GetServerThreadFactory() const { return FServerThreadFactory.get(); }
  // How long session look-ups wait for a lock; tests shorten it.
  uint32_t GetSessionLockWait() const { return FSessionLockWait; }
  void SetSessionLockWait(uint32_t Value) { FSessionLockWait = Value; }

  // Now, as a local time stamp; tests set a clock of their own.
  int64_t GetNow() const;
  void SetClock(TORVServerClock Value) { FClock = std::move(Value); }

  const TORVString& GetName() const { return FName; }
  void SetName(const TORVString& Value) { FName = Value; }
  const TORVString& GetDescription() const { return FDescription; }
  void SetDescription(const TORVString& Value) { FDescription = Value; }
  const TORVString& GetAddress() const { return FAddress; }
  void SetAddress(const TORVString& Value) { FAddress = Value; }
  int32_t GetPort() const { return FPort; }
  void SetPort(int32_t Value) { FPort = Value; }
  int32_t GetThreadCacheSize() const { return FThreadCacheSize; }
  void SetThreadCacheSize(int32_t Value) { FThreadCacheSize = Value; }
  int32_t GetTimeout() const { return FTimeout; }
  void SetTimeout(int32_t Value) { FTimeout = Value; }
  int32_t GetDeadSessionInterval() const { return FDeadSessionInterval; }
  void SetDeadSessionInterval(int32_t Value) { FDeadSessionInterval = Value; }
  int32_t GetDeadSessionExpiration() const { return FDeadSessionExpiration; }
  void SetDeadSessionExpiration(int32_t Value) { FDeadSessionExpiration = Value; }
  int32_t GetMaxDeadSessions() const { return FMaxDeadSessions; }
  void SetMaxDeadSessions(int32_t Value) { FMaxDeadSessions = Value; }
  // The lists are copied in and out whole.
  void GetAuthorizedAddresses(TORVStringsList& Result);
  void SetAuthorizedAddresses(const TORVStringsList& Value);
  void GetBlockedAddresses(TORVStringsList& Result);
  void SetBlockedAddresses(const TORVStringsList& Value);
  bool GetEncryptedOnly() const { return FEncryptedOnly; }
  void SetEncryptedOnly(bool Value) { FEncryptedOnly = Value; }
  // The job settings are read by the monitor at each pass, so they may
  // change while the engine is open.
  bool GetRunJobs() const { return FRunJobs; }
  void SetRunJobs(bool Value) { FRunJobs = Value; }
  TORVString GetJobRunCategory();
  void SetJobRunCategory(const TORVString& Value);
  int32_t GetJobRunRetries() const { return FJobRunRetries; }
  void SetJobRunRetries(int32_t Value) { FJobRunRetries = Value; }
  bool GetTracing() const { return FTracing; }
  void SetTracing(bool Value) { FTracing = Value; }

  // What the open and close (on the owner's thread) keep in step: the log
  // session, the job session and the job thread list exist together,
  // exactly while the engine's server part is open, and the two sessions
  // are distinct; the listener and the dead-session timer run only while
  // they exist. FLogSection guards the log session's pointer against a
  // log event from a serving thread. Asserted in the test build at the end
  // of the open and the close; raises std::logic_error when broken.
  void CheckInvariants();

  const TORVServerSessionManagerEvent& GetOnSessionManagerEvent() const { return FOnSessionManagerEvent; }
  void SetOnSessionManagerEvent(TORVServerSessionManagerEvent Value) { FOnSessionManagerEvent = std::move(Value); }
  const TORVServerSessionManagerLoginEvent& GetOnSessionManagerLoginEvent() const {
    return FOnSessionManagerLoginEvent;
  }
  void SetOnSessionManagerLoginEvent(TORVServerSessionManagerLoginEvent Value) {
    FOnSessionManagerLoginEvent = std::move(Value);
  }
  const TORVServerEngineManagerProcedureEvent& GetOnServerEngineManagerProcedureEvent() const {
    return FOnServerEngineManagerProcedureEvent;
  }
  void SetOnServerEngineManagerProcedureEvent(TORVServerEngineManagerProcedureEvent Value) {
    FOnServerEngineManagerProcedureEvent = std::move(Value);
  }
  const TORVServerEngineManagerTraceEvent& GetOnServerEngineManagerTraceEvent() const {
    return FOnServerEngineManagerTraceEvent;
  }
  void SetOnServerEngineManagerTraceEvent(TORVServerEngineManagerTraceEvent Value) {
    FOnServerEngineManagerTraceEvent = std::move(Value);
  }

 protected:
  void InternalOpen() override;
  void InternalClose() override;

 private:
  friend class TORVServerJobMonitorThread;
  friend struct TORVTestAccess;

  void JobMonitorPassed() { ++FJobMonitorPasses; }
  // The process name of the server's own sessions: the computer name, ":"
  // and the process id.
  static TORVString ServerProcessName();
  // Counts client sessions, all or only the connected ones.
  int32_t CountSessions(bool ConnectedOnly);
  // A system session opened under SessionName and logged in as the
  // system user.
  TORVServerSystemSessionManager* OpenSystemSession(const TORVString& SessionName,
                                                    const TORVString& SessionDescription);
  // Logs out and frees a system session; nil does nothing.
  void FreeSystemSession(TORVServerSystemSessionManager*& Session) noexcept;
  // Frees a client session whose lock the caller holds.
  void FreeLockedSession(TORVServerUserSessionManager* Session);
  // The client session of Handle locked for the caller (cancelling its
  // running progress meanwhile); nil when none. 506 when busy too long.
  TORVServerUserSessionManager* LockClientSession(int32_t Handle, uint32_t WaitTimeout, bool CancelProgress);
  // The job thread list and the monitor; stopping them completes the
  // runs that ended meanwhile.
  void StartJobMonitor();
  void StopJobMonitor() noexcept;
  // Runs Work on the job session under its lock; False, without running
  // it, while the engine is closed.
  template <typename TWork>
  bool WithJobSession(TWork Work);
  // Gives the job session's jobs the test clock; the caller holds the
  // session's lock.
  void ApplyJobClock();
  // Whether the dead-session pass removes Session, the Count-th
  // disconnected session it met.
  bool DeadSessionExpired(TORVServerUserSessionManager* Session, int32_t Count);
  // The lowest handle above Handle in FDetachedHandles; False when none.
  bool NextDetachedHandle(int32_t& Handle);

  TORVString FName = u"ORVSrvr";
  TORVString FDescription = u"Orvenmark Server";
  TORVString FAddress;
  int32_t FPort = 12010;
  int32_t FThreadCacheSize = 10;
  std::atomic<int32_t> FTimeout{180};
  int32_t FDeadSessionInterval = 30;
  // Read by the dead-session pass on the timer's thread.
  std::atomic<int32_t> FDeadSessionExpiration{300};
  std::atomic<int32_t> FMaxDeadSessions{64};
  TORVCriticalSection FAddressSection;
  TORVStringsList FAuthorizedAddresses;
  TORVStringsList FBlockedAddresses;
  TORVServerAddressGate FAddressGate;
  std::atomic<bool> FEncryptedOnly{false};
  std::atomic<bool> FRunJobs{false};
  TORVCriticalSection FJobSettingsSection;  // FJobRunCategory
  TORVString FJobRunCategory;
  std::atomic<int32_t> FJobRunRetries{10};
  std::atomic<bool> FTracing{false};
  TORVServerClock FClock;
  std::atomic<uint32_t> FSessionLockWait{SessionLockTimeout};
  std::unique_ptr<TORVServerThreadFactory> FServerThreadFactory;
  std::unique_ptr<TORVServerSocket> FServerSocket;
  std::atomic<int64_t> FStartTime{0};
  std::unique_ptr<TORVThreadTimer> FDeadSessionTimer;
  // Set only while no connection is served (around the listener's life).
  TORVThreadPtr<TORVMemoryReturnThread> FMemoryReturnThread;
  TORVCriticalSection FLogSection;
  TORVServerSystemSessionManager* FLogSessionManager = nullptr;
  TORVServerSystemSessionManager* FJobSessionManager = nullptr;
  std::unique_ptr<TORVThreadList> FJobThreads;
  TORVThreadPtr<TORVServerJobMonitorThread> FJobMonitorThread;
  TORVServerClock FJobClock;
  // Every detached client session's handle is here. A handle here may
  // also hold an attached session (for a moment, while it attaches) or
  // none (a session that the engine's close freed, until the close clears
  // the set): the pass finds it attached or missing and passes it over.
  TORVCriticalSection FDetachedSection;
  std::set<int32_t> FDetachedHandles;
  std::atomic<int64_t> FJobMonitorPasses{0};
  TORVServerSessionManagerEvent FOnSessionManagerEvent;
  TORVServerSessionManagerLoginEvent FOnSessionManagerLoginEvent;
  TORVServerEngineManagerProcedureEvent FOnServerEngineManagerProcedureEvent;
  TORVServerEngineManagerTraceEvent FOnServerEngineManagerTraceEvent;
};

}  // namespace orv
