// The server executable as a user runs it: child processes in folders of
// their own, each with its INI file, lock folder and a free port on
// 127.0.0.1; and scripts/serve.sh in a fresh working folder.
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "core/orvdbmgr.h"
#include "core/orvsessionmgr.h"
#include "net/orvremotesession.h"
#include "net/orvsocket.h"
#include "platform/orvplatformservice.h"
#include "storage/orvenginemgr.h"
#include "tests/support/orvhostprocess.h"
#include "tests/support/orvpasswordwriter.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestserver.h"
#include "tests/support/orvwireclient.h"
#include "tests/support/orvwiresql.h"

namespace orv {
namespace {

using test::HostStartMs;

class ServerProgramTest : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directory(Folder() / "run");
    std::filesystem::create_directory(Folder() / "logs");
  }

  // The host under Name in Folder: a link where the file system allows
  // one (the host finds its INI beside the path it was started by), else
  // a copy.
  std::string PlaceHost(const std::filesystem::path& Folder, const std::string& Name = "orvserver") {
    const std::filesystem::path Target = Folder / Name;
    std::error_code Error;
    std::filesystem::create_hard_link(ORV_SERVER_PROGRAM, Target, Error);
    if (Error) std::filesystem::copy_file(ORV_SERVER_PROGRAM, Target);
    return Target.string();
  }
  void WriteIni(const std::string& Text, const std::string& Name = "orvserver.ini") {
    std::ofstream Out(Folder() / Name, std::ios::binary);
    Out << Text;
  }
  static std::string LoopbackSection(const std::string& Section, uint16_t Port) {
    return "[" + Section + "]\nServer Address=127.0.0.1\nServer Port=" + std::to_string(Port) +
           "\nTemporary Tables Folder=tmp\n";
  }
  static uint16_t FreePort() { return test::FreeHostPort(); }
  std::unique_ptr<test::THostProcess> Run(const std::string& Program, const std::vector<std::string>& Args,
                                          std::map<std::string, std::string> Env = {},
                                          const std::filesystem::path& WorkDir = {}, bool PipeInput = false) {
    const std::string Log = (Folder() / "logs" / std::to_string(++FRuns)).string();
    // Never the system's units.
    Env.emplace("ORV_SERVICE_UNIT_FOLDER", (Folder() / "units").string());
    Env.emplace("XDG_RUNTIME_DIR", (Folder() / "run").string());
    Env.emplace("ORV_SERVICE_NAME", "");
    // No password stored: every start gives the Administrator the start-up
    // key, whatever the machine's store holds.
    Env.emplace("ORV_REGISTRY_FILE", (Folder() / "registry.ini").string());
    // Neither the machine's service manager nor its system log, whether or
    // not it has them: no systemctl is run, and a service's events go to
    // standard error.
    Env.emplace("ORV_SYSTEMD_RUN_FOLDER", (Folder() / "no-systemd").string());
    Env.emplace("ORV_SYSLOG_SOCKET", (Folder() / "no-log").string());
    return std::make_unique<test::THostProcess>(Program, Args, WorkDir.empty() ? Folder().string() : WorkDir.string(),
                                                Env, Log + ".out", Log + ".err", PipeInput);
  }
  static std::vector<std::string> LinesOf(const std::string& Text) {
    std::vector<std::string> Lines;
    std::istringstream In(Text);
    std::string Line;
    while (std::getline(In, Line)) Lines.push_back(Line);
    return Lines;
  }

 private:
  int FRuns = 0;
};

// The local addresses of the IPv4 and IPv6 sockets listening on Port, as
// the kernel lists them (hexadecimal, as in /proc/net/tcp).
std::vector<std::string> ListeningAddresses(uint16_t Port) {
  std::vector<std::string> Found;
  char PortHex[8];
  std::snprintf(PortHex, sizeof(PortHex), "%04X", Port);
  for (const char* Table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream In(Table);
    std::string Line;
    std::getline(In, Line);
    while (std::getline(In, Line)) {
      std::istringstream Fields(Line);
      std::string Slot, Local, Remote, State;
      Fields >> Slot >> Local >> Remote >> State;
      const size_t Colon = Local.find(':');
      if (State == "0A" && Colon != std::string::npos && Local.substr(Colon + 1) == PortHex)
        Found.push_back(Local.substr(0, Colon));
    }
  }
  return Found;
}

// "YYYY-MM-DD HH:MM:SS NAME[pid]: text": an event on standard error.
bool IsStampedEvent(const std::string& Line, const std::string& Name) {
  if (Line.size() < 20) return false;
  for (size_t I : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u, 11u, 12u, 14u, 15u, 17u, 18u})
    if (Line[I] < '0' || Line[I] > '9') return false;
  if (Line.compare(19, 1 + Name.size() + 1, " " + Name + "[") != 0) return false;
  return Line.find("]: ", 20) != std::string::npos;
}

// A connection to 127.0.0.1:Port from Source, another loopback address,
// as the client end of a wire client.
std::unique_ptr<TORVSocketWrapper> ConnectFrom(const char* Source, uint16_t Port) {
  const int Socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (Socket < 0) return nullptr;
  sockaddr_in Local{};
  Local.sin_family = AF_INET;
  ::inet_pton(AF_INET, Source, &Local.sin_addr);
  sockaddr_in Remote{};
  Remote.sin_family = AF_INET;
  Remote.sin_port = htons(Port);
  Remote.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(Socket, reinterpret_cast<sockaddr*>(&Local), sizeof(Local)) != 0 ||
      ::connect(Socket, reinterpret_cast<sockaddr*>(&Remote), sizeof(Remote)) != 0) {
    ::close(Socket);
    return nullptr;
  }
  return std::make_unique<TORVSocketWrapper>(Socket);
}

TEST_F(ServerProgramTest, ASecondHostOfOneNameIsRefusedWhileAnotherNameRunsBesideIt) {
  const std::string Host = PlaceHost(Folder());
  std::filesystem::create_directory(Folder() / "sales");
  WriteIni(LoopbackSection("Server", FreePort()) + LoopbackSection("Server_SALES", FreePort()) +
           "Configuration Folder=sales\n");
  auto First = Run(Host, {});
  ASSERT_TRUE(First->WaitForError("Server ORVSERVER is started.", HostStartMs)) << First->ErrorText();

  auto Second = Run(Host, {});
  EXPECT_NE(0, Second->Wait(HostStartMs));
  const std::vector<std::string> Refusal = LinesOf(Second->ErrorText());
  ASSERT_EQ(1u, Refusal.size()) << Second->ErrorText();
  EXPECT_EQ("Server ORVSERVER is already running.", Refusal[0]);

  auto Sales = Run(Host, {"/name=SALES"});
  ASSERT_TRUE(Sales->WaitForError("Server SALES is started.", HostStartMs)) << Sales->ErrorText();
  // The lock is beside the configuration, and the name's letter case or
  // another runtime folder (a service's, a login shell's) finds it too.
  EXPECT_TRUE(std::filesystem::exists(Folder() / "sales" / "orvserver.SALES.lock"));
  EXPECT_TRUE(std::filesystem::is_empty(Folder() / "run"));
  std::filesystem::create_directory(Folder() / "other-run");
  auto SalesAgain = Run(Host, {"/name=sales"}, {{"XDG_RUNTIME_DIR", (Folder() / "other-run").string()}});
  EXPECT_NE(0, SalesAgain->Wait(HostStartMs));
  EXPECT_EQ("Server sales is already running.\n", SalesAgain->ErrorText());

  First->Signal(SIGTERM);
  Sales->Signal(SIGTERM);
  EXPECT_EQ(0, First->Wait(HostStartMs)) << First->ErrorText();
  EXPECT_EQ(0, Sales->Wait(HostStartMs)) << Sales->ErrorText();
  // Once the first has ended, its name is free again.
  auto Again = Run(Host, {});
  ASSERT_TRUE(Again->WaitForError("Server ORVSERVER is started.", HostStartMs)) << Again->ErrorText();
  Again->Signal(SIGINT);
  EXPECT_EQ(0, Again->Wait(HostStartMs)) << Again->ErrorText();
}

// A session waits for another's table lock with the default wait (90 s)
// when the signal comes: the host still stops in an orderly way, in well
// under a second where the machine is not loaded. The bound here leaves
// room for a loaded sanitized run and still fails a stop that waits for
// the lock.
TEST_F(ServerProgramTest, EveryQuitSignalStopsTheHostSoonWhileASessionWaitsForALock) {
  constexpr int StopMs = 15000;
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  WriteIni(LoopbackSection("Server", Port));
  std::filesystem::create_directory(Folder() / "data");
  auto Process = Run(Host, {});
  ASSERT_TRUE(Process->WaitForError("Server ORVSERVER is started.", HostStartMs)) << Process->ErrorText();
  {
    test::TWireClient Setup(Port);
    ASSERT_EQ(0, Setup.Connect().Code);
    ASSERT_EQ(0, Setup.Login(test::ServerAdminName, test::StartupKey).Code);
    const int32_t Configuration = test::OpenWireDatabase(Setup, u"Configuration");
    ASSERT_EQ(0, test::ExecuteWireSql(Setup, Configuration,
                                      u"CREATE DATABASE \"Data\" PATH '" + Utf8ToString((Folder() / "data").string()) + u"'")
                     .Code);
    const int32_t Data = test::OpenWireDatabase(Setup, u"Data");
    ASSERT_EQ(0, test::ExecuteWireSql(Setup, Data, u"CREATE TABLE t (id INTEGER)").Code);
    Setup.Logout();
    // Its session is gone before the others come.
    ASSERT_TRUE(Setup.WaitClosed());
  }
  struct TCase {
    int Signal;
    const char* Name;
  };
  const TCase Cases[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    if (!Process) {
      Process = Run(Host, {});
      ASSERT_TRUE(Process->WaitForError("Server ORVSERVER is started.", HostStartMs)) << Process->ErrorText();
    }
    test::TWireClient Holder(Port);
    test::TWireClient Waiter(Port);
    int32_t Databases[2] = {0, 0};
    test::TWireClient* Clients[2] = {&Holder, &Waiter};
    for (int Index = 0; Index < 2; ++Index) {
      ASSERT_EQ(0, Clients[Index]->Connect().Code);
      ASSERT_EQ(0, Clients[Index]->Login(test::ServerAdminName, test::StartupKey).Code);
      Databases[Index] = test::OpenWireDatabase(*Clients[Index], u"Data");
      ASSERT_NE(0, Databases[Index]);
    }
    const auto StartOn = [](int32_t Database) {
      return test::TWireBody().Int32(Database).Int32(1).String(u"t").Int32(-1).Bytes();
    };
    ASSERT_EQ(0, Holder.Request(fcStartTransaction, StartOn(Databases[0])).Code);
    Waiter.Send(fcStartTransaction, StartOn(Databases[1]));
    // Nothing shows the wait from outside: it is surely under way after a
    // while, and the stop's bound holds whenever it began.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto Signalled = std::chrono::steady_clock::now();
    Process->Signal(Case.Signal);
    EXPECT_EQ(0, Process->Wait(StopMs)) << Process->ErrorText();
    RecordProperty(std::string(Case.Name) + "_stop_ms",
                   static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now() - Signalled)
                                        .count()));
    Process.reset();
  }
}

TEST_F(ServerProgramTest, AFailedFirstStartShowsItsCauseAndTheStoppedTasksUntilSigint) {
  test::TWireListener Taken;
  const std::string Host = PlaceHost(Folder());
  WriteIni(LoopbackSection("Server", Taken.Port()));
  auto Process = Run(Host, {}, {}, {}, true);
  // The stop that the failed start runs shows the links before the start
  // shows its cause.
  ASSERT_TRUE(Process->WaitForOutput("Status: Error starting server: ", HostStartMs)) << Process->OutputText();
  const std::string Out = Process->OutputText();
  EXPECT_NE(std::string::npos, Out.find("Links: Start Server | - | Edit Server Options")) << Out;
  EXPECT_NE(std::string::npos, Out.find("Hint: Stopped on address 127.0.0.1 and port " + std::to_string(Taken.Port())))
      << Out;
  EXPECT_NE(std::string::npos, Out.find("Status: Error starting server: ")) << Out;
  const std::string Errors = Process->ErrorText();
  EXPECT_EQ(std::string::npos, Errors.find("is started.")) << Errors;
  const std::vector<std::string> Lines = LinesOf(Errors);
  ASSERT_GE(Lines.size(), 2u) << Errors;
  EXPECT_EQ("Server ORVSERVER is stopped.", Lines[0]);
  EXPECT_TRUE(Process->Running());
  Process->Signal(SIGINT);
  EXPECT_EQ(0, Process->Wait(HostStartMs)) << Process->ErrorText();
}

TEST_F(ServerProgramTest, StartUpFailuresExitNonZeroWithTheirMessage) {
  const std::string Host = PlaceHost(Folder());
  std::filesystem::create_directory(Folder() / "orvserver.ini");
  auto Unreadable = Run(Host, {});
  EXPECT_NE(0, Unreadable->Wait(HostStartMs));
  EXPECT_EQ(0u, Unreadable->ErrorText().find("Error reading the Orvenmark Database Engine configuration information:"))
      << Unreadable->ErrorText();
}

// The console as a user at a terminal drives it: commands on standard
// input, the window's changes on standard output.
TEST_F(ServerProgramTest, TheConsoleShowsTheWindowAsksBeforeStoppingAndRunsOnAfterItsInputEnds) {
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  WriteIni(LoopbackSection("Server", Port));
  auto Process = Run(Host, {}, {}, {}, true);
  ASSERT_TRUE(Process->WaitForOutput("Links: Stop Server", HostStartMs)) << Process->OutputText();
  Process->WriteInput("show\n");
  ASSERT_TRUE(Process->WaitForOutput("Character Set: Unicode", HostStartMs, 2)) << Process->OutputText();
  EXPECT_NE(std::string::npos, Process->OutputText().find("Tasks\n  Stop Server\nServer Details\n"))
      << Process->OutputText();
  const auto ErrorLines = [&Process] {
    size_t Count = 0;
    for (const std::string& Line : LinesOf(Process->OutputText())) Count += Line.rfind("Error: ", 0) == 0 ? 1 : 0;
    return Count;
  };

  // A selected session that goes: its links go with it, and removing it
  // is refused once.
  {
    test::TWireClient Leaving(Port);
    ASSERT_EQ(0, Leaving.Connect().Code);
    ASSERT_EQ(0, Leaving.Login(test::ServerAdminName, test::HostAdminPassword).Code);
    const std::string Id = std::to_string(Leaving.Handle());
    ASSERT_TRUE(Process->WaitForOutput("Session: Administrator:" + Id, HostStartMs)) << Process->OutputText();
    Process->WriteInput("select " + Id + "\n");
    ASSERT_TRUE(Process->WaitForOutput("Links: Stop Server | - | Disconnect Session | Remove Session", HostStartMs))
        << Process->OutputText();
    Leaving.Logout();
    ASSERT_TRUE(Process->WaitForOutput("Session closed: None:" + Id, HostStartMs)) << Process->OutputText();
  }
  Process->WriteInput("remove\n");
  ASSERT_TRUE(Process->WaitForOutput("Error: ", HostStartMs)) << Process->OutputText();
  EXPECT_EQ(1u, ErrorLines());

  // A client as applications have it: a remote session.
  std::filesystem::create_directory(Folder() / "client");
  auto ClientEngine = CreateEngineManager<TORVEngineManager>();
  ClientEngine->GetSettings().SetConfigPath(Utf8ToString((Folder() / "client").string()));
  ClientEngine->Open();
  auto* Client = CreateSessionManager<TORVRemoteSessionManager>(ClientEngine.get(), false);
  struct TFree {
    TORVRemoteSessionManager*& Session;
    ~TFree() { FreeSessionManager(Session); }
  } FreeClient{Client};
  Client->SetPort(Port);
  Client->Open(u"ConsoleTest:1", u"ConsoleSession", u"A console test session");
  Client->Login(test::ServerAdminName, test::HostAdminPassword);
  ASSERT_TRUE(Process->WaitForOutput("Connected: 1", HostStartMs, 2)) << Process->OutputText();
  const std::string Question = "Are you sure you want to stop the Orvenmark ? (y/n)";
  Process->WriteInput("stop\n");
  ASSERT_TRUE(Process->WaitForOutput(Question, HostStartMs)) << Process->OutputText();
  Process->WriteInput("n\n");
  Process->WriteInput("sessions\n");
  ASSERT_TRUE(Process->WaitForOutput("Session | Address", HostStartMs)) << Process->OutputText();
  TORVDatabaseManager* Configuration = Client->OpenDatabase(u"Configuration", ltShared);
  ASSERT_NE(nullptr, Configuration);
  Client->CloseDatabase(Configuration);
  // The answer may come in the same write as the command.
  Process->WriteInput("stop\ny\n");
  ASSERT_TRUE(Process->WaitForOutput("Links: Start Server | - | Edit Server Options", HostStartMs))
      << Process->OutputText();
  try {
    Configuration = Client->OpenDatabase(u"Configuration", ltShared);
    ADD_FAILURE() << "the request of a stopped server's client succeeded";
  } catch (const EORVException& E) {
    EXPECT_TRUE(E.ErrorCode() == 1100 || E.ErrorCode() == 1101) << E.what();
  }

  // The options dialog while stopped: a refused port keeps it open, then
  // OK writes the INI; the server starts again on the new port.
  const uint16_t NewPort = FreePort();
  Process->WriteInput("options\nset PortEdit 0\nok\n");
  ASSERT_TRUE(Process->WaitForOutput(
      "Error: Connections: PortEdit: You must provide a valid port value between 1 and 65535", HostStartMs))
      << Process->OutputText();
  EXPECT_NE(std::string::npos, Process->OutputText().find("ServerEncryptionPasswordEdit (Encryption Password): ***"));
  Process->WriteInput("set PortEdit " + std::to_string(NewPort) + "\nok\nstart\n");
  ASSERT_TRUE(Process->WaitForOutput("Hint: Running on address 127.0.0.1 and port " + std::to_string(NewPort), HostStartMs))
      << Process->OutputText();
  EXPECT_NE(std::string::npos, test::THostProcess::ReadFile((Folder() / "orvserver.ini").string())
                                   .find("Server Port=" + std::to_string(NewPort) + "\n"));
  EXPECT_EQ(2u, ErrorLines());

  Process->CloseInput();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Process->Running());
  Process->Signal(SIGINT);
  EXPECT_EQ(0, Process->Wait(HostStartMs)) << Process->ErrorText();
  EXPECT_EQ(2u, ErrorLines()) << Process->OutputText();
}

TEST_F(ServerProgramTest, InstallWritesTheUnitThatRunsTheHostAsAQuietServiceAndUninstallRemovesIt) {
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  std::filesystem::create_directory(Folder() / "sales");
  WriteIni(LoopbackSection("Server_SALES", Port) + "Configuration Folder=sales\n");
  // No unit folder yet: the install fails with its message.
  auto Failed = Run(Host, {"/name=SALES", "/INSTALL"});
  EXPECT_NE(0, Failed->Wait(HostStartMs));
  EXPECT_EQ("Error installing service SALES: error updating registry\n", Failed->ErrorText());

  std::filesystem::create_directory(Folder() / "units");
  auto Install = Run(Host, {"/name=SALES", "/INSTALL"});
  EXPECT_EQ(0, Install->Wait(HostStartMs)) << Install->ErrorText();
  EXPECT_EQ(std::string::npos, Install->ErrorText().find("is started.")) << Install->ErrorText();
  const std::string Unit = test::THostProcess::ReadFile((Folder() / "units" / "SALES.service").string());
  std::map<std::string, std::string> Keys;
  for (const std::string& Line : LinesOf(Unit))
    if (Line.find('=') != std::string::npos) Keys[Line.substr(0, Line.find('='))] = Line.substr(Line.find('=') + 1);
  EXPECT_EQ("Orvenmark Server", Keys["Description"]) << Unit;
  EXPECT_EQ("\"" + Host + "\" \"/name=SALES\"", Keys["ExecStart"]) << Unit;
  EXPECT_EQ("\"ORV_SERVICE_NAME=SALES\" \"ORV_SERVICE_DISPLAY_NAME=Orvenmark Server\"", Keys["Environment"]) << Unit;
  EXPECT_EQ("multi-user.target", Keys["WantedBy"]) << Unit;
  EXPECT_EQ(0u, Keys.count("ExecReload"));

  // Run as the unit would: nothing read or printed, SIGTERM stops it.
  auto Service = Run(Host, {"/name=SALES"},
                     {{"ORV_SERVICE_NAME", "SALES"}, {"ORV_SERVICE_DISPLAY_NAME", "Orvenmark Server"}}, {}, true);
  Service->WriteInput("show\nclose\n");
  bool Served = false;
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HostStartMs);
  while (!Served && Service->Running() && std::chrono::steady_clock::now() < Deadline) {
    try {
      test::TWireClient Client(Port);
      Served = Client.Connect().Code == 0;
    } catch (const std::exception&) {
      // Not listening yet.
    }
    if (!Served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(Served) << Service->ErrorText();
  Service->Signal(SIGTERM);
  EXPECT_EQ(0, Service->Wait(HostStartMs)) << Service->ErrorText();
  EXPECT_EQ("", Service->OutputText());
  // With no system log, every event is a stamped line on standard error.
  const std::vector<std::string> Events = LinesOf(Service->ErrorText());
  ASSERT_EQ(3u, Events.size()) << Service->ErrorText();
  for (const std::string& Line : Events) EXPECT_TRUE(IsStampedEvent(Line, "SALES")) << Line;
  EXPECT_NE(std::string::npos, Events[0].find("]: Server SALES is started.")) << Events[0];
  EXPECT_NE(std::string::npos, Events[2].find("]: Server SALES is stopped.")) << Events[2];

  auto Uninstall = Run(Host, {"/name=SALES", "-uninstall"});
  EXPECT_EQ(0, Uninstall->Wait(HostStartMs)) << Uninstall->ErrorText();
  EXPECT_FALSE(std::filesystem::exists(Folder() / "units" / "SALES.service"));
}

TEST_F(ServerProgramTest, WithNoSettingForJobsTheHostRunsAOnceJobCreatedOverTheWire) {
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  WriteIni(LoopbackSection("Server", Port));
  auto Process = Run(Host, {});
  ASSERT_TRUE(Process->WaitForError("Server ORVSERVER is started.", HostStartMs)) << Process->ErrorText();

  test::TWireClient Client(Port);
  ASSERT_EQ(0, Client.Connect().Code);
  ASSERT_EQ(0, Client.Login(test::ServerAdminName, test::StartupKey).Code);
  const int32_t Configuration = test::OpenWireDatabase(Client, u"Configuration");
  ASSERT_NE(0, Configuration);
  const test::TWireReply Created = test::ExecuteWireSql(
      Client, Configuration,
      u"CREATE JOB \"j\" RUN AS \"Administrator\" FROM DATE '2000-01-01' TO DATE '2999-12-31' "
      u"ONCE BETWEEN TIME '00:00' AND TIME '23:59:59' BEGIN END DESCRIPTION 'nightly'");
  ASSERT_EQ(0, Created.Code) << StringToUtf8(Created.Message());

  // The monitor looks once a second by the host's own clock.
  const auto Ran = [&] {
    return test::SelectWireRows(Client, Configuration,
                                u"SELECT Category, \"User\", SessionName FROM LogEvents WHERE \"Function\" = 'Execute Job'");
  };
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(HostStartMs);
  std::vector<std::string> Runs = Ran();
  while (Runs.empty() && std::chrono::steady_clock::now() < Deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Runs = Ran();
  }
  const std::vector<std::string> Once{"Information|Administrator|j"};
  ASSERT_EQ(Once, Runs) << Process->ErrorText();
  EXPECT_EQ(std::vector<std::string>{"FALSE"},
            test::SelectWireRows(Client, Configuration, u"SELECT LastRun IS NULL FROM Jobs WHERE Name = 'j'"));
  // Two more checks of the monitor leave the one run.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(Once, Ran());

  Client.Logout();
  Process->Signal(SIGTERM);
  EXPECT_EQ(0, Process->Wait(HostStartMs)) << Process->ErrorText();
}

// The first start, with nothing stored, gives the start-up key; the next
// one sets the password stored meanwhile.
TEST_F(ServerProgramTest, TheHostSetsTheAdministratorPasswordStoredInTheFileTheEnvironmentNames) {
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  WriteIni(LoopbackSection("Server", Port));
  for (const TORVString& Password : {TORVString(test::StartupKey), TORVString(u"from the store")}) {
    SCOPED_TRACE(StringToUtf8(Password));
    if (Password != test::StartupKey) {
      TORVRegistryStore(Utf8ToString((Folder() / "registry.ini").string()))
          .WriteString(u"\\SOFTWARE\\PELK\\PelkHost", u"Password", test::StoredPassword(Password));
    }
    auto Process = Run(Host, {});
    ASSERT_TRUE(Process->WaitForError("Server ORVSERVER is started.", HostStartMs)) << Process->ErrorText();
    test::TWireClient Client(Port);
    ASSERT_EQ(0, Client.Connect().Code);
    EXPECT_EQ(0, Client.Login(test::ServerAdminName, Password).Code) << Process->ErrorText();
    Client.Logout();
    Process->Signal(SIGTERM);
    EXPECT_EQ(0, Process->Wait(HostStartMs)) << Process->ErrorText();
    // Only the start-up key is a well-known password.
    EXPECT_EQ(Password == test::StartupKey
                  ? "Server ORVSERVER is started.\nServer ORVSERVER is accepting local clients only until the "
                    "Administrator password is changed.\nServer ORVSERVER is stopped.\n"
                  : "Server ORVSERVER is started.\nServer ORVSERVER is stopped.\n",
              Process->ErrorText());
  }
}

// The set-up's failure is the window's error box: an "Error: " line on the
// console, and the server keeps running.
TEST_F(ServerProgramTest, ACorruptStoredPasswordShowsTheSetupErrorOnTheConsole) {
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  WriteIni(LoopbackSection("Server", Port));
  TORVRegistryStore(Utf8ToString((Folder() / "registry.ini").string()))
      .WriteString(u"\\SOFTWARE\\PELK\\PelkHost", u"Password", u"not a stored password");
  auto Process = Run(Host, {}, {}, {}, true);
  ASSERT_TRUE(Process->WaitForOutput("Error: Error Setup Database: ", HostStartMs)) << Process->OutputText();
  ASSERT_TRUE(Process->WaitForOutput("Links: Stop Server", HostStartMs)) << Process->OutputText();
  test::TWireClient Client(Port);
  ASSERT_EQ(0, Client.Connect().Code);
  // No login was attempted: the Administrator keeps the initial password.
  EXPECT_EQ(0, Client.Login(test::ServerAdminName, u"PlumeHaven").Code) << Process->ErrorText();
  Client.Logout();
  Process->Signal(SIGINT);
  EXPECT_EQ(0, Process->Wait(HostStartMs)) << Process->ErrorText();
}

// While the Administrator's password is one anybody can look up, only this
// machine's clients are admitted, whatever the address lists say; once it
// is changed, others are admitted as the lists say.
TEST_F(ServerProgramTest, OnlyLocalClientsAreAdmittedUntilTheAdministratorPasswordIsChanged) {
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  WriteIni(LoopbackSection("Server", Port) + "Server Authorized Addresses=*<#CR#><#LF#>\n");
  auto Process = Run(Host, {});
  ASSERT_TRUE(Process->WaitForError("Server ORVSERVER is accepting local clients only until the Administrator "
                                    "password is changed.",
                                    HostStartMs))
      << Process->ErrorText();
  const auto FromElsewhere = [Port] {
    auto Client = std::make_unique<test::TWireClient>(Port);
    auto Socket = ConnectFrom("127.0.0.2", Port);
    if (Socket == nullptr) return std::unique_ptr<test::TWireClient>();
    Client->End().Attach(std::move(Socket));
    return Client;
  };
  {
    auto Refused = FromElsewhere();
    ASSERT_NE(nullptr, Refused);
    EXPECT_EQ(ORV_ADDRESS_BLOCKED_ERROR.Code, Refused->Connect().Code);
  }
  ASSERT_TRUE(Process->WaitForError("Refused the client at 127.0.0.2: server ORVSERVER is accepting local clients "
                                    "only until the Administrator password is changed.",
                                    HostStartMs))
      << Process->ErrorText();
  {
    test::TWireClient Local(Port);
    ASSERT_EQ(0, Local.Connect().Code);
    ASSERT_EQ(0, Local.Login(test::ServerAdminName, test::StartupKey).Code);
    const int32_t Configuration = test::OpenWireDatabase(Local, u"Configuration");
    ASSERT_NE(0, Configuration);
    const test::TWireReply Changed =
        test::ExecuteWireSql(Local, Configuration, u"ALTER USER \"Administrator\" PASSWORD 'Not-Known-1'");
    ASSERT_EQ(0, Changed.Code) << StringToUtf8(Changed.Message());
    Local.Logout();
  }
  auto Admitted = FromElsewhere();
  ASSERT_NE(nullptr, Admitted);
  ASSERT_EQ(0, Admitted->Connect().Code) << Process->ErrorText();
  EXPECT_EQ(0, Admitted->Login(test::ServerAdminName, u"Not-Known-1").Code);
  Admitted->Logout();
  EXPECT_NE(std::string::npos, Process->ErrorText().find("The Administrator password has been changed"));
  Process->Signal(SIGTERM);
  EXPECT_EQ(0, Process->Wait(HostStartMs)) << Process->ErrorText();
}

// A first start with a password stored: a new configuration's
// Administrator has the default password, which the set-up reaches after
// the stored one and the start-up key; a set-up that fails says so on
// standard error, also as a service and with a system log to write to.
TEST_F(ServerProgramTest, TheStoredPasswordIsSetOnAFirstStartAndAFailureToSetItIsOnStandardError) {
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  WriteIni(LoopbackSection("Server", Port));
  TORVRegistryStore Store(Utf8ToString((Folder() / "registry.ini").string()));
  Store.WriteString(u"\\SOFTWARE\\PELK\\PelkHost", u"Password", test::StoredPassword(u"Stored-Pw-1"));
  {
    auto Process = Run(Host, {});
    ASSERT_TRUE(Process->WaitForError("Server ORVSERVER is started.", HostStartMs)) << Process->ErrorText();
    test::TWireClient Client(Port);
    ASSERT_EQ(0, Client.Connect().Code);
    EXPECT_EQ(0, Client.Login(test::ServerAdminName, u"Stored-Pw-1").Code) << Process->ErrorText();
    Client.Logout();
    Process->Signal(SIGTERM);
    EXPECT_EQ(0, Process->Wait(HostStartMs)) << Process->ErrorText();
    EXPECT_EQ(std::string::npos, Process->ErrorText().find("Error Setup Database")) << Process->ErrorText();
    EXPECT_EQ(std::string::npos, Process->ErrorText().find("local clients only")) << Process->ErrorText();
  }
  // Another stored password, which none of the three reaches now.
  Store.WriteString(u"\\SOFTWARE\\PELK\\PelkHost", u"Password", test::StoredPassword(u"Stored-Pw-2"));
  // A socket where the system log is looked for: the events go there, not
  // to standard error.
  const std::string LogSocket = (Folder() / "log.sock").string();
  const int Listening = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(Listening, 0);
  sockaddr_un Address{};
  Address.sun_family = AF_UNIX;
  ASSERT_LT(LogSocket.size(), sizeof(Address.sun_path));
  std::memcpy(Address.sun_path, LogSocket.c_str(), LogSocket.size() + 1);
  ASSERT_EQ(0, ::bind(Listening, reinterpret_cast<sockaddr*>(&Address), sizeof(Address)));
  auto Service = Run(Host, {}, {{"ORV_SERVICE_NAME", "ORVSERVER"}, {"ORV_SYSLOG_SOCKET", LogSocket}});
  EXPECT_TRUE(Service->WaitForError("Error Setup Database: ", HostStartMs)) << Service->ErrorText();
  Service->Signal(SIGTERM);
  EXPECT_EQ(0, Service->Wait(HostStartMs)) << Service->ErrorText();
  ::close(Listening);
  const std::vector<std::string> Lines = LinesOf(Service->ErrorText());
  ASSERT_EQ(1u, Lines.size()) << Service->ErrorText();
  EXPECT_EQ(0u, Lines[0].find("Error Setup Database: ")) << Lines[0];
}

TEST_F(ServerProgramTest, APortOrAddressTheServerCannotListenOnEndsTheStartNamingTheKey) {
  const std::string Host = PlaceHost(Folder());
  struct TCase {
    const char* Line;
    const char* Message;
  };
  const TCase Cases[] = {
      {"Server Port=99999", "Server Port=99999 in section [Server] of orvserver.ini: the port must be"},
      {"Server Port=12141x", "Server Port=12141x in section [Server] of orvserver.ini: the port must be"},
      {"Server Address=::1", "Server Address=::1 in section [Server] of orvserver.ini: the server listens on IPv4 "
                             "addresses only"},
      {"Server Address=999.1.1.1", "Server Address=999.1.1.1 in section [Server] of orvserver.ini: neither"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Line);
    WriteIni(std::string("[Server]\n") + Case.Line + "\n");
    auto Process = Run(Host, {});
    EXPECT_NE(0, Process->Wait(HostStartMs));
    const std::string Errors = Process->ErrorText();
    EXPECT_EQ(0u, Errors.find("Error reading the ")) << Errors;
    EXPECT_NE(std::string::npos, Errors.find(Case.Message)) << Errors;
  }
}

// A service that cannot start, with no system log to tell: the cause is
// on standard error, stamped, where the journal keeps it.
TEST_F(ServerProgramTest, AServiceThatCannotStartSaysWhyOnStandardErrorWithoutASystemLog) {
  test::TWireListener Taken;
  const std::string Host = PlaceHost(Folder());
  WriteIni(LoopbackSection("Server", Taken.Port()));
  auto Service = Run(Host, {}, {{"ORV_SERVICE_NAME", "ORVSERVER"}});
  EXPECT_EQ(1, Service->Wait(HostStartMs));
  const std::vector<std::string> Lines = LinesOf(Service->ErrorText());
  ASSERT_EQ(2u, Lines.size()) << Service->ErrorText();
  for (const std::string& Line : Lines) EXPECT_TRUE(IsStampedEvent(Line, "ORVSERVER")) << Line;
  EXPECT_NE(std::string::npos, Lines[0].find("]: Server ORVSERVER is stopped.")) << Lines[0];
  EXPECT_NE(std::string::npos, Lines[1].find("cannot be started")) << Lines[1];
}

// systemctl as a script that records its calls, and fails when told to.
class ServiceInstallTest : public ServerProgramTest {
 protected:
  void SetUp() override {
    ServerProgramTest::SetUp();
    std::filesystem::create_directories(Folder() / "bin");
    std::filesystem::create_directories(Folder() / "units");
    std::filesystem::create_directories(Folder() / "systemd");
    const std::filesystem::path Script = Folder() / "bin" / "systemctl";
    std::ofstream(Script) << "#!/bin/sh\necho \"$*\" >> \"" << (Folder() / "calls").string()
                          << "\"\nif [ -e \"" << (Folder() / "fail").string()
                          << "\" ]; then echo \"Failed to enable unit: denied\"; exit 1; fi\nexit 0\n";
    std::filesystem::permissions(Script, std::filesystem::perms::owner_all);
  }
  std::map<std::string, std::string> Systemd(bool Running) {
    const char* Path = std::getenv("PATH");
    return {{"PATH", (Folder() / "bin").string() + ":" + (Path != nullptr ? Path : "/usr/bin:/bin")},
            {"ORV_SYSTEMD_RUN_FOLDER", (Folder() / (Running ? "systemd" : "none")).string()}};
  }
  std::vector<std::string> Calls() {
    const std::vector<std::string> Lines = LinesOf(test::THostProcess::ReadFile((Folder() / "calls").string()));
    std::filesystem::remove(Folder() / "calls");
    return Lines;
  }
};

TEST_F(ServiceInstallTest, InstallEnablesTheUnitWhereSystemdRunsAndUninstallStopsAndDisablesItFirst) {
  // A "$" in the folder: the manager reads the program's path as it
  // stands.
  std::filesystem::create_directory(Folder() / "a$b");
  const std::string Host = PlaceHost(Folder() / "a$b");
  std::ofstream(Folder() / "a$b" / "orvserver.ini") << "[Server_SALES]\nServer Address=127.0.0.1\n";
  auto Install = Run(Host, {"/name=SALES", "/INSTALL"}, Systemd(true));
  EXPECT_EQ(0, Install->Wait(HostStartMs)) << Install->ErrorText();
  EXPECT_EQ((std::vector<std::string>{"daemon-reload", "enable SALES.service"}), Calls());
  EXPECT_NE(std::string::npos, Install->OutputText().find("SALES.service is installed and enabled"));
  const std::string UnitFile = (Folder() / "units" / "SALES.service").string();
  const std::string Unit = test::THostProcess::ReadFile(UnitFile);
  EXPECT_NE(std::string::npos, Unit.find("ExecStart=\"" + Host + "\" \"/name=SALES\"\n")) << Unit;
  EXPECT_NE(std::string::npos, Unit.find("\nRestart=on-failure\n")) << Unit;
  EXPECT_NE(std::string::npos, Unit.find("\nTimeoutStopSec=15\n")) << Unit;
  if (std::filesystem::exists("/usr/bin/systemd-analyze")) {
    test::THostProcess Verify("/usr/bin/systemd-analyze", {"verify", UnitFile}, Folder().string(), {},
                              (Folder() / "logs" / "verify.out").string(), (Folder() / "logs" / "verify.err").string(),
                              false);
    Verify.Wait(HostStartMs);
    EXPECT_EQ(std::string::npos, Verify.ErrorText().find("SALES.service")) << Verify.ErrorText();
  }

  auto Uninstall = Run(Host, {"/name=SALES", "/UNINSTALL"}, Systemd(true));
  EXPECT_EQ(0, Uninstall->Wait(HostStartMs)) << Uninstall->ErrorText();
  EXPECT_EQ((std::vector<std::string>{"stop SALES.service", "disable SALES.service", "daemon-reload"}), Calls());
  EXPECT_FALSE(std::filesystem::exists(UnitFile));

  // Without systemd: the unit, and what to run where it does.
  auto Elsewhere = Run(Host, {"/name=SALES", "/INSTALL"}, Systemd(false));
  EXPECT_EQ(0, Elsewhere->Wait(HostStartMs)) << Elsewhere->ErrorText();
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(std::filesystem::exists(UnitFile));
  EXPECT_NE(std::string::npos, Elsewhere->OutputText().find("\"systemctl daemon-reload\" and \"systemctl enable "
                                                            "SALES.service\""))
      << Elsewhere->OutputText();

  // A refused enable fails the install with systemctl's words.
  std::ofstream(Folder() / "fail") << "";
  auto Refused = Run(Host, {"/name=SALES", "/INSTALL"}, Systemd(true));
  EXPECT_NE(0, Refused->Wait(HostStartMs));
  EXPECT_EQ("Error installing service SALES: systemctl daemon-reload failed with status 1: Failed to enable unit: "
            "denied\n",
            Refused->ErrorText());
}

// Renaming an installed server leaves its unit naming the old one: the
// operator is told to install it again.
TEST_F(ServerProgramTest, RenamingAnInstalledServerTellsToReinstallItsUnit) {
  const std::string Host = PlaceHost(Folder());
  const uint16_t Port = FreePort();
  WriteIni(LoopbackSection("Server", Port));
  std::filesystem::create_directory(Folder() / "units");
  std::ofstream(Folder() / "units" / "ORVSERVER.service") << "[Service]\n";
  std::filesystem::permissions(Folder() / "orvserver.ini",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto Process = Run(Host, {}, {}, {}, true);
  ASSERT_TRUE(Process->WaitForOutput("Links: Stop Server", HostStartMs)) << Process->OutputText();
  Process->WriteInput("stop\n");
  ASSERT_TRUE(Process->WaitForOutput("Links: Start Server | - | Edit Server Options", HostStartMs))
      << Process->OutputText();
  Process->WriteInput("options\nset NameEdit RENAMED\nok\n");
  ASSERT_TRUE(Process->WaitForOutput("is installed as the service ORVSERVER.service", HostStartMs))
      << Process->OutputText();
  EXPECT_NE(std::string::npos, Process->OutputText().find("reinstall the unit")) << Process->OutputText();
  // The rewrite kept the file private.
  EXPECT_EQ(std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
            std::filesystem::status(Folder() / "orvserver.ini").permissions() & std::filesystem::perms::mask);
  EXPECT_NE(std::string::npos,
            test::THostProcess::ReadFile((Folder() / "orvserver.ini").string()).find("Server Name=RENAMED\n"));
  Process->Signal(SIGINT);
  EXPECT_EQ(0, Process->Wait(HostStartMs)) << Process->ErrorText();
}

// The README command run as a user would: a fresh working folder, the
// test build, a port of the test's own.
class ServeScriptTest : public ServerProgramTest {
 protected:
  void ServeOnce(uint16_t Port, int Signal) {
    auto Serve = Run("/bin/bash", {std::string(ORV_SOURCE_DIR) + "/scripts/serve.sh"},
                     {{"ORV_SERVE_BUILD_DIR", ORV_BUILD_DIR}, {"ORV_SERVE_PORT", std::to_string(Port)}},
                     Folder() / "work");
    ASSERT_TRUE(Serve->WaitForError("Server ORVSERVER is started.", 2 * HostStartMs)) << Serve->ErrorText();
    EXPECT_TRUE(std::filesystem::is_regular_file(Folder() / "work" / "orvdata" / "orvserver.ini"));
    EXPECT_EQ(std::vector<std::string>{"0100007F"}, ListeningAddresses(Port));

    test::TWireClient Client(Port);
    ASSERT_EQ(0, Client.Connect().Code);
    ASSERT_EQ(0, Client.Login(test::ServerAdminName, test::StartupKey).Code);
    EXPECT_EQ(0, Client.Request(fcSetSessionRowLockingParameters,
                                test::TWireBody().Byte(rpOptimistic).Int32(7).Int32(250).Boolean(true).Bytes())
                     .Code);
    const int32_t Configuration = test::OpenWireDatabase(Client, u"Configuration");
    ASSERT_NE(0, Configuration);
    EXPECT_EQ(std::vector<std::string>{"Administrator"},
              test::SelectWireRows(Client, Configuration,
                                   u"SELECT Name FROM Users WHERE Name = 'Administrator'"));
    Client.Logout();
    // A client still logged in when the stop comes.
    test::TWireClient Staying(Port);
    ASSERT_EQ(0, Staying.Connect().Code);
    ASSERT_EQ(0, Staying.Login(test::ServerAdminName, test::StartupKey).Code);

    Serve->Signal(Signal);
    EXPECT_EQ(0, Serve->Wait(10000)) << Serve->ErrorText();
    EXPECT_TRUE(Staying.WaitClosed());
    EXPECT_EQ("Server ORVSERVER is started.\nServer ORVSERVER is accepting local clients only until the "
              "Administrator password is changed.\nServer ORVSERVER is stopped.\n",
              Serve->ErrorText());
  }
};

TEST_F(ServeScriptTest, ServesOnLoopbackAtTheGivenPortAndStopsCleanlyOnEitherSignal) {
  std::filesystem::create_directory(Folder() / "work");
  const uint16_t Port = FreePort();
  ServeOnce(Port, SIGTERM);
  const std::string Ini = test::THostProcess::ReadFile((Folder() / "work" / "orvdata" / "orvserver.ini").string());
  EXPECT_EQ("[Server]\nServer Address=127.0.0.1\nServer Port=" + std::to_string(Port) +
                "\nTemporary Tables Folder=tmp\n",
            Ini);
  EXPECT_TRUE(std::filesystem::is_directory(Folder() / "work" / "orvdata" / "tmp"));
  // The second run keeps the folder's INI and configuration.
  ServeOnce(Port, SIGINT);
  EXPECT_EQ(Ini, test::THostProcess::ReadFile((Folder() / "work" / "orvdata" / "orvserver.ini").string()));
}

}  // namespace
}  // namespace orv
