#include "server/orvdbdataset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/orvdatabase.h"
#include "server/orvsession.h"
#include "tests/server/orvdbdatasettest.h"

namespace orv {
namespace {

using test::NewDBTable;
using test::StatementText;
using test::TDBTablePtr;
using test::TTestDBTable;

// Parameter: False a local session, True a remote one.
class DBDataSetTest : public test::DataSetTest {
 protected:
  // Session S with the database component "dbS" on "Sales", which holds
  // table t with ids 1..3.
  TORVDatabase* SetUpSales() {
    Session = MakeSession(u"S");
    TORVDatabase* Sales = OpenSales(*Session);
    Sql(*Sales, "CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))");
    Sql(*Sales, "INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')");
    return Sales;
  }

  static std::vector<int32_t> Ids(TDataSet& DataSet) {
    std::vector<int32_t> Result;
    for (DataSet.First(); !DataSet.GetEOF(); DataSet.Next()) Result.push_back(DataSet.FieldByName(u"id")->GetAsInteger());
    return Result;
  }

  TORVSession* Session = nullptr;
};

TEST_P(DBDataSetTest, FlagsHoldTheDatabaseThroughTheNamedSession) {
  TORVDatabase* Sales = SetUpSales();
  TDBTablePtr Table = NewDBTable(u"S", u"dbS", u"t");
  EXPECT_EQ(Table->GetDatabase(), nullptr);
  EXPECT_EQ(Table->GetDBHandle(), nullptr);
  EXPECT_EQ(Table->GetDBSession(), Session);

  // The first flag opens the database and registers the dataset.
  Table->Open();
  EXPECT_EQ(Table->GetDatabase(), Sales);
  EXPECT_EQ(Table->GetDBHandle(), Sales->GetHandle());
  EXPECT_TRUE(Table->GetDatabaseFlags().Contains(dbfOpened));
  ASSERT_EQ(Sales->GetClientCount(), 1);
  EXPECT_EQ(Sales->GetDataSet(0), Table.get());
  EXPECT_EQ(Sales->GetRefCount(), 1);
  EXPECT_EQ(Table->GetDBSession(), Sales->GetSession());
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(ErrorOf([&] { Table->SetDatabaseName(u"other"); }), "Cannot perform this operation on an open dataset");

  // Another flag keeps the database past the close.
  EXPECT_FALSE(Table->SetDatabaseFlag(dbfProvider, true));
  EXPECT_TRUE(Table->SetDatabaseFlag(dbfProvider, true));
  Table->Close();
  EXPECT_FALSE(Table->GetDatabaseFlags().Contains(dbfOpened));
  EXPECT_EQ(Table->GetDatabase(), Sales);
  const int UnpreparesBefore = Table->Unprepares;
  EXPECT_EQ(ErrorOf([&] { Table->SetDatabaseName(u"other"); }), "Cannot perform this operation on an open database");
  EXPECT_EQ(Table->GetDatabaseName(), u"dbS");
  EXPECT_EQ(Table->Unprepares, UnpreparesBefore + 1);
  Table->SetDatabaseName(u"DBS");  // the same name ignoring case: nothing to check
  EXPECT_EQ(Table->GetDatabaseName(), u"dbS");

  // The last flag gives the database back.
  EXPECT_TRUE(Table->SetDatabaseFlag(dbfProvider, false));
  EXPECT_FALSE(Table->SetDatabaseFlag(dbfProvider, false));
  EXPECT_EQ(Table->GetDatabase(), nullptr);
  EXPECT_EQ(Sales->GetClientCount(), 0);
  EXPECT_EQ(Sales->GetRefCount(), 0);
  EXPECT_TRUE(Sales->GetConnected());  // a permanent database keeps its connection

  // A database the session makes for the dataset goes with the last flag
  // when the session keeps no connections.
  Session->SetKeepConnections(false);
  Table->SetDatabaseName(u"Sales");
  Table->Open();
  TORVDatabase* Temporary = Session->FindDatabase(u"Sales");
  ASSERT_NE(Temporary, nullptr);
  EXPECT_TRUE(Temporary->GetTemporary());
  EXPECT_EQ(Ids(*Table), (std::vector<int32_t>{1, 2, 3}));
  Table->Close();
  EXPECT_EQ(Session->FindDatabase(u"Sales"), nullptr);

  // An unknown session fails the open and holds nothing.
  Table->SetSessionName(u"Nope");
  EXPECT_EQ(ErrorOf([&] { Table->Open(); }), "Session name 'Nope' is not valid");
  EXPECT_FALSE(Table->GetActive());
  EXPECT_TRUE(Table->GetDatabaseFlags().Empty());
  EXPECT_EQ(Table->GetDatabase(), nullptr);
}

TEST_P(DBDataSetTest, ClosingTheDatabaseClosesItsDataSetsLastFirst) {
  TORVDatabase* Sales = SetUpSales();
  std::vector<std::string> Closed;
  std::vector<TDBTablePtr> Tables;
  for (const char16_t* Name : {u"first", u"second", u"third"}) {
    Tables.push_back(NewDBTable(u"S", u"dbS", u"t"));
    Tables.back()->SetName(Name);
    Tables.back()->SetAfterClose([&Closed](TDataSet* DataSet) { Closed.push_back(StringToUtf8(DataSet->GetName())); });
    Tables.back()->Open();
  }
  // One holds the database past its close: it is dropped all the same.
  Tables[1]->SetDatabaseFlag(dbfProvider, true);
  ASSERT_EQ(Sales->GetClientCount(), 3);
  Sales->Close();
  EXPECT_EQ(Closed, (std::vector<std::string>{"third", "second", "first"}));
  EXPECT_EQ(Sales->GetClientCount(), 0);
  EXPECT_FALSE(Sales->GetConnected());
  for (TDBTablePtr& Table : Tables) EXPECT_FALSE(Table->GetActive());
  EXPECT_EQ(Tables[0]->GetDatabase(), nullptr);
  EXPECT_EQ(Tables[1]->GetDatabase(), Sales);
  // Freeing the database it still names leaves it without one.
  Sales->Free();
  EXPECT_EQ(Tables[1]->GetDatabase(), nullptr);
  EXPECT_TRUE(Tables[1]->GetDatabaseFlags().Empty());
  // Open again: a temporary database serves it now.
  Tables[1]->SetDatabaseName(u"Sales");
  Tables[1]->Open();
  EXPECT_EQ(Ids(*Tables[1]), (std::vector<int32_t>{1, 2, 3}));
}

// A temporary database that its last dataset lets go of while it closes is
// neither freed nor closed again from under that close.
TEST_P(DBDataSetTest, TemporaryDatabaseClosingUnderItsDataSetsSurvivesTheirRelease) {
  SetUpSales();
  Session->SetKeepConnections(false);
  TDBTablePtr First = NewDBTable(u"S", u"Sales", u"t");
  TDBTablePtr Second = NewDBTable(u"S", u"Sales", u"t");
  First->Open();
  Second->Open();
  TORVDatabase* Temporary = Session->FindDatabase(u"Sales");
  ASSERT_NE(Temporary, nullptr);
  EXPECT_EQ(Temporary->GetRefCount(), 2);
  Temporary->Close();
  EXPECT_FALSE(First->GetActive());
  EXPECT_FALSE(Second->GetActive());
  EXPECT_FALSE(Temporary->GetConnected());
  EXPECT_EQ(Temporary->GetRefCount(), 0);

  // The session's disconnect frees its temporary databases, open datasets
  // and all.
  First->Open();
  EXPECT_EQ(First->GetDatabase(), Session->FindDatabase(u"Sales"));
  Session->Close();
  EXPECT_FALSE(First->GetActive());
  EXPECT_EQ(First->GetDatabase(), nullptr);
  EXPECT_EQ(Session->FindDatabase(u"Sales"), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sessions, DBDataSetTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& Info) { return Info.param ? "Remote" : "Local"; });

// Local-only behaviour of the names and the cursor hand-over.
class DBDataSetLocal : public test::SessionComponentTest {};

TEST_F(DBDataSetLocal, AutoSessionNameReachesTheDataSetsOfItsOwner) {
  TComponent Owner(nullptr);
  auto* Before = new TTestDBTable(&Owner, u"t");
  auto* Session = new TORVSession(&Owner);
  Session->SetName(u"Session1");
  Session->SetAutoSessionName(true);
  EXPECT_EQ(Before->GetSessionName(), u"Session1_1");
  auto* After = new TTestDBTable(&Owner, u"t");
  EXPECT_EQ(After->GetSessionName(), u"Session1_1");
  auto* Database = new TORVDatabase(&Owner);
  EXPECT_EQ(Database->GetSessionName(), u"Session1_1");
  EXPECT_EQ(Database->GetSession(), Session);
  // A dataset of another owner keeps its name.
  TDBTablePtr Elsewhere = NewDBTable(u"", u"db", u"t");
  EXPECT_EQ(Elsewhere->GetSessionName(), u"");

  // DBSession without a database: the named session, else "Default".
  EXPECT_EQ(After->GetDBSession(), Session);
  EXPECT_EQ(Elsewhere->GetDBSession(), DefaultORVSession());
  const int UnpreparesBefore = Elsewhere->Unprepares;
  Elsewhere->SetSessionName(u"Nope");
  EXPECT_EQ(Elsewhere->GetDBSession(), DefaultORVSession());
  EXPECT_EQ(Elsewhere->Unprepares, UnpreparesBefore + 1);
}

TEST_F(DBDataSetLocal, AutoOpenCursorAdoptsTheCursorOrReleasesTheDatabase) {
  TORVSession* Session = NewSession(u"S");
  const std::string Path = NewFolder("sales");
  OnConfiguration(*Session, "CREATE DATABASE \"Sales\" PATH '" + Path + "'");
  TORVDatabase* Sales = Session->OpenDatabase(u"Sales");
  StatementText(*Sales->GetHandle(), "CREATE TABLE t (id INTEGER PRIMARY KEY)");
  StatementText(*Sales->GetHandle(), "INSERT INTO t VALUES (5), (6)");

  TDBTablePtr Table = NewDBTable(u"S", u"Sales", u"t");
  Table->SetDatabaseFlag(dbfOpened, true);
  TORVCursor* Cursor = Table->GetDBHandle()->OpenTable(u"", u"t", false, false);
  Table->AutoOpenCursor(Cursor);
  EXPECT_TRUE(Table->GetActive());
  EXPECT_EQ(Table->GetHandle(), Cursor);
  Table->Last();
  EXPECT_EQ(Table->FieldByName(u"id")->GetAsInteger(), 6);
  Table->Close();
  EXPECT_TRUE(Table->GetDatabaseFlags().Empty());

  // No cursor: the flag set for it goes, and the database with it.
  Table->SetDatabaseFlag(dbfOpened, true);
  EXPECT_EQ(Sales->GetRefCount(), 2);
  Table->AutoOpenCursor(nullptr);
  EXPECT_FALSE(Table->GetActive());
  EXPECT_TRUE(Table->GetDatabaseFlags().Empty());
  EXPECT_EQ(Sales->GetRefCount(), 1);

  // A cursor the open never takes is freed (the sanitizer sees a leak).
  Table->SetBeforeOpen([](TDataSet*) { throw EDatabaseError(u"refused"); });
  TORVCursor* Refused = Sales->GetHandle()->OpenTable(u"", u"t", false, false);
  EXPECT_EQ(ErrorOf([&] { Table->AutoOpenCursor(Refused); }), "refused");
  EXPECT_FALSE(Table->GetActive());
  Session->CloseDatabase(Sales);
}

}  // namespace
}  // namespace orv
