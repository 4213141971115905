// Filters of a local cursor: user filters compiled from text and query
// filters over a query's tokens select the rows SQLite selects; filter
// operations fail cleanly; layers nest; the cursor's own edits keep the
// filters current without rebuilding token bitmaps, while another session's
// write rebuilds them; an abort stops an activation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "core/orvsessionmgr.h"
#include "exec/orvfilterexpr.h"
#include "exec/orvindexcursor.h"
#include "exec/orvrowfilter.h"
#include "tests/exec/orvfiltertest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::NameColumn;
using test::NColumn;
using test::TCondition;
using test::TFilterRow;
using test::TTableConnection;

// Each test puts one condition to a cursor's filters and, as text, to an SQLite table named t,
// then compares the two sets of ids. The helpers read the state of the filters without changing
// it. An edit made through the cursor has to be repeated on Oracle by the test itself, because the
// expected rows are asked of SQLite again at each comparison.
class LocalFilter : public test::FilterDataTest {
 protected:
  // The ids a cursor walk meets, as a set.
  static std::set<int32_t> CursorIds(TORVLocalCursor& Cursor) {
    // Putting the walk in a set drops its order and hides a row met twice. A test that cares about
    // repeats has to compare the size of the walked vector as well.
    const std::vector<int32_t> Walked = test::WalkIds(Cursor);
    return {Walked.begin(), Walked.end()};
  }
  // The text goes behind WHERE unchanged, so a caller that joins conditions must bracket an OR
  // itself. No matching row gives an empty set, and a row whose condition is NULL is left out, as
  // SQL prescribes.
  std::set<int32_t> OracleWhere(const std::string& Condition) {
    std::set<int32_t> Ids;
    for (const auto& Row : Oracle.Query("SELECT id FROM t WHERE " + Condition)) Ids.insert(std::stoi(Row[0]));
    return Ids;
  }
  static TORVExprFilter& UserFilter(TORVLocalCursor& Cursor, int32_t Handle) {
    // The cast is unchecked, so Handle must come from CreateFilter. The same list also holds the
    // layer's range filter, which Validate would find too but which is of another class.
    return static_cast<TORVExprFilter&>(*Cursor.TopLayer().FUserFilters->Validate(Handle));
  }
  // The token bitmaps built by every expression filter of the cursor.
  static int64_t Builds(TORVLocalCursor& Cursor) {
    // The sum runs over both lists of every layer, and the dynamic_cast passes over filters
    // without an expression, such as the range filter. Two readings can be compared only if no
    // filter was made or dropped between them, since a filter's count leaves the total with it.
    int64_t Total = 0;
    for (int32_t Layer = 0; Layer < Cursor.GetFilterLayerCount(); ++Layer)
      for (TORVLocalFilters* List : {Cursor.GetLayer(Layer).FQueryFilters.get(), Cursor.GetLayer(Layer).FUserFilters.get()})
        for (int32_t I = 0; I < List->GetCount(); ++I)
          if (auto* Filter = dynamic_cast<TORVExprFilter*>(List->GetFilter(I))) Total += Filter->GetBitmapBuilds();
    return Total;
  }
};

// Conditions as a user types them; SQLite reads the same text.
const std::vector<std::string>& UserConditions() {
  // The list is built on the first call and handed out by reference. It mixes conditions an index
  // can answer (n >= 4), ones that need each row computed (n + 1 > 5), and constants, so one loop
  // over it reaches the different ways a filter finds its rows.
  static const std::vector<std::string> Conditions{
      "n >= 4",
      "n = 4",
      "n <> 4",
      "n < 0",
      "n BETWEEN 2 AND 5",
      "n NOT BETWEEN 2 AND 5",
      "n IN (1, 4, 7)",
      "n IS NULL",
      "name IS NOT NULL",
      "name LIKE 'ab%'",
      "name LIKE '%c'",
      "name NOT LIKE 'a_c'",
      "name = 'ABC'",
      "name > 'b'",
      "n > 2 AND name LIKE 'a%'",
      "n < 0 OR name = 'zzc'",
      "n + 1 > 5",
      "1 = 1",
      "1 = 0 AND n > 1",
  };
  return Conditions;
}

TEST_F(LocalFilter, UserFiltersSelectTheRowsSQLiteSelects) {
  const uint32_t Seed = test::TestSeed(6701);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  // Each condition runs four times: with and without indexes, and with and without costs. The rows
  // must be the same in all four, as indexes and costs may change how rows are found but not
  // which. The two tables get separate folder names so that the second does not meet the first.
  for (const bool Indexes : {true, false}) {
    TTableConnection& Session = Fill(test::FilterRows(Seed, 120), Indexes, Indexes ? "indexed" : "plain");
    TORVLocalCursor& Cursor = OpenCursor(Session);
    for (const bool Costs : {false, true}) {
      for (const std::string& Condition : UserConditions()) {
        SCOPED_TRACE(Condition + (Indexes ? " indexed" : " plain") + (Costs ? " costs" : ""));
        const int32_t Handle = Cursor.CreateFilter(Utf8ToString(Condition), false, true, Costs);
        Cursor.ActivateFilter(Handle);
        const std::set<int32_t> Expected = OracleWhere(Condition);
        EXPECT_EQ(Text(CursorIds(Cursor)), Text(Expected));
        EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(Expected.size()));
        Cursor.DropFilter(Handle);
        // After the drop the cursor must show every live row again. This also guarantees that the
        // next condition starts from an unfiltered cursor, so a wrong result belongs to the
        // condition named in the trace.
        EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(Live.size()));
      }
    }
  }
}

// A range filter kept from a cursor that went serves the next cursor in the
// state a new filter starts in, whatever the last cursor left in it; one it
// never touched is restarted without the full reset, which must leave the
// same state. Each case changes one thing and is restarted onto another
// cursor, of the sequence range's class as well.
TEST_F(LocalFilter, ARestartedRangeFilterIsInTheStateOfANewOne) {
  TTableConnection& Session = Fill(test::FilterRows(test::TestSeed(4410), 40));
  TORVLocalCursor& Last = OpenCursor(Session);
  TORVLocalCursor& Next = OpenCursor(Session);
  // Each Leave function takes the base class, so one list serves the plain, the expression and the
  // sequence range filter below.
  const struct {
    const char* Name;
    std::function<void(TORVRangeFilter&)> Leave;
  } Cases[] = {
      {"untouched", [](TORVRangeFilter&) {}},
      {"active", [](TORVRangeFilter& Filter) { Filter.SetActive(true); }},
      {"prepared", [](TORVRangeFilter& Filter) { Filter.Prepare(0); }},
      {"prepared then unprepared", [](TORVRangeFilter& Filter) {
         Filter.Prepare(0);
         Filter.UnPrepare();
       }},
      {"assigned", [&](TORVRangeFilter& Filter) {
         // Other is destroyed when this lambda returns, so the restart that follows meets a filter
         // whose source is already gone. Anything Filter took from it by Assign must not lead back
         // to it.
         TORVRangeFilter Other(&Last);
         Other.Prepare(0);
         Other.SetActive(true);
         Filter.Assign(&Other);
       }},
      {"with a member", [](TORVRangeFilter& Filter) {
         // A new bitmap has bit count 0, so it is sized before a bit is set. This case leaves a
         // size and a member behind, while the next one leaves a size alone; the restart has to
         // clear both kinds.
         Filter.GetBitmap().SetBitCount(40);
         Filter.GetBitmap().SetBit(3);
       }},
      {"with a bit count", [](TORVRangeFilter& Filter) { Filter.GetBitmap().SetBitCount(40); }},
      {"at a position", [](TORVRangeFilter& Filter) { Filter.SetPosition(2); }},
      {"with dependants", [](TORVRangeFilter& Filter) { Filter.SetDependencies(true); }},
      {"optimised otherwise", [](TORVRangeFilter& Filter) { Filter.SetOptimizeType(otPartial); }},
  };
  // The optimise type is compared with a newly made filter of the same class instead of a
  // constant, so the check holds whatever value that class starts with. The stamp is the one thing
  // that must differ: a reader holding the old stamp has to see that its derived data no longer
  // applies.
  auto ExpectNew = [&](TORVRangeFilter& Filter, const TORVRangeFilter& Fresh, uint64_t StampBefore) {
    EXPECT_EQ(Filter.GetCursor(), &Next);
    EXPECT_FALSE(Filter.GetActive());
    EXPECT_FALSE(Filter.GetAssigned());
    EXPECT_FALSE(Filter.GetPrepared());
    EXPECT_EQ(Filter.GetIndexNumber(), -1);
    EXPECT_EQ(Filter.GetStartKeyValues(), nullptr);
    EXPECT_EQ(Filter.GetEndKeyValues(), nullptr);
    EXPECT_EQ(Filter.GetPosition(), 0);
    EXPECT_FALSE(Filter.GetDependencies());
    EXPECT_EQ(Filter.GetOptimizeType(), Fresh.GetOptimizeType());
    EXPECT_EQ(Filter.GetBitmap().GetBitCount(), 0);
    EXPECT_EQ(Filter.GetBitmap().TotalBitsSet(), 0);
    EXPECT_NE(Filter.GetStamp(), StampBefore);
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    {
      TORVRangeFilter Filter(&Last);
      Case.Leave(Filter);
      // The stamp is read after Leave has run, so the later comparison proves that Restart itself
      // drew a new one, not that some step in Leave did.
      const uint64_t Before = Filter.GetStamp();
      Filter.Restart(&Next);
      ExpectNew(Filter, TORVRangeFilter(&Next), Before);
    }
    {
      TORVExprRangeFilter Filter(&Last);
      Case.Leave(Filter);
      const uint64_t Before = Filter.GetStamp();
      Filter.Restart(&Next);
      ExpectNew(Filter, TORVExprRangeFilter(&Next), Before);
    }
    {
      TORVSeqRangeFilter Filter(&Last);
      // These members are written directly, before Leave, so they are non-zero in the untouched
      // case too. The two checks at the end therefore show that Restart clears them even when
      // nothing else in the filter was changed.
      Filter.FStartSequenceNumber = 3;
      Filter.FEndSequenceNumber = 9;
      Case.Leave(Filter);
      const uint64_t Before = Filter.GetStamp();
      Filter.Restart(&Next);
      ExpectNew(Filter, TORVSeqRangeFilter(&Next), Before);
      EXPECT_EQ(Filter.FStartSequenceNumber, 0);
      EXPECT_EQ(Filter.FEndSequenceNumber, 0);
    }
  }
}

// A range's stamp tells its readers whether what they derived from its
// keys still holds: no two stamps of the process may be equal, also when
// filters on several threads draw more stamps each than one thread's
// block holds, and none is 0, the mark of no range.
TEST(RangeFilterStamps, EveryThreadDrawsStampsNoOtherThreadOrFilterEverHad) {
  constexpr int Threads = 3;
  // Each thread records 5002 stamps: one from the first filter, 5000 from restarts and one from
  // the later filter. Three threads give 15006 values, and all of them must differ.
  constexpr int Draws = 5000;
  std::vector<std::vector<uint64_t>> Drawn(Threads);
  // Drawn is sized before any thread starts and each thread appends only to its own element, so
  // the threads share no vector and need no lock. The filters have no cursor because only their
  // stamps are used.
  auto Draw = [&](int Thread) {
    TORVRangeFilter Filter(nullptr);
    std::vector<uint64_t>& Mine = Drawn[static_cast<size_t>(Thread)];
    Mine.push_back(Filter.GetStamp());
    for (int Round = 0; Round < Draws; ++Round) {
      Filter.RestartKeys();
      Mine.push_back(Filter.GetStamp());
    }
    // A filter made where a freed one was draws a stamp of its own.
    TORVRangeFilter Later(nullptr);
    Mine.push_back(Later.GetStamp());
  };
  std::vector<std::thread> Running;
  for (int Thread = 1; Thread < Threads; ++Thread) Running.emplace_back(Draw, Thread);
  // The main thread draws as thread 0 while threads 1 and 2 run, so its stamps are compared with
  // theirs as well. The joins must come before Drawn is read, since they make the other threads'
  // writes visible here.
  Draw(0);
  for (std::thread& Thread : Running) Thread.join();
  std::set<uint64_t> Seen;
  for (const std::vector<uint64_t>& Mine : Drawn)
    for (const uint64_t Stamp : Mine) {
      ASSERT_NE(Stamp, 0u);
      // insert reports false for a value already present. The assertion stops at the first
      // duplicate, which keeps one fault from printing thousands of failures.
      ASSERT_TRUE(Seen.insert(Stamp).second) << "stamp " << Stamp << " handed out twice";
    }
}
TEST_F(LocalFilter, FailedOperationsRaiseTheFilterErrorAndChangeNothing) {
  TTableConnection& Session = Fill(test::FilterRows(9, 30));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  // One filter stays active through all the failing calls. Without it, a failed operation that
  // disturbed the list or the filter bitmap could go unseen, because the cursor would show every
  // row either way.
  const int32_t Kept = Cursor.CreateFilter(u"n > 2", false, true, false);
  Cursor.ActivateFilter(Kept);
  const int32_t Rows = Cursor.GetRowCount();
  const int32_t Filters = Cursor.TopLayer().FUserFilters->GetCount();
  const struct {
    const char* Name;
    std::function<void()> Call;
    std::vector<std::string> Contains;
  } Cases[] = {
      {"syntax error", [&] { Cursor.CreateFilter(u"n >> 2", false, true, false); }, {"filter expression"}},
      {"unknown column", [&] { Cursor.CreateFilter(u"nope = 2", false, true, false); }, {"filter expression"}},
      {"activate unknown", [&] { Cursor.ActivateFilter(9999); }, {"A filter error occurred (", "Filter not found"}},
      {"deactivate unknown", [&] { Cursor.DeactivateFilter(9999); }, {"Filter not found"}},
      {"drop unknown", [&] { Cursor.DropFilter(9999); }, {"Filter not found"}},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // A call that returns normally is recorded as a failure, and the checks after the try still
    // run. They compare the filter count and the row count with the values taken before the first
    // case, so a half-made filter left behind by a bad expression shows up at once.
    try {
      Case.Call();
      ADD_FAILURE() << "no error";
    } catch (const EORVException& Error) {
      EXPECT_EQ(Error.ErrorCode(), ORV_FILTER_ERROR.Code);
      const std::string Message = StringToUtf8(Error.ErrorMsg());
      // rfind with position 0 can match only at the very start, so this tests that the message
      // begins with the text, not merely that it contains it.
      EXPECT_EQ(Message.rfind("A filter error occurred (", 0), 0u) << Message;
      for (const std::string& Part : Case.Contains) EXPECT_NE(Message.find(Part), std::string::npos) << Message;
    }
    EXPECT_EQ(Cursor.TopLayer().FUserFilters->GetCount(), Filters);
    EXPECT_EQ(Cursor.GetRowCount(), Rows);
  }
  // A handle not in the list is wrapped once more by the operation's catch.
  try {
    // The search below starts at position 1 and so cannot match the prefix that opens the message.
    // A hit means the prefix occurs a second time, inside the outer error's text.
    Cursor.ActivateFilter(9999);
  } catch (const EORVException& Error) {
    const std::string Message = StringToUtf8(Error.ErrorMsg());
    EXPECT_NE(Message.find("A filter error occurred (", 1), std::string::npos) << Message;
  }
}

TEST_F(LocalFilter, DroppingOrDeactivatingAFilterReevaluatesTheFiltersThatStartedFromIt) {
  TTableConnection& Session = Fill(test::FilterRows(21, 100));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  // This filter is activated first, so the second one may look only at rows that already passed n
  // >= 2. That shortcut is what the deactivation and the drop further down must undo.
  const int32_t First = Cursor.CreateFilter(u"n >= 2", false, true, true);
  // A scan: no index answers an expression over the column.
  const int32_t Second = Cursor.CreateFilter(u"n + 0 <= 6", false, true, true);
  Cursor.ActivateFilter(First);
  Cursor.ActivateFilter(Second);
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n >= 2 AND n + 0 <= 6")));
  // Activating an active filter evaluates it again to the same rows.
  Cursor.ActivateFilter(Second);
  EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(OracleWhere("n >= 2 AND n <= 6").size()));
  // A row with n = 1 failed the first filter and may never have been tried by the second, though
  // it satisfies n + 0 <= 6. It has to appear now, so clearing the first filter's effect is not
  // enough: the second must be evaluated again over the wider set.
  Cursor.DeactivateFilter(First);
  EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(OracleWhere("n <= 6").size()));
  Cursor.ActivateFilter(First);
  Cursor.DropFilter(First);
  EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(OracleWhere("n <= 6").size()));
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n <= 6")));
  // Deactivating an inactive filter only rebuilds the bitmap.
  const int32_t Third = Cursor.CreateFilter(u"n = 3", false, true, true);
  // Third was never active, so its condition n = 3 must leave no trace: the count stays that of
  // the second filter alone.
  Cursor.DeactivateFilter(Third);
  EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(OracleWhere("n <= 6").size()));
}

TEST_F(LocalFilter, AUserFilterRestrictsOnlyWithinTheRowsOfTheLayerBelow) {
  TTableConnection& Session = Fill(test::FilterRows(33, 100));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  // The view's own condition, in the first layer.
  TCondition ViewCondition(NColumn, toGE, {"3"});
  TORVQueryFilter* ViewFilter = Cursor.CreateQueryFilter(ViewCondition.Root, false, true, true, 1.0, false,
                                                         nullptr, true);
  ASSERT_TRUE(Cursor.ActivateQueryFilter(ViewFilter->GetHandle(), false));
  // The order matters: the view's filter was made while layer 0 was on top and stays there, and
  // the user filter created below goes into the new top layer.
  Cursor.NewFilterLayer();
  EXPECT_EQ(Cursor.GetFilterLayerCount(), 2);
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n >= 3")));
  const int32_t Handle = Cursor.CreateFilter(u"n <= 5 OR name = 'b'", false, true, true);
  Cursor.ActivateFilter(Handle);
  // A row with n = 1 passes the user's n <= 5 but fails the view's n >= 3, so it must stay hidden.
  // The brackets in the oracle's text are needed because AND binds tighter than OR; without them
  // any row named 'b' would get past the view.
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n >= 3 AND (n <= 5 OR name = 'b')")));
  // The user's filters act on the top layer only.
  EXPECT_EQ(Cursor.GetLayer(0).FUserFilters->GetCount(), 1);
  Cursor.DropFilter(Handle);
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n >= 3")));
  // The query's tokens go before the cursor that filters with them.
  Cursors.clear();
}

TEST_F(LocalFilter, AConditionWithoutColumnsSelectsEveryLiveRowOrNothing) {
  const struct {
    const char* Name;
    std::function<void(TORVBaseTable&)> Configure;
  } Shapes[] = {
      {"primary key first", nullptr},
      {"text index first",
       [](TORVBaseTable& Table) {
         static_cast<TORVColumn*>(Table.GetColumns().FindByName(u"name", true))->SetIgnoreCase(true);
         test::AddTestIndex(&Table, u"words", itTextIndex, {u"name"});
         test::AddTestIndex(&Table, u"byN", itIndex, {u"n"});
       }},
  };
  for (const auto& Shape : Shapes) {
    SCOPED_TRACE(Shape.Name);
    test::TTableShape TableShape;
    TableShape.NameIndex = false;
    // The shape with a Configure function gets no key on id, which leaves the text index as the
    // first index of the table. That index does not lead to every row, so a constant condition
    // must not take its entries for the full set of rows.
    TableShape.IdKey = Shape.Configure == nullptr;
    TableShape.Configure = Shape.Configure;
    TTableConnection& Session = OpenSession(TableShape, Shape.Name);
    // Rows without words in the text index: NULL and empty names.
    std::set<int32_t> All;
    for (int32_t Id = 1; Id <= 12; ++Id) {
      // Ids 3, 6, 9 and 12 get no word for a name, the others one such as w1. Since n equals the
      // id, the condition n <= 3 below has to return 1, 2 and 3, and row 3 is one of those without
      // a word.
      test::InsertFilterRow(Session, {Id, Id % 3 == 0 ? test::TLiteral() : test::TLiteral("w" + std::to_string(Id)),
                                      std::to_string(Id)});
      All.insert(Id);
    }
    Bind(Session);
    TORVLocalCursor& Cursor = OpenCursor(Session);
    // The three conditions cover a constant that lets everything through, one that lets nothing
    // through, and a true constant under an AND, which must leave the answer to the other operand.
    for (const auto& [Condition, Expected] : std::vector<std::pair<const char16_t*, std::set<int32_t>>>{
             {u"1 = 1", All}, {u"1 = 0 AND n > 1", {}}, {u"2 > 1 AND n <= 3", {1, 2, 3}}}) {
      const int32_t Handle = Cursor.CreateFilter(Condition, false, true, true);
      Cursor.ActivateFilter(Handle);
      EXPECT_EQ(Text(CursorIds(Cursor)), Text(Expected)) << StringToUtf8(Condition);
      Cursor.DropFilter(Handle);
    }
  }
}

TEST_F(LocalFilter, CursorEditsKeepFiltersCurrentWithoutRebuildingAndOtherSessionsWritesRebuild) {
  TTableConnection& Session = Fill(test::FilterRows(45, 60));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  const int32_t Indexed = Cursor.CreateFilter(u"n >= 3", false, true, true);
  const int32_t Scanned = Cursor.CreateFilter(u"n + 0 < 8", false, true, true);
  Cursor.ActivateFilter(Indexed);
  Cursor.ActivateFilter(Scanned);
  // The reading is taken once both filters are active, so the bitmaps built by their activation
  // are already counted and any later growth is a rebuild.
  const int64_t BuildsBefore = Builds(Cursor);
  // The oracle is queried again on every call, so each cursor edit must be repeated on Oracle
  // before Fresh is used.
  auto Fresh = [&] { return static_cast<int32_t>(OracleWhere("n >= 3 AND n + 0 < 8").size()); };
  ASSERT_EQ(Cursor.GetRowCount(), Fresh());
  // Inserts inside, outside and at the edge, an update across the edge, a
  // delete, all through the cursor.
  for (const auto& [Id, N] : std::vector<std::pair<int32_t, int32_t>>{{501, 5}, {502, 1}, {503, 3}, {504, 9}}) {
    // Of the four values, 5 lies inside both conditions, 1 fails n >= 3, 3 sits on the lower edge
    // and counts, and 9 fails n + 0 < 8. The count must therefore grow for 501 and 503 only. The
    // name is left unset, which is why the oracle's row gets NULL for it.
    auto Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    Row->GetValues()->GetItems(test::IdColumn)->SetAsInteger(Id);
    Row->GetValues()->GetItems(NColumn)->SetAsInteger(N);
    Cursor.Insert(*Row);
    Oracle.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", NULL, " + std::to_string(N) + ")");
    EXPECT_EQ(Cursor.GetRowCount(), Fresh()) << "insert " << Id;
  }
  // First stops on a row the filters let through, so its n is between 3 and 7. Setting n to 100
  // moves it out of the second condition, and the count must fall by one.
  Cursor.First();
  auto Row = Cursor.CreateRow(true);
  Cursor.GetCurrentRow(*Row, false);
  const int32_t Edited = Row->GetValues()->GetItems(test::IdColumn)->GetAsInteger();
  Row->GetValues()->GetItems(NColumn)->SetAsInteger(100);
  Cursor.Update(*Row);
  Oracle.Exec("UPDATE t SET n = 100 WHERE id = " + std::to_string(Edited));
  EXPECT_EQ(Cursor.GetRowCount(), Fresh()) << "update";
  // The updated row is now outside the filters, so the cursor is placed anew and the row deleted
  // is another visible one. Its id is read before the delete, because the oracle needs it to
  // remove the same row.
  Cursor.First();
  Cursor.GetCurrentRow(*Row, false);
  const int32_t Deleted = Row->GetValues()->GetItems(test::IdColumn)->GetAsInteger();
  Cursor.Delete(*Row);
  Oracle.Exec("DELETE FROM t WHERE id = " + std::to_string(Deleted));
  EXPECT_EQ(Cursor.GetRowCount(), Fresh()) << "delete";
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n >= 3 AND n + 0 < 8")));
  EXPECT_EQ(Builds(Cursor), BuildsBefore) << "a token bitmap was rebuilt after the cursor's own writes";
  // Another session's write: the next operation rebuilds every token bitmap.
  TTableConnection& Other = OpenSession(test::FilterShape(), "db");
  Bind(Other);
  // n = 4 passes both filters, so the new row must become visible to the first cursor, which had
  // no part in writing it.
  test::InsertFilterRow(Other, {600, "x", "4"});
  Oracle.Exec("INSERT INTO t VALUES (600, 'x', 4)");
  // The walk has to come before the builds are read: it is the operation that notices the other
  // session's write and brings the bitmaps up to date.
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n >= 3 AND n + 0 < 8")));
  EXPECT_GT(Builds(Cursor), BuildsBefore);
}

TEST_F(LocalFilter, AQueryFilterRerunWithTheSameParametersCostsNoWalkAndANewValueRebuilds) {
  TTableConnection& Session = Fill(test::FilterRows(51, 80));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TCondition Condition(NColumn, toBETWEEN, {"2", "5"});
  TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Condition.Root, false, true, true, 1.0, false, nullptr, true);
  ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), true));
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n BETWEEN 2 AND 5")));
  const int64_t BuildsBefore = Filter->GetBitmapBuilds();
  // Two counters are watched because work could hide in either: a bitmap built again from an index
  // raises the builds, while rows tested one by one raise RowEvaluations. With the bounds 2 and 5
  // unchanged, neither may move.
  const int64_t RowsBefore = RowEvaluations;
  ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), true));
  EXPECT_EQ(Filter->GetBitmapBuilds(), BuildsBefore);
  EXPECT_EQ(RowEvaluations, RowsBefore);
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n BETWEEN 2 AND 5")));
  // A new parameter value rebuilds the bitmaps above it.
  Condition.Root->GetArgument(2)->FValue->SetAsInteger(3);
  ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), true));
  EXPECT_GT(Filter->GetBitmapBuilds(), BuildsBefore);
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n BETWEEN 2 AND 3")));
  // The filter is dropped while Condition still owns its tokens, because the drop has to reach
  // them to take its bitmap off the root.
  Cursor.DropQueryFilter(Filter->GetHandle());
  EXPECT_EQ(Condition.Root->FBitmap, nullptr) << "dropping a filter leaves no bitmap on the query's tokens";
}

// An activation with the values of the one before may take the sets its
// tokens kept, but only while the rows stand as they were: after the
// cursor's own delete and insert each activation answers as the table then
// holds, for a key found by a probe and for a range walked in an index.
TEST_F(LocalFilter, AQueryFilterActivatedAgainAfterTheCursorsOwnWritesAnswersAsTheTableHolds) {
  struct TCase {
    const char* Name;
    int32_t Column;
    TORVTokenOperator Operator;
    std::vector<test::TLiteral> Arguments;
    std::string Where;
    std::string Folder;
  };
  const std::vector<TCase> Cases = {
      {"primary key", test::IdColumn, toEQ, {"3"}, "id = 3", "key"},
      {"index range", NColumn, toBETWEEN, {"2", "5"}, "n BETWEEN 2 AND 5", "range"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TTableConnection& Session = Fill(test::FilterRows(57, 40), true, Case.Folder);
    TORVLocalCursor& Cursor = OpenCursor(Session);
    // The steps below delete the first row that matches, so a condition that matched nothing would
    // leave them without a row to work on.
    ASSERT_FALSE(OracleWhere(Case.Where).empty());
    TCondition Condition(Case.Column, Case.Operator, Case.Arguments);
    TORVQueryFilter* Filter =
        Cursor.CreateQueryFilter(Condition.Root, false, true, true, 1.0, false, nullptr, true);
    // Every step activates the same filter with the same values and checks both the walk and the
    // row count. A failed assertion in here leaves only the lambda, so the later steps still run
    // and report under their own names.
    auto Activated = [&](const char* Step) {
      SCOPED_TRACE(Step);
      ASSERT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), true));
      EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere(Case.Where)));
      EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(OracleWhere(Case.Where).size()));
    };
    Activated("first");
    // The second activation comes before any write, so the filter has had the chance to reuse its
    // kept sets by the time the delete makes them out of date.
    Activated("again");
    // The first row the filter lets through goes, and comes back with the
    // same values.
    Cursor.First();
    auto Row = Cursor.CreateRow(true);
    Cursor.GetCurrentRow(*Row, false);
    const int32_t Id = Row->GetValues()->GetItems(test::IdColumn)->GetAsInteger();
    const int32_t N = Row->GetValues()->GetItems(NColumn)->GetAsInteger();
    // For the key case this removes the single row with id 3, so the next activation must answer
    // with no rows, and the one after the insert with one row again. A kept set would give the
    // wrong answer at one of these two steps.
    Cursor.Delete(*Row);
    Oracle.Exec("DELETE FROM t WHERE id = " + std::to_string(Id));
    Activated("after the cursor's delete");
    // The row object still holds the deleted row's values. Initializing it clears the name as
    // well, so only id and n are put back and the oracle's new row takes NULL for the name.
    Cursor.InitializeRow(*Row);
    Row->GetValues()->GetItems(test::IdColumn)->SetAsInteger(Id);
    Row->GetValues()->GetItems(NColumn)->SetAsInteger(N);
    Cursor.Insert(*Row);
    Oracle.Exec("INSERT INTO t VALUES (" + std::to_string(Id) + ", NULL, " + std::to_string(N) + ")");
    Activated("after the cursor's insert");
    Activated("once more");
    Cursor.DropQueryFilter(Filter->GetHandle());
    EXPECT_EQ(Condition.Root->FBitmap, nullptr) << "dropping a filter leaves no bitmap on the query's tokens";
  }
}

TEST_F(LocalFilter, MinAndMaxQueryFiltersAnswerAmongTheRowsOfTheEarlierFilters) {
  TTableConnection& Session = Fill(test::FilterRows(63, 80));
  const struct {
    TORVTokenOperator Function;
    int32_t Column;
    TORVTokenOperator Operator;
    std::vector<test::TLiteral> Arguments;
    std::string Sql;
  } Cases[] = {
      {toMIN, NColumn, toGE, {"3"}, "MIN(n) FROM t WHERE n >= 3"},
      {toMAX, NColumn, toLE, {"4"}, "MAX(n) FROM t WHERE n <= 4"},
      {toMIN, NameColumn, toLIKE, {"a%"}, "MIN(n) FROM t WHERE name LIKE 'a%'"},
      {toMAX, NColumn, toISNULL, {}, "MAX(n) FROM t WHERE n IS NULL"},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    TORVLocalCursor& Cursor = OpenCursor(Session);
    TCondition Where(Case.Column, Case.Operator, Case.Arguments);
    TCondition Extreme(NColumn, Case.Function, {});
    TORVQueryFilter* WhereFilter = Cursor.CreateQueryFilter(Where.Root, false, true, true, 1.0, false, nullptr, true);
    TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Extreme.Root, false, true, true, 1.0, false, nullptr, true);
    // The condition must be active before the MIN or MAX filter, which looks for its extreme among
    // the rows that earlier filters left. In the opposite order it would look over the whole
    // table.
    EXPECT_TRUE(Cursor.ActivateQueryFilter(WhereFilter->GetHandle(), false));
    EXPECT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
    const std::string Expected = Oracle.SelectValue(Case.Sql);
    // The last case selects only rows whose n is NULL, so MAX has no value and the cursor must
    // show nothing. In the other cases exactly one row may remain, even if several rows share the
    // extreme value.
    if (Expected == "NULL") {
      EXPECT_EQ(Cursor.GetRowCount(), 0);
    } else if (Cursor.GetRowCount() == 1) {
      Cursor.First();
      EXPECT_EQ(test::CurrentModelRow(Cursor).N, std::stoi(Expected));
    } else {
      ADD_FAILURE() << Cursor.GetRowCount() << " rows";
    }
    // Where and Extreme end with this pass of the loop, while the fixture would keep the cursor.
    // Releasing the cursors first means no filter outlives the tokens it refers to.
    Cursors.clear();
  }
}

// An index walk asks the filter bitmap row after row and remembers the
// part it read last: through activations, deactivations and the cursor's
// own inserts, over rows that fill several 256-row leaves with gaps
// between the selected ones, every answer is the bitmap's and the walk
// meets exactly the rows SQLite selects, each once.
TEST_F(LocalFilter, AnIndexWalkSeesTheFilterBitmapAsEachChangeLeavesIt) {
  const uint32_t Seed = test::TestSeed(6104);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  // 560 rows spread over three leaves of 256, so a walk has to move from one leaf to the next more
  // than once.
  TTableConnection& Session = Fill(test::FilterRows(Seed, 560));
  TORVIndexedLocalCursor& Cursor = OpenIndexed(Session, test::FilterIndexNumber(test::FilterIndexShapes()[0]));
  const std::vector<std::string> Conditions{"id < 120 OR id > 450", "n = 4", "id BETWEEN 260 AND 300",
                                            "name LIKE 'ab%'"};
  std::vector<int32_t> Handles;
  for (const std::string& Condition : Conditions)
    Handles.push_back(Cursor.CreateFilter(Utf8ToString(Condition), false, true, false));
  std::vector<bool> Active(Conditions.size(), false);
  std::mt19937 Random(Seed);
  int32_t NextId = 1000;
  for (int32_t Step = 0; Step < 14; ++Step) {
    // Values 0 to 3 toggle the condition of that number and 4 stands for an insert, so the
    // fourteen steps mix edits with filter changes in an order the seed decides.
    const size_t Which = Random() % (Conditions.size() + 1);
    if (Which == Conditions.size()) {
      // An insert through the cursor sets its row's bit in place.
      auto Row = Cursor.CreateRow(true);
      Cursor.InitializeRow(*Row);
      // N runs from -3 to 9 and so sometimes meets the condition n = 4. The new ids start at 1000,
      // which satisfies id > 450 but never the range 260 to 300, so an insert can be visible or
      // hidden depending on the active filters.
      const int32_t N = static_cast<int32_t>(Random() % 13) - 3;
      Row->GetValues()->GetItems(test::IdColumn)->SetAsInteger(NextId);
      Row->GetValues()->GetItems(NColumn)->SetAsInteger(N);
      Cursor.Insert(*Row);
      Oracle.Exec("INSERT INTO t VALUES (" + std::to_string(NextId++) + ", NULL, " + std::to_string(N) + ")");
    } else if (Active[Which]) {
      Cursor.DeactivateFilter(Handles[Which]);
      Active[Which] = false;
    } else {
      Cursor.ActivateFilter(Handles[Which]);
      Active[Which] = true;
    }
    // Starting from a true term keeps the text valid when no filter is active, and lets every
    // active condition be added the same way. The brackets hold the OR of the first condition
    // together.
    std::string Where = "1 = 1";
    for (size_t Index = 0; Index < Conditions.size(); ++Index)
      if (Active[Index]) Where += " AND (" + Conditions[Index] + ")";
    SCOPED_TRACE("step " + std::to_string(Step) + ": " + Where);
    const std::vector<int32_t> Walked = test::WalkIds(Cursor);
    const std::set<int32_t> Expected = OracleWhere(Where);
    const std::set<int32_t> Ids(Walked.begin(), Walked.end());
    EXPECT_EQ(Text(Ids), Text(Expected));
    // The set comparison above cannot see a row met twice, so the length of the walk is checked
    // too.
    EXPECT_EQ(Walked.size(), Expected.size());
    const TORVSparseBitmap& Bitmap = Cursor.GetFilterBitmap();
    const bool Filtered = Cursor.GetFiltersInEffect();
    for (int32_t Probe = 0; Probe < 120; ++Probe) {
      // The numbers run from -50 to 649 while the table holds at most 574 rows, so both ends are
      // overshot. Jumping at random also makes successive questions fall in different leaves,
      // where a remembered leaf must not answer for another.
      const int32_t Number = static_cast<int32_t>(Random() % 700) - 50;
      // With no filter in effect RowValid accepts any number, even a negative one. Otherwise a
      // number outside 1 to the bit count must be refused, and the bounds are tested first so that
      // BitSet is asked only about positions the bitmap has.
      const bool Expect = !Filtered || (Number >= 1 && Number <= Bitmap.GetBitCount() && Bitmap.BitSet(Number));
      ASSERT_EQ(Cursor.RowValid(Number), Expect) << "row " << Number;
    }
  }
}

TEST_F(LocalFilter, HandlesWrapToOneAndPassOverHandlesInUse) {
  TTableConnection& Session = Fill(test::FilterRows(2, 10));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TORVLocalFilters& List = *Cursor.TopLayer().FUserFilters;
  // The layer's range filter holds handle 1.
  ASSERT_EQ(List.GetFilter(0)->GetHandle(), 1);
  // The next handle is INT_MAX, and the one after it cannot be counted up further, so numbering
  // begins again at 1. That handle belongs to the range filter, which leaves 2 for the second
  // filter.
  List.SetLastHandle(INT_MAX - 1);
  const int32_t Last = Cursor.CreateFilter(u"n > 1", false, true, false);
  const int32_t Wrapped = Cursor.CreateFilter(u"n > 2", false, true, false);
  EXPECT_EQ(Last, INT_MAX);
  EXPECT_EQ(Wrapped, 2);
  Cursor.ActivateFilter(Wrapped);
  EXPECT_EQ(Cursor.GetRowCount(), static_cast<int32_t>(OracleWhere("n > 2").size()));
}

TEST_F(LocalFilter, AnAbortDuringARowScanMakesTheActivationAnswerFalse) {
  // The table is filled without indexes, so the condition on n has to be tested row by row and
  // there is a scan to interrupt.
  TTableConnection& Session = Fill(test::FilterRows(71, 200), false);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TCondition Condition(NColumn, toGT, {"2"});
  TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Condition.Root, false, true, false, 1.0, false, nullptr, true);
  TORVSessionManager& Progress = Session.Database.Session();
  Progress.GetProgress().SetInterval(0);
  int32_t Checks = 0;
  // Both callbacks count in the same variable: the first 19 calls allow the scan to go on, and the
  // twentieth and all later ones stop it, whichever callback is asked.
  Progress.SetOnAbortCheck([&](bool& Continue) { Continue = ++Checks < 20; });
  Progress.SetOnProgress([&](int32_t, bool& Continue) { Continue = ++Checks < 20; });
  EXPECT_FALSE(Cursor.ActivateQueryFilter(Filter->GetHandle(), true));
  // The table has 200 rows, so fewer than 100 evaluations show that the scan really ended early
  // and did not merely report false after finishing.
  EXPECT_LT(RowEvaluations, 100);
  // The next activation starts the aborted bitmap again.
  Progress.SetOnAbortCheck({});
  Progress.SetOnProgress({});
  EXPECT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), true));
  EXPECT_EQ(Text(CursorIds(Cursor)), Text(OracleWhere("n > 2")));
  Cursors.clear();
}

TEST_F(LocalFilter, ALongScanLetsAnotherSessionsInsertThrough) {
  TTableConnection& Session = Fill(test::FilterRows(81, 400), false);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TTableConnection& Other = OpenSession(test::FilterShape(false), "db");
  // Each row takes a few milliseconds, so the scan lasts about two seconds.
  auto Slow = Session.Database.RowEvaluator;
  Session.Database.RowEvaluator = [&](TORVRowValues& Values, TORVExprToken* Tokens, TORVValue& Value) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    Slow(Values, Tokens, Value);
  };
  TCondition Condition(NColumn, toGT, {"2"});
  TORVQueryFilter* Filter = Cursor.CreateQueryFilter(Condition.Root, false, true, false, 1.0, false, nullptr, true);
  std::atomic<bool> Started{false};
  std::chrono::milliseconds Waited{0};
  std::thread Writer([&] {
    while (!Started) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The pause puts the insert well inside the two-second scan. The clock starts after it, so
    // Waited measures the insert alone.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto Start = std::chrono::steady_clock::now();
    test::InsertFilterRow(Other, {900, "late", "5"});
    Waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - Start);
  });
  Started = true;
  const auto ScanStart = std::chrono::steady_clock::now();
  EXPECT_TRUE(Cursor.ActivateQueryFilter(Filter->GetHandle(), false));
  const auto Scan = std::chrono::steady_clock::now() - ScanStart;
  // Waited is an ordinary variable written by the other thread, so it may be read only after the
  // join. For a scan of 2000 ms the bound below is 1250 ms, while an insert held up until the scan
  // ended would wait about 1700 ms.
  Writer.join();
  // Loose: the writer waits for one lock interval, not for the scan.
  EXPECT_LT(Waited, std::chrono::duration_cast<std::chrono::milliseconds>(Scan) / 2 + std::chrono::milliseconds(250));
  Cursors.clear();
}

TEST_F(LocalFilter, IndexSelectionRecordsTheIndexItsCountAndCostOrAHint) {
  TTableConnection& Session = Fill(test::FilterRows(95, 150));
  TORVLocalCursor& Cursor = OpenCursor(Session);
  const struct {
    const char16_t* Condition;
    bool Costs;
    int32_t OptimizeType;
    const char16_t* OptimizeName;  // of the root condition
    const char16_t* HintName;
    int32_t TokenID;
    bool Scans;  // rows evaluated one by one
  } Cases[] = {
      {u"n >= 4", true, 2, u"t.nA", u"", 0, false},
      {u"n BETWEEN 2 AND 5", true, 2, u"t.nA", u"", 0, false},
      {u"n IS NULL", false, 2, u"t.nA", u"", 0, false},
      {u"n IN (1, 2)", true, 2, u"t.nA", u"", 0, false},
      {u"name LIKE 'ab%'", true, 2, u"t.sA", u"", 1, false},
      {u"name LIKE 'a_c'", true, 2, u"t.sA", u"", 0, false},
      {u"name LIKE 'ab%'", false, 2, u"t.sA", u"", 0, false},
      {u"id > 3", true, 2, u"t.ById", u"", 0, false},
      {u"n + 0 > 3", true, 0, u"t", u"", 0, true},
  };
  for (const auto& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Condition) + (Case.Costs ? " costs" : ""));
    const int32_t Handle = Cursor.CreateFilter(Case.Condition, false, true, Case.Costs);
    TORVExprFilter& Filter = UserFilter(Cursor, Handle);
    TORVExprToken* Root = Filter.GetExpr()->FTokens;
    // These values are read before the filter is activated, so they show that the index is chosen
    // when the filter is created. A condition that no index answers gets type 0 and the plain
    // table name.
    EXPECT_EQ(Root->FOptimizeType, Case.OptimizeType);
    EXPECT_EQ(Filter.GetOptimizeType(), Case.OptimizeType);
    EXPECT_EQ(StringToUtf8(Root->FOptimizeName), StringToUtf8(Case.OptimizeName));
    EXPECT_EQ(StringToUtf8(Root->FOptimizeHintName), StringToUtf8(Case.HintName));
    EXPECT_EQ(Root->FTokenID, Case.TokenID);
    const std::set<int32_t> Expected = OracleWhere(StringToUtf8(Case.Condition));
    if (Case.Costs && Case.OptimizeType == 2) {
      EXPECT_GE(Root->FOptimizeCount, 0);
      EXPECT_GT(Root->FOptimizeCost, 0);
    }
    // The counter is read right before the activation, so the difference is that call's work
    // alone. Only n + 0 > 3 may test rows one by one; the others must take their rows from an
    // index.
    const int64_t Before = RowEvaluations;
    Cursor.ActivateFilter(Handle);
    EXPECT_EQ(RowEvaluations > Before, Case.Scans);
    EXPECT_EQ(Text(CursorIds(Cursor)), Text(Expected));
    Cursor.DropFilter(Handle);
  }
  // Without an index the condition names its column as a hint.
  TTableConnection& Plain = Fill(test::FilterRows(95, 40), false, "plain");
  TORVLocalCursor& PlainCursor = OpenCursor(Plain);
  const int32_t Handle = PlainCursor.CreateFilter(u"n >= 4", false, true, true);
  TORVExprToken* Root = UserFilter(PlainCursor, Handle).GetExpr()->FTokens;
  EXPECT_EQ(Root->FOptimizeNumber, -1);
  EXPECT_EQ(Root->FOptimizeType, 0);
  EXPECT_EQ(StringToUtf8(Root->FOptimizeHintName), "\"n\"");
  // A false condition without columns under an AND costs nothing.
  const int32_t False = Cursor.CreateFilter(u"1 = 0 AND n > 1", false, true, true);
  TORVExprToken* And = UserFilter(Cursor, False).GetExpr()->FTokens;
  // The test does not assume on which side of the AND the constant stands, and takes the operand
  // whose count is 0. If neither has that count, the right one is taken and the next check fails.
  TORVExprToken* Constant = And->GetLeftToken()->FOptimizeCount == 0 ? And->GetLeftToken() : And->GetRightToken();
  EXPECT_EQ(Constant->FOptimizeCount, 0);
  EXPECT_EQ(Constant->FOptimizeCost, 0);
  Cursor.ActivateFilter(False);
  EXPECT_EQ(Cursor.GetRowCount(), 0);
}

}  // namespace
}  // namespace orv
