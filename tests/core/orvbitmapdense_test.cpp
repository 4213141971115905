// The dense bitmap: counting, resizing and searching its bits within the bit
// count, runs and combinations with bitmaps of other sizes, agreement with a
// set model under random and whole-map operations, and the stream records it
// saves and the malformed ones it refuses to load.
#include "core/orvbitmap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orverror.h"
#include "core/orvstream.h"
#include "tests/core/orvbitmaptest.h"
#include "tests/support/orvrowfakes.h"

namespace orv {
namespace {

using test::ExpectCorrupt;
using test::MaxInt;
using test::Members;

std::unique_ptr<TORVBitmap> MakeBitmap(int32_t BitCount, std::initializer_list<int32_t> Bits) {
  auto Result = std::make_unique<TORVBitmap>();
  Result->SetBitCount(BitCount);
  for (int32_t Bit : Bits) Result->SetBit(Bit);
  return Result;
}

TEST(DenseBitmap, FullBitmapHasNoClearBitAndInvertsToEmpty) {
  TORVBitmap Bitmap;
  Bitmap.SetBitCount(40);
  Bitmap.SetBits();
  int32_t Value = 0;
  EXPECT_FALSE(Bitmap.NextBitClear(Value));
  EXPECT_EQ(Value, 0);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 40);
  Bitmap.NotBits();
  EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
  Bitmap.NotBits();
  EXPECT_EQ(Bitmap.TotalBitsSet(), 40);
}

// The count sums bits in lanes of a word: every density of a node's 256
// bits and of longer and shorter maps, up to all bits set, where a lane too
// narrow for its sum would carry into the next one, counts as the bits do.
TEST(DenseBitmap, TotalBitsSetAgreesWithABitByBitCountAtEveryDensity) {
  std::mt19937 Random(1717);
  const int32_t Counts[] = {32, 200, 256, 257, 1000};
  // Out of 16, the chance of each bit being set.
  const uint32_t Densities[] = {0, 1, 8, 15, 16};
  for (const int32_t BitCount : Counts) {
    for (const uint32_t Density : Densities) {
      for (int32_t Round = 0; Round < 20; ++Round) {
        TORVBitmap Bitmap;
        Bitmap.SetBitCount(BitCount);
        int32_t Expected = 0;
        for (int32_t Bit = 1; Bit <= BitCount; ++Bit) {
          if (Random() % 16 >= Density) continue;
          Bitmap.SetBit(Bit);
          ++Expected;
        }
        ASSERT_EQ(Bitmap.TotalBitsSet(), Expected) << BitCount << " bits, density " << Density << "/16, seed 1717";
      }
    }
  }
}

TEST(DenseBitmap, ResizingKeepsOnlyBitsBelowTheSmallerCount) {
  TORVBitmap Bitmap;
  Bitmap.SetBitCount(40);
  Bitmap.SetBits();
  Bitmap.SetBitCount(70);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 40);
  int32_t Value = 40;
  EXPECT_TRUE(Bitmap.NextBitClear(Value));
  EXPECT_EQ(Value, 41);

  // Shrinking below a whole word and growing past it again must not bring
  // back bits of the larger former count.
  Bitmap.SetBits();
  Bitmap.SetBitCount(20);
  Bitmap.SetBitCount(300);
  EXPECT_EQ(Members(Bitmap).size(), 20u);
  EXPECT_EQ(Members(Bitmap).back(), 20);
}

TEST(DenseBitmap, SearchesStayWithinOneToBitCount) {
  const auto BitmapOwner = MakeBitmap(40, {1, 40});
  TORVBitmap& Bitmap = *BitmapOwner;
  int32_t Value = 1;
  EXPECT_FALSE(Bitmap.PriorBitSet(Value));
  Value = 40;
  EXPECT_FALSE(Bitmap.NextBitSet(Value));
  Value = 41;
  EXPECT_TRUE(Bitmap.PriorBitSet(Value));
  EXPECT_EQ(Value, 40);
  Value = MaxInt;
  EXPECT_FALSE(Bitmap.NextBitSet(Value));
  EXPECT_TRUE(Bitmap.PriorBitSet(Value));
  EXPECT_EQ(Value, 40);

  // The clear bits above BitCount inside the last word are not numbers.
  Bitmap.SetBits();
  Bitmap.ClearBit(39);
  Value = 39;
  EXPECT_FALSE(Bitmap.NextBitClear(Value));
  Value = 0;
  EXPECT_TRUE(Bitmap.NextBitClear(Value));
  EXPECT_EQ(Value, 39);
}

TEST(DenseBitmap, OutOfRangeSingleBitsAreNeverMembers) {
  TORVBitmap Bitmap;
  Bitmap.SetBitCount(40);
  for (int32_t Bit : {0, -1, 41, 64, MaxInt, std::numeric_limits<int32_t>::min()}) {
    Bitmap.SetBit(Bit);
    EXPECT_FALSE(Bitmap.BitSet(Bit)) << Bit;
  }
  EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
  TORVBitmap Empty;
  Empty.SetBit(1);
  EXPECT_FALSE(Empty.BitSet(1));
}

TEST(DenseBitmap, RunCountsMoveValueAndAccumulate) {
  TORVBitmap Bitmap;
  Bitmap.SetBitCount(70);
  for (int32_t Bit = 5; Bit <= 40; ++Bit) Bitmap.SetBit(Bit);

  struct Case {
    bool Forward;
    int32_t Start, Result, MaxBits;
    bool Counted;
    int32_t EndValue, EndResult;
  } Cases[] = {
      {true, 4, 0, 100, true, 40, 36},   // the whole run, across a word edge
      {true, 4, 0, 10, true, 14, 10},    // cut at MaxBits
      {true, 4, 7, 10, true, 7, 10},     // a count carried in continues
      {true, 4, 10, 10, false, 4, 10},   // nothing left to count
      {true, 40, 0, 100, false, 40, 0},  // the next bit is clear
      {true, 70, 0, 100, false, 70, 0},  // at the end of the bitmap
      {false, 41, 0, 100, true, 5, 36},
      {false, 41, 0, 3, true, 38, 3},
      {false, 5, 0, 100, false, 5, 0},
      {false, 1, 0, 100, false, 1, 0},
  };
  for (const Case& C : Cases) {
    int32_t Value = C.Start;
    int32_t Result = C.Result;
    const bool Counted = C.Forward ? Bitmap.NextBitsSet(Value, Result, C.MaxBits)
                                   : Bitmap.PriorBitsSet(Value, Result, C.MaxBits);
    EXPECT_EQ(Counted, C.Counted) << C.Forward << " " << C.Start;
    EXPECT_EQ(Value, C.EndValue) << C.Forward << " " << C.Start;
    EXPECT_EQ(Result, C.EndResult) << C.Forward << " " << C.Start;
  }
}

TEST(DenseBitmap, CombiningWithAShorterSourceTreatsMissingBitsAsClear) {
  const auto Long = MakeBitmap(100, {1, 33, 70, 100});
  const auto Short = MakeBitmap(40, {1, 2, 33});
  TORVBitmap Result;
  Result.Assign(*Long);
  Result.AndBits(*Short);
  EXPECT_EQ(Members(Result), (std::vector<int32_t>{1, 33}));
  Result.Assign(*Long);
  Result.OrBits(*Short);
  EXPECT_EQ(Members(Result), (std::vector<int32_t>{1, 2, 33, 70, 100}));
  Result.Assign(*Long);
  Result.XorBits(*Short);
  EXPECT_EQ(Members(Result), (std::vector<int32_t>{2, 70, 100}));
  // A longer source's bits above BitCount do not leak in.
  Result.Assign(*Short);
  Result.OrBits(*Long);
  EXPECT_EQ(Result.GetBitCount(), 40);
  EXPECT_EQ(Members(Result), (std::vector<int32_t>{1, 2, 33}));
  EXPECT_EQ(Result.TotalBitsSet(), 3);
}

// Random operations on bitmaps of random sizes against a std::set model.
TEST(DenseBitmap, AgreesWithSetModelUnderRandomOperations) {
  std::mt19937 Random(1729);
  for (int32_t Round = 0; Round < 60; ++Round) {
    const int32_t BitCount = std::uniform_int_distribution<int32_t>(0, 200)(Random);
    TORVBitmap Bitmap;
    Bitmap.SetBitCount(BitCount);
    std::set<int32_t> Model;
    auto AnyNumber = [&] { return std::uniform_int_distribution<int32_t>(-2, BitCount + 2)(Random); };
    for (int32_t Step = 0; Step < 400; ++Step) {
      const int32_t Value = AnyNumber();
      const bool InRange = Value >= 1 && Value <= BitCount;
      switch (std::uniform_int_distribution<int>(0, 9)(Random)) {
        case 0:
        case 1:
          Bitmap.SetBit(Value);
          if (InRange) Model.insert(Value);
          break;
        case 2:
          Bitmap.ClearBit(Value);
          Model.erase(Value);
          break;
        case 3: {
          int32_t Found = Value;
          auto It = Model.upper_bound(Value);
          ASSERT_EQ(Bitmap.NextBitSet(Found), It != Model.end());
          ASSERT_EQ(Found, It != Model.end() ? *It : Value);
          break;
        }
        case 4: {
          int32_t Found = Value;
          auto It = Model.lower_bound(Value);
          const bool Exists = It != Model.begin();
          ASSERT_EQ(Bitmap.PriorBitSet(Found), Exists);
          ASSERT_EQ(Found, Exists ? *std::prev(It) : Value);
          break;
        }
        case 5: {
          int32_t Expected = std::max(Value, 0) + 1;
          while (Expected <= BitCount && Model.count(Expected)) ++Expected;
          int32_t Found = Value;
          ASSERT_EQ(Bitmap.NextBitClear(Found), Expected <= BitCount) << Value;
          if (Expected <= BitCount) {
            ASSERT_EQ(Found, Expected);
          }
          break;
        }
        case 6: {
          int32_t Expected = std::min(Value - 1, BitCount);
          while (Expected >= 1 && Model.count(Expected)) --Expected;
          int32_t Found = Value;
          ASSERT_EQ(Bitmap.PriorBitClear(Found), Expected >= 1) << Value;
          if (Expected >= 1) {
            ASSERT_EQ(Found, Expected);
          }
          break;
        }
        case 7: {
          const int32_t MaxBits = std::uniform_int_distribution<int32_t>(0, 40)(Random);
          int32_t Run = 0;
          while (Run < MaxBits && Model.count(Value + 1 + Run)) ++Run;
          int32_t Found = Value;
          int32_t Result = 0;
          ASSERT_EQ(Bitmap.NextBitsSet(Found, Result, MaxBits), Run > 0);
          ASSERT_EQ(Result, Run);
          ASSERT_EQ(Found, Value + Run);
          Run = 0;
          while (Run < MaxBits && Model.count(Value - 1 - Run)) ++Run;
          Found = Value;
          Result = 0;
          ASSERT_EQ(Bitmap.PriorBitsSet(Found, Result, MaxBits), Run > 0);
          ASSERT_EQ(Result, Run);
          ASSERT_EQ(Found, Value - Run);
          break;
        }
        case 8: {
          const int32_t OtherCount = std::uniform_int_distribution<int32_t>(0, BitCount)(Random);
          TORVBitmap Other;
          Other.SetBitCount(OtherCount);
          std::set<int32_t> OtherModel;
          for (int32_t Bit = 1; Bit <= OtherCount; ++Bit) {
            if (Random() % 2) {
              Other.SetBit(Bit);
              OtherModel.insert(Bit);
            }
          }
          std::set<int32_t> Expected;
          const int Kind = std::uniform_int_distribution<int>(0, 2)(Random);
          for (int32_t Bit = 1; Bit <= BitCount; ++Bit) {
            const bool Mine = Model.count(Bit) != 0;
            const bool Theirs = OtherModel.count(Bit) != 0;
            if (Kind == 0 ? (Mine && Theirs) : Kind == 1 ? (Mine || Theirs) : (Mine != Theirs)) Expected.insert(Bit);
          }
          if (Kind == 0) Bitmap.AndBits(Other);
          if (Kind == 1) Bitmap.OrBits(Other);
          if (Kind == 2) Bitmap.XorBits(Other);
          Model = Expected;
          break;
        }
        case 9: {
          Bitmap.NotBits();
          std::set<int32_t> Expected;
          for (int32_t Bit = 1; Bit <= BitCount; ++Bit) {
            if (!Model.count(Bit)) Expected.insert(Bit);
          }
          Model = Expected;
          break;
        }
      }
      ASSERT_EQ(Bitmap.TotalBitsSet(), static_cast<int32_t>(Model.size()));
    }
    ASSERT_EQ(Members(Bitmap), std::vector<int32_t>(Model.begin(), Model.end()));
  }
}

// Whole-map operations on maps of one node's size (256 bits, eight words),
// of sizes near it and of longer maps, one of them shrunk to eight words
// from a map held on the heap: each must answer as the model of its own
// members, whatever the other map's size.
TEST(DenseBitmap, WholeMapOperationsAgreeWithSetModelAtEverySize) {
  std::mt19937 Random(808);
  const int32_t Counts[] = {1, 31, 32, 225, 250, 255, 256, 257, 300, 1000};
  const auto RandomCount = [&]() { return Counts[Random() % std::size(Counts)]; };
  const auto Expected = [](const std::set<int32_t>& Model) { return std::vector<int32_t>(Model.begin(), Model.end()); };
  for (int32_t Round = 0; Round < 400; ++Round) {
    SCOPED_TRACE("round " + std::to_string(Round));
    TORVBitmap Target;
    if (Round % 2 == 0) {
      // Grown onto the heap first, then shrunk to a node's size or near it.
      Target.SetBitCount(1000);
      Target.SetBits();
    }
    const int32_t TargetCount = RandomCount();
    Target.SetBitCount(TargetCount);
    std::set<int32_t> Model;
    for (int32_t Bit = 1; Bit <= std::min(TargetCount, Round % 2 == 0 ? 1000 : 0); ++Bit) Model.insert(Bit);
    ASSERT_EQ(Members(Target), Expected(Model));
    // None, one, a few or many members.
    const uint32_t Shape = Random() % 4;
    const int32_t Added = Shape == 0 ? 0 : Shape == 1 ? 1 : Shape == 2 ? 5 : 200;
    TORVBitmap Source;
    const int32_t SourceCount = RandomCount();
    Source.SetBitCount(SourceCount);
    std::set<int32_t> SourceModel;
    for (int32_t I = 0; I < Added; ++I) {
      const int32_t Bit = static_cast<int32_t>(Random() % 1100) + 1;
      Source.SetBit(Bit);
      if (Bit <= SourceCount) SourceModel.insert(Bit);
    }
    ASSERT_EQ(Source.Empty(), SourceModel.empty());
    ASSERT_EQ(Source.TotalBitsSet(), static_cast<int32_t>(SourceModel.size()));
    Target.Assign(Source);
    ASSERT_EQ(Target.GetBitCount(), SourceCount);
    ASSERT_EQ(Members(Target), Expected(SourceModel));
    ASSERT_EQ(Target.Empty(), SourceModel.empty());
    ASSERT_EQ(Target.TotalBitsSet(), static_cast<int32_t>(SourceModel.size()));
    // Emptied, then filled again and searched across its end.
    Target.ClearBits();
    ASSERT_TRUE(Target.Empty());
    ASSERT_EQ(Target.TotalBitsSet(), 0);
    int32_t Found = 0;
    ASSERT_FALSE(Target.NextBitSet(Found));
    Target.SetBit(SourceCount);
    ASSERT_FALSE(Target.Empty());
    ASSERT_EQ(Target.TotalBitsSet(), 1);
    ASSERT_EQ(Members(Target), std::vector<int32_t>{SourceCount});
    // Grown again: the words past the old count read as clear.
    Target.SetBitCount(1100);
    ASSERT_EQ(Target.TotalBitsSet(), 1);
  }
}

TEST(DenseBitmap, SavesCountsAndLittleEndianWords) {
  const auto Bitmap = MakeBitmap(40, {1, 2, 33, 40});
  TORVMemoryStream Stream(1);
  Bitmap->Save(Stream);
  EXPECT_EQ(StreamBytes(Stream), (TORVBytes{0x28, 0, 0, 0, 2, 0, 0, 0, 0x03, 0, 0, 0, 0x81, 0, 0, 0}));

  for (const int32_t BitCount : {0, 32, 40, 1000}) {
    TORVBitmap Source;
    Source.SetBitCount(BitCount);
    for (int32_t Bit = 1; Bit <= BitCount; Bit += 3) Source.SetBit(Bit);
    TORVMemoryStream Saved(1);
    Source.Save(Saved);
    Saved.SetPosition(0);
    TORVBitmap Loaded;
    Loaded.SetBitCount(77);
    Loaded.SetBits();
    Loaded.Load(Saved);
    EXPECT_EQ(Loaded.GetBitCount(), BitCount);
    EXPECT_EQ(Members(Loaded), Members(Source));
    EXPECT_EQ(Saved.GetPosition(), Saved.GetSize());
  }
}

TEST(DenseBitmap, LoadRefusesRecordsThatDoNotAddUp) {
  struct Case {
    const char* What;
    std::vector<int32_t> Integers;
  } Cases[] = {
      {"negative bit count", {-1, 0}},
      {"too few words", {40, 1, 0}},
      {"too many words", {40, 3, 0, 0, 0}},
      {"words missing", {40, 2, 0}},
      {"huge count, no words", {0x7FFFFFFF, 0x4000000}},
      {"no word count", {40}},
      {"nothing", {}},
  };
  for (const Case& C : Cases) {
    TORVMemoryStream Stream(1);
    for (int32_t Value : C.Integers) Stream.WriteInteger(Value);
    Stream.SetPosition(0);
    TORVBitmap Bitmap;
    ExpectCorrupt([&] { Bitmap.Load(Stream); }, C.What);
  }

  // Stray bits above the count in the last word are dropped.
  TORVMemoryStream Stream(1);
  Stream.WriteInteger(4);
  Stream.WriteInteger(1);
  Stream.WriteTORVLongWord(0xFFFFFFFFu);
  Stream.SetPosition(0);
  TORVBitmap Bitmap;
  Bitmap.Load(Stream);
  EXPECT_EQ(Bitmap.TotalBitsSet(), 4);
  int32_t Value = 0;
  EXPECT_FALSE(Bitmap.NextBitClear(Value));
}

}  // namespace
}  // namespace orv
