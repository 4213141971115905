#include "storage/orvbuffermap.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/orvtestseed.h"

namespace orv {
namespace {

struct TItem {
  int32_t Tag = 0;
};

// Numbers drawn from a few clusters across page edges and far apart, as
// a cache holds runs of read-ahead and lone sought buffers.
int32_t DrawNumber(std::mt19937& Random) {
  static constexpr int32_t Bases[] = {1, TORVBufferMap<TItem>::PageSize - 3, 5000, 1 << 20};
  const int32_t Base = Bases[Random() % std::size(Bases)];
  return Base + static_cast<int32_t>(Random() % 40);
}

void ExpectSame(const TORVBufferMap<TItem>& Map, const std::map<int32_t, int32_t>& Model, uint32_t Seed) {
  ASSERT_EQ(Map.Size(), Model.size()) << "seed " << Seed;
  std::vector<std::pair<int32_t, int32_t>> Seen;
  Map.ForEach([&Seen](int32_t Number, const TItem& Item) { Seen.emplace_back(Number, Item.Tag); });
  const std::vector<std::pair<int32_t, int32_t>> Expected(Model.begin(), Model.end());
  EXPECT_EQ(Seen, Expected) << "seed " << Seed;
}

TEST(BufferMap, RandomOperationsAgreeWithAnOrderedMap) {
  const uint32_t Seed = test::TestSeed(7211);
  std::mt19937 Random(Seed);
  TORVBufferMap<TItem> Map;
  std::map<int32_t, int32_t> Model;
  for (int32_t Step = 0; Step < 4000; ++Step) {
    const int32_t Number = DrawNumber(Random);
    const auto Held = Model.find(Number);
    switch (Random() % 8) {
      case 0:
      case 1:
      case 2:
        if (Held == Model.end()) {
          Map.Insert(Number, std::make_unique<TItem>(TItem{Step}));
          Model[Number] = Step;
        } else {
          EXPECT_THROW(Map.Insert(Number, std::make_unique<TItem>()), std::logic_error) << "seed " << Seed;
        }
        break;
      case 3:
      case 4: {
        std::unique_ptr<TItem> Taken = Map.Take(Number);
        ASSERT_EQ(Taken != nullptr, Held != Model.end()) << "seed " << Seed << " step " << Step;
        if (Taken) {
          EXPECT_EQ(Taken->Tag, Held->second) << "seed " << Seed;
          Model.erase(Held);
        }
        break;
      }
      case 5: {
        const int32_t To = DrawNumber(Random);
        if (Held == Model.end() || Model.count(To) != 0) break;
        Map.Renumber(Number, To);
        Model[To] = Held->second;
        Model.erase(Number);
        break;
      }
      case 6:
        if (Random() % 200 == 0) {
          Map.Clear();
          Model.clear();
        }
        break;
      default:
        break;
    }
    for (int32_t Probe : {Number, Number - 1, Number + 1}) {
      const auto Expected = Model.find(Probe);
      const TItem* Found = Map.Find(Probe);
      ASSERT_EQ(Found != nullptr, Expected != Model.end()) << "seed " << Seed << " step " << Step;
      if (Found != nullptr) {
        EXPECT_EQ(Found->Tag, Expected->second) << "seed " << Seed;
      }
    }
    if (Step % 500 == 0) ExpectSame(Map, Model, Seed);
  }
  ExpectSame(Map, Model, Seed);
}

TEST(BufferMap, NumbersOutsideTheRangeAreNeverHeld) {
  TORVBufferMap<TItem> Map;
  EXPECT_EQ(Map.Find(0), nullptr);
  EXPECT_EQ(Map.Find(-1), nullptr);
  EXPECT_EQ(Map.Find(std::numeric_limits<int32_t>::max()), nullptr);
  EXPECT_EQ(Map.Take(-5), nullptr);
  EXPECT_THROW(Map.Insert(0, std::make_unique<TItem>()), std::logic_error);
  EXPECT_THROW(Map.Renumber(3, 4), std::logic_error);
  constexpr int32_t Far = 1 << 24;
  Map.Insert(Far, std::make_unique<TItem>(TItem{9}));
  EXPECT_EQ(Map.Find(Far - 1), nullptr);
  ASSERT_NE(Map.Find(Far), nullptr);
  EXPECT_EQ(Map.Take(Far)->Tag, 9);
  EXPECT_TRUE(Map.Empty());
}

}  // namespace
}  // namespace orv
