// The local cursor over a table: physical order past deleted slots, change
// detection against another session (a thread's or another process's), row
// locks by protocol, editing errors, failed writes, and reset.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvindexes.h"
#include "storage/orvindexnav.h"
#include "catalog/orvschema.h"
#include "core/orvsessionmgr.h"
#include "eval/orvviewmgr.h"
#include "exec/orvtablecursor.h"
#include "tests/exec/orvtablecursortest.h"
#include "tests/support/orvchildprocess.h"
#include "base/orvutf8.h"
#include "core/orvliteral.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

namespace fs = std::filesystem;

using test::CurrentModelRow;
using test::TModelRow;
using test::TModelRows;
using test::TTableConnection;
using test::WalkIds;

using IdList = std::vector<int32_t>;

// Tests here lean on one habit of the fixture: rows go into a new table in id order, so a row's
// id, its slot number and its place in the test's lists are the same number until a test inserts
// or deletes more. Where a test loops over variants, each round names its own subfolder and so
// starts from a table no earlier round has touched.
class LocalCursor : public test::LocalCursorTest {
 protected:
  // Rows with ids 1 .. Count in slots 1 .. Count, then the ids in Deleted
  // deleted.
  TTableConnection& Filled(int32_t Count, const IdList& Deleted = {}, const std::string& Subfolder = "db") {
    TTableConnection& Session = OpenSession({}, Subfolder);
    // The third column is ten times the id, so row 2 reads as {2, "r2", 20}. Later tests recognize
    // an untouched row by that value.
    for (int32_t Id = 1; Id <= Count; ++Id) Session.Insert({Id, u"r" + IntToString(Id), Id * 10});
    // The deletes come after the last insert, so no insert can take a freed slot: Filled(5, {2,
    // 4}) leaves valid rows in slots 1, 3 and 5 with gaps between them.
    for (int32_t Id : Deleted) Session.Delete(Id);
    return Session;
  }
};

// With no valid row, a move has to end at row number 0 with BOF and EOF both true, whether the
// cursor reads the live table or a static bitmap. The moves run one after another on the same
// cursor without a reset, so each also starts from the state the one before it left.
TEST_F(LocalCursor, AnEmptyTableLeavesNoRowWithOrWithoutAStaticBitmap) {
  for (const bool Static : {false, true}) {
    SCOPED_TRACE(Static ? "static" : "live");
    TTableConnection& Session = OpenSession({}, Static ? "static" : "live");
    TORVLocalCursor& Cursor = OpenCursor(Session);
    Cursor.SetStatic(Static);
    for (const auto& [Name, Move] : std::vector<std::pair<const char*, std::function<void()>>>{
             {"First", [&] { Cursor.First(); }},
             {"Last", [&] { Cursor.Last(); }},
             {"Next", [&] { Cursor.Next(); }},
             {"Prior", [&] { Cursor.Prior(); }},
             {"SetRowNumber(0)", [&] { Cursor.SetRowNumber(0); }},
             {"SetRowNumber(3)", [&] { Cursor.SetRowNumber(3); }},
             {"SetToSequenceNumber(1)", [&] { Cursor.SetToSequenceNumber(1); }}}) {
      SCOPED_TRACE(Name);
      Move();
      EXPECT_EQ(Cursor.GetRowNumber(), 0);
      EXPECT_TRUE(Cursor.GetBOF());
      EXPECT_TRUE(Cursor.GetEOF());
    }
    EXPECT_EQ(Cursor.GetRowCount(), 0);
    // The numbers cover a negative slot, the 0 that stands for no row, the first slots, and slots
    // far past the end of an empty table. Each must be answered with false rather than by a read
    // outside the bitmap or the file.
    for (const int32_t Number : {-1, 0, 1, 2, 300, 1 << 20}) {
      bool Stop = false;
      EXPECT_FALSE(Cursor.GetRowsetNavigator()->RowValid(Number, NavigateForward, Stop)) << Number;
      // The navigator is asked in both rounds, the cursor's own RowValid in the static round
      // alone.
      if (Static) {
        EXPECT_FALSE(Cursor.RowValid(Number)) << Number;
      }
    }
    // Reading the current row without having one gives a default model row, not the values of some
    // earlier row.
    EXPECT_EQ(CurrentModelRow(Cursor), TModelRow{});
  }
}

// Slots 2 and 4 are deleted, so physical order is 1, 3, 5 in one direction and 5, 3, 1 in the
// other. The same expectations hold for a live and a static cursor.
TEST_F(LocalCursor, WalksNeverStopOnDeletedSlots) {
  for (const bool Static : {false, true}) {
    SCOPED_TRACE(Static ? "static" : "live");
    TTableConnection& Session = Filled(5, {2, 4}, Static ? "static" : "live");
    TORVLocalCursor& Cursor = OpenCursor(Session);
    Cursor.SetStatic(Static);
    EXPECT_EQ(WalkIds(Cursor), (IdList{1, 3, 5}));
    EXPECT_EQ(WalkIds(Cursor, false), (IdList{5, 3, 1}));
    // Sequence counts valid rows while Number is a physical slot; the two differ once a slot
    // before the row is deleted.
    struct TCase {
      int32_t Sequence;
      int32_t Number;
      bool AtEnd;
    };
    // With slots 2 and 4 deleted, sequence 2 is slot 3 and sequence 3 is slot 5. Sequences 0 and
    // -4 are held at the first row and 9 at the last. EOF tells the last two kinds of arrival
    // apart: sequence 3 reaches slot 5 exactly and leaves EOF false, while 9 runs past the end and
    // sets it.
    for (const TCase& Case : {TCase{3, 5, false}, TCase{2, 3, false}, TCase{0, 1, false}, TCase{-4, 1, false},
                              TCase{9, 5, true}}) {
      Cursor.SetToSequenceNumber(Case.Sequence);
      EXPECT_EQ(Cursor.GetRowNumber(), Case.Number) << Case.Sequence;
      EXPECT_EQ(Cursor.GetEOF(), Case.AtEnd) << Case.Sequence;
    }
    // A deleted slot number stands on the next valid row.
    Cursor.SetRowNumber(2);
    EXPECT_EQ(Cursor.GetRowNumber(), 3);
    Cursor.SetRowNumber(4);
    EXPECT_EQ(Cursor.GetRowNumber(), 5);
    // Zero is not treated as a deleted slot to be skipped: it leaves the cursor without a row
    // instead of moving on to row 1.
    Cursor.SetRowNumber(0);
    EXPECT_EQ(Cursor.GetRowNumber(), 0);
    CloseAll();
  }
}

TEST_F(LocalCursor, DeletingTheCurrentRowStandsOnTheNearestValidRow) {
  for (const bool Static : {false, true}) {
    SCOPED_TRACE(Static ? "static" : "live");
    TTableConnection& Session = Filled(5, {2, 4}, Static ? "static" : "live");
    TORVLocalCursor& Cursor = OpenCursor(Session);
    Cursor.SetStatic(Static);
    auto Row = Cursor.CreateRow(true);
    // Row 3: the next (5) follows; row 5: no next, so the previous (1).
    for (const auto& [At, After] : std::vector<std::pair<int32_t, int32_t>>{{3, 5}, {5, 1}, {1, 0}}) {
      // The row is read with its edit lock before the delete, and the row number is then checked
      // without another move, so the position is the one Delete itself chose. The last pair
      // deletes row 1 when nothing else is left, which gives 0.
      Cursor.SetRowNumber(At);
      Cursor.GetCurrentRow(*Row, true);
      EXPECT_TRUE(Cursor.Delete(*Row));
      EXPECT_EQ(Cursor.GetRowNumber(), After) << At;
    }
    EXPECT_TRUE(Cursor.GetBOF() && Cursor.GetEOF());
    EXPECT_EQ(Session.Scan().size(), 0u);
    CloseAll();
  }
}

// A data change's walk goes on ahead only: past its last row it has no
// row rather than the valid one behind.
TEST_F(LocalCursor, DeletingInAWalkAheadGoesOnForwardOnly) {
  TTableConnection& Session = Filled(5, {2, 4}, "ahead");
  TORVLocalCursor& Cursor = OpenCursor(Session);
  Cursor.SetStatic(true);
  Cursor.SetWalkAhead(true);
  auto Row = Cursor.CreateRow(true);
  // The same deletes as in the test before, with a different end: after row 5 goes, row 1 is still
  // valid but lies behind, so the cursor gets 0 instead of 1.
  for (const auto& [At, After] : std::vector<std::pair<int32_t, int32_t>>{{3, 5}, {5, 0}}) {
    Cursor.SetRowNumber(At);
    Cursor.GetCurrentRow(*Row, true);
    EXPECT_TRUE(Cursor.Delete(*Row));
    EXPECT_EQ(Cursor.GetRowNumber(), After) << At;
  }
  EXPECT_TRUE(Cursor.GetBOF() && Cursor.GetEOF());
  Cursor.SetWalkAhead(false);
  Cursor.SetStatic(false);
  // Row 1 was passed over and not deleted, so one row remains.
  EXPECT_EQ(Session.Scan().size(), 1u);
  CloseAll();
}

// Each delete of a walk ahead that starts at First, the row it stood on
// deleted each time: the walk leaves the deleted row for the next valid
// one, no longer at the beginning, and after the last has no row.
TEST_F(LocalCursor, AWalkAheadDeletingFromFirstLeavesEachDeletedRowForTheNext) {
  // Deleting 2 and 5 leaves rows 1, 3, 4 and 6, so the walk has to cross a gap after row 1 and
  // another after row 4.
  TTableConnection& Session = Filled(6, {2, 5}, "first");
  TORVLocalCursor& Cursor = OpenCursor(Session);
  Cursor.SetStatic(true);
  Cursor.SetWalkAhead(true);
  auto Row = Cursor.CreateRow(true);
  Cursor.First();
  ASSERT_TRUE(Cursor.GetBOF());
  struct TStep {
    int32_t Deleted;
    int32_t After;
    bool AtEnd;
  };
  for (const TStep& Step : {TStep{1, 3, false}, TStep{3, 4, false}, TStep{4, 6, false}, TStep{6, 0, true}}) {
    SCOPED_TRACE(Step.Deleted);
    // Nothing moves the cursor between the steps: each step deletes the row on which the previous
    // delete left it. The check is an assertion because deleting some other row would make the
    // remaining steps meaningless.
    ASSERT_EQ(Cursor.GetRowNumber(), Step.Deleted);
    Cursor.GetCurrentRow(*Row, true);
    EXPECT_TRUE(Cursor.Delete(*Row));
    EXPECT_EQ(Cursor.GetRowNumber(), Step.After);
    // BOF was true after First, but the delete of row 1 must clear it although row 3 is now the
    // first valid row. A loop that tests BOF would otherwise believe it had not moved. Both flags
    // become true together when row 6 is gone and no row is left.
    EXPECT_EQ(Cursor.GetBOF(), Step.AtEnd);
    EXPECT_EQ(Cursor.GetEOF(), Step.AtEnd);
    if (!Step.AtEnd) {
      EXPECT_EQ(CurrentModelRow(Cursor).Id, Step.After);
    }
  }
  Cursor.SetWalkAhead(false);
  Cursor.SetStatic(false);
  EXPECT_EQ(Session.Scan().size(), 0u);
  CloseAll();
}

// A walks with Next; after its second row, another session inserts a row
// ahead of it and deletes the first row, behind it.
class ChangeDuringWalk : public LocalCursor {
 protected:
  // Collects the ids that First and repeated Next visit, and calls Other once, while the cursor
  // stands on the second row. The list grows by one id per round, so its size equals 2 in a single
  // round.
  IdList WalkWith(TORVLocalCursor& Cursor, const std::function<void()>& Other) {
    IdList Ids;
    Cursor.First();
    while (Cursor.GetRowNumber() != 0) {
      Ids.push_back(CurrentModelRow(Cursor).Id);
      if (Ids.size() == 2) Other();
      const int32_t Before = Cursor.GetRowNumber();
      Cursor.Next();
      // Next on the last row leaves the row number as it was, and that ends the walk. The loop
      // condition covers the other end, a cursor that has no row at all.
      if (Cursor.GetRowNumber() == Before) break;
    }
    return Ids;
  }
};

TEST_F(ChangeDuringWalk, AnotherSessionsRowsAreNoticedAndVisitedOnce) {
  TTableConnection& A = Filled(5);
  TTableConnection& B = OpenSession();
  TORVLocalCursor& Cursor = OpenCursor(A);
  // The insert comes before the delete, so the new row cannot take slot 1 and turn up behind the
  // walk. Id 1 is in the expected list because it was visited before B deleted it.
  const IdList Seen = WalkWith(Cursor, [&] {
    B.Insert({100, u"new", 1});
    B.Delete(1);
  });
  EXPECT_EQ(Seen, (IdList{1, 2, 3, 4, 5, 100}));
  // Equal counters mean the cursor has caught up with B's two changes. The second walk then misses
  // id 1, and the row count is 5 + 1 - 1 = 5.
  EXPECT_EQ(Cursor.GetUpdateCounter(), A.Manager->GetUpdateCounter());
  EXPECT_EQ(WalkIds(Cursor), (IdList{2, 3, 4, 5, 100}));
  EXPECT_EQ(Cursor.GetRowCount(), 5);
}

TEST_F(ChangeDuringWalk, AnotherProcesssRowsAreNoticedAndVisitedOnce) {
  {
    // The table is created and closed again before the child is started, so the child finds it on
    // disk and the parent holds no open session at the fork.
    Filled(5);
    CloseAll();
  }
  // The two processes take turns by single letters. The child opens its session and says 'r'; the
  // parent then opens its own and walks to the second row; on 'g' the child makes its changes and
  // says 'd', and the parent walks on. Without this order the changes could fall before or after
  // the walk and the test would prove nothing.
  test::ChildProcess Other([&](test::ChildProcess& Child) {
    // A process opens files of its own: the parent's handles, shared after
    // the fork, would share the parent's region locks too.
    auto ChildFiles = test::NewSharedOSFileManager();
    TTableConnection B(ChildFiles.get(), PathName("db"), PathName("orv.lock"));
    B.Open();
    Child.Tell('r');
    // Any other answer ends the child before it touches the table, and the parent's wait for 'd'
    // then fails.
    if (Child.Await() != 'g') return;
    B.Insert({100, u"new", 1});
    B.Delete(1);
    Child.Tell('d');
    // This last wait keeps B's session open while the parent completes its walk, so the changes
    // are noticed while their writer is still connected, not after its close.
    Child.Await();
  });
  ASSERT_EQ(Other.Expect(), 'r');
  TTableConnection& A = OpenSession();
  TORVLocalCursor& Cursor = OpenCursor(A);
  const IdList Seen = WalkWith(Cursor, [&] {
    Other.Go();
    EXPECT_EQ(Other.Expect(), 'd');
  });
  EXPECT_EQ(Other.Finish(), 0);
  EXPECT_EQ(Seen, (IdList{1, 2, 3, 4, 5, 100}));
  EXPECT_EQ(WalkIds(Cursor), (IdList{2, 3, 4, 5, 100}));
}

// ----------------------------------------------------------- row locks

enum TLockOperation : uint8_t {
  // A second cursor of the same table manager locks the row A holds.
  loSecondCursorLocks,
  // A reads the row (with the edit lock of its protocol); another session
  // changes it; A updates or deletes its copy.
  loUpdateAfterOtherChange,
  loDeleteAfterOtherChange,
  // A reads with lock and cancels; the second cursor then locks.
  loCancelReleasesEditLock,
  // A's explicit lock outlives an update and a cancel, until UnlockRow.
  loExplicitLockSurvivesEdits
};

// One round of the lock test. Expected is compared with an outcome string: either the whole text
// of an error, "no error" or "other refused", or the words "held" and "free" in the order in which
// the lock was probed.
struct TLockCase {
  TORVRowLockProtocol Protocol;
  bool Detect;
  TLockOperation Operation;
  std::string Expected;
};

// The texts begin with the error number and contain the name of the test table, t. They are
// compared whole, so a different error or a different table name fails the test.
constexpr char LockRefused[] = "1005 Cannot lock the row in the table t";
constexpr char RowDeleted[] = "1007 The row has been deleted since last cached for the table t";
constexpr char RowModified[] = "1008 The row has been modified since last cached for the table t";

// Builds 2 protocols x 2 detection settings x 5 operations = 20 cases. The detection setting
// changes one outcome among them: the optimistic update of a row that somebody else changed.
std::vector<TLockCase> LockCases() {
  std::vector<TLockCase> Cases;
  for (const TORVRowLockProtocol Protocol : {rpPessimistic, rpOptimistic})
    for (const bool Detect : {false, true}) {
      Cases.push_back({Protocol, Detect, loSecondCursorLocks, LockRefused});
      // Under the pessimistic protocol A's read locks the row, so the other
      // session's change waits for the lock and is refused.
      Cases.push_back({Protocol, Detect, loUpdateAfterOtherChange,
                       Protocol == rpPessimistic ? "other refused"
                       : Detect                  ? RowModified
                                                 : "no error"});
      // Unlike the update above, an optimistic delete is refused for a changed row whether or not
      // detection is on. Without detection an update simply overwrites the other session's value.
      Cases.push_back({Protocol, Detect, loDeleteAfterOtherChange,
                       Protocol == rpPessimistic ? "other refused" : RowModified});
      // The read with lock takes a lock under the pessimistic protocol alone, so the probe before
      // the cancel finds the row held there and free under the optimistic one. After the cancel it
      // is free under both.
      Cases.push_back({Protocol, Detect, loCancelReleasesEditLock,
                       Protocol == rpPessimistic ? "held, then free" : "free, then free"});
      // A lock taken by LockRow does not depend on either setting, so all four combinations expect
      // the same three answers.
      Cases.push_back({Protocol, Detect, loExplicitLockSurvivesEdits, "held, held, free"});
    }
  return Cases;
}

TEST_F(LocalCursor, RowLocksFollowTheProtocolAndTheChangeSetting) {
  int32_t Round = 0;
  for (const TLockCase& Case : LockCases()) {
    const std::string Name = std::string(Case.Protocol == rpPessimistic ? "pessimistic" : "optimistic") +
                             (Case.Detect ? " detecting" : "") + " operation " + std::to_string(Case.Operation);
    SCOPED_TRACE(Name);
    const std::string Subfolder = "m" + std::to_string(Round++);
    TTableConnection& A = Filled(3, {}, Subfolder);
    TTableConnection& B = OpenSession({}, Subfolder);
    // Protocol and detection belong to a session, not to the table, so both sessions have to be
    // set or B would follow different rules from A.
    for (TTableConnection* Session : {&A, &B}) {
      Session->Database.Session().SetRowLockProtocol(Case.Protocol);
      Session->Database.Session().SetDetectRowChanges(Case.Detect);
    }
    TORVLocalCursor& Cursor = OpenCursor(A);
    // The second cursor is opened on A itself, so a refusal shows that two cursors of one session
    // keep each other out, not just two sessions.
    TORVLocalCursor& Second = OpenCursor(A);
    auto Row = Cursor.CreateRow(true);
    auto SecondRow = Second.CreateRow(true);
    Cursor.SetRowNumber(2);
    Second.SetRowNumber(2);
    Second.GetCurrentRow(*SecondRow, false);
    // Whether the second cursor can lock row 2 as it stands now (and gives
    // it back).
    auto Probe = [&] {
      // Reading the row again gives LockRow a current copy, since A or B may have changed the row
      // after the last read. Any error counts as held. A lock that is granted is given back at
      // once, so a probe leaves the lock state as it found it and can be repeated.
      Second.SetRowNumber(2);
      Second.GetCurrentRow(*SecondRow, false);
      const std::string Error = test::ErrorOf([&] { Second.LockRow(*SecondRow, 0, 0); });
      if (Error != "no error") return std::string("held");
      Second.UnlockRow(*SecondRow);
      return std::string("free");
    };
    std::string Outcome;
    switch (Case.Operation) {
      case loSecondCursorLocks: {
        Cursor.GetCurrentRow(*Row, false);
        Cursor.LockRow(*Row, 0, 0);
        // Emptied here so that the single entry checked below is the second cursor's failure and
        // nothing that was handled earlier in the round.
        A.Database.Handled.clear();
        Outcome = test::ErrorOf([&] { Second.LockRow(*SecondRow, 0, 0); });
        // Handed to the session under "Lock Row", whose log skips a 1005.
        ASSERT_EQ(A.Database.Handled.size(), 1u);
        EXPECT_EQ(A.Database.Handled[0].FunctionCode, fcLockRow);
        EXPECT_NE(A.Database.Handled[0].Text.find("1005"), std::string::npos) << A.Database.Handled[0].Text;
        break;
      }
      case loUpdateAfterOtherChange:
      case loDeleteAfterOtherChange: {
        Cursor.GetCurrentRow(*Row, true);
        // Under the pessimistic protocol A's read above already holds the row, so B's change fails
        // and the case ends here. A then cancels to give up its edit lock. Under the optimistic
        // protocol B succeeds and A is left with an outdated copy.
        if (test::ErrorOf([&] { B.Update(2, u"", 99); }) != "no error") {
          Outcome = "other refused";
          Cursor.Cancel(*Row);
          break;
        }
        A.Database.Handled.clear();
        // The copy needs a changed value, because Update writes nothing and returns false for an
        // unmodified row.
        Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(7);
        Outcome = test::ErrorOf([&] {
          if (Case.Operation == loUpdateAfterOtherChange)
            Cursor.Update(*Row);
          else
            Cursor.Delete(*Row);
        });
        if (Outcome != "no error") {
          ASSERT_EQ(A.Database.Handled.size(), 1u);
          EXPECT_EQ(A.Database.Handled[0].FunctionCode, Case.Operation == loUpdateAfterOtherChange
                                                            ? fcUpdateRow
                                                            : fcDeleteRow);
        }
        // Nothing stays locked either way.
        EXPECT_EQ(Probe(), "free");
        break;
      }
      case loCancelReleasesEditLock:
        Cursor.GetCurrentRow(*Row, true);
        Outcome = Probe();
        Cursor.Cancel(*Row);
        Outcome += ", then " + Probe();
        break;
      case loExplicitLockSurvivesEdits:
        Cursor.GetCurrentRow(*Row, false);
        Cursor.LockRow(*Row, 0, 0);
        // The row is now locked twice over, by LockRow and by the edit. Ending the edit, first by
        // Update and then by Cancel, may take away the edit's part alone, so the probe reads held
        // both times and free after UnlockRow.
        Cursor.GetCurrentRow(*Row, true);
        Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(5);
        EXPECT_TRUE(Cursor.Update(*Row));
        Outcome = Probe();
        Cursor.GetCurrentRow(*Row, true);
        Cursor.Cancel(*Row);
        Outcome += ", " + Probe();
        Cursor.UnlockRow(*Row);
        Outcome += ", " + Probe();
        // B reads 5, which shows that the update reached the table while the explicit lock was
        // still in place.
        EXPECT_EQ(B.Scan().at(2).N, 5);
        break;
    }
    EXPECT_EQ(Outcome, Case.Expected);
    CloseAll();
  }
}

// Edits under the pessimistic protocol that hold several rows at once:
// another session sees exactly the rows still in an edit as it ends them
// one at a time, by update, delete, cancel and the release of all rows.
TEST_F(LocalCursor, EditLocksOfSeveralRowsEndOneByOneAsAnotherSessionSees) {
  TTableConnection& A = Filled(6, {}, "edits");
  TTableConnection& B = OpenSession({}, "edits");
  for (TTableConnection* Session : {&A, &B}) Session->Database.Session().SetRowLockProtocol(rpPessimistic);
  TORVLocalCursor& Cursor = OpenCursor(A);
  TORVLocalCursor& Other = OpenCursor(B);
  auto OtherRow = Other.CreateRow(true);
  // The rows of 1..6 that the other session cannot lock now.
  auto Held = [&] {
    IdList Rows;
    for (int32_t Number = 1; Number <= 6; ++Number) {
      Other.SetRowNumber(Number);
      // A deleted slot number stands on the next valid row, so a different number means that this
      // slot is gone. Without the check the next row would be tested under the wrong number.
      if (Other.GetRowNumber() != Number) continue;
      Other.GetCurrentRow(*OtherRow, false);
      // A row deleted behind the other cursor's back is gone, not held.
      const std::string Error = test::ErrorOf([&] { Other.LockRow(*OtherRow, 0, 0); });
      if (Error == LockRefused)
        Rows.push_back(Number);
      else if (Error == "no error")
        Other.UnlockRow(*OtherRow);
      else
        EXPECT_EQ(Error, RowDeleted) << Number;
    }
    return Rows;
  };
  std::vector<std::unique_ptr<TORVCursorRow>> Rows;
  // The order decides the indexes used below: Rows[0] is row 4, Rows[1] row 2, Rows[2] row 6,
  // Rows[3] row 1 and Rows[4] row 5. Row 3 is not edited and must not appear as held. The numbers
  // are out of order so that the first edited row is not the lowest.
  for (const int32_t Number : {4, 2, 6, 1, 5}) {
    Cursor.SetRowNumber(Number);
    Rows.push_back(Cursor.CreateRow(true));
    Cursor.GetCurrentRow(*Rows.back(), true);
  }
  EXPECT_EQ(Held(), (IdList{1, 2, 4, 5, 6}));
  // Locking an edited row again takes nothing more and loses nothing.
  Cursor.SetRowNumber(2);
  Cursor.GetCurrentRow(*Rows[1], true);
  EXPECT_EQ(Held(), (IdList{1, 2, 4, 5, 6}));

  struct TStep {
    const char* Name;
    std::function<void()> End;
    IdList HeldAfter;
  };
  // Traced from {1, 2, 4, 5, 6}: the update ends row 4, the cancel row 6, the delete row 2. The
  // second cancel of row 6 finds no edit and must not disturb rows 1 and 5, which the last step
  // releases together.
  const std::vector<TStep> Steps = {
      {"update of the first edited row",
       [&] {
         Rows[0]->GetValues()->GetItems(test::NColumn)->SetAsInteger(44);
         EXPECT_TRUE(Cursor.Update(*Rows[0]));
       },
       {1, 2, 5, 6}},
      {"cancel of a later one", [&] { Cursor.Cancel(*Rows[2]); }, {1, 2, 5}},
      {"delete", [&] { EXPECT_TRUE(Cursor.Delete(*Rows[1])); }, {1, 5}},
      {"cancel of a row no longer in an edit", [&] { Cursor.Cancel(*Rows[2]); }, {1, 5}},
      {"release of all rows", [&] { Cursor.UnlockAllRows(); }, {}},
  };
  for (const TStep& Step : Steps) {
    SCOPED_TRACE(Step.Name);
    Step.End();
    EXPECT_EQ(Held(), Step.HeldAfter);
  }
  // After the release a new edit locks and ends as the first did.
  Cursor.SetRowNumber(5);
  Cursor.GetCurrentRow(*Rows[4], true);
  EXPECT_EQ(Held(), (IdList{5}));
  Cursor.Cancel(*Rows[4]);
  EXPECT_EQ(Held(), IdList{});
  // Of the five edits, the update of row 4 and the delete of row 2 changed the table, and B sees
  // both.
  EXPECT_EQ(B.Scan().at(4).N, 44);
  EXPECT_EQ(B.Scan().count(2), 0u);
  CloseAll();
}

// The edit lock set against a plain set, over seeded random adds, removes
// and clears of rows from a small range, so that rows pile up past the
// first and the first goes while others stay.
TEST(EditLockSet, MatchesASetOverRandomChanges) {
  // The seed is put into the trace, so a failing run names the number needed to repeat it.
  const uint32_t Seed = test::TestSeed(3307);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVEditLockSet Locks;
  std::set<int32_t> Model;
  for (int32_t Step = 0; Step < 4000; ++Step) {
    const int32_t Number = std::uniform_int_distribution<int32_t>(1, 12)(Random);
    const int32_t Operation = std::uniform_int_distribution<int32_t>(0, 99)(Random);
    // Out of 100 draws about 50 add, 48 remove and 2 clear. Over the 12 row numbers this gives
    // many adds of a row already present and removes of one that is absent; Remove must report
    // false for the latter.
    if (Operation < 50) {
      Locks.Add(Number);
      Model.insert(Number);
    } else if (Operation < 98) {
      ASSERT_EQ(Locks.Remove(Number), Model.erase(Number) == 1) << "step " << Step << " row " << Number;
    } else {
      Locks.Clear();
      Model.clear();
    }
    // The check runs past both ends of the range: rows 0 and 13 are not added at any step, so
    // finding either would mean that the set reports a row it was not given.
    for (int32_t Row = 0; Row <= 13; ++Row)
      ASSERT_EQ(Locks.Contains(Row), Model.count(Row) == 1) << "step " << Step << " row " << Row;
  }
}

// ------------------------------------------------------------- editing

TEST_F(LocalCursor, AReadOnlyCursorRefusesEveryChangeAndTouchesNothing) {
  TTableConnection& Session = Filled(3);
  TORVLocalCursor& Cursor = OpenCursor(Session, true);
  Cursor.SetRowNumber(2);
  auto Row = Cursor.CreateRow(true);
  Cursor.GetCurrentRow(*Row, false);
  // The copy is modified so that Update has something to write; otherwise it could return without
  // reaching the read-only check.
  Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(1);
  const int32_t Counter = Session.Manager->GetUpdateCounter();
  for (const auto& [Name, Change] : std::vector<std::pair<const char*, std::function<void()>>>{
           {"Insert", [&] { Cursor.Insert(*Row); }},
           {"Update", [&] { Cursor.Update(*Row); }},
           {"Delete", [&] { Cursor.Delete(*Row); }},
           {"Empty", [&] { Cursor.Empty(false); }},
           {"BeginUpdate", [&] { Cursor.BeginUpdate(); }}}) {
    EXPECT_EQ(test::ErrorOf(Change),
              "1000 An error occurred with the cursor c (An attempt was made to update a read-only cursor)")
        << Name;
  }
  // An unchanged counter shows that the refusals came before any write. The scan confirms it:
  // three rows, and row 2 still with its value of 20.
  EXPECT_EQ(Session.Manager->GetUpdateCounter(), Counter);
  EXPECT_EQ(Session.Scan().size(), 3u);
  EXPECT_EQ(Session.Scan().at(2).N, 20);
}

TEST_F(LocalCursor, InsertsUpdatesAndDeletesStandOnTheirRow) {
  TTableConnection& Session = Filled(2);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  auto Row = Cursor.CreateRow(true);
  Cursor.InitializeRow(*Row);
  Row->GetValues()->GetItems(test::IdColumn)->SetAsInteger(7);
  Row->GetValues()->GetItems(test::NameColumn)->SetAsString(u"seven");
  Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(70);
  const int32_t Counter = Session.Manager->GetUpdateCounter();
  ASSERT_TRUE(Cursor.Insert(*Row));
  // Slots 1 and 2 are taken, so the new row gets slot 3 although its id is 7. Insert puts that
  // number into the row and moves the cursor there.
  EXPECT_EQ(Row->GetNumber(), 3);
  EXPECT_EQ(Cursor.GetRowNumber(), 3);
  EXPECT_EQ(CurrentModelRow(Cursor), (TModelRow{7, u"seven", 70}));
  // The cursor's own write causes no refresh.
  EXPECT_NE(Session.Manager->GetUpdateCounter(), Counter);
  EXPECT_EQ(Cursor.GetUpdateCounter(), Session.Manager->GetUpdateCounter());

  Cursor.SetRowNumber(1);
  Cursor.GetCurrentRow(*Row, true);
  // Nothing modified: nothing written.
  const int32_t Before = Session.Manager->GetUpdateCounter();
  EXPECT_FALSE(Cursor.Update(*Row));
  EXPECT_EQ(Session.Manager->GetUpdateCounter(), Before);
  Cursor.GetCurrentRow(*Row, true);
  Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(11);
  EXPECT_TRUE(Cursor.Update(*Row));
  EXPECT_EQ(Cursor.GetRowNumber(), 1);
  EXPECT_EQ(CurrentModelRow(Cursor).N, 11);
  auto Stored = Cursor.CreateRow(true);
  Cursor.GetCurrentRow(*Stored, false);
  // After an update the caller's copy carries the same counter as the stored row, so the cursor's
  // own change does not make that copy look outdated.
  EXPECT_EQ(Row->GetUpdateCounter(), Stored->GetUpdateCounter());

  TModelRows Expected{{1, {1, u"r1", 11}}, {2, {2, u"r2", 20}}, {3, {7, u"seven", 70}}};
  EXPECT_EQ(test::DescribeRows(Session.Scan()), test::DescribeRows(Expected));
  EXPECT_EQ(WalkIds(Cursor), (IdList{1, 2, 7}));
}

// A cursor whose filters pass only rows with a positive n.
class TPositiveOnlyCursor : public TORVLocalCursor {
 public:
  using TORVLocalCursor::TORVLocalCursor;
  bool CheckRow(TORVRowValues& RowValues) override { return RowValues.GetItems(test::NColumn)->GetAsInteger() > 0; }
};

TEST_F(LocalCursor, AConstrainedCursorRefusesRowsOutsideItsFiltersBeforeWriting) {
  TTableConnection& Session = Filled(2);
  // This cursor is built by hand rather than by the fixture, and a cursor gives back one use of
  // the table manager when it closes. The open here supplies that use.
  Session.Managers.Open(Session.Table, ltShared);
  TPositiveOnlyCursor Cursor(Session.Manager, u"c", false, false);
  Cursor.MapDefaultTableColumns();
  auto Row = Cursor.CreateRow(true);
  // The unconstrained round goes first and really writes: it inserts id 9 with n = -1 and sets row
  // 1 to -5. The constrained round tries the same with id 8 and is refused, so the final table
  // holds id 9 and no id 8.
  for (const bool Constrained : {false, true}) {
    Cursor.SetConstrained(Constrained);
    const int32_t Counter = Session.Manager->GetUpdateCounter();
    Cursor.InitializeRow(*Row);
    Row->GetValues()->GetItems(test::IdColumn)->SetAsInteger(Constrained ? 8 : 9);
    Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(-1);
    const std::string Insert = test::ErrorOf([&] { Cursor.Insert(*Row); });
    Cursor.SetRowNumber(1);
    Cursor.GetCurrentRow(*Row, true);
    Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(-5);
    const std::string Update = test::ErrorOf([&] { Cursor.Update(*Row); });
    if (Constrained) {
      const std::string Refused =
          "1009 The cursor is constrained and this row violates the current cursor constraint condition(s)";
      EXPECT_EQ(Insert, Refused);
      EXPECT_EQ(Update, Refused);
      Cursor.Cancel(*Row);
      // The counter has not moved, so both rows were refused before anything was written.
      EXPECT_EQ(Session.Manager->GetUpdateCounter(), Counter);
    } else {
      EXPECT_EQ(Insert, "no error");
      EXPECT_EQ(Update, "no error");
    }
  }
  EXPECT_EQ(test::DescribeRows(Session.Scan()),
            test::DescribeRows({{1, {1, u"r1", -5}}, {2, {2, u"r2", 20}}, {3, {9, u"", -1}}}));
  // The fixture does not own this cursor, so the test closes it itself.
  Cursor.Destroy();
}

TEST_F(LocalCursor, AFailingUpdateIsLoggedUnderUpdateRow) {
  TTableConnection& A = Filled(2);
  TTableConnection& B = OpenSession();
  A.Database.Session().SetRowLockProtocol(rpOptimistic);
  A.Database.Session().SetDetectRowChanges(true);
  TORVLocalCursor& Cursor = OpenCursor(A);
  Cursor.SetRowNumber(1);
  auto Row = Cursor.CreateRow(true);
  // Under the optimistic protocol this read leaves the row open to others, so B's update below
  // goes through and A's copy becomes outdated.
  Cursor.GetCurrentRow(*Row, true);
  B.Update(1, u"", 5);
  Row->GetValues()->GetItems(test::NColumn)->SetAsInteger(6);
  A.Database.Handled.clear();
  EXPECT_EQ(test::ErrorOf([&] { Cursor.Update(*Row); }), RowModified);
  ASSERT_EQ(A.Database.Handled.size(), 1u);
  EXPECT_EQ(A.Database.Handled[0].FunctionCode, 236);
  EXPECT_NE(A.Database.Handled[0].Text.find("1008"), std::string::npos);
  // The failed update must also give back the table's read lock, or it would keep other sessions
  // from writing.
  EXPECT_FALSE(A.Table->GetLockState().Contains(lsReadLocked));
}

TEST_F(LocalCursor, ASeventhViewManagerIsRefused) {
  TTableConnection& Session = Filled(1);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  std::vector<std::unique_ptr<TORVView>> Views;
  std::vector<std::unique_ptr<TORVViewManager>> Managers;
  // A null manager is ignored: the six that follow are still accepted and the count ends at 6, not
  // 7.
  Cursor.AddViewManager(nullptr);
  for (int32_t Index = 1; Index <= 7; ++Index) {
    Views.push_back(std::make_unique<TORVView>());
    Views.back()->SetName(u"v" + IntToString(Index));
    Managers.push_back(std::make_unique<TORVViewManager>(&Session.Database, Views.back().get()));
    const std::string Error = test::ErrorOf([&] { Cursor.AddViewManager(Managers.back().get()); });
    EXPECT_EQ(Error, Index <= 6 ? "no error"
                                : "902 An error occurred with the view v7 (Views cannot be nested more than 6 "
                                  "levels deep)")
        << Index;
  }
  EXPECT_EQ(Cursor.GetNumViewManagers(), 6);
  // The controller is the view added last among those accepted, v6 at index 5. The refused v7 does
  // not replace it, and once the view managers are closed the cursor answers with the base table
  // again.
  EXPECT_EQ(Cursor.GetControllerTable(), Views[5].get());
  Cursor.CloseViewManagers();
  EXPECT_EQ(Cursor.GetControllerTable(), Session.Table);
}

TEST_F(LocalCursor, LocateFindsTheFirstMatchWithAndWithoutAnIndex) {
  TTableConnection& Session = Filled(5);
  // Row 4 now shares n = 20 with row 2, so the search for 20 has two matches and must return the
  // earlier one. Its new name sorts after r5, which leaves a gap in the index between r5 and rz.
  Session.Update(4, u"rz", 20);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  struct TCase {
    const char16_t* Column;
    TORVString Value;
    int32_t PartialLength;
    bool Found;
    // PartialLength 0 compares the whole value; a larger number compares that many leading
    // characters. The search for "rq" over 2 characters lands on the next key, rz, which does not
    // match, so it must report not found.
    int32_t Id;
  };
  // n has no index; name has one, where a prefix must not stop on "rz".
  for (const TCase& Case : {TCase{u"n", u"20", 0, true, 2}, TCase{u"n", u"55", 0, false, 0},
                            TCase{u"name", u"r3", 0, true, 3}, TCase{u"name", u"rz", 2, true, 4},
                            TCase{u"name", u"rq", 2, false, 0}, TCase{u"name", u"r", 1, true, 1}}) {
    auto Columns = Cursor.GetColumnsForNames(TORVString(Case.Column));
    TORVContainedCursorColumnValues Search(Columns.get());
    if (TORVString(Case.Column) == u"n")
      Search.GetItems(0)->SetAsInteger(std::stoi(StringToUtf8(Case.Value)));
    else
      Search.GetItems(0)->SetAsString(Case.Value);
    const bool Found = Cursor.Locate(*Columns, Search, Case.PartialLength, false);
    EXPECT_EQ(Found, Case.Found) << StringToUtf8(Case.Value);
    if (Case.Found) {
      EXPECT_EQ(CurrentModelRow(Cursor).Id, Case.Id) << StringToUtf8(Case.Value);
    }
  }
}

// Under a case-sensitive locale collation "Ab" sorts between "ab" and
// "abc": a locate of the prefix "ab" on the indexed name must not stop at
// "Ab" when no "ab" exists, but find "abc" after it.
TEST_F(LocalCursor, APrefixLocateUnderALocaleCollationFindsAMatchPastTheKeysThatDoNot) {
  const int32_t English = 0x0409;
  test::TTableShape Shape;
  Shape.Configure = [English](TORVBaseTable& Table) {
    // The column and its index column get the same collation, so comparing values and ordering the
    // index follow one rule.
    static_cast<TORVColumn*>(Table.GetColumns().FindByName(u"name", true))->SetCollation(English);
    static_cast<TORVIndex*>(Table.GetIndexes().FindByName(u"ByName", true))->GetIndexColumns()->GetIndexColumn(0)->SetCollation(English);
  };
  TTableConnection& Session = OpenSession(Shape, "db");
  for (const auto& [Id, Name] : std::vector<std::pair<int32_t, TORVString>>{{1, u"Ab"}, {2, u"abc"}, {3, u"b"}})
    Session.Insert({Id, Name, Id});
  TORVLocalCursor& Cursor = OpenCursor(Session);
  // The index order is Ab, abc, b. "ab" over 2 passes Ab and finds row 2, and "a" over 1 does the
  // same because Ab begins with a capital. "AB" matches nothing, as case counts. The last case has
  // length 0 and compares whole values, so "ab" does not match abc.
  const struct {
    TORVString Value;
    int32_t PartialLength;
    int32_t Id;  // 0: not found
  } Cases[] = {{u"ab", 2, 2}, {u"Ab", 2, 1}, {u"AB", 2, 0}, {u"abc", 3, 2}, {u"a", 1, 2}, {u"b", 1, 3}, {u"ab", 0, 0}};
  for (const auto& Case : Cases) {
    SCOPED_TRACE(StringToUtf8(Case.Value) + " over " + std::to_string(Case.PartialLength));
    auto Columns = Cursor.GetColumnsForNames(u"name");
    TORVContainedCursorColumnValues Search(Columns.get());
    Search.GetItems(0)->SetAsString(Case.Value);
    EXPECT_EQ(Cursor.Locate(*Columns, Search, Case.PartialLength, false), Case.Id != 0);
    if (Case.Id != 0) {
      EXPECT_EQ(CurrentModelRow(Cursor).Id, Case.Id);
    }
  }
}

TEST_F(LocalCursor, KeyBuffersCarryTheRowIDOnlyWhereTheIndexKeepsIt) {
  TTableConnection& Session = Filled(3);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  Cursor.SetRowNumber(2);
  auto Row = Cursor.CreateRow(true);
  Cursor.GetCurrentRow(*Row, false);
  // Item 0 of a row's values is the row ID. It must not be 0 here, because 0 is what the primary
  // key case expects for a key without one.
  const int32_t RowID = Row->GetValues()->GetItems(0)->GetAsInteger();
  ASSERT_NE(RowID, 0);
  struct TCase {
    int32_t IndexNumber;
    TORVString Value;
    int32_t RowID;
  };
  // Index 0 is the primary key on id, index 1 the plain index on name.
  for (const TCase& Case : {TCase{0, u"2", 0}, TCase{1, u"r2", RowID}}) {
    Cursor.SetKeyValues(*Row->GetValues(), Case.IndexNumber);
    TORVIndexKeyValues& Keys = *Cursor.GetKeyValues(Case.IndexNumber);
    EXPECT_EQ(Keys.GetItems(0)->GetAsString(), Case.Value) << Case.IndexNumber;
    EXPECT_EQ(Keys.GetRowID(), Case.RowID) << Case.IndexNumber;
    TORVContainedIndexKeyValues Copy(Cursor.GetCharacterSet(), Cursor.GetIndexes()->GetIndex(Case.IndexNumber));
    // A value that neither case expects is put in first, so the 0 of the primary key case must
    // have been written by AssignKeyValues and cannot be left over.
    Copy.SetRowID(-1);
    Cursor.AssignKeyValues(Copy, Case.IndexNumber);
    EXPECT_EQ(Copy.GetItems(0)->GetAsString(), Case.Value) << Case.IndexNumber;
    EXPECT_EQ(Copy.GetRowID(), Case.RowID) << Case.IndexNumber;
  }
  // No active index: no buffer.
  EXPECT_EQ(Cursor.GetKeyValues(-1), nullptr);
}

// ---------------------------------------------------- failed writes

struct TCursorChange {
  const char* Name;
  // Runs the change through Cursor on the rows 1 .. 3.
  std::function<void(TORVLocalCursor& Cursor)> Run;
};

TEST_F(LocalCursor, AFailedWriteLeavesTheTableAndTheCursorConsistent) {
  const std::vector<TCursorChange> Changes = {
      {"insert",
       [](TORVLocalCursor& Cursor) {
         auto Row = Cursor.CreateRow(true);
         Cursor.InitializeRow(*Row);
         Row->GetValues()->GetItems(test::IdColumn)->SetAsInteger(9);
         Row->GetValues()->GetItems(test::NameColumn)->SetAsString(u"nine");
         Cursor.Insert(*Row);
       }},
      {"update",
       [](TORVLocalCursor& Cursor) {
         auto Row = Cursor.CreateRow(true);
         Cursor.SetRowNumber(2);
         Cursor.GetCurrentRow(*Row, true);
         Row->GetValues()->GetItems(test::NameColumn)->SetAsString(u"two");
         Cursor.Update(*Row);
       }},
      {"delete",
       [](TORVLocalCursor& Cursor) {
         auto Row = Cursor.CreateRow(true);
         Cursor.SetRowNumber(2);
         Cursor.GetCurrentRow(*Row, true);
         Cursor.Delete(*Row);
       }},
  };
  int32_t Round = 0;
  for (const TCursorChange& Change : Changes) {
    bool Completed = false;
    // The first round fails the change's first write, the next its second, and so on, until N
    // exceeds the number of writes and the change completes. That visits every write of the change
    // once. The bound of 40 stops a change that would not complete, and the check after the loop
    // reports it.
    for (int32_t N = 1; !Completed && N < 40; ++N) {
      SCOPED_TRACE(std::string(Change.Name) + " failing write " + std::to_string(N));
      const std::string Subfolder = "f" + std::to_string(Round++);
      TModelRows Before;
      {
        TTableConnection& Session = OpenSession({}, Subfolder);
        for (int32_t Id = 1; Id <= 3; ++Id) Session.Insert({Id, u"r" + IntToString(Id), Id});
        Before = Session.Scan();
        Session.Database.Session().SetFlushWrites(true);
        TORVLocalCursor& Cursor = OpenCursor(Session);
        // The fault is armed after the rows are inserted and the cursor is open, so N counts from
        // the change itself and not from the preparation.
        Files->Faults().FailNext(test::fkWrite, N);
        const std::string Error = test::ErrorOf([&] { Change.Run(Cursor); });
        // Cleared at once, so that a fault that was not reached cannot strike the scans or the
        // close below.
        Files->Faults().Clear();
        Completed = Error == "no error";
        if (!Completed) {
          EXPECT_TRUE(Error.starts_with("600 ") || Error.starts_with("601 ")) << Error;
          // What the failed cursor shows is what a fresh cursor shows.
          if (test::ErrorOf([&] { Session.Scan(); }) == "no error") {
            TORVLocalCursor& Fresh = OpenCursor(Session);
            // Kept before WalkIds moves the cursor. The row on which the failure left it must be a
            // valid one: a deleted slot would make the fresh cursor stand on a later number.
            const int32_t Standing = Cursor.GetRowNumber();
            EXPECT_EQ(WalkIds(Cursor), WalkIds(Fresh));
            EXPECT_EQ(Cursor.GetRowCount(), Fresh.GetRowCount());
            if (Standing != 0) {
              Fresh.SetRowNumber(Standing);
              EXPECT_EQ(Fresh.GetRowNumber(), Standing);
            }
          }
        }
        Cursors.clear();
        // The close may itself fail after a broken write, which is accepted here, so its error is
        // dropped. The cursors are cleared first, because they use the sessions.
        test::ErrorOf([&] { CloseSessions(); });
        Sessions.clear();
      }
      // The session is created without being opened, so that an error from Open can be caught and
      // examined.
      TTableConnection& Check = NewSession({}, Subfolder);
      const std::string OpenError = test::ErrorOf([&] { Check.Open(); });
      // Two results are accepted after a failed write: the table refuses to open until it is
      // repaired, or it opens with exactly the rows from before the change and with indexes that
      // agree with them. A half-written row or index that opens without complaint fails the test.
      // The completed round is not compared, as its change has taken effect.
      if (OpenError != "no error") {
        EXPECT_EQ(OpenError, test::RepairRequired);
      } else if (!Completed) {
        EXPECT_EQ(test::DescribeRows(Check.Scan()), test::DescribeRows(Before));
        EXPECT_EQ(Check.IndexesAgreeWithRows(), "");
      }
      CloseAll();
    }
    EXPECT_TRUE(Completed) << Change.Name;
  }
}

// ---------------------------------------------------------------- reset

// A move that fails inside goes to the session's handler with the move's
// own function code, and passes on. The table's files are cut short under
// the cursor, so that its change check cannot read them.
TEST_F(LocalCursor, AFailedMoveIsHandledUnderItsOwnFunctionCode) {
  const struct {
    const char* Name;
    int32_t Code;
    std::function<void(TORVLocalCursor&)> Move;
  } Cases[] = {
      {"First", fcFirstRow, [](TORVLocalCursor& C) { C.First(); }},
      {"Last", fcLastRow, [](TORVLocalCursor& C) { C.Last(); }},
      {"Next", fcNextRow, [](TORVLocalCursor& C) { C.Next(); }},
      {"Prior", fcPriorRow, [](TORVLocalCursor& C) { C.Prior(); }},
      {"SetToSequenceNumber", fcSetToSequenceNumber,
       [](TORVLocalCursor& C) { C.SetToSequenceNumber(2); }},
  };
  int32_t Round = 0;
  for (const auto& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    const std::string Subfolder = "move" + std::to_string(Round++);
    TTableConnection& Session = Filled(3, {}, Subfolder);
    TORVLocalCursor& Cursor = OpenCursor(Session);
    // From the middle row each of the moves has a row to go to, so the error comes from the failed
    // read and not from a lack of rows.
    Cursor.SetRowNumber(2);
    for (const auto& Entry : fs::directory_iterator(Folder() / Subfolder))
      if (Entry.path().filename().string().rfind("t.", 0) == 0) fs::resize_file(Entry.path(), 0);
    Session.Database.Handled.clear();
    const std::string Error = test::ErrorOf([&] { Case.Move(Cursor); });
    EXPECT_NE(Error, "no error");
    ASSERT_FALSE(Session.Database.Handled.empty());
    EXPECT_EQ(Session.Database.Handled.back().FunctionCode, Case.Code);
    // The first four characters of the error hold its number, which must appear in the handled
    // text: the handler has seen the same error that reached the caller.
    EXPECT_NE(Session.Database.Handled.back().Text.find(Error.substr(0, 4)), std::string::npos) << Error;
  }
}

TEST_F(LocalCursor, ResetRunsOnceAndAlwaysClosesTheTableManager) {
  TTableConnection& Session = Filled(3);
  const int32_t Uses = Session.Manager->GetUseCount();
  auto Cursor = test::NewLocalCursor(Session);
  // Creating the cursor takes one use of the table manager. The first Reset gives it back; the
  // second Reset and Destroy must not do so again, or the count would fall below Uses and take the
  // table from its other users.
  EXPECT_EQ(Session.Manager->GetUseCount(), Uses + 1);
  Cursor->Reset();
  EXPECT_EQ(Session.Manager->GetUseCount(), Uses);
  Cursor->Reset();
  Cursor->Destroy();
  EXPECT_EQ(Session.Manager->GetUseCount(), Uses);
  EXPECT_TRUE(Cursor->GetIsReset());
  EXPECT_EQ(Cursor->GetRowsetNavigator(), nullptr);
  EXPECT_EQ(test::ErrorOf([&] { Cursor->First(); }),
            "1000 An error occurred with the cursor c (An attempt was made to access a closed cursor)");
}

TEST_F(LocalCursor, AFailedUnlockStillReleasesEverythingThenRaises) {
  TTableConnection& Session = Filled(3);
  const int32_t Uses = Session.Manager->GetUseCount();
  auto Cursor = test::NewLocalCursor(Session);
  TORVLocalCursor& Other = OpenCursor(Session);
  auto Row = Cursor->CreateRow(true);
  for (const int32_t Number : {1, 2, 3}) {
    Cursor->SetRowNumber(Number);
    Cursor->GetCurrentRow(*Row, false);
    Cursor->LockRow(*Row, 0, 0);
  }
  // Row 1's lock vanishes under the cursor: its unlock fails.
  ASSERT_TRUE(Session.Manager->UnlockRow(1));
  Session.Database.Handled.clear();
  EXPECT_EQ(test::ErrorOf([&] { Cursor->Destroy(); }), "1006 Cannot unlock the row in the table t");
  // Both cursors added a use, which made Uses + 2. The failed Destroy still gave back its own, and
  // the one left belongs to Other.
  EXPECT_EQ(Session.Manager->GetUseCount(), Uses + 1);
  EXPECT_TRUE(Cursor->GetIsReset());
  ASSERT_FALSE(Session.Database.Handled.empty());
  EXPECT_EQ(Session.Database.Handled.back().FunctionCode, fcFreeCursor);
  auto OtherRow = Other.CreateRow(true);
  // Other can lock a row if the closed cursor holds it no longer, so success on rows 2 and 3 shows
  // that the release went on past the failure on row 1.
  for (const int32_t Number : {1, 2, 3}) {
    Other.SetRowNumber(Number);
    Other.GetCurrentRow(*OtherRow, false);
    EXPECT_EQ(test::ErrorOf([&] { Other.LockRow(*OtherRow, 0, 0); }), "no error") << Number;
  }
  Cursor.reset();
}

TEST_F(LocalCursor, UnlockAllRowsTriesEveryRowBeforeRaising) {
  TTableConnection& Session = Filled(3);
  TORVLocalCursor& Cursor = OpenCursor(Session);
  TORVLocalCursor& Other = OpenCursor(Session);
  auto Row = Cursor.CreateRow(true);
  for (const int32_t Number : {1, 2, 3}) {
    Cursor.SetRowNumber(Number);
    Cursor.GetCurrentRow(*Row, false);
    Cursor.LockRow(*Row, 0, 0);
  }
  // The lock that vanishes is the middle one, so there is a row to release on either side of the
  // failure, in whichever direction the cursor goes through its list.
  ASSERT_TRUE(Session.Manager->UnlockRow(2));
  EXPECT_EQ(test::ErrorOf([&] { Cursor.UnlockAllRows(); }), "1006 Cannot unlock the row in the table t");
  // The list is empty afterwards, row 2 included, so a later release does not run into the same
  // error again.
  EXPECT_EQ(Cursor.GetRowLocks()->GetCount(), 0);
  auto OtherRow = Other.CreateRow(true);
  for (const int32_t Number : {1, 3}) {
    Other.SetRowNumber(Number);
    Other.GetCurrentRow(*OtherRow, false);
    EXPECT_EQ(test::ErrorOf([&] { Other.LockRow(*OtherRow, 0, 0); }), "no error") << Number;
  }
}

}  // namespace
}  // namespace orv
