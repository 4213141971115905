// The invariants of the managers of query execution and of a local
// database, as their CheckInvariants assert them: each holds through a run
// of ordinary operations, and breaking one behind the manager's back (a
// test hook or a direct change of the state it relies on) is caught.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "catalog/orvbasetable.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "core/orvhandle.h"
#include "core/orvlocktype.h"
#include "eval/orvtablemgr.h"
#include "exec/orvpreparedstmt.h"
#include "exec/orvquerymgr.h"
#include "exec/orvtablecursor.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "tests/local/orvstmtmgrtest.h"
#include "tests/support/orvtestaccess.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

class Invariants : public test::PreparedStatementTest {
 protected:
  TORVTableManager& TableManager() {
    return static_cast<TORVTableManager&>(*Database->OpenTableManager(u"", u"t", false));
  }

  // A cursor over t, which the database's table owns until it is freed.
  std::unique_ptr<TORVLocalCursor> OpenT() {
    std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"t", false, false));
    auto* Local = dynamic_cast<TORVLocalCursor*>(Cursor.get());
    EXPECT_NE(Local, nullptr);
    Cursor.release();
    return std::unique_ptr<TORVLocalCursor>(Local);
  }
};

// Opened and initialized go together with the use count; a manager that
// claims users while it is not open is caught.
TEST_F(Invariants, ASchemaObjectManagerInUseThatIsNotOpenIsCaught) {
  TORVTableManager& Manager = TableManager();
  ASSERT_GT(Manager.GetUseCount(), 0);
  Manager.CheckInvariants();
  TORVTestAccess::Opened(Manager) = false;
  EXPECT_THROW(Manager.CheckInvariants(), std::logic_error);
  TORVTestAccess::Opened(Manager) = true;
  Manager.CheckInvariants();
  Manager.Close(false, true, true);
  Manager.CheckInvariants();
}

// The batch's transaction lock belongs to the table's batch update: a
// batch ended behind the manager's back leaves it holding the lock for
// nothing.
TEST_F(Invariants, ABatchEndedBehindTheTableManagersBackIsCaught) {
  TORVTableManager& Manager = TableManager();
  Manager.BeginBatchUpdate();
  Manager.CheckInvariants();
  Manager.GetTable()->EndBatchUpdate();
  EXPECT_THROW(Manager.CheckInvariants(), std::logic_error);
  Manager.GetTable()->StartBatchUpdate();
  Manager.CheckInvariants();
  Manager.AbortBatchUpdate();
  Manager.CheckInvariants();
  Manager.Close(false, true, true);
}

// Seeded edits, moves and filters through a cursor over t: the cursor,
// its table manager and the database keep their invariants after every
// step (each operation also checks the cursor's own at its end).
TEST_F(Invariants, RandomCursorOperationsKeepEveryInvariant) {
  const uint32_t Seed = test::TestSeed(7411);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  std::unique_ptr<TORVLocalCursor> Cursor = OpenT();
  auto* Manager = dynamic_cast<TORVTableManager*>(Cursor->GetTableManager());
  ASSERT_NE(Manager, nullptr);
  int32_t NextKey = 1;
  int32_t Filter = 0;
  for (int Step = 0; Step < 200; ++Step) {
    SCOPED_TRACE("step " + std::to_string(Step));
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    switch (Random() % 8) {
      case 0:
      case 1: {
        Cursor->InitializeRow(*Row);
        Row->GetValues()->GetItems(1)->SetAsInteger(NextKey++);
        Row->GetValues()->GetItems(2)->SetAsInteger(static_cast<int32_t>(Random() % 5));
        Cursor->Insert(*Row);
        break;
      }
      case 2:
        if (Cursor->GetRowCount() > 0 && !Cursor->GetEOF() && !Cursor->GetBOF()) {
          Cursor->GetCurrentRow(*Row, false);
          Cursor->Delete(*Row);
        }
        break;
      case 3:
        Cursor->First();
        break;
      case 4:
        Cursor->Next();
        break;
      case 5:
        Cursor->Last();
        Cursor->Prior();
        break;
      case 6:
        Cursor->SetActiveIndex(static_cast<int32_t>(Random() % 3) - 1);
        break;
      default:
        if (Filter == 0) {
          Filter = Cursor->CreateFilter(u"b < " + IntToString(static_cast<int32_t>(Random() % 5)), false, false,
                                        false);
          Cursor->ActivateFilter(Filter);
        } else {
          Cursor->DropFilter(Filter);
          Filter = 0;
        }
        break;
    }
    Cursor->CheckInvariants();
    Manager->CheckInvariants();
    Database->CheckInvariants();
  }
}

// Outside an operation the cursor's table holds no read lock: one left
// behind (here taken directly) is caught.
TEST_F(Invariants, AReadLockLeftOutsideACursorOperationIsCaught) {
  InsertRows(*Database, {{1, 1}, {2, 2}});
  std::unique_ptr<TORVLocalCursor> Cursor = OpenT();
  Cursor->First();
  Cursor->CheckInvariants();
  TORVVirtualTableManager& Manager = *Cursor->GetTableManager();
  ASSERT_TRUE(Manager.LockObject(ltRead));
  EXPECT_THROW(Cursor->CheckInvariants(), std::logic_error);
  Manager.UnlockObject(ltRead);
  Cursor->CheckInvariants();
  Cursor->Next();
  Cursor->Reset();
  Cursor->CheckInvariants();
}

// The current context is the innermost one made: a current context that
// went astray is caught, and the stack checks again once it is put back.
TEST_F(Invariants, AnEvaluatorContextOutOfItsStackIsCaught) {
  TORVLocalExprEvaluator& Evaluator = Execution->Evaluator();
  Evaluator.CheckInvariants();
  TORVEvaluatorContext Inner;
  Inner.Assign(Context);
  {
    TORVContextScope InInner(Evaluator, Inner);
    Evaluator.CheckInvariants();
    TORVEvaluatorContext* Current = Evaluator.GetContext();
    TORVTestAccess::CurrentContext(Evaluator) = &Inner;
    EXPECT_THROW(Evaluator.CheckInvariants(), std::logic_error);
    TORVTestAccess::CurrentContext(Evaluator) = Current;
  }
  Evaluator.CheckInvariants();
}

// A result cursor is listed once among its query's cursors: listing it
// twice is caught.
TEST_F(Invariants, AResultCursorListedTwiceIsCaught) {
  InsertRows(*Database, {{1, 1}, {2, 2}});
  TORVLocalStatementManager& Statement = Prepared(u"SELECT a, b FROM t WHERE a > 1");
  std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
  TORVQueryManager& Query = *Statement.GetQueryManager();
  ASSERT_EQ(Query.GetNumResultCursorReferences(), 1);
  Query.CheckInvariants();
  Query.AddResultCursorReference(Cursor.get());
  EXPECT_THROW(Query.CheckInvariants(), std::logic_error);
  Query.RemoveResultCursorReference(Cursor.get());
  Query.CheckInvariants();
}

// The execution manager runs the statement's own tokens: one that let go
// of them (reset behind the statement's back) is caught, and a reset of
// the statement, which gives the manager back, ends the fault.
TEST_F(Invariants, AnExecutionManagerThatLetGoOfTheStatementsTokensIsCaught) {
  TORVLocalStatementManager& Statement = Prepared(u"SELECT a FROM t");
  ASSERT_NE(Statement.GetQueryManager(), nullptr);
  Statement.CheckInvariants();
  Statement.GetExecutionManager()->Reset();
  EXPECT_THROW(Statement.CheckInvariants(), std::logic_error);
  Statement.Reset();
  EXPECT_EQ(Statement.GetExecutionManager(), nullptr);
  Statement.CheckInvariants();
  std::unique_ptr<TORVCursor> Cursor(Statement.Execute());
  ASSERT_NE(Statement.GetQueryManager(), nullptr);
  Statement.CheckInvariants();
}

// Every handle in the database's tables is its session's too: a cursor
// the session's table lost is caught.
TEST_F(Invariants, ACursorMissingFromItsSessionsTableIsCaught) {
  std::unique_ptr<TORVLocalCursor> Cursor = OpenT();
  Database->CheckInvariants();
  TORVHandleObjects& SessionCursors = Session->GetCursors();
  SessionCursors.ClearObject(Cursor.get());
  EXPECT_THROW(Database->CheckInvariants(), std::logic_error);
  SessionCursors.SetObject(Cursor.get());
  Database->CheckInvariants();
  Cursor.reset();
  Database->CheckInvariants();
}

}  // namespace
}  // namespace orv
