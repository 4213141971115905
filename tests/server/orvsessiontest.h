// The fixture of the session and database component tests: a fresh
// process-wide engine on the test's folder with the real "Default" session,
// and a helper that logs a session in as the administrator.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/orvutf8.h"
#include "server/orvcomperror.h"
#include "server/orvengine.h"
#include "server/orvsession.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {

class SessionComponentTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    FreeEngine();
    SetSessionComponentFactory(nullptr);
    Engine().SetConfigPath(FolderName());
  }
  void TearDown() override {
    FreeEngine();
    TempFolderTest::TearDown();
  }

  // Named, with the administrator's login; freed with its owner or by the
  // engine.
  static TORVSession* NewSession(const TORVString& Name, TComponent* Owner = nullptr) {
    auto* Session = new TORVSession(Owner);
    Session->SetSessionName(Name);
    Session->SetLoginUser(u"Administrator");
    Session->SetLoginPassword(u"PlumeHaven");
    return Session;
  }

  // The text of the component error Call raises, else "no error".
  static std::string ErrorOf(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EORVBaseException& E) {
      return StringToUtf8(E.Message());
    }
    return "no error";
  }
};

}  // namespace orv::test
