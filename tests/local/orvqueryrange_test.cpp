// Ranges through a live result, held against SQLite row for row: a live
// result without ORDER BY walks the primary key, and a narrow range walks
// it past every row the WHERE filter left out, so the order, the first and
// last rows and the walk back from the end are what can go wrong. Ranges
// on the primary key, a non-unique and a unique index and a case-blind
// text index, open and closed ends, NULLs; each statement executed again
// with new values after another session's inserts, updates and deletes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orvsqldiff.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

// Texts of one case in several spellings; a case-blind range takes them
// all, and letters alone order alike in both engines.
const char* const RangeTexts[] = {"ab", "AB", "abc", "b", "B", "ba", "bA", "c", "cd", "CD", "d", "dd", "e"};

struct TRangeQuery {
  std::string Where;
  // How each "?" takes a value: 'i' an id, 'k' a k, 'u' a u, 's' a text.
  std::string Kinds;
};

// The WHERE of each statement, each on one index's leading column.
const TRangeQuery RangeQueries[] = {
    {"id BETWEEN ? AND ?", "ii"}, {"id < ?", "i"},        {"id >= ?", "i"},         {"id > ? AND id <= ?", "ii"},
    {"k BETWEEN ? AND ?", "kk"},  {"k < ?", "k"},         {"k >= ?", "k"},          {"k = ?", "k"},
    {"k IS NULL", ""},            {"k IS NOT NULL AND k <= ?", "k"},                {"u BETWEEN ? AND ?", "uu"},
    {"u > ?", "u"},               {"u <= ?", "u"},        {"s BETWEEN ? AND ?", "ss"}, {"s >= ?", "s"},
    {"s < ?", "s"},               {"s = ?", "s"},         {"s IS NULL", ""},
};

class QueryRange : public test::LocalDatabaseTest {
 protected:
  void SetUp() override {
    test::LocalDatabaseTest::SetUp();
    Session = LoggedIn();
    test::CreateDatabase(*Session, u"d", u"d");
    Database = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"d", ltShared));
    Run(*Database, "CREATE TABLE r (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, u INTEGER UNIQUE, "
                   "s VARCHAR(8) COLLATE ENU_CI)");
    Run(*Database, "CREATE INDEX ix_k ON r (k)");
    Run(*Database, "CREATE INDEX ix_s ON r (s)");
    Oracle.Exec("CREATE TABLE r (id INTEGER PRIMARY KEY, k INTEGER, u INTEGER UNIQUE, s TEXT COLLATE NOCASE)");
  }
  void TearDown() override {
    for (TORVStatementManager* Statement : Statements) Database->FreeStatementManager(Statement);
    test::LocalDatabaseTest::TearDown();
  }

  static void Run(TORVLocalDatabaseManager& Into, const std::string& Sql) {
    TORVStatementManager* Statement = Into.PrepareStatement(Utf8ToString(Sql));
    std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
    Cursor.reset();
    Into.FreeStatementManager(Statement);
  }

  static std::string SqlOf(const test::TORVSQLiteParam& Value) {
    if (!Value) return "NULL";
    if (const auto* Number = std::get_if<int64_t>(&*Value)) return std::to_string(*Number);
    return "'" + std::get<std::string>(*Value) + "'";
  }

  // Count rows with ids from NextId, in a shuffled order so that the
  // physical order is not the primary key's; the same rows in SQLite.
  void Insert(TORVLocalDatabaseManager& Into, std::mt19937& Random, int32_t Count) {
    std::vector<int32_t> Ids(static_cast<size_t>(Count));
    for (int32_t& Id : Ids) Id = NextId++;
    std::shuffle(Ids.begin(), Ids.end(), Random);
    TORVStatementManager* Statement = Into.PrepareStatement(u"INSERT INTO r VALUES (?, ?, ?, ?)");
    // One commit for all, as a client loads rows.
    Into.StartTransaction({u"r"}, 1000);
    for (const int32_t Id : Ids) {
      const std::vector<test::TORVSQLiteParam> Row = {int64_t{Id}, KValue(Random), int64_t{UOf(Id)}, SValue(Random)};
      Bind(*Statement, Row);
      std::unique_ptr<TORVCursor>(Statement->Execute()).reset();
      Oracle.Exec("INSERT INTO r VALUES (" + SqlOf(Row[0]) + ", " + SqlOf(Row[1]) + ", " + SqlOf(Row[2]) + ", " +
                  SqlOf(Row[3]) + ")");
    }
    Into.Commit(false, false);
    Into.FreeStatementManager(Statement);
  }

  // Another session updates k and s of some rows, deletes others and
  // inserts new ones; SQLite makes the same changes.
  void ChangeFromAnotherSession(std::mt19937& Random) {
    TORVLocalSessionManager* Other = LoggedIn(u"Other");
    auto* OtherDatabase = static_cast<TORVLocalDatabaseManager*>(Other->OpenDatabase(u"d", ltShared));
    for (int32_t Change = 0; Change < 60; ++Change) {
      const int32_t Id = 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(NextId - 1));
      std::string Sql;
      if (Change % 3 == 2) {
        Sql = "DELETE FROM r WHERE id = " + std::to_string(Id);
      } else {
        Sql = "UPDATE r SET k = " + SqlOf(KValue(Random)) + ", s = " + SqlOf(SValue(Random)) +
              " WHERE id = " + std::to_string(Id);
      }
      Run(*OtherDatabase, Sql);
      Oracle.Exec(Sql);
    }
    Insert(*OtherDatabase, Random, 40);
    TORVDatabaseManager* Held = OtherDatabase;
    Other->CloseDatabase(Held);
    FreeSession(Other);
  }

  test::TORVSQLiteParam KValue(std::mt19937& Random) {
    return Random() % 12 == 0 ? test::TORVSQLiteParam() : test::TORVSQLiteParam(static_cast<int64_t>(Random() % 300));
  }
  test::TORVSQLiteParam SValue(std::mt19937& Random) {
    if (Random() % 10 == 0) return {};
    return std::string(RangeTexts[Random() % std::size(RangeTexts)]);
  }
  static int32_t UOf(int32_t Id) { return static_cast<int32_t>((static_cast<int64_t>(Id) * 7919) % 100003); }

  // A value of a parameter's kind; mostly bounds of a narrow range.
  test::TORVSQLiteParam ParamValue(std::mt19937& Random, char Kind, const test::TORVSQLiteParam& Low) {
    if (Random() % 25 == 0) return {};
    auto Near = [&](int64_t Span, int64_t Narrow) {
      const int64_t Start = Low ? std::get<int64_t>(*Low) : 0;
      return Low ? Start + static_cast<int64_t>(Random() % static_cast<uint32_t>(Narrow))
                 : static_cast<int64_t>(Random() % static_cast<uint32_t>(Span));
    };
    switch (Kind) {
      case 'i': return Near(NextId + 10, Random() % 4 == 0 ? NextId : 12);
      case 'k': return Near(310, Random() % 4 == 0 ? 300 : 3);
      case 'u': return Near(100003, Random() % 4 == 0 ? 100003 : 800);
      default: return std::string(RangeTexts[Random() % std::size(RangeTexts)]);
    }
  }

  static void Bind(TORVStatementManager& Statement, const std::vector<test::TORVSQLiteParam>& Values) {
    TORVParamValues& Params = *Statement.GetParamValues();
    ASSERT_EQ(static_cast<size_t>(Params.GetCount()), Values.size());
    for (int32_t I = 0; I < Params.GetCount(); ++I) {
      TORVParamValue& Param = *Params.GetParams(I);
      const test::TORVSQLiteParam& Given = Values[static_cast<size_t>(I)];
      if (!Given)
        Param.SetAsNull(true);
      else if (const auto* Number = std::get_if<int64_t>(&*Given))
        Param.SetAsInteger(static_cast<int32_t>(*Number));
      else
        Param.SetAsString(Utf8ToString(std::get<std::string>(*Given)));
    }
  }

  // The rows of the result from its end back to its start, in the order
  // of the walk forward.
  static test::TORVSQLiteRows RowsBackward(TORVCursor& Cursor) {
    test::TORVSQLiteRows Result;
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    TORVRowValues& Values = *Row->GetValues();
    const int32_t Count = Cursor.GetRowCount();
    Cursor.Last();
    for (int32_t Read = 0; !Cursor.GetBOF(); Cursor.Prior()) {
      if (++Read > Count + 1000) {
        ADD_FAILURE() << "more than " << Read << " rows walking back where the cursor counts " << Count;
        break;
      }
      Cursor.GetCurrentRow(*Row, false);
      std::vector<std::string>& Line = Result.emplace_back();
      for (const char16_t* Name : {u"id", u"k", u"u", u"s"}) {
        TORVValue& Value = *Values.GetItems(Cursor.GetColumns()->FindByName(Name, true)->GetPosition());
        Line.push_back(Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
      }
    }
    std::reverse(Result.begin(), Result.end());
    return Result;
  }

  // Each statement executed with new values; the rows forward and back
  // must be SQLite's in primary-key order.
  bool Matches(uint32_t Seed, std::mt19937& Random, const char* When) {
    for (size_t Index = 0; Index < std::size(RangeQueries); ++Index) {
      const TRangeQuery& Query = RangeQueries[Index];
      std::vector<test::TORVSQLiteParam> Values;
      for (const char Kind : Query.Kinds)
        Values.push_back(ParamValue(Random, Kind, Values.empty() ? test::TORVSQLiteParam() : Values.back()));
      std::string Shown;
      for (const test::TORVSQLiteParam& Value : Values) Shown += (Shown.empty() ? "" : ", ") + SqlOf(Value);
      const std::string Where = "seed " + std::to_string(Seed) + " " + When + ": WHERE " + Query.Where + " [" +
                                Shown + "] (ORV_TEST_SEED repeats it)";
      const test::TORVSQLiteRows Theirs =
          Oracle.Query("SELECT id, k, u, s FROM r WHERE " + Query.Where + " ORDER BY id", Values);
      Bind(*Statements[Index], Values);
      std::unique_ptr<TORVCursor> Cursor(Statements[Index]->Execute());
      if (Cursor == nullptr) {
        ADD_FAILURE() << Where << ": no result cursor";
        return false;
      }
      std::string Difference =
          test::TORVSQLiteOracle::FirstDifference(Theirs, test::TSQLDifferential::CursorRows(*Cursor), true);
      if (Difference.empty())
        Difference = test::TORVSQLiteOracle::FirstDifference(Theirs, RowsBackward(*Cursor), true);
      if (!Difference.empty()) {
        ADD_FAILURE() << Where << ": " << Difference;
        return false;
      }
    }
    return true;
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Database = nullptr;
  test::TORVSQLiteOracle Oracle;
  std::vector<TORVStatementManager*> Statements;
  int32_t NextId = 1;
};

TEST_F(QueryRange, RangesThroughALiveResultGiveSQLitesRowsInPrimaryKeyOrder) {
  const uint32_t Seed = test::TestSeed(72110);
  std::mt19937 Random(Seed);
  Insert(*Database, Random, 800);
  for (const TRangeQuery& Query : RangeQueries)
    Statements.push_back(Database->PrepareStatement(Utf8ToString("SELECT id, k, u, s FROM r WHERE " + Query.Where)));
  for (int Round = 0; Round < 2; ++Round)
    if (!Matches(Seed, Random, "first runs")) return;
  ChangeFromAnotherSession(Random);
  for (int Round = 0; Round < 2; ++Round)
    if (!Matches(Seed, Random, "after another session's changes")) return;
}

}  // namespace
}  // namespace orv
