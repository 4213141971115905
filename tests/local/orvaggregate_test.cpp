/*
 * Feeds groups of values through the aggregate functions and compares what each group yields with
 * fixed answers, with a model sorted in memory or with SQLite. A test first makes its select
 * columns, because the first StartGroup builds the result row from the columns that exist by then;
 * it then feeds source rows, which evaluate the columns once per row, and reads the tokens. Result
 * completes the accumulators before it reads, so it may also be called between rows. The columns
 * of one TAggregateQuery share an evaluator and a single result row, which the next group uses
 * again.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvtypefunc.h"
#include "tests/local/orvaggregatetest.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TAggregateQuery;
using test::TSourceType;
using test::ErrorOf;

// x's values of one group, NULL as nullptr.
using TValues = std::vector<const char*>;

// TokenID selects the form of the aggregate: 0 is plain, 1 DISTINCT, 2 ORDERED and 3 both, the
// last two used with LIST alone. Expected is the result as text, so a NULL result is the word
// NULL.
struct TCase {
  const char* Name;
  TSourceType Source;
  TORVTokenOperator Operator;
  int32_t TokenID;
  TValues Values;
  std::string Expected;
};

TEST(Aggregates, EachAggregateOverOneGroup) {
  // Two cases need a result type wider than their source: 2147483647 + 1 leaves the Integer range,
  // and so does 50000 * 50000 = 2500000000. DISTINCT drops repeats before the arithmetic, so 3, 3,
  // 4 gives 9 + 16 = 25.
  const TCase Cases[] = {
      {"COUNT(x) counts the values that are not NULL", {dtInteger}, toCOUNT, 0, {"1", nullptr, "3"}, "2"},
      {"COUNT(x) over only NULLs is 0", {dtInteger}, toCOUNT, 0, {nullptr, nullptr}, "0"},
      {"COUNT(DISTINCT x)", {dtInteger}, toCOUNT, 1, {"1", "1", "2", nullptr}, "2"},
      {"SUM(x) over only NULLs is NULL", {dtInteger}, toSUM, 0, {nullptr, nullptr}, "NULL"},
      {"SUM of Integers is a BigInt", {dtInteger}, toSUM, 0, {"2147483647", "1"}, "2147483648"},
      {"SUM(DISTINCT x)", {dtInteger}, toSUM, 1, {"5", "5", "7"}, "12"},
      {"SUM of Decimals", {dtDecimal, 0, 0, 4}, toSUM, 0, {"0.0001", "1.5"}, "1.5001"},
      {"MIN skips NULLs", {dtInteger}, toMIN, 0, {nullptr, "4", "-3", "9"}, "-3"},
      {"MAX of texts", {dtCharacter, stVarChar, 10}, toMAX, 0, {"b", "c", "a"}, "c"},
      {"MIN of only NULLs", {dtInteger}, toMIN, 0, {nullptr}, "NULL"},
      {"SUMSQUARE of the Integer 50000", {dtInteger}, toSUMSQUARE, 0, {"50000"}, "2500000000"},
      {"SUMSQUARE(DISTINCT x)", {dtInteger}, toSUMSQUARE, 1, {"3", "3", "4"}, "25"},
      {"LIST(x)", {dtCharacter, stVarChar, 10}, toLIST, 0, {"b", "a", nullptr, "b"}, "b,a,b"},
      {"LIST(DISTINCT x)", {dtCharacter, stVarChar, 10}, toLIST, 1, {"b", "a", "b"}, "b,a"},
      {"LIST(ORDERED x)", {dtCharacter, stVarChar, 10}, toLIST, 2, {"b", "a", "b"}, "a,b,b"},
      {"LIST(DISTINCT ORDERED x)", {dtCharacter, stVarChar, 10}, toLIST, 3, {"b", "a", "b"}, "a,b"},
      {"LIST over only NULLs", {dtCharacter, stVarChar, 10}, toLIST, 0, {nullptr}, "NULL"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A query of its own for each case, since the source type differs and a column left from
    // another case would be evaluated along with this one.
    TAggregateQuery Fresh(Case.Source);
    TORVExprToken* Token = Fresh.Aggregate(Case.Operator, Case.TokenID);
    Fresh.StartGroup();
    for (const char* Value : Case.Values) Fresh.FeedText(Value);
    EXPECT_EQ(Fresh.Result(Token), Case.Expected);
  }
}

TEST(Aggregates, CountOfRowsCountsNullsAndNeverEvaluatesTheStar) {
  TAggregateQuery Q;
  TORVExprToken* Count = Q.CountRows();
  TORVExprToken* Distinct = Q.CountRows(1);
  Q.StartGroup();
  // CountRows makes no source node, so these values reach no token: each call just evaluates both
  // columns once, as one row. That is why the NULL and the repeated 1 count even in the DISTINCT
  // form, 3 in both.
  for (const char* Value : TValues{"1", nullptr, "1"}) Q.FeedText(Value);
  EXPECT_EQ(Q.Result(Count), "3");
  EXPECT_EQ(Q.Result(Distinct), "3");
  // Nothing looked at the "*" reference: it never got a value.
  EXPECT_EQ(Count->GetArgument(0)->FValue, nullptr);
  EXPECT_EQ(Distinct->GetArgument(0)->FValue, nullptr);
}

TEST(Aggregates, ListTakesItsSeparator) {
  TAggregateQuery Q({dtCharacter, stVarChar, 10});
  const TORVString Separator = u"; ";
  TORVExprToken* Plain = Q.List(0, &Separator);
  // Form 3 drops the second b and sorts, so the separator joins two values here and three in the
  // plain list.
  TORVExprToken* Ordered = Q.List(3, &Separator);
  Q.StartGroup();
  for (const char* Value : TValues{"b", "a", "b"}) Q.FeedText(Value);
  EXPECT_EQ(Q.Result(Plain), "b; a; b");
  EXPECT_EQ(Q.Result(Ordered), "a; b");
}

// AVG divides the hidden SUM by the hidden COUNT in the type of the source. Integers truncate
// toward zero: 3 / 2 is 1, and -5 / 2 is -2, not -3, with the NULL left out of the count. A
// Decimal of scale 4 keeps four places, so 1 / 3 is 0.3333.
TEST(Aggregates, AverageFollowsTheTypeOfItsSum) {
  struct TAvgCase {
    TSourceType Type;
    TValues Values;
    std::string Expected;
  };
  const TAvgCase Cases[] = {
      {{dtInteger}, {"1", "2"}, "1"},
      {{dtInteger}, {"-7", "2", nullptr}, "-2"},
      {{dtFloat}, {"1.0", "2.0"}, "1.5"},
      {{dtDecimal, 0, 0, 4}, {"1", "0", "0"}, "0.3333"},
      {{dtInteger}, {nullptr}, "NULL"},
  };
  for (const TAvgCase& Case : Cases) {
    TAggregateQuery Fresh(Case.Type);
    TORVExprToken* Avg = Fresh.Derived(toAVG);
    Fresh.StartGroup();
    for (const char* Value : Case.Values) Fresh.FeedText(Value);
    EXPECT_EQ(Fresh.Result(Avg), Case.Expected) << Case.Expected;
  }
}

// The sample form divides by n - 1: for 2 and 4 the sum is 6 and the sum of squares 20, so (20 -
// 36 / 2) / 1 = 2 and the root is 1.4142. A single value gives 0 instead of a division by zero,
// and a group of only NULLs gives NULL, written here as nullopt.
TEST(Aggregates, StandardDeviationIsTheSampleOneAndNeverNegativeUnderTheRoot) {
  struct TDevCase {
    TSourceType Type;
    TValues Values;
    std::optional<double> Expected;
  };
  const TDevCase Cases[] = {
      {{dtInteger}, {"5"}, 0.0},
      {{dtInteger}, {"2", "4"}, 1.4142135623730951},
      // The sum of squares falls a rounding step below the square of the
      // sum over n: the root of a negative would be NaN.
      {{dtFloat}, {"0.1", "0.1", "0.1"}, 0.0},
      {{dtFloat}, {"1e-5", "1e-5", "1e-5", "1e-5", "1e-5", "1e-5", "1e-5"}, 0.0},
      {{dtInteger}, {nullptr, nullptr}, std::nullopt},
  };
  for (const TDevCase& Case : Cases) {
    TAggregateQuery Fresh(Case.Type);
    TORVExprToken* Deviation = Fresh.Derived(toSTDDEV);
    Fresh.StartGroup();
    for (const char* Value : Case.Values) Fresh.FeedText(Value);
    if (!Case.Expected) {
      EXPECT_TRUE(Deviation->FValue->GetNull());
    } else {
      ASSERT_FALSE(Deviation->FValue->GetNull());
      // Compared as a double, within four units in the last place, so that the way a number is
      // written as text plays no part.
      EXPECT_DOUBLE_EQ(Deviation->FValue->GetAsDouble(), *Case.Expected);
    }
  }
}

// Every fed row evaluates the hidden SUM first and then adds it to the running total, so the
// result depends on the number of rows and not only on their values.
TEST(Aggregates, RunningSumAddsTheSumAtEveryEvaluation) {
  TAggregateQuery Q;
  TORVExprToken* RunSum = Q.Derived(toRUNSUM);
  Q.StartGroup();
  Q.FeedText("2");
  EXPECT_EQ(Q.Result(RunSum), "2");
  Q.FeedText(nullptr);
  // The sum is still 2 and is added again.
  EXPECT_EQ(Q.Result(RunSum), "4");
}

TEST(Aggregates, ATotalBeyondItsTypeIsTheRangeError) {
  TAggregateQuery Q({dtBigInt});
  TORVExprToken* Sum = Q.Aggregate(toSUM);
  TORVExprToken* Count = Q.CountRows();
  Q.StartGroup();
  Q.FeedText("9223372036854775807");
  // Five characters take in the space after the number, so that a longer number beginning with
  // 1011 does not match.
  EXPECT_EQ(ErrorOf([&] { Q.FeedText("1"); }).substr(0, 5), "1011 ");
  // The refused row must leave the total as it was before the error.
  EXPECT_EQ(Q.Result(Sum), "9223372036854775807");
  // A count at the top of the Integer range refuses one more row.
  Count->FValue->SetAsInteger(2147483647);
  // Evaluated directly, because Feed would evaluate the sum column first and its error could be
  // taken for the count's.
  EXPECT_EQ(ErrorOf([&] { Q.Evaluator.EvaluateNextToken(Count); }).substr(0, 5), "1011 ");
}

// Groups follow each other on one result row number, as a result table
// reuses a number; each group's distinct set must start empty even when
// the group begins with a NULL, which turns COUNT from NULL to 0.
TEST(Aggregates, DistinctSetsStartEmptyForEachGroupOnAReusedRow) {
  TAggregateQuery Q;
  TORVExprToken* Count = Q.Aggregate(toCOUNT, 1);
  TORVExprToken* Sum = Q.Aggregate(toSUM, 1);
  // Only aggregates made from here on take the new type: COUNT and SUM keep their Integer x while
  // LIST reads a text x. FeedText sets them all from the same text.
  Q.Source = {dtCharacter, stVarChar, 10};
  TORVExprToken* List = Q.List(3);
  Q.StartGroup();
  for (const char* Value : TValues{"1", "2", "2"}) Q.FeedText(Value);
  EXPECT_EQ(Q.Result(Count), "2");
  Q.StartGroup();
  for (const char* Value : TValues{nullptr, "1", "2", "3"}) Q.FeedText(Value);
  // Had the set {1, 2} of the first group stayed, only 3 would be new here, giving COUNT 1 and SUM
  // 3 in place of 3 and 6.
  EXPECT_EQ(Q.Result(Count), "3");
  EXPECT_EQ(Q.Result(Sum), "6");
  EXPECT_EQ(Q.Result(List), "1,2,3");
}

// LIST(ORDERED) sorts what arrived since its text was last taken in with
// what was sorted before; a result read between values must not lose or
// misplace either part.
TEST(Aggregates, OrderedListsReadBetweenValuesStaySorted) {
  const uint32_t Seed = test::TestSeed(2027);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TAggregateQuery Q({dtInteger});
  TORVExprToken* Ordered = Q.List(2);
  TORVExprToken* DistinctOrdered = Q.List(3);
  for (int32_t Group = 0; Group < 6; ++Group) {
    Q.StartGroup();
    std::vector<int32_t> Model;
    const int32_t Rows = std::uniform_int_distribution<int32_t>(1, 400)(Random);
    // Even groups draw from the 21 values -10 to 10 and so repeat often; odd groups draw from
    // 200001 values and seldom do.
    const int32_t Spread = Group % 2 == 0 ? 10 : 100000;
    for (int32_t Row = 0; Row < Rows; ++Row) {
      const int32_t X = std::uniform_int_distribution<int32_t>(-Spread, Spread)(Random);
      Q.Feed([&](TORVValue& Value) { Value.SetAsInteger(X); });
      Model.push_back(X);
      // Reads the results after about one row in 21, at random, and in any case after the last
      // row, so that sorted and newly arrived parts of many sizes meet.
      if (Row + 1 < Rows && std::uniform_int_distribution<int32_t>(0, 20)(Random) != 0) continue;
      std::vector<int32_t> Sorted = Model;
      // The model sorts numbers, not their texts: 9 comes before 10, although "10" sorts before
      // "9" as text.
      std::sort(Sorted.begin(), Sorted.end());
      auto Join = [](const std::vector<int32_t>& Values) {
        std::string Text;
        for (int32_t Value : Values) Text += (Text.empty() ? "" : ",") + std::to_string(Value);
        return Text;
      };
      SCOPED_TRACE("group " + std::to_string(Group) + ", row " + std::to_string(Row));
      EXPECT_EQ(Q.Result(Ordered), Join(Sorted));
      // std::unique removes only neighbours that are equal, so it relies on the sort above.
      Sorted.erase(std::unique(Sorted.begin(), Sorted.end()), Sorted.end());
      EXPECT_EQ(Q.Result(DistinctOrdered), Join(Sorted));
    }
  }
}

// Random groups go through the accumulators and into a SQLite table; the
// grouped results must agree.
TEST(Aggregates, GroupsAgreeWithSQLite) {
  const uint32_t Seed = test::TestSeed(4711);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const TSourceType Types[] = {{dtInteger}, {dtFloat}, {dtCharacter, stVarChar, 8}};
  for (const TSourceType& Type : Types) {
    SCOPED_TRACE("type " + std::to_string(Type.DataType));
    const bool Text = Type.DataType == dtCharacter;
    const bool Float = Type.DataType == dtFloat;
    TAggregateQuery Q(Type);
    TORVExprToken* CountAll = Q.CountRows();
    TORVExprToken* Count = Q.Aggregate(toCOUNT);
    TORVExprToken* CountDistinct = Q.Aggregate(toCOUNT, 1);
    TORVExprToken* Min = Q.Aggregate(toMIN);
    TORVExprToken* Max = Q.Aggregate(toMAX);
    // A token that does not suit the type stays nullptr and becomes an empty text in the row,
    // which keeps the positions of the others.
    TORVExprToken* Sum = Text ? nullptr : Q.Aggregate(toSUM);
    // Floats only: the Integer average truncates, 1 for the values 1 and 2, where SQLite's AVG
    // gives 1.5.
    TORVExprToken* Avg = Float ? Q.Derived(toAVG) : nullptr;
    TORVExprToken* Deviation = Text ? nullptr : Q.Derived(toSTDDEV);
    TORVExprToken* List = Float ? nullptr : Q.List(3);

    test::TORVSQLiteOracle SQLite;
    SQLite.Exec(std::string("CREATE TABLE t (g INTEGER, x ") + (Text ? "TEXT" : Float ? "REAL" : "INTEGER") + ")");
    // One transaction around the thousands of inserts spares SQLite a commit for each.
    SQLite.Exec("BEGIN");
    std::vector<std::vector<std::string>> Ours;
    const int32_t Groups = 12;
    for (int32_t Group = 0; Group < Groups; ++Group) {
      // At least one row per group, or GROUP BY would leave the group out and the two result lists
      // would no longer line up.
      const int32_t Rows = std::uniform_int_distribution<int32_t>(1, 1000)(Random);
      // Few distinct values in some groups, many in others.
      const int32_t Spread = std::uniform_int_distribution<int32_t>(1, 4)(Random) == 1 ? 20 : 2000000;
      Q.StartGroup();
      for (int32_t I = 0; I < Rows; ++I) {
        std::string Literal = "NULL";
        if (std::uniform_int_distribution<int32_t>(0, 9)(Random) == 0) {
          Q.Feed(nullptr);
        } else if (Text) {
          std::string Word;
          // The narrow spread allows five words, the empty one and a to d; the wide one goes up to
          // the 8 characters of the column. Words hold letters only, so the SQL literal needs no
          // escaping, and the empty word is a value, not a NULL.
          const int32_t Length = std::uniform_int_distribution<int32_t>(0, Spread == 20 ? 1 : 8)(Random);
          for (int32_t C = 0; C < Length; ++C) Word += static_cast<char>('a' + Random() % (Spread == 20 ? 4 : 26));
          Q.Feed([&](TORVValue& X) { X.SetAsString(Utf8ToString(Word)); });
          Literal = "'" + Word + "'";
        } else if (Float) {
          // Dividing by 1024 is exact in binary, and 17 significant digits bring the same double
          // back, so both sides hold identical values.
          const double X = std::uniform_int_distribution<int32_t>(0, Spread)(Random) / 1024.0;
          Q.Feed([&](TORVValue& Value) { Value.SetAsDouble(X); });
          char Buffer[64];
          std::snprintf(Buffer, sizeof Buffer, "%.17g", X);
          Literal = Buffer;
        } else {
          const int32_t X = std::uniform_int_distribution<int32_t>(-Spread / 2, Spread / 2)(Random);
          Q.Feed([&](TORVValue& Value) { Value.SetAsInteger(X); });
          Literal = std::to_string(X);
        }
        SQLite.Exec("INSERT INTO t VALUES (" + std::to_string(Group) + ", " + Literal + ")");
      }
      // Read before the next StartGroup sets the row to NULL. The positions follow the SELECT
      // below, except 7, which is STDDEV here and the sum of squares there.
      std::vector<std::string> Row = {Q.Result(CountAll), Q.Result(Count), Q.Result(CountDistinct), Q.Result(Min),
                                      Q.Result(Max)};
      for (TORVExprToken* Token : {Sum, Avg, Deviation, List}) Row.push_back(Token ? Q.Result(Token) : "");
      Ours.push_back(Row);
    }
    SQLite.Exec("COMMIT");
    const auto Theirs = SQLite.Query(
        "SELECT COUNT(*), COUNT(x), COUNT(DISTINCT x), MIN(x), MAX(x), SUM(x), AVG(x), SUM(x * x), "
        "(SELECT group_concat(v) FROM (SELECT DISTINCT x AS v FROM t AS i WHERE i.g = t.g AND x IS NOT NULL "
        "ORDER BY v)) FROM t GROUP BY g ORDER BY g");
    ASSERT_EQ(Theirs.size(), Ours.size());
    auto Near = [](const std::string& A, const std::string& B, double Relative) {
      if (A == "NULL" || B == "NULL") return A == B;
      const double X = std::stod(A);
      const double Y = std::stod(B);
      // The tolerance is relative for large numbers and absolute below 1: at 1e-9 a value of 2000
      // may differ by 0.000002, one of 0.5 by 0.000000001.
      return std::fabs(X - Y) <= Relative * std::max(1.0, std::max(std::fabs(X), std::fabs(Y)));
    };
    for (std::size_t G = 0; G < Ours.size(); ++G) {
      SCOPED_TRACE("group " + std::to_string(G));
      const std::vector<std::string>& O = Ours[G];
      const std::vector<std::string>& T = Theirs[G];
      EXPECT_EQ(O[0], T[0]);
      EXPECT_EQ(O[1], T[1]);
      EXPECT_EQ(O[2], T[2]);
      if (Float) {
        // MIN and MAX only pick a value, so they get a far tighter bound than the sums, where the
        // order of additions may change the rounding.
        EXPECT_PRED3(Near, O[3], T[3], 1e-15);
        EXPECT_PRED3(Near, O[4], T[4], 1e-15);
        EXPECT_PRED3(Near, O[5], T[5], 1e-9);
        EXPECT_PRED3(Near, O[6], T[6], 1e-9);
      } else {
        EXPECT_EQ(O[3], T[3]);
        EXPECT_EQ(O[4], T[4]);
        if (!Text) {
          EXPECT_EQ(O[5], T[5]);
        }
      }
      if (!Text) {
        // STDDEV against the formula over SQLite's sums.
        const std::string& Squares = T[7];
        if (T[5] == "NULL") {
          EXPECT_EQ(O[7], "NULL");
        } else {
          const double N = std::stod(T[1]);
          const double S = std::stod(T[5]);
          // N counts the values that are not NULL. The floor at 0 catches a difference that
          // rounding pushed below zero, and fewer than two values give 0, as the test of STDDEV
          // expects.
          const double Expected = N < 2 ? 0 : std::sqrt(std::max(0.0, (std::stod(Squares) - S * S / N) / (N - 1)));
          // std::to_string keeps six decimals, an error of up to 0.0000005, which this tolerance
          // covers.
          EXPECT_PRED3(Near, O[7], std::to_string(Expected), 1e-6);
        }
      }
      if (!Float) {
        EXPECT_EQ(O[8], T[8]);
      }
    }
  }
}

}  // namespace
}  // namespace orv
