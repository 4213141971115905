// Requests on databases, transactions, tables and cursors over the wire:
// row batches, version gates, handles and hostile bodies, edits, streams.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvvalue.h"
#include "exec/orvtextformat.h"
#include "net/orvserverlayout.h"
#include "platform/orvplatformfile.h"
#include "tests/net/orvservertabletest.h"
#include "tests/support/orvspawn.h"

namespace orv::test {
namespace {

using TIds = std::vector<TORVString>;

// How a case leaves the server cursor before its request, and which row
// the client then shows.
enum TSetup { suNone, suFirst3, suLast1 };

// One navigation request and the reply it must bring. Setup places the server cursor first, then
// Code and RowsToRead make up the request. An AtBOF or AtEOF without a value is not compared.
struct TBatchCase {
  const char* Name;
  TSetup Setup;
  int32_t Code;
  int32_t RowsToRead;
  TIds Expected;
  std::optional<bool> AtBOF;
  std::optional<bool> AtEOF;
  // The index of the client's current record in the batch.
  int32_t CurrentIndex;
};

// Each case opens its own cursor and frees it at the end, so a position left by one case cannot
// reach the next. The Next and Prior cases send a synchronize state that names the client's row;
// the First and Last cases do without one.
TEST_F(ServerTableTest, RowBatchesReadAheadFromTheNewPosition) {
  // In the Prior case only rows 1 and 2 lie before row 3. They come in table order, and the row
  // moved to, row 2, stands at index 1. Last with 3 likewise puts row 10 at index 2 of 8, 9, 10.
  // Next on row 10 has nowhere to go, so it answers row 10 again with AtEOF set.
  const TBatchCase Cases[] = {
      {"First with 3", suNone, fcFirstRow, 3, {u"1", u"2", u"3"}, std::nullopt, false, 0},
      {"Next on the last row", suLast1, fcNextRow, 5, {u"10"}, false, true, 0},
      {"Prior with 5 from row 3", suFirst3, fcPriorRow, 5, {u"1", u"2"}, std::nullopt, false, 1},
      {"Last with 3", suNone, fcLastRow, 3, {u"8", u"9", u"10"}, false, true, 2},
      {"First with 0", suNone, fcFirstRow, 0, {}, std::nullopt, std::nullopt, 0},
      {"Next in the middle", suFirst3, fcNextRow, 4, {u"4", u"5", u"6", u"7"}, false, false, 0},
  };
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  ASSERT_NE(Db, 0);
  for (const TBatchCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Cursor = OpenTable(*Client, Db, u"t");
    ASSERT_NE(Cursor, nullptr);
    TWireBody Body;
    Body.Int32(Cursor->Handle);
    if (Case.Setup != suNone) {
      const bool First = Case.Setup == suFirst3;
      // The setup reads three rows from the start or one from the end. The client then shows the
      // last row of that batch, 3 or 10, and sends its image along with the batch's own BOF and
      // EOF flags.
      TCursorReply Set = Navigate(*Client, First ? fcFirstRow : fcLastRow,
                                  TWireBody().Int32(Cursor->Handle).Int32(First ? 3 : 1).Bytes());
      ASSERT_EQ(Set.Code, 0) << StringToUtf8(Set.Message);
      const TORVBytes Shown = ImageOf(*Cursor, Set.Batch, First ? u"3" : u"10");
      Cursor->WriteSync(Body, Shown, Set.Batch.AtBOF, Set.Batch.AtEOF);
    } else if (Case.Code == fcNextRow || Case.Code == fcPriorRow) {
      Cursor->WriteEmptySync(Body, true, false);
    }
    Body.Int32(Case.RowsToRead);
    TCursorReply Reply = Navigate(*Client, Case.Code, Body.Bytes());
    ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message);
    // Nothing may follow the batch. A byte left over would mean that the two sides disagree about
    // the layout of the reply.
    EXPECT_EQ(Reply.Left, 0);
    // The state counts the rows of the table, not those of the batch, so it is the same for a
    // request that reads none.
    EXPECT_EQ(Reply.State.RowCount, Rows);
    EXPECT_EQ(Reply.State.TotalRowCount, Rows);
    EXPECT_EQ(Ids(*Cursor, Reply.Batch), Case.Expected);
    // Each record is 4 bytes followed by a row image, so three rows take 3 * (4 + image size)
    // bytes and an empty batch takes 0.
    EXPECT_EQ(Reply.Batch.Bytes.size(), Case.Expected.size() * (4 + static_cast<size_t>(Cursor->RowImageSize())));
    if (Case.AtBOF) {
      EXPECT_EQ(Reply.Batch.AtBOF, *Case.AtBOF);
    }
    if (Case.AtEOF) {
      EXPECT_EQ(Reply.Batch.AtEOF, *Case.AtEOF);
    }
    // CurrentRecord is a byte offset into the batch and not an index: index 2 becomes 2 * (4 +
    // image size).
    EXPECT_EQ(Reply.Batch.CurrentRecord, Case.CurrentIndex * (4 + Cursor->RowImageSize()));
    EXPECT_EQ(Client->Request(fcFreeCursor, TWireBody().Int32(Cursor->Handle).Bytes()).Code, 0);
  }
}

// A batch moved the server cursor past the client's row: the next request
// brings it back, in key order and in physical order alike.
TEST_F(ServerTableTest, SynchronizeStateReturnsTheCursorToTheClientsRow) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  auto Cursor = OpenTable(*Client, Db, u"t");
  ASSERT_NE(Cursor, nullptr);
  // The first pass relies on index 0 being active from the start; the second pass switches the
  // same cursor to -1.
  ASSERT_EQ(Cursor->State.ActiveIndex, 0);
  for (const int32_t Index : {0, -1}) {
    SCOPED_TRACE(Index);
    if (Index == -1) {
      // Physical order: the bookmark is the row ID alone.
      TWireBody Body;
      Body.Int32(Cursor->Handle).Int32(-1);
      // The final 0 is the number of rows to read, so the switch of order brings no rows back with
      // it.
      Cursor->WriteEmptySync(Body, true, false).Int32(0);
      TCursorReply Reply = Navigate(*Client, fcSetActiveIndex, Body.Bytes());
      ASSERT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message);
    }
    TCursorReply First = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(6).Bytes());
    ASSERT_EQ(First.Code, 0);
    ASSERT_EQ(Ids(*Cursor, First.Batch).size(), 6u);
    // The client shows row 2 of its batch and asks for the next rows.
    TWireBody Body;
    Body.Int32(Cursor->Handle);
    // Brought back to row 2 and asked for three rows, the cursor must answer 3, 4, 5. Had it gone
    // on from the end of its batch of six, the rows would be 7, 8, 9.
    Cursor->WriteSync(Body, ImageOf(*Cursor, First.Batch, u"2"), false, false).Int32(3);
    TCursorReply Next = Navigate(*Client, fcNextRow, Body.Bytes());
    ASSERT_EQ(Next.Code, 0) << StringToUtf8(Next.Message);
    EXPECT_EQ(Ids(*Cursor, Next.Batch), (TIds{u"3", u"4", u"5"}));
  }
}

// Holder reads rows 1 to 3 through Get Current Row, then Other tries to lock each of them. Rows 2
// and 3 came along as read-ahead and must stay free, or a client that edits one row would block
// others from its neighbours.
TEST_F(ServerTableTest, GetCurrentRowLocksTheFirstRowOfItsBatchOnly) {
  auto Holder = Client();
  auto Other = Client();
  ASSERT_NE(Holder, nullptr);
  ASSERT_NE(Other, nullptr);
  // Fail fast on a lock held by the other session.
  ASSERT_EQ(Other->Request(fcSetSessionRowLockingParameters, TWireBody().Byte(0).Int32(1).Int32(10).Boolean(false).Bytes())
                .Code,
            0);
  const int32_t HolderDb = OpenDatabase(*Holder);
  auto HolderCursor = OpenTable(*Holder, HolderDb, u"t");
  ASSERT_NE(HolderCursor, nullptr);
  TCursorReply First = Navigate(*Holder, fcFirstRow, TWireBody().Int32(HolderCursor->Handle).Int32(3).Bytes());
  ASSERT_EQ(First.Code, 0);
  const TORVBytes Row1 = ImageOf(*HolderCursor, First.Batch, u"1");
  TWireBody Get;
  // The body's order is fixed: cursor handle, reference to the wanted row, synchronize state, then
  // the rows to read. A part of the wrong length would shift whatever comes after it.
  Get.Int32(HolderCursor->Handle);
  RowReference(Get, *HolderCursor, Row1, ClientVersion(2, 38));
  HolderCursor->WriteSync(Get, Row1, false, false).Int32(3);
  TCursorReply Got = Navigate(*Holder, fcGetCurrentRow, Get.Bytes());
  ASSERT_EQ(Got.Code, 0) << StringToUtf8(Got.Message);
  EXPECT_EQ(Ids(*HolderCursor, Got.Batch), (TIds{u"1", u"2", u"3"}));

  const int32_t OtherDb = OpenDatabase(*Other);
  auto OtherCursor = OpenTable(*Other, OtherDb, u"t");
  ASSERT_NE(OtherCursor, nullptr);
  TCursorReply OtherFirst = Navigate(*Other, fcFirstRow, TWireBody().Int32(OtherCursor->Handle).Int32(3).Bytes());
  ASSERT_EQ(OtherFirst.Code, 0);
  // Tries to lock one row through Other's cursor and returns the reply. The image comes from
  // Other's own batch, which is why that batch must include all three rows. A lock that succeeds
  // is not given back here.
  auto Lock = [&](const TORVString& Id) {
    TWireBody Body;
    Body.Int32(OtherCursor->Handle);
    RowReference(Body, *OtherCursor, ImageOf(*OtherCursor, OtherFirst.Batch, Id), ClientVersion(2, 38))
        .Int32(1)
        .Int32(10);
    return Other->Request(fcLockRow, Body.Bytes());
  };
  EXPECT_EQ(Lock(u"2").Code, 0);
  EXPECT_EQ(Lock(u"3").Code, 0);
  // Row 1 is the row Holder asked for, so its lock is still held and this attempt is refused.
  EXPECT_NE(Lock(u"1").Code, 0);
}

// A session that ends with explicit row locks frees its cursors after its
// database closed their tables: the locks go with the tables, and another
// session can take them.
TEST_F(ServerTableTest, ALogoutWithExplicitRowLocksReleasesThem) {
  auto Other = Client();
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(Other->Request(fcSetSessionRowLockingParameters, TWireBody().Byte(0).Int32(1).Int32(10).Boolean(false).Bytes())
                .Code,
            0);
  auto OtherCursor = OpenTable(*Other, OpenDatabase(*Other), u"t");
  ASSERT_NE(OtherCursor, nullptr);
  // Read before Holder takes its lock, as each later attempt by Other needs the image of row 2
  // from this batch.
  TCursorReply OtherFirst = Navigate(*Other, fcFirstRow, TWireBody().Int32(OtherCursor->Handle).Int32(2).Bytes());
  // Asks for row 2 on whichever client and cursor it is given, so that both sides contend for the
  // same row. Zero means that the lock was taken.
  auto Lock = [&](TWireClient& By, TWireCursor& Cursor, const TWireRowBatch& Batch) {
    TWireBody Body;
    Body.Int32(Cursor.Handle);
    RowReference(Body, Cursor, ImageOf(Cursor, Batch, u"2"), ClientVersion(2, 38)).Int32(1).Int32(10);
    return By.Request(fcLockRow, Body.Bytes()).Code;
  };
  {
    auto Holder = Client();
    ASSERT_NE(Holder, nullptr);
    auto Cursor = OpenTable(*Holder, OpenDatabase(*Holder), u"t");
    ASSERT_NE(Cursor, nullptr);
    TCursorReply First = Navigate(*Holder, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(2).Bytes());
    ASSERT_EQ(Lock(*Holder, *Cursor, First.Batch), 0);
    // Other must be refused while Holder is logged in; without this check the success at the end
    // would prove nothing about the logout.
    ASSERT_NE(Lock(*Other, *OtherCursor, OtherFirst.Batch), 0);
    Holder->Logout();
    ASSERT_TRUE(Holder->WaitClosed());
  }
  // The lock may come free a little after the connection closes, so Other tries again until it
  // succeeds. The attempt that succeeds leaves the lock with Other.
  EXPECT_TRUE(WaitUntil([&] { return Lock(*Other, *OtherCursor, OtherFirst.Batch) == 0; }));
}

// ---------------------------------------------------------------------------
// Version gates

TEST_F(ServerTableTest, OpenTableWritesTheDescriptionInTheClientsLayout) {
  struct TCase {
    TORVCurrency Version;
    bool HasReadOnly;
  };
  // HasReadOnly tells whether the layout of that version carries the read-only flag: 1.05 does not
  // have it, and the versions from 2.02 on in this list do.
  const TCase Cases[] = {{ClientVersion(1, 5), false}, {ClientVersion(2, 2), true}, {ClientVersion(2, 3), true},
                         {ClientVersion(2, 38), true}};
  size_t Size203 = 0;
  size_t Size238 = 0;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Version.Scaled());
    auto Client = this->Client(Case.Version);
    ASSERT_NE(Client, nullptr);
    const int32_t Db = OpenDatabase(*Client);
    TWireReply Reply;
    // The last argument asks for a read-only table. A client whose layout has the flag must
    // therefore read true, while the 1.05 client is told nothing and stays at false.
    auto Cursor = OpenTable(*Client, Db, u"t", &Reply, true);
    ASSERT_NE(Cursor, nullptr) << StringToUtf8(Reply.Message());
    // Read whole in the client's layout (OpenTable checks), ending in the
    // right state.
    EXPECT_EQ(Cursor->State.RowCount, Rows);
    EXPECT_EQ(Cursor->State.TotalRowCount, Rows);
    EXPECT_EQ(Cursor->ReadOnly, Case.HasReadOnly);
    // The table declares id, name and note. The fourth column stands in front of them at index 0,
    // which is why the tests reach id through item 1 and name through item 2 of a row's values.
    EXPECT_EQ(Cursor->Cursor().GetColumns()->GetCount(), 4);
    // Both sizes are for the same table opened in the same way, so a difference between them comes
    // from the layout alone.
    if (Case.Version == ClientVersion(2, 3)) Size203 = Reply.Body.size();
    if (Case.Version == ClientVersion(2, 38)) Size238 = Reply.Body.size();
  }
  // The fields of 2.04 (each column's error code and message) are there
  // for the newer client only.
  EXPECT_GT(Size238, Size203);
}

TEST_F(ServerTableTest, RowsTravelInTheEncodingOfTheClientsVersion) {
  // Modified and Blobs are the arguments Row->Load needs in order to read the encoding that this
  // version is sent.
  struct TCase {
    TORVCurrency Version;
    bool Modified;
    bool Blobs;
  };
  // Initialize Row: plain to 2.04, without large objects to 2.06, with
  // them from 2.07.
  const TCase Initialized[] = {{ClientVersion(2, 4), false, false},
                               {ClientVersion(2, 6), true, false},
                               {ClientVersion(2, 7), true, true}};
  for (const TCase& Case : Initialized) {
    SCOPED_TRACE(Case.Version.Scaled());
    auto Client = this->Client(Case.Version);
    ASSERT_NE(Client, nullptr);
    auto Cursor = OpenTable(*Client, OpenDatabase(*Client), u"t");
    ASSERT_NE(Cursor, nullptr);
    TWireReply Reply = Client->Request(fcInitializeRow, TWireBody().Int32(Cursor->Handle).Bytes());
    ASSERT_EQ(Reply.Code, 0);
    auto Row = Cursor->Cursor().CreateRow(false);
    TWireReader Reader = Reply.Reader();
    Row->Load(Reader.Stream(), Case.Modified, Case.Blobs);
    // The row is decoded with the flags expected for the version. If the server had written
    // another encoding, the load would go wrong or leave bytes behind, so 0 bytes left confirms
    // the format.
    EXPECT_EQ(Reader.Left(), 0);
    // Item 1 is id, which has no value yet in a newly initialized row.
    EXPECT_TRUE(Row->GetValues()->GetItems(1)->GetNull());
  }
  // Row references: plain for 2.07 only; a misread reference would shift
  // the synchronize state and the rows to read behind it.
  // Each client locks a row of its own: a session keeps its edit lock
  // after its connection ends.
  struct TReference {
    TORVCurrency Version;
    const char16_t* Id;
    TIds Expected;
  };
  // Each client reads two rows but locks just the first of them. The rows asked for are 2, 4 and
  // 6, so a lock kept by an earlier session does not stand in a later client's way.
  const TReference References[] = {{ClientVersion(2, 6), u"2", {u"2", u"3"}},
                                   {ClientVersion(2, 7), u"4", {u"4", u"5"}},
                                   {ClientVersion(2, 8), u"6", {u"6", u"7"}}};
  for (const TReference& Case : References) {
    SCOPED_TRACE(Case.Version.Scaled());
    auto Client = this->Client(Case.Version);
    ASSERT_NE(Client, nullptr);
    auto Cursor = OpenTable(*Client, OpenDatabase(*Client), u"t");
    ASSERT_NE(Cursor, nullptr);
    // Eight rows are enough to hold the image of row 6, the highest one that a case shows.
    TCursorReply First = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(8).Bytes());
    ASSERT_EQ(First.Code, 0);
    const TORVBytes Shown = ImageOf(*Cursor, First.Batch, Case.Id);
    TWireBody Body;
    Body.Int32(Cursor->Handle);
    RowReference(Body, *Cursor, Shown, Case.Version);
    Cursor->WriteSync(Body, Shown, false, false).Int32(2);
    TCursorReply Got = Navigate(*Client, fcGetCurrentRow, Body.Bytes());
    ASSERT_EQ(Got.Code, 0) << StringToUtf8(Got.Message);
    // The row asked for must lead the batch and its successor follow, as in 4, 5 for a reference
    // to row 4. A misread reference would end in an error or in other rows.
    EXPECT_EQ(Ids(*Cursor, Got.Batch), Case.Expected);
    EXPECT_EQ(Got.Left, 0);
  }
}

// A 2.02 client sends no timeout, and the server must take that as -1. A 2.03 client sends 250,
// which must arrive unchanged. The server's trace is where the value that it used can be seen.
TEST_F(TracedServerTableTest, StartTransactionBefore203WaitsWithoutTimeout) {
  struct TCase {
    TORVCurrency Version;
    std::optional<int32_t> Sent;
    const char16_t* Traced;
  };
  const TCase Cases[] = {{ClientVersion(2, 2), std::nullopt, u"Timeout: -1"},
                         {ClientVersion(2, 3), 250, u"Timeout: 250"}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Version.Scaled());
    auto Client = this->Client(Case.Version);
    ASSERT_NE(Client, nullptr);
    const int32_t Db = OpenDatabase(*Client);
    TWireBody Body;
    // The database handle, a table count of 1 and the table's name come first. The timeout follows
    // when the case has one, so the 2.02 body ends after the name.
    Body.Int32(Db).Int32(1).String(u"t");
    if (Case.Sent) Body.Int32(*Case.Sent);
    ASSERT_EQ(Client->Request(fcStartTransaction, Body.Bytes()).Code, 0);
    EXPECT_EQ(Client->Request(fcCommitTransaction, TWireBody().Int32(Db).Bytes()).Code, 0);
    bool Seen = false;
    // The whole text has to match, not just the timeout. With handle 5 and the second case it
    // would read "Handle: 5", "Timeout: 250" and "Tables: t", each on its own line.
    for (const TTraced& Trace : TakeTraces())
      if (Trace.Function == fcStartTransaction && Trace.Result == -1 &&
          Trace.Info == u"Handle: " + IntToString(Db) + u"\r\n" + Case.Traced + u"\r\nTables: t")
        Seen = true;
    EXPECT_TRUE(Seen);
  }
}

TEST_F(ServerTableTest, TransactionsCommitAndRollBackOverTheWire) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  auto Cursor = OpenTable(*Client, Db, u"t");
  ASSERT_NE(Cursor, nullptr);
  // Reads the first row afresh on each call, because the delete needs its image twice: for the row
  // reference and for the synchronize state. After a rollback it therefore finds the same first
  // row again.
  auto DeleteFirst = [&] {
    TCursorReply First = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(1).Bytes());
    const TORVBytes Row = First.Batch.Records(Cursor->RowImageSize()).at(0).Image;
    TWireBody Body;
    Body.Int32(Cursor->Handle);
    RowReference(Body, *Cursor, Row, ClientVersion(2, 38));
    Cursor->WriteSync(Body, Row, First.Batch.AtBOF, First.Batch.AtEOF).Int32(1);
    return Navigate(*Client, fcDeleteRow, Body.Bytes());
  };
  // The table count is 0, so no names follow it, and the timeout of -1 comes next.
  ASSERT_EQ(Client->Request(fcStartTransaction, TWireBody().Int32(Db).Int32(0).Int32(-1).Bytes()).Code, 0);
  ASSERT_EQ(DeleteFirst().Code, 0);
  ASSERT_EQ(Client->Request(fcRollbackTransaction, TWireBody().Int32(Db).Bytes()).Code, 0);
  // The rollback has brought the row back, so all 10 are there. The same delete ends at 9 below,
  // once it is committed.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t"), "10\n");
  ASSERT_EQ(Client->Request(fcStartTransaction, TWireBody().Int32(Db).Int32(0).Int32(-1).Bytes()).Code, 0);
  ASSERT_EQ(DeleteFirst().Code, 0);
  ASSERT_EQ(Client->Request(fcCommitTransaction, TWireBody().Int32(Db).Bytes()).Code, 0);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t"), "9\n");
  EXPECT_EQ(Client->Request(fcCloseDatabase, TWireBody().Int32(Db).Bytes()).Code, 0);
}

// The commit's flags reach the database from a client of the wire's
// version: without Flush nothing is synced to disk; with KeepLocks the
// transaction's table lock outlives the commit, so that another session's
// transaction on the table is refused until the holder commits again
// without it. An older client's commit is flushed and gives the lock back,
// also when it sends bytes after the handle.
TEST_F(ServerTableTest, CommitFlagsOfTheClientReachTheDatabase) {
  // For the current version, Synced follows the Flush flag and OthersWait follows KeepLocks. For
  // the older version the results are true and false, whatever the client sends after the handle.
  struct TCase {
    const char* Name;
    TORVCurrency Version;
    std::optional<std::pair<bool, bool>> Flags;  // Flush, KeepLocks
    bool Synced;
    bool OthersWait;
  };
  const TORVCurrency Current = WireProtocolVersion;
  const TORVCurrency Older = ClientVersion(2, 38);
  const TCase Cases[] = {{"flushed, locks given back", Current, std::make_pair(true, false), true, false},
                         {"unflushed, locks given back", Current, std::make_pair(false, false), false, false},
                         {"unflushed, locks kept", Current, std::make_pair(false, true), false, true},
                         {"flushed, locks kept", Current, std::make_pair(true, true), true, true},
                         {"older client, handle only", Older, std::nullopt, true, false},
                         {"older client, flags ignored", Older, std::make_pair(false, true), true, false}};
  // Counts up before each use, so the inserted ids run from 101 on. The rows are committed and
  // stay in the table for the later cases, so an id that came twice would break the key.
  int32_t NextId = 100;
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    auto Holder = this->Client(Case.Version);
    auto Other = this->Client();
    ASSERT_NE(Holder, nullptr);
    ASSERT_NE(Other, nullptr);
    const int32_t HolderDb = OpenDatabase(*Holder);
    const int32_t OtherDb = OpenDatabase(*Other);
    auto Cursor = OpenTable(*Holder, HolderDb, u"t");
    ASSERT_NE(Cursor, nullptr);
    // Names one table, t, and waits without a timeout (-1). Used again below to show that the
    // holder's transaction is still open.
    const TORVBytes StartOnT = TWireBody().Int32(HolderDb).Int32(1).String(u"t").Int32(-1).Bytes();
    ASSERT_EQ(Holder->Request(fcStartTransaction, StartOnT).Code, 0);
    // A change, so that a flushed commit has a file to sync.
    auto Row = Cursor->Cursor().CreateRow(false);
    Row->Initialize();
    Row->GetValues()->GetItems(1)->SetAsInteger(++NextId);
    Row->GetValues()->SetModified(true);
    TWireBody Insert;
    Insert.Int32(Cursor->Handle);
    Row->Save(Insert.Stream(), true, true);
    Insert.Int32(1);
    ASSERT_EQ(Holder->Request(fcInsertRow, Insert.Bytes()).Code, 0);
    TWireBody Commit;
    Commit.Int32(HolderDb);
    if (Case.Flags) Commit.Boolean(Case.Flags->first).Boolean(Case.Flags->second);
    // Taken directly before the commit, so that syncs caused by opening the table or by the insert
    // are not counted as the commit's.
    const uint64_t SyncsBefore = PlatformFileSyncCount();
    ASSERT_EQ(Holder->Request(fcCommitTransaction, Commit.Bytes()).Code, 0);
    EXPECT_EQ(PlatformFileSyncCount() > SyncsBefore, Case.Synced);
    // The timeout here is 0 and not -1, so that a start on a locked table comes back refused
    // instead of waiting for the holder.
    const TORVBytes OtherOnT = TWireBody().Int32(OtherDb).Int32(1).String(u"t").Int32(0).Bytes();
    const int32_t OtherStart = Other->Request(fcStartTransaction, OtherOnT).Code;
    if (Case.OthersWait) {
      EXPECT_NE(OtherStart, 0);
      // The transaction stays open on its kept locks; a commit that gives
      // them back frees t.
      ASSERT_EQ(Holder->Request(fcStartTransaction, StartOnT).Code, ORV_TRANSACTION_ERROR.Code);
      // This commit is sent without flags and so gives the locks back, which lets the start by
      // Other on the next line succeed.
      ASSERT_EQ(Holder->Request(fcCommitTransaction, TWireBody().Int32(HolderDb).Bytes()).Code, 0);
      ASSERT_EQ(Other->Request(fcStartTransaction, OtherOnT).Code, 0);
    } else {
      ASSERT_EQ(OtherStart, 0);
    }
    // Other has an open transaction on t after either branch. It must end here, or it would stand
    // in the way of the next case.
    EXPECT_EQ(Other->Request(fcRollbackTransaction, TWireBody().Int32(OtherDb).Bytes()).Code, 0);
  }
}

// ---------------------------------------------------------------------------
// Handles, codes and hostile bodies

TEST_F(ServerTableTest, RequestsBeforeLoginAndWithUnknownHandlesAreRefused) {
  // Connects but does not log in, so the requests below come from a session without a user.
  auto Anonymous = Server().NewClient(Identity(ClientVersion(2, 38)));
  ASSERT_EQ(Anonymous->Connect().Code, 0);
  TWireReply Open = Anonymous->Request(fcOpenDatabase, TWireBody().String(u"Test").Byte(ltShared).Bytes());
  EXPECT_EQ(Open.Code, ORV_NOT_LOGGED_IN_ERROR.Code);
  // The open above is refused for the missing login. These requests name a handle instead, and a
  // session that has opened nothing has no handle 1, so they are answered as invalid requests.
  for (const int32_t Code : {fcCloseDatabase, fcStartTransaction, fcCommitTransaction, fcRollbackTransaction,
                             fcOpenTable, fcFirstRow, fcNextRow, fcFreeCursor, fcSetSequenceRange,
                             fcCancelSequenceRange}) {
    SCOPED_TRACE(Code);
    TWireReply Reply = Anonymous->Request(Code, TWireBody().Int32(1).Int32(0).Bytes());
    EXPECT_EQ(Reply.Code, ORV_INVALID_REQUEST_ERROR.Code);
    // The message is the format text as it stands, since this error takes no arguments.
    EXPECT_EQ(Reply.Message(), ORV_INVALID_REQUEST_ERROR.Format);
  }
}

TEST_F(ServerTableTest, UnknownCursorHandleLeavesEveryCursorWhereItWas) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  auto Cursor = OpenTable(*Client, Db, u"t");
  ASSERT_NE(Cursor, nullptr);
  TCursorReply First = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(2).Bytes());
  ASSERT_EQ(First.Code, 0);
  TWireBody Stray;
  // Adding 100 gives a number well away from the one cursor this client has opened. The rest of
  // the body is well formed, so the handle is the one thing wrong with it.
  Stray.Int32(Cursor->Handle + 100);
  Cursor->WriteEmptySync(Stray, true, false).Int32(3);
  EXPECT_EQ(Client->Request(fcNextRow, Stray.Bytes()).Code, ORV_INVALID_REQUEST_ERROR.Code);
  // These two are refused even with the handle of an open cursor, so the refusal is about the
  // request code and not about the handle.
  for (const int32_t Code : {fcSetSequenceRange, fcCancelSequenceRange})
    EXPECT_EQ(Client->Request(Code, TWireBody().Int32(Cursor->Handle).Int32(1).Int32(2).Bytes()).Code,
              ORV_INVALID_REQUEST_ERROR.Code);
  // The real cursor still stands after its batch: a Next from the client's
  // last row goes on where it left off.
  TWireBody Next;
  Next.Int32(Cursor->Handle);
  Cursor->WriteSync(Next, ImageOf(*Cursor, First.Batch, u"2"), false, false).Int32(2);
  TCursorReply Reply = Navigate(*Client, fcNextRow, Next.Bytes());
  ASSERT_EQ(Reply.Code, 0);
  EXPECT_EQ(Ids(*Cursor, Reply.Batch), (TIds{u"3", u"4"}));
}

TEST_F(ServerTableTest, HostileBodiesGetTheirErrorAndChangeNothing) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  auto Cursor = OpenTable(*Client, Db, u"t");
  ASSERT_NE(Cursor, nullptr);
  // Target is a second cursor on the same table, used by the cases that would load rows. Cursor
  // stays free for the read that follows each case.
  auto Target = OpenTable(*Client, Db, u"t");
  ASSERT_NE(Target, nullptr);
  struct TCase {
    const char* Name;
    int32_t Code;
    TORVBytes Body;
    int32_t Expected;
  };
  // Announces 1000 values and then ends, so the server runs out of body while it reads the list.
  TWireBody ShortValues;
  ShortValues.Int32(Cursor->Handle).Int32(1000);
  // After the cursor handle the row breaks off within five bytes, in the middle of what an edit
  // row needs.
  TWireBody ShortRow;
  ShortRow.Int32(Cursor->Handle).Int32(7).Byte(0);
  // Most of these bodies carry one number that does not fit them. A table count of 1 << 28, for
  // example, promises 268435456 names with no bytes behind it, so the server must hold the count
  // against the rest of the body before it reads by it. An expected code of -1 accepts whatever
  // error comes back.
  const TCase Cases[] = {
      {"table count beyond the body", fcStartTransaction, TWireBody().Int32(Db).Int32(1 << 28).Bytes(),
       ORV_INVALID_REQUEST_ERROR.Code},
      {"negative table count", fcStartTransaction, TWireBody().Int32(Db).Int32(-1).Bytes(),
       ORV_INVALID_REQUEST_ERROR.Code},
      {"stream count of 0", fcLoadFromStream, TWireBody().Int32(Target->Handle).Int32(0).Int32(0).Bytes(),
       ORV_CURSOR_STREAM_ERROR.Code},
      {"stream count beyond the body", fcLoadFromStream,
       TWireBody().Int32(Target->Handle).Int32(1 << 30).Int32(0).Bytes(), ORV_INVALID_REQUEST_ERROR.Code},
      {"updates size beyond the body", fcApplyCachedUpdates,
       TWireBody().Int32(Target->Handle).Boolean(false).Boolean(false).Boolean(false).Int32(1 << 30).Bytes(),
       ORV_INVALID_REQUEST_ERROR.Code},
      {"export column count beyond the body", fcExportToFile,
       TWireBody().Int32(Cursor->Handle).String(u"x.txt").String(u"").Int32(1 << 29).Bytes(),
       ORV_INVALID_REQUEST_ERROR.Code},
      {"lock type beyond the enumeration", fcOpenDatabase, TWireBody().String(u"Test").Byte(77).Bytes(),
       ORV_INVALID_REQUEST_ERROR.Code},
      {"value list cut short", fcSetToRowValues, ShortValues.Bytes(), -1},
      {"edit row cut short", fcInsertRow, ShortRow.Bytes(), -1},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TWireReply Reply = Client->Request(Case.Code, Case.Body);
    if (Case.Expected == -1)
      EXPECT_NE(Reply.Code, 0);
    else
      EXPECT_EQ(Reply.Code, Case.Expected) << StringToUtf8(Reply.Message());
    // A refused request must leave the table's 10 rows alone. The read after it shows that the
    // connection and the cursor are still in working order.
    EXPECT_EQ(Sql("SELECT COUNT(*) FROM t"), "10\n");
    // The next request works.
    TCursorReply First = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(2).Bytes());
    ASSERT_EQ(First.Code, 0);
    EXPECT_EQ(Ids(*Cursor, First.Batch), (TIds{u"1", u"2"}));
  }
}

// ---------------------------------------------------------------------------
// Edits, errors, streams

TEST_F(ServerTableTest, InsertUpdateAndDeleteChangeTheTableAndAnswerTheState) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  auto Cursor = OpenTable(*Client, OpenDatabase(*Client), u"t");
  ASSERT_NE(Cursor, nullptr);
  // Insert: the initialized row with the client's values.
  TWireReply Init = Client->Request(fcInitializeRow, TWireBody().Int32(Cursor->Handle).Bytes());
  ASSERT_EQ(Init.Code, 0);
  auto Row = Cursor->Cursor().CreateRow(false);
  TWireReader InitReader = Init.Reader();
  // The row is loaded in the modified form with large objects, the same two flags that Save uses
  // when the row goes back.
  Row->Load(InitReader.Stream(), true, true);
  Row->GetValues()->GetItems(1)->SetAsInteger(11);
  Row->GetValues()->GetItems(2)->SetAsString(u"eleven");
  TWireBody Insert;
  Insert.Int32(Cursor->Handle);
  Row->Save(Insert.Stream(), true, true);
  Insert.Int32(1);
  TCursorReply Inserted = Navigate(*Client, fcInsertRow, Insert.Bytes());
  ASSERT_EQ(Inserted.Code, 0) << StringToUtf8(Inserted.Message);
  // The reply to the insert already carries the new count, 11, so the client need not ask for it.
  EXPECT_EQ(Inserted.State.RowCount, Rows + 1);
  EXPECT_EQ(Sql("SELECT name FROM t WHERE id = 11"), "eleven\n");

  // Update row 5's name.
  TCursorReply First = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(6).Bytes());
  const TORVBytes Row5 = ImageOf(*Cursor, First.Batch, u"5");
  auto Edited = Cursor->LoadRow(Row5);
  Edited->GetValues()->GetItems(2)->SetAsString(u"five");
  TWireBody Update;
  Update.Int32(Cursor->Handle);
  Edited->Save(Update.Stream(), true, true);
  // The synchronize state takes the image as the server sent it, not the edited row: it tells
  // where the client stands, while the new values travel in the edit row before it.
  Cursor->WriteSync(Update, Row5, false, false).Int32(1);
  TCursorReply Updated = Navigate(*Client, fcUpdateRow, Update.Bytes());
  ASSERT_EQ(Updated.Code, 0) << StringToUtf8(Updated.Message);
  EXPECT_EQ(Sql("SELECT name FROM t WHERE id = 5"), "five\n");

  // Delete row 7.
  First = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(8).Bytes());
  const TORVBytes Row7 = ImageOf(*Cursor, First.Batch, u"7");
  TWireBody Delete;
  Delete.Int32(Cursor->Handle);
  RowReference(Delete, *Cursor, Row7, ClientVersion(2, 38));
  Cursor->WriteSync(Delete, Row7, false, false).Int32(2);
  TCursorReply Deleted = Navigate(*Client, fcDeleteRow, Delete.Bytes());
  ASSERT_EQ(Deleted.Code, 0) << StringToUtf8(Deleted.Message);
  EXPECT_EQ(Deleted.State.RowCount, Rows);
  // With row 7 gone the cursor stands on the row after it, so the two rows asked for are 8 and 9.
  // The count falls from 11 back to 10.
  EXPECT_EQ(Ids(*Cursor, Deleted.Batch), (TIds{u"8", u"9"}));
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t WHERE id = 7"), "0\n");
}

TEST_F(ServerTableTest, AConstraintViolationAnswersItsCodeMessageAndPosition) {
  // The two versions lie on either side of a change in the error reply: up to 1.08 it holds the
  // message alone, and from 1.09 two integers follow it.
  for (const TORVCurrency Version : {ClientVersion(1, 8), ClientVersion(1, 9)}) {
    SCOPED_TRACE(Version.Scaled());
    auto Client = this->Client(Version);
    ASSERT_NE(Client, nullptr);
    auto Cursor = OpenTable(*Client, OpenDatabase(*Client), u"t");
    ASSERT_NE(Cursor, nullptr);
    auto Row = Cursor->Cursor().CreateRow(false);
    Row->Initialize();
    // Id 3 is already in the table, so the insert must be refused.
    Row->GetValues()->GetItems(1)->SetAsInteger(3);
    Row->GetValues()->GetItems(2)->SetAsString(u"again");
    Row->GetValues()->SetModified(true);
    TWireBody Insert;
    Insert.Int32(Cursor->Handle);
    Row->Save(Insert.Stream(), true, true);
    Insert.Int32(1);
    TWireReply Reply = Client->Request(fcInsertRow, Insert.Bytes());
    EXPECT_NE(Reply.Code, 0);
    // The code must name the violation itself and not be the general code for errors from
    // elsewhere.
    EXPECT_NE(Reply.Code, ORV_FOREIGN_ERROR_CODE);
    TWireReader Reader = Reply.Reader();
    EXPECT_FALSE(Reader.String().empty());
    if (Version >= ClientVersion(1, 9)) {
      // Read just to move past them. With the two integers consumed, 0 bytes left shows that the
      // reply ends where the version's layout says.
      Reader.Int32();
      Reader.Int32();
    }
    EXPECT_EQ(Reader.Left(), 0);
    // The row that was there first keeps its name, so the refused insert has not written over it.
    EXPECT_EQ(Sql("SELECT name FROM t WHERE id = 3"), "n3\n");
  }
}

TEST_F(ServerTableTest, SaveToStreamThenLoadFromStreamCopiesTheRows) {
  // The columns match those of t, so the stream saved from one table fits the other.
  Sql("CREATE TABLE u (id INTEGER, name VARCHAR(20), note VARCHAR(20), PRIMARY KEY (id))");
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  auto Source = OpenTable(*Client, Db, u"t");
  auto Target = OpenTable(*Client, Db, u"u");
  ASSERT_NE(Source, nullptr);
  ASSERT_NE(Target, nullptr);
  TWireBody Save;
  Save.Int32(Source->Handle);
  Source->WriteEmptySync(Save, true, false).Int32(1);
  TWireReply Saved = Client->Request(fcSaveToStream, Save.Bytes());
  ASSERT_EQ(Saved.Code, 0) << StringToUtf8(Saved.Message());
  TWireReader Reader = Saved.Reader();
  // The reply holds the stream's size, the stream itself, the cursor state and a row batch, in
  // that order. The batch is read although its rows are not looked at, because the check for bytes
  // left over needs it consumed.
  const int32_t Size = Reader.Int32();
  ASSERT_GT(Size, 0);
  const TORVBytes Stream = Reader.Bytes(Size);
  TWireCursorState State = ReadCursorState(Reader);
  EXPECT_EQ(State.RowCount, Rows);
  ReadRowBatch(Reader);
  EXPECT_EQ(Reader.Left(), 0);

  TWireBody Load;
  // The stream goes back byte for byte as it came. Its size is written first so that the server
  // can tell where it ends and the synchronize state begins.
  Load.Int32(Target->Handle).Int32(Size).Raw(Stream);
  Target->WriteEmptySync(Load, true, false).Int32(20);
  TCursorReply Loaded = Navigate(*Client, fcLoadFromStream, Load.Bytes());
  ASSERT_EQ(Loaded.Code, 0) << StringToUtf8(Loaded.Message);
  EXPECT_EQ(Loaded.State.RowCount, Rows);
  // The counts alone would not notice swapped or lost values, so the rows of both tables are
  // compared column by column.
  EXPECT_EQ(Sql("SELECT id, name, note FROM u ORDER BY id"), Sql("SELECT id, name, note FROM t ORDER BY id"));
}

TEST_F(ServerTableTest, ApplyCachedUpdatesLoadsAnUpdateStreamWithTheClientsOptions) {
  const TORVBytes Updates = UpdateStream();
  ASSERT_FALSE(Updates.empty());
  // Opens the table for the given client and sends the same update stream each time. The number of
  // flags depends on the client's version, three for the current one and one for 2.28, so the
  // caller passes them as a list.
  auto Apply = [&](TWireClient& Client, std::initializer_list<bool> Flags) {
    auto Cursor = OpenTable(Client, OpenDatabase(Client), u"t");
    EXPECT_NE(Cursor, nullptr);
    TWireBody Body;
    Body.Int32(Cursor->Handle);
    for (const bool Flag : Flags) Body.Boolean(Flag);
    Body.Int32(static_cast<int32_t>(Updates.size())).Raw(Updates);
    Cursor->WriteEmptySync(Body, true, false).Int32(3);
    return Navigate(Client, fcApplyCachedUpdates, Body.Bytes());
  };
  // A 2.38 client: one insert, one update, one delete.
  auto Current = Client();
  ASSERT_NE(Current, nullptr);
  TCursorReply Applied = Apply(*Current, {false, false, false});
  ASSERT_EQ(Applied.Code, 0) << StringToUtf8(Applied.Message);
  // One row came and one went, so the count is 10 as before.
  EXPECT_EQ(Applied.State.RowCount, Rows);
  EXPECT_EQ(Sql("SELECT id, name FROM t WHERE id IN (5, 6, 20) ORDER BY id"), "5|five\n20|twenty\n");

  // Row 5 gone again: the update misses it. Without an option that takes
  // a missing row the load fails and the table keeps none of it; a 2.28
  // client's one flag asks to ignore missing updates.
  Sql("DELETE FROM t WHERE id IN (5, 20)");
  Sql("INSERT INTO t VALUES (6, 'n6', NULL)");
  TCursorReply Refused = Apply(*Current, {false, false, false});
  EXPECT_NE(Refused.Code, 0);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM t WHERE id IN (6, 20)"), "1\n");
  auto Old = Client(ClientVersion(2, 28));
  ASSERT_NE(Old, nullptr);
  TCursorReply Ignored = Apply(*Old, {true});
  ASSERT_EQ(Ignored.Code, 0) << StringToUtf8(Ignored.Message);
  // Row 5 does not come back: the ignored update is passed over and not turned into an insert,
  // while the insert of 20 and the delete of 6 take effect.
  EXPECT_EQ(Sql("SELECT id, name FROM t WHERE id IN (5, 6, 20) ORDER BY id"), "20|twenty\n");
}

TEST_F(ServerTableTest, FiltersRangesAndSearchesAnswerTheirRows) {
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  auto Cursor = OpenTable(*Client, OpenDatabase(*Client), u"t");
  ASSERT_NE(Cursor, nullptr);
  const int32_t H = Cursor->Handle;
  TWireReply Created =
      Client->Request(fcCreateFilter, TWireBody().Int32(H).String(u"id > 6").Boolean(false).Boolean(false).Boolean(false).Bytes());
  ASSERT_EQ(Created.Code, 0) << StringToUtf8(Created.Message());
  // The reply starts with the new filter's number, by which the later requests name it.
  const int32_t Filter = Created.Reader().Int32();
  TWireBody Activate;
  Activate.Int32(H).Int32(Filter);
  Cursor->WriteEmptySync(Activate, true, false).Int32(10);
  TCursorReply Active = Navigate(*Client, fcActivateFilter, Activate.Bytes());
  ASSERT_EQ(Active.Code, 0) << StringToUtf8(Active.Message);
  EXPECT_TRUE(Active.State.FiltersInEffect);
  // Of the ids 1 to 10, the four from 7 to 10 pass the filter. The count in the state follows the
  // filter.
  EXPECT_EQ(Active.State.RowCount, 4);
  TCursorReply First = Navigate(*Client, fcFirstRow, TWireBody().Int32(H).Int32(10).Bytes());
  EXPECT_EQ(Ids(*Cursor, First.Batch), (TIds{u"7", u"8", u"9", u"10"}));
  TWireBody Drop;
  Drop.Int32(H).Int32(Filter);
  Cursor->WriteEmptySync(Drop, true, false).Int32(0);
  // The filter is dropped while it is still active, and the count returns to all 10 rows, so no
  // separate step is needed to switch it off.
  TCursorReply Dropped = Navigate(*Client, fcDropFilter, Drop.Bytes());
  ASSERT_EQ(Dropped.Code, 0);
  EXPECT_EQ(Dropped.State.RowCount, Rows);

  // Find by key and set to a bookmark.
  TORVContainedCursorKeyValues Key(&Cursor->Cursor());
  // Key values hold the key columns alone, so id is item 0 here, while it is item 1 among a row's
  // values.
  Key.GetItems(0)->SetAsInteger(6);
  TWireBody Find;
  Find.Int32(H);
  Key.Save(Find.Stream());
  Find.Boolean(false).Boolean(false);
  Cursor->WriteEmptySync(Find, true, false).Int32(2);
  // The last argument tells Navigate that this reply carries a found flag, which is checked below.
  TCursorReply Found = Navigate(*Client, fcFindRowByKey, Find.Bytes(), true);
  ASSERT_EQ(Found.Code, 0) << StringToUtf8(Found.Message);
  EXPECT_TRUE(Found.Found);
  EXPECT_EQ(Ids(*Cursor, Found.Batch), (TIds{u"6", u"7"}));

  // A range from 3 to 4.
  TORVContainedCursorKeyValues Low(&Cursor->Cursor());
  Low.GetItems(0)->SetAsInteger(3);
  TORVContainedCursorKeyValues High(&Cursor->Cursor());
  High.GetItems(0)->SetAsInteger(4);
  TWireBody Range;
  Range.Int32(H);
  // The low bound is written before the high one. Both are included in the range, so 3 and 4 give
  // two rows.
  Low.Save(Range.Stream());
  High.Save(Range.Stream());
  Cursor->WriteEmptySync(Range, true, false).Int32(10);
  TCursorReply Ranged = Navigate(*Client, fcSetRange, Range.Bytes());
  ASSERT_EQ(Ranged.Code, 0) << StringToUtf8(Ranged.Message);
  EXPECT_TRUE(Ranged.State.RangeInEffect);
  TCursorReply InRange = Navigate(*Client, fcFirstRow, TWireBody().Int32(H).Int32(10).Bytes());
  EXPECT_EQ(Ids(*Cursor, InRange.Batch), (TIds{u"3", u"4"}));
  TWireBody Cancel;
  Cancel.Int32(H);
  Cursor->WriteEmptySync(Cancel, true, false).Int32(0);
  TCursorReply Cancelled = Navigate(*Client, fcCancelRange, Cancel.Bytes());
  ASSERT_EQ(Cancelled.Code, 0);
  EXPECT_FALSE(Cancelled.State.RangeInEffect);
  // All 10 rows are counted again once the range is cancelled, as after the filter was dropped.
  EXPECT_EQ(Cancelled.State.RowCount, Rows);

  // Set to row number (physical) and sequence number.
  TCursorReply Seq = Navigate(*Client, fcSetToSequenceNumber, TWireBody().Int32(H).Int32(4).Int32(1).Bytes());
  ASSERT_EQ(Seq.Code, 0);
  EXPECT_EQ(Ids(*Cursor, Seq.Batch), (TIds{u"4"}));
}

TEST_F(ServerTableTest, SearchesLocksAndCursorOperationsAnswerAsTheirOperations) {
  Sql("CREATE TABLE u (id INTEGER, name VARCHAR(20), note VARCHAR(20), PRIMARY KEY (id))");
  Sql("INSERT INTO u VALUES (1, 'a', NULL)");
  auto Client = this->Client();
  auto Other = this->Client();
  ASSERT_NE(Client, nullptr);
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(Other->Request(fcSetSessionRowLockingParameters, TWireBody().Byte(0).Int32(1).Int32(10).Boolean(false).Bytes())
                .Code,
            0);
  const int32_t Db = OpenDatabase(*Client);
  auto Cursor = OpenTable(*Client, Db, u"t");
  ASSERT_NE(Cursor, nullptr);
  const int32_t H = Cursor->Handle;
  // Reads the whole table once. The images in this batch serve the searches and the locks below.
  TCursorReply All = Navigate(*Client, fcFirstRow, TWireBody().Int32(H).Int32(10).Bytes());
  ASSERT_EQ(All.Code, 0);

  // Refresh answers its result in front of the state.
  TWireBody Refresh;
  Refresh.Int32(H);
  Cursor->WriteEmptySync(Refresh, true, false).Int32(2);
  // Calls Decode directly, because its last argument is what accounts for the extra result. Read
  // without it, the state would start in the wrong place.
  TCursorReply Refreshed = Decode(Client->Request(fcRefreshCursor, Refresh.Bytes()), false, true);
  ASSERT_EQ(Refreshed.Code, 0) << StringToUtf8(Refreshed.Message);
  EXPECT_EQ(Refreshed.Left, 0);
  EXPECT_EQ(Refreshed.State.RowCount, Rows);

  // Set to row values: the key of row 7.
  auto Row7 = Cursor->LoadRow(ImageOf(*Cursor, All.Batch, u"7"));
  TWireBody Values;
  Values.Int32(H);
  // Sends the values of the row and not its image; the server finds the row by the key among them.
  Row7->GetValues()->Save(Values.Stream(), false);
  Values.Int32(1);
  TCursorReply ByValues = Navigate(*Client, fcSetToRowValues, Values.Bytes());
  ASSERT_EQ(ByValues.Code, 0) << StringToUtf8(ByValues.Message);
  EXPECT_EQ(Ids(*Cursor, ByValues.Batch), (TIds{u"7"}));

  // Set to the bookmark of row 8.
  auto Row8 = Cursor->LoadRow(ImageOf(*Cursor, All.Batch, u"8"));
  TORVContainedBookmarkValues Bookmark(&Cursor->Cursor());
  // Copies the bookmark out of a row that the server sent, so its values fit the order the cursor
  // is in.
  Bookmark.Assign(*Row8->GetBookmarkValues());
  TWireBody ToBookmark;
  ToBookmark.Int32(H);
  Bookmark.Save(ToBookmark.Stream());
  ToBookmark.Int32(1);
  TCursorReply ByBookmark = Navigate(*Client, fcSetToRowBookmark, ToBookmark.Bytes(), true);
  ASSERT_EQ(ByBookmark.Code, 0) << StringToUtf8(ByBookmark.Message);
  EXPECT_TRUE(ByBookmark.Found);
  EXPECT_EQ(Ids(*Cursor, ByBookmark.Batch), (TIds{u"8"}));

  // Locate by name.
  TORVMemoryStream Positions(CharacterSetUnicode);
  // The column list is loaded from a small stream of its own: a count of 1, then the position of
  // the column name. The stream must go back to its start before Load reads it.
  Positions.WriteInteger(1);
  Positions.WriteInteger(Cursor->Cursor().GetCursorColumns()->FindByName(u"name", true)->GetPosition());
  Positions.SetPosition(0);
  TORVMappedCursorColumns Columns(&Cursor->Cursor());
  Columns.Load(Positions);
  // Made on the loaded list, so its item 0 is the column name. The list has to be filled before
  // this line.
  TORVContainedCursorColumnValues Sought(&Columns);
  Sought.GetItems(0)->SetAsString(u"n9");
  TWireBody Locate;
  Locate.Int32(H);
  Columns.Save(Locate.Stream(), false);
  Sought.Save(Locate.Stream());
  Locate.Int32(0).Boolean(false);
  Cursor->WriteEmptySync(Locate, true, false).Int32(1);
  TCursorReply Located = Navigate(*Client, fcLocateRow, Locate.Bytes(), true);
  ASSERT_EQ(Located.Code, 0) << StringToUtf8(Located.Message);
  EXPECT_TRUE(Located.Found);
  // Locate searches by column values and not by key: the name n9 leads to the row with id 9.
  EXPECT_EQ(Ids(*Cursor, Located.Batch), (TIds{u"9"}));

  // Locks: taken, given back one by one and all at once.
  const TORVBytes Row3 = ImageOf(*Cursor, All.Batch, u"3");
  // Builds the body for lock, unlock and cancel requests. The version of the sending client
  // decides the form of the reference, and a lock request carries two more integers, which the
  // other two do not have.
  auto RowBody = [&](TWireClient& By, TWireCursor& On, const TORVBytes& Image, bool WithLockTail) {
    TWireBody Body;
    Body.Int32(On.Handle);
    RowReference(Body, On, Image, By.Identity().Version);
    if (WithLockTail) Body.Int32(1).Int32(10);
    return Body.Bytes();
  };
  auto OtherCursor = OpenTable(*Other, OpenDatabase(*Other), u"t");
  ASSERT_NE(OtherCursor, nullptr);
  // A successful try keeps the lock, so each expected success below is followed by OtherUnlocks.
  // Otherwise the next attempt by Client on row 3 would be refused.
  auto OtherLocks = [&] { return Other->Request(fcLockRow, RowBody(*Other, *OtherCursor, Row3, true)).Code == 0; };
  auto OtherUnlocks = [&] { return Other->Request(fcUnlockRow, RowBody(*Other, *OtherCursor, Row3, false)).Code; };
  ASSERT_EQ(Client->Request(fcLockRow, RowBody(*Client, *Cursor, Row3, true)).Code, 0);
  EXPECT_FALSE(OtherLocks());
  ASSERT_EQ(Client->Request(fcUnlockRow, RowBody(*Client, *Cursor, Row3, false)).Code, 0);
  EXPECT_TRUE(OtherLocks());
  EXPECT_EQ(OtherUnlocks(), 0);
  ASSERT_EQ(Client->Request(fcLockRow, RowBody(*Client, *Cursor, Row3, true)).Code, 0);
  EXPECT_FALSE(OtherLocks());
  // Names no row: the one request gives back whatever locks the cursor holds, here the one on row
  // 3.
  ASSERT_EQ(Client->Request(fcUnlockAllRows, TWireBody().Int32(H).Bytes()).Code, 0);
  EXPECT_TRUE(OtherLocks());
  EXPECT_EQ(OtherUnlocks(), 0);
  // The edit lock of Get Current Row ends with Cancel Row.
  TWireBody Get;
  Get.Int32(H);
  RowReference(Get, *Cursor, Row3, ClientVersion(2, 38));
  Cursor->WriteSync(Get, Row3, false, false).Int32(1);
  // No lock request is sent here, yet the next line finds row 3 taken, since reading a row in
  // order to edit it locks it.
  ASSERT_EQ(Navigate(*Client, fcGetCurrentRow, Get.Bytes()).Code, 0);
  EXPECT_FALSE(OtherLocks());
  ASSERT_EQ(Client->Request(fcCancelRow, RowBody(*Client, *Cursor, Row3, false)).Code, 0);
  EXPECT_TRUE(OtherLocks());
  EXPECT_EQ(OtherUnlocks(), 0);

  // Flush, then Empty on u.
  EXPECT_EQ(Client->Request(fcFlushCursor, TWireBody().Int32(H).Bytes()).Code, 0);
  auto Emptied = OpenTable(*Client, Db, u"u");
  ASSERT_NE(Emptied, nullptr);
  // The reply's count and the SQL count below must both be 0: one shows what the client is told,
  // the other what the table holds.
  TCursorReply Empty = Navigate(*Client, fcEmptyCursor, TWireBody().Int32(Emptied->Handle).Boolean(false).Int32(1).Bytes());
  ASSERT_EQ(Empty.Code, 0) << StringToUtf8(Empty.Message);
  EXPECT_EQ(Empty.State.RowCount, 0);
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM u"), "0\n");
  // A freed cursor's handle is unknown afterwards.
  ASSERT_EQ(Client->Request(fcFreeCursor, TWireBody().Int32(Emptied->Handle).Bytes()).Code, 0);
  EXPECT_EQ(Client->Request(fcFlushCursor, TWireBody().Int32(Emptied->Handle).Bytes()).Code,
            ORV_INVALID_REQUEST_ERROR.Code);
}

// A batch or cursor stream that would pass the connection's maximum message
// size ends as an error reply before it grows beyond it; smaller requests
// go on working.
TEST_F(ServerTableTest, RepliesBeyondTheMaximumMessageSizeEndAsErrors) {
  Sql("CREATE TABLE w (id INTEGER, a VARCHAR(1000), b VARCHAR(1000), c VARCHAR(1000), PRIMARY KEY (id))");
  // Three such values make each row large, so that a handful of rows passes the limit set below.
  const std::string Long = "'" + std::string(900, 'x') + "'";
  for (int32_t Id = 1; Id <= 10; ++Id)
    Sql("INSERT INTO w VALUES (" + std::to_string(Id) + ", " + Long + ", " + Long + ", " + Long + ")");
  // Set before the client connects, so that its connection works under the lower limit.
  Server().ThreadOptions().MaxMessageSize = 16000;
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  auto Cursor = OpenTable(*Client, OpenDatabase(*Client), u"w");
  ASSERT_NE(Cursor, nullptr);
  // Holds the sizes that the test depends on: at more than 5000 bytes a row, ten rows need over
  // 50000 bytes and cannot fit into 16000, while the two rows asked for later can.
  ASSERT_GT(Cursor->RowImageSize(), 5000);
  TCursorReply TooMany = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(10).Bytes());
  EXPECT_EQ(TooMany.Code, ORV_FOREIGN_ERROR_CODE);
  EXPECT_NE(TooMany.Message.find(u"exceeds the maximum message size"), TORVString::npos);
  TCursorReply Few = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(2).Bytes());
  ASSERT_EQ(Few.Code, 0) << StringToUtf8(Few.Message);
  EXPECT_EQ(Ids(*Cursor, Few.Batch), (TIds{u"1", u"2"}));
  TWireBody Save;
  Save.Int32(Cursor->Handle);
  // Asks for 0 rows, so it is the saved stream and not a row batch that passes the limit.
  Cursor->WriteEmptySync(Save, true, false).Int32(0);
  TWireReply Stream = Client->Request(fcSaveToStream, Save.Bytes());
  EXPECT_EQ(Stream.Code, ORV_FOREIGN_ERROR_CODE);
  EXPECT_NE(Stream.Message().find(u"exceeds the maximum message size"), TORVString::npos);
  // One row still comes through, which shows that the connection outlived both refused replies.
  Few = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(1).Bytes());
  EXPECT_EQ(Few.Code, 0);
}

// Export writes t to a file of a store and Import reads it into u, with
// the arguments a client sends.
TEST_F(ServerTableTest, ExportThenImportCopiesTheRowsThroughAStore) {
  const std::string StorePath = StringToUtf8(FolderName()) + "Store";
  std::filesystem::create_directories(StorePath);
  // The store is created through the configuration database, which is closed again before the
  // client starts its transfers.
  TORVDatabaseManager* Config = Local->OpenDatabase(ConfigurationDatabaseName, ltShared);
  StatementText(*Config, "CREATE STORE \"s\" AS LOCAL PATH '" + StorePath + "'");
  Config->Close(false);
  Sql("CREATE TABLE u (id INTEGER, name VARCHAR(20), note VARCHAR(20), PRIMARY KEY (id))");
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  const int32_t Db = OpenDatabase(*Client);
  // Both directions send the same body and differ in the code, the cursor and the rows to read.
  // Separator, quote, date, time and Boolean forms must agree on the two sides, or the import
  // could not read what the export wrote. The column count after the store's name is 0, and the
  // comparison at the end still expects all three columns.
  auto Transfer = [&](int32_t Code, TWireCursor& Cursor, int32_t RowsToRead) {
    TWireBody Body;
    Body.Int32(Cursor.Handle).String(u"t.txt").String(u"s").Int32(0);
    Body.Int32(ImportFormatDelimited).Int32(ImportEncodingAuto).Char(u',').Char(u'"');
    Body.String(u"yyyy-mm-dd").String(u"hh:mm:ss").String(u"AM").String(u"PM").Char(u'.');
    Body.String(u"1").String(u"0").Boolean(true).Int32(-1);
    Cursor.WriteEmptySync(Body, true, false).Int32(RowsToRead);
    return Navigate(*Client, Code, Body.Bytes());
  };
  auto Source = OpenTable(*Client, Db, u"t");
  auto Target = OpenTable(*Client, Db, u"u");
  ASSERT_NE(Source, nullptr);
  ASSERT_NE(Target, nullptr);
  TCursorReply Exported = Transfer(fcExportToFile, *Source, 1);
  ASSERT_EQ(Exported.Code, 0) << StringToUtf8(Exported.Message);
  // The file lies in the store's folder under the name sent in the request, so the store was
  // resolved on the server's side.
  EXPECT_TRUE(std::filesystem::exists(StorePath + "/t.txt"));
  // Asks for up to 20 rows, more than the 10 that arrive.
  TCursorReply Imported = Transfer(fcImportFromFile, *Target, 20);
  ASSERT_EQ(Imported.Code, 0) << StringToUtf8(Imported.Message);
  EXPECT_EQ(Imported.State.RowCount, Rows);
  EXPECT_EQ(Sql("SELECT id, name, note FROM u ORDER BY id"), Sql("SELECT id, name, note FROM t ORDER BY id"));
}

// A large object travels in an edit row and comes back through Read BLOB.
TEST_F(ServerTableTest, LargeObjectsTravelInEditRowsAndReadBlob) {
  Sql("CREATE TABLE b (id INTEGER, body CLOB, PRIMARY KEY (id))");
  const std::string Text(3000, 'q');
  Sql("INSERT INTO b VALUES (1, '" + Text + "')");
  auto Client = this->Client();
  ASSERT_NE(Client, nullptr);
  auto Cursor = OpenTable(*Client, OpenDatabase(*Client), u"b");
  ASSERT_NE(Cursor, nullptr);
  // The row image holds a block number in place of the object's content, so the content takes a
  // request of its own, which names the row's version and that number. The reply is a size
  // followed by as many bytes.
  auto ReadBody = [&](const TORVBytes& Image) {
    auto Row = Cursor->LoadRow(Image);
    // The cast is there to reach GetBlobBlockNumber. Item 2 is the column body, after id at item
    // 1.
    auto* Body = static_cast<TORVRowValue*>(Row->GetValues()->GetItems(2));
    TWireReply Reply = Client->Request(
        fcReadBlob,
        TWireBody().Int32(Cursor->Handle).Int32(Row->GetVersion()).Int32(Body->GetBlobBlockNumber()).Boolean(false).Bytes());
    EXPECT_EQ(Reply.Code, 0) << StringToUtf8(Reply.Message());
    TWireReader Reader = Reply.Reader();
    const int32_t Size = Reader.Int32();
    const TORVBytes Bytes = Reader.Bytes(Size);
    EXPECT_EQ(Reader.Left(), 0);
    return Bytes;
  };
  TCursorReply First = Navigate(*Client, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(1).Bytes());
  ASSERT_EQ(First.Code, 0);
  const TORVBytes Stored = ReadBody(First.Batch.Records(Cursor->RowImageSize()).at(0).Image);
  // Just a lower bound, because the stored form may take more than one byte for a character. The
  // exact bytes are kept and compared at the end.
  EXPECT_GE(Stored.size(), Text.size());

  // The same object sent with a new row arrives whole.
  TWireReply Init = Client->Request(fcInitializeRow, TWireBody().Int32(Cursor->Handle).Bytes());
  ASSERT_EQ(Init.Code, 0);
  auto Row = Cursor->Cursor().CreateRow(false);
  TWireReader InitReader = Init.Reader();
  Row->Load(InitReader.Stream(), true, true);
  Row->GetValues()->GetItems(1)->SetAsInteger(2);
  Row->GetValues()->GetItems(2)->SetAsString(Utf8ToString(Text));
  TWireBody Insert;
  Insert.Int32(Cursor->Handle);
  Row->Save(Insert.Stream(), true, true);
  Insert.Int32(1);
  TCursorReply Inserted = Navigate(*Client, fcInsertRow, Insert.Bytes());
  ASSERT_EQ(Inserted.Code, 0) << StringToUtf8(Inserted.Message);
  // Row 1 matches itself, so 2 means that the new row's object is equal to it. A shortened or
  // altered copy would give 1.
  EXPECT_EQ(Sql("SELECT COUNT(*) FROM b WHERE body = (SELECT body FROM b WHERE id = 1)"), "2\n");
  TCursorReply Last = Navigate(*Client, fcLastRow, TWireBody().Int32(Cursor->Handle).Int32(1).Bytes());
  ASSERT_EQ(Last.Code, 0);
  // The row with id 2 is last in key order. Reading it back through its own block number must give
  // the same bytes as the object of row 1.
  EXPECT_EQ(ReadBody(Last.Batch.Records(Cursor->RowImageSize()).at(0).Image), Stored);
}

// A server whose dead sessions expire when the test moves its clock.
class KilledClientTableTest : public ServerTableTest {
 protected:
  static constexpr int32_t ExpirationSeconds = 60;
  // A fixture is constructed before SetUp runs. The hook makes the engine read its time from Now,
  // so no session expires until the test moves it. The limit of 10000 dead sessions is far above
  // what the test makes, so expiry is what removes the killed client's session.
  KilledClientTableTest() {
    Configure = [this](TORVServerEngineManager& Engine, TORVServerDispatch&) {
      Engine.SetClock([this] { return Now.load(); });
      Engine.SetDeadSessionExpiration(ExpirationSeconds);
      Engine.SetMaxDeadSessions(10000);
    };
  }
  // Moves the clock one second beyond the limit, (60 + 1) * 1000 = 61000 milliseconds, and then
  // runs the sweep itself instead of waiting for the timer.
  void ExpireDeadSessions() {
    Now += (ExpirationSeconds + 1) * int64_t{1000};
    Server().Engine().CheckForDeadServerUserSessionManagers();
  }
  // Atomic because the engine's threads may read the clock while the test moves it.
  std::atomic<int64_t> Now{1000000};
};

// A client process that holds a row lock is killed with SIGKILL in the
// middle of a long SELECT run with progress on: the others are served,
// the statement stops at its next progress point, and once the dead
// session expires its row lock and its table are released.
TEST_F(KilledClientTableTest, AKilledClientsRowLockAndTablesGoWhenItsSessionExpires) {
  test::TSpawnedProcess Child(ORV_WIRE_CLIENT_PROGRAM,
                              {"lockprogress", std::to_string(Server().Port()), std::to_string(CharacterSet())});
  ASSERT_TRUE(Child.Started());
  // The child says when it holds the lock and again when its statement has started. Waiting for
  // both lines makes sure that the kill strikes a client in that state.
  ASSERT_EQ(Child.ReadLine(30000), "locked");
  ASSERT_EQ(Child.ReadLine(30000), "started");
  auto Other = Client();
  ASSERT_NE(Other, nullptr);
  ASSERT_EQ(Other->Request(fcSetSessionRowLockingParameters, TWireBody().Byte(0).Int32(1).Int32(10).Boolean(false).Bytes())
                .Code,
            0);
  const int32_t Db = OpenDatabase(*Other);
  auto Cursor = OpenTable(*Other, Db, u"t");
  ASSERT_NE(Cursor, nullptr);
  TCursorReply First = Navigate(*Other, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(3).Bytes());
  ASSERT_EQ(First.Code, 0);
  // Tries to lock row 2, the row that the child holds. It is called before the kill, after it and
  // after the expiry, and the answer should change at the last call.
  auto LockSecond = [&] {
    TWireBody Body;
    Body.Int32(Cursor->Handle);
    RowReference(Body, *Cursor, ImageOf(*Cursor, First.Batch, u"2"), ClientVersion(2, 38)).Int32(1).Int32(10);
    return Other->Request(fcLockRow, Body.Bytes()).Code;
  };
  EXPECT_NE(LockSecond(), 0);
  Child.Kill();
  // A process ended by a signal is reported as 128 plus the signal's number; SIGKILL is 9, which
  // makes 137.
  EXPECT_EQ(Child.Wait(), 128 + 9);
  // Served meanwhile, and the killed statement ended: only this client's
  // connection is left.
  TCursorReply Again = Navigate(*Other, fcFirstRow, TWireBody().Int32(Cursor->Handle).Int32(2).Bytes());
  EXPECT_EQ(Ids(*Cursor, Again.Batch), (TIds{u"1", u"2"}));
  EXPECT_TRUE(WaitUntil([this] { return Server().ActiveThreads() == 1; }));
  // The connection is gone, but the lock belongs to the session, which lives on until it expires.
  EXPECT_NE(LockSecond(), 0);
  ExpireDeadSessions();
  EXPECT_EQ(LockSecond(), 0);
  // The dead session's table is closed: an exclusive open needs no other
  // user of t.
  ASSERT_EQ(Other->Request(fcFreeCursor, TWireBody().Int32(Cursor->Handle).Bytes()).Code, 0);
  TWireReply Exclusive = Other->Request(
      fcOpenTable, TWireBody().Int32(Db).String(u"").String(u"t").Boolean(false).Boolean(true).Bytes());
  EXPECT_EQ(Exclusive.Code, 0) << StringToUtf8(Exclusive.Message());
}

}  // namespace
}  // namespace orv::test
