// MIGRATE DATABASE: creates and fills this database from what a migrator
// module reads of another one. The module hands over SQL texts (CREATE
// statements, INSERTs or one parameterised INSERT with its rows' values),
// and every text runs here as an ordinary prepared statement, so that a
// migrated object is checked and stored exactly as one created by hand.
//
// A run has two flags: Continue, which the progress handler can clear
// while rows load, and Started, which stays false while objects before the
// start table are skipped. Objects created before a failure stay; only the
// rows of the table that was loading when it failed are given back with
// its batch update.
//
// The migrator's module stays open for the whole run, since every request to it
// needs that. Rows load per table in a batch update flushed every batch-size
// rows, with the table's defaults and generated values off and put back on
// every path; a failure stops the run with status 1.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "base/orverror.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvcommon.h"
#include "core/orvliteral.h"
#include "core/orvopstatus.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvstrings.h"
#include "eval/orveval.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvexprtoken.h"

namespace orv {

namespace {

// The detail of the module error for a row whose values do not match the
// markers of the module's parameterised INSERT.
constexpr const char16_t* MigrateParamCountDetail =
    u"The module gave %s insert parameters for the %s parameters of the statement %s";

// A prepared statement given back to the database (and so to its statement
// cache): by Free once done, or by the destructor when a failure passes.
class TMigrateStatementScope {
 public:
  TMigrateStatementScope(TORVLocalDatabaseManager& Database, const TORVString& Statement)
      : FDatabase(Database), FManager(Database.PrepareStatement(Statement)) {}
  ~TMigrateStatementScope() {
    if (FManager != nullptr) WhileUnwinding([this] { FDatabase.FreeStatementManager(FManager); });
  }
  TMigrateStatementScope(const TMigrateStatementScope&) = delete;
  TMigrateStatementScope& operator=(const TMigrateStatementScope&) = delete;

  TORVParamValues& Params() const { return *FManager->GetParamValues(); }
  void Execute() { std::unique_ptr<TORVCursor> Result(FManager->Execute()); }
  void Free() {
    TORVStatementManager* Manager = FManager;
    FManager = nullptr;
    FDatabase.FreeStatementManager(Manager);
  }

 private:
  TORVLocalDatabaseManager& FDatabase;
  TORVStatementManager* FManager;
};

// One run of a migrator against the database. The migrator's module is
// open for the run's whole life.
class TMigrationRun {
 public:
  TMigrationRun(TORVLocalDatabaseManager& Database, TORVMigrator& Migrator, bool MigrateData,
                const TORVString& StartTableName)
      : FDatabase(Database),
        FSession(*Database.GetLocalSessionManager()),
        FMigrator(Migrator),
        FMigrateData(MigrateData),
        FStartTableName(StartTableName) {}

  // The statement's name = value clauses onto the module's parameters, by
  // name; the whole list then goes back to the module.
  void AssignParameters(TORVExprToken* Parameters);
  // Whether the run went to its end (false when stopped through progress).
  bool Run();

 private:
  void RestartSkipping() { FStarted = FStartTableName.empty(); }
  // Whether the object takes part: objects before the first table named
  // StartTableName are skipped.
  bool Reached(const TORVString& Name, bool IsTable) {
    if (!FStarted && IsTable && SameString(Name, FStartTableName)) FStarted = true;
    return FStarted;
  }
  void RunObjectMigrator();
  void RunTableMigrator();
  void CreateIndexesAndTriggers(const TORVString& Name);
  // Opens Name's manager and loads the module's rows for TableName into it.
  void LoadTable(const TORVString& Name, const TORVString& TableName);
  void LoadRows(TORVTableManager& Manager, const TORVString& TableName);
  void Execute(const TORVString& Statement) { FDatabase.ExecuteMigrateStatement(Statement); }

  TORVLocalDatabaseManager& FDatabase;
  TORVLocalSessionManager& FSession;
  TORVMigrator& FMigrator;
  const bool FMigrateData;
  const TORVString FStartTableName;
  bool FContinue = true;
  bool FStarted = true;
  bool FInsertParams = false;
};

void TMigrationRun::AssignParameters(TORVExprToken* Parameters) {
  FMigrator.GetParams();
  TORVParamValues& Params = FMigrator.GetParamValues();
  for (int32_t Index = 0; Parameters != nullptr && Index < Parameters->GetNumArguments(); ++Index) {
    TORVExprToken* Clause = Parameters->GetArgument(Index);
    if (Clause == nullptr || Clause->GetLeftToken() == nullptr || Clause->GetRightToken() == nullptr) continue;
    TORVParamValue* Param = Params.FindByName(Clause->GetLeftToken()->FName);
    TORVExprToken* Value = Clause->GetRightToken();
    FDatabase.GetEvaluator().Evaluate(Value);
    Param->Assign(*Value->FValue);
  }
  FMigrator.SetParams();
}

bool TMigrationRun::Run() {
  TORVModule& Module = *FMigrator.GetModule();
  FInsertParams = Module.GetInsertParamsMigratorModule();
  if (Module.GetObjectMigratorModule())
    RunObjectMigrator();
  else
    RunTableMigrator();
  return FContinue;
}

void TMigrationRun::RunObjectMigrator() {
  TORVStringsList Objects;
  FMigrator.GetObjectNames(Objects);
  auto IsTable = [&Objects](int32_t Index) { return SameString(Objects.GetValueFromIndex(Index), u"TABLE"); };

  RestartSkipping();
  for (int32_t Index = 0; Index < Objects.GetCount(); ++Index) {
    if (!Reached(Objects.GetName(Index), IsTable(Index))) continue;
    TORVString Statement;
    FMigrator.GetCreateObjectStatement(Objects.GetName(Index), Objects.GetValueFromIndex(Index), false, Statement);
    Execute(Statement);
  }

  if (FMigrateData) {
    RestartSkipping();
    for (int32_t Index = 0; Index < Objects.GetCount() && FContinue; ++Index) {
      if (!Reached(Objects.GetName(Index), IsTable(Index)) || !IsTable(Index)) continue;
      LoadTable(Objects.GetName(Index), Objects.GetName(Index));
    }
  }

  if (FContinue) {
    RestartSkipping();
    for (int32_t Index = 0; Index < Objects.GetCount(); ++Index)
      if (Reached(Objects.GetName(Index), IsTable(Index))) CreateIndexesAndTriggers(Objects.GetName(Index));
  }

  if (FStarted && FContinue) {
    // The second pass adds what needs every object in place (foreign keys
    // between tables, for one); objects before the start table were not
    // migrated and get none.
    FMigrator.GetObjectNames(Objects);
    RestartSkipping();
    for (int32_t Index = 0; Index < Objects.GetCount(); ++Index) {
      if (!Reached(Objects.GetName(Index), IsTable(Index))) continue;
      TORVString Statement;
      FMigrator.GetCreateObjectStatement(Objects.GetName(Index), Objects.GetValueFromIndex(Index), true, Statement);
      if (!Statement.empty()) Execute(Statement);
    }
  }
}

void TMigrationRun::RunTableMigrator() {
  TORVStringsList Tables;
  FMigrator.GetTableNames(Tables);
  RestartSkipping();
  for (int32_t Index = 0; Index < Tables.GetCount(); ++Index) {
    const TORVString& TableName = Tables.GetStrings(Index);
    if (!Reached(TableName, true)) continue;
    TORVString Statement;
    FMigrator.GetCreateTableStatement(TableName, Statement);
    Execute(Statement);
    if (FMigrateData) {
      // The rows go into the table that statement created, whatever name
      // the module gave it there.
      TORVBaseTable* Created = FDatabase.GetLastCreatedTable();
      LoadTable(Created != nullptr ? Created->GetName() : TableName, TableName);
      if (!FContinue) return;
    }
    CreateIndexesAndTriggers(TableName);
  }
  if (!FStarted || !FContinue) return;
  TORVStringsList Names;
  TORVString Statement;
  FMigrator.GetViewNames(Names);
  for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
    FMigrator.GetCreateViewStatement(Names.GetStrings(Index), Statement);
    Execute(Statement);
  }
  FMigrator.GetFunctionNames(Names);
  for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
    FMigrator.GetCreateFunctionStatement(Names.GetStrings(Index), Statement);
    Execute(Statement);
  }
  FMigrator.GetProcedureNames(Names);
  for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
    FMigrator.GetCreateProcedureStatement(Names.GetStrings(Index), Statement);
    Execute(Statement);
  }
}

void TMigrationRun::CreateIndexesAndTriggers(const TORVString& Name) {
  TORVStringsList Names;
  TORVString Statement;
  FMigrator.GetIndexNames(Name, Names);
  for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
    FMigrator.GetCreateIndexStatement(Name, Names.GetStrings(Index), Statement);
    Execute(Statement);
  }
  Names.Clear();
  FMigrator.GetTriggerNames(Name, Names);
  for (int32_t Index = 0; Index < Names.GetCount(); ++Index) {
    FMigrator.GetCreateTriggerStatement(Name, Names.GetStrings(Index), Statement);
    Execute(Statement);
  }
}

void TMigrationRun::LoadTable(const TORVString& Name, const TORVString& TableName) {
  auto* Manager = static_cast<TORVTableManager*>(FDatabase.OpenTableManager(u"", Name, false));
  try {
    LoadRows(*Manager, TableName);
  } catch (...) {
    WhileUnwinding([Manager] { Manager->Close(false, true, true); });
    throw;
  }
  Manager->Close(false, true, true);
}

void TMigrationRun::LoadRows(TORVTableManager& Manager, const TORVString& TableName) {
  TORVBaseTable& Table = *Manager.GetTable();
  FSession.MigrateStatus(stStarted, &Table);
  TORVProgressScope Progress(FSession);
  // The module's values are stored as they come: a default or generated
  // value would replace what the source database holds.
  const bool DefaultsEnabled = Table.GetDefaultsEnabled();
  const bool GeneratedEnabled = Table.GetGeneratedEnabled();
  auto RestoreFlags = [&] {
    Table.SetDefaultsEnabled(DefaultsEnabled);
    Table.SetGeneratedEnabled(GeneratedEnabled);
  };
  Table.SetDefaultsEnabled(false);
  Table.SetGeneratedEnabled(false);
  try {
    Manager.BeginBatchUpdate();
  } catch (...) {
    RestoreFlags();
    throw;
  }
  try {
    int32_t RowsToInsert = 0;
    FMigrator.GetRowsToInsert(TableName, RowsToInsert);
    const int32_t FlushRows = std::max(1, Manager.GetBatchSize());
    int64_t RowsDone = 0;
    auto RowDone = [&] {
      ++RowsDone;
      if (RowsDone % FlushRows == 0) Manager.FlushBatchUpdate();
      const int64_t Percent = RowsToInsert > 0 ? std::min<int64_t>(100, RowsDone * 100 / RowsToInsert) : 100;
      FContinue = FSession.SetProgress(static_cast<int32_t>(Percent));
    };
    if (FInsertParams) {
      TORVString Statement;
      FMigrator.GetInsertParamStatement(TableName, Statement);
      TMigrateStatementScope Insert(FDatabase, Statement);
      TORVParamValues Row(FSession.GetCharacterSet());
      for (int32_t Number = 0; Number < RowsToInsert && FContinue; ++Number) {
        FMigrator.GetInsertParams(TableName, Row);
        // The statement's parameters are its markers, in order: the
        // module's values take them by position.
        TORVParamValues& Params = Insert.Params();
        if (Row.GetCount() != Params.GetCount())
          FMigrator.GetModule()->ModuleError(FormatString(
              MigrateParamCountDetail, {IntToString(Row.GetCount()), IntToString(Params.GetCount()), Statement}));
        for (int32_t Index = 0; Index < Row.GetCount(); ++Index)
          Params.GetParams(Index)->Assign(*Row.GetParams(Index));
        Insert.Execute();
        RowDone();
      }
      Insert.Free();
    } else {
      while (FContinue) {
        TORVString Statement;
        FMigrator.GetInsertStatement(TableName, Statement);
        if (Statement.empty()) break;
        Execute(Statement);
        RowDone();
      }
    }
    Manager.EndBatchUpdate();
  } catch (...) {
    WhileUnwinding([&] { Manager.AbortBatchUpdate(); });
    RestoreFlags();
    throw;
  }
  RestoreFlags();
}

}  // namespace

void TORVLocalDatabaseManager::Migrate(const TORVString& MigratorName, TORVExprToken* Parameters, bool MigrateData,
                                       const TORVString& StartTableName) {
  const TORVString Text = FormatString(u"MIGRATE FROM %s", {MigratorName});
  CheckOpened(Text);
  CheckNotReadOnly(Text);
  CheckNotInTransaction(Text);
  FSessionManager->MigrateStatus(stStarted, FDatabase);
  bool Completed = false;
  try {
    auto& Migrator =
        static_cast<TORVMigrator&>(*FSessionManager->GetConfig()->GetMigrators().FindByName(MigratorName, true));
    // Every request to the migrator needs its module open, the parameters'
    // included.
    Migrator.OpenModule();
    try {
      TMigrationRun Run(*this, Migrator, MigrateData, StartTableName);
      Run.AssignParameters(Parameters);
      Completed = Run.Run();
    } catch (...) {
      WhileUnwinding([&Migrator] { Migrator.CloseModule(); });
      throw;
    }
    Migrator.CloseModule();
  } catch (...) {
    FSessionManager->MigrateStatus(stNotCompleted, FDatabase);
    throw;
  }
  FSessionManager->MigrateStatus(Completed ? stCompleted : stNotCompleted, FDatabase);
}

void TORVLocalDatabaseManager::ExecuteMigrateStatement(const TORVString& Statement) {
  TMigrateStatementScope Prepared(*this, Statement);
  Prepared.Execute();
  Prepared.Free();
}

}  // namespace orv
