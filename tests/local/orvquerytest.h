// Queries run through the query manager on a local database: the session's
// side of query execution for the tests (the evaluator interface over a
// session and its database), the table t (a INTEGER primary key, b
// VARCHAR(10) with an index) filled through cursors, queries compiled
// against the database's catalog, and the result cursor's rows as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvstrings.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "catalog/orvtable.h"
#include "exec/orvexeceval.h"
#include "exec/orvexecvalue.h"
#include "exec/orvpreparedstmt.h"
#include "exec/orvquerymgr.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvbuilder.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/eval/orvtablemgrconstraints.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvlocaltest.h"

namespace orv::test {

// A FROM table's cursor value that opens nothing: a live result reads its
// table through its own result cursor alone, whose close is then the
// table's last, as an embedding caller's query runs.
class TLiveTableValue : public TORVCursorValue {
 public:
  using TORVCursorValue::TORVCursorValue;
  void Open() override {}
};

// The local evaluator whose table references open their tables through
// the session's side of query execution.
class TQueryTestEvaluator : public TTestLocalEvaluator {
 public:
  TORVExecutionEvaluator* Execution = nullptr;
  // Off: table references open nothing (TLiveTableValue).
  bool OpensTables = true;
  // Sub-queries and merged queries run through query execution too, rather
  // than as the fakes that tests of the evaluator alone count.
  bool RunsSubQueries = false;

 protected:
  std::unique_ptr<TORVValue> CreateCursorValue(TORVExprToken* Token) override {
    if (!OpensTables) return std::make_unique<TLiveTableValue>(this, Token);
    return std::make_unique<TORVCursorValue>(Execution, this, Token);
  }
  std::unique_ptr<TORVValue> CreateQueryValue(TORVExprToken* Token) override {
    if (!RunsSubQueries) return TTestLocalEvaluator::CreateQueryValue(Token);
    return std::make_unique<TORVQueryValue>(Execution, this, Token);
  }
  std::unique_ptr<TORVValue> CreateQueryManagerValue(TORVExprToken* Token) override {
    if (!RunsSubQueries) return TTestLocalEvaluator::CreateQueryManagerValue(Token);
    return std::make_unique<TORVQueryManagerValue>(Execution, this, Token);
  }
};

// The session's side of query execution over a session and its database.
class TTestExecutionEvaluator : public TORVExecutionEvaluator {
 public:
  TTestExecutionEvaluator(TORVLocalSessionManager& Session, TORVLocalDatabaseManager& Database)
      : FSession(Session), FDatabase(Database) {
    FEvaluator.Execution = this;
  }

  TORVExprEvaluator& GetExprEvaluator() override { return FEvaluator; }
  void SetRunsSubQueries(bool Value) { FEvaluator.RunsSubQueries = Value; }
  void SetOpensTables(bool Value) { FEvaluator.OpensTables = Value; }
  TORVSessionManager& GetSessionManager() override { return FSession; }
  TORVExprBuilder& GetBuilder() override { return FBuilder; }
  TORVEvaluatorContext* CreateContext() override {
    auto* Context = new TORVEvaluatorContext;
    Context->SetDatabaseManager(&FDatabase);
    return Context;
  }
  void FreeContext(TORVEvaluatorContext* Context) override { delete Context; }
  TORVCatalog* GetCatalog(TORVEvaluatorContext& Context) override {
    return Context.FDatabaseManager->GetCatalog();
  }
  TORVDatabaseManager* OpenDatabase(const TORVString& DatabaseName) override {
    ++Opens;
    if (DatabaseName.empty()) {
      FDatabase.Open(ltShared);
      return &FDatabase;
    }
    for (TORVLocalDatabaseManager* Known : Databases)
      if (SameString(Known->GetDatabaseName(), DatabaseName)) {
        Known->Open(ltShared);
        return Known;
      }
    return FSession.OpenDatabase(DatabaseName, ltShared);
  }
  void CloseDatabase(TORVDatabaseManager* DatabaseManager) override { DatabaseManager->Close(false); }
  TORVCursor* OpenQueryTable(TORVDatabaseManager& DatabaseManager, const TORVString& SchemaName,
                             const TORVString& TableName, bool OpenReadOnly) override {
    return static_cast<TORVLocalDatabaseManager&>(DatabaseManager).OpenQueryTable(SchemaName, TableName,
                                                                                 OpenReadOnly);
  }
  void FreeCursor(TORVDatabaseManager& /*DatabaseManager*/, TORVCursor* Cursor) override { delete Cursor; }
  // A static build's result row is the row of a context of its own for
  // the build's life.
  void NewResultContext(TORVRowValues* ResultRowValues) override {
    TORVEvaluatorContext Context;
    if (FEvaluator.GetContext() != nullptr) Context.Assign(*FEvaluator.GetContext());
    Context.FResultRowValues = ResultRowValues;
    Context.FCurrentRowValues = nullptr;
    FResultContexts.push_back(FEvaluator.NewContext(Context));
  }
  void RestoreResultContext() override {
    TORVEvaluatorContext* Saved = FResultContexts.back();
    FResultContexts.pop_back();
    FEvaluator.RestoreContext(Saved);
  }

  int32_t Opens = 0;
  // Databases a name finds without the session's lookup, which reads the
  // stored configuration again (the tests add theirs in memory).
  std::vector<TORVLocalDatabaseManager*> Databases;

 private:
  TORVLocalSessionManager& FSession;
  TORVLocalDatabaseManager& FDatabase;
  TQueryTestEvaluator FEvaluator;
  TORVExprBuilder FBuilder;
  std::vector<TORVEvaluatorContext*> FResultContexts;
};

// A compiled query of the database's catalog with its query manager, or
// the same prepared as a client prepares it (Prepared, which the
// database's statement table owns).
struct TCompiledQuery {
  std::unique_ptr<TORVCatalogStatement> Statement;
  std::unique_ptr<TORVQueryManager> Manager;
  TORVLocalStatementManager* Prepared = nullptr;
  TORVExprToken* Query() const { return Statement->FTokens; }
};

class LocalQueryTest : public LocalDatabaseTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    Database = Manager(*Session, u"d", u"d");
    StoreTables(*Database, {u"t"}, [](TORVBaseTable& Table) { ShapeT(Table); });
    Database->Open(ltShared);
    Evaluator = std::make_unique<TTestExecutionEvaluator>(*Session, *Database);
  }
  void TearDown() override {
    Queries.clear();
    Evaluator.reset();
    if (Database != nullptr) Database->Close(true);
    LocalDatabaseTest::TearDown();
  }

  // t (a INTEGER primary key "ByA", b INTEGER indexed by "ByB", s
  // VARCHAR(10)).
  static void ShapeT(TORVBaseTable& Table) {
    AddTestColumn(Table.GetColumns(), u"a", dtInteger);
    AddTestColumn(Table.GetColumns(), u"b", dtInteger);
    AddTestColumn(Table.GetColumns(), u"s", dtCharacter, stVarChar, 10);
    AddConstraint(&Table, u"PK", ctPrimaryKey, {u"a"}, AddTestIndex(&Table, u"ByA", itPrimaryKey, {u"a"}));
    AddTestIndex(&Table, u"ByB", itIndex, {u"b"});
  }

  struct TRow {
    int32_t A;
    std::optional<int32_t> B;
  };

  // Rows (a, b, "s" and a) inserted into t of Into through a cursor.
  static void InsertRows(TORVLocalDatabaseManager& Into, const std::vector<TRow>& Rows) {
    std::unique_ptr<TORVCursor> Cursor(Into.OpenTable(u"", u"t", false, false));
    for (const TRow& Each : Rows) {
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      TORVRowValues& Values = *Row->GetValues();
      Values.GetItems(1)->SetAsInteger(Each.A);
      if (Each.B)
        Values.GetItems(2)->SetAsInteger(*Each.B);
      else
        Values.GetItems(2)->SetAsNull(true);
      Values.GetItems(3)->SetAsString(u"s" + IntToString(Each.A));
      Cursor->Insert(*Row);
    }
  }

  // Text compiled against d's catalog, with a query manager over it.
  TCompiledQuery& Compile(const TORVString& Text) {
    auto Compiled = std::make_unique<TCompiledQuery>();
    TORVBaseTable* Parent = Database->GetCatalog()->FindTable(Database->GetCatalog()->GetDefaultSchema(), u"t",
                                                              nullptr, true, false);
    Compiled->Statement = std::make_unique<TORVCatalogStatement>(Parent);
    Compiled->Statement->SetCatalog(Database->GetCatalog());
    Compiled->Statement->SetExpression(Text);
    Compiled->Statement->Compile();
    Compiled->Manager = std::make_unique<TORVQueryManager>(Evaluator.get(), Compiled->Query());
    Queries.push_back(std::move(Compiled));
    return *Queries.back();
  }

  // The cursor's rows from the first, each as its visible columns' texts
  // joined by ",", NULL as "NULL".
  static std::vector<std::string> Rows(TORVCursor& Cursor) {
    std::vector<std::string> Result;
    const int32_t Count = Cursor.GetRowCount();
    Cursor.First();
    for (int32_t Number = 0; Number < Count; ++Number, Cursor.Next()) Result.push_back(CurrentLine(Cursor));
    return Result;
  }

  // The rows from the last to the first, as Rows writes them.
  static std::vector<std::string> RowsBackward(TORVCursor& Cursor) {
    std::vector<std::string> Result;
    const int32_t Count = Cursor.GetRowCount();
    Cursor.Last();
    for (int32_t Number = 0; Number < Count; ++Number, Cursor.Prior()) Result.push_back(CurrentLine(Cursor));
    return Result;
  }

  // The cursor's row, its visible columns' values joined by commas.
  static std::string CurrentLine(TORVCursor& Cursor) {
    TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.GetCurrentRow(*Row, false);
    std::string Line;
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
      TORVColumn* Source = Columns.GetCursorColumn(Index)->GetSourceColumn();
      TORVValue& Value = *Row->GetValues()->GetItems(Source->GetPosition());
      Line += (Index > 0 ? "," : "") + (Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
    }
    return Line;
  }

  // Executes Query with a new cursor (the caller frees it).
  static TORVCursor* Run(TCompiledQuery& Query, bool& FoundChanges, bool IndexedCursor = false) {
    TORVQueryExecuteOptions Options;
    Options.ResultCursorName = u"result";
    Options.IndexedCursor = IndexedCursor;
    const TORVQueryExecuteResult Executed = Query.Manager->Execute(Options);
    FoundChanges = Executed.FoundChanges;
    return Executed.Cursor;
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
  std::unique_ptr<TTestExecutionEvaluator> Evaluator;
  std::vector<std::unique_ptr<TCompiledQuery>> Queries;
};

}  // namespace orv::test
