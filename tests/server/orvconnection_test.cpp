/*
 * Checks the connection base class through a small subclass that opens nothing and only logs. Open
 * and Close in the base class run the before event, the subclass's DoConnect or DoDisconnect, the
 * client callbacks and the after event; each step adds a line to one log, whose exact sequence is
 * compared. The log is held by reference and must outlive the connection.
 */
#include "server/orvconnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

class TLogConnection : public TCustomConnection {
 public:
  TLogConnection(TComponent* AOwner, std::vector<std::string>& ALog) : TCustomConnection(AOwner), Log(ALog) {
    SetBeforeConnect([this](TORVBaseObject*) { Log.push_back("before connect"); });
    SetAfterConnect([this](TORVBaseObject*) { Log.push_back("after connect"); });
    SetBeforeDisconnect([this](TORVBaseObject*) { Log.push_back("before disconnect"); });
    SetAfterDisconnect([this](TORVBaseObject*) { Log.push_back("after disconnect"); });
  }
  // Makes the next DoConnect throw, to test a refused connection.
  bool FailConnect = false;
  std::vector<std::string>& Log;

 protected:
  void DoConnect() override {
    Log.push_back("connect");
    // Throws before FOpen is set, so GetConnectedState goes on answering false after the failure.
    if (FailConnect) throw std::runtime_error("refused");
    FOpen = true;
  }
  void DoDisconnect() override {
    Log.push_back("disconnect");
    FOpen = false;
  }
  bool GetConnectedState() override { return FOpen; }

 private:
  bool FOpen = false;
};

TEST(CustomConnection, ConnectAndDisconnectRunTheirEventsAndTellTheClients) {
  std::vector<std::string> Log;
  auto* Connection = new TLogConnection(nullptr, Log);
  auto* Client = new TComponent(nullptr);
  Connection->RegisterClient(Client, [&Log](TORVBaseObject*, bool Connecting) {
    Log.push_back(Connecting ? "client on" : "client off");
  });
  Connection->Open();
  // The second Open finds the connection open and adds nothing to the log.
  Connection->Open();
  Connection->Close();
  // Clients hear of a connect after it has happened but of a disconnect before it happens, while
  // the connection is still open.
  EXPECT_EQ(Log, (std::vector<std::string>{"before connect", "connect", "client on", "after connect", "before disconnect",
                                           "client off", "disconnect", "after disconnect"}));

  // A failed connect stays closed and skips the after event.
  Log.clear();
  Connection->FailConnect = true;
  EXPECT_THROW(Connection->Open(), std::runtime_error);
  EXPECT_FALSE(Connection->GetConnected());
  EXPECT_EQ(Log, (std::vector<std::string>{"before connect", "connect"}));

  // A freed client leaves the list; a freed open connection closes first.
  Client->Free();
  EXPECT_EQ(Connection->GetClientCount(), 0);
  Connection->FailConnect = false;
  Connection->Open();
  Log.clear();
  Connection->Free();
  // There is no "client off" entry, because the client was freed before this connection was opened
  // again.
  EXPECT_EQ(Log, (std::vector<std::string>{"before disconnect", "disconnect", "after disconnect"}));
}

TEST(CustomConnection, LoadingKeepsConnectedUntilLoaded) {
  std::vector<std::string> Log;
  TLogConnection Connection(nullptr, Log);
  Connection.BeginLoading();
  // While loading, the wish to connect is only remembered; Loaded carries it out.
  Connection.SetConnected(true);
  EXPECT_TRUE(Log.empty());
  Connection.Loaded();
  EXPECT_TRUE(Connection.GetConnected());
  Connection.Close();
}

TEST(CustomConnection, ClientsRegisterOnceAndUnregister) {
  std::vector<std::string> Log;
  TLogConnection Connection(nullptr, Log);
  TComponent A(nullptr);
  TComponent B(nullptr);
  Connection.RegisterClient(&A);
  Connection.RegisterClient(&B);
  // Registering a client twice leaves one entry in its first place, so B stays at index 1 and one
  // UnRegisterClient removes A.
  Connection.RegisterClient(&A);
  ASSERT_EQ(Connection.GetClientCount(), 2);
  EXPECT_EQ(Connection.GetClient(1), &B);
  Connection.UnRegisterClient(&A);
  ASSERT_EQ(Connection.GetClientCount(), 1);
  EXPECT_EQ(Connection.GetClient(0), &B);
  EXPECT_THROW(Connection.GetClient(1), std::out_of_range);
  Connection.UnRegisterClient(&B);
}

}  // namespace
}  // namespace orv
