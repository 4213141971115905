/*
 * Checks the SQL text helpers one by one: turning named parameters into "?", carrying old values
 * over to a newly parsed list, wrapping statements in a script, and reading an index or a table
 * name out of a statement. Most tests run a table of SQL text against the expected result and
 * print the statement on a mismatch, so the failing row can be found. Statements are only taken
 * apart as text here; none is run, and no dataset is handed to the ORDER BY helper.
 */
#include "server/orvsqltext.h"

#include <gtest/gtest.h>

#include <string>

#include "base/orvutf8.h"
#include "server/orvparams.h"

namespace orv {
namespace {

// Joins in list order and keeps repeats, so one string comparison checks number, order and
// spelling at once. An empty list gives "".
std::string Names(const TParams& Params) {
  std::string Result;
  for (int32_t I = 0; I < Params.GetCount(); ++I)
    Result += (I > 0 ? "|" : "") + StringToUtf8(Params.GetItems(I).GetName());
  return Result;
}

struct TParamCase {
  const char16_t* SQL;
  const char16_t* Text;
  const char* Names;
};

// Parameters become "?" wherever the engine would read them as such, and
// nowhere else: strings, quoted names and comments keep their colons.
TEST(QueryParams, NamedParametersBecomeMarkers) {
  // The list follows the markers by position, so :A used twice gives two entries. A quoted name
  // loses its quotes and may hold a blank. A colon followed by a blank or "=" stays text, and a
  // parameter after ";" still counts.
  const TParamCase Cases[] = {
      {u"select * from t where a = :A or b = :A", u"select * from t where a = ? or b = ?", "A|A"},
      {u"select ':A', \"x:y\" from t where c = :B", u"select ':A', \"x:y\" from t where c = ?", "B"},
      {u"select 1 -- :A\nfrom t /* :B */ where d = :C", u"select 1 -- :A\nfrom t /* :B */ where d = ?", "C"},
      {u"update t set n = :\"my b\" where k = :k_2", u"update t set n = ? where k = ?", "my b|k_2"},
      {u"select a : b, x:=1 from t", u"select a : b, x:=1 from t", ""},
      {u"insert into t values(:a1,:a2);:a3", u"insert into t values(?,?);?", "a1|a2|a3"},
  };
  for (const TParamCase& Case : Cases) {
    TParams Params;
    EXPECT_EQ(StringToUtf8(ParseSQLParams(Case.SQL, &Params)), StringToUtf8(Case.Text)) << StringToUtf8(Case.SQL);
    EXPECT_EQ(Names(Params), Case.Names) << StringToUtf8(Case.SQL);
    // Callers may want the text alone: without a list the result must be the same.
    EXPECT_EQ(StringToUtf8(ParseSQLParams(Case.SQL, nullptr)), StringToUtf8(Case.Text));
  }
  TParams Params;
  ParseSQLParams(u"select :A", &Params);
  EXPECT_EQ(Params.GetItems(0).GetParamType(), ptInput);
  EXPECT_EQ(Params.GetItems(0).GetDataType(), ftUnknown);
}

// Names match without regard to case: the old A feeds both :a and :A (entries 0 and 2), while
// "gone" finds no partner and is dropped.
TEST(QueryParams, KeptValuesFollowTheirNames) {
  TParams Old;
  TParam& A = Old.CreateParam(ftInteger, u"A", ptInput);
  A.SetValue(TVariant::FromInteger(7));
  Old.CreateParam(ftString, u"gone", ptInput).SetValue(TVariant::FromString(u"x"));
  TParams New;
  ParseSQLParams(u"select :a, :b, :A", &New);
  AssignParamValues(New, Old);
  ASSERT_EQ(New.GetCount(), 3);
  for (int32_t I : {0, 2}) {
    EXPECT_EQ(New.GetItems(I).GetDataType(), ftInteger);
    EXPECT_EQ(New.GetItems(I).GetValue().GetInteger(), 7);
    EXPECT_TRUE(New.GetItems(I).GetBound());
  }
  // A parameter without an old value stays empty and unbound, which differs from one bound to a
  // value.
  EXPECT_TRUE(New.GetItems(1).GetValue().GetVarType() == varEmpty);
  EXPECT_FALSE(New.GetItems(1).GetBound());
}

TEST(ScriptText, StatementsBecomeExecuteImmediateLines) {
  // The semicolon inside 'a;b' must not split, the blank statement is dropped, and the last one
  // needs no semicolon: two statements plus three frame lines make five.
  const std::vector<TORVString> Lines =
      ConvertSQLToScript(u"INSERT INTO t VALUES ('a;b', 1);\r\n  ; \r\n  DELETE FROM t WHERE c = 'it''s'  ", 2);
  ASSERT_EQ(Lines.size(), 5u);
  EXPECT_EQ(StringToUtf8(Lines[0]), "SCRIPT ()");
  EXPECT_EQ(StringToUtf8(Lines[1]), "BEGIN");
  EXPECT_EQ(StringToUtf8(Lines[2]), "  EXECUTE IMMEDIATE 'INSERT INTO t VALUES (''a;b'', 1)';");
  // Each quote is doubled once more inside the outer literal, so the two in 'it''s' become four.
  EXPECT_EQ(StringToUtf8(Lines[3]), "  EXECUTE IMMEDIATE 'DELETE FROM t WHERE c = ''it''''s''';");
  EXPECT_EQ(StringToUtf8(Lines[4]), "END");
  EXPECT_EQ(ConvertSQLToScript(u"  ;  ", 4).size(), 3u);
}

// Both lists are separated by ";", and DescFields repeats those of Fields that sort descending.
struct TOrderCase {
  const char16_t* SQL;
  const char* Fields;  // nullptr: no index
  const char* DescFields;
};

TEST(ProviderSQL, IndexForOrderBy) {
  // Only the outermost ORDER BY counts, and each of its terms must be a plain column. In the
  // second row t.a loses its qualifier, "b c" its quotes and the COLLATE clause is skipped, giving
  // "a;b c;d" with a and d descending.
  const TOrderCase Cases[] = {
      {u"SELECT * FROM t ORDER BY a", "a", ""},
      {u"select * from t order by t.a desc, \"b c\" COLLATE ANSI_CI asc, d DESCENDING", "a;b c;d", "a;d"},
      {u"SELECT * FROM t WHERE x IN (SELECT y FROM u ORDER BY y) ORDER BY z RANGE 1 TO 5", "z", ""},
      {u"SELECT * FROM t", nullptr, nullptr},
      {u"SELECT * FROM t WHERE x IN (SELECT y FROM u ORDER BY y)", nullptr, nullptr},
      {u"SELECT * FROM t ORDER BY a + b", nullptr, nullptr},
      {u"SELECT * FROM t ORDER BY UPPER(a)", nullptr, nullptr},
      {u"SELECT 'ORDER BY a' FROM t", nullptr, nullptr},
      {u"SELECT * FROM t ORDER BY 1", nullptr, nullptr},  // no dataset to name column 1
  };
  for (const TOrderCase& Case : Cases) {
    std::unique_ptr<TIndexDef> Index = GetIndexForOrderBy(Case.SQL, nullptr);
    // This must come before the comparisons below, which would build a string from the null
    // pointer.
    if (Case.Fields == nullptr) {
      EXPECT_EQ(Index, nullptr) << StringToUtf8(Case.SQL);
      continue;
    }
    ASSERT_NE(Index, nullptr) << StringToUtf8(Case.SQL);
    EXPECT_EQ(StringToUtf8(Index->GetFields()), Case.Fields) << StringToUtf8(Case.SQL);
    EXPECT_EQ(StringToUtf8(Index->GetDescFields()), Case.DescFields) << StringToUtf8(Case.SQL);
  }
}

TEST(ProviderSQL, TableNameOfOneTableStatements) {
  // A subquery in the select list or in WHERE does not count as a second table, but a comma list,
  // a join or a derived table gives "". A qualified name keeps its qualifier, a quoted one loses
  // its quotes.
  const std::pair<const char16_t*, const char*> Cases[] = {
      {u"SELECT * FROM t ORDER BY a", "t"},
      {u"select a, (select max(b) from u) from \"my t\" x where a > 1", "my t"},
      {u"SELECT * FROM Information.Tables AS i", "Information.Tables"},
      {u"SELECT * FROM t, u", ""},
      {u"SELECT * FROM t INNER JOIN u ON t.a = u.a", ""},
      {u"SELECT * FROM t LEFT OUTER JOIN u ON t.a = u.a", ""},
      {u"SELECT * FROM (SELECT * FROM t) d", ""},
      {u"SELECT 1", ""},
      {u"INSERT INTO t (a, b) VALUES (1, 2)", "t"},
      {u"UPDATE t SET a = 1", "t"},
      {u"DELETE FROM t WHERE a IN (SELECT a FROM u, v)", "t"},
      {u"CREATE TABLE t (a INTEGER)", ""},
  };
  for (const auto& [SQL, Name] : Cases) EXPECT_EQ(StringToUtf8(GetTableNameFromSQL(SQL)), Name) << StringToUtf8(SQL);
}

}  // namespace
}  // namespace orv
