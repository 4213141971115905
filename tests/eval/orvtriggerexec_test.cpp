/*
 * Tests how a table manager runs BEFORE, AFTER and ERROR triggers around the storing, changing and
 * deleting of a row in an in-memory table. A case builds a database with table t, adds compiled
 * triggers and scripts their conditions and bodies by name, then calls the manager's Insert,
 * Update or Delete, often through Run. Evaluator and manager write to one shared log in the
 * database, so comparing that log with an expected list checks the order of locks, trigger runs
 * and storage steps together. Scripts, log and stored rows belong to the current database and
 * manager, so a case sets them up after Fresh, not before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvdatatype.h"
#include "catalog/orvtrigger.h"
#include "eval/orvvirtualtablemgr.h"
#include "storage/orvrowsfile.h"
#include "tests/eval/orvrecordingtablemgr.h"
#include "tests/eval/orvtestdatabase.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::TTableRow;
using test::TTriggerRun;
using Steps = std::vector<std::string>;

// The row operation a case runs.
enum TOperation { opInsert, opUpdate, opDelete };

// The operation is used as an array index, so the names must stay in the order of TOperation.
const char* OperationName(TOperation Operation) {
  static const char* const Names[] = {"insert", "update", "delete"};
  return Names[Operation];
}

// Indexed by TOperation like OperationName; the two tables and the enum have to change together.
int32_t ActionTypeOf(TOperation Operation) {
  static const int32_t Types[] = {tyInsert, tyUpdate, tyDelete};
  return Types[Operation];
}

[[noreturn]] void RaiseEngineError(int32_t Code, const char16_t* Text) { throw EORVException(Code, Text); }

// The table t (a INTEGER, b VARCHAR(10) ignoring case) of one session's
// database, its manager keeping rows in memory, and triggers whose bodies
// the test scripts. Row 1 holds (10, 'x') when a case needs a stored row.
class TriggerExecution : public test::TempFolderTest {
 protected:
  void SetUp() override {
    test::TempFolderTest::SetUp();
    // One file manager serves the whole test, and each database that Fresh creates receives a
    // pointer to it.
    Files = test::NewSharedOSFileManager();
    Files->Initialize();
    Fresh();
  }
  // A new database with the table t and no triggers, for the next case.
  void Fresh() {
    // The manager was built on the database, so it goes first. The old database is also gone
    // before the new one is created with the same lock file path.
    Manager.reset();
    Database.reset();
    Database = std::make_unique<test::TTestDatabase>(Files.get(), PathName("orv.lock"));
    Table = Database->AddTable(u"t", 1);
    AddTestColumn(Table->GetColumns(), u"a", dtInteger);
    // Ignoring case makes 'x' and 'X' equal in this column, which the OF list cases depend on.
    AddTestColumn(Table->GetColumns(), u"b", dtCharacter, stVarChar, 10)->SetIgnoreCase(true);
    // The manager is built after the columns are in place. A case that adds columns later has to
    // build another manager.
    Manager = std::make_unique<test::TRecordingTableManager>(*Database, Table);
  }
  // Releases in reverse order of dependence: the manager uses the database, which uses the file
  // manager, which was set up after the base fixture.
  void TearDown() override {
    Manager.reset();
    Database.reset();
    Files.reset();
    test::TempFolderTest::TearDown();
  }

  // A compiled trigger of t; OfColumns only for update triggers.
  TORVTrigger* AddTrigger(const TORVString& Name, int32_t Time, int32_t Type, const TORVString& Body = u"BEGIN END",
                          const TORVString& Condition = TORVString(),
                          std::initializer_list<const char16_t*> OfColumns = {}) {
    TORVTriggers& Triggers = Table->GetTriggers();
    // The pointer owns the trigger until the list has taken it, so an exception while it is being
    // filled in does not leak it.
    std::unique_ptr<TORVTrigger> Trigger(static_cast<TORVTrigger*>(Triggers.GetNewObject()));
    Trigger->SetName(Name);
    Trigger->SetActionTime(Time);
    Trigger->SetActionType(Type);
    // The definition is a whole trigger text: for the name b and the default body it reads TRIGGER
    // "b", a line break, then BEGIN END.
    Trigger->GetDefinition()->SetExpression(u"TRIGGER \"" + Name + u"\"\r\n" + Body);
    Trigger->GetConditionExpr()->SetExpression(Condition);
    for (const char16_t* ColumnName : OfColumns) {
      auto* Column = static_cast<TORVTriggerColumn*>(Trigger->GetTriggerColumns()->GetNewObject());
      // The cast result is used as it comes, so OfColumns may name only columns that t already
      // has.
      Column->SetColumn(static_cast<TORVColumn*>(Table->GetColumns().FindByName(ColumnName, true)));
      Trigger->GetTriggerColumns()->Add(Column);
    }
    Triggers.Add(Trigger.get());
    // Ownership passes to the trigger list here; release must follow Add, or the trigger would be
    // destroyed twice. The returned pointer stays usable while the table exists.
    TORVTrigger* Placed = Trigger.release();
    // Compiling comes last, once definition, condition and OF columns are set and the trigger is
    // in its table's list.
    Placed->Compile();
    return Placed;
  }
  // A script holds two callables, the condition's answer first and the body second; either may be
  // null. It lives in the current database's evaluator, so Fresh discards it, and scripting a name
  // again replaces its behaviour.
  void Script(const TORVString& Name, test::TTriggerScript Value) { Database->Evaluator.Script(Name, std::move(Value)); }

  // A new database whose table has the triggers Named, each of its action
  // time, on Operation.
  void FreshWithTriggers(TOperation Operation, std::initializer_list<std::pair<const char16_t*, int32_t>> Named) {
    Fresh();
    // Triggers join the list in the order given, and those with the same action time run in that
    // order.
    for (const auto& [Name, Time] : Named) AddTrigger(Name, Time, ActionTypeOf(Operation));
  }

  // The log without the row-lock calls.
  Steps TriggerAndStorageSteps() {
    Steps Result;
    // Comparing rfind at position 0 with 0 is a prefix test, so "lock 1" and "lock forced 1" are
    // both dropped. A trigger whose name began with one of these prefixes would vanish from the
    // result as well.
    for (const std::string& Step : Log())
      if (Step.rfind("refresh", 0) != 0 && Step.rfind("lock", 0) != 0 && Step.rfind("unlock", 0) != 0)
        Result.push_back(Step);
    return Result;
  }

  // Row 1 = (10, 'x'), stored before the case starts; the log starts empty.
  void StoreFirstRow() {
    // Clearing the rows and restarting the numbering makes the row number 1 however many rows
    // earlier cases stored.
    Manager->Rows.clear();
    Manager->NextRowNumber = 1;
    TTableRow Row = Manager->NewRow();
    Row.Values->GetItems(1)->SetAsInteger(10);
    Row.Values->GetItems(2)->SetAsString(u"x");
    int32_t Number = 0, Version = 0, Counter = 0;
    // Calls the storage step directly instead of going through Insert, so the setup is not itself
    // a triggered operation. Its log entry is removed on the next line.
    Manager->InsertRow(*Row.Values, Number, Version, Counter, false);
    Database->Log.clear();
  }

  // Runs Operation: an insert of (1, 'new'), an update of row 1 setting
  // a to 11, or a delete of row 1.
  bool Run(TOperation Operation) {
    // Stores the row only if it is missing. A case that installs a failing storage step first
    // calls StoreFirstRow itself, so that the failure hits the operation and not the setup.
    if (Operation != opInsert && Manager->Rows.count(1) == 0) StoreFirstRow();
    TTableRow Row = Operation == opInsert ? Manager->NewRow() : Manager->ReadRow(1);
    // Number and version address the stored row 1 for an update or delete. An insert is given its
    // own number by the manager.
    int32_t Number = 1, Version = 1, Counter = 0;
    switch (Operation) {
      case opInsert:
        Row.Values->GetItems(1)->SetAsInteger(1);
        Row.Values->GetItems(2)->SetAsString(u"new");
        return Manager->Insert(*Row.Values, Number, Version, Counter, false);
      case opUpdate:
        Row.Values->GetItems(1)->SetAsInteger(11);
        return Manager->Update(nullptr, *Row.Values, Number, Version, Counter);
      case opDelete:
        return Manager->Delete(nullptr, *Row.Values, Number, Version, Counter);
    }
    // Each of the three operations returns inside the switch, so this is reached only for a value
    // outside the enum.
    return false;
  }

  // Every bracket a row operation opens is closed again.
  void ExpectAllScopesClosed() {
    // Holds after success, abort and error alike. A counter left above zero means that some path
    // entered a scope without leaving it, which would affect the next operation of the session.
    EXPECT_EQ(Database->Evaluator.ContextDepth, 0);
    EXPECT_EQ(Database->Evaluator.BoundRows, 0);
    EXPECT_EQ(Database->Session().ProgressDepth, 0);
    EXPECT_TRUE(Database->UserStack.empty());
    // A trigger body runs as the system user; afterwards neither that user nor a stack entry may
    // remain.
    EXPECT_EQ(Database->CurrentUser, nullptr);
    EXPECT_EQ(Manager->GetTriggerState(), nullptr);
    EXPECT_EQ(Manager->GetLentRows(), 0);
    EXPECT_EQ(Manager->LocksHeld, 0);
  }

  // Refers to the log of the current database, so a reference taken before Fresh must not be used
  // after it.
  Steps& Log() { return Database->Log; }

  // The declaration order matters if members are destroyed without TearDown: manager, then
  // database, then file manager.
  std::unique_ptr<test::TFaultOSFileManager> Files;
  std::unique_ptr<test::TTestDatabase> Database;
  // Not owned here; Fresh points it at the table of the new database.
  TORVBaseTable* Table = nullptr;
  std::unique_ptr<test::TRecordingTableManager> Manager;
};

// The storage step of Operation on row 1, as the log names it.
std::string StorageStep(TOperation Operation) { return std::string(OperationName(Operation)) + " 1"; }

TEST_F(TriggerExecution, ReadOnlyTableRefusesEveryOperationBeforeAnyOtherWork) {
  for (TOperation Operation : {opInsert, opUpdate, opDelete}) {
    // The row is stored while the table is still writable. Since row 1 then exists, Run does not
    // store it again, and an empty log really means that the refused operation did nothing.
    StoreFirstRow();
    Table->SetReadOnly(true);
    Database->CheckedPrivileges.clear();
    const std::string Verb = Operation == opInsert ? "INSERT" : Operation == opUpdate ? "UPDATE" : "DELETE";
    EXPECT_EQ(ErrorOf([&] { Run(Operation); }),
              "403 The table t is read-only and this operation cannot be performed (" + Verb + ")");
    // No lock, refresh or storage entry and no privilege check: the read-only test comes before
    // them.
    EXPECT_TRUE(Log().empty()) << Verb;
    EXPECT_TRUE(Database->CheckedPrivileges.empty()) << Verb;
    // The same table serves the next operation, whose setup needs it writable again.
    Table->SetReadOnly(false);
  }
}

// An update refreshes the row under the pessimistic protocol but locks and unlocks it under the
// optimistic one, while a delete takes a forced lock under both. The insert takes no lock and gets
// number 2, because row 1 is already stored.
TEST_F(TriggerExecution, EachOperationChecksItsPrivilegeAndLocksAsItsProtocolSays) {
  const struct {
    TOperation Operation;
    TORVRowLockProtocol Protocol;
    int32_t Privilege;
    const char16_t* Text;
    Steps Expected;
  } Cases[] = {
      {opInsert, rpPessimistic, PrivilegeInsert, u"INSERT", {"insert 2"}},
      {opUpdate, rpPessimistic, PrivilegeUpdate, u"UPDATE", {"refresh 1", "update 1"}},
      {opUpdate, rpOptimistic, PrivilegeUpdate, u"UPDATE", {"lock 1", "update 1", "unlock 1"}},
      {opDelete, rpPessimistic, PrivilegeDelete, u"DELETE", {"lock forced 1", "delete 1", "unlock 1"}},
      {opDelete, rpOptimistic, PrivilegeDelete, u"DELETE", {"lock forced 1", "delete 1", "unlock 1"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(OperationName(Case.Operation));
    StoreFirstRow();
    Database->Session().SetRowLockProtocol(Case.Protocol);
    Database->CheckedPrivileges.clear();
    EXPECT_TRUE(Run(Case.Operation));
    EXPECT_EQ(Log(), Case.Expected);
    // Asserted, not just expected, because the following lines read element 0.
    ASSERT_EQ(Database->CheckedPrivileges.size(), 1u);
    EXPECT_EQ(Database->CheckedPrivileges[0].Object, Table);
    EXPECT_EQ(Database->CheckedPrivileges[0].Privilege, Case.Privilege);
    EXPECT_EQ(Database->CheckedPrivileges[0].StatementText, Case.Text);
    ExpectAllScopesClosed();
  }
}

// The row is handed back as it was read, with no value set. Update then answers False before it
// refreshes or locks the row, and no trigger runs.
TEST_F(TriggerExecution, UpdateOfUnmodifiedValuesDoesNothing) {
  AddTrigger(u"bu", taBefore, tyUpdate);
  AddTrigger(u"au", taAfter, tyUpdate);
  StoreFirstRow();
  TTableRow Row = Manager->ReadRow(1);
  int32_t Counter = 0;
  EXPECT_FALSE(Manager->Update(nullptr, *Row.Values, 1, 1, Counter));
  EXPECT_TRUE(Log().empty());
  EXPECT_TRUE(Database->Evaluator.Runs.empty());
}

TEST_F(TriggerExecution, TriggersRunAroundTheStorageStepWithTheirRows) {
  for (TOperation Operation : {opInsert, opUpdate, opDelete}) {
    SCOPED_TRACE(OperationName(Operation));
    FreshWithTriggers(Operation, {{u"b1", taBefore}, {u"b2", taBefore}, {u"a1", taAfter}});
    // Stored for the insert as well, which is why the inserted row is expected as number 2 below.
    StoreFirstRow();
    TORVUser* DuringBody = nullptr;
    int32_t ProgressDuringBody = 0;
    // User and progress depth are captured inside the body, because both are restored by the time
    // Run returns.
    Script(u"a1", {nullptr, [&](TTriggerRun&) {
                     DuringBody = Database->CurrentUser;
                     ProgressDuringBody = Database->Session().ProgressDepth;
                   }});
    EXPECT_TRUE(Run(Operation));
    const std::string Stored = Operation == opInsert ? "insert 2" : StorageStep(Operation);
    // For a delete the full list becomes "lock forced 1", "b1", "b2", "delete 1", "a1", "unlock
    // 1": the lock spans the AFTER triggers too. The update has a refresh in front, since the
    // session's protocol is left as it is.
    Steps Expected{"b1", "b2", Stored, "a1"};
    if (Operation == opUpdate) Expected.insert(Expected.begin(), "refresh 1");
    if (Operation == opDelete) {
      Expected.insert(Expected.begin(), "lock forced 1");
      Expected.push_back("unlock 1");
    }
    EXPECT_EQ(Log(), Expected);
    EXPECT_EQ(DuringBody, Database->Catalog().Config->GetSystemUser());
    EXPECT_EQ(ProgressDuringBody, 1);
    for (const TTriggerRun& Seen : Database->Evaluator.Runs) {
      // The cast relies on TOperation listing its values in the same order as TORVTableOperation.
      EXPECT_EQ(Seen.Settings.OperationType, static_cast<TORVTableOperation>(Operation));
      EXPECT_EQ(Seen.Settings.CurrentTable, Table);
      EXPECT_EQ(Seen.Settings.CurException, nullptr);
      // An insert has no old row and a delete no new one; an update passes both.
      EXPECT_EQ(Seen.OldRowValues != nullptr, Operation != opInsert);
      EXPECT_EQ(Seen.NewRowValues != nullptr, Operation != opDelete);
    }
    ExpectAllScopesClosed();
  }
}

TEST_F(TriggerExecution, AbortBeforeTheStorageStepPreventsItAndAfterItKeepsTheRow) {
  for (TOperation Operation : {opInsert, opUpdate, opDelete}) {
    for (int32_t AbortTime : {taBefore, taAfter}) {
      SCOPED_TRACE(std::string(OperationName(Operation)) + (AbortTime == taBefore ? " before" : " after"));
      FreshWithTriggers(Operation, {{u"b1", taBefore}, {u"b2", taBefore}, {u"a1", taAfter}, {u"a2", taAfter}});
      Script(AbortTime == taBefore ? u"b1" : u"a1", {nullptr, [](TTriggerRun& R) { R.Aborted = true; }});
      if (Operation != opInsert) StoreFirstRow();
      const size_t RowsBefore = Manager->Rows.size();
      const bool Result = Run(Operation);
      Steps Ran;
      // Trigger names here start with b or a, while storage, lock and refresh entries start with
      // other letters, so the first letter is enough to pick out the trigger runs.
      for (const std::string& Step : Log())
        if (Step[0] == 'b' || Step[0] == 'a') Ran.push_back(Step);
      if (AbortTime == taBefore) {
        EXPECT_FALSE(Result);
        // An abort in b1 also skips b2, not only the storage step and the AFTER triggers.
        EXPECT_EQ(Ran, Steps{"b1"});
        EXPECT_EQ(Manager->Rows.size(), RowsBefore);
      } else {
        // The row is already stored when a1 aborts, so the operation still answers True; the abort
        // only keeps a2 from running.
        EXPECT_TRUE(Result);
        EXPECT_EQ(Ran, (Steps{"b1", "b2", "a1"}));
        // The comparisons count as 0 or 1. From one stored row a delete leaves 1 + 0 - 1 = 0 and
        // an update 1; an insert starts from none and leaves 1.
        EXPECT_EQ(Manager->Rows.size(), RowsBefore + (Operation == opInsert) - (Operation == opDelete));
      }
      ExpectAllScopesClosed();
      }
  }
}

TEST_F(TriggerExecution, ErrorTriggerRetryRunsTheWholePassAgainUntilTheStorageStepSucceeds) {
  for (TOperation Operation : {opInsert, opUpdate, opDelete}) {
    for (bool FailInStorage : {false, true}) {
      SCOPED_TRACE(std::string(OperationName(Operation)) + (FailInStorage ? " storage" : " before"));
      FreshWithTriggers(Operation, {{u"b", taBefore}, {u"a", taAfter}, {u"e", taError}});
      // Stored before the failing step is installed, so that the setup cannot use up the single
      // failure.
      if (Operation != opInsert) StoreFirstRow();
      int32_t Failures = 0;
      // The counter is raised on each call but the error only on the first, so the second pass
      // succeeds.
      const auto FailFirst = [&] {
        if (Failures++ == 0) RaiseEngineError(1300, u"first attempt failed");
      };
      if (FailInStorage)
        Manager->FailStep = [&](const std::string&) { FailFirst(); };
      else
        Script(u"b", {nullptr, [&](TTriggerRun&) { FailFirst(); }});
      // The pointer is only compared with null after the run. The text is copied inside the body,
      // while the exception is certain to exist.
      const EORVException* Seen = nullptr;
      std::string SeenText;
      Script(u"e", {nullptr, [&](TTriggerRun& R) {
                      Seen = R.Settings.CurException;
                      if (Seen != nullptr) SeenText = Seen->what();
                      // The count starts at 1 for a trigger's first run, so a pass that kept
                      // failing would stop being retried at the fifth.
                      R.RetryAfterException = R.Count < 5;
                    }});
      EXPECT_TRUE(Run(Operation));
      const Steps Ran = TriggerAndStorageSteps();
      const std::string Stored = Operation == opInsert ? "insert 1" : StorageStep(Operation);
      // Both failure points give the same list. A failing body is logged before it raises, and a
      // storage step that fails leaves no entry, so each first pass shows just "b" before the
      // ERROR trigger runs.
      EXPECT_EQ(Ran, (Steps{"b", "e", "b", Stored, "a"}));
      EXPECT_NE(Seen, nullptr);
      EXPECT_NE(SeenText.find("first attempt failed"), std::string::npos) << SeenText;
      ExpectAllScopesClosed();
      }
  }
}

TEST_F(TriggerExecution, ErrorTriggerThatNeitherRetriesNorAbortsSwallowsTheError) {
  AddTrigger(u"e1", taError, tyInsert);
  AddTrigger(u"e2", taError, tyInsert);
  Manager->FailStep = [](const std::string&) { RaiseEngineError(1300, u"full"); };
  // The error does not reach the caller; False is the only sign that the row was not stored.
  EXPECT_FALSE(Run(opInsert));
  // Both ran: the list stops only at a retry or an abort.
  EXPECT_EQ(Log(), (Steps{"e1", "e2"}));
  EXPECT_TRUE(Manager->Rows.empty());
  ExpectAllScopesClosed();

  // The storage step still fails in this second run. With e1 aborting, e2 is not reached, and the
  // error is swallowed as before.
  Log().clear();
  Script(u"e1", {nullptr, [](TTriggerRun& R) { R.Aborted = true; }});
  EXPECT_FALSE(Run(opInsert));
  EXPECT_EQ(Log(), Steps{"e1"});
  ExpectAllScopesClosed();
}

TEST_F(TriggerExecution, ErrorsNoErrorTriggerAcceptsPassUnchanged) {
  const struct {
    const char* Name;
    std::function<void()> Raise;
    bool ErrorTriggerRuns;
    std::string Text;
  } Cases[] = {
      {"refused by WHEN", [] { RaiseEngineError(1300, u"full"); }, false, "1300 full"},
      {"floating point", [] { throw EORVBaseException(u"Floating point overflow"); }, false,
       "Floating point overflow"},
      {"abort", [] { throw EORVAbortException(u"stopped"); }, false, "stopped"},
  };
  AddTrigger(u"e", taError, tyInsert, u"BEGIN END", u"NewRow.a > 0");
  // The condition refuses the error. The body would ask for a retry, so if it ran by mistake the
  // error would not come out as the case expects.
  Script(u"e", {[](TTriggerRun&) { return false; }, [](TTriggerRun& R) { R.RetryAfterException = true; }});
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Log().clear();
    Manager->FailStep = [&](const std::string&) { Case.Raise(); };
    std::string Error = "no error";
    // Caught by the common base because the cases raise different exception types. If nothing is
    // raised, "no error" stays and the text search fails.
    try {
      Run(opInsert);
    } catch (const std::exception& E) {
      Error = E.what();
    }
    EXPECT_NE(Error.find(Case.Text), std::string::npos) << Error;
    // For the engine error the ERROR trigger's condition is evaluated and answers False. For the
    // other two types it is not even evaluated, so the log does not start with that entry.
    const bool Asked = !Log().empty() && Log()[0] == "when e false";
    EXPECT_EQ(Asked, std::string(Case.Name) == "refused by WHEN");
    ExpectAllScopesClosed();
  }
}

TEST_F(TriggerExecution, AFailingBodyIsLoggedOnceAsExecuteTrigger) {
  AddTrigger(u"b", taBefore, tyInsert);
  Script(u"b", {nullptr, [](TTriggerRun&) { RaiseEngineError(1300, u"body failed"); }});
  EXPECT_EQ(ErrorOf([&] { Run(opInsert); }), "1300 body failed");
  // The error passes through both the trigger and the row operation on its way out, yet must be
  // recorded once. The assertion also guards the element access below.
  ASSERT_EQ(Database->Handled.size(), 1u);
  EXPECT_EQ(Database->Handled[0].FunctionCode, 153);
  EXPECT_NE(Database->Handled[0].Text.find("body failed"), std::string::npos);
  ExpectAllScopesClosed();

  // Answered by an ERROR trigger, it is still logged once.
  Database->Handled.clear();
  // The body of b is still scripted to fail. The new trigger e has no script and asks for neither
  // retry nor abort, so Run answers False instead of raising.
  AddTrigger(u"e", taError, tyInsert);
  EXPECT_FALSE(Run(opInsert));
  EXPECT_EQ(Database->Handled.size(), 1u);
  ExpectAllScopesClosed();
}

TEST_F(TriggerExecution, DisabledTriggersAndFalseConditionsDoNotFire) {
  AddTrigger(u"off", taBefore, tyInsert)->SetEnabled(false);
  AddTrigger(u"cond", taBefore, tyInsert, u"BEGIN END", u"NewRow.a > 5");
  Script(u"cond", {[](TTriggerRun& R) { return R.NewRowValues->GetItems(1)->GetAsInteger() > 5; }, nullptr});
  EXPECT_TRUE(Run(opInsert));
  // A disabled trigger leaves no entry at all, not even for a condition. The insert sets a to 1,
  // so 1 > 5 is false and cond's body is skipped, but the row is stored all the same.
  EXPECT_EQ(Log(), (Steps{"when cond false", "insert 1"}));
}

// An update trigger with an OF list fires only when a listed column
// changed to a value its collation tells apart from the old one.
TEST_F(TriggerExecution, UpdateTriggersWithAnOfListFireOnlyWhenAListedColumnChanged) {
  const struct {
    const char* Name;
    std::function<void(TORVRowValues&)> Change;
    bool Fires;
  } Cases[] = {
      {"unlisted column", [](TORVRowValues& V) { V.GetItems(1)->SetAsInteger(99); }, false},
      {"same value", [](TORVRowValues& V) { V.GetItems(2)->SetAsString(u"x"); }, false},
      {"equal under the collation", [](TORVRowValues& V) { V.GetItems(2)->SetAsString(u"X"); }, false},
      {"different value", [](TORVRowValues& V) { V.GetItems(2)->SetAsString(u"y"); }, true},
      {"set to NULL", [](TORVRowValues& V) { V.GetItems(2)->SetNull(true); }, true},
  };
  AddTrigger(u"bu", taBefore, tyUpdate, u"BEGIN END", TORVString(), {u"b"});
  AddTrigger(u"au", taAfter, tyUpdate, u"BEGIN END", TORVString(), {u"b"});
  // Without an OF list this trigger fires in each case, which shows that the update itself went
  // through even when bu and au stay silent.
  AddTrigger(u"any", taAfter, tyUpdate);
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // Puts (10, 'x') back, so that each change is compared with the same old row.
    StoreFirstRow();
    TTableRow Row = Manager->ReadRow(1);
    Case.Change(*Row.Values);
    int32_t Counter = 0;
    // True even when 'x' is set to 'x': assigning a value counts as a modification for Update,
    // whereas the OF list compares old and new values. Setting 'X' is likewise stored without
    // firing bu or au.
    EXPECT_TRUE(Manager->Update(nullptr, *Row.Values, 1, 1, Counter));
    const Steps Expected = Case.Fires ? Steps{"refresh 1", "bu", "update 1", "au", "any"}
                                      : Steps{"refresh 1", "update 1", "any"};
    EXPECT_EQ(Log(), Expected);
  }
}

TEST_F(TriggerExecution, OldRowHoldsOnlyColumnsSomeTriggerReadsAndTheSourcesOfComputedOnes) {
  AddTestColumn(Table->GetColumns(), u"c", dtInteger);
  TORVColumn* D = AddTestColumn(Table->GetColumns(), u"d", dtInteger);
  // Column d is computed from c, so reading OldRow.d requires c in the old row. The positions are
  // a 1, b 2, c 3 and d 4.
  D->SetComputed(true);
  D->GetComputeExpr()->SetExpression(u"c * 2");
  Table->GetColumns().Compile();
  // The manager from Fresh was built when t had two columns, so a new one is made for the
  // four-column table.
  Manager = std::make_unique<test::TRecordingTableManager>(*Database, Table);
  // The body text matters although a script stands in for its execution: which old columns are
  // needed is found from the compiled definition.
  AddTrigger(u"reads_b", taBefore, tyUpdate, u"BEGIN DECLARE x VARCHAR(10); SET x = OldRow.b; END");
  // This trigger does not fire on the update below, but its read of d still counts, because the
  // needed columns are gathered over all triggers of the table.
  AddTrigger(u"reads_d", taAfter, tyDelete, u"BEGIN DECLARE x INTEGER; SET x = OldRow.d; END");
  // a (position 1) is read by no trigger.
  TTableRow Row = Manager->NewRow();
  Row.Values->GetItems(1)->SetAsInteger(10);
  Row.Values->GetItems(2)->SetAsString(u"x");
  Row.Values->GetItems(3)->SetAsInteger(7);
  int32_t Number = 0, Version = 0, Counter = 0;
  Manager->InsertRow(*Row.Values, Number, Version, Counter, false);

  struct TOld {
    bool ANull, BNull, CNull;
    TORVString B;
    int32_t C;
  } Old{};
  Script(u"reads_b", {nullptr, [&](TTriggerRun& R) {
                        TORVRowValues& V = *R.OldRowValues;
                        // The values are copied out during the body, since the old row is lent for
                        // the operation and given back when it ends.
                        Old = {V.GetItems(1)->GetNull(), V.GetItems(2)->GetNull(), V.GetItems(3)->GetNull(),
                               V.GetItems(2)->GetAsString(), V.GetItems(3)->GetNull() ? 0 : V.GetItems(3)->GetAsInteger()};
                      }});
  TTableRow Existing = Manager->ReadRow(1);
  Existing.Values->GetItems(1)->SetAsInteger(11);
  EXPECT_TRUE(Manager->Update(nullptr, *Existing.Values, 1, 1, Counter));
  // The stored value of a is 10, so null here shows that the column was left out of the old row,
  // not that it had no value.
  EXPECT_TRUE(Old.ANull);
  EXPECT_FALSE(Old.BNull);
  EXPECT_EQ(Old.B, u"x");
  // c is the source of d, which a trigger of the table reads.
  EXPECT_FALSE(Old.CNull);
  EXPECT_EQ(Old.C, 7);
  EXPECT_EQ(Manager->GetLentRows(), 0);
}

TEST_F(TriggerExecution, RowLockIsReleasedAndTriggerStatePoppedWhenTheLoopRaises) {
  const struct {
    TOperation Operation;
    TORVRowLockProtocol Protocol;
    Steps Expected;
  } Cases[] = {
      {opUpdate, rpOptimistic, {"lock 1", "b", "unlock 1"}},
      {opUpdate, rpPessimistic, {"refresh 1", "b"}},
      {opDelete, rpPessimistic, {"lock forced 1", "b", "unlock 1"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(OperationName(Case.Operation));
    // Each case needs its trigger on another operation, so it starts without those of the case
    // before.
    Fresh();
    AddTrigger(u"b", taBefore, ActionTypeOf(Case.Operation));
    Script(u"b", {nullptr, [&](TTriggerRun& R) {
                    // The row the body sees is the very object held by the manager's current
                    // trigger state, not a copy.
                    EXPECT_EQ(R.OldRowValues, Manager->GetTriggerState()->GetOldRowValues());
                    RaiseEngineError(1300, u"body failed");
                  }});
    Database->Session().SetRowLockProtocol(Case.Protocol);
    StoreFirstRow();
    EXPECT_EQ(ErrorOf([&] { Run(Case.Operation); }), "1300 body failed");
    // No storage entry appears, as the BEFORE trigger raised first. "unlock 1" is expected exactly
    // where the operation took a lock; the pessimistic update took none.
    EXPECT_EQ(Log(), Case.Expected);
    ExpectAllScopesClosed();
  }
}

// A table without triggers stores the row without the trigger loop: a
// storage step that fails still gives back the lock its operation took,
// and its error is the one raised.
TEST_F(TriggerExecution, FailedStorageStepWithoutTriggersReleasesTheRowLock) {
  const struct {
    TOperation Operation;
    TORVRowLockProtocol Protocol;
    Steps Expected;
  } Cases[] = {
      {opUpdate, rpOptimistic, {"lock 1", "unlock 1"}},
      {opUpdate, rpPessimistic, {"refresh 1"}},
      {opDelete, rpPessimistic, {"lock forced 1", "unlock 1"}},
      {opDelete, rpOptimistic, {"lock forced 1", "unlock 1"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(std::string(OperationName(Case.Operation)) +
                 (Case.Protocol == rpOptimistic ? " optimistic" : " pessimistic"));
    Fresh();
    Database->Session().SetRowLockProtocol(Case.Protocol);
    StoreFirstRow();
    // Installed after the row is stored, because StoreFirstRow uses the storage step too.
    Manager->FailStep = [](const std::string&) { RaiseEngineError(1300, u"disk full"); };
    EXPECT_EQ(ErrorOf([&] { Run(Case.Operation); }), "1300 disk full");
    EXPECT_EQ(Log(), Case.Expected);
    // The failed update or delete must leave row 1 in place.
    EXPECT_EQ(Manager->Rows.count(1), 1u);
    ExpectAllScopesClosed();
  }
}

TEST_F(TriggerExecution, NestedOperationsOnTheSameTableStackTheirOldRows) {
  // The body mentions OldRow.a so that a is filled in the old row; the script reads it from there.
  AddTrigger(u"au", taAfter, tyUpdate, u"BEGIN DECLARE x INTEGER; SET x = OldRow.a; END");
  StoreFirstRow();
  TTableRow Second = Manager->NewRow();
  Second.Values->GetItems(1)->SetAsInteger(20);
  int32_t Number = 0, Version = 0, Counter = 0;
  Manager->InsertRow(*Second.Values, Number, Version, Counter, false);
  // The nested update below addresses the row by this number.
  ASSERT_EQ(Number, 2);
  Log().clear();

  std::vector<int32_t> OldA;
  Script(u"au", {nullptr, [&](TTriggerRun& R) {
                   TORVTriggerState* Outer = Manager->GetTriggerState();
                   OldA.push_back(R.OldRowValues->GetItems(1)->GetAsInteger());
                   // The nested update fires this same trigger. Its run is the second to arrive
                   // here and returns at once, which ends the recursion.
                   if (OldA.size() > 1) return;
                   // The body updates row 2 of its own table.
                   TTableRow Inner = Manager->ReadRow(2);
                   Inner.Values->GetItems(1)->SetAsInteger(21);
                   int32_t InnerCounter = 0;
                   Manager->Update(nullptr, *Inner.Values, 2, 1, InnerCounter);
                   // The inner operation must have popped its own state, leaving the outer one
                   // current again.
                   EXPECT_EQ(Manager->GetTriggerState(), Outer);
                   OldA.push_back(Manager->GetTriggerState()->GetOldRowValues()->GetItems(1)->GetAsInteger());
                 }});
  EXPECT_TRUE(Run(opUpdate));
  // 10 is the old a of row 1, 20 that of row 2 seen by the nested run, and the second 10 shows
  // that the outer old row survived the nested update.
  EXPECT_EQ(OldA, (std::vector<int32_t>{10, 20, 10}));
  ExpectAllScopesClosed();
}

// A retry after the storage step succeeded re-runs only the AFTER
// triggers: the row is stored once, and a delete does not fail on its own
// deleted row.
TEST_F(TriggerExecution, RetryAfterTheStorageStepRunsOnlyTheAfterTriggersAgain) {
  for (TOperation Operation : {opInsert, opUpdate, opDelete}) {
    SCOPED_TRACE(OperationName(Operation));
    FreshWithTriggers(Operation, {{u"b", taBefore}, {u"a", taAfter}, {u"e", taError}});
    Script(u"a", {nullptr, [](TTriggerRun& R) {
                    if (R.Count == 1) RaiseEngineError(1300, u"after failed");
                  }});
    // A bounded retry, so that a pass that can never succeed fails the
    // case instead of looping.
    Script(u"e", {nullptr, [](TTriggerRun& R) { R.RetryAfterException = R.Count < 5; }});
    if (Operation != opInsert) StoreFirstRow();
    EXPECT_TRUE(Run(Operation));
    const Steps Ran = TriggerAndStorageSteps();
    const std::string Stored = Operation == opInsert ? "insert 1" : StorageStep(Operation);
    // The failing pass gives "b", the storage step, "a" and "e"; the retry adds only the last "a".
    EXPECT_EQ(Ran, (Steps{"b", Stored, "a", "e", "a"}));
    EXPECT_EQ(Manager->Rows.size(), Operation == opDelete ? 0u : 1u);
    ExpectAllScopesClosed();
  }
}

TEST_F(TriggerExecution, AnAfterInsertFailureAnsweredByRetryLeavesExactlyOneStoredRow) {
  AddTrigger(u"ai", taAfter, tyInsert);
  AddTrigger(u"ei", taError, tyInsert);
  Script(u"ai", {nullptr, [](TTriggerRun& R) {
                   if (R.Count < 3) RaiseEngineError(1300, u"after failed");
                 }});
  Script(u"ei", {nullptr, [](TTriggerRun& R) { R.RetryAfterException = R.Count < 5; }});
  EXPECT_TRUE(Run(opInsert));
  EXPECT_EQ(Manager->Rows.size(), 1u);
  // The AFTER trigger fails on its first and second run and succeeds on the third. Two retries
  // therefore follow, and "insert 1" still appears once.
  EXPECT_EQ(Log(), (Steps{"insert 1", "ai", "ei", "ai", "ei", "ai"}));
}


// Seeded random row operations on a table whose triggers abort, fail and
// retry at random, against a model of the stored rows: every call stores
// at most once, answers True exactly when it stored, changes the rows only
// by its own storage step, and leaves every bracket closed.
TEST_F(TriggerExecution, RandomOperationsWithMisbehavingTriggersMatchTheModel) {
  // The seed is put into the failure trace, so a failing sequence can be run again.
  const uint32_t Seed = test::TestSeed(20261211);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const auto Chance = [&](int32_t Percent) { return static_cast<int32_t>(Random() % 100) < Percent; };

  for (TOperation Operation : {opInsert, opUpdate, opDelete}) {
    // Each operation gets its own three triggers, such as b_insert, because scripts are found by
    // trigger name.
    const TORVString Suffix = Utf8ToString(OperationName(Operation));
    AddTrigger(u"b_" + Suffix, taBefore, ActionTypeOf(Operation));
    AddTrigger(u"a_" + Suffix, taAfter, ActionTypeOf(Operation));
    AddTrigger(u"e_" + Suffix, taError, ActionTypeOf(Operation));
    // The two chances are drawn separately, so a body may set the abort and then raise as well.
    const auto Misbehave = [&](TTriggerRun& R) {
      if (Chance(10)) R.Aborted = true;
      if (Chance(15)) RaiseEngineError(1300, u"trigger failed");
    };
    Script(u"b_" + Suffix, {nullptr, Misbehave});
    Script(u"a_" + Suffix, {nullptr, Misbehave});
    Script(u"e_" + Suffix, {[&](TTriggerRun&) { return Chance(80); },
                            [&](TTriggerRun& R) {
                              // Retries are bounded, so that every call ends.
                              const int32_t Choice = static_cast<int32_t>(Random() % 3);
                              // The count runs on over all steps. A retry is refused on each
                              // fourth run of the trigger, so it can ask for at most three in a
                              // row.
                              if (Choice == 0 && R.Count % 4 != 0) R.RetryAfterException = true;
                              // The remaining choice sets neither flag, which swallows the error.
                              if (Choice == 1) R.Aborted = true;
                            }});
  }
  Manager->FailStep = [&](const std::string&) {
    if (Chance(15)) RaiseEngineError(1300, u"storage failed");
  };
  Database->Session().SetRowLockProtocol(rpOptimistic);

  // Maps the number of each stored row to its value of a, the only column the steps change.
  std::map<int32_t, int32_t> Model;
  for (int32_t Step = 0; Step < 300; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    TOperation Operation = static_cast<TOperation>(Random() % 3);
    // Updates and deletes need a stored row, so an empty model forces an insert. The iterator
    // below is then the end iterator and is not dereferenced.
    if (Model.empty()) Operation = opInsert;
    auto Existing = Model.begin();
    // The test for an empty model also avoids a remainder by zero.
    std::advance(Existing, Model.empty() ? 0 : Random() % Model.size());
    const int32_t RowNumber = Operation == opInsert ? 0 : Existing->first;
    const int32_t NewA = static_cast<int32_t>(Random() % 1000);
    TTableRow Row = Operation == opInsert ? Manager->NewRow() : Manager->ReadRow(RowNumber);
    if (Operation != opDelete) Row.Values->GetItems(1)->SetAsInteger(NewA);

    // Cleared for each step, so that the count below covers just this call.
    Log().clear();
    int32_t Number = RowNumber, Version = 1, Counter = 0;
    bool Result = false;
    bool Raised = false;
    try {
      switch (Operation) {
        case opInsert:
          Result = Manager->Insert(*Row.Values, Number, Version, Counter, false);
          break;
        case opUpdate:
          Result = Manager->Update(nullptr, *Row.Values, Number, Version, Counter);
          break;
        case opDelete:
          Result = Manager->Delete(nullptr, *Row.Values, Number, Version, Counter);
          break;
      }
    } catch (const EORVException&) {
      Raised = true;
    }
    // The trailing space keeps the prefix to storage entries such as "insert 5". Trigger names put
    // a letter and an underscore in front of the operation, so they do not match.
    const std::string StepName = std::string(OperationName(Operation)) + " ";
    int32_t StorageSteps = 0;
    for (const std::string& Entry : Log())
      if (Entry.rfind(StepName, 0) == 0) ++StorageSteps;
    ASSERT_LE(StorageSteps, 1);
    // After an error there is no answer to compare, but the row may have been stored before an
    // AFTER trigger raised.
    if (!Raised) {
      EXPECT_EQ(Result, StorageSteps == 1);
    }
    // The model follows the log, not the result or the error, so a row stored before a later
    // failure counts as stored. For an insert, Number now holds the number the manager gave the
    // row.
    if (StorageSteps == 1) {
      if (Operation == opDelete)
        Model.erase(RowNumber);
      else
        Model[Number] = NewA;
    }
    ExpectAllScopesClosed();
    // Equal sizes together with a match for each model row mean that the manager holds no extra
    // rows.
    ASSERT_EQ(Manager->Rows.size(), Model.size());
    for (const auto& [Key, A] : Model) {
      TTableRow Kept = Manager->ReadRow(Key);
      ASSERT_EQ(Kept.Values->GetItems(1)->GetAsInteger(), A) << "row " << Key;
    }
  }
}


TEST_F(TriggerExecution, TriggersAreInitialisedAndResetInTriggerOrderUnlessInMaintenance) {
  TORVTrigger* First = AddTrigger(u"first", taBefore, tyInsert, u"BEGIN END", u"NewRow.a > 0");
  TORVTrigger* Second = AddTrigger(u"second", taAfter, tyDelete);
  // The expected order is trigger by trigger, with the condition before the definition. The second
  // trigger has an empty condition and so adds only its definition.
  const std::vector<TORVExprToken*> Trees{First->GetConditionExpr()->FTokens, First->GetDefinition()->FTokens,
                                          Second->GetDefinition()->FTokens};
  Manager->InitializeTriggers();
  EXPECT_EQ(Database->Evaluator.Initialized, Trees);
  Manager->ResetTriggers();
  EXPECT_EQ(Database->Evaluator.Reset, Trees);

  // Emptied so that entries from the first round cannot hide or imitate calls made during
  // maintenance.
  Database->Evaluator.Initialized.clear();
  Database->Evaluator.Reset.clear();
  Table->SetMaintenance(true);
  Manager->InitializeTriggers();
  Manager->ResetTriggers();
  EXPECT_TRUE(Database->Evaluator.Initialized.empty());
  EXPECT_TRUE(Database->Evaluator.Reset.empty());
  Table->SetMaintenance(false);
}

}  // namespace
}  // namespace orv
