// The dataset component tests' table dataset and fixture: a dataset whose
// cursor is a table of a database component, over a local session or a
// remote one served by an in-process server.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>

#include "catalog/orvcursor.h"
#include "core/orvdbmgr.h"
#include "server/orvdatabase.h"
#include "server/orvdataset.h"
#include "server/orvsession.h"
#include "tests/local/orvcursortext.h"
#include "tests/server/orvsessiontest.h"
#include "tests/support/orvtestserver.h"

namespace orv::test {

// Opens table TableName of Database, in index order IndexName (empty: the
// primary key or the first index), as an application's table would.
class TTestTable : public TORVDataSet {
 public:
  TTestTable(TORVDatabase* ADatabase, const TORVString& ATableName, const TORVString& AIndexName = TORVString())
      : TORVDataSet(nullptr), FDatabase(ADatabase), FTableName(ATableName), FIndexName(AIndexName) {}

  TGetResult ReadRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck = true) {
    return GetRecord(Buffer, GetMode, DoCheck);
  }
  // The largest RowsToRead the cursor had while a record was read ahead.
  int32_t MaxRowsToReadWhileFilling = 0;

 protected:
  TORVCursor* CreateHandle() override {
    std::unique_ptr<TORVCursor> Cursor(FDatabase->GetHandle()->OpenTable(u"", FTableName, GetReadOnly(), false));
    if (!FIndexName.empty()) Cursor->SetActiveIndexName(FIndexName);
    return Cursor.release();
  }
  TGetResult GetRecord(TRecordBuffer Buffer, TGetMode GetMode, bool DoCheck) override {
    if (GetMode != gmCurrent && GetHandle() != nullptr)
      MaxRowsToReadWhileFilling = std::max(MaxRowsToReadWhileFilling, GetHandle()->GetRowsToRead());
    return TORVDataSet::GetRecord(Buffer, GetMode, DoCheck);
  }

 private:
  TORVDatabase* FDatabase;
  TORVString FTableName;
  TORVString FIndexName;
};

// Frees a component the way components are freed.
struct TComponentFree {
  void operator()(TComponent* Component) const { Component->Free(); }
};
using TTablePtr = std::unique_ptr<TTestTable, TComponentFree>;

// Parameter: False a local session, True a remote one.
class DataSetTest : public SessionComponentTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    SessionComponentTest::SetUp();
    if (Remote()) {
      std::filesystem::create_directories(StringToUtf8(FolderName()) + "server");
      Server = std::make_unique<TTestServer>(FolderName() + u"server/");
    }
  }
  void TearDown() override {
    FreeEngine();
    Server.reset();
    SessionComponentTest::TearDown();
  }

  bool Remote() const { return GetParam(); }

  TORVSession* MakeSession(const TORVString& Name) {
    TORVSession* Session = NewSession(Name);
    if (Remote()) {
      Session->SetSessionType(stRemote);
      Session->SetRemotePort(Server->Port());
    }
    return Session;
  }

  // The database "Sales" through Session, made on first use.
  TORVDatabase* OpenSales(TORVSession& Session) {
    if (!FSalesMade) {
      const std::string Path = StringToUtf8(FolderName()) + (Remote() ? "server/sales" : "sales");
      std::filesystem::create_directories(Path);
      TORVDatabase* Config = Session.OpenDatabase(u"Configuration");
      StatementText(*Config->GetHandle(), "CREATE DATABASE \"Sales\" PATH '" + Path + "'");
      Session.CloseDatabase(Config);
      FSalesMade = true;
    }
    auto* Database = new TORVDatabase(&Session);
    Database->SetDatabaseName(u"db" + Session.GetSessionName());
    Database->SetDatabase(u"Sales");
    Database->Open();
    return Database;
  }

  static void Sql(TORVDatabase& Database, const std::string& Text) { StatementText(*Database.GetHandle(), Text); }
  static std::string Query(TORVDatabase& Database, const std::string& Text) {
    return StatementText(*Database.GetHandle(), Text);
  }

  static TTablePtr OpenTable(TORVDatabase* Database, const TORVString& Name, const TORVString& Index = TORVString()) {
    TTablePtr Table(new TTestTable(Database, Name, Index));
    Table->Open();
    return Table;
  }

  std::unique_ptr<TTestServer> Server;

 private:
  bool FSalesMade = false;
};

}  // namespace orv::test
