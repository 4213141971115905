// The administration statements against the recording fake, compiled from
// their SQL text: the exact arguments each passes (its defaults, flags and
// lists included), the information event it writes on success and only
// then, the result REPAIR and VERIFY leave, and the database IMPORT and
// EXPORT run on and leave current.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "core/orvlocktype.h"
#include "sql/orvstmtslots.h"
#include "tests/local/orvlocalstmttest.h"

namespace orv::test {
namespace {

// Each row drives two runs of the same SQL, one that succeeds and one made to fail. The text of
// Call up to its first space doubles as the operation to fail, so a Call must start with the
// recorded name and a space.
struct TAdminCase {
  const char* Sql;
  // The one recorded call: the operation and its exact arguments.
  std::string Call;
  // The information event's function code and text; 0 for none.
  int32_t EventCode;
  std::string Event;
};

const std::string NoTables = "Tables: All Tables";

// Omitted clauses must show as defaults: compression 6, an empty table list, encoding -1 and row
// limit -1. A character clause passes the code of its first character only, so ';;' gives #59 and
// '|;' gives #124. The last flag of BackupDatabase is the opposite of its event text: EXCLUDE
// PUBLISHED UPDATES passes False and logs "Excluded: Yes". INCLUDE CATALOG ONLY sets both catalog
// flags, and an explicit BY COLUMN or WITH NO DATA records the same call as leaving the clause
// out.
const TAdminCase AdminCases[] = {
    {"BACKUP DATABASE d AS b TO STORE s", "BackupDatabase 'd', 'b', 's', [], '', 6, False, False, True", 51,
     "Database: d Backup Name: b Destination: s Tables: All Tables Description:  Compression: 6 Catalog Included: No "
     "Published Updates Excluded: No"},
    {"BACKUP DATABASE d AS b TO STORE s TABLES t1, t2 DESCRIPTION 'nightly' COMPRESSION 9 INCLUDE CATALOG "
     "EXCLUDE PUBLISHED UPDATES",
     "BackupDatabase 'd', 'b', 's', ['t1', 't2'], 'nightly', 9, True, False, False", 51,
     "Database: d Backup Name: b Destination: s Tables: t1, t2 Description: nightly Compression: 9 Catalog "
     "Included: Yes Published Updates Excluded: Yes"},
    {"BACKUP DATABASE d AS b TO STORE s INCLUDE CATALOG ONLY",
     "BackupDatabase 'd', 'b', 's', [], '', 6, True, True, True", 51,
     "Database: d Backup Name: b Destination: s Tables: All Tables Description:  Compression: 6 Catalog Included: "
     "Yes Published Updates Excluded: No"},
    {"RESTORE DATABASE d FROM b IN STORE s", "RestoreDatabase 'd', 'b', 's', [], False, False, False", 53,
     "Database: d Backup Name: b Destination: s Tables: All Tables Catalog Included: No Published Tables Reset: No"},
    {"RESTORE DATABASE d FROM b IN STORE s TABLES t INCLUDE CATALOG RESET PUBLISHED TABLES",
     "RestoreDatabase 'd', 'b', 's', ['t'], True, False, True", 53,
     "Database: d Backup Name: b Destination: s Tables: t Catalog Included: Yes Published Tables Reset: Yes"},
    {"RESTORE DATABASE d FROM b IN STORE s INCLUDE CATALOG ONLY",
     "RestoreDatabase 'd', 'b', 's', [], True, True, False", 53,
     "Database: d Backup Name: b Destination: s Tables: All Tables Catalog Included: Yes Published Tables Reset: No"},
    {"PUBLISH DATABASE d", "PublishDatabase 'd', [], 0", 55, "Database: d Tables: All Tables"},
    {"PUBLISH DATABASE d TABLES a, b BY ROW", "PublishDatabase 'd', ['a', 'b'], 1", 55, "Database: d Tables: a, b"},
    {"PUBLISH DATABASE d BY COLUMN", "PublishDatabase 'd', [], 0", 55, "Database: d Tables: All Tables"},
    {"UNPUBLISH DATABASE d", "UnpublishDatabase 'd', []", 56, "Database: d Tables: All Tables"},
    {"UNPUBLISH DATABASE d TABLES a", "UnpublishDatabase 'd', ['a']", 56, "Database: d Tables: a"},
    {"SAVE UPDATES FOR DATABASE d AS u TO STORE s", "SaveDatabaseUpdates 'd', 'u', 's', [], True, '', 6, False", 57,
     "Database: d Updates Name: u Destination: s Tables: All Tables Description:  Compression: 6"},
    {"SAVE UPDATES FOR DATABASE d AS u TO STORE s TABLES t DESCRIPTION 'x' COMPRESSION 0 IF NOT EMPTY",
     "SaveDatabaseUpdates 'd', 'u', 's', ['t'], True, 'x', 0, True", 57,
     "Database: d Updates Name: u Destination: s Tables: t Description: x Compression: 0"},
    {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s", "LoadDatabaseUpdates 'd', 'u', 's', [], {}", 59,
     "Database: d Updates Name: u Destination: s Tables: All Tables"},
    {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s MERGE DUPLICATE INSERTS IGNORE MISSING UPDATES DISABLE TRIGGERS",
     "LoadDatabaseUpdates 'd', 'u', 's', [], {loMergeDuplicateInserts, loIgnoreMissingUpdates, loDisableTriggers}",
     59, "Database: d Updates Name: u Destination: s Tables: All Tables"},
    {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s TABLES t, v INSERT MISSING UPDATES",
     "LoadDatabaseUpdates 'd', 'u', 's', ['t', 'v'], {loInsertMissingUpdates}", 59,
     "Database: d Updates Name: u Destination: s Tables: t, v"},
    {"COMPARE DATABASE d TO e", "CompareDatabase 'd', 'e', #33", 0, ""},
    {"COMPARE DATABASE d TO e STATEMENT TERM CHAR ';;'", "CompareDatabase 'd', 'e', #59", 0, ""},
    {"MIGRATE DATABASE FROM m", "Migrate 'm', [], False, ''", 0, ""},
    {"MIGRATE DATABASE FROM m USING p1 = 'a', p2 = 5 WITH DATA START AT TABLE t",
     "Migrate 'm', [p1=a, p2=5], True, 't'", 0, ""},
    {"MIGRATE DATABASE FROM m WITH NO DATA", "Migrate 'm', [], False, ''", 0, ""},
    {"OPTIMIZE TABLE t", "OptimizeTable 't', '', True", 0, ""},
    {"OPTIMIZE TABLE t USING i NO BACKUP FILES", "OptimizeTable 't', 'i', False", 0, ""},
    {"REPAIR TABLE t", "RepairTable 't', False", 0, ""},
    {"REPAIR TABLE t STRUCTURE ONLY STATISTICS", "RepairTable 't', True", 0, ""},
    {"REPAIR TABLE t STATISTICS", "RepairTable 't', False", 0, ""},
    {"VERIFY TABLE t", "VerifyTable 't', False", 0, ""},
    {"VERIFY TABLE t STRUCTURE ONLY", "VerifyTable 't', True", 0, ""},
    {"COPY FILE f IN STORE s TO g", "CopyStoreFile 's', 'f', 'g', ''", 0, ""},
    {"COPY FILE f IN STORE s TO g IN STORE s2", "CopyStoreFile 's', 'f', 'g', 's2'", 0, ""},
    {"RENAME FILE f IN STORE s TO g", "RenameStoreFile 's', 'f', 'g'", 0, ""},
    {"DELETE FILE f FROM STORE s", "DeleteStoreFile 's', 'f'", 0, ""},
    {"IMPORT TABLE t FROM f IN STORE s",
     "ImportTable '', 't', 'f', 's', [], 0, -1, #44, #34, 'yyyy-mm-dd', 'hh:mm:ss.zzz', 'AM', 'PM', #46, 'TRUE', "
     "'FALSE', False, -1 on db",
     0, ""},
    {"EXPORT TABLE t TO f IN STORE s",
     "ExportTable '', 't', 'f', 's', [], 0, -1, #44, #34, 'yyyy-mm-dd', 'hh:mm:ss.zzz', 'AM', 'PM', #46, 'TRUE', "
     "'FALSE', False, -1 on db",
     0, ""},
    {"EXPORT TABLE t TO f IN STORE s (a, b) FORMAT DELIMITED ENCODING ANSI DELIMITER CHAR ';' QUOTE CHAR '''' "
     "DATE FORMAT 'dd/mm/yyyy' TIME FORMAT 'hh:mm' AM LITERAL 'a' PM LITERAL 'p' DECIMAL CHAR ',' "
     "BOOLEAN TRUE LITERAL 'Y' FALSE LITERAL 'N' INCLUDE HEADERS MAX ROWS 10",
     "ExportTable '', 't', 'f', 's', ['a', 'b'], 0, 0, #59, #39, 'dd/mm/yyyy', 'hh:mm', 'a', 'p', #44, 'Y', 'N', "
     "True, 10 on db",
     0, ""},
    {"IMPORT TABLE t FROM f IN STORE s ENCODING UNICODE DELIMITER CHAR '|;' TIME FORMAT 'hh' DECIMAL CHAR ',.' "
     "USE HEADERS",
     "ImportTable '', 't', 'f', 's', [], 0, 1, #124, #34, 'yyyy-mm-dd', 'hh', 'AM', 'PM', #44, 'TRUE', 'FALSE', "
     "True, -1 on db",
     0, ""},
    {"EXPORT TABLE t TO f IN STORE s FORMAT XML ENCODING AUTO QUOTE CHAR 'q'",
     "ExportTable '', 't', 'f', 's', [], 1, -1, #44, #113, 'yyyy-mm-dd', 'hh:mm:ss.zzz', 'AM', 'PM', #46, 'TRUE', "
     "'FALSE', False, -1 on db",
     0, ""},
};

using LocalAdminStatementTest = LocalStatementTest;

TEST_F(LocalAdminStatementTest, EachStatementPassesItsClausesAndDefaultsAndLogsItsEventOnlyOnSuccess) {
  for (const TAdminCase& Case : AdminCases) {
    SCOPED_TRACE(Case.Sql);
    // Events pile up over the cases, so each case is measured against the count at its own start.
    const size_t EventsBefore = Events(-1, 0).size();
    // The recorder is shared by the cases too; without this the comparison with a single call
    // would also see the calls of earlier rows.
    Recorder().Calls.clear();
    ASSERT_EQ(Run(Case.Sql), "no error");
    EXPECT_EQ(Recorder().Calls, std::vector<std::string>{Case.Call});
    const std::vector<TStoredEvent> Written = Events(-1, 0);
    // A row with code 51 must add exactly one event and a COMPARE row, with code 0, none. The
    // check is an ASSERT because back() below is only meaningful when the new event is there.
    ASSERT_EQ(Written.size(), EventsBefore + (Case.EventCode != 0 ? 1 : 0));
    if (Case.EventCode != 0) {
      EXPECT_EQ(Written.back().FunctionCode, Case.EventCode);
      EXPECT_EQ(Written.back().Description, Case.Event);
    }
    // A failing call writes no information event, only its error.
    const std::string Operation = Case.Call.substr(0, Case.Call.find(' '));
    // For the first row this is "BackupDatabase", cut from the expected call, so the failure
    // strikes the very operation the successful run has just reached.
    Recorder().FailOn = {Operation};
    EXPECT_EQ(Run(Case.Sql), Injected(Operation));
    // A failure left armed would break the successful run of the next row that uses the same
    // operation, as the three BACKUP rows do.
    Recorder().FailOn.clear();
    // Written was read after the successful run, so an equal size means that the failing run added
    // nothing to it.
    EXPECT_EQ(Events(-1, 0).size(), Written.size());
  }
}

// What the compiler refuses can still come in a stored tree: an empty
// character clause passes code 0, and an XML transfer passes the default
// delimiter whatever its tree carries.
TEST_F(LocalAdminStatementTest, AStoredTransferTreePassesCodeZeroForAnEmptyCharacterAndNoDelimiterForXML) {
  // Each case compiles valid SQL, then edits the tree by hand into a form that the SQL text could
  // not give.
  struct TTreeCase {
    const char* Sql;
    int32_t BlankSlot;  // -1: none
    bool MakeXML;
    std::string Call;
  };
  // The first two cases blank a character that was given, so #0 must replace ';' and 'x', not the
  // defaults #44 and #34. The third keeps its ';' but becomes XML: the format goes from 0 to 1 and
  // the delimiter comes out as #44, not #59.
  const TTreeCase Cases[] = {
      {"EXPORT TABLE t TO f IN STORE s DELIMITER CHAR ';'", ImportDelimiterSlot, false,
       "ExportTable '', 't', 'f', 's', [], 0, -1, #0, #34, 'yyyy-mm-dd', 'hh:mm:ss.zzz', 'AM', 'PM', #46, 'TRUE', "
       "'FALSE', False, -1 on db"},
      {"IMPORT TABLE t FROM f IN STORE s QUOTE CHAR 'x'", ImportQuoteSlot, false,
       "ImportTable '', 't', 'f', 's', [], 0, -1, #44, #0, 'yyyy-mm-dd', 'hh:mm:ss.zzz', 'AM', 'PM', #46, 'TRUE', "
       "'FALSE', False, -1 on db"},
      {"EXPORT TABLE t TO f IN STORE s DELIMITER CHAR ';'", -1, true,
       "ExportTable '', 't', 'f', 's', [], 1, -1, #44, #34, 'yyyy-mm-dd', 'hh:mm:ss.zzz', 'AM', 'PM', #46, 'TRUE', "
       "'FALSE', False, -1 on db"},
  };
  for (const TTreeCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    TORVExprToken* Token = Compile(Case.Sql);
    ASSERT_NE(Token, nullptr);
    // Only the constant's text is emptied; the argument stays in its slot, so the clause still
    // counts as given. That is why code 0 is expected here and not the default an absent clause
    // gets.
    if (Case.BlankSlot >= 0) Token->GetArgument(Case.BlankSlot)->FTokenConstant.clear();
    if (Case.MakeXML) Token->FTokenID = ImportFormatXML;
    Recorder().Calls.clear();
    // The edited tree itself is run; going through Run with the SQL text would compile it afresh
    // and lose the edit.
    ASSERT_EQ(RunCompiled(Token), "no error");
    EXPECT_EQ(Recorder().Calls, std::vector<std::string>{Case.Call});
  }
}

TEST_F(LocalAdminStatementTest, RepairAndVerifyLeaveWhetherErrorsWereFoundAsTheStatementResult) {
  for (const char* Sql : {"REPAIR TABLE t", "VERIFY TABLE t STRUCTURE ONLY"}) {
    // The order true, false, true makes the result change in both directions, so a value left over
    // from the statement before cannot pass for a new one.
    for (bool Found : {true, false, true}) {
      SCOPED_TRACE(std::string(Sql) + (Found ? " finds errors" : " finds none"));
      // The result is preset to the opposite of what is expected, so a statement that never sets
      // it fails the check.
      Context.FStatementResult = !Found;
      Database->Found = Found;
      ASSERT_EQ(Run(Sql), "no error");
      EXPECT_EQ(Context.FStatementResult, Found);
    }
  }
}

// A session whose databases, opened by name, are recording ones that it
// keeps; each records on the one recorder.
class TTransferSession : public TRecordingSession {
 public:
  using TRecordingSession::TRecordingSession;
  // The first request for a name builds its manager and later ones reuse it, but each request is
  // recorded and opens the manager once more. The caller gets a plain pointer, must match each
  // open with a Close, and must not delete it, as the map owns it.
  TORVDatabaseManager* OpenDatabase(const TORVString& Name, TORVLockType LockType) override {
    Recorder.Call("OpenDatabase", Text(Name));
    // Indexing adds an empty entry for a new name, and the reference lets the code below fill that
    // entry in place.
    std::unique_ptr<TRecordingDatabase>& Manager = Opened[Text(Name)];
    if (Manager == nullptr) {
      auto* Container = static_cast<TORVDatabaseContainer*>(GetConfig()->GetDatabases().FindByName(Name, true));
      Manager = std::make_unique<TRecordingDatabase>(
          Container, GetEngineManager()->GetFileManagerForDatabase(false, Container->GetName()), this);
    }
    Manager->Open(LockType);
    return Manager.get();
  }
  // Entries outlast their closing, so a test can still read a use count after the statement has
  // closed the database.
  std::map<std::string, std::unique_ptr<TRecordingDatabase>> Opened;
};

// The size is compared first because the subtraction is unsigned: a Text shorter than End would
// wrap to a huge offset and make compare throw.
bool EndsWith(const std::string& Text, const std::string& End) {
  return Text.size() >= End.size() && Text.compare(Text.size() - End.size(), End.size(), End) == 0;
}

class LocalTransferTest : public LocalStatementTest {
 protected:
  // The casts to TTransferSession in this class rely on the session being made here.
  TRecordingSession* NewRecordingSession() override {
    return CreateSessionManager<TTransferSession>(Engine.get(), false, true);
  }
  void SetUp() override {
    LocalStatementTest::SetUp();
    // Both databases must be in the configuration before a test names them, since OpenDatabase
    // looks up their containers there.
    for (const char16_t* Name : {u"db2", u"db3"})
      test::AddDatabase(*Session, Name, Utf8ToString(Folder(StringToUtf8(Name))));
  }
  // The databases go before the session frees their configuration.
  void TearDown() override {
    static_cast<TTransferSession*>(Session)->Opened.clear();
    LocalStatementTest::TearDown();
  }
  // This goes through the session's own OpenDatabase, so it adds an "OpenDatabase" call to the
  // recorder and a use that the caller has to close.
  TORVLocalDatabaseManager* OpenByName(const TORVString& Name) {
    return static_cast<TORVLocalDatabaseManager*>(Session->OpenDatabase(Name, ltShared));
  }
  int32_t UseCount(const std::string& Name) {
    auto& Opened = static_cast<TTransferSession*>(Session)->Opened;
    // The name is looked up with count first, as indexing an unknown one would insert a null
    // manager and then call through it. A database never opened counts as 0.
    return Opened.count(Name) != 0 ? Opened[Name]->GetUseCount() : 0;
  }
};

// IMPORT and EXPORT of another database's table run on that database and
// then give the current database back, whether it is the context's own or
// one a USE made current; the database the statement opened is closed
// again and no other, also when the transfer fails.
TEST_F(LocalTransferTest, ATransferOfAnotherDatabasesTableLeavesTheCurrentDatabaseCurrentAndClosesWhatItOpened) {
  struct TTransferCase {
    const char* Name;
    bool UseDb2;
    const char* Sql;
    const char* Operation;
    bool Fails;
  };
  // The last case names the database that is already current: it is still opened by name a second
  // time, and closing it must take back that use only, not the one USE holds.
  const TTransferCase Cases[] = {
      {"export after USE", true, "EXPORT TABLE db3.t TO f IN STORE s", "ExportTable", false},
      {"failing export after USE", true, "EXPORT TABLE db3.t TO f IN STORE s", "ExportTable", true},
      {"import after USE", true, "IMPORT TABLE db3.t FROM f IN STORE s", "ImportTable", false},
      {"failing import after USE", true, "IMPORT TABLE db3.t FROM f IN STORE s", "ImportTable", true},
      {"export on the own database", false, "EXPORT TABLE db3.t TO f IN STORE s", "ExportTable", false},
      {"failing import on the own database", false, "IMPORT TABLE db3.t FROM f IN STORE s", "ImportTable", true},
      {"the current database named", true, "EXPORT TABLE db2.t TO f IN STORE s", "ExportTable", false},
  };
  for (const TTransferCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    // What USE db2 leaves: db2 opened and current.
    TORVLocalDatabaseManager* Current = Database.get();
    if (Case.UseDb2) Current = OpenByName(u"db2");
    Context.SetCurrentDatabaseManager(Current);
    // Counted after the opening above, so the use that USE db2 holds is part of the baseline and
    // must survive the statement.
    const int32_t Db2Count = UseCount("db2");
    const int32_t Db3Count = UseCount("db3");
    // The two codes are added up so that one check serves both exports and imports; a failure must
    // raise the sum by exactly one.
    const int ErrorsBefore = ErrorEvents(126) + ErrorEvents(127);
    // Cleared only now, because OpenByName has already recorded an opening that is not the
    // statement's.
    Recorder().Calls.clear();
    Recorder().FailOn.clear();
    if (Case.Fails) Recorder().FailOn = {Case.Operation};
    const std::string Result = Run(Case.Sql);
    EXPECT_EQ(Result, Case.Fails ? Injected(Case.Operation) : "no error");
    EXPECT_EQ(ErrorEvents(126) + ErrorEvents(127), ErrorsBefore + (Case.Fails ? 1 : 0)) << "logged once";
    EXPECT_EQ(Context.FCurrentDatabaseManager, Current);
    EXPECT_EQ(UseCount("db2"), Db2Count);
    EXPECT_EQ(UseCount("db3"), Db3Count);
    // A failing transfer is recorded as well, so both outcomes leave two calls: the opening, then
    // the transfer. The ASSERT guards the indexing below.
    ASSERT_EQ(Recorder().Calls.size(), 2U);
    // Only the last case has "db2." in its SQL; the others resolve to db3.
    const std::string Target = std::string(Case.Sql).find("db2.") != std::string::npos ? "db2" : "db3";
    EXPECT_EQ(Recorder().Calls[0], "OpenDatabase " + Target);
    EXPECT_TRUE(EndsWith(Recorder().Calls[1], " on " + Target)) << Recorder().Calls[1];

    // The next statement acts on the database current before.
    Recorder().Calls.clear();
    Recorder().FailOn.clear();
    ASSERT_EQ(Run("EXPORT TABLE t TO f IN STORE s"), "no error");
    // A table without a database name runs on the current database directly, so no opening comes
    // before the transfer.
    ASSERT_EQ(Recorder().Calls.size(), 1U);
    // The two endings cannot be mistaken for each other: a call ending in " on db2" does not end
    // in " on db".
    EXPECT_TRUE(EndsWith(Recorder().Calls[0], Case.UseDb2 ? " on db2" : " on db")) << Recorder().Calls[0];
    // Gives back the use taken by OpenByName, so uses do not pile up from case to case.
    if (Case.UseDb2) Current->Close(false);
    // The context must not keep pointing at db2 once its use is given back, and the cases without
    // USE start from the fixture's own database.
    Context.SetCurrentDatabaseManager(Database.get());
  }
}

}  // namespace
}  // namespace orv::test
