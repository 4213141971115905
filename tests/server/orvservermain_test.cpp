// The host's window in-process, driven by its main queue as the program
// drives it: tasks and hints, the session list fed by real clients,
// closing with and without questions, the service's messages and unit.
#include "server/orvservermain.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "net/orvserverenginemgr.h"
#include "net/orvsocket.h"
#include "platform/orvplatformservice.h"
#include "server/orvengine.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"

namespace orv {
namespace {

// Runs the host's window and its service wrapper inside the test process, with the test thread
// standing in for the program's main loop. The fixture writes an INI, builds a host from it and a
// form on a shared queue; what the host and its sessions report reaches the form when Pump
// processes that queue. Console lines and questions are captured as UTF-8 for comparison, and a
// question is answered no unless the test supplies an answer. Tests make the host first, then the
// form, then initialize the form with the host, and pump after client actions before looking at
// the session list.
class TKeptEvents : public TORVEventLogSink {
 public:
  // The event type is dropped and the text is kept in order of arrival. The lock lets events come
  // from threads other than the test's.
  void LogEvent(TORVEventLogType, const TORVString& Msg) noexcept override {
    std::lock_guard Guard(FLock);
    FEvents.push_back(StringToUtf8(Msg));
  }
  // Returns a copy made under the lock, so the caller can walk it while further events are still
  // being added.
  std::vector<std::string> Events() {
    std::lock_guard Guard(FLock);
    return FEvents;
  }

 private:
  std::mutex FLock;
  std::vector<std::string> FEvents;
};

// The Administrator keeps the engine's default password, whatever the
// host's set-up would give it, so that the tests' clients log in with it.
class TDefaultPasswordServer : public TServer {
 protected:
  void SetupDatabase() override {}
};

class MainFormTest : public test::TempFolderTest {
 protected:
  // The engine is reached through the process-wide Engine(), so it is freed before the test as
  // well as after it. The working folder is remembered for TearDown to put back.
  void SetUp() override {
    TempFolderTest::SetUp();
    FSavedFolder = std::filesystem::current_path();
    FreeEngine();
  }
  // The form goes first because it was initialized with a pointer to the host, then the host, then
  // the engine. The working folder is restored before the base class's TearDown, so the process
  // does not stand in the test's folder while that runs.
  void TearDown() override {
    Form.reset();
    Host.reset();
    FreeEngine();
    std::filesystem::current_path(FSavedFolder);
    TempFolderTest::TearDown();
  }

  // A host as the executable would make it from Ini, in the foreground
  // (Interactive) or as a service.
  TServer& MakeHost(const std::string& Ini, bool Interactive = true, std::vector<TORVString> Params = {}) {
    // The unnamed stream closes at the end of this statement, so the whole text is in the file
    // before Initialize runs below.
    std::ofstream(Folder() / "orvserver.ini", std::ios::binary) << Ini;
    Host = std::make_unique<TDefaultPasswordServer>();
    Host->SetModuleFileName(PathName("orvserver"));
    Host->SetParams(std::move(Params));
    auto Kept = std::make_unique<TKeptEvents>();
    // Taken before the move below gives the sink away; from then on the pointer is only borrowed.
    Events = Kept.get();
    Host->SetEventLogger(std::move(Kept));
    Host->Initialize();
    // The INI takes no port 0: a loopback host without a port gets the
    // system's choice in its place.
    if (Ini.find("Server Port=") == std::string::npos && Ini.find("Server Address=127.0.0.1") != std::string::npos)
      Engine().SetServerPort(0);
    Host->SetInteractive(Interactive);
    return *Host;
  }
  // Names the loopback address but no port, which is the combination that makes MakeHost switch to
  // port 0. An INI without the address line keeps the default port instead, as the failed start's
  // hint with 12010 shows.
  static std::string LoopbackIni() {
    return "[Server]\nServer Address=127.0.0.1\nTemporary Tables Folder=tmp\n";
  }
  // Only creates the form; the caller initializes it or hands it to a service. With Console false
  // neither callback is set, so Output and Questions stay empty.
  TMainForm& MakeForm(bool Console = true) {
    Form = std::make_unique<TMainForm>(Queue);
    if (Console) {
      Form->SetOnOutput([this](const TORVString& Line) { Output.push_back(StringToUtf8(Line)); });
      Form->SetOnAsk([this](const TORVString& Text) {
        Questions.push_back(StringToUtf8(Text));
        // OnAsk is looked up when the question comes, so a test can set or replace it after the
        // form is made. Unset, it means no.
        return OnAsk ? OnAsk() : false;
      });
    }
    return *Form;
  }
  // Runs the queue until Done holds or the deadline passes.
  bool Pump(const std::function<bool()>& Done, int32_t TimeoutMs = 4 * test::WireWaitMs) {
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      int32_t ExitCode = 0;
      // ProcessPending stands on the left so that it runs even once Quit is true; the other way
      // round, the short circuit would stop the queue from being processed. Quit stays true after
      // the first quit seen.
      Quit = Queue.ProcessPending(ExitCode) || Quit;
      // Checked after a pass over the queue and before the deadline, so the events already pending
      // count even with a very short timeout.
      if (Done()) return true;
      if (std::chrono::steady_clock::now() >= Deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::vector<std::string> Links() const {
    std::vector<std::string> Result;
    const TORVTaskLinkItems& Items = Form->ServerTaskPanel.GetItems();
    for (int32_t I = 0; I < Items.GetCount(); ++I) Result.push_back(StringToUtf8(Items.GetItems(I).GetCaption()));
    return Result;
  }
  static std::vector<std::string> Lines(const TORVStringsList& List) {
    std::vector<std::string> Result;
    for (int32_t I = 0; I < List.GetCount(); ++I) Result.push_back(StringToUtf8(List.GetStrings(I)));
    return Result;
  }
  // With port 0 configured the system picks the real port, so clients must ask the listening
  // socket for it; the form's hint goes on showing 0.
  static uint16_t ListeningPort() {
    return static_cast<uint16_t>(
        Engine().GetInstance().GetServerHandle()->GetServerSocket().GetSocketWrapper()->GetLocalPort());
  }
  // The item belongs to the form and can go while the queue is pumped, so tests look it up again
  // by ID instead of keeping the pointer. Null means the session is not listed.
  TMainListItem* ItemOf(int32_t ID) const {
    for (const auto& Item : Form->GetSessionItems())
      if (Item->Info.ID == ID) return Item.get();
    return nullptr;
  }
  bool Printed(const std::string& Line) const {
    return std::find(Output.begin(), Output.end(), Line) != Output.end();
  }

  // Declared before Host and Form, so it is destroyed after both; the form is built on it.
  TServerMainQueue Queue;
  std::unique_ptr<TServer> Host;
  std::unique_ptr<TMainForm> Form;
  // Owned by the host, which received the sink in MakeHost, so it must not be used once Host is
  // reset.
  TKeptEvents* Events = nullptr;
  std::vector<std::string> Output;
  std::vector<std::string> Questions;
  std::function<bool()> OnAsk;
  bool Quit = false;

 private:
  std::filesystem::path FSavedFolder;
};

TEST_F(MainFormTest, AFailedStartOffersStartAndOptionsWithTheStoppedHintAndTheDetailsInOrder) {
  // The trace file cannot be made, so the start fails before the engine
  // does anything, without its stop events, and before anything listens
  // (on all addresses, as nothing else is set).
  TServer& Server = MakeHost("[Server]\nTrace=1\nTrace File Name=no/such/folder/trace.log\n");
  MakeForm().Initialize(&Server);
  EXPECT_FALSE(Server.GetStarted());
  EXPECT_EQ((std::vector<std::string>{"Start Server", "-", "Edit Server Options"}), Links());
  EXPECT_EQ(u"Stopped on all addresses and port 12010", Form->GetIconHint());
  EXPECT_EQ(0u, StringToUtf8(Form->GetStatusPanels()[0]).find(" Error starting server: "));
  // The order is part of the check, with empty entries separating the groups. The port stands at
  // index 3, where the options test reads it by position.
  EXPECT_EQ((std::vector<std::string>{"Character Set: Unicode", "", "IP Address: All Addresses", "Port: 12010", "",
                                      "Version: " + StringToUtf8(Server.GetEngineVersion()), "Buffered I/O: No", "",
                                      "Config Folder: .", "", "Max Log File Size: 16777216",
                                      "Temp Tables Folder: " + StringToUtf8(Engine().GetTempTablesPath()), "",
                                      "Show Catalog Information: Yes", "Cache Modules: No"}),
            Lines(Form->ServerDetailsPanel.GetInformation()));
  EXPECT_EQ(u"ORVSERVER", Form->ServerDetailsPanel.GetTitle());
  // The links print once, as they changed.
  EXPECT_EQ(1, std::count(Output.begin(), Output.end(), "Links: Start Server | - | Edit Server Options"));
}

TEST_F(MainFormTest, SessionsAppearAsTheyConnectLogInDisconnectAndClose) {
  TServer& Server = MakeHost(LoopbackIni());
  MakeForm().Initialize(&Server);
  ASSERT_TRUE(Server.GetStarted());
  // Port 0 here is the configured value, not the port the system chose.
  EXPECT_EQ(u"Running on address 127.0.0.1 and port 0", Form->GetIconHint());
  EXPECT_EQ(std::vector<std::string>{"Stop Server"}, Links());

  auto Client = std::make_unique<test::TWireClient>(ListeningPort());
  ASSERT_EQ(0, Client->Connect().Code);
  const int32_t ID = Client->Handle();
  const std::string Id = std::to_string(ID);
  // The client's successful Connect is not enough: the item appears only once the queue has been
  // processed. For a session 7 the caption is first "None:7" and becomes "Administrator:7" after
  // the login.
  ASSERT_TRUE(Pump([&] { return ItemOf(ID) != nullptr && ItemOf(ID)->Info.Connected; }));
  EXPECT_EQ(u"None:" + Utf8ToString(Id), ItemOf(ID)->Caption);
  ASSERT_EQ(0, Client->Login(test::ServerAdminName, test::ServerAdminPassword).Code);
  ASSERT_TRUE(Pump([&] { return ItemOf(ID)->Caption == u"Administrator:" + Utf8ToString(Id); }));
  EXPECT_EQ(u"Sessions: 1", Form->GetStatusPanels()[2]);
  EXPECT_EQ(u"Connected: 1", Form->GetStatusPanels()[3]);

  ASSERT_TRUE(Form->SelectSession(ID));
  EXPECT_EQ((std::vector<std::string>{"Stop Server", "-", "Disconnect Session", "Remove Session"}), Links());
  EXPECT_TRUE(Form->SessionDetailsPanel.GetVisible());
  EXPECT_EQ("IP Address: 127.0.0.1", Lines(Form->SessionDetailsPanel.GetInformation()).at(0));

  // Gone without a logout: a dead session that may come back.
  Client->Close();
  ASSERT_TRUE(Pump([&] { return !ItemOf(ID)->Info.Connected; }));
  EXPECT_EQ(u"127.0.0.1 (Disconnected)", ItemOf(ID)->SubItems.at(0));
  // Losing the connection keeps the item and its selection; only the link to disconnect goes, as
  // there is nothing left to disconnect.
  EXPECT_EQ(Form->GetSelected(), ItemOf(ID));
  EXPECT_EQ((std::vector<std::string>{"Stop Server", "-", "Remove Session"}), Links());
  EXPECT_EQ("Last IP Address: 127.0.0.1", Lines(Form->SessionDetailsPanel.GetInformation()).at(0));
  EXPECT_EQ(u"Connected: 0", Form->GetStatusPanels()[3]);

  // Without this the question would be answered no and the session would stay.
  OnAsk = [] { return true; };
  ASSERT_TRUE(Form->ClickTaskLink(u"Remove Session"));
  ASSERT_EQ(1u, Questions.size());
  EXPECT_EQ(0u, Questions[0].find("Removing a session can cause errors"));
  ASSERT_TRUE(Pump([&] { return ItemOf(ID) == nullptr; }));
  EXPECT_FALSE(Form->SessionDetailsHeaderPanel.GetVisible());
  EXPECT_FALSE(Form->SessionDetailsPanel.GetVisible());
  EXPECT_EQ(std::vector<std::string>{"Stop Server"}, Links());
  EXPECT_EQ(u"Sessions: 0", Form->GetStatusPanels()[2]);
  // As many idle records as created ones means that none is still in use.
  EXPECT_EQ(Server.GetSessionPool().GetCreatedCount(), Server.GetSessionPool().GetIdleCount());
  // The captions printed in the order the events came.
  const auto Position = [this](const std::string& Line) {
    for (size_t I = 0; I < Output.size(); ++I)
      if (Output[I].rfind(Line, 0) == 0) return I;
    return Output.size();
  };
  EXPECT_LT(Position("Session: None:" + Id + " | 127.0.0.1"), Position("Session: Administrator:" + Id));
  EXPECT_LT(Position("Session: Administrator:" + Id), Output.size());
  // The remove logs the session out before it closes.
  EXPECT_TRUE(Printed("Session closed: None:" + Id));
}

// Makes connects and closes overlap with the handling of their events, then checks that the
// counts, the list and the record pool all settle.
TEST_F(MainFormTest, FiftyClientsConnectingAndClosingAtOnceLeaveNoSessionAndEveryRecordPooled) {
  TServer& Server = MakeHost(LoopbackIni());
  MakeForm(false).Initialize(&Server);
  ASSERT_TRUE(Server.GetStarted());
  const uint16_t Port = ListeningPort();
  std::atomic<int32_t> Connected{0};
  std::vector<std::thread> Clients;
  for (int32_t I = 0; I < 50; ++I) {
    Clients.emplace_back([Port, &Connected] {
      try {
        test::TWireClient Client(Port);
        // Fifty clients compete for the server at once, so each gets four times the usual wait.
        Client.SetWaitMs(4 * test::WireWaitMs);
        if (Client.Connect().Code == 0) ++Connected;
        Client.Close();
      } catch (const std::exception&) {
        // Counted as not connected.
      }
    });
  }
  // Events are handled while the clients come and go.
  Pump([&] { return false; }, 200);
  for (std::thread& Client : Clients) Client.join();
  EXPECT_EQ(50, Connected.load());
  // The last closes may still be queued after the join, hence another pump. Requiring a created
  // count above zero keeps the comparison with the idle count from passing as 0 == 0.
  ASSERT_TRUE(Pump([&] {
    return Form->GetTotalSessions() == 0 && Form->GetTotalConnectedSessions() == 0 &&
           Form->GetSessionItems().empty() && Server.GetSessionPool().GetCreatedCount() > 0 &&
           Server.GetSessionPool().GetCreatedCount() == Server.GetSessionPool().GetIdleCount();
  })) << Form->GetTotalSessions() << " sessions, " << Form->GetTotalConnectedSessions() << " connected";
}

TEST_F(MainFormTest, ClosingAsksWhileRunningAndAShutdownClosesWithoutQuestions) {
  TServer& Server = MakeHost(LoopbackIni());
  MakeForm().Initialize(&Server);
  ASSERT_TRUE(Server.GetStarted());
  // The window's close button only hides it.
  Form->RestoreItemClick();
  EXPECT_TRUE(Form->GetVisible());
  EXPECT_FALSE(Form->Close());
  EXPECT_FALSE(Form->GetVisible());
  EXPECT_TRUE(Questions.empty());

  EXPECT_FALSE(Form->GetClosed());
  // OnAsk is unset, so the question is answered no and the form stays open.
  Form->CloseItemClick();
  EXPECT_FALSE(Form->GetClosed());
  EXPECT_EQ((std::vector<std::string>{"The Orvenmark is currently running.  Are you sure that you want to close the "
                                      "Orvenmark ?"}),
            Questions);

  // With a connected session: the other question, and stopping asks too.
  test::TWireClient Client(ListeningPort());
  ASSERT_EQ(0, Client.Connect().Code);
  // The wording of the question depends on connected sessions, so the form must have counted this
  // one before the close is tried again.
  ASSERT_TRUE(Pump([&] { return Form->GetTotalConnectedSessions() == 1; }));
  Questions.clear();
  Form->CloseItemClick();
  ASSERT_EQ(1u, Questions.size());
  EXPECT_EQ(0u, Questions[0].find("There are active sessions currently connected and closing the Orvenmark will "
                                  "disconnect and remove these active sessions.  Are you sure you want to close"));
  Questions.clear();
  int32_t SecondClicks = 0;
  // Clicks the same link again from inside the question. The click finds its link and returns true
  // but raises no second question; if it did, this handler would call itself again.
  OnAsk = [&] {
    // While the question waits the links are disabled.
    EXPECT_FALSE(Form->ServerTaskPanel.GetEnabled());
    EXPECT_TRUE(Form->ClickTaskLink(u"Stop Server"));
    ++SecondClicks;
    return false;
  };
  ASSERT_TRUE(Form->ClickTaskLink(u"Stop Server"));
  EXPECT_EQ(1u, Questions.size());
  EXPECT_EQ(1, SecondClicks);
  EXPECT_TRUE(Server.GetStarted());
  EXPECT_TRUE(Form->ServerTaskPanel.GetEnabled());

  // A system shutdown: no question, the loop ends, the server stops.
  Questions.clear();
  // These two messages come before Close, which now really closes instead of hiding the window as
  // it did above.
  Form->WMQueryEndSession();
  Form->WMEndSession();
  EXPECT_TRUE(Form->Close());
  EXPECT_TRUE(Questions.empty());
  // Starts at -1 so that the 0 expected below must have been written by the queue.
  int32_t ExitCode = -1;
  EXPECT_TRUE(Queue.ProcessPending(ExitCode));
  EXPECT_EQ(0, ExitCode);
  // The queue has already reported the quit; the server is expected to be stopped only after this
  // call.
  Form->FormDestroy();
  EXPECT_FALSE(Server.GetStarted());
  EXPECT_TRUE(Client.WaitClosed());
  const std::vector<std::string> Logged = Events->Events();
  ASSERT_FALSE(Logged.empty());
  EXPECT_EQ("Server ORVSERVER is stopped.", Logged.back());
  EXPECT_EQ(Server.GetSessionPool().GetCreatedCount(), Server.GetSessionPool().GetIdleCount());
}

TEST_F(MainFormTest, ThreeChangesInNestedBracketsPrintTheDetailsOnceAndCollapsingHidesTheLinks) {
  TServer& Server = MakeHost(LoopbackIni());
  MakeForm().Initialize(&Server);
  // Drops the lines printed by Initialize, so that only the bracketed changes are counted.
  Output.clear();
  // The nesting goes to one, two, back to one and then zero. Output must still be empty after the
  // inner EndUpdate, and the outer one prints all three changes together.
  Form->ServerDetailsPanel.BeginUpdate();
  Form->ServerDetailsPanel.SetTitle(u"A");
  Form->ServerDetailsPanel.BeginUpdate();
  Form->ServerDetailsPanel.SetDescription(u"B");
  Form->ServerDetailsPanel.GetInformation().Add(u"C");
  Form->ServerDetailsPanel.EndUpdate();
  EXPECT_TRUE(Output.empty());
  Form->ServerDetailsPanel.EndUpdate();
  EXPECT_EQ(1, std::count(Output.begin(), Output.end(), "Server Details:"));

  // The header is found as "tasks" here and as "Tasks" further down, so the lookup ignores letter
  // case.
  Form->FindHeader(u"tasks")->SetCollapsed(true);
  EXPECT_FALSE(Form->ServerTaskPanel.GetVisible());
  EXPECT_FALSE(Form->ClickTaskLink(u"Stop Server"));
  const std::vector<TORVString> Window = Form->RenderWindow();
  EXPECT_NE(Window.end(), std::find(Window.begin(), Window.end(), u"Tasks (collapsed)"));
  EXPECT_EQ(Window.end(), std::find(Window.begin(), Window.end(), u"  Stop Server"));
  Form->FindHeader(u"Tasks")->SetCollapsed(false);
  EXPECT_TRUE(Form->ServerTaskPanel.GetVisible());
}

TEST_F(MainFormTest, OptionsOkStopsTheServerWritesTheIniAndRefreshesTheDetailsAndABadValueSavesNothing) {
  TServer& Server = MakeHost(LoopbackIni());
  MakeForm().Initialize(&Server);
  // The link to the options is offered only while the server is stopped. No client is connected,
  // so stopping asks nothing; a question would be answered no and the server would keep running.
  ASSERT_TRUE(Form->ClickTaskLink(u"Stop Server"));
  ASSERT_FALSE(Server.GetStarted());
  const auto ReadIni = [this] {
    std::ifstream In(Folder() / "orvserver.ini", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
  };
  const std::string Before = ReadIni();

  int32_t Shown = 0;
  Form->SetOnShowDialog([&](TServerDialog& Dialog) {
    ++Shown;
    // The dialog itself must not object to either value. The bad retry count gets past CloseModal
    // and fails only afterwards, as an exception out of ClickTaskLink.
    Dialog.SetOnError([](const TORVString& Page, const TORVString& Control, const TORVString& Msg) {
      ADD_FAILURE() << StringToUtf8(Page + u"|" + Control + u"|" + Msg);
    });
    EXPECT_EQ(u"Edit Server Options", Dialog.GetCaption());
    EXPECT_EQ(u"127.0.0.1", Dialog.IPAddressEdit.GetText());
    // The tests' port 0 is not one the dialog accepts.
    Dialog.PortEdit.SetText(u"12345");
    Dialog.JobRetriesEdit.SetText(u"x");
    EXPECT_TRUE(Dialog.CloseModal(mrOk));
    return Dialog.GetModalResult();
  });
  EXPECT_THROW(Form->ClickTaskLink(u"Edit Server Options"), EORVException);
  EXPECT_EQ(1, Shown);
  // The port typed beside the bad value was valid, yet it is not written either: the options are
  // saved together or not at all.
  EXPECT_EQ(Before, ReadIni());
  EXPECT_TRUE(Form->ServerTaskPanel.GetEnabled());

  Form->SetOnShowDialog([&](TServerDialog& Dialog) {
    ++Shown;
    Dialog.PortEdit.SetText(u"12345");
    Dialog.FindControl(u"CacheModulesCheckBox")->SetChecked(true);
    EXPECT_TRUE(Dialog.CloseModal(mrOk));
    return Dialog.GetModalResult();
  });
  Output.clear();
  ASSERT_TRUE(Form->ClickTaskLink(u"Edit Server Options"));
  // The count runs on from the first dialog, so 2 means one more was shown.
  EXPECT_EQ(2, Shown);
  EXPECT_FALSE(Server.GetStarted());
  const std::string After = ReadIni();
  EXPECT_NE(std::string::npos, After.find("Server Port=12345\n")) << After;
  EXPECT_NE(std::string::npos, After.find("Cache Modules=1\n")) << After;
  EXPECT_EQ("Port: 12345", Lines(Form->ServerDetailsPanel.GetInformation()).at(3));
  EXPECT_TRUE(Printed("  Cache Modules: Yes"));
}

TEST_F(MainFormTest, AMalformedBufferedLineEndsTheEditBeforeTheDialogOpens) {
  // The markers stand for a carriage return and a line feed, and the comma separates lines.
  // "*.ORVTbl,4" with its markers is thus read as the two lines "*.ORVTbl" and "4", as the message
  // below quotes them.
  TServer& Server = MakeHost(LoopbackIni() + "Buffered File IO Settings=*.ORVTbl,4<#CR#><#LF#>\n");
  MakeForm().Initialize(&Server);
  // The engine refuses the line as well, so the server stays stopped.
  ASSERT_FALSE(Server.GetStarted());
  bool Shown = false;
  Form->SetOnShowDialog([&](TServerDialog&) {
    Shown = true;
    return mrCancel;
  });
  try {
    Form->ClickTaskLink(u"Edit Server Options");
    FAIL() << "no error";
  } catch (const EORVBaseException& E) {
    EXPECT_EQ(u"Invalid engine file IO buffer settings found: \"*.ORVTbl\r\n4\r\n\"", E.Message());
  }
  EXPECT_FALSE(Shown);
  EXPECT_TRUE(Form->ServerTaskPanel.GetEnabled());
}

TEST_F(MainFormTest, AsAServiceTheStartComesAsAMessageNoRecordIsTakenAndTheStopQuits) {
  TServer& Server = MakeHost(LoopbackIni(), false);
  TServerService Service(Queue);
  Service.Initialize(&Server);
  EXPECT_EQ(u"ORVSERVER", Service.GetName());
  EXPECT_EQ(u"Orvenmark Server", Service.GetDisplayName());
  EXPECT_TRUE(Service.GetAllowStop());
  EXPECT_FALSE(Service.GetAllowPause());
  MakeForm(false);
  // The service is a local of the test and the form is freed only in TearDown, so this pointer
  // stays valid for as long as the service lives.
  Service.SetMainForm(Form.get());
  Service.ServiceStart();
  // ServiceStart returns before the server runs; the start happens when the queue is processed.
  EXPECT_FALSE(Server.GetStarted());
  ASSERT_TRUE(Pump([&] { return Server.GetStarted(); }));
  {
    test::TWireClient Client(ListeningPort());
    ASSERT_EQ(0, Client.Connect().Code);
    ASSERT_EQ(0, Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code);
    Client.Logout();
    // Waiting for the close makes sure the session has come and gone before the pool and the list
    // are checked.
    EXPECT_TRUE(Client.WaitClosed());
  }
  // Shows that nothing quits before the stop, and also gives any session event time to be handled
  // before the next two checks.
  EXPECT_FALSE(Pump([&] { return Quit; }, 200));
  EXPECT_EQ(0, Server.GetSessionPool().GetCreatedCount());
  EXPECT_TRUE(Form->GetSessionItems().empty());
  Service.ServiceStop();
  EXPECT_TRUE(Pump([&] { return Quit; }));
  Form->FormDestroy();
  EXPECT_FALSE(Server.GetStarted());
}

TEST_F(MainFormTest, TheUnitNamesTheServiceByItsIdentifierAndAnUnwritableFolderFailsTheInstall) {
  // A leading digit is replaced, not prefixed: "9" becomes "_", and so do the hyphen and the
  // space, giving "_SALES_1_x".
  EXPECT_EQ(u"_SALES_1_x", ValidServiceName(u"9SALES-1 x"));
  EXPECT_EQ(u"a_b", ValidServiceName(u"a_b"));
  TServer& Server = MakeHost("[Server_Sales 100%]\n", false, {u"/name=Sales 100%", u"/desc=A \"q\""});
  TServerService Service(Queue);
  Service.Initialize(&Server);
  EXPECT_EQ(u"Sales_100_", Service.GetName());
  // The unit escapes for systemd: "%" is doubled in the command line and the environment, where a
  // single one would begin a specifier, and quotes inside a quoted environment value get a
  // backslash. The description keeps its quotes as they are.
  const std::string Unit = StringToUtf8(Service.GetUnitText());
  EXPECT_NE(std::string::npos, Unit.find("Description=A \"q\"\n")) << Unit;
  EXPECT_NE(std::string::npos,
            Unit.find("ExecStart=\"" + StringToUtf8(PathName("orvserver")) + "\" \"/name=Sales 100%%\"\n"))
      << Unit;
  EXPECT_NE(std::string::npos,
            Unit.find("Environment=\"ORV_SERVICE_NAME=Sales 100%%\" \"ORV_SERVICE_DISPLAY_NAME=A \\\"q\\\"\"\n"))
      << Unit;

  // This folder is never created, so the unit cannot be written. The message names the server as
  // given, "Sales 100%", while the unit's file name uses the identifier "Sales_100_".
  Service.SetUnitFolder(PathName("none"));
  try {
    Service.ServiceAfterInstall();
    FAIL() << "no error";
  } catch (const EORVBaseException& E) {
    EXPECT_EQ(u"Error installing service Sales 100%: error updating registry", E.Message());
  }
  std::filesystem::create_directory(Folder() / "units");
  Service.SetUnitFolder(PathName("units"));
  Service.ServiceAfterInstall();
  EXPECT_TRUE(std::filesystem::is_regular_file(Folder() / "units" / "Sales_100_.service"));
  Service.ServiceUninstall();
  EXPECT_FALSE(std::filesystem::exists(Folder() / "units" / "Sales_100_.service"));
  // The unit is already gone, and a second uninstall reports that as an error.
  EXPECT_THROW(Service.ServiceUninstall(), EORVBaseException);
}

}  // namespace
}  // namespace orv
