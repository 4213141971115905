// A local session logged in on a configuration in a fresh folder, with the
// database d open: the set-up of the benchmarks that run through a
// session. Gone with it: the database closed, the session and engine
// freed, the folder removed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "base/orvutf8.h"
#include "bench/orvbenchtable.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvtypefunc.h"
#include "core/orvlocktype.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"

namespace orv::bench {

// A table t of Database's default schema in memory only (no catalog
// file), in lock slot 1, with its hidden row ID and the buffer budgets
// given; the caller adds its columns and indexes.
inline TORVBaseTable& AddBenchMemoryTable(TORVLocalDatabaseManager& Database, int32_t RowBufferBytes,
                                          int32_t IndexBufferBytes, const TORVString& Name = u"t") {
  TORVBaseTables& Tables = Database.GetCatalog()->GetDefaultSchema()->GetBaseTables();
  std::unique_ptr<TORVBaseTable> Table(static_cast<TORVBaseTable*>(Tables.GetNewObject(nullptr)));
  Table->SetName(Name);
  Table->SetInternalName(Name);
  Table->SetLockSlot(Tables.GetCount() + 1);
  Table->SetMaxRowBufferSize(RowBufferBytes);
  Table->SetMaxIndexBufferSize(IndexBufferBytes);
  Tables.Add(Table.get());
  TORVBaseTable& Added = *Table.release();
  AddBenchColumn(Added.GetColumns(), u"__RowID", 1, dtInteger, 0, 0)->SetHidden(true);
  return Added;
}

class TBenchLocalSession {
 public:
  explicit TBenchLocalSession(const std::string& Prefix) : FFolder(MakeBenchFolder(Prefix)) {
    FEngine = CreateEngineManager();
    FEngine->GetSettings().SetConfigPath(Utf8ToString(FFolder.string() + "/"));
    FEngine->Open();
    FSession = CreateSessionManager<TORVLocalSessionManager>(FEngine.get(), false, true);
    FSession->Open(u"Bench", u"Session", u"");
    FSession->Login(u"Administrator", u"PlumeHaven");

    // Created as CREATE DATABASE creates it, so that its creator may run
    // DDL in it.
    TORVDatabaseContainer* Container = FSession->BeginCreateDatabase(u"d");
    try {
      Container->SetPath(u"d");
      FSession->EndCreateDatabase(Container);
    } catch (...) {
      FSession->CancelCreateDatabase(Container);
      throw;
    }
    FDatabase = FSession->GetDatabaseManager(Container);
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
