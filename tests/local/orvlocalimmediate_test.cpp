// EXECUTE IMMEDIATE in a routine: what it prepares on the current database
// and where, what the USING values and the result become, and how its
// failures come back.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "sql/orvroutineslots.h"
#include "tests/local/orvlocalroutinetest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv::test {
namespace {

// What the database was asked and what its statement did.
struct TImmediateLog {
  std::vector<std::string> Prepared;  // "<text> @<line>:<column>"
  std::vector<std::string> Inputs;    // the input parameters at Execute
  int32_t Freed = 0;
  bool CursorFreed = false;
};

class TLoggedCursor : public TFakeCursor {
 public:
  TLoggedCursor(TImmediateLog& Log) : TFakeCursor(CharacterSetUnicode), FLog(Log) {}
  ~TLoggedCursor() override { FLog.CursorFreed = true; }

 private:
  TImmediateLog& FLog;
};

// A statement with an input parameter and an input/output one; Execute
// doubles the second (when given), then fails or returns a cursor as the test says.
class TImmediateStatement : public TORVStatementManager {
 public:
  enum TOutcome { oNothing, oCursor, oEngineError, oOtherError };

  TImmediateStatement(TImmediateLog& Log, TOutcome Outcome) : FLog(Log), FOutcome(Outcome) {}

  std::unique_ptr<TORVParamValues> CreateParamValues() override {
    auto Params = std::make_unique<TORVParamValues>(CharacterSetUnicode);
    Params->CreateNew()->SetParamType(ptInput);
    Params->CreateNew()->SetParamType(ptInputOutput);
    return Params;
  }
  uint32_t GetElapsedTime() override { return 0; }
  bool GetLiveResult() override { return false; }
  TORVString GetExecutionPlan() override { return {}; }
  int32_t GetAffectedRowCount() override { return 0; }
  bool GetStmtResult() override { return true; }
  TORVCursor* Execute() override {
    TORVParamValues& Params = *GetParamValues();
    for (int32_t I = 0; I < Params.GetCount(); ++I)
      FLog.Inputs.push_back(Params.GetParams(I)->GetNull() ? "NULL"
                                                            : StringToUtf8(Params.GetParams(I)->GetAsString()));
    switch (FOutcome) {
      case oEngineError:
        throw EORVException(1234, u"the statement failed", 1, 8);
      case oOtherError:
        throw std::runtime_error("out of luck");
      default:
        break;
    }
    TORVParamValue& Second = *Params.GetParams(1);
    if (!Second.GetNull()) Second.SetAsInteger(Second.GetAsInteger() * 2);
    return FOutcome == oCursor ? new TLoggedCursor(FLog) : nullptr;
  }

 private:
  TImmediateLog& FLog;
  TOutcome FOutcome;
};

// The current database: prepares TImmediateStatement, or fails the prepare
// as a compile error at line 1 of the text would.
class TImmediateDatabase : public TORVLocalDatabaseManager {
 public:
  TORVStatementManager* PrepareStatement(const TORVString& StatementToPrepare, int32_t StartLine,
                                         int32_t StartColumn) override {
    Log.Prepared.push_back(StringToUtf8(StatementToPrepare) + " @" + std::to_string(StartLine) + ":" +
                           std::to_string(StartColumn));
    if (PrepareFails) throw EORVException(200, u"the text does not compile", StartLine, StartColumn);
    auto Manager = std::make_unique<TImmediateStatement>(Log, Outcome);
    Manager->AfterConstruction();
    return Manager.release();
  }
  void FreeStatementManager(TORVStatementManager*& StatementManager) override {
    ++Log.Freed;
    FreeAndNilObject(StatementManager);
  }

  TImmediateLog Log;
  TImmediateStatement::TOutcome Outcome = TImmediateStatement::oNothing;
  bool PrepareFails = false;
};

class ExecuteImmediateTest : public RoutineTest {
 protected:
  // Runs procedure p(IN a INTEGER, INOUT b INTEGER) whose body is Body, with
  // a = 5 and b = 7, on Database; its error as ErrorOf writes it.
  std::string RunWith(TImmediateDatabase& Database, const std::string& Body, int32_t* B = nullptr) {
    TORVExprToken* Procedure = Compile("PROCEDURE p(IN a INTEGER, INOUT b INTEGER)\nBEGIN\n" + Body + "\nEND",
                                       kProcedure);
    if (Procedure == nullptr) return "not compiled";
    TORVExprToken* Params = SlotOf(Procedure, RoutineParamsSlot);
    for (int32_t I = 0; I < 2; ++I) Evaluator.GetValue(Params->GetArgument(I));
    Params->GetArgument(0)->FValue->SetAsInteger(5);
    Params->GetArgument(1)->FValue->SetAsInteger(7);
    Context.SetCurrentDatabaseManager(&Database);
    const std::string Error = ErrorOf([&] {
      try {
        Run(Procedure);
      } catch (const EORVException& E) {
        ErrorPosition = std::to_string(E.ErrorLine()) + ":" + std::to_string(E.ErrorColumn());
        throw;
      }
    });
    if (B != nullptr) *B = Params->GetArgument(1)->FValue->GetAsInteger();
    return Error;
  }

  // Where the last engine error of RunWith was raised, "<line>:<column>".
  std::string ErrorPosition;
};

TEST_F(ExecuteImmediateTest, PreparesTheTextAtItsPositionRunsItWithTheUsingValuesAndFreesIt) {
  TImmediateDatabase Database;
  int32_t B = 0;
  // The text expression starts at line 4, column 21 of the procedure.
  EXPECT_EQ(RunWith(Database, "  SET b = b;\n  EXECUTE IMMEDIATE 'UPDATE t SET ' || 'x = ?, y = ?' USING a, b;", &B),
            "no error");
  EXPECT_EQ(Database.Log.Prepared, std::vector<std::string>{"UPDATE t SET x = ?, y = ? @4:21"});
  EXPECT_EQ(Database.Log.Inputs, (std::vector<std::string>{"5", "7"}));
  // The input/output parameter comes back into b.
  EXPECT_EQ(B, 14);
  EXPECT_EQ(Database.Log.Freed, 1);
}

TEST_F(ExecuteImmediateTest, AQueryLeavesNoCursorBehind) {
  TImmediateDatabase Database;
  Database.Outcome = TImmediateStatement::oCursor;
  EXPECT_EQ(RunWith(Database, "EXECUTE IMMEDIATE 'SELECT 1';"), "no error");
  EXPECT_TRUE(Database.Log.CursorFreed);
  EXPECT_EQ(Database.Log.Freed, 1);
}

// Each failure comes back as the statement error at the position of the
// text expression, with the engine's code or 900, and the prepared
// statement is freed all the same.
TEST_F(ExecuteImmediateTest, FailuresComeBackAtTheTextExpressionsPosition) {
  struct TCase {
    const char* Name;
    bool PrepareFails;
    TImmediateStatement::TOutcome Outcome;
    std::string Error;
    int32_t Freed;
  };
  const TCase Cases[] = {
      {"compile error at line 1 of the text", true, TImmediateStatement::oNothing,
       "200 An error occurred with the statement at line 3 and column 19 (the text does not compile)", 0},
      {"engine error while running", false, TImmediateStatement::oEngineError,
       "1234 An error occurred with the statement at line 3 and column 19 (the statement failed)", 1},
      {"other failure while running", false, TImmediateStatement::oOtherError,
       "900 An error occurred with the statement at line 3 and column 19 (out of luck)", 1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TImmediateDatabase Database;
    Database.PrepareFails = Case.PrepareFails;
    Database.Outcome = Case.Outcome;
    EXPECT_EQ(RunWith(Database, "EXECUTE IMMEDIATE 'SELECT x FROM t' USING 1;"), Case.Error);
    EXPECT_EQ(ErrorPosition, "3:19");
    EXPECT_EQ(Database.Log.Freed, Case.Freed);
  }
}

}  // namespace
}  // namespace orv::test
