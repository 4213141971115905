// What a server session may reach of the thread that serves its client.
// A session never sees the thread's transport or request loop: it reads the
// client's identity as of the handshake, marks which session the
// connection serves, closes the connection when the session is disconnected
// or taken over, and sends the progress, status and log callbacks of a
// running request. The server thread implements this interface; tests use a
// fake, so that sessions are tested without sockets.
#pragma once

#include <cstdint>

#include "base/orvtype.h"

namespace orv {

class TORVServerClientThread;
class TORVServerEngineManager;
class TORVServerSocketWrapper;

class TORVServerSessionThread {
 public:
  virtual ~TORVServerSessionThread() = default;

  // Handle of the client session this connection serves; 0 while none.
  virtual int32_t GetSessionHandle() const = 0;
  virtual void SetSessionHandle(int32_t Value) = 0;

  // The client as of its connect or reconnect handshake. The unique id is
  // the one a reconnecting client sent (empty on a connect, and from
  // clients too old to send one); the process name, session name and
  // description open a new session.
  virtual TORVString GetClientAddress() const = 0;
  virtual TORVCurrency GetClientVersion() const = 0;
  virtual int32_t GetClientBuild() const = 0;
  virtual int32_t GetClientThreadID() const = 0;
  virtual bool GetClientEncrypted() const = 0;
  virtual TORVString GetClientUniqueID() const = 0;
  virtual TORVString GetClientProcessName() const = 0;
  virtual TORVString GetClientName() const = 0;
  virtual TORVString GetClientDescription() const = 0;

  // Closes the client's connection; the thread's request loop then ends.
  virtual void CloseConnection() = 0;
  // Ends this connection's service of session Handle: closes the
  // connection and clears the session handle, only while the thread still
  // serves that session. A session may still name a thread that has moved
  // on (its own disconnect could not lock the session); the client that
  // thread serves now is not the session's.
  virtual void DetachSession(int32_t Handle) = 0;

  // Callbacks to the client while a request runs. DoProgress answers in
  // Continue whether the request should go on.
  virtual void DoProgress(int32_t PercentDone, bool& Continue) = 0;
  virtual void DoStatusMessage(const TORVString& StatusMessage) = 0;
  virtual void DoLogMessage(const TORVString& LogMessage) = 0;
};

// Makes the thread that serves one accepted connection for a server engine
// manager: the listener's OnGetThread asks it when no idle thread is cached.
// The thread it returns also implements TORVServerSessionThread.
class TORVServerThreadFactory {
 public:
  virtual ~TORVServerThreadFactory() = default;
  virtual TORVServerClientThread* CreateServerThread(TORVServerEngineManager* EngineManager,
                                                     TORVServerSocketWrapper* SocketWrapper) = 0;
};

}  // namespace orv
