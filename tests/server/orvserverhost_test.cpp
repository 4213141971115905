// The server host in-process: start-up from the executable's name, the
// command line and the INI file; start and stop with their event log;
// session records from the pool.
#include "server/orvserverhost.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvbuildversion.h"
#include "core/orvsessionmgr.h"
#include "net/orvserverenginemgr.h"
#include "net/orvsocket.h"
#include "platform/orvplatformservice.h"
#include "server/orvengine.h"
#include "server/orvservermainqueue.h"
#include "tests/support/orvrecordingsink.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwiresql.h"

namespace orv {
namespace {

using enum TORVServerSessionEventType;

using test::TRecordingSink;

// Runs the server host inside the test process, from its start-up settings to sessions of real
// socket clients. The fixture owns one host at a time: MakeHost builds it, Initialize reads the
// switches and the INI into the engine, and Start and Stop open and close the listener. The engine
// is shared by the whole process and reached through Engine(), so between two configurations a
// test resets Host and then calls FreeEngine. The session tests add a main queue, which carries
// copies of the session events to the test's thread.
class TCountingServer : public TServer {
 public:
  int32_t SetupCalls = 0;

 protected:
  // Replaces the database set-up with a count. The Administrator therefore keeps the default
  // password the test clients log in with, and a test can tell whether a start got as far as the
  // set-up.
  void SetupDatabase() override { ++SetupCalls; }
};

class ServerHostTest : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Initialize makes the executable's folder the current one, so the folder in use before has to
    // be remembered here for TearDown.
    FSavedFolder = std::filesystem::current_path();
    FreeEngine();
  }
  void TearDown() override {
    // The host goes before the engine it works on, and the process leaves the temporary folder
    // before the base class tears that folder down.
    Host.reset();
    FreeEngine();
    std::filesystem::current_path(FSavedFolder);
    TempFolderTest::TearDown();
  }

  void WriteIni(const std::string& Text, const std::string& Name = "orvserver.ini") {
    // Binary mode writes the bytes as given, which the UTF-16 case and the exact comparisons of
    // the file's text depend on.
    std::ofstream Out(Folder() / Name, std::ios::binary);
    Out << Text;
  }
  std::string ReadIni(const std::string& Name = "orvserver.ini") const {
    std::ifstream In(Folder() / Name, std::ios::binary);
    std::ostringstream Text;
    Text << In.rdbuf();
    return Text.str();
  }
  // A host as an executable named ExeName in the test's folder would make
  // it, with a recording event log.
  TServer& MakeHost(const std::string& ExeName = "orvserver", std::vector<TORVString> Params = {}) {
    // The new host is built before the assignment destroys the old one. A test that needs the old
    // one gone first has to reset Host itself.
    Host = std::make_unique<TCountingServer>();
    Host->SetModuleFileName(PathName(ExeName));
    Host->SetParams(std::move(Params));
    auto Recording = std::make_unique<TRecordingSink>();
    // The host takes ownership of the sink and this pointer only looks at it, so Sink must not be
    // used once Host is reset.
    Sink = Recording.get();
    Host->SetEventLogger(std::move(Recording));
    return *Host;
  }
  // Returns a host that is configured but not started. An exception from Initialize passes through
  // to the test.
  TServer& InitializedHost(const std::string& ExeName = "orvserver", std::vector<TORVString> Params = {}) {
    MakeHost(ExeName, std::move(Params)).Initialize();
    // The INI takes no port 0: the system's choice is set in its place.
    if (AnyPort) Engine().SetServerPort(0);
    return *Host;
  }
  // The INI of a host that serves on 127.0.0.1 and a free port.
  void WriteLoopbackIni(const std::string& More = "") {
    // The relative folder tmp ends up in the test's folder, because Initialize makes the
    // executable's folder the current one. Text in More continues the section Server.
    WriteIni("[Server]\nServer Address=127.0.0.1\nTemporary Tables Folder=tmp\n" + More);
    AnyPort = true;
  }
  // The port is asked of the listening socket, since the engine is configured with 0 and the
  // system picks the number. It can be called only after a successful Start.
  static uint16_t ListeningPort() {
    return static_cast<uint16_t>(
        Engine().GetInstance().GetServerHandle()->GetServerSocket().GetSocketWrapper()->GetLocalPort());
  }

  // A client connects to the started host, logs in as the Administrator
  // and logs out, and the server closes the connection.
  static ::testing::AssertionResult ClientLogsInAndOut() {
    test::TWireClient Client(ListeningPort());
    if (Client.Connect().Code != 0) return ::testing::AssertionFailure() << "connect refused";
    if (Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code != 0)
      return ::testing::AssertionFailure() << "login refused";
    Client.Logout();
    // Waiting for the server to close the connection means that a test's next step, often Stop,
    // does not cut the session short.
    if (!Client.WaitClosed()) return ::testing::AssertionFailure() << "connection left open";
    return ::testing::AssertionSuccess();
  }

  std::unique_ptr<TCountingServer> Host;
  TRecordingSink* Sink = nullptr;
  // Once set it stays set for the rest of the test, so each later InitializedHost replaces the
  // port from the INI with 0 too.
  bool AnyPort = false;

 private:
  std::filesystem::path FSavedFolder;
};

TEST_F(ServerHostTest, TheExecutablesNameGivesTheServerNameSectionPortAndIniFile) {
  // The port follows from a word found anywhere in the name, in any letter case; a name with none
  // of them gets 12010. With two words the higher port wins here: garnovex_durmale gets 12012 and
  // not 12011, durmale_solviant gets 12013 and not 12012. The server name is upper-cased, while
  // the INI keeps the file name's own case, and an .EXE ending is dropped from both.
  const struct {
    const char* Exe;
    const char16_t* Name;
    int32_t Port;
    const char16_t* Ini;
  } Cases[] = {{"orvserver", u"ORVSERVER", 12010, u"orvserver.ini"},
               {"garnovex_durmale", u"GARNOVEX_DURMALE", 12012, u"garnovex_durmale.ini"},
               {"SOLVIANTX", u"SOLVIANTX", 12013, u"SOLVIANTX.ini"},
               {"myGarnovex", u"MYGARNOVEX", 12011, u"myGarnovex.ini"},
               {"durmale_solviant", u"DURMALE_SOLVIANT", 12013, u"durmale_solviant.ini"},
               {"Host.EXE", u"HOST", 12010, u"Host.ini"}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Exe);
    TServer& Server = InitializedHost(Case.Exe);
    EXPECT_EQ(Case.Name, Server.GetName());
    EXPECT_FALSE(Server.GetNamedServer());
    EXPECT_EQ(u"Server", Server.GetSectionName());
    EXPECT_EQ(u".", Server.GetWorkingDirectory());
    EXPECT_EQ(Case.Port, Engine().GetServerPort());
    EXPECT_EQ(Case.Name, Engine().GetServerName());
    EXPECT_EQ(Case.Ini, Server.GetIniFileName());
    // The temporary folder may be reached through a symbolic link, while the current path is
    // reported resolved, so the expected side is resolved as well.
    EXPECT_EQ(std::filesystem::canonical(Folder()), std::filesystem::current_path());
    Host.reset();
    FreeEngine();
  }
  // Nothing is written without an INI.
  for (const auto& Entry : std::filesystem::directory_iterator(Folder()))
    EXPECT_NE(".ini", Entry.path().extension()) << Entry.path();
}

TEST_F(ServerHostTest, AnIniServerPortWinsOverTheExecutablesName) {
  // The INI is looked up under the executable's name, so it has to be SOLVIANTX.ini. Without the
  // key the port would be 12013.
  WriteIni("[Server]\nServer Port=4711\n", "SOLVIANTX.ini");
  InitializedHost("SOLVIANTX");
  EXPECT_EQ(4711, Engine().GetServerPort());
}

TEST_F(ServerHostTest, SwitchesMatchOnlyTheirFormWithAnyLeadCharacterAndCase) {
  // A switch starts with a hyphen, a slash or a backslash, followed by the exact name and an
  // equals sign. The value is everything after the first equals sign: /name=a=b c gives a=b c, and
  // /name= matches with an empty value.
  const struct {
    const char16_t* Param;
    bool Matches;
    const char16_t* Value;
  } Cases[] = {{u"-name=SALES", true, u"SALES"},  {u"/NAME=SALES", true, u"SALES"},
               {u"\\Name=SALES", true, u"SALES"}, {u"/name=", true, u""},
               {u"/name=a=b c", true, u"a=b c"},  {u"/name", false, u""},
               {u"/names=SALES", false, u""},     {u"name=SALES", false, u""},
               {u"", false, u""},                 {u"/nam=SALES", false, u""},
               {u"+name=SALES", false, u""}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Param));
    // The preset text shows that a match really stores its value: for /name= the result must be
    // empty and not what was there before.
    TORVString Value = u"unchanged";
    EXPECT_EQ(Case.Matches, TServer::GetParamValue(Case.Param, u"name", Value));
    if (Case.Matches) {
      EXPECT_EQ(Case.Value, Value);
    }
  }
  // "/name SALES" arrives as two parameters: neither names the server.
  TServer& Server =
      InitializedHost("orvserver", {u"/name", u"SALES", u"/names=OTHER", u"-NAME=FIRST", u"/name=SECOND"});
  // The first parameter of the right form wins. /name and SALES have no equals sign, /names=OTHER
  // is another switch, -NAME=FIRST matches, and /name=SECOND comes too late.
  EXPECT_EQ(u"FIRST", Server.GetName());
}

TEST_F(ServerHostTest, ANamedServerHasItsSectionWritesItsDescriptionAndLocksItsOwnName) {
  WriteIni(
      "[Server]\nServer Name=PLAIN\nServer Description=First<#CR#><#LF#>Second\n"
      "[Server_SALES]\nServer Port=4712\n");
  // With /name=SALES the host reads section Server_SALES in place of Server, so the port is 4712.
  // The text of /desc becomes the description.
  TServer& Server = InitializedHost("orvserver", {u"/name=SALES", u"/desc=Accounting"});
  EXPECT_EQ(u"SALES", Server.GetName());
  EXPECT_TRUE(Server.GetNamedServer());
  EXPECT_EQ(u"Server_SALES", Server.GetSectionName());
  EXPECT_EQ(u"Accounting", Engine().GetServerDescription());
  EXPECT_EQ(u"SALES", Engine().GetServerName());
  EXPECT_EQ(4712, Engine().GetServerPort());
  // WriteConfiguration was not called: Initialize itself stored the description given by the
  // switch. It adds that one key at the end of the named section and leaves section Server as it
  // was.
  EXPECT_EQ("[Server]\nServer Name=PLAIN\nServer Description=First<#CR#><#LF#>Second\n"
            "[Server_SALES]\nServer Port=4712\nServer Description=Accounting\n",
            ReadIni());
  // The lock name is made of the executable's name, the server name and .lock, joined by dots.
  const TORVString Named = Server.GetInstanceName();
  EXPECT_EQ(u"orvserver.SALES.lock", Named);

  Host.reset();
  FreeEngine();
  // Unnamed, the server takes the name and description of section Server;
  // an empty name leaves it unnamed.
  TServer& Plain = InitializedHost("orvserver", {u"/name="});
  EXPECT_FALSE(Plain.GetNamedServer());
  EXPECT_EQ(u"PLAIN", Plain.GetName());
  EXPECT_EQ(u"Server", Plain.GetSectionName());
  // The tags <#CR#> and <#LF#> stand for the two characters of a line break, which a value on a
  // single INI line could not hold.
  EXPECT_EQ(u"First\r\nSecond", Plain.GetDescription());
  const TORVString Unnamed = Plain.GetInstanceName();
  EXPECT_EQ(u"orvserver.PLAIN.lock", Unnamed);
  // The lock names of the two servers differ, so they run side by side.
  TORVInstanceLock PlainLock;
  TORVInstanceLock SalesLock;
  ASSERT_TRUE(PlainLock.Acquire(FolderName(), Unnamed));
  ASSERT_TRUE(SalesLock.Acquire(FolderName(), Named));
}

// The lock sits beside the configuration it guards and is named alike
// whatever the environment or the letter case of the name switch, since
// INI sections match ignoring case.
TEST_F(ServerHostTest, TheInstanceLockIsInTheConfigurationFolderUnderTheUpperCasedName) {
  std::filesystem::create_directory(Folder() / "data");
  // The section is spelled beta, yet /name=beta and /name=Beta must both find it and get the
  // folder data. Without a switch, section Server names the server Plain and sets no folder, so
  // the lock is PLAIN in the current folder.
  WriteIni("[Server_beta]\nConfiguration Folder=data\n[Server]\nServer Name=Plain\n", "Host.ini");
  struct TCase {
    std::vector<TORVString> Params;
    const char16_t* Folder;
    const char16_t* Name;
  };
  const TCase Cases[] = {{{u"/name=beta"}, u"data", u"Host.BETA.lock"},
                         {{u"/name=Beta"}, u"data", u"Host.BETA.lock"},
                         {{}, u".", u"Host.PLAIN.lock"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Name));
    MakeHost("Host", Case.Params);
    Host->SetModuleFileName(PathName("Host"));
    Host->Initialize();
    EXPECT_EQ(Case.Folder, Host->GetInstanceLockFolder());
    EXPECT_EQ(Case.Name, Host->GetInstanceName());
    Host.reset();
    FreeEngine();
  }
}

// Whatever keeps the host from reading its section is told at start with
// what it uses instead; the configuration it then holds is the default
// one, checked here without listening anywhere.
TEST_F(ServerHostTest, AMissingUnreadableOrUnsectionedIniIsReportedWithTheDefaultsUsedInstead) {
  struct TCase {
    const char* Name;
    const char* Ini;  // nullptr: no file
    // Zero means that the length is measured with strlen. The UTF-16 text has a zero byte after
    // each character, so strlen would stop after 3 of its 20 bytes; that case gives the size
    // itself.
    size_t IniSize;
    std::vector<TORVString> Params;
    const char* Note;  // empty: none
  };
  // A named server does not fall back to another server's section: Y finds only Server_X and gets
  // the defaults. The last case finds its section although it is written in lower case, and one
  // key in it is enough for no note to be made.
  const TCase Cases[] = {
      {"no file", nullptr, 0, {}, "No configuration file orvserver.ini in "},
      {"no section", "[Other]\nServer Port=4711\n", 0, {}, "The configuration file orvserver.ini has no section [Server]: "},
      {"named, only the description", "[Server_X]\nServer Description=Installed\n", 0, {u"/name=Y"},
       "The configuration file orvserver.ini has no section [Server_Y]: "},
      {"UTF-16", "\xFF\xFE[\0S\0e\0r\0v\0e\0r\0]\0\n\0", 20, {}, "The configuration file orvserver.ini is not UTF-8 text"},
      {"its section", "[server]\nServer Description=Mine\n", 0, {}, ""},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A file left by the case before would turn a case without a file into another one. Removing a
    // file that is not there is no error.
    std::filesystem::remove(Folder() / "orvserver.ini");
    if (Case.Ini != nullptr) WriteIni(std::string(Case.Ini, Case.IniSize != 0 ? Case.IniSize : std::strlen(Case.Ini)));
    TServer& Server = InitializedHost("orvserver", Case.Params);
    const std::vector<TORVString>& Notes = Server.GetStartNotes();
    if (*Case.Note == 0) {
      EXPECT_TRUE(Notes.empty());
    } else {
      ASSERT_EQ(1u, Notes.size());
      const std::string Note = StringToUtf8(Notes[0]);
      // Position 0 means that the note begins with the expected text; what follows may depend on
      // the folder.
      EXPECT_EQ(0u, Note.find(Case.Note)) << Note;
      EXPECT_NE(std::string::npos, Note.find("all addresses, port 12010, every client address authorized, and local "
                                             "clients only while the Administrator password is a well-known one"))
          << Note;
      // The note tells the user which values are in use, so the configuration is read as well to
      // prove that they really are.
      TServerConfiguration Configuration;
      Server.GetConfiguration(Configuration);
      EXPECT_EQ(u"", Configuration.ServerAddress);
      EXPECT_EQ(12010, Configuration.ServerPort);
      EXPECT_EQ(u"*\r\n", Configuration.ServerAuthorizedAddresses);
      EXPECT_EQ(u"", Configuration.ServerBlockedAddresses);
    }
    // Nothing is started by reading, and no client is admitted from
    // elsewhere before a start has found the Administrator's password.
    EXPECT_FALSE(Server.GetStarted());
    EXPECT_TRUE(Server.GetLocalClientsOnly());
    Host.reset();
    FreeEngine();
  }
}

// What the listener could not use fails the start-up naming the key and
// the value, instead of listening on another port or on every address.
TEST_F(ServerHostTest, APortOrAddressTheListenerCannotUseIsRefusedNamingTheKeyAndValue) {
  struct TCase {
    const char* Line;
    const char* Refusal;  // empty: accepted
    const char16_t* Address;
    int32_t Port;
  };
  // Each row sets one key, so the other shows its default: port 12010 for the address rows, an
  // empty address for the port rows. The refused ports are out of range, followed by a letter,
  // empty, or too large for 32 bits. The name localhost is resolved while reading, so the engine
  // holds 127.0.0.1. Names ending in .invalid are reserved and do not resolve.
  const TCase Cases[] = {
      {"Server Port=99999", "Server Port=99999 in section [Server] of orvserver.ini: the port must be a whole number "
                            "from 1 to 65535", u"", 0},
      {"Server Port=-5", "Server Port=-5 in section [Server]", u"", 0},
      {"Server Port=12141x", "Server Port=12141x in section [Server]", u"", 0},
      {"Server Port=0", "Server Port=0 in section [Server]", u"", 0},
      {"Server Port=", "Server Port= in section [Server]", u"", 0},
      {"Server Port=99999999999", "Server Port=99999999999 in section [Server]", u"", 0},
      {"Server Port=65535", "", u"", 65535},
      {"Server Port=1", "", u"", 1},
      {"Server Address=::1", "Server Address=::1 in section [Server] of orvserver.ini: the server listens on IPv4 "
                             "addresses only",
       u"", 0},
      {"Server Address=999.1.1.1", "Server Address=999.1.1.1 in section [Server] of orvserver.ini: neither a dotted "
                                   "IPv4 address nor a host name with an IPv4 address",
       u"", 0},
      {"Server Address=bogus.invalid", "Server Address=bogus.invalid in section [Server]", u"", 0},
      {"Server Address=localhost", "", u"127.0.0.1", 12010},
      {"Server Address=127.0.0.1", "", u"127.0.0.1", 12010},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line);
    WriteIni(std::string("[Server]\n") + Case.Line + "\n");
    MakeHost();
    if (*Case.Refusal == 0) {
      Host->Initialize();
      EXPECT_EQ(Case.Address, Engine().GetServerAddress());
      EXPECT_EQ(Case.Port, Engine().GetServerPort());
    } else {
      try {
        Host->Initialize();
        // ADD_FAILURE does not leave the test, so the host and the engine are still cleaned up and
        // the remaining rows still run.
        ADD_FAILURE() << "accepted";
      } catch (const EORVBaseException& E) {
        // The refusal is searched for anywhere in the message, so most rows give just the part
        // with the key, the value as written and the section.
        EXPECT_NE(std::string::npos, StringToUtf8(E.Message()).find(Case.Refusal)) << StringToUtf8(E.Message());
      }
    }
    Host.reset();
    FreeEngine();
  }
}

// One case of the INI table: the file, and what the host then holds.
struct TIniCase {
  const char* Name;
  std::string Ini;
  // Gets the initialized host, which is not started. The engine is freed after the call, so
  // nothing taken from it may be kept.
  std::function<void(TServer&)> Check;
};

TEST_F(ServerHostTest, TheIniFileSetsTheEngineByItsRules) {
  // Each case runs on a file and an engine of its own. Some values are chosen at an edge:
  // 4294967296 is 2 to the power of 32 and would become 0 if cut to 32 bits, so the default
  // 134217728 shows that it was refused. Character Set gives Unicode for 1 or when missing, while
  // both 0 and 2 give ANSI.
  const std::vector<TIniCase> Cases = {
      {"authorized addresses are lines ended by the tag",
       "[Server]\nServer Authorized Addresses=10.0.0.*<#CR#><#LF#>10.1.2.3<#CR#><#LF#>\n",
       [](TServer&) {
         const TORVStringsList& List = Engine().GetServerAuthorizedAddresses();
         // The tag after the second address ends that line and does not begin a third, empty one.
         ASSERT_EQ(2, List.GetCount());
         EXPECT_EQ(u"10.0.0.*", List.GetStrings(0));
         EXPECT_EQ(u"10.1.2.3", List.GetStrings(1));
       }},
      {"no authorized addresses is one line *", "",
       [](TServer&) {
         const TORVStringsList& List = Engine().GetServerAuthorizedAddresses();
         ASSERT_EQ(1, List.GetCount());
         EXPECT_EQ(u"*", List.GetStrings(0));
         EXPECT_EQ(0, Engine().GetServerBlockedAddresses().GetCount());
       }},
      {"a missing server encryption password takes the encryption password",
       "[Server]\nEncryption Password=Sesame7\n",
       [](TServer&) {
         EXPECT_EQ(Engine().GetEncryptionPassword(), Engine().GetServerEncryptionPassword());
         EXPECT_NE(std::string::npos, StringToUtf8(Engine().GetEncryptionPassword()).find("ame7"));
       }},
      {"a server encryption password of its own",
       "[Server]\nEncryption Password=Sesame7\nServer Encryption Password=Other9\n",
       [](TServer&) { EXPECT_NE(Engine().GetEncryptionPassword(), Engine().GetServerEncryptionPassword()); }},
      {"a trace file size beyond 32 bits gives the default", "[Server]\nMax Trace File Size=4294967296\n",
       [](TServer& S) { EXPECT_EQ(134217728, S.GetMaxTraceFileSize()); }},
      {"trace settings", "[Server]\nTrace=1\nTrace File Name=TRACE\nMax Trace File Size=1000\n"
       "Auto-Increment Trace File Name=1\nMax Auto-Increment Trace File Name=2\n",
       [](TServer& S) {
         EXPECT_TRUE(Engine().GetServerTrace());
         EXPECT_EQ(u"TRACE", S.GetTraceFileName());
         EXPECT_EQ(1000, S.GetMaxTraceFileSize());
         EXPECT_TRUE(S.GetTraceFileAutoIncrement());
         EXPECT_EQ(2, S.GetMaxTraceFileAutoIncrement());
       }},
      {"trace defaults", "",
       [](TServer& S) {
         EXPECT_FALSE(Engine().GetServerTrace());
         EXPECT_EQ(u"orvtrace.log", S.GetTraceFileName());
         EXPECT_FALSE(S.GetTraceFileAutoIncrement());
         EXPECT_EQ(64, S.GetMaxTraceFileAutoIncrement());
       }},
      {"show user passwords 0 is honoured", "[Server]\nShow User Passwords=0\n",
       [](TServer&) { EXPECT_FALSE(Engine().GetShowUserPasswords()); }},
      {"unparsable integers give their defaults",
       "[Server]\nServer Job Retries=ten\nServer Thread Cache Size=12x\nServer Session Timeout=\n"
       "Server Run Jobs=yes\n",
       [](TServer&) {
         EXPECT_EQ(10, Engine().GetServerJobRetries());
         // The file says 12x. The expected 10 is the default, so the digits in front of the letter
         // are not used.
         EXPECT_EQ(10, Engine().GetServerThreadCacheSize());
         EXPECT_EQ(180, Engine().GetServerSessionTimeout());
         EXPECT_TRUE(Engine().GetServerRunJobs());
       }},
      {"character set 1 runs Unicode", "[Server]\nCharacter Set=1\n",
       [](TServer&) { EXPECT_EQ(csUnicode, Engine().GetCharacterSet()); }},
      {"no character set runs Unicode", "", [](TServer&) { EXPECT_EQ(csUnicode, Engine().GetCharacterSet()); }},
      {"character set 0 runs ANSI", "[Server]\nCharacter Set=0\n",
       [](TServer&) { EXPECT_EQ(csAnsi, Engine().GetCharacterSet()); }},
      {"character set 2 runs ANSI", "[Server]\nCharacter Set=2\n",
       [](TServer&) { EXPECT_EQ(csAnsi, Engine().GetCharacterSet()); }},
      {"log categories", "[Server]\nLog Warning Events=0\n",
       [](TServer&) {
         // Only warnings are switched off; the two categories without a key stay on.
         EXPECT_EQ((TORVLogCategories{lcInformation, lcError}), Engine().GetLogCategories());
       }},
      {"folders, names and extensions",
       "[Server]\nConfiguration Folder=conf\nConfiguration Name=Cfg\nCatalog Name=Cat\n"
       "Table Files Extension=.Tbl\nTemporary Tables Folder=tmp\nServer Address=127.0.0.1\n"
       "Buffered File IO Settings=\"*.Tbl\",64,8,30,1<#CR#><#LF#>\n",
       [this](TServer&) {
         // The folder is kept as written in the INI and is not turned into a full path.
         EXPECT_EQ(u"conf", Engine().GetConfigPath());
         EXPECT_EQ(u"Cfg", Engine().GetConfigName());
         EXPECT_EQ(u"Cat", Engine().GetCatalogName());
         EXPECT_EQ(u".Tbl", Engine().GetTableExtension());
         EXPECT_EQ(u"127.0.0.1", Engine().GetServerAddress());
         ASSERT_EQ(1, Engine().GetBufferedFileIOSettings().GetCount());
         // The quotes stay in the engine's text; only the line-end tag is taken off.
         EXPECT_EQ(u"\"*.Tbl\",64,8,30,1", Engine().GetBufferedFileIOSettings().GetStrings(0));
         // The temporary tables' folder is made when missing.
         EXPECT_TRUE(std::filesystem::is_directory(Folder() / "tmp"));
       }},
      {"defaults", "",
       [](TServer&) {
         EXPECT_EQ(u".", Engine().GetConfigPath());
         EXPECT_EQ(u"", Engine().GetServerAddress());
         EXPECT_EQ(64, Engine().GetServerMaxDeadSessions());
         EXPECT_EQ(300, Engine().GetServerDeadSessionExpiration());
         EXPECT_EQ(u"ORVConfig", Engine().GetConfigName());
         EXPECT_EQ(Engine().GetTempTablesPath(), Engine().GetTempTablesPathSetting());
       }},
  };
  for (const TIniCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    WriteIni(Case.Ini);
    // An ASSERT that fails inside a check returns from that lambda only, so the clean-up below
    // still runs and the next case starts without this engine.
    Case.Check(InitializedHost());
    Host.reset();
    FreeEngine();
  }
}

TEST_F(ServerHostTest, ListsAndDescriptionsWriteBackTheTextTheyWereReadFrom) {
  const std::string Ini =
      "[Server]\nServer Authorized Addresses=10.0.0.*<#CR#><#LF#>10.1.2.3<#CR#><#LF#>\n"
      "Server Blocked Addresses=10.0.0.9<#CR#><#LF#>\nServer Description=Line one<#CR#><#LF#>Line two\n";
  WriteIni(Ini);
  InitializedHost().WriteConfiguration();
  const std::string Written = ReadIni();
  // The line breaks at both ends pin the whole line: the list comes back with its closing tag and
  // no additional empty entry. The description, which had no closing tag, must not gain one.
  EXPECT_NE(std::string::npos,
            Written.find("\nServer Authorized Addresses=10.0.0.*<#CR#><#LF#>10.1.2.3<#CR#><#LF#>\n"));
  EXPECT_NE(std::string::npos, Written.find("\nServer Blocked Addresses=10.0.0.9<#CR#><#LF#>\n"));
  EXPECT_NE(std::string::npos, Written.find("\nServer Description=Line one<#CR#><#LF#>Line two\n"));
}

TEST_F(ServerHostTest, WriteConfigurationKeepsKeysInPlaceAppendsNewOnesInItsOrderAndNeverWritesShowUserPasswords) {
  // The keys already there are not in the order in which the host writes them, and a comment line
  // stands between them, so any rearranging would show. Section Other must come through untouched.
  WriteIni("[Server]\nServer Port=5555\n; kept\nCharacter Set=0\nShow User Passwords=0\n[Other]\nA=1\n");
  InitializedHost().WriteConfiguration();
  std::vector<std::string> Keys;
  std::istringstream Lines(ReadIni());
  std::string Line;
  std::string Section;
  while (std::getline(Lines, Line)) {
    if (!Line.empty() && Line[0] == '[') Section = Line;
    // Takes the text before the equals sign: Server Port=5555 gives Server Port. A line without
    // one, such as the section header or the comment, is taken whole, because substr then runs to
    // the end of the line.
    if (Section == "[Server]") Keys.push_back(Line.substr(0, Line.find('=')));
  }
  // The first five entries are the lines the file had, in their old places. The rest are appended
  // in the order in which the host writes them, so a new setting has to be added here at the
  // position where it is written.
  const std::vector<std::string> Expected = {
      "[Server]", "Server Port", "; kept", "Character Set", "Show User Passwords",
      "Configuration In Memory", "Configuration Folder", "Configuration Name",
      "Show Database Catalog Information", "Cache Modules", "Buffered File IO", "Buffered File IO Settings",
      "Buffered File IO Flush Check Interval", "Maximum Log File Size", "Log Information Events",
      "Log Warning Events", "Log Error Events", "Catalog Name", "Configuration File Extension",
      "Lock Files Extension", "Log File Extension", "Backup Files Extension", "Update Files Extension",
      "Catalog Files Extension", "Table Files Extension", "Table Index Files Extension",
      "Table BLOB Files Extension", "Table Publish Files Extension", "Signature", "Encryption Password",
      "Temporary Tables Folder", "Server Name", "Server Description", "Server Run Jobs", "Server Job Category",
      "Server Job Retries", "Server Address", "Server Thread Cache Size", "Server Encryption Password",
      "Server Encrypted Only", "Server Session Timeout", "Server Dead Session Interval",
      "Server Dead Session Expiration", "Server Maximum Dead Sessions", "Server Authorized Addresses",
      "Server Blocked Addresses", "Trace", "Trace File Name", "Max Trace File Size",
      "Auto-Increment Trace File Name", "Max Auto-Increment Trace File Name"};
  EXPECT_EQ(Expected, Keys);
  const std::string Written = ReadIni();
  EXPECT_NE(std::string::npos, Written.find("\nCharacter Set=0\nShow User Passwords=0\n"));
  EXPECT_NE(std::string::npos, Written.find("\nServer Port=5555\n"));
  EXPECT_NE(std::string::npos, Written.find("\n[Other]\nA=1\n"));

  // A fresh file never gets the key, and a named server never writes
  // "Server Name".
  Host.reset();
  FreeEngine();
  std::filesystem::remove(Folder() / "orvserver.ini");
  InitializedHost("orvserver", {u"/name=SALES"}).WriteConfiguration();
  EXPECT_EQ(std::string::npos, ReadIni().find("Show User Passwords"));
  EXPECT_EQ(std::string::npos, ReadIni().find("Server Name"));
  // In a new file the section header is the first line and Character Set the first key, since the
  // text is found at position 0.
  EXPECT_EQ(0, ReadIni().find("[Server_SALES]\nCharacter Set=1\n"));
}

TEST_F(ServerHostTest, UpdateConfigurationSetsTheEngineAndWritesTheFileThatTheNextStartReads) {
  WriteIni("[Server]\nCharacter Set=0\n");
  TServer& Server = InitializedHost();
  TServerConfiguration Configuration;
  Server.GetConfiguration(Configuration);
  EXPECT_EQ(csAnsi, Configuration.CharacterSet);
  EXPECT_EQ(u"*\r\n", Configuration.ServerAuthorizedAddresses);
  Configuration.CharacterSet = csUnicode;
  Configuration.ServerName = u"RENAMED";
  Configuration.ServerDescription = u"One\r\nTwo";
  Configuration.ServerBlockedAddresses = u"10.9.9.9\r\n10.9.9.8\r\n";
  Configuration.ServerPort = 4713;
  // This one call does both halves of the work: it changes the engine in use, as the next two
  // checks show, and writes the INI.
  Server.UpdateConfiguration(Configuration);
  EXPECT_EQ(u"RENAMED", Server.GetName());
  EXPECT_EQ(2, Engine().GetServerBlockedAddresses().GetCount());
  // The engine must be gone before the second host starts, or its values could come from memory
  // and not from the file.
  Host.reset();
  FreeEngine();
  TServer& Again = InitializedHost();
  EXPECT_EQ(u"RENAMED", Again.GetName());
  EXPECT_EQ(u"One\r\nTwo", Again.GetDescription());
  EXPECT_EQ(csUnicode, Engine().GetCharacterSet());
  EXPECT_EQ(4713, Engine().GetServerPort());
  TServerConfiguration Read;
  Again.GetConfiguration(Read);
  EXPECT_EQ(u"10.9.9.9\r\n10.9.9.8\r\n", Read.ServerBlockedAddresses);
}

TEST_F(ServerHostTest, AnIniThatCannotBeReadEndsStartUpWithTheConfigurationError) {
  // A folder under the INI's name can be found but not read as a file, whatever rights the test
  // runs with.
  std::filesystem::create_directory(Folder() / "orvserver.ini");
  try {
    InitializedHost();
    FAIL() << "no error";
  } catch (const EORVBaseException& E) {
    const std::string Lead = "Error reading the " + StringToUtf8(BuildFileDescription) +
                             " configuration information:\r\n\r\n";
    const std::string Text = StringToUtf8(E.Message());
    EXPECT_EQ(Lead, Text.substr(0, Lead.size()));
    // A text longer than the lead shows that the cause follows it.
    EXPECT_GT(Text.size(), Lead.size());
  }
}

TEST_F(ServerHostTest, InstallSwitchesAndTheServiceEnvironmentChooseServiceMode) {
  // These hosts are not initialized: the parameters alone decide. The switch must match as a whole
  // and needs its lead character, so /installed and a bare install do not count.
  EXPECT_TRUE(MakeHost("orvserver", {u"/install"}).InstallingService());
  EXPECT_TRUE(MakeHost("orvserver", {u"-UNINSTALL"}).InstallingService());
  EXPECT_FALSE(MakeHost("orvserver", {u"/installed", u"install"}).InstallingService());
  TServer& Server = InitializedHost();
  ::unsetenv("ORV_SERVICE_NAME");
  EXPECT_FALSE(Server.StartingService());
  ::setenv("ORV_SERVICE_NAME", "OTHER", 1);
  // The variable counts only when it holds this server's own name, ORVSERVER. One inherited from
  // another service leaves the host in normal mode.
  EXPECT_FALSE(Server.StartingService());
  ::setenv("ORV_SERVICE_NAME", "ORVSERVER", 1);
  ::setenv("ORV_SERVICE_DISPLAY_NAME", "Orvenmark Server ORVSERVER", 1);
  EXPECT_TRUE(Server.StartingService());
  // As a service the host takes its description from the display name in the environment. Both
  // variables are removed afterwards, because they belong to the process and later tests would see
  // them.
  EXPECT_EQ(u"Orvenmark Server ORVSERVER", Server.GetDescription());
  ::unsetenv("ORV_SERVICE_NAME");
  ::unsetenv("ORV_SERVICE_DISPLAY_NAME");
}

TEST_F(ServerHostTest, StartAndStopRunTheHostEventsAndReportToTheEventLog) {
  WriteLoopbackIni();
  TServer& Server = InitializedHost();
  std::vector<std::string> Order;
  Server.SetBeforeStart([&](TORVBaseObject*) { Order.push_back("before start"); });
  Server.SetAfterStart([&](TORVBaseObject*) { Order.push_back("after start"); });
  Server.SetBeforeStop([&](TORVBaseObject*) { Order.push_back("before stop"); });
  Server.SetAfterStop([&](TORVBaseObject*) { Order.push_back("after stop"); });
  // The second round shows that a stopped host can be started again, with its events, set-up and
  // log entries repeated in full.
  for (int Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE(Round);
    Server.Start();
    ASSERT_TRUE(Server.GetStarted());
    // Each start that succeeds runs the set-up once, so the count equals the round.
    EXPECT_EQ(Round, Host->SetupCalls);
    // A default client is Unicode: it logs in, which an ANSI server would
    // refuse at the signature.
    test::TWireClient Client(ListeningPort());
    ASSERT_EQ(0, Client.Connect().Code);
    ASSERT_EQ(0, Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code);
    EXPECT_EQ(0, Client.Request(fcSetSessionRowLockingParameters,
                                test::TWireBody().Byte(rpOptimistic).Int32(7).Int32(250).Boolean(true).Bytes())
                     .Code);
    EXPECT_GE(Server.GetSessionCount(), 1);
    EXPECT_GE(Server.GetUpTime(), 0);
    // The client has not logged out, so Stop has to end a live session, and the client then sees
    // its connection close.
    Server.Stop();
    EXPECT_FALSE(Server.GetStarted());
    EXPECT_TRUE(Client.WaitClosed());
  }
  // A stop of a stopped server does nothing.
  Server.Stop();
  // The list is compared after the additional Stop, so it also proves that stopping a stopped
  // server calls no handler.
  EXPECT_EQ((std::vector<std::string>{"before start", "after start", "before stop", "after stop", "before start",
                                      "after start", "before stop", "after stop"}),
            Order);
  // The set-up is left out here, so the Administrator keeps the default
  // password and each start admits local clients only.
  const std::string LocalOnly =
      "info: Server ORVSERVER is accepting local clients only until the Administrator password is changed.";
  EXPECT_EQ((std::vector<std::string>{"info: Server ORVSERVER is started.", LocalOnly,
                                      "info: Server ORVSERVER is stopped.", "info: Server ORVSERVER is started.",
                                      LocalOnly, "info: Server ORVSERVER is stopped."}),
            Sink->Events());
}

TEST_F(ServerHostTest, AStartOnAPortInUseLogsItsCauseAndTheStopButNoStart) {
  // Holds its port until the test ends. The port number goes into the INI, and AnyPort stays false
  // so that the host really tries that port.
  test::TWireListener Taken;
  WriteIni("[Server]\nServer Address=127.0.0.1\nServer Port=" + std::to_string(Taken.Port()) +
           "\nTemporary Tables Folder=tmp\n");
  TServer& Server = InitializedHost();
  // A failed start does not throw: the caller learns of it from GetStarted and from the event log.
  Server.Start();
  EXPECT_FALSE(Server.GetStarted());
  const std::vector<std::string> Events = Sink->Events();
  ASSERT_EQ(2u, Events.size());
  // The stopped entry comes before the error, though the server never logged that it had started.
  EXPECT_EQ("info: Server ORVSERVER is stopped.", Events[0]);
  EXPECT_EQ("error: ", Events[1].substr(0, 7));
  EXPECT_GT(Events[1].size(), 7u);
  // The listener fails before the set-up is reached.
  EXPECT_EQ(0, Host->SetupCalls);
}

// The trace file of the temporary tables' folder as text; empty when
// missing or without its byte-order mark.
std::u16string TraceText(const std::filesystem::path& Name) {
  std::ifstream In(Name, std::ios::binary);
  // The additional parentheses around the first iterator keep the line from being read as a
  // function declaration.
  const std::string Bytes((std::istreambuf_iterator<char>(In)), std::istreambuf_iterator<char>());
  if (Bytes.size() < 2 || Bytes.compare(0, 2, "\xFF\xFE") != 0) return std::u16string();
  std::u16string Text;
  // Each pair of bytes makes one UTF-16 unit, low byte first: 41 00 gives 0x0041. The casts to
  // unsigned keep a byte such as E9 from turning negative and filling the upper bits, and the
  // condition leaves out a single byte at the end.
  for (size_t I = 2; I + 1 < Bytes.size(); I += 2)
    Text += static_cast<char16_t>(static_cast<uint8_t>(Bytes[I]) | static_cast<uint8_t>(Bytes[I + 1]) << 8);
  return Text;
}

TEST_F(ServerHostTest, EachStartTracesToAFreshFileAndKeepsThePreviousOne) {
  WriteLoopbackIni("Trace=1\n");
  TServer& Server = InitializedHost();
  for (int Round = 1; Round <= 2; ++Round) {
    SCOPED_TRACE(Round);
    Server.Start();
    ASSERT_TRUE(Server.GetStarted());
    ASSERT_TRUE(ClientLogsInAndOut());
    Server.Stop();
    // The trace is read after Stop, when the session and its log-out are over.
    const std::u16string Trace = TraceText(Folder() / "tmp" / "orvtrace.log");
    EXPECT_NE(std::u16string::npos, Trace.find(u"|WireTest:1|WireSession|")) << StringToUtf8(Trace);
    EXPECT_NE(std::u16string::npos, Trace.find(u"|Request|"));
    EXPECT_NE(std::u16string::npos, Trace.find(u"|Response|"));
    // The first start has nothing to keep. The second moves the first trace to orvtrace.bak, and
    // the checks above show that the new file has entries of its own.
    EXPECT_EQ(Round == 2, std::filesystem::exists(Folder() / "tmp" / "orvtrace.bak"));
  }
  // With no trace file name, no file is made.
  Host.reset();
  FreeEngine();
  // The traces of the first part have to go, or the folder could not be empty at the end. The next
  // Initialize makes the folder again, which is_empty needs, as it throws for a missing one.
  std::filesystem::remove_all(Folder() / "tmp");
  WriteLoopbackIni("Trace=1\nTrace File Name=\n");
  TServer& Untraced = InitializedHost();
  Untraced.Start();
  ASSERT_TRUE(Untraced.GetStarted());
  Untraced.Stop();
  EXPECT_TRUE(std::filesystem::is_empty(Folder() / "tmp"));
}

// The trace and the event log hold what clients send: files of the owner
// alone, and no password in the trace.
TEST_F(ServerHostTest, TheTraceKeepsNoPasswordAndItAndTheEventLogArePrivateFiles) {
  WriteLoopbackIni("Trace=1\n");
  TServer& Server = InitializedHost();
  Server.Start();
  ASSERT_TRUE(Server.GetStarted());
  {
    test::TWireClient Client(ListeningPort());
    ASSERT_EQ(0, Client.Connect().Code);
    ASSERT_EQ(0, Client.Login(test::ServerAdminName, test::ServerAdminPassword).Code);
    const int32_t Configuration = test::OpenWireDatabase(Client, u"Configuration");
    ASSERT_NE(0, Configuration);
    // The second statement is the harder one to mask: its password contains a doubled quote, and
    // its description is the word password as an ordinary literal, which must stay readable.
    for (const char16_t* Sql : {u"CREATE USER \"bob\" PASSWORD 'BobPw-777'",
                                u"ALTER USER \"bob\" PASSWORD 'It''s-888' DESCRIPTION 'password'"}) {
      const test::TWireReply Reply = test::ExecuteWireSql(Client, Configuration, Sql);
      EXPECT_EQ(0, Reply.Code) << StringToUtf8(Reply.Message());
    }
    Client.Logout();
  }
  Server.Stop();
  const std::u16string Trace = TraceText(Folder() / "tmp" / "orvtrace.log");
  ASSERT_NE(std::u16string::npos, Trace.find(u"CREATE USER \"bob\" PASSWORD '***'")) << StringToUtf8(Trace);
  EXPECT_NE(std::u16string::npos, Trace.find(u"ALTER USER \"bob\" PASSWORD '***' DESCRIPTION 'password'"));
  EXPECT_EQ(std::u16string::npos, Trace.find(u"BobPw-777"));
  // This is the part after the doubled quote. It would show up if masking stopped at the first
  // quote inside the literal.
  EXPECT_EQ(std::u16string::npos, Trace.find(u"-888"));
  const auto Private = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
  // The second file is the engine's own log in the configuration folder, named after the
  // configuration. It is written although the host reports to the recording sink.
  for (const std::filesystem::path& File : {Folder() / "tmp" / "orvtrace.log", Folder() / "ORVConfig.ORVLog"}) {
    SCOPED_TRACE(File.string());
    ASSERT_TRUE(std::filesystem::exists(File));
    // The permissions must equal read and write for the owner; one more bit for the group or for
    // others fails the check.
    EXPECT_EQ(Private, std::filesystem::status(File).permissions() & std::filesystem::perms::mask);
  }
}

TEST_F(ServerHostTest, ATraceFileThatCannotBeMadeStopsTheStartWithItsCauseInTheEventLog) {
  // The temporary tables' folder is a file, so the trace file cannot be
  // made in it.
  WriteIni("[Server]\nServer Address=127.0.0.1\nTemporary Tables Folder=blocked\n");
  // Set by hand, because the INI above names another temporary folder than WriteLoopbackIni would.
  AnyPort = true;
  std::ofstream(Folder() / "blocked") << "a file";
  // Initialize still succeeds with this folder; the failure comes only when Start opens the trace.
  TServer& Server = InitializedHost();
  Server.Start();
  EXPECT_FALSE(Server.GetStarted());
  const std::vector<std::string> Events = Sink->Events();
  ASSERT_FALSE(Events.empty());
  EXPECT_EQ("error: ", Events.back().substr(0, 7));
  for (const std::string& Event : Events) EXPECT_EQ(std::string::npos, Event.find("is started."));
}

class ServerHostSessionTest : public ServerHostTest {
 protected:
  struct TSeen {
    TORVServerSessionEventType Type;
    // Kept only to compare addresses. The record itself is reused by later events and sessions, so
    // its content is read from Info.
    TServerSession* Record;
    TORVServerSession Info;
  };

  // Starts the host with a handler that posts a copy of each event to the
  // main queue, as the program block does.
  TServer& StartHost(bool Interactive) {
    WriteLoopbackIni();
    TServer& Server = InitializedHost();
    // Has to be set before Start: it decides whether session events are raised at all.
    Server.SetInteractive(Interactive);
    Server.SetOnEvent([this](TServer*, TORVServerSessionEventType Type, TServerSession* Record) {
      ++Raised;
      // Info is copied here, while the event is being handled. When the queue runs the message,
      // the record may already show a later state of the session.
      Queue.Post([this, Type, Record, Info = Record->GetInfo()] {
        if (Info.ProcessName == u"WireTest:1") Seen.push_back({Type, Record, Info});
        // The record goes back to the pool from the queue, after the messages posted earlier for
        // the same session, so no pending message still refers to it when another session takes
        // it.
        if (Type == seClose) Host->PutSession(Record);
      });
    });
    Server.Start();
    return Server;
  }
  // One client's life: connect, log in, log out; then the main queue runs
  // until its close arrives.
  bool ClientLife() {
    const size_t Before = Seen.size();
    if (!ClientLogsInAndOut()) return false;
    // One life posts six messages, from open to close. The close message also returns the record,
    // so when the wait ends the record is ready for the next client. Seen is changed only here, on
    // the test's thread.
    return test::WaitUntil([&] {
      int32_t Code = 0;
      Queue.ProcessPending(Code);
      return Seen.size() >= Before + 6;
    });
  }

  // The host's handler posts to this queue. TearDown resets the host before the fixture's members
  // are destroyed, so the queue outlives its last poster.
  TServerMainQueue Queue;
  std::vector<TSeen> Seen;
  // Counts events as they are raised, before the queue or the filter on the process name. It is
  // atomic because the handler need not run on the test's thread.
  std::atomic<int32_t> Raised{0};
};

TEST_F(ServerHostSessionTest, ASessionsEventsShareOneRecordWhichTheNextSessionReuses) {
  TServer& Server = StartHost(true);
  ASSERT_TRUE(Server.GetStarted());
  ASSERT_TRUE(ClientLife());
  ASSERT_TRUE(ClientLife());
  ASSERT_EQ(12u, Seen.size());
  const TORVServerSessionEventType Types[] = {seOpen, seConnect, seLogin, seLogout, seDisconnect, seClose};
  for (size_t I = 0; I < Seen.size(); ++I) {
    SCOPED_TRACE(I);
    EXPECT_EQ(Types[I % 6], Seen[I].Type);
    EXPECT_EQ(Seen[0].Record, Seen[I].Record);
    // I - I % 6 is the index of the session's open event: for 8 it is 6. IDs are compared within
    // one session only, while the record's address must be the same for both.
    EXPECT_EQ(Seen[I - I % 6].Info.ID, Seen[I].Info.ID);
  }
  // The copies keep what each event saw.
  EXPECT_EQ(u"", Seen[1].Info.UserName);
  EXPECT_EQ(test::ServerAdminName, Seen[2].Info.UserName);
  EXPECT_TRUE(Seen[1].Info.Connected);
  EXPECT_FALSE(Seen[4].Info.Connected);
  Server.Stop();
}

TEST_F(ServerHostSessionTest, InServiceModeNoSessionRecordIsTaken) {
  TServer& Server = StartHost(false);
  ASSERT_TRUE(Server.GetStarted());
  ASSERT_TRUE(ClientLogsInAndOut());
  Server.Stop();
  // The handler is installed here too, so a count of 0 means that the host raised no event, not
  // that nobody listened.
  EXPECT_EQ(0, Raised.load());
  EXPECT_EQ(0, Server.GetSessionPool().GetCreatedCount());
}

TEST(ServerSessionPool, GivesRecordsBackLastInFirstOutAndMakesNewOnesWhenEmpty) {
  TServerSessionPool Pool(4096);
  EXPECT_EQ(4096, Pool.GetMaxSize());
  TServerSession* A = Pool.Get();
  TServerSession* B = Pool.Get();
  EXPECT_NE(A, B);
  Pool.Put(A);
  Pool.Put(B);
  // B was put back last and so comes out first. These two calls reuse the records, which is why
  // the created count stays at 2 and none is left idle.
  EXPECT_EQ(B, Pool.Get());
  EXPECT_EQ(A, Pool.Get());
  EXPECT_EQ(2, Pool.GetCreatedCount());
  EXPECT_EQ(0, Pool.GetIdleCount());
  // Records still handed out are freed with the pool.
}

TEST(ServerMainQueue, RunsPostedMessagesInOrderUntilAQuitAndKeepsWhatFollowsIt) {
  TServerMainQueue Queue;
  std::vector<int> Ran;
  // Posting from another thread lets messages arrive before Run starts as well as while it waits.
  // Only the thread that runs the queue changes Ran, so the vector needs no lock.
  std::thread Poster([&] {
    for (int I = 0; I < 100; ++I) Queue.Post([&Ran, I] { Ran.push_back(I); });
    Queue.PostQuit(3);
    Queue.Post([&Ran] { Ran.push_back(-1); });
  });
  // Run returns the code given to PostQuit and leaves the message posted after it in the queue.
  EXPECT_EQ(3, Queue.Run());
  // After the join the last message is certain to be in the queue, which the call of
  // ProcessPending below relies on.
  Poster.join();
  ASSERT_EQ(100u, Ran.size());
  for (int I = 0; I < 100; ++I) EXPECT_EQ(I, Ran[I]);
  int32_t Code = 0;
  // False means that no quit was met; the message left over has been run all the same, as the -1
  // at the end shows.
  EXPECT_FALSE(Queue.ProcessPending(Code));
  EXPECT_EQ(-1, Ran.back());
}

}  // namespace
}  // namespace orv
