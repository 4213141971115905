// Sessions of one process that cache a table's pages, while other
// sessions of the process and a session of another process commit to it:
// what each session reads must always be what was last committed, whether
// its cache dropped only the pages another commit wrote or all of them.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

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
#include "tests/local/orvlocalconfigddltest.h"
#include "tests/local/orvlocalsessiontest.h"
#include "tests/support/orvchildprocess.h"
#include "tests/support/orvfaultfilemgr.h"
#include "tests/support/orvtestfolder.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using TParam = std::variant<int32_t, std::string>;

// t's rows by id: k and v.
using TRows = std::map<int32_t, std::pair<int32_t, std::string>>;

// A session on Engine's database d.
class TSqlSession {
 public:
  TSqlSession(TORVEngineManager* Engine, const char16_t* Name) {
    FSession = CreateSessionManager<TORVLocalSessionManager>(Engine, false, true);
    FSession->Open(u"Tests", Name, u"");
    FSession->Login(test::AdminName, test::AdminPassword);
  }
  ~TSqlSession() {
    try {
      FreeSessionManager(FSession);
    } catch (...) {
      // The test judges what was read, not this close.
    }
  }
  TSqlSession(const TSqlSession&) = delete;
  TSqlSession& operator=(const TSqlSession&) = delete;

  TORVLocalSessionManager& Session() { return *FSession; }
  TORVLocalDatabaseManager& Database() {
    if (FDatabase == nullptr)
      FDatabase = static_cast<TORVLocalDatabaseManager*>(FSession->OpenDatabase(u"d", ltShared));
    return *FDatabase;
  }

  void Run(const std::string& Sql, const std::vector<TParam>& Params = {}) {
    std::unique_ptr<TORVCursor> Result(Execute(Sql, Params));
    Database().FreeStatementManager(FStatement);
  }

  // Rows of a SELECT of id, k, v, in the order it gives them.
  std::vector<std::pair<int32_t, std::pair<int32_t, std::string>>> Select(const std::string& Sql,
                                                                          const std::vector<TParam>& Params = {}) {
    std::vector<std::pair<int32_t, std::pair<int32_t, std::string>>> Rows;
    try {
      std::unique_ptr<TORVCursor> Cursor(Execute(Sql, Params));
      std::unique_ptr<TORVCursorRow> Row = Cursor->CreateRow(true);
      const int32_t Id = Cursor->GetColumns()->FindByName(u"id", true)->GetPosition();
      const int32_t K = Cursor->GetColumns()->FindByName(u"k", true)->GetPosition();
      const int32_t V = Cursor->GetColumns()->FindByName(u"v", true)->GetPosition();
      for (Cursor->First(); !Cursor->GetEOF(); Cursor->Next()) {
        Cursor->GetCurrentRow(*Row, false);
        Rows.push_back({Row->GetValues()->GetItems(Id)->GetAsInteger(),
                        {Row->GetValues()->GetItems(K)->GetAsInteger(),
                         StringToUtf8(Row->GetValues()->GetItems(V)->GetAsString())}});
      }
    } catch (...) {
      Database().FreeStatementManager(FStatement);
      throw;
    }
    Database().FreeStatementManager(FStatement);
    return Rows;
  }

 private:
  TORVCursor* Execute(const std::string& Sql, const std::vector<TParam>& Params) {
    FStatement = Database().PrepareStatement(Utf8ToString(Sql));
    try {
      for (size_t Index = 0; Index < Params.size(); ++Index) {
        TORVValue* Value = FStatement->GetParamValues()->GetItems(static_cast<int32_t>(Index));
        if (const auto* Number = std::get_if<int32_t>(&Params[Index]))
          Value->SetAsInteger(*Number);
        else
          Value->SetAsString(Utf8ToString(std::get<std::string>(Params[Index])));
      }
      return FStatement->Execute();
    } catch (...) {
      Database().FreeStatementManager(FStatement);
      throw;
    }
  }

  TORVLocalSessionManager* FSession = nullptr;
  TORVLocalDatabaseManager* FDatabase = nullptr;
  TORVStatementManager* FStatement = nullptr;
};

// One change of a transaction: a row set whole (made or replaced), its
// key and value changed where it exists, or deleted.
enum TOpKind : uint8_t { okSet, okUpdate, okDelete };
struct TOp {
  TOpKind Kind;
  int32_t Id;
  int32_t K;
  std::string V;
};

constexpr int32_t InitialRows = 400;
// Ids up to this: sets past the initial rows grow the file, deletes free
// slots that later sets take again.
constexpr int32_t MaxId = 700;

std::string Value(std::mt19937& Random, int32_t Id) {
  // Lengths from a few characters to the column's width change rows in
  // place; the id at the start tells a row read from another slot apart.
  std::string Text = std::to_string(Id) + ":";
  const size_t Length = Random() % 110 + 1;
  while (Text.size() < Length) Text += static_cast<char>('a' + Random() % 26);
  return Text;
}

// A transaction drawn from Random alone, so that a child process draws
// the same one as its parent without the model.
std::vector<TOp> DrawTransaction(std::mt19937& Random) {
  std::vector<TOp> Ops;
  const int32_t Count = static_cast<int32_t>(Random() % 6) + 1;
  for (int32_t Index = 0; Index < Count; ++Index) {
    const uint32_t Pick = Random() % 10;
    const TOpKind Kind = Pick < 5 ? okUpdate : Pick < 8 ? okSet : okDelete;
    const int32_t Id = static_cast<int32_t>(Random() % MaxId) + 1;
    // Keys spread over the whole index, so that an update moves an entry
    // to another leaf and splits and merges come about.
    const int32_t K = static_cast<int32_t>(Random() % 100000);
    Ops.push_back({Kind, Id, K, Value(Random, Id)});
  }
  return Ops;
}

void Apply(const std::vector<TOp>& Ops, TRows& Rows) {
  for (const TOp& Op : Ops) {
    if (Op.Kind == okDelete)
      Rows.erase(Op.Id);
    else if (Op.Kind == okSet || Rows.count(Op.Id) != 0)
      Rows[Op.Id] = {Op.K, Op.V};
  }
}

void Commit(TSqlSession& Writer, const std::vector<TOp>& Ops, const std::function<void()>& BeforeCommit = {}) {
  Writer.Database().StartTransaction({}, -1);
  try {
    for (const TOp& Op : Ops) {
      if (Op.Kind != okUpdate) Writer.Run("DELETE FROM t WHERE id = ?", {Op.Id});
      if (Op.Kind == okSet) Writer.Run("INSERT INTO t (id, k, v) VALUES (?, ?, ?)", {Op.Id, Op.K, Op.V});
      if (Op.Kind == okUpdate) Writer.Run("UPDATE t SET k = ?, v = ? WHERE id = ?", {Op.K, Op.V, Op.Id});
    }
  } catch (...) {
    Writer.Database().Rollback();
    throw;
  }
  if (BeforeCommit) BeforeCommit();
  Writer.Database().Commit(false, false);
}

class SharedTableCache : public test::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    Engine = test::NewFaultEngine(FolderName());
    TSqlSession Maker(Engine.get(), u"Maker");
    test::CreateDatabase(Maker.Session(), u"d", u"d");
    Maker.Run("CREATE TABLE t (id INTEGER NOT NULL PRIMARY KEY, k INTEGER, v VARCHAR(120))");
    Maker.Run("CREATE INDEX tk ON t (k)");
    std::mt19937 Random(7);
    std::vector<TOp> Fill;
    for (int32_t Id = 1; Id <= InitialRows; ++Id)
      Fill.push_back({okSet, Id, static_cast<int32_t>(Random() % 100000), Value(Random, Id)});
    for (const TOp& Op : Fill) Maker.Run("INSERT INTO t (id, k, v) VALUES (?, ?, ?)", {Op.Id, Op.K, Op.V});
    Apply(Fill, Model);
    for (const char16_t* Name : {u"S0", u"S1", u"S2"}) Sessions.push_back(std::make_unique<TSqlSession>(Engine.get(), Name));
  }
  void TearDown() override {
    Sessions.clear();
    Engine.reset();
    TempFolderTest::TearDown();
  }

  // Reader's t three ways against the model: the whole table in the rows
  // file's order, a range of keys through the index, and one row by id.
  void ExpectReads(TSqlSession& Reader, std::mt19937& Random, const std::string& Where) {
    SCOPED_TRACE(Where);
    TRows Read;
    for (const auto& [Id, Row] : Reader.Select("SELECT id, k, v FROM t")) Read[Id] = Row;
    EXPECT_EQ(Read, Model) << "the whole table";
    const int32_t Low = static_cast<int32_t>(Random() % 100000);
    const int32_t High = Low + 20000;
    std::vector<std::pair<int32_t, std::pair<int32_t, std::string>>> Expected;
    for (const auto& [Id, Row] : Model)
      if (Row.first >= Low && Row.first <= High) Expected.push_back({Id, Row});
    std::vector<std::pair<int32_t, std::pair<int32_t, std::string>>> Ranged =
        Reader.Select("SELECT id, k, v FROM t WHERE k BETWEEN ? AND ?", {Low, High});
    std::sort(Ranged.begin(), Ranged.end());
    EXPECT_EQ(Ranged, Expected) << "keys " << Low << " to " << High;
    const int32_t Id = static_cast<int32_t>(Random() % MaxId) + 1;
    const auto One = Reader.Select("SELECT id, k, v FROM t WHERE id = ?", {Id});
    const auto Found = Model.find(Id);
    if (Found == Model.end()) {
      EXPECT_TRUE(One.empty()) << "row " << Id;
    } else {
      ASSERT_EQ(One.size(), 1u) << "row " << Id;
      EXPECT_EQ(One[0].second, Found->second) << "row " << Id;
    }
  }

  std::unique_ptr<test::TFaultEngine> Engine;
  std::vector<std::unique_ptr<TSqlSession>> Sessions;
  TRows Model;
};

// Seeded rounds: a session of this process or the child commits a drawn
// transaction, then sessions of this process read and compare. Each
// session's cache holds pages from its last read, so every commit since
// lands on a warm cache: commits of this process alone, the child's among
// them, and several in a row before a session looks again.
TEST_F(SharedTableCache, EverySessionReadsTheLastCommitWhoeverMadeIt) {
  const uint32_t Seed = test::TestSeed(4217);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  test::ChildProcess Child([&](test::ChildProcess& Self) {
    ::alarm(300);
    auto ChildEngine = test::NewFaultEngine(FolderName());
    TSqlSession Writer(ChildEngine.get(), u"Child");
    Writer.Database();
    Self.Tell('r');
    // Each round the parent sends one byte: the child commits the
    // transaction drawn from that round's seed, or ends at 'q'.
    for (char Code = Self.Await(); Code == 'w'; Code = Self.Await()) {
      const char Round = Self.Await();
      std::mt19937 Random(Seed * 1000 + static_cast<uint8_t>(Round));
      try {
        Commit(Writer, DrawTransaction(Random));
        Self.Tell('d');
      } catch (const std::exception& Error) {
        std::fprintf(stderr, "child: %s\n", Error.what());
        Self.Tell('f');
      }
    }
  });
  ASSERT_EQ(Child.Expect(), 'r');
  std::mt19937 Schedule(Seed);
  for (auto& Session : Sessions) ExpectReads(*Session, Schedule, "first reads");
  constexpr int32_t Rounds = 120;
  for (int32_t Round = 0; Round < Rounds && !HasFatalFailure(); ++Round) {
    const std::string Where = "round " + std::to_string(Round);
    const int32_t Writer = static_cast<int32_t>(Schedule() % (Sessions.size() + 1));
    std::mt19937 Random(Seed * 1000 + static_cast<uint8_t>(Round % 256));
    const std::vector<TOp> Ops = DrawTransaction(Random);
    if (Writer == static_cast<int32_t>(Sessions.size())) {
      Child.Go('w');
      Child.Go(static_cast<char>(Round % 256));
      ASSERT_EQ(Child.Expect(), 'd') << Where << ": the child's commit failed";
    } else {
      ASSERT_NO_THROW(Commit(*Sessions[static_cast<size_t>(Writer)], Ops)) << Where;
    }
    Apply(Ops, Model);
    // A session looks at most rounds: sometimes several commits pass
    // before it looks again.
    for (auto& Session : Sessions)
      if (Schedule() % 3 != 0) ExpectReads(*Session, Schedule, Where);
  }
  Child.Go('q');
  EXPECT_EQ(Child.Finish(), 0);
}

// A reader whose cache holds every page of t, and commits of this process
// on both sides of the child's: the child's commit changed pages no commit
// of this process wrote, and the reader must read them anew.
TEST_F(SharedTableCache, AnotherProcessesCommitBetweenTwoOfThisProcessIsReadAnew) {
  test::ChildProcess Child([&](test::ChildProcess& Self) {
    ::alarm(120);
    auto ChildEngine = test::NewFaultEngine(FolderName());
    TSqlSession Writer(ChildEngine.get(), u"Child");
    Writer.Database();
    Self.Tell('r');
    if (Self.Await() != 'w') return;
    Commit(Writer, {{okUpdate, 200, 424242, "200:the child's"}});
    Self.Tell('d');
    Self.Await();
  });
  ASSERT_EQ(Child.Expect(), 'r');
  std::mt19937 Random(11);
  TSqlSession& Reader = *Sessions[2];
  // The reader reads after a commit of this process, so that its cache
  // stands on the end of this process's record of commits.
  Commit(*Sessions[0], {{okUpdate, 10, 1, "10:first"}});
  Apply({{okUpdate, 10, 1, "10:first"}}, Model);
  ExpectReads(Reader, Random, "before");
  Commit(*Sessions[0], {{okUpdate, 20, 2, "20:before the child"}});
  Apply({{okUpdate, 20, 2, "20:before the child"}}, Model);
  Child.Go('w');
  ASSERT_EQ(Child.Expect(), 'd');
  Apply({{okUpdate, 200, 424242, "200:the child's"}}, Model);
  Commit(*Sessions[1], {{okUpdate, 30, 3, "30:after the child"}});
  Apply({{okUpdate, 30, 3, "30:after the child"}}, Model);
  ExpectReads(Reader, Random, "after");
  Child.Go('q');
  EXPECT_EQ(Child.Finish(), 0);
}

// Sessions of this process follow the commit journal from where the last
// of them left it. A child killed right after its journal record went down
// leaves a commit that nothing put in place; the next commit here must put
// it down first, however far the other sessions here had followed.
TEST_F(SharedTableCache, ACommitADeadProcessLeftInTheJournalIsPutDownByTheNextSessionHere) {
  std::mt19937 Random(13);
  Commit(*Sessions[0], {{okUpdate, 40, 4, "40:first here"}});
  Commit(*Sessions[1], {{okUpdate, 41, 5, "41:second here"}});
  Apply({{okUpdate, 40, 4, "40:first here"}, {okUpdate, 41, 5, "41:second here"}}, Model);
  const TOp ChildOp{okUpdate, 300, 77777, "300:the dead child's"};
  test::ChildProcess Child([&](test::ChildProcess&) {
    auto ChildEngine = test::NewFaultEngine(FolderName());
    TSqlSession Writer(ChildEngine.get(), u"Child");
    // The first write after the record: the first one in place.
    Commit(Writer, {ChildOp}, [&] { ChildEngine->Faults().FailNext(test::fkWrite, 2, test::fmCrash, 0); });
  });
  ASSERT_EQ(Child.Finish(), 99) << "the child was not killed inside its commit";
  Apply({ChildOp}, Model);
  Commit(*Sessions[2], {{okUpdate, 42, 6, "42:after the child"}});
  Apply({{okUpdate, 42, 6, "42:after the child"}}, Model);
  for (auto& Session : Sessions) ExpectReads(*Session, Random, "after the child died");
}

}  // namespace
}  // namespace orv
