// Generated SQL held against SQLite as a differential oracle, run through
// the core database manager only, so that the same runs go through a
// local session or a remote one. Four query runs (single-table SELECTs
// with parameters, static results, relational queries, shapes) over
// g(id, k, a, b, s) and h(id, r, c, t), each before and after another
// session changes g, and one run of INSERT, UPDATE and DELETE over t(a, b,
// s) and w(x, y) compared by affected-row count and the tables' contents.
// The session's kind supplies the tables and the other session
// (TSQLDiffTarget). Header-only, like the oracle, so that only the
// programs that use it link SQLite. A failure names the seed, the
// statement and the first differing row.
//
// The query generators keep to the meaning both engines share: lower-case
// texts (collations differ in case), small integers (no overflow), no
// division, no LIKE, no text-to-number conversion, and ORDER BY only on
// columns without NULLs and with distinct values (NULL placement and ties
// differ) unless the query says which leading columns may tie. One
// difference of counting in the data changes is specified: a NULL
// assigned over a NULL leaves the row value unmodified, so a row whose
// every SET pair does that is not written and not counted, where SQLite
// counts every row it matched; SQLite's side of the count is asked for
// around it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvdbmgr.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "tests/support/orvoptionalvalue.h"
#include "tests/support/orvsqliteoracle.h"

namespace orv::test {


// A row of g: id, k, a, b, s; nullopt is NULL.
struct TGeneratedRow {
  int32_t Id;
  int32_t K;
  std::optional<int32_t> A;
  std::optional<int32_t> B;
  std::optional<std::string> S;
};

inline const char* const GeneratedTexts[] = {"ab", "abc", "b", "ba", "c", "cd", "d", "dd"};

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
  std::string Text() { return std::string("'") + GeneratedTexts[Pick(8)] + "'"; }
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

// One generated statement, with what SQLite needs to count it as the
// engine does.
struct TGeneratedChange {
  std::string Sql;
  // For an UPDATE: the rows it writes, as a query for SQLite to run first.
  std::string CountQuery;
};

// Statements over t (a primary key, b indexed, s VARCHAR(10)) and w (x, y,
// no index). Keys stay unique by construction: new rows take keys below
// 10000 never used before, and a key update adds 10000. Texts are short
// lower-case words without commas, numbers stay small, and a SET expression
// reads only its own column and columns the statement does not assign.
class TChangeGenerator {
 public:
  explicit TChangeGenerator(uint32_t Seed) : FRandom(Seed) {}

  TGeneratedChange Next() {
    switch (Pick(0, 10)) {
      case 0:
      case 1:
        return {InsertIntoT(), ""};
      case 2:
        return {InsertIntoW(), ""};
      case 3:
        return {"INSERT INTO w (x, y) SELECT b, a FROM t WHERE " + ConditionOnT(), ""};
      case 4:
      case 5: {
        const std::string Where = ConditionOnT();
        const std::string B = ValueForB();
        if (Pick(0, 1) == 0)
          return {"UPDATE t SET b = " + B + " WHERE " + Where, UnwrittenAround("t", Where, {{"b", B}})};
        const std::string S = ValueForS();
        return {"UPDATE t SET b = " + B + ", s = " + S + " WHERE " + Where,
                UnwrittenAround("t", Where, {{"b", B}, {"s", S}})};
      }
      case 6: {
        const std::string Where = ConditionOnT();
        const std::string S = ValueForS();
        return {"UPDATE t SET s = " + S + " WHERE " + Where, UnwrittenAround("t", Where, {{"s", S}})};
      }
      case 7: {
        const std::string Where = ConditionOnT();
        return {"UPDATE t SET a = a + 10000 WHERE " + Where, UnwrittenAround("t", Where, {{"a", "a + 10000"}})};
      }
      case 8: {
        const std::string Where = ConditionOnW();
        const std::string Y = Pick(0, 3) == 0 ? "NULL" : Pick(0, 1) == 0 ? "y - x" : "x + " + Number(-3, 3);
        return {"UPDATE w SET y = " + Y + " WHERE " + Where, UnwrittenAround("w", Where, {{"y", Y}})};
      }
      case 9:
        return {"DELETE FROM t WHERE " + ConditionOnT(), ""};
      default:
        return {Pick(0, 4) == 0 ? std::string("DELETE FROM w") : "DELETE FROM w WHERE " + ConditionOnW(), ""};
    }
  }

 private:
  int32_t Pick(int32_t Low, int32_t High) { return std::uniform_int_distribution<int32_t>(Low, High)(FRandom); }
  std::string Number(int32_t Low, int32_t High) { return std::to_string(Pick(Low, High)); }
  std::string NumberOrNull() { return Pick(0, 4) == 0 ? "NULL" : Number(-20, 20); }
  std::string Word() {
    static const char* const Words[] = {"ash", "birch", "cedar", "elm", "fir"};
    return std::string("'") + Words[Pick(0, 4)] + "'";
  }
  std::string WordOrNull() { return Pick(0, 3) == 0 ? "NULL" : Word(); }

  std::string InsertIntoT() {
    std::string Sql = "INSERT INTO t (a, b, s) VALUES ";
    for (int32_t Row = 0, Count = Pick(1, 4); Row < Count; ++Row)
      Sql += (Row > 0 ? ", (" : "(") + std::to_string(FNextKey++) + ", " + NumberOrNull() + ", " + WordOrNull() + ")";
    return Sql;
  }
  std::string InsertIntoW() {
    std::string Sql = "INSERT INTO w (x, y) VALUES ";
    for (int32_t Row = 0, Count = Pick(1, 3); Row < Count; ++Row)
      Sql += (Row > 0 ? ", (" : "(") + NumberOrNull() + ", " + NumberOrNull() + ")";
    return Sql;
  }

  std::string ConditionOnT() {
    const std::string First = TermOnT();
    switch (Pick(0, 3)) {
      case 0:
        return First + " AND " + TermOnT();
      case 1:
        return First + " OR " + TermOnT();
      case 2:
        return "NOT (" + First + ")";
      default:
        return First;
    }
  }
  std::string TermOnT() {
    const int32_t Low = Pick(0, FNextKey);
    switch (Pick(0, 8)) {
      case 0:
        return "a BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + Pick(0, 6));
      case 1:
        return "b < " + Number(-10, 10);
      case 2:
        return "b IS NULL";
      case 3:
        return "b IS NOT NULL";
      case 4:
        return "s = " + Word();
      case 5:
        return "s IS NULL";
      case 6:
        return "a + b > " + Number(-5, 30);
      case 7:
        return "b IN (" + Number(-5, 5) + ", " + Number(-5, 5) + ")";
      default:
        return "a > 10000";
    }
  }
  std::string ConditionOnW() {
    switch (Pick(0, 4)) {
      case 0:
        return "x < " + Number(-10, 10);
      case 1:
        return "y IS NULL";
      case 2:
        return "x = y";
      case 3:
        return "x > " + Number(-10, 10) + " OR y IS NULL";
      default:
        return "x IS NOT NULL AND y > " + Number(-10, 10);
    }
  }
  std::string ValueForB() {
    switch (Pick(0, 4)) {
      case 0:
        return "NULL";
      case 1:
        return Number(-20, 20);
      case 2:
        return "b + " + Number(-3, 3);
      case 3:
        return "-b";
      default:
        return "a - " + Number(0, 10);
    }
  }
  std::string ValueForS() {
    switch (Pick(0, 3)) {
      case 0:
        return "NULL";
      case 1:
        return "s";
      default:
        return Word();
    }
  }

  // The rows Where matches that the engine writes: all but those where
  // every SET pair assigns a NULL over a NULL.
  static std::string UnwrittenAround(const std::string& Table, const std::string& Where,
                                     const std::vector<std::pair<std::string, std::string>>& Pairs) {
    std::string Unwritten;
    for (const auto& [Column, Value] : Pairs)
      Unwritten += (Unwritten.empty() ? "" : " AND ") + Column + " IS NULL AND (" + Value + ") IS NULL";
    return "SELECT COUNT(*) FROM " + Table + " WHERE (" + Where + ") AND NOT (" + Unwritten + ")";
  }

  std::mt19937 FRandom;
  int32_t FNextKey = 1;
};

// Statements over t in bulk, for the key upkeep of many rows at once:
// loads of hundreds of rows, then UPDATEs and DELETEs of wide ranges that
// move keys of the primary key (a) and of the index on b, and empty whole
// leaves of either. Keys stay unique as TChangeGenerator keeps them, and
// no SET writes a NULL over a NULL (b and s are never NULL), so SQLite
// counts the rows as the engine does.
class TBulkChangeGenerator {
 public:
  explicit TBulkChangeGenerator(uint32_t Seed) : FRandom(Seed) {}

  TGeneratedChange Next() {
    // Enough rows first for several leaves in each index.
    if (FLoads < 12) return {Load(), ""};
    switch (Pick(0, 8)) {
      case 0:
        return {Load(), ""};
      case 1:
        return {"UPDATE t SET b = b + " + Number(1, 40) + " WHERE " + RangeOfA(), ""};
      case 2:
        return {"UPDATE t SET a = a + 10000 WHERE " + RangeOfB(), ""};
      case 3:
        return {"UPDATE t SET a = a + 10000, b = " + Number(0, 80) + " WHERE " + RangeOfA(), ""};
      case 4:
      case 5:
        return {"DELETE FROM t WHERE " + RangeOfA(), ""};
      case 6:
        return {"DELETE FROM t WHERE " + RangeOfB(), ""};
      case 7:
        return {"UPDATE t SET s = " + Word() + " WHERE " + RangeOfB(), ""};
      default:
        return {"DELETE FROM t WHERE a > 10000 AND b < " + Number(0, 60), ""};
    }
  }

 private:
  int32_t Pick(int32_t Low, int32_t High) { return std::uniform_int_distribution<int32_t>(Low, High)(FRandom); }
  std::string Number(int32_t Low, int32_t High) { return std::to_string(Pick(Low, High)); }
  std::string Word() {
    static const char* const Words[] = {"ash", "birch", "cedar", "elm", "fir"};
    return std::string("'") + Words[Pick(0, 4)] + "'";
  }
  std::string Load() {
    ++FLoads;
    std::string Sql = "INSERT INTO t (a, b, s) VALUES ";
    for (int32_t Row = 0, Count = Pick(150, 250); Row < Count; ++Row)
      Sql += (Row > 0 ? ", (" : "(") + std::to_string(FNextKey++) + ", " + Number(0, 60) + ", " + Word() + ")";
    return Sql;
  }
  // A run of keys that were given, moved once by a key update or not.
  std::string RangeOfA() {
    const int32_t Low = Pick(0, FNextKey) + (Pick(0, 3) == 0 ? 10000 : 0);
    return "a BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + Pick(1, 900));
  }
  std::string RangeOfB() {
    const int32_t Low = Pick(0, 90);
    return "b BETWEEN " + std::to_string(Low) + " AND " + std::to_string(Low + Pick(0, 12));
  }

  std::mt19937 FRandom;
  int32_t FNextKey = 1;
  int32_t FLoads = 0;
};

// What a differential run needs of the session it goes through.
class TSQLDiffTarget {
 public:
  virtual ~TSQLDiffTarget() = default;
  // The open database that the statements run on.
  virtual TORVDatabaseManager& Database() = 0;
  // Makes the empty table Name ("g" or "h") in Database with the columns
  // and indexes that DiffTableSql gives.
  virtual void DefineTable(const std::string& Name) = 0;
  // Runs Body on Database as another session of the same user opens it.
  virtual void InOtherSession(const std::function<void(TORVDatabaseManager&)>& Body) = 0;
  // Called on each cursor the run opens, before it moves.
  virtual void Opened(TORVCursor& /*Cursor*/) {}
};

// g: a primary key, one-column indexes ascending and descending and a
// two-column index of mixed directions; h: a primary key and r indexed.
// t and w are the data changes' tables. As SQL, for the sessions that
// make their tables by SQL.
inline std::vector<std::u16string> DiffTableSql(const std::string& Name) {
  if (Name == "g")
    return {u"CREATE TABLE g (id INTEGER NOT NULL, k INTEGER, a INTEGER, b INTEGER, s VARCHAR(8), "
            u"CONSTRAINT pk PRIMARY KEY (id))",
            u"CREATE INDEX ix_k ON g (k)", u"CREATE INDEX ix_a ON g (a)", u"CREATE INDEX ix_b_s ON g (b, s DESC)",
            u"CREATE INDEX ix_s ON g (s DESC)"};
  if (Name == "h")
    return {u"CREATE TABLE h (id INTEGER NOT NULL, r INTEGER, c INTEGER, t VARCHAR(8), "
            u"CONSTRAINT pk PRIMARY KEY (id))",
            u"CREATE INDEX ix_r ON h (r)"};
  if (Name == "t")
    return {u"CREATE TABLE t (a INTEGER NOT NULL, b INTEGER, s VARCHAR(10), CONSTRAINT PK PRIMARY KEY (a))",
            u"CREATE INDEX ByB ON t (b)"};
  return {u"CREATE TABLE w (x INTEGER, y INTEGER)"};
}

class TSQLDifferential {
 public:
  explicit TSQLDifferential(TSQLDiffTarget& Target) : FTarget(Target) {}
  ~TSQLDifferential() { FreeStatements(); }
  TSQLDifferential(const TSQLDifferential&) = delete;
  TSQLDifferential& operator=(const TSQLDifferential&) = delete;

  // How many seeds follow the first: ORV_TEST_SEED_COUNT, else 1.
  static uint32_t SeedCount() {
    const char* CountText = std::getenv("ORV_TEST_SEED_COUNT");
    return CountText != nullptr ? static_cast<uint32_t>(std::strtoul(CountText, nullptr, 10)) : 1;
  }

  // Single-table SELECTs with parameters; each runs again for the cursor
  // it made, with new parameter values, after another session's changes.
  void SingleTableQueries(uint32_t First, uint32_t Seeds) {
    DefineTable("g");
    for (uint32_t Seed = First; Seed < First + Seeds; ++Seed) {
      SCOPED_TRACE("seed " + std::to_string(Seed));
      std::mt19937 Random(Seed);
      Refill(Random, 300);
      TQueryGenerator Generator(Random);
      RunTwice(Seed, Random, 301, 200, false, [&](int) { return Generator.Next(); },
               [&] { return Generator.IntValue(); });
    }
  }

  // Queries whose result is a table of their own; single-table queries
  // also with the live result refused, which must answer as the live one.
  void StaticResults(uint32_t First, uint32_t Seeds) {
    DefineTable("g");
    for (uint32_t Seed = First; Seed < First + Seeds; ++Seed) {
      SCOPED_TRACE("seed " + std::to_string(Seed));
      std::mt19937 Random(Seed);
      Refill(Random, 120);
      TStaticQueryGenerator Generator(Random);
      TQueryGenerator Plain(Random);
      RunTwice(Seed, Random, 121, 120, true, [&](int I) { return I % 4 == 3 ? Plain.Next() : Generator.Next(); },
               [&] { return Plain.IntValue(); });
    }
  }

  // Joins, groups, orders with ties, set operators and sub-queries, the
  // static result also built where a live one would do.
  void RelationalQueries(uint32_t First, uint32_t Seeds) {
    DefineTable("g");
    std::mt19937 TableRandom(First);
    DefineJoinTable(TableRandom);
    for (uint32_t Seed = First; Seed < First + Seeds; ++Seed) {
      SCOPED_TRACE("seed " + std::to_string(Seed));
      std::mt19937 Random(Seed);
      Refill(Random, 100);
      int32_t NextId = 101;
      TRelationalQueryGenerator Generator(Random);
      std::vector<TRelationalQuery> Generated;
      std::vector<TORVStatementManager*> Runs;
      bool Same = true;
      for (int I = 0; I < 80 && Same; ++I) {
        Generated.push_back(Generator.Next());
        try {
          Runs.push_back(Prepare(Generated.back().Sql));
        } catch (const std::exception& E) {
          ADD_FAILURE() << "seed " << Seed << ": " << Generated.back().Sql << ": " << E.what();
          Same = false;
          break;
        }
        if (Random() % 2 == 0) Runs.back()->SetWantLiveResult(false);
        Same = MatchesRelational(Seed, *Runs.back(), Generated.back(), "first run");
      }
      if (Same) {
        ChangeFromAnotherSession(Random, NextId);
        for (size_t I = 0; I < Runs.size() && Same; ++I)
          Same = MatchesRelational(Seed, *Runs[I], Generated[I], "after another session's changes");
      }
      FreeStatements();
    }
  }

  // Shapes where both dialects agree and that once went wrong here.
  void Shapes(uint32_t First, uint32_t Seeds) {
    DefineTable("g");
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
        TORVStatementManager* Run = nullptr;
        try {
          Run = Prepare(Query.Sql);
        } catch (const std::exception& E) {
          ADD_FAILURE() << "seed " << Seed << ": " << Query.Sql << ": " << E.what();
          break;
        }
        if (Random() % 2 == 0) Run->SetWantLiveResult(false);
        Same = MatchesRelational(Seed, *Run, Query, "first run");
      }
      FreeStatements();
    }
  }

  // Generated data changes on t and w (which the target made, shaped as
  // DiffTableSql gives them), Statements per seed.
  void DataChanges(const std::vector<uint32_t>& Seeds, int32_t Statements = 80) {
    RunChanges<TChangeGenerator>(Seeds, Statements, {});
  }

  // TBulkChangeGenerator's statements, held against SQLite as DataChanges
  // holds its own; after each, t is also read through a range of each
  // index, so that a key left behind, lost or pointing at the wrong row
  // shows even where no later statement reaches it.
  void BulkDataChanges(const std::vector<uint32_t>& Seeds, int32_t Statements = 40) {
    RunChanges<TBulkChangeGenerator>(
        Seeds, Statements,
        {"SELECT a, b, s FROM t WHERE a BETWEEN 0 AND 1000000", "SELECT a, b, s FROM t WHERE b BETWEEN 0 AND 1000"});
  }

 private:
  // Statements of TGenerator run by both engines and compared by count
  // and by t's and w's rows, and by the rows of each of IndexReads.
  template <typename TGenerator>
  void RunChanges(const std::vector<uint32_t>& Seeds, int32_t Statements, const std::vector<std::string>& IndexReads) {
    for (const uint32_t Seed : Seeds) {
      SCOPED_TRACE("seed " + std::to_string(Seed) + " (ORV_TEST_SEED repeats it)");
      for (const char* Table : {"t", "w"}) RunChange(std::string("DELETE FROM ") + Table);
      TORVSQLiteOracle Changes;
      Changes.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, s TEXT)");
      Changes.Exec("CREATE TABLE w (x INTEGER, y INTEGER)");
      TGenerator Generator(Seed);
      for (int32_t Round = 0; Round < Statements; ++Round) {
        const TGeneratedChange Generated = Generator.Next();
        const std::string Where = "seed " + std::to_string(Seed) + " statement " + std::to_string(Round) + ": " +
                                  Generated.Sql;
        const int32_t Expected =
            Generated.CountQuery.empty() ? -1 : std::stoi(Changes.Query(Generated.CountQuery).at(0).at(0));
        Changes.Exec(Generated.Sql);
        const int32_t Counted = Expected >= 0 ? Expected : std::stoi(Changes.SelectValue("changes()"));
        const int32_t Affected = RunChange(Generated.Sql);
        ASSERT_EQ(Affected, Counted) << Where;
        std::string Difference = TORVSQLiteOracle::FirstDifference(Changes.Query("SELECT a, b, s FROM t"),
                                                                    TableRows(u"t"), false);
        ASSERT_EQ(Difference, "") << Where << ": t";
        Difference = TORVSQLiteOracle::FirstDifference(Changes.Query("SELECT x, y FROM w"), TableRows(u"w"), false);
        ASSERT_EQ(Difference, "") << Where << ": w";
        for (const std::string& Read : IndexReads) {
          Difference = TORVSQLiteOracle::FirstDifference(Changes.Query(Read), RunQuery(*Prepare(Read), {}), false);
          FreeStatements();
          ASSERT_EQ(Difference, "") << Where << ": " << Read;
        }
      }
    }
  }

 public:
  // The cursor's rows from the first to the end, each as its visible
  // columns' texts, NULL as "NULL"; a row count that disagrees with the
  // rows read is a failure.
  static TORVSQLiteRows CursorRows(TORVCursor& Cursor) {
    TORVSQLiteRows Result;
    TORVCursorColumns& Columns = *Cursor.GetCursorColumns();
    const int32_t Count = Cursor.GetRowCount();
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.First();
    // Bounded, so that a cursor that never reaches its end fails.
    for (int32_t Read = 0; !Cursor.GetEOF(); Cursor.Next()) {
      if (++Read > Count + 1000) {
        ADD_FAILURE() << "more than " << Read << " rows where the cursor counts " << Count;
        break;
      }
      Cursor.GetCurrentRow(*Row, false);
      std::vector<std::string>& Line = Result.emplace_back();
      for (int32_t Index = 0; Index < Columns.GetCount(); ++Index) {
        TORVColumn* Source = Columns.GetCursorColumn(Index)->GetSourceColumn();
        TORVValue& Value = *Row->GetValues()->GetItems(Source->GetPosition());
        Line.push_back(Value.GetNull() ? std::string("NULL") : StringToUtf8(Value.GetAsString()));
      }
    }
    EXPECT_EQ(static_cast<int32_t>(Result.size()), Count) << "rows read against the cursor's row count";
    return Result;
  }

  TORVSQLiteOracle Oracle;

 private:
  static int32_t Position(TORVCursor& Cursor, const char16_t* Name) {
    return Cursor.GetColumns()->FindByName(Name, true)->GetPosition();
  }

  // Count queries from Next(I), each prepared once and matched, then,
  // unless one differed, matched again with new parameter values from
  // NewParam after another session's changes (new rows from NextId).
  // Static: the live result refused.
  template <typename TNext, typename TNewParam>
  void RunTwice(uint32_t Seed, std::mt19937& Random, int32_t NextId, int Count, bool Static, TNext Next,
                TNewParam NewParam) {
    std::vector<TQuery> Generated;
    std::vector<TORVStatementManager*> Runs;
    bool Same = true;
    for (int I = 0; I < Count && Same; ++I) {
      Generated.push_back(Next(I));
      Runs.push_back(Prepare(Generated.back().Sql));
      if (Static) Runs.back()->SetWantLiveResult(false);
      Same = Matches(Seed, *Runs.back(), Generated.back(), "first run");
    }
    if (Same) {
      ChangeFromAnotherSession(Random, NextId);
      for (size_t I = 0; I < Runs.size() && Same; ++I) {
        for (TORVSQLiteParam& Param : Generated[I].Params) Param = NewParam();
        Same = Matches(Seed, *Runs[I], Generated[I], "after another session's changes");
      }
    }
    FreeStatements();
  }

  void DefineTable(const std::string& Name) {
    FTarget.DefineTable(Name);
    Oracle.Exec(Name == "g" ? "CREATE TABLE g (id INTEGER PRIMARY KEY, k INTEGER, a INTEGER, b INTEGER, s TEXT)"
                            : "CREATE TABLE h (id INTEGER PRIMARY KEY, r INTEGER, c INTEGER, t TEXT)");
  }

  std::unique_ptr<TORVCursor> OpenTable(TORVDatabaseManager& Into, const char16_t* Name) {
    std::unique_ptr<TORVCursor> Cursor(Into.OpenTable(u"", Name, false, false));
    FTarget.Opened(*Cursor);
    return Cursor;
  }

  TGeneratedRow RandomRow(std::mt19937& Random, int32_t Id) {
    auto Maybe = [&](int32_t Value) { return Random() % 6 == 0 ? std::nullopt : std::optional<int32_t>(Value); };
    TGeneratedRow Row{Id, 0, Maybe(static_cast<int32_t>(Random() % 41) - 20),
                      Maybe(static_cast<int32_t>(Random() % 11)), std::nullopt};
    if (Random() % 6 != 0) Row.S = GeneratedTexts[Random() % 8];
    // k: distinct and without NULLs, in an order of its own.
    Row.K = static_cast<int32_t>((Id * 7919) % 100003);
    return Row;
  }

  void InsertInto(TORVCursor& Cursor, const TGeneratedRow& Values) {
    std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
    Cursor.InitializeRow(*Row);
    TORVRowValues& Items = *Row->GetValues();
    Items.GetItems(Position(Cursor, u"id"))->SetAsInteger(Values.Id);
    Items.GetItems(Position(Cursor, u"k"))->SetAsInteger(Values.K);
    SetInt(*Items.GetItems(Position(Cursor, u"a")), Values.A);
    SetInt(*Items.GetItems(Position(Cursor, u"b")), Values.B);
    SetText(*Items.GetItems(Position(Cursor, u"s")), Values.S);
    ASSERT_TRUE(Cursor.Insert(*Row));
    Oracle.Exec("INSERT INTO g VALUES (" + std::to_string(Values.Id) + ", " + std::to_string(Values.K) + ", " +
                SqlValue(Values.A) + ", " + SqlValue(Values.B) + ", " + SqlText(Values.S) + ")");
  }

  // g emptied in both engines and given Count random rows, ids from 1.
  void Refill(std::mt19937& Random, int32_t Count) {
    Oracle.Exec("DELETE FROM g");
    std::unique_ptr<TORVCursor> Writer = OpenTable(FTarget.Database(), u"g");
    std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
    for (Writer->First(); !Writer->GetEOF(); Writer->First()) {
      Writer->GetCurrentRow(*Row, false);
      ASSERT_TRUE(Writer->Delete(*Row));
    }
    for (int32_t Id = 1; Id <= Count; ++Id) InsertInto(*Writer, RandomRow(Random, Id));
  }

  // Another session inserts rows, changes a and s of some and deletes
  // others; SQLite makes the same changes.
  void ChangeFromAnotherSession(std::mt19937& Random, int32_t& NextId) {
    FTarget.InOtherSession([&](TORVDatabaseManager& Other) {
      std::unique_ptr<TORVCursor> Cursor = OpenTable(Other, u"g");
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      const int32_t IdAt = Position(*Cursor, u"id");
      const int32_t AAt = Position(*Cursor, u"a");
      const int32_t SAt = Position(*Cursor, u"s");
      std::vector<int32_t> Deleted;
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        const int32_t Id = Row->GetValues()->GetItems(IdAt)->GetAsInteger();
        const uint32_t Choice = Random() % 10;
        if (Choice == 0) {
          const int32_t A = static_cast<int32_t>(Random() % 41) - 20;
          Row->GetValues()->GetItems(AAt)->SetAsInteger(A);
          Row->GetValues()->GetItems(SAt)->SetAsString(Utf8ToString(GeneratedTexts[Random() % 8]));
          ASSERT_TRUE(Cursor->Update(*Row));
          Oracle.Exec("UPDATE g SET a = " + std::to_string(A) + ", s = '" +
                      StringToUtf8(Row->GetValues()->GetItems(SAt)->GetAsString()) + "' WHERE id = " +
                      std::to_string(Id));
        } else if (Choice == 1) {
          Deleted.push_back(Id);
        }
      }
      // Deleting while walking would move the walk; the rows go by key.
      for (int32_t Id : Deleted) {
        for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
          Cursor->GetCurrentRow(*Row, false);
          if (Row->GetValues()->GetItems(IdAt)->GetAsInteger() != Id) continue;
          ASSERT_TRUE(Cursor->Delete(*Row));
          Oracle.Exec("DELETE FROM g WHERE id = " + std::to_string(Id));
          break;
        }
      }
      for (int I = 0; I < 40; ++I) InsertInto(*Cursor, RandomRow(Random, NextId++));
    });
  }

  // h(id, r indexed, c, t): a small second table for joins and
  // sub-queries, filled once in both engines.
  void DefineJoinTable(std::mt19937& Random) {
    DefineTable("h");
    std::unique_ptr<TORVCursor> Writer = OpenTable(FTarget.Database(), u"h");
    auto Maybe = [&](int32_t Value) { return Random() % 7 == 0 ? std::nullopt : std::optional<int32_t>(Value); };
    for (int32_t Id = 1; Id <= 25; ++Id) {
      const std::optional<int32_t> R = Maybe(static_cast<int32_t>(Random() % 11));
      const std::optional<int32_t> C = Maybe(static_cast<int32_t>(Random() % 41) - 20);
      const std::optional<std::string> T =
          Random() % 7 == 0 ? std::nullopt : std::optional<std::string>(GeneratedTexts[Random() % 8]);
      std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
      Writer->InitializeRow(*Row);
      TORVRowValues& Items = *Row->GetValues();
      Items.GetItems(Position(*Writer, u"id"))->SetAsInteger(Id);
      SetInt(*Items.GetItems(Position(*Writer, u"r")), R);
      SetInt(*Items.GetItems(Position(*Writer, u"c")), C);
      SetText(*Items.GetItems(Position(*Writer, u"t")), T);
      ASSERT_TRUE(Writer->Insert(*Row));
      Oracle.Exec("INSERT INTO h VALUES (" + std::to_string(Id) + ", " + SqlValue(R) + ", " + SqlValue(C) + ", " +
                  SqlText(T) + ")");
    }
  }

  // Sql prepared by the database as a client prepares it; freed by
  // FreeStatements.
  TORVStatementManager* Prepare(const std::string& Sql) {
    TORVStatementManager* Statement = FTarget.Database().PrepareStatement(Utf8ToString(Sql));
    FStatements.push_back(Statement);
    return Statement;
  }
  void FreeStatements() {
    for (TORVStatementManager*& Statement : FStatements) FTarget.Database().FreeStatementManager(Statement);
    FStatements.clear();
  }

  // Executes Statement with Params bound to its "?" in order, as a client
  // executes it: a new result cursor each time, freed after reading.
  TORVSQLiteRows RunQuery(TORVStatementManager& Statement, const std::vector<TORVSQLiteParam>& Params) {
    TORVParamValues& Values = *Statement.GetParamValues();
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
    std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
    if (Cursor == nullptr) {
      ADD_FAILURE() << "no result cursor";
      return {};
    }
    FTarget.Opened(*Cursor);
    return CursorRows(*Cursor);
  }

  // A mismatch names the seed, the query, its parameters and the first
  // differing row.
  bool Matches(uint32_t Seed, TORVStatementManager& Statement, const TQuery& Query, const char* When) {
    std::string Params;
    for (const TORVSQLiteParam& Param : Query.Params)
      Params += (Params.empty() ? "" : ", ") +
                (!Param ? std::string("NULL")
                        : std::holds_alternative<int64_t>(*Param) ? std::to_string(std::get<int64_t>(*Param))
                                                                  : std::get<std::string>(*Param));
    TORVSQLiteRows Ours;
    try {
      Ours = RunQuery(Statement, Query.Params);
    } catch (const std::exception& E) {
      ADD_FAILURE() << "seed " << Seed << " " << When << ": " << Query.Sql << " [" << Params << "]: " << E.what();
      return false;
    }
    const std::string Difference =
        TORVSQLiteOracle::FirstDifference(Oracle.Query(Query.Sql, Query.Params), Ours, Query.Ordered);
    if (Difference.empty()) return true;
    ADD_FAILURE() << "seed " << Seed << " " << When << ": " << Query.Sql << " [" << Params << "]: " << Difference;
    return false;
  }

  // A mismatch names the seed and the query and prints both answers whole.
  bool MatchesRelational(uint32_t Seed, TORVStatementManager& Statement, const TRelationalQuery& Query,
                         const char* When) {
    TORVSQLiteRows Ours;
    try {
      Ours = RunQuery(Statement, {});
    } catch (const std::exception& E) {
      ADD_FAILURE() << "seed " << Seed << " " << When << ": " << Query.Sql << ": " << E.what();
      return false;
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

  // Sql prepared, executed and freed as a client does; its affected-row
  // count, or -1 after an engine error, which fails the test with its
  // code and message.
  int32_t RunChange(const std::string& Sql) {
    TORVDatabaseManager& Into = FTarget.Database();
    TORVStatementManager* Statement = nullptr;
    try {
      Statement = Into.PrepareStatement(Utf8ToString(Sql));
      std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
      EXPECT_EQ(Cursor, nullptr) << "a data change gives no result cursor";
      const int32_t Affected = Statement->GetAffectedRowCount();
      Into.FreeStatementManager(Statement);
      return Affected;
    } catch (const EORVException& E) {
      if (Statement != nullptr) Into.FreeStatementManager(Statement);
      ADD_FAILURE() << Sql << ": error " << E.ErrorCode() << ": " << StringToUtf8(E.ErrorMsg());
      return -1;
    }
  }

  // Every row of Table.
  TORVSQLiteRows TableRows(const char16_t* Table) {
    std::unique_ptr<TORVCursor> Cursor = OpenTable(FTarget.Database(), Table);
    return CursorRows(*Cursor);
  }

  TSQLDiffTarget& FTarget;
  std::vector<TORVStatementManager*> FStatements;
};

}  // namespace orv::test
