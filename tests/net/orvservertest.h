// A server engine in a fresh folder, listening on 127.0.0.1 and a free
// port, with an injected clock and every session event recorded; and what
// tests read back of it: the events of a log file and a connect request's
// session settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/orvtype.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvserversessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "storage/orvlogmgr.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/net/orvfakeserverthread.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvwireclient.h"

namespace orv::test {

using TServerEventList = std::vector<std::pair<TORVServerSessionManagerEventType, TORVServerSessionManager*>>;

struct TLoggedEvent {
  int32_t Category;
  int32_t Function;
  int32_t Error;
  TORVString Description;
  bool operator==(const TLoggedEvent&) const = default;
};

// Every event of Log, oldest first.
inline std::vector<TLoggedEvent> LoggedEvents(TORVLogManager& Log) {
  std::vector<TLoggedEvent> Result;
  TORVLogEvent Event(&Log);
  Log.BeginRead();
  for (bool Found = Log.First(Event); Found; Found = Log.Next(Event))
    Result.push_back({Event.GetCategory(), Event.GetFunctionCode(), Event.GetErrorCode(), Event.GetDescription()});
  Log.EndRead();
  return Result;
}

// The session settings of a connect request from a client of Version, in
// the order the connect handler leaves them to the engine.
struct TConnectSettings {
  bool KeepTablesOpen = true;
  uint8_t RowLockProtocol = 1;
  int32_t RowLockRetries = 7;
  int32_t RowLockWait = 33;
  bool DetectRowChanges = true;
  bool FlushWrites = true;
  uint32_t ProgressInterval = 1234;
  int32_t ODBCVersion = 5;
  int32_t StatementCacheSize = 11;
  int32_t ProcedureCacheSize = 12;
};

class TServerEngineTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Engine = CreateEngineManager<TORVServerEngineManager>();
    Engine->GetSettings().SetConfigPath(FolderName());
    Engine->SetAddress(u"127.0.0.1");
    Engine->SetPort(0);
    Engine->SetClock([this] { return Now.load(); });
    Engine->SetOnSessionManagerEvent([this](TORVServerSessionManagerEventType Type, TORVServerSessionManager* Session) {
      std::lock_guard<std::mutex> Guard(EventsLock);
      Events.emplace_back(Type, Session);
    });
    Engine->Open();
  }
  void TearDown() override {
    Engine.reset();
    TempFolderTest::TearDown();
  }

  TORVServerUserSessionManager* NewClientSession() {
    auto* Session = CreateSessionManager<TORVServerUserSessionManager>(Engine.get(), false, true);
    Session->Open(u"Client:1", u"Client", u"A client session");
    return Session;
  }

  // A connect request whose read stream holds Settings as a client of
  // Version writes them.
  TORVCommsRequest* ConnectRequest(TORVCurrency Version, const TConnectSettings& Settings = {}) {
    TORVCommsRequest* Request = Wire.Transport().GetNewRequest();
    TORVCommsMemoryStream& Stream = Request->GetReadStream();
    Stream.SetPosition(0);
    Stream.WriteBoolean(Settings.KeepTablesOpen);
    Stream.WriteByte(Settings.RowLockProtocol);
    Stream.WriteInteger(Settings.RowLockRetries);
    Stream.WriteInteger(Settings.RowLockWait);
    Stream.WriteBoolean(Settings.DetectRowChanges);
    Stream.WriteBoolean(Settings.FlushWrites);
    Stream.WriteTORVLongWord(Settings.ProgressInterval);
    if (Version >= TORVCurrency::FromScaled(20100)) Stream.WriteInteger(Settings.ODBCVersion);
    if (Version >= TORVCurrency::FromScaled(20300)) Stream.WriteBoolean(false);
    if (Version >= TORVCurrency::FromScaled(22800)) {
      Stream.WriteInteger(Settings.StatementCacheSize);
      Stream.WriteInteger(Settings.ProcedureCacheSize);
    }
    Stream.SetSize(Stream.GetPosition());
    Stream.SetPosition(0);
    return Request;
  }

  // A client session connected to Thread through the engine, unlocked.
  TORVServerUserSessionManager* ConnectClient(TFakeServerThread& Thread) {
    TORVCommsRequest* Request = ConnectRequest(Thread.GetClientVersion());
    TORVServerUserSessionManager* Session = Engine->ConnectServerSession(Request, &Thread);
    Wire.Transport().PutRequest(Request);
    Session->Unlock();
    return Session;
  }

  std::vector<TLoggedEvent> ServerLog() { return LoggedEvents(*Engine->GetLogSessionManager()->GetLogManager()); }
  TServerEventList TakeEvents() {
    std::lock_guard<std::mutex> Guard(EventsLock);
    return std::exchange(Events, {});
  }

  std::unique_ptr<TORVServerEngineManager> Engine;
  std::atomic<int64_t> Now{1000000};
  std::mutex EventsLock;
  TServerEventList Events;
  TWireEnd Wire;
};

}  // namespace orv::test
