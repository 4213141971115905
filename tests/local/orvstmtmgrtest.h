// Prepared statements on a local database for the tests: the session's
// side of execution with an evaluator of its own whose table references,
// declared statements and routine calls run for real, a database whose
// PrepareStatement and PrepareProcedure make the local managers, and a
// fixture with the table t of the query tests open in that database.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcatalogexpr.h"
#include "core/orvlocktype.h"
#include "exec/orvexecvalue.h"
#include "exec/orvpreparedproc.h"
#include "exec/orvpreparedstmt.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalexeceval.h"
#include "local/orvlocalprochost.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "tests/support/orverrortext.h"
#include "tests/local/orvlocalstmttest.h"
#include "tests/local/orvquerytest.h"

namespace orv::test {

// Table references open their tables, declared statements prepare
// statement managers and routine calls procedure managers, all through
// the evaluator's side of execution.
class TStatementTestEvaluator : public TORVLocalExprEvaluator {
 public:
  TStatementTestEvaluator() : TORVLocalExprEvaluator(CharacterSetUnicode) {}

 protected:
  std::unique_ptr<TORVValue> CreateCursorValue(TORVExprToken* Token) override {
    return std::make_unique<TORVCursorValue>(GetExecution(), this, Token);
  }
  std::unique_ptr<TORVValue> CreateStatementValue(TORVExprToken* Token) override {
    return std::make_unique<TORVStatementValue>(GetExecution(), this, Token);
  }
  std::unique_ptr<TORVValue> CreateRoutineValue(TORVExprToken* Token) override {
    return std::make_unique<TORVRoutineValue>(GetExecution(), this, Token);
  }
};

// The local side of execution over the test evaluator in place of the
// session's.
class TStatementExecution : public TORVLocalExecutionEvaluator {
 public:
  explicit TStatementExecution(TORVLocalSessionManager& Session) : TORVLocalExecutionEvaluator(Session) {
    FEvaluator.SetExecution(this);
  }

  TStatementTestEvaluator& Evaluator() { return FEvaluator; }
  TORVExprEvaluator& GetExprEvaluator() override { return FEvaluator; }

 private:
  TStatementTestEvaluator FEvaluator;
};

// A database of the session whose prepares make the local managers on the
// test's side of execution. PrepareCount counts the statements prepared.
class TStatementTestDatabase : public TORVLocalDatabaseManager {
 public:
  TStatementTestDatabase(TORVDatabaseContainer* Database, TORVLocalSessionManager& Session,
                         TORVExecutionEvaluator& Execution)
      : TORVLocalDatabaseManager(
            Database, Session.GetEngineManager()->GetFileManagerForDatabase(Database->GetInMemory(), Database->GetName()),
            &Session, true),
        FExecution(Execution) {}

  TORVStatementManager* PrepareStatement(const TORVString& StatementToPrepare) override {
    std::unique_ptr<TORVLocalStatementManager> Manager(TORVLocalStatementManager::Create(FExecution, *this));
    Manager->Prepare(StatementToPrepare);
    ++PrepareCount;
    return Manager.release();
  }
  TORVProcedureManager* PrepareProcedure(const TORVString& ProcedureToPrepare) override {
    std::unique_ptr<TORVLocalProcedureManager> Manager(
        TORVLocalProcedureManager::Create(this, std::make_unique<TORVLocalProcedureHost>(*this)));
    Manager->Prepare(ProcedureToPrepare);
    return Manager.release();
  }
  void FreeStatementManager(TORVStatementManager*& StatementManager) override {
    delete StatementManager;
    StatementManager = nullptr;
  }
  void FreeProcedureManager(TORVProcedureManager*& ProcedureManager) override {
    delete ProcedureManager;
    ProcedureManager = nullptr;
  }

  int32_t PrepareCount = 0;

 private:
  TORVExecutionEvaluator& FExecution;
};

// The query tests' t in a statement test database d, open, whose context
// is current on the test evaluator.
class PreparedStatementTest : public LocalQueryTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    Execution = std::make_unique<TStatementExecution>(*Session);
    OwnedDatabase = std::make_unique<TStatementTestDatabase>(AddDatabase(*Session, u"d", u"d"), *Session, *Execution);
    Database = OwnedDatabase.get();
    StoreTables(*Database, {u"t"}, [](TORVBaseTable& Table) { ShapeT(Table); });
    Database->Open(ltShared);
    Context.SetDatabaseManager(Database);
    InContext = std::make_unique<TORVContextScope>(Execution->Evaluator(), Context);
  }
  void TearDown() override {
    for (auto It = Scripts.rbegin(); It != Scripts.rend(); ++It) Execution->Evaluator().Reset((*It)->FTokens);
    Scripts.clear();
    InContext.reset();
    if (Database != nullptr) Database->Close(true);
    Database = nullptr;
    OwnedDatabase.reset();
    Execution.reset();
    LocalQueryTest::TearDown();
  }

  // Text prepared on d, as a client prepares it.
  TORVLocalStatementManager& Prepared(const TORVString& Text) {
    return static_cast<TORVLocalStatementManager&>(*Database->PrepareStatement(Text));
  }

  // Compiles the script Sql on d and runs it on the test evaluator; its
  // error as "<code> <message>", or "no error".
  std::string RunScript(const std::string& Sql) {
    auto Script = std::make_unique<TScriptStatement>(nullptr);
    Script->SetCatalog(Database->GetCatalog());
    Script->SetExpression(Utf8ToString(Sql));
    try {
      Script->Compile();
    } catch (const EORVException& E) {
      return std::string("not compiled: ") + E.what();
    }
    TORVExprToken* Tree = Script->FTokens;
    Scripts.push_back(std::move(Script));
    TStatementTestEvaluator& Evaluator = Execution->Evaluator();
    return ErrorOf([&] {
      Evaluator.Initialize(Tree);
      Evaluator.EvaluateRoutine(Tree);
    });
  }

  std::unique_ptr<TStatementExecution> Execution;
  std::unique_ptr<TStatementTestDatabase> OwnedDatabase;
  TORVEvaluatorContext Context;
  std::unique_ptr<TORVContextScope> InContext;
  std::vector<std::unique_ptr<TScriptStatement>> Scripts;
};

}  // namespace orv::test
