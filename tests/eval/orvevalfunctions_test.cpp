/*
 * Evaluates expression trees and compares the values left in their nodes with expected ones, for
 * interval fields, text functions, RAND, the clock, GUIDs and refused results. Trees come from SQL
 * text through TORVEvalExpr or from dump text through ReadTokens, held in a TORVPartialTree. Where
 * a test drives an evaluator itself, it calls Initialize on the root, then Evaluate once per row
 * or draw, reading the root's FValue after each, and Reset at the end. Parameter nodes get their
 * input by a write to their own FValue between evaluations, so one initialized tree serves many
 * rows.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <regex>
#include <set>
#include <string>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "core/orvdatetime.h"
#include "core/orvliteral.h"
#include "core/orvvalue.h"
#include "eval/orveval.h"
#include "sql/orvparser.h"
#include "tests/eval/orvevaltest.h"
#include "tests/support/orvsqltreedump.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// An interval's fields follow its subtype: the leading field takes the
// whole quotient, the others what is left below it.
TEST(EvalFunctions, IntervalFieldsFollowTheSubtype) {
  struct TCase {
    const char* Field;
    const char* Interval;  // :text and :subtype of the constant
    const char* Expected;
  };
  // A leading field is not wrapped at its usual limit: "27" as Hour stays 27 instead of becoming a
  // day and 3 hours, and 27 months stay 27. With subtype 192 the same kind of text splits, so "1
  // 03" answers 1 for the day and 3 for the hour.
  const TCase Cases[] = {
      {"EXTRACTHOUR", "\"27\" :type 14 :subtype 64", "Integer 27"},             // Hour
      {"EXTRACTHOUR", "\"1 03\" :type 14 :subtype 192", "Integer 3"},           // Day To Hour
      {"EXTRACTDAY", "\"1 03\" :type 14 :subtype 192", "Integer 1"},            // Day To Hour
      {"EXTRACTMINUTE", "\"90\" :type 14 :subtype 32", "Integer 90"},           // Minute
      {"EXTRACTHOUR", "\"-27\" :type 14 :subtype 64", "Integer -27"},           // Hour, negative
      {"EXTRACTHOUR", "\"00\" :type 14 :subtype 64", "Integer 0"},              // Hour, zero
      {"EXTRACTYEAR", "\"27\" :type 13 :subtype 4", "Integer 27"},              // Year
      {"EXTRACTMONTH", "\"27\" :type 13 :subtype 2", "Integer 27"},             // Month
      {"EXTRACTDAY", "\"100000\" :type 14 :subtype 128", "Integer 100000"},     // Day
  };
  for (const TCase& Case : Cases) {
    const std::string Tree =
        std::string("(FUNCREF :op ") + Case.Field + " :type 6 (CONST :text " + Case.Interval + "))";
    SCOPED_TRACE(Tree);
    // The second argument says that the text is a tree dump and not SQL. The answer is one string
    // of type name and value, so a wrong result type fails as well as a wrong number.
    EXPECT_EQ(test::EvaluateForCorpus(Tree, true), Case.Expected);
  }
}

// The text functions against plain models of their rules, over random
// short texts of few letters (so that searches often hit) and counts and
// positions around and beyond the texts' ends, negative ones included.
TEST(EvalFunctions, TextFunctionsAnswerLikeTheirModels) {
  using TText = std::u16string;
  struct TInputs {
    TText S, T, U;
    int32_t N = 0, P = 0;
  };
  // Positions count from 1. A start below 1 is moved to 1 without shortening the count, so From -2
  // with Count 3 still gives the first three characters. The arithmetic is 64-bit, and a negative
  // count becomes an empty text.
  auto Substring = [](const TText& S, int64_t From, int64_t Count) {
    From = std::max<int64_t>(From, 1);
    Count = std::max<int64_t>(Count, 0);
    // substr throws when its position lies beyond the end, so such starts are answered here. A
    // count that runs past the end needs no care, since substr cuts it.
    return From > static_cast<int64_t>(S.size()) ? TText() : S.substr(static_cast<std::size_t>(From - 1),
                                                                       static_cast<std::size_t>(Count));
  };
  // Removes whole copies of T, not single letters out of it, and repeats until the end no longer
  // matches: "ababx" trimmed of "ab" leaves "x", while "bax" stays as it is.
  auto TrimModel = [](TText S, const TText& T, bool Leading, bool Trailing) {
    // An empty T matches at both ends and erases nothing, so without this return the loops would
    // never finish.
    if (T.empty()) return S;
    while (Leading && S.size() >= T.size() && S.compare(0, T.size(), T) == 0) S.erase(0, T.size());
    while (Trailing && S.size() >= T.size() && S.compare(S.size() - T.size(), T.size(), T) == 0)
      S.erase(S.size() - T.size());
    return S;
  };
  // Start indexes, from 0, of the matches found left to right without overlap: "aa" in "aaa" is
  // found once, at 0, because the search goes on behind the match. REPLACE, POS and OCCURS share
  // this rule.
  auto Occurrences = [](const TText& S, const TText& T) {
    std::vector<std::size_t> Found;
    // An empty T would be found at the same index again and again, so it counts as not occurring.
    // REPLACE then returns S unchanged, and POS and OCCURS give 0.
    if (T.empty()) return Found;
    for (std::size_t At = S.find(T); At != TText::npos; At = S.find(T, At + T.size())) Found.push_back(At);
    return Found;
  };
  struct TCase {
    const char* Op;
    const char* Arguments;  // which input each argument takes: S, T, U (texts), N, P (integers)
    // Chooses both the result type written into the tree and the "VarChar " or "Integer " prefix
    // of the expected answer. Models return text in either case.
    bool TextResult;
    std::function<TText(const TInputs&)> Model;
  };
  const TCase Cases[] = {
      {"LEFT", "SN", true, [&](const TInputs& I) { return Substring(I.S, 1, I.N); }},
      {"RIGHT", "SN", true,
       [](const TInputs& I) { return I.S.substr(I.S.size() - std::min<std::size_t>(I.S.size(), std::max(I.N, 0))); }},
      {"SUBSTRING", "SPN", true, [&](const TInputs& I) { return Substring(I.S, I.P, I.N); }},
      {"SUBSTRING", "SP", true,
       [&](const TInputs& I) {
         // With five letters and P = 4 the count is 5 - 4 + 1 = 2, the last two. A start beyond
         // the end makes the count zero or negative, which Substring turns into an empty text.
         const int64_t From = std::max(I.P, 1);
         return Substring(I.S, From, static_cast<int64_t>(I.S.size()) - From + 1);
       }},
      {"REPEATSTR", "SN", true,
       [](const TInputs& I) {
         TText R;
         for (int32_t K = 0; K < I.N; ++K) R += I.S;
         return R;
       }},
      {"TRIMBOTH", "TS", true, [&](const TInputs& I) { return TrimModel(I.S, I.T, true, true); }},
      {"TRIMLEADING", "TS", true, [&](const TInputs& I) { return TrimModel(I.S, I.T, true, false); }},
      {"TRIMTRAILING", "TS", true, [&](const TInputs& I) { return TrimModel(I.S, I.T, false, true); }},
      {"REPLACE", "TUS", true,
       [&](const TInputs& I) {
         TText R;
         // Index in S just behind the last match copied. For S "abxab", T "ab" and U "x" it goes
         // 0, 2, 5 while R grows to "x" and then "xxx"; the rest behind it is appended at the end.
         std::size_t Done = 0;
         for (std::size_t At : Occurrences(I.S, I.T)) {
           R += I.S.substr(Done, At - Done) + I.U;
           Done = At + I.T.size();
         }
         return R + I.S.substr(Done);
       }},
      {"POS", "TS", false,
       [&](const TInputs& I) {
         const auto Found = Occurrences(I.S, I.T);
         return IntToString(Found.empty() ? 0 : static_cast<int32_t>(Found.front()) + 1);
       }},
      {"OCCURS", "TS", false,
       [&](const TInputs& I) { return IntToString(static_cast<int32_t>(Occurrences(I.S, I.T).size())); }},
  };
  const uint32_t Seed = test::TestSeed(20261211);
  SCOPED_TRACE("seed " + std::to_string(Seed) + " (ORV_TEST_SEED repeats it)");
  // One generator runs through all the cases, so the rows of a case depend on the draws made
  // before it. To repeat a failure, run the whole test with the same seed.
  std::mt19937 Random(Seed);
  auto Pick = [&Random](int32_t Low, int32_t High) {
    return std::uniform_int_distribution<int32_t>(Low, High)(Random);
  };
  auto RandomText = [&](int32_t Longest) {
    TText Text(static_cast<std::size_t>(Pick(0, Longest)), u'a');
    for (char16_t& C : Text) C = u"abx"[Pick(0, 2)];
    return Text;
  };
  TORVExprEvaluator Evaluator(CharacterSetUnicode);
  for (const TCase& Case : Cases) {
    std::u16string Tree = u"(FUNCREF :op " + Utf8ToString(Case.Op);
    // The longest result is 80 characters, eight letters repeated ten times, so the declared
    // length of 200 never refuses a row.
    Tree += Case.TextResult ? u" :type 1 :len 200" : u" :type 6";
    for (const char* A = Case.Arguments; *A != 0; ++A) {
      Tree += *A == 'N' || *A == 'P' ? u" (DYNPARAMREF :type 6)" : u" (DYNPARAMREF :type 1 :len 20)";
    }
    TORVPartialTree Root(test::ReadTokens(Tree + u")"));
    Evaluator.Initialize(Root.Get());
    for (int32_t Row = 0; Row < 300; ++Row) {
      // Braces evaluate their items from left to right, which fixes the order of the draws. As
      // plain function arguments they could be drawn in another order, and a seed would not repeat
      // its rows everywhere.
      TInputs Inputs{RandomText(8), RandomText(2), RandomText(3), Pick(-2, 10), Pick(-2, 10)};
      std::string Given;
      for (int32_t K = 0; Case.Arguments[K] != 0; ++K) {
        TORVExprToken* Argument = Root->GetArgument(K);
        Evaluator.GetValue(Argument);
        switch (Case.Arguments[K]) {
          case 'S': Argument->FValue->SetAsString(Inputs.S); break;
          case 'T': Argument->FValue->SetAsString(Inputs.T); break;
          case 'U': Argument->FValue->SetAsString(Inputs.U); break;
          case 'N': Argument->FValue->SetAsInteger(Inputs.N); break;
          default: Argument->FValue->SetAsInteger(Inputs.P); break;
        }
        // Read back from the node after the write, so the trace shows what the function was really
        // given.
        Given += " '" + StringToUtf8(Argument->FValue->GetAsString()) + "'";
      }
      SCOPED_TRACE(std::string(Case.Op) + Given);
      Evaluator.Evaluate(Root.Get());
      const std::string Expected = (Case.TextResult ? "VarChar " : "Integer ") + StringToUtf8(Case.Model(Inputs));
      ASSERT_EQ(test::ValueText(*Root->FValue), Expected);
    }
    Evaluator.Reset(Root.Get());
  }
}

// RAND(RANGE n) draws every whole number from 0 to n - 1 and nothing else;
// RAND() and RAND with a NULL range draw fractions in [0, 1).
TEST(EvalFunctions, RandStaysInItsRange) {
  test::TORVEvalExpr Range("RAND(RANGE 10)");
  test::TORVEvalExpr Fraction("RAND()");
  TORVPartialTree NullRange(test::ReadTokens(u"(FUNCREF :op RAND :type 8 (CONST :text \"NULL\" :type 6))"));
  // Root is borrowed: the trees declared above must outlive the loop.
  struct TCase {
    const char* Name;
    TORVExprToken* Root;
    bool Whole;
  };
  for (const TCase& Case : {TCase{"RAND(RANGE 10)", Range.Root(), true}, TCase{"RAND()", Fraction.Root(), false},
                            TCase{"RAND(RANGE NULL)", NullRange.Get(), false}}) {
    SCOPED_TRACE(Case.Name);
    TORVExprEvaluator Evaluator(CharacterSetUnicode);
    Evaluator.Initialize(Case.Root);
    std::set<double> Seen;
    for (int32_t I = 0; I < 2000; ++I) {
      Evaluator.Evaluate(Case.Root);
      ASSERT_FALSE(Case.Root->FValue->GetNull());
      const double Value = Case.Root->FValue->GetAsDouble();
      ASSERT_GE(Value, 0);
      ASSERT_LT(Value, Case.Whole ? 10 : 1);
      if (Case.Whole) {
        // The cast drops the fraction, so the two sides are equal for whole numbers alone.
        ASSERT_EQ(Value, static_cast<double>(static_cast<int64_t>(Value)));
      }
      Seen.insert(Value);
    }
    // With even draws, the chance that 2000 of them miss one of the ten numbers is far below one
    // in a billion. Fractions may repeat now and then, but more than half of the draws must
    // differ.
    if (Case.Whole) {
      EXPECT_EQ(Seen.size(), 10u);
    } else {
      EXPECT_GT(Seen.size(), 1000u);
    }
    Evaluator.Reset(Case.Root);
  }
}

// The clock is read at every evaluation, in local time or UTC, and lies
// between the readings taken around it.
TEST(EvalFunctions, ClockFunctionsReadTheClockAtEveryEvaluation) {
  for (bool UTC : {false, true}) {
    const std::string Suffix = UTC ? "(UTC)" : "";
    SCOPED_TRACE(UTC ? "UTC" : "local");
    test::TORVEvalExpr Stamp("CURRENT_TIMESTAMP" + Suffix);
    test::TORVEvalExpr Date("CURRENT_DATE" + Suffix);
    test::TORVEvalExpr Time("CURRENT_TIME" + Suffix);
    TORVExprEvaluator Evaluator(CharacterSetUnicode);
    for (TORVExprToken* Root : {Stamp.Root(), Date.Root(), Time.Root()}) Evaluator.Initialize(Root);
    int64_t FirstValue = 0;
    for (int32_t Round = 0; Round < 2; ++Round) {
      const int64_t Before = CurrentTimeStamp(UTC);
      Evaluator.Evaluate(Stamp.Root());
      Evaluator.Evaluate(Date.Root());
      Evaluator.Evaluate(Time.Root());
      const int64_t After = CurrentTimeStamp(UTC);
      const int64_t Value = Stamp.Root()->FValue->GetAsTimeStamp();
      EXPECT_GE(Value, Before);
      EXPECT_LE(Value, After);
      const int32_t Day = Date.Root()->FValue->GetAsDate();
      EXPECT_GE(Day, DateFromTimeStamp(Before));
      EXPECT_LE(Day, DateFromTimeStamp(After));
      // If midnight falls between the two readings, the time of day starts again from zero and the
      // lower bound would lie above the upper one, so the time is checked within a single day.
      if (DateFromTimeStamp(Before) == DateFromTimeStamp(After)) {
        const int32_t Moment = Time.Root()->FValue->GetAsTime();
        EXPECT_GE(Moment, TimeFromTimeStamp(Before));
        EXPECT_LE(Moment, TimeFromTimeStamp(After));
      }
      // The node is read again, not kept: once the clock has moved on, so
      // has the second answer.
      if (Round == 1) {
        EXPECT_GT(Value, FirstValue);
      }
      FirstValue = Value;
      // Waits until the clock has passed After. The next round's value is then strictly greater
      // than this one, even when both rounds would otherwise fall into the same clock tick.
      while (CurrentTimeStamp(UTC) < After + 2) {
      }
    }
    for (TORVExprToken* Root : {Stamp.Root(), Date.Root(), Time.Root()}) Evaluator.Reset(Root);
  }
}

// CURRENT_GUID is a new GUID at every evaluation, as 38-character text in
// braces.
TEST(EvalFunctions, CurrentGuidIsANewGuidEveryTime) {
  test::TORVEvalExpr Expr("CURRENT_GUID");
  TORVExprEvaluator Evaluator(CharacterSetUnicode);
  Evaluator.Initialize(Expr.Root());
  const std::regex Shape("\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}");
  std::set<std::string> Seen;
  for (int32_t I = 0; I < 100; ++I) {
    Evaluator.Evaluate(Expr.Root());
    const std::string Text = StringToUtf8(Expr.Root()->FValue->GetAsString());
    // 32 hexadecimal digits, 4 hyphens and 2 braces.
    EXPECT_EQ(Text.size(), 38u);
    EXPECT_TRUE(std::regex_match(Text, Shape)) << Text;
    Seen.insert(Text);
  }
  EXPECT_EQ(Seen.size(), 100u);
  Evaluator.Reset(Expr.Root());
}

// A result that is refused leaves no value behind to be taken for the
// answer: the same node gives its result again for a good row.
TEST(EvalFunctions, RefusedTextIsNeverBuiltAndTheNodeRecovers) {
  TORVPartialTree Tree(test::ReadTokens(
      u"(FUNCREF :op REPEATSTR :type 1 :len 10 (CONST :text \"ab\" :type 1 :len 2) (DYNPARAMREF :type 6))"));
  TORVExprEvaluator Evaluator(CharacterSetUnicode);
  Evaluator.Initialize(Tree.Get());
  // Runs once before the parameter has been given a count; the outcome of this first evaluation is
  // not checked.
  Evaluator.Evaluate(Tree.Get());
  TORVExprToken* Count = Tree->GetArgument(1);
  struct TCase {
    int64_t Count;
    const char* Expected;
  };
  // "ab" three times is 6 characters and fits into 10. The two large counts would need 4000000000
  // and 2147483648 characters, both beyond a signed 32-bit length, where a wrapped product would
  // turn negative and seem to fit. The good rows after them show that the refusals left nothing
  // behind.
  for (const TCase& Case : {TCase{3, "VarChar ababab"}, TCase{2000000000, "!1011"}, TCase{1073741824, "!1011"},
                            TCase{-1, "VarChar "}, TCase{2, "VarChar abab"}}) {
    SCOPED_TRACE(Case.Count);
    Count->FValue->SetAsLargeInt(Case.Count);
    std::string Result;
    // A refusal becomes "!" and its error code, so values and errors are compared as one string.
    try {
      Evaluator.Evaluate(Tree.Get());
      Result = test::ValueText(*Tree->FValue);
    } catch (const EORVException& E) {
      Result = "!" + std::to_string(E.ErrorCode());
    }
    EXPECT_EQ(Result, Case.Expected);
  }
  Evaluator.Reset(Tree.Get());
}

}  // namespace
}  // namespace orv
