#include "core/orvrowlocks.h"

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

TEST(RowLocks, FirstOwnerStaysAndOwnedLocksAreFreed) {
  TORVRowLocks Locks;
  TORVBaseObject First;
  TORVBaseObject Second;
  Locks.Add(&First, 5, true);
  Locks.Add(&Second, 5, false);
  Locks.Add(&Second, 9, false);
  TORVRowLock* Lock = nullptr;
  ASSERT_TRUE(Locks.Find(5, Lock));
  EXPECT_EQ(Lock->GetOwner(), &First);
  EXPECT_TRUE(Lock->GetKeepTransaction());
  EXPECT_EQ(Locks.GetCount(), 2);
  int32_t Row = 5;
  ASSERT_TRUE(Locks.FindNext(Row, Lock));
  EXPECT_EQ(Row, 9);
  EXPECT_EQ(Lock->GetOwner(), &Second);
  // Remove frees the list's own lock (the sanitizer would report a leak).
  Locks.Remove(5);
  EXPECT_FALSE(Locks.Find(5));
  // Delete hands the lock to the caller.
  ASSERT_TRUE(Locks.Find(9, Lock));
  Locks.Delete(9);
  EXPECT_EQ(Locks.GetCount(), 0);
  delete Lock;
}

TEST(RowLocks, LocksOfTheCallerAreNeverFreed) {
  TORVBaseObject Owner;
  TORVRowLock Kept(&Owner, false);
  {
    TORVRowLocks Locks;
    Locks.AddRowLock(3, &Kept);
    Locks.Add(&Owner, 4, false);
    Locks.Remove(3);
    Locks.AddRowLock(3, &Kept);
    // Destroying the list frees its own lock for row 4 only.
  }
  EXPECT_EQ(Kept.GetOwner(), &Owner);
}

// Seeded operations against an ordered map: rows in and out of order,
// near together and far apart, walks that remove as they go, and the
// list emptied now and then; every answer and every owner must agree.
TEST(RowLocks, OperationsAgreeWithAnOrderedModel) {
  const uint32_t Seed = test::TestSeed(20261213);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVBaseObject Owners[3];
  std::vector<std::unique_ptr<TORVRowLock>> Callers;
  TORVRowLocks Locks;
  struct TEntry {
    TORVBaseObject* Owner;
    bool Owned;
  };
  std::map<int32_t, TEntry> Model;
  auto PickRow = [&]() -> int32_t {
    switch (Random() % 4) {
      case 0:
        return 1 + static_cast<int32_t>(Random() % 40);
      case 1:
        return 1 + static_cast<int32_t>(Random() % 3000);
      case 2:
        return static_cast<int32_t>(Random() % 2147483647u) + 1;
      default:
        return Model.empty() ? 1 : Model.rbegin()->first + 1 + static_cast<int32_t>(Random() % 3);
    }
  };
  for (int32_t Step = 0; Step < 8000; ++Step) {
    const int32_t Row = PickRow();
    TORVBaseObject* Owner = &Owners[Random() % 3];
    switch (Random() % 10) {
      case 0:
      case 1:
      case 2:
        Locks.Add(Owner, Row, false);
        Model.emplace(Row, TEntry{Owner, true});
        break;
      case 3:
        Callers.push_back(std::make_unique<TORVRowLock>(Owner, true));
        Locks.AddRowLock(Row, Callers.back().get());
        Model[Row] = TEntry{Owner, false};
        break;
      case 4:
      case 5: {
        auto It = Model.lower_bound(Row);
        const int32_t Gone = It != Model.end() ? It->first : Row;
        Locks.Remove(Gone);
        Model.erase(Gone);
        break;
      }
      case 6: {
        TORVRowLock* Lock = nullptr;
        const auto It = Model.find(Row);
        ASSERT_EQ(Locks.Find(Row, Lock), It != Model.end());
        if (It == Model.end()) break;
        // Handed over: the caller frees a lock the list made.
        Locks.Delete(Row);
        if (It->second.Owned) Callers.emplace_back(Lock);
        Model.erase(It);
        break;
      }
      case 7: {
        // A walk from a row, taking out every other one it meets.
        int32_t At = Row - 1;
        auto It = Model.upper_bound(At);
        bool Take = false;
        TORVRowLock* Lock = nullptr;
        while (Locks.FindNext(At, Lock)) {
          ASSERT_NE(It, Model.end());
          ASSERT_EQ(At, It->first);
          ASSERT_EQ(Lock->GetOwner(), It->second.Owner);
          if ((Take = !Take)) {
            Locks.Remove(At);
            It = Model.erase(It);
          } else {
            ++It;
          }
        }
        ASSERT_EQ(It, Model.end());
        break;
      }
      case 8:
        if (Random() % 10 == 0) {
          std::vector<int32_t> Rows;
          Locks.GetRows(Rows);
          std::vector<int32_t> Expected;
          for (const auto& Entry : Model) Expected.push_back(Entry.first);
          ASSERT_EQ(Rows, Expected) << "step " << Step;
        }
        if (Random() % 50 == 0) {
          Locks.RemoveAll();
          Model.clear();
        }
        break;
      default: {
        TORVRowLock* Lock = nullptr;
        const auto It = Model.find(Row);
        ASSERT_EQ(Locks.Find(Row, Lock), It != Model.end()) << "row " << Row;
        if (It != Model.end()) {
          ASSERT_EQ(Lock->GetOwner(), It->second.Owner);
        }
        break;
      }
    }
    ASSERT_EQ(Locks.GetCount(), static_cast<int32_t>(Model.size())) << "step " << Step;
  }
}

// Transactions of runs of rows, each emptied at its end: runs that lie a
// power of two apart share their slots' homes, and a large table kept for
// the next transaction must answer as an empty one before it is filled
// again; rows taken out of a run's middle must not hide those after it.
TEST(RowLocks, RunsFarApartAndTablesKeptAfterEmptying) {
  TORVBaseObject Owner;
  TORVRowLock Shared(&Owner, true);
  TORVRowLocks Locks;
  struct TCase {
    int32_t Runs;
    int32_t RunLength;
    int32_t Stride;
  };
  const TCase Cases[] = {{1, 5000, 0}, {4, 700, 1 << 16}, {3, 40, 1 << 20}, {1, 3, 0}, {6, 900, 4096}, {2, 20, 16}, {2000, 1, 1 << 16}};
  for (int32_t Round = 0; Round < 2; ++Round)
    for (const TCase& Case : Cases) {
      SCOPED_TRACE(std::to_string(Case.Runs) + " runs of " + std::to_string(Case.RunLength));
      std::set<int32_t> Model;
      for (int32_t Run = 0; Run < Case.Runs; ++Run)
        for (int32_t Row = 1; Row <= Case.RunLength; ++Row) {
          const int32_t Number = Run * Case.Stride + Row;
          if (Model.count(Number) == 0) {
            ASSERT_FALSE(Locks.Find(Number)) << Number;
          }
          Locks.AddShared(Number, &Shared);
          Model.insert(Number);
        }
      // Every third row out again, then a walk that must meet the rest.
      int32_t Third = 0;
      for (auto It = Model.begin(); It != Model.end();)
        if (++Third % 3 == 0) {
          Locks.Delete(*It);
          It = Model.erase(It);
        } else {
          ++It;
        }
      ASSERT_EQ(Locks.GetCount(), static_cast<int32_t>(Model.size()));
      int32_t At = 0;
      for (const int32_t Number : Model) {
        ASSERT_TRUE(Locks.FindNext(At));
        ASSERT_EQ(At, Number);
      }
      ASSERT_FALSE(Locks.FindNext(At));
      std::vector<int32_t> Rows{-1};
      Locks.GetRows(Rows);
      ASSERT_EQ(Rows, std::vector<int32_t>(Model.begin(), Model.end()));
      Locks.RemoveAll();
      ASSERT_EQ(Locks.GetCount(), 0);
      for (const int32_t Number : Model) ASSERT_FALSE(Locks.Find(Number)) << Number;
      At = 0;
      ASSERT_FALSE(Locks.FindNext(At));
      Locks.GetRows(Rows);
      ASSERT_TRUE(Rows.empty());
    }
}

// The way a table uses two lists: each row a statement changes is locked
// into one, handed to the other when its change is done (or taken back
// from it when locked again), and the second is emptied when its batch
// ends. Rows come in a scattered order, in runs, and again while held;
// both lists must walk and list exactly the rows each holds, with the
// shared lock and the owners they were given.
TEST(RowLocks, RowsHandedBetweenListsAgreeWithModels) {
  const uint32_t Seed = test::TestSeed(20261216);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  TORVBaseObject Owners[2];
  TORVBaseObject Keeper;
  TORVRowLock Shared(&Keeper, true);
  TORVRowLock Other(&Keeper, true);
  TORVRowLocks Held;
  TORVRowLocks Kept;
  std::map<int32_t, TORVBaseObject*> HeldModel;
  std::set<int32_t> KeptModel;
  auto Check = [](const TORVRowLocks& Locks, const std::vector<int32_t>& Expected, const char* Name) {
    std::vector<int32_t> Rows;
    Locks.GetRows(Rows);
    ASSERT_EQ(Rows, Expected) << Name;
    int32_t At = 0;
    for (const int32_t Row : Expected) {
      ASSERT_TRUE(Locks.FindNext(At)) << Name << " row " << Row;
      ASSERT_EQ(At, Row) << Name;
    }
    ASSERT_FALSE(Locks.FindNext(At)) << Name;
    ASSERT_EQ(Locks.GetCount(), static_cast<int32_t>(Expected.size())) << Name;
  };
  int32_t Next = 1;
  for (int32_t Step = 0; Step < 20000; ++Step) {
    int32_t Row = 0;
    switch (Random() % 4) {
      case 0:
        Row = Next++;
        break;
      case 1:
        Row = 1 + static_cast<int32_t>(Random() % 500);
        break;
      case 2:
        Row = KeptModel.empty() ? 1 : *KeptModel.rbegin();
        break;
      default:
        Row = 1 + static_cast<int32_t>(Random() % 100000);
        break;
    }
    TORVBaseObject* Owner = &Owners[Random() % 2];
    // An entry goes by its row, or by the place a search just gave for it.
    auto Take = [&Random](TORVRowLocks& Locks, int32_t Number) {
      if (Random() % 2 == 0) return Locks.Remove(Number);
      TORVRowLock* Lock = nullptr;
      size_t Place = 0;
      ASSERT_TRUE(Locks.Find(Number, Lock, Place)) << Number;
      Locks.RemoveFound(Place);
    };
    // Locked: taken back from the kept list, or new.
    if (HeldModel.count(Row) == 0) {
      if (KeptModel.erase(Row) != 0) {
        ASSERT_NO_FATAL_FAILURE(Take(Kept, Row)) << "step " << Step;
      }
      Held.Add(Owner, Row, true);
      HeldModel.emplace(Row, Owner);
    }
    // Handed over at once, or left held for a while with a few others.
    if (Random() % 4 != 0 || HeldModel.size() > 12) {
      const auto Release = Random() % 3 == 0 ? HeldModel.begin() : HeldModel.find(Row);
      const int32_t Gone = Release->first;
      ASSERT_NO_FATAL_FAILURE(Take(Held, Gone)) << "step " << Step;
      HeldModel.erase(Release);
      Kept.AddShared(Gone, &Shared);
      KeptModel.insert(Gone);
    }
    // Sharing a row again, with another lock, keeps the one it has.
    if (!KeptModel.empty() && Random() % 8 == 0) Kept.AddShared(*KeptModel.begin(), &Other);
    if (Random() % 16 == 0) {
      std::vector<int32_t> HeldRows;
      for (const auto& Entry : HeldModel) HeldRows.push_back(Entry.first);
      ASSERT_NO_FATAL_FAILURE(Check(Held, HeldRows, "held")) << "step " << Step;
      ASSERT_NO_FATAL_FAILURE(Check(Kept, std::vector<int32_t>(KeptModel.begin(), KeptModel.end()), "kept"))
          << "step " << Step;
      for (const auto& [Number, Holder] : HeldModel) {
        TORVRowLock* Lock = nullptr;
        ASSERT_TRUE(Held.Find(Number, Lock)) << Number;
        ASSERT_EQ(Lock->GetOwner(), Holder) << Number;
        ASSERT_FALSE(Kept.Find(Number)) << Number;
      }
      for (const int32_t Number : KeptModel) {
        TORVRowLock* Lock = nullptr;
        ASSERT_TRUE(Kept.Find(Number, Lock)) << Number;
        ASSERT_EQ(Lock, &Shared) << Number;
      }
    }
    // The batch ends.
    if (Random() % 200 == 0) {
      Kept.RemoveAll();
      KeptModel.clear();
    }
  }
}

}  // namespace
}  // namespace orv
