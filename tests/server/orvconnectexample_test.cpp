// The README's connect example run as a newcomer runs it: the server
// executable in a folder of its own on 127.0.0.1 and a free port, and the
// example program against it, twice (the second run finds its database).
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orvutf8.h"
#include "tests/support/orvhostprocess.h"
#include "tests/support/orvpasswordwriter.h"
#include "tests/support/orvtestfolder.h"

namespace orv {
namespace {

class ConnectExampleTest : public test::TempFolderTest {
 protected:
  std::unique_ptr<test::THostProcess> Start(const std::string& Program, const std::vector<std::string>& Args) {
    const std::string Log = (Folder() / ("run" + std::to_string(++FRuns))).string();
    // Never the system's units or stored password.
    const std::map<std::string, std::string> Env{{"ORV_SERVICE_UNIT_FOLDER", (Folder() / "units").string()},
                                                 {"XDG_RUNTIME_DIR", Folder().string()},
                                                 {"ORV_SERVICE_NAME", ""},
                                                 {"ORV_REGISTRY_FILE", (Folder() / "registry.ini").string()}};
    return std::make_unique<test::THostProcess>(Program, Args, Folder().string(), Env, Log + ".out", Log + ".err");
  }

 private:
  int FRuns = 0;
};

TEST_F(ConnectExampleTest, MakesATableInsertsAndReadsARowThroughAServer) {
  const uint16_t Port = test::FreeHostPort();
  std::filesystem::copy_file(ORV_SERVER_PROGRAM, Folder() / "orvserver");
  std::ofstream(Folder() / "orvserver.ini") << "[Server]\nServer Address=127.0.0.1\nServer Port=" << Port
                                            << "\nTemporary Tables Folder=tmp\n";
  std::filesystem::create_directory(Folder() / "tmp");
  auto Server = Start((Folder() / "orvserver").string(), {});
  ASSERT_TRUE(Server->WaitForError("Server ORVSERVER is started.", test::HostStartMs)) << Server->ErrorText();

  const std::string Password = StringToUtf8(test::StartupKey);
  for (int Run = 1; Run <= 2; ++Run) {
    auto Example = Start(ORV_CONNECT_EXAMPLE, {std::to_string(Port), Password, (Folder() / "example").string()});
    EXPECT_EQ(0, Example->Wait(test::HostStartMs)) << "run " << Run << ": " << Example->ErrorText();
    EXPECT_EQ("1 Hello from a remote session\n", Example->OutputText()) << "run " << Run;
  }
  Server->Signal(SIGTERM);
  EXPECT_EQ(0, Server->Wait(test::HostStartMs)) << Server->ErrorText();
}

}  // namespace
}  // namespace orv
