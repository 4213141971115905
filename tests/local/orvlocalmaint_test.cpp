// VERIFY, REPAIR and OPTIMIZE TABLE run from their SQL text through the
// session's evaluator on a database of a fault-injecting engine: the order
// and files OPTIMIZE leaves, what a cancel, a failed write or rename and a
// killed process leave, and what VERIFY and REPAIR find and mend.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvprivilege.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvlocktype.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvprivilegedobject.h"
#include "storage/orvenginesettings.h"
#include "storage/orvjournal.h"
#include "storage/orvlockmgr.h"
#include "tests/local/orvlocalddlfixture.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orvfaultfilemgr.h"

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::ErrorOf;
using test::TFiles;

class TableMaintenanceTest : public test::TLocalDDLTest {
 protected:
  // t (a INTEGER PRIMARY KEY, b INTEGER) with its rows stored out of key
  // order and a free slot where a deleted row was.
  void MakeUnordered() {
    Ok("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER)");
    Insert(u"t", {{5, 50}, {2, 20}, {9, 90}, {1, 10}, {7, 70}});
    DeleteKey(9);
  }
  // The row of t whose key is Key.
  void DeleteKey(int32_t Key) {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"t", false, false));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      if (Row->GetValues()->GetItems(1)->GetAsInteger() != Key) continue;
      ASSERT_TRUE(Cursor->Delete(*Row));
      return;
    }
    FAIL() << "no row " << Key;
  }
  static std::vector<std::string> KeyOrder() { return {"1,10", "2,20", "5,50", "7,70"}; }

  TFiles BackupCopies(const std::string& Name) {
    TFiles Result;
    for (const auto& [File, Bytes] : FilesOf(Name))
      if (File.size() > 4 && File.substr(File.size() - 4) == ".Old") Result[File] = Bytes;
    return Result;
  }
  fs::path RowsFile(const std::string& Name) {
    return DatabaseFolder() / (Name + StringToUtf8(Session->GetSettings().GetRowExtension()));
  }

  // Work on d in a forked child of its own engine, killed by SIGKILL at
  // its Nth write from when Work starts. d is closed here meanwhile, so
  // that the child can take the table exclusively. False when Work ended
  // before that write. LoseJournal empties the commit journal the child
  // left before d opens again, as damage that no journal explains.
  bool KilledAtWrite(int32_t N, const std::function<void(TORVLocalDatabaseManager&)>& Work,
                     bool LoseJournal = false) {
    Database->Close(true);
    test::ChildProcess Child([&](test::ChildProcess&) {
      std::unique_ptr<test::TFaultEngine> Own = test::NewFaultEngine(FolderName());
      auto* Killed = CreateSessionManager<TORVLocalSessionManager>(Own.get(), false, true);
      Killed->Open(u"Tests", u"Killed", u"");
      Killed->Login(test::AdminName, test::AdminPassword);
      TORVLocalDatabaseManager* Db = Killed->GetDatabaseManager(test::AddDatabase(*Killed, u"d", u"d"));
      Db->GetDatabase()->GrantDefaultPrivileges();
      Db->Open(ltShared);
      Own->Faults().FailNext(test::fkWrite, N, test::fmCrash);
      Work(*Db);
    });
    const int Status = Child.Finish();
    const fs::path Journal = DatabaseFolder() / StringToUtf8(TORVCommitJournal::JournalFileName);
    if (LoseJournal && fs::exists(Journal)) test::WriteBytes(Journal, "");
    Database->Open(ltShared);
    return Status == KilledStatus;
  }
  // ChildProcess::Finish's answer for a child a signal ended.
  static constexpr int KilledStatus = 99;

  // The first and the last status message sent: the table manager sends
  // its own stages in between.
  std::vector<std::string> FirstAndLast() const {
    if (Sent.empty()) return {};
    return {Sent.front(), Sent.back()};
  }
  static std::vector<std::string> VerifiedMessages() {
    return {"Verifying the table t...", "The table t was verified successfully"};
  }

  // The writes one run of Work makes here.
  int32_t WritesOf(const std::function<void()>& Work) {
    const int32_t Before = Engine->Faults().GetCount(test::fkWrite);
    Work();
    return Engine->Faults().GetCount(test::fkWrite) - Before;
  }
};

// ---------------------------------------------------------------------------
// OPTIMIZE TABLE

TEST_F(TableMaintenanceTest, OptimizeStoresTheRowsInIndexOrderAndKeepsTheOldFilesOnlyWhenAsked) {
  MakeUnordered();
  const TFiles Before = FilesOf("t");
  const std::vector<std::string> Live = Names(LiveFiles());
  ASSERT_NE(Rows(u"t"), KeyOrder());

  Sent.clear();
  Ok("OPTIMIZE TABLE t");
  EXPECT_EQ(Sent, (std::vector<std::string>{"Optimizing the table t...", "The table t was optimized successfully"}));
  // Rows reads the rows file in slot order.
  EXPECT_EQ(Rows(u"t"), KeyOrder());
  EXPECT_EQ(Verified(u"t"), "clean");
  // The table's earlier files, each byte for byte, under their ".Old" names.
  const TFiles Copies = BackupCopies("t");
  EXPECT_EQ(Copies.size(), Before.size());
  for (const auto& [File, Bytes] : Before) {
    ASSERT_EQ(Copies.count(File + ".Old"), 1U) << File;
    EXPECT_EQ(Copies.at(File + ".Old"), Bytes) << File;
  }
  EXPECT_EQ(Names(LiveFiles()), Live) << "a file of the copy was left behind";
  EXPECT_EQ(Database->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);

  // Another index's order, without backup copies: those of the first run
  // go as well, since they are copies of nothing that still exists.
  Ok("CREATE INDEX byb ON t (b DESC)");
  Ok("OPTIMIZE TABLE t USING byb NO BACKUP FILES");
  EXPECT_EQ(Rows(u"t"), (std::vector<std::string>{"7,70", "5,50", "2,20", "1,10"}));
  EXPECT_TRUE(BackupCopies("t").empty()) << Names(BackupCopies("t")).size();
  EXPECT_EQ(Verified(u"t"), "clean");
  // The table goes on taking rows in its new files.
  Insert(u"t", {{3, 30}});
  DeleteKey(7);
  EXPECT_EQ(Verified(u"t"), "clean");
  EXPECT_EQ(Rows(u"t").size(), 4U);
}

TEST_F(TableMaintenanceTest, APublishedTableWithLargeObjectsHasAllFourFilesExchanged) {
  Ok("CREATE TABLE p (a INTEGER PRIMARY KEY, c BLOB)");
  Insert(u"p", {{3}, {1}, {2}});
  Session->PublishDatabase(u"d", {u"p"}, 0);
  const TFiles Before = FilesOf("p");
  const std::vector<std::string> Live = Names(LiveFiles());
  ASSERT_EQ(Before.size(), 4U) << "rows, index, large-object and published-updates files";
  Ok("OPTIMIZE TABLE p");
  EXPECT_EQ(Rows(u"p"), (std::vector<std::string>{"1,-", "2,-", "3,-"}));
  const TFiles Copies = BackupCopies("p");
  EXPECT_EQ(Copies.size(), 4U);
  for (const auto& [File, Bytes] : Before) EXPECT_EQ(Copies.count(File + ".Old"), 1U) << File;
  EXPECT_EQ(Names(LiveFiles()), Live) << "a file of the copy was left behind";
  EXPECT_EQ(Verified(u"p"), "clean");
  EXPECT_TRUE(Table(u"p")->GetIsPublished());
}

TEST_F(TableMaintenanceTest, ACancelledOptimizeLeavesTheTablesFilesAndRemovesTheCopy) {
  MakeUnordered();
  const TFiles Before = FilesOf("");
  const std::vector<std::string> Order = Rows(u"t");
  Session->SetProgressInterval(0);
  Session->SetOnProgress([](int32_t, bool& Continue) { Continue = false; });
  Sent.clear();
  Ok("OPTIMIZE TABLE t");
  Session->SetOnProgress({});
  EXPECT_EQ(Sent, (std::vector<std::string>{"Optimizing the table t...",
                                            "The optimization of the table t did not complete"}));
  EXPECT_EQ(FilesOf(""), Before);
  EXPECT_EQ(Database->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);
  EXPECT_EQ(Rows(u"t"), Order);
  EXPECT_EQ(Verified(u"t"), "clean");
}

TEST_F(TableMaintenanceTest, AFailedWriteOrRenameOfTheOptimizeLeavesTheTableWhole) {
  for (const test::TFaultKind Kind : {test::fkWrite, test::fkFlush, test::fkRename}) {
    MakeUnordered();
    ExpectEachFaultLeavesAllAsBefore({"OPTIMIZE TABLE t", "", "t"}, Kind);
    EXPECT_EQ(Rows(u"t"), KeyOrder());
    EXPECT_EQ(Verified(u"t"), "clean");
    Ok("DROP TABLE t");
  }
}

TEST_F(TableMaintenanceTest, AnOptimizeKilledAtAnyWriteLeavesTheTableOpeningWithItsRowsOrReportingIt) {
  MakeUnordered();
  const std::vector<std::string> Order = Rows(u"t");
  const TFiles Original = FilesOf("t");
  // Count the writes of one run on a scratch table of the same shape.
  Ok("CREATE TABLE s (a INTEGER PRIMARY KEY, b INTEGER)");
  Insert(u"s", {{5, 50}, {2, 20}, {1, 10}, {7, 70}});
  const int32_t Writes = WritesOf([&] { Ok("OPTIMIZE TABLE s"); });
  ASSERT_GT(Writes, 4);
  for (int32_t Step = 1; Step <= 5; ++Step) {
    const int32_t N = 1 + (Writes - 1) * Step / 5;
    SCOPED_TRACE("killed at write " + std::to_string(N) + " of " + std::to_string(Writes));
    ASSERT_TRUE(KilledAtWrite(N, [](TORVLocalDatabaseManager& Db) { Db.OptimizeTable(u"t", u"", true); }));
    std::vector<std::string> Got;
    const std::string Error = ErrorOf([&] { Got = Rows(u"t"); });
    if (Error == "no error") {
      EXPECT_TRUE(Got == Order || Got == KeyOrder()) << Got.size();
    } else {
      EXPECT_NE(Error.find("a repair is required"), std::string::npos) << Error;
    }
    // A new run puts the table in order.
    Ok("OPTIMIZE TABLE t");
    EXPECT_EQ(Rows(u"t"), KeyOrder());
    EXPECT_EQ(Verified(u"t"), "clean");
    Database->Close(true);
    for (const auto& [File, Bytes] : Original) test::WriteBytes(DatabaseFolder() / File, Bytes);
    Database->Open(ltShared);
  }
}

// ---------------------------------------------------------------------------
// VERIFY and REPAIR TABLE

TEST_F(TableMaintenanceTest, ATableAnotherSessionHoldsExclusivelyIsRefusedBeforeAnyCheck) {
  MakeT();
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDb = Manager(*Other, u"d", u"d");
  OtherDb->Open(ltShared);
  std::unique_ptr<TORVCursor> Held(OtherDb->OpenTable(u"", u"t", false, true));
  const TFiles Before = FilesOf("");
  for (const char* Sql : {"VERIFY TABLE t", "REPAIR TABLE t", "OPTIMIZE TABLE t"}) {
    SCOPED_TRACE(Sql);
    Sent.clear();
    const std::string Error = Run(Sql);
    EXPECT_EQ(Error.rfind("300 Cannot lock the table t in the schema Default for ", 0), 0U) << Error;
    EXPECT_EQ(Sent.size(), Sql[0] == 'O' ? 2U : 0U) << (Sent.empty() ? "" : Sent.front());
    EXPECT_EQ(FilesOf(""), Before);
    EXPECT_FALSE(Table(u"t")->GetMaintaining());
  }
  Held.reset();
  OtherDb->Close(true);
  Sent.clear();
  Ok("VERIFY TABLE t");
  EXPECT_EQ(FirstAndLast(), VerifiedMessages());
}

TEST_F(TableMaintenanceTest, WhileVerifyRunsOtherSessionsReadTheTableButCannotWriteIt) {
  MakeT();
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDb = Manager(*Other, u"d", u"d");
  OtherDb->GetDatabase()->GrantDefaultPrivileges();
  OtherDb->Open(ltShared);
  TORVCatalog& OtherCatalog = *OtherDb->GetCatalog();
  TORVBaseTable* OtherT = OtherCatalog.FindTable(OtherCatalog.GetDefaultSchema(), u"t", nullptr, true, false);
  // What a writing session takes before it writes, asked with a short wait.
  auto WriteLocks = [&] {
    TORVLockManager& Locks = OtherDb->GetLockManager();
    Locks.LockObject(OtherT, ltTransaction, 50);
    try {
      Locks.LockObject(OtherT, ltWrite, 50);
    } catch (...) {
      Locks.UnlockObject(OtherT, ltTransaction);
      throw;
    }
    Locks.UnlockObject(OtherT, ltWrite);
    Locks.UnlockObject(OtherT, ltTransaction);
  };
  int32_t Reports = 0;
  Session->SetProgressInterval(0);
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    Continue = true;
    if (++Reports > 1) return;
    std::vector<std::string> Seen;
    EXPECT_EQ(ErrorOf([&] { Seen = RowsOf(*OtherDb, u"t"); }), "no error");
    EXPECT_EQ(Seen, test::TRows);
    const std::string Refused = ErrorOf(WriteLocks);
    EXPECT_EQ(Refused.rfind("300 Cannot lock the table t in the schema Default for write access", 0), 0U)
        << Refused;
  });
  Ok("VERIFY TABLE t");
  Session->SetOnProgress({});
  EXPECT_GT(Reports, 0);
  // The lock goes with the verification.
  EXPECT_EQ(ErrorOf(WriteLocks), "no error");
  OtherDb->Close(true);
}

TEST_F(TableMaintenanceTest, ADamagedFreeChainIsReportedUnchangedByVerifyAndMendedByRepair) {
  MakeUnordered();
  const std::vector<std::string> Order = Rows(u"t");
  EXPECT_FALSE(Database->VerifyTable(u"t", false));
  // The rows file's header names live row 1 as the first free slot.
  Database->Close(true);
  std::string Bytes = test::ReadBytes(RowsFile("t"));
  ASSERT_GT(Bytes.size(), 49U);
  Bytes[45] = 1;
  Bytes[46] = Bytes[47] = Bytes[48] = 0;
  test::WriteBytes(RowsFile("t"), Bytes);
  Database->Open(ltShared);
  const TFiles Damaged = FilesOf("");

  for (const bool StructureOnly : {true, false}) {
    SCOPED_TRACE(StructureOnly ? "structure only" : "everything");
    Sent.clear();
    Logged.clear();
    EXPECT_TRUE(Database->VerifyTable(u"t", StructureOnly));
    EXPECT_EQ(FirstAndLast(), VerifiedMessages());
    bool Reported = false;
    for (const std::string& Line : Logged) Reported = Reported || Line.find("Invalid next free row pointer") != std::string::npos;
    EXPECT_TRUE(Reported);
    EXPECT_EQ(FilesOf(""), Damaged) << "a verification changed the files";
  }
  bool FoundErrors = false;
  ASSERT_EQ(Run("VERIFY TABLE t", &FoundErrors), "no error");
  EXPECT_TRUE(FoundErrors);
  EXPECT_EQ(FilesOf(""), Damaged);

  Sent.clear();
  FoundErrors = false;
  ASSERT_EQ(Run("REPAIR TABLE t", &FoundErrors), "no error");
  EXPECT_TRUE(FoundErrors);
  EXPECT_EQ(FirstAndLast(), VerifiedMessages());
  EXPECT_EQ(Verified(u"t"), "clean");
  ASSERT_EQ(Run("VERIFY TABLE t", &FoundErrors), "no error");
  EXPECT_FALSE(FoundErrors);
  EXPECT_EQ(Rows(u"t"), Order);
  // The mended chain hands out the free slot again.
  Insert(u"t", {{4, 40}});
  EXPECT_EQ(Verified(u"t"), "clean");
  EXPECT_EQ(Rows(u"t").size(), Order.size() + 1);
}

// A writer killed at each write of a commit whose journal is then lost:
// every table file it left flagged asks for a repair (no journal finishes
// it), and REPAIR TABLE opens the table with its rows from before or with
// the new row, verifying clean.
TEST_F(TableMaintenanceTest, RepairOpensATableAKilledWriterLeftWithoutItsJournalAndMendsIt) {
  MakeT();
  const TFiles Original = FilesOf("t");
  const int32_t Writes = WritesOf([&] { Insert(u"t", {{4, 40}}); });
  ASSERT_GT(Writes, 1);
  DeleteKey(4);
  bool Interrupted = false;
  for (int32_t N = 1; N <= Writes && !Interrupted; ++N) {
    SCOPED_TRACE("killed at write " + std::to_string(N));
    Database->Close(true);
    for (const auto& [File, Bytes] : Original) test::WriteBytes(DatabaseFolder() / File, Bytes);
    Database->Open(ltShared);
    KilledAtWrite(N, [](TORVLocalDatabaseManager& Db) {
      std::unique_ptr<TORVCursor> Cursor(Db.OpenTable(u"", u"t", false, false));
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      Row->GetValues()->GetItems(1)->SetAsInteger(4);
      Row->GetValues()->GetItems(2)->SetAsInteger(40);
      Cursor->Insert(*Row);
    }, true);
    const std::string Error = ErrorOf([&] { Rows(u"t"); });
    if (Error == "no error") continue;
    ASSERT_NE(Error.find("a repair is required"), std::string::npos) << Error;
    Interrupted = true;
    // Only a repair opens it.
    EXPECT_NE(Run("VERIFY TABLE t").find("a repair is required"), std::string::npos);
    Sent.clear();
    bool FoundErrors = false;
    ASSERT_EQ(Run("REPAIR TABLE t", &FoundErrors), "no error");
    EXPECT_TRUE(FoundErrors) << "the interrupted write was not reported";
    EXPECT_EQ(FirstAndLast(), VerifiedMessages());
    EXPECT_EQ(Verified(u"t"), "clean");
    const std::vector<std::string> Got = Rows(u"t");
    std::vector<std::string> WithNew = test::TRows;
    WithNew.push_back("4,40");
    EXPECT_TRUE(Got == test::TRows || Got == WithNew) << Got.size();
    EXPECT_FALSE(Table(u"t")->GetObjectState().Contains(osInRepair));
  }
  EXPECT_TRUE(Interrupted) << "no kill left an interrupted write";
}

// ---------------------------------------------------------------------------
// Checks

TEST_F(TableMaintenanceTest, MissingObjectsPrivilegesAndSystemTablesAreRefusedBeforeAnyWork) {
  MakeT();
  Ok("CREATE TABLE sys (a INTEGER PRIMARY KEY)");
  Table(u"sys")->SetSystemObject(true);
  TORVUser* Administrator = Session->GetCurrentUser();
  TORVUser* Bob = test::AddUser(*Session, u"bob");
  Database->GrantPrivilege(u"bob", u"t", otTable, PrivilegeSelect);
  struct TCase {
    const char* Sql;
    TORVUser* User;
    std::string Error;
  };
  const std::vector<TCase> Cases = {
      {"VERIFY TABLE nope", Administrator, "401 "},
      {"REPAIR TABLE nope", Administrator, "401 "},
      {"OPTIMIZE TABLE nope", Administrator, "401 "},
      {"OPTIMIZE TABLE t USING nope", Administrator, "401 "},
      {"VERIFY TABLE t", Bob, "503 "},
      {"REPAIR TABLE t", Bob, "503 "},
      {"OPTIMIZE TABLE t", Bob, "503 "},
      {"VERIFY TABLE sys", Administrator, "200 "},
      {"REPAIR TABLE sys", Administrator, "200 "},
      {"OPTIMIZE TABLE sys", Administrator, "200 "},
  };
  const TFiles Before = FilesOf("");
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    Sent.clear();
    Session->SetCurrentUser(Case.User);
    const std::string Error = Run(Case.Sql);
    Session->SetCurrentUser(Administrator);
    EXPECT_EQ(Error.substr(0, Case.Error.size()), Case.Error) << Error;
    EXPECT_TRUE(Sent.empty()) << Sent.front();
    EXPECT_EQ(FilesOf(""), Before);
    EXPECT_EQ(Database->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount(), 0);
  }
  // The Maintain privilege on the database is what bob lacked.
  Session->GrantPrivilege(u"bob", u"d", otDatabase, PrivilegeMaintain);
  Session->SetCurrentUser(Bob);
  const std::string Granted = Run("VERIFY TABLE t");
  Session->SetCurrentUser(Administrator);
  EXPECT_EQ(Granted, "no error");
  // The configuration's system user may maintain a system table.
  Session->SetCurrentUser(Session->GetConfig()->GetSystemUser());
  const std::string System = Run("VERIFY TABLE sys");
  Session->SetCurrentUser(Administrator);
  EXPECT_EQ(System, "no error");
}

}  // namespace
}  // namespace orv
