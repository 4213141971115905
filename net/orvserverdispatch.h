// The server's table from request code to handler. A connection's thread
// looks a request up in one of two lists: the requests a client may send
// at any time after its handshake, and the few it may send while it
// answers a callback of a running request. Connect, reconnect and ping are
// the thread's own and never appear here; any code without a handler is
// answered 1103.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace orv {

class TORVCommsRequest;
class TORVServerThread;
class TORVServerUserSessionManager;

enum TORVServerDispatchMode : uint8_t { dmRequest, dmCallback };

// A handler reads the request's fields, does the work and writes its reply
// into the same request; whatever it raises becomes the error reply. In
// dmRequest mode the thread holds the session's lock around the call; in
// dmCallback mode the lock is the running request's.
using TORVServerRequestHandler =
    std::function<void(TORVServerThread& Thread, TORVCommsRequest& Request, TORVServerUserSessionManager& Session)>;

// Filled before any thread serves from it and read-only afterwards, so
// threads share it without a lock.
class TORVServerDispatch {
 public:
  // Replaces the handler of Code in Mode's list.
  void Register(TORVServerDispatchMode Mode, int32_t Code, TORVServerRequestHandler Handler);
  // Nil when Mode's list has no handler for Code.
  const TORVServerRequestHandler* Find(TORVServerDispatchMode Mode, int32_t Code) const;

  // Every handler the server has: the session requests and those of each
  // group of requests added beside them.
  static const TORVServerDispatch& Standard();

 private:
  std::unordered_map<int32_t, TORVServerRequestHandler> FHandlers[2];
};

}  // namespace orv
