// The keyed table that the server benchmarks time beside PostgreSQL, the
// same on either side: t (id, name, v) holding rows id 1 .. Rows, name
// "name " and the id, v the id mod 97. CreateKeyedDatabase makes it on a
// server's engine (database "Bench", through a local session of its own);
// the PostgreSQL peer makes it from the same column list
// (bench/orvbenchpostgres.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"

namespace orv::bench {

inline constexpr char KeyedTableColumns[] = "id INTEGER, name VARCHAR(20), v INTEGER, PRIMARY KEY (id)";

// Database "Bench" at Path with the keyed table of Rows rows, logged in as
// User with Password.
inline void CreateKeyedDatabase(TORVEngineManager& Engine, const TORVString& User, const TORVString& Password,
                                const TORVString& Path, int32_t Rows) {
  auto Run = [](TORVDatabaseManager& Database, const TORVString& Sql) {
    TORVStatementManager* Statement = Database.PrepareStatement(Sql);
    delete Statement->Execute();
    Database.FreeStatementManager(Statement);
  };
  auto* Local = CreateSessionManager<TORVLocalSessionManager>(&Engine, false, true);
  Local->Open(u"Bench", u"Fill", u"");
  Local->Login(User, Password);
  TORVDatabaseManager* Config = Local->OpenDatabase(u"Configuration", ltShared);
  Run(*Config, u"CREATE DATABASE \"Bench\" PATH '" + Path + u"'");
  Config->Close(false);
  TORVDatabaseManager* Database = Local->OpenDatabase(u"Bench", ltShared);
  Run(*Database, u"CREATE TABLE t (" + Utf8ToString(KeyedTableColumns) + u")");
  TORVStatementManager* Insert = Database->PrepareStatement(u"INSERT INTO t VALUES (?, ?, ?)");
  for (int32_t Id = 1; Id <= Rows; ++Id) {
    Insert->GetParamValues()->GetParams(0)->SetAsInteger(Id);
    Insert->GetParamValues()->GetParams(1)->SetAsString(u"name " + Utf8ToString(std::to_string(Id)));
    Insert->GetParamValues()->GetParams(2)->SetAsInteger(Id % 97);
    delete Insert->Execute();
  }
  Database->FreeStatementManager(Insert);
  Database->Close(false);
  FreeSessionManager(Local);
}

}  // namespace orv::bench
