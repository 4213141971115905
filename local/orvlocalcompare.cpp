// COMPARE DATABASE: the statements that turn one database's schema into
// another's. The difference is built into the first database's default
// schema and read from there by its Information table "SchemaDifference",
// which is marked stale so that its next use shows the new rows. Both
// databases are open only while the difference is built.
#include <cstdint>
#include <utility>

#include "base/orverror.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfigobject.h"
#include "catalog/orvschema.h"
#include "core/orvcommon.h"
#include "core/orvlocktype.h"
#include "core/orvopstatus.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaldbop.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

namespace {

// The copies of objects that exist in the target alone are made in the
// target's collections, which go with the target's catalog when its
// manager does (DROP or ALTER DATABASE, the session's end), while the
// difference lives on in this schema: they are moved to this schema's
// collections of their kind, still without being added to them.
void KeepCopiesFromTarget(TORVSchemaDifference& Difference, TORVSchema& TargetSchema, TORVSchema& Schema) {
  const std::pair<TORVConfigObject*, TORVConfigObject*> Kinds[] = {
      {&TargetSchema.GetBaseTables(), &Schema.GetBaseTables()},
      {&TargetSchema.GetViews(), &Schema.GetViews()},
      {&TargetSchema.GetProcedures(), &Schema.GetProcedures()},
      {&TargetSchema.GetFunctions(), &Schema.GetFunctions()}};
  for (int32_t Index = 0; Index < Difference.GetCount(); ++Index) {
    TORVConfigObject* Member = Difference.GetConfigObject(Index);
    for (const auto& [TargetList, List] : Kinds)
      if (Member->GetParent() == TargetList) Member->SetParent(List);
  }
}

}  // namespace

bool TORVLocalDatabaseManager::Compare(TORVLocalDatabaseManager* TargetDatabaseManager,
                                       char16_t StatementTerminator) {
  Open(ltShared);
  try {
    TargetDatabaseManager->Open(ltShared);
    TORVSchemaDifference& Difference = FCatalog->GetDefaultSchema()->GetSchemaDifference();
    try {
      TORVSchema& TargetSchema = *TargetDatabaseManager->GetCatalog()->GetDefaultSchema();
      Difference.Build(FCatalog->GetDefaultSchema()->GetSchemaObjects(), TargetSchema.GetSchemaObjects(),
                       StatementTerminator);
      KeepCopiesFromTarget(Difference, TargetSchema, *FCatalog->GetDefaultSchema());
      InformationTableChanged(SchemaDifferenceClass().TableName);
    } catch (...) {
      // A difference built part way would show a script that does only
      // part of the work.
      WhileUnwinding([&] {
        Difference.Clear();
        InformationTableChanged(SchemaDifferenceClass().TableName);
      });
      WhileUnwinding([&] { TargetDatabaseManager->Close(false); });
      throw;
    }
    TargetDatabaseManager->Close(false);
  } catch (...) {
    WhileUnwinding([&] { Close(false); });
    throw;
  }
  Close(false);
  return true;
}

void TORVLocalSessionManager::CompareDatabase(const TORVString& DatabaseName, const TORVString& TargetDatabaseName,
                                              char16_t StatementTerminator) {
  RunDatabasePairOperation(
      *this, DatabaseName, TargetDatabaseName,
      FormatString(u"COMPARE DATABASE %s TO %s", {DatabaseName, TargetDatabaseName}),
      [this](TORVOperationStatus State, TORVConfigObject* Database, TORVConfigObject* TargetDatabase) {
        CompareStatus(State, Database, TargetDatabase);
      },
      [&](TORVLocalDatabaseManager& Database, TORVLocalDatabaseManager& TargetDatabase) {
        return Database.Compare(&TargetDatabase, StatementTerminator);
      });
}

}  // namespace orv
