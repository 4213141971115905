// The fixture of the tests of requests on databases, tables and cursors: a
// test server whose database "Test" holds table t (id INTEGER primary key,
// name VARCHAR(20), note VARCHAR(20)) with Rows rows, id 1 .. Rows, name
// "n<id>", note NULL for even ids; and the client calls that drive it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/orvfunccode.h"
#include "base/orvutf8.h"
#include "catalog/orvcursorrow.h"
#include "core/orvdbmgr.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstream.h"
#include "exec/orvindexcursor.h"
#include "local/orvlocalcacheupd.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/local/orvcursortext.h"
#include "tests/support/orvservertest.h"
#include "tests/support/orvwirecursor.h"

namespace orv::test {

constexpr TORVCurrency ClientVersion(int32_t Major, int32_t Hundredths) {
  return TORVCurrency::FromScaled(static_cast<int64_t>(Major) * 10000 + Hundredths * 100);
}

class ServerTableTest : public ServerTest {
 protected:
  static constexpr int32_t Rows = 10;

  void SetUp() override {
    ServerTest::SetUp();
    Local = CreateSessionManager<TORVLocalSessionManager>(&Server().Engine(), false, true);
    Local->Open(u"Tests", u"Setup", u"Prepares the database");
    Local->Login(ServerAdminName, ServerAdminPassword);
    const std::string Path = StringToUtf8(FolderName()) + "Test";
    std::filesystem::create_directories(Path);
    TORVDatabaseManager* Config = Local->OpenDatabase(ConfigurationDatabaseName, ltShared);
    StatementText(*Config, "CREATE DATABASE \"Test\" PATH '" + Path + "'");
    Config->Close(false);
    Database = Local->OpenDatabase(u"Test", ltShared);
    Sql("CREATE TABLE t (id INTEGER, name VARCHAR(20), note VARCHAR(20), PRIMARY KEY (id))");
    for (int32_t Id = 1; Id <= Rows; ++Id)
      Sql("INSERT INTO t VALUES (" + std::to_string(Id) + ", 'n" + std::to_string(Id) + "', " +
          (Id % 2 == 0 ? std::string("NULL") : "'x" + std::to_string(Id) + "'") + ")");
  }
  void TearDown() override {
    if (Database != nullptr) Database->Close(false);
    if (Local != nullptr) FreeSessionManager(Local);
    ServerTest::TearDown();
  }

  std::string Sql(const std::string& Text) { return StatementText(*Database, Text); }

  TWireIdentity Identity(TORVCurrency Version) {
    TWireIdentity Result;
    Result.Version = Version;
    Result.ProcessName = u"TableTest:" + IntToString(++FClients);
    return Result;
  }
  std::unique_ptr<TWireClient> Client(TORVCurrency Version = ClientVersion(2, 38)) {
    return Server().LoggedInClient(Identity(Version));
  }
  int32_t CharacterSet() { return Server().Engine().GetSettings().GetCharacterSet(); }

  // The handle of database Name opened by Client (0 when refused).
  int32_t OpenDatabase(TWireClient& Client, const TORVString& Name = u"Test") {
    TWireReply Reply = Client.Request(fcOpenDatabase, TWireBody().String(Name).Byte(ltShared).Bytes());
    return Reply.Code == 0 ? Reply.Reader().Int32() : 0;
  }
  // Table Name opened by Client on DatabaseHandle, decoded for Client's
  // version; nil when refused, with Reply holding the answer.
  std::unique_ptr<TWireCursor> OpenTable(TWireClient& Client, int32_t DatabaseHandle, const TORVString& Name,
                                         TWireReply* Reply = nullptr, bool ReadOnly = false) {
    TWireReply Got = Client.Request(
        fcOpenTable, TWireBody().Int32(DatabaseHandle).String(u"").String(Name).Boolean(ReadOnly).Boolean(false).Bytes());
    if (Reply != nullptr) *Reply = Got;
    if (Got.Code != 0) return nullptr;
    auto Cursor = std::make_unique<TWireCursor>(Client.Identity().Version, CharacterSet());
    TWireReader Reader = Got.Reader();
    Cursor->ReadOpenTable(Reader);
    EXPECT_EQ(Reader.Left(), 0) << "Open Table reply not read whole";
    return Cursor;
  }

  // A cursor reply: state, rows, and what follows.
  struct TCursorReply {
    int32_t Code = -1;
    TORVString Message;
    TWireCursorState State;
    TWireRowBatch Batch;
    bool Found = false;
    int64_t Left = 0;
  };
  TCursorReply Decode(const TWireReply& Reply, bool WithFound = false, bool WithRefresh = false) {
    TCursorReply Result;
    Result.Code = Reply.Code;
    TWireReader Reader = Reply.Reader();
    if (Reply.Code != 0) {
      Result.Message = Reader.String();
      return Result;
    }
    if (WithRefresh) Reader.Boolean();
    Result.State = ReadCursorState(Reader);
    Result.Batch = ReadRowBatch(Reader);
    if (WithFound) Result.Found = Reader.Boolean();
    Result.Left = Reader.Left();
    return Result;
  }
  TCursorReply Navigate(TWireClient& Client, int32_t Code, const TORVBytes& Body, bool WithFound = false) {
    return Decode(Client.Request(Code, Body), WithFound);
  }
  // The ids (column 1) of a batch.
  std::vector<TORVString> Ids(TWireCursor& Cursor, const TWireRowBatch& Batch) {
    return Cursor.ColumnText(Batch, 1);
  }
  // The image of the record with id Id in Batch.
  TORVBytes ImageOf(TWireCursor& Cursor, const TWireRowBatch& Batch, const TORVString& Id) {
    for (const TWireRecord& Record : Batch.Records(Cursor.RowImageSize())) {
      auto Row = Cursor.LoadRow(Record.Image);
      if (Row->GetValues()->GetItems(1)->GetAsString() == Id) return Record.Image;
    }
    ADD_FAILURE() << "no record of id " << StringToUtf8(Id);
    return {};
  }
  // A row as a request of Version names it.
  TWireBody& RowReference(TWireBody& Body, TWireCursor& Cursor, const TORVBytes& Image, TORVCurrency Version) {
    auto Row = Cursor.LoadRow(Image);
    const bool Plain = Version >= ClientVersion(2, 7) && Version < ClientVersion(2, 8);
    Row->Save(Body.Stream(), false, !Plain);
    return Body;
  }

  // An update stream of table t as a client's cache sends it: row 20
  // inserted, row 5's name set to "five", row 6 deleted. The table itself
  // stays as it is.
  TORVBytes UpdateStream() {
    std::unique_ptr<TORVCursor> Real(Database->OpenTable(u"", u"t", false, false));
    auto* Caching = dynamic_cast<TORVIndexedLocalCursor*>(Real->StartCachedUpdates());
    EXPECT_NE(Caching, nullptr);
    if (Caching == nullptr) return {};
    std::unique_ptr<TORVCursorRow> Row = Caching->CreateRow(true);
    Caching->InitializeRow(*Row);
    Row->GetValues()->GetItems(1)->SetAsInteger(20);
    Row->GetValues()->GetItems(2)->SetAsString(u"twenty");
    EXPECT_TRUE(Caching->Insert(*Row));
    for (const int32_t Id : {5, 6}) {
      for (Caching->First(); !Caching->GetEOF(); Caching->Next()) {
        Caching->GetCurrentRow(*Row, false);
        if (Row->GetValues()->GetItems(1)->GetAsInteger() == Id) break;
      }
      if (Id == 5) {
        Row->GetValues()->GetItems(2)->SetAsString(u"five");
        EXPECT_TRUE(Caching->Update(*Row));
      } else {
        EXPECT_TRUE(Caching->Delete(*Row));
      }
    }
    TORVMemoryStream Stream(CharacterSet());
    Local->GetCachedUpdatesManager()->GetUpdatesForCursor(*Caching, Stream, false);
    Real->CancelCachedUpdates();
    return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
  }

  TORVLocalSessionManager* Local = nullptr;
  TORVDatabaseManager* Database = nullptr;

 private:
  int32_t FClients = 0;
};

// Tracing on, every trace record kept.
class TracedServerTableTest : public ServerTableTest {
 protected:
  struct TTraced {
    int32_t Function;
    int32_t Result;
    TORVString Info;
  };
  TracedServerTableTest() {
    Configure = [this](TORVServerEngineManager& Engine, TORVServerDispatch&) {
      Engine.SetTracing(true);
      Engine.SetOnServerEngineManagerTraceEvent(
          [this](TORVCurrency, int32_t, const TORVString&, const TORVString&, const TORVString&, const TORVString&,
                 const TORVString&, int32_t, bool, TORVCommsTrace& Trace) {
            std::lock_guard<std::mutex> Guard(TracesLock);
            Traces.push_back({Trace.FunctionCode, Trace.ResultCode, Trace.Info});
          });
    };
  }
  std::vector<TTraced> TakeTraces() {
    std::lock_guard<std::mutex> Guard(TracesLock);
    return Traces;
  }
  std::mutex TracesLock;
  std::vector<TTraced> Traces;
};

}  // namespace orv::test
