// What remote-session tests share: a test server with requests of their
// own, a client engine with remote sessions on it, a proxy that cuts
// connections, and a fake server made of the test transport for servers
// of older versions.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvfunccode.h"
#include "core/orvdbmgr.h"
#include "core/orvstream.h"
#include "net/orvremotesession.h"
#include "net/orvserverdispatch.h"
#include "net/orvserverthread.h"
#include "storage/orvenginemgr.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvtestproxy.h"
#include "tests/support/orvwireclient.h"

namespace orv::test {

// Requests the remote tests add to the test server.
// Count: body Int32 key; increments the key's counter; reply the new value.
inline constexpr int32_t RemoteCountCode = 20010;
// Slow: body Int32 ms; sleeps, then replies Int32 1.
inline constexpr int32_t RemoteSlowCode = 20011;
// Callbacks: sends 9002 "status", 9003 "log", 9001 (50), 9004 (line 7,
// error 1234 "boom" at 3, 4), 9005 (stopped); reply Int32 42 and the
// progress answer.
inline constexpr int32_t RemoteCallbacksCode = 20012;
// Fail: replies error 777 "bad request" at line 5, column 6.
inline constexpr int32_t RemoteFailCode = 20013;
// Bulk: body Int32 count and that many bytes; reply Int32 count.
inline constexpr int32_t RemoteBulkCode = 20014;
// Status then slow: body Int32 ms; sends 9002 "status", then sleeps that
// long still holding the session's lock; reply Int32 1.
inline constexpr int32_t RemoteStatusThenSlowCode = 20015;
inline constexpr char16_t RemoteServerName[] = u"RemoteTestServer";

// Counters of the server, one per key.
struct TRemoteCounters {
  std::mutex Lock;
  std::vector<int32_t> Values = std::vector<int32_t>(16, 0);
  int32_t Get(int32_t Key) {
    std::lock_guard<std::mutex> Guard(Lock);
    return Values.at(static_cast<size_t>(Key));
  }
};

void RegisterRemoteRequests(TORVServerDispatch& Dispatch, TRemoteCounters& Counters);

class RemoteTest : public ServerTest {
 protected:
  RemoteTest();
  void SetUp() override;
  void TearDown() override;

  // A session of the client engine at Port (the server's by default),
  // opened; logged in as the Administrator with Login.
  TORVRemoteSessionManager* NewSession(uint16_t Port = 0, bool Login = true, bool Ping = false);
  // Increments Key's counter on the server through Session.
  static int32_t Count(TORVRemoteSessionManager& Session, int32_t Key);
  static int32_t Slow(TORVRemoteSessionManager& Session, int32_t Ms);
  // A proxy in front of the server.
  TTestProxy& Proxy();

  TRemoteCounters Counters;
  std::unique_ptr<TORVEngineManager> Client;
  std::vector<TORVRemoteSessionManager*> Sessions;
  std::unique_ptr<TTestProxy> FProxy;
};

// Creates the database "Test" in Folder (ending in the separator) through
// Session, with a table C holding one row whose n is 0.
void CreateCounterDatabase(TORVRemoteSessionManager& Session, const TORVString& Folder);
// Prepares and runs Text in Database; the rows it affected.
int32_t RunStatement(TORVDatabaseManager& Database, const TORVString& Text);
// n of the counter row, read through "UPDATE C SET n = n WHERE n = ?" for
// each candidate in From .. To (no cursor needed); -1 when none matched.
int32_t CounterValue(TORVDatabaseManager& Database, int32_t From, int32_t To);

// Rounds of "UPDATE C SET n = n + 1" through a remote session of its own
// at Port, as a client process runs them: lock refusals are retried, a
// lost connection counts the round as lost. OnReady runs once the session
// is logged in and the update prepared. False, with the fault in Failure,
// on any other error.
bool RunCounterRounds(TORVEngineManager& Client, uint16_t Port, int32_t Rounds, int32_t& Done, int32_t& Lost,
                      std::string& Failure, const std::function<void()>& OnReady = {});

// Rows inserted into table R (ID an identity, Client, Seq) of database
// "Test" through a remote cursor of a session of its own at Port, as a
// client process does: Rows rows whose Client is ClientID and whose Seq
// counts from 1, a lock refusal tried again. OnReady runs once the cursor
// is open. False, with the fault in Failure, on any other error.
bool RunCursorInserts(TORVEngineManager& Client, uint16_t Port, int32_t ClientID, int32_t Rows, std::string& Failure,
                      const std::function<void()>& OnReady = {});

// The error code of what Call raised; 0 when it raised nothing, -1 for an
// abort, -2 for anything else.
int32_t RaisedCode(const std::function<void()>& Call, TORVString* Message = nullptr);

// A server made of the test transport that answers the connect as a
// server of Version and every later request with Handler, on a thread of
// its own, one connection at a time.
class TFakeServer {
 public:
  // Handler gets each request after StartReading and sends what it likes
  // through End; returning False closes the connection.
  using THandler = std::function<bool(TWireEnd& End, int32_t Code, TWireReader& Body)>;
  TFakeServer(int64_t Version, THandler Handler);
  ~TFakeServer();
  uint16_t Port() { return FListener.Port(); }
  // Requests seen, connect included, as code and body.
  std::vector<std::pair<int32_t, TORVBytes>> Requests();

 private:
  void Run();

  int64_t FVersion;
  THandler FHandler;
  TWireListener FListener;
  std::atomic<bool> FStopping{false};
  std::mutex FLock;
  std::vector<std::pair<int32_t, TORVBytes>> FRequests;
  std::thread FThread;
};

}  // namespace orv::test
