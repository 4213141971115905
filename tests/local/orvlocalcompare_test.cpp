// COMPARE DATABASE through SQL: the rows of the Information table
// "SchemaDifference" of the first database, the scripts they hold (run on
// the first database, they make a second comparison find nothing), the
// status messages, the guards, and both databases closed afterwards.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcursor.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvcursortext.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orverrortext.h"

namespace orv {
namespace {

using test::ErrorOf;

class LocalCompareTest : public test::ConfigDDLTest {
 protected:
  void SetUp() override {
    ConfigDDLTest::SetUp();
    Session = Watched();
    // w runs the statements, so that a and b are open only while a
    // statement works on them.
    for (const char16_t* Name : {u"a", u"b", u"w"}) test::CreateDatabase(*Session, Name, Name);
    Work = static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(u"w", ltShared));
  }
  void TearDown() override {
    TORVDatabaseManager* Closing = Work;
    Session->CloseDatabase(Closing);
    ConfigDDLTest::TearDown();
  }

  // Sql run on Database: a query's rows as CursorText gives them.
  static std::string RunOn(TORVDatabaseManager& Database, const std::string& Sql) {
    return test::StatementText(Database, Sql);
  }
  // Sql run on the database Name, opened for it and closed again.
  std::string RunIn(const TORVString& Name, const std::string& Sql) {
    TORVDatabaseManager* Database = Session->OpenDatabase(Name, ltShared);
    std::string Result;
    try {
      Result = RunOn(*Database, Sql);
    } catch (...) {
      Session->CloseDatabase(Database);
      throw;
    }
    Session->CloseDatabase(Database);
    return Result;
  }
  void RunAllIn(const TORVString& Name, const std::vector<std::string>& Statements) {
    for (const std::string& Sql : Statements) {
      SCOPED_TRACE(Sql);
      ASSERT_EQ(ErrorOf([&] { RunIn(Name, Sql); }), "no error");
    }
  }

  // COMPARE run on w; the error, or "no error".
  std::string Compare(const std::string& Tail = "") {
    Sent.clear();
    return ErrorOf([&] { RunOn(*Work, "COMPARE DATABASE a TO b" + Tail); });
  }
  // The difference as a's Information schema gives it.
  std::string Difference(const std::string& Columns = "Name, Type") {
    return RunIn(u"a", "SELECT " + Columns + " FROM Information.SchemaDifference");
  }
  std::vector<std::string> AlterTexts() {
    std::vector<std::string> Texts;
    TORVDatabaseManager* Database = Session->OpenDatabase(u"a", ltShared);
    TORVStatementManager* Manager = Database->PrepareStatement(u"SELECT AlterSQL FROM Information.SchemaDifference");
    try {
      std::unique_ptr<TORVCursor> Cursor(Manager->Execute());
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        const int32_t Position = Cursor->GetCursorColumns()->GetCursorColumn(0)->GetSourceColumn()->GetPosition();
        Texts.push_back(StringToUtf8(Row->GetValues()->GetItems(Position)->GetAsString()));
      }
    } catch (...) {
      Database->FreeStatementManager(Manager);
      Session->CloseDatabase(Database);
      throw;
    }
    Database->FreeStatementManager(Manager);
    Session->CloseDatabase(Database);
    return Texts;
  }
  // A script's statements: each ends with the terminator and two line
  // breaks, the last may end with the terminator alone.
  static std::vector<std::string> Statements(const std::string& Script, char Terminator) {
    std::vector<std::string> Result;
    const std::string Separator = std::string(1, Terminator) + "\r\n\r\n";
    size_t Start = 0;
    for (;;) {
      const size_t End = Script.find(Separator, Start);
      std::string Sql = Script.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
      if (End == std::string::npos) {
        if (!Sql.empty() && Sql.back() == Terminator) Sql.pop_back();
        Result.push_back(Sql);
        return Result;
      }
      Result.push_back(Sql);
      Start = End + Separator.size();
    }
  }
  // Every AlterSQL of the difference run on a, in the difference's order.
  void ApplyDifference(char Terminator = '!') {
    for (const std::string& Script : AlterTexts())
      for (const std::string& Sql : Statements(Script, Terminator)) {
        SCOPED_TRACE(Sql);
        ASSERT_EQ(ErrorOf([&] { RunIn(u"a", Sql); }), "no error");
      }
  }

  // Nothing holds a or b open any more.
  void ExpectBothReleased() {
    ExpectReleased(u"a");
    ExpectReleased(u"b");
  }

  TORVLocalSessionManager* Session = nullptr;
  TORVLocalDatabaseManager* Work = nullptr;
};

// One case: the statements each database starts from, the rows of the
// difference ("Name|Type"), and the script of a difference of one row
// (nullptr: not checked).
struct TCompareCase {
  const char* Name;
  std::vector<std::string> InA;
  std::vector<std::string> InB;
  const char* Expected;
  const char* AlterSQL;
};

const std::string MakeT = "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, x INTEGER)";
const std::string MakeTY = "CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, x INTEGER, y VARCHAR(10))";
const std::string MakeV = "CREATE VIEW v AS SELECT id, x FROM t";
const std::string MakeP = "CREATE PROCEDURE p(IN n INTEGER) BEGIN END";

const std::vector<TCompareCase>& CompareCases() {
  static const std::vector<TCompareCase> Cases = {
      {"a table with an added column", {MakeT}, {MakeTY}, "t|Table\n",
       "ALTER TABLE \"t\"\r\nADD COLUMN \"y\" VARCHAR(10) COLLATE \"UNI\"!"},
      {"a table with a dropped column", {MakeTY}, {MakeT}, "t|Table\n", "ALTER TABLE \"t\"\r\nDROP COLUMN \"y\"!"},
      {"a dropped view", {MakeT, MakeV}, {MakeT}, "v|View\n", "DROP VIEW \"v\""},
      {"an added view", {MakeT}, {MakeT, MakeV}, "v|View\n", "CREATE VIEW \"v\" AS\r\nSELECT id, x FROM t\r\nVERSION 1.00"},
      {"an added index", {MakeT}, {MakeT, "CREATE INDEX ix ON t (x DESC)"}, "t|Table\n",
       "CREATE INDEX \"ix\" ON \"t\" (\"x\" DESC)!"},
      {"a dropped index", {MakeT, "CREATE INDEX ix ON t (x)"}, {MakeT}, "t|Table\n", "DROP INDEX \"ix\" FROM \"t\"!"},
      {"a changed procedure", {MakeP}, {"CREATE PROCEDURE p(IN n INTEGER) BEGIN DECLARE m INTEGER; SET m = n; END"},
       "p|Procedure\n", "ALTER PROCEDURE \"p\" (IN \"n\" INTEGER)\r\nBEGIN DECLARE m INTEGER; SET m = n; END"},
      {"an added table with an index", {}, {MakeT, "CREATE INDEX ix ON t (x)"}, "t|Table\n", nullptr},
      {"a dropped table", {MakeT}, {}, "t|Table\n", "DROP TABLE \"t\""},
      // Creations and alterations in b's order, then drops in the reverse
      // of a's.
      {"several objects at once",
       {MakeT, MakeV, MakeP},
       {"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, x INTEGER, z DOUBLE PRECISION)", "CREATE TABLE u (k INTEGER)",
        "CREATE INDEX ix ON t (z)"},
       "t|Table\nu|Table\np|Procedure\nv|View\n", nullptr},
      {"equal databases", {MakeT, MakeV, MakeP}, {MakeT, MakeV, MakeP}, "", nullptr},
  };
  return Cases;
}

// Each case compares as expected, the statement reports success and
// leaves both databases closed, and the difference's scripts run on a
// make the next comparison empty.
TEST_F(LocalCompareTest, DifferenceRowsAndTheirScriptsMakeTheDatabasesEqual) {
  for (const TCompareCase& Case : CompareCases()) {
    SCOPED_TRACE(Case.Name);
    // Fresh databases for each case.
    for (const char16_t* Name : {u"a", u"b"}) {
      Session->DropDatabase(Name, false);
      test::CreateDatabase(*Session, Name, Name);
    }
    RunAllIn(u"a", Case.InA);
    RunAllIn(u"b", Case.InB);

    ASSERT_EQ(Compare(), "no error");
    ASSERT_FALSE(Sent.empty());
    EXPECT_EQ(Sent.front(), "Comparing the database a to the database b...");
    EXPECT_EQ(Sent.back(), "The database a was compared successfully to the database b");
    ExpectBothReleased();
    const std::string Rows = Difference();
    EXPECT_EQ(Rows, Case.Expected);
    if (Case.AlterSQL != nullptr) {
      EXPECT_EQ(AlterTexts(), std::vector<std::string>{Case.AlterSQL});
    }

    ApplyDifference();
    ASSERT_EQ(Compare(), "no error");
    EXPECT_EQ(Difference("Name, Type, AlterSQL"), "") << "after the scripts of:\n" << Rows;
    ExpectBothReleased();
  }
}

// The terminator ends every statement of a script but the last of a
// creation; an alteration ends with it.
TEST_F(LocalCompareTest, StatementTerminatorSeparatesAndEndsStatements) {
  RunAllIn(u"a", {"CREATE TABLE s (k INTEGER)"});
  RunAllIn(u"b", {MakeT, "CREATE INDEX ix ON t (x)",
                  "CREATE TABLE s (k INTEGER, j INTEGER)", "CREATE INDEX jx ON s (j)"});
  for (const char Terminator : {'!', ';'}) {
    SCOPED_TRACE(std::string(1, Terminator));
    const std::string Tail = Terminator == '!' ? "" : std::string(" STATEMENT TERM CHAR '") + Terminator + "'";
    ASSERT_EQ(Compare(Tail), "no error");
    const std::string T(1, Terminator);
    const std::vector<std::string> Texts = AlterTexts();
    // In b's order: t was made first.
    ASSERT_EQ(Difference("Name"), "t\ns\n");
    ASSERT_EQ(Texts.size(), 2u);
    // t: the CREATE TABLE, then its index after the terminator, and no
    // terminator at the end.
    EXPECT_EQ(Texts[0].rfind("CREATE TABLE \"t\"", 0), 0u) << Texts[0];
    EXPECT_NE(Texts[0].find(T + "\r\n\r\nCREATE INDEX \"ix\""), std::string::npos) << Texts[0];
    EXPECT_NE(Texts[0].back(), Terminator) << Texts[0];
    // s: the column joins its ALTER TABLE, the index starts a statement of
    // its own, and the script ends with the terminator.
    EXPECT_EQ(Texts[1].rfind("ALTER TABLE \"s\"\r\nADD COLUMN \"j\"", 0), 0u) << Texts[1];
    EXPECT_NE(Texts[1].find(T + "\r\n\r\nCREATE INDEX \"jx\""), std::string::npos) << Texts[1];
    EXPECT_EQ(Texts[1].back(), Terminator) << Texts[1];
  }
  ApplyDifference(';');
  ASSERT_EQ(Compare(), "no error");
  EXPECT_EQ(Difference(), "");
}

TEST_F(LocalCompareTest, MissingDatabaseIsNotFoundAndSendsNoStatus) {
  for (const auto& [Sql, Expected] : std::vector<std::pair<std::string, std::string>>{
           {"COMPARE DATABASE nosuch TO b", "401 The database nosuch does not exist"},
           {"COMPARE DATABASE a TO nosuch", "401 The database nosuch does not exist"}}) {
    SCOPED_TRACE(Sql);
    Sent.clear();
    EXPECT_EQ(ErrorOf([&] { RunOn(*Work, Sql); }), Expected);
    EXPECT_TRUE(Sent.empty());
  }
  ExpectBothReleased();
}

// The system database is refused for every user after the status-0
// message, which the failure message follows; nothing stays open.
TEST_F(LocalCompareTest, SystemDatabaseIsRefusedOnEitherSide) {
  for (const auto& [Sql, From, To] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"COMPARE DATABASE Configuration TO a", "Configuration", "a"},
           {"COMPARE DATABASE a TO Configuration", "a", "Configuration"}}) {
    SCOPED_TRACE(Sql);
    Sent.clear();
    EXPECT_EQ(ErrorOf([&] { RunOn(*Work, Sql); }),
              "200 This operation cannot be performed on the system database Configuration or any privileges "
              "granted to it");
    EXPECT_EQ(Sent, (std::vector<std::string>{
                        "Comparing the database " + From + " to the database " + To + "...",
                        "The comparison of the database " + From + " to the database " + To + " did not complete"}));
  }
  ExpectBothReleased();
}

// A database that cannot be opened shared fails the comparison with its
// lock error and the failure status; whichever database was opened is
// closed again, and the comparison succeeds once the other session lets go.
TEST_F(LocalCompareTest, DatabaseHeldExclusivelyFailsAndLeavesBothClosed) {
  RunAllIn(u"b", {MakeT});
  for (const char16_t* Held : {u"a", u"b"}) {
    SCOPED_TRACE(StringToUtf8(Held));
    TORVLocalSessionManager* Other = LoggedIn(u"Holder");
    TORVDatabaseManager* Holding = Other->OpenDatabase(Held, ltExclusive);
    const std::string Error = Compare();
    EXPECT_EQ(Error.rfind("300 ", 0), 0u) << Error;
    ASSERT_FALSE(Sent.empty());
    EXPECT_EQ(Sent.back(), "The comparison of the database a to the database b did not complete");
    Other->CloseDatabase(Holding);
    FreeSession(Other);
    ExpectBothReleased();
  }
  ASSERT_EQ(Compare(), "no error");
  EXPECT_EQ(Difference(), "t|Table\n");
}

// COMPARE changes no configuration: it needs a logged-in user, neither an
// administrator nor a writable configuration.
TEST_F(LocalCompareTest, GuardsAreLoginOnly) {
  RunAllIn(u"b", {MakeT});
  TORVLocalSessionManager* Other = NewSession();
  Other->Open(u"Tests", u"Other", u"");
  Other->SetOnStatusMessage([this](const TORVString& Msg) { Sent.push_back(StringToUtf8(Msg)); });
  Sent.clear();
  EXPECT_EQ(ErrorOf([&] { Other->CompareDatabase(u"a", u"b", u'!'); }),
            "500 A user must be logged in in order to perform this operation (COMPARE DATABASE a TO b)");
  EXPECT_TRUE(Sent.empty());

  test::AddUser(*Other, u"bob");
  Other->Login(u"bob", u"secret");
  Other->GetConfig()->SetReadOnly(true);
  EXPECT_EQ(ErrorOf([&] { Other->CompareDatabase(u"a", u"b", u'!'); }), "no error");
  ASSERT_FALSE(Sent.empty());
  EXPECT_EQ(Sent.back(), "The database a was compared successfully to the database b");
  FreeSession(Other);
  ExpectBothReleased();
}

// The difference stays readable whatever happens to the target after the
// comparison: dropped, its objects are not reached again.
TEST_F(LocalCompareTest, DifferenceOutlivesTheTargetDatabase) {
  RunAllIn(u"a", {MakeT, MakeV});
  RunAllIn(u"b", {"CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, x INTEGER, y INTEGER)", MakeP,
                  "CREATE TABLE u (k INTEGER)"});
  ASSERT_EQ(Compare(), "no error");
  const std::string Before = Difference("Name, Type, AlterSQL");
  Session->DropDatabase(u"b", false);
  EXPECT_EQ(Difference("Name, Type, AlterSQL"), Before);
  ApplyDifference();
  EXPECT_EQ(RunIn(u"a", "SELECT Name FROM Information.Tables ORDER BY Name"), "t\nu\n");
}

// Another session's change to the first database reads its catalog again:
// the difference never shows objects that are gone.
TEST_F(LocalCompareTest, DifferenceAfterAnotherSessionDropsItsObjects) {
  RunAllIn(u"a", {MakeT, MakeV, MakeP});
  RunAllIn(u"b", {MakeT});
  ASSERT_EQ(Compare(), "no error");
  EXPECT_EQ(Difference(), "p|Procedure\nv|View\n");
  TORVLocalSessionManager* Other = Watched(u"Other");
  TORVDatabaseManager* OtherA = Other->OpenDatabase(u"a", ltShared);
  RunOn(*OtherA, "DROP VIEW v");
  RunOn(*OtherA, "DROP PROCEDURE p");
  Other->CloseDatabase(OtherA);
  FreeSession(Other);
  const std::string Rows = Difference("Name, Type, AlterSQL");
  EXPECT_EQ(Rows.find("v|"), std::string::npos) << Rows;
  EXPECT_EQ(Rows.find("p|"), std::string::npos) << Rows;
  ASSERT_EQ(Compare(), "no error");
  EXPECT_EQ(Difference(), "");
}

}  // namespace
}  // namespace orv
