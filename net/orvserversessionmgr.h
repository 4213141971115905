// The sessions of the server: the base of its client and system sessions,
// the session of one client, which outlives its connections until it is
// removed, the server's own log and job sessions, and the configuration
// lock manager they all use.
//
// The server's sessions:
// - `TORVServerEngineManager` is the engine when it runs as a server. Its
//   session scans and counts see only client sessions
//   (`TORVServerUserSessionManager`, whose `IncludeInScans` is True; every
//   other local session answers False inside the server). A bare server
//   engine admits nobody: addresses must match an authorized pattern and no
//   blocked one. The lists are guarded by `FAddressSection`, since serving
//   threads read them while the owner may replace them.
// - A client session outlives its connections. It reaches the thread that
//   serves it only through `TORVServerSessionThread`
//   (`orvserversessionthread.h`): the session handle, the client's identity,
//   `CloseConnection`, `DetachSession` and the progress, status and log
//   callbacks. The server
//   thread implements it; tests use a fake (tests/net/orvfakeserverthread.h).
// - Attachment invariant: a session's `FThread` is the thread whose
//   `SessionHandle` is the session's handle, or nil. Connecting to a new
//   thread first detaches the older one (closing its connection), so a stale
//   connection never acts for the session nor disconnects its successor.
//   The invariant can break only when a thread's own disconnect cannot lock
//   its session: the thread clears its handle and serves other clients while
//   the session still names it. A detach therefore closes the thread's
//   connection only while the thread's handle is still the session's, read
//   under the thread's hand-over lock, so that it never closes a connection
//   handed over later.
//   `FThread` is atomic because the counts read it without the session lock;
//   every other field of a session is changed only by its lock's holder.
// - Unique ids, which prove a client's claim on a session at reconnect, come
//   from the kernel's random source and cannot be predicted from earlier ones.
//   A reconnect finds its session by handle and unique id alone; process
//   name, session name and thread id, which any client can copy, never do.
//   The id travels in clear in the connect reply, the only place the layout
//   gives it, and a reconnect echoes it: it proves a claim only against
//   peers that cannot read the traffic (the top-level README says so).
//
// Handles a client holds:
// - A request names only what the server handed its own client: the
//   session's tables also hold what the engine made for itself (the cursors
//   a prepared statement reads through, the databases and the temporary
//   store the session opens for its own work), and none of those may be
//   used, freed or closed by a request. Each object counts its client holds
//   (`TORVHandleObject::GetClientHolds`); the session's `Find...` look-ups
//   see only held objects, so anything else is answered 1103.
// - Given: a database or store once per open for the client (33, 38); a
//   table's or result cursor when its description goes out (123, 251, 261,
//   361, 364); a statement, procedure or script at its prepare (250, 260,
//   360). Given back: a cursor at 184, a prepared object at its free (a
//   cached one waits in its database's cache, where the engine may take it
//   for itself), a database or store with one hold per close (34, 39), each
//   close closing once. A close beyond the client's opens is 1103, never a
//   second close.
// - The close of a database's last hold first frees the scripts,
//   procedures, statements and cursors the client holds on it: a statement's
//   own opens keep the database open, and nothing that its real close frees
//   may stay within a request's reach.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/orvtype.h"
#include "core/orvcommon.h"
#include "core/orvlocktype.h"
#include "local/orvlocalsessionmgr.h"
#include "net/orvmixedsessionmgr.h"

namespace orv {

class TORVCachedUpdatesManager;
class TORVCursor;
class TORVDatabaseManager;
class TORVLocalCursor;
class TORVProcedureManager;
class TORVScriptManager;
class TORVServerEngineManager;
class TORVStatementManager;
class TORVStoreManager;
class TORVServerSessionThread;

// The configuration lock file of a server session: two of its session
// slots are kept for the server's log and job sessions, so that clients
// can take the other 4096.
class TORVServerConfigLockManager : public TORVConfigLockManager {
 public:
  using TORVConfigLockManager::TORVConfigLockManager;

  int32_t MaxSessionCount() override { return 4098; }
  int32_t SpecialSessionCount() override { return 2; }
};

class TORVServerSessionManager : public TORVMixedSessionManager {
 public:
  TORVServerSessionManager(TORVServerEngineManager* EngineManagerToUse, bool AcquireLock,
                           bool CreateConfigInformation);

  TORVServerEngineManager* GetServerEngineManager() const { return FServerEngineManager; }
  // Local time stamp of the session's creation.
  int64_t GetCreated() const { return FCreated; }
  // Free for the owner's use; never freed here.
  void* GetUserObject() const { return FUserObject; }
  void SetUserObject(void* Value) { FUserObject = Value; }

 protected:
  // Open and Close of the sessions whose life the host hears: nothing when
  // already open (closed); the inherited open, then meOpen; the inherited
  // close, then meClose, also when the close raised.
  void OpenReported(const TORVString& SessionProcessName, const TORVString& SessionName,
                    const TORVString& SessionDescription);
  void CloseReported();

 private:
  TORVServerEngineManager* FServerEngineManager;
  int64_t FCreated;
  void* FUserObject = nullptr;
};

// One client's session. While connected it is attached to the thread that
// serves the client; after the connection ends a logged-in session waits,
// detached, for the client to reconnect. The session's user (under its
// session lock) attaches and detaches it; the engine's counts read FThread
// of sessions they do not lock, so it is atomic. A thread is attached to at
// most one session and the session's handle is the thread's SessionHandle
// exactly while attached.
class TORVServerUserSessionManager : public TORVServerSessionManager {
 public:
  TORVServerUserSessionManager(TORVServerEngineManager* EngineManagerToUse, bool AcquireLock,
                               bool CreateConfigInformation);

  // These report meOpen, meLogin, meLogout and meClose to the owner.
  void Open(const TORVString& SessionProcessName, const TORVString& SessionName,
            const TORVString& SessionDescription) override;
  // meClose is reported also when the close fails.
  void Close() override;
  void Login(const TORVString& UserName, const TORVString& Password) override;
  void Logout() override;
  // The request waiting for a pause is released only once the handlers
  // swapped out around the notification are back: a request it answers
  // may rebind them, and the restore must not undo that.
  void DebugNotification(int32_t LineNumber, const std::exception* Exception, bool PauseOnException) override;
  void BeforeDestruction() override;
  int32_t GetThreadID() override { return FThreadID; }
  bool IncludeInScans() override { return true; }
  bool GetServerSessionState(TORVServerSessionState& State) override;
  // The local session's fields, then the client's: its address, thread
  // and encryption on every event, its version and build on the connect,
  // reconnect and disconnect events.
  void AssignLogEvent() override;
  // Writes the held connect event first (see Connect).
  void LogEvent(int32_t EventCategory, int32_t EventFunctionCode, int32_t EventErrorCode,
                const TORVString& EventDescription) override;
  std::unique_ptr<TORVConfigLockManager> CreateConfigLockManager() override;
  // A client session keeps no cached updates.
  std::unique_ptr<TORVCachedUpdatesManager> CreateCachedUpdatesManager() override;
  // The statements on other client sessions: the session's own handle
  // raises 1108, a handle the server does not know 1107.
  void DisconnectServerSession(int32_t SessionID) override;
  void RemoveServerSession(int32_t SessionID) override;
  TORVString GetServerSessionUserName(int32_t SessionID) override;

  // Slot order of the virtuals this class introduces.
  [[noreturn]] virtual void SessionNotFoundError(int32_t SessionID);
  [[noreturn]] virtual void SessionCurrentError(int32_t SessionID);
  // Attaches the session to ConnectThread, taking the client's identity
  // from it. A thread still attached is detached first, its connection
  // closed, so that it can no longer act for the session and its end does
  // not disconnect the new one.
  //
  // The connect event of a session that has written no event yet is held
  // in memory, stamped with its time, and written before the session's
  // first other event (its login, or a failed one). A connection that
  // closes without any (a handshake and nothing more, as a flood of them
  // sends) thus leaves without writing to the log, and so without waiting
  // on the log's lock behind every other session.
  virtual void Connect(TORVServerSessionThread* ConnectThread);
  // Detaches the session from its thread, closing the connection; nothing
  // when none is attached. The disconnect is logged only for a session
  // whose connect was.
  virtual void Disconnect();

  // The session's objects that a request names by handle: only those the
  // client holds (TORVHandleObject's ClientHolds), so never one the engine
  // made for itself, nor one the client gave back; nil for any other
  // handle.
  TORVDatabaseManager* FindDatabaseManager(int32_t Handle);
  TORVStoreManager* FindStoreManager(int32_t Handle);
  TORVStatementManager* FindStatementManager(int32_t Handle);
  TORVProcedureManager* FindProcedureManager(int32_t Handle);
  TORVScriptManager* FindScriptManager(int32_t Handle);
  TORVCursor* FindCursor(int32_t Handle);

  // Handles given to the client and given back. A database or store is
  // held once per open for the client; each close for the client gives
  // one hold back and closes it once, so that a close the client never
  // opened for cannot close what the engine keeps open. At the last hold
  // on a database the cursors, statements, procedures and scripts the
  // client holds on it are freed first: none outlives what it hangs from.
  TORVDatabaseManager* OpenClientDatabase(const TORVString& DatabaseName, TORVLockType DatabaseLockType);
  void CloseClientDatabase(TORVDatabaseManager& Database);
  TORVStoreManager* OpenClientStore(const TORVString& StoreName, TORVLockType StoreLockType);
  void CloseClientStore(TORVStoreManager& Store);
  // A cursor or prepared object is held once, however often it is handed
  // out; it is given back before it is freed or returned to a cache, from
  // which the engine may take it for itself.
  static void HandOut(TORVHandleObject& Object) { Object.SetClientHolds(1); }
  static void TakeBack(TORVHandleObject& Object) { Object.SetClientHolds(0); }
  // Gives a cursor back and frees it: out of the session's and the
  // database's lists before anything can fail, then reset; the object goes
  // either way, and a failure of the reset is raised. A script whose run
  // returned it stops naming it.
  void FreeClientCursor(TORVCursor& Cursor);
  // The same for a cursor its client let go of without waiting for an
  // answer, except that a live result cursor may go back to its query for
  // the statement's next run (TORVQueryManager::KeepResultCursor) instead
  // of being reset, and a failed reset is only logged: nobody is left to
  // hear of it.
  void ReleaseClientCursor(TORVLocalCursor& Cursor);

  TORVServerSessionThread* GetThread() const { return FThread; }
  bool GetConnected() const { return FThread != nullptr; }
  int64_t GetLastConnected() const { return FLastConnected; }
  const TORVString& GetAddress() const { return FAddress; }
  TORVCurrency GetVersion() const { return FVersion; }
  int32_t GetBuild() const { return FBuild; }
  bool GetEncrypted() const { return FEncrypted; }
  // Whether the client asked for encryption when it opened the session: a
  // reconnect must then ask for it too, so that a peer that only read the
  // handle and unique id off the wire, without the comms password, cannot
  // take the session over in clear.
  bool GetOpenedEncrypted() const { return FOpenedEncrypted; }
  void SetOpenedEncrypted(bool Value) { FOpenedEncrypted = Value; }

  // What the holder of the session's lock keeps: a detached session holds
  // no connect event, its event handlers put aside (and only a detached
  // one has them aside) and no encrypted connection; a held connect event
  // means no event was written yet. Connect asserts besides that the
  // thread it attached names this session. Asserted in the test build at
  // the end of Connect and Disconnect; raises std::logic_error when
  // broken.
  void CheckInvariants() const;

 private:
  friend struct TORVTestAccess;

  // Clears the thread's side of the attachment and closes its connection.
  void DetachThread(TORVServerSessionThread* Thread);
  // Frees what the client holds on Database: scripts, procedures,
  // statements, then cursors (a script may use the others, and they
  // cursors). Every one is tried; the first failure is raised at the end.
  void FreeClientObjects(TORVDatabaseManager& Database);
  // Gives a cursor back and has no script name it any more.
  void ForgetClientCursor(TORVCursor& Cursor);

  std::atomic<TORVServerSessionThread*> FThread{nullptr};
  // The connect event not written yet, and whether this session has
  // written any event.
  std::unique_ptr<TORVLogEvent> FHeldConnectEvent;
  bool FEventsWritten = false;
  // Disconnect put the event handlers aside for the next Connect; a
  // connection that takes over from one still attached finds them in
  // place, and restoring then would swap in an empty set.
  bool FHandlersSaved = false;
  int64_t FLastConnected = 0;
  TORVString FAddress;
  int32_t FThreadID = 0;
  TORVCurrency FVersion;
  int32_t FBuild = 0;
  bool FEncrypted = false;
  bool FOpenedEncrypted = false;
};

// The server's log session and job session: opened with the engine, logged
// in as the configuration's system user without a user lock, and never
// counted in scans. The job session also runs the job monitor's work.
class TORVServerSystemSessionManager : public TORVServerSessionManager {
 public:
  using TORVServerSessionManager::TORVServerSessionManager;

  std::unique_ptr<TORVConfigLockManager> CreateConfigLockManager() override;
  std::unique_ptr<TORVCachedUpdatesManager> CreateCachedUpdatesManager() override;
  // As a client session's, without the own-handle test.
  void DisconnectServerSession(int32_t SessionID) override;
  void RemoveServerSession(int32_t SessionID) override;
  TORVString GetServerSessionUserName(int32_t SessionID) override;

  // Slot order of the virtuals this class introduces.
  [[noreturn]] virtual void SessionNotFoundError(int32_t SessionID);

  // Makes the configuration's system user current, under the
  // configuration's read lock; the session must be open.
  void LoginSystemUser();
  // Nothing when nobody is logged in.
  void LogoutSystemUser();
  // Makes the user of UserName current without a password (401 when
  // there is none) and reports meLogin. The user's shared lock is held
  // until LogoutJobUser, as for a client's login, so that the user cannot
  // be dropped or changed under a running job.
  void LoginJobUser(const TORVString& UserName);
  // Gives the user's lock back and reports meLogout; nothing when nobody
  // is logged in.
  void LogoutJobUser();
};

}  // namespace orv
