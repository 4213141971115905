// The walk of a join through the cursor values of its table references,
// over queries compiled against a local database with their ON conditions
// installed as query filters of the joined cursors, held against a
// nested-loop model of the same rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcatalogexpr.h"
#include "core/orvliteral.h"
#include "exec/orvexecvalue.h"
#include "exec/orvtablecursor.h"
#include "exec/orvrowfilter.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalexeceval.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "tests/local/orvlocaltabletest.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TIntRow;

// One combination of a walk: the row id (second column) of each table's
// active row, tables in name order, -1 for a table at EOF (an empty row).
using TCombination = std::vector<int32_t>;
using TWalk = std::vector<TCombination>;

std::string Describe(const TWalk& Walk) {
  std::string Text;
  for (const TCombination& Rows : Walk) {
    Text += "(";
    for (size_t At = 0; At < Rows.size(); ++At)
      Text += (At == 0 ? "" : " ") + (Rows[At] < 0 ? std::string("-") : std::to_string(Rows[At]));
    Text += ") ";
  }
  return Text;
}

// The join tree as the model sees it: each join matches the target's k
// with the k of the table that owns the join.
struct TModelJoin {
  bool LeftOuter;
  int32_t Target;
  std::vector<TModelJoin> Joins;
};

// Rows of table t are {k, id}; ids are unique across tables.
struct TJoinModel {
  std::vector<std::vector<TIntRow>> Rows;

  // Each assignment maps a table to its row's id or -1.
  using TAssignment = std::vector<int32_t>;

  void Subtree(const TModelJoin& Join, std::vector<int32_t>& Tables) const {
    Tables.push_back(Join.Target);
    for (const TModelJoin& Sub : Join.Joins) Subtree(Sub, Tables);
  }

  // Nested loops: for each candidate row of Table, the product of what
  // each of its joins yields, the last join fastest; a join without a
  // match yields its subtree at EOF when it is a left outer join, else
  // drops the row.
  std::vector<TAssignment> Expand(int32_t Table, const std::vector<TModelJoin>& Joins,
                                  const std::vector<TIntRow>& Candidates, const TAssignment& Base) const {
    std::vector<TAssignment> Result;
    for (const TIntRow& Row : Candidates) {
      std::vector<TAssignment> Partial{Base};
      Partial.front()[Table] = Row[1];
      for (const TModelJoin& Join : Joins) {
        std::vector<TIntRow> Matches;
        for (const TIntRow& Target : Rows[Join.Target])
          if (Target[0] == Row[0]) Matches.push_back(Target);
        std::vector<TAssignment> Next;
        for (const TAssignment& Prefix : Partial) {
          std::vector<TAssignment> Options = Expand(Join.Target, Join.Joins, Matches, Prefix);
          if (Options.empty() && Join.LeftOuter) {
            TAssignment AtEof = Prefix;
            std::vector<int32_t> Tables;
            Subtree(Join, Tables);
            for (int32_t At : Tables) AtEof[At] = -1;
            Options.push_back(AtEof);
          }
          Next.insert(Next.end(), Options.begin(), Options.end());
        }
        Partial = std::move(Next);
      }
      Result.insert(Result.end(), Partial.begin(), Partial.end());
    }
    return Result;
  }

  TWalk Walk(const std::vector<TModelJoin>& Joins) const {
    TWalk Result;
    for (const TAssignment& Combination : Expand(0, Joins, Rows[0], TAssignment(Rows.size(), -1)))
      Result.push_back(Combination);
    return Result;
  }
};

class CursorValueWalk : public test::LocalTableTest {
 protected:
  void SetUp() override {
    test::LocalTableTest::SetUp();
    Execution = std::make_unique<TORVLocalExecutionEvaluator>(*Session);
    // Each progress check asks the abort callback at once.
    Session->SetProgressInterval(0);
    Context.SetDatabaseManager(Database);
    InDatabase = std::make_unique<TORVContextScope>(*Session->GetEvaluator(), Context);
  }
  void TearDown() override {
    // The cursors and their filters go before the tree they read.
    Release();
    InDatabase.reset();
    Query.reset();
    Execution.reset();
    test::LocalTableTest::TearDown();
  }

  // Compiles Sql, opens a cursor value on every table reference (FROM
  // items first, then join targets) and installs each ON condition as a
  // query filter of the joined cursor.
  void Prepare(const TORVString& Sql) {
    Release();
    Query = std::make_unique<TORVCatalogQuery>(Database->GetCatalog());
    Query->SetCatalog(Database->GetCatalog());
    Query->SetExpression(Sql);
    Query->Compile();
    TORVExprToken* From = Query->FTokens->GetArgument(QueryFromSlot);
    for (int32_t At = 0; At < From->GetNumArguments(); ++At) OpenValue(From->GetArgument(At));
    for (size_t At = 0; At < Tables.size(); ++At) {
      TORVExprToken* Joins = Tables[At]->GetToken()->GetArgument(TableRefJoinsSlot);
      for (int32_t Index = 0; Joins != nullptr && Index < Joins->GetNumArguments(); ++Index) {
        TORVExprToken* Join = Joins->GetArgument(Index);
        OpenValue(Join->FTargetToken);
        if (Join->FTokenOperator == toCROSSJOIN) continue;
        auto* Cursor = static_cast<TORVLocalCursor*>(Value(Join->FTargetToken).GetCursor());
        Join->FFilterObject = Cursor->CreateQueryFilter(Join->GetArgument(JoinConditionSlot), false, true, false,
                                                        1.0, false, Join->FTargetToken, true);
      }
    }
  }

  // The values, their cursors and filters, and the compiled query.
  void Release() {
    for (auto It = Tables.rbegin(); It != Tables.rend(); ++It) (*It)->GetToken()->FValue.reset();
    Tables.clear();
  }

  void OpenValue(TORVExprToken* Token) {
    for (TORVCursorValue* Known : Tables)
      if (Known->GetToken() == Token) return;
    Token->FValue = std::make_unique<TORVCursorValue>(Execution.get(), Session->GetEvaluator(), Token);
    Tables.push_back(&Value(Token));
    Tables.back()->Open();
  }

  static TORVCursorValue& Value(TORVExprToken* Token) { return dynamic_cast<TORVCursorValue&>(*Token->FValue); }

  TCombination Current() const {
    std::vector<TORVCursorValue*> ByName = Tables;
    std::sort(ByName.begin(), ByName.end(),
              [](TORVCursorValue* A, TORVCursorValue* B) { return A->GetToken()->FName < B->GetToken()->FName; });
    TCombination Rows;
    for (TORVCursorValue* Table : ByName) {
      TORVValue* Id = Table->FActiveRow->GetItems(2);
      // A cursor at EOF reads an empty row; standing on its last row it may
      // also report EOF.
      Rows.push_back(Id->GetNull() ? -1 : Id->GetAsInteger());
    }
    return Rows;
  }

  // The tables a, b and c (k, id) filled from Model.
  void AddTables(const TJoinModel& Model) {
    const std::vector<TORVString> Names{u"a", u"b", u"c"};
    for (size_t At = 0; At < Model.Rows.size(); ++At) {
      AddTable(Names[At], {u"k", u"id"}, false);
      Fill(Names[At], Model.Rows[At]);
    }
  }

  // The table whose join list holds the join to Target.
  TORVString JoinOwner(const TORVString& Target) const {
    for (TORVCursorValue* Table : Tables) {
      TORVExprToken* Joins = Table->GetToken()->GetArgument(TableRefJoinsSlot);
      for (int32_t Index = 0; Joins != nullptr && Index < Joins->GetNumArguments(); ++Index)
        if (Joins->GetArgument(Index)->FTargetToken->FName == Target) return Table->GetToken()->FName;
    }
    return u"";
  }

  // Every combination from the first table's first row on, as a caller
  // that checks Continue before it uses one.
  std::vector<TCombination> WalkUntilCancelled(bool& Continue, bool Backwards = false) {
    std::vector<TCombination> Result;
    TORVCursorValue& First = *Tables.front();
    Continue = true;
    bool Found = Backwards ? First.LastRow(true, Continue) : First.FirstRow(true, Continue);
    while (Found && Continue) {
      Result.push_back(Current());
      Found = Backwards ? First.PriorRow(true, Continue) : First.NextRow(true, Continue);
    }
    return Result;
  }
  std::vector<TCombination> Walk(bool Backwards = false) {
    bool Continue = true;
    std::vector<TCombination> Result = WalkUntilCancelled(Continue, Backwards);
    EXPECT_TRUE(Continue);
    return Result;
  }

  TORVEvaluatorContext Context;
  std::unique_ptr<TORVContextScope> InDatabase;
  std::unique_ptr<TORVLocalExecutionEvaluator> Execution;
  std::unique_ptr<TORVCatalogQuery> Query;
  std::vector<TORVCursorValue*> Tables;
};

// Joins with and without matches, as a golden walk per case.
TEST_F(CursorValueWalk, JoinsPairRowsAsNestedLoops) {
  TJoinModel Model;
  Model.Rows = {{{1, 101}, {2, 102}, {3, 103}}, {{1, 201}, {3, 202}, {1, 203}}, {{1, 301}, {1, 302}, {2, 303}}};
  AddTables(Model);
  struct TCase {
    const char16_t* Sql;
    const char* Walk;
  };
  const std::vector<TCase> Cases = {
      // The outer row without a match comes once, the joined cursor at EOF.
      {u"SELECT * FROM a LEFT OUTER JOIN b ON b.k = a.k", "(101 201) (101 203) (102 -) (103 202) "},
      {u"SELECT * FROM a INNER JOIN b ON b.k = a.k", "(101 201) (101 203) (103 202) "},
      // Two joins under a: c advances first and starts again for each b.
      {u"SELECT * FROM a INNER JOIN b ON b.k = a.k INNER JOIN c ON c.k = a.k",
       "(101 201 301) (101 201 302) (101 203 301) (101 203 302) "},
      {u"SELECT * FROM a LEFT OUTER JOIN b ON b.k = a.k LEFT OUTER JOIN c ON c.k = a.k",
       "(101 201 301) (101 201 302) (101 203 301) (101 203 302) (102 - 303) (103 202 -) "},
      // b of 103 has a row but none that c joins: 103 pairs with an empty
      // b, not with the last b row tried.
      {u"SELECT * FROM a LEFT OUTER JOIN b ON b.k = a.k INNER JOIN c ON c.k = b.k",
       "(101 201 301) (101 201 302) (101 203 301) (101 203 302) (102 - -) (103 - -) "},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Sql));
    Prepare(Case.Sql);
    const TWalk Forward = Walk();
    EXPECT_EQ(Describe(Forward), Case.Walk);
    const TWalk Backward = Walk(true);
    EXPECT_EQ(Describe(Backward), Describe(TWalk(Forward.rbegin(), Forward.rend())));
    Release();
  }
}

// Random rows and join kinds against the nested-loop model, forwards and
// backwards, for two joins under the first table and for a chain.
TEST_F(CursorValueWalk, RandomJoinsAgreeWithTheModel) {
  const uint32_t Seed = test::TestSeed(73113);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TJoinModel Model;
  int32_t Id = 0;
  for (int32_t Table = 0; Table < 3; ++Table) {
    Model.Rows.emplace_back();
    const int32_t Count = static_cast<int32_t>(Random() % 7);
    for (int32_t Row = 0; Row < Count; ++Row) Model.Rows.back().push_back({static_cast<int32_t>(Random() % 4), ++Id});
  }
  AddTables(Model);
  for (int32_t Round = 0; Round < 8; ++Round) {
    const bool LeftB = Random() % 2 == 0;
    const bool LeftC = Random() % 2 == 0;
    const bool Chain = Round % 2 == 1;
    auto Word = [](bool Left) { return TORVString(Left ? u" LEFT OUTER JOIN " : u" INNER JOIN "); };
    const TORVString Sql = u"SELECT * FROM a" + Word(LeftB) + u"b ON b.k = a.k" + Word(LeftC) + u"c ON c.k = " +
                           (Chain ? u"b" : u"a") + u".k";
    SCOPED_TRACE(StringToUtf8(Sql));
    Prepare(Sql);
    ASSERT_EQ(StringToUtf8(JoinOwner(u"c")), Chain ? "b" : "a");
    std::vector<TModelJoin> Joins;
    if (Chain)
      Joins = {{LeftB, 1, {{LeftC, 2, {}}}}};
    else
      Joins = {{LeftB, 1, {}}, {LeftC, 2, {}}};
    const TWalk Expected = Model.Walk(Joins);
    EXPECT_EQ(Describe(Walk()), Describe(Expected));
    EXPECT_EQ(Describe(Walk(true)), Describe(TWalk(Expected.rbegin(), Expected.rend())));
    Release();
  }
}

// A cancel at any progress check ends the walk with Continue False after
// a prefix of the whole walk.
TEST_F(CursorValueWalk, ACancelEndsTheWalkAfterAPrefix) {
  TJoinModel Model;
  Model.Rows = {{{1, 101}, {2, 102}, {3, 103}, {1, 104}, {4, 105}}, {{1, 201}, {3, 202}, {1, 203}}};
  AddTables(Model);
  Prepare(u"SELECT * FROM a INNER JOIN b ON b.k = a.k");
  const TWalk Whole = Walk();
  ASSERT_EQ(Describe(Whole), Describe(Model.Walk({{false, 1, {}}})));
  for (int32_t CancelAt = 1;; ++CancelAt) {
    SCOPED_TRACE(CancelAt);
    int32_t Checks = 0;
    Session->SetOnAbortCheck([&](bool& Continue) { Continue = ++Checks != CancelAt; });
    bool Continue = true;
    const TWalk Part = WalkUntilCancelled(Continue);
    if (Continue) {
      EXPECT_EQ(Describe(Part), Describe(Whole));
      // At least one walk was cancelled on the way.
      EXPECT_GT(CancelAt, 1);
      break;
    }
    ASSERT_LE(Part.size(), Whole.size());
    EXPECT_EQ(Describe(Part), Describe(TWalk(Whole.begin(), Whole.begin() + Part.size())));
  }
  Session->SetOnAbortCheck({});
}

TEST_F(CursorValueWalk, ACursorValueReadBeforeItOpensNamesItsTableAndPlace) {
  AddTable(u"a", {u"k", u"id"}, false);
  Query = std::make_unique<TORVCatalogQuery>(Database->GetCatalog());
  Query->SetCatalog(Database->GetCatalog());
  Query->SetExpression(u"SELECT *\r\n  FROM a");
  Query->Compile();
  TORVExprToken* Table = Query->FTokens->GetArgument(QueryFromSlot)->GetArgument(0);
  TORVCursorValue Value(Execution.get(), Session->GetEvaluator(), Table);
  EXPECT_EQ(test::ErrorOf([&] { Value.GetValue(); }),
            "1000 An error occurred with the cursor a at line 2 and column 8 (An attempt was made to access a "
            "closed cursor)");
}

// A table that cannot be opened leaves no database open for the value.
TEST_F(CursorValueWalk, ATableThatCannotBeOpenedClosesItsDatabaseAgain) {
  AddTable(u"a", {u"k", u"id"}, false);
  Prepare(u"SELECT * FROM a");
  Release();
  TORVExprToken* Table = Query->FTokens->GetArgument(QueryFromSlot)->GetArgument(0);
  Table->FName = u"missing";
  TORVCursorValue Value(Execution.get(), Session->GetEvaluator(), Table);
  EXPECT_EQ(test::ErrorOf([&] { Value.Open(); }).substr(0, 4), "401 ");
  EXPECT_EQ(Value.GetDatabaseManager(), nullptr);
  EXPECT_EQ(Value.GetCursor(), nullptr);
  Table->FName = u"a";
}

// A static build's row is its context's result row until the build ends;
// a build inside another (a sub-query's) has its own, and each end gives
// back the context that was current, with its database.
TEST_F(CursorValueWalk, AStaticBuildsResultRowIsItsContextsUntilTheBuildEnds) {
  TORVLocalExprEvaluator& Evaluator = *Session->GetEvaluator();
  TORVEvaluatorContext* Before = Evaluator.GetContext();
  // Only the rows' addresses matter: nothing reads them here.
  alignas(std::max_align_t) unsigned char OuterRow[1] = {};
  alignas(std::max_align_t) unsigned char InnerRow[1] = {};
  auto* Outer = reinterpret_cast<TORVRowValues*>(OuterRow);
  auto* Inner = reinterpret_cast<TORVRowValues*>(InnerRow);
  Execution->NewResultContext(Outer);
  ASSERT_NE(Evaluator.GetContext(), Before);
  EXPECT_EQ(Evaluator.GetContext()->FResultRowValues, Outer);
  EXPECT_EQ(Evaluator.GetContext()->FDatabaseManager, Database);
  Execution->NewResultContext(Inner);
  EXPECT_EQ(Evaluator.GetContext()->FResultRowValues, Inner);
  EXPECT_EQ(Evaluator.GetContext()->FDatabaseManager, Database);
  Execution->RestoreResultContext();
  EXPECT_EQ(Evaluator.GetContext()->FResultRowValues, Outer);
  Execution->RestoreResultContext();
  EXPECT_EQ(Evaluator.GetContext(), Before);
  EXPECT_EQ(Before->FResultRowValues, nullptr);
}

}  // namespace
}  // namespace orv
