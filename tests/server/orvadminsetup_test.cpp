// The Administrator password set-up that the host runs after every start,
// in-process on a fresh folder with a store of values of its own: which
// password Administrator ends with, what reaches the event log, and that
// the server keeps running whatever the set-up meets.
#include "server/orvadminsetup.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "net/orvserverenginemgr.h"
#include "net/orvsocket.h"
#include "platform/orvplatformservice.h"
#include "server/orvengine.h"
#include "server/orvserverhost.h"
#include "server/orvsession.h"
#include "tests/support/orvpasswordwriter.h"
#include "tests/support/orvrecordingsink.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwiresql.h"

namespace orv {
namespace {

// The password that still opens Administrator on a fresh configuration when the set-up attempted
// no login.
constexpr char16_t PlumeHaven[] = u"PlumeHaven";

// Each test gets a fresh folder, engine, host and store. Tests put a value in the store, start or
// restart the host, then look at the recorded events and at which passwords log in over the wire.
// The store is read by the set-up during a start, so a value written while the host runs shows its
// effect at the next Restart.
class AdminSetupTest : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    FSavedFolder = std::filesystem::current_path();
    FreeEngine();
    // Written before Initialize, beside the module name given to the host below.
    std::ofstream(Folder() / "orvserver.ini", std::ios::binary)
        << "[Server]\nServer Address=127.0.0.1\nTemporary Tables Folder=tmp\n";
    Store = std::make_unique<TORVRegistryStore>(PathName("registry.ini"));
    Host = std::make_unique<TServer>();
    Host->SetModuleFileName(PathName("orvserver"));
    auto Recording = std::make_unique<test::TRecordingSink>();
    // The host takes ownership of the sink; this plain pointer serves to read it and is valid
    // until Host is reset in TearDown.
    Sink = Recording.get();
    Host->SetEventLogger(std::move(Recording));
    Host->SetRegistryStore(*Store);
    Host->Initialize();
    // Port 0 lets the system choose a free port, which Port() reads back from the listening
    // socket.
    Engine().SetServerPort(0);
  }
  void TearDown() override {
    // The host goes before the engine it runs on, and the working folder is put back before the
    // base class finishes with the temporary one.
    Host.reset();
    FreeEngine();
    std::filesystem::current_path(FSavedFolder);
    TempFolderTest::TearDown();
  }

  // Stores the password in the encoded form the set-up expects. Tests that need an unreadable
  // value write to Store directly instead.
  void StorePassword(const TORVString& Password) {
    Store->WriteString(AdminPasswordKey, AdminPasswordValue, test::StoredPassword(Password));
  }
  // A start of the host, with the event log of this start alone.
  std::vector<std::string> StartEvents() {
    Sink->Clear();
    Host->Start();
    EXPECT_TRUE(Host->GetStarted());
    return Sink->Events();
  }
  void Restart() {
    Host->Stop();
    // Cleared after Stop, so that what stopping logs does not mix with the events of the new
    // start.
    Sink->Clear();
    Host->Start();
    ASSERT_TRUE(Host->GetStarted());
  }
  // Asked anew for each client, because with port 0 a restart may listen on another port.
  static uint16_t Port() {
    return static_cast<uint16_t>(
        Engine().GetInstance().GetServerHandle()->GetServerSocket().GetSocketWrapper()->GetLocalPort());
  }
  // A failed connection also gives false, so tests pair a refused password with one that is
  // accepted.
  static bool LogsIn(const TORVString& User, const TORVString& Password) {
    test::TWireClient Client(Port());
    if (Client.Connect().Code != 0) return false;
    const bool Accepted = Client.Login(User, Password).Code == 0;
    if (Accepted) Client.Logout();
    return Accepted;
  }
  static bool AdminLogsIn(const TORVString& Password) { return LogsIn(u"Administrator", Password); }
  // Runs SQL on the configuration as the Administrator with Password.
  static void ConfigurationSql(const TORVString& Password, const TORVString& SQL) {
    test::TWireClient Client(Port());
    ASSERT_EQ(0, Client.Connect().Code);
    ASSERT_EQ(0, Client.Login(u"Administrator", Password).Code);
    const int32_t Configuration = test::OpenWireDatabase(Client, u"Configuration");
    const test::TWireReply Reply = test::ExecuteWireSql(Client, Configuration, SQL);
    ASSERT_EQ(0, Reply.Code) << StringToUtf8(Reply.Message());
    Client.Logout();
  }
  // The message a local login of the Administrator with Password raises.
  static std::string LocalLoginError(const TORVString& Password) {
    auto* Session = new TORVSession(nullptr);
    Session->SetSessionName(u"Probe");
    Session->SetLoginUser(u"Administrator");
    Session->SetLoginPassword(Password);
    // Refuses another attempt, so that Open raises the login error at once.
    Session->SetOnLogin([](TORVBaseObject*, TORVString&, TORVString&, bool& Continue) { Continue = false; });
    std::string Error = "no error";
    try {
      Session->Open();
    } catch (const EORVBaseException& E) {
      Error = StringToUtf8(E.Message());
    }
    Session->Free();
    return Error;
  }

  std::unique_ptr<TORVRegistryStore> Store;
  std::unique_ptr<TServer> Host;
  test::TRecordingSink* Sink = nullptr;

 private:
  std::filesystem::path FSavedFolder;
};

// The sink puts the kind of event before its text. This line alone after a start means the set-up
// reported no error and Administrator has neither the start-up key nor the default password.
const std::string Started = "info: Server ORVSERVER is started.";
// While the Administrator has the start-up key or the default password.
const std::string LocalOnly =
    "info: Server ORVSERVER is accepting local clients only until the Administrator password is changed.";

TEST_F(AdminSetupTest, WithNothingStoredTheFirstStartSetsTheStartupKeyAndTheNextChangesNothing) {
  EXPECT_EQ((std::vector<std::string>{Started, LocalOnly}), StartEvents());
  // The set-up session lives only while the set-up runs.
  EXPECT_EQ(nullptr, Engine().FindSession(u"PELKServerSession"));
  EXPECT_TRUE(AdminLogsIn(test::StartupKey));
  EXPECT_FALSE(AdminLogsIn(PlumeHaven));
  const std::filesystem::path Config = Folder() / "ORVConfig.ORVCfg";
  ASSERT_TRUE(std::filesystem::exists(Config));
  // Time and size are taken after the first logins, so the comparison below covers the restart and
  // a further login: a set-up that wrote the same password again would show here.
  const auto Written = std::filesystem::last_write_time(Config);
  const auto Size = std::filesystem::file_size(Config);

  Restart();
  EXPECT_EQ((std::vector<std::string>{Started, LocalOnly}), Sink->Events());
  EXPECT_TRUE(AdminLogsIn(test::StartupKey));
  EXPECT_EQ(Written, std::filesystem::last_write_time(Config));
  EXPECT_EQ(Size, std::filesystem::file_size(Config));
}

TEST_F(AdminSetupTest, AnEmptyStoredValueCountsAsNothingStored) {
  Store->WriteString(AdminPasswordKey, AdminPasswordValue, u"");
  EXPECT_EQ((std::vector<std::string>{Started, LocalOnly}), StartEvents());
  EXPECT_TRUE(AdminLogsIn(test::StartupKey));
}

TEST_F(AdminSetupTest, AStoredPasswordReplacesTheStartupKeyAndStaysAtTheNextStart) {
  EXPECT_EQ((std::vector<std::string>{Started, LocalOnly}), StartEvents());
  ASSERT_TRUE(AdminLogsIn(test::StartupKey));
  StorePassword(u"N3w password");
  // Administrator still has the start-up key here, so the set-up gets in with that fall-back and
  // then sets the stored password.
  Restart();
  EXPECT_EQ(std::vector<std::string>{Started}, Sink->Events());
  EXPECT_TRUE(AdminLogsIn(u"N3w password"));
  EXPECT_FALSE(AdminLogsIn(test::StartupKey));
  // The stored password is now the current one, and a second start with it must neither fail nor
  // change it.
  Restart();
  EXPECT_EQ(std::vector<std::string>{Started}, Sink->Events());
  EXPECT_TRUE(AdminLogsIn(u"N3w password"));
}

// A fresh configuration's Administrator still has the default password,
// the last fall-back after the stored password and the start-up key: a
// first start sets a stored password, and leaves no well-known one.
TEST_F(AdminSetupTest, AStoredPasswordIsSetOnAFreshConfigurationThroughTheDefaultPassword) {
  StorePassword(u"first");
  EXPECT_EQ(std::vector<std::string>{Started}, StartEvents());
  EXPECT_TRUE(AdminLogsIn(u"first"));
  EXPECT_FALSE(AdminLogsIn(PlumeHaven));
  EXPECT_FALSE(AdminLogsIn(test::StartupKey));
  EXPECT_FALSE(Host->GetLocalClientsOnly());
}

TEST_F(AdminSetupTest, WhenNeitherLoginIsAcceptedTheErrorIsReportedAndTheServerRuns) {
  StartEvents();
  // Moves Administrator to a password that is neither the stored one, the start-up key nor the
  // default, so every login the set-up can try is refused.
  ConfigurationSql(test::StartupKey, u"ALTER USER \"Administrator\" PASSWORD 'third'");
  StorePassword(u"stored");
  Restart();
  // The expected text comes from a real refused login, not from a copy of the message. The probe
  // runs before the events are compared, so it must add none itself.
  const std::string LoginError = LocalLoginError(test::StartupKey);
  ASSERT_NE("no error", LoginError);
  EXPECT_EQ((std::vector<std::string>{"error: Error Setup Database: " + LoginError, Started}), Sink->Events());
  EXPECT_TRUE(Host->GetStarted());
  EXPECT_EQ(nullptr, Engine().FindSession(u"PELKServerSession"));
  EXPECT_TRUE(AdminLogsIn(u"third"));
  EXPECT_FALSE(AdminLogsIn(u"stored"));
}

// Placed unchanged between the quotes of PASSWORD '...', the second password would close the
// literal at once and leave DROP USER x as a statement of its own. User x still logging in after
// each start shows that no such statement ran.
TEST_F(AdminSetupTest, QuotesInAStoredPasswordAreSetAsGivenAndRunNoSqlOfTheirOwn) {
  StartEvents();
  ConfigurationSql(test::StartupKey, u"CREATE USER \"x\" PASSWORD 'y'");
  for (const TORVString& Password : {TORVString(u"it's"), TORVString(u"'; DROP USER x"),
                                     TORVString(u"'') ; DROP USER \"x\" --")}) {
    SCOPED_TRACE(StringToUtf8(Password));
    StorePassword(Password);
    Restart();
    EXPECT_EQ(std::vector<std::string>{Started}, Sink->Events());
    EXPECT_TRUE(AdminLogsIn(Password));
    EXPECT_TRUE(LogsIn(u"x", u"y"));
    // Back to the start-up key, the fall-back of the next stored password.
    ConfigurationSql(Password, u"ALTER USER \"Administrator\" PASSWORD '5$TgWe$5'");
  }
}

TEST_F(AdminSetupTest, ACorruptStoredValueReportsTheChecksumAndAttemptsNoLogin) {
  TORVString Corrupt = test::StoredPassword(u"stored");
  // Swaps one character for a different one whatever it was: A becomes B, anything else becomes A.
  // The length stays the same, so the checksum is what fails.
  Corrupt[3] = Corrupt[3] == u'A' ? u'B' : u'A';
  Store->WriteString(AdminPasswordKey, AdminPasswordValue, Corrupt);
  EXPECT_EQ((std::vector<std::string>{"error: Error Setup Database: Text \"" + StringToUtf8(Corrupt) +
                                          "\" can not be decrypt because text is invalid (checksum incorrect)",
                                      Started, LocalOnly}),
            StartEvents());
  // A login with a fall-back would have set the start-up key.
  EXPECT_TRUE(AdminLogsIn(PlumeHaven));
  EXPECT_FALSE(AdminLogsIn(test::StartupKey));
}

TEST_F(AdminSetupTest, AStoreThatCannotBeReadIsReportedAndAttemptsNoLogin) {
  // A folder stands where the store's file should be, so the path exists but cannot be read as a
  // file.
  std::filesystem::create_directory(Folder() / "store.d");
  Host->SetRegistryStore(TORVRegistryStore(PathName("store.d")));
  const std::vector<std::string> Events = StartEvents();
  // Stops the test here on a different count, since the lines below index the events.
  ASSERT_EQ(3u, Events.size());
  // rfind from position 0 finds a match only at the very start, so this tests the prefix. The rest
  // of the message is checked just for the path, not word for word.
  EXPECT_EQ(0u, Events[0].rfind("error: Error Setup Database: ", 0)) << Events[0];
  EXPECT_NE(std::string::npos, Events[0].find("store.d")) << Events[0];
  EXPECT_EQ(Started, Events[1]);
  EXPECT_EQ(LocalOnly, Events[2]);
  EXPECT_TRUE(AdminLogsIn(PlumeHaven));
}

TEST_F(AdminSetupTest, AnInteractiveHostAlsoShowsTheErrorOnStandardError) {
  // Written without StoredPassword, so the text is not a valid encoded value.
  Store->WriteString(AdminPasswordKey, AdminPasswordValue, u"short");
  Host->SetInteractive(true);
  testing::internal::CaptureStderr();
  Host->Start();
  const std::string Err = testing::internal::GetCapturedStderr();
  const std::string Text =
      "Error Setup Database: Text \"short\" can not be decrypt because text is invalid (checksum incorrect)";
  // Standard error gets the bare text and a line end, without the "error: " of the event log. The
  // exact match also shows that the two info events are not printed there.
  EXPECT_EQ(Text + "\n", Err);
  EXPECT_EQ((std::vector<std::string>{"error: " + Text, Started, LocalOnly}), Sink->Events());
}

}  // namespace
}  // namespace orv
