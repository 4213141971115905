// The cursor value's own steps over rows whose status is not 0, alone and
// as the joined table of a cross join, in both directions.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/orvcursorrow.h"
#include "eval/orveval.h"
#include "exec/orvexecvalue.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"
#include "tests/exec/orvexecevaltest.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

// Rows of one integer column, each with its status; off its ends the
// cursor reads an empty row.
class TStatusCursor : public TFakeCursor {
 public:
  explicit TStatusCursor(const std::vector<std::pair<int32_t, uint8_t>>& Rows) : TFakeCursor(CharacterSetUnicode) {
    AddTestColumn(*GetColumns(), u"id", dtInteger, 0, 0, 1);
    auto Row = CreateRow(true);
    for (const auto& [Id, Status] : Rows) {
      Row->SetNumber(Id);
      Row->SetStatus(Status);
      Row->GetValues()->GetItems(0)->SetAsInteger(Id);
      AppendRow(*Row);
    }
  }
  void GetCurrentRow(TORVCursorRow& Row, bool) override {
    if (GetBOF() || GetEOF()) {
      InitializeRow(Row);
      Row.SetStatus(0);
    } else {
      InternalGetCurrentRow(Row);
    }
  }
};

class CursorValueSteps : public ::testing::Test {
 protected:
  TORVExprToken* Node(TORVTokenType Type, TORVTokenOperator Operator, const TORVString& Name = u"") {
    Nodes.push_back(std::make_unique<TORVExprToken>());
    Nodes.back()->FTokenType = Type;
    Nodes.back()->FTokenOperator = Operator;
    Nodes.back()->FName = Name;
    return Nodes.back().get();
  }
  TORVCursorValue& Table(const TORVString& Name, TORVCursor& Cursor) {
    TORVExprToken* Token = Node(ttTABLEREF, toNONE, Name);
    Execution.Cursors[Name] = &Cursor;
    Token->FValue = std::make_unique<TORVCursorValue>(&Execution, &Evaluator, Token);
    return static_cast<TORVCursorValue&>(*Token->FValue);
  }
  static std::string Id(TORVCursorValue& Value) {
    TORVValue* Item = Value.FActiveRow->GetItems(0);
    return Item->GetNull() ? "-" : std::to_string(Item->GetAsInteger());
  }

  // Declared before the nodes, whose values give their cursors back here.
  test::TFakeExecutionEvaluator Execution;
  TORVExprEvaluator Evaluator{CharacterSetUnicode};
  std::vector<std::unique_ptr<TORVExprToken>> Nodes;
};

// Dead rows at both ends and between live ones.
const std::vector<std::pair<int32_t, uint8_t>> MixedRows = {{1, 1}, {2, 0}, {3, 1}, {4, 1}, {5, 0}, {6, 1}};

TEST_F(CursorValueSteps, RowsOfOtherStatusAreSkippedBothWays) {
  TStatusCursor Cursor(MixedRows);
  TORVCursorValue& Value = Table(u"t", Cursor);
  Value.Open();
  std::string Forward;
  std::string Backward;
  bool Continue = true;
  for (bool Found = Value.FirstRow(false, Continue); Found; Found = Value.NextRow(false, Continue))
    Forward += Id(Value) + " ";
  for (bool Found = Value.LastRow(false, Continue); Found; Found = Value.PriorRow(false, Continue))
    Backward += Id(Value) + " ";
  EXPECT_EQ(Forward, "2 5 ");
  EXPECT_EQ(Backward, "5 2 ");
  EXPECT_TRUE(Continue);
}

TEST_F(CursorValueSteps, AJoinedTableSkipsRowsOfOtherStatusForEachOuterRow) {
  TStatusCursor Outer({{10, 0}, {11, 1}, {12, 0}});
  TStatusCursor Inner(MixedRows);
  TORVCursorValue& First = Table(u"o", Outer);
  TORVCursorValue& Joined = Table(u"i", Inner);
  TORVExprToken* From = Node(ttCLAUSE, toNONE);
  From->AddArgument(First.GetToken());
  From->AddArgument(Joined.GetToken());
  TORVExprToken* Joins = Node(ttCLAUSE, toNONE);
  TORVExprToken* Join = Node(ttJOIN, toCROSSJOIN);
  Join->FTargetToken = Joined.GetToken();
  Joins->AddArgument(Join);
  First.GetToken()->SetNumArguments(TableRefSlotCount);
  First.GetToken()->SetArgument(TableRefJoinsSlot, Joins);
  First.Open();
  Joined.Open();
  EXPECT_EQ(Execution.OpenDatabases, 2);

  auto Walk = [&](bool Forward) {
    std::string Text;
    bool Continue = true;
    bool Found = Forward ? First.FirstRow(false, Continue) : First.LastRow(false, Continue);
    while (Found && Continue) {
      // Appended piece by piece: GCC sees a false overlap in the copy that
      // a literal plus a temporary inlines (-Wrestrict in the Release build).
      Text += "(";
      Text += Id(First);
      Text += " ";
      Text += Id(Joined);
      Text += ") ";
      Found = Forward ? First.NextRow(false, Continue) : First.PriorRow(false, Continue);
    }
    return Text;
  };
  EXPECT_EQ(Walk(true), "(10 2) (10 5) (12 2) (12 5) ");
  EXPECT_EQ(Walk(false), "(12 5) (12 2) (10 5) (10 2) ");
}

}  // namespace
}  // namespace orv
