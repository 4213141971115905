// The configuration tables of run-time figures read through SQL on a
// session's "Configuration" database: who sees rows, which sessions they
// come from, and that every other session is unlocked again afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/orvutf8.h"
#include "catalog/orvbasetable.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "catalog/orvindexes.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstmtmgr.h"
#include "eval/orvtablemgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvenginemgr.h"
#include "storage/orvenginesettings.h"
#include "tests/catalog/orvcatalogroot.h"
#include "tests/local/orvconfigrows.h"
#include "tests/local/orvlocaldbtest.h"
#include "tests/support/orverrortext.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

using test::ConfigRows;
using test::TRowLines;

// Most tests here share one shape: an owner session keeps a table open, and another session
// queries a configuration table through ConfigRows. The rows come back as strings joined with a
// bar and are compared with expected ones.
class LocalStatisticsRows : public test::LocalDatabaseTest {
 protected:
  // A logged-in session with database d (in folder Folder) open shared and
  // its table Table (rows 1 .. 3) open through its table manager.
  TORVLocalSessionManager* WithOpenTable(const TORVString& Name, const TORVString& Folder, const TORVString& Table) {
    TORVLocalSessionManager* Session = LoggedIn(Name);
    TORVLocalDatabaseManager* Database = Manager(*Session, u"d", Folder);
    Database->Open(ltShared);
    TORVBaseTable* Added = test::NewTable(*Database->GetCatalog(), Table);
    Added->SetInternalName(Table);
    Added->SetLockSlot(1);
    AddTestColumn(Added->GetColumns(), u"id", dtInteger);
    // The primary key gives the table index pages beside its rows, so one open table shows as two
    // statistics rows, "Row" and "Index Page".
    test::AddTestIndex(Added, Table + u"Key", itPrimaryKey, {u"id"});
    // Both pointers last until the function returns, and Row, declared later, is destroyed before
    // the cursor that created it.
    std::unique_ptr<TORVCursor> Writer(Database->OpenQueryTable(u"", Table, false));
    std::unique_ptr<TORVCursorRow> Row = Writer->CreateRow(true);
    for (int32_t Id = 1; Id <= 3; ++Id) {
      // One row buffer serves all three inserts, so it is initialized again before each id is set.
      Writer->InitializeRow(*Row);
      Row->GetValues()->GetItems(1)->SetAsInteger(Id);
      EXPECT_TRUE(Writer->Insert(*Row));
    }
    // Nothing here closes this open, so the table stays open after the writing cursor is gone. The
    // statistics tests depend on that.
    Database->OpenTableManager(u"", Table, false);
    return Session;
  }

  // A session logged in as bob, a user without administrator rights.
  TORVLocalSessionManager* Bob() {
    TORVLocalSessionManager* Session = NewSession();
    Session->Open(u"Tests", u"Bob", u"");
    // The user has to exist before the login that names it, so it is added between Open and Login.
    test::AddUser(*Session, u"bob");
    Session->Login(u"bob", u"secret");
    return Session;
  }

  // Every session of the engine can be locked now: no scan left one held.
  void ExpectEverySessionUnlocked() {
    TORVEngineManager& Owner = *Engine;
    for (TORVLocalSessionManager* Session : Sessions) {
      // Slots of Sessions may be null, and those are skipped.
      if (Session == nullptr) continue;
      // A timeout of 0 makes a held lock fail at once instead of stalling the test. A failed
      // ASSERT leaves only this helper, so the calling test goes on.
      ASSERT_TRUE(Owner.TryLockSessionManager(Session, 0)) << StringToUtf8(Session->GetName());
      // The probe gives its own lock back, so the check can be repeated after each query.
      Owner.UnlockSessionManager(Session);
    }
  }
};

// Builds the first two columns of an expected row: handle 5 and name First give "5|First|", to
// which a test appends "d|t|Row".
std::string SessionPrefix(TORVLocalSessionManager& Session) {
  return std::to_string(Session.GetHandle()) + "|" + StringToUtf8(Session.GetName()) + "|";
}

TEST_F(LocalStatisticsRows, SessionStatisticsListEveryLocalSessionsOpenTablesForAnAdministrator) {
  TORVLocalSessionManager* First = WithOpenTable(u"First", u"d1", u"t");
  TORVLocalSessionManager* Second = WithOpenTable(u"Second", u"d2", u"u");
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  TORVLocalSessionManager* Outsider = Bob();
  const std::string Columns = "SELECT SessionID, SessionName, DatabaseName, TableName, BufferMgr FROM SessionStatistics";
  // Two sessions with one open table each give four rows. Reader and Outsider have no table open
  // and add none. The comparison is exact, so it also fixes the order: by session, then rows
  // before index pages.
  const TRowLines Everyone = {SessionPrefix(*First) + "d|t|Row", SessionPrefix(*First) + "d|t|Index Page",
                              SessionPrefix(*Second) + "d|u|Row", SessionPrefix(*Second) + "d|u|Index Page"};
  struct TCase {
    const char* Name;
    TORVLocalSessionManager* Reader;
    TRowLines Expected;
  };
  const std::vector<TCase> Cases = {
      {"an administrator of another session", Reader, Everyone},
      // The reader's own snapshot is taken without its lock.
      {"an administrator with tables of its own", First, Everyone},
      {"not an administrator", Outsider, {}},
  };
  // The cases run one after another on the same sessions, so locks and snapshots are checked after
  // each one and a leftover is reported under the case that caused it.
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    EXPECT_EQ(ConfigRows(*Case.Reader, Columns), Case.Expected);
    ExpectEverySessionUnlocked();
    // The query must also drop the snapshots it took: a count of 0 shows that none stays behind in
    // the sessions it visited.
    EXPECT_EQ(First->GetNumStatistics(), 0);
    EXPECT_EQ(Second->GetNumStatistics(), 0);
  }
}

TEST_F(LocalStatisticsRows, SessionStatisticsCopyTheSnapshotFigures) {
  TORVLocalSessionManager* Owner = WithOpenTable(u"Owner", u"d1", u"t");
  // The expected figures come from a snapshot taken directly on the owner. GetStatistics has to
  // run before the count and the items are read.
  Owner->GetStatistics();
  // Two entries for the one open table, its rows and its index pages. The loop below relies on
  // this count.
  ASSERT_EQ(Owner->GetNumStatistics(), 2);
  TRowLines Expected;
  for (int32_t Index = 0; Index < 2; ++Index) {
    const TORVStatistics& Entry = Owner->GetStatisticsItem(Index);
    Expected.push_back(std::to_string(Entry.FMaxBufferSize) + "|" + std::to_string(Entry.FCurrentBufferSize) + "|" +
                       std::to_string(Entry.FHits) + "|" + std::to_string(Entry.FMisses) + "|" +
                       std::to_string(Entry.FReads) + "|" + std::to_string(Entry.FBytesRead) + "|" +
                       std::to_string(Entry.FWrites) + "|" + std::to_string(Entry.FBytesWritten));
  }
  // Freed only now, when the figures have been copied into strings, because Entry refers to an
  // item of the snapshot. Nothing uses the owner's table between here and the query, so the second
  // snapshot should hold the same figures.
  Owner->FreeStatistics();
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  EXPECT_EQ(ConfigRows(*Reader,
                       "SELECT MaxBufferSize, CurrentBufferSize, Hits, Misses, Reads, BytesRead, Writes, BytesWritten "
                       "FROM SessionStatistics"),
            Expected);
}

TEST_F(LocalStatisticsRows, TheServerSessionTablesAreEmptyOutsideTheServer) {
  // An open table exists that SessionStatistics would list, so the empty results below don't come
  // from an idle engine.
  WithOpenTable(u"Owner", u"d1", u"t");
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  for (const char* Table : {"ServerSessions", "ServerSessionLocks", "ServerSessionStatistics"}) {
    SCOPED_TRACE(Table);
    EXPECT_EQ(ConfigRows(*Reader, std::string("SELECT * FROM ") + Table), TRowLines{});
  }
  ExpectEverySessionUnlocked();
}

TEST_F(LocalStatisticsRows, LoggedStatementsAreAnAdministratorsOnly) {
  TORVLoggedStatements& Logged = Engine->GetLoggedStatements();
  // The threshold is set before the statements are added, and both times used below, 2500 and
  // 1250, lie above it.
  Engine->GetSettings().SetMinStatementExecutionTime(1000);
  Logged.Add(u"Administrator", u"p", 7, u"s", u"", u"d", u"SELECT 1", 2500, 3);
  Logged.Add(u"Administrator", u"p", 7, u"s", u"a session", u"d", u"SELECT 2", 1250, 0);
  const std::string Sql =
      "SELECT \"User\", Process, SessionID, SessionName, SessionDescription, DatabaseName, \"SQL\", "
      "ExecutionTime, \"RowsAffected\" FROM LoggedStatements";
  // Times are added in milliseconds and shown in seconds: 2500 reads 2.5 and 1250 reads 1.25. The
  // empty description of the first statement shows as the empty field in "s||d".
  EXPECT_EQ(ConfigRows(*LoggedIn(u"Reader"), Sql),
            (TRowLines{"Administrator|p|7|s||d|SELECT 1|2.5|3", "Administrator|p|7|s|a session|d|SELECT 2|1.25|0"}));
  EXPECT_EQ(ConfigRows(*Bob(), Sql), TRowLines{});
}

TEST_F(LocalStatisticsRows, FileIOStatisticsShowTheEnginesFilesToAnAdministratorOnly) {
  WithOpenTable(u"Owner", u"d1", u"t");
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  TORVIOStatisticsArray Files;
  // The list is taken after both sessions are set up, so files opened by that setup are already in
  // it.
  Engine->GetAllBufferedFileIOStatistics(Files);
  TRowLines Expected;
  for (const TORVIOStatistics& File : Files) Expected.push_back(StringToUtf8(File.FileName));
  // Without this guard, two empty lists would compare equal and prove nothing.
  ASSERT_FALSE(Expected.empty());
  TRowLines Shown = ConfigRows(*Reader, "SELECT FileName FROM FileIOStatistics");
  // Both lists are sorted, so only the set of names counts and not the order in which files are
  // reported.
  std::sort(Shown.begin(), Shown.end());
  std::sort(Expected.begin(), Expected.end());
  EXPECT_EQ(Shown, Expected);
  EXPECT_EQ(ConfigRows(*Bob(), "SELECT FileName FROM FileIOStatistics"), TRowLines{});
}

TEST_F(LocalStatisticsRows, SessionStatisticsReadWhileOtherSessionsWorkAndReleaseEveryLock) {
  // Each worker works only while it holds its own session's lock, as a
  // session's requests do, opening and closing a table and locking rows.
  std::vector<TORVLocalSessionManager*> Workers;
  for (int32_t Number = 1; Number <= 4; ++Number)
    Workers.push_back(WithOpenTable(u"Worker" + IntToString(Number), u"w" + IntToString(Number), u"t"));
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader");
  std::atomic<bool> Done{false};
  // One slot per worker, sized before the threads start and never resized. Each thread writes only
  // its own slot and the main thread reads them after the joins, so no mutex is needed.
  std::vector<std::string> Failures(Workers.size());
  std::vector<std::thread> Threads;
  // Index is captured by value because the loop changes it while threads start. The rest is
  // captured by reference and outlives the threads, which are joined below.
  for (size_t Index = 0; Index < Workers.size(); ++Index)
    Threads.emplace_back([&, Index] {
      TORVLocalSessionManager& Session = *Workers[Index];
      auto& Database = *static_cast<TORVLocalDatabaseManager*>(Session.GetDatabaseManager(
          static_cast<TORVDatabaseContainer*>(Session.GetConfig()->GetDatabases().FindByName(u"d", true))));
      TORVBaseObject Owner;
      for (int32_t Round = 0; !Done && Failures[Index].empty(); ++Round) {
        Engine->LockSessionManager(&Session, 30000);
        bool Locked = true;
        // ErrorOf turns an exception into text, so the session lock is still released below and
        // the error doesn't escape the thread, which would end the process.
        std::string Error = test::ErrorOf([&] {
          auto* Manager = static_cast<TORVTableManager*>(Database.OpenTableManager(u"", u"t", false));
          // Rounds 0, 1, 2, 3 lock rows 1, 2, 3, 1, so the row always is one that the setup
          // inserted.
          const int32_t Row = 1 + Round % 3;
          Locked = Manager->LockRow(&Owner, Row, false);
          if (Locked) Manager->UnlockRow(Row);
          Manager->Close(false, true, true);
        });
        if (Error != "no error") Failures[Index] = Error;
        // Locked starts as true, so an error raised before LockRow answers is not reported as a
        // refused lock.
        if (!Locked) Failures[Index] = "row lock refused";
        Engine->UnlockSessionManager(&Session);
      }
    });
  // Failures are kept as text until the threads are joined. Leaving the test earlier would destroy
  // joinable threads and end the process.
  std::string ReadFailure;
  for (int32_t Read = 0; Read < 200 && ReadFailure.empty(); ++Read) {
    size_t Rows = 0;
    const std::string Error = test::ErrorOf(
        [&] { Rows = ConfigRows(*Reader, "SELECT SessionName, TableName FROM SessionStatistics").size(); });
    if (Error != "no error") ReadFailure = Error;
    // Every worker keeps its first open of t, so each shows at least its
    // two files.
    else if (Rows < 2 * Workers.size())
      ReadFailure = "only " + std::to_string(Rows) + " rows";
  }
  // Has to come before the joins: workers that have not failed loop until they see it.
  Done = true;
  for (std::thread& Thread : Threads) Thread.join();
  EXPECT_EQ(ReadFailure, "");
  for (const std::string& Failure : Failures) EXPECT_EQ(Failure, "");
  ExpectEverySessionUnlocked();
}

// An engine that says it is the server's: its sessions stay out of scans
// and the local session table is not shown.
class TServerEngineStandIn : public test::TFaultEngine {
 public:
  bool IsServerEngineManager() override { return true; }
};

TEST_F(LocalStatisticsRows, SessionStatisticsAreEmptyInsideTheServer) {
  auto Server = CreateEngineManager<TServerEngineStandIn>();
  // The second engine gets a configuration folder of its own, set and created before Open.
  Server->GetSettings().SetConfigPath(PathName("server/"));
  std::filesystem::create_directory(Folder() / "server");
  Server->Open();
  TORVLocalSessionManager* Reader = LoggedIn(u"Reader", Server.get());
  // The session goes before its engine, however the test ends.
  struct TAtExit {
    std::function<void()> Work;
    ~TAtExit() { Work(); }
  } Free{[&] { FreeSession(Reader); }};
  WithOpenTable(u"Owner", u"d1", u"t");
  EXPECT_EQ(ConfigRows(*Reader, "SELECT * FROM SessionStatistics"), TRowLines{});
}

}  // namespace
}  // namespace orv
