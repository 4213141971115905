// A session and a database of the recording fake with the session's
// evaluator, for the administration, transaction and session statements:
// statements are compiled from their SQL text against the database's
// catalog (a control statement as the one statement of a script's body)
// and run in the fixture's context.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "catalog/orvcatalogexpr.h"
#include "catalog/orvconfig.h"
#include "core/orvlocktype.h"
#include "local/orvevalcontext.h"
#include "sql/orvparser.h"
#include "sql/orvroutineslots.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvlocalddltest.h"
#include "tests/local/orvlocaltest.h"

namespace orv::test {

// A script's text: SCRIPT BEGIN ... END.
class TScriptStatement : public TORVCatalogStatement {
 public:
  using TORVCatalogStatement::TORVCatalogStatement;
  TORVExprToken* Parse() override {
    ResetCatalog();
    TORVExprParser& Parser = *Config()->GetParser();
    Parser.Initialize(this);
    return Parser.ParseScriptRoutine({poAllowDatabaseUse, poAllowExceptionHandling});
  }
};

class LocalStatementTest : public LocalSessionTest {
 protected:
  void SetUp() override {
    LocalSessionTest::SetUp();
    Session = NewRecordingSession();
    Sessions.push_back(Session);
    Session->Open(u"Tests", u"Session", u"");
    Session->Login(AdminName, AdminPassword);
    Container = test::AddDatabase(*Session, u"db", Utf8ToString(Folder("db")));
    Database =
        std::make_unique<TRecordingDatabase>(Container, Engine->GetFileManagerForDatabase(false, u"db"), Session);
    Database->Open(ltShared);
    Context.SetDatabaseManager(Database.get());
    Evaluator = std::make_unique<TDDLTestEvaluator>(Session->Recorder);
  }
  void TearDown() override {
    for (auto It = FCompiled.rbegin(); It != FCompiled.rend(); ++It) Evaluator->Reset((*It)->FTokens);
    FCompiled.clear();
    Evaluator.reset();
    Session->Recorder.FreeObjects();
    Database.reset();
    LocalSessionTest::TearDown();
  }

  // The session the fixture runs on; a test's fixture may record more.
  virtual TRecordingSession* NewRecordingSession() {
    return CreateSessionManager<TRecordingSession>(Engine.get(), false, true);
  }

  std::string Folder(const std::string& Name) { return StringToUtf8(FolderName()) + "/" + Name; }

  // The statement node of Sql: the compiled statement, or for a text that
  // starts with SCRIPT the first statement of the script's body. A failed
  // compile fails the test.
  TORVExprToken* Compile(const std::string& Sql) {
    const bool Script = Sql.rfind("SCRIPT", 0) == 0;
    std::unique_ptr<TORVCatalogStatement> Expr = Script ? std::make_unique<TScriptStatement>(Container)
                                                        : std::make_unique<TORVCatalogStatement>(Container);
    Expr->SetCatalog(Database->FCatalog);
    Expr->SetExpression(Utf8ToString(Sql));
    try {
      Expr->Compile();
    } catch (const EORVException& E) {
      ADD_FAILURE() << Sql << ": " << E.what();
      return nullptr;
    }
    TORVExprToken* Tree = Expr->FTokens;
    FCompiled.push_back(std::move(Expr));
    if (!Script) return Tree;
    TORVExprToken* Statements = Tree->GetArgument(RoutineBodySlot)->GetArgument(BlockStatementsSlot);
    return Statements->GetArgument(0);
  }

  // Compiles Sql, then initializes and runs it in the fixture's context
  // (a USE runs at initialization too, as in a routine); the error's code
  // and bare message, or "no error".
  std::string Run(const std::string& Sql) {
    TORVExprToken* Token = Compile(Sql);
    if (Token == nullptr) return "not compiled";
    return RunCompiled(Token);
  }
  // Runs the statement node of the last compiled text.
  std::string RunCompiled(TORVExprToken* Token) {
    return ErrorOf([&] {
      TORVContextScope Scope(*Evaluator, Context);
      TKeepResults Keep{Context, *Evaluator->GetContext()};
      Evaluator->Initialize(FCompiled.back()->FTokens);
      if (Token->FTokenType == ttCONTROL) {
        Evaluator->DispatchControl(Token);
      } else {
        Evaluator->DispatchStatement(Token);
      }
    });
  }
  // What a statement leaves in the context it ran in is copied back to the
  // fixture's, however the statement ends.
  struct TKeepResults {
    TORVEvaluatorContext& Fixture;
    TORVEvaluatorContext& Ran;
    ~TKeepResults() {
      Fixture.FStatementResult = Ran.FStatementResult;
      Fixture.FAborted = Ran.FAborted;
      Fixture.FCurrentDatabaseManager = Ran.FCurrentDatabaseManager;
    }
  };

  // The events of the session's log under FunctionCode (any code with -1)
  // and Category (any with -1).
  std::vector<TStoredEvent> Events(int32_t FunctionCode, int32_t Category = -1) {
    std::vector<TStoredEvent> Result;
    for (const TStoredEvent& Event : StoredEvents(*Session))
      if ((FunctionCode < 0 || Event.FunctionCode == FunctionCode) && (Category < 0 || Event.Category == Category))
        Result.push_back(Event);
    return Result;
  }
  int ErrorEvents(int32_t FunctionCode = -1) { return static_cast<int>(Events(FunctionCode, 2).size()); }

  TDDLRecorder& Recorder() { return Session->Recorder; }

  TRecordingSession* Session = nullptr;
  TORVDatabaseContainer* Container = nullptr;
  std::unique_ptr<TRecordingDatabase> Database;
  TORVEvaluatorContext Context;
  std::unique_ptr<TDDLTestEvaluator> Evaluator;

 private:
  std::vector<std::unique_ptr<TORVCatalogStatement>> FCompiled;
};

// What an injected failure of the recording fake's Operation reads.
inline std::string Injected(const std::string& Operation) {
  return "101 There was an error updating the operation " + Operation + " (injected)";
}

}  // namespace orv::test
