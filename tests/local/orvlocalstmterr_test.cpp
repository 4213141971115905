// The failure pattern every administration, transaction and session
// statement keeps: a manager failure is logged once under the statement's
// function code and reaches the caller unchanged, a statement without a
// handler of its own logs nothing, and a clause that does not convert
// fails before any manager call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/local/orvlocalstmttest.h"

namespace orv::test {
namespace {

struct TStatementErrorCase {
  // The statement; a control statement as the one statement of a SCRIPT.
  const char* Sql;
  // The recording fake's operation the statement calls, made to fail.
  const char* Operation;
  // 0 for a statement without a handler of its own.
  int32_t FunctionCode;
  // The statement with a clause that does not convert; nullptr for none.
  const char* BadClauseSql;
};

// An Integer clause given a BigInt does not convert.
const std::vector<TStatementErrorCase> AdminStatementCases = {
    {"BACKUP DATABASE d AS b TO STORE s", "BackupDatabase", 51,
     "BACKUP DATABASE d AS b TO STORE s COMPRESSION 99999999999"},
    {"RESTORE DATABASE d FROM b IN STORE s", "RestoreDatabase", 53, nullptr},
    {"PUBLISH DATABASE d BY ROW", "PublishDatabase", 55, nullptr},
    {"UNPUBLISH DATABASE d", "UnpublishDatabase", 56, nullptr},
    {"SAVE UPDATES FOR DATABASE d AS u TO STORE s", "SaveDatabaseUpdates", 57,
     "SAVE UPDATES FOR DATABASE d AS u TO STORE s COMPRESSION 99999999999"},
    {"LOAD UPDATES FOR DATABASE d FROM u IN STORE s", "LoadDatabaseUpdates", 59, nullptr},
    {"COMPARE DATABASE d TO e", "CompareDatabase", 36, nullptr},
    {"MIGRATE DATABASE FROM m", "Migrate", 54, nullptr},
    {"IMPORT TABLE t FROM f IN STORE s", "ImportTable", 126, "IMPORT TABLE t FROM f IN STORE s MAX ROWS 99999999999"},
    {"EXPORT TABLE t TO f IN STORE s", "ExportTable", 127, "EXPORT TABLE t TO f IN STORE s MAX ROWS 99999999999"},
    {"OPTIMIZE TABLE t", "OptimizeTable", 125, nullptr},
    {"REPAIR TABLE t", "RepairTable", 124, nullptr},
    {"VERIFY TABLE t", "VerifyTable", 119, nullptr},
    {"COPY FILE f IN STORE s TO g", "CopyStoreFile", 410, nullptr},
    {"RENAME FILE f IN STORE s TO g", "RenameStoreFile", 411, nullptr},
    {"DELETE FILE f FROM STORE s", "DeleteStoreFile", 412, nullptr},
};

const std::vector<TStatementErrorCase> SessionStatementCases = {
    {"GRANT SELECT ON DATABASE db TO u", "GrantPrivilege", 80, nullptr},
    {"REVOKE SELECT ON VIEW v FROM u", "RevokePrivilege", 81, nullptr},
    {"GRANT r TO u", "GrantRole", 82, nullptr},
    {"REVOKE r FROM u", "RevokeRole", 83, nullptr},
    {"RESET JOB j", "ResetJob", 98, nullptr},
    {"SET BACKUPS STORE TO s", "SetBackupsStore", 52, nullptr},
    {"SET FILES STORE TO s", "SetFilesStore", 400, nullptr},
    {"SET UPDATES STORE TO s", "SetUpdatesStore", 58, nullptr},
    {"SET INFORMATION COLLATE TO ANSI", "SetInformationCollation", 10, nullptr},
    {"SET MIGRATOR TO m", "SetMigrator", 50, nullptr},
    {"SCRIPT BEGIN LOG WARNING EVENT 'x'; END", "LogEvent", 500, nullptr},
    {"DISCONNECT SERVER SESSION 1", "DisconnectServerSession", 0, "DISCONNECT SERVER SESSION 9999999999"},
    {"REMOVE SERVER SESSION 1", "RemoveServerSession", 0, "REMOVE SERVER SESSION 9999999999"},
    {"RESET SESSION STATISTICS 1", "ResetServerSessionStatistics", 0, "RESET SESSION STATISTICS 9999999999"},
    {"SCRIPT BEGIN START TRANSACTION ON TABLES 'a' TIMEOUT 5; END", "StartTransaction", 0,
     "SCRIPT BEGIN START TRANSACTION ON TABLES 'a' TIMEOUT 'five'; END"},
    {"SCRIPT BEGIN COMMIT; END", "Commit", 0, nullptr},
    {"SCRIPT BEGIN ROLLBACK WORK; END", "Rollback", 0, nullptr},
};

class StatementErrorTest : public LocalStatementTest {
 protected:
  void RunCase(const TStatementErrorCase& Case) {
    SCOPED_TRACE(Case.Sql);
    const int ErrorsBefore = ErrorEvents();
    const int CodeErrorsBefore = ErrorEvents(Case.FunctionCode);
    Recorder().Calls.clear();
    Recorder().FailOn = {Case.Operation};
    EXPECT_EQ(Run(Case.Sql), Injected(Case.Operation));
    EXPECT_EQ(Recorder().Count(Case.Operation), 1);
    if (Case.FunctionCode != 0) {
      EXPECT_EQ(ErrorEvents(Case.FunctionCode), CodeErrorsBefore + 1);
      EXPECT_EQ(ErrorEvents(), ErrorsBefore + 1);
    } else {
      EXPECT_EQ(ErrorEvents(), ErrorsBefore);
    }
    Recorder().FailOn.clear();
    if (Case.BadClauseSql == nullptr) return;
    SCOPED_TRACE(Case.BadClauseSql);
    Recorder().Calls.clear();
    EXPECT_EQ(Run(Case.BadClauseSql).substr(0, 5), "1011 ");
    EXPECT_EQ(Recorder().Count(Case.Operation), 0);
  }
};

TEST_F(StatementErrorTest, ManagerFailuresAreLoggedOnceUnderTheFunctionCodeAndReachTheCallerUnchanged) {
  for (const auto* Table : {&AdminStatementCases, &SessionStatementCases})
    for (const TStatementErrorCase& Case : *Table)
      RunCase(Case);
}

}  // namespace
}  // namespace orv::test
