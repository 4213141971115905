/*
 * Drives TORVBufferMap with random operations and compares it with a simple model after each step.
 * The first test uses a std::map as the model and checks which items are held. The second adds
 * TPageModel, which predicts how many pages are in use and how many spares are kept, over two maps
 * that pass spare pages to each other. Map and model must get the same operation in the same step,
 * since later checks build on both. The seed is put in the failure messages so that a run can be
 * repeated.
 */
#include "storage/orvbuffermap.h"

#include <algorithm>
#include <array>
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

// Tag holds the step that inserted the item, so an item found under the right number but from
// another insert is noticed.
struct TItem {
  int32_t Tag = 0;
};

// Numbers drawn from a few clusters across page edges and far apart, as
// a cache holds runs of read-ahead and lone sought buffers.
int32_t DrawNumber(std::mt19937& Random) {
  // Each base spans 40 numbers, so at most 160 different ones occur. Over thousands of steps the
  // same numbers return often, which makes duplicate inserts and takes of held items common.
  static constexpr int32_t Bases[] = {1, TORVBufferMap<TItem>::PageSize - 3, 5000, 1 << 20};
  const int32_t Base = Bases[Random() % std::size(Bases)];
  return Base + static_cast<int32_t>(Random() % 40);
}

void ExpectSame(const TORVBufferMap<TItem>& Map, const std::map<int32_t, int32_t>& Model, uint32_t Seed) {
  ASSERT_EQ(Map.Size(), Model.size()) << "seed " << Seed;
  std::vector<std::pair<int32_t, int32_t>> Seen;
  // The pairs are compared in sequence with an ordered map, so ForEach must visit the numbers in
  // ascending order, not just visit them all.
  Map.ForEach([&Seen](int32_t Number, const TItem& Item) { Seen.emplace_back(Number, Item.Tag); });
  const std::vector<std::pair<int32_t, int32_t>> Expected(Model.begin(), Model.end());
  EXPECT_EQ(Seen, Expected) << "seed " << Seed;
}

// Number and its neighbours are found exactly when the model holds them.
void ExpectAround(const TORVBufferMap<TItem>& Map, const std::map<int32_t, int32_t>& Model, int32_t Number,
                  uint32_t Seed, int32_t Step) {
  // For Number 1 the probe below is 0, which the model never holds, so Find must answer null for
  // it.
  for (int32_t Probe : {Number, Number - 1, Number + 1}) {
    const auto Expected = Model.find(Probe);
    const TItem* Found = Map.Find(Probe);
    ASSERT_EQ(Found != nullptr, Expected != Model.end()) << "seed " << Seed << " step " << Step;
    if (Found != nullptr) {
      EXPECT_EQ(Found->Tag, Expected->second) << "seed " << Seed;
    }
  }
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
          // The refused insert must leave the held item in place; the check after the switch would
          // find a wrong Tag otherwise.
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
        // Renumber is tried only from a held number to a free one. This also skips To equal to
        // Number, as that one is held.
        if (Held == Model.end() || Model.count(To) != 0) break;
        Map.Renumber(Number, To);
        Model[To] = Held->second;
        Model.erase(Number);
        break;
      }
      case 6:
        // Happens about once in 1600 steps, so the map has time to fill between clears.
        if (Random() % 200 == 0) {
          Map.Clear();
          Model.clear();
        }
        break;
      default:
        break;
    }
    ExpectAround(Map, Model, Number, Seed, Step);
    if (Step % 500 == 0) ExpectSame(Map, Model, Seed);
  }
  ExpectSame(Map, Model, Seed);
}

// What the map must keep aside, told from the numbers it holds: pages with
// items, and spare pages (an emptied or cleared page while there is room,
// taken again before a page is made).
struct TPageModel {
  std::map<int32_t, int32_t> Items;
  size_t Spares = 0;
  size_t Limit = TORVBufferMap<TItem>::DefaultSparePageLimit;

  static int32_t PageOf(int32_t Number) { return Number >> TORVBufferMap<TItem>::PageBits; }
  bool PageHeld(int32_t Page) const {
    // Finds the first item at or after the page's lowest number. The page holds something exactly
    // when that item lies in it.
    const auto It = Items.lower_bound(Page << TORVBufferMap<TItem>::PageBits);
    return It != Items.end() && PageOf(It->first) == Page;
  }
  size_t Pages() const {
    size_t Count = 0;
    // No page has number -1, so the first item always starts a count. Items are ordered, so each
    // page's numbers stand together and a change of page means a new one.
    int32_t Last = -1;
    for (const auto& Entry : Items)
      if (PageOf(Entry.first) != Last) {
        Last = PageOf(Entry.first);
        ++Count;
      }
    return Count;
  }
  void Insert(int32_t Number, int32_t Tag) {
    // Must come before the number is added, since afterwards its page would always count as held.
    if (!PageHeld(PageOf(Number)) && Spares > 0) --Spares;
    Items[Number] = Tag;
  }
  void Take(int32_t Number) {
    Items.erase(Number);
    // Must come after the erase: only then does the page show as empty. At the limit the emptied
    // page is not kept.
    if (!PageHeld(PageOf(Number)) && Spares < Limit) ++Spares;
  }
  // With Limit 4, 3 spares and 5 pages in use, the result is min(4, 8) = 4. With 6 spares after an
  // adoption it stays max(6, 4) = 6.
  void Clear() {
    // Adopted spares past the limit stay; a cleared page is kept only in room.
    Spares = std::max(Spares, std::min(Limit, Spares + Pages()));
    Items.clear();
  }
};

void ExpectPages(const TORVBufferMap<TItem>& Map, const TPageModel& Model, uint32_t Seed, int32_t Step) {
  ASSERT_EQ(Map.PageCount(), Model.Pages()) << "seed " << Seed << " step " << Step;
  ASSERT_EQ(Map.SparePageCount(), Model.Spares) << "seed " << Seed << " step " << Step;
}

// Scattered numbers empty and fill pages again and again; spare pages
// move between maps as a table's openings hand them on.
TEST(BufferMap, KeptPagesFollowTheirLimitAcrossOwners) {
  const uint32_t Seed = test::TestSeed(7212);
  std::mt19937 Random(Seed);
  std::array<TORVBufferMap<TItem>, 2> Maps;
  std::array<TPageModel, 2> Models;
  for (int32_t Step = 0; Step < 6000; ++Step) {
    const size_t Which = Random() % 2;
    TORVBufferMap<TItem>& Map = Maps[Which];
    TPageModel& Model = Models[Which];
    // Mostly scattered numbers, one or two per page, some runs.
    const int32_t Number = Random() % 4 == 0 ? DrawNumber(Random) : 1 + static_cast<int32_t>(Random() % 20000);
    switch (Random() % 16) {
      case 0:
      case 1:
      case 2:
      case 3:
      case 4:
      case 5:
        if (Model.Items.count(Number) == 0) {
          Map.Insert(Number, std::make_unique<TItem>(TItem{Step}));
          Model.Insert(Number, Step);
        }
        break;
      case 6:
      case 7:
      case 8: {
        // An item the map holds, the first at or after Number.
        auto Held = Model.Items.lower_bound(Number);
        if (Held == Model.Items.end()) break;
        // Copied because Model.Take erases the entry that Held points to.
        const int32_t Taken = Held->first;
        std::unique_ptr<TItem> Item = Map.Take(Taken);
        ASSERT_NE(Item, nullptr) << "seed " << Seed << " step " << Step;
        EXPECT_EQ(Item->Tag, Held->second) << "seed " << Seed;
        Model.Take(Taken);
        break;
      }
      case 9: {
        auto Held = Model.Items.lower_bound(Number);
        const int32_t To = 1 + static_cast<int32_t>(Random() % 20000);
        if (Held == Model.Items.end() || Model.Items.count(To) != 0) break;
        const int32_t From = Held->first;
        const int32_t Tag = Held->second;
        Map.Renumber(From, To);
        // Taking before inserting matters for the count. If From was alone on its page, with no
        // spares and room for one, the page becomes a spare and a new page for To uses it again,
        // leaving 0. The other order would leave 1.
        Model.Take(From);
        Model.Insert(To, Tag);
        break;
      }
      case 10: {
        const size_t Limit = Random() % 3 == 0 ? Random() % 4 : Random() % 200;
        Map.SetSparePageLimit(Limit);
        Model.Limit = Limit;
        // Lowering the limit drops surplus spares at once, including adopted ones.
        Model.Spares = std::min(Model.Spares, Limit);
        break;
      }
      case 11:
        if (Random() % 20 == 0) {
          Map.Clear();
          Model.Clear();
        }
        break;
      case 12:
        if (Random() % 10 == 0) {
          // The other map adopts them all, whatever its limit.
          Maps[1 - Which].AdoptSparePages(Map.TakeSparePages());
          Models[1 - Which].Spares += Model.Spares;
          Model.Spares = 0;
        }
        break;
      default:
        break;
    }
    // Only the map of this step is checked. One that has just adopted pages is checked on its next
    // turn, or at the end.
    ExpectPages(Map, Model, Seed, Step);
    ExpectAround(Map, Model.Items, Number, Seed, Step);
    if (Step % 500 == 0) ExpectSame(Map, Model.Items, Seed);
  }
  for (size_t Which = 0; Which < Maps.size(); ++Which) {
    ExpectSame(Maps[Which], Models[Which].Items, Seed);
    ExpectPages(Maps[Which], Models[Which], Seed, -1);
  }
}

TEST(BufferMap, NumbersOutsideTheRangeAreNeverHeld) {
  TORVBufferMap<TItem> Map;
  EXPECT_EQ(Map.Find(0), nullptr);
  EXPECT_EQ(Map.Find(-1), nullptr);
  EXPECT_EQ(Map.Find(std::numeric_limits<int32_t>::max()), nullptr);
  EXPECT_EQ(Map.Take(-5), nullptr);
  EXPECT_THROW(Map.Insert(0, std::make_unique<TItem>()), std::logic_error);
  // The map is empty, so there is no item 3 to renumber.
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
