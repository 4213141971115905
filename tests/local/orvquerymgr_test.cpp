/*
 * Runs compiled SELECTs through the query manager over table t of a local database and checks what
 * comes back: live results that read the table itself, static results kept in a temporary table,
 * and what a repeated execution says about changes. The usual path is InsertRows, Compile,
 * Prepare, then Run for a cursor, or Execute with options when no cursor or an error is expected;
 * Rows turns a cursor into comma-joined strings to compare. Where a foreign change is needed, a
 * second session opens the same database shared and inserts. A query lists the cursors it handed
 * out and frees those still alive, so cursors held by a test must go, or be released, before their
 * query does.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "exec/orvqueryresult.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orvtestaccess.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::LocalQueryTest;

using Strings = std::vector<std::string>;

// The sub-query nested in Query's tree (depth first), nil when none.
TORVExprToken* InnerQuery(TORVExprToken* Token, const TORVExprToken* Outer) {
  // Argument slots and child tokens may be null, so the recursion stops here instead of testing at
  // each call.
  if (Token == nullptr) return nullptr;
  // Outer is excluded by identity, which lets a search start at the outer query's own node without
  // finding that node itself.
  if (Token != Outer && Token->FTokenType == ttQUERY) return Token;
  for (TORVExprToken* Child : {Token->GetLeftToken(), Token->GetRightToken()})
    if (TORVExprToken* Found = InnerQuery(Child, Outer)) return Found;
  for (int32_t Index = 0; Index < Token->GetNumArguments(); ++Index)
    if (TORVExprToken* Found = InnerQuery(Token->GetArgument(Index), Outer)) return Found;
  return nullptr;
}

// Stands in for the WHERE placement of a live result: the condition pushed
// down to the table gets a filter on the result cursor, active, unless the
// execution already gave it one.
void InstallLiveWhereFilter(TORVQueryManager& Manager, TORVCursor& Cursor) {
  // The path is the FROM clause, its first item, that item's condition list and the first
  // condition in it. A second table or a second pushed-down condition gets no filter here, so the
  // queries used with this helper have one table and one comparison.
  TORVExprToken* Table = SlotOf(SlotOf(Manager.GetTokens(), QueryFromSlot), FirstItemSlot);
  TORVExprToken* Condition = SlotOf(SlotOf(Table, TableRefConditionsSlot), FirstItemSlot);
  // A fatal assertion in a helper leaves the helper only: the failure is recorded, but the calling
  // test goes on with a cursor that has no filter.
  ASSERT_NE(Condition, nullptr) << "the condition was not pushed down to the table";
  // A filter already noted on the condition is kept; a second one would throw off the filter
  // counts that later tests compare.
  if (Condition->FFilterObject != nullptr) return;
  auto& Local = dynamic_cast<TORVLocalCursor&>(Cursor);
  TORVQueryFilter* Filter = Local.CreateQueryFilter(Condition, false, true, true, 2.0, false, nullptr, true);
  // The condition remembers its filter, and that is how Reset and RemoveLiveWhereTableFilter later
  // find what to undo. Creating the filter is not enough: it takes effect once it is activated by
  // its handle.
  Condition->FFilterObject = Filter;
  Local.ActivateQueryFilter(Filter->GetHandle(), false);
}

// The cursors registered with Database's session now (the session gives
// every cursor its handle).
int32_t OpenCursors(TORVLocalDatabaseManager& Database) {
  int32_t Count = 0;
  // Handle carries the position from one NextObject call to the next, starting before the first
  // cursor at 0. The tests compare this count with an earlier one, never with a fixed number,
  // because preparing a query may open cursors too.
  int32_t Handle = 0;
  TORVHandleObject* Found = nullptr;
  while (Database.GetLocalSessionManager()->GetCursors().NextObject(Handle, Found)) ++Count;
  return Count;
}

int32_t QueryFilterCount(TORVCursor& Cursor) {
  // The cast to a reference throws std::bad_cast for a cursor that is not local. The count covers
  // the top layer, where InstallLiveWhereFilter's filter shows up.
  auto& Local = dynamic_cast<TORVLocalCursor&>(Cursor);
  return Local.TopLayer().FQueryFilters->GetCount();
}

TEST_F(LocalQueryTest, LiveResultShowsTheSelectListWithComputedAndGeneratedColumns) {
  // Rows go in out of key order, so that sorted output proves the index and not the insertion
  // order. For {3, 4} the row is 3, 4 * 2 = 8, 3 + 4 = 7 and the constant 5; the null b makes both
  // expressions over it NULL and leaves a and k alone.
  InsertRows(*Database, {{3, 4}, {1, 2}, {7, 8}, {9, std::nullopt}});
  test::TCompiledQuery& Query = Compile(u"SELECT a, b * 2 AS c, a + b AS d, 5 AS k FROM t");
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
  ASSERT_NE(Cursor, nullptr);
  EXPECT_TRUE(Query.Manager->GetLiveResult());
  EXPECT_TRUE(FoundChanges);
  // Key order: the primary key is the live index without ORDER BY.
  EXPECT_EQ(Rows(*Cursor), (Strings{"1,4,3,5", "3,8,7,5", "7,16,15,5", "9,NULL,NULL,5"}));

  // A plain column keeps its table name as source, while the others get numbered names. The number
  // counts those others and not the position: c is the second column but __Column-1. An expression
  // over columns is computed; a constant is generated and not computed.
  struct TColumnCase {
    const char* Name;
    const char* Source;
    bool Computed;
    bool Generated;
  };
  const TColumnCase Cases[] = {
      {"a", "a", false, false},
      {"c", "__Column-1", true, false},
      {"d", "__Column-2", true, false},
      {"k", "__Column-3", false, true},
  };
  TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
  // Fatal, since the loop below indexes four columns.
  ASSERT_EQ(Columns.GetCount(), 4);
  for (int32_t Index = 0; Index < 4; ++Index) {
    const TColumnCase& Case = Cases[Index];
    SCOPED_TRACE(Case.Name);
    TORVColumn* Source = Columns.GetCursorColumn(Index)->GetSourceColumn();
    EXPECT_EQ(StringToUtf8(Columns.GetCursorColumn(Index)->GetName()), Case.Name);
    EXPECT_EQ(StringToUtf8(Source->GetName()), Case.Source);
    EXPECT_EQ(Source->GetComputed(), Case.Computed);
    EXPECT_EQ(Source->GetGenerated(), Case.Generated);
  }
  // A computed column's text reads as the cursor's own columns.
  EXPECT_EQ(StringToUtf8(Columns.GetCursorColumn(1)->GetSourceColumn()->GetComputeExpr()->GetExpression()),
            "\"b\" * 2");
  // A live column names where it comes from, with its key flag.
  TORVColumn* A = Columns.GetCursorColumn(0)->GetSourceColumn();
  EXPECT_EQ(StringToUtf8(A->GetOrigin()), "t.a");
  EXPECT_TRUE(A->GetOriginKey());
}

TEST_F(LocalQueryTest, LiveResultOrderedByAnIndexedColumnUsesThatIndex) {
  InsertRows(*Database, {{1, 30}, {2, 10}, {3, 20}});
  struct TCase {
    const char16_t* Text;
    const char* Index;
    Strings Rows;
  };
  // The b values run against the order of a, so the two indexes give different row orders: 10, 20,
  // 30 by b is a = 2, 3, 1. Without ORDER BY the expected index is the same as for ORDER BY a.
  const TCase Cases[] = {
      {u"SELECT a, b FROM t ORDER BY b", "ByB", {"2,10", "3,20", "1,30"}},
      {u"SELECT a, b FROM t ORDER BY a", "ByA", {"1,30", "2,10", "3,20"}},
      {u"SELECT a, b FROM t", "ByA", {"1,30", "2,10", "3,20"}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    test::TCompiledQuery& Query = Compile(Case.Text);
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    // Fatal, because the active index says something about the ORDER BY only when the cursor reads
    // the table itself.
    ASSERT_TRUE(Query.Manager->GetLiveResult());
    EXPECT_EQ(StringToUtf8(Cursor->GetActiveIndexName()), Case.Index);
    EXPECT_EQ(Rows(*Cursor), Case.Rows);
  }
}

TEST_F(LocalQueryTest, LiveResultSeesAnotherSessionsInsertAfterRefresh) {
  // Of the two rows only a = 6 passes a > 5, and its c is 1 * 2 = 2.
  InsertRows(*Database, {{6, 1}, {2, 2}});
  test::TCompiledQuery& Query = Compile(u"SELECT a, b * 2 AS c FROM t WHERE a > 5");
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
  InstallLiveWhereFilter(*Query.Manager, *Cursor);
  EXPECT_EQ(Cursor->GetRowCount(), 1);
  EXPECT_EQ(Rows(*Cursor), (Strings{"6,2"}));

  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  // One row on each side of the condition: {8, 4} must appear as 8,8 and {3, 9} must stay hidden,
  // so the refresh is shown to apply the filter to new rows as well as to find them.
  InsertRows(*OtherDatabase, {{8, 4}, {3, 9}});
  Cursor->Refresh();
  EXPECT_EQ(Cursor->GetRowCount(), 2);
  EXPECT_EQ(Rows(*Cursor), (Strings{"6,2", "8,8"}));

  // The same check across processes: the child opens the same folder with an engine and a session
  // of its own and inserts {10, 5}. It sends its letter after closing the database and freeing its
  // session, so the parent's Refresh comes after the insert is complete. The new row reads 10,10.
  test::ChildProcess Child([&](test::ChildProcess& Self) {
    auto ChildEngine = test::NewFaultEngine(FolderName());
    TORVLocalSessionManager* ChildSession =
        CreateSessionManager<TORVLocalSessionManager>(ChildEngine.get(), false, true);
    ChildSession->Open(u"Tests", u"Child", u"");
    ChildSession->Login(test::AdminName, test::AdminPassword);
    TORVLocalDatabaseManager* ChildDatabase =
        ChildSession->GetDatabaseManager(test::AddDatabase(*ChildSession, u"d", u"d"));
    ChildDatabase->Open(ltShared);
    InsertRows(*ChildDatabase, {{10, 5}});
    ChildDatabase->Close(false);
    FreeSessionManager(ChildSession);
    Self.Tell('i');
  });
  ASSERT_EQ(Child.Expect(), 'i');
  ASSERT_EQ(Child.Finish(), 0);
  Cursor->Refresh();
  EXPECT_EQ(Rows(*Cursor), (Strings{"6,2", "8,8", "10,10"}));
  OtherDatabase->Close(false);
}

TEST_F(LocalQueryTest, ConstrainedLiveResultRefusesARowOutsideItsCondition) {
  InsertRows(*Database, {{6, 1}});
  test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM t WHERE a > 5");
  // Asked for before Prepare and before the cursor exists; with it the WHERE condition also judges
  // rows written through the cursor, not just rows read.
  Query.Manager->SetWantConstrained(true);
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
  InstallLiveWhereFilter(*Query.Manager, *Cursor);
  // Inserts through the result cursor, not through the table. In the row's values a stands at 1
  // and b at 2; the condition looks at a alone, so b can be 0 throughout.
  auto Insert = [&](int32_t A) {
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    Cursor->InitializeRow(*Row);
    Row->GetValues()->GetItems(1)->SetAsInteger(A);
    Row->GetValues()->GetItems(2)->SetAsInteger(0);
    Cursor->Insert(*Row);
  };
  // Errors read as a number, a space and the text; comparing five characters includes the space,
  // so a longer number starting with 1009 would not match. The row list below also shows that the
  // refused insert left nothing behind.
  EXPECT_EQ(ErrorOf([&] { Insert(1); }).substr(0, 5), "1009 ");
  EXPECT_EQ(ErrorOf([&] { Insert(7); }), "no error");
  EXPECT_EQ(Rows(*Cursor), (Strings{"6,1", "7,0"}));
}

TEST_F(LocalQueryTest, LiveResultOverAnotherDatabaseNamesItInTheOrigins) {
  TORVLocalDatabaseManager* Other = Manager(*Session, u"o", u"o");
  test::StoreTables(*Other, {u"t"}, [](TORVBaseTable& Table) { ShapeT(Table); });
  Other->Open(ltShared);
  // The evaluator looks up database names in this list; the query's o.t needs the second database
  // there before it is compiled.
  Evaluator->Databases.push_back(Other);
  InsertRows(*Other, {{1, 2}});
  test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM o.t");
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
  ASSERT_TRUE(Query.Manager->GetLiveResult());
  EXPECT_EQ(Rows(*Cursor), (Strings{"1,2"}));
  TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
  // For a table of the statement's own database the origin is just t.a, as the first test expects;
  // here it also carries the database name o.
  EXPECT_EQ(StringToUtf8(Columns.GetCursorColumn(0)->GetSourceColumn()->GetOrigin()), "o.Default.t.a");
  // The query keeps a use of its result database until it is freed, so the cursor goes first, then
  // the query, and only then is that database closed.
  Cursor.reset();
  Queries.clear();
  Other->Close(false);
}

// The reuse policy that construction fixes, over hand-made query nodes: a
// query that reads an input parameter, by where it stands.
TEST_F(LocalQueryTest, ReusePolicyFollowsTheShapeOfAQueryThatReadsAnInputParameter) {
  // Each case describes one hand-made query by its operator, whether it follows a UNION, whether
  // its parent is a table reference, whether it reads a parameter and whether it has a FROM
  // clause. Flags has one digit per policy, and 000 means that an unchanged result is reused.
  struct TCase {
    const char* Shape;
    TORVTokenOperator Operator;
    bool Merged;
    bool Derived;
    bool InputParam;
    bool HasFrom;
    const char* Flags;  // Always, Once, Cursor
  };
  // A missing FROM or a correlated operator gives 100 with or without a parameter. The parameter
  // matters for the rest: it turns 000 into 010 for an uncorrelated, merged or derived query, and
  // into 001 for a query standing on its own.
  const TCase Cases[] = {
      {"top-level query in a routine", toNONE, false, false, true, true, "001"},
      {"correlated sub-query", toCORRELATED, false, false, true, true, "100"},
      {"uncorrelated sub-query", toUNCORRELATED, false, false, true, true, "010"},
      {"query after UNION", toNONE, true, false, true, true, "010"},
      {"derived table", toUNCORRELATED, false, true, true, true, "010"},
      {"no parameter", toNONE, false, false, false, true, "000"},
      {"no parameter, correlated", toCORRELATED, false, false, false, true, "100"},
      {"no parameter, uncorrelated", toUNCORRELATED, false, false, false, true, "000"},
      {"no FROM", toNONE, false, false, false, false, "100"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Shape);
    // Nodes owns the tokens; the tree built from them only links them.
    std::vector<std::unique_ptr<TORVExprToken>> Nodes;
    auto Node = [&](TORVTokenType Type, TORVTokenOperator Operator = toNONE) {
      return test::MakeNode(Nodes, Type, Operator, dtUnknown, 0, 0);
    };
    TORVExprToken* Query = Node(ttQUERY, Case.Operator);
    // The fixed slots are filled with null first, so that SetArgument can then address a clause by
    // its slot number and absent clauses read as null.
    for (int32_t Slot = 0; Slot < QueryFixedSlotCount; ++Slot) Query->AddArgument(nullptr);
    TORVExprToken* Param = Node(ttDYNPARAM, toINPUT);
    TORVExprToken* Item = Node(ttSELECTCOLUMN);
    // A parameter is read through a reference token whose source is the input parameter. The
    // constant gets the same source, yet its cases expect no parameter policy: the token's type is
    // what counts.
    TORVExprToken* Value = Case.InputParam ? Node(ttDYNPARAMREF) : Node(ttCONST);
    Value->FSourceToken = Param;
    Item->AddArgument(Value);
    TORVExprToken* Select = Node(ttCLAUSE, toALL);
    Select->AddArgument(Item);
    Query->SetArgument(QuerySelectSlot, Select);
    if (Case.HasFrom) {
      TORVExprToken* From = Node(ttCLAUSE);
      From->AddArgument(Node(ttTABLEREF));
      Query->SetArgument(QueryFromSlot, From);
    }
    if (Case.Merged) Query->SetArgument(QueryMergeWordSlot, Node(ttCLAUSE, toUNION));
    // The kind of parent is what makes a query a derived table: a table reference here, a
    // comparison otherwise.
    TORVExprToken* Parent = Node(Case.Derived ? ttTABLEREF : ttBINARY, toEQ);
    Query->FUpperToken = Parent;
    // Construction fixes the policy, so the tree, its parent link included, has to be complete by
    // this point. Neither Prepare nor Execute is needed to read it.
    TORVQueryManager Manager(Evaluator.get(), Query);
    const TORVQueryReusePolicy Policy = Manager.GetReusePolicy();
    const std::string Flags = std::string(Policy == rpAlwaysExecute ? "1" : "0") +
                              (Policy == rpAlwaysExecuteOnce ? "1" : "0") +
                              (Policy == rpAlwaysExecuteCursor ? "1" : "0");
    EXPECT_EQ(Flags, Case.Flags);
    // The nodes are the test's.
    Query->FUpperToken = nullptr;
    // The links are cut before Nodes destroys its tokens one by one; otherwise a token could be
    // reached through a parent and freed twice. Manager is declared after Nodes and so is
    // destroyed before the tokens it refers to.
    for (int32_t Slot = 0; Slot < Query->GetNumArguments(); ++Slot) Query->SetArgument(Slot, nullptr);
    Select->SetArgument(0, nullptr);
    Item->SetArgument(0, nullptr);
    for (auto& Each : Nodes)
      for (int32_t Slot = 0; Slot < Each->GetNumArguments(); ++Slot) Each->SetArgument(Slot, nullptr);
  }
}

// Compiled queries: what construction fixes, and what OpenResultTableManager
// answers on a first and a second execution over unchanged tables, and after
// another session changed t.
TEST_F(LocalQueryTest, ReusePolicyDecidesWhetherTheResultIsBuiltAgain) {
  InsertRows(*Database, {{1, 1}, {2, 2}});
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  // Answers has one digit for each of three executions, 1 where the execution reported changes.
  struct TCase {
    const char16_t* Text;
    bool Live;
    const char* Flags;     // Always, Once, Cursor
    const char* Answers;   // first, again unchanged, after another session's insert
  };
  // For a table query 101 reads: built the first time, kept while t is unchanged, built again
  // after the other session's insert. SELECT 1 has no table to watch and executes each time, hence
  // 111.
  const TCase Cases[] = {
      {u"SELECT 1", false, "100", "111"},
      {u"SELECT a, b FROM t", true, "000", "101"},
      {u"SELECT a, b * 2 AS c FROM t WHERE a > 1", true, "000", "101"},
      {u"SELECT a, b FROM t ORDER BY b", true, "000", "101"},
  };
  // The key goes on rising over the cases, 100 to 103, since they share one table and its key
  // column must not repeat. It starts well above the two rows already there.
  int32_t NextKey = 100;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Text));
    test::TCompiledQuery& Query = Compile(Case.Text);
    TORVQueryManager& Manager = *Query.Manager;
    const TORVQueryReusePolicy Policy = Manager.GetReusePolicy();
    const std::string Flags = std::string(Policy == rpAlwaysExecute ? "1" : "0") +
                              (Policy == rpAlwaysExecuteOnce ? "1" : "0") +
                              (Policy == rpAlwaysExecuteCursor ? "1" : "0");
    EXPECT_EQ(Flags, Case.Flags);
    Manager.Prepare();
    std::string Answers;
    std::string Changes;
    // No cursor is asked for, so the answer depends on the policy and the table and not on a
    // cursor being opened.
    auto Execute = [&] {
      TORVQueryExecuteOptions Refresh;
      Refresh.GenerateCursor = false;
      Answers += Manager.Execute(Refresh).FoundChanges ? "1" : "0";
    };
    Execute();
    EXPECT_EQ(Manager.GetLiveResult(), Case.Live);
    Execute();
    InsertRows(*OtherDatabase, {{NextKey++, 0}});
    Execute();
    EXPECT_EQ(Answers, Case.Answers);
    // Executions that found nothing to do are counted as well.
    EXPECT_EQ(Manager.GetExecutionCount(), 3);
  }
  Queries.clear();
  OtherDatabase->Close(false);
}

// The answers each reuse flag gives on unchanged tables: a run without a
// cursor, one with a cursor, one without, then the statement starts over
// (the execution count back to 0, as a sub-query's value does per
// statement) and runs once more without a cursor.
TEST_F(LocalQueryTest, ReuseFlagsRebuildOnlyWhenTheyAsk) {
  InsertRows(*Database, {{1, 1}});
  struct TCase {
    const char* Flag;
    TORVQueryReusePolicy Policy;
    const char* Answers;
  };
  // Read by position: first run, run with a cursor, run without, run after the count went back to
  // 0. The plain policy gives 1000, so a reset count alone does not rebuild an unchanged result;
  // "once" gives 1001 because it takes the reset as a new statement; "with a cursor" adds a 1 only
  // at the second place.
  const TCase Cases[] = {
      {"none", rpReuseUnchanged, "1000"},
      {"always", rpAlwaysExecute, "1111"},
      {"once", rpAlwaysExecuteOnce, "1001"},
      {"with a cursor", rpAlwaysExecuteCursor, "1100"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Flag);
    test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM t");
    TORVQueryManager& Manager = *Query.Manager;
    // The policy that construction chose for this query is overwritten before its first execution,
    // so that the same SELECT can serve for the four policies.
    TORVTestAccess::ReusePolicy(Manager) = Case.Policy;
    Manager.Prepare();
    std::string Answers;
    auto Execute = [&](bool GenerateCursor) {
      TORVQueryExecuteOptions Options;
      Options.GenerateCursor = GenerateCursor;
      Options.ResultCursorName = u"r";
      const TORVQueryExecuteResult Executed = Manager.Execute(Options);
      // Deleting the cursor at once keeps it out of the query's list for the next run; where none
      // was made, deleting null does nothing.
      delete Executed.Cursor;
      Answers += Executed.FoundChanges ? "1" : "0";
    };
    Execute(false);
    Execute(true);
    Execute(false);
    Manager.ResetExecutionCount();
    Execute(false);
    EXPECT_EQ(Answers, Case.Answers);
  }
}

TEST_F(LocalQueryTest, LiveQueryExecutedAgainReportsNoChangeUntilTheTableChanges) {
  InsertRows(*Database, {{1, 1}});
  test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM t");
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges, true));
  EXPECT_TRUE(FoundChanges);
  // Asking directly gives the same answer as executing: the result is open, t is unchanged,
  // nothing has to be built.
  EXPECT_FALSE(Query.Manager->OpenResultTableManager(false));
  std::unique_ptr<TORVCursor> Second(Run(Query, FoundChanges, true));
  EXPECT_FALSE(FoundChanges);
  // No change does not mean no cursor: the second run gets a cursor of its own on the same result,
  // and the query now lists both.
  ASSERT_NE(Second, nullptr);
  EXPECT_EQ(Rows(*Second), (Strings{"1,1"}));
  EXPECT_EQ(Query.Manager->GetNumResultCursorReferences(), 2);

  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  InsertRows(*OtherDatabase, {{2, 2}});
  // Without a cursor, as a cursor's change check runs it.
  auto ExecuteAgain = [&] {
    TORVQueryExecuteOptions Refresh;
    Refresh.GenerateCursor = false;
    return Query.Manager->Execute(Refresh).FoundChanges;
  };
  // The first execution reports the other session's insert and takes note of it, so the next one
  // finds nothing new. The following insert has to raise the answer again.
  EXPECT_TRUE(ExecuteAgain());
  EXPECT_FALSE(ExecuteAgain());
  InsertRows(*OtherDatabase, {{3, 3}});
  std::unique_ptr<TORVCursor> Third(Run(Query, FoundChanges, true));
  EXPECT_TRUE(FoundChanges);
  EXPECT_EQ(Rows(*Third), (Strings{"1,1", "2,2", "3,3"}));
  // A freed cursor leaves the query's list.
  Second.reset();
  // First and Third remain, and the list closes up: Third moves to index 1 and no empty place is
  // left for Second.
  EXPECT_EQ(Query.Manager->GetNumResultCursorReferences(), 2);
  EXPECT_EQ(Query.Manager->GetResultCursorReference(0), First.get());
  EXPECT_EQ(Query.Manager->GetResultCursorReference(1), Third.get());
  OtherDatabase->Close(false);
}

TEST_F(LocalQueryTest, FailedOpenOfTheSourceTableClosesTheResultDatabaseItOpened) {
  InsertRows(*Database, {{1, 1}});
  // Not prepared: the FROM item's own cursor would hold the table shared.
  test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM t");
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  // The other session holds t in a way that refuses further opens, so the query gets as far as its
  // result database and then fails on the source table.
  TORVVirtualTableManager* Held = OtherDatabase->OpenTableManager(u"", u"t", true);
  // Taken before the execution, so that a use left behind by the failed one would show as a
  // difference.
  const int32_t Uses = Database->GetUseCount();
  bool FoundChanges = false;
  TORVCursor* Cursor = nullptr;
  TORVQueryExecuteOptions Options;
  Options.ResultCursorName = u"r";
  Options.IndexedCursor = true;
  // Execute throws before the assignment, so Cursor must still be null. The two null managers
  // afterwards show that the query went back to its unopened state, from which the later run
  // succeeds.
  EXPECT_EQ(ErrorOf([&] { Cursor = Query.Manager->Execute(Options).Cursor; }).substr(0, 4), "300 ");
  EXPECT_EQ(Cursor, nullptr);
  EXPECT_EQ(Database->GetUseCount(), Uses);
  EXPECT_EQ(Query.Manager->GetResultDatabaseManager(), nullptr);
  EXPECT_EQ(Query.Manager->GetResultTableManager(), nullptr);
  // The next execution opens it again.
  Held->Close(false, true, true);
  std::unique_ptr<TORVCursor> Opened(Run(Query, FoundChanges, true));
  EXPECT_EQ(Rows(*Opened), (Strings{"1,1"}));
  // A successful run keeps exactly one use of the database, and freeing the cursor and then the
  // query gives it back.
  EXPECT_EQ(Database->GetUseCount(), Uses + 1);
  Opened.reset();
  Queries.clear();
  EXPECT_EQ(Database->GetUseCount(), Uses);
  OtherDatabase->Close(false);
}

TEST_F(LocalQueryTest, ScalarSubQueryWithSeveralRowsRaisesAndFreesItsCursor) {
  InsertRows(*Database, {{1, 1}, {2, 2}});
  // The sub-query has no WHERE and returns both rows of t, one too many for a value. The outer
  // query is compiled only to obtain that nested tree and is never executed.
  test::TCompiledQuery& Outer = Compile(u"SELECT a FROM t WHERE b = (SELECT b FROM t AS u)");
  TORVExprToken* Inner = InnerQuery(Outer.Query(), Outer.Query());
  ASSERT_NE(Inner, nullptr);
  ASSERT_EQ(Inner->FTokenOperator, toUNCORRELATED);
  // A manager of its own runs the sub-query directly, so the error comes from it and not by way of
  // the outer query.
  TORVQueryManager Manager(Evaluator.get(), Inner);
  Manager.Prepare();
  // Counted after Prepare, because cursors opened by preparing stay; what must disappear is the
  // cursor made by the failed execution.
  const int32_t Cursors = OpenCursors(*Database);
  TORVCursor* Cursor = nullptr;
  TORVQueryExecuteOptions Options;
  Options.ResultCursorName = u"r";
  EXPECT_EQ(ErrorOf([&] { Cursor = Manager.Execute(Options).Cursor; }),
            "1011 An error occurred with the query (SELECT ALL \"b\" AS \"b\" FROM \"t\" AS \"u\") (A scalar query "
            "can only return a single value)");
  EXPECT_EQ(Cursor, nullptr);
  EXPECT_EQ(OpenCursors(*Database), Cursors);
  EXPECT_EQ(Manager.GetNumResultCursorReferences(), 0);
}

TEST_F(LocalQueryTest, ResetDropsTheLiveFilterOnlyThroughACursorStillAlive) {
  InsertRows(*Database, {{6, 1}, {2, 2}});
  // With the cursor alive, Reset must take the filter off it. With the cursor gone, the filter
  // went with it, so Reset may only clear the condition's pointer and must not reach through it.
  for (bool FreeCursorFirst : {false, true}) {
    SCOPED_TRACE(FreeCursorFirst ? "cursor freed first" : "cursor alive");
    test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM t WHERE a > 5");
    Query.Manager->Prepare();
    bool FoundChanges = false;
    std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges, true));
    InstallLiveWhereFilter(*Query.Manager, *Cursor);
    const int32_t Filters = QueryFilterCount(*Cursor);
    if (FreeCursorFirst) Cursor.reset();
    TORVExprToken* Condition = SlotOf(
        SlotOf(SlotOf(SlotOf(Query.Query(), QueryFromSlot), FirstItemSlot), TableRefConditionsSlot), FirstItemSlot);
    Query.Manager->Reset();
    EXPECT_EQ(Condition->FFilterObject, nullptr);
    if (!FreeCursorFirst) {
      EXPECT_EQ(QueryFilterCount(*Cursor), Filters - 1);
      // Without the filter both rows count again, {2, 2} included.
      EXPECT_EQ(Cursor->GetRowCount(), 2);
    }
    // Freeing the query frees the cursors it handed out that are alive.
    Query.Manager.reset();
    (void)Cursor.release();
  }
}

TEST_F(LocalQueryTest, EachLiveCursorKeepsItsOwnWhereFilter) {
  InsertRows(*Database, {{6, 1}, {2, 2}, {7, 3}});
  test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM t WHERE a > 5");
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges, true));
  InstallLiveWhereFilter(*Query.Manager, *First);
  // What a later execution does before it filters its own cursor.
  Query.Manager->RemoveLiveWhereTableFilter();
  std::unique_ptr<TORVCursor> Second(Run(Query, FoundChanges, true));
  // This works because the condition no longer names a filter: had the removal been left out, the
  // helper would return early and Second would also show {2, 2}.
  InstallLiveWhereFilter(*Query.Manager, *Second);
  // Unlike Reset, RemoveLiveWhereTableFilter only parts the condition from its filter; First keeps
  // the filter and goes on hiding {2, 2}.
  EXPECT_EQ(QueryFilterCount(*First), 1);
  EXPECT_EQ(Rows(*First), (Strings{"6,1", "7,3"}));
  EXPECT_EQ(Rows(*Second), (Strings{"6,1", "7,3"}));
}

// The condition's tokens keep the bitmaps the earlier cursor's filter built;
// a later cursor over a changed table must not take them for its own.
TEST_F(LocalQueryTest, ALaterLiveCursorSeesRowsAddedWhileAnEarlierOneIsOpen) {
  InsertRows(*Database, {{6, 1}, {2, 2}});
  test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM t WHERE a > 5");
  Query.Manager->Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> First(Run(Query, FoundChanges, true));
  InstallLiveWhereFilter(*Query.Manager, *First);
  EXPECT_EQ(Rows(*First), (Strings{"6,1"}));

  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  InsertRows(*OtherDatabase, {{8, 4}, {3, 9}});
  Query.Manager->RemoveLiveWhereTableFilter();
  std::unique_ptr<TORVCursor> Second(Run(Query, FoundChanges, true));
  InstallLiveWhereFilter(*Query.Manager, *Second);
  // Second was opened after the insert and needs no Refresh: {8, 4} passes the condition and {3,
  // 9} does not. First was opened before it and is refreshed before its rows are compared.
  EXPECT_EQ(Second->GetRowCount(), 2);
  EXPECT_EQ(Rows(*Second), (Strings{"6,1", "8,4"}));
  First->Refresh();
  EXPECT_EQ(Rows(*First), (Strings{"6,1", "8,4"}));
}

TEST_F(LocalQueryTest, FreeingTheQueryFreesTheCursorsItHandedOut) {
  InsertRows(*Database, {{1, 1}});
  test::TCompiledQuery& Query = Compile(u"SELECT a, b FROM t");
  Query.Manager->Prepare();
  const int32_t Cursors = OpenCursors(*Database);
  bool FoundChanges = false;
  // Raw pointers on purpose: Kept is left to the query, and a smart pointer would free it a second
  // time.
  TORVCursor* Kept = Run(Query, FoundChanges);
  TORVCursor* Freed = Run(Query, FoundChanges);
  delete Freed;
  // Deleting one cursor leaves one above the starting count, and the query's list then begins with
  // the survivor.
  EXPECT_EQ(OpenCursors(*Database), Cursors + 1);
  EXPECT_EQ(Query.Manager->GetResultCursorReference(0), Kept);
  Query.Manager.reset();
  EXPECT_EQ(OpenCursors(*Database), Cursors);
}

// A static result lives in a temporary result table of the statement's
// database, made by the table managers as the query result kind; it goes
// with the query.
TEST_F(LocalQueryTest, StaticResultTableFollowsItsQueryAndGoesWithIt) {
  // Both rows have b = 1, so the grouped result has a single row. It is not a row of t, which is
  // why the query cannot be answered live.
  InsertRows(*Database, {{1, 1}, {2, 1}});
  test::TCompiledQuery& Query = Compile(u"SELECT b FROM t GROUP BY b");
  TORVQueryManager& Manager = *Query.Manager;
  Manager.Prepare();
  bool FoundChanges = false;
  std::unique_ptr<TORVCursor> Cursor(Run(Query, FoundChanges));
  ASSERT_FALSE(Manager.GetLiveResult());
  EXPECT_TRUE(Manager.Shaped(rsGrouped));
  ASSERT_NE(Manager.GetResultTable(), nullptr);
  // A copy of the name, since the table it belongs to is gone when the last check looks for it.
  const TORVString Name = Manager.GetResultTable()->GetName();
  EXPECT_EQ(Database->FindTemporaryTable(Name), Manager.GetResultTable());
  EXPECT_TRUE(Manager.GetResultTable()->GetResultSet());

  auto* ResultManager = dynamic_cast<TORVQueryResultTableManager*>(Manager.GetResultTableManager());
  ASSERT_NE(ResultManager, nullptr);
  EXPECT_EQ(ResultManager->FQueryManager, &Manager);
  // The table manager passes on the query's counter, so that a reader of the result sees the
  // query's changes as the table's.
  EXPECT_EQ(ResultManager->GetUpdateCounter(), Manager.GetUpdateCounter());
  // While the query builds its result the table reports its own counter.
  TORVTestAccess::CreatingResult(Manager) = true;
  EXPECT_EQ(ResultManager->GetUpdateCounter(), ResultManager->TORVTableManager::GetUpdateCounter());
  // During a build even a refresh by hand answers false; otherwise it would run the query again
  // from within its own execution.
  EXPECT_FALSE(ResultManager->CheckForChanges(true));
  TORVTestAccess::CreatingResult(Manager) = false;

  // Only a refresh by hand runs the query again.
  const int32_t Executions = Manager.GetExecutionCount();
  EXPECT_FALSE(ResultManager->CheckForChanges(false));
  EXPECT_EQ(Manager.GetExecutionCount(), Executions);
  ResultManager->CheckForChanges(true);
  EXPECT_EQ(Manager.GetExecutionCount(), Executions + 1);

  // The result cursor reads the result table, never writes it.
  EXPECT_TRUE(Cursor->GetReadOnly());
  EXPECT_EQ(Cursor->GetCursorColumns()->GetCount(), 1);
  Cursor.reset();

  // Unchanged sources: a new cursor on the old result; a source changed by
  // another session: the result is built again.
  EXPECT_EQ(Manager.GetNumReferencedTableManagers(), 1);
  std::unique_ptr<TORVCursor> Again(Run(Query, FoundChanges));
  EXPECT_FALSE(FoundChanges);
  ASSERT_NE(Again, nullptr);
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  // Qualified because the local variable Manager hides the fixture's function of that name.
  TORVLocalDatabaseManager* OtherDatabase = LocalQueryTest::Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  // b = 2 is a new group, so the old result would really be out of date and not merely older than
  // its source.
  InsertRows(*OtherDatabase, {{3, 2}});
  std::unique_ptr<TORVCursor> Rebuilt(Run(Query, FoundChanges));
  EXPECT_TRUE(FoundChanges);
  Again.reset();
  Rebuilt.reset();
  OtherDatabase->Close(false);
  Queries.clear();
  EXPECT_EQ(Database->FindTemporaryTable(Name), nullptr);
}

// Running a live SELECT again through the statement a client prepared
// touches no file work beyond reading: no file of the session is opened
// again, nothing is synchronised or deleted, and the rows are those of the
// first run. Point lookups, ranges and scans each take another road.
TEST_F(LocalQueryTest, LiveSelectRunAgainThroughItsStatementOpensSyncsAndDeletesNoFile) {
  InsertRows(*Database, {{1, 10}, {2, 20}, {3, 20}, {4, std::nullopt}, {5, 50}});
  for (const char16_t* Sql : {u"SELECT a, b FROM t WHERE a = 2", u"SELECT a, s FROM t WHERE b BETWEEN 15 AND 60",
                              u"SELECT * FROM t", u"SELECT a FROM t WHERE s = 's3'"}) {
    SCOPED_TRACE(StringToUtf8(Sql));
    // Prepared once for the four runs below; the cursor is new in each run, the statement stays.
    TORVStatementManager* Statement = Database->PrepareStatement(Sql);
    auto RunOnce = [&] {
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      // A throw, because a fatal gtest assertion cannot be used in a function that returns a
      // value.
      if (Cursor == nullptr) throw std::logic_error("a SELECT without a result cursor");
      return Rows(*Cursor);
    };
    // The first run may still open files; the counts are taken after it, so that only repeated
    // runs are measured. An empty result would make the comparison of rows prove little, hence the
    // check.
    const Strings First = RunOnce();
    EXPECT_FALSE(First.empty());
    test::TFaultPlan& Files = Engine->Faults();
    // The counters run on over the whole test, so each statement compares differences and is not
    // charged for the work of the one before.
    const int32_t Opens = Files.GetCount(test::fkOpen);
    const int32_t Syncs = Files.GetCount(test::fkFlush);
    const int32_t Deletes = Files.GetCount(test::fkDelete);
    const int32_t Writes = Files.GetCount(test::fkWrite);
    // The count sees opens at all: the session opened the table's files.
    EXPECT_GT(Opens, 0);
    for (int32_t Round = 0; Round < 3; ++Round) EXPECT_EQ(RunOnce(), First);
    EXPECT_EQ(Files.GetCount(test::fkOpen) - Opens, 0);
    EXPECT_EQ(Files.GetCount(test::fkFlush) - Syncs, 0);
    EXPECT_EQ(Files.GetCount(test::fkDelete) - Deletes, 0);
    EXPECT_EQ(Files.GetCount(test::fkWrite) - Writes, 0);
    // The statement belongs to the database manager and is handed back to it, not deleted; by now
    // each run's cursor has been freed.
    Database->FreeStatementManager(Statement);
  }
}

}  // namespace
}  // namespace orv
