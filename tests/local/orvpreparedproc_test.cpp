/*
 * Tests the manager that prepares a stored procedure or function, holds its parameter values, runs
 * its body and hands back a cursor. The fixture opens a database with one table, adds routines to
 * the default schema and makes managers over a host that can be hooked before the body, at the
 * detaching of the return cursor and at the routine's close. A routine has to be in the catalog
 * before a manager is prepared for it, and a PushParams is undone by a PopParams with the same
 * call node, the deepest call first. The list of managers still to be freed is shared state:
 * whoever frees one in another way has to take it out of that list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "exec/orvpreparedproc.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalprochost.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvroutineslots.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// The local host with a look into the run: what the test wants done just
// before the body (seeing the user it runs as), and a cursor handed over
// as a WITH RETURN declaration of the body would hand it.
class TWatchedProcedureHost : public TORVLocalProcedureHost {
 public:
  using TORVLocalProcedureHost::TORVLocalProcedureHost;

  // The hook runs inside Execute, after the manager has switched the user, so it sees the session
  // as the body will see it.
  void EvaluateRoutine(TORVExprToken* Definition) override {
    if (BeforeBody) BeforeBody();
    TORVLocalProcedureHost::EvaluateRoutine(Definition);
  }
  // The base answers first and only its cursor and statement are replaced, so without a
  // ReturnCursor hook the base's answer passes through untouched. ReturnStatement is asked only
  // when ReturnCursor is set.
  TORVDetachedCursor DetachReturnCursor(TORVExprToken* ResultCursorToken) override {
    TORVDetachedCursor Answer = TORVLocalProcedureHost::DetachReturnCursor(ResultCursorToken);
    if (ReturnCursor) {
      Answer.Cursor = ReturnCursor();
      Answer.StatementValue = ReturnStatement ? ReturnStatement() : nullptr;
    }
    return Answer;
  }

  // The base closes the routine before the throw, so the failure comes from a close that has
  // already done its work.
  void CloseRoutine(TORVRoutineManager* RoutineManager) override {
    TORVLocalProcedureHost::CloseRoutine(RoutineManager);
    if (FailClose) throw std::runtime_error("the routine's close broke");
  }

  // The hooks belong to one host, and so to one manager. They usually capture locals of a test by
  // reference, so they must not be called once those locals are gone.
  std::function<void()> BeforeBody;
  bool FailClose = false;
  // Opens the cursor the body hands over; empty for none.
  std::function<TORVCursor*()> ReturnCursor;
  // The statement value that comes with it.
  std::function<std::unique_ptr<TORVStatementValue>()> ReturnStatement;
};

// A statement value that says when it goes.
class TTrackedReturnStatement : public test::TFakeStatementValue {
 public:
  // Alive is kept by reference and written again in the destructor, so the flag has to outlive the
  // statement value.
  TTrackedReturnStatement(TORVExprEvaluator* Evaluator, TORVExprToken* Token, bool& Alive)
      : TFakeStatementValue(Evaluator, Token), FAlive(Alive) {
    FAlive = true;
  }
  ~TTrackedReturnStatement() override { FAlive = false; }

 private:
  bool& FAlive;
};

// The fixture keeps one session and one database, both used through plain pointers, and collects
// the status messages the session sends.
class LocalProcedureManager : public test::LocalDatabaseTest {
 protected:
  void SetUp() override {
    LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    Database = Manager(*Session, u"db", FolderName() + u"/db");
    // The table is stored before the database is opened; the cursor tests open it by the name t.
    test::StoreTables(*Database, {u"t"});
    Database->Open(ltShared);
    Session->SetOnStatusMessage([this](const TORVString& Msg) { Messages.push_back(StringToUtf8(Msg)); });
  }
  void TearDown() override {
    // Managers go while the database is still open. One that the database has already freed must
    // be out of Made by now, or it would be deleted twice.
    for (TORVLocalProcedureManager* Procedure : Made) delete Procedure;
    Database->Close(false);
    LocalDatabaseTest::TearDown();
  }

  TORVCatalog& Catalog() { return *Database->GetCatalog(); }

  void AddProcedure(const TORVString& Name, const TORVString& Text, const std::vector<test::TParamSpec>& Params) {
    test::AddRoutine(Catalog(), Catalog().GetDefaultSchema()->GetProcedures(), Name, Text, Params);
  }
  void AddFunction(const TORVString& Name, const TORVString& Text, const std::vector<test::TParamSpec>& Params) {
    test::AddRoutine(Catalog(), Catalog().GetDefaultSchema()->GetFunctions(), Name, Text, Params, dtInteger);
  }

  // A manager over the database, prepared for Name when one is given; the
  // fixture frees it.
  TORVLocalProcedureManager* NewManager(const TORVString& Name = {}) {
    auto Host = std::make_unique<TWatchedProcedureHost>(*Database);
    // The raw pointer is taken before the host moves into the manager. Watch therefore points at
    // the newest manager's host only, and dangles once that manager is freed.
    Watch = Host.get();
    TORVLocalProcedureManager* Procedure = TORVLocalProcedureManager::Create(Database, std::move(Host));
    // Listed before Prepare, so that a manager whose Prepare throws is still freed at the end.
    Made.push_back(Procedure);
    if (!Name.empty()) Procedure->Prepare(Name);
    return Procedure;
  }
  void Free(TORVLocalProcedureManager* Procedure) {
    // Taken off the list first, so that TearDown does not delete it a second time.
    std::erase(Made, Procedure);
    delete Procedure;
  }

  // The definition's parameter node Index.
  static TORVExprToken* ParamToken(TORVLocalProcedureManager& Procedure, int32_t Index) {
    // Goes through the prepared routine's definition, so the manager must be prepared: without a
    // routine GetRoutineManager is null.
    return Procedure.GetRoutineManager()->GetRoutine()->GetDefinition().FTokens->GetArgument(RoutineParamsSlot)->GetArgument(
        Index);
  }

  // The errors the session logged under Code.
  std::vector<std::string> LoggedErrors(int32_t Code) {
    // The session's log keeps growing through a test, so a test that runs several calls compares
    // counts before and after instead of expecting a fixed number.
    std::vector<std::string> Result;
    for (const test::TStoredEvent& Event : test::StoredEvents(*Session))
      if (Event.Category == 2 && Event.FunctionCode == Code) Result.push_back(Event.Description);
    return Result;
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
  TWatchedProcedureHost* Watch = nullptr;
  std::vector<std::string> Messages;
  // The managers TearDown still has to delete.
  std::vector<TORVLocalProcedureManager*> Made;
};

// ---------------------------------------------------------------------------
// Life and registration

TEST_F(LocalProcedureManager, IsRegisteredUnderOneHandleWithItsSessionAndDatabaseUntilFreed) {
  TORVLocalProcedureManager* First = NewManager();
  TORVLocalProcedureManager* Second = NewManager();
  for (TORVLocalProcedureManager* Procedure : {First, Second}) {
    // Both tables are asked with the same handle and must give the same object.
    EXPECT_EQ(Session->GetProcedureManagers().FindObject(Procedure->GetHandle()), Procedure);
    EXPECT_EQ(Database->GetProcedureManagers().FindObject(Procedure->GetHandle()), Procedure);
  }
  EXPECT_NE(First->GetHandle(), Second->GetHandle());
  // Read before the free, because the handle is needed for the lookups when the object no longer
  // exists.
  const int32_t Handle = First->GetHandle();
  Free(First);
  EXPECT_EQ(Session->GetProcedureManagers().FindObject(Handle), nullptr);
  EXPECT_EQ(Database->GetProcedureManagers().FindObject(Handle), nullptr);
  // Freeing one manager must not take its neighbour out of the table.
  EXPECT_EQ(Session->GetProcedureManagers().FindObject(Second->GetHandle()), Second);
}

TEST_F(LocalProcedureManager, ClosingTheDatabaseFreesItsProceduresAndTheirRoutines) {
  AddProcedure(u"p", u"PROCEDURE p () BEGIN END", {});
  const int32_t Handle = NewManager(u"p")->GetHandle();
  Made.clear();  // the database's procedure table owns it
  // Shows that Prepare opened a routine manager, so the close below has a procedure and a routine
  // to deal with.
  ASSERT_EQ(Database->GetRoutineManagers().GetCount(), 1);
  Database->Close(true);
  EXPECT_EQ(Session->GetProcedureManagers().FindObject(Handle), nullptr);
  EXPECT_EQ(Database->GetProcedureManagers().FindObject(Handle), nullptr);
  EXPECT_FALSE(Database->GetOpened());
  // Opened again because TearDown closes the database once more.
  Database->Open(ltShared);
}

TEST_F(LocalProcedureManager, AFailureWhileFreeingIsLoggedAndEndsThere) {
  AddProcedure(u"p", u"PROCEDURE p () BEGIN END", {});
  TORVLocalProcedureManager* Procedure = NewManager(u"p");
  const int32_t Handle = Procedure->GetHandle();
  // Set after Prepare, so that it is the close during the freeing that throws.
  Watch->FailClose = true;
  EXPECT_NO_THROW(Free(Procedure));
  // One entry in the log is all that is left of the failure. The lookups below show that the
  // manager is still taken out of both tables.
  EXPECT_EQ(LoggedErrors(fcFreeProcedure).size(), 1u);
  EXPECT_EQ(Session->GetProcedureManagers().FindObject(Handle), nullptr);
  EXPECT_EQ(Database->GetProcedureManagers().FindObject(Handle), nullptr);
}

TEST_F(LocalProcedureManager, AnUnknownNameLeavesTheManagerUnpreparedAndNothingOpen) {
  TORVLocalProcedureManager* Procedure = NewManager();
  EXPECT_EQ(test::ErrorOf([&] { Procedure->Prepare(u"missing"); }),
            "401 The routine missing does not exist in the schema Default");
  // The failed Prepare must leave no trace: no routine, no result value and no routine manager in
  // the database's table.
  EXPECT_EQ(Procedure->GetRoutineManager(), nullptr);
  EXPECT_EQ(Procedure->GetResultValue(), nullptr);
  EXPECT_EQ(Database->GetRoutineManagers().GetCount(), 0);
}

TEST_F(LocalProcedureManager, ResetClosesTheRoutineAndAnotherPrepareOpensTheNewOne) {
  AddProcedure(u"p", u"PROCEDURE p (IN a INTEGER) BEGIN END", {{rpInput, u"a", dtInteger}});
  AddFunction(u"f", u"FUNCTION f () RETURNS INTEGER BEGIN RETURN 1; END", {});
  TORVLocalProcedureManager* Procedure = NewManager(u"p");
  TORVRoutineManager* First = Procedure->GetRoutineManager();
  EXPECT_EQ(Procedure->GetParamValues()->GetCount(), 1);
  // Prepare is called on a manager that is already prepared, without a Reset in between, so it has
  // to let go of p by itself. The list shows it: the parameter a is gone, and the one entry left
  // is the result of f.
  Procedure->Prepare(u"f");
  EXPECT_NE(Procedure->GetRoutineManager(), First);
  EXPECT_EQ(Procedure->GetParamValues()->GetCount(), 1) << "the function's result alone";
  Procedure->Reset();
  EXPECT_EQ(Procedure->GetRoutineManager(), nullptr);
  EXPECT_EQ(Procedure->GetParamValues()->GetCount(), 0);
  // The database's table may keep a routine manager after its routine was closed, so the loop
  // checks that none is open and does not expect the table to be empty.
  int32_t Handle = 0;
  TORVSchemaObjectManager* Open = nullptr;
  while (Database->GetRoutineManagers().NextManager(Handle, Open)) EXPECT_FALSE(Open->GetOpened());
}

// ---------------------------------------------------------------------------
// Parameters and the result

TEST_F(LocalProcedureManager, AFunctionsResultIsNullBeforeItsFirstExecutionAndAfterPushParams) {
  AddFunction(u"f", u"FUNCTION f (IN n INTEGER) RETURNS INTEGER BEGIN RETURN n + 1; END",
              {{rpInput, u"n", dtInteger}});
  TORVLocalProcedureManager* Procedure = NewManager(u"f");
  TORVParamValues& Params = *Procedure->GetParamValues();
  ASSERT_EQ(Params.GetCount(), 2) << "the parameter, then the result";
  ASSERT_NE(Procedure->GetResultValue(), nullptr);
  // The result is the same object in both places, not a copy, and it comes after the parameters:
  // with one parameter it has index 1.
  EXPECT_EQ(Params.GetItems(1), Procedure->GetResultValue());
  EXPECT_TRUE(Procedure->GetResultValue()->GetNull());

  Params.GetItems(0)->SetAsInteger(41);
  // Execute answers the returned cursor, which is null here; the function's value is read from the
  // result, 41 + 1 = 42.
  EXPECT_EQ(Procedure->Execute(), nullptr);
  EXPECT_EQ(Procedure->GetResultValue()->GetAsInteger(), 42);

  // The call node has no arguments, so no parameter is saved for it. The result is renewed all the
  // same: it held 42 and is null after PushParams, and the list must point at the new value.
  TORVExprToken Call;
  Procedure->PushParams(&Call);
  EXPECT_TRUE(Procedure->GetResultValue()->GetNull());
  EXPECT_EQ(Procedure->GetParamValues()->GetItems(1), Procedure->GetResultValue());
  // Undoes the push with the same node, so that nothing is left on the evaluator's value stack.
  Procedure->PopParams(&Call);
}

TEST_F(LocalProcedureManager, AProcedureHasNoResultValue) {
  AddProcedure(u"p", u"PROCEDURE p (IN a INTEGER, OUT b INTEGER) BEGIN SET b = a * 2; END",
               {{rpInput, u"a", dtInteger}, {rpOutput, u"b", dtInteger}});
  TORVLocalProcedureManager* Procedure = NewManager(u"p");
  EXPECT_EQ(Procedure->GetResultValue(), nullptr);
  TORVParamValues& Params = *Procedure->GetParamValues();
  ASSERT_EQ(Params.GetCount(), 2);
  // Only the input is set; the body writes b = 21 * 2.
  Params.GetItems(0)->SetAsInteger(21);
  Procedure->Execute();
  EXPECT_EQ(Params.GetItems(1)->GetAsInteger(), 42) << "the output parameter is read from the list";
}

// How the argument of a call of the routine from inside itself stands to
// the routine's own parameter.
enum TCallArgument { aNone, aOwnParameter, aOtherParameter, aExpression };

// A call node of the routine and the argument nodes it holds.
struct TProcedureCall {
  TORVExprToken* get() { return Node.get(); }
  std::unique_ptr<TORVExprToken> Node = std::make_unique<TORVExprToken>();
  // Owns the argument nodes, while Node is given raw pointers to them. They live on the heap, so
  // moving the whole call, as the nested test does, leaves those pointers valid.
  std::vector<std::unique_ptr<TORVExprToken>> Arguments;
};

// A call with one argument per entry (none past the last), made as the
// compiler makes them: a parameter reference points at its parameter node.
TProcedureCall ProcedureCallOf(TORVLocalProcedureManager& Procedure, const std::vector<TCallArgument>& Arguments) {
  TProcedureCall Call;
  Call.Node->FTokenType = ttPROCREF;
  TORVExprToken* Params =
      Procedure.GetRoutineManager()->GetRoutine()->GetDefinition().FTokens->GetArgument(RoutineParamsSlot);
  for (std::size_t Index = 0; Index < Arguments.size(); ++Index) {
    // aNone ends the list; entries after it are ignored.
    if (Arguments[Index] == aNone) break;
    Call.Arguments.push_back(std::make_unique<TORVExprToken>());
    TORVExprToken* Argument = Call.Arguments.back().get();
    if (Arguments[Index] == aExpression) {
      // A constant stands for any argument that is not a parameter reference.
      Argument->FTokenType = ttCONST;
    } else {
      Argument->FTokenType = ttPARAMREF;
      // The other parameter is the next one, wrapping round at the end: of three, 0 refers to 1, 1
      // to 2 and 2 to 0. A routine with a single parameter has no other one, and the reference
      // would point at the parameter itself.
      const int32_t Target = Arguments[Index] == aOwnParameter ? static_cast<int32_t>(Index)
                                                                : (static_cast<int32_t>(Index) + 1) % Params->GetNumArguments();
      Argument->FSourceToken = Params->GetArgument(Target);
    }
    Call.Node->AddArgument(Argument);
  }
  return Call;
}

TEST_F(LocalProcedureManager, PushParamsSavesOnlyWhatTheCallCouldOverwrite) {
  AddProcedure(u"p", u"PROCEDURE p (IN a INTEGER, INOUT b INTEGER, OUT c INTEGER) BEGIN END",
               {{rpInput, u"a", dtInteger}, {rpInputOutput, u"b", dtInteger}, {rpOutput, u"c", dtInteger}});
  // The expected rule: an IN or OUT parameter is saved when its argument is anything but that same
  // parameter, an INOUT parameter is not saved in any case here, and a parameter without an
  // argument is left alone. Three expressions for a, b and c thus save a and c and put two values
  // on the stack.
  const struct {
    const char* Name;
    std::vector<TCallArgument> Arguments;
    std::vector<bool> Saved;  // per parameter a, b, c
  } Cases[] = {
      {"each passed on unchanged", {aOwnParameter, aOwnParameter, aOwnParameter}, {false, false, false}},
      {"expressions", {aExpression, aExpression, aExpression}, {true, false, true}},
      {"another parameter is no pass-through", {aOtherParameter, aOtherParameter, aOtherParameter}, {true, false, true}},
      {"parameters past the arguments", {aExpression}, {true, false, false}},
      {"no arguments", {}, {false, false, false}},
  };
  TORVLocalProcedureManager* Procedure = NewManager(u"p");
  TORVLocalExprEvaluator& Evaluator = *Session->GetEvaluator();
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TProcedureCall Call = ProcedureCallOf(*Procedure, Case.Arguments);
    std::vector<TORVValue*> Before;
    for (int32_t Index = 0; Index < 3; ++Index) {
      // The value objects are remembered by address, because a saved parameter shows itself by a
      // different object in its node.
      Before.push_back(ParamToken(*Procedure, Index)->FValue.get());
      Before.back()->SetAsInteger(10 + Index);
    }
    // Taken as a base line, so that the check counts just what this call pushes.
    const int32_t Stacked = Evaluator.GetValueStackCount();
    Procedure->PushParams(Call.get());
    EXPECT_EQ(Evaluator.GetValueStackCount() - Stacked, std::count(Case.Saved.begin(), Case.Saved.end(), true));
    for (int32_t Index = 0; Index < 3; ++Index) {
      TORVValue* Now = ParamToken(*Procedure, Index)->FValue.get();
      ASSERT_NE(Now, nullptr);
      EXPECT_EQ(Now != Before[Index], Case.Saved[Index]) << "parameter " << Index;
      EXPECT_EQ(Procedure->GetParamValues()->GetItems(Index), Now) << "the list follows the node";
      // The callee's own work on its parameters.
      Now->SetAsInteger(90 + Index);
    }
    // With three expressions the callee left 90, 91 and 92. Afterwards a is 10 and c is 12 again,
    // while b, which was not saved, keeps 91.
    Procedure->PopParams(Call.get());
    EXPECT_EQ(Evaluator.GetValueStackCount(), Stacked);
    for (int32_t Index = 0; Index < 3; ++Index) {
      TORVValue* Now = ParamToken(*Procedure, Index)->FValue.get();
      // The very object from before the call has to be back in the node, not a new one with an
      // equal value.
      EXPECT_EQ(Now, Before[Index]) << "parameter " << Index;
      EXPECT_EQ(Procedure->GetParamValues()->GetItems(Index), Now);
      // A saved parameter is the caller's again; one passed through keeps
      // what the callee made of it, which is the caller's own value.
      EXPECT_EQ(Now->GetAsInteger(), Case.Saved[Index] ? 10 + Index : 90 + Index) << "parameter " << Index;
    }
  }
}

// Nested calls of a recursive routine, checked against a model of what
// each level holds: every level gets back the values it held before its
// call, except where it passed a parameter on unchanged (then the level
// below worked on the caller's own value).
TEST_F(LocalProcedureManager, NestedCallsGiveEachLevelItsValuesBackAgainstAModel) {
  AddProcedure(u"p", u"PROCEDURE p (IN a INTEGER, IN b INTEGER, OUT c INTEGER) BEGIN END",
               {{rpInput, u"a", dtInteger}, {rpInput, u"b", dtInteger}, {rpOutput, u"c", dtInteger}});
  TORVLocalProcedureManager* Procedure = NewManager(u"p");
  // The seed goes into the trace, so that a failure names the sequence of steps that led to it.
  const uint32_t Seed = test::TestSeed(73107);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  struct TLevel {
    TProcedureCall Call;
    std::vector<bool> Saved;
    std::vector<int32_t> Values;  // the caller's values at the call
  };
  std::vector<TLevel> Levels;
  // What the running level should see in a, b and c.
  std::vector<int32_t> Model(3, 0);
  auto Current = [&](int32_t Index) { return ParamToken(*Procedure, Index)->FValue.get(); };
  for (int32_t Index = 0; Index < 3; ++Index) Current(Index)->SetAsInteger(0);
  for (int32_t Step = 0; Step < 400; ++Step) {
    // 0 calls, 1 assigns and 2 returns. A return with no call open becomes a call, so there is no
    // pop without a push.
    const int32_t Choice = static_cast<int32_t>(Random() % 3);
    if (Choice == 0 || (Choice == 2 && Levels.empty())) {
      // A call one level deeper.
      std::vector<TCallArgument> Arguments;
      for (int32_t Index = 0; Index < 3; ++Index)
        Arguments.push_back(Random() % 2 == 0 ? aOwnParameter : aExpression);
      // Values copies the model before PushParams and before the loop below changes it, so it
      // holds what the caller had.
      TLevel Level{ProcedureCallOf(*Procedure, Arguments), {}, Model};
      // Being an expression is enough to be saved, because the parameters here are IN and OUT; an
      // INOUT parameter would break this rule.
      for (TCallArgument Argument : Arguments) Level.Saved.push_back(Argument == aExpression);
      Procedure->PushParams(Level.Call.get());
      for (int32_t Index = 0; Index < 3; ++Index) {
        if (!Level.Saved[Index]) continue;
        ASSERT_TRUE(Current(Index)->GetNull()) << "a saved parameter starts afresh";
        // Assignments draw from 0 to 999, so -1 cannot be mistaken for a value left over from the
        // caller.
        Model[Index] = -1;
        Current(Index)->SetAsInteger(-1);
      }
      Levels.push_back(std::move(Level));
    } else if (Choice == 1) {
      // The running level assigns a parameter.
      const int32_t Index = static_cast<int32_t>(Random() % 3);
      Model[Index] = static_cast<int32_t>(Random() % 1000);
      Current(Index)->SetAsInteger(Model[Index]);
    } else {
      // The deepest call returns.
      TLevel Level = std::move(Levels.back());
      Levels.pop_back();
      Procedure->PopParams(Level.Call.get());
      // Say a is 7 at the call and the callee sets it to 300. If the argument was an expression, a
      // is 7 again; if a was passed on unchanged, it stays 300 and the model is left as it is.
      for (int32_t Index = 0; Index < 3; ++Index)
        if (Level.Saved[Index]) Model[Index] = Level.Values[Index];
    }
    for (int32_t Index = 0; Index < 3; ++Index) {
      // Checked after every step, so a failure points at the step that broke the match and not at
      // a later one.
      ASSERT_EQ(Current(Index)->GetAsInteger(), Model[Index]) << "step " << Step << ", parameter " << Index;
      ASSERT_EQ(Procedure->GetParamValues()->GetItems(Index), Current(Index));
    }
  }
  // Calls still open after the last step are undone from the deepest up; only then can the value
  // stack be expected to be empty.
  while (!Levels.empty()) {
    Procedure->PopParams(Levels.back().Call.get());
    Levels.pop_back();
  }
  EXPECT_EQ(Session->GetEvaluator()->GetValueStackCount(), 0);
}

// ---------------------------------------------------------------------------
// Execution: status messages, the user, failures

TEST_F(LocalProcedureManager, AClientsCallReportsItsStatusAndACallFromARoutineNone) {
  AddProcedure(u"ok", u"PROCEDURE ok () BEGIN END", {});
  AddProcedure(u"bad", u"PROCEDURE bad () BEGIN RAISE ERROR CODE 10000 MESSAGE 'broke'; END", {});
  const struct {
    const char16_t* Name;
    bool InRoutine;
    std::vector<std::string> Expected;  // message prefixes, in order
  } Cases[] = {
      {u"ok", false, {"Executing the procedure...", "The procedure was executed successfully in "}},
      {u"bad", false, {"Executing the procedure...", "The execution of the procedure did not complete and was stopped at "}},
      {u"ok", true, {}},
      {u"bad", true, {}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Name) + (Case.InRoutine ? " from a routine" : " from a client"));
    TORVLocalProcedureManager* Procedure = NewManager(Case.Name);
    Procedure->SetInRoutine(Case.InRoutine);
    // Cleared after NewManager, so that messages from preparing the routine do not count.
    Messages.clear();
    const std::size_t Logged = LoggedErrors(fcExecuteProcedure).size();
    const std::string Error = test::ErrorOf([&] { Procedure->Execute(); });
    const bool Fails = std::u16string(Case.Name) == u"bad";
    EXPECT_EQ(Error, Fails ? "10000 broke" : "no error");
    ASSERT_EQ(Messages.size(), Case.Expected.size());
    // Only the beginning is compared; what follows it is left open.
    for (std::size_t Index = 0; Index < Messages.size(); ++Index)
      EXPECT_EQ(Messages[Index].substr(0, Case.Expected[Index].size()), Case.Expected[Index]);
    // Every failure is logged, whoever called.
    EXPECT_EQ(LoggedErrors(fcExecuteProcedure).size() - Logged, Fails ? 1u : 0u);
    Free(Procedure);
  }
}

TEST_F(LocalProcedureManager, TheBodyRunsAsSystemAndTheCallersUserComesBackHoweverItEnds) {
  AddProcedure(u"ok", u"PROCEDURE ok () BEGIN END", {});
  AddProcedure(u"bad", u"PROCEDURE bad () BEGIN RAISE ERROR CODE 10000 MESSAGE 'broke'; END", {});
  // Caller and System must differ, or the checks below could not tell a switched user from an
  // unswitched one.
  TORVUser* Caller = Session->GetCurrentUser();
  TORVUser* System = Session->GetConfig()->GetSystemUser();
  ASSERT_NE(Caller, System);
  for (const char16_t* Name : {u"ok", u"bad"}) {
    SCOPED_TRACE(StringToUtf8(Name));
    TORVLocalProcedureManager* Procedure = NewManager(Name);
    TORVUser* Running = nullptr;
    TORVUser* OnBehalfOf = nullptr;
    // The users are read from inside the run, since by the time Execute returns or throws the
    // caller's user is back.
    Watch->BeforeBody = [&] {
      Running = Session->GetCurrentUser();
      OnBehalfOf = Session->GetLastCurrentUser();
    };
    // ErrorOf catches the failure of bad, so the same checks run after both endings.
    test::ErrorOf([&] { Procedure->Execute(); });
    EXPECT_EQ(Running, System);
    EXPECT_EQ(OnBehalfOf, Caller);
    EXPECT_EQ(Session->GetCurrentUser(), Caller);
    EXPECT_EQ(Session->GetLastCurrentUser(), nullptr) << "the user stack is empty again";
    EXPECT_EQ(Session->GetEvaluator()->GetContext(), nullptr) << "the evaluator's context is given back";
  }
}

TEST_F(LocalProcedureManager, TheBodysStatusAndLogMessagesReachTheSession) {
  AddProcedure(u"p", u"PROCEDURE p () BEGIN SET STATUS MESSAGE TO 'working'; SET LOG MESSAGE TO 'noted'; END", {});
  std::vector<std::string> Logged;
  Session->SetOnLogMessage([&](const TORVString& Msg) { Logged.push_back(StringToUtf8(Msg)); });
  TORVLocalProcedureManager* Procedure = NewManager(u"p");
  // A call from a routine sends no status messages of its own, so what arrives is the body's
  // message alone.
  Procedure->SetInRoutine(true);
  Messages.clear();
  Procedure->Execute();
  EXPECT_EQ(Messages, std::vector<std::string>{"working"});
  EXPECT_EQ(Logged, std::vector<std::string>{"noted"});
}

TEST_F(LocalProcedureManager, TheElapsedTimeIsTheSessionsProgressTimeOfAClientsCall) {
  AddProcedure(u"ok", u"PROCEDURE ok () BEGIN END", {});
  TORVLocalProcedureManager* Procedure = NewManager(u"ok");
  Procedure->Execute();
  EXPECT_EQ(Procedure->GetElapsedTime(), Session->GetTotalProgressTime());
  // The same manager runs again, so the zero below also shows that the first run's time is not
  // kept.
  Procedure->SetInRoutine(true);
  Procedure->Execute();
  EXPECT_EQ(Procedure->GetElapsedTime(), 0u) << "a call from a routine runs no progress of its own";
}

// ---------------------------------------------------------------------------
// The returned cursor

TEST_F(LocalProcedureManager, AReturnedCursorReachesAClientOnlyFromABodyThatEndedAndIsFreedOtherwise) {
  AddProcedure(u"ok", u"PROCEDURE ok () BEGIN END", {});
  AddProcedure(u"bad", u"PROCEDURE bad () BEGIN RAISE ERROR CODE 10000 MESSAGE 'broke'; END", {});
  const struct {
    const char* Name;
    const char16_t* Procedure;
    bool FreeReturnCursor;
    bool Answered;
  } Cases[] = {
      {"a client's call", u"ok", false, true},
      {"a routine value's call", u"ok", true, false},
      {"a body that failed after opening it", u"bad", false, false},
      {"a routine value's call whose body failed", u"bad", true, false},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVLocalProcedureManager* Procedure = NewManager(Case.Procedure);
    Procedure->SetFreeReturnCursorStatement(Case.FreeReturnCursor);
    TORVCursor* Opened = nullptr;
    int32_t Handle = 0;
    // The handle is noted while the cursor surely exists. Later it is the key for the lookup, and
    // a freed cursor is only compared by address, not used.
    Watch->ReturnCursor = [&] {
      Opened = Database->OpenTable(u"", u"t", true, false);
      Handle = Opened->GetHandle();
      return Opened;
    };
    TORVCursor* Answer = nullptr;
    test::ErrorOf([&] { Answer = Procedure->Execute(); });
    // The cursor was opened even when the body failed, so a null answer means that it was held
    // back and not that there was none.
    ASSERT_NE(Opened, nullptr);
    EXPECT_EQ(Answer, Case.Answered ? Opened : nullptr);
    EXPECT_EQ(Database->GetCursors().FindObject(Handle), Case.Answered ? Opened : nullptr)
        << "a cursor nobody gets stays in the database's cursor table";
    if (Answer != nullptr) {
      EXPECT_EQ(Database->GetCursors().FindObject(Answer->GetHandle()), Answer);
      // The manager's end leaves the client's cursor alone.
      Free(Procedure);
      EXPECT_EQ(Database->GetCursors().FindObject(Answer->GetHandle()), Answer);
      // An answered cursor belongs to the client, played here by the test.
      delete Answer;
    }
  }
}

TEST_F(LocalProcedureManager, TheStatementOfAHandedOverCursorLivesUntilTheCursorIsFreed) {
  AddProcedure(u"ok", u"PROCEDURE ok () BEGIN END", {});
  TORVLocalProcedureManager* Procedure = NewManager(u"ok");
  TORVExprToken Node;
  // One flag per run: the four runs below take slots 0 to 3, and a fifth would go past the end.
  bool Alive[4] = {};
  // Hides the fixture's list of the same name inside this test; Free still works on the list.
  int32_t Made = 0;
  Watch->ReturnCursor = [&] { return Database->OpenTable(u"", u"t", true, false); };
  Watch->ReturnStatement = [&] {
    return std::make_unique<TTrackedReturnStatement>(Session->GetEvaluator(), &Node, Alive[Made++]);
  };
  TORVCursor* First = Procedure->Execute();
  TORVCursor* Second = Procedure->Execute();
  EXPECT_TRUE(Alive[0] && Alive[1]);
  // The client frees the first cursor: its statement goes at the next run.
  delete First;
  // Deleting the cursor does not reach the statement. The manager keeps it and lets it go when
  // Execute runs again.
  EXPECT_TRUE(Alive[0]);
  TORVCursor* Third = Procedure->Execute();
  EXPECT_FALSE(Alive[0]);
  EXPECT_TRUE(Alive[1] && Alive[2]);
  // A call that frees its cursor frees the statement with it.
  Procedure->SetFreeReturnCursorStatement(true);
  EXPECT_EQ(Procedure->Execute(), nullptr);
  EXPECT_FALSE(Alive[3]);
  // The manager's end frees the statements but leaves the cursors to the
  // client.
  Free(Procedure);
  // The manager is freed inside the test on purpose: the statements write to Alive and were made
  // with Node, both locals that are gone by TearDown.
  EXPECT_FALSE(Alive[1] || Alive[2]);
  for (TORVCursor* Cursor : {Second, Third}) {
    EXPECT_EQ(Database->GetCursors().FindObject(Cursor->GetHandle()), Cursor);
    delete Cursor;
  }
}

TEST_F(LocalProcedureManager, WithoutAReturnCursorNothingIsAnswered) {
  AddProcedure(u"ok", u"PROCEDURE ok () BEGIN END", {});
  TORVLocalProcedureManager* Procedure = NewManager(u"ok");
  EXPECT_EQ(Procedure->Execute(), nullptr);
  // The walk over the table starts from handle 0, so a first step that finds nothing means that
  // the run left no cursor open.
  int32_t Handle = 0;
  TORVHandleObject* Cursor = nullptr;
  EXPECT_FALSE(Database->GetCursors().NextObject(Handle, Cursor));
}

}  // namespace
}  // namespace orv
