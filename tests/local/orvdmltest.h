// INSERT, UPDATE and DELETE run through their managers on a local
// database: the tables t, u and w, statements compiled against the
// database's catalog with the manager of their kind, and tables read back
// as sorted text.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "eval/orvtablemgr.h"
#include "exec/orvdmlmgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocaleval.h"
#include "sql/orvtokenslots.h"
#include "tests/local/orvquerytest.h"

namespace orv::test {

using Strings = std::vector<std::string>;

// A compiled INSERT, UPDATE or DELETE with its manager.
struct TCompiledChange {
  std::unique_ptr<TORVCatalogStatement> Statement;
  std::unique_ptr<TORVDataChangeManager> Manager;
};

// An execution evaluator of Owner's on Into that runs in Into's context for
// as long as it lives, as a session's statement manager runs statements.
struct TExecutionOn {
  TExecutionOn(TORVLocalSessionManager& Owner, TORVLocalDatabaseManager& Into)
      : Execution(Owner, Into),
        Scope(dynamic_cast<TORVLocalExprEvaluator&>(Execution.GetExprEvaluator()), Bound(Context, Into)) {}
  TExecutionOn(const TExecutionOn&) = delete;
  TExecutionOn& operator=(const TExecutionOn&) = delete;

  TTestExecutionEvaluator Execution;

 private:
  static const TORVEvaluatorContext& Bound(TORVEvaluatorContext& Context, TORVLocalDatabaseManager& Into) {
    Context.SetDatabaseManager(&Into);
    return Context;
  }

  TORVEvaluatorContext Context;
  TORVContextScope Scope;
};

// t (a primary key, b indexed, s VARCHAR(10)), u (id an identity, v) and
// w (x, y) without any index.
class DataChangeTest : public LocalQueryTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    Database = Manager(*Session, u"d", u"d");
    StoreTables(*Database, {u"t", u"u", u"w"}, [](TORVBaseTable& Table) {
      if (Table.GetName() == u"t") {
        ShapeT(Table);
      } else if (Table.GetName() == u"u") {
        AddTestColumn(Table.GetColumns(), u"id", dtInteger)->SetIdentity(true);
        AddTestColumn(Table.GetColumns(), u"v", dtInteger);
      } else {
        AddTestColumn(Table.GetColumns(), u"x", dtInteger);
        AddTestColumn(Table.GetColumns(), u"y", dtInteger);
      }
    });
    Database->Open(ltShared);
    Evaluator = std::make_unique<TTestExecutionEvaluator>(*Session, *Database);
    Context.SetDatabaseManager(Database);
    InContext = std::make_unique<TORVContextScope>(dynamic_cast<TORVLocalExprEvaluator&>(Evaluator->GetExprEvaluator()),
                                                   Context);
  }
  void TearDown() override {
    Changes.clear();
    InContext.reset();
    LocalQueryTest::TearDown();
  }

  // Text compiled against Into's catalog, with the manager of its kind,
  // prepared on Execution.
  static std::unique_ptr<TCompiledChange> Compile(TORVLocalDatabaseManager& Into, TTestExecutionEvaluator& Execution,
                                                  const std::string& Sql) {
    auto Compiled = std::make_unique<TCompiledChange>();
    TORVBaseTable* Parent =
        Into.GetCatalog()->FindTable(Into.GetCatalog()->GetDefaultSchema(), u"t", nullptr, true, false);
    Compiled->Statement = std::make_unique<TORVCatalogStatement>(Parent);
    Compiled->Statement->SetCatalog(Into.GetCatalog());
    Compiled->Statement->SetExpression(Utf8ToString(Sql));
    Compiled->Statement->Compile();
    TORVExprToken* Root = Compiled->Statement->FTokens;
    switch (Root->FTokenOperator) {
      case toINSERT:
        Compiled->Manager = std::make_unique<TORVInsertManager>(&Execution, Root);
        break;
      case toUPDATE:
        Compiled->Manager = std::make_unique<TORVUpdateManager>(&Execution, Root);
        break;
      default:
        Compiled->Manager = std::make_unique<TORVDeleteManager>(&Execution, Root);
        break;
    }
    Compiled->Manager->Prepare();
    return Compiled;
  }

  TORVDataChangeManager& Change(const std::string& Sql) {
    Changes.push_back(Compile(*Database, *Evaluator, Sql));
    return *Changes.back()->Manager;
  }

  // Every row of Table as text, sorted.
  Strings TableRows(const TORVString& Table) {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", Table, false, false));
    Strings Result = Rows(*Cursor);
    std::sort(Result.begin(), Result.end());
    return Result;
  }

  // a = 1 .. Count with b = a and s = "s" a.
  void FillT(int32_t Count) {
    std::vector<TRow> Fill;
    for (int32_t A = 1; A <= Count; ++A) Fill.push_back({A, A});
    InsertRows(*Database, Fill);
  }

  static TORVString Plan(TORVDataChangeManager& Manager) { return Manager.GetExecutionPlan(); }

  static TORVTableManager& TableManagerOf(TORVCursor& Cursor) {
    return dynamic_cast<TORVTableManager&>(*dynamic_cast<TORVLocalCursor&>(Cursor).GetTableManager());
  }

  // Verify's findings on Into's t, empty when it is clean: every row has
  // its key in every index, and no index holds an entry beyond them.
  std::vector<std::string> VerifyT(TORVLocalDatabaseManager& Into) {
    std::vector<std::string> Findings;
    Session->SetOnLogMessage([&Findings](const TORVString& Line) {
      if (Line.rfind(u"Verification of the ", 0) != 0) Findings.push_back(StringToUtf8(Line));
    });
    std::unique_ptr<TORVCursor> Cursor(Into.OpenTable(u"", u"t", false, false));
    bool FoundErrors = false;
    const bool Completed = TableManagerOf(*Cursor).Verify(FoundErrors, false, false);
    Session->SetOnLogMessage({});
    if (!Completed) Findings.push_back("verification did not complete");
    if (FoundErrors && Findings.empty()) Findings.push_back("errors found without a finding");
    return Findings;
  }

  // A database of its own, named f1, f2, ... after its folder, whose t
  // holds Count rows with b = a; RowCacheBytes, when above 0, bounds its
  // rows cache and so the update batch; IndexPageSize, when above 0, sets
  // its index pages' size.
  TORVLocalDatabaseManager& FreshDatabase(int32_t Count, int32_t RowCacheBytes = 0, int32_t IndexPageSize = 0) {
    const TORVString Name = u"f" + IntToString(++FFresh);
    TORVLocalDatabaseManager* Into = Manager(*Session, Name, Name);
    StoreTables(*Into, {u"t"}, [RowCacheBytes, IndexPageSize](TORVBaseTable& Table) {
      ShapeT(Table);
      if (RowCacheBytes > 0) Table.SetMaxRowBufferSize(RowCacheBytes);
      if (IndexPageSize > 0) Table.SetIndexPageSize(IndexPageSize);
    });
    Into->Open(ltShared);
    std::vector<TRow> Fill;
    for (int32_t A = 1; A <= Count; ++A) Fill.push_back({A, A});
    InsertRows(*Into, Fill);
    return *Into;
  }

  // What one session's executions of UPDATE t SET b = b + 1 came to.
  struct TIncrementRun {
    // Executions that changed every one of the rows.
    int32_t Done = 0;
    // Executions refused because they met the other session's change.
    int32_t Refused = 0;
    // Any other outcome, as text; empty when there was none.
    std::string Failure;
  };

  // Rounds executions of UPDATE t SET b = b + 1 over the Rows rows of
  // Into's t through Owner. InTransaction: each in a transaction on t, which
  // is started again while the other session's transaction holds the table
  // off (300). Otherwise each on its own, and one that meets the other
  // session's change may fail with 1005 or 1008 only. Neither waits longer
  // than a minute in all, so that a deadlock fails rather than hangs.
  static TIncrementRun RunIncrements(TORVLocalSessionManager& Owner, TORVLocalDatabaseManager& Into, int32_t Rounds,
                                     bool InTransaction, int32_t Rows) {
    TIncrementRun Run;
    const auto Deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    try {
      TTestExecutionEvaluator Execution(Owner, Into);
      TORVEvaluatorContext WorkContext;
      WorkContext.SetDatabaseManager(&Into);
      TORVContextScope InWorkContext(dynamic_cast<TORVLocalExprEvaluator&>(Execution.GetExprEvaluator()), WorkContext);
      std::unique_ptr<TCompiledChange> Update = Compile(Into, Execution, "UPDATE t SET b = b + 1");
      for (int32_t Round = 0; Round < Rounds; ++Round) {
        if (std::chrono::steady_clock::now() > Deadline)
          throw std::runtime_error("still at round " + std::to_string(Round) + " after a minute");
        if (InTransaction) {
          for (;;) {
            try {
              Into.StartTransaction({u"t"}, 1000);
              break;
            } catch (const EORVException& E) {
              if (E.ErrorCode() != 300 || std::chrono::steady_clock::now() > Deadline) throw;
            }
          }
        }
        try {
          if (!Update->Manager->Execute() || Update->Manager->GetAffectedRowCount() != Rows)
            throw std::runtime_error("round " + std::to_string(Round) + " changed " +
                                     std::to_string(Update->Manager->GetAffectedRowCount()) + " rows");
          if (InTransaction) Into.Commit(false, false);
          ++Run.Done;
        } catch (const EORVException& E) {
          if (InTransaction) Into.Rollback();
          if (InTransaction ||
              (E.ErrorCode() != ORV_ROW_LOCK_ERROR.Code && E.ErrorCode() != ORV_ROW_MODIFIED_ERROR.Code))
            throw;
          ++Run.Refused;
        } catch (...) {
          if (InTransaction) Into.Rollback();
          throw;
        }
      }
    } catch (const std::exception& E) {
      Run.Failure = E.what();
    }
    return Run;
  }

  // Statements run in the session's context, as its statement manager
  // runs them.
  TORVEvaluatorContext Context;
  std::unique_ptr<TORVContextScope> InContext;
  std::vector<std::unique_ptr<TCompiledChange>> Changes;

 private:
  int32_t FFresh = 0;
};

}  // namespace orv::test
