// The fixture of the session and database component tests: a fresh
// process-wide engine on the test's folder with the real "Default" session,
// and a helper that logs a session in as the administrator.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

#include "base/orvutf8.h"
#include "server/orvcomperror.h"
#include "server/orvdatabase.h"
#include "server/orvengine.h"
#include "server/orvsession.h"
#include "tests/local/orvcursortext.h"
#include "tests/support/orvtestfolder.h"

namespace orv::test {

class SessionComponentTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    FreeEngine();
    Engine().SetConfigPath(FolderName());
  }
  void TearDown() override {
    // A hook a failed test left would reach its dead locals.
    SetRemoteLoginDialogProc(nullptr);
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

  // The folder Name inside the test's folder, made now.
  std::string NewFolder(const std::string& Name) const {
    const std::string Path = (std::filesystem::path(StringToUtf8(FolderName())) / Name).string();
    std::filesystem::create_directories(Path);
    return Path;
  }

  // Runs Sql on Session's "Configuration" database (connecting it).
  static void OnConfiguration(TORVSession& Session, const std::string& Sql) {
    TORVDatabase* Config = Session.OpenDatabase(u"Configuration");
    try {
      StatementText(*Config->GetHandle(), Sql);
    } catch (...) {
      Session.CloseDatabase(Config);
      throw;
    }
    Session.CloseDatabase(Config);
  }

  // Adds 1 to t's n Rounds times through Session's database "Sales", each
  // in a transaction over t, retrying while another session holds t. False
  // when Deadline passes first (a deadlock or a stall).
  static bool IncrementInTransactions(TORVSession& Session, int Rounds,
                                      std::chrono::steady_clock::time_point Deadline) {
    auto* Database = new TORVDatabase(&Session);
    Database->SetDatabaseName(u"db");
    Database->SetDatabase(u"Sales");
    Database->Open();
    for (int I = 0; I < Rounds;) {
      if (std::chrono::steady_clock::now() > Deadline) return false;
      try {
        Database->StartTransaction(TORVStringsArray{u"t"}, 50);
      } catch (const EORVError&) {
        continue;
      }
      StatementText(*Database->GetHandle(), "UPDATE t SET n = n + 1");
      Database->Commit(false);
      ++I;
    }
    return true;
  }

  // The names of List joined by "|".
  static std::string NamesText(const TORVStringsList& List) {
    std::string Result;
    for (int32_t I = 0; I < List.GetCount(); ++I) Result += (I > 0 ? "|" : "") + StringToUtf8(List.GetStrings(I));
    return Result;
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
