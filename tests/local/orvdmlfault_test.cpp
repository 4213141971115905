#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "eval/orvtablemgr.h"
#include "exec/orvtablecursor.h"
#include "tests/local/orvdmltest.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvwritesample.h"

namespace orv {
namespace {

class DataChangeFaultTest : public test::DataChangeTest {
 protected:
  // b of every row of Into's t by a, each row checked whole (s is "s" and
  // a).
  static std::map<int32_t, int32_t> ValuesOfB(TORVLocalDatabaseManager& Into) {
    std::unique_ptr<TORVCursor> Cursor(Into.OpenTable(u"", u"t", false, false));
    std::map<int32_t, int32_t> Result;
    for (const std::string& Row : Rows(*Cursor)) {
      const size_t First = Row.find(',');
      const size_t Last = Row.rfind(',');
      const int32_t A = std::stoi(Row);
      EXPECT_EQ(Row.substr(Last + 1), "s" + std::to_string(A)) << Row;
      Result[A] = std::stoi(Row.substr(First + 1, Last - First - 1));
    }
    return Result;
  }

  // The rows of t's batch: a batch outside a transaction flushes after so
  // many changed rows.
  int32_t BatchSize() {
    TORVLocalDatabaseManager& Probe = FreshDatabase(0, 2048);
    std::unique_ptr<TORVCursor> Cursor(Probe.OpenTable(u"", u"t", false, false));
    const int32_t Batch = TableManagerOf(*Cursor).GetBatchSize();
    Cursor.reset();
    Probe.Close(false);
    return Batch;
  }

  // One execution of Sql over a fresh t of Count rows whose FailAt-th
  // disk write fails as Mode says: whether the error came (Raised), whether
  // the execution reached that write (Hit), the error's text and the count
  // of changed rows. Into stays open for the caller, who closes it.
  struct TFailedRun {
    TORVLocalDatabaseManager* Into = nullptr;
    bool Raised = false;
    bool Hit = false;
    std::string Failure;
    int32_t Affected = 0;
  };
  TFailedRun RunFailing(const std::string& Sql, int32_t Count, int32_t FailAt, test::TFaultMode Mode) {
    TFailedRun Run;
    Run.Into = &FreshDatabase(Count, 2048);
    test::TTestExecutionEvaluator Execution(*Session, *Run.Into);
    TORVEvaluatorContext RunContext;
    RunContext.SetDatabaseManager(Run.Into);
    TORVContextScope InRunContext(dynamic_cast<TORVLocalExprEvaluator&>(Execution.GetExprEvaluator()), RunContext);
    std::unique_ptr<test::TCompiledChange> Change = Compile(*Run.Into, Execution, Sql);
    const int32_t Before = Engine->Faults().GetCount(test::fkWrite);
    Engine->Faults().FailNext(test::fkWrite, FailAt, Mode);
    try {
      Change->Manager->Execute();
    } catch (const EORVException& Error) {
      Run.Raised = true;
      Run.Failure = Error.what();
    }
    Run.Hit = Engine->Faults().GetCount(test::fkWrite) - Before >= FailAt;
    Engine->Faults().Clear();
    Run.Affected = Change->Manager->GetAffectedRowCount();
    return Run;
  }
};

// An UPDATE that spans several batch flushes, failed at each of its disk
// writes in turn (nothing written, or the first half of the bytes; a
// sample of them unless ORV_CRASH_FULL is set), each time on a fresh copy
// of the table: either the storage error comes
// through with the count the one last flushed, or (a write in place that
// the journal put down again) the whole table is changed and counted;
// exactly the counted rows carry the change, every row is whole and the
// table verifies clean.
TEST_F(DataChangeFaultTest, EachFailedWriteOfAnUpdateKeepsTheFlushedRowsOrCompletes) {
  const int32_t Batch = BatchSize();
  ASSERT_GT(Batch, 1);
  const int32_t Count = Batch * 2 + Batch / 2;
  const test::TWriteSample Sample(2);
  for (const test::TFaultMode Mode : {test::fmFail, test::fmTorn})
    for (int32_t FailAt = 1;; ++FailAt) {
      if (!Sample.Visits(FailAt)) continue;
      SCOPED_TRACE(Sample.Described() + ": batch " + std::to_string(Batch) + ", failing write " +
                   std::to_string(FailAt) + (Mode == test::fmTorn ? " torn" : ""));
      const TFailedRun Run = RunFailing("UPDATE t SET b = b + 1", Count, FailAt, Mode);
      if (Run.Raised) {
        EXPECT_TRUE(Run.Hit) << Run.Failure;
      }
      if (Run.Raised) {
        EXPECT_EQ(Run.Affected % Batch == 0 || Run.Affected == Count, true) << Run.Affected << ": " << Run.Failure;
      } else {
        EXPECT_EQ(Run.Affected, Count);
      }
      int32_t Changed = 0;
      for (const auto& [A, B] : ValuesOfB(*Run.Into)) {
        if (B == A + 1)
          ++Changed;
        else
          EXPECT_EQ(B, A) << "row " << A;
      }
      EXPECT_EQ(Changed, Run.Affected) << Run.Failure;
      EXPECT_EQ(VerifyT(*Run.Into), std::vector<std::string>{}) << Run.Failure;
      Run.Into->Close(false);
      if (!Run.Hit) break;
    }
}

// A DELETE of a key range that spans several batch flushes, failed at
// each of its disk writes in turn (nothing written, or the first half of
// the bytes; a sample of them unless ORV_CRASH_FULL is set), each time on
// a fresh copy of the table: either the storage
// error comes through with the count the one last flushed, or the whole
// range is gone and counted; the range's first rows in key order are gone,
// exactly as many as counted, every row left is whole and the table
// verifies clean.
TEST_F(DataChangeFaultTest, EachFailedWriteOfARangeDeleteKeepsTheFlushedDeletesOrCompletes) {
  const int32_t Batch = BatchSize();
  ASSERT_GT(Batch, 1);
  const int32_t Low = Batch / 4 + 1;
  const int32_t Count = Batch * 3;
  const int32_t High = Low + Batch * 2 + Batch / 2 - 1;
  const std::string Sql = "DELETE FROM t WHERE a BETWEEN " + std::to_string(Low) + " AND " + std::to_string(High);
  const test::TWriteSample Sample(2);
  for (const test::TFaultMode Mode : {test::fmFail, test::fmTorn})
    for (int32_t FailAt = 1;; ++FailAt) {
      if (!Sample.Visits(FailAt)) continue;
      SCOPED_TRACE(Sample.Described() + ": batch " + std::to_string(Batch) + ", failing write " +
                   std::to_string(FailAt) + (Mode == test::fmTorn ? " torn" : ""));
      const TFailedRun Run = RunFailing(Sql, Count, FailAt, Mode);
      if (Run.Raised) {
        EXPECT_TRUE(Run.Hit) << Run.Failure;
      }
      const int32_t Width = High - Low + 1;
      if (Run.Raised) {
        EXPECT_EQ(Run.Affected % Batch == 0 || Run.Affected == Width, true) << Run.Affected << ": " << Run.Failure;
      } else {
        EXPECT_EQ(Run.Affected, Width);
      }
      const std::map<int32_t, int32_t> Left = ValuesOfB(*Run.Into);
      EXPECT_EQ(static_cast<int32_t>(Left.size()), Count - Run.Affected) << Run.Failure;
      for (int32_t A = 1; A <= Count; ++A) {
        const bool Gone = A >= Low && A < Low + Run.Affected;
        const auto Found = Left.find(A);
        EXPECT_EQ(Found == Left.end(), Gone) << "row " << A << ": " << Run.Failure;
        if (Found != Left.end()) {
          EXPECT_EQ(Found->second, A) << "row " << A;
        }
      }
      EXPECT_EQ(VerifyT(*Run.Into), std::vector<std::string>{}) << Run.Failure;
      Run.Into->Close(false);
      if (!Run.Hit) break;
    }
}

// Index pages too large to share a write with their neighbours, changed
// far apart (each index's first and last leaves), go down each from its
// own bytes: the table read afresh holds exactly the rows left, every key
// in its indexes.
TEST_F(DataChangeFaultTest, ADeleteAtBothEndsOfLargeIndexPagesWritesEachPage) {
  constexpr int32_t Count = 3000;
  TORVLocalDatabaseManager& Into = FreshDatabase(Count, 0, 8192);
  {
    test::TTestExecutionEvaluator Execution(*Session, Into);
    TORVEvaluatorContext RunContext;
    RunContext.SetDatabaseManager(&Into);
    TORVContextScope InRunContext(dynamic_cast<TORVLocalExprEvaluator&>(Execution.GetExprEvaluator()), RunContext);
    std::unique_ptr<test::TCompiledChange> Delete =
        Compile(Into, Execution, "DELETE FROM t WHERE a <= 10 OR a > 2990 OR a = 1500");
    Delete->Manager->Execute();
    EXPECT_EQ(Delete->Manager->GetAffectedRowCount(), 21);
  }
  const std::map<int32_t, int32_t> Left = ValuesOfB(Into);
  EXPECT_EQ(static_cast<int32_t>(Left.size()), Count - 21);
  for (const auto& [A, B] : Left) {
    EXPECT_TRUE(A > 10 && A <= 2990 && A != 1500) << "row " << A;
    EXPECT_EQ(B, A) << "row " << A;
  }
  EXPECT_EQ(VerifyT(Into), std::vector<std::string>{});
  Into.Close(false);
}

// A transaction that reuses deleted rows and adds new ones, its commit
// failed at each write in turn (nothing written, half the bytes, or that
// write and every later one, as a disk that stays full): the commit either
// raises and, rolled back, leaves exactly the rows from before, or
// completes with exactly the new rows; either way the table verifies clean
// and takes a later change. A commit whose journal was complete (its
// first write) is decided: when even its writes in place fail, it raises,
// and the next open finishes it.
TEST_F(DataChangeFaultTest, ACommitFailedAtAnyWriteLeavesTheEarlierRowsOrCompletes) {
  for (const test::TFaultMode Mode : {test::fmFail, test::fmTorn, test::fmSticky})
    for (int32_t FailAt = 1;; ++FailAt) {
      SCOPED_TRACE(std::string("failing write ") + std::to_string(FailAt) +
                   (Mode == test::fmTorn ? " torn" : Mode == test::fmSticky ? " and later" : ""));
      ASSERT_LT(FailAt, 200) << "the commit never completed";
      TORVLocalDatabaseManager& Into = FreshDatabase(12);
      test::TTestExecutionEvaluator Execution(*Session, Into);
      TORVEvaluatorContext RunContext;
      RunContext.SetDatabaseManager(&Into);
      TORVContextScope InRunContext(dynamic_cast<TORVLocalExprEvaluator&>(Execution.GetExprEvaluator()), RunContext);
      Compile(Into, Execution, "DELETE FROM t WHERE a > 3 AND a < 9")->Manager->Execute();
      std::map<int32_t, int32_t> Expected = ValuesOfB(Into);
      std::map<int32_t, int32_t> Committed = Expected;
      for (int32_t A = 20; A <= 27; ++A) Committed[A] = A;
      Into.StartTransaction({}, -1);
      Compile(Into, Execution,
              "INSERT INTO t (a, b, s) VALUES (20, 20, 's20'), (21, 21, 's21'), (22, 22, 's22'), (23, 23, 's23'), "
              "(24, 24, 's24'), (25, 25, 's25'), (26, 26, 's26'), (27, 27, 's27')")
          ->Manager->Execute();
      const int32_t Before = Engine->Faults().GetCount(test::fkWrite);
      Engine->Faults().FailNext(test::fkWrite, FailAt, Mode);
      bool Failed = false;
      std::string Failure;
      try {
        Into.Commit(true, false);
      } catch (const EORVException& Error) {
        Failed = true;
        Failure = Error.what();
      }
      const bool Hit = Engine->Faults().GetCount(test::fkWrite) - Before >= FailAt;
      Engine->Faults().Clear();
      if (!Failed) {
        // Completed, the failed write retried from the journal or never met.
        Expected = Committed;
      } else {
        EXPECT_TRUE(Hit) << Failure;
        try {
          Into.Rollback();
        } catch (const EORVException& Error) {
          ADD_FAILURE() << Error.what();
        }
        if (Mode == test::fmSticky && FailAt > 1) {
          // The journal was complete: the next open puts the commit down.
          Into.Close(false);
          Into.Open(ltShared);
          Expected = Committed;
        }
      }
      EXPECT_EQ(ValuesOfB(Into), Expected) << Failure;
      EXPECT_EQ(VerifyT(Into), std::vector<std::string>{}) << Failure;
      Compile(Into, Execution, "INSERT INTO t (a, b, s) VALUES (30, 30, 's30')")->Manager->Execute();
      Expected[30] = 30;
      EXPECT_EQ(ValuesOfB(Into), Expected) << Failure;
      EXPECT_EQ(VerifyT(Into), std::vector<std::string>{}) << Failure;
      Into.Close(false);
      if (!Hit) break;
    }
}

}  // namespace
}  // namespace orv
