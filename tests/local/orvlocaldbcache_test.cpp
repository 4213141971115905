// The prepared-manager cache against a model: which manager a prepare
// gets back, which managers the cache frees, and which it lets go of.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/orvcommon.h"
#include "core/orvparam.h"
#include "core/orvpreparedmgr.h"
#include "local/orvlocaldbcache.h"
#include "tests/support/orvtestseed.h"

namespace orv::test {
namespace {

// Two statement texts of one length that share a CRC-32.
const TORVString CollidingA = u"SELECT 'ahlkraftgs'";
const TORVString CollidingB = u"SELECT 'oagctxirrm'";

// A prepared manager that records its freeing and what the cache told it.
class TFakePrepared : public TORVPreparedManager {
 public:
  TFakePrepared(int32_t Id, std::vector<int32_t>& Freed) : FId(Id), FFreed(Freed) {}
  ~TFakePrepared() override { FFreed.push_back(FId); }
  std::unique_ptr<TORVParamValues> CreateParamValues() override { return nullptr; }
  uint32_t GetElapsedTime() override { return 0; }
  TORVCursor* Execute() override { return nullptr; }

  int32_t FId;
  bool FCached = false;

 private:
  std::vector<int32_t>& FFreed;
};

struct TKey {
  TORVString Text;
  int32_t Line = 0;
  int32_t Column = 0;
  bool operator==(const TKey&) const = default;
};

class CachedManagers : public ::testing::Test {
 protected:
  std::unique_ptr<TORVCachedManagers> MakeCache(int32_t Size) {
    return std::make_unique<TORVCachedManagers>(nullptr, Size, [](TORVPreparedManager& Manager, bool Cached) {
      static_cast<TFakePrepared&>(Manager).FCached = Cached;
    });
  }
  // A hit, or else a new manager added in use, as a database's prepare does.
  TFakePrepared* Prepare(TORVCachedManagers& Cache, const TKey& Key) {
    if (auto* Hit = static_cast<TFakePrepared*>(Cache.Get(Key.Text, Key.Line, Key.Column))) return Hit;
    auto* Made = new TFakePrepared(++FLastId, FFreed);
    Cache.Add(Key.Text, Key.Line, Key.Column, Made);
    return Made;
  }
  // As a database's free does: back to the cache, or freed.
  static void Free(TORVCachedManagers& Cache, TFakePrepared* Manager) {
    if (!Cache.Put(Manager)) delete Manager;
  }

  int32_t FLastId = 0;
  std::vector<int32_t> FFreed;
};

TEST_F(CachedManagers, SecondPrepareWhileInUseMakesAnotherAndFreeingHandsTheFirstBack) {
  auto Cache = MakeCache(4);
  TFakePrepared* First = Prepare(*Cache, {u"SELECT 1"});
  TFakePrepared* Second = Prepare(*Cache, {u"SELECT 1"});
  EXPECT_NE(First, Second);
  EXPECT_TRUE(First->FCached);
  Free(*Cache, First);
  EXPECT_EQ(Prepare(*Cache, {u"SELECT 1"}), First);
  EXPECT_TRUE(FFreed.empty());
  Free(*Cache, First);
  Free(*Cache, Second);
  Cache->Clear(true);
  EXPECT_EQ(FFreed.size(), 2u);
}

TEST_F(CachedManagers, AHitNeedsTheSameTextAndPositionNotOnlyTheSameCrc) {
  ASSERT_EQ(CalculateCRC32(CollidingA), CalculateCRC32(CollidingB));
  auto Cache = MakeCache(4);
  TFakePrepared* A = Prepare(*Cache, {CollidingA});
  Free(*Cache, A);
  TFakePrepared* B = Prepare(*Cache, {CollidingB});
  EXPECT_NE(B, A);
  // A stayed idle and cached past the search for B.
  EXPECT_EQ(Prepare(*Cache, {CollidingA}), A);
  Free(*Cache, A);
  Free(*Cache, B);
  EXPECT_EQ(Prepare(*Cache, {CollidingB}), B);
  Free(*Cache, B);

  // The same text at another position of a larger text is another entry.
  TFakePrepared* Placed = Prepare(*Cache, {CollidingA, 3, 7});
  EXPECT_NE(Placed, A);
  EXPECT_NE(Placed, B);
  Free(*Cache, Placed);
  EXPECT_EQ(Prepare(*Cache, {CollidingA, 3, 7}), Placed);
  Free(*Cache, Placed);
  EXPECT_TRUE(FFreed.empty());
  Cache->Clear(true);
  EXPECT_EQ(FFreed.size(), 3u);
}

TEST_F(CachedManagers, AFullCacheReusesTheLeastRecentlyUsedIdleEntry) {
  auto Cache = MakeCache(2);
  TFakePrepared* A = Prepare(*Cache, {u"A"});
  TFakePrepared* B = Prepare(*Cache, {u"B"});
  const int32_t BId = B->FId;
  Free(*Cache, A);
  Free(*Cache, B);
  EXPECT_EQ(Prepare(*Cache, {u"A"}), A);  // A is now the most recently used
  Free(*Cache, A);
  TFakePrepared* C = Prepare(*Cache, {u"C"});
  EXPECT_EQ(FFreed, std::vector<int32_t>{BId});
  EXPECT_EQ(Cache->GetCount(), 2);
  // With every entry in use the cache grows past its size.
  TFakePrepared* A2 = Prepare(*Cache, {u"A"});
  EXPECT_EQ(A2, A);
  TFakePrepared* D = Prepare(*Cache, {u"D"});
  EXPECT_EQ(Cache->GetCount(), 3);
  EXPECT_EQ(FFreed.size(), 1u);
  for (TFakePrepared* M : {A, C, D}) Free(*Cache, M);
  Cache->Clear(true);
  EXPECT_EQ(FFreed.size(), 4u);
}

// With freeing, idle managers are freed and those in use are let go of, so
// that their user's free frees them; without (a closing database), every
// manager is left to the database's handle tables.
TEST_F(CachedManagers, ClearFreesIdleManagersOrLeavesEveryManagerToItsOwner) {
  for (bool FreeManagers : {true, false}) {
    SCOPED_TRACE(FreeManagers ? "freeing" : "not freeing");
    FFreed.clear();
    auto Cache = MakeCache(4);
    TFakePrepared* Idle = Prepare(*Cache, {u"SELECT 1"});
    TFakePrepared* Busy = Prepare(*Cache, {u"SELECT 2"});
    const int32_t IdleId = Idle->FId;
    Free(*Cache, Idle);
    Cache->Clear(FreeManagers);
    EXPECT_EQ(FFreed, FreeManagers ? std::vector<int32_t>{IdleId} : std::vector<int32_t>{});
    EXPECT_EQ(Cache->GetCount(), 0);
    EXPECT_FALSE(Busy->FCached);
    EXPECT_FALSE(Cache->Holds(Busy));
    if (!FreeManagers) {
      EXPECT_FALSE(Idle->FCached);
      delete Idle;
    }
    Free(*Cache, Busy);
    EXPECT_EQ(FFreed.size(), 2u);
  }
}

// Seeded random prepares, frees and clears against a model that knows
// which managers are cached, in use and alive, but not the recency order:
// a full cache must free exactly one idle manager, any one.
TEST_F(CachedManagers, RandomOperationsAgreeWithTheModel) {
  const uint32_t Seed = TestSeed(66);
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  const std::vector<TKey> Keys = {{u"SELECT 1"},  {u"SELECT 2"}, {u"SELECT 1", 2, 5}, {CollidingA},
                                  {CollidingB},   {u"x"},        {u"SELECT 1", 2, 6}};
  for (int32_t Size : {1, 2, 3, 5}) {
    SCOPED_TRACE("size " + std::to_string(Size));
    auto Cache = MakeCache(Size);
    // Keyed by manager, which may be freed: its Id stays readable here.
    struct TModelEntry {
      TKey Key;
      int32_t Id = 0;
      bool Cached = true;
      bool InUse = true;
    };
    std::map<TFakePrepared*, TModelEntry> Model;  // every manager alive
    auto CachedCount = [&] {
      return std::count_if(Model.begin(), Model.end(), [](const auto& E) { return E.second.Cached; });
    };
    for (int32_t Step = 0; Step < 400; ++Step) {
      const size_t FreedBefore = FFreed.size();
      const int32_t Op = static_cast<int32_t>(Random() % 10);
      if (Op < 5) {
        const TKey& Key = Keys[Random() % Keys.size()];
        const bool IdleMatch = std::any_of(Model.begin(), Model.end(), [&](const auto& E) {
          return E.second.Cached && !E.second.InUse && E.second.Key == Key;
        });
        const bool HasIdle = std::any_of(Model.begin(), Model.end(),
                                         [](const auto& E) { return E.second.Cached && !E.second.InUse; });
        const int64_t Count = CachedCount();
        TFakePrepared* Got = Prepare(*Cache, Key);
        auto Found = Model.find(Got);
        if (IdleMatch) {
          ASSERT_TRUE(Found != Model.end()) << "step " << Step;
          ASSERT_TRUE(Found->second.Cached && !Found->second.InUse && Found->second.Key == Key) << "step " << Step;
          ASSERT_EQ(FFreed.size(), FreedBefore);
          Found->second.InUse = true;
        } else {
          ASSERT_TRUE(Found == Model.end()) << "step " << Step;
          if (Count >= Size && HasIdle) {
            ASSERT_EQ(FFreed.size(), FreedBefore + 1) << "step " << Step;
            auto Evicted = std::find_if(Model.begin(), Model.end(),
                                        [&](const auto& E) { return E.second.Id == FFreed.back(); });
            ASSERT_TRUE(Evicted != Model.end());
            ASSERT_TRUE(Evicted->second.Cached && !Evicted->second.InUse) << "step " << Step;
            Model.erase(Evicted);
          } else {
            ASSERT_EQ(FFreed.size(), FreedBefore) << "step " << Step;
          }
          Model[Got] = TModelEntry{Key, Got->FId};
        }
      } else if (Op < 9) {
        std::vector<TFakePrepared*> InUse;
        for (auto& [Manager, Entry] : Model)
          if (Entry.InUse) InUse.push_back(Manager);
        if (InUse.empty()) continue;
        TFakePrepared* Manager = InUse[Random() % InUse.size()];
        TModelEntry& Entry = Model[Manager];
        Free(*Cache, Manager);
        if (Entry.Cached) {
          ASSERT_EQ(FFreed.size(), FreedBefore);
          Entry.InUse = false;
        } else {
          ASSERT_EQ(FFreed.size(), FreedBefore + 1);
          Model.erase(Manager);
        }
      } else {
        std::set<int32_t> IdleIds;
        for (auto& [Manager, Entry] : Model)
          if (Entry.Cached && !Entry.InUse) IdleIds.insert(Entry.Id);
        Cache->Clear(true);
        std::set<int32_t> FreedIds(FFreed.begin() + static_cast<std::ptrdiff_t>(FreedBefore), FFreed.end());
        ASSERT_EQ(FreedIds, IdleIds) << "step " << Step;
        for (auto It = Model.begin(); It != Model.end();) {
          if (IdleIds.count(It->second.Id) != 0) {
            It = Model.erase(It);
          } else {
            It->second.Cached = false;
            ++It;
          }
        }
      }
      for (auto& [Manager, Entry] : Model) {
        ASSERT_EQ(Manager->FCached, Entry.Cached) << "step " << Step;
        ASSERT_EQ(Cache->Holds(Manager), Entry.Cached) << "step " << Step;
      }
      ASSERT_EQ(Cache->GetCount(), CachedCount()) << "step " << Step;
    }
    for (auto& [Manager, Entry] : Model)
      if (Entry.InUse) Free(*Cache, Manager);
    Cache->Clear(true);
  }
}

}  // namespace
}  // namespace orv::test
