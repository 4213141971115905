#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "core/orvrowlocks.h"
#include "eval/orvtablemgr.h"
#include "exec/orvdmlmgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvlocaleval.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"
#include "storage/orvjournal.h"
#include "tests/local/orvdmltest.h"
#include "tests/local/orvquerytest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvsqliteoracle.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using Strings = test::Strings;
using test::DataChangeTest;
using test::TCompiledChange;

bool EndsWithClosing(const TORVString& Plan, const std::string& Closing) {
  const std::string Text = StringToUtf8(Plan);
  const size_t At = Text.rfind(Closing);
  return At != std::string::npos && Text.find(" secs", At) != std::string::npos;
}

TEST_F(DataChangeTest, InsertOfValuesRowsStoresEachRowAndCountsThem) {
  TORVDataChangeManager& Insert = Change("INSERT INTO t VALUES (1, 10, 'x'), (2, NULL, 'y'), (3, 30, 'z')");
  Insert.SetWantExecutionPlan(true);
  EXPECT_TRUE(Insert.Execute());
  EXPECT_EQ(Insert.GetAffectedRowCount(), 3);
  EXPECT_EQ(TableRows(u"t"), (Strings{"1,10,x", "2,NULL,y", "3,30,z"}));
  EXPECT_TRUE(EndsWithClosing(Plan(Insert), "3 row(s) inserted in ")) << StringToUtf8(Plan(Insert));
  // A second execution inserts again, and its key violation leaves what
  // was stored.
  EXPECT_THROW(Insert.Execute(), EORVException);
  EXPECT_EQ(TableRows(u"t"), (Strings{"1,10,x", "2,NULL,y", "3,30,z"}));
}

TEST_F(DataChangeTest, OutputParameterReceivesTheStoredIdentityAfterItsRow) {
  TORVDataChangeManager& Insert = Change("INSERT INTO u (v, id) VALUES (7, ?), (8, ?)");
  ASSERT_TRUE(Insert.HasParams());
  TORVExprToken* Rows = SlotOf(SlotOf(Insert.GetTokens(), DmlQuerySlot), DmlValuesSlot);
  ASSERT_EQ(Rows->GetNumArguments(), 2);
  std::vector<TORVExprToken*> Params;
  for (int32_t R = 0; R < 2; ++R) Params.push_back(Rows->GetArgument(R)->GetArgument(1));
  for (TORVExprToken* Param : Params) {
    ASSERT_EQ(Param->FTokenType, ttDYNPARAMREF);
    Evaluator->GetExprEvaluator().GetValue(Param->FSourceToken);
    Param->FSourceToken->FValue->SetAsNull(true);
  }
  ASSERT_TRUE(Insert.Execute());
  EXPECT_EQ(Insert.GetAffectedRowCount(), 2);
  const Strings Stored = TableRows(u"u");
  ASSERT_EQ(Stored.size(), 2u);
  for (int32_t R = 0; R < 2; ++R) {
    ASSERT_FALSE(Params[R]->FValue->GetNull()) << "row " << R;
    const std::string Expected = StringToUtf8(Params[R]->FValue->GetAsString()) + "," + std::to_string(7 + R);
    EXPECT_NE(std::find(Stored.begin(), Stored.end(), Expected), Stored.end()) << Expected;
  }
  EXPECT_NE(Params[0]->FValue->GetAsInteger(), Params[1]->FValue->GetAsInteger());
}

TEST_F(DataChangeTest, InsertSelectCopiesEachExistingRowOnce) {
  struct TCase {
    const char* Sql;
    Strings Before;
    Strings After;
  };
  const TCase Cases[] = {
      {"INSERT INTO w SELECT * FROM w", {"1,2", "3,4", "5,NULL"}, {"1,2", "1,2", "3,4", "3,4", "5,NULL", "5,NULL"}},
      {"INSERT INTO t (a, b, s) SELECT a + 100, b, s FROM t WHERE a > 1",
       {"1,1,s1", "2,2,s2", "3,3,s3"},
       {"1,1,s1", "102,2,s2", "103,3,s3", "2,2,s2", "3,3,s3"}},
  };
  {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"w", false, false));
    for (auto [X, Y] : std::vector<std::pair<int32_t, int32_t>>{{1, 2}, {3, 4}, {5, -1}}) {
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      Cursor->InitializeRow(*Row);
      Row->GetValues()->GetItems(1)->SetAsInteger(X);
      if (Y < 0)
        Row->GetValues()->GetItems(2)->SetAsNull(true);
      else
        Row->GetValues()->GetItems(2)->SetAsInteger(Y);
      Cursor->Insert(*Row);
    }
  }
  FillT(3);
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    const std::string Table = std::string(Case.Sql).substr(12, 1);
    EXPECT_EQ(TableRows(Utf8ToString(Table)), Case.Before);
    TORVDataChangeManager& Insert = Change(Case.Sql);
    EXPECT_TRUE(Insert.Execute());
    EXPECT_EQ(Insert.GetAffectedRowCount(), static_cast<int32_t>(Case.After.size() - Case.Before.size()));
    EXPECT_EQ(TableRows(Utf8ToString(Table)), Case.After);
  }
}

TEST_F(DataChangeTest, UpdateOfTheKeyChangesEachRowOnce) {
  FillT(10);
  TORVDataChangeManager& Update = Change("UPDATE t SET a = a + 10");
  Update.SetWantExecutionPlan(true);
  ASSERT_TRUE(Update.Execute());
  EXPECT_EQ(Update.GetAffectedRowCount(), 10);
  Strings Expected;
  for (int32_t A = 1; A <= 10; ++A)
    Expected.push_back(std::to_string(A + 10) + "," + std::to_string(A) + ",s" + std::to_string(A));
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(TableRows(u"t"), Expected);
  EXPECT_TRUE(EndsWithClosing(Plan(Update), "10 row(s) updated in ")) << StringToUtf8(Plan(Update));
}

// After an UPDATE's walk the statement's cursor stands on the last row
// it changed and shows that row as stored, whether the walk followed a
// filter or every row, and over several executions of one statement: a
// cursor left with the row's image from before its update reads old
// values there.
TEST_F(DataChangeTest, UpdateLeavesItsCursorOnTheLastChangedRowAsStored) {
  FillT(12);
  struct TCase {
    const char* Sql;
    int32_t Changed;
    std::string Last;
  };
  const TCase Cases[] = {
      {"UPDATE t SET b = b + 100 WHERE a BETWEEN 3 AND 7", 5, "7,107,s7"},
      {"UPDATE t SET b = b + 100 WHERE a BETWEEN 3 AND 7", 5, "7,207,s7"},
      {"UPDATE t SET s = 'x', b = b - 1 WHERE b > 200", 5, "7,206,x"},
      {"UPDATE t SET b = b * 2", 12, "12,24,s12"},
      {"UPDATE t SET b = NULL WHERE a = 12", 1, "12,NULL,s12"},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    TORVDataChangeManager& Update = Change(Case.Sql);
    for (int32_t Run = 0; Run < (Case.Changed == 1 ? 2 : 1); ++Run) {
      ASSERT_TRUE(Update.Execute());
      EXPECT_EQ(Update.GetAffectedRowCount(), Run == 0 ? Case.Changed : 0);
      ASSERT_NE(Update.GetCursorValue(), nullptr);
      TORVCursor& Cursor = *Update.GetCursorValue()->GetCursor();
      if (Run == 0) {
        EXPECT_EQ(CurrentLine(Cursor), Case.Last);
      }
    }
  }
  Strings Expected;
  for (int32_t A = 1; A <= 12; ++A) {
    const bool Moved = A >= 3 && A <= 7;
    const int32_t B = (Moved ? A + 199 : A) * 2;
    Expected.push_back(std::to_string(A) + "," + (A == 12 ? std::string("NULL") : std::to_string(B)) + "," +
                       (Moved ? "x" : "s" + std::to_string(A)));
  }
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(TableRows(u"t"), Expected);
}

TEST_F(DataChangeTest, CancelledUpdateKeepsTheRowsItUpdated) {
  FillT(20);
  Session->SetProgressInterval(0);
  int32_t LastPercent = -1;
  Session->SetOnProgress([&](int32_t Percent, bool& Continue) {
    LastPercent = Percent;
    Continue = Percent < 40;
  });
  TORVDataChangeManager& Update = Change("UPDATE t SET b = b + 1000");
  Update.SetWantExecutionPlan(true);
  EXPECT_FALSE(Update.Execute());
  Session->SetOnProgress(nullptr);
  EXPECT_GE(LastPercent, 40);
  const int32_t Updated = Update.GetAffectedRowCount();
  EXPECT_EQ(Updated, 8) << "cancelled once 40 % of 20 rows were updated";
  int32_t Seen = 0;
  for (const std::string& Row : TableRows(u"t"))
    if (std::stoi(Row.substr(Row.find(',') + 1)) > 1000) ++Seen;
  EXPECT_EQ(Seen, Updated);
  const std::string Closing = "The execution was aborted, " + std::to_string(Updated) + " row(s) updated in ";
  EXPECT_TRUE(EndsWithClosing(Plan(Update), Closing)) << StringToUtf8(Plan(Update));
}

TEST_F(DataChangeTest, FailingSetExpressionLeavesTheRowUnlocked) {
  FillT(3);
  ASSERT_EQ(Session->GetRowLockProtocol(), rpPessimistic);
  TORVDataChangeManager& Update = Change("UPDATE t SET s = 'far too long for ten' WHERE a = 2");
  EXPECT_THROW(Update.Execute(), EORVException);
  EXPECT_EQ(Update.GetAffectedRowCount(), 0);
  EXPECT_EQ(TableRows(u"t"), (Strings{"1,1,s1", "2,2,s2", "3,3,s3"}));
  // Another cursor can lock the row, which a lock left behind would refuse.
  std::unique_ptr<TORVCursor> Other(Database->OpenTable(u"", u"t", false, false));
  std::unique_ptr<TORVCursorRow> Row = Other->CreateRow(true);
  Other->First();
  Other->Next();
  EXPECT_NO_THROW(Other->GetCurrentRow(*Row, true));
  EXPECT_EQ(Row->GetValues()->GetItems(1)->GetAsInteger(), 2);
}

TEST_F(DataChangeTest, DeleteRejectingEveryRowReportsNoneAndClosesNormally) {
  FillT(5);
  struct TCase {
    const char* Sql;
    int32_t Deleted;
    Strings After;
  };
  const TCase Cases[] = {
      {"DELETE FROM t WHERE a > 100", 0, {"1,1,s1", "2,2,s2", "3,3,s3", "4,4,s4", "5,5,s5"}},
      {"DELETE FROM t WHERE b + a = 7", 0, {"1,1,s1", "2,2,s2", "3,3,s3", "4,4,s4", "5,5,s5"}},
      {"DELETE FROM t WHERE b BETWEEN 2 AND 3", 2, {"1,1,s1", "4,4,s4", "5,5,s5"}},
      {"DELETE FROM t", 3, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Sql);
    TORVDataChangeManager& Delete = Change(Case.Sql);
    Delete.SetWantExecutionPlan(true);
    EXPECT_TRUE(Delete.Execute());
    EXPECT_EQ(Delete.GetAffectedRowCount(), Case.Deleted);
    EXPECT_EQ(TableRows(u"t"), Case.After);
    EXPECT_TRUE(EndsWithClosing(Plan(Delete), std::to_string(Case.Deleted) + " row(s) deleted in "))
        << StringToUtf8(Plan(Delete));
  }
}

// A DELETE whose walk ends on a row it deleted, with a row it kept
// behind: the prepared statement runs again over rows put back since.
TEST_F(DataChangeTest, DeleteEndingOnADeletedRowRunsAgainOverNewRows) {
  FillT(8);
  TORVDataChangeManager& Delete = Change("DELETE FROM t WHERE b BETWEEN 3 AND 7 AND b + a <> 8");
  ASSERT_TRUE(Delete.Execute());
  EXPECT_EQ(Delete.GetAffectedRowCount(), 4);
  EXPECT_EQ(TableRows(u"t"), (Strings{"1,1,s1", "2,2,s2", "4,4,s4", "8,8,s8"}));
  TORVDataChangeManager& Insert = Change("INSERT INTO t (a, b) VALUES (5, 5), (9, 6), (10, 4)");
  ASSERT_TRUE(Insert.Execute());
  ASSERT_TRUE(Delete.Execute());
  EXPECT_EQ(Delete.GetAffectedRowCount(), 3);
  EXPECT_EQ(TableRows(u"t"), (Strings{"1,1,s1", "2,2,s2", "4,4,s4", "8,8,s8"}));
  ASSERT_TRUE(Delete.Execute());
  EXPECT_EQ(Delete.GetAffectedRowCount(), 0);
}

// Random INSERT, UPDATE and DELETE statements on t against a model of its
// rows and against SQLite running the same text: each statement's count,
// then the table's contents. SQLite counts every row an UPDATE matched,
// also one that stays NULL, which this engine reports as unchanged. Some
// statements run in a transaction that is committed or rolled back, in
// which each changed row's lock passes to the transaction until its end.
TEST_F(DataChangeTest, RandomChangesMatchAModelAndSQLite) {
  test::TORVSQLiteOracle Oracle;
  Oracle.Exec("CREATE TABLE t (a INTEGER PRIMARY KEY, b INTEGER, s TEXT)");
  int32_t Matched = 0;
  const uint32_t Seed = test::TestSeed(5701);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Low, int32_t High) { return std::uniform_int_distribution<int32_t>(Low, High)(Random); };
  std::map<int32_t, std::optional<int32_t>> Model;
  int32_t NextKey = 1;
  auto Text = [](const std::optional<int32_t>& B) { return B ? std::to_string(*B) : std::string("NULL"); };
  // A NULL assigned over a NULL leaves the row unmodified, and the table
  // reports no change for it; any other assignment changes the row.
  auto Assign = [&Matched](std::optional<int32_t>& B, std::optional<int32_t> New) {
    ++Matched;
    const bool Changed = B.has_value() || New.has_value();
    B = New;
    return Changed ? 1 : 0;
  };
  for (int32_t Round = 0; Round < 60; ++Round) {
    std::string Sql;
    int32_t Expected = 0;
    Matched = 0;
    const int32_t Low = Pick(0, NextKey);
    const int32_t High = Low + Pick(0, 8);
    const int32_t K = Pick(-5, 5);
    // 0: none, 1: committed, 2: rolled back.
    const int32_t Transaction = Pick(0, 2);
    const std::map<int32_t, std::optional<int32_t>> Saved = Model;
    const int32_t SavedNextKey = NextKey;
    switch (Pick(0, 4)) {
      case 0: {
        Sql = "INSERT INTO t (a, b) VALUES ";
        const int32_t Count = Pick(1, 4);
        for (int32_t I = 0; I < Count; ++I) {
          const std::optional<int32_t> B = Pick(0, 5) == 0 ? std::nullopt : std::optional<int32_t>(Pick(-20, 20));
          Sql += (I > 0 ? ", (" : "(") + std::to_string(NextKey) + ", " + Text(B) + ")";
          Model[NextKey++] = B;
        }
        Expected = Count;
        break;
      }
      case 1:
        Sql = "UPDATE t SET b = b + " + std::to_string(K) + " WHERE a BETWEEN " + std::to_string(Low) + " AND " +
              std::to_string(High);
        for (auto& [A, B] : Model)
          if (A >= Low && A <= High) Expected += Assign(B, B ? std::optional<int32_t>(*B + K) : std::nullopt);
        break;
      case 2:
        Sql = "UPDATE t SET b = " + std::to_string(K) + " WHERE b > " + std::to_string(K);
        for (auto& [A, B] : Model)
          if (B && *B > K) Expected += Assign(B, K);
        break;
      case 3:
        Sql = "DELETE FROM t WHERE a BETWEEN " + std::to_string(Low) + " AND " + std::to_string(High) + " AND b < " +
              std::to_string(K);
        for (auto It = Model.begin(); It != Model.end();)
          if (It->first >= Low && It->first <= High && It->second && *It->second < K) {
            It = Model.erase(It);
            ++Expected;
          } else {
            ++It;
          }
        break;
      default:
        Sql = "UPDATE t SET b = a - b WHERE a + 1 > " + std::to_string(Low);
        for (auto& [A, B] : Model)
          if (A + 1 > Low) Expected += Assign(B, B ? std::optional<int32_t>(A - *B) : std::nullopt);
        break;
    }
    SCOPED_TRACE(Sql + (Transaction == 1 ? " committed" : Transaction == 2 ? " rolled back" : ""));
    std::string Before;
    for (const std::string& Row : TableRows(u"t")) Before += Row + " ";
    SCOPED_TRACE("before: " + Before);
    TORVDataChangeManager& Manager = Change(Sql);
    if (Transaction != 0) {
      Database->StartTransaction({u"t"}, 1000);
      Oracle.Exec("BEGIN");
    }
    ASSERT_TRUE(Manager.Execute());
    ASSERT_EQ(Manager.GetAffectedRowCount(), Expected);
    Oracle.Exec(Sql);
    const std::string Changes = Oracle.Query("SELECT changes()").at(0).at(0);
    const bool Inserted = Sql.rfind("INSERT", 0) == 0;
    const bool Deleted = Sql.rfind("DELETE", 0) == 0;
    ASSERT_EQ(std::stoi(Changes), Inserted || Deleted ? Expected : Matched);
    if (Transaction == 1) {
      Database->Commit(false, false);
      Oracle.Exec("COMMIT");
    } else if (Transaction == 2) {
      Database->Rollback();
      Oracle.Exec("ROLLBACK");
      Model = Saved;
      NextKey = SavedNextKey;
    }
    Strings Theirs;
    for (const std::vector<std::string>& Row : Oracle.Query("SELECT a, b, s FROM t"))
      Theirs.push_back(Row.at(0) + "," + Row.at(1) + "," + Row.at(2));
    std::sort(Theirs.begin(), Theirs.end());
    ASSERT_EQ(TableRows(u"t"), Theirs);
    Strings Want;
    for (const auto& [A, B] : Model) Want.push_back(std::to_string(A) + "," + Text(B) + ",NULL");
    std::sort(Want.begin(), Want.end());
    ASSERT_EQ(TableRows(u"t"), Want);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// A write failure in the middle of an UPDATE that spans several batch
// flushes. A failed write of a journal record raises the storage error
// with the count the one last flushed, the flushed rows carrying the
// change (and at most the batch whose flush failed besides); a failed
// write in place, after the record was complete, is put down again from
// it, and a failed done mark leaves a flush that every file holds: either
// way the UPDATE completes with every row changed and counted. Every row
// is whole.
TEST_F(DataChangeTest, WriteFailureKeepsTheFlushedRowsWholeOrCompletes) {
  std::unique_ptr<TORVCursor> Probe(Database->OpenTable(u"", u"t", false, false));
  const int32_t Batch = dynamic_cast<TORVLocalCursor&>(*Probe).GetTableManager()->GetBatchSize();
  Probe.reset();
  ASSERT_GT(Batch, 0);
  const int32_t Count = Batch * 2 + Batch / 2;
  FillT(Count);
  TORVDataChangeManager& Update = Change("UPDATE t SET b = b + 1");
  // Which of the UPDATE's writes go to the journal and which in place.
  std::vector<bool> ToJournal;
  Engine->Faults().SetOnWrite([&ToJournal](const TORVString& FileName) {
    ToJournal.push_back(FileName.ends_with(TORVCommitJournal::JournalFileName));
  });
  ASSERT_TRUE(Update.Execute());
  Engine->Faults().SetOnWrite({});
  ASSERT_EQ(Update.GetAffectedRowCount(), Count);
  const auto Writes = static_cast<int32_t>(ToJournal.size());
  ASSERT_GT(Writes, 2) << "batch " << Batch;
  // Each flush writes its record to the journal, its files in place, then
  // the record's done mark to the journal.
  enum TWriteKind { wkRecord, wkInPlace, wkMark };
  auto KindOf = [&ToJournal](int32_t At) {
    if (!ToJournal[static_cast<size_t>(At)]) return wkInPlace;
    return At > 0 && !ToJournal[static_cast<size_t>(At - 1)] ? wkMark : wkRecord;
  };
  // The write of each kind nearest the middle.
  auto Middle = [&KindOf, Writes](TWriteKind Kind) {
    int32_t Best = -1;
    for (int32_t At = 0; At < Writes; ++At)
      if (KindOf(At) == Kind && (Best < 0 || std::abs(At - Writes / 2) < std::abs(Best - Writes / 2))) Best = At;
    return Best + 1;
  };
  // A raised flush leaves rows at two values, which moves later flushes'
  // writes: it comes last.
  for (const TWriteKind Kind : {wkMark, wkInPlace, wkRecord}) {
    const int32_t FailAt = Middle(Kind);
    const bool Journal = Kind != wkInPlace;
    ASSERT_GT(FailAt, 0) << Kind;
    SCOPED_TRACE("batch " + std::to_string(Batch) + ", failing write " + std::to_string(FailAt) + " of " +
                 std::to_string(Writes) + (Kind == wkRecord ? " (record)" : Journal ? " (done mark)" : " (in place)"));
    std::map<int32_t, int32_t> Was;
    for (const std::string& Row : TableRows(u"t")) {
      const size_t Comma = Row.find(',');
      Was[std::stoi(Row)] = std::stoi(Row.substr(Comma + 1));
    }
    Engine->Faults().FailNext(test::fkWrite, FailAt);
    bool Raised = false;
    std::string Failure;
    std::vector<TORVString> Written;
    Engine->Faults().SetOnWrite([&Written](const TORVString& FileName) { Written.push_back(FileName); });
    TORVDataChangeManager& Again = Change("UPDATE t SET b = b + 1");
    try {
      Again.Execute();
    } catch (const EORVException& Error) {
      Raised = true;
      Failure = Error.what();
    }
    Engine->Faults().SetOnWrite({});
    Engine->Faults().Clear();
    ASSERT_GE(Written.size(), static_cast<size_t>(FailAt));
    EXPECT_EQ(Written[static_cast<size_t>(FailAt - 1)].ends_with(TORVCommitJournal::JournalFileName), Journal)
        << StringToUtf8(Written[static_cast<size_t>(FailAt - 1)]);
    EXPECT_EQ(Raised, Kind == wkRecord) << Failure;
    const int32_t Affected = Again.GetAffectedRowCount();
    // The batch flushes when its buffers fill and when it holds the
    // row-lock bound, whichever comes first.
    std::vector<int32_t> Flushes{0};
    for (int32_t Rows = 1; Rows <= Count; ++Rows)
      if (Rows % Batch == 0 || Rows - Flushes.back() >= TORVTableManager::MaxBatchRowLocks) Flushes.push_back(Rows);
    const int32_t BatchRows = std::min(Batch, TORVTableManager::MaxBatchRowLocks);
    if (Raised) {
      EXPECT_NE(std::find(Flushes.begin(), Flushes.end(), Affected), Flushes.end()) << Affected;
      EXPECT_LT(Affected, Count);
    } else {
      EXPECT_EQ(Affected, Count);
    }
    int32_t Changed = 0;
    const Strings After = TableRows(u"t");
    ASSERT_EQ(After.size(), static_cast<size_t>(Count));
    for (const std::string& Row : After) {
      const int32_t A = std::stoi(Row);
      const int32_t B = std::stoi(Row.substr(Row.find(',') + 1));
      EXPECT_EQ(Row.substr(Row.rfind(',') + 1), "s" + std::to_string(A));
      if (B == Was[A] + 1)
        ++Changed;
      else
        EXPECT_EQ(B, Was[A]) << "row " << A;
    }
    EXPECT_GE(Changed, Affected);
    EXPECT_LE(Changed, Raised ? Affected + BatchRows : Count);
  }
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Two sessions, each on its own thread, add 1 to every n 50 times, each
// time in a transaction on t: no increment is lost and neither waits
// forever on the other.
TEST_F(DataChangeTest, TwoSessionsInTransactionsLoseNoIncrement) {
  constexpr int32_t Rounds = 50;
  std::vector<TRow> Fill;
  for (int32_t A = 1; A <= 5; ++A) Fill.push_back({A, 0});
  InsertRows(*Database, Fill);
  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, u"d", u"d");
  OtherDatabase->Open(ltShared);
  TIncrementRun Runs[2];
  std::thread First([&] { Runs[0] = RunIncrements(*Session, *Database, Rounds, true, 5); });
  std::thread Second([&] { Runs[1] = RunIncrements(*Other, *OtherDatabase, Rounds, true, 5); });
  First.join();
  Second.join();
  EXPECT_EQ(Runs[0].Failure, "");
  EXPECT_EQ(Runs[1].Failure, "");
  OtherDatabase->Close(false);
  EXPECT_EQ(TableRows(u"t"), (Strings{"1,100,s1", "2,100,s2", "3,100,s3", "4,100,s4", "5,100,s5"}));
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// An UPDATE and a DELETE whose rows all fit one batch's buffers: outside a
// transaction the batch flushes before it holds more than a bounded number
// of row locks; inside one every changed row stays locked until the commit,
// which gives them all back. The rows end as the statements left them.
TEST_F(DataChangeTest, BatchesOutsideATransactionHoldABoundedNumberOfRowLocks) {
  constexpr int32_t Count = 3000;
  constexpr int32_t MaxHeld = 1024;
  TORVLocalDatabaseManager& Into = FreshDatabase(Count, 4 * 1024 * 1024);
  test::TTestExecutionEvaluator Execution(*Session, Into);
  TORVEvaluatorContext RunContext;
  RunContext.SetDatabaseManager(&Into);
  TORVContextScope InRunContext(dynamic_cast<TORVLocalExprEvaluator&>(Execution.GetExprEvaluator()), RunContext);
  auto* Table = dynamic_cast<TORVTableManager*>(Into.OpenTableManager(u"", u"t", false));
  ASSERT_NE(Table, nullptr);
  ASSERT_GT(Table->GetBatchSize(), Count) << "the rows must fit one batch's buffers";
  int32_t MostHeld = 0;
  Session->SetProgressInterval(0);
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    MostHeld = std::max(MostHeld, Table->GetRowLocks()->GetCount() + Table->GetTransactionRowLocks()->GetCount());
    Continue = true;
  });
  struct TCase {
    const char* Sql;
    bool InTransaction;
    int32_t RowsAfter;
    // What b holds over a afterwards.
    int32_t Added;
  };
  const TCase Cases[] = {
      {"UPDATE t SET b = b + 1", false, Count, 1},
      {"UPDATE t SET b = b + 1", true, Count, 2},
      {"DELETE FROM t WHERE a > 1500", true, 1500, 2},
      {"DELETE FROM t", false, 0, 2},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::string(Case.Sql) + (Case.InTransaction ? " in a transaction" : ""));
    MostHeld = 0;
    std::unique_ptr<test::TCompiledChange> Statement = Compile(Into, Execution, Case.Sql);
    if (Case.InTransaction) Into.StartTransaction({u"t"}, 1000);
    ASSERT_TRUE(Statement->Manager->Execute());
    if (Case.InTransaction) {
      EXPECT_GT(MostHeld, MaxHeld);
      EXPECT_GT(Table->GetTransactionRowLocks()->GetCount(), MaxHeld);
      Into.Commit(false, false);
    } else {
      EXPECT_GT(MostHeld, 0);
      EXPECT_LE(MostHeld, MaxHeld);
    }
    EXPECT_EQ(Table->GetRowLocks()->GetCount() + Table->GetTransactionRowLocks()->GetCount(), 0);
    std::unique_ptr<TORVCursor> Cursor(Into.OpenTable(u"", u"t", false, false));
    const Strings Stored = Rows(*Cursor);
    ASSERT_EQ(Stored.size(), static_cast<size_t>(Case.RowsAfter));
    for (const std::string& Row : Stored) {
      const int32_t A = std::stoi(Row);
      ASSERT_EQ(std::stoi(Row.substr(Row.find(',') + 1)), A + Case.Added) << Row;
    }
  }
  Session->SetOnProgress(nullptr);
  Table->Close(false, true, true);
}

}  // namespace
}  // namespace orv

namespace orv {
namespace {

// Range UPDATEs and DELETEs over t, whose b is shuffled so that a range's
// rows lie scattered over the rows file, each walk flushing its batch at the
// row-lock bound many times, against a model of the rows. Some UPDATEs move
// the indexed key within its own range, where a walk that met a row again
// would add twice. Between statements another session changes a row, which
// the cache kept across the flushes must not hide. While a batch runs, the
// rows it holds stay refused to the other session and it never holds more
// than the bound; inside a transaction every changed row stays locked until
// the commit.
TEST_F(DataChangeTest, RangeChangesOverLockBoundFlushesMatchAModel) {
  constexpr int32_t Count = 1200;
  const uint32_t Seed = test::TestSeed(11003);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Low, int32_t High) { return std::uniform_int_distribution<int32_t>(Low, High)(Random); };
  TORVLocalDatabaseManager& Into = FreshDatabase(0, 4 * 1024 * 1024);
  std::vector<int32_t> Shuffled(Count);
  for (int32_t A = 1; A <= Count; ++A) Shuffled[A - 1] = A;
  std::shuffle(Shuffled.begin(), Shuffled.end(), Random);
  std::map<int32_t, int32_t> Model;
  std::vector<TRow> Fill;
  for (int32_t A = 1; A <= Count; ++A) {
    Model[A] = Shuffled[A - 1];
    Fill.push_back({A, Shuffled[A - 1]});
  }
  InsertRows(Into, Fill);
  test::TExecutionOn Ours(*Session, Into);
  auto* Table = dynamic_cast<TORVTableManager*>(Into.OpenTableManager(u"", u"t", false));
  ASSERT_NE(Table, nullptr);
  ASSERT_GT(Table->GetBatchSize(), Count) << "only the lock bound may flush the batch";

  TORVLocalSessionManager* Other = LoggedIn(u"Other");
  Other->SetRowLockRetries(0);
  Other->SetRowLockWait(0);
  TORVLocalDatabaseManager* OtherDatabase = Manager(*Other, Into.GetDatabaseName(), Into.GetDatabaseName());
  OtherDatabase->Open(ltShared);
  test::TExecutionOn Theirs(*Other, *OtherDatabase);
  auto* OtherTable = dynamic_cast<TORVTableManager*>(OtherDatabase->OpenTableManager(u"", u"t", false));
  ASSERT_NE(OtherTable, nullptr);
  // True when the other session could lock the row, which it gives back.
  auto OtherLocks = [&](int32_t RowNumber) {
    if (!OtherTable->LockRow(nullptr, RowNumber, false)) return false;
    OtherTable->Unlock(RowNumber);
    return true;
  };

  int32_t MostHeld = 0;
  int32_t WasHeld = 0;
  std::string Failure;
  Session->SetProgressInterval(0);
  // Called once each row is changed: the batch holds one more lock than
  // before, or none after a flush.
  Session->SetOnProgress([&](int32_t, bool& Continue) {
    Continue = true;
    const int32_t Held = Table->GetRowLocks()->GetCount() + Table->GetTransactionRowLocks()->GetCount();
    MostHeld = std::max(MostHeld, Held);
    if (Held != 0 && Held != WasHeld + 1 && Failure.empty())
      Failure = "the batch held " + std::to_string(Held) + " row locks after " + std::to_string(WasHeld);
    WasHeld = Held;
    // The first and the last of the rows the batch holds.
    for (const TORVRowLocks* Locks : {Table->GetRowLocks(), Table->GetTransactionRowLocks()}) {
      int32_t Number = 0;
      int32_t Last = 0;
      if (!Locks->FindNext(Number)) continue;
      for (Last = Number; Locks->FindNext(Last);) Number = Last;
      for (int32_t Probe : {Last, Number})
        if (Probe > 0 && Failure.empty() && OtherLocks(Probe))
          Failure = "the other session locked row " + std::to_string(Probe) + " the batch holds";
    }
  });
  auto Wanted = [&Model] {
    Strings Want;
    for (const auto& [A, B] : Model) Want.push_back(std::to_string(A) + "," + std::to_string(B) + ",s" + std::to_string(A));
    std::sort(Want.begin(), Want.end());
    return Want;
  };
  for (int32_t Round = 0; Round < 8; ++Round) {
    const int32_t Low = Pick(-100, Count);
    const int32_t High = Low + Pick(150, 700);
    int32_t Step = Pick(-300, 300);
    if (Step == 0) Step = 1;
    const bool InTransaction = Pick(0, 2) == 0;
    std::string Sql;
    std::vector<int32_t> Changed;
    const int32_t Kind = Pick(0, 2);
    for (auto It = Model.begin(); It != Model.end();) {
      const int32_t Key = Kind == 2 ? It->first : It->second;
      if (Key < Low || Key > High) {
        ++It;
        continue;
      }
      Changed.push_back(It->first);
      if (Kind == 1) {
        It = Model.erase(It);
      } else {
        It->second += Step;
        ++It;
      }
    }
    const std::string Range = " BETWEEN " + std::to_string(Low) + " AND " + std::to_string(High);
    if (Kind == 1)
      Sql = "DELETE FROM t WHERE b" + Range;
    else
      Sql = "UPDATE t SET b = b + " + std::to_string(Step) + " WHERE " + (Kind == 2 ? "a" : "b") + Range;
    SCOPED_TRACE(Sql + (InTransaction ? " in a transaction" : ""));
    MostHeld = 0;
    WasHeld = 0;
    std::unique_ptr<test::TCompiledChange> Statement = Compile(Into, Ours.Execution, Sql);
    if (InTransaction) Into.StartTransaction({u"t"}, 1000);
    ASSERT_TRUE(Statement->Manager->Execute());
    EXPECT_EQ(Statement->Manager->GetAffectedRowCount(), static_cast<int32_t>(Changed.size()));
    ASSERT_EQ(Failure, "");
    if (InTransaction) {
      // Rows are numbered as they were inserted, a = 1 first, and no
      // insert takes a deleted row's number.
      if (Kind != 1) {
        EXPECT_EQ(Table->GetTransactionRowLocks()->GetCount(), static_cast<int32_t>(Changed.size()));
        for (size_t Index = 0; Index < Changed.size(); ++Index) {
          ASSERT_TRUE(Table->GetTransactionRowLocks()->Find(Changed[Index])) << "row " << Changed[Index];
          if (Index % 37 == 0) {
            EXPECT_FALSE(OtherLocks(Changed[Index])) << "row " << Changed[Index];
          }
        }
      }
      Into.Commit(false, false);
    } else if (Changed.size() > TORVTableManager::MaxBatchRowLocks) {
      EXPECT_EQ(MostHeld, TORVTableManager::MaxBatchRowLocks - 1);
    }
    EXPECT_EQ(Table->GetRowLocks()->GetCount() + Table->GetTransactionRowLocks()->GetCount(), 0);
    if (Kind != 1 && !Changed.empty()) {
      EXPECT_TRUE(OtherLocks(Changed.front())) << "row " << Changed.front();
    }
    for (TORVLocalDatabaseManager* Reader : {&Into, OtherDatabase}) {
      std::unique_ptr<TORVCursor> Cursor(Reader->OpenTable(u"", u"t", false, false));
      Strings Stored = Rows(*Cursor);
      std::sort(Stored.begin(), Stored.end());
      ASSERT_EQ(Stored, Wanted()) << (Reader == &Into ? "this" : "the other") << " session";
    }
    // The other session's change, which this session's next walk must see.
    if (Model.empty()) continue;
    auto Moved = Model.begin();
    std::advance(Moved, Pick(0, static_cast<int32_t>(Model.size()) - 1));
    Moved->second -= 5000;
    std::unique_ptr<test::TCompiledChange> Change = Compile(
        *OtherDatabase, Theirs.Execution, "UPDATE t SET b = b - 5000 WHERE a = " + std::to_string(Moved->first));
    ASSERT_TRUE(Change->Manager->Execute());
    ASSERT_EQ(Change->Manager->GetAffectedRowCount(), 1);
  }
  Session->SetOnProgress(nullptr);
  OtherTable->Close(false, true, true);
  OtherDatabase->Close(false);
  Table->Close(false, true, true);
}


// Seeded UPDATE and DELETE of ranges over many rows sharing each key (and
// NULL keys), with inserts that take the deleted rows' numbers, some in a
// transaction, against a model: the statement changes exactly the rows
// the model does, and afterwards each index walks over exactly the stored
// rows in its key order (no entry lost, none left behind for a row that
// is gone or that moved), which Verify confirms.
TEST_F(DataChangeTest, RangeChangesOverDuplicateKeysKeepEveryIndexWhole) {
  struct TModelRow {
    std::optional<int32_t> B;
    std::string S;
  };
  const uint32_t Seed = test::TestSeed(21011);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  auto Pick = [&](int32_t Low, int32_t High) { return std::uniform_int_distribution<int32_t>(Low, High)(Random); };
  auto PickB = [&]() { return Pick(0, 9) == 0 ? std::nullopt : std::optional<int32_t>(Pick(0, 12)); };
  // A small rows cache: each statement flushes its batch several times.
  TORVLocalDatabaseManager& Into = FreshDatabase(0, 2048);
  std::map<int32_t, TModelRow> Model;
  std::vector<TRow> Fill;
  std::vector<int32_t> Keys(160);
  for (size_t Index = 0; Index < Keys.size(); ++Index) Keys[Index] = static_cast<int32_t>(Index) + 1;
  std::shuffle(Keys.begin(), Keys.end(), Random);
  for (const int32_t A : Keys) {
    Fill.push_back({A, PickB()});
    Model[A] = {Fill.back().B, "s" + std::to_string(A)};
  }
  InsertRows(Into, Fill);
  int32_t NextA = 1000;
  test::TExecutionOn Ours(*Session, Into);
  auto Text = [](const std::optional<int32_t>& B) { return B ? std::to_string(*B) : std::string("NULL"); };
  auto Line = [&](int32_t A, const TModelRow& Row) { return std::to_string(A) + "," + Text(Row.B) + "," + Row.S; };
  auto InRange = [](const std::optional<int32_t>& Value, int32_t Low, int32_t High) {
    return Value && *Value >= Low && *Value <= High;
  };
  // The rows of Into's t in the order of Index, and its keys in that order.
  auto Walk = [&](const TORVString& Index, Strings& Lines, std::vector<std::optional<int32_t>>& Keys) {
    std::unique_ptr<TORVCursor> Cursor(Into.OpenTable(u"", u"t", false, false));
    Cursor->SetActiveIndexName(Index);
    Cursor->First();
    // Bounded: an index with entries left behind must not walk for ever.
    for (size_t Step = 0; !Cursor->GetEOF() && Step <= Model.size() + 10; ++Step, Cursor->Next()) {
      Lines.push_back(CurrentLine(*Cursor));
      const std::string& Last = Lines.back();
      const size_t First = Last.find(',');
      const std::string Key = Index == u"ByA" ? Last.substr(0, First)
                                              : Last.substr(First + 1, Last.find(',', First + 1) - First - 1);
      Keys.push_back(Key == "NULL" ? std::nullopt : std::optional<int32_t>(std::stoi(Key)));
    }
  };
  for (int32_t Round = 0; Round < 10; ++Round) {
    const int32_t Low = Pick(-1, 12);
    const int32_t High = Low + Pick(0, 6);
    const int32_t Step = Pick(-4, 4);
    const bool InTransaction = Pick(0, 3) == 0;
    std::string Sql;
    int32_t Expected = 0;
    const std::string Range = " BETWEEN " + std::to_string(Low) + " AND " + std::to_string(High);
    const int32_t Kind = Pick(0, 5);
    if (Kind == 0) {
      Sql = "UPDATE t SET b = b + " + std::to_string(Step) + " WHERE b" + Range;
      for (auto& [A, Row] : Model)
        if (InRange(Row.B, Low, High)) {
          Row.B = *Row.B + Step;
          ++Expected;
        }
    } else if (Kind == 1 || Kind == 2) {
      // By the index on b, or by the primary key over a range of a.
      const int32_t LowA = Pick(0, 160);
      const int32_t HighA = LowA + Pick(10, 80);
      Sql = Kind == 1 ? "DELETE FROM t WHERE b" + Range
                      : "DELETE FROM t WHERE a BETWEEN " + std::to_string(LowA) + " AND " + std::to_string(HighA);
      for (auto It = Model.begin(); It != Model.end();) {
        if (Kind == 1 ? InRange(It->second.B, Low, High) : It->first >= LowA && It->first <= HighA) {
          It = Model.erase(It);
          ++Expected;
        } else {
          ++It;
        }
      }
    } else if (Kind == 3) {
      // No key changes: only the rows file is written.
      const std::string S = "r" + std::to_string(Round);
      Sql = "UPDATE t SET s = '" + S + "' WHERE b" + Range;
      for (auto& [A, Row] : Model)
        if (InRange(Row.B, Low, High)) {
          Row.S = S;
          ++Expected;
        }
    } else if (Kind == 4) {
      // The primary key moves under rows found through the other index.
      Sql = "UPDATE t SET a = a + 5000, b = b - 1 WHERE b" + Range;
      std::map<int32_t, TModelRow> Moved;
      for (auto It = Model.begin(); It != Model.end();) {
        if (InRange(It->second.B, Low, High)) {
          Moved[It->first + 5000] = {*It->second.B - 1, It->second.S};
          It = Model.erase(It);
          ++Expected;
        } else {
          ++It;
        }
      }
      Model.merge(Moved);
      ASSERT_TRUE(Moved.empty()) << "the model's keys collided";
    } else {
      Sql = "INSERT INTO t (a, b, s) VALUES ";
      const int32_t Count = Pick(5, 40);
      for (int32_t Index = 0; Index < Count; ++Index) {
        const int32_t A = NextA++;
        const std::optional<int32_t> B = PickB();
        Sql += (Index > 0 ? ", (" : "(") + std::to_string(A) + ", " + Text(B) + ", 'n" + std::to_string(A) + "')";
        Model[A] = {B, "n" + std::to_string(A)};
      }
      Expected = Count;
    }
    SCOPED_TRACE(Sql + (InTransaction ? " in a transaction" : ""));
    std::unique_ptr<test::TCompiledChange> Statement = Compile(Into, Ours.Execution, Sql);
    if (InTransaction) Into.StartTransaction({u"t"}, 1000);
    ASSERT_TRUE(Statement->Manager->Execute());
    if (InTransaction) Into.Commit(false, false);
    EXPECT_EQ(Statement->Manager->GetAffectedRowCount(), Expected);
    Statement.reset();

    Strings Want;
    for (const auto& [A, Row] : Model) Want.push_back(Line(A, Row));
    std::sort(Want.begin(), Want.end());
    for (const TORVString Index : {u"ByA", u"ByB"}) {
      SCOPED_TRACE(StringToUtf8(Index));
      Strings Lines;
      std::vector<std::optional<int32_t>> WalkedKeys;
      Walk(Index, Lines, WalkedKeys);
      ASSERT_TRUE(std::is_sorted(WalkedKeys.begin(), WalkedKeys.end()));
      std::sort(Lines.begin(), Lines.end());
      ASSERT_EQ(Lines, Want);
    }
    ASSERT_EQ(VerifyT(Into), Strings{});
  }
}

}  // namespace
}  // namespace orv
