// The sessions of the server: the base of its client and system sessions,
// and the session of one client, which outlives its connections until it
// is removed.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/orvtype.h"
#include "net/orvmixedsessionmgr.h"

namespace orv {

class TORVServerEngineManager;
class TORVServerSessionThread;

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
  int32_t GetThreadID() override { return FThreadID; }
  bool IncludeInScans() override { return true; }
  // The local session's fields, then the client's: its address, thread
  // and encryption on every event, its version and build on the connect,
  // reconnect and disconnect events.
  void AssignLogEvent() override;

  // Slot order of the virtuals this class introduces.
  // Attaches the session to ConnectThread, taking the client's identity
  // from it. A thread still attached is detached first, its connection
  // closed, so that it can no longer act for the session and its end does
  // not disconnect the new one.
  virtual void Connect(TORVServerSessionThread* ConnectThread);
  // Detaches the session from its thread, closing the connection; nothing
  // when none is attached.
  virtual void Disconnect();

  TORVServerSessionThread* GetThread() const { return FThread; }
  bool GetConnected() const { return FThread != nullptr; }
  int64_t GetLastConnected() const { return FLastConnected; }
  const TORVString& GetAddress() const { return FAddress; }
  TORVCurrency GetVersion() const { return FVersion; }
  int32_t GetBuild() const { return FBuild; }
  bool GetEncrypted() const { return FEncrypted; }

 private:
  // Clears the thread's side of the attachment and closes its connection.
  void DetachThread(TORVServerSessionThread* Thread);

  std::atomic<TORVServerSessionThread*> FThread{nullptr};
  int64_t FLastConnected = 0;
  TORVString FAddress;
  int32_t FThreadID = 0;
  TORVCurrency FVersion;
  int32_t FBuild = 0;
  bool FEncrypted = false;
};

}  // namespace orv
