/*
 * Checks the SQL scanning functions, which walk a UTF-16 text with a position that the caller
 * holds and that counts from 1. The functions for the next keyword, token or statement return one
 * piece and move the position past it, and AllOf repeats such a function until the text is used
 * up, so that a whole split compares as one string. ParseSQL returns a rewritten text instead and
 * reports parameter names through a callback. SQLStatementType sorts a statement by its first
 * keywords.
 */
#include "core/orvsqlscan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/orvutf8.h"

namespace orv {
namespace {

// Every result of Next until nothing is left, as "[a][b]".
template <typename TNext>
std::string AllOf(std::u16string_view SQL, TNext Next) {
  std::string Text;
  // The loop ends when Next has moved Position past the last character, so a function that
  // returned without advancing would hang the test. An empty result still adds a pair of brackets.
  int32_t Position = 1;
  // Appended piece by piece: GCC sees a false overlap in the copy that a
  // literal plus a temporary inlines (-Wrestrict in the Release build).
  while (Position <= static_cast<int32_t>(SQL.size())) {
    Text += '[';
    Text += StringToUtf8(Next(SQL, Position));
    Text += ']';
  }
  return Text;
}

TEST(SQLScanner, KeywordsFollowCommentsAndSkipEverythingElse) {
  const std::u16string_view SQL = u"/* note */ select * from t";
  int32_t Position = 1;
  EXPECT_EQ(StringToUtf8(NextSQLKeyword(SQL, Position)), "select");
  // The comment takes positions 1 to 10, the blank 11 and the keyword 12 to 17, so the position is
  // left just behind the keyword.
  EXPECT_EQ(Position, 18);
  EXPECT_EQ(StringToUtf8(NextSQLKeyword(SQL, Position)), "from");

  // A number counts as a keyword here, while the quoted string, the quoted name and the semicolon
  // are passed over.
  EXPECT_EQ(AllOf(u"-- head\r\nBEGIN 'str' \"id\" 42;x", NextSQLKeyword), "[BEGIN][42][x]");
  // A parameter is no keyword and does not stick to the next one.
  EXPECT_EQ(AllOf(u"if :a begin", NextSQLKeyword), "[if][begin]");
}

TEST(SQLScanner, TokensKeepTheirQuotesAndStandAlone) {
  // A doubled quote does not close the string, and both quotes are kept as written.
  EXPECT_EQ(AllOf(u"'it''s', x", NextSQLToken), "['it''s'][,][x]");
  EXPECT_EQ(AllOf(u"PROCEDURE \"my \"\"p\"\"\" (a)", NextSQLToken), "[PROCEDURE][\"my \"\"p\"\"\"][(][a][)]");
  // A named parameter comes back as a bare question mark, while a colon with no name after it
  // stays a token of its own.
  EXPECT_EQ(AllOf(u":a, :", NextSQLToken), "[?][,][:]");
  // A character beyond the basic plane is one token, not two halves.
  EXPECT_EQ(AllOf(u"a\U0001F600b", NextSQLToken), "[a][\xF0\x9F\x98\x80][b]");
}

TEST(SQLScanner, StatementsSplitOnlyAtTheirOwnTerminators) {
  const std::u16string_view SQL =
      u"  -- first;\nselect 1; /* c; */ select ';' as \"a;b\" -- ;\r\n from t;\nupdate t set a = :a";
  // The terminator is dropped, but blanks, line ends and comments in front of a statement stay
  // with it. The lambda fixes the call to two arguments, since the function also takes a
  // terminator, as the check below shows.
  EXPECT_EQ(AllOf(SQL, [](std::u16string_view S, int32_t& P) { return NextSQLStatement(S, P); }),
            "[  -- first;\nselect 1][ /* c; */ select ';' as \"a;b\" -- ;\r\n from t][\nupdate t set a = :a]");
  EXPECT_EQ(AllOf(u"a!b", [](std::u16string_view S, int32_t& P) { return NextSQLStatement(S, P, u'!'); }),
            "[a][b]");
}

TEST(SQLScanner, UnterminatedStringsAndCommentsRunToTheEnd) {
  struct Case {
    const char16_t* SQL;
    const char* Statements;
    const char* Tokens;
  } Cases[] = {
      {u"select 'a;b", "[select 'a;b]", "[select]['a;b]"},
      {u"select \"a;b", "[select \"a;b]", "[select][\"a;b]"},
      {u"select /* a;b", "[select /* a;b]", "[select][]"},
      {u"select -- a;b", "[select -- a;b]", "[select][]"},
      {u"select :\"a;b", "[select :\"a;b]", "[select][?]"},
      {u"'", "[']", "[']"},
      {u"/*/", "[/*/]", "[]"},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.SQL));
    EXPECT_EQ(AllOf(C.SQL, [](std::u16string_view S, int32_t& P) { return NextSQLStatement(S, P); }),
              C.Statements);
    EXPECT_EQ(AllOf(C.SQL, NextSQLToken), C.Tokens);
  }
}

TEST(SQLScanner, NamedParametersBecomeMarkersAndReportTheirNames) {
  const std::u16string_view SQL =
      u"select * from t where a = :a and b = :\"my b\" and c = ':no' /* :no */ and d = : and e = :a";
  std::vector<std::string> Names;
  int32_t Position = 1;
  const TORVString Text = ParseSQL(SQL, Position, [&Names](const TORVString& Name) { Names.push_back(StringToUtf8(Name)); },
                                   smPlain, u';', false);
  // Colons inside the string and the comment are left alone, and so is the lone colon, which names
  // nothing.
  EXPECT_EQ(StringToUtf8(Text), "select * from t where a = ? and b = ? and c = ':no' /* :no */ and d = : and e = ?");
  // Names come in order of appearance, without quotes and with repeats, so the three names match
  // the three markers one to one.
  EXPECT_EQ(Names, (std::vector<std::string>{"a", "my b", "a"}));
  EXPECT_EQ(Position, static_cast<int32_t>(SQL.size()) + 1);

  // In statement mode parameters are kept as written and not reported.
  Names.clear();
  // The first pass left the position behind the text, so without this reset the second would have
  // nothing to scan.
  Position = 1;
  EXPECT_EQ(StringToUtf8(ParseSQL(SQL, Position, [&Names](const TORVString& Name) { Names.push_back(StringToUtf8(Name)); },
                        smStatement, u';', false)),
            StringToUtf8(SQL));
  EXPECT_TRUE(Names.empty());
}

TEST(SQLScanner, EscapesResolveOnlyWhenAskedFor) {
  const std::u16string_view SQL =
      u"select {fn ucase(x)}, {d '2024-01-01'}, {ts '2024-01-01 10:00'}, {T '10:00'} "
      u"from {oj a left join b on a.k = b.k}; {call p(1, (2), ')')} {escape '\\'} {other}";
  int32_t Position = 1;
  // The braces go and the word decides the rest, in either case: fn, oj and escape vanish, d, ts
  // and t become type names, and call stays but loses its arguments. The quoted parenthesis does
  // not end that argument list. An unknown word stays without its braces. The scan also runs on
  // past the semicolon in this mode.
  EXPECT_EQ(StringToUtf8(ParseSQL(SQL, Position, {}, smPlain, u';', true)),
            "select  ucase(x), DATE  '2024-01-01', TIMESTAMP  '2024-01-01 10:00', TIME  '10:00' "
            "from  a left join b on a.k = b.k; call p  '\\' other");
  Position = 1;
  EXPECT_EQ(StringToUtf8(ParseSQL(SQL, Position, {}, smPlain, u';', false)), StringToUtf8(SQL));
}

TEST(SQLScanner, PositionsOutsideTheTextScanNothingPastIt) {
  // A position below 1 is taken as 1, so reading the one-letter word leaves 2.
  int32_t Position = 0;
  EXPECT_EQ(StringToUtf8(NextSQLKeyword(u"a b", Position)), "a");
  EXPECT_EQ(Position, 2);
  Position = 100;
  EXPECT_EQ(StringToUtf8(NextSQLToken(u"a b", Position)), "");
  // A position far behind the text is drawn back to its length plus one, here 3 + 1.
  EXPECT_EQ(Position, 4);
}

TEST(SQLScanner, StatementTypesFollowTheLeadingKeywords) {
  struct Case {
    const char16_t* SQL;
    // The rows mix named constants with plain numbers. A number pins the value itself, so
    // renumbering the constants breaks those rows even if the names still match.
    int32_t Type;
  } Cases[] = {
      {u"", stUnknown},
      {u"  /* c */ Select 1", stSelect},
      {u"insert into t", stInsert},
      {u"update t", stUpdate},
      {u"delete from t", stDelete},
      {u"delete file x", stDeleteFile},
      {u"create database d", stCreateDatabase},
      {u"create temporary table x", stCreateTable},
      {u"create table x", stCreateTable},
      {u"create text index i", stCreateTextIndex},
      {u"create text filter f", stCreateTextFilter},
      {u"create text x", stUnknown},
      {u"create word generator w", stCreateWordGenerator},
      {u"create procedure p", stCreateProcedure},
      {u"create thing", stUnknown},
      {u"drop database d", stDropDatabase},
      {u"drop job j", 24},
      {u"drop procedure p", stDropProcedure},
      {u"alter text filter f", 42},
      {u"alter table t", stAlterTable},
      {u"rename job j", 54},
      {u"rename store s", 55},
      {u"rename file x", stRenameFile},
      {u"rename procedure p", stRenameProcedure},
      {u"grant all", stGrant},
      {u"revoke all", stRevoke},
      {u"repair table t", stRepairTable},
      {u"import table t", stImportTable},
      {u"import t", stUnknown},
      {u"set backups store", stSetBackupsStore},
      {u"set updates store", stSetUpdatesStore},
      {u"set files store", stSetFilesStore},
      {u"set information collate", stSetInformationCollate},
      {u"set migrator", stSetMigrator},
      {u"set statement cache", stSetStatementCache},
      {u"set procedure cache", stSetProcedureCache},
      {u"backup database d", stBackupDatabase},
      {u"restore database d", stRestoreDatabase},
      {u"save updates", stSaveDatabaseUpdates},
      {u"load updates", stLoadDatabaseUpdates},
      {u"publish database", stPublishDatabase},
      {u"unpublish database", stUnpublishDatabase},
      {u"migrate database", stMigrateDatabase},
      {u"compare database", stCompareDatabase},
      {u"disconnect server session 5", 84},
      {u"disconnect server", stUnknown},
      {u"remove server session 5", stRemoveServerSession},
      {u"copy file a", stCopyFile},
      {u"enable triggers", stEnableTiggers},
      {u"enable statement logging", 98},
      {u"disable job j", stDisableJob},
      {u"disable statement logging", stDisableStatementLogging},
      {u"script () begin end", SQLScriptStatement},
      {u"call p()", 109},
      {u"'select' x", stUnknown},
  };
  for (const Case& C : Cases) {
    SCOPED_TRACE(StringToUtf8(C.SQL));
    // Case and leading comments don't matter, but the keywords must be complete: "disconnect
    // server" without "session" is unknown, and so is a text that starts with a quoted word.
    EXPECT_EQ(SQLStatementType(C.SQL), C.Type);
  }
}

}  // namespace
}  // namespace orv
