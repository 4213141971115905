// Machine crashes under commits: the database's files live on disk through
// a model of the page cache (tests/support/orvpagecache.h), which a crash
// leaves with the synced bytes and a seeded choice of the unsynced ones.
// After each crash and reopen, every flushed commit is there whole, and so
// is every unflushed one before it; no table asks for repair, VERIFY finds
// each clean. Set ORV_TEST_SEED to explore other seeds; a failure prints
// the seed.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/orverror.h"
#include "base/orvutf8.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorrow.h"
#include "core/orvlocktype.h"
#include "core/orvparam.h"
#include "core/orvstmtmgr.h"
#include "core/orvvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvjournal.h"
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvpagecache.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

class TCacheEngine : public TORVEngineManager {
 public:
  explicit TCacheEngine(test::TPageCache& Cache) : FCache(Cache) {}
  std::unique_ptr<TORVOSFileManager> CreateOSFileManager() override {
    return std::make_unique<test::TPageCacheFileManager>(FCache);
  }

 private:
  test::TPageCache& FCache;
};

// A body as the tests compare it: its length and a hash of its text.
std::string Summary(const std::string& Body) {
  return std::to_string(Body.size()) + ":" + std::to_string(std::hash<std::string>{}(Body));
}

// A row's columns v and body (its Summary).
using TCacheRows = std::map<int32_t, std::pair<std::string, std::string>>;
using TCacheState = std::map<std::string, TCacheRows>;

// A session of an engine of its own over Cache, on the database d.
class TCacheConnection {
 public:
  TCacheConnection(const TORVString& Folder, test::TPageCache& Cache)
      : FOwnEngine(CreateEngineManager<TCacheEngine>(Cache)), FEngine(FOwnEngine.get()) {
    FEngine->GetSettings().SetConfigPath(Folder);
    FEngine->Open();
    OpenSession();
  }
  // Another session of SameEngine's engine (this process's other session),
  // to be gone before SameEngine.
  explicit TCacheConnection(TCacheConnection& SameEngine) : FEngine(SameEngine.FEngine) { OpenSession(); }
  ~TCacheConnection() {
    try {
      FreeSessionManager(FSession);
    } catch (...) {
      // What a crashed machine's disk holds is judged, not this close.
    }
  }
  TCacheConnection(const TCacheConnection&) = delete;
  TCacheConnection& operator=(const TCacheConnection&) = delete;

  void CreateDatabase() { test::CreateDatabase(*FSession, u"d", u"d"); }
  TORVLocalDatabaseManager& Database() {
    if (FDatabase == nullptr)
      FDatabase = static_cast<TORVLocalDatabaseManager*>(FSession->OpenDatabase(u"d", ltShared));
    return *FDatabase;
  }
  void Run(const std::string& Sql, const std::vector<std::string>& Params = {}) {
    TORVStatementManager* Statement = Database().PrepareStatement(Utf8ToString(Sql));
    const TORVScopeExit Free([&] { Database().FreeStatementManager(Statement); });
    for (size_t Index = 0; Index < Params.size(); ++Index)
      Statement->GetParamValues()->GetItems(static_cast<int32_t>(Index))->SetAsString(Utf8ToString(Params[Index]));
    std::unique_ptr<TORVCursor> Result(Statement->Execute());
  }
  // Sql (with Params) as a transaction of its own, its commit flushed.
  void Flushed(const std::string& Sql, const std::vector<std::string>& Params = {}) {
    Database().StartTransaction({}, -1);
    Run(Sql, Params);
    Database().Commit(true, false);
  }
  // Raises when the table refuses to be read.
  TCacheRows Rows(const std::string& Table) {
    TORVStatementManager* Statement =
        Database().PrepareStatement(Utf8ToString("SELECT id, v, body FROM " + Table));
    const TORVScopeExit Free([&] { Database().FreeStatementManager(Statement); });
    std::unique_ptr<TORVCursor> Cursor(Statement->Execute());
    std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
    TCacheRows Result;
    auto Text = [&](const char16_t* Name) {
      TORVValue* Value = Row->GetValues()->GetItems(Cursor->GetColumns()->FindByName(Name, true)->GetPosition());
      return Value->GetNull() ? std::string("NULL") : StringToUtf8(Value->GetAsString());
    };
    for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
      Cursor->GetCurrentRow(*Row, false);
      Result[std::stoi(Text(u"id"))] = {Text(u"v"), Summary(Text(u"body"))};
    }
    return Result;
  }
  bool Verify(const std::string& Table) { return Database().VerifyTable(Utf8ToString(Table), false); }

 private:
  void OpenSession() {
    FSession = CreateSessionManager<TORVLocalSessionManager>(FEngine, false, true);
    FSession->Open(u"Tests", u"MachineCrash", u"");
    FSession->Login(test::AdminName, test::AdminPassword);
  }

  std::unique_ptr<TCacheEngine> FOwnEngine;
  TCacheEngine* FEngine;
  TORVLocalSessionManager* FSession = nullptr;
  TORVLocalDatabaseManager* FDatabase = nullptr;
};

const char* const CacheTables[] = {"a", "b", "c"};

// A body that tells its row and its writer apart at every position.
std::string CacheBody(int32_t Id, int32_t Writer, size_t Length) {
  std::string Text;
  const std::string Mark = "<" + std::to_string(Id) + ":" + std::to_string(Writer) + ">";
  while (Text.size() < Length) Text += Mark;
  Text.resize(Length);
  return Text;
}

class MachineCrash : public test::TempFolderTest {
 protected:
  // d with the tables a, b and c, four rows each, made through a cache of
  // its own: the test's cache takes what they leave on disk as synced.
  TCacheState MakeTables() {
    test::TPageCache Setup;
    TCacheConnection Maker(FolderName(), Setup);
    Maker.CreateDatabase();
    TCacheState State;
    for (const char* Table : CacheTables) {
      Maker.Run(std::string("CREATE TABLE ") + Table + " (id INTEGER NOT NULL PRIMARY KEY, v VARCHAR(40), body CLOB)");
      for (int32_t Id = 1; Id <= 4; ++Id) {
        const std::string V = "v" + std::to_string(Id);
        const std::string Body = CacheBody(Id, 0, static_cast<size_t>(Id) * 700);
        Maker.Run(std::string("INSERT INTO ") + Table + " (id, v, body) VALUES (" + std::to_string(Id) + ", ?, ?)",
                  {V, Body});
        State[Table][Id] = {V, Summary(Body)};
      }
    }
    return State;
  }

  // The tables after the crash and a reopen: as State, readable without
  // repair, VERIFY clean.
  void Judge(const TCacheState& State, const std::string& Where) {
    SCOPED_TRACE(Where);
    TCacheConnection Judge(FolderName(), FCache);
    for (const char* Table : CacheTables) {
      TCacheRows Rows;
      try {
        Rows = Judge.Rows(Table);
      } catch (const EORVException& Error) {
        ADD_FAILURE() << Table << " asks for repair: " << Error.what();
        continue;
      }
      EXPECT_EQ(Rows, State.at(Table)) << Table << " lost or tore a commit";
      EXPECT_FALSE(Judge.Verify(Table)) << Table << " does not verify clean";
    }
  }

  bool JournalHoldsChain() {
    const std::string Bytes = test::ReadBytes(Folder() / "d" / "orv.journal");
    return TORVCommitJournal::ChainLength(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()) > 0;
  }

  test::TPageCache FCache;
};

// Rounds of random commits over one to three tables, flushed or not, some
// with bodies large enough to restart the journal's chain at its bound;
// the last commit of a round is flushed, then the machine crashes.
TEST_F(MachineCrash, RandomCommitsLoseNothingFlushedAcrossCrashes) {
  const uint32_t Seed = test::TestSeed(20261218);
  std::cout << "seed " << Seed << "\n";
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TCacheState State = MakeTables();
  int32_t NextId = 100;
  int32_t Writer = 1;
  for (int32_t Round = 0; Round < 6; ++Round) {
    {
      TCacheConnection Connection(FolderName(), FCache);
      const int32_t Commits = 3 + static_cast<int32_t>(Random() % 6);
      for (int32_t Commit = 0; Commit < Commits; ++Commit) {
        const bool Flush = Commit == Commits - 1 || Random() % 2 == 0;
        TCacheState After = State;
        Connection.Database().StartTransaction({}, -1);
        const int32_t Statements = 1 + static_cast<int32_t>(Random() % 3);
        for (int32_t Step = 0; Step < Statements; ++Step) {
          const std::string Table = CacheTables[Random() % 3];
          TCacheRows& Rows = After[Table];
          auto Existing = Rows.begin();
          std::advance(Existing, static_cast<std::ptrdiff_t>(Random() % Rows.size()));
          const std::string Id = std::to_string(Existing->first);
          // One body in eight is large: a few of them pass the bound.
          const size_t Length = Random() % 8 == 0 ? 400000 + Random() % 200000 : Random() % 9000;
          ++Writer;
          switch (Random() % 4) {
            case 0: {
              const std::string V = "w" + std::to_string(Writer);
              Connection.Run("UPDATE " + Table + " SET v = ? WHERE id = " + Id, {V});
              Existing->second.first = V;
              break;
            }
            case 1: {
              const std::string Body = CacheBody(Existing->first, Writer, Length);
              Connection.Run("UPDATE " + Table + " SET body = ? WHERE id = " + Id, {Body});
              Existing->second.second = Summary(Body);
              break;
            }
            case 2: {
              const int32_t New = NextId++;
              const std::string Body = CacheBody(New, Writer, Length);
              Connection.Run("INSERT INTO " + Table + " (id, v, body) VALUES (" + std::to_string(New) + ", 'n', ?)",
                             {Body});
              Rows[New] = {"n", Summary(Body)};
              break;
            }
            default:
              if (Rows.size() > 2) {
                Connection.Run("DELETE FROM " + Table + " WHERE id = " + Id);
                Rows.erase(Existing);
              }
          }
        }
        Connection.Database().Commit(Flush, false);
        State = After;
      }
      FCache.Freeze();
    }
    const auto [Kept, Dropped] = FCache.Crash(Random);
    Judge(State, "round " + std::to_string(Round) + ", unsynced operations kept " + std::to_string(Kept) +
                     ", dropped " + std::to_string(Dropped));
    if (HasFailure()) return;
  }
}

// Commits of large bodies restart the journal's chain as it passes its
// bound: the file stays near it, the chain holds a few records, and a
// crash after them loses nothing.
TEST_F(MachineCrash, TheJournalRestartsAtItsBound) {
  TCacheState State = MakeTables();
  const std::filesystem::path Journal = Folder() / "d" / "orv.journal";
  std::vector<int32_t> Lengths;
  {
    TCacheConnection Writer(FolderName(), FCache);
    for (int32_t Round = 0; Round < 24; ++Round) {
      const std::string Body = CacheBody(1, Round, 500000);
      Writer.Flushed("UPDATE a SET body = ? WHERE id = 1", {Body});
      State["a"][1].second = Summary(Body);
      const std::string Bytes = test::ReadBytes(Journal);
      Lengths.push_back(TORVCommitJournal::ChainLength(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size()));
      // The bound, and one record that passes it.
      EXPECT_LE(Bytes.size(), (size_t{4} << 20) + 600000) << "round " << Round;
    }
    FCache.Freeze();
  }
  EXPECT_LT(*std::max_element(Lengths.begin(), Lengths.end()), 10);
  EXPECT_NE(std::adjacent_find(Lengths.begin(), Lengths.end(), std::greater<>()), Lengths.end())
      << "the chain never restarted";
  std::mt19937 Random(7);
  FCache.Crash(Random);
  Judge(State, "after the crash");
}

// The commit that takes the chain past its bound restarts it as it ends,
// flushed or not, instead of leaving the files' syncs to the next commit,
// however small: the chain is empty after it, the next commit's record is
// the chain's first, and a crash after both loses neither.
TEST_F(MachineCrash, TheCommitThatPassesTheBoundRestartsTheChain) {
  TCacheState State = MakeTables();
  const std::filesystem::path Journal = Folder() / "d" / "orv.journal";
  auto ChainLength = [&Journal] {
    const std::string Bytes = test::ReadBytes(Journal);
    return TORVCommitJournal::ChainLength(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
  };
  {
    TCacheConnection Writer(FolderName(), FCache);
    for (const bool Flush : {false, true}) {
      SCOPED_TRACE(Flush ? "flushed" : "unflushed");
      const std::string Large = CacheBody(2, Flush ? 2 : 1, size_t{5} << 20);
      const std::string Update = "UPDATE b SET body = ? WHERE id = 2";
      if (Flush)
        Writer.Flushed(Update, {Large});
      else
        Writer.Run(Update, {Large});
      State["b"][2].second = Summary(Large);
      EXPECT_EQ(ChainLength(), 0);
      Writer.Run("UPDATE c SET v = ? WHERE id = 3", {Flush ? "second" : "first"});
      State["c"][3].first = Flush ? "second" : "first";
      EXPECT_EQ(ChainLength(), 1);
    }
    FCache.Freeze();
  }
  std::mt19937 Random(11);
  FCache.Crash(Random);
  Judge(State, "after the crash");
}

// Sessions of one process hand the journal's chain on to each other
// without reading one another's records. The commit of one of them that
// takes the chain past its bound restarts it: every file a record of the
// chain named is synced, those the other session's commits wrote as well
// as its own, so a crash right after loses none of them.
TEST_F(MachineCrash, ARestartSyncsTheFilesOfAnotherSessionsRecords) {
  TCacheState State = MakeTables();
  const std::filesystem::path Journal = Folder() / "d" / "orv.journal";
  // The rows, index and large-object files of b and c.
  const auto OtherFiles = [](const TORVString& Name) {
    for (const char16_t* Table : {u"b", u"c"})
      for (const char16_t* Extension : {u".ORVTbl", u".ORVIdx", u".ORVBlb"})
        if (Name.ends_with(TORVString(u"/") + Table + Extension)) return true;
    return false;
  };
  {
    TCacheConnection First(FolderName(), FCache);
    TCacheConnection Second(First);
    const auto ChainLength = [&Journal] {
      const std::string Bytes = test::ReadBytes(Journal);
      return TORVCommitJournal::ChainLength(reinterpret_cast<const uint8_t*>(Bytes.data()), Bytes.size());
    };
    int32_t Writer = 10;
    // The chain starts here, in this process: what the making of the
    // tables left in it goes.
    const std::string Restart = CacheBody(2, ++Writer, 4500000);
    First.Run("UPDATE a SET body = ? WHERE id = 2", {Restart});
    State["a"][2].second = Summary(Restart);
    ASSERT_EQ(ChainLength(), 0);
    for (int32_t Id : {1, 2}) {
      const std::string C = CacheBody(Id, ++Writer, 400000);
      First.Run("UPDATE c SET body = ? WHERE id = " + std::to_string(Id), {C});
      State["c"][Id].second = Summary(C);
      const std::string B = CacheBody(Id, ++Writer, 400000);
      Second.Run("UPDATE b SET body = ? WHERE id = " + std::to_string(Id), {B});
      State["b"][Id].second = Summary(B);
    }
    ASSERT_GT(FCache.Unsynced(OtherFiles), 0);
    const std::string Large = CacheBody(1, ++Writer, 3000000);
    First.Run("UPDATE a SET body = ? WHERE id = 1", {Large});
    State["a"][1].second = Summary(Large);
    EXPECT_EQ(ChainLength(), 0) << "the commit past the bound did not restart the chain";
    EXPECT_EQ(FCache.Unsynced(OtherFiles), 0) << "a file of the chain was not synced at its restart";
    FCache.Freeze();
  }
  std::mt19937 Random(5);
  FCache.Crash(Random);
  Judge(State, "after the crash");
}

// A commit's record stays in the chain; then a write that bypasses the
// journal rewrites the same table's files in place (a cursor that holds
// the table exclusively, writing as it closes). The system writes every
// page back and the machine crashes: the record must not be put down over
// the later write, which the chain's restart before it makes sure.
TEST_F(MachineCrash, AWriteAroundTheJournalIsNotUndoneByTheChainAfterACrash) {
  TCacheState State = MakeTables();
  {
    TCacheConnection Writer(FolderName(), FCache);
    Writer.Flushed("UPDATE a SET v = 'committed' WHERE id = 1");
    ASSERT_TRUE(JournalHoldsChain());
    {
      std::unique_ptr<TORVCursor> Cursor(Writer.Database().OpenTable(u"", u"a", false, true));
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      TORVCursorColumns& Columns = *Cursor->GetCursorColumns();
      int32_t V = -1;
      for (int32_t Column = 0; Column < Columns.GetCount(); ++Column)
        if (TORVColumn& Source = *Columns.GetCursorColumn(Column)->GetSourceColumn(); Source.GetName() == u"v")
          V = Source.GetPosition();
      Cursor->First();
      Cursor->GetCurrentRow(*Row, true);
      Row->GetValues()->GetItems(V)->SetAsString(u"around");
      ASSERT_TRUE(Cursor->Update(*Row));
    }
    State["a"][1].first = "around";
    EXPECT_FALSE(JournalHoldsChain()) << "the write around the journal left the chain";
    FCache.WriteBackAll();
    FCache.Freeze();
  }
  std::mt19937 Random(11);
  FCache.Crash(Random);
  Judge(State, "after the crash");
}

// Where the system gives no boot id, a crash cannot be told from a
// killed process: a flushed commit's files are synced as it ends, since
// no replay of the chain would bring back what their pages lost.
TEST_F(MachineCrash, AFlushedCommitSurvivesACrashOfAMachineThatTellsNoBootApart) {
  FCache.HideBoots();
  TCacheState State = MakeTables();
  const uint32_t Seed = test::TestSeed(20261219);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  for (int32_t Round = 0; Round < 4; ++Round) {
    {
      TCacheConnection Connection(FolderName(), FCache);
      const std::string V = "r" + std::to_string(Round);
      const std::string Body = CacheBody(2, Round + 1, 3000);
      Connection.Database().StartTransaction({}, -1);
      Connection.Run("UPDATE a SET v = ? WHERE id = 1", {V});
      Connection.Run("UPDATE b SET body = ? WHERE id = 2", {Body});
      Connection.Database().Commit(true, false);
      State["a"][1].first = V;
      State["b"][2].second = Summary(Body);
      FCache.Freeze();
    }
    FCache.Crash(Random);
    Judge(State, "round " + std::to_string(Round));
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace orv
