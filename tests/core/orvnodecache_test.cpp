#include "core/orvnodecache.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

TEST(NodeCache, HandsBackTheLastBlockPutAndFreesPastItsLimit) {
  TORVNodeCache Cache(48, 2);
  void* A = Cache.Get();
  void* B = Cache.Get();
  void* C = Cache.Get();
  EXPECT_EQ(Cache.GetCount(), 0);
  Cache.Put(A);
  Cache.Put(B);
  Cache.Put(C);  // past the limit: back to the heap
  EXPECT_EQ(Cache.GetCount(), 2);
  EXPECT_EQ(Cache.Get(), B);
  EXPECT_EQ(Cache.Get(), A);
  EXPECT_EQ(Cache.GetCount(), 0);
  Cache.Put(nullptr);
  EXPECT_EQ(Cache.GetCount(), 0);
  Cache.Put(A);
  Cache.Put(B);
  // The two kept blocks are the cache's to free when it goes.
}

TEST(NodeCache, RefusesBlocksTooSmallToLink) {
  EXPECT_THROW(TORVNodeCache(sizeof(void*) - 1, 8), std::logic_error);
}

// Random gets and puts against a model of the blocks in use: a block is
// never handed out twice, a whole block is writable (the sanitizers catch
// a short one), what a block held before it was cached does not matter, and
// the count is what the model keeps.
TEST(NodeCache, RandomUseAgainstModel) {
  const uint32_t Seed = test::TestSeed(4021);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  std::mt19937 Random(Seed);
  constexpr std::size_t BlockSize = 40;
  constexpr int32_t MaxBlocks = 16;
  TORVNodeCache Cache(BlockSize, MaxBlocks);
  std::vector<void*> InUse;
  std::set<void*> Outstanding;
  int32_t Kept = 0;
  for (int32_t Step = 0; Step < 5000; ++Step) {
    if (InUse.empty() || Random() % 3 != 0) {
      void* Block = Cache.Get();
      ASSERT_TRUE(Outstanding.insert(Block).second) << "step " << Step;
      std::memset(Block, Step & 0xFF, BlockSize);
      InUse.push_back(Block);
      if (Kept > 0) --Kept;
    } else {
      const std::size_t Index = Random() % InUse.size();
      void* Block = InUse[Index];
      InUse[Index] = InUse.back();
      InUse.pop_back();
      Outstanding.erase(Block);
      Cache.Put(Block);
      if (Kept < MaxBlocks) ++Kept;
    }
    ASSERT_EQ(Cache.GetCount(), Kept) << "step " << Step;
  }
  for (void* Block : InUse) Cache.Put(Block);
}

// A cache of another thread frees what it kept when that thread ends, and a
// block it handed out may be put back here.
TEST(NodeCache, BlocksMoveBetweenThreadsCaches) {
  TORVNodeCache Cache(64, 4);
  std::vector<void*> FromThread;
  std::thread Worker([&FromThread] {
    TORVNodeCache Local(64, 4);
    for (int32_t I = 0; I < 6; ++I) FromThread.push_back(Local.Get());
    Local.Put(FromThread.back());
    FromThread.pop_back();
  });
  Worker.join();
  for (void* Block : FromThread) Cache.Put(Block);
  EXPECT_EQ(Cache.GetCount(), 4);
}

// A class whose objects come from its thread's cache, and one derived from
// it with another size, which goes to the heap.
struct TCachedThing {
  explicit TCachedThing(int32_t Value) : Value(Value) {}
  virtual ~TCachedThing() = default;
  static void* operator new(std::size_t Size) { return TORVThreadNodeCache<TCachedThing, 8>::New(Size); }
  static void operator delete(void* Block, std::size_t Size) noexcept {
    TORVThreadNodeCache<TCachedThing, 8>::Delete(Block, Size);
  }
  int32_t Value;
  char Fill[40] = {};
};
struct TLargerThing : TCachedThing {
  explicit TLargerThing(int32_t Value) : TCachedThing(Value) {}
  int64_t More[8] = {1, 2, 3, 4, 5, 6, 7, 8};
};

// Objects and arrays made and freed at random, on two threads, some freed
// on the other thread than the one that made them, against a model of
// what each should hold: nothing handed out twice is in use twice, an
// array keeps its elements as it grows and shrinks, and a derived object
// of another size is whole.
TEST(NodeCache, CachedObjectsAndArraysAgainstModel) {
  const uint32_t Seed = test::TestSeed(4022);
  SCOPED_TRACE(testing::Message() << "seed " << Seed);
  using TArray = std::vector<int32_t, TORVCachedArrayAllocator<int32_t, 64, 4, 8>>;
  std::vector<std::unique_ptr<TCachedThing>> Handed;
  auto Work = [&Handed](uint32_t ThreadSeed, bool KeepSome) {
    std::mt19937 Random(ThreadSeed);
    std::vector<std::unique_ptr<TCachedThing>> Things;
    std::vector<std::pair<TArray, std::vector<int32_t>>> Arrays;
    for (int32_t Step = 0; Step < 3000; ++Step) {
      const uint32_t Action = Random() % 6;
      if (Action == 0) {
        if (Random() % 4 == 0)
          Things.push_back(std::make_unique<TLargerThing>(Step));
        else
          Things.push_back(std::make_unique<TCachedThing>(Step));
      } else if (Action == 1 && !Things.empty()) {
        Things.erase(Things.begin() + static_cast<std::ptrdiff_t>(Random() % Things.size()));
      } else if (Action == 2) {
        Arrays.emplace_back();
      } else if (Action <= 4 && !Arrays.empty()) {
        auto& [Array, Model] = Arrays[Random() % Arrays.size()];
        const size_t Size = Random() % 80;
        const int32_t Fill = static_cast<int32_t>(Random());
        Array.resize(Size, Fill);
        Model.resize(Size, Fill);
        if (Random() % 3 == 0) Array.shrink_to_fit();
      } else if (!Arrays.empty()) {
        Arrays.erase(Arrays.begin() + static_cast<std::ptrdiff_t>(Random() % Arrays.size()));
      }
      std::set<const void*> Distinct;
      for (const auto& Thing : Things) ASSERT_TRUE(Distinct.insert(Thing.get()).second) << "step " << Step;
      for (const auto& [Array, Model] : Arrays)
        ASSERT_TRUE(std::equal(Array.begin(), Array.end(), Model.begin(), Model.end())) << "step " << Step;
    }
    for (const auto& Thing : Things) {
      EXPECT_GE(Thing->Value, 0);
      if (auto* Larger = dynamic_cast<TLargerThing*>(Thing.get())) {
        EXPECT_EQ(Larger->More[7], 8);
      }
    }
    if (KeepSome)
      for (auto& Thing : Things) Handed.push_back(std::move(Thing));
  };
  std::thread Worker(Work, Seed + 1, true);
  Worker.join();
  Work(Seed, false);
  // Made on the ended thread, freed here.
  Handed.clear();
}

}  // namespace
}  // namespace orv
