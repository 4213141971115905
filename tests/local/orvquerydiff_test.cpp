// Single-table SELECTs on generated data, prepared and executed through
// the local database manager, answer what SQLite answers on the same data,
// before and after another session inserts, updates and deletes rows (the
// runs are tests/support/orvsqldiff.h's, shared with the remote session's).
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "catalog/orvbasetable.h"
#include "catalog/orvindexes.h"
#include "core/orvlocktype.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orvsqldiff.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

class QueryDifferential : public test::LocalQueryTest, public test::TSQLDiffTarget {
 protected:
  TORVDatabaseManager& Database() override { return *LocalQueryTest::Database; }

  // Stored in the catalog file, so that every session sees them. g: a
  // primary key, one-column indexes ascending and descending and a
  // two-column index of mixed directions; h: r indexed, c and t plain.
  void DefineTable(const std::string& Name) override {
    if (Name == "g") {
      test::StoreTables(*LocalQueryTest::Database, {u"g"}, [](TORVBaseTable& Table) {
        // t holds the first lock slot.
        Table.SetLockSlot(2);
        for (const char16_t* Column : {u"id", u"k", u"a", u"b"}) AddTestColumn(Table.GetColumns(), Column, dtInteger);
        AddTestColumn(Table.GetColumns(), u"s", dtCharacter, stVarChar, 8);
        test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
        test::AddTestIndex(&Table, u"ix_k", itIndex, {u"k"});
        test::AddTestIndex(&Table, u"ix_a", itIndex, {u"a"});
        test::AddTestIndex(&Table, u"ix_b_s", itIndex, {u"b", u"s"}, {false, true});
        test::AddTestIndex(&Table, u"ix_s", itIndex, {u"s"}, {true});
      });
      return;
    }
    test::StoreTables(*LocalQueryTest::Database, {u"h"}, [](TORVBaseTable& Table) {
      // t and g hold the first lock slots.
      Table.SetLockSlot(3);
      for (const char16_t* Column : {u"id", u"r", u"c"}) AddTestColumn(Table.GetColumns(), Column, dtInteger);
      AddTestColumn(Table.GetColumns(), u"t", dtCharacter, stVarChar, 8);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
      test::AddTestIndex(&Table, u"ix_r", itIndex, {u"r"});
    });
  }

  void InOtherSession(const std::function<void(TORVDatabaseManager&)>& Body) override {
    TORVLocalSessionManager* Other = LoggedIn(u"Other");
    TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
    OtherDatabase->Open(ltShared);
    Body(*OtherDatabase);
    OtherDatabase->Close(false);
    FreeSession(Other);
  }
};

// ORV_TEST_SEED picks the first seed, ORV_TEST_SEED_COUNT how many follow.
TEST_F(QueryDifferential, SingleTableQueriesAnswerAsSQLiteDoes) {
  test::TSQLDifferential(*this).SingleTableQueries(test::TestSeed(56122), test::TSQLDifferential::SeedCount());
}

// Static results against SQLite: the same generated data, queries whose
// result is a table of their own; single-table queries also with the live
// result refused, which must answer as the live one.
TEST_F(QueryDifferential, StaticResultsAnswerAsSQLiteDoes) {
  test::TSQLDifferential(*this).StaticResults(test::TestSeed(57123), test::TSQLDifferential::SeedCount());
}

// Joins, groups, orders with ties, set operators and sub-queries against
// SQLite, on the same data before and after another session's changes;
// the static result also built where a live one would do.
TEST_F(QueryDifferential, RelationalQueriesAnswerAsSQLiteDoes) {
  test::TSQLDifferential(*this).RelationalQueries(test::TestSeed(57124), test::TSQLDifferential::SeedCount());
}

TEST_F(QueryDifferential, JoinAggregateAndDistinctShapesAnswerAsSQLiteDoes) {
  test::TSQLDifferential(*this).Shapes(test::TestSeed(73094), test::TSQLDifferential::SeedCount());
}

}  // namespace
}  // namespace orv
