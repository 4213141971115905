// The fixture of the engine component's tests: the process-wide engine
// freed before and after each test, so that each starts from the defaults
// with a fresh "Default" session.
#pragma once

#include <functional>
#include <string>

#include "base/orvutf8.h"
#include "net/orvserverenginemgr.h"
#include "net/orvsocket.h"
#include "server/orvengine.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {

class EngineTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    FreeEngine();
  }
  void TearDown() override {
    FreeEngine();
    TempFolderTest::TearDown();
  }

  // Starts the process-wide engine as a server in the test's folder, on
  // 127.0.0.1 and a free port.
  TORVServerEngineManager& StartServerEngine() {
    TORVEngine& E = Engine();
    E.SetEngineType(etServer);
    E.SetConfigPath(FolderName());
    E.SetServerAddress(u"127.0.0.1");
    E.SetServerPort(0);
    E.SetActive(true);
    return *E.GetInstance().GetServerHandle();
  }
  static uint16_t ListeningPort(TORVServerEngineManager& Server) {
    return static_cast<uint16_t>(Server.GetServerSocket().GetSocketWrapper()->GetLocalPort());
  }

  // The text of the component-layer error Call raises, else "no error".
  static std::string DatabaseErrorOf(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EORVBaseException& E) {
      return StringToUtf8(E.Message());
    }
    return "no error";
  }
};

}  // namespace orv::test
