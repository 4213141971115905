// Rows through remote cursors that the volume and the sharing of a table
// put to the test: a large object far beyond a batch, and a row lock one
// session holds while another asks for it.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvrowvalues.h"
#include "core/orvdbmgr.h"
#include "core/orvliteral.h"
#include "net/orvcommsmgr.h"
#include "net/orvremotecursor.h"
#include "net/orvremotesession.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {

namespace {

class RemoteCursorRowsTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    TORVRemoteSessionManager* Session = NewSession();
    TORVDatabaseManager* Configuration = Session->OpenDatabase(u"Configuration", ltShared);
    RunStatement(*Configuration, u"CREATE DATABASE \"Test\" PATH '" + FolderName() + u"Test'");
    Session->CloseDatabase(Configuration);
  }

  // Database "Test" through a session of its own.
  TORVDatabaseManager* OpenTest(TORVRemoteSessionManager*& Session) {
    Session = NewSession();
    return Session->OpenDatabase(u"Test", ltShared);
  }
  static std::unique_ptr<TORVCursor> Open(TORVDatabaseManager& Database, const TORVString& Table) {
    std::unique_ptr<TORVCursor> Cursor(Database.OpenTable(u"", Table, false, false));
    EXPECT_NE(dynamic_cast<TORVRemoteCursor*>(Cursor.get()), nullptr);
    return Cursor;
  }
  static TORVRowValue& Item(TORVCursor& Cursor, TORVCursorRow& Row, const char16_t* Column) {
    return *static_cast<TORVRowValue*>(
        Row.GetValues()->GetItems(Cursor.GetColumns()->FindByName(Column, true)->GetPosition()));
  }
};

// 32 MB of random bytes go out with the inserted row and come back whole
// through Read BLOB of a cursor opened afterwards; the client then keeps
// no buffer of that size once a small reply followed.
TEST_F(RemoteCursorRowsTest, AThirtyTwoMegabyteBlobReadsBackByteIdentical) {
  const uint32_t Seed = TestSeed(8312);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TORVRemoteSessionManager* Session = nullptr;
  TORVDatabaseManager* Database = OpenTest(Session);
  RunStatement(*Database, u"CREATE TABLE L (ID INTEGER NOT NULL, Body BLOB, PRIMARY KEY (ID))");
  TORVBytes Written(32 * 1024 * 1024);
  std::mt19937 Random(Seed);
  for (uint8_t& Byte : Written) Byte = static_cast<uint8_t>(Random());
  {
    std::unique_ptr<TORVCursor> Cursor = Open(*Database, u"L");
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    Cursor->InitializeRow(*Row);
    Item(*Cursor, *Row, u"ID").SetAsInteger(1);
    Item(*Cursor, *Row, u"Body").SetAsBytes(Written);
    EXPECT_TRUE(Cursor->Insert(*Row));
  }
  std::unique_ptr<TORVCursor> Cursor = Open(*Database, u"L");
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  Cursor->First();
  ASSERT_FALSE(Cursor->GetEOF());
  Cursor->GetCurrentRow(*Row, false);
  EXPECT_EQ(Item(*Cursor, *Row, u"ID").GetAsInteger(), 1);
  const TORVBytes Read = Item(*Cursor, *Row, u"Body").GetAsBytes();
  ASSERT_EQ(Read.size(), Written.size());
  size_t FirstDifference = 0;
  while (FirstDifference < Read.size() && Read[FirstDifference] == Written[FirstDifference]) ++FirstDifference;
  EXPECT_EQ(FirstDifference, Read.size()) << "first differing byte";
  Cursor->First();
  EXPECT_LE(Session->GetCommsManager()->GetIdleReceiveBytes(), TORVCommsMemoryStream::StreamBlockSize);
  Cursor.reset();
  Session->CloseDatabase(Database);
}

// A row one session holds is refused to another once its retries are
// spent, and granted to it as soon as the holder lets it go.
TEST_F(RemoteCursorRowsTest, ALockedRowIsRefusedToASecondSessionUntilItIsUnlocked) {
  TORVRemoteSessionManager* Holder = nullptr;
  TORVRemoteSessionManager* Asker = nullptr;
  TORVDatabaseManager* HolderDatabase = OpenTest(Holder);
  TORVDatabaseManager* AskerDatabase = OpenTest(Asker);
  RunStatement(*HolderDatabase, u"CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (ID))");
  for (int32_t ID = 1; ID <= 3; ++ID)
    RunStatement(*HolderDatabase, u"INSERT INTO T VALUES (" + IntToString(ID) + u", 'n')");
  std::unique_ptr<TORVCursor> Held = Open(*HolderDatabase, u"T");
  std::unique_ptr<TORVCursor> Asked = Open(*AskerDatabase, u"T");
  std::unique_ptr<TORVCursorRow> HeldRow = Held->CreateRow(true);
  std::unique_ptr<TORVCursorRow> AskedRow = Asked->CreateRow(true);
  Held->First();
  Held->Next();
  Held->GetCurrentRow(*HeldRow, false);
  Held->LockRow(*HeldRow, 1, 10);
  Asked->SetRowsToRead(3);
  Asked->First();
  Asked->Next();
  Asked->GetCurrentRow(*AskedRow, false);
  ASSERT_EQ(Item(*Asked, *AskedRow, u"ID").GetAsInteger(), 2);
  // The session's retries apply, not the call's arguments: the refusal
  // comes once they are spent.
  constexpr int32_t Retries = 4;
  constexpr int32_t WaitMs = 60;
  Asker->SetRowLockRetries(Retries);
  Asker->SetRowLockWait(WaitMs);
  Holder->SetRowLockRetries(0);
  TORVString Message;
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_EQ(RaisedCode([&] { Asked->LockRow(*AskedRow, 0, 0); }, &Message), ORV_ROW_LOCK_ERROR.Code)
      << StringToUtf8(Message);
  EXPECT_GE(std::chrono::steady_clock::now() - Start, std::chrono::milliseconds((Retries - 1) * WaitMs));
  // The refusal costs the asker nothing: its other rows lock as before.
  Asked->Next();
  Asked->GetCurrentRow(*AskedRow, false);
  Asked->LockRow(*AskedRow, 3, 20);
  Asked->UnlockRow(*AskedRow);
  Held->UnlockRow(*HeldRow);
  Asked->Prior();
  Asked->GetCurrentRow(*AskedRow, false);
  ASSERT_EQ(Item(*Asked, *AskedRow, u"ID").GetAsInteger(), 2);
  Asked->LockRow(*AskedRow, 3, 20);
  // Now the first session is the one refused.
  EXPECT_EQ(RaisedCode([&] { Held->LockRow(*HeldRow, 1, 10); }), ORV_ROW_LOCK_ERROR.Code);
  Asked->UnlockAllRows();
  Held->LockRow(*HeldRow, 1, 10);
  Held->UnlockAllRows();
  Held.reset();
  Asked.reset();
  Holder->CloseDatabase(HolderDatabase);
  Asker->CloseDatabase(AskerDatabase);
}

// Batches that compress to between half and all of their size: the
// receive buffer holds the reply as it arrived, then the reply inflated;
// neither may leave it larger than the largest reply.
TEST_F(RemoteCursorRowsTest, CompressedBatchesLeaveNoReceiveBufferAboveTheLargestReply) {
  const uint32_t Seed = TestSeed(8313);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  TORVRemoteSessionManager* Session = nullptr;
  TORVDatabaseManager* Database = OpenTest(Session);
  RunStatement(*Database, u"CREATE TABLE W (ID INTEGER NOT NULL, Body VARBYTE(400), PRIMARY KEY (ID))");
  std::mt19937 Random(Seed);
  constexpr int32_t Rows = 200;
  {
    std::unique_ptr<TORVCursor> Cursor = Open(*Database, u"W");
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    for (int32_t ID = 1; ID <= Rows; ++ID) {
      // Four bits of each byte vary: about half compresses away.
      TORVBytes Body(400);
      for (uint8_t& Byte : Body) Byte = static_cast<uint8_t>(Random() % 16);
      Cursor->InitializeRow(*Row);
      Item(*Cursor, *Row, u"ID").SetAsInteger(ID);
      Item(*Cursor, *Row, u"Body").SetAsBytes(Body);
      Cursor->Insert(*Row);
    }
  }
  Session->SetCompression(6);
  int64_t LargestReply = 0;
  int32_t Replies = 0;
  Session->SetTracing(true);
  Session->SetOnTrace([&](TORVCommsTrace& Trace) {
    if (Trace.ResultCode == -1) return;
    LargestReply = std::max<int64_t>(LargestReply, Trace.Size);
    ++Replies;
  });
  const int64_t Block = TORVCommsMemoryStream::StreamBlockSize;
  for (const int32_t Batch : {10, 25, 40, 60, 100}) {
    std::unique_ptr<TORVCursor> Cursor = Open(*Database, u"W");
    Cursor->SetRowsToRead(Batch);
    int32_t Read = 0;
    int32_t Checked = Replies;
    for (Cursor->First(); !Cursor->GetEOF() && Read <= Rows; Cursor->Next()) {
      ++Read;
      if (Replies == Checked) continue;
      Checked = Replies;
      const int64_t Bound = std::max<int64_t>(1, (LargestReply + Block - 1) / Block) * Block;
      ASSERT_LE(Session->GetCommsManager()->GetIdleReceiveBytes(), Bound)
          << "batch " << Batch << ", row " << Read << ", largest reply " << LargestReply;
    }
    EXPECT_EQ(Read, Rows) << "batch " << Batch;
  }
  Session->SetOnTrace(nullptr);
  Session->CloseDatabase(Database);
}

// A batch of rows is read in one request, so the server keeps the table's
// read lock across its steps; between requests the lock is given back, and
// another session's writes (an update of a row ahead, an insert, a delete)
// go through at once and show in the next batches read.
TEST_F(RemoteCursorRowsTest, AnotherSessionsWritesBetweenBatchesShowInTheNextBatch) {
  TORVRemoteSessionManager* Reader = nullptr;
  TORVRemoteSessionManager* Writer = nullptr;
  TORVDatabaseManager* ReaderDatabase = OpenTest(Reader);
  TORVDatabaseManager* WriterDatabase = OpenTest(Writer);
  RunStatement(*WriterDatabase, u"CREATE TABLE T (ID INTEGER NOT NULL, Name VARCHAR(20), PRIMARY KEY (ID))");
  constexpr int32_t Rows = 600;
  for (int32_t ID = 1; ID <= Rows; ++ID)
    RunStatement(*WriterDatabase, u"INSERT INTO T VALUES (" + IntToString(ID) + u", 'n')");
  std::unique_ptr<TORVCursor> Cursor = Open(*ReaderDatabase, u"T");
  std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
  // More rows a request than the hold's step bound, and a last batch cut short.
  Cursor->SetRowsToRead(300);
  Cursor->First();
  std::vector<int32_t> Seen;
  std::vector<std::string> Names;
  int32_t Step = 0;
  for (; !Cursor->GetEOF(); Cursor->Next(), ++Step) {
    Cursor->GetCurrentRow(*Row, false);
    Seen.push_back(static_cast<int32_t>(Item(*Cursor, *Row, u"ID").GetAsInteger()));
    Names.push_back(StringToUtf8(Item(*Cursor, *Row, u"Name").GetAsString()));
    if (Step == 1) {
      // The writer waits on no lock of the reader: a lock timeout would
      // raise here.
      RunStatement(*WriterDatabase, u"UPDATE T SET Name = 'changed' WHERE ID = 450");
      RunStatement(*WriterDatabase, u"DELETE FROM T WHERE ID = 500");
      RunStatement(*WriterDatabase, u"INSERT INTO T VALUES (601, 'new')");
    }
    ASSERT_LT(Step, 2 * Rows) << "the walk does not end";
  }
  std::vector<int32_t> Expected;
  for (int32_t ID = 1; ID <= 601; ++ID)
    if (ID != 500) Expected.push_back(ID);
  std::sort(Seen.begin(), Seen.end());
  EXPECT_EQ(Seen, Expected);
  int32_t Changed = 0;
  for (const std::string& Name : Names) Changed += Name == "changed" ? 1 : 0;
  EXPECT_EQ(Changed, 1);
  Cursor.reset();
  Reader->CloseDatabase(ReaderDatabase);
  Writer->CloseDatabase(WriterDatabase);
}

}  // namespace

}  // namespace orv::test
