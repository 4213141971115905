// A local session logged in on a configuration in a fresh folder, with the
// database d open: the set-up of the benchmarks that run through a
// session. Gone with it: the database closed, the session and engine
// freed, the folder removed.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/orvutf8.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "core/orvlocktype.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv::bench {

class TBenchLocalSession {
 public:
  explicit TBenchLocalSession(const std::string& Prefix) : FFolder(MakeBenchFolder(Prefix)) {
    FEngine = CreateEngineManager();
    FEngine->GetSettings().SetConfigPath(Utf8ToString(FFolder.string() + "/"));
    FEngine->Open();
    FSession = CreateSessionManager<TORVLocalSessionManager>(FEngine.get(), false, true);
    FSession->Open(u"Bench", u"Session", u"");
    FSession->Login(u"Administrator", u"PlumeHaven");

    TORVConfig& Config = *FSession->GetConfig();
    std::unique_ptr<TORVDatabaseContainer> Container(
        static_cast<TORVDatabaseContainer*>(Config.GetDatabases().GetNewObject(FSession->GetCurrentUser())));
    Container->SetName(u"d");
    Container->SetPath(u"d");
    Config.GetDatabases().Add(Container.get());
    FDatabase = FSession->GetDatabaseManager(Container.release());
    FDatabase->Open(ltShared);
  }
  ~TBenchLocalSession() {
    FDatabase->Close(true);
    FreeSessionManager(FSession);
    FEngine.reset();
    std::error_code Ignored;
    std::filesystem::remove_all(FFolder, Ignored);
  }
  TBenchLocalSession(const TBenchLocalSession&) = delete;
  TBenchLocalSession& operator=(const TBenchLocalSession&) = delete;

  const std::filesystem::path& Folder() const { return FFolder; }
  TORVLocalSessionManager& Session() { return *FSession; }
  TORVLocalDatabaseManager& Database() { return *FDatabase; }

 private:
  std::filesystem::path FFolder;
  std::unique_ptr<TORVEngineManager> FEngine;
  TORVLocalSessionManager* FSession = nullptr;
  TORVLocalDatabaseManager* FDatabase = nullptr;
};

}  // namespace orv::bench
