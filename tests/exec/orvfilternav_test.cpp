// The filter navigators: for every operator on an Integer and a
// case-insensitive character column with NULLs, over ascending and
// descending one- and two-column indexes, the index walk, the scan of the
// rows and two models (in memory and SQLite) select the same rows; counts
// never go negative, are 0 for NULL values, grow with the range and agree
// between index orders; MIN and MAX answer among the allowed rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvindexes.h"
#include "core/orvcollation.h"
#include "core/orvbitmap.h"
#include "eval/orvschemaobjmgr.h"
#include "exec/orvfilternav.h"
#include "exec/orvrowfilter.h"
#include "storage/orvindexmgr.h"
#include "storage/orvindexnav.h"
#include "tests/exec/orvfiltertest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::FilterIndexNumber;
using test::FilterIndexShapes;
using test::IdColumn;
using test::NameColumn;
using test::NColumn;
using test::TCondition;
using test::TFilterRow;
using test::TIndexShape;
using test::TLiteral;
using test::TTableConnection;

// A filter that only lends its navigators.
class TNavigatorFilter : public TORVLocalFilter {
 public:
  using TORVLocalFilter::TORVLocalFilter;
  bool Update(int32_t, int32_t, bool, bool) override { return true; }
};

struct TCaseSpec {
  TORVTokenOperator Operator;
  std::vector<TLiteral> Arguments;
  TLiteral Escape = std::nullopt;
};

const TLiteral Null = std::nullopt;

std::vector<TCaseSpec> IntegerCases() {
  return {
      {toEQ, {"4"}},           {toEQ, {Null}},          {toGE, {"4"}},           {toGT, {"4"}},
      {toLE, {"4"}},           {toLT, {"4"}},           {toNE, {"4"}},           {toGE, {"100"}},
      {toLT, {"-100"}},        {toGT, {Null}},          {toNE, {Null}},          {toBETWEEN, {"2", "5"}},
      {toBETWEEN, {"5", "2"}}, {toBETWEEN, {Null, "5"}}, {toNOTBETWEEN, {"2", "5"}}, {toNOTBETWEEN, {"2", Null}},
      {toIN, {"1", "4", "7"}}, {toIN, {"4", Null}},     {toIN, {Null, Null}},    {toIN, {}},
      {toNOTIN, {"1", "4"}},   {toNOTIN, {"4", Null}},  {toNOTIN, {Null}},       {toNOTIN, {Null, Null}},
      {toISNULL, {}},          {toISNOTNULL, {}},
  };
}

std::vector<TCaseSpec> TextCases() {
  std::vector<TCaseSpec> Cases{
      {toEQ, {"abc"}},         {toEQ, {Null}},          {toGE, {"abc"}},        {toGT, {"b"}},
      {toLE, {"ab"}},          {toLT, {"ABC"}},         {toNE, {"abc"}},        {toBETWEEN, {"ab", "b"}},
      {toBETWEEN, {Null, "b"}}, {toNOTBETWEEN, {"AB", "bc"}}, {toIN, {"ab", "C"}}, {toIN, {Null}},
      {toNOTIN, {"ab", "b"}},  {toNOTIN, {Null, Null}}, {toISNULL, {}},         {toISNOTNULL, {}},
  };
  for (const TORVTokenOperator Operator : {toLIKE, toNOTLIKE}) {
    for (const char* Pattern : {"ab%", "abc", "%", "a_c", "%c", "AB%%"}) Cases.push_back({Operator, {Pattern}});
    Cases.push_back({Operator, {"a\\%"}, "\\"});
    Cases.push_back({Operator, {"a\\%%"}, "\\"});
    Cases.push_back({Operator, {Null}});
  }
  return Cases;
}

// 1500 rows drawn by Seed, about one in eight without a name, the others
// named from Names: enough that every index of name spans many leaf pages.
std::vector<TFilterRow> NamedRows(uint32_t Seed, const std::vector<std::string>& Names) {
  std::mt19937 Random(Seed);
  std::vector<TFilterRow> Rows;
  for (int32_t Id = 1; Id <= 1500; ++Id) {
    TFilterRow Row{Id, std::nullopt, std::to_string(Random() % 13)};
    if (Random() % 8 != 0) Row.Name = Names[Random() % Names.size()];
    Rows.push_back(Row);
  }
  return Rows;
}

class FilterNavigator : public test::FilterDataTest {
 protected:
  // The rows Condition's index walk on IndexNumber selects.
  std::set<int32_t> IndexIds(TNavigatorFilter& Filter, TTableConnection& Session, int32_t IndexNumber,
                             TCondition& Condition) {
    TORVSparseBitmap Bitmap;
    Bitmap.SetBitCount(Session.Manager->GetPhysicalRowCount());
    Current = &Condition;
    Session.Manager->CheckForChanges(false);
    TORVFilterIndexNavigator* Navigator = Filter.GetIndexNavigator(IndexNumber);
    const bool Done = Condition.Root->FTokenOperator == toNOTIN
                          ? Navigator->BuildUnoptimizedBitmap(Bitmap, 0, Condition.Root, false)
                          : Navigator->BuildOptimizedBitmap(Bitmap, Condition.Root, false);
    Session.Manager->UnlockObject(ltRead);
    EXPECT_TRUE(Done);
    return IdsOf(Bitmap);
  }
  std::set<int32_t> ScanIds(TNavigatorFilter& Filter, TTableConnection& Session, TCondition& Condition) {
    TORVSparseBitmap Bitmap;
    Bitmap.SetBitCount(Session.Manager->GetPhysicalRowCount());
    Current = &Condition;
    Session.Manager->CheckForChanges(false);
    const bool Done = Filter.GetRowsetNavigator()->BuildUnoptimizedBitmap(Bitmap, 0, Condition.Root, false);
    Session.Manager->UnlockObject(ltRead);
    EXPECT_TRUE(Done);
    return IdsOf(Bitmap);
  }
  int32_t Count(TNavigatorFilter& Filter, int32_t IndexNumber, TCondition& Condition) {
    return Filter.GetIndexNavigator(IndexNumber)->CountOptimized(Condition.Root);
  }

  // Over Rows rows; with ManyPages every index of Column must span more
  // than one leaf page, so that walks cross pages and runs of one key.
  void CheckDataSet(int32_t Column, const std::vector<TCaseSpec>& Cases, int32_t Rows = 90, bool ManyPages = false) {
    const uint32_t Seed = test::TestSeed(5402);
    SCOPED_TRACE("seed " + std::to_string(Seed));
    TTableConnection& Session = Fill(test::FilterRows(Seed, Rows));
    for (const TIndexShape& Index : FilterIndexShapes()) {
      if (!ManyPages || Index.Column != Column) continue;
      Session.Manager->IndexManager()->SetIndexNumber(FilterIndexNumber(Index));
      ASSERT_GT(Session.Manager->IndexManager()->GetExternalPages(), 1) << StringToUtf8(Index.Name);
    }
    TORVLocalCursor& Cursor = OpenCursor(Session);
    TNavigatorFilter Filter(&Cursor);
    int32_t NullKeys = 0;
    for (const auto& [Id, Row] : Live) NullKeys += (Column == NColumn ? !Row.N : !Row.Name) ? 1 : 0;
    for (const TCaseSpec& Spec : Cases) {
      TCondition Condition(Column, Spec.Operator, Spec.Arguments, Spec.Escape);
      SCOPED_TRACE(Condition.Describe());
      const std::set<int32_t> Model = ModelIds(Condition);
      EXPECT_EQ(Text(OracleIds(Condition)), Text(Model)) << "the two models disagree";
      EXPECT_EQ(Text(ScanIds(Filter, Session, Condition)), Text(Model)) << "row scan";
      for (const TIndexShape& Index : FilterIndexShapes()) {
        if (Index.Column != Column) continue;
        SCOPED_TRACE(StringToUtf8(Index.Name));
        EXPECT_EQ(Text(IndexIds(Filter, Session, FilterIndexNumber(Index), Condition)), Text(Model))
            << "index walk";
        const int32_t Estimate = Count(Filter, FilterIndexNumber(Index), Condition);
        EXPECT_GE(Estimate, 0);
        const bool NullValue = Condition.HasNullArgument() && Spec.Operator != toNOTIN && Spec.Operator != toIN;
        if (NullValue) {
          EXPECT_EQ(Estimate, 0);
        }
        // Over one leaf page the estimates are exact positions: a count
        // from key positions counts its rows, plus the NULL keys where its
        // positions reach the NULL end of the index.
        const bool Positional = Spec.Operator != toNOTIN &&
                                ((Spec.Operator != toLIKE && Spec.Operator != toNOTLIKE) ||
                                 TORVFilterIndexNavigator::PrefixLikePattern(Condition.Root));
        if (Positional && !NullValue && Session.Manager->IndexManager()->GetExternalPages() == 1) {
          const auto Exact = static_cast<int32_t>(Model.size());
          // Ends that cross give a negative difference, which the average
          // keys per page replace.
          const int32_t Average = Session.Manager->IndexManager()->GetAverageExternalKeys();
          const bool Crossed = Exact == 0 && Estimate == Average;
          EXPECT_GE(Estimate, Exact);
          if (!Crossed) {
            EXPECT_LE(Estimate, Exact + NullKeys);
          }
          static const std::set<TORVTokenOperator> Closed{toEQ,  toGE,     toGT,        toBETWEEN,
                                                          toIN,  toISNULL, toISNOTNULL, toLIKE};
          if (Closed.count(Spec.Operator) != 0 && !Crossed) {
            EXPECT_EQ(Estimate, Exact);
          }
        }
      }
    }
  }
};

TEST_F(FilterNavigator, IntegerColumnIndexWalkScanAndModelsSelectTheSameRows) {
  CheckDataSet(NColumn, IntegerCases());
}

// A walk steps within a page apart from its crossings: ranges that start,
// end and turn back inside long runs of one key over many pages.
TEST_F(FilterNavigator, IntegerIndexWalksOverManyLeafPagesSelectTheModelsRows) {
  CheckDataSet(NColumn, IntegerCases(), 1500, true);
}

TEST_F(FilterNavigator, TextIndexWalksOverManyLeafPagesSelectTheModelsRows) {
  CheckDataSet(NameColumn, TextCases(), 1500, true);
}

// Prefix searches on name under locale collations, over indexes of many
// leaf pages in both directions and of one and two columns: a partial
// equality ("name = 'ab*'", the prefix compared over its length) selects
// the rows whose leading characters compare equal to it under the
// collation, by the index walk as by the row scan; its negation and LIKE
// select what the scan selects. On a descending column the texts that
// extend a prefix sort before the prefix itself, on pages a descent by the
// whole prefix would pass; under a collation that tells case or accents
// apart the texts with a prefix are no run of the index at all.
TEST_F(FilterNavigator, PrefixSearchesUnderALocaleCollationSelectTheScansRowsOverManyLeafPages) {
  const uint32_t Seed = test::TestSeed(7207);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  // Texts that extend one another, differ in case or accents only, or
  // hold punctuation, which sorts before the letters.
  const std::string AUmlaut = "\xC3\xA4";
  const std::string CapitalAUmlaut = "\xC3\x84";
  const std::string AAcute = "\xC3\xA1";
  const std::vector<std::string> Names{"ab",  "AB", "Ab", "abc", "ABC", "aBc", "abcd", "Abd",
                                       "abd", "abz", "a", "a-b", "a%",  "aa",  "b",    "ba",
                                       "bc",  "C",  "c",  "zzc", AUmlaut + "b", CapitalAUmlaut + "bc", AAcute + "bd"};
  const std::vector<TFilterRow> Rows = NamedRows(Seed, Names);
  const int32_t English = 0x0409;
  const int32_t German = 0x0407;
  const struct {
    const char* Name;
    int32_t Collation;
  } Collations[] = {
      {"English, case-blind", English | CollationCaseInsensitiveFlag},
      {"German, case-blind", German | CollationCaseInsensitiveFlag},
      {"English", English},
  };
  const struct {
    TORVTokenOperator Operator;
    std::string Pattern;
    TLiteral Escape;
  } Cases[] = {
      {toEQ, "ab", {}},          {toEQ, "AB", {}},  {toEQ, "aB", {}},          {toEQ, "a", {}},
      {toEQ, "abc", {}},         {toEQ, "abz", {}}, {toEQ, "b", {}},           {toEQ, "z", {}},
      {toEQ, "a-", {}},          {toEQ, "a%", {}},  {toEQ, "q", {}},           {toEQ, "abcde", {}},
      {toEQ, AUmlaut, {}},       {toEQ, CapitalAUmlaut + "b", {}},             {toNE, "ab", {}},
      {toNE, "b", {}},           {toLIKE, "ab%", {}},                          {toLIKE, "AB%", {}},
      {toLIKE, "a\\%%", "\\"}, {toLIKE, "a%c", {}},                          {toNOTLIKE, "ab%", {}},
  };
  for (const auto& Collation : Collations) {
    SCOPED_TRACE(Collation.Name);
    NameCollation = Collation.Collation;
    TTableConnection& Session = Fill(Rows, true, "db" + std::to_string(&Collation - Collations));
    for (const TIndexShape& Index : FilterIndexShapes()) {
      if (Index.Column != NameColumn) continue;
      Session.Manager->IndexManager()->SetIndexNumber(FilterIndexNumber(Index));
      ASSERT_GT(Session.Manager->IndexManager()->GetExternalPages(), 1) << StringToUtf8(Index.Name);
    }
    TORVLocalCursor& Cursor = OpenCursor(Session);
    TNavigatorFilter Filter(&Cursor);
    for (const auto& Case : Cases) {
      TCondition Condition(NameColumn, Case.Operator, {Case.Pattern}, Case.Escape);
      Condition.Column0->FCollation = Collation.Collation;
      const TORVString Prefix = Utf8ToString(Case.Pattern);
      const bool Partial = Case.Operator == toEQ || Case.Operator == toNE;
      if (Partial) Condition.Root->FPartialLength = static_cast<int32_t>(Prefix.size());
      SCOPED_TRACE(Condition.Describe() + (Partial ? " over the prefix" : ""));
      const std::set<int32_t> Scan = ScanIds(Filter, Session, Condition);
      if (Partial) {
        std::set<int32_t> Model;
        for (const auto& [Id, Row] : Live) {
          if (!Row.Name) continue;
          const bool Equal = CompareStrings(Collation.Collation, Utf8ToString(*Row.Name), Prefix,
                                            static_cast<int32_t>(Prefix.size()), false) == 0;
          if (Equal == (Case.Operator == toEQ)) Model.insert(Id);
        }
        EXPECT_EQ(Text(Scan), Text(Model)) << "row scan";
      }
      for (const TIndexShape& Index : FilterIndexShapes()) {
        if (Index.Column != NameColumn) continue;
        SCOPED_TRACE(StringToUtf8(Index.Name));
        EXPECT_EQ(Text(IndexIds(Filter, Session, FilterIndexNumber(Index), Condition)), Text(Scan))
            << "index walk";
      }
    }
  }
}

// A prefix search under a case-blind locale collation, over texts whose
// keys with one prefix form one run of the index: the search lands on the
// run's first entry in index order, whichever the direction and the
// number of columns, over indexes of many leaf pages; on a descending
// column that entry sorts before the prefix itself, on an earlier page.
TEST_F(FilterNavigator, APrefixSearchUnderALocaleCollationLandsOnTheFirstEntryWithThePrefix) {
  const uint32_t Seed = test::TestSeed(7208);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  const std::vector<std::string> Names{"ab",  "AB", "Ab", "abc", "ABC", "aBc", "abcd", "Abd", "abd", "abz",
                                       "a",   "a-b", "aa", "b",   "ba",  "bc",  "C",    "c",   "zzc", "zz"};
  const std::vector<TFilterRow> Rows = NamedRows(Seed, Names);
  const int32_t Collations[] = {0x0409 | CollationCaseInsensitiveFlag, 0x0407 | CollationCaseInsensitiveFlag};
  const char* Prefixes[] = {"ab", "AB", "a", "abc", "abcd", "abz", "b", "z", "zz", "a-", "q", "abcde", "0"};
  for (const int32_t Collation : Collations) {
    SCOPED_TRACE("collation " + std::to_string(Collation));
    NameCollation = Collation;
    TTableConnection& Session = Fill(Rows, true, "db" + std::to_string(Collation & 0xFFFF));
    TORVLocalCursor& Cursor = OpenCursor(Session);
    TNavigatorFilter Filter(&Cursor);
    for (const TIndexShape& Index : FilterIndexShapes()) {
      if (Index.Column != NameColumn) continue;
      SCOPED_TRACE(StringToUtf8(Index.Name));
      Session.Manager->CheckForChanges(false);
      ASSERT_GT(Session.Manager->IndexManager()->GetExternalPages(), 1);
      TORVIndexNavigator& Navigator = *Filter.GetIndexNavigator(FilterIndexNumber(Index));
      // The index's rows in its order.
      std::vector<int32_t> Order;
      bool FoundChanges = false;
      for (bool On = Navigator.First(FoundChanges); On; On = Navigator.Next(FoundChanges))
        Order.push_back(Slots.at(Navigator.GetRowNumber()));
      ASSERT_FALSE(FoundChanges);
      ASSERT_EQ(Order.size(), Live.size());
      TORVContainedIndexKeyValues Values(CharacterSetUnicode,
                                         Session.Manager->GetIndexes().GetIndex(FilterIndexNumber(Index)));
      Values.SetCount(1);
      for (const char* Text : Prefixes) {
        SCOPED_TRACE(Text);
        const TORVString Prefix = Utf8ToString(Text);
        const auto Length = static_cast<int32_t>(Prefix.size());
        const auto First = std::find_if(Order.begin(), Order.end(), [&](int32_t Id) {
          const TLiteral& Name = Live.at(Id).Name;
          return Name && CompareStrings(Collation, Utf8ToString(*Name), Prefix, Length, false) == 0;
        });
        Values.GetItems(0)->SetAsString(Prefix);
        const int32_t Result = Navigator.Search(Values, Length, false, FoundChanges);
        ASSERT_FALSE(FoundChanges);
        EXPECT_EQ(Result == 0, First != Order.end());
        if (First != Order.end()) {
          EXPECT_EQ(Slots.at(Navigator.GetRowNumber()), *First);
        }
      }
      Session.Manager->UnlockObject(ltRead);
    }
  }
}

TEST_F(FilterNavigator, CaseInsensitiveTextColumnIndexWalkScanAndModelsSelectTheSameRows) {
  CheckDataSet(NameColumn, TextCases());
}

TEST_F(FilterNavigator, NullOnlyListsAndNullPatternsSelectNothingAndCountZero) {
  TTableConnection& Session = Fill(test::FilterRows(11, 40));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TNavigatorFilter Filter(&Cursor);
  const struct {
    int32_t Column;
    TCaseSpec Spec;
  } Cases[] = {
      {NColumn, {toIN, {Null, Null}}},      {NColumn, {toNOTIN, {Null, Null}}}, {NColumn, {toEQ, {Null}}},
      {NameColumn, {toLIKE, {Null}}},       {NameColumn, {toNOTLIKE, {Null}}},  {NColumn, {toIN, {}}},
      {NColumn, {toBETWEEN, {"1", Null}}},
  };
  for (const auto& Case : Cases) {
    TCondition Condition(Case.Column, Case.Spec.Operator, Case.Spec.Arguments);
    SCOPED_TRACE(Condition.Describe());
    EXPECT_TRUE(ScanIds(Filter, Session, Condition).empty());
    for (const TIndexShape& Index : FilterIndexShapes()) {
      if (Index.Column != Case.Column) continue;
      EXPECT_TRUE(IndexIds(Filter, Session, FilterIndexNumber(Index), Condition).empty());
      if (Case.Spec.Operator != toNOTIN) {
        EXPECT_EQ(Count(Filter, FilterIndexNumber(Index), Condition), 0);
      }
    }
  }
}

// A LIKE pattern bound again to another value takes the walk that value
// needs: a wildcard in the middle must not be read as literal text.
TEST_F(FilterNavigator, LikeDecidesThePrefixWalkFromThePatternOfEachEvaluation) {
  TTableConnection& Session = Fill({{1, "a%c", "1"}, {2, "abc", "2"}, {3, "aXYc", "3"}, {4, "ab", "4"}});
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TNavigatorFilter Filter(&Cursor);
  TCondition Condition(NameColumn, toLIKE, {"ab%"});
  const int32_t Index = FilterIndexNumber(FilterIndexShapes()[4]);
  EXPECT_EQ(Text(IndexIds(Filter, Session, Index, Condition)), "2 4 ");
  TORVExprToken* Pattern = Condition.Root->GetArgument(1);
  for (const auto& [Value, Expected] : std::vector<std::pair<const char16_t*, std::string>>{
           {u"a%c", "1 2 3 "}, {u"a_c", "1 2 "}, {u"ab", "4 "}, {u"%", "1 2 3 4 "}, {u"ab%", "2 4 "}}) {
    Pattern->FValue->SetAsString(Value);
    SCOPED_TRACE(StringToUtf8(Value));
    EXPECT_EQ(Text(IndexIds(Filter, Session, Index, Condition)), Expected);
    EXPECT_EQ(Text(ScanIds(Filter, Session, Condition)), Expected);
  }
}

TEST_F(FilterNavigator, CountsGrowWithTheRangeAndAgreeBetweenIndexOrders) {
  TTableConnection& Session = Fill(test::FilterRows(77, 1200));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TNavigatorFilter Filter(&Cursor);
  const int32_t Ascending = FilterIndexNumber(FilterIndexShapes()[0]);
  const int32_t Descending = FilterIndexNumber(FilterIndexShapes()[1]);
  auto Average = [&](int32_t IndexNumber) {
    TORVIndexManager* Manager = Session.Manager->IndexManager();
    Manager->SetIndexNumber(IndexNumber);
    return Manager->GetAverageExternalKeys();
  };
  const int32_t Slack = std::max(Average(Ascending), Average(Descending));
  // Estimates from more than one leaf page.
  ASSERT_GT(Session.Manager->IndexManager()->GetExternalPages(), 1);
  for (const TCaseSpec& Spec : IntegerCases()) {
    TCondition Condition(NColumn, Spec.Operator, Spec.Arguments);
    SCOPED_TRACE(Condition.Describe());
    const int32_t Up = Count(Filter, Ascending, Condition);
    const int32_t Down = Count(Filter, Descending, Condition);
    EXPECT_GE(Up, 0);
    EXPECT_GE(Down, 0);
    EXPECT_LE(std::abs(Up - Down), Slack);
  }
  // Widening ranges: the estimate never shrinks.
  const struct {
    TORVTokenOperator Operator;
    std::vector<std::vector<TLiteral>> Widening;
  } Ranges[] = {
      {toGE, {{"9"}, {"6"}, {"2"}, {"-3"}}},
      {toGT, {{"9"}, {"5"}, {"0"}, {"-4"}}},
      {toLE, {{"-3"}, {"0"}, {"4"}, {"9"}}},
      {toLT, {{"-3"}, {"1"}, {"6"}, {"10"}}},
      {toBETWEEN, {{"4", "4"}, {"3", "5"}, {"0", "7"}, {"-3", "9"}}},
      {toNOTBETWEEN, {{"-3", "9"}, {"0", "7"}, {"3", "5"}, {"4", "4"}}},
  };
  for (const auto& Range : Ranges) {
    for (const int32_t IndexNumber : {Ascending, Descending}) {
      int32_t Previous = 0;
      for (const std::vector<TLiteral>& Arguments : Range.Widening) {
        TCondition Condition(NColumn, Range.Operator, Arguments);
        SCOPED_TRACE(Condition.Describe() + " on index " + std::to_string(IndexNumber));
        const int32_t Estimate = Count(Filter, IndexNumber, Condition);
        EXPECT_GE(Estimate, Previous);
        Previous = Estimate;
      }
    }
  }
}

// A counting search ends its step: inside a read hold the lock the step
// read under stays until the hold ends, outside one it goes back at once.
TEST_F(FilterNavigator, ACountKeepsTheReadLockOnlyInsideAReadHold) {
  TTableConnection& Session = Fill(test::FilterRows(77, 40));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TNavigatorFilter Filter(&Cursor);
  const int32_t IndexNumber = FilterIndexNumber(FilterIndexShapes()[0]);
  TCondition Condition(NColumn, toEQ, {"4"});
  for (const bool Held : {false, true}) {
    SCOPED_TRACE(Held ? "inside a hold" : "outside a hold");
    TORVReadHoldScope Hold;
    if (Held) Hold.Add(Session.Manager);
    Session.Manager->CheckForChanges(false);
    ASSERT_TRUE(Session.Table->GetLockState().Contains(lsReadLocked));
    EXPECT_GE(Count(Filter, IndexNumber, Condition), 0);
    EXPECT_EQ(Session.Table->GetLockState().Contains(lsReadLocked), Held);
    Hold.End();
    EXPECT_FALSE(Session.Table->GetLockState().Contains(lsReadLocked));
  }
}

TEST_F(FilterNavigator, MinAndMaxAnswerTheExtremeNonNullValueAmongTheAllowedRows) {
  // n: the highest and lowest values sit on rows 1 and 2, NULLs on 3 and 4.
  TTableConnection& Session =
      Fill({{1, "a", "9"}, {2, "b", "-3"}, {3, std::nullopt, std::nullopt}, {4, std::nullopt, std::nullopt},
            {5, "c", "4"}, {6, "d", "2"}, {8, "E", "7"}});
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TNavigatorFilter Filter(&Cursor);
  auto SlotOf = [&](int32_t Id) {
    for (const auto& [Number, SlotId] : Slots)
      if (SlotId == Id) return Number;
    return 0;
  };
  const struct {
    TORVTokenOperator Operator;
    int32_t Column;
    std::vector<int32_t> Allowed;  // empty: every row
    int32_t Expected;              // 0: no row
  } Cases[] = {
      {toMIN, NColumn, {}, 2},          {toMAX, NColumn, {}, 1},         {toMIN, NColumn, {3, 5, 6}, 6},
      {toMAX, NColumn, {3, 5, 6, 4}, 5}, {toMIN, NColumn, {3, 4}, 0},     {toMAX, NColumn, {4}, 0},
      {toMAX, NameColumn, {}, 8},       {toMIN, NameColumn, {}, 1},      {toMAX, NameColumn, {1, 3, 6}, 6},
  };
  for (const auto& Case : Cases) {
    TCondition Condition(Case.Column, Case.Operator, {});
    for (const TIndexShape& Index : FilterIndexShapes()) {
      if (Index.Column != Case.Column) continue;
      SCOPED_TRACE(Condition.Describe() + " " + StringToUtf8(Index.Name) + " allowed " +
                   std::to_string(Case.Allowed.size()));
      TORVSparseBitmap Bitmap;
      Bitmap.SetBitCount(Session.Manager->GetPhysicalRowCount());
      for (int32_t Id : Case.Allowed) Bitmap.SetBit(SlotOf(Id));
      Session.Manager->CheckForChanges(false);
      ASSERT_TRUE(Filter.GetIndexNavigator(FilterIndexNumber(Index))
                      ->BuildUnoptimizedBitmap(Bitmap, Case.Allowed.empty() ? 0 : FilterUpperAND, Condition.Root,
                                               false));
      Session.Manager->UnlockObject(ltRead);
      EXPECT_EQ(Text(IdsOf(Bitmap)), Case.Expected == 0 ? "" : std::to_string(Case.Expected) + " ");
    }
  }
}

// The range a sparse filter bounds index navigation with: over random row
// sets, met in row order, the start and end keys hold the lowest and
// highest key in index order (NULL first ascending, last descending; a
// case-insensitive name compares folded), and deleted rows leave the set.
// Integer keys (the primary key, n, n with id) and a text key take
// different roads to the same answer.
TEST_F(FilterNavigator, ExpressionRangeSpansTheLowestAndHighestKeyOfTheSetRows) {
  const uint32_t Seed = test::TestSeed(6103);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TTableConnection& Session = Fill(test::FilterRows(Seed, 90));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TNavigatorFilter Filter(&Cursor);
  std::mt19937 Random(Seed);
  const int32_t Physical = Session.Manager->GetPhysicalRowCount();
  // One key column of the model: NULL ranks below every value.
  struct TPart {
    bool Set;
    int64_t Number;
    std::string Text;
    auto Tie() const { return std::tie(Set, Number, Text); }
  };
  auto Fold = [](std::string Text) {
    for (char& Char : Text) Char = static_cast<char>(std::tolower(static_cast<unsigned char>(Char)));
    return Text;
  };
  auto IdPart = [](const TFilterRow& Row) { return TPart{true, Row.Id, ""}; };
  auto NPart = [](const TFilterRow& Row) { return Row.N ? TPart{true, std::stoi(*Row.N), ""} : TPart{false, 0, ""}; };
  auto NamePart = [&](const TFilterRow& Row) { return Row.Name ? TPart{true, 0, Fold(*Row.Name)} : TPart{false, 0, ""}; };
  // A model key as text, and the key buffer's as the same text.
  auto PartText = [](const TPart& Part, bool Text) {
    return !Part.Set ? std::string("NULL") : Text ? Part.Text : std::to_string(Part.Number);
  };
  auto KeyText = [&](TORVKeyValues& Key, int32_t Count, bool Text) {
    std::string Result;
    for (int32_t Item = 0; Item < Count; ++Item) {
      TORVValue& Value = *Key.GetItems(Item);
      Result += Value.GetNull() ? std::string("NULL")
                : Text && Item == 0 ? Fold(StringToUtf8(Value.GetAsString()))
                                    : std::to_string(Value.GetAsLargeInt());
      Result += " ";
    }
    return Result;
  };
  const struct {
    int32_t IndexNumber;
    bool Descending;
    bool Text;
    std::vector<std::function<TPart(const TFilterRow&)>> Parts;
  } Indexes[] = {
      {0, false, false, {IdPart}},
      {FilterIndexNumber(FilterIndexShapes()[0]), false, false, {NPart}},
      {FilterIndexNumber(FilterIndexShapes()[1]), true, false, {NPart}},
      {FilterIndexNumber(FilterIndexShapes()[2]), false, false, {NPart, IdPart}},
      {FilterIndexNumber(FilterIndexShapes()[4]), false, true, {NamePart}},
  };
  for (int32_t Round = 0; Round < 6; ++Round) {
    // From one row to most of them, deleted slots among them.
    const int32_t Wanted = Round == 0 ? 1 : 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(Physical));
    std::set<int32_t> Allowed;
    while (static_cast<int32_t>(Allowed.size()) < Wanted)
      Allowed.insert(1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(Physical)));
    std::set<int32_t> LiveIds;
    for (const int32_t Number : Allowed)
      if (const auto Slot = Slots.find(Number); Slot != Slots.end()) LiveIds.insert(Slot->second);
    if (LiveIds.empty()) continue;
    for (const auto& Index : Indexes) {
      SCOPED_TRACE("index " + std::to_string(Index.IndexNumber) + " round " + std::to_string(Round));
      // The model's lowest and highest keys in index order.
      auto KeyOf = [&](int32_t Id) {
        std::vector<TPart> Key;
        for (const auto& Part : Index.Parts) Key.push_back(Part(Live.at(Id)));
        return Key;
      };
      auto Before = [&](const std::vector<TPart>& A, const std::vector<TPart>& B) {
        for (size_t Item = 0; Item < A.size(); ++Item) {
          if (A[Item].Tie() == B[Item].Tie()) continue;
          const bool Less = A[Item].Tie() < B[Item].Tie();
          return Item == 0 && Index.Descending ? !Less : Less;
        }
        return false;
      };
      std::vector<TPart> Low = KeyOf(*LiveIds.begin());
      std::vector<TPart> High = Low;
      for (const int32_t Id : LiveIds) {
        const std::vector<TPart> Key = KeyOf(Id);
        if (Before(Key, Low)) Low = Key;
        if (Before(High, Key)) High = Key;
      }
      auto ModelText = [&](const std::vector<TPart>& Key) {
        std::string Result;
        for (size_t Item = 0; Item < Key.size(); ++Item) Result += PartText(Key[Item], Index.Text && Item == 0) + " ";
        return Result;
      };
      TORVIndex* Definition = Session.Manager->GetIndexes().GetIndex(Index.IndexNumber);
      TORVContainedIndexKeyValues Start(CharacterSetUnicode, Definition);
      TORVContainedIndexKeyValues End(CharacterSetUnicode, Definition);
      TORVSparseBitmap Bitmap;
      Bitmap.SetBitCount(Physical);
      for (const int32_t Number : Allowed) Bitmap.SetBit(Number);
      Session.Manager->CheckForChanges(false);
      int32_t LiveRows = -1;
      ASSERT_TRUE(Filter.GetRowsetNavigator()->BuildUnoptimizedRangeBitmap(Bitmap, Index.IndexNumber, Start, End,
                                                                           false, LiveRows));
      Session.Manager->UnlockObject(ltRead);
      EXPECT_EQ(Text(IdsOf(Bitmap)), Text(LiveIds));
      EXPECT_EQ(LiveRows, static_cast<int32_t>(LiveIds.size()));
      const auto Count = static_cast<int32_t>(Index.Parts.size());
      EXPECT_EQ(KeyText(Start, Count, Index.Text), ModelText(Low));
      EXPECT_EQ(KeyText(End, Count, Index.Text), ModelText(High));
      // Asked for the rows it drops instead, the scan leaves every bit set
      // and names the deleted slots, with the same ends and count.
      TORVContainedIndexKeyValues KeptStart(CharacterSetUnicode, Definition);
      TORVContainedIndexKeyValues KeptEnd(CharacterSetUnicode, Definition);
      TORVSparseBitmap Kept;
      Kept.SetBitCount(Physical);
      for (const int32_t Number : Allowed) Kept.SetBit(Number);
      std::vector<int32_t> Dropped;
      Session.Manager->CheckForChanges(false);
      int32_t KeptLiveRows = -1;
      ASSERT_TRUE(Filter.GetRowsetNavigator()->BuildUnoptimizedRangeBitmap(Kept, Index.IndexNumber, KeptStart, KeptEnd,
                                                                           false, KeptLiveRows, &Dropped));
      Session.Manager->UnlockObject(ltRead);
      std::vector<int32_t> Members;
      for (int32_t Number = 0; Kept.NextBitSet(Number);) Members.push_back(Number);
      EXPECT_EQ(Members, std::vector<int32_t>(Allowed.begin(), Allowed.end()));
      std::vector<int32_t> Deleted;
      for (const int32_t Number : Allowed)
        if (Slots.count(Number) == 0) Deleted.push_back(Number);
      EXPECT_EQ(Dropped, Deleted);
      EXPECT_EQ(KeptLiveRows, LiveRows);
      EXPECT_EQ(KeyText(KeptStart, Count, Index.Text), ModelText(Low));
      EXPECT_EQ(KeyText(KeptEnd, Count, Index.Text), ModelText(High));
    }
  }
}

TEST_F(FilterNavigator, NonDeletedRowsFromAnIndexAndFromTheRowsAgree) {
  TTableConnection& Session = Fill(test::FilterRows(3, 50));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TNavigatorFilter Filter(&Cursor);
  std::set<int32_t> All;
  for (const auto& [Id, Row] : Live) All.insert(Id);
  TORVSparseBitmap Bitmap;
  Bitmap.SetBitCount(Session.Manager->GetPhysicalRowCount());
  Session.Manager->CheckForChanges(false);
  ASSERT_TRUE(Filter.GetRowsetNavigator()->BuildNonDeletedBitmap(Bitmap, 0, false));
  EXPECT_EQ(Text(IdsOf(Bitmap)), Text(All));
  ASSERT_TRUE(Filter.GetIndexNavigator(0)->BuildNonDeletedBitmap(Bitmap, false));
  EXPECT_EQ(Text(IdsOf(Bitmap)), Text(All));
  // The AND form keeps the set bits of live rows only.
  Bitmap.SetBits();
  ASSERT_TRUE(Filter.GetRowsetNavigator()->BuildNonDeletedBitmap(Bitmap, FilterUpperAND, false));
  Session.Manager->UnlockObject(ltRead);
  EXPECT_EQ(Text(IdsOf(Bitmap)), Text(All));
}

// Rows in key order lie anywhere in the file, and a walk sets their bits
// by row number: in chunks of at most a few thousand rows, through a plain
// bitmap of the chunk's span where its rows lie close together, through a
// sort where a few rows lie far apart. Ranges of more rows than a chunk,
// of a few rows spread over the file and of one row, walked from either
// end, select the model's rows in every index of the column.
TEST_F(FilterNavigator, WalksOverRowsScatteredInTheFileSelectTheModelsRowsWhateverTheirSpread) {
  const uint32_t Seed = test::TestSeed(7707);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t RowCount = 6000;
  std::vector<int32_t> Values(RowCount);
  for (int32_t Index = 0; Index < RowCount; ++Index) Values[static_cast<size_t>(Index)] = Index;
  std::shuffle(Values.begin(), Values.end(), Random);
  std::vector<TFilterRow> Rows;
  for (int32_t Id = 1; Id <= RowCount; ++Id) {
    TFilterRow Row;
    Row.Id = Id;
    Row.N = std::to_string(Values[static_cast<size_t>(Id - 1)]);
    Rows.push_back(Row);
  }
  TTableConnection& Session = Fill(Rows);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TNavigatorFilter Filter(&Cursor);
  const std::vector<TCaseSpec> Cases{
      {toBETWEEN, {"100", "5599"}}, {toGE, {"1000"}}, {toLT, {"5000"}}, {toNE, {"4000"}},
      {toBETWEEN, {"10", "12"}},    {toGE, {"5997"}}, {toEQ, {"77"}},   {toIN, {"3", "4500", "5990"}},
  };
  for (const TCaseSpec& Spec : Cases) {
    TCondition Condition(NColumn, Spec.Operator, Spec.Arguments, Spec.Escape);
    SCOPED_TRACE(Condition.Describe());
    const std::set<int32_t> Model = ModelIds(Condition);
    for (const TIndexShape& Index : FilterIndexShapes()) {
      if (Index.Column != NColumn) continue;
      SCOPED_TRACE(StringToUtf8(Index.Name));
      EXPECT_EQ(Text(IndexIds(Filter, Session, FilterIndexNumber(Index), Condition)), Text(Model));
    }
  }
}

}  // namespace
}  // namespace orv
