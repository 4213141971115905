// Cursors in cached-updates mode: changes held in the session's cache until
// they are applied to the table as one update stream, or cancelled.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"
#include "catalog/orvconfig.h"
#include "catalog/orvcursor.h"
#include "catalog/orvschema.h"
#include "catalog/orvtable.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvstream.h"
#include "exec/orvtablecursor.h"
#include "exec/orvindexcursor.h"
#include "local/orvlocalcacheupd.h"
#include "storage/orvenginemgr.h"
#include "tests/local/orvlocalcacheupdtest.h"
#include "tests/local/orvlocaltest.h"
#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

using test::ErrorOf;
using test::TKeyedRows;

class CachedUpdates : public test::CachedUpdatesTest {
 protected:
  TORVCachedUpdatesManager& Cache() { return *Session->GetCachedUpdatesManager(); }

  int32_t CacheTableCount() {
    TORVLocalDatabaseManager* CacheDatabase = Cache().GetCacheSessionManager()->GetCacheDatabaseManager();
    return CacheDatabase->GetCatalog()->GetDefaultSchema()->GetTemporaryTables().GetCount();
  }

  // The cached changes of Caching as the manager reads them out.
  std::vector<uint8_t> UpdatesOf(TORVIndexedLocalCursor& Caching) {
    TORVMemoryStream Stream(CharacterSetUnicode);
    Cache().GetUpdatesForCursor(Caching, Stream, false);
    return std::vector<uint8_t>(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
  }

  static TORVLocalCursor& Local(TORVCursor& Cursor) { return dynamic_cast<TORVLocalCursor&>(Cursor); }
};

TEST_F(CachedUpdates, ACursorWithoutAUsablePrimaryKeyIsRefusedAndNothingIsCreated) {
  // r's key is the row identifier alone, which a copy cannot keep; h has
  // no key at all.
  for (const TORVString Name : {u"r", u"h"}) {
    SCOPED_TRACE(StringToUtf8(Name));
    Fill(Name, {{1, 10}, {2, 20}});
    std::unique_ptr<TORVCursor> Real = Open(Name);
    EXPECT_EQ(ErrorOf([&] { Real->StartCachedUpdates(); }),
              "1307 Error caching updates for the cursor " + StringToUtf8(Real->GetName()) +
                  " (Cursor does not have access to a primary key for the underlying table, view, or query)");
    EXPECT_EQ(CacheTableCount(), 0);
    EXPECT_EQ(Local(*Real).GetCachedUpdatesCursor(), nullptr);
    EXPECT_EQ(ErrorOf([&] { Cache().StartCachingCursor(*Real); }).substr(0, 5), "1307 ");
    EXPECT_EQ(CacheTableCount(), 0);
  }
}

TEST_F(CachedUpdates, TheUpdateStreamHoldsOnlyTheChangesSinceTheLoadOrTheLastDiscard) {
  const TKeyedRows Original{{1, 10}, {2, 20}, {3, 30}};
  Fill(u"t", Original);
  std::unique_ptr<TORVCursor> Real = Open(u"t");
  TORVIndexedLocalCursor* Caching = Cache().StartCachingCursor(*Real);
  ASSERT_NE(Caching, nullptr);
  EXPECT_TRUE(RowsOf(*Caching).empty());
  Cache().LoadCursor(*Real, *Caching);
  EXPECT_EQ(RowsOf(*Caching), Original);
  EXPECT_TRUE(UpdatesOf(*Caching).empty());

  InsertRow(*Caching, 4, 40);
  const std::vector<uint8_t> Updates = UpdatesOf(*Caching);
  // One entry: its length, then that many bytes.
  ASSERT_GE(Updates.size(), 4u);
  int32_t Length = 0;
  std::memcpy(&Length, Updates.data(), 4);
  EXPECT_EQ(static_cast<size_t>(Length) + 4, Updates.size());
  // Loaded into the table, the entry is exactly that insert.
  TORVMemoryStream Stream(CharacterSetUnicode);
  Stream.Write(Updates.data(), static_cast<int32_t>(Updates.size()));
  Stream.SetPosition(0);
  Local(*Real).LoadCachedUpdates(Stream, static_cast<int32_t>(Updates.size()), {});
  EXPECT_EQ(TableRows(*Database, u"t"), (TKeyedRows{{1, 10}, {2, 20}, {3, 30}, {4, 40}}));

  Cache().DiscardUpdatesForCursor(*Caching);
  EXPECT_TRUE(UpdatesOf(*Caching).empty());
  // A reload leaves no update behind, whatever the cache held before.
  UpdateRow(*Caching, 1, 11);
  ASSERT_FALSE(UpdatesOf(*Caching).empty());
  Cache().LoadCursor(*Real, *Caching);
  EXPECT_EQ(RowsOf(*Caching), TableRows(*Database, u"t"));
  EXPECT_TRUE(UpdatesOf(*Caching).empty());
  Cache().FreeCachingCursor(Caching->GetHandle());
  EXPECT_EQ(CacheTableCount(), 0);
}

TEST_F(CachedUpdates, TheCacheSessionIsPrivateAndClosingTwiceDoesNothing) {
  TORVCachedUpdatesManager& Manager = Cache();
  ASSERT_TRUE(Manager.GetOpened());
  TORVCachedUpdatesSessionManager* CacheSession = Manager.GetCacheSessionManager();
  ASSERT_NE(CacheSession, nullptr);
  EXPECT_TRUE(CacheSession->GetSettings().GetConfigMemory());
  EXPECT_TRUE(CacheSession->GetSettings().GetConfigMemorySessionIsolation());
  EXPECT_EQ(CacheSession->GetSettings().GetLogCategories(), 0);
  EXPECT_EQ(CacheSession->GetProcessName(), Environment().GetComputerName() + u":" +
                                                 IntToString(Environment().GetProcessID()));
  EXPECT_EQ(CacheSession->GetName(), u"CacheManager");
  EXPECT_TRUE(CacheSession->SystemUser(nullptr));
  // The cache session keeps no cache of its own, so a caching cursor
  // caches nothing.
  EXPECT_EQ(CacheSession->GetCachedUpdatesManager(), nullptr);
  // Its cache database lies under a folder holding its handle.
  TORVDatabaseContainer* CacheDatabase = CacheSession->GetConfig()->GetCacheDatabase();
  EXPECT_NE(CacheDatabase->GetPath().find(u"/" + IntToString(CacheSession->GetHandle()) + u"/"),
            TORVString::npos);

  Fill(u"t", {{1, 10}});
  std::unique_ptr<TORVCursor> Real = Open(u"t");
  ASSERT_NE(Real->StartCachedUpdates(), nullptr);
  Manager.Close();
  EXPECT_FALSE(Manager.GetOpened());
  EXPECT_NO_THROW(Manager.Close());
  // The closed cache took the caching cursor with it; the real cursor
  // notices and starts afresh.
  EXPECT_EQ(Local(*Real).GetCachedUpdatesCursor(), nullptr);
  EXPECT_NO_THROW(Local(*Real).ApplyCachedUpdates({}));
  Manager.Open();
  TORVCursor* Caching = Real->StartCachedUpdates();
  ASSERT_NE(Caching, nullptr);
  EXPECT_EQ(RowsOf(*Caching), (TKeyedRows{{1, 10}}));
  EXPECT_EQ(ErrorOf([&] { Caching->StartCachedUpdates(); }),
            "1307 Error caching updates for the cursor " + StringToUtf8(Caching->GetName()) +
                " (The session does not cache updates)");
}

TEST_F(CachedUpdates, ApplyWritesTheCachedInsertUpdateAndDeleteAndCancelWritesNothing) {
  const TKeyedRows Original{{1, 10}, {2, 20}, {3, 30}};
  Fill(u"t", Original);
  std::unique_ptr<TORVCursor> Real = Open(u"t");
  TORVCursor* Caching = Real->StartCachedUpdates();
  ASSERT_NE(Caching, nullptr);
  // The cursor keeps its caching cursor for the next start.
  EXPECT_EQ(Real->StartCachedUpdates(), Caching);

  InsertRow(*Caching, 4, 40);
  UpdateRow(*Caching, 2, 22);
  DeleteRow(*Caching, 3);
  EXPECT_EQ(TableRows(*Database, u"t"), Original);
  Real->ApplyCachedUpdates({});
  const TKeyedRows Applied{{1, 10}, {2, 22}, {4, 40}};
  EXPECT_EQ(TableRows(*Database, u"t"), Applied);
  EXPECT_EQ(RowsOf(*Real), Applied);
  // Applied updates are gone: applying again changes nothing.
  Real->ApplyCachedUpdates({});
  EXPECT_EQ(TableRows(*Database, u"t"), Applied);

  // Changes after the apply are cached afresh; a cancel drops them.
  UpdateRow(*Caching, 1, 11);
  DeleteRow(*Caching, 4);
  InsertRow(*Caching, 5, 50);
  Real->CancelCachedUpdates();
  EXPECT_EQ(TableRows(*Database, u"t"), Applied);
  Real->ApplyCachedUpdates({});
  EXPECT_EQ(TableRows(*Database, u"t"), Applied);
  // A restart reloads the table's rows into the cache.
  ASSERT_EQ(Real->StartCachedUpdates(), Caching);
  EXPECT_EQ(RowsOf(*Caching), Applied);
}

TEST_F(CachedUpdates, AFailureInTheMiddleOfTheStreamLeavesTheTableAsItWasAndKeepsTheCache) {
  Fill(u"t", {{1, 10}, {2, 20}});
  std::unique_ptr<TORVCursor> Real = Open(u"t");
  TORVCursor* Caching = Real->StartCachedUpdates();
  UpdateRow(*Caching, 1, 11);
  InsertRow(*Caching, 7, 70);
  UpdateRow(*Caching, 2, 22);
  // Another session takes the key the cached insert needs.
  TORVLocalDatabaseManager* Other = OtherDatabase(u"Other");
  {
    std::unique_ptr<TORVCursor> Writer(Other->OpenQueryTable(u"", u"t", false));
    InsertRow(*Writer, 7, 77);
  }
  const TKeyedRows Before{{1, 10}, {2, 20}, {7, 77}};
  EXPECT_NE(ErrorOf([&] { Real->ApplyCachedUpdates({}); }), "no error");
  EXPECT_EQ(TableRows(*Database, u"t"), Before);
  EXPECT_FALSE(UpdatesOf(*Local(*Real).GetCachedUpdatesCursor()).empty());

  // Once the key is free again the same cached changes apply whole.
  {
    std::unique_ptr<TORVCursor> Writer(Other->OpenQueryTable(u"", u"t", false));
    DeleteRow(*Writer, 7);
  }
  Real->ApplyCachedUpdates({});
  EXPECT_EQ(TableRows(*Database, u"t"), (TKeyedRows{{1, 11}, {2, 22}, {7, 70}}));
}

TEST_F(CachedUpdates, ARowAnotherSessionChangedOrDeletedSinceTheLoadRefusesTheApply) {
  struct TCase {
    const char* Name;
    bool DeleteIt;
    int32_t Code;
  };
  for (const TCase& Case : {TCase{"changed", false, ORV_ROW_MODIFIED_ERROR.Code},
                            TCase{"deleted", true, ORV_ROW_DELETED_ERROR.Code}}) {
    SCOPED_TRACE(Case.Name);
    const TKeyedRows Original{{1, 10}, {2, 20}, {3, 30}};
    {
      std::unique_ptr<TORVCursor> Cleaner(Database->OpenQueryTable(u"", u"t", false));
      Cleaner->Empty(false);
    }
    Fill(u"t", Original);
    std::unique_ptr<TORVCursor> Real = Open(u"t");
    TORVCursor* Caching = Real->StartCachedUpdates();
    InsertRow(*Caching, 4, 40);
    UpdateRow(*Caching, 2, 22);

    TORVLocalDatabaseManager* Other = OtherDatabase(Utf8ToString(std::string("Other") + Case.Name));
    {
      std::unique_ptr<TORVCursor> Writer(Other->OpenQueryTable(u"", u"t", false));
      if (Case.DeleteIt)
        DeleteRow(*Writer, 2);
      else
        UpdateRow(*Writer, 2, 99);
    }
    const TKeyedRows Theirs = TableRows(*Other, u"t");
    const std::string Error = ErrorOf([&] { Real->ApplyCachedUpdates({}); });
    EXPECT_EQ(Error.substr(0, 5), std::to_string(Case.Code) + " ") << Error;
    EXPECT_EQ(TableRows(*Database, u"t"), Theirs);
    auto* Kept = Local(*Real).GetCachedUpdatesCursor();
    ASSERT_NE(Kept, nullptr);
    EXPECT_FALSE(UpdatesOf(*Kept).empty());

    // A restart loads their row; the cache then applies over it.
    Caching = Real->StartCachedUpdates();
    EXPECT_EQ(RowsOf(*Caching), Theirs);
    InsertRow(*Caching, 5, 50);
    Real->ApplyCachedUpdates({});
    TKeyedRows Expected = Theirs;
    Expected[5] = 50;
    EXPECT_EQ(TableRows(*Database, u"t"), Expected);
  }
}

// The apply options reach the load: a cached insert merges into the row
// another session inserted under its key, and a cached update of a row
// another session deleted is dropped or inserts the row again.
TEST_F(CachedUpdates, TheApplyOptionsDecideAboutDuplicateInsertsAndMissingRows) {
  struct TCase {
    const char* Name;
    TORVApplyUpdatesOptions Options;
    TKeyedRows Expected;
  };
  const std::vector<TCase> Cases{
      {"merge", {aoMergeDuplicateInserts}, {{1, 10}, {2, 20}, {3, 30}, {7, 70}}},
      {"ignore", {aoMergeDuplicateInserts, aoIgnoreMissingUpdates}, {{1, 10}, {3, 30}, {7, 70}}},
      {"insert", {aoMergeDuplicateInserts, aoInsertMissingUpdates}, {{1, 10}, {2, 22}, {3, 30}, {7, 70}}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    {
      std::unique_ptr<TORVCursor> Cleaner(Database->OpenQueryTable(u"", u"t", false));
      Cleaner->Empty(false);
    }
    Fill(u"t", {{1, 10}, {2, 20}, {3, 30}});
    std::unique_ptr<TORVCursor> Real = Open(u"t");
    TORVCursor* Caching = Real->StartCachedUpdates();
    InsertRow(*Caching, 7, 70);
    const bool Missing = Case.Options.Contains(aoIgnoreMissingUpdates) || Case.Options.Contains(aoInsertMissingUpdates);
    if (Missing) UpdateRow(*Caching, 2, 22);
    TORVLocalDatabaseManager* Other = OtherDatabase(Utf8ToString(std::string("Other") + Case.Name));
    {
      std::unique_ptr<TORVCursor> Writer(Other->OpenQueryTable(u"", u"t", false));
      InsertRow(*Writer, 7, 77);
      if (Missing) DeleteRow(*Writer, 2);
    }
    // Without the options the same changes are refused whole.
    const TKeyedRows Theirs = TableRows(*Database, u"t");
    EXPECT_NE(ErrorOf([&] { Real->ApplyCachedUpdates({}); }), "no error");
    EXPECT_EQ(TableRows(*Database, u"t"), Theirs);
    Real->ApplyCachedUpdates(Case.Options);
    EXPECT_EQ(TableRows(*Database, u"t"), Case.Expected);
  }
}

TEST_F(CachedUpdates, AnotherSessionsChangeToARowTheCacheLeftAloneStaysAndTheApplyGoesOn) {
  Fill(u"t", {{1, 10}, {2, 20}, {3, 30}});
  std::unique_ptr<TORVCursor> Real = Open(u"t");
  TORVCursor* Caching = Real->StartCachedUpdates();
  UpdateRow(*Caching, 1, 11);
  DeleteRow(*Caching, 3);
  TORVLocalDatabaseManager* Other = OtherDatabase(u"Other");
  {
    std::unique_ptr<TORVCursor> Writer(Other->OpenQueryTable(u"", u"t", false));
    UpdateRow(*Writer, 2, 99);
  }
  Real->ApplyCachedUpdates({});
  EXPECT_EQ(TableRows(*Database, u"t"), (TKeyedRows{{1, 11}, {2, 99}}));
  // The cache still shows row 2 as loaded: writing it now would lose their
  // change.
  UpdateRow(*Caching, 2, 21);
  std::string Error = ErrorOf([&] { Real->ApplyCachedUpdates({}); });
  EXPECT_EQ(Error.substr(0, 5), std::to_string(ORV_ROW_MODIFIED_ERROR.Code) + " ") << Error;
  EXPECT_EQ(TableRows(*Database, u"t"), (TKeyedRows{{1, 11}, {2, 99}}));
  Caching = Real->StartCachedUpdates();

  // A copy written and then put back as loaded still counts as written.
  UpdateRow(*Caching, 1, 12);
  UpdateRow(*Caching, 1, 11);
  {
    std::unique_ptr<TORVCursor> Writer(Other->OpenQueryTable(u"", u"t", false));
    UpdateRow(*Writer, 1, 77);
  }
  Error = ErrorOf([&] { Real->ApplyCachedUpdates({}); });
  EXPECT_EQ(Error.substr(0, 5), std::to_string(ORV_ROW_MODIFIED_ERROR.Code) + " ") << Error;
  EXPECT_EQ(TableRows(*Database, u"t"), (TKeyedRows{{1, 77}, {2, 99}}));
}

// Random cached inserts, updates, deletes and key changes, while another
// session now and then changes a row of the table; each round applies or
// cancels. The models: the rows the cache shows, the table's rows, the
// rows the last load or apply stamped, those the cache wrote since, and
// those the other session changed since the cache last loaded them.
TEST_F(CachedUpdates, RandomCachedEditsAndAnotherSessionsChangesMatchAModel) {
  const uint32_t Seed = test::TestSeed(8117);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TKeyedRows Table;
  for (int32_t Id = 1; Id <= 30; ++Id) Table[Id * 2] = static_cast<int32_t>(Random() % 1000);
  Fill(u"t", Table);
  TORVLocalDatabaseManager* Other = OtherDatabase(u"Other");
  std::unique_ptr<TORVCursor> Real = Open(u"t");
  TORVCursor* Caching = Real->StartCachedUpdates();
  TKeyedRows Cached = Table;
  std::set<int32_t> Stamped, Written, Stale;
  for (const auto& [Id, N] : Table) Stamped.insert(Id);
  auto Reload = [&] {
    Caching = Real->StartCachedUpdates();
    Cached = Table;
    Stamped.clear();
    for (const auto& [Id, N] : Table) Stamped.insert(Id);
    Written.clear();
    Stale.clear();
  };
  // New keys are odd, so they never meet a key the table had.
  int32_t NextId = 1;
  auto AnyOf = [&](const TKeyedRows& Rows) {
    auto At = Rows.begin();
    std::advance(At, static_cast<std::ptrdiff_t>(Random() % Rows.size()));
    return At->first;
  };
  for (int32_t Round = 0; Round < 12; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    for (int32_t Step = 0; Step < 12; ++Step) {
      const uint32_t Choice = Cached.empty() ? 0 : Random() % 4;
      const auto N = static_cast<int32_t>(Random() % 1000);
      if (Choice == 0) {
        InsertRow(*Caching, NextId, N);
        Cached[NextId] = N;
        NextId += 2;
        continue;
      }
      const int32_t Id = AnyOf(Cached);
      if (Stamped.count(Id) != 0) Written.insert(Id);
      if (Choice == 1) {
        UpdateRow(*Caching, Id, N);
        Cached[Id] = N;
      } else if (Choice == 2) {
        DeleteRow(*Caching, Id);
        Cached.erase(Id);
      } else {
        // A changed key: the update stream finds the row by its old one.
        std::unique_ptr<TORVCursorRow> Row = Caching->CreateRow(true);
        ASSERT_TRUE(FindRow(*Caching, *Row, Id));
        Row->GetValues()->GetItems(1)->SetAsInteger(NextId);
        ASSERT_TRUE(Caching->Update(*Row));
        Cached[NextId] = Cached[Id];
        Cached.erase(Id);
        NextId += 2;
      }
    }
    ASSERT_EQ(RowsOf(*Caching), Cached);
    ASSERT_EQ(TableRows(*Database, u"t"), Table) << "the table changed before the apply";
    if (Random() % 2 == 0) {
      const int32_t Id = AnyOf(Table);
      const auto N = static_cast<int32_t>(Random() % 1000);
      std::unique_ptr<TORVCursor> Writer(Other->OpenQueryTable(u"", u"t", false));
      UpdateRow(*Writer, Id, N);
      Table[Id] = N;
      Stale.insert(Id);
    }
    if (Random() % 4 == 0) {
      Real->CancelCachedUpdates();
      Reload();
      ASSERT_EQ(RowsOf(*Caching), Table);
      continue;
    }
    bool Conflict = false;
    for (const int32_t Id : Written) Conflict = Conflict || Stale.count(Id) != 0;
    const std::string Error = ErrorOf([&] { Real->ApplyCachedUpdates({}); });
    if (Conflict) {
      ASSERT_EQ(Error.substr(0, 5), std::to_string(ORV_ROW_MODIFIED_ERROR.Code) + " ") << Error;
      ASSERT_EQ(TableRows(*Database, u"t"), Table);
      Reload();
      continue;
    }
    ASSERT_EQ(Error, "no error");
    // A stamped row the cache left alone is not written: the table keeps
    // whatever it holds.
    TKeyedRows Applied;
    for (const auto& [Id, N] : Cached)
      Applied[Id] = Stamped.count(Id) != 0 && Written.count(Id) == 0 ? Table[Id] : N;
    Table = Applied;
    ASSERT_EQ(TableRows(*Database, u"t"), Table);
    Stamped.clear();
    for (const auto& [Id, N] : Table) Stamped.insert(Id);
    Written.clear();
  }
}

// An apply whose commit fails at each write in turn: either it raises, the
// table keeps its rows from before, the cached updates stay, and once the
// disk works again they apply whole; or (a write in place that the commit
// journal put down again) it completes with every update applied.
TEST_F(CachedUpdates, AnApplyFailedAtAnyWriteLeavesTheTableOrCompletes) {
  const TKeyedRows Original{{1, 10}, {2, 20}, {3, 30}, {4, 40}};
  const TKeyedRows Applied{{1, 10}, {2, 22}, {4, 40}, {5, 50}, {6, 60}};
  for (int32_t FailAt = 1;; ++FailAt) {
    SCOPED_TRACE("failing write " + std::to_string(FailAt));
    ASSERT_LT(FailAt, 200) << "the apply never completed";
    const TORVString Name = u"f" + IntToString(FailAt);
    TORVLocalDatabaseManager* Into = Manager(*Session, Name, Name);
    test::StoreTables(*Into, {u"t"}, ShapeKeyedTable);
    Into->Open(ltShared);
    {
      std::unique_ptr<TORVCursor> Writer(Into->OpenQueryTable(u"", u"t", false));
      for (const auto& [Id, N] : Original) InsertRow(*Writer, Id, N);
    }
    std::unique_ptr<TORVCursor> Real(Into->OpenTable(u"", u"t", false, false));
    TORVCursor* Caching = Real->StartCachedUpdates();
    UpdateRow(*Caching, 2, 22);
    DeleteRow(*Caching, 3);
    InsertRow(*Caching, 5, 50);
    InsertRow(*Caching, 6, 60);

    const int32_t Before = Engine->Faults().GetCount(test::fkWrite);
    Engine->Faults().FailNext(test::fkWrite, FailAt);
    const std::string Failure = ErrorOf([&] { Real->ApplyCachedUpdates({}); });
    const bool Hit = Engine->Faults().GetCount(test::fkWrite) - Before >= FailAt;
    Engine->Faults().Clear();
    if (Failure == "no error") {
      EXPECT_EQ(TableRows(*Into, u"t"), Applied);
      Real.reset();
      Into->Close(false);
      if (!Hit) break;
      continue;
    }
    EXPECT_TRUE(Hit) << Failure;
    EXPECT_EQ(TableRows(*Into, u"t"), Original) << Failure;
    EXPECT_FALSE(UpdatesOf(*Local(*Real).GetCachedUpdatesCursor()).empty());
    EXPECT_EQ(ErrorOf([&] { Real->ApplyCachedUpdates({}); }), "no error");
    EXPECT_EQ(TableRows(*Into, u"t"), Applied);
    Real.reset();
    Into->Close(false);
  }
}

TEST_F(CachedUpdates, ClosingTheSessionWithCachingCursorsOpenFreesEverythingOnce) {
  Fill(u"t", {{1, 10}});
  // The database owns the real cursor; its caching cursor belongs to the
  // cache, which the close takes first.
  TORVCursor* Real = Database->OpenTable(u"", u"t", false, false);
  TORVCursor* Caching = Real->StartCachedUpdates();
  InsertRow(*Caching, 2, 20);
  Session->Close();
  EXPECT_FALSE(Session->GetOpened());
}

TEST_F(CachedUpdates, AnEngineThatFreesTheCacheSessionFirstLeavesItsOwnerSound) {
  // A session freed first leaves the lowest handle free, and the cache
  // session of the next one takes it: the engine's close frees it before
  // its owner.
  TORVLocalSessionManager* First = LoggedIn(u"First");
  TORVLocalSessionManager* Owner = LoggedIn(u"Owner");
  FreeSession(First);
  TORVCachedUpdatesManager* CacheManager = Owner->GetCachedUpdatesManager();
  ASSERT_NE(CacheManager, nullptr);
  ASSERT_LT(CacheManager->GetCacheSessionManager()->GetHandle(), Owner->GetHandle());
  TORVLocalDatabaseManager* OwnerDatabase = Manager(*Owner, u"d", u"d");
  OwnerDatabase->Open(ltShared);
  TORVCursor* Real = OwnerDatabase->OpenTable(u"", u"t", false, false);
  ASSERT_NE(Real->StartCachedUpdates(), nullptr);
  // What the engine's close does to the cache session.
  TORVCachedUpdatesSessionManager* CacheSession = CacheManager->GetCacheSessionManager();
  FreeSessionManager(CacheSession);
  EXPECT_EQ(CacheManager->GetCacheSessionManager(), nullptr);
  EXPECT_FALSE(CacheManager->GetOpened());
  EXPECT_EQ(dynamic_cast<TORVLocalCursor&>(*Real).GetCachedUpdatesCursor(), nullptr);
  Owner->Close();
}

}  // namespace
}  // namespace orv
