// A server engine manager opened in-process on a fresh folder, listening on
// 127.0.0.1 and a free port, admitting every address, with the Administrator
// of a new configuration ("Administrator", "PlumeHaven"), and the test-only
// requests below. Tests reach it through the wire client
// (tests/support/orvwireclient.h); gtest tests use the ServerTest fixture
// (tests/support/orvservertest.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/orvtype.h"
#include "net/orvserverdispatch.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserverthread.h"
#include "tests/support/orvwireclient.h"

namespace orv::test {

inline constexpr char16_t ServerAdminName[] = u"Administrator";
inline constexpr char16_t ServerAdminPassword[] = u"PlumeHaven";

// Test-only requests, at codes no client request uses.
// Echo: body Int32; the reply carries it back.
inline constexpr int32_t TestEchoCode = 20001;
// A long operation: body Steps Int32, StepMs Int32; it reports progress
// after each step (the session's progress, so callbacks go to the client)
// and stops when told to; reply StepsDone Int32, Completed Boolean.
inline constexpr int32_t TestProgressCode = 20002;
// Registers both.
void RegisterTestRequests(TORVServerDispatch& Dispatch);

class TTestServer {
 public:
  // Configure sees the engine and the dispatch table before the engine
  // opens: settings, events, handlers.
  using TConfigure = std::function<void(TORVServerEngineManager& Engine, TORVServerDispatch& Dispatch)>;
  // Opens the server on Folder (ending in the separator).
  explicit TTestServer(const TORVString& Folder, const TConfigure& Configure = TConfigure());
  ~TTestServer();
  TTestServer(const TTestServer&) = delete;
  TTestServer& operator=(const TTestServer&) = delete;

  TORVServerEngineManager& Engine() { return *FEngine; }
  uint16_t Port() const { return FPort; }
  TORVServerThreadOptions& ThreadOptions() { return FCreator->Options(); }
  // A client connected to the server.
  std::unique_ptr<TWireClient> NewClient(TWireIdentity Identity = TWireIdentity()) const;
  // A client connected and logged in as the Administrator; nil when either
  // step was refused.
  std::unique_ptr<TWireClient> LoggedInClient(TWireIdentity Identity = TWireIdentity()) const;
  // Threads of the listener serving a connection now.
  int32_t ActiveThreads();
  void Close();

 private:
  // Owned by the engine.
  TORVServerThreadCreator* FCreator;
  TORVServerDispatch FDispatch;
  std::unique_ptr<TORVServerEngineManager> FEngine;
  uint16_t FPort = 0;
};

}  // namespace orv::test

namespace orv::test {

// Rounds of a client's life against the server at Port: connect, log in
// as the Administrator, 10 echo requests each carrying the client's own
// counter, log out; every tenth round drops the connection instead and
// reconnects with the session's unique id before logging out. False, with
// the first fault in Failure, when any step went wrong.
bool RunClientRounds(uint16_t Port, int32_t ClientID, int32_t Rounds, std::string& Failure);
// How long a round's client waits for a reply, or for the close after its
// logout (which follows the server's log write). Every client connects at
// once: on a loaded machine replies come well after the usual wait, and the
// rounds judge the replies, not how soon they come.
inline constexpr int32_t ClientRoundWaitMs = 60000;

}  // namespace orv::test
