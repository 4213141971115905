// The threads that run a client's statements bring their own stack: the
// server executable, started under a stack limit far below what a
// statement as deep as the parser admits needs, runs such statements for a
// remote session instead of overflowing (glibc sizes a new thread's stack
// after the limit unless told otherwise).
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "net/orvremotesession.h"
#include "sql/orvparser.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvhostprocess.h"
#include "tests/support/orvpasswordwriter.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {
namespace {

// The stack limit the host runs under, in KiB: the platform's default
// thread stack follows it, and parsing alone needs several times as much
// at the bound.
constexpr int SmallStackKiB = 1024;

std::string Repeated(const std::string& Unit, int32_t Count) {
  std::string Text;
  for (int32_t I = 0; I < Count; ++I) Text += Unit;
  return Text;
}

TEST_F(TempFolderTest, StatementsAtTheNestingBoundRunOnAServerStartedWithASmallStackLimit) {
  for (const char* Name : {"host", "run", "logs", "client"}) std::filesystem::create_directory(Folder() / Name);
  const std::filesystem::path Host = Folder() / "host" / "orvserver";
  std::error_code Error;
  std::filesystem::create_hard_link(ORV_SERVER_PROGRAM, Host, Error);
  if (Error) std::filesystem::copy_file(ORV_SERVER_PROGRAM, Host);
  const uint16_t Port = FreeHostPort();
  std::ofstream(Folder() / "host" / "orvserver.ini", std::ios::binary)
      << "[Server]\nServer Address=127.0.0.1\nServer Port=" << Port << "\nTemporary Tables Folder=tmp\n";
  THostProcess Server("/bin/sh", {"-c", "ulimit -s " + std::to_string(SmallStackKiB) + " && exec '" + Host.string() + "'"},
                      (Folder() / "host").string(),
                      {{"XDG_RUNTIME_DIR", (Folder() / "run").string()},
                       {"ORV_SERVICE_NAME", ""},
                       {"ORV_REGISTRY_FILE", (Folder() / "registry.ini").string()}},
                      (Folder() / "logs" / "host.out").string(), (Folder() / "logs" / "host.err").string());
  ASSERT_TRUE(Server.WaitForError("Server ORVSERVER is started.", HostStartMs)) << Server.ErrorText();

  std::unique_ptr<TORVEngineManager> Client = CreateEngineManager<TORVEngineManager>();
  Client->GetSettings().SetConfigPath(Utf8ToString((Folder() / "client").string() + "/"));
  Client->Open();
  auto* Session = CreateSessionManager<TORVRemoteSessionManager>(Client.get(), false);
  struct TFree {
    TORVRemoteSessionManager* Session;
    ~TFree() { FreeSessionManager(Session); }
  } Free{Session};
  Session->SetPort(Port);
  Session->Open(u"StackTest", u"Stack", u"");
  Session->Login(ServerAdminName, StartupKey);
  CreateCounterDatabase(*Session, Utf8ToString((Folder() / "host").string() + "/"));
  TORVDatabaseManager* Database = Session->OpenDatabase(u"Test", ltShared);

  // Nesting of each kind within a few levels of the bound (the statement's
  // own levels take the rest): every walk of the tree recurses along it.
  const int32_t Levels = MaxParseNestingDepth - 10;
  const std::string Statements[] = {
      "UPDATE C SET n = " + Repeated("(", Levels) + "0" + Repeated(")", Levels),
      "UPDATE C SET n = 0" + Repeated(" + 0", Levels),
      "UPDATE C SET n = 0 WHERE n = 0" + Repeated(" OR n = 0", Levels - 1),
  };
  for (const std::string& Text : Statements) {
    SCOPED_TRACE(Text.substr(0, 40));
    TORVString Message;
    int32_t Affected = -1;
    EXPECT_EQ(RaisedCode([&] { Affected = RunStatement(*Database, Utf8ToString(Text)); }, &Message), 0)
        << StringToUtf8(Message) << "\n"
        << Server.ErrorText();
    EXPECT_EQ(Affected, 1);
  }
  Session->CloseDatabase(Database);
  Session->Logout();
}

}  // namespace
}  // namespace orv::test
