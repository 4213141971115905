// Single-table SELECTs on generated data, compiled and executed through
// the query manager, answer what SQLite answers on the same data, before
// and after another session inserts, updates and deletes rows. The generator keeps to the meaning both engines share:
// lower-case texts (collations differ in case), small integers (no
// overflow), no division, no LIKE, no text-to-number conversion, and
// ORDER BY only on columns without NULLs and with distinct values (NULL
// placement and ties differ).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvtypefunc.h"
#include "exec/orvpreparedstmt.h"
#include "local/orvlocalexeceval.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orvparamstatement.h"
#include "tests/support/orvrowfakes.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::TORVSQLiteOracle;
using test::TORVSQLiteParam;
using test::TORVSQLiteRows;

// A row of g: id, k, a, b, s; nullopt is NULL.
struct TGeneratedRow {
  int32_t Id;
  int32_t K;
  std::optional<int32_t> A;
  std::optional<int32_t> B;
  std::optional<std::string> S;
};

const char* const Texts[] = {"ab", "abc", "b", "ba", "c", "cd", "d", "dd"};

struct TQuery {
  std::string Sql;
  std::vector<TORVSQLiteParam> Params;
  bool Ordered;
};

// Queries of the shared subset over g(id, k, a, b, s).
class TQueryGenerator {
 public:
  explicit TQueryGenerator(std::mt19937& Random) : FRandom(Random) {}

  // A value for an integer parameter; NULL now and then.
  TORVSQLiteParam IntValue() { return Pick(10) == 0 ? TORVSQLiteParam() : TORVSQLiteParam(int64_t{Pick(50) - 20}); }

  TQuery Next() {
    TQuery Query;
    FParams = &Query.Params;
    static const char* const Items[] = {"id", "k", "a", "b", "s", "a + b", "b * 3", "a - 7", "k + id", "-b"};
    std::string Select;
    const int Count = 1 + Pick(3);
    for (int I = 0; I < Count; ++I) Select += std::string(I > 0 ? ", " : "") + Items[Pick(10)];
    Query.Sql = "SELECT " + Select + " FROM g";
    if (Pick(6) != 0) Query.Sql += " WHERE " + Condition(0);
    const int Order = Pick(3);
    Query.Ordered = Order != 0;
    if (Order == 1) Query.Sql += " ORDER BY id";
    if (Order == 2) Query.Sql += " ORDER BY k";
    return Query;
  }

 private:
  int Pick(int Count) { return static_cast<int>(FRandom() % static_cast<uint32_t>(Count)); }
  std::string Int() { return std::to_string(Pick(50) - 20); }
  std::string Text() { return std::string("'") + Texts[Pick(8)] + "'"; }
  std::string IntColumn() {
    static const char* const Columns[] = {"id", "k", "a", "b"};
    return Columns[Pick(4)];
  }
  std::string Comparison() {
    static const char* const Operators[] = {"=", "<>", "<", "<=", ">", ">="};
    return Operators[Pick(6)];
  }
  std::string IntParam() {
    FParams->push_back(IntValue());
    return "?";
  }

  std::string Leaf() {
    switch (Pick(10)) {
      case 0: return IntColumn() + " " + Comparison() + " " + Int();
      case 1: return IntColumn() + " " + Comparison() + " " + IntParam();
      case 2: return IntColumn() + " " + Comparison() + " " + IntColumn();
      case 3: return IntColumn() + " BETWEEN " + Int() + " AND " + Int();
      case 4: return IntColumn() + " IN (" + Int() + ", " + Int() + ", " + Int() + ")";
      case 5: {
        static const char* const Nullable[] = {"a", "b", "s"};
        return std::string(Nullable[Pick(3)]) + (Pick(2) == 0 ? " IS NULL" : " IS NOT NULL");
      }
      case 6: return "s " + Comparison() + " " + Text();
      case 7: return "s IN (" + Text() + ", " + Text() + ")";
      case 8: return "s BETWEEN " + Text() + " AND " + Text();
      default: return "a " + Comparison() + " " + IntParam();
    }
  }

  std::string Condition(int Depth) {
    if (Depth >= 2) return Leaf();
    switch (Pick(6)) {
      case 0: return "(" + Condition(Depth + 1) + " AND " + Condition(Depth + 1) + ")";
      case 1: return "(" + Condition(Depth + 1) + " OR " + Condition(Depth + 1) + ")";
      case 2: return "NOT (" + Condition(Depth + 1) + ")";
      default: return Leaf();
    }
  }

  std::mt19937& FRandom;
  std::vector<TORVSQLiteParam>* FParams = nullptr;
};

// Queries over g whose result is built as a table: groups with their
// aggregates and HAVING, DISTINCT, orders, and joins of g with itself.
class TStaticQueryGenerator {
 public:
  explicit TStaticQueryGenerator(std::mt19937& Random) : FRandom(Random) {}

  TQuery Next() {
    TQuery Query;
    switch (Pick(5)) {
      case 0: Grouped(Query); break;
      case 1: Distinct(Query); break;
      case 2: Ordered(Query); break;
      case 3: Joined(Query); break;
      default: Aggregated(Query); break;
    }
    return Query;
  }

 private:
  int Pick(int Count) { return static_cast<int>(FRandom() % static_cast<uint32_t>(Count)); }
  std::string Int() { return std::to_string(Pick(30) - 10); }
  std::string Where(const char* Prefix) {
    static const char* const Columns[] = {"k", "a", "b", "id"};
    static const char* const Operators[] = {"=", "<>", "<", ">="};
    if (Pick(3) == 0) return "";
    return std::string(" WHERE ") + Prefix + Columns[Pick(4)] + " " + Operators[Pick(4)] + " " + Int();
  }
  std::string Aggregate() {
    static const char* const Aggregates[] = {"COUNT(*)", "COUNT(a)", "SUM(a)", "MIN(a)", "MAX(b)", "SUM(b)", "MIN(s)"};
    return Aggregates[Pick(7)];
  }

  void Grouped(TQuery& Query) {
    static const char* const Keys[] = {"b", "k", "s"};
    const std::string Key = Keys[Pick(3)];
    Query.Sql = "SELECT " + Key + ", " + Aggregate() + " AS x1, " + Aggregate() + " AS x2 FROM g" + Where("") +
                " GROUP BY " + Key;
    if (Pick(2) == 0) Query.Sql += " HAVING COUNT(*) > " + std::to_string(Pick(4));
    Query.Ordered = false;
  }
  void Distinct(TQuery& Query) {
    static const char* const Lists[] = {"b", "k", "b, s", "a + b", "s, k"};
    Query.Sql = std::string("SELECT DISTINCT ") + Lists[Pick(5)] + " FROM g" + Where("");
    Query.Ordered = false;
  }
  // The order ends at the key, so that ties cannot reorder rows.
  void Ordered(TQuery& Query) {
    static const char* const Orders[] = {"k, id", "b DESC, id", "s, id DESC", "a, b, id"};
    Query.Sql = std::string("SELECT id, k, a, b, s FROM g") + Where("") + " ORDER BY " + Orders[Pick(4)];
    Query.Ordered = true;
  }
  void Joined(TQuery& Query) {
    static const char* const Joins[] = {"INNER JOIN", "LEFT OUTER JOIN"};
    static const char* const Ons[] = {"x.k = y.id", "x.b = y.k", "x.a = y.a"};
    Query.Sql = std::string("SELECT x.id, y.id FROM g x ") + Joins[Pick(2)] + " g y ON " + Ons[Pick(3)] +
                Where("x.");
    Query.Ordered = false;
  }
  void Aggregated(TQuery& Query) {
    Query.Sql = "SELECT " + Aggregate() + " AS x1 FROM g" + Where("");
    Query.Ordered = false;
  }

  std::mt19937& FRandom;
};

// A query of the relational generator: KeyColumns > 0 when it is ordered
// by its first KeyColumns output columns, whose ties may come in any
// order.
struct TRelationalQuery {
  std::string Sql;
  size_t KeyColumns = 0;
};

// Queries over g(id, k, a, b, s) and the small h(id, r, c, t) (r indexed,
// c and t plain) whose result is built as a table: joins of two and three
// tables, groups over joins, DISTINCT, orders with ties, set operators,
// IN, EXISTS and scalar sub-queries (correlated and not), derived tables
// (filtered, grouped, joined on either side of h). Left out as
// dialect differences: AVG, the ALL forms of INTERSECT and EXCEPT, sums
// that could overflow.
class TRelationalQueryGenerator {
 public:
  explicit TRelationalQueryGenerator(std::mt19937& Random) : FRandom(Random) {}

  TRelationalQuery Next() {
    switch (Pick(8)) {
      case 0: return Joined();
      case 1: return GroupedJoin();
      case 2: return OrderedWithTies();
      case 3: return Merged();
      case 4: return InOrExists();
      case 5: return ScalarSubQuery();
      case 6: return Derived();
      default: return DistinctJoin();
    }
  }

 private:
  int Pick(int Count) { return static_cast<int>(FRandom() % static_cast<uint32_t>(Count)); }
  template <size_t N>
  const char* OneOf(const char* const (&Choices)[N]) {
    return Choices[Pick(static_cast<int>(N))];
  }
  std::string Int() { return std::to_string(Pick(30) - 10); }
  std::string Comparison() { return OneOf({"=", "<>", "<", ">="}); }
  // A condition on g under the name X, or nothing.
  std::string Where(const std::string& X, const char* Word = " WHERE ") {
    if (Pick(3) == 0) return "";
    return Word + X + "." + OneOf({"k", "a", "b", "id"}) + " " + Comparison() + " " + Int();
  }
  static const char* JoinWord(int Which) { return Which == 0 ? "INNER JOIN" : "LEFT OUTER JOIN"; }

  // g x joined to h on an indexed column of h (r, id) or a plain one (c),
  // and for three tables h joined on to g y on an indexed (a, b) or plain
  // pairing. An inner join on from a left outer join's table nests under
  // it here (the outer row is kept with both tables empty), where SQLite
  // joins it to the outer join's result: after a left outer join only
  // another follows.
  std::string JoinedFrom(bool ThreeTables) {
    const int First = Pick(2);
    std::string From = std::string("g x ") + JoinWord(First) + " h ON " +
                       OneOf({"x.b = h.r", "x.a = h.c", "x.b = h.id", "h.r = x.b AND h.c < x.a"});
    if (ThreeTables)
      From += std::string(" ") + JoinWord(First == 1 ? 1 : Pick(2)) + " g y ON " +
              OneOf({"h.c = y.a", "h.r = y.b", "y.a = h.r"});
    return From;
  }

  TRelationalQuery Joined() {
    const bool Three = Pick(2) == 0;
    TRelationalQuery Query;
    Query.Sql = std::string("SELECT x.id, h.id, h.c, ") + (Three ? "y.id" : "h.t") + " FROM " + JoinedFrom(Three) +
                Where("x");
    return Query;
  }
  TRelationalQuery GroupedJoin() {
    static const char* const Aggregates[] = {"COUNT(*)", "COUNT(h.c)", "SUM(h.c)", "MIN(h.t)", "MAX(x.a)",
                                             "SUM(x.a)", "MIN(h.c)",  "COUNT(x.s)"};
    const std::string Key = OneOf({"x.b", "h.r", "x.s", "h.t"});
    TRelationalQuery Query;
    Query.Sql = "SELECT " + Key + ", " + OneOf(Aggregates) + " AS x1, " + OneOf(Aggregates) + " AS x2 FROM " +
                JoinedFrom(Pick(3) == 0) + Where("x") + " GROUP BY " + Key;
    if (Pick(2) == 0)
      Query.Sql += std::string(" HAVING ") + OneOf({"COUNT(*) > ", "SUM(x.a) > ", "MIN(x.a) < "}) + Int();
    return Query;
  }
  TRelationalQuery DistinctJoin() {
    TRelationalQuery Query;
    Query.Sql = std::string("SELECT DISTINCT ") + OneOf({"x.b, h.t", "h.c", "x.s, h.r", "x.b"}) + " FROM " +
                JoinedFrom(Pick(3) == 0) + Where("x");
    return Query;
  }
  // Ordered by columns with many equal values and NULLs, of rows, groups
  // and distinct rows.
  TRelationalQuery OrderedWithTies() {
    TRelationalQuery Query;
    const int Shape = Pick(4);
    if (Shape == 2) {
      Query.Sql = std::string("SELECT COUNT(*) AS n, x.b FROM g x") + Where("x") + " GROUP BY x.b ORDER BY n" +
                  OneOf({"", " DESC"});
      Query.KeyColumns = 1;
      return Query;
    }
    if (Shape == 3) {
      Query.Sql = std::string("SELECT DISTINCT h.r, x.s FROM ") + JoinedFrom(false) + Where("x") + " ORDER BY h.r" +
                  OneOf({"", " DESC"});
      Query.KeyColumns = 1;
      return Query;
    }
    if (Shape == 0) {
      const int Which = Pick(3);
      static const char* const Lists[] = {"b, s, id, a", "s, b, id, k", "b, a, id, s"};
      static const char* const Orders[] = {"b, s", "s DESC, b", "b DESC, a"};
      Query.Sql = std::string("SELECT ") + Lists[Which] + " FROM g x" + Where("x") + " ORDER BY " + Orders[Which];
    } else {
      Query.Sql = std::string("SELECT h.r, x.id, h.id FROM ") + JoinedFrom(false) + Where("x") + " ORDER BY h.r" +
                  OneOf({"", " DESC"});
      Query.KeyColumns = 1;
      return Query;
    }
    Query.KeyColumns = 2;
    return Query;
  }
  TRelationalQuery Merged() {
    TRelationalQuery Query;
    const std::string Word = OneOf({" UNION ", " UNION ALL ", " INTERSECT ", " EXCEPT "});
    if (Pick(2) == 0) {
      Query.Sql = "SELECT x.b FROM g x" + Where("x") + Word + "SELECT h.r FROM h" +
                  (Pick(2) == 0 ? " WHERE h.c " + Comparison() + " " + Int() : std::string());
    } else {
      Query.Sql = "SELECT x.b, x.s FROM g x" + Where("x") + Word + "SELECT h.r, h.t FROM h" +
                  (Pick(2) == 0 ? " WHERE h.id > " + std::to_string(Pick(20)) : std::string());
    }
    // A chain merges from its right-hand end here and from its left-hand
    // one in SQLite: only a chain of UNIONs reads the same both ways.
    if (Word == " UNION " && Pick(2) == 0)
      Query.Sql += std::string(" UNION SELECT ") + (Query.Sql.find("x.s") != std::string::npos ? "y.k, y.s" : "y.k") +
                   " FROM g y WHERE y.id < 5";
    return Query;
  }
  TRelationalQuery InOrExists() {
    TRelationalQuery Query;
    std::string Condition;
    switch (Pick(6)) {
      case 0: Condition = "x.b IN (SELECT h.r FROM h WHERE h.c > " + Int() + ")"; break;
      // NULL NOT IN an empty answer is NULL here and True in SQLite, and
      // a NULL in the answer never makes NOT IN NULL here: the tested
      // value and the answer hold no NULLs.
      case 1:
        Condition = "x.id NOT IN (SELECT h.c FROM h WHERE h.c IS NOT NULL AND h.r = " + std::to_string(Pick(11)) + ")";
        break;
      case 2: Condition = "x.s IN (SELECT h.t FROM h WHERE h.r = x.b)"; break;
      case 3: Condition = "EXISTS (SELECT h.id FROM h WHERE h.r = x.b AND h.c > x.a)"; break;
      case 4: Condition = "NOT EXISTS (SELECT * FROM h WHERE h.c = x.a)"; break;
      default: Condition = "EXISTS (SELECT h.id FROM h WHERE h.c > " + Int() + ")"; break;
    }
    Query.Sql = "SELECT x.id, x.a, x.s FROM g x WHERE " + Condition + Where("x", " AND ");
    return Query;
  }
  TRelationalQuery ScalarSubQuery() {
    TRelationalQuery Query;
    static const char* const Items[] = {"(SELECT MAX(h.c) FROM h WHERE h.r = x.b)",
                                        "(SELECT COUNT(*) FROM h WHERE h.c < x.a)",
                                        "(SELECT h.t FROM h WHERE h.id = x.b)",
                                        "(SELECT MIN(h.c) FROM h)",
                                        "(SELECT SUM(y.a) FROM g y WHERE y.b = x.b)"};
    const std::string Condition = Where("x");
    Query.Sql = std::string("SELECT x.id, ") + OneOf(Items) + " AS v FROM g x" + Condition;
    if (Pick(2) == 0)
      Query.Sql += std::string(Condition.empty() ? " WHERE " : " AND ") + "x.a > " +
                   OneOf({"(SELECT MIN(h.c) FROM h)", "(SELECT MAX(h.c) FROM h WHERE h.r = x.b)"});
    return Query;
  }
  // A sub-query in FROM: filtered rows of g, groups of g, or either
  // joined to h (on either side) or read with a condition of its own.
  TRelationalQuery Derived() {
    TRelationalQuery Query;
    const std::string Rows = "(SELECT x.id, x.a, x.b AS m, x.s FROM g x" + Where("x") + ") AS d";
    static const char* const Aggregates[] = {"COUNT(*)", "COUNT(x.a)", "SUM(x.a)", "MIN(x.a)", "MAX(x.s)"};
    const std::string Key = OneOf({"x.b", "x.s"});
    const std::string Groups = "(SELECT " + Key + " AS m, " + OneOf(Aggregates) + " AS v, COUNT(*) AS n FROM g x" +
                               Where("x") + " GROUP BY " + Key + ") AS d";
    switch (Pick(5)) {
      case 0:
        Query.Sql = "SELECT d.id, d.m, d.s FROM " + Rows +
                    (Pick(2) == 0 ? " WHERE d.a " + Comparison() + " " + Int() : std::string());
        break;
      case 1:
        Query.Sql = "SELECT d.m, d.v, d.n FROM " + Groups + (Pick(2) == 0 ? " WHERE d.n > 1" : std::string());
        break;
      case 2:
        Query.Sql = "SELECT d.id, h.id, h.c FROM " + Rows + " " + JoinWord(Pick(2)) + " h ON " +
                    OneOf({"d.m = h.r", "d.a = h.c", "d.m = h.id"});
        break;
      case 3:
        Query.Sql = std::string("SELECT h.id, d.m, d.v FROM h ") + JoinWord(Pick(2)) + " " + Groups + " ON " +
                    (Key == "x.b" ? "d.m = h.r" : "d.m = h.t");
        break;
      default:
        Query.Sql = "SELECT d.m, COUNT(*) AS c, SUM(d.a) AS t FROM " + Rows + " GROUP BY d.m";
        break;
    }
    return Query;
  }
  std::mt19937& FRandom;
};

// Shapes where both dialects agree on the answer and that once went wrong
// here: a join whose condition reads no column of both tables followed by
// a comma, aggregates without FROM (one row), aggregates over no
// qualifying row (NULL, COUNT 0) and DISTINCT over groups.
class TShapeQueryGenerator {
 public:
  explicit TShapeQueryGenerator(std::mt19937& Random) : FRandom(Random) {}

  TRelationalQuery Next() {
    TRelationalQuery Query;
    switch (Pick(4)) {
      case 0:
        Query.Sql = std::string("SELECT x.id, h.id, y.id FROM g x INNER JOIN h ON ") +
                    OneOf({"x.b > 0", "h.c > 2", "x.a = h.c", "1 = 1", "x.id < h.id"}) +
                    ", g y WHERE x.id < 6 AND y.id < 4" + (Pick(2) == 0 ? " AND h.r < 5" : "");
        break;
      case 1:
        Query.Sql = std::string("SELECT ") +
                    OneOf({"COUNT(*)", "54, COUNT(*)", "MAX(1) + 1", "- MAX(3)", "- COUNT(*)", "1 + MIN(7)",
                           "SUM(5), COUNT(*) * 2"});
        break;
      case 2:
        Query.Sql = std::string("SELECT ") + OneOf({"SUM(74)", "MAX(99)", "MIN(x.a)", "COUNT(*)", "COUNT(x.s)"}) +
                    ", " + OneOf({"SUM(x.a)", "MAX(x.s)", "COUNT(x.b)", "7"}) + " FROM g x WHERE " +
                    OneOf({"x.id < 0", "x.a IS NULL AND x.a IS NOT NULL", "x.k > 1000"});
        break;
      default:
        Query.Sql = std::string("SELECT DISTINCT ") +
                    OneOf({"-21 FROM g x GROUP BY x.b", "x.b FROM g x GROUP BY x.b, x.s",
                           "COUNT(*) FROM g x GROUP BY x.id", "x.s, COUNT(*) FROM g x GROUP BY x.s, x.b"});
        break;
    }
    return Query;
  }

 private:
  int Pick(int Count) { return static_cast<int>(FRandom() % static_cast<uint32_t>(Count)); }
  template <size_t N>
  const char* OneOf(const char* const (&Choices)[N]) {
    return Choices[Pick(static_cast<int>(N))];
  }
  std::mt19937& FRandom;
};

class QueryDifferential : public test::LocalQueryTest {
 protected:
  // g with a primary key, one-column indexes ascending and descending and
  // a two-column index of mixed directions.
  void DefineTable() {
    // Stored in the catalog file, so that every session sees it.
    test::StoreTables(*Database, {u"g"}, [](TORVBaseTable& Table) {
      // t holds the first lock slot.
      Table.SetLockSlot(2);
      for (const char16_t* Name : {u"id", u"k", u"a", u"b"}) AddTestColumn(Table.GetColumns(), Name, dtInteger);
      AddTestColumn(Table.GetColumns(), u"s", dtCharacter, stVarChar, 8);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
      test::AddTestIndex(&Table, u"ix_k", itIndex, {u"k"});
      test::AddTestIndex(&Table, u"ix_a", itIndex, {u"a"});
      test::AddTestIndex(&Table, u"ix_b_s", itIndex, {u"b", u"s"}, {false, true});
      test::AddTestIndex(&Table, u"ix_s", itIndex, {u"s"}, {true});
    });
    Oracle.Exec("CREATE TABLE g (id INTEGER PRIMARY KEY, k INTEGER, a INTEGER, b INTEGER, s TEXT)");
  }

  TGeneratedRow RandomRow(std::mt19937& Random, int32_t Id) {
    auto Maybe = [&](int32_t Value) { return Random() % 6 == 0 ? std::nullopt : std::optional<int32_t>(Value); };
    TGeneratedRow Row{Id, 0, Maybe(static_cast<int32_t>(Random() % 41) - 20), Maybe(static_cast<int32_t>(Random() % 11)),
             std::nullopt};
    if (Random() % 6 != 0) Row.S = Texts[Random() % 8];
    // k: distinct and without NULLs, in an order of its own.
    Row.K = static_cast<int32_t>((Id * 7919) % 100003);
    return Row;
  }

  static void SetRow(TORVCursorRow& Row, const TGeneratedRow& Values) {
    TORVRowValues& Items = *Row.GetValues();
    Items.GetItems(1)->SetAsInteger(Values.Id);
    Items.GetItems(2)->SetAsInteger(Values.K);
    auto SetInt = [&](int32_t Position, const std::optional<int32_t>& Value) {
      if (Value) {
        Items.GetItems(Position)->SetAsInteger(*Value);
      } else {
        Items.GetItems(Position)->SetNull(true);
      }
    };
    SetInt(3, Values.A);
    SetInt(4, Values.B);
    if (Values.S) {
      Items.GetItems(5)->SetAsString(Utf8ToString(*Values.S));
    } else {
      Items.GetItems(5)->SetNull(true);
    }
  }

  static std::string SqlValue(const std::optional<int32_t>& Value) {
    return Value ? std::to_string(*Value) : "NULL";
  }

  void InsertInto(TORVCursor& Cursor, const TGeneratedRow& Values) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    SetRow(*Row, Values);
    ASSERT_TRUE(Cursor.Insert(*Row));
    Oracle.Exec("INSERT INTO g VALUES (" + std::to_string(Values.Id) + ", " + std::to_string(Values.K) + ", " +
                SqlValue(Values.A) + ", " + SqlValue(Values.B) + ", " +
                (Values.S ? "'" + *Values.S + "'" : std::string("NULL")) + ")");
  }

  // Another session inserts rows, changes a and s of some and deletes
  // others; SQLite makes the same changes.
  void ChangeFromAnotherSession(std::mt19937& Random, int32_t& NextId) {
    TORVLocalSessionManager* Other = LoggedIn(u"Other");
    TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
    OtherDatabase->Open(ltShared);
    {
      std::unique_ptr<TORVCursor> Cursor(OtherDatabase->OpenQueryTable(u"", u"g", false));
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      std::vector<int32_t> Deleted;
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        const int32_t Id = Row->GetValues()->GetItems(1)->GetAsInteger();
        const uint32_t Choice = Random() % 10;
        if (Choice == 0) {
          const int32_t A = static_cast<int32_t>(Random() % 41) - 20;
          Row->GetValues()->GetItems(3)->SetAsInteger(A);
          Row->GetValues()->GetItems(5)->SetAsString(Utf8ToString(Texts[Random() % 8]));
          ASSERT_TRUE(Cursor->Update(*Row));
          Oracle.Exec("UPDATE g SET a = " + std::to_string(A) + ", s = '" +
                      StringToUtf8(Row->GetValues()->GetItems(5)->GetAsString()) + "' WHERE id = " +
                      std::to_string(Id));
        } else if (Choice == 1) {
          Deleted.push_back(Id);
        }
      }
      // Deleting while walking would move the walk; the rows go by key.
      for (int32_t Id : Deleted) {
        for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
          Cursor->GetCurrentRow(*Row, false);
          if (Row->GetValues()->GetItems(1)->GetAsInteger() != Id) continue;
          ASSERT_TRUE(Cursor->Delete(*Row));
          Oracle.Exec("DELETE FROM g WHERE id = " + std::to_string(Id));
          break;
        }
      }
      for (int I = 0; I < 40; ++I) InsertInto(*Cursor, RandomRow(Random, NextId++));
    }
    OtherDatabase->Close(false);
    FreeSession(Other);
  }

  // A prepared statement over Sql: compiled once, its query manager
  // prepared once.
  test::TCompiledQuery& PrepareQuery(const std::string& Sql) {
    auto Compiled = std::make_unique<test::TCompiledQuery>();
    std::unique_ptr<TORVLocalStatementManager> Prepared(
        TORVLocalStatementManager::Create(Session->GetExecution(), *Database));
    Prepared->Prepare(Utf8ToString(Sql));
    Compiled->Prepared = Prepared.release();
    Queries.push_back(std::move(Compiled));
    return *Queries.back();
  }

  // Executes the prepared query with Params bound to its "?" in order, as
  // a client executes it: a new result cursor each time, freed by the
  // client after reading. Its rows, columns joined by ",".
  TORVSQLiteRows RunQuery(test::TCompiledQuery& Query, const std::vector<TORVSQLiteParam>& Params) {
    TORVParamValues& Values = *Query.Prepared->GetParamValues();
    EXPECT_EQ(static_cast<size_t>(Values.GetCount()), Params.size());
    for (int32_t I = 0; I < Values.GetCount() && static_cast<size_t>(I) < Params.size(); ++I) {
      TORVValue& Param = *Values.GetItems(I);
      const TORVSQLiteParam& Given = Params[static_cast<size_t>(I)];
      if (!Given) {
        Param.SetNull(true);
      } else if (const auto* Number = std::get_if<int64_t>(&*Given)) {
        Param.SetAsInteger(static_cast<int32_t>(*Number));
      } else {
        Param.SetAsString(Utf8ToString(std::get<std::string>(*Given)));
      }
    }
    std::unique_ptr<TORVCursor> Cursor(Query.Prepared->Execute());
    TORVSQLiteRows Result;
    if (Cursor == nullptr) {
      ADD_FAILURE() << "no result cursor";
      return Result;
    }
    for (const std::string& Line : Rows(*Cursor)) Result.push_back({Line});
    return Result;
  }

  // Runs Query through the engine and SQLite; a mismatch names the seed,
  // the query, its parameters and the first differing row.
  bool Matches(uint32_t Seed, test::TCompiledQuery& Prepared, const TQuery& Query, const char* When) {
    const TORVSQLiteRows Ours = RunQuery(Prepared, Query.Params);
    TORVSQLiteRows Theirs;
    for (const std::vector<std::string>& Row : Oracle.Query(Query.Sql, Query.Params)) {
      std::string Line;
      for (size_t Column = 0; Column < Row.size(); ++Column) Line += (Column > 0 ? "," : "") + Row[Column];
      Theirs.push_back({Line});
    }
    const std::string Difference = TORVSQLiteOracle::FirstDifference(Theirs, Ours, Query.Ordered);
    if (Difference.empty()) return true;
    std::string Params;
    for (const TORVSQLiteParam& Param : Query.Params)
      Params += (Params.empty() ? "" : ", ") +
                (!Param ? std::string("NULL")
                        : std::holds_alternative<int64_t>(*Param) ? std::to_string(std::get<int64_t>(*Param))
                                                                  : std::get<std::string>(*Param));
    ADD_FAILURE() << "seed " << Seed << " " << When << ": " << Query.Sql << " [" << Params << "]: " << Difference;
    return false;
  }

  // How many seeds follow the first: ORV_TEST_SEED_COUNT, else 1.
  static uint32_t SeedCount() {
    const char* CountText = std::getenv("ORV_TEST_SEED_COUNT");
    return CountText != nullptr ? static_cast<uint32_t>(std::strtoul(CountText, nullptr, 10)) : 1;
  }

  // g emptied in both engines and given Count random rows, ids from 1.
  void Refill(std::mt19937& Random, int32_t Count) {
    Oracle.Exec("DELETE FROM g");
    std::unique_ptr<TORVCursor> Writer(Database->OpenQueryTable(u"", u"g", false));
    std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
    for (Writer->First(); !Writer->GetEOF(); Writer->First()) {
      Writer->GetCurrentRow(*Row, false);
      ASSERT_TRUE(Writer->Delete(*Row));
    }
    for (int32_t Id = 1; Id <= Count; ++Id) InsertInto(*Writer, RandomRow(Random, Id));
  }

  // h(id, r indexed, c, t): a small second table for joins and
  // sub-queries, filled once per seed in both engines.
  void DefineJoinTable(std::mt19937& Random) {
    test::StoreTables(*Database, {u"h"}, [](TORVBaseTable& Table) {
      // t and g hold the first lock slots.
      Table.SetLockSlot(3);
      for (const char16_t* Name : {u"id", u"r", u"c"}) AddTestColumn(Table.GetColumns(), Name, dtInteger);
      AddTestColumn(Table.GetColumns(), u"t", dtCharacter, stVarChar, 8);
      test::AddTestIndex(&Table, u"pk", itPrimaryKey, {u"id"});
      test::AddTestIndex(&Table, u"ix_r", itIndex, {u"r"});
    });
    Oracle.Exec("CREATE TABLE h (id INTEGER PRIMARY KEY, r INTEGER, c INTEGER, t TEXT)");
    std::unique_ptr<TORVCursor> Writer(Database->OpenQueryTable(u"", u"h", false));
    auto Maybe = [&](int32_t Value) { return Random() % 7 == 0 ? std::nullopt : std::optional<int32_t>(Value); };
    for (int32_t Id = 1; Id <= 25; ++Id) {
      const std::optional<int32_t> R = Maybe(static_cast<int32_t>(Random() % 11));
      const std::optional<int32_t> C = Maybe(static_cast<int32_t>(Random() % 41) - 20);
      const std::optional<std::string> T =
          Random() % 7 == 0 ? std::nullopt : std::optional<std::string>(Texts[Random() % 8]);
      std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
      Writer->InitializeRow(*Row);
      TORVRowValues& Items = *Row->GetValues();
      Items.GetItems(1)->SetAsInteger(Id);
      for (const auto& [Position, Value] : {std::pair{2, R}, std::pair{3, C}}) {
        if (Value)
          Items.GetItems(Position)->SetAsInteger(*Value);
        else
          Items.GetItems(Position)->SetNull(true);
      }
      if (T)
        Items.GetItems(4)->SetAsString(Utf8ToString(*T));
      else
        Items.GetItems(4)->SetNull(true);
      ASSERT_TRUE(Writer->Insert(*Row));
      Oracle.Exec("INSERT INTO h VALUES (" + std::to_string(Id) + ", " + SqlValue(R) + ", " + SqlValue(C) + ", " +
                  (T ? "'" + *T + "'" : std::string("NULL")) + ")");
    }
  }

  // Runs a relational query through the engine and SQLite; a mismatch
  // names the seed and the query and prints both answers whole.
  bool MatchesRelational(uint32_t Seed, test::TCompiledQuery& Prepared, const TRelationalQuery& Query,
                         const char* When) {
    TORVSQLiteRows Ours;
    TORVSQLiteRows Lines;
    try {
      Lines = RunQuery(Prepared, {});
    } catch (const std::exception& E) {
      ADD_FAILURE() << "seed " << Seed << " " << When << ": " << Query.Sql << ": " << E.what();
      return false;
    }
    for (const std::vector<std::string>& Line : Lines) {
      std::vector<std::string>& Columns = Ours.emplace_back();
      // Texts hold no commas, so the joined columns split back.
      size_t Start = 0;
      for (size_t Comma = Line[0].find(','); Comma != std::string::npos; Comma = Line[0].find(',', Start)) {
        Columns.push_back(Line[0].substr(Start, Comma - Start));
        Start = Comma + 1;
      }
      Columns.push_back(Line[0].substr(Start));
    }
    TORVSQLiteRows Theirs = Oracle.Query(Query.Sql);
    const std::string Difference =
        Query.KeyColumns > 0
            ? TORVSQLiteOracle::FirstDifference(TORVSQLiteOracle::SortedWithinEqualKeys(Theirs, Query.KeyColumns),
                                                TORVSQLiteOracle::SortedWithinEqualKeys(Ours, Query.KeyColumns), true)
            : TORVSQLiteOracle::FirstDifference(Theirs, Ours, false);
    if (Difference.empty()) return true;
    ADD_FAILURE() << "seed " << Seed << " " << When << ": " << Query.Sql << ": " << Difference << "\nSQLite:\n"
                  << TORVSQLiteOracle::RowsText(Theirs) << "engine:\n"
                  << TORVSQLiteOracle::RowsText(Ours);
    return false;
  }

  TORVSQLiteOracle Oracle;
  // The session's side of execution that the prepared statements run on.
};

// ORV_TEST_SEED picks the first seed, ORV_TEST_SEED_COUNT how many follow.
TEST_F(QueryDifferential, SingleTableQueriesAnswerAsSQLiteDoes) {
  const uint32_t First = test::TestSeed(56122);
  const uint32_t Seeds = SeedCount();
  DefineTable();
  for (uint32_t Seed = First; Seed < First + Seeds; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    Refill(Random, 300);
    int32_t NextId = 301;
    TQueryGenerator Generator(Random);
    std::vector<TQuery> Generated;
    std::vector<test::TCompiledQuery*> Runs;
    bool Same = true;
    for (int I = 0; I < 200 && Same; ++I) {
      Generated.push_back(Generator.Next());
      Runs.push_back(&PrepareQuery(Generated.back().Sql));
      Same = Matches(Seed, *Runs.back(), Generated.back(), "first run");
    }
    if (!Same) continue;
    ChangeFromAnotherSession(Random, NextId);
    // Each query runs again for the cursor it made, with new parameter
    // values.
    for (size_t I = 0; I < Runs.size() && Same; ++I) {
      for (TORVSQLiteParam& Param : Generated[I].Params) Param = Generator.IntValue();
      Same = Matches(Seed, *Runs[I], Generated[I], "after another session's changes");
    }
  }
}

// Static results against SQLite: the same generated data, queries whose
// result is a table of their own; single-table queries also with the live
// result refused, which must answer as the live one.
TEST_F(QueryDifferential, StaticResultsAnswerAsSQLiteDoes) {
  const uint32_t First = test::TestSeed(57123);
  const uint32_t Seeds = SeedCount();
  DefineTable();
  for (uint32_t Seed = First; Seed < First + Seeds; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    Refill(Random, 120);
    int32_t NextId = 121;
    TStaticQueryGenerator Generator(Random);
    TQueryGenerator Plain(Random);
    std::vector<TQuery> Generated;
    std::vector<test::TCompiledQuery*> Runs;
    bool Same = true;
    for (int I = 0; I < 120 && Same; ++I) {
      Generated.push_back(I % 4 == 3 ? Plain.Next() : Generator.Next());
      Runs.push_back(&PrepareQuery(Generated.back().Sql));
      Runs.back()->Prepared->SetWantLiveResult(false);
      Same = Matches(Seed, *Runs.back(), Generated.back(), "first run");
    }
    if (!Same) continue;
    ChangeFromAnotherSession(Random, NextId);
    for (size_t I = 0; I < Runs.size() && Same; ++I) {
      for (TORVSQLiteParam& Param : Generated[I].Params) Param = Plain.IntValue();
      Same = Matches(Seed, *Runs[I], Generated[I], "after another session's changes");
    }
  }
}

// Joins, groups, orders with ties, set operators and sub-queries against
// SQLite, on the same data before and after another
// session's changes; the static result also built where a live one would
// do.
TEST_F(QueryDifferential, RelationalQueriesAnswerAsSQLiteDoes) {
  const uint32_t First = test::TestSeed(57124);
  const uint32_t Seeds = SeedCount();
  DefineTable();
  Evaluator->SetRunsSubQueries(true);
  std::mt19937 TableRandom(First);
  DefineJoinTable(TableRandom);
  for (uint32_t Seed = First; Seed < First + Seeds; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    Refill(Random, 100);
    int32_t NextId = 101;
    TRelationalQueryGenerator Generator(Random);
    std::vector<TRelationalQuery> Generated;
    std::vector<test::TCompiledQuery*> Runs;
    bool Same = true;
    for (int I = 0; I < 80 && Same; ++I) {
      Generated.push_back(Generator.Next());
      try {
        Runs.push_back(&PrepareQuery(Generated.back().Sql));
      } catch (const std::exception& E) {
        ADD_FAILURE() << "seed " << Seed << ": " << Generated.back().Sql << ": " << E.what();
        break;
      }
      if (Random() % 2 == 0) Runs.back()->Prepared->SetWantLiveResult(false);
      Same = MatchesRelational(Seed, *Runs.back(), Generated.back(), "first run");
    }
    if (!Same) continue;
    ChangeFromAnotherSession(Random, NextId);
    for (size_t I = 0; I < Runs.size() && Same; ++I)
      Same = MatchesRelational(Seed, *Runs[I], Generated[I], "after another session's changes");
  }
}

TEST_F(QueryDifferential, JoinAggregateAndDistinctShapesAnswerAsSQLiteDoes) {
  const uint32_t First = test::TestSeed(73094);
  const uint32_t Seeds = SeedCount();
  DefineTable();
  std::mt19937 TableRandom(First);
  DefineJoinTable(TableRandom);
  for (uint32_t Seed = First; Seed < First + Seeds; ++Seed) {
    SCOPED_TRACE("seed " + std::to_string(Seed));
    std::mt19937 Random(Seed);
    Refill(Random, 30);
    TShapeQueryGenerator Generator(Random);
    bool Same = true;
    for (int I = 0; I < 40 && Same; ++I) {
      const TRelationalQuery Query = Generator.Next();
      test::TCompiledQuery* Run = nullptr;
      try {
        Run = &PrepareQuery(Query.Sql);
      } catch (const std::exception& E) {
        ADD_FAILURE() << "seed " << Seed << ": " << Query.Sql << ": " << E.what();
        break;
      }
      if (Random() % 2 == 0) Run->Prepared->SetWantLiveResult(false);
      Same = MatchesRelational(Seed, *Run, Query, "first run");
    }
  }
}

}  // namespace
}  // namespace orv
