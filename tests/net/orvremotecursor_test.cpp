/*
 * Tests the client's cursor on a remote table: its read-ahead cache, filters, edits, cached
 * updates, and the bytes it exchanges with servers of several versions. The fixture fills table T
 * with 25 rows on a real server and traces the session, so a test can tell a move served from the
 * cache from one that sent a request. Where a real server would not give the needed answer, a fake
 * one replays the description and rows of the real T, and the test looks at the cursor or at the
 * request bodies received. Cursors must be freed, or left to the close, before their database is
 * gone.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvtype.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvdbmgr.h"
#include "core/orvdigest.h"
#include "core/orvenginedefaults.h"
#include "core/orvliteral.h"
#include "core/orvstmtmgr.h"
#include "core/orvstream.h"
#include "local/orvlocalcacheupd.h"
#include "net/orvcommsmgr.h"
#include "net/orvremotecursor.h"
#include "net/orvremotedb.h"
#include "net/orvremotesession.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtesttext.h"

namespace orv::test {

// Each test starts with T holding the IDs 1 to 25 and the names n1 to n25. Codes collects the
// function codes of the requests sent from then on.
class RemoteCursorTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    Session = NewSession();
    TORVDatabaseManager* Configuration = Session->OpenDatabase(u"Configuration", ltShared);
    RunStatement(*Configuration, u"CREATE DATABASE \"Test\" PATH '" + FolderName() + u"Test'");
    Session->CloseDatabase(Configuration);
    Database = static_cast<TORVRemoteDatabaseManager*>(Session->OpenDatabase(u"Test", ltShared));
    RunStatement(*Database, u"CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (ID))");
    for (int32_t ID = 1; ID <= RowTotal; ++ID)
      RunStatement(*Database, u"INSERT INTO T VALUES (" + IntToString(ID) + u", 'n" + IntToString(ID) + u"')");
    // Tracing starts after the table is filled, so the requests of the setup are not in Codes.
    Session->SetTracing(true);
    Session->SetOnTrace([this](TORVCommsTrace& Trace) {
      // A result code of -1 marks the trace of a request; a reply is traced with another value and
      // is skipped, so each exchange counts once.
      if (Trace.ResultCode == -1) Codes.push_back(Trace.FunctionCode);
    });
  }
  void TearDown() override {
    // A test that closes the session itself sets Database to null first, and this keeps the
    // database from being closed a second time.
    if (Database != nullptr) {
      TORVDatabaseManager* Closing = Database;
      Database = nullptr;
      Session->CloseDatabase(Closing);
    }
    RemoteTest::TearDown();
  }

  // RowsToRead is the size of the batch the cursor asks for. The pointer is the caller's to
  // delete; a test that does not do so leaves the cursor to the close of its database.
  TORVRemoteCursor* Open(int32_t RowsToRead) {
    auto* Cursor = dynamic_cast<TORVRemoteCursor*>(Database->OpenTable(u"", u"T", false, false));
    EXPECT_NE(Cursor, nullptr);
    Cursor->SetRowsToRead(RowsToRead);
    return Cursor;
  }
  // Reads the current row into Row, overwriting what it held. The name is looked up among the
  // cursor's columns, but the values are stored by the position of the source column, hence the
  // step through GetSourceColumn.
  int32_t Value(TORVCursor& Cursor, TORVCursorRow& Row, const char16_t* Column) {
    Cursor.GetCurrentRow(Row, false);
    TORVColumn* Source =
        static_cast<TORVCursorColumn*>(Cursor.GetCursorColumns()->FindByName(Column, true))->GetSourceColumn();
    return Row.GetValues()->GetItems(Source->GetPosition())->GetAsInteger();
  }
  // The codes of the requests traced since the last call.
  std::vector<int32_t> TakeRequests() { return std::exchange(Codes, {}); }

  // Not a multiple of the batch of 10, so a walk through the table also meets a short batch of 5.
  static constexpr int32_t RowTotal = 25;
  TORVRemoteSessionManager* Session = nullptr;
  TORVRemoteDatabaseManager* Database = nullptr;
  std::vector<int32_t> Codes;
};

// The trace shows which moves leave the cache. First fetches the rows 1 to 10, so nine Next calls
// need no request and the tenth fetches from 11. A batch fetched by Prior ends at the row moved
// to, and further Prior calls are served from it.
TEST_F(RemoteCursorTest, ReadAheadServesNextAndPriorFromTheBatch) {
  TORVRemoteCursor* Cursor = Open(10);
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  // Drops the requests made by opening the table, so the comparison below sees just the moves.
  TakeRequests();
  Cursor->First();
  EXPECT_EQ(Value(*Cursor, *Row, u"ID"), 1);
  for (int32_t ID = 2; ID <= 10; ++ID) {
    Cursor->Next();
    EXPECT_EQ(Value(*Cursor, *Row, u"ID"), ID);
  }
  EXPECT_EQ(TakeRequests(), std::vector<int32_t>({fcFirstRow}));
  Cursor->Next();
  EXPECT_EQ(Value(*Cursor, *Row, u"ID"), 11);
  EXPECT_EQ(TakeRequests(), std::vector<int32_t>({fcNextRow}));
  // Back inside the new batch? No: it starts at 11, so Prior asks.
  Cursor->Prior();
  EXPECT_EQ(Value(*Cursor, *Row, u"ID"), 10);
  EXPECT_EQ(TakeRequests(), std::vector<int32_t>({fcPriorRow}));
  // The backward batch ends at 10: 9 and 8 come from it.
  Cursor->Prior();
  Cursor->Prior();
  EXPECT_EQ(Value(*Cursor, *Row, u"ID"), 8);
  EXPECT_TRUE(TakeRequests().empty());
  Cursor->First();
  // First has put the cursor on the first record of its batch, so nothing in the cache lies before
  // it. The server has to be asked, and it reports the beginning.
  Cursor->Prior();
  EXPECT_TRUE(Cursor->GetBOF());
  EXPECT_EQ(TakeRequests(), std::vector<int32_t>({fcFirstRow, fcPriorRow}));

  // The whole table in order, the cache never above one batch.
  std::vector<int32_t> Forward;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    Forward.push_back(Value(*Cursor, *Row, u"ID"));
    // A new batch replaces the old one instead of being added to it; otherwise the count would
    // grow beyond 10 during the walk.
    EXPECT_LE(Cursor->GetCachedRecordCount(), 10);
  }
  std::vector<int32_t> Backward;
  for (Cursor->Last(); !Cursor->GetBOF(); Cursor->Prior()) Backward.push_back(Value(*Cursor, *Row, u"ID"));
  ASSERT_EQ(Forward.size(), static_cast<size_t>(RowTotal));
  ASSERT_EQ(Backward.size(), static_cast<size_t>(RowTotal));
  for (int32_t Index = 0; Index < RowTotal; ++Index) {
    EXPECT_EQ(Forward[Index], Index + 1);
    EXPECT_EQ(Backward[Index], RowTotal - Index);
  }
  EXPECT_EQ(Cursor->GetRowCount(), RowTotal);
}

TEST_F(RemoteCursorTest, NextInsideTheCacheClearsTheReportedEnds) {
  // A batch of 100 is larger than the table, so one reply can hold all 25 rows.
  TORVRemoteCursor* Cursor = Open(100);
  Cursor->Last();
  // The backward batch holds every row; the server reported neither end.
  Cursor->First();
  EXPECT_FALSE(Cursor->GetEOF());
  Cursor->SetRowsToRead(100);
  Cursor->Last();
  // Next from the last row sets EOF. The following Prior lands on a row again, so neither end may
  // stay reported.
  Cursor->Next();
  EXPECT_TRUE(Cursor->GetEOF());
  TakeRequests();
  Cursor->Prior();
  EXPECT_FALSE(Cursor->GetEOF());
  EXPECT_FALSE(Cursor->GetBOF());
}

// The client knows the filters it created and refuses an unknown handle by itself. Creating a
// filter sends one request and leaves the current row where it was; the filter takes effect on
// activation. The second half filters on the client through a callback instead.
TEST_F(RemoteCursorTest, FiltersAreClientHandlesAndUnknownOnesFailWithoutARequest) {
  TORVRemoteCursor* Cursor = Open(5);
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  Cursor->First();
  Cursor->Next();
  TakeRequests();
  TORVString Message;
  EXPECT_EQ(RaisedCode([&] { Cursor->DropFilter(4242); }, &Message), 1001);
  EXPECT_NE(Text(Message).find("A filter error occurred (Filter not found)"), std::string::npos);
  EXPECT_TRUE(TakeRequests().empty());
  const int32_t Handle = Cursor->CreateFilter(u"ID > 20", false, false, false);
  EXPECT_EQ(Value(*Cursor, *Row, u"ID"), 2);
  EXPECT_EQ(TakeRequests(), std::vector<int32_t>({fcCreateFilter}));
  Cursor->ActivateFilter(Handle);
  // The server counts under the active filter: the IDs 21 to 25 pass "ID > 20".
  EXPECT_EQ(Cursor->GetRowCount(), 5);
  std::vector<int32_t> Seen;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) Seen.push_back(Value(*Cursor, *Row, u"ID"));
  EXPECT_EQ(Seen, std::vector<int32_t>({21, 22, 23, 24, 25}));
  // Dropping the active filter also takes it off, so the count is 25 again. Its handle is unknown
  // from then on, and activating it fails like the invented one above.
  Cursor->DropFilter(Handle);
  EXPECT_EQ(Cursor->GetRowCount(), RowTotal);
  EXPECT_EQ(RaisedCode([&] { Cursor->ActivateFilter(Handle); }), 1001);

  // A client-side row filter: only even IDs, backward first for Last.
  Cursor->SetFilterRow(Row.get());
  Cursor->SetOnFilterRow([&Row, Cursor](bool& Accept) {
    Accept = Row->GetValues()->GetItems(Cursor->GetColumns()->FindByName(u"ID", true)->GetPosition())->GetAsInteger() %
                 2 ==
             0;
  });
  // A second row for reading the result, since the first one now belongs to the filter.
  std::unique_ptr<TORVCursorRow> Current = Cursor->CreateRow(true);
  Cursor->First();
  EXPECT_EQ(Value(*Cursor, *Current, u"ID"), 2);
  // The last row, 25, is odd and refused, so the cursor goes on backward and stands on 24.
  Cursor->Last();
  EXPECT_EQ(Value(*Cursor, *Current, u"ID"), 24);
  Cursor->Prior();
  EXPECT_EQ(Value(*Cursor, *Current, u"ID"), 22);
  // The callback holds references to locals of this test, so it is removed before they go.
  Cursor->SetOnFilterRow(nullptr);
  Cursor->SetFilterRow(nullptr);
}

// Follows one insert, one update and one delete to the server. A successful insert or update hands
// back the row as it now stands, and the statements run beside the cursor confirm what the table
// holds.
TEST_F(RemoteCursorTest, EditsLoadTheNewCurrentRowAndReachTheServer) {
  TORVRemoteCursor* Cursor = Open(4);
  const int32_t IDPosition = Cursor->GetColumns()->FindByName(u"ID", true)->GetPosition();
  const int32_t NamePosition = Cursor->GetColumns()->FindByName(u"Name", true)->GetPosition();
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  Cursor->InitializeRow(*Row);
  Row->GetValues()->GetItems(IDPosition)->SetAsInteger(100);
  Row->GetValues()->GetItems(NamePosition)->SetAsString(u"new");
  EXPECT_TRUE(Cursor->Insert(*Row));
  EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 100);
  // A non-zero number shows that the row handed back was read as a stored record.
  EXPECT_NE(Row->GetNumber(), 0);
  EXPECT_EQ(Cursor->GetRowCount(), RowTotal + 1);

  // Moves inside the batch, without reading the row, before the update.
  Cursor->First();
  // This move stays inside the batch of four and sends nothing, so the server does not learn of it
  // from the move. The update must still hit row 2 and not row 1.
  Cursor->Next();
  Cursor->GetCurrentRow(*Row, true);
  Row->GetValues()->GetItems(NamePosition)->SetAsString(u"changed");
  EXPECT_TRUE(Cursor->Update(*Row));
  EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 2);
  EXPECT_EQ(Text(Row->GetValues()->GetItems(NamePosition)->GetAsString()), "changed");
  // Setting Name to itself changes nothing, but the statement returns the number of matching rows.
  // Such statements serve as a probe of the table throughout these tests.
  EXPECT_EQ(RunStatement(*Database, u"UPDATE T SET Name = Name WHERE Name = 'changed'"), 1);

  Cursor->First();
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_TRUE(Cursor->Delete(*Row));
  EXPECT_EQ(Cursor->GetRowCount(), RowTotal);
  // A count of 0 means the row with ID 1 had already gone through the cursor.
  EXPECT_EQ(RunStatement(*Database, u"DELETE FROM T WHERE ID = 1"), 0);
}

// A written row stays the caller's and the current one, where its key put
// it in the primary-key order: the row handed back and the next moves.
TEST_F(RemoteCursorTest, AWrittenRowIsHandedBackAndStandsWhereItsKeyPutsIt) {
  TORVRemoteCursor* Cursor = Open(4);
  const int32_t IDPosition = Cursor->GetColumns()->FindByName(u"ID", true)->GetPosition();
  const int32_t NamePosition = Cursor->GetColumns()->FindByName(u"Name", true)->GetPosition();
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  std::unique_ptr<TORVCursorRow> Current = Cursor->CreateRow(true);
  struct TCase {
    int32_t From;  // 0: an insert
    int32_t To;
    int32_t Before;  // the row before it afterwards, 0 for BOF
    int32_t After;   // the row after it afterwards, 0 for EOF
  };
  // The cases build on one another. Moving 3 to 30 puts it after 25 at the end; 20 to 0 goes to
  // the front, before 1; 12 is inserted again between 11 and 13; 40 follows 30; and 7 to 27 lands
  // between 25 and 30.
  const TCase Cases[] = {{3, 30, 25, 0}, {20, 0, 0, 1}, {0, 12, 11, 13}, {0, 40, 30, 0}, {7, 27, 25, 30}};
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(std::to_string(Case.From) + " to " + std::to_string(Case.To));
    if (Case.From == 0) {
      // Frees the key for the insert: it removes the row 12 in the third case and matches nothing
      // for 40. The refresh makes the cursor notice before it moves.
      RunStatement(*Database, u"DELETE FROM T WHERE ID = " + IntToString(Case.To));
      Cursor->Refresh();
      Cursor->First();
      Cursor->InitializeRow(*Row);
    } else {
      // The loop has no test for the end, so From must be an ID present at this point of the
      // sequence. Current does the searching and Row is loaded once the position is right.
      for (Cursor->First(); Value(*Cursor, *Current, u"ID") != Case.From;) Cursor->Next();
      Cursor->GetCurrentRow(*Row, true);
    }
    Row->GetValues()->GetItems(IDPosition)->SetAsInteger(Case.To);
    Row->GetValues()->GetItems(NamePosition)->SetAsString(u"w" + IntToString(Case.To));
    ASSERT_TRUE(Case.From == 0 ? Cursor->Insert(*Row) : Cursor->Update(*Row));
    EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), Case.To);
    EXPECT_EQ(Text(Row->GetValues()->GetItems(NamePosition)->GetAsString()), "w" + std::to_string(Case.To));
    // The written row is the current one without any move, even if its key took it far from where
    // it was edited.
    EXPECT_EQ(Value(*Cursor, *Current, u"ID"), Case.To);
    EXPECT_FALSE(Cursor->GetBOF());
    EXPECT_FALSE(Cursor->GetEOF());
    Cursor->Next();
    if (Case.After == 0) {
      EXPECT_TRUE(Cursor->GetEOF());
    } else {
      EXPECT_EQ(Value(*Cursor, *Current, u"ID"), Case.After);
    }
    // The Next above left the row, so it is looked up again from the front before its predecessor
    // is checked.
    for (Cursor->First(); Value(*Cursor, *Current, u"ID") != Case.To;) Cursor->Next();
    Cursor->Prior();
    if (Case.Before == 0) {
      EXPECT_TRUE(Cursor->GetBOF());
    } else {
      EXPECT_EQ(Value(*Cursor, *Current, u"ID"), Case.Before);
    }
  }
}

// A select's result arrives through the same kind of cursor as a table. With a batch of 7, the 12
// rows need more than one, and the loop shows that the computed column stays beside the ID it
// belongs to across the boundary.
TEST_F(RemoteCursorTest, ResultCursorOfASelectCarriesItsColumnsAndRows) {
  TORVStatementManager* Statement = Database->PrepareStatement(u"SELECT ID, ID * 2 AS Twice FROM T WHERE ID <= 12");
  TORVCursor* Result = Statement->Execute();
  ASSERT_NE(Result, nullptr);
  auto* Cursor = dynamic_cast<TORVRemoteCursor*>(Result);
  ASSERT_NE(Cursor, nullptr);
  Cursor->SetRowsToRead(7);
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  int32_t Count = 0;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    ++Count;
    EXPECT_EQ(Value(*Cursor, *Row, u"Twice"), 2 * Value(*Cursor, *Row, u"ID"));
  }
  EXPECT_EQ(Count, 12);
  EXPECT_EQ(Cursor->GetRowCount(), 12);
  Database->FreeStatementManager(Statement);
}

// Both saves must give the same bytes, whatever the size flag. The saved rows are then loaded into
// an empty table of the same columns from the middle of a longer stream.
TEST_F(RemoteCursorTest, SaveToStreamIgnoresWriteSizeAndLoadFromStreamSendsTheRest) {
  TORVRemoteCursor* Cursor = Open(3);
  TORVMemoryStream Sized(Session->GetCharacterSet());
  TORVMemoryStream Plain(Session->GetCharacterSet());
  Cursor->SaveToStream(Sized, true);
  Cursor->SaveToStream(Plain, false);
  ASSERT_GT(Sized.GetSize(), 0);
  EXPECT_EQ(TORVBytes(Sized.GetMemory(), Sized.GetMemory() + Sized.GetSize()),
            TORVBytes(Plain.GetMemory(), Plain.GetMemory() + Plain.GetSize()));

  RunStatement(*Database, u"CREATE TABLE U (ID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (ID))");
  auto* Target = dynamic_cast<TORVRemoteCursor*>(Database->OpenTable(u"", u"U", false, false));
  ASSERT_NE(Target, nullptr);
  TORVMemoryStream Source(Session->GetCharacterSet());
  // Four bytes that are not part of the rows. The position is set to 4 behind them, so the load
  // works only if it sends from the stream's position to its end.
  Source.WriteInteger(12345);
  Source.Write(Plain.GetMemory(), static_cast<int32_t>(Plain.GetSize()));
  Source.SetPosition(4);
  Target->LoadFromStream(Source, 0);
  EXPECT_EQ(Target->GetRowCount(), RowTotal);
}

// Edits go to the caching cursor that StartCachedUpdates returns and reach the server with
// ApplyCachedUpdates. The second half shows that a failed apply neither writes a part of the
// changes nor loses them.
TEST_F(RemoteCursorTest, CachedUpdatesApplyToTheServerAndAFailedApplyKeepsThem) {
  TORVRemoteCursor* Cursor = Open(10);
  TORVCursor* Cache = Cursor->StartCachedUpdates();
  ASSERT_NE(Cache, nullptr);
  const int32_t NamePosition = Cache->GetColumns()->FindByName(u"Name", true)->GetPosition();
  std::unique_ptr<TORVCursorRow> Row = Cache->CreateRow(true);
  Cache->First();
  Cache->GetCurrentRow(*Row, false);
  Row->GetValues()->GetItems(NamePosition)->SetAsString(u"cached");
  Cache->Update(*Row);
  Cursor->ApplyCachedUpdates({});
  EXPECT_EQ(RunStatement(*Database, u"UPDATE T SET Name = Name WHERE Name = 'cached'"), 1);

  // The third row is changed in the cache, then the fourth, which another
  // session deletes meanwhile: the apply fails as a whole, leaves the
  // table as it was and keeps both edits until they are cancelled.
  Cache = Cursor->StartCachedUpdates();
  // Two Next calls from the first row lead to ID 3, and one more to ID 4.
  Cache->First();
  Cache->Next();
  Cache->Next();
  Cache->GetCurrentRow(*Row, false);
  Row->GetValues()->GetItems(NamePosition)->SetAsString(u"kept");
  Cache->Update(*Row);
  Cache->Next();
  Cache->GetCurrentRow(*Row, false);
  Row->GetValues()->GetItems(NamePosition)->SetAsString(u"lost");
  Cache->Update(*Row);
  RunStatement(*Database, u"DELETE FROM T WHERE ID = 4");
  // The second try must fail in the same way, which it can only do if the first one left the edits
  // in place.
  for (int32_t Try = 0; Try < 2; ++Try) {
    EXPECT_NE(RaisedCode([&] { Cursor->ApplyCachedUpdates({}); }), 0) << Try;
    // The edit of row 3 has nothing wrong in itself. That the row is still called n3 shows that
    // the failure at row 4 undid it too.
    EXPECT_EQ(RunStatement(*Database, u"UPDATE T SET Name = Name WHERE ID = 3 AND Name = 'n3'"), 1) << Try;
    EXPECT_EQ(RunStatement(*Database, u"UPDATE T SET Name = Name WHERE Name IN ('kept', 'lost')"), 0) << Try;
  }
  std::vector<std::string> Names;
  for (Cache->First(); !Cache->GetEOF(); Cache->Next()) {
    Cache->GetCurrentRow(*Row, false);
    Names.push_back(Text(Row->GetValues()->GetItems(NamePosition)->GetAsString()));
  }
  // The cache was loaded before row 4 was deleted, so it still holds that row and its indexes 2
  // and 3 are the IDs 3 and 4.
  ASSERT_GE(Names.size(), 4u);
  EXPECT_EQ(Names[2], "kept");
  EXPECT_EQ(Names[3], "lost");
  Cursor->CancelCachedUpdates();
  // After the cancel there is nothing left to send: this apply raises no error, and the two probes
  // find the table as before.
  Cursor->ApplyCachedUpdates({});
  EXPECT_EQ(RunStatement(*Database, u"UPDATE T SET Name = Name WHERE Name IN ('kept', 'lost')"), 0);
  EXPECT_EQ(RunStatement(*Database, u"UPDATE T SET Name = Name WHERE ID = 3 AND Name = 'n3'"), 1);
}

}  // namespace orv::test

namespace orv::test {

namespace {

// Copies the stream from its start to its size, wherever its position stands.
TORVBytes StreamBytes(TORVMemoryStream& Stream) {
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
}

// What a fake server replays of the real table T: its description in the
// layout of Version (cursor columns from 2.03) and the records of its first
// Rows rows.
struct TReplay {
  TORVBytes Description;
  TORVBytes Batch;
  int32_t Active = -1;
  int32_t Record = 0;

  // Takes the bytes from a real cursor, so the fake server needs no layout of its own. This moves
  // the real cursor, and the row count is limited by the end of its table.
  TReplay(TORVRemoteCursor& Real, TORVCurrency Version, int32_t Rows) {
    const TORVCurrency Own = Real.GetColumns()->GetCatalogVersion();
    TORVMemoryStream Stream(Real.GetCharacterSet());
    // The version is set on the real cursor's own columns and indexes, as it decides the layout
    // they save. Both get their version back after the save, so the real cursor can go on being
    // used.
    Real.GetColumns()->SetCatalogVersion(Version);
    Real.GetIndexes()->SetCatalogVersion(Version);
    Real.GetColumns()->Save(Stream, false);
    if (Version >= TORVCurrency::FromScaled(20300)) Real.GetCursorColumns()->Save(Stream, false);
    Real.GetIndexes()->Save(Stream, false);
    Real.GetColumns()->SetCatalogVersion(Own);
    Real.GetIndexes()->SetCatalogVersion(Own);
    Description = StreamBytes(Stream);
    std::unique_ptr<TORVCursorRow> Row = Real.CreateRow(true);
    TORVMemoryStream Records(Real.GetCharacterSet());
    int32_t Count = 0;
    for (Real.First(); !Real.GetEOF() && Count < Rows; Real.Next(), ++Count) {
      Real.GetCurrentRow(*Row, false);
      // A record in a batch is the row's number followed by the row itself, the form in which the
      // client caches it.
      Records.WriteInteger(Row->GetNumber());
      Row->Save(Records);
    }
    Batch = StreamBytes(Records);
    Active = Real.GetActiveIndex();
    // The length of one record: the row's size plus the four bytes of its number. The tests derive
    // offsets from it, so an offset of Record is where the second record starts.
    Record = Real.GetColumns()->GetRowsetRowSize() + 4;
  }
  // The cursor state, which closes the answer to opening a table and precedes the batch in the
  // others. Just the active index comes from the real cursor; the other values are fixed.
  void State(TWireBody& Reply) const {
    Reply.Int32(Active).Boolean(false).Double(0).Boolean(false).Int32(3).Int32(3);
  }
  // The state and an empty batch.
  void NoRows(TWireBody& Reply) const {
    State(Reply);
    Reply.Boolean(false).Boolean(false).Int32(0).Int32(0);
  }
  // The answer to opening the database and the table (server handle 5)
  // of a server from 2.03; False for any other request.
  bool Opening(int32_t Code, TWireBody& Reply) const {
    if (Code == fcOpenDatabase) {
      Reply.Int32(1);
      return true;
    }
    if (Code != fcOpenTable) return false;
    // The handle, the read-only flag, the description and the state, in the order the client reads
    // them. The flag is absent in the 1.02 answer further down.
    Reply.Int32(5).Boolean(false).Raw(Description);
    State(Reply);
    return true;
  }
};

}  // namespace

// A fake server replays a real table's description and answers First
// with batches that lie about their size or their current record.
TEST_F(RemoteCursorTest, ABatchTheReplyCannotHoldLosesTheConnectionAndKeepsTheRow) {
  const TReplay Replay(*Open(1), Session->GetServerEngineVersion(), 3);
  const TORVBytes& Batch = Replay.Batch;
  const int32_t Record = Replay.Record;
  // Counts the answers to First. Number 0 is a good batch that points at the second record, 1 to 3
  // are each wrong in another way, and 4 is good and points at the first.
  int32_t Round = 0;
  TFakeServer Fake(23800, [&](TWireEnd& End, int32_t Code, TWireReader&) {
    TWireBody Reply;
    switch (Code) {
      case fcFirstRow: {
        Replay.State(Reply);
        Reply.Boolean(false).Boolean(false);
        const int32_t This = Round++;
        const int32_t Size = static_cast<int32_t>(Batch.size());
        if (This == 1) {
          // Not a whole number of records.
          Reply.Int32(Size - 1).Raw(TORVBytes(Batch.begin(), Batch.end() - 1)).Int32(0);
        } else if (This == 2) {
          // The current record starts inside one.
          Reply.Int32(Size).Raw(Batch).Int32(Record / 2);
        } else if (This == 3) {
          // More bytes than the reply holds.
          Reply.Int32(Size + Record).Raw(Batch).Int32(0);
        } else {
          // Round 0 gives the offset of the second record, so the cursor stands on ID 2. That
          // value tells a kept row from one taken out of a bad batch, whose first record is ID 1.
          Reply.Int32(Size).Raw(Batch).Int32(This == 0 ? Record : 0);
        }
        break;
      }
      default:
        // Requests other than these get an empty reply with result 0. The opening codes must be
        // answered at any time, as the session loses its connection three times and has to set
        // things up again.
        Replay.Opening(Code, Reply);
        break;
    }
    End.Send(0, Reply.Bytes());
    return true;
  });
  TORVRemoteSessionManager* Faked = NewSession(Fake.Port(), false);
  TORVDatabaseManager* Db = Faked->OpenDatabase(u"Db", ltShared);
  std::unique_ptr<TORVCursor> Cursor(Db->OpenTable(u"", u"T", false, false));
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  const int32_t IDPosition = Cursor->GetColumns()->FindByName(u"ID", true)->GetPosition();
  Cursor->First();
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 2);
  // A batch that fails its check raises the lost connection error and ends the connection. The row
  // read before is still in the cache, so GetCurrentRow returns ID 2 though the session is no
  // longer connected.
  for (int32_t Bad = 1; Bad <= 3; ++Bad) {
    TORVString Message;
    EXPECT_EQ(RaisedCode([&] { Cursor->First(); }, &Message), ORV_SERVER_CONNECTION_LOST_ERROR.Code) << Bad;
    EXPECT_NE(Text(Message).find("There was an error while receiving the stream"), std::string::npos) << Bad;
    EXPECT_FALSE(Faked->GetConnected());
    Cursor->GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 2) << Bad;
  }
  // After three lost connections a good batch is taken again, and the cursor moves to ID 1.
  Cursor->First();
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 1);
  Cursor.reset();
  Faked->CloseDatabase(Db);
}

}  // namespace orv::test

namespace orv::test {

// A 1.02 server: its table description has no read-only flag and no cursor
// columns, it initializes no rows, answers a refresh without a result and
// reads no retry count or wait of a row lock.
TEST_F(RemoteCursorTest, AnOldServerGetsTheRequestsOfItsVersion) {
  TORVRemoteCursor* Real = Open(1);
  // The description is saved in the 1.02 layout, without cursor columns, together with a single
  // row.
  const TReplay Replay(*Real, TORVCurrency::FromScaled(10200), 1);
  TFakeServer Fake(10200, [&](TWireEnd& End, int32_t Code, TWireReader&) {
    TWireBody Reply;
    switch (Code) {
      case fcOpenDatabase:
        Reply.Int32(1);
        break;
      case fcOpenTable:
        // The handle is followed directly by the description, since this version sends no
        // read-only flag in between.
        Reply.Int32(5).Raw(Replay.Description);
        Replay.State(Reply);
        break;
      case fcFirstRow:
      // A refresh is answered just like a First, with state and batch but no result of its own.
      case fcRefreshCursor:
        Replay.State(Reply);
        Reply.Boolean(false).Boolean(false).Int32(static_cast<int32_t>(Replay.Batch.size()));
        Reply.Raw(Replay.Batch).Int32(0);
        break;
      default:
        break;
    }
    End.Send(0, Reply.Bytes());
    return true;
  });
  TORVRemoteSessionManager* Faked = NewSession(Fake.Port(), false);
  TORVDatabaseManager* Db = Faked->OpenDatabase(u"Db", ltShared);
  std::unique_ptr<TORVCursor> Cursor(Db->OpenTable(u"", u"T", true, false));
  // With no flag in the reply, the cursor reports that it is not read-only.
  EXPECT_FALSE(Cursor->GetReadOnly());
  // The reply held no cursor columns, so the client had to make them from the table's own; their
  // number must match the real cursor's.
  EXPECT_EQ(Cursor->GetCursorColumns()->GetCount(), Real->GetCursorColumns()->GetCount());
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  const int32_t IDPosition = Cursor->GetColumns()->FindByName(u"ID", true)->GetPosition();
  // The client prepares the row itself here. The loop over the requests below confirms that no
  // fcInitializeRow went out, and the ID is left null.
  Cursor->InitializeRow(*Row);
  EXPECT_TRUE(Row->GetValues()->GetItems(IDPosition)->GetNull());
  // The answer carries no result, so Refresh returns False, yet the batch in it is taken and row 1
  // is current.
  EXPECT_FALSE(Cursor->Refresh());
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 1);
  // The 3 and 4 are the retry count and the wait. They must not appear in the request to this
  // server.
  Cursor->LockRow(*Row, 3, 4);
  TORVMemoryStream Reference(Session->GetCharacterSet());
  Row->Save(Reference, false, true);
  TORVBytes LockBody;
  for (const auto& [Code, Body] : Fake.Requests()) {
    EXPECT_NE(Code, fcInitializeRow);
    if (Code == fcLockRow) LockBody = Body;
  }
  // The whole body is compared: the table's handle 5, then the row as saved above, with nothing
  // behind it.
  EXPECT_EQ(LockBody, TWireBody().Int32(5).Raw(StreamBytes(Reference)).Bytes());
  Cursor.reset();
  Faked->CloseDatabase(Db);
}

}  // namespace orv::test

namespace orv::test {

// Reads a large result in batches of 100, checking the order of the rows and that neither the
// cursor's cache nor the transport's receive buffer grows with the number of rows read.
TEST_F(RemoteCursorTest, AHundredThousandRowsArriveWholeAndInOrderInBatches) {
  // Ten digits joined five times give each number from 0 to 99999 once: the digits 1, 2, 3, 4 and
  // 5 make 12345.
  RunStatement(*Database, u"CREATE TABLE D (n INTEGER)");
  for (int32_t Digit = 0; Digit < 10; ++Digit)
    RunStatement(*Database, u"INSERT INTO D VALUES (" + IntToString(Digit) + u")");
  // Wide enough that a batch outgrows one block of the transport's buffer.
  RunStatement(*Database, u"CREATE TABLE Big (ID INTEGER, Pad VARCHAR(100))");
  EXPECT_EQ(RunStatement(*Database,
                         u"INSERT INTO Big SELECT a.n * 10000 + b.n * 1000 + c.n * 100 + d.n * 10 + e.n, "
                         u"'padding of a row' FROM D a, D b, D c, D d, D e"),
            100000);
  TORVStatementManager* Statement = Database->PrepareStatement(u"SELECT ID, Pad FROM Big ORDER BY ID");
  std::unique_ptr<TORVCursor> Result(Statement->Execute());
  auto* Cursor = dynamic_cast<TORVRemoteCursor*>(Result.get());
  ASSERT_NE(Cursor, nullptr);
  constexpr int32_t Batch = 100;
  Cursor->SetRowsToRead(Batch);
  // The size of one cached record, the row and the four bytes of its number, for the limit on the
  // cache's bytes.
  const int64_t RecordBytes = Cursor->GetColumns()->GetRowsetRowSize() + 4;
  // Replies as the trace sees them, once read whole.
  int64_t LargestReply = 0;
  int32_t Replies = 0;
  // Replaces the fixture's trace handler. It refers to locals of this test, so it has to be taken
  // off again before the test ends.
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    if (Trace.ResultCode == -1) return;
    LargestReply = std::max<int64_t>(LargestReply, Trace.Size);
    ++Replies;
  });
  TORVCommsManager& Comms = *Session->GetCommsManager();
  const int64_t Block = TORVCommsMemoryStream::StreamBlockSize;
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  int32_t Expected = 0;
  int32_t Wrong = 0;
  int32_t Oversized = 0;
  int32_t Checked = 0;
  int64_t LargestBuffer = 0;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    // Wrong counts each mismatch, but just the first five are printed, so a shift early in the
    // result does not bury the log under thousands of lines. Oversized works in the same way.
    if (Value(*Cursor, *Row, u"ID") != Expected && Wrong++ < 5) ADD_FAILURE() << "row " << Expected;
    ++Expected;
    // The sizes can change when a reply arrives, so they are looked at once per reply and not for
    // each of the hundred rows it brought.
    if (Replies == Checked) continue;
    // A request was answered since the last row: the cache holds its
    // batch alone, and the transport no more than its largest reply.
    Checked = Replies;
    const int64_t Buffer = Comms.GetIdleReceiveBytes();
    LargestBuffer = std::max(LargestBuffer, Buffer);
    // The largest reply so far rounded up to whole blocks, and at least one. A reply of one byte
    // more than a block gives two blocks.
    const int64_t Bound = std::max<int64_t>(1, (LargestReply + Block - 1) / Block) * Block;
    if ((Cursor->GetCachedRecordCount() > Batch || Cursor->GetCachedBytes() > Batch * RecordBytes ||
         Buffer > Bound) &&
        Oversized++ < 5)
      ADD_FAILURE() << "at row " << Expected << ": " << Cursor->GetCachedRecordCount() << " cached rows, "
                    << Buffer << " buffer bytes beside a largest reply of " << LargestReply;
  }
  EXPECT_EQ(Expected, 100000);
  EXPECT_EQ(Wrong, 0);
  EXPECT_EQ(Oversized, 0);
  // Every batch after the first was asked for: a thousand requests.
  EXPECT_GE(Replies, 100000 / Batch);
  // A full batch makes the reply larger than its records alone, as the state comes along with
  // them.
  EXPECT_GT(LargestReply, Batch * RecordBytes);
  // Confirms that the buffer did outgrow one block. Without this, the limit above might have been
  // met without being put to the test.
  EXPECT_GT(LargestBuffer, Block);
  Session->SetOnTrace(nullptr);
  // The result cursor is freed before the statement that produced it.
  Result.reset();
  Database->FreeStatementManager(Statement);
}

}  // namespace orv::test

namespace orv::test {

// The server's bytes of a table whose only column is the Integer a = 7,
// as the local cursor writes them, reach the destination without a size
// prefix whatever WriteSize says.
TEST_F(RemoteCursorTest, SaveToStreamCopiesTheKnownBytesWithoutASizePrefix) {
  RunStatement(*Database, u"CREATE TABLE A (a INTEGER)");
  RunStatement(*Database, u"INSERT INTO A VALUES (7)");
  std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"A", false, false));
  // The session's character set decides both how the signature is digested and how wide the
  // characters of the column name are, so the expected bytes are put together for the one in use.
  const bool Unicode = Session->GetCharacterSet() == CharacterSetUnicode;
  TORVDigest Signature;
  if (Unicode)
    Signature.SetAsString(DefaultEngineSignature);
  else
    Signature.SetAsAnsiString(StringToUtf8(DefaultEngineSignature));
  TORVBytes Expected = {0x18, 0, 0, 0};
  TORVBytes Digest(TORVDigest::DigestSize);
  Signature.Write(Digest.data());
  const TORVBytes Names = Unicode ? TORVBytes{0x0A, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x61, 0}
                                  : TORVBytes{0x09, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x61};
  for (const TORVBytes& Part : {Digest, TORVBytes{0xF8, 0x5C, 0, 0, 0, 0, 0, 0}, Names,
                                TORVBytes{0x05, 0, 0, 0, 0x00, 0x07, 0, 0, 0}})
    Expected.insert(Expected.end(), Part.begin(), Part.end());
  // The same expected bytes serve for both values of the flag, so a size prefix in either case
  // would fail the comparison.
  for (const bool WriteSize : {true, false}) {
    TORVMemoryStream Saved(Session->GetCharacterSet());
    Cursor->SaveToStream(Saved, WriteSize);
    EXPECT_EQ(TORVBytes(Saved.GetMemory(), Saved.GetMemory() + Saved.GetSize()), Expected) << WriteSize;
  }
}

// Find answers the server's found flag while the client's row filter
// leaves the row the server found; once the filter moves on, the answer
// is whether the row it stands on matches the key, as far as a nearest
// match's partial length reaches.
TEST_F(RemoteCursorTest, FindAnswersTheServersFlagUnlessTheClientFilterMovedOn) {
  RunStatement(*Database, u"CREATE INDEX ByName ON T (Name)");
  TORVRemoteCursor* Cursor = Open(4);
  int32_t ByName = -1;
  // Looks up the position of the new index by its name, as SetActiveIndex takes a position. It
  // stays -1 if the index is missing, which the check below catches.
  for (int32_t Index = 0; Index < Cursor->GetIndexes()->GetCount(); ++Index)
    if (Cursor->GetIndexes()->GetIndex(Index)->GetName() == u"ByName") ByName = Index;
  ASSERT_GE(ByName, 0);
  Cursor->SetActiveIndex(ByName);
  const int32_t NamePosition = Cursor->GetColumns()->FindByName(u"Name", true)->GetPosition();
  std::unique_ptr<TORVCursorRow> Key = Cursor->CreateRow(true);
  std::unique_ptr<TORVCursorRow> Current = Cursor->CreateRow(true);
  // With the filter on, "n1" finds ID 1, which is refused, and the cursor moves on to n10. That is
  // no exact match for "n1" but does begin with it, so the exact search answers False and the
  // nearest one True. "n20" moves on to n21, which does not begin with "n20", so even the nearest
  // search answers False.
  struct TCase {
    const char16_t* Name;
    bool NearestMatch;
    bool Filtered;
    bool Found;
    int32_t StandsOn;  // 0: anywhere
  };
  // Names sort as text: n1, n10 .. n19, n2, n20 .. n25, n3 ...; the
  // filter refuses the IDs 1 and 20.
  const TCase Cases[] = {
      {u"n12", false, false, true, 12},  {u"n99", false, false, false, 0}, {u"n", true, false, true, 1},
      {u"m", true, false, false, 0},     {u"n2", true, false, true, 2},    {u"n1", false, true, false, 10},
      {u"n1", true, true, true, 10},     {u"n2", false, true, true, 2},    {u"n20", true, true, false, 21},
      {u"n2", true, true, true, 2},
  };
  std::unique_ptr<TORVCursorRow> FilterRow = Cursor->CreateRow(true);
  const int32_t IDPosition = Cursor->GetColumns()->FindByName(u"ID", true)->GetPosition();
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Text(Case.Name) + (Case.NearestMatch ? " nearest" : " exact") + (Case.Filtered ? " filtered" : ""));
    if (Case.Filtered) {
      // The cursor fills this row for the callback. It is separate from Current, so reading the
      // result does not disturb the filter.
      Cursor->SetFilterRow(FilterRow.get());
      Cursor->SetOnFilterRow([&](bool& Accept) {
        const int32_t ID = FilterRow->GetValues()->GetItems(IDPosition)->GetAsInteger();
        Accept = ID != 1 && ID != 20;
      });
    }
    Key->GetValues()->GetItems(NamePosition)->SetAsString(Case.Name);
    // Find takes the key values and not the row, so the name set above has to be carried into the
    // key first.
    Cursor->PopulateKey(*Key, -1);
    TakeRequests();
    EXPECT_EQ(Cursor->Find(*Key->GetKeyValues(), Case.NearestMatch, false), Case.Found);
    // One request is enough even if the filter refuses the row found: the rows after it are in the
    // batch of four that came with the answer.
    EXPECT_EQ(TakeRequests(), std::vector<int32_t>({fcFindRowByKey}));
    if (Case.StandsOn != 0) {
      EXPECT_EQ(Value(*Cursor, *Current, u"ID"), Case.StandsOn);
    }
    Cursor->SetOnFilterRow(nullptr);
    Cursor->SetFilterRow(nullptr);
  }
}

// A computed column of a fetched row is evaluated by the client from the
// row it holds, without asking the server.
TEST_F(RemoteCursorTest, AComputedColumnIsEvaluatedOnTheClient) {
  RunStatement(*Database, u"CREATE TABLE P (a INTEGER, c INTEGER COMPUTED ALWAYS AS a * 3)");
  RunStatement(*Database, u"INSERT INTO P (a) VALUES (5)");
  std::unique_ptr<TORVCursor> Cursor(Database->OpenTable(u"", u"P", false, false));
  // Makes sure the column did arrive as a computed one; a stored 15 would pass the first check
  // below just as well.
  ASSERT_TRUE(static_cast<TORVColumn*>(Cursor->GetColumns()->FindByName(u"c", true))->GetComputed());
  const int32_t APosition = Cursor->GetColumns()->FindByName(u"a", true)->GetPosition();
  const int32_t CPosition = Cursor->GetColumns()->FindByName(u"c", true)->GetPosition();
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  Cursor->First();
  Cursor->GetCurrentRow(*Row, false);
  // The row has been fetched by now, so a request after this point could only come from evaluating
  // the column.
  TakeRequests();
  EXPECT_EQ(Row->GetValues()->GetItems(CPosition)->GetAsInteger(), 15);
  // Changed on the client only: the server never saw this a.
  Row->GetValues()->GetItems(APosition)->SetAsInteger(7);
  EXPECT_EQ(Row->GetValues()->GetItems(CPosition)->GetAsInteger(), 21);
  EXPECT_TRUE(TakeRequests().empty());
}

// Freeing a cursor frees its caching cursor in the session's cache; a
// cursor still open when its session closes, and one freed after its
// cache closed, leave nothing behind either (LeakSanitizer).
TEST_F(RemoteCursorTest, FreeingTheCursorFreesItsCachingCursorAlsoWhenTheSessionCloses) {
  TORVCachedUpdatesManager& Cache = *Session->GetCachedUpdatesManager();
  // Leaves one edit pending in the cursor's cache and returns the handle of the caching cursor, by
  // which the session's cache can be asked whether it still exists.
  auto Edited = [this](TORVRemoteCursor& Cursor) {
    TORVCursor* Caching = Cursor.StartCachedUpdates();
    std::unique_ptr<TORVCursorRow> Row = Caching->CreateRow(true);
    Caching->First();
    Caching->GetCurrentRow(*Row, false);
    Row->GetValues()->GetItems(Caching->GetColumns()->FindByName(u"Name", true)->GetPosition())->SetAsString(u"x");
    Caching->Update(*Row);
    return Caching->GetHandle();
  };
  TORVRemoteCursor* Freed = Open(10);
  const int32_t Handle = Edited(*Freed);
  EXPECT_NE(Cache.FindCachingCursor(Handle), nullptr);
  // The edit is still pending here; freeing the cursor gives it up together with the caching
  // cursor.
  delete Freed;
  EXPECT_EQ(Cache.FindCachingCursor(Handle), nullptr);

  // Freed after its cache closed: the cache answers nil.
  TORVRemoteCursor* Late = Open(10);
  Edited(*Late);
  // Closes the cache under a cursor that still has a caching cursor in it, so the delete that
  // follows has to cope with finding none.
  Cache.Close();
  delete Late;

  // Left open when the session closes (its cache opens again).
  Edited(*Open(10));
  // The session's close takes the database with it, so TearDown must not close it again.
  Database = nullptr;
  Session->Close();
  EXPECT_FALSE(Session->GetConnected());
}

}  // namespace orv::test

namespace orv::test {

// Fake servers of 2.28 and 2.29 answer a table of the real T: a cache
// loaded from the real rows' stream, one row edited, then the apply; the
// older server reads only aoIgnoreMissingUpdates of the options.
TEST_F(RemoteCursorTest, ApplyCachedUpdatesSendsTheOptionsOfTheServersVersion) {
  TORVRemoteCursor* Real = Open(3);
  TORVMemoryStream RealStream(Session->GetCharacterSet());
  Real->SaveToStream(RealStream, false);
  const TORVBytes Stream = StreamBytes(RealStream);
  struct TCase {
    int64_t Version;
    TORVBytes Options;
  };
  // The 2.28 server reads one flag, and the option it knows is set. The 2.29 server reads three,
  // of which the two options passed below are set.
  for (const TCase& Case : {TCase{22800, {1}}, TCase{22900, {0, 1, 1}}}) {
    SCOPED_TRACE(Case.Version);
    const TReplay Replay(*Real, TORVCurrency::FromScaled(Case.Version), 3);
    TFakeServer Fake(Case.Version, [&](TWireEnd& End, int32_t Code, TWireReader&) {
      TWireBody Reply;
      if (Code == fcSaveToStream) {
        // Starting cached updates loads the cache from this stream, so the answer holds all the
        // real rows, with their size in front and an empty batch behind.
        Reply.Int32(static_cast<int32_t>(Stream.size())).Raw(Stream);
        Replay.NoRows(Reply);
      } else if (Code == fcApplyCachedUpdates) {
        Replay.NoRows(Reply);
      } else {
        Replay.Opening(Code, Reply);
      }
      End.Send(0, Reply.Bytes());
      return true;
    });
    TORVRemoteSessionManager* Faked = NewSession(Fake.Port(), false);
    TORVDatabaseManager* Db = Faked->OpenDatabase(u"Db", ltShared);
    std::unique_ptr<TORVCursor> Cursor(Db->OpenTable(u"", u"T", false, false));
    // An uncommon batch size, so the last four bytes of the apply request can be recognized by it.
    Cursor->SetRowsToRead(9);
    TORVCursor* Caching = Cursor->StartCachedUpdates();
    // The cache has all 25 rows of the stream, though the replay was made with three.
    EXPECT_EQ(Caching->GetRowCount(), RowTotal);
    std::unique_ptr<TORVCursorRow> Row = Caching->CreateRow(true);
    Caching->First();
    Caching->GetCurrentRow(*Row, false);
    Row->GetValues()->GetItems(Caching->GetColumns()->FindByName(u"Name", true)->GetPosition())->SetAsString(u"x");
    Caching->Update(*Row);
    Cursor->ApplyCachedUpdates(TORVApplyUpdatesOptions({aoIgnoreMissingUpdates, aoInsertMissingUpdates}));
    TORVBytes Apply;
    for (const auto& [Code, Body] : Fake.Requests())
      if (Code == fcApplyCachedUpdates) Apply = Body;
    // Handle, options, the changes with their size, the synchronize
    // state and the rows to read.
    ASSERT_GT(Apply.size(), 8 + Case.Options.size() + 4);
    EXPECT_EQ(TORVBytes(Apply.begin(), Apply.begin() + 4), TWireBody().Int32(5).Bytes());
    EXPECT_EQ(TORVBytes(Apply.begin() + 4, Apply.begin() + 4 + static_cast<int64_t>(Case.Options.size())),
              Case.Options);
    int32_t Size = 0;
    // The size of the changes stands right behind the options: at byte 5 after one flag and at
    // byte 7 after three.
    std::memcpy(&Size, Apply.data() + 4 + Case.Options.size(), 4);
    EXPECT_GT(Size, 0);
    // The sum leaves out the synchronize state. The body must be strictly longer, which shows that
    // something stands between the changes and the rows to read.
    EXPECT_LT(4 + Case.Options.size() + 4 + static_cast<size_t>(Size) + 4, Apply.size());
    EXPECT_EQ(TORVBytes(Apply.end() - 4, Apply.end()), TWireBody().Int32(9).Bytes());
    // The fake server lives for one pass of the loop, so cursor and database are closed while it
    // can still answer.
    Cursor.reset();
    Faked->CloseDatabase(Db);
  }
}

// The server reports both ends for a batch it read to the end from the
// first row: a Next inside the batch clears them without a request.
TEST_F(RemoteCursorTest, NextInsideTheBatchClearsTheEndsTheServerReported) {
  const TReplay Replay(*Open(1), Session->GetServerEngineVersion(), 3);
  TFakeServer Fake(23800, [&](TWireEnd& End, int32_t Code, TWireReader&) {
    TWireBody Reply;
    if (Code == fcFirstRow) {
      Replay.State(Reply);
      // Both ends are reported although the batch holds three records and the first is the current
      // one.
      Reply.Boolean(true).Boolean(true).Int32(static_cast<int32_t>(Replay.Batch.size())).Raw(Replay.Batch).Int32(0);
    } else {
      Replay.Opening(Code, Reply);
    }
    End.Send(0, Reply.Bytes());
    return true;
  });
  TORVRemoteSessionManager* Faked = NewSession(Fake.Port(), false);
  TORVDatabaseManager* Db = Faked->OpenDatabase(u"Db", ltShared);
  std::unique_ptr<TORVCursor> Cursor(Db->OpenTable(u"", u"T", false, false));
  Cursor->SetRowsToRead(3);
  Cursor->First();
  EXPECT_TRUE(Cursor->GetBOF());
  EXPECT_TRUE(Cursor->GetEOF());
  // The number of requests so far. Next must leave it as it is, so the flags were cleared on the
  // client alone.
  const size_t Sent = Fake.Requests().size();
  Cursor->Next();
  EXPECT_FALSE(Cursor->GetBOF());
  EXPECT_FALSE(Cursor->GetEOF());
  EXPECT_EQ(Fake.Requests().size(), Sent);
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  // The Next did move: the current row is now the batch's second record, ID 2.
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->GetValues()->GetItems(Cursor->GetColumns()->FindByName(u"ID", true)->GetPosition())->GetAsInteger(),
            2);
  Cursor.reset();
  Faked->CloseDatabase(Db);
}

}  // namespace orv::test
