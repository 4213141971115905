#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <thread>
#include <atomic>

#include "core/orvsessionmgr.h"
#include "core/orvparam.h"
#include "net/orvremotesession.h"
#include "net/orvserverprocedure.h"
#include "server/orvdatabase.h"
#include "server/orvsession.h"
#include "tests/local/orvcursortext.h"
#include "tests/server/orvsessiontest.h"
#include "tests/support/orvtestserver.h"

namespace orv {
namespace {

// The component layer's client engine talks to a server of its own folder.
class RemoteSessionComponent : public test::SessionComponentTest {
 protected:
  void SetUp() override {
    SessionComponentTest::SetUp();
    const TORVString ServerFolder = FolderName() + u"server/";
    std::filesystem::create_directories(StringToUtf8(ServerFolder));
    Server = std::make_unique<test::TTestServer>(ServerFolder, [this](TORVServerEngineManager& Engine,
                                                                       TORVServerDispatch&) {
      Engine.SetOnServerEngineManagerProcedureEvent([this](TORVServerEngineManagerProcedure* Procedure) {
        if (Handler) Handler(*Procedure);
      });
    });
  }
  void TearDown() override {
    FreeEngine();
    Server.reset();
    SessionComponentTest::TearDown();
  }

  TORVSession* NewRemoteSession(const TORVString& Name) {
    TORVSession* Session = NewSession(Name);
    Session->SetSessionType(stRemote);
    Session->SetRemotePort(Server->Port());
    return Session;
  }

  std::unique_ptr<test::TTestServer> Server;
  // The server's procedure handler, on the serving thread.
  std::function<void(TORVServerEngineManagerProcedure&)> Handler;
};

TEST_F(RemoteSessionComponent, LogsInAndAppliesLiveSettings) {
  TORVSession* Session = NewRemoteSession(u"Far");
  std::set<std::string> Traced;
  bool Sized = true;
  Session->SetOnRemoteTrace([&](TORVBaseObject*, const TORVRemoteTrace& Trace) {
    Traced.insert(StringToUtf8(Trace.FunctionName));
    if (Trace.Size <= 0) Sized = false;
  });
  Session->SetRemoteTrace(true);
  Session->Open();
  ASSERT_TRUE(Session->GetConnected());
  EXPECT_EQ(Session->GetCurrentUser(), u"Administrator");
  EXPECT_EQ(Session->GetRemoteServerVersion(), u"2.38 Build 2");
  EXPECT_NE(Session->GetCurrentRemoteID(), 0);
  EXPECT_FALSE(Traced.empty());
  EXPECT_TRUE(Sized);

  auto* Manager = dynamic_cast<TORVRemoteSessionManager*>(Session->GetHandle());
  ASSERT_NE(Manager, nullptr);
  Session->SetRemoteTimeout(300);
  EXPECT_EQ(Manager->GetTimeout(), 300);
  Session->SetRecordLockRetryCount(4);
  EXPECT_EQ(Manager->GetRowLockRetries(), 4);
  EXPECT_EQ(ErrorOf([&] { Session->SetRemoteAddress(u"127.0.0.2"); }),
            "Cannot perform this operation on an open session");
  Session->Close();
  EXPECT_FALSE(Session->GetConnected());
}

TEST_F(RemoteSessionComponent, FailedLoginLeavesNoSessionManager) {
  TORVSession* Session = NewRemoteSession(u"Far");
  Session->SetLoginPassword(u"wrong");
  try {
    Session->Open();
    ADD_FAILURE() << "login succeeded";
  } catch (const EORVError& E) {
    EXPECT_EQ(E.ErrorCode(), 501);
  }
  EXPECT_FALSE(Session->GetConnected());
}

TEST_F(RemoteSessionComponent, StoreFilesAndTransactionsRunThroughTheServer) {
  TORVSession* Session = NewRemoteSession(u"Far");
  const std::string StorePath = StringToUtf8(FolderName()) + "server/store";
  const std::string SalesPath = StringToUtf8(FolderName()) + "server/sales";
  std::filesystem::create_directories(StorePath);
  std::filesystem::create_directories(SalesPath);
  TORVDatabase* Config = Session->OpenDatabase(u"Configuration");
  test::StatementText(*Config->GetHandle(), "CREATE STORE \"s\" AS LOCAL PATH '" + StorePath + "'");
  test::StatementText(*Config->GetHandle(), "CREATE DATABASE \"Sales\" PATH '" + SalesPath + "'");
  Session->CloseDatabase(Config);

  TMemoryStream Source;
  std::vector<uint8_t> Data(150000);
  for (std::size_t I = 0; I < Data.size(); ++I) Data[I] = static_cast<uint8_t>(I * 13);
  Source.Write(Data.data(), static_cast<int32_t>(Data.size()));
  Source.SetPosition(0);
  int32_t Last = -1;
  Session->SetOnProgress([&](TORVBaseObject*, int32_t Percent, bool& Continue) {
    Last = Percent;
    Continue = true;
  });
  Session->SaveStreamToStoreFile(u"s", u"f.bin", Source);
  EXPECT_EQ(Last, 100);
  TMemoryStream Back;
  Session->SaveStoreFileToStream(u"s", u"f.bin", Back);
  ASSERT_EQ(Back.GetSize(), static_cast<int64_t>(Data.size()));
  EXPECT_TRUE(std::equal(Data.begin(), Data.end(), Back.GetMemory()));

  TORVStringsList Names;
  Session->GetDatabases(Names);
  ASSERT_EQ(Names.GetCount(), 1);
  EXPECT_EQ(Names.GetStrings(0), u"Sales");

  auto* Database = new TORVDatabase(Session);
  Database->SetDatabaseName(u"db");
  Database->SetDatabase(u"Sales");
  Database->Open();
  test::StatementText(*Database->GetHandle(), "CREATE TABLE t (n INTEGER)");
  Database->StartTransaction(TORVStringsArray{u"t"}, 1000);
  EXPECT_TRUE(Database->TableInTransaction(u"t"));
  test::StatementText(*Database->GetHandle(), "INSERT INTO t (n) VALUES (1)");
  Database->Commit(false);
  EXPECT_FALSE(Database->GetInTransaction());
  EXPECT_EQ(test::StatementText(*Database->GetHandle(), "SELECT n FROM t"), "1\n");
  EXPECT_EQ(ErrorOf([&] { Session->FreeCachedSQLStmts(u"Sales"); }), "no error");
}

TEST_F(RemoteSessionComponent, CallRemoteProcedureReturnsTheHandlersOutputs) {
  Handler = [](TORVServerEngineManagerProcedure& Procedure) {
    TORVParamValues& Values = *Procedure.GetParamValues();
    Values.FindByName(u"b")->SetAsInteger(Values.FindByName(u"a")->GetAsInteger() * 2);
  };
  TORVSession* Session = NewRemoteSession(u"Far");
  Session->GetRemoteParams().CreateParam(ftInteger, u"a", ptInput).SetValue(TVariant::FromInteger(21));
  Session->GetRemoteParams().CreateParam(ftInteger, u"b", ptOutput);
  EXPECT_EQ(ErrorOf([&] { Session->CallRemoteProcedure(u"Double"); }),
            "Cannot perform this operation on a closed session");
  Session->Open();
  Session->CallRemoteProcedure(u"Double");
  EXPECT_EQ(Session->GetRemoteParams().ParamByName(u"b").GetValue().GetInteger(), 42);
}

// A local and a remote session on the same files add 1 to one row under
// transactions.
TEST_F(RemoteSessionComponent, TransactionsOfALocalAndARemoteSessionLoseNoIncrement) {
  const std::string SalesPath = StringToUtf8(FolderName()) + "server/sales";
  std::filesystem::create_directories(SalesPath);
  const std::string Create = "CREATE DATABASE \"Sales\" PATH '" + SalesPath + "'";
  TORVSession* Remote = NewRemoteSession(u"Far");
  TORVSession* Local = NewSession(u"Near");
  for (TORVSession* Session : {Remote, Local}) {
    TORVDatabase* Config = Session->OpenDatabase(u"Configuration");
    test::StatementText(*Config->GetHandle(), Create);
    Session->CloseDatabase(Config);
  }
  TORVDatabase* Sales = Remote->OpenDatabase(u"Sales");
  test::StatementText(*Sales->GetHandle(), "CREATE TABLE t (n INTEGER)");
  test::StatementText(*Sales->GetHandle(), "INSERT INTO t (n) VALUES (0)");
  Remote->CloseDatabase(Sales);
  Remote->DropConnections();

  constexpr int Rounds = 500;
  std::atomic<int> Failures{0};
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  auto Work = [&](TORVSession* Session) {
    try {
      if (!IncrementInTransactions(*Session, Rounds, Deadline)) ++Failures;
    } catch (const std::exception& E) {
      ADD_FAILURE() << E.what();
      ++Failures;
    }
  };
  std::thread A(Work, Remote);
  std::thread B(Work, Local);
  A.join();
  B.join();
  EXPECT_EQ(Failures, 0);
  Sales = Remote->OpenDatabase(u"Sales");
  EXPECT_EQ(test::StatementText(*Sales->GetHandle(), "SELECT n FROM t"), "1000\n");
}

// A commit that never reached the server must not look committed: the
// declined reconnection ends it with an error (the lost connection, or the
// silent abort when the session reports an abort) and the transaction
// stays.
TEST_F(RemoteSessionComponent, CommitWithoutTheServerFailsAndKeepsTheTransaction) {
  TORVSession* Session = NewRemoteSession(u"Far");
  const std::string SalesPath = StringToUtf8(FolderName()) + "server/sales";
  std::filesystem::create_directories(SalesPath);
  TORVDatabase* Config = Session->OpenDatabase(u"Configuration");
  test::StatementText(*Config->GetHandle(), "CREATE DATABASE \"Sales\" PATH '" + SalesPath + "'");
  Session->CloseDatabase(Config);
  int Asked = 0;
  Session->SetOnRemoteReconnect([&](TORVBaseObject*, bool& Continue, bool& StopAsking) {
    ++Asked;
    Continue = false;
    StopAsking = true;
  });
  auto* Database = new TORVDatabase(Session);
  Database->SetDatabaseName(u"db");
  Database->SetDatabase(u"Sales");
  Database->Open();
  Database->StartTransaction(TORVStringsArray{}, 1000);
  Server->Close();
  EXPECT_THROW(Database->Commit(false), EORVBaseException);
  EXPECT_TRUE(Database->GetInTransaction());
  EXPECT_GE(Asked, 1);
}

}  // namespace
}  // namespace orv
