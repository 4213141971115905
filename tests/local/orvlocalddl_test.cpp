// The DDL statements of the session's evaluator against the recording
// fake: the Begin, fill, End or Cancel pattern of every kind, the single
// operation of the other verbs, the flags they pass, and what happens to a
// table whose rows cannot be filled after it was added.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/orvfunccode.h"
#include "catalog/orvcatalogexpr.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvmodule.h"
#include "catalog/orvschema.h"
#include "core/orvlocktype.h"
#include "local/orvevalcontext.h"
#include "sql/orvstmtslots.h"
#include "storage/orvlogmgr.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/local/orvlocalddltest.h"
#include "tests/local/orvlocalstmttest.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvrowfakes.h"

namespace orv::test {
namespace {

// Builds DDL statement trees by hand, dispatches them through the session's evaluator and compares
// the calls the recording fakes saw with expected ones. A test places name, marker and constant
// tokens in numbered slots, Run executes the tree inside a context scope, and the outcome comes
// back as text. The recorder's Calls and FailOn last for a whole test, so a loop over cases resets
// them before a case that compares calls. The event log grows throughout, so it is read either as
// a difference or as a total on a fresh session. With RunBuilders set, the real builders fill the
// objects. The last test leaves the fixture aside and drops a view through a plain session.
class LocalDDLTest : public LocalStatementTest {
 protected:
  // The type defaults to a table token because statements name their object with one, whatever its
  // kind; column names pass ttCOLUMN instead. FNodes owns the token, so callers keep plain
  // pointers.
  TORVExprToken* Named(const TORVString& Name, TORVTokenType Type = ttTABLE) {
    TORVExprToken* Token = MakeNode(FNodes, Type, toNONE, dtUnknown, 0, 0);
    Token->FName = Name;
    return Token;
  }
  // An empty clause serves in two ways. As a slot's content its mere presence turns an option on,
  // as in DROP DATABASE, where it changes the recorded flag from False to True. With arguments
  // added it is the container for a list of items.
  TORVExprToken* Marker() { return MakeNode(FNodes, ttCLAUSE, toNONE, dtUnknown, 0, 0); }
  TORVExprToken* Const(const std::string& Value, int32_t DataType) {
    // Character constants get a length of 100, while other types carry 0.
    TORVExprToken* Token = MakeNode(FNodes, ttCONST, toNONE, DataType, 0, DataType == dtCharacter ? 100 : 0);
    Token->FTokenConstant = Utf8ToString(Value);
    return Token;
  }
  // A statement of Operator and object Kind with Slots (nil for an empty
  // one).
  TORVExprToken* Statement(TORVTokenOperator Operator, int32_t Kind, const std::vector<TORVExprToken*>& Slots) {
    TORVExprToken* Token = MakeNode(FNodes, ttDYNSTATEMENT, Operator, dtUnknown, 0, 0);
    Token->FTokenID = Kind;
    // Empty slots are added as nil arguments and not skipped, since a slot is known by its
    // argument index. In {g, nil, t} the table must stay at index 2 for the trigger statements to
    // find it.
    for (TORVExprToken* Slot : Slots) Token->AddArgument(Slot);
    return Token;
  }
  // Runs Token; the error's code and bare message, or "no error".
  std::string Run(TORVExprToken* Token) {
    // The scope is opened inside the lambda, so it ends before ErrorOf returns, after an error as
    // well as after success, and the next Run starts with no scope left open.
    return ErrorOf([&] {
      TORVContextScope Scope(*Evaluator, Context);
      Evaluator->DispatchStatement(Token);
    });
  }
  // Owns the tokens made through this fixture until the test ends, so a slot may point at any of
  // them and a tree stays usable after Run.
  std::vector<std::unique_ptr<TORVExprToken>> FNodes;
};

// Every CREATE and ALTER, by object kind: the word of its manager
// operations and its function codes.
struct TCreateAlterCase {
  TORVDDLObjectKind Kind;
  const char* Word;
  int32_t CreateCode, AlterCode;
};
// Text indexes share the word and both codes of plain indexes, so those two rows expect the same
// manager operations. The table is crossed with two verbs and four failures: 16 kinds give 128
// runs.
const TCreateAlterCase CreateAlterCases[] = {
    {dokDatabase, "Database", 30, 31},
    {dokFunction, "Function", 160, 161},
    {dokIndex, "Index", 140, 141},
    {dokJob, "Job", 90, 91},
    {dokStore, "Store", 420, 421},
    {dokMigrator, "Migrator", 114, 115},
    {dokProcedure, "Procedure", 170, 171},
    {dokRole, "Role", 70, 71},
    {dokTable, "Table", 120, 121},
    {dokTextFilter, "TextFilter", 100, 101},
    {dokTextIndex, "Index", 140, 141},
    {dokTrigger, "Trigger", 150, 151},
    {dokUser, "User", 60, 61},
    {dokView, "View", 130, 131},
    {dokWordGenerator, "WordGenerator", 110, 111},
    {dokModule, "Module", 20, 21},
};

// What fails, and what must follow: the operations run once or not at all.
struct TFailure {
  const char* Name;
  std::string Fails;  // "", "Begin", "Fill", "End"
  // The numbers count calls made, including a call that then fails. That is why "End fails"
  // expects one End and one Cancel.
  int Fills, Ends, Cancels;
};
// Once Begin has succeeded, any failure must lead to one Cancel, even when End itself was what
// failed. If Begin fails, nothing was opened, so neither the builder nor Cancel may run.
const TFailure Failures[] = {
    {"nothing fails", "", 1, 1, 0},
    {"the builder fails", "Fill", 1, 0, 1},
    {"End fails", "End", 1, 1, 1},
    {"Begin fails", "Begin", 0, 0, 0},
};

TEST_F(LocalDDLTest, CreateAndAlterPairBeginWithExactlyOneEndOrCancelAndLogOnce) {
  for (const TCreateAlterCase& Case : CreateAlterCases) {
    for (TORVTokenOperator Verb : {toCREATE, toALTER}) {
      const std::string VerbWord = Verb == toCREATE ? "Create" : "Alter";
      const int32_t Code = Verb == toCREATE ? Case.CreateCode : Case.AlterCode;
      for (const TFailure& Failure : Failures) {
        SCOPED_TRACE(VerbWord + " " + Case.Word + " when " + Failure.Name);
        Recorder().Calls.clear();
        // An operation named in FailOn stays there until it is removed, so without this the
        // failure of one case would strike the next one too.
        Recorder().FailOn.clear();
        const std::string Begin = "Begin" + VerbWord + Case.Word;
        const std::string End = "End" + VerbWord + Case.Word;
        const std::string Cancel = "Cancel" + VerbWord + Case.Word;
        std::string Failing;
        // The builder is recorded under the one word "Fill" for all kinds, while Begin and End
        // carry verb and kind. For CREATE on an index with "End", the failing operation is
        // "EndCreateIndex".
        if (Failure.Fails == "Fill") Failing = "Fill";
        if (Failure.Fails == "Begin") Failing = Begin;
        if (Failure.Fails == "End") Failing = End;
        if (!Failing.empty()) Recorder().FailOn.insert(Failing);
        // The log keeps the events of earlier cases, and two rows may share a code (140 serves
        // both index kinds), so only the increase during this run is meaningful.
        const int LoggedBefore = ErrorEvents(Code);

        // One slot layout serves all the kinds: an index takes its table from slot 1 and a trigger
        // from slot 2, so both are filled with t.
        const std::string Result = Run(Statement(Verb, Case.Kind, {Named(u"o"), Named(u"t"), Named(u"t")}));

        // The error that reaches the caller must be the one from the failing step, even though a
        // Cancel ran after it. A Cancel that replaced the error would show here.
        EXPECT_EQ(Result, Failing.empty() ? "no error" : Injected(Failing));
        EXPECT_EQ(Recorder().Count(Begin), 1);
        EXPECT_EQ(Recorder().Count("Fill"), Failure.Fills);
        EXPECT_EQ(Recorder().Count(End), Failure.Ends);
        EXPECT_EQ(Recorder().Count(Cancel), Failure.Cancels);
        EXPECT_EQ(ErrorEvents(Code) - LoggedBefore, Failing.empty() ? 0 : 1);
      }
    }
  }
}

// The single-operation statements: the operation with its arguments, and
// its function code.
struct TSingleCase {
  TORVTokenOperator Verb;
  TORVDDLObjectKind Kind;
  std::vector<const char16_t*> Names;  // slots 0, 1, 2, 3 (nullptr: empty)
  std::string Operation;               // the recorded call
  int32_t Code;
};

// Names are given in slot order, but the recorded call puts a table before the object that belongs
// to it: slots {a, t, b} of RENAME INDEX become "RenameIndex t a b". A trigger statement with slot
// 0 empty switches to the plural operation for the whole table. Options left out appear as their
// defaults, such as -1 -1 for statement logging.
const TSingleCase SingleCases[] = {
    {toDROP, dokDatabase, {u"d"}, "DropDatabase d False", 32},
    {toDROP, dokFunction, {u"f"}, "DropFunction f", 162},
    {toDROP, dokIndex, {u"i", u"t"}, "DropIndex t i True", 142},
    {toDROP, dokJob, {u"j"}, "DropJob j", 92},
    {toDROP, dokStore, {u"s"}, "DropStore s False", 422},
    {toDROP, dokMigrator, {u"m"}, "DropMigrator m", 116},
    {toDROP, dokProcedure, {u"p"}, "DropProcedure p", 172},
    {toDROP, dokRole, {u"r"}, "DropRole r", 72},
    {toDROP, dokTable, {u"t"}, "DropTable t", 122},
    {toDROP, dokTextFilter, {u"f"}, "DropTextFilter f", 102},
    {toDROP, dokTrigger, {u"g", nullptr, u"t"}, "DropTrigger t g", 152},
    {toDROP, dokUser, {u"u"}, "DropUser u", 62},
    {toDROP, dokView, {u"v"}, "DropView v", 132},
    {toDROP, dokWordGenerator, {u"w"}, "DropWordGenerator w", 112},
    {toDROP, dokModule, {u"m"}, "DropModule m", 22},
    {toRENAME, dokDatabase, {u"a", u"b"}, "RenameDatabase a b", 35},
    {toRENAME, dokFunction, {u"a", u"b"}, "RenameFunction a b", 163},
    {toRENAME, dokIndex, {u"a", u"t", u"b"}, "RenameIndex t a b", 143},
    {toRENAME, dokJob, {u"a", u"b"}, "RenameJob a b", 95},
    {toRENAME, dokStore, {u"a", u"b"}, "RenameStore a b", 423},
    {toRENAME, dokMigrator, {u"a", u"b"}, "RenameMigrator a b", 117},
    {toRENAME, dokProcedure, {u"a", u"b"}, "RenameProcedure a b", 173},
    {toRENAME, dokRole, {u"a", u"b"}, "RenameRole a b", 73},
    {toRENAME, dokTable, {u"a", u"b"}, "RenameTable a b", 128},
    {toRENAME, dokTextFilter, {u"a", u"b"}, "RenameTextFilter a b", 103},
    {toRENAME, dokTrigger, {u"a", nullptr, u"t", u"b"}, "RenameTrigger t a b", 154},
    {toRENAME, dokUser, {u"a", u"b"}, "RenameUser a b", 63},
    {toRENAME, dokView, {u"a", u"b"}, "RenameView a b", 134},
    {toRENAME, dokWordGenerator, {u"a", u"b"}, "RenameWordGenerator a b", 113},
    {toRENAME, dokModule, {u"a", u"b"}, "RenameModule a b", 23},
    {toENABLE, dokTrigger, {u"g", nullptr, u"t"}, "EnableTrigger t g", 155},
    {toENABLE, dokTrigger, {nullptr, nullptr, u"t"}, "EnableTriggers t", 155},
    {toDISABLE, dokTrigger, {u"g", nullptr, u"t"}, "DisableTrigger t g", 156},
    {toDISABLE, dokTrigger, {nullptr, nullptr, u"t"}, "DisableTriggers t", 156},
    {toENABLE, dokJob, {u"j"}, "ResetJobsTable", 96},
    {toDISABLE, dokJob, {}, "ResetJobsTable", 97},
    {toENABLE, dokColumnDefaults, {u"t"}, "EnableDefaults t", 270},
    {toDISABLE, dokColumnDefaults, {u"t"}, "DisableDefaults t", 271},
    {toENABLE, dokGeneratedColumns, {u"t"}, "EnableGenerated t", 272},
    {toDISABLE, dokGeneratedColumns, {u"t"}, "DisableGenerated t", 273},
    {toENABLE, dokStatementLogging, {}, "EnableStatementLogging -1 -1", 510},
    {toDISABLE, dokStatementLogging, {}, "DisableStatementLogging", 511},
    {toEMPTYTABLE, dokNone, {u"t"}, "EmptyTable t False", 129},
};

TEST_F(LocalDDLTest, DropRenameEnableDisableAndEmptyCallOneOperationAndLogItsFailureOnce) {
  const auto& Cases = SingleCases;
  for (const TSingleCase& Case : Cases) {
    SCOPED_TRACE(Case.Operation);
    // The statement runs twice, once to record its call and once to fail, and gets a fresh tree
    // each time so the second run doesn't depend on what the first did to its tokens.
    auto Make = [&] {
      std::vector<TORVExprToken*> Slots;
      for (const char16_t* Name : Case.Names) Slots.push_back(Name != nullptr ? Named(Name) : nullptr);
      return Statement(Case.Verb, Case.Kind, Slots);
    };
    Recorder().Calls.clear();
    Recorder().FailOn.clear();
    EXPECT_EQ(Run(Make()), "no error");
    // Comparing the whole list, not just a count, also proves that no other operation was called
    // before or after the expected one.
    EXPECT_EQ(Recorder().Calls, std::vector<std::string>{Case.Operation});

    // Failures are injected by operation name without arguments, so "DropIndex t i True" is cut to
    // "DropIndex". A call without arguments has no space; find then returns npos and substr keeps
    // the whole text.
    const std::string Operation = Case.Operation.substr(0, Case.Operation.find(' '));
    Recorder().FailOn.insert(Operation);
    const int LoggedBefore = ErrorEvents(Case.Code);
    EXPECT_EQ(Run(Make()), Injected(Operation));
    EXPECT_EQ(ErrorEvents(Case.Code) - LoggedBefore, 1);
  }
}

// The log shows each event under the name the catalogue gives its code: a
// code the engine logs under that the catalogue lacks would show as "None"
// or as a user function.
TEST_F(LocalDDLTest, EveryCodeAFailingStatementLogsUnderIsCataloguedWithItsName) {
  for (const TSingleCase& Case : SingleCases) {
    SCOPED_TRACE(Case.Operation);
    std::vector<TORVExprToken*> Slots;
    for (const char16_t* Name : Case.Names) Slots.push_back(Name != nullptr ? Named(Name) : nullptr);
    // Assigning the set, rather than inserting, drops the operation of the case before. The calls
    // aren't cleared because this test reads the log alone.
    Recorder().FailOn = {Case.Operation.substr(0, Case.Operation.find(' '))};
    EXPECT_NE(Run(Statement(Case.Verb, Case.Kind, Slots)), "no error");
  }
  std::set<int32_t> Logged;
  TORVLogManager& Log = *Session->GetLogManager();
  TORVLogEvent Event(&Log);
  // The read is bracketed by BeginRead and EndRead. The checks in between are EXPECT and not
  // ASSERT, as a failing ASSERT would leave the function before EndRead.
  Log.BeginRead();
  for (bool Found = Log.First(Event); Found; Found = Log.Next(Event)) {
    const int32_t Code = Event.GetFunctionCode();
    // Both searches are linear over static arrays, and reaching the end means the code isn't
    // listed.
    const auto* Listed =
        std::find_if(std::begin(ORV_FUNCTION_CODE_NAMES), std::end(ORV_FUNCTION_CODE_NAMES),
                     [&](const TORVFunctionCodeName& Entry) { return Entry.Code == Code; });
    const auto* WithoutName = std::find(std::begin(ORV_FUNCTION_CODES_WITHOUT_NAME),
                                        std::end(ORV_FUNCTION_CODES_WITHOUT_NAME), Code);
    const bool Unnamed = WithoutName != std::end(ORV_FUNCTION_CODES_WITHOUT_NAME);
    Logged.insert(Code);
    // A code with a catalogue name must show that name. A code without one must be on the list of
    // codes known to have none, and then shows as "None"; being absent from both lists is the
    // failure this test looks for.
    if (Listed != std::end(ORV_FUNCTION_CODE_NAMES)) {
      EXPECT_EQ(StringToUtf8(Event.GetFunctionName()), StringToUtf8(Listed->Name)) << Code;
    } else {
      EXPECT_TRUE(Unnamed) << "code " << Code << " is not in the catalogue";
      EXPECT_EQ(StringToUtf8(Event.GetFunctionName()), "None") << Code;
    }
  }
  Log.EndRead();
  // The login and every failing statement's own code reached the log.
  EXPECT_TRUE(Logged.count(fcLoginToSession));
  // Codes shared by several statements, such as 155 for one trigger and for all triggers of a
  // table, are a single entry in the set, so this proves the code was logged and not how often.
  for (const TSingleCase& Case : SingleCases) EXPECT_TRUE(Logged.count(Case.Code)) << Case.Operation;
}

TEST_F(LocalDDLTest, StatementFlagsReachTheManagers) {
  // The nil arguments pad the statement until its count equals IndexExtensionsSlot, so the
  // constant added next lands exactly in that slot. TRUE there turns the recorded flag from its
  // default True into False.
  TORVExprToken* DropIndex = Statement(toDROP, dokIndex, {Named(u"i"), Named(u"t")});
  while (DropIndex->GetNumArguments() < IndexExtensionsSlot) DropIndex->AddArgument(nullptr);
  DropIndex->AddArgument(Const("TRUE", dtBoolean));
  EXPECT_EQ(Run(DropIndex), "no error");

  EXPECT_EQ(Run(Statement(toDROP, dokDatabase, {Named(u"d"), Marker()})), "no error");
  EXPECT_EQ(Run(Statement(toDROP, dokStore, {Named(u"s"), Marker()})), "no error");
  // Both constants reach the manager as numbers, in place of the -1 -1 recorded when the slots are
  // empty.
  EXPECT_EQ(Run(Statement(toENABLE, dokStatementLogging, {Const("5", dtInteger), Const("10", dtInteger)})), "no error");
  EXPECT_EQ(Run(Statement(toEMPTYTABLE, dokNone, {Named(u"t"), Marker()})), "no error");

  // Calls isn't cleared between the five statements, so this one list checks their flags and their
  // order together.
  EXPECT_EQ(Recorder().Calls,
            (std::vector<std::string>{"DropIndex t i False", "DropDatabase d True", "DropStore s True",
                                      "EnableStatementLogging 5 10", "EmptyTable t True"}));
}

TEST_F(LocalDDLTest, AlterModuleToAMissingFileFailsAndKeepsTheOldDefinition) {
  TORVModules& Modules = Session->GetConfig()->GetModules();
  auto* Module = static_cast<TORVModule*>(Modules.GetNewObject());
  Module->SetName(u"m");
  Module->SetPath(u"/old/library.so");
  Module->SetDescription(u"old");
  // Probing the new file loads it, under a shared lock on the module.
  Module->SetLockSlot(Session->GetConfig()->GetNewModuleLockSlot());
  Modules.Add(Module);
  // The real builder must run here, because the error expected below comes from its look at the
  // new path and not from an injected failure.
  Evaluator->RunBuilders = true;

  const std::string Missing = Folder("missing.so");
  TORVExprToken* Alter =
      Statement(toALTER, dokModule, {Named(u"m"), Const(Missing, dtCharacter), Const("new", dtCharacter)});
  EXPECT_EQ(Run(Alter), "202 An error occurred with the module m (The module " + Missing + " does not exist)");
  EXPECT_EQ(ErrorEvents(21), 1);
  EXPECT_EQ(Recorder().Count("CancelAlterModule"), 1);
  EXPECT_EQ(Recorder().Count("EndAlterModule"), 0);
  // The statement also gave a new description. Checking both values shows that the failing path
  // left neither half of the change behind.
  EXPECT_EQ(StringToUtf8(Module->GetPath()), "/old/library.so");
  EXPECT_EQ(StringToUtf8(Module->GetDescription()), "old");
}

TEST_F(LocalDDLTest, CreateIndexOnAnUpdateableViewIsRefusedByTheManagersCheck) {
  TORVViews& Views = Database->FCatalog->GetDefaultSchema()->GetViews();
  auto* View = static_cast<TORVView*>(Views.GetNewObject());
  View->SetName(u"v");
  // This flag is what leads to the refusal; the next test uses the same statement on a view with
  // the flag off and succeeds.
  View->SetUpdateable(true);
  Views.Add(View);

  EXPECT_EQ(Run(Statement(toCREATE, dokIndex, {Named(u"i"), Named(u"v")})),
            "902 An error occurred with the view v (You cannot create an index on an updateable view)");
  EXPECT_EQ(ErrorEvents(140), 1);
  // The refusal comes out of Begin, so it follows the rule for a failing Begin: no builder and no
  // Cancel, but still one logged error under the create code.
  EXPECT_EQ(Recorder().Count("Fill"), 0);
  EXPECT_EQ(Recorder().Count("CancelCreateIndex"), 0);
}

TEST_F(LocalDDLTest, CreateIndexOnAViewThatIsNotUpdateableFillsTheIndexOverTheViewsColumns) {
  TORVViews& Views = Database->FCatalog->GetDefaultSchema()->GetViews();
  auto* View = static_cast<TORVView*>(Views.GetNewObject());
  View->SetName(u"v");
  View->SetUpdateable(false);
  AddTestColumn(View->GetColumns(), u"c", dtInteger);
  Views.Add(View);
  Evaluator->RunBuilders = true;

  // Slot 2 holds the list of indexed columns. The real builder runs, so c has to be among the
  // view's columns added above.
  TORVExprToken* Columns = Marker();
  Columns->AddArgument(Named(u"c", ttCOLUMN));
  EXPECT_EQ(Run(Statement(toCREATE, dokIndex, {Named(u"i"), Named(u"v"), Columns})), "no error");
  EXPECT_EQ(Recorder().Calls, (std::vector<std::string>{"BeginCreateIndex v i", "Fill", "EndCreateIndex True"}));
}

TEST_F(LocalDDLTest, CreateTemporaryTableGoesThroughTheTemporaryOperations) {
  auto Create = [&](const char16_t* Name) {
    TORVExprToken* NameToken = Named(Name);
    // The mark for a temporary table sits on the name token. The statement's own FTokenID already
    // holds the object kind.
    NameToken->FTokenID = TemporaryTableID;
    return Statement(toCREATE, dokTable, {NameToken});
  };
  EXPECT_EQ(Run(Create(u"tt")), "no error");
  EXPECT_EQ(Recorder().Calls,
            (std::vector<std::string>{"BeginCreateTemporaryTable tt True", "Fill", "EndCreateTemporaryTable"}));
  // The recorded calls alone wouldn't show whether the table was really added, so the database is
  // asked for it: found after End, and not found after Cancel below.
  EXPECT_NE(Database->FindTemporaryTable(u"tt"), nullptr);

  Recorder().Calls.clear();
  Recorder().FailOn.insert("Fill");
  EXPECT_EQ(Run(Create(u"tu")), Injected("Fill"));
  EXPECT_EQ(Recorder().Calls,
            (std::vector<std::string>{"BeginCreateTemporaryTable tu True", "Fill", "CancelCreateTemporaryTable"}));
  EXPECT_EQ(Database->FindTemporaryTable(u"tu"), nullptr);
}

TEST_F(LocalDDLTest, CreateTableAsRunsItsQueryAfterTheTableIsAdded) {
  for (bool WithData : {true, false}) {
    SCOPED_TRACE(WithData ? "WITH DATA" : "WITH NO DATA");
    Recorder().Calls.clear();
    Evaluator->QueriesRun.clear();
    // The AS clause holds the query at index 0 and the data option at index 1, where a marker
    // means WITH DATA and nil means WITH NO DATA.
    TORVExprToken* As = Marker();
    As->AddArgument(MakeNode(FNodes, ttQUERY, toNONE, dtUnknown, 0, 0));
    As->AddArgument(WithData ? Marker() : nullptr);
    EXPECT_EQ(Run(Statement(toCREATE, dokTable, {Named(u"t"), As})), "no error");
    // The fill comes after EndCreateTable, so the table is already added when its query runs. WITH
    // NO DATA still makes the call and passes False.
    EXPECT_EQ(Recorder().Calls, (std::vector<std::string>{"BeginCreateTable t", "Fill", "EndCreateTable",
                                                          std::string("FillTableFromQuery ") + Flag(WithData)}));
    ASSERT_EQ(Evaluator->QueriesRun.size(), 1U);
    EXPECT_EQ(Evaluator->QueriesRun[0].second, WithData);
  }
}

TEST_F(LocalDDLTest, CreateTableAsTakesItsColumnsFromTheQueryRenamedByTheNamesGiven) {
  TORVBaseTable* Source = NewTable(*Database->FCatalog, u"s");
  AddTestColumn(Source->GetColumns(), u"x", dtInteger);
  AddTestColumn(Source->GetColumns(), u"y", dtCharacter, stVarChar, 10);
  // The column names and types have to come from a compiled query, so this one is compiled against
  // a real table instead of being a bare query token.
  TORVCatalogStatement Query(Source);
  Query.SetCatalog(Database->FCatalog);
  Query.SetExpression(u"SELECT x, y FROM s");
  Query.Compile();
  Evaluator->RunBuilders = true;

  struct TNamesCase {
    std::vector<const char16_t*> Names;
    std::string Columns;
  };
  // Names replace the query's columns by position, and columns beyond the names given keep their
  // own: {a} over x, y yields a, y. The hidden row ID is in front in all three cases.
  const TNamesCase Cases[] = {
      {{u"a", u"b"}, "__RowID,a,b"},
      {{}, "__RowID,x,y"},
      {{u"a"}, "__RowID,a,y"},
  };
  for (const TNamesCase& Case : Cases) {
    SCOPED_TRACE(Case.Columns);
    Evaluator->QueriesRun.clear();
    TORVExprToken* As = Marker();
    As->AddArgument(Query.FTokens);
    As->AddArgument(Marker());
    // With no names the slot stays nil rather than holding an empty list.
    TORVExprToken* Names = Case.Names.empty() ? nullptr : Marker();
    for (const char16_t* Name : Case.Names) {
      TORVExprToken* Item = Marker();
      Item->FTokenOperator = toADD;
      Item->AddArgument(Named(Name, ttCOLUMN));
      Names->AddArgument(Item);
    }
    ASSERT_EQ(Run(Statement(toCREATE, dokTable, {Named(u"t"), As, nullptr, Names})), "no error");
    ASSERT_EQ(Evaluator->QueriesRun.size(), 1U);
    TORVColumns& Columns = Evaluator->QueriesRun[0].first->GetColumns();
    std::string Text;
    for (int32_t Index = 0; Index < Columns.GetCount(); ++Index)
      Text += (Index > 0 ? "," : "") + StringToUtf8(Columns.GetColumn(Index)->GetName());
    EXPECT_EQ(Text, Case.Columns);
  }
  // The statement's tree is the compiled query's, not the fixture's.
  for (auto& Node : FNodes)
    if (Node->GetNumArguments() > 0 && Node->GetArgument(0) == Query.FTokens) Node->SetArgument(0, nullptr);
}

TEST_F(LocalDDLTest, AlterTableWorksOnTheMaintenanceCopyAndCancelsWhenAnItemCannotBeApplied) {
  TORVBaseTable* Table = NewTable(*Database->FCatalog, u"t");
  AddTestColumn(Table->GetColumns(), u"a", dtInteger);
  // Builds ALTER TABLE with its items in slot 3. An item is wrapped in a clause whose operator
  // says ALTER, while the operator on the column token itself says what is altered. The backup
  // option is put in its slot by padding with nil.
  auto Alter = [&](TORVExprToken* Item, bool NoBackupFiles) {
    TORVExprToken* Items = Marker();
    if (Item != nullptr) {
      TORVExprToken* Clause = Marker();
      Clause->FTokenOperator = toALTER;
      Clause->AddArgument(Item);
      Items->AddArgument(Clause);
    }
    std::vector<TORVExprToken*> Slots = {Named(u"t"), nullptr, nullptr, Items};
    while (NoBackupFiles && static_cast<int32_t>(Slots.size()) < TableNoBackupFilesSlot) Slots.push_back(nullptr);
    if (NoBackupFiles) Slots.push_back(Const("TRUE", dtBoolean));
    return Statement(toALTER, dokTable, Slots);
  };
  struct TAlterCase {
    const char* Name;
    const char16_t* Column;  // nullptr: no item
    bool NoBackupFiles;
    std::string Error;  // its start; "" for none
  };
  // The first two cases change no column and must end normally. In the other two the builder
  // refuses the item, so Begin must be answered by Cancel. For those, only the leading code of the
  // message is compared.
  const TAlterCase Cases[] = {
      {"no items", nullptr, false, ""},
      {"NO BACKUP FILES", nullptr, true, ""},
      {"a missing column", u"nope", false, "401 "},
      {"the row ID", u"__RowID", false, "200 "},
  };
  for (const TAlterCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Recorder().Calls.clear();
    TORVExprToken* Item = Case.Column != nullptr ? Named(Case.Column, ttCOLUMN) : nullptr;
    if (Item != nullptr) Item->FTokenOperator = toDROPDEFAULT;
    Evaluator->RunBuilders = true;
    const std::string Result = Run(Alter(Item, Case.NoBackupFiles));
    if (Case.Error.empty()) {
      EXPECT_EQ(Result, "no error");
      // The maintenance copy is made between Begin and Fill, so the builder has something to work
      // on other than the table in the catalog.
      EXPECT_EQ(Recorder().Calls,
                (std::vector<std::string>{"BeginAlterTable t", "CreateMaintenanceTable", "Fill", "EndAlterTable"}));
      ASSERT_NE(Database->LastCopy, nullptr);
      // The option is stated negatively and stored positively: NO BACKUP FILES must give False on
      // the copy.
      EXPECT_EQ(Database->LastCopy->GetAlterBackupFiles(), !Case.NoBackupFiles);
    } else {
      EXPECT_EQ(Result.substr(0, Case.Error.size()), Case.Error) << Result;
      EXPECT_EQ(Recorder().Calls,
                (std::vector<std::string>{"BeginAlterTable t", "CreateMaintenanceTable", "Fill", "CancelAlterTable"}));
    }
    // The row ID and a remain in the original, whether the statement ended or was cancelled.
    EXPECT_EQ(Table->GetColumns().GetCount(), 2);
  }
}

// A table whose rows cannot be filled is already in the catalog: it is
// dropped through the manager, never cancelled (which would free an object
// the catalog still lists), and the fill's error is the one reported.
TEST_F(LocalDDLTest, ATableWhoseFillFailsIsDroppedNotCancelled) {
  struct TFillCase {
    const char* Name;
    bool Temporary;
    bool FromUpdates;
    std::string Fill;
    std::vector<std::string> Calls;
  };
  // The expected calls run past End to the fill that fails, and then to DropTable. A temporary
  // table goes the same way as a stored one, through DropTable and not through a Cancel.
  const TFillCase Cases[] = {
      {"AS into a temporary table",
       true,
       false,
       "FillTableFromQuery",
       {"BeginCreateTemporaryTable t True", "Fill", "EndCreateTemporaryTable", "FillTableFromQuery True",
        "DropTable t"}},
      {"AS into a stored table",
       false,
       false,
       "FillTableFromQuery",
       {"BeginCreateTable t", "Fill", "EndCreateTable", "FillTableFromQuery True", "DropTable t"}},
      {"FROM UPDATES",
       false,
       true,
       "LoadUpdatesIntoTable",
       {"BeginCreateTable t", "Fill", "EndCreateTable", "LoadUpdatesIntoTable u s", "DropTable t"}},
  };
  for (const TFillCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    Recorder().Calls.clear();
    Recorder().FailOn = {Case.Fill};
    TORVExprToken* Name = Named(u"t");
    if (Case.Temporary) Name->FTokenID = TemporaryTableID;
    TORVExprToken* As = nullptr;
    TORVExprToken* From = nullptr;
    if (Case.FromUpdates) {
      // The clause keeps index 0 empty; the names at 1 and 2 are the ones that appear in the call
      // as "u s".
      From = Marker();
      From->AddArgument(nullptr);
      From->AddArgument(Named(u"u"));
      From->AddArgument(Named(u"s"));
    } else {
      As = Marker();
      As->AddArgument(MakeNode(FNodes, ttQUERY, toNONE, dtUnknown, 0, 0));
      As->AddArgument(Marker());
    }
    const int LoggedBefore = ErrorEvents(120);
    EXPECT_EQ(Run(Statement(toCREATE, dokTable, {Name, As, From})), Injected(Case.Fill));
    EXPECT_EQ(Recorder().Calls, Case.Calls);
    EXPECT_EQ(ErrorEvents(120) - LoggedBefore, 1);
    // For the temporary case this shows that the drop really removed the table. The stored cases
    // pass here because they made no temporary table.
    EXPECT_EQ(Database->FindTemporaryTable(u"t"), nullptr);
  }
}

// A failing DDL operation fails with its own error, logged once under the
// statement's code.
TEST_F(LocalSessionTest, AFailingDDLOperationIsLoggedOnceUnderTheStatementsCode) {
  // The managers come from the session itself and no failure is injected, so the error must arise
  // in the drop, from a view that doesn't exist.
  TORVLocalSessionManager* Plain = OpenSession();
  Plain->Login(AdminName, AdminPassword);
  TORVLocalDatabaseManager* Database = Plain->GetDatabaseManager(AddDatabase(*Plain, u"db", FolderName() + u"/db"));
  Database->Open(ltShared);
  TORVEvaluatorContext Context;
  Context.SetDatabaseManager(Database);
  TORVLocalExprEvaluator Evaluator(CharacterSetUnicode);
  std::vector<std::unique_ptr<TORVExprToken>> Nodes;
  auto Drop = [&](int32_t Kind) {
    TORVExprToken* Token = MakeNode(Nodes, ttSTATEMENT, toDROP, dtUnknown, 0, 0);
    Token->FTokenID = Kind;
    TORVExprToken* Name = MakeNode(Nodes, ttTABLE, toNONE, dtUnknown, 0, 0);
    Name->FName = u"x";
    Token->AddArgument(Name);
    return ErrorOf([&] {
      TORVContextScope Scope(Evaluator, Context);
      Evaluator.DispatchStatement(Token);
    });
  };
  EXPECT_EQ(Drop(dokView), "401 The view x does not exist in the schema Default");
  int Logged = 0;
  // Filtering on both category and code leaves out other events, such as those of the login, and
  // 132 is the code of DROP VIEW.
  for (const TStoredEvent& Event : StoredEvents(*Plain))
    if (Event.Category == 2 && Event.FunctionCode == 132) ++Logged;
  EXPECT_EQ(Logged, 1);
  Database->Close(false);
}

}  // namespace
}  // namespace orv::test
