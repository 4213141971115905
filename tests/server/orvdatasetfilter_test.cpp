// The dataset's filters and searches as an application uses them, over a
// local and a remote cursor.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "core/orvliteral.h"
#include "exec/orvrowfilter.h"
#include "exec/orvtablecursor.h"
#include "server/orvcomperror.h"
#include "server/orvdataset.h"
#include "server/orvdberror.h"
#include "tests/server/orvdatasettest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TTablePtr;

class DataSetFilters : public test::DataSetTest {
 protected:
  // Table k: id 1..Count, n = id % 5 (indexed), s = "s" + id.
  void MakeNumbers(TORVDatabase& Sales, int Count) {
    Sql(Sales, "CREATE TABLE k (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(10))");
    Sql(Sales, "CREATE INDEX ni ON k (n)");
    for (int Id = 1; Id <= Count; ++Id)
      Sql(Sales, "INSERT INTO k VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 5) + ", 's" +
                     std::to_string(Id) + "')");
  }

  // The ids from the first record to EOF.
  static std::vector<int32_t> Ids(TDataSet& Table) {
    std::vector<int32_t> Result;
    Table.First();
    for (int Guard = 0; !Table.GetEOF() && Guard < 1000; ++Guard) {
      Result.push_back(Table.FieldByName(u"id")->GetAsInteger());
      Table.Next();
    }
    return Result;
  }

  static int32_t Id(TDataSet& Table) { return Table.FieldByName(u"id")->GetAsInteger(); }

  // The engine code of the component error Call raises; 0 for none.
  static int32_t ErrorCodeOf(const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EORVError& E) {
      return E.ErrorCode();
    }
    return 0;
  }
};

// An application's table whose exception handler keeps what reaches it.
class THandlingTable : public test::TTestTable {
 public:
  using TTestTable::TTestTable;
  std::vector<std::string> Handled;

 protected:
  void InternalHandleException() override {
    try {
      throw;
    } catch (const std::exception& E) {
      Handled.emplace_back(E.what());
    }
  }
};

TEST_P(DataSetFilters, FilterTextBecomesACursorFilterWhileFiltered) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeNumbers(*Sales, 20);
  TTablePtr Table(new test::TTestTable(Sales, u"k"));
  // Inactive: only stored.
  Table->SetFilter(u"n = 2");
  Table->SetFiltered(true);
  EXPECT_EQ(Table->GetHandle(), nullptr);
  EXPECT_EQ(Table->GetFilter(), u"n = 2");
  Table->Open();
  if (!Remote()) {
    // Built once: one filter handle more than a plain open hands out.
    TTablePtr Plain = OpenTable(Sales, u"k");
    auto LastHandle = [](TORVDataSet& DataSet) {
      return dynamic_cast<TORVLocalCursor&>(*DataSet.GetHandle()).TopLayer().FUserFilters->GetLastHandle();
    };
    EXPECT_EQ(LastHandle(*Table), LastHandle(*Plain) + 1);
  }
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{2, 7, 12, 17}));
  EXPECT_EQ(Table->GetRecordCount(), 4);
  EXPECT_GE(Table->GetFilterExecutionTime(), 0);

  // Filtered set to what it is still moves to the first record.
  Table->First();
  Table->MoveBy(2);
  EXPECT_EQ(Id(*Table), 12);
  Table->SetFiltered(true);
  EXPECT_EQ(Id(*Table), 2);

  // A new text replaces the filter and moves to the first record.
  Table->Last();
  Table->SetFilter(u"n = 3");
  EXPECT_EQ(Id(*Table), 3);
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{3, 8, 13, 18}));

  // Options reach the cursor's filter.
  Table->SetFilter(u"s = 'S13'");
  EXPECT_TRUE(Ids(*Table).empty());
  TFilterOptions CaseInsensitive;
  CaseInsensitive.Include(foCaseInsensitive);
  Table->SetFilterOptions(CaseInsensitive);
  EXPECT_EQ(Ids(*Table), std::vector<int32_t>{13});

  // A filter naming an unknown column is refused and the old one stays.
  Table->SetFilter(u"n = 3");
  Table->SetFilterOptions(TFilterOptions());
  Table->MoveBy(1);
  EXPECT_EQ(ErrorCodeOf([&] { Table->SetFilter(u"nothing = 1"); }), 1001);
  EXPECT_EQ(Table->GetFilter(), u"n = 3");
  EXPECT_TRUE(Table->GetFiltered());
  EXPECT_EQ(Id(*Table), 8);
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{3, 8, 13, 18}));

  // Unfiltered: all rows, and a bad text is only stored until Filtered,
  // which refuses it and stays off.
  Table->SetFiltered(false);
  EXPECT_EQ(Ids(*Table).size(), 20u);
  Table->SetFilter(u"nothing = 1");
  EXPECT_EQ(ErrorCodeOf([&] { Table->SetFiltered(true); }), 1001);
  EXPECT_FALSE(Table->GetFiltered());
  EXPECT_EQ(Ids(*Table).size(), 20u);
  Table->SetFilter(u"n = 4");
  Table->SetFiltered(true);
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{4, 9, 14, 19}));

  // Closed and opened again, the filter is built again.
  Table->Close();
  Table->Open();
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{4, 9, 14, 19}));
}

TEST_P(DataSetFilters, OnFilterRecordSeesTheRecordInTheFilterState) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeNumbers(*Sales, 12);
  THandlingTable* Raw = new THandlingTable(Sales, u"k");
  std::unique_ptr<THandlingTable, test::TComponentFree> Table(Raw);
  Table->Open();
  std::set<TDataSetState> States;
  int32_t Raising = 0;
  int32_t Highest = 100;
  Table->SetOnFilterRecord([&](TDataSet* DataSet, bool& Accept) {
    States.insert(DataSet->GetState());
    const int32_t Value = DataSet->FieldByName(u"id")->GetAsInteger();
    if (Value == Raising) throw EDatabaseError(u"handler failed");
    Accept = Value % 3 == 0 && Value <= Highest;
  });
  // Not filtered: the handler is only stored.
  EXPECT_EQ(Ids(*Table).size(), 12u);
  EXPECT_TRUE(States.empty());
  Table->SetFiltered(true);
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{3, 6, 9, 12}));
  EXPECT_EQ(States, std::set<TDataSetState>{dsFilter});
  EXPECT_EQ(Table->GetState(), dsBrowse);
  // Backward from a last row the handler rejects.
  Highest = 10;
  std::vector<int32_t> Back;
  Table->Last();
  for (int Guard = 0; !Table->GetBOF() && Guard < 100; ++Guard) {
    Back.push_back(Id(*Table));
    Table->Prior();
  }
  EXPECT_EQ(Back, (std::vector<int32_t>{9, 6, 3}));
  // Forward to a last row the handler rejects.
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{3, 6, 9}));
  Highest = 100;

  // With a filter text both apply.
  Table->SetFilter(u"n < 3");
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{6, 12}));

  // A handler that raises: the application's handler gets the exception,
  // the row keeps the verdict it started with, the dataset its state.
  Table->SetFilter(u"");
  Raising = 4;
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{3, 4, 6, 9, 12}));
  ASSERT_FALSE(Table->Handled.empty());
  EXPECT_NE(Table->Handled.front().find("handler failed"), std::string::npos);
  EXPECT_EQ(Table->GetState(), dsBrowse);

  // Taken away while filtered: every row again.
  Raising = 0;
  Table->SetOnFilterRecord(nullptr);
  EXPECT_EQ(Ids(*Table).size(), 12u);
}

// A row filter that raises, with no application handler to take the
// exception, stops the walk with that error where it raised: the rows
// after it are not passed over as if the data had ended there.
TEST_P(DataSetFilters, ARaisingRowFilterStopsTheWalkWithItsError) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeNumbers(*Sales, 12);
  TTablePtr Table = OpenTable(Sales, u"k");
  int32_t Raising = 4;
  Table->SetOnFilterRecord([&](TDataSet* DataSet, bool& Accept) {
    if (DataSet->FieldByName(u"id")->GetAsInteger() == Raising) throw EDatabaseError(u"handler failed");
    Accept = true;
  });
  std::vector<int32_t> Seen;
  std::string Error = "no error";
  try {
    Table->SetFiltered(true);
    for (int Guard = 0; !Table->GetEOF() && Guard < 100; ++Guard) {
      Seen.push_back(Id(*Table));
      Table->Next();
    }
  } catch (const EDatabaseError& E) {
    Error = StringToUtf8(E.Message());
  }
  EXPECT_EQ(Error, "handler failed");
  // A remote cursor may filter rows ahead of the one shown.
  const std::vector<int32_t> Before{1, 2, 3};
  EXPECT_TRUE(Seen.size() <= 3 && std::equal(Seen.begin(), Seen.end(), Before.begin())) << Seen.size();
  if (!Remote()) {
    EXPECT_EQ(Seen, Before);
    EXPECT_FALSE(Table->GetEOF());
  }
  EXPECT_EQ(Table->GetState(), dsBrowse);
  // Once the handler no longer raises the walk goes over every row.
  Raising = 0;
  EXPECT_EQ(Ids(*Table).size(), 12u);
}

TEST_P(DataSetFilters, FindUsesTheFilterTextOfAnUnfilteredDataSet) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeNumbers(*Sales, 20);
  TTablePtr Table = OpenTable(Sales, u"k");
  Table->SetFilter(u"n = 2");
  int Scrolls = 0;
  Table->SetAfterScroll([&](TDataSet*) { ++Scrolls; });
  EXPECT_EQ(Id(*Table), 1);
  EXPECT_TRUE(Table->FindNext());
  EXPECT_EQ(Id(*Table), 2);
  EXPECT_EQ(Scrolls, 1);
  EXPECT_TRUE(Table->FindNext());
  EXPECT_EQ(Id(*Table), 7);
  EXPECT_FALSE(Table->GetFiltered());
  // Browsing goes on over every row.
  Table->Next();
  EXPECT_EQ(Id(*Table), 8);
  EXPECT_TRUE(Table->FindPrior());
  EXPECT_EQ(Id(*Table), 7);
  EXPECT_TRUE(Table->FindLast());
  EXPECT_EQ(Id(*Table), 17);
  Scrolls = 0;
  EXPECT_FALSE(Table->FindNext());
  EXPECT_EQ(Scrolls, 0);
  EXPECT_EQ(Id(*Table), 17);
  Table->Next();
  EXPECT_EQ(Id(*Table), 18);
  EXPECT_TRUE(Table->FindFirst());
  EXPECT_EQ(Id(*Table), 2);
  EXPECT_EQ(Table->GetRecordCount(), 20);

  // Filtered, it finds among the rows it shows.
  Table->SetFilter(u"n = 3");
  Table->SetFiltered(true);
  EXPECT_TRUE(Table->FindLast());
  EXPECT_EQ(Id(*Table), 18);
  EXPECT_TRUE(Table->GetFiltered());
}

TEST_P(DataSetFilters, LocateAndLookupFindRowsByFieldValues) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeNumbers(*Sales, 20);
  TTablePtr Table = OpenTable(Sales, u"k");
  for (const char16_t* Empty : {u"", u"  "})
    EXPECT_EQ(ErrorOf([&] { Table->Locate(Empty, {TVariant::FromInteger(1)}, {}); }),
              "No fields specified for locate");
  EXPECT_TRUE(Table->Locate(u"n", {TVariant::FromInteger(3)}, {}));
  EXPECT_EQ(Id(*Table), 3);
  EXPECT_TRUE(Table->Locate(u"id;n", {TVariant::FromInteger(12), TVariant::FromInteger(2)}, {}));
  EXPECT_EQ(Id(*Table), 12);
  EXPECT_FALSE(Table->Locate(u"id;n", {TVariant::FromInteger(12), TVariant::FromInteger(3)}, {}));
  EXPECT_EQ(Id(*Table), 12);
  // Fewer values than fields would search NULL for the rest: refused.
  for (const std::vector<TVariant>& Short : {std::vector<TVariant>{TVariant::FromInteger(12)}, std::vector<TVariant>{}})
    EXPECT_EQ(ErrorOf([&] { Table->Locate(u"id;n", Short, {}); }),
              "Locate needs 2 values, one for each field, and was given " + std::to_string(Short.size()));
  EXPECT_EQ(Id(*Table), 12);
  Table->Next();
  EXPECT_EQ(Id(*Table), 13);
  TLocateOptions CaseInsensitive;
  CaseInsensitive.Include(loCaseInsensitive);
  EXPECT_FALSE(Table->Locate(u"s", {TVariant::FromString(u"S5")}, {}));
  EXPECT_TRUE(Table->Locate(u"s", {TVariant::FromString(u"S5")}, CaseInsensitive));
  EXPECT_EQ(Id(*Table), 5);
  EXPECT_NE(ErrorOf([&] { Table->Locate(u"nothing", {TVariant::FromInteger(1)}, {}); }), "no error");

  // A partial key matches the rows whose text starts with it, and only
  // those: every prefix of every text, and some that start none.
  TLocateOptions Partial;
  Partial.Include(loPartialKey);
  std::set<TORVString> Texts;
  for (int Id = 1; Id <= 20; ++Id) Texts.insert(u"s" + IntToString(Id));
  std::set<TORVString> Prefixes{u"t", u"s3x", u"s21", u"s0"};
  for (const TORVString& Text : Texts)
    for (std::size_t Length = 1; Length <= Text.size(); ++Length) Prefixes.insert(Text.substr(0, Length));
  for (const TORVString& Prefix : Prefixes) {
    SCOPED_TRACE(StringToUtf8(Prefix));
    bool Expected = false;
    for (const TORVString& Text : Texts) Expected = Expected || Text.rfind(Prefix, 0) == 0;
    ASSERT_EQ(Table->Locate(u"s", {TVariant::FromString(Prefix)}, Partial), Expected);
    if (Expected) {
      EXPECT_EQ(Table->FieldByName(u"s")->GetAsString().rfind(Prefix, 0), 0u);
    }
    // Without the option only a whole text matches.
    EXPECT_EQ(Table->Locate(u"s", {TVariant::FromString(Prefix)}, {}), Texts.count(Prefix) == 1);
  }

  // Lookup answers without moving the records on show.
  Table->First();
  Table->MoveBy(4);
  EXPECT_EQ(Id(*Table), 5);
  EXPECT_EQ(Table->Lookup(u"id", {TVariant::FromInteger(17)}, u"s"), TVariant::FromString(u"s17"));
  EXPECT_EQ(Id(*Table), 5);
  EXPECT_TRUE(Table->Lookup(u"id", {TVariant::FromInteger(99)}, u"s").IsNull());
  EXPECT_EQ(Id(*Table), 5);
  // Several result fields give the array of their values, as named.
  EXPECT_EQ(Table->Lookup(u"id", {TVariant::FromInteger(17)}, u"s; n;id"),
            TVariant::FromArray({TVariant::FromString(u"s17"), TVariant::FromInteger(2), TVariant::FromInteger(17)}));
  EXPECT_TRUE(Table->Lookup(u"id", {TVariant::FromInteger(99)}, u"s;n").IsNull());
  EXPECT_EQ(ErrorOf([&] { Table->Lookup(u"id", {TVariant::FromInteger(17)}, u"s;nothing"); }),
            "Field 'nothing' not found");
  EXPECT_EQ(Id(*Table), 5);
  Table->Next();
  EXPECT_EQ(Id(*Table), 6);
  Table->Prior();
  Table->Prior();
  EXPECT_EQ(Id(*Table), 4);
}

// A lookup's calculated fields are those of the row it found; the
// record on show keeps its own.
TEST_P(DataSetFilters, LookupComputesTheCalculatedFieldsOfTheRowItFinds) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeNumbers(*Sales, 8);
  TTablePtr Table(new test::TTestTable(Sales, u"k"));
  for (const char16_t* Name : {u"id", u"n", u"s"}) {
    auto* Field = new TField(Table.get());
    Field->SetFieldName(Name);
    Field->SetDataSet(Table.get());
  }
  auto* Twice = new TField(Table.get());
  Twice->SetFieldName(u"twice");
  Twice->SetDataType(ftInteger);
  Twice->SetFieldKind(fkCalculated);
  Twice->SetDataSet(Table.get());
  Table->SetOnCalcFields([](TDataSet* DataSet) {
    DataSet->FieldByName(u"twice")->SetAsInteger(DataSet->FieldByName(u"id")->GetAsInteger() * 2);
  });
  Table->Open();
  Table->MoveBy(2);
  EXPECT_EQ(Twice->GetAsInteger(), 6);
  EXPECT_EQ(Table->Lookup(u"s", {TVariant::FromString(u"s7")}, u"twice"), TVariant::FromInteger(14));
  EXPECT_EQ(Table->Lookup(u"n", {TVariant::FromInteger(4)}, u"id"), TVariant::FromInteger(4));
  EXPECT_EQ(Twice->GetAsInteger(), 6);
  EXPECT_EQ(Id(*Table), 3);
}

// Random filter texts, row filters, Filtered switches and searches against
// a model of which rows each shows and finds.
TEST_P(DataSetFilters, RandomFiltersAndSearchesMatchAModel) {
  const uint32_t Seed = test::TestSeed(107);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  constexpr int32_t Count = 24;
  MakeNumbers(*Sales, Count);
  TTablePtr Table = OpenTable(Sales, u"k");
  // The model: the text's condition on n and the row filter's on id.
  int32_t TextValue = -1;  // -1: no text
  bool TextEqual = true;
  int32_t Modulus = 0;  // 0: no row filter
  int32_t Remainder = 0;
  bool Filtered = false;
  auto Passes = [&](int32_t Key) {
    const bool Text = TextValue < 0 || ((Key % 5 == TextValue) == TextEqual);
    const bool Row = Modulus == 0 || Key % Modulus != Remainder;
    return Text && Row;
  };
  auto Shown = [&] {
    std::vector<int32_t> Result;
    for (int32_t Key = 1; Key <= Count; ++Key)
      if (!Filtered || Passes(Key)) Result.push_back(Key);
    return Result;
  };
  for (int Step = 0; Step < 40; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    switch (Random() % 5) {
      case 0:
        TextValue = static_cast<int32_t>(Random() % 6) - 1;
        TextEqual = Random() % 2 == 0;
        Table->SetFilter(TextValue < 0 ? TORVString()
                                       : u"n " + TORVString(TextEqual ? u"=" : u"<>") + u" " + IntToString(TextValue));
        break;
      case 1:
        Filtered = !Filtered;
        Table->SetFiltered(Filtered);
        break;
      case 2:
        Modulus = static_cast<int32_t>(Random() % 4);
        Remainder = Modulus == 0 ? 0 : static_cast<int32_t>(Random() % static_cast<uint32_t>(Modulus));
        if (Modulus == 0) {
          Table->SetOnFilterRecord(nullptr);
        } else {
          const int32_t M = Modulus;
          const int32_t R = Remainder;
          Table->SetOnFilterRecord([M, R](TDataSet* DataSet, bool& Accept) {
            Accept = DataSet->FieldByName(u"id")->GetAsInteger() % M != R;
          });
        }
        break;
      default: {
        // A search from a shown record.
        const std::vector<int32_t> Rows = Shown();
        if (Rows.empty()) break;
        const int32_t From = Rows[Random() % Rows.size()];
        ASSERT_TRUE(Table->Locate(u"id", {TVariant::FromInteger(From)}, {}));
        ASSERT_EQ(Id(*Table), From);
        const bool Forward = Random() % 2 == 0;
        SCOPED_TRACE("text " + std::to_string(TextValue) + (TextEqual ? "=" : "<>") + " row filter " +
                     std::to_string(Modulus) + "/" + std::to_string(Remainder) + (Filtered ? " filtered" : "") +
                     (Forward ? " next from " : " prior from ") + std::to_string(From));
        int32_t Expected = 0;
        for (int32_t Key = Forward ? From + 1 : From - 1; Key >= 1 && Key <= Count; Key += Forward ? 1 : -1)
          if (Passes(Key)) {
            Expected = Key;
            break;
          }
        EXPECT_EQ(Forward ? Table->FindNext() : Table->FindPrior(), Expected != 0);
        EXPECT_EQ(Id(*Table), Expected != 0 ? Expected : From);
        EXPECT_EQ(Table->GetFiltered(), Filtered);
        // From either end.
        Expected = 0;
        for (int32_t Key = Forward ? 1 : Count; Key >= 1 && Key <= Count; Key += Forward ? 1 : -1)
          if (Passes(Key)) {
            Expected = Key;
            break;
          }
        EXPECT_EQ(Forward ? Table->FindFirst() : Table->FindLast(), Expected != 0);
        EXPECT_EQ(Id(*Table), Expected != 0 ? Expected : From);
        break;
      }
    }
    const std::vector<int32_t> Rows = Shown();
    ASSERT_EQ(Ids(*Table), Rows);
    std::vector<int32_t> Back;
    Table->Last();
    for (int Guard = 0; !Table->GetBOF() && Guard < 100; ++Guard) {
      Back.push_back(Id(*Table));
      Table->Prior();
    }
    std::reverse(Back.begin(), Back.end());
    ASSERT_EQ(Back, Rows);
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, DataSetFilters, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace orv
