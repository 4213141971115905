// Cached updates of the dataset as an application uses them, over a local
// and a remote cursor: the filter kept aside, applies that write the table
// or fail and keep the cache, refresh and close while caching.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "server/orvcomperror.h"
#include "server/orvdataset.h"
#include "tests/server/orvdatasettest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TTablePtr;

class DataSetCache : public test::DataSetTest {
 protected:
  // Table c: id 1..Count, n = id % 3, s = "s" + id.
  static void MakeRows(TORVDatabase& Sales, int Count) {
    Sql(Sales, "CREATE TABLE c (id INTEGER PRIMARY KEY, n INTEGER, s VARCHAR(10))");
    for (int Id = 1; Id <= Count; ++Id)
      Sql(Sales, "INSERT INTO c VALUES (" + std::to_string(Id) + ", " + std::to_string(Id % 3) + ", 's" +
                     std::to_string(Id) + "')");
  }

  // "id:s" of every record from the first, separated by blanks.
  static std::string Shown(TDataSet& Table) {
    std::string Result;
    Table.First();
    for (int Guard = 0; !Table.GetEOF() && Guard < 1000; ++Guard) {
      Result += (Result.empty() ? "" : " ") + std::to_string(Table.FieldByName(u"id")->GetAsInteger()) + ":" +
                StringToUtf8(Table.FieldByName(u"s")->GetAsString());
      Table.Next();
    }
    return Result;
  }

  // "id|s" of every row of the table, separated by blanks.
  static std::string Stored(TORVDatabase& Sales) {
    std::string Text = Query(Sales, "SELECT id, s FROM c ORDER BY id");
    for (char& Char : Text) Char = Char == '\n' ? ' ' : Char;
    while (!Text.empty() && Text.back() == ' ') Text.pop_back();
    return Text;
  }

  static void SetText(TDataSet& Table, int32_t Id, const std::u16string& Text) {
    ASSERT_TRUE(Table.Locate(u"id", {TVariant::FromInteger(Id)}, {}));
    Table.Edit();
    Table.FieldByName(u"s")->SetAsString(Text);
    Table.Post();
  }

  static void AppendRow(TDataSet& Table, int32_t Id, const std::u16string& Text) {
    Table.Append();
    Table.FieldByName(u"id")->SetAsInteger(Id);
    Table.FieldByName(u"n")->SetAsInteger(Id % 3);
    Table.FieldByName(u"s")->SetAsString(Text);
    Table.Post();
  }
};

TEST_P(DataSetCache, TheFilterIsKeptAsideAndCancelBringsItBack) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeRows(*Sales, 9);
  TTablePtr Table(new test::TTestTable(Sales, u"c"));
  TFilterOptions Options;
  Options.Include(foCaseInsensitive);
  Table->SetFilter(u"n = 1");
  Table->SetFilterOptions(Options);
  Table->SetFiltered(true);
  Table->Open();
  TORVCursor* Real = Table->GetHandle();
  EXPECT_EQ(Shown(*Table), "1:s1 4:s4 7:s7");
  const std::string Before = Stored(*Sales);

  Table->BeginCachedUpdates();
  EXPECT_TRUE(Table->GetCachingUpdates());
  EXPECT_FALSE(Table->GetCachedUpdatesModified());
  EXPECT_NE(Table->GetHandle(), Real);
  EXPECT_EQ(Table->GetFilter(), u"");
  EXPECT_FALSE(Table->GetFiltered());
  EXPECT_EQ(Table->GetFilterOptions(), TFilterOptions());
  // The cache holds the rows the filter showed.
  EXPECT_EQ(Shown(*Table), "1:s1 4:s4 7:s7");
  // A second begin changes nothing.
  TORVCursor* Caching = Table->GetHandle();
  Table->BeginCachedUpdates();
  EXPECT_EQ(Table->GetHandle(), Caching);

  SetText(*Table, 4, u"four");
  EXPECT_TRUE(Table->GetCachedUpdatesModified());
  Table->Delete();
  AppendRow(*Table, 20, u"twenty");
  // A filter while caching works on the cache and goes with it.
  Table->SetFilter(u"id > 5");
  Table->SetFiltered(true);
  EXPECT_EQ(Shown(*Table), "7:s7 20:twenty");
  EXPECT_EQ(Stored(*Sales), Before);

  Table->CancelCachedUpdates();
  EXPECT_FALSE(Table->GetCachingUpdates());
  EXPECT_FALSE(Table->GetCachedUpdatesModified());
  EXPECT_EQ(Table->GetHandle(), Real);
  EXPECT_EQ(Table->GetFilter(), u"n = 1");
  EXPECT_EQ(Table->GetFilterOptions(), Options);
  EXPECT_TRUE(Table->GetFiltered());
  EXPECT_EQ(Shown(*Table), "1:s1 4:s4 7:s7");
  EXPECT_EQ(Stored(*Sales), Before);
  // The filter in force is still the real cursor's.
  Table->SetFilter(u"n = 2");
  EXPECT_EQ(Shown(*Table), "2:s2 5:s5 8:s8");
}

TEST_P(DataSetCache, ApplyWritesTheTableAndEndsCaching) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeRows(*Sales, 5);
  TTablePtr Table = OpenTable(Sales, u"c");
  Table->BeginCachedUpdates();
  SetText(*Table, 2, u"two");
  ASSERT_TRUE(Table->Locate(u"id", {TVariant::FromInteger(3)}, {}));
  Table->Delete();
  AppendRow(*Table, 9, u"nine");
  EXPECT_EQ(Stored(*Sales), "1|s1 2|s2 3|s3 4|s4 5|s5");
  // A pending edit is posted first.
  ASSERT_TRUE(Table->Locate(u"id", {TVariant::FromInteger(5)}, {}));
  Table->Edit();
  Table->FieldByName(u"s")->SetAsString(u"five");
  Table->ApplyCachedUpdates();
  EXPECT_FALSE(Table->GetCachingUpdates());
  EXPECT_FALSE(Table->GetCachedUpdatesModified());
  EXPECT_EQ(Stored(*Sales), "1|s1 2|two 4|s4 5|five 9|nine");
  EXPECT_EQ(Shown(*Table), "1:s1 2:two 4:s4 5:five 9:nine");
  // Editing goes to the table again.
  SetText(*Table, 1, u"one");
  EXPECT_EQ(Stored(*Sales), "1|one 2|two 4|s4 5|five 9|nine");
  // Apply and cancel without caching do nothing.
  Table->ApplyCachedUpdates();
  Table->CancelCachedUpdates();
  EXPECT_FALSE(Table->GetCachingUpdates());
}

// A cached update of a row another session deleted (and, locally, of one it
// changed) fails the apply: the table stays, the cache and its edits too;
// the missing-row option then lets it through.
TEST_P(DataSetCache, AFailedApplyKeepsTheCacheAndTheTable) {
  struct TCase {
    const char* Name;
    const char* TheirChange;
    bool LocalOnly;
  };
  const TCase Cases[] = {{"deleted", "DELETE FROM c WHERE id = 2", false},
                         {"changed", "UPDATE c SET s = 'theirs' WHERE id = 2", true}};
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  TORVDatabase* Other = OpenSales(*MakeSession(u"Other"));
  MakeRows(*Sales, 4);
  for (const TCase& Case : Cases) {
    if (Case.LocalOnly && Remote()) continue;
    SCOPED_TRACE(Case.Name);
    Sql(*Sales, "DELETE FROM c");
    for (int Id = 1; Id <= 4; ++Id)
      Sql(*Sales, "INSERT INTO c VALUES (" + std::to_string(Id) + ", 0, 's" + std::to_string(Id) + "')");
    TTablePtr Table = OpenTable(Sales, u"c");
    Table->BeginCachedUpdates();
    SetText(*Table, 2, u"mine");
    AppendRow(*Table, 7, u"seven");
    Sql(*Other, Case.TheirChange);
    const std::string Theirs = Stored(*Sales);

    EXPECT_THROW(Table->ApplyCachedUpdates(), EORVError);
    EXPECT_TRUE(Table->GetCachingUpdates());
    EXPECT_TRUE(Table->GetCachedUpdatesModified());
    EXPECT_EQ(Stored(*Sales), Theirs);
    EXPECT_EQ(Shown(*Table), "1:s1 2:mine 3:s3 4:s4 7:seven");

    if (std::string(Case.Name) == "deleted") {
      TORVApplyCachedUpdatesOptions Options;
      Options.Include(acIgnoreMissingUpdates);
      Table->ApplyCachedUpdates(Options);
      EXPECT_FALSE(Table->GetCachingUpdates());
      EXPECT_EQ(Stored(*Sales), "1|s1 3|s3 4|s4 7|seven");
    } else {
      Table->CancelCachedUpdates();
      EXPECT_EQ(Stored(*Sales), Theirs);
      EXPECT_EQ(Shown(*Table), "1:s1 2:theirs 3:s3 4:s4");
    }
  }
}

TEST_P(DataSetCache, RefreshRestartsTheCacheAndCloseGivesTheRealCursorBack) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  TORVDatabase* Other = OpenSales(*MakeSession(u"Other"));
  MakeRows(*Sales, 6);
  TTablePtr Table(new test::TTestTable(Sales, u"c"));
  // A row filter in force when caching starts: it is kept aside with the
  // rest of the filter and comes back at the end.
  int32_t Seen = 0;
  Table->SetOnFilterRecord([&](TDataSet* DataSet, bool& Accept) {
    ++Seen;
    Accept = DataSet->FieldByName(u"id")->GetAsInteger() != 3;
  });
  Table->SetFiltered(true);
  Table->Open();
  EXPECT_EQ(Shown(*Table), "1:s1 2:s2 4:s4 5:s5 6:s6");

  Table->BeginCachedUpdates();
  SetText(*Table, 5, u"five");
  EXPECT_TRUE(Table->GetCachedUpdatesModified());
  Sql(*Other, "UPDATE c SET s = 'theirs' WHERE id = 1");
  Seen = 0;
  Table->Refresh();
  EXPECT_EQ(Seen, 0);
  EXPECT_TRUE(Table->GetCachingUpdates());
  EXPECT_FALSE(Table->GetCachedUpdatesModified());
  EXPECT_EQ(Shown(*Table), "1:theirs 2:s2 3:s3 4:s4 5:s5 6:s6");

  // The end binds the row filter to the real cursor again.
  Table->CancelCachedUpdates();
  EXPECT_EQ(Shown(*Table), "1:theirs 2:s2 4:s4 5:s5 6:s6");

  // Closing while caching drops the cache; the table is as it was and the
  // dataset opens again on its table with its filter.
  Table->BeginCachedUpdates();
  SetText(*Table, 6, u"six");
  Table->Close();
  EXPECT_FALSE(Table->GetCachingUpdates());
  EXPECT_FALSE(Table->GetCachedUpdatesModified());
  EXPECT_EQ(Stored(*Sales), "1|theirs 2|s2 3|s3 4|s4 5|s5 6|s6");
  EXPECT_TRUE(Table->GetFiltered());
  Table->Open();
  EXPECT_EQ(Shown(*Table), "1:theirs 2:s2 4:s4 5:s5 6:s6");
  EXPECT_GT(Seen, 0);

  // Freed while caching, also when its close fails.
  Table->BeginCachedUpdates();
  SetText(*Table, 2, u"two");
  Table.reset();
  Table = OpenTable(Sales, u"c");
  Table->BeginCachedUpdates();
  SetText(*Table, 2, u"two");
  Table->SetBeforeClose([](TDataSet*) { throw EDatabaseError(u"not now"); });
  EXPECT_THROW(Table->Close(), EDatabaseError);
  EXPECT_TRUE(Table->GetCachingUpdates());
  Table.reset();
  EXPECT_EQ(Stored(*Sales), "1|theirs 2|s2 3|s3 4|s4 5|s5 6|s6");
}

// A table the cache cannot serve (no primary key): the start fails and
// the dataset goes on with its table.
TEST_P(DataSetCache, AFailedStartLeavesTheDataSetOnItsTable) {
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  Sql(*Sales, "CREATE TABLE c (id INTEGER, n INTEGER, s VARCHAR(10))");
  Sql(*Sales, "INSERT INTO c VALUES (1, 1, 's1')");
  TTablePtr Table = OpenTable(Sales, u"c");
  TORVCursor* Real = Table->GetHandle();
  EXPECT_THROW(Table->BeginCachedUpdates(), EORVError);
  EXPECT_FALSE(Table->GetCachingUpdates());
  EXPECT_EQ(Table->GetHandle(), Real);
  Table->Edit();
  Table->FieldByName(u"s")->SetAsString(u"one");
  Table->Post();
  EXPECT_EQ(Stored(*Sales), "1|one");
}

// Random edits, with and without caching, and random applies, cancels and
// refreshes against a model of the table and the cache.
TEST_P(DataSetCache, RandomCachedEditsMatchAModel) {
  const uint32_t Seed = test::TestSeed(10745);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVDatabase* Sales = OpenSales(*MakeSession(u"S"));
  MakeRows(*Sales, 6);
  std::map<int32_t, std::string> TableModel;
  for (int32_t Id = 1; Id <= 6; ++Id) TableModel[Id] = "s" + std::to_string(Id);
  std::map<int32_t, std::string> CacheModel;
  bool Caching = false;
  bool Modified = false;
  int32_t NextId = 100;
  TTablePtr Table = OpenTable(Sales, u"c");
  auto Text = [](const std::map<int32_t, std::string>& Rows, char Between, char After) {
    std::string Result;
    for (const auto& [Id, S] : Rows) Result += (Result.empty() ? "" : std::string(1, After)) + std::to_string(Id) + Between + S;
    return Result;
  };
  for (int Step = 0; Step < 30; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    std::map<int32_t, std::string>& Rows = Caching ? CacheModel : TableModel;
    const uint32_t Op = Random() % 7;
    if (Op == 0 && !Caching) {
      Table->BeginCachedUpdates();
      Caching = true;
      Modified = false;
      CacheModel = TableModel;
    } else if (Op == 1 && !Rows.empty()) {
      auto It = std::next(Rows.begin(), static_cast<std::ptrdiff_t>(Random() % Rows.size()));
      It->second = "e" + std::to_string(Step);
      SetText(*Table, It->first, Utf8ToString(It->second));
      Modified = Modified || Caching;
    } else if (Op == 2) {
      Rows[NextId] = "a" + std::to_string(Step);
      AppendRow(*Table, NextId++, Utf8ToString(Rows.rbegin()->second));
      Modified = Modified || Caching;
    } else if (Op == 3 && !Rows.empty()) {
      auto It = std::next(Rows.begin(), static_cast<std::ptrdiff_t>(Random() % Rows.size()));
      ASSERT_TRUE(Table->Locate(u"id", {TVariant::FromInteger(It->first)}, {}));
      Table->Delete();
      Rows.erase(It);
      Modified = Modified || Caching;
    } else if (Op == 4) {
      Table->ApplyCachedUpdates();
      if (Caching) TableModel = CacheModel;
      Caching = Modified = false;
    } else if (Op == 5) {
      Table->CancelCachedUpdates();
      Caching = Modified = false;
    } else if (Op == 6) {
      Table->Refresh();
      if (Caching) CacheModel = TableModel;
      Modified = false;
    }
    ASSERT_EQ(Table->GetCachingUpdates(), Caching);
    ASSERT_EQ(Table->GetCachedUpdatesModified(), Modified);
    ASSERT_EQ(Stored(*Sales), Text(TableModel, '|', ' '));
    ASSERT_EQ(Shown(*Table), Text(Caching ? CacheModel : TableModel, ':', ' '));
  }
}

INSTANTIATE_TEST_SUITE_P(Sessions, DataSetCache, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Remote" : "Local"; });

}  // namespace
}  // namespace orv
