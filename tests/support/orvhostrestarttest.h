// The server executable as a child process (posix_spawn) in a folder of
// its own, on 127.0.0.1 and a free port, stopped and started again on the
// same files, with a client engine whose remote sessions reach it: what
// the tests of a server that restarts share. The folder holds the host
// (a link to Program, or a copy) with its INI file in "host", the
// host's lock folder in "run", each start's output in "logs" and the
// client's configuration in "client".
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/support/orvhostprocess.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {

class HostRestartTest : public TempFolderTest {
 protected:
  explicit HostRestartTest(std::string Program) : FProgram(std::move(Program)) {}

  void SetUp() override {
    TempFolderTest::SetUp();
    for (const char* Name : {"host", "run", "logs", "client"}) std::filesystem::create_directory(Folder() / Name);
    const std::filesystem::path Host = Folder() / "host" / "orvserver";
    std::error_code Error;
    std::filesystem::create_hard_link(FProgram, Host, Error);
    if (Error) std::filesystem::copy_file(FProgram, Host);
    FHost = Host.string();
    FPort = FreeHostPort();
    std::ofstream Ini(Folder() / "host" / "orvserver.ini", std::ios::binary);
    Ini << "[Server]\nServer Address=127.0.0.1\nServer Port=" << FPort << "\nTemporary Tables Folder=tmp\n";
    Client = CreateEngineManager<TORVEngineManager>();
    Client->GetSettings().SetConfigPath(Utf8ToString((Folder() / "client").string() + "/"));
    Client->Open();
  }
  void TearDown() override {
    Client.reset();
    FServer.reset();
    TempFolderTest::TearDown();
  }

  // Starts the host on the folder's files and waits until it serves.
  void StartServer() {
    const std::string Log = (Folder() / "logs" / std::to_string(++FRuns)).string();
    FServer = std::make_unique<THostProcess>(
        FHost, std::vector<std::string>{}, (Folder() / "host").string(),
        std::map<std::string, std::string>{{"XDG_RUNTIME_DIR", (Folder() / "run").string()},
                                           {"ORV_SERVICE_NAME", ""},
                                           {"ORV_REGISTRY_FILE", (Folder() / "registry.ini").string()}},
        Log + ".out", Log + ".err");
    ASSERT_TRUE(FServer->WaitForError("Server ORVSERVER is started.", HostStartMs)) << FServer->ErrorText();
  }
  // Stops the host with Signal and waits until it ended.
  void StopServer(int Signal) {
    FServer->Signal(Signal);
    EXPECT_NE(FServer->Wait(HostStartMs), -1);
    FServer.reset();
  }
  uint16_t Port() const { return FPort; }

  std::unique_ptr<TORVEngineManager> Client;

 private:
  std::string FProgram;
  std::string FHost;
  uint16_t FPort = 0;
  int FRuns = 0;
  std::unique_ptr<THostProcess> FServer;
};

}  // namespace orv::test
