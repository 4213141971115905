#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvdbmgr.h"
#include "core/orvliteral.h"
#include "core/orvstmtmgr.h"
#include "core/orvstream.h"
#include "net/orvcommsmgr.h"
#include "net/orvremotecursor.h"
#include "net/orvremotedb.h"
#include "net/orvremotesession.h"
#include "tests/support/orvremotetest.h"

namespace orv::test {

namespace {

std::string Text(const TORVString& Value) { return StringToUtf8(Value); }

}  // namespace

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
    Session->SetTracing(true);
    Session->SetOnTrace([this](TORVCommsTrace& Trace) {
      if (Trace.ResultCode == -1) Codes.push_back(Trace.FunctionCode);
    });
  }
  void TearDown() override {
    if (Database != nullptr) {
      TORVDatabaseManager* Closing = Database;
      Database = nullptr;
      Session->CloseDatabase(Closing);
    }
    RemoteTest::TearDown();
  }

  TORVRemoteCursor* Open(int32_t RowsToRead) {
    auto* Cursor = dynamic_cast<TORVRemoteCursor*>(Database->OpenTable(u"", u"T", false, false));
    EXPECT_NE(Cursor, nullptr);
    Cursor->SetRowsToRead(RowsToRead);
    return Cursor;
  }
  int32_t Value(TORVCursor& Cursor, TORVCursorRow& Row, const char16_t* Column) {
    Cursor.GetCurrentRow(Row, false);
    TORVColumn* Source =
        static_cast<TORVCursorColumn*>(Cursor.GetCursorColumns()->FindByName(Column, true))->GetSourceColumn();
    return Row.GetValues()->GetItems(Source->GetPosition())->GetAsInteger();
  }
  // The codes of the requests traced since the last call.
  std::vector<int32_t> TakeRequests() { return std::exchange(Codes, {}); }

  static constexpr int32_t RowTotal = 25;
  TORVRemoteSessionManager* Session = nullptr;
  TORVRemoteDatabaseManager* Database = nullptr;
  std::vector<int32_t> Codes;
};

TEST_F(RemoteCursorTest, ReadAheadServesNextAndPriorFromTheBatch) {
  TORVRemoteCursor* Cursor = Open(10);
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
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
  Cursor->Prior();
  EXPECT_TRUE(Cursor->GetBOF());
  EXPECT_EQ(TakeRequests(), std::vector<int32_t>({fcFirstRow, fcPriorRow}));

  // The whole table in order, the cache never above one batch.
  std::vector<int32_t> Forward;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
    Forward.push_back(Value(*Cursor, *Row, u"ID"));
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
  TORVRemoteCursor* Cursor = Open(100);
  Cursor->Last();
  // The backward batch holds every row; the server reported neither end.
  Cursor->First();
  EXPECT_FALSE(Cursor->GetEOF());
  Cursor->SetRowsToRead(100);
  Cursor->Last();
  Cursor->Next();
  EXPECT_TRUE(Cursor->GetEOF());
  TakeRequests();
  Cursor->Prior();
  EXPECT_FALSE(Cursor->GetEOF());
  EXPECT_FALSE(Cursor->GetBOF());
}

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
  EXPECT_EQ(Cursor->GetRowCount(), 5);
  std::vector<int32_t> Seen;
  for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) Seen.push_back(Value(*Cursor, *Row, u"ID"));
  EXPECT_EQ(Seen, std::vector<int32_t>({21, 22, 23, 24, 25}));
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
  std::unique_ptr<TORVCursorRow> Current = Cursor->CreateRow(true);
  Cursor->First();
  EXPECT_EQ(Value(*Cursor, *Current, u"ID"), 2);
  Cursor->Last();
  EXPECT_EQ(Value(*Cursor, *Current, u"ID"), 24);
  Cursor->Prior();
  EXPECT_EQ(Value(*Cursor, *Current, u"ID"), 22);
  Cursor->SetOnFilterRow(nullptr);
  Cursor->SetFilterRow(nullptr);
}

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
  EXPECT_NE(Row->GetNumber(), 0);
  EXPECT_EQ(Cursor->GetRowCount(), RowTotal + 1);

  // Moves inside the batch, without reading the row, before the update.
  Cursor->First();
  Cursor->Next();
  Cursor->GetCurrentRow(*Row, true);
  Row->GetValues()->GetItems(NamePosition)->SetAsString(u"changed");
  EXPECT_TRUE(Cursor->Update(*Row));
  EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 2);
  EXPECT_EQ(Text(Row->GetValues()->GetItems(NamePosition)->GetAsString()), "changed");
  EXPECT_EQ(RunStatement(*Database, u"UPDATE T SET Name = Name WHERE Name = 'changed'"), 1);

  Cursor->First();
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_TRUE(Cursor->Delete(*Row));
  EXPECT_EQ(Cursor->GetRowCount(), RowTotal);
  EXPECT_EQ(RunStatement(*Database, u"DELETE FROM T WHERE ID = 1"), 0);
}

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
  Source.WriteInteger(12345);
  Source.Write(Plain.GetMemory(), static_cast<int32_t>(Plain.GetSize()));
  Source.SetPosition(4);
  Target->LoadFromStream(Source, 0);
  EXPECT_EQ(Target->GetRowCount(), RowTotal);
}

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

  // The second row is changed in the cache and deleted on the server
  // meanwhile: the apply fails and keeps the edit until it is cancelled.
  Cache = Cursor->StartCachedUpdates();
  Cache->First();
  Cache->Next();
  Cache->GetCurrentRow(*Row, false);
  Row->GetValues()->GetItems(NamePosition)->SetAsString(u"lost");
  Cache->Update(*Row);
  RunStatement(*Database, u"DELETE FROM T WHERE ID = 2");
  EXPECT_NE(RaisedCode([&] { Cursor->ApplyCachedUpdates({}); }), 0);
  EXPECT_NE(RaisedCode([&] { Cursor->ApplyCachedUpdates({}); }), 0);
  Cursor->CancelCachedUpdates();
  Cursor->ApplyCachedUpdates({});
  EXPECT_EQ(RunStatement(*Database, u"UPDATE T SET Name = Name WHERE Name = 'lost'"), 0);
}

}  // namespace orv::test

namespace orv::test {

namespace {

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

  TReplay(TORVRemoteCursor& Real, TORVCurrency Version, int32_t Rows) {
    const TORVCurrency Own = Real.GetColumns()->GetCatalogVersion();
    TORVMemoryStream Stream(Real.GetCharacterSet());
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
      Records.WriteInteger(Row->GetNumber());
      Row->Save(Records);
    }
    Batch = StreamBytes(Records);
    Active = Real.GetActiveIndex();
    Record = Real.GetColumns()->GetRowsetRowSize() + 4;
  }
  void State(TWireBody& Reply) const {
    Reply.Int32(Active).Boolean(false).Double(0).Boolean(false).Int32(3).Int32(3);
  }
};

}  // namespace

// A fake server replays a real table's description and answers First
// with batches that lie about their size or their current record.
TEST_F(RemoteCursorTest, ABatchTheReplyCannotHoldLosesTheConnectionAndKeepsTheRow) {
  const TReplay Replay(*Open(1), Session->GetServerEngineVersion(), 3);
  const TORVBytes& Batch = Replay.Batch;
  const int32_t Record = Replay.Record;
  int32_t Round = 0;
  TFakeServer Fake(23800, [&](TWireEnd& End, int32_t Code, TWireReader&) {
    TWireBody Reply;
    switch (Code) {
      case fcOpenDatabase:
        Reply.Int32(1);
        break;
      case fcOpenTable:
        Reply.Int32(5).Boolean(false).Raw(Replay.Description);
        Replay.State(Reply);
        break;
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
          Reply.Int32(Size).Raw(Batch).Int32(This == 0 ? Record : 0);
        }
        break;
      }
      default:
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
  for (int32_t Bad = 1; Bad <= 3; ++Bad) {
    TORVString Message;
    EXPECT_EQ(RaisedCode([&] { Cursor->First(); }, &Message), ORV_SERVER_CONNECTION_LOST_ERROR.Code) << Bad;
    EXPECT_NE(Text(Message).find("There was an error while receiving the stream"), std::string::npos) << Bad;
    EXPECT_FALSE(Faked->GetConnected());
    Cursor->GetCurrentRow(*Row, false);
    EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 2) << Bad;
  }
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
  const TReplay Replay(*Real, TORVCurrency::FromScaled(10200), 1);
  TFakeServer Fake(10200, [&](TWireEnd& End, int32_t Code, TWireReader&) {
    TWireBody Reply;
    switch (Code) {
      case fcOpenDatabase:
        Reply.Int32(1);
        break;
      case fcOpenTable:
        Reply.Int32(5).Raw(Replay.Description);
        Replay.State(Reply);
        break;
      case fcFirstRow:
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
  EXPECT_FALSE(Cursor->GetReadOnly());
  EXPECT_EQ(Cursor->GetCursorColumns()->GetCount(), Real->GetCursorColumns()->GetCount());
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  const int32_t IDPosition = Cursor->GetColumns()->FindByName(u"ID", true)->GetPosition();
  Cursor->InitializeRow(*Row);
  EXPECT_TRUE(Row->GetValues()->GetItems(IDPosition)->GetNull());
  EXPECT_FALSE(Cursor->Refresh());
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Row->GetValues()->GetItems(IDPosition)->GetAsInteger(), 1);
  Cursor->LockRow(*Row, 3, 4);
  TORVMemoryStream Reference(Session->GetCharacterSet());
  Row->Save(Reference, false, true);
  TORVBytes LockBody;
  for (const auto& [Code, Body] : Fake.Requests()) {
    EXPECT_NE(Code, fcInitializeRow);
    if (Code == fcLockRow) LockBody = Body;
  }
  EXPECT_EQ(LockBody, TWireBody().Int32(5).Raw(StreamBytes(Reference)).Bytes());
  Cursor.reset();
  Faked->CloseDatabase(Db);
}

}  // namespace orv::test

namespace orv::test {

TEST_F(RemoteCursorTest, AHundredThousandRowsArriveWholeAndInOrderInBatches) {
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
  const int64_t RecordBytes = Cursor->GetColumns()->GetRowsetRowSize() + 4;
  // Replies as the trace sees them, once read whole.
  int64_t LargestReply = 0;
  int32_t Replies = 0;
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
    if (Value(*Cursor, *Row, u"ID") != Expected && Wrong++ < 5) ADD_FAILURE() << "row " << Expected;
    ++Expected;
    if (Replies == Checked) continue;
    // A request was answered since the last row: the cache holds its
    // batch alone, and the transport no more than its largest reply.
    Checked = Replies;
    const int64_t Buffer = Comms.GetIdleReceiveBytes();
    LargestBuffer = std::max(LargestBuffer, Buffer);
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
  EXPECT_GT(LargestReply, Batch * RecordBytes);
  EXPECT_GT(LargestBuffer, Block);
  Session->SetOnTrace(nullptr);
  Result.reset();
  Database->FreeStatementManager(Statement);
}

}  // namespace orv::test
