// The SQLite differentials of the local session run through a remote
// session on their default seeds: statements prepared and executed by the
// server, every cursor read in batches of 7 rows, so that batches end
// inside results and a move past a batch's end asks the server again.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "catalog/orvcursor.h"
#include "core/orvdbmgr.h"
#include "core/orvlocktype.h"
#include "net/orvremotesession.h"
#include "tests/support/orvremotetest.h"
#include "tests/support/orvsqldiff.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {

// The fixture plays both roles at once: RemoteTest supplies the server and its sessions, and
// TSQLDiffTarget is the interface through which TSQLDifferential reaches the database. That is why
// the tests below hand over *this.
class RemoteDifferentialTest : public RemoteTest, public TSQLDiffTarget {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    Session = NewSession();
    // Diff is created by a statement run in the Configuration database. That database is closed
    // again before Diff opens, so the session holds one open database while the tests run.
    TORVDatabaseManager* Configuration = Session->OpenDatabase(u"Configuration", ltShared);
    RunStatement(*Configuration, u"CREATE DATABASE \"Diff\" PATH '" + FolderName() + u"Diff'");
    Session->CloseDatabase(Configuration);
    Open = Session->OpenDatabase(u"Diff", ltShared);
  }
  void TearDown() override {
    // Open is still null when SetUp raised before its last line, and then there is nothing to
    // close. It is cleared before the close, so the member never points at a manager that is being
    // closed.
    if (Open != nullptr) {
      TORVDatabaseManager* Closing = Open;
      Open = nullptr;
      Session->CloseDatabase(Closing);
    }
    RemoteTest::TearDown();
  }

  TORVDatabaseManager& Database() override { return *Open; }
  void DefineTable(const std::string& Name) override {
    for (const std::u16string& Sql : DiffTableSql(Name)) RunStatement(*Open, Sql);
  }
  void InOtherSession(const std::function<void(TORVDatabaseManager&)>& Body) override {
    // Body works in a session of its own with its own manager for the same database, so what it
    // does reaches the tested session only by way of the server. The database is closed before the
    // logout ends that session.
    TORVRemoteSessionManager* Other = NewSession();
    TORVDatabaseManager* OtherDatabase = Other->OpenDatabase(u"Diff", ltShared);
    Body(*OtherDatabase);
    Other->CloseDatabase(OtherDatabase);
    Other->Logout();
  }
  // With 7 rows a batch, a result of 20 rows arrives as 7, 7 and 6.
  void Opened(TORVCursor& Cursor) override { Cursor.SetRowsToRead(7); }

  TORVRemoteSessionManager* Session = nullptr;
  TORVDatabaseManager* Open = nullptr;
};

TEST_F(RemoteDifferentialTest, SingleTableQueriesAnswerAsSQLiteDoes) {
  TSQLDifferential(*this).SingleTableQueries(TestSeed(56122), TSQLDifferential::SeedCount());
}

TEST_F(RemoteDifferentialTest, StaticResultsAnswerAsSQLiteDoes) {
  TSQLDifferential(*this).StaticResults(TestSeed(57123), TSQLDifferential::SeedCount());
}

TEST_F(RemoteDifferentialTest, RelationalQueriesAnswerAsSQLiteDoes) {
  TSQLDifferential(*this).RelationalQueries(TestSeed(57124), TSQLDifferential::SeedCount());
}

TEST_F(RemoteDifferentialTest, JoinAggregateAndDistinctShapesAnswerAsSQLiteDoes) {
  TSQLDifferential(*this).Shapes(TestSeed(73094), TSQLDifferential::SeedCount());
}

TEST_F(RemoteDifferentialTest, GeneratedChangesCountAndLeaveTheTablesAsSQLiteDoes) {
  // Both tables are defined before the single DataChanges call, which receives all four seeds
  // together.
  for (const char* Table : {"t", "w"}) DefineTable(Table);
  std::vector<uint32_t> Seeds;
  for (const uint32_t Default : {57201u, 57202u, 57203u, 57204u}) Seeds.push_back(TestSeed(Default));
  TSQLDifferential(*this).DataChanges(Seeds);
}

}  // namespace orv::test
