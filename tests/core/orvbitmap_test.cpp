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

namespace orv {
namespace {

constexpr int32_t MaxInt = std::numeric_limits<int32_t>::max();

// ---------------------------------------------------------------------------
// Dense bitmap

std::unique_ptr<TORVBitmap> MakeBitmap(int32_t BitCount, std::initializer_list<int32_t> Bits) {
  auto Result = std::make_unique<TORVBitmap>();
  Result->SetBitCount(BitCount);
  for (int32_t Bit : Bits) Result->SetBit(Bit);
  return Result;
}

std::vector<int32_t> Members(const TORVBitmap& Bitmap) {
  std::vector<int32_t> Result;
  for (int32_t Bit = 1; Bit <= Bitmap.GetBitCount(); ++Bit) {
    if (Bitmap.BitSet(Bit)) Result.push_back(Bit);
  }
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

TORVBytes StreamBytes(const TORVMemoryStream& Stream) {
  return TORVBytes(Stream.GetMemory(), Stream.GetMemory() + Stream.GetSize());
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

void ExpectCorrupt(const std::function<void()>& Action, const char* What) {
  try {
    Action();
    ADD_FAILURE() << "no error for " << What;
  } catch (const EORVException& E) {
    EXPECT_EQ(E.ErrorCode(), 601) << What;
    EXPECT_EQ(E.ErrorMsg().rfind(u"The bitmap stream is corrupt (", 0), 0u) << What;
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

// ---------------------------------------------------------------------------
// Sparse bitmap

// An object that counts how many of its kind are alive, to see which ones a
// bitmap frees.
class TrackedObject : public TORVBaseObject {
 public:
  explicit TrackedObject(int* Alive) : FAlive(Alive) { ++*FAlive; }
  ~TrackedObject() override { --*FAlive; }

 private:
  int* FAlive;
};

std::vector<int32_t> Members(const TORVSparseBitmap& Bitmap) {
  std::vector<int32_t> Result;
  for (int64_t Number = Bitmap.GetRootNode().FirstSet(1); Number != 0 && Number <= Bitmap.MaxNumber();
       Number = Number < Bitmap.MaxNumber() ? Bitmap.GetRootNode().FirstSet(Number + 1) : 0) {
    Result.push_back(static_cast<int32_t>(Number));
  }
  return Result;
}

std::unique_ptr<TORVSparseBitmap> MakeSparse(std::initializer_list<int32_t> Numbers, int32_t BitCount = MaxInt) {
  auto Result = std::make_unique<TORVSparseBitmap>(true, false, 0);
  Result->SetBitCount(BitCount);
  for (int32_t Number : Numbers) Result->SetBit(Number);
  return Result;
}

TEST(SparseBitmap, ClearingTheLastMemberOfALeafFreesItInMinimalMode) {
  for (const bool Minimal : {true, false}) {
    TORVSparseBitmap Bitmap(Minimal, false, 0);
    Bitmap.SetBitCount(1000);
    Bitmap.SetBit(300);
    int32_t Value = 0;
    EXPECT_TRUE(Bitmap.NextBitSet(Value));
    EXPECT_EQ(Value, 300);
    EXPECT_FALSE(Bitmap.BitSet(256));
    EXPECT_TRUE(Bitmap.BitSet(300));

    const TORVSparseBitmapNode& Root = Bitmap.GetRootNode();
    const TORVSparseBitmapNode* Level2 = Root.GetNode(1)->GetNode(1);
    ASSERT_NE(Level2->GetNode(2), nullptr);
    EXPECT_EQ(Level2->GetNode(2)->GetUpperNode(), Level2);
    EXPECT_EQ(Level2->GetNode(2)->GetLevel(), 3);

    Bitmap.CheckInvariants();
    Bitmap.ClearBit(300, true);
    Bitmap.CheckInvariants();
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
    EXPECT_TRUE(Root.Empty());
    if (Minimal) {
      EXPECT_EQ(Root.GetNode(1), nullptr);
    } else {
      // The emptied path is kept for reuse, and stays invisible.
      ASSERT_NE(Root.GetNode(1), nullptr);
      EXPECT_TRUE(Root.GetNode(1)->GetNode(1)->GetNode(2)->Empty());
      Value = 0;
      EXPECT_FALSE(Bitmap.NextBitSet(Value));
      Bitmap.SetBit(301);
      EXPECT_EQ(Members(Bitmap), std::vector<int32_t>{301});
    }
  }
}

// Clearing a set that is empty already (never filled, or emptied member
// by member so that a non-minimal tree keeps its path) leaves it whole: it
// takes members and owned objects again, and frees them at the next clear.
TEST(SparseBitmap, ClearingAnEmptySetLeavesItReadyForUse) {
  for (const bool Minimal : {true, false}) {
    for (const int32_t Level : {0, 1, 2, 3}) {
      SCOPED_TRACE(std::string(Minimal ? "minimal" : "kept nodes") + ", root level " + std::to_string(Level));
      int Alive = 0;
      {
        TORVSparseBitmap Bitmap(Minimal, true, Level);
        Bitmap.SetBitCount(200);
        Bitmap.ClearBits();
        Bitmap.CheckInvariants();
        EXPECT_TRUE(Members(Bitmap).empty());
        Bitmap.SetBit(100, new TrackedObject(&Alive), true);
        Bitmap.ClearBit(100, true);
        EXPECT_EQ(Alive, 0);
        Bitmap.ClearBits();
        Bitmap.CheckInvariants();
        EXPECT_TRUE(Members(Bitmap).empty());
        Bitmap.SetBit(150, new TrackedObject(&Alive), true);
        Bitmap.SetBit(7);
        EXPECT_EQ(Members(Bitmap), (std::vector<int32_t>{7, 150}));
        TORVBaseObject* Stored = nullptr;
        EXPECT_TRUE(Bitmap.BitSet(150, Stored));
        EXPECT_NE(Stored, nullptr);
        Bitmap.ClearBits();
        Bitmap.CheckInvariants();
        EXPECT_EQ(Alive, 0);
        EXPECT_TRUE(Members(Bitmap).empty());
        EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
        Bitmap.SetBit(9, new TrackedObject(&Alive), true);
      }
      EXPECT_EQ(Alive, 0);
    }
  }
}

TEST(SparseBitmap, NumbersOutsideTheTreeAreNeverMembers) {
  TORVSparseBitmap Bitmap(true, false, 0);
  Bitmap.SetBitCount(MaxInt);
  for (int32_t Number : {0, -1, std::numeric_limits<int32_t>::min()}) {
    Bitmap.SetBit(Number);
    EXPECT_FALSE(Bitmap.BitSet(Number));
    Bitmap.ClearBit(Number, true);
  }
  EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
  int32_t Value = 0;
  EXPECT_FALSE(Bitmap.PriorBitSet(Value));
  EXPECT_FALSE(Bitmap.PriorBitClear(Value));
  Value = 1;
  EXPECT_FALSE(Bitmap.PriorBitClear(Value));

  // A single-leaf tree holds 1 .. 256 only; above it everything is clear.
  TORVSparseBitmap Leaf(true, false, 3);
  Leaf.SetBitCount(1000);
  EXPECT_EQ(Leaf.MaxNumber(), 256);
  Leaf.SetBit(300);
  EXPECT_FALSE(Leaf.BitSet(300));
  Leaf.SetBitCount(256);
  Leaf.SetBits();
  EXPECT_EQ(Leaf.TotalBitsSet(), 256);
  Value = 0;
  EXPECT_TRUE(Leaf.NextBitClear(Value));
  EXPECT_EQ(Value, 257);
}

TEST(SparseBitmap, NumbersAtTheTopOfTheRange) {
  const auto BitmapOwner = MakeSparse({MaxInt - 2, MaxInt - 1, MaxInt});
  TORVSparseBitmap& Bitmap = *BitmapOwner;
  EXPECT_EQ(Bitmap.TotalBitsSet(), 3);
  int32_t Value = MaxInt - 3;
  EXPECT_FALSE(Bitmap.NextBitClear(Value));  // 2^31 is not a 32-bit number
  EXPECT_EQ(Bitmap.NextBitsSet(MaxInt - 3, 100), 3);
  EXPECT_EQ(Bitmap.PriorBitsSet(MaxInt, 100), 2);
  Value = MaxInt;
  EXPECT_TRUE(Bitmap.PriorBitClear(Value));
  EXPECT_EQ(Value, MaxInt - 3);
  Value = MaxInt;
  EXPECT_TRUE(Bitmap.PriorBitSet(Value));
  EXPECT_EQ(Value, MaxInt - 1);
  Value = MaxInt - 1;
  EXPECT_TRUE(Bitmap.NextBitSet(Value));
  EXPECT_EQ(Value, MaxInt);
  EXPECT_FALSE(Bitmap.NextBitSet(Value));
}

TEST(SparseBitmap, RunLengthsServeAsReadAheadCounts) {
  const auto Run = MakeSparse({250, 251, 252, 253, 254, 255, 256, 257, 258, 259, 260}, 1000);
  const auto Split = MakeSparse({1, 2, 3, 257}, 1000);
  // A run across the 65,536 boundary passes from one level-2 branch to the
  // next.
  TORVSparseBitmap Wide(true, false, 0);
  Wide.SetBitCount(MaxInt);
  for (int32_t Number = 65000; Number <= 66000; ++Number) Wide.SetBit(Number);
  const auto Empty = MakeSparse({5, 6}, 0);

  struct Case {
    const TORVSparseBitmap* Bitmap;
    bool Forward;
    int32_t Value, MaxBits, Expected;
  } Cases[] = {
      {Run.get(), true, 249, 100, 11},   {Run.get(), true, 249, 5, 5},      {Run.get(), true, 255, 100, 5},
      {Run.get(), true, 260, 100, 1},    {Run.get(), true, 1000, 100, 1},   {Run.get(), true, 249, 0, 1},
      {Run.get(), false, 261, 100, 11},  {Run.get(), false, 258, 3, 3},     {Run.get(), false, 250, 100, 1},
      {Split.get(), true, 0, 100, 3},    {Split.get(), false, 4, 100, 3},   {&Wide, true, 64999, 5000, 1001},
      {&Wide, false, 66001, 600, 600},   {&Wide, false, 66001, 5000, 1001}, {Empty.get(), true, 4, 100, 1},
  };
  for (const Case& C : Cases) {
    const int32_t Got = C.Forward ? C.Bitmap->NextBitsSet(C.Value, C.MaxBits) : C.Bitmap->PriorBitsSet(C.Value, C.MaxBits);
    EXPECT_EQ(Got, C.Expected) << C.Forward << " " << C.Value << " " << C.MaxBits;
  }
}

TEST(SparseBitmap, ClearSearchesTreatMissingNodesAsClear) {
  const auto BitmapOwner = MakeSparse({257, 258}, 1000);
  TORVSparseBitmap& Bitmap = *BitmapOwner;
  int32_t Value = 256;
  EXPECT_TRUE(Bitmap.NextBitClear(Value));
  EXPECT_EQ(Value, 259);
  Value = 0;
  EXPECT_TRUE(Bitmap.NextBitClear(Value));
  EXPECT_EQ(Value, 1);
  Value = 259;
  EXPECT_TRUE(Bitmap.PriorBitClear(Value));
  EXPECT_EQ(Value, 256);

  // A completely full leaf sends the search on to the next one.
  TORVSparseBitmap Full(true, false, 0);
  Full.SetBitCount(MaxInt);
  for (int32_t Number = 1; Number <= 65536 + 256; ++Number) Full.SetBit(Number);
  Value = 0;
  EXPECT_TRUE(Full.NextBitClear(Value));
  EXPECT_EQ(Value, 65536 + 257);
  Value = 65536 + 257;
  EXPECT_FALSE(Full.PriorBitClear(Value));
  // Forward searches only start below BitCount, but may end above it.
  Full.SetBitCount(10);
  Value = 9;
  EXPECT_TRUE(Full.NextBitClear(Value));
  EXPECT_EQ(Value, 65536 + 257);
  Value = 10;
  EXPECT_FALSE(Full.NextBitSet(Value));
}

TEST(SparseBitmap, StoredObjectsFollowOwnership) {
  int Alive = 0;
  {
    TORVSparseBitmap Bitmap(true, true, 0);
    Bitmap.SetBitCount(MaxInt);
    auto* Y = new TrackedObject(&Alive);
    auto* X = new TrackedObject(&Alive);
    Bitmap.SetBit(70000, Y, true);
    TORVBaseObject* Stored = nullptr;
    EXPECT_TRUE(Bitmap.BitSet(70000, Stored));
    EXPECT_EQ(Stored, Y);

    // Not asked to free: Y stays alive and passes back to the caller.
    Bitmap.SetBit(70000, X, false);
    EXPECT_EQ(Alive, 2);
    EXPECT_TRUE(Bitmap.BitSet(70000, Stored));
    EXPECT_EQ(Stored, X);
    delete Y;

    // Storing the same object again must not free it.
    Bitmap.SetBit(70000, X, true);
    EXPECT_EQ(Alive, 1);
    EXPECT_TRUE(Bitmap.BitSet(70000, Stored));
    EXPECT_EQ(Stored, X);

    // Replacing with freeing.
    auto* Z = new TrackedObject(&Alive);
    Bitmap.SetBit(70000, Z, true);
    EXPECT_EQ(Alive, 1);

    // Clearing without freeing hands the object over.
    Bitmap.ClearBit(70000, false);
    EXPECT_EQ(Alive, 1);
    EXPECT_FALSE(Bitmap.BitSet(70000, Stored));
    EXPECT_EQ(Stored, nullptr);
    Bitmap.SetBit(70000);
    EXPECT_TRUE(Bitmap.BitSet(70000, Stored));
    EXPECT_EQ(Stored, nullptr);

    // Searches report the object of what they find.
    Bitmap.SetBit(5, new TrackedObject(&Alive), true);
    Bitmap.SetBit(6, new TrackedObject(&Alive), true);
    int32_t Value = 0;
    EXPECT_TRUE(Bitmap.NextBitSet(Value, Stored));
    EXPECT_EQ(Value, 5);
    EXPECT_NE(Stored, nullptr);
    Value = 70000;
    EXPECT_TRUE(Bitmap.PriorBitSet(Value, Stored));
    EXPECT_EQ(Value, 6);
    EXPECT_NE(Stored, nullptr);
    Value = 6;
    EXPECT_TRUE(Bitmap.NextBitSet(Value, Stored));
    EXPECT_EQ(Value, 70000);
    EXPECT_EQ(Stored, nullptr);
    EXPECT_EQ(Alive, 3);  // the handed-over one and the two stored

    // Whole-set operations release the objects of numbers that leave.
    Bitmap.SetBitCount(5);
    Bitmap.NotBits();
    Bitmap.CheckInvariants();
    EXPECT_EQ(Members(Bitmap), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(Alive, 1);
    Bitmap.SetBitCount(MaxInt);
    Bitmap.SetBit(9, new TrackedObject(&Alive), true);
    Bitmap.SetBit(10, new TrackedObject(&Alive), true);
    Bitmap.AndBits(*MakeSparse({9}));
    Bitmap.CheckInvariants();
    EXPECT_EQ(Alive, 2);
    Bitmap.SetBit(11, new TrackedObject(&Alive), true);
    Bitmap.ClearBits();
    Bitmap.CheckInvariants();
    EXPECT_EQ(Alive, 1);
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
    Bitmap.SetBit(12, new TrackedObject(&Alive), true);
    delete Z;
  }
  // Destroying an owning bitmap frees what it still holds.
  EXPECT_EQ(Alive, 0);

  // A bitmap that does not own its objects never frees them.
  TrackedObject Kept(&Alive);
  {
    TORVSparseBitmap Bitmap(false, false, 0);
    Bitmap.SetBit(1, &Kept, true);
    Bitmap.ClearBit(1, true);
    Bitmap.SetBit(2, &Kept, true);
    Bitmap.ClearBits();
    Bitmap.SetBit(3, &Kept, true);
  }
  EXPECT_EQ(Alive, 1);
}

TEST(SparseBitmap, WholeSetOperationsStopAtBitCount) {
  for (const bool Minimal : {true, false}) {
    TORVSparseBitmap Bitmap(Minimal, false, 0);
    Bitmap.SetBitCount(70000);
    Bitmap.SetBit(3);
    Bitmap.SetBit(69000);
    Bitmap.SetBit(80000);
    Bitmap.NotBits();
    EXPECT_EQ(Bitmap.TotalBitsSet(), 69998);
    EXPECT_FALSE(Bitmap.BitSet(3));
    EXPECT_FALSE(Bitmap.BitSet(80000));
    EXPECT_TRUE(Bitmap.BitSet(70000));
    EXPECT_FALSE(Bitmap.BitSet(70001));

    Bitmap.SetBitCount(300);
    Bitmap.SetBits();
    EXPECT_EQ(Bitmap.TotalBitsSet(), 300);
    EXPECT_EQ(Bitmap.NextBitsSet(0, 1000), 300);

    const auto OtherOwner = MakeSparse({2, 299, 301, 5000});
    const TORVSparseBitmap& Other = *OtherOwner;
    Bitmap.SetBitCount(300);
    Bitmap.AndBits(Other);
    EXPECT_EQ(Members(Bitmap), (std::vector<int32_t>{2, 299}));
    Bitmap.SetBitCount(1000);
    Bitmap.SetBit(1500);
    Bitmap.OrBits(Other);
    EXPECT_EQ(Members(Bitmap), (std::vector<int32_t>{2, 299, 301}));
    Bitmap.SetBitCount(0);
    Bitmap.OrBits(Other);
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0);
  }
}

TEST(SparseBitmap, AssignCopiesCountMembersAndObjectReferences) {
  int Alive = 0;
  TrackedObject Shared(&Alive);
  TORVSparseBitmap Source(true, false, 0);
  Source.SetBitCount(12345);
  Source.SetBit(7, &Shared, false);
  Source.SetBit(70000);
  Source.SetBit(MaxInt);

  for (const bool Minimal : {true, false}) {
    for (const int32_t Level : {0, 3}) {
      TORVSparseBitmap Target(Minimal, false, Level);
      Target.SetBit(8);
      Target.SetBit(200);
      Target.Assign(Source);
      EXPECT_EQ(Target.GetBitCount(), 12345);
      EXPECT_EQ(Members(Target), (std::vector<int32_t>{7, 70000, MaxInt}));
      TORVBaseObject* Stored = nullptr;
      EXPECT_TRUE(Target.BitSet(7, Stored));
      EXPECT_EQ(Stored, &Shared);
    }
  }

  // An owning target frees the objects it held before.
  {
    TORVSparseBitmap Target(true, true, 0);
    Target.SetBit(7, new TrackedObject(&Alive), true);
    Target.SetBit(9, new TrackedObject(&Alive), true);
    Target.Assign(*MakeSparse({9, 10}));
    EXPECT_EQ(Alive, 1);
    EXPECT_EQ(Members(Target), (std::vector<int32_t>{9, 10}));
  }
  EXPECT_EQ(Alive, 1);
}

// An emptied set (which may keep its emptied paths) given an empty set of
// its own level stays empty with the source's count, keeps no object, and
// takes members again as a fresh set does: in both tree modes, with and
// without owned objects, at every root level (members inside its span),
// emptied in each way.
TEST(SparseBitmap, AnEmptiedSetGivenAnEmptyOneTakesMembersAgainAsAFreshOne) {
  for (const bool Minimal : {true, false}) {
    for (const bool Owns : {false, true}) {
      for (const int32_t Level : {0, 1, 2, 3}) {
        const int32_t Cover = static_cast<int32_t>(SparseBitmapSpans[Level] - 1);
        const std::vector<int32_t> First = {5, 6, Cover / 3, Cover / 2 + 1, Cover};
        const std::vector<int32_t> Later = {3, Cover / 4, Cover / 2, Cover};
        for (const int32_t Emptying : {0, 1, 2}) {
          SCOPED_TRACE("minimal " + std::to_string(Minimal) + ", owns " + std::to_string(Owns) + ", level " +
                       std::to_string(Level) + ", emptying " + std::to_string(Emptying));
          int Alive = 0;
          {
            TORVSparseBitmap Target(Minimal, Owns, Level);
            Target.SetBitCount(MaxInt);
            for (const int32_t Member : First)
              if (Owns)
                Target.SetBit(Member, new TrackedObject(&Alive), true);
              else
                Target.SetBit(Member);
            if (Emptying == 0) Target.ClearBits();
            if (Emptying == 1)
              for (const int32_t Member : Members(Target)) Target.ClearBit(Member, true);
            if (Emptying == 2) Target.Assign(TORVSparseBitmap(true, false, Level));
            Target.CheckInvariants();
            ASSERT_EQ(Alive, 0);

            TORVSparseBitmap Empty(Minimal, false, Level);
            Empty.SetBitCount(4321);
            Target.Assign(Empty);
            Target.CheckInvariants();
            EXPECT_EQ(Target.GetBitCount(), 4321);
            EXPECT_TRUE(Members(Target).empty());
            EXPECT_EQ(Target.TotalBitsSet(), 0);

            Target.SetBitCount(MaxInt);
            for (const int32_t Member : Later) Target.SetBit(Member);
            Target.CheckInvariants();
            EXPECT_EQ(Members(Target), Later);
            TORVSparseBitmap Source(Minimal, false, Level);
            Source.SetBitCount(MaxInt);
            Source.SetBit(Cover / 4);
            Source.SetBit(Cover);
            Target.AndBits(Source);
            Target.CheckInvariants();
            EXPECT_EQ(Members(Target), (std::vector<int32_t>{Cover / 4, Cover}));
          }
          EXPECT_EQ(Alive, 0);
        }
      }
    }
  }
}

// Sets of one path from the root to a leaf, copied over and emptied
// after each other, as a point lookup's filter sets are: over targets that
// share none, part or all of the path, that hold one or two members, and
// that keep an emptied path as a spare; an owning target frees the objects
// of the members it loses, and every set stays sound and reusable.
TEST(SparseBitmap, OnePathSetsCopyAndEmptyOverEachOther) {
  constexpr int32_t Base = 70000;
  struct TCase {
    const char* Name;
    std::vector<int32_t> Target;
    std::vector<int32_t> Source;
  };
  const TCase Cases[] = {
      {"empty target", {}, {Base}},
      {"same member", {Base}, {Base}},
      {"same leaf", {Base}, {Base + 1}},
      {"same lowest branch", {Base}, {Base + 256}},
      {"same middle branch", {Base}, {Base + 65536}},
      {"another root child", {Base}, {Base + 16777216}},
      {"two leaves", {5, Base}, {Base}},
      {"two members of the leaf", {Base, Base + 1}, {Base}},
      {"source of two paths", {Base}, {Base, Base + 16777216}},
      {"empty source", {Base}, {}},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    int Alive = 0;
    {
      TORVSparseBitmap Target(true, true, 0);
      Target.SetBitCount(MaxInt);
      for (const int32_t Member : Case.Target) Target.SetBit(Member, new TrackedObject(&Alive), true);
      // An emptied path on another root child, kept as the root's spare.
      Target.SetBit(0x7FFFFF00, new TrackedObject(&Alive), true);
      Target.ClearBit(0x7FFFFF00, true);
      TORVSparseBitmap Source(true, false, 0);
      Source.SetBitCount(54321);
      for (const int32_t Member : Case.Source) Source.SetBit(Member);
      Target.Assign(Source);
      Target.CheckInvariants();
      EXPECT_EQ(Target.GetBitCount(), 54321);
      EXPECT_EQ(Members(Target), Case.Source);
      EXPECT_EQ(Alive, 0);

      Target.SetBitCount(MaxInt);
      for (const int32_t Member : Case.Source) Target.SetBit(Member, new TrackedObject(&Alive), true);
      Target.ClearBits();
      Target.CheckInvariants();
      EXPECT_TRUE(Members(Target).empty());
      EXPECT_EQ(Alive, 0);
      // Emptied again with nothing to free, then filled as a fresh set.
      Target.ClearBits();
      for (const int32_t Member : Case.Target) Target.SetBit(Member, new TrackedObject(&Alive), true);
      Target.CheckInvariants();
      EXPECT_EQ(Members(Target), Case.Target);
      EXPECT_EQ(Alive, static_cast<int>(Case.Target.size()));
      Source.Assign(Target);
      Source.CheckInvariants();
      EXPECT_EQ(Members(Source), Case.Target);
    }
    EXPECT_EQ(Alive, 0);
  }
}

// Two sets of the same modes exchange their trees and counts whole: an
// emptied one passes on the spare path it kept, its members and (owning)
// its objects go with its tree and are freed once, the tree of another
// level keeps its cover, and each set then answers set operations as a
// model does; sets of other modes refuse and stay as they were.
TEST(SparseBitmap, SwapExchangesTreesAndCountsOfSetsOfTheSameModes) {
  constexpr int32_t Far = 70000;
  for (const bool Minimal : {true, false}) {
    for (const bool Owns : {false, true}) {
      for (const int32_t OtherLevel : {0, 2}) {
        SCOPED_TRACE("minimal " + std::to_string(Minimal) + ", owns " + std::to_string(Owns) + ", other level " +
                     std::to_string(OtherLevel));
        int Alive = 0;
        {
          const int32_t OtherCover = static_cast<int32_t>(SparseBitmapSpans[OtherLevel] - 1);
          auto Fill = [&](TORVSparseBitmap& Set, const std::vector<int32_t>& Numbers) {
            for (const int32_t Number : Numbers)
              if (Owns)
                Set.SetBit(Number, new TrackedObject(&Alive), true);
              else
                Set.SetBit(Number);
          };
          // An emptied one-path set, as a point lookup's filter leaves it.
          TORVSparseBitmap Emptied(Minimal, Owns, 0);
          Emptied.SetBitCount(MaxInt);
          Fill(Emptied, {Far});
          Emptied.ClearBits();
          Emptied.SetBitCount(0);
          TORVSparseBitmap Held(Minimal, Owns, OtherLevel);
          Held.SetBitCount(OtherCover);
          const std::vector<int32_t> HeldMembers = {3, 300, OtherCover};
          Fill(Held, HeldMembers);
          ASSERT_EQ(Alive, Owns ? 3 : 0);

          Emptied.Swap(Held);
          Emptied.CheckInvariants();
          Held.CheckInvariants();
          EXPECT_EQ(Emptied.GetBitCount(), OtherCover);
          EXPECT_EQ(Members(Emptied), HeldMembers);
          EXPECT_EQ(Emptied.MaxNumber(), std::min<int64_t>(SparseBitmapSpans[OtherLevel], MaxInt));
          EXPECT_EQ(Held.GetBitCount(), 0);
          EXPECT_TRUE(Members(Held).empty());
          EXPECT_EQ(Held.MaxNumber(), MaxInt);
          EXPECT_EQ(Alive, Owns ? 3 : 0);
          for (const int32_t Number : HeldMembers) {
            TORVBaseObject* Stored = nullptr;
            EXPECT_TRUE(Emptied.BitSet(Number, Stored));
            EXPECT_EQ(Stored != nullptr, Owns);
          }

          // The tree that came with its spare path grows it again, and
          // each set answers as the model of its members.
          Held.SetBitCount(MaxInt);
          Fill(Held, {Far, Far + 1, 9});
          Held.CheckInvariants();
          EXPECT_EQ(Members(Held), (std::vector<int32_t>{9, Far, Far + 1}));
          Held.AndBits(*MakeSparse({Far + 1, 9, 12}));
          EXPECT_EQ(Members(Held), (std::vector<int32_t>{9, Far + 1}));
          Emptied.ClearBit(300, true);
          Emptied.OrBits(*MakeSparse({4, 5}, 5));
          Emptied.CheckInvariants();
          EXPECT_EQ(Members(Emptied), (std::vector<int32_t>{3, 4, 5, OtherCover}));
          EXPECT_EQ(Alive, Owns ? 4 : 0);

          // Swapped back and then with itself, nothing is lost or doubled.
          Emptied.Swap(Held);
          Held.Swap(Held);
          EXPECT_EQ(Members(Emptied), (std::vector<int32_t>{9, Far + 1}));
          EXPECT_EQ(Members(Held), (std::vector<int32_t>{3, 4, 5, OtherCover}));

          TORVSparseBitmap OtherMode(!Minimal, Owns, 0);
          TORVSparseBitmap OtherOwning(Minimal, !Owns, 0);
          OtherMode.SetBitCount(7);
          OtherMode.SetBit(7);
          EXPECT_THROW(Held.Swap(OtherMode), std::logic_error);
          EXPECT_THROW(OtherOwning.Swap(Held), std::logic_error);
          EXPECT_EQ(Members(OtherMode), (std::vector<int32_t>{7}));
          EXPECT_EQ(OtherMode.GetBitCount(), 7);
          EXPECT_EQ(Members(Held), (std::vector<int32_t>{3, 4, 5, OtherCover}));
          EXPECT_TRUE(Members(OtherOwning).empty());
        }
        EXPECT_EQ(Alive, 0);
      }
    }
  }
}

TEST(SparseBitmap, CombinesWithATreeOfAnotherLevel) {
  const auto FullOwner = MakeSparse({1, 5, 200, 300}, 1000);
  TORVSparseBitmap& Full = *FullOwner;
  TORVSparseBitmap Leaf(true, false, 3);
  Leaf.SetBitCount(256);
  Leaf.SetBit(5);
  Leaf.SetBit(6);
  Full.AndBits(Leaf);
  EXPECT_EQ(Members(Full), std::vector<int32_t>{5});
  Full.OrBits(Leaf);
  EXPECT_EQ(Members(Full), (std::vector<int32_t>{5, 6}));
  Leaf.OrBits(*MakeSparse({100, 256, 257, 70000}));
  EXPECT_EQ(Members(Leaf), (std::vector<int32_t>{5, 6, 100, 256}));
}

TEST(SparseBitmap, DumpDescribesTheTree) {
  TORVSparseBitmap Leaf(true, false, 2);
  Leaf.SetBit(3);
  Leaf.SetBit(260);
  EXPECT_EQ(Leaf.Dump(),
            u"Node: 1\r\nLevel: 2\r\nTotal Bits Set: 2\r\nBit Set: 1 2"
            u"\r\n\r\nNode: 1\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n3: 0"
            u"\r\n\r\nNode: 2\r\nLevel: 3\r\nTotal Bits Set: 1\r\nBit Set:\r\n\r\n4: 0");
}

std::unique_ptr<TORVSparseBitmap> SavedAndLoaded(const TORVSparseBitmap& Source, TORVSparseBitmap* Target = nullptr) {
  TORVMemoryStream Stream(1);
  Source.Save(Stream);
  Stream.SetPosition(0);
  auto Result = std::make_unique<TORVSparseBitmap>(true, false, 0);
  (Target != nullptr ? *Target : *Result).Load(Stream);
  EXPECT_EQ(Stream.GetPosition(), Stream.GetSize());
  return Result;
}

TEST(SparseBitmap, SaveThenLoadRestoresCountAndMembersButNoObjects) {
  int Alive = 0;
  for (const bool Minimal : {true, false}) {
    TORVSparseBitmap Source(Minimal, true, 0);
    Source.SetBitCount(123456);
    for (int32_t Number : {1, 255, 256, 257, 65536, 65537, 0x1000000, 0x1000001, MaxInt - 1, MaxInt}) {
      Source.SetBit(Number);
    }
    Source.SetBit(77, new TrackedObject(&Alive), true);
    // An emptied child that non-minimal mode keeps must not be written.
    Source.SetBit(5000000);
    Source.ClearBit(5000000, true);

    const auto Loaded = SavedAndLoaded(Source);
    EXPECT_EQ(Loaded->GetBitCount(), 123456);
    EXPECT_EQ(Members(*Loaded), Members(Source));
    TORVBaseObject* Stored = nullptr;
    EXPECT_TRUE(Loaded->BitSet(77, Stored));
    EXPECT_EQ(Stored, nullptr);

    // Loading replaces what the target held, freeing its owned objects, and
    // takes the stored tree's shape.
    TORVSparseBitmap Target(Minimal, true, 3);
    Target.SetBit(9, new TrackedObject(&Alive), true);
    SavedAndLoaded(Source, &Target);
    EXPECT_EQ(Alive, 1);
    EXPECT_EQ(Members(Target), Members(Source));
  }
  EXPECT_EQ(Alive, 0);

  TORVSparseBitmap Empty(true, false, 0);
  const auto Loaded = SavedAndLoaded(Empty);
  EXPECT_EQ(Loaded->TotalBitsSet(), 0);
  EXPECT_EQ(Loaded->GetBitCount(), 0);
}

TEST(SparseBitmap, SavesTheTreeLayout) {
  TORVSparseBitmap Leaf(true, false, 3);
  Leaf.SetBitCount(300);
  Leaf.SetBit(1);
  Leaf.SetBit(256);
  TORVMemoryStream Stream(1);
  Leaf.Save(Stream);
  TORVBytes Expected = {0x2C, 0x01, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0};
  Expected.resize(Expected.size() + 24, 0);
  Expected.insert(Expected.end(), {0, 0, 0, 0x80});
  EXPECT_EQ(StreamBytes(Stream), Expected);

  // A full tree writes its root, then each populated branch down to the leaf.
  const auto Full = MakeSparse({70000}, 5);
  TORVMemoryStream FullStream(1);
  Full->Save(FullStream);
  EXPECT_EQ(FullStream.GetSize(), 4 + 4 * (4 + 8 + 32));
}

// Builds a sparse bitmap image from 32-bit integers; a map is given as the
// list of its set bits.
struct ImageBuilder {
  TORVMemoryStream Stream{1};
  ImageBuilder& Int(int32_t Value) {
    Stream.WriteInteger(Value);
    return *this;
  }
  ImageBuilder& Node(int32_t Level, std::initializer_list<int32_t> Bits) {
    Int(Level).Int(256).Int(8);
    uint32_t Words[8] = {};
    for (int32_t Bit : Bits) Words[(Bit - 1) / 32] |= 1u << ((Bit - 1) % 32);
    for (uint32_t Word : Words) Stream.WriteTORVLongWord(Word);
    return *this;
  }
};

TEST(SparseBitmap, LoadRefusesMalformedTreesAndLeavesTheSetEmpty) {
  struct Case {
    const char* What;
    std::function<void(ImageBuilder&)> Build;
  } Cases[] = {
      {"root level out of range", [](ImageBuilder& B) { B.Int(10).Node(4, {1}); }},
      {"child of the wrong level", [](ImageBuilder& B) { B.Int(10).Node(2, {1}).Node(2, {1}); }},
      {"root child above 128", [](ImageBuilder& B) { B.Int(10).Node(0, {129}).Node(1, {1}).Node(2, {1}).Node(3, {1}); }},
      {"number 2^31",
       [](ImageBuilder& B) { B.Int(10).Node(0, {128}).Node(1, {256}).Node(2, {256}).Node(3, {256}); }},
      {"empty child", [](ImageBuilder& B) { B.Int(10).Node(2, {1, 2}).Node(3, {5}).Node(3, {}); }},
      {"missing child", [](ImageBuilder& B) { B.Int(10).Node(2, {1, 2}).Node(3, {5}); }},
      {"map of another size", [](ImageBuilder& B) { B.Int(10).Int(3).Int(32).Int(1).Int(1); }},
  };
  for (const Case& C : Cases) {
    ImageBuilder Builder;
    C.Build(Builder);
    Builder.Stream.SetPosition(0);
    TORVSparseBitmap Bitmap(true, false, 0);
    Bitmap.SetBit(42);
    ExpectCorrupt([&] { Bitmap.Load(Builder.Stream); }, C.What);
    EXPECT_EQ(Bitmap.TotalBitsSet(), 0) << C.What;
  }

  // Every cut-short image is refused, never half loaded.
  const auto Source = MakeSparse({3, 300, 70000, MaxInt});
  TORVMemoryStream Stream(1);
  Source->Save(Stream);
  const TORVBytes Image = StreamBytes(Stream);
  for (size_t Length = 0; Length < Image.size(); ++Length) {
    TORVMemoryStream Cut(1);
    Cut.Write(Image.data(), static_cast<int32_t>(Length));
    Cut.SetPosition(0);
    TORVSparseBitmap Bitmap(true, false, 0);
    ExpectCorrupt([&] { Bitmap.Load(Cut); }, "cut short");
    ASSERT_EQ(Bitmap.TotalBitsSet(), 0) << Length;
  }
}

// Numbers clustered around the places where leaves and branches meet, so
// that searches and runs cross node edges often.
int32_t BoundaryNumber(std::mt19937& Random) {
  static const int64_t Bases[] = {0,          256,        512,        65536,      65536 * 2, 65536 + 256,
                                  0x1000000,  0x1000000 + 65536,      0x40000000, 0x7F000000,
                                  0x7FFF0000, 0x7FFFFF00, 0x80000000};
  const int64_t Base = Bases[Random() % std::size(Bases)];
  const int64_t Number = Base + std::uniform_int_distribution<int32_t>(-4, 4)(Random);
  if (Number < 1 || Number > MaxInt) return static_cast<int32_t>(Random() % 1000 + 1);
  return static_cast<int32_t>(Number);
}

int64_t ModelNextClear(const std::set<int32_t>& Model, int64_t From) {
  while (From <= MaxInt && Model.count(static_cast<int32_t>(From))) ++From;
  return From;
}

int64_t ModelPriorClear(const std::set<int32_t>& Model, int64_t From) {
  while (From >= 1 && Model.count(static_cast<int32_t>(From))) --From;
  return From;
}

TEST(SparseBitmap, AgreesWithSetModelUnderRandomOperations) {
  for (const bool Minimal : {true, false}) {
    std::mt19937 Random(Minimal ? 4242 : 2424);
    TORVSparseBitmap Bitmap(Minimal, false, 0);
    Bitmap.SetBitCount(MaxInt);
    std::set<int32_t> Model;
    for (int32_t Step = 0; Step < 10000; ++Step) {
      const int32_t Value = Random() % 8 == 0 ? static_cast<int32_t>(Random() % (1u << 31)) : BoundaryNumber(Random);
      switch (Random() % 12) {
        case 0:
        case 1:
        case 2:
          Bitmap.SetBit(Value);
          Model.insert(Value);
          break;
        case 3:
        case 4:
          Bitmap.ClearBit(Value, true);
          Model.erase(Value);
          break;
        case 5:
          ASSERT_EQ(Bitmap.BitSet(Value), Model.count(Value) != 0);
          break;
        case 6: {
          int32_t Found = Value;
          auto It = Model.upper_bound(Value);
          ASSERT_EQ(Bitmap.NextBitSet(Found), It != Model.end()) << Value;
          ASSERT_EQ(Found, It != Model.end() ? *It : Value);
          Found = Value;
          It = Model.lower_bound(Value);
          ASSERT_EQ(Bitmap.PriorBitSet(Found), It != Model.begin()) << Value;
          ASSERT_EQ(Found, It != Model.begin() ? *std::prev(It) : Value);
          break;
        }
        case 7: {
          const int64_t Next = ModelNextClear(Model, static_cast<int64_t>(Value) + 1);
          int32_t Found = Value;
          const bool Expected = Value < MaxInt && Next <= MaxInt;
          ASSERT_EQ(Bitmap.NextBitClear(Found), Expected) << Value;
          if (Expected) {
            ASSERT_EQ(Found, Next);
          }
          const int64_t Prior = ModelPriorClear(Model, static_cast<int64_t>(Value) - 1);
          Found = Value;
          ASSERT_EQ(Bitmap.PriorBitClear(Found), Prior >= 1) << Value;
          if (Prior >= 1) {
            ASSERT_EQ(Found, Prior);
          }
          break;
        }
        case 8: {
          const int32_t MaxBits = static_cast<int32_t>(Random() % 20 + 1);
          int32_t Run = 0;
          while (Run < MaxBits && static_cast<int64_t>(Value) + 1 + Run <= MaxInt && Model.count(Value + 1 + Run)) ++Run;
          ASSERT_EQ(Bitmap.NextBitsSet(Value, MaxBits), Value < MaxInt ? std::max(Run, 1) : 1) << Value;
          Run = 0;
          while (Run < MaxBits && Model.count(Value - 1 - Run)) ++Run;
          ASSERT_EQ(Bitmap.PriorBitsSet(Value, MaxBits), std::max(Run, 1)) << Value;
          break;
        }
        case 9:
          // Fill a short range so that runs and full leaves occur.
          for (int32_t Number = Value; static_cast<int64_t>(Number) < static_cast<int64_t>(Value) + 300 && Number < MaxInt; ++Number) {
            Bitmap.SetBit(Number);
            Model.insert(Number);
          }
          break;
        case 10: {
          TORVSparseBitmap Other(true, false, 0);
          Other.SetBitCount(MaxInt);
          std::set<int32_t> OtherModel;
          for (int I = 0; I < 40; ++I) {
            // Half of them members already, so that intersections keep some.
            int32_t Number = BoundaryNumber(Random);
            if (Random() % 2 == 0 && !Model.empty()) {
              auto It = Model.lower_bound(Number);
              Number = It == Model.end() ? *Model.begin() : *It;
            }
            Other.SetBit(Number);
            OtherModel.insert(Number);
          }
          const int32_t Limit = Random() % 2 == 0 ? MaxInt : BoundaryNumber(Random);
          Bitmap.SetBitCount(Limit);
          std::set<int32_t> Expected;
          if (Random() % 2 == 0) {
            Bitmap.AndBits(Other);
            for (int32_t Number : Model) {
              if (Number <= Limit && OtherModel.count(Number)) Expected.insert(Number);
            }
          } else {
            Bitmap.OrBits(Other);
            for (int32_t Number : Model) {
              if (Number <= Limit) Expected.insert(Number);
            }
            for (int32_t Number : OtherModel) {
              if (Number <= Limit) Expected.insert(Number);
            }
          }
          Model = Expected;
          Bitmap.SetBitCount(MaxInt);
          break;
        }
        case 11:
          ASSERT_EQ(Bitmap.TotalBitsSet(), static_cast<int32_t>(Model.size()));
          break;
      }
      if (Step % 50 == 0) Bitmap.CheckInvariants();
    }
    Bitmap.CheckInvariants();
    ASSERT_EQ(Members(Bitmap), std::vector<int32_t>(Model.begin(), Model.end()));
    Bitmap.SetBitCount(Model.empty() ? 0 : *Model.rbegin());
    const auto Loaded = SavedAndLoaded(Bitmap);
    Loaded->CheckInvariants();
    ASSERT_EQ(Loaded->GetBitCount(), Bitmap.GetBitCount());
    ASSERT_EQ(Members(*Loaded), std::vector<int32_t>(Model.begin(), Model.end()));
  }
}

// The only member is named from wherever it lies in the tree, in trees
// rooted at every level and in both modes: a non-minimal tree keeps its
// emptied leaves and branches, which hold no member.
TEST(SparseBitmap, SoleMemberNamesTheOnlyMemberAndTellsNoneFromSeveral) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Set;
    std::vector<int32_t> Cleared;
  };
  std::vector<int32_t> FullLeaf;
  for (int32_t Number = 513; Number <= 768; ++Number) FullLeaf.push_back(Number);
  const auto AllBut = [](std::vector<int32_t> Numbers, int32_t Kept) {
    Numbers.erase(std::find(Numbers.begin(), Numbers.end(), Kept));
    return Numbers;
  };
  const std::vector<TCase> Cases = {
      {"empty", {}, {}},
      {"first number", {1}, {}},
      {"last of the first leaf", {256}, {}},
      {"first of the second leaf", {257}, {}},
      {"past a branch", {65537}, {}},
      {"deep in the tree", {0x1000000 + 65536 + 3}, {}},
      {"top of the range", {MaxInt}, {}},
      {"two in one leaf", {5, 6}, {}},
      {"two in sibling leaves", {256, 257}, {}},
      {"two under the root", {3, 0x7F000000}, {}},
      {"one left of a full leaf", FullLeaf, AllBut(FullLeaf, 700)},
      {"one left beside emptied branches", {9, 65537, 0x1000001}, {65537, 0x1000001}},
      {"none left", {9, 65537}, {9, 65537}},
      {"one left of two in a leaf", {300, 301}, {300}},
  };
  for (const bool Minimal : {true, false}) {
    for (const int32_t Level : {0, 1, 2, 3}) {
      for (const TCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Name) + (Minimal ? ", minimal" : ", kept nodes") + ", root level " +
                     std::to_string(Level));
        TORVSparseBitmap Bitmap(Minimal, false, Level);
        Bitmap.SetBitCount(MaxInt);
        std::set<int32_t> Model;
        for (const int32_t Number : Case.Set) {
          Bitmap.SetBit(Number);
          if (Number <= Bitmap.MaxNumber()) Model.insert(Number);
        }
        for (const int32_t Number : Case.Cleared) {
          Bitmap.ClearBit(Number, false);
          Model.erase(Number);
        }
        Bitmap.CheckInvariants();
        const int32_t Expected = Model.empty() ? 0 : Model.size() == 1 ? *Model.begin() : -1;
        EXPECT_EQ(Bitmap.SoleMember(), Expected);
        // A copy, and a copy emptied and given the set again, answer alike.
        TORVSparseBitmap Copy(true, false, 0);
        Copy.Assign(Bitmap);
        EXPECT_EQ(Copy.SoleMember(), Expected);
        Copy.ClearBits();
        EXPECT_EQ(Copy.SoleMember(), 0);
        Copy.Assign(Bitmap);
        EXPECT_EQ(Copy.SoleMember(), Expected);
      }
    }
  }
}

// A point lookup's set holds one number per run and is emptied between
// runs: the number is moved across the 64-bit halves of every level's map
// (and over the same slots again), each time emptied first or copied over
// the last run's set. Catches a member named from the wrong half or word,
// and a bit of an earlier run that survives the emptying in some level.
TEST(SparseBitmap, AnEmptiedSetOfOneNumberNamesOnlyTheNextRunsNumber) {
  // Slots 64, 65, 128, 129, 192, 193 and 256 of a leaf, a branch of
  // leaves, a branch of those and the root.
  std::vector<int32_t> Numbers;
  for (const int64_t Span : {int64_t{1}, int64_t{256}, int64_t{65536}, int64_t{0x1000000}}) {
    for (const int64_t Slot : {1, 64, 65, 128, 129, 192, 193, 256}) {
      const int64_t Number = (Slot - 1) * Span + 1 + (Span > 1 ? 7 : 0);
      if (Number <= MaxInt) Numbers.push_back(static_cast<int32_t>(Number));
    }
  }
  Numbers.push_back(MaxInt);
  std::mt19937 Random(4417);
  for (const bool Copied : {false, true}) {
    SCOPED_TRACE(Copied ? "copied over the last run's set" : "emptied and set");
    TORVSparseBitmap Bitmap(true, false, 0);
    TORVSparseBitmap Run(true, false, 0);
    Bitmap.SetBitCount(MaxInt);
    Run.SetBitCount(MaxInt);
    int32_t Earlier = 0;
    for (int32_t Step = 0; Step < 400; ++Step) {
      const int32_t Number = Numbers[Random() % Numbers.size()];
      SCOPED_TRACE(testing::Message() << "step " << Step << ", " << Earlier << " then " << Number);
      if (Copied) {
        Run.ClearBits();
        Run.SetBit(Number);
        Bitmap.Assign(Run);
      } else {
        Bitmap.ClearBits();
        ASSERT_EQ(Bitmap.SoleMember(), 0);
        Bitmap.SetBit(Number);
      }
      ASSERT_EQ(Bitmap.SoleMember(), Number);
      ASSERT_EQ(Bitmap.TotalBitsSet(), 1);
      if (Earlier != Number) {
        ASSERT_FALSE(Bitmap.BitSet(Earlier));
      }
      int32_t First = 0;
      ASSERT_TRUE(Bitmap.NextBitSet(First));
      ASSERT_EQ(First, Number);
      Bitmap.CheckInvariants();
      Earlier = Number;
    }
  }
}

// Against a model over sets that mostly hold none, one or two members,
// as point lookups' filters do, changed in place between the questions.
TEST(SparseBitmap, SoleMemberAgreesWithSetModelUnderRandomOperations) {
  const uint32_t Seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::printf("SoleMemberAgreesWithSetModelUnderRandomOperations seed %u\n", Seed);
  std::mt19937 Random(Seed);
  for (const bool Minimal : {true, false}) {
    TORVSparseBitmap Bitmap(Minimal, false, 0);
    Bitmap.SetBitCount(MaxInt);
    std::set<int32_t> Model;
    for (int32_t Step = 0; Step < 4000; ++Step) {
      const int32_t Number = BoundaryNumber(Random);
      switch (Random() % 4) {
        case 0:
        case 1:
          if (Model.size() < 3) {
            Bitmap.SetBit(Number);
            Model.insert(Number);
          }
          break;
        case 2:
          if (!Model.empty()) {
            auto It = Model.begin();
            std::advance(It, static_cast<long>(Random() % Model.size()));
            Bitmap.ClearBit(*It, false);
            Model.erase(It);
          }
          break;
        default:
          if (Random() % 8 == 0) {
            Bitmap.ClearBits();
            Model.clear();
          }
          break;
      }
      const int32_t Expected = Model.empty() ? 0 : Model.size() == 1 ? *Model.begin() : -1;
      ASSERT_EQ(Bitmap.SoleMember(), Expected) << "step " << Step;
      ASSERT_EQ(Bitmap.TotalBitsSet(), static_cast<int32_t>(Model.size()));
    }
    Bitmap.CheckInvariants();
  }
}

// NotBits and SetBits build every node up to BitCount, so they are checked
// against the model over a few leaves only.
TEST(SparseBitmap, ComplementAgreesWithSetModelNearLeafEdges) {
  std::mt19937 Random(99);
  for (int32_t Round = 0; Round < 40; ++Round) {
    TORVSparseBitmap Bitmap(Round % 2 == 0, false, 0);
    std::set<int32_t> Model;
    for (int I = 0; I < 30; ++I) {
      const int32_t Number = static_cast<int32_t>(Random() % 1100 + 1);
      Bitmap.SetBit(Number);
      Model.insert(Number);
    }
    const int32_t Limit = static_cast<int32_t>(Random() % 1024);
    Bitmap.SetBitCount(Limit);
    std::set<int32_t> Expected;
    if (Round % 3 == 0) {
      Bitmap.SetBits();
      for (int32_t Number = 1; Number <= Limit; ++Number) Expected.insert(Number);
    } else {
      Bitmap.NotBits();
      for (int32_t Number = 1; Number <= Limit; ++Number) {
        if (!Model.count(Number)) Expected.insert(Number);
      }
    }
    Bitmap.CheckInvariants();
    ASSERT_EQ(Members(Bitmap), std::vector<int32_t>(Expected.begin(), Expected.end())) << Limit;
    ASSERT_EQ(Bitmap.TotalBitsSet(), static_cast<int32_t>(Expected.size()));
  }
}

// A minimal set keeps the path of what it empties for the next members it
// takes: whatever emptied it (wholly or partly) and however it is filled
// again, it answers, saves and frees its owned objects as a set made fresh
// with the same members does.
TEST(SparseBitmap, EmptiedThenRefilledSetAnswersAsAFreshOne) {
  const uint32_t Seed = std::random_device()();
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::printf("EmptiedThenRefilledSetAnswersAsAFreshOne seed %u\n", Seed);
  std::mt19937 Random(Seed);
  for (const int32_t Level : {0, 1, 2, 3}) {
    int Alive = 0;
    {
      TORVSparseBitmap Reused(true, true, Level);
      Reused.SetBitCount(MaxInt);
      const int64_t Cover = Reused.MaxNumber();
      // Numbers gather near the edges of leaves and branches, so that paths
      // are shared, left and taken again.
      const auto Number = [&]() {
        static constexpr int64_t Bases[] = {1, 256, 257, 65536, 65537, 16777216, 16777217, 0x7FFFFF00};
        const int64_t Base = Bases[Random() % std::size(Bases)] + static_cast<int64_t>(Random() % 600) - 300;
        return static_cast<int32_t>(std::clamp<int64_t>(Base, 1, Cover));
      };
      // Members, and whether each carries an owned object.
      std::map<int32_t, bool> Model;
      for (int32_t Round = 0; Round < 60; ++Round) {
        SCOPED_TRACE("root level " + std::to_string(Level) + ", round " + std::to_string(Round));
        const uint32_t Empty = Random() % 6;
        switch (Empty) {
          case 0:
            Reused.ClearBits();
            Model.clear();
            break;
          case 1:
            for (const auto& [Member, Object] : Model) Reused.ClearBit(Member, true);
            Model.clear();
            break;
          case 2: {
            TORVSparseBitmap None(true, false, Level);
            Reused.AndBits(None);
            Model.clear();
            break;
          }
          case 3: {
            TORVSparseBitmap None(true, false, Level);
            Reused.Assign(None);
            Reused.SetBitCount(MaxInt);
            Model.clear();
            break;
          }
          default: {
            // Partly: the kept members hold their objects.
            TORVSparseBitmap Mask(true, false, Level);
            Mask.SetBitCount(MaxInt);
            std::map<int32_t, bool> Kept;
            for (const auto& [Member, Object] : Model) {
              if (Random() % 4 == 0) {
                Mask.SetBit(Member);
                Kept.emplace(Member, Object);
              }
            }
            Reused.AndBits(Mask);
            Model = Kept;
            break;
          }
        }
        Reused.CheckInvariants();
        int32_t ObjectCount = 0;
        for (const auto& [Member, Object] : Model) ObjectCount += Object ? 1 : 0;
        ASSERT_EQ(Alive, ObjectCount);
        ASSERT_EQ(Members(Reused).size(), Model.size());

        TORVSparseBitmap Source(true, false, Level);
        Source.SetBitCount(MaxInt);
        const int32_t Count = static_cast<int32_t>(Random() % 40);
        switch (Random() % 3) {
          case 0:
            for (int32_t I = 0; I < Count; ++I) {
              const int32_t Value = Number();
              if (Model.count(Value) != 0) continue;
              const bool WithObject = Random() % 2 == 0;
              if (WithObject)
                Reused.SetBit(Value, new TrackedObject(&Alive), true);
              else
                Reused.SetBit(Value);
              Model.emplace(Value, WithObject);
            }
            break;
          case 1:
            if (!Model.empty()) break;
            for (int32_t I = 0; I < Count; ++I) {
              const int32_t Value = Number();
              Source.SetBit(Value);
              Model.emplace(Value, false);
            }
            Reused.Assign(Source);
            Reused.SetBitCount(MaxInt);
            break;
          default:
            for (int32_t I = 0; I < Count; ++I) {
              const int32_t Value = Number();
              Source.SetBit(Value);
              Model.emplace(Value, false);
            }
            Reused.OrBits(Source);
            break;
        }
        Reused.CheckInvariants();

        TORVSparseBitmap Fresh(true, true, Level);
        Fresh.SetBitCount(MaxInt);
        int32_t Objects = 0;
        for (const auto& [Member, Object] : Model) {
          if (Object) {
            Fresh.SetBit(Member, new TrackedObject(&Alive), true);
            ++Objects;
          } else {
            Fresh.SetBit(Member);
          }
        }
        ASSERT_EQ(Alive, 2 * Objects);
        ASSERT_EQ(Members(Reused), Members(Fresh));
        ASSERT_EQ(Reused.TotalBitsSet(), Fresh.TotalBitsSet());
        for (const auto& [Member, Object] : Model) {
          TORVBaseObject* Stored = nullptr;
          ASSERT_TRUE(Reused.BitSet(Member, Stored)) << Member;
          ASSERT_EQ(Stored != nullptr, Object) << Member;
        }
        for (const int32_t Probe : {Number(), Number(), Number()}) {
          int32_t Next = Probe;
          int32_t FreshNext = Probe;
          ASSERT_EQ(Reused.NextBitSet(Next), Fresh.NextBitSet(FreshNext));
          ASSERT_EQ(Next, FreshNext);
          Next = FreshNext = Probe;
          ASSERT_EQ(Reused.PriorBitClear(Next), Fresh.PriorBitClear(FreshNext));
          ASSERT_EQ(Next, FreshNext);
        }
        TORVMemoryStream ReusedImage(1);
        TORVMemoryStream FreshImage(1);
        Reused.Save(ReusedImage);
        Fresh.Save(FreshImage);
        ASSERT_EQ(ReusedImage.GetSize(), FreshImage.GetSize());
        ASSERT_EQ(std::memcmp(ReusedImage.GetMemory(), FreshImage.GetMemory(), static_cast<size_t>(FreshImage.GetSize())), 0);
      }
    }
    EXPECT_EQ(Alive, 0);
  }
}

// A probe answers as BitSet for walks that stay in one leaf or one empty
// span, cross into the next, jump anywhere, or ask numbers the tree cannot
// hold; after each change of the set, forgotten, it answers for the new one.
// Sets of none, one, a few and many members copied between sets of other
// modes and root levels, emptied and filled again, as a filter's sets are
// at each execution: each answers as the model of its members.
TEST(SparseBitmap, CopiesAndClearsBetweenSetsOfEveryShapeAgreeWithSetModel) {
  struct TShape {
    bool Minimal;
    int32_t Level;
  };
  const TShape Shapes[] = {{true, 0}, {false, 0}, {true, 1}, {true, 2}, {false, 2}, {true, 3}, {false, 3}};
  std::mt19937 Random(5150);
  std::vector<std::unique_ptr<TORVSparseBitmap>> Sets;
  std::vector<std::set<int32_t>> Models;
  for (const TShape& Shape : Shapes) {
    Sets.push_back(std::make_unique<TORVSparseBitmap>(Shape.Minimal, false, Shape.Level));
    Sets.back()->SetBitCount(MaxInt);
    Models.emplace_back();
  }
  const auto Number = [&](const TORVSparseBitmap& Set) {
    static constexpr int64_t Bases[] = {1, 200, 256, 257, 9000, 65536, 65537, 16777216, 0x7FFFFF00};
    const int64_t Base = Bases[Random() % std::size(Bases)] + static_cast<int64_t>(Random() % 64) - 32;
    return static_cast<int32_t>(std::clamp<int64_t>(Base, 1, Set.MaxNumber()));
  };
  for (int32_t Step = 0; Step < 3000; ++Step) {
    const size_t Index = Random() % Sets.size();
    TORVSparseBitmap& Set = *Sets[Index];
    std::set<int32_t>& Model = Models[Index];
    const uint32_t Operation = Random() % 6;
    SCOPED_TRACE("step " + std::to_string(Step) + ", operation " + std::to_string(Operation));
    switch (Operation) {
      case 0: {
        // None, one, a few or many members, the many partly in runs.
        const uint32_t Shape = Random() % 4;
        const int32_t Count = Shape == 0 ? 0 : Shape == 1 ? 1 : Shape == 2 ? 4 : 300;
        for (int32_t I = 0; I < Count; ++I) {
          const int32_t Value = I > 0 && I % 3 != 0
                                    ? static_cast<int32_t>(std::min<int64_t>(int64_t{*Model.rbegin()} + 1, Set.MaxNumber()))
                                    : Number(Set);
          Set.SetBit(Value);
          Model.insert(Value);
        }
        break;
      }
      case 1:
      case 2: {
        const size_t From = Random() % Sets.size();
        Set.Assign(*Sets[From]);
        Model = Models[From];
        break;
      }
      case 3:
        Set.ClearBits();
        Model.clear();
        break;
      case 4:
        if (!Model.empty()) {
          auto It = Model.lower_bound(Number(Set));
          if (It == Model.end()) It = Model.begin();
          Set.ClearBit(*It, true);
          Model.erase(It);
        }
        break;
      case 5: {
        const int32_t Value = Number(Set);
        ASSERT_EQ(Set.BitSet(Value), Model.count(Value) != 0) << Value;
        break;
      }
    }
    Set.CheckInvariants();
    ASSERT_EQ(Members(Set), std::vector<int32_t>(Model.begin(), Model.end()));
    ASSERT_EQ(Set.TotalBitsSet(), static_cast<int32_t>(Model.size()));
    ASSERT_EQ(Set.GetRootNode().Empty(), Model.empty());
  }
}

// A number of 1 .. Top of a set whose root has Level: next to a node's edge
// under the widest root, anywhere under the others.
int32_t NumberWithin(std::mt19937& Random, int32_t Level, int32_t Top) {
  const int32_t Number = Level == 0 ? BoundaryNumber(Random) : static_cast<int32_t>(Random() % Top) + 1;
  return Number > Top ? static_cast<int32_t>(Random() % Top) + 1 : Number;
}

TEST(SparseBitmap, ProbeAnswersAsTheSetDoesAcrossLeavesSpansAndChanges) {
  for (const int32_t Level : {0, 1, 2, 3}) {
    SCOPED_TRACE("root level " + std::to_string(Level));
    std::mt19937 Random(5150 + static_cast<uint32_t>(Level));
    TORVSparseBitmap Bitmap(true, false, Level);
    Bitmap.SetBitCount(MaxInt);
    TORVSparseBitmapProbe Probe(Bitmap);
    const int32_t Top = Bitmap.MaxNumber();
    auto Near = [&] { return NumberWithin(Random, Level, Top); };
    for (int32_t Round = 0; Round < 300; ++Round) {
      const int32_t Changed = Near();
      if (Random() % 3 == 0)
        Bitmap.ClearBit(Changed, false);
      else
        Bitmap.SetBit(Changed);
      Probe.Forget();
      int32_t Number = Random() % 2 == 0 ? Changed : Near();
      const int32_t Step = Random() % 2 == 0 ? 1 : -1;
      for (int32_t Walk = 0; Walk < 600; ++Walk) {
        ASSERT_EQ(Probe.BitSet(Number), Bitmap.BitSet(Number)) << "number " << Number << " round " << Round;
        if (Random() % 200 == 0)
          Number = Near();
        else if (Number > std::numeric_limits<int32_t>::min() + 300 && Number < MaxInt - 300)
          Number += Step * static_cast<int32_t>(Random() % 3);
      }
      for (const int32_t Outside : {0, -1, std::numeric_limits<int32_t>::min(), Top, MaxInt})
        ASSERT_EQ(Probe.BitSet(Outside), Bitmap.BitSet(Outside)) << "number " << Outside;
    }
  }
}

// A filler adds what SetBit adds, in runs that climb or fall through leaves
// and jumps between them, numbers outside the tree included; the set it
// fills keeps its invariants, and after another change and Forget it fills
// on from wherever it stands.
TEST(SparseBitmap, FillerAddsWhatSetBitAddsAcrossLeavesAndChanges) {
  for (const int32_t Level : {0, 1, 2, 3}) {
    SCOPED_TRACE("root level " + std::to_string(Level));
    std::mt19937 Random(6007 + static_cast<uint32_t>(Level));
    TORVSparseBitmap Filled(true, false, Level);
    Filled.SetBitCount(MaxInt);
    TORVSparseBitmapFiller Filler(Filled);
    const int32_t Top = Filled.MaxNumber();
    std::set<int32_t> Model;
    auto Near = [&] { return NumberWithin(Random, Level, Top); };
    int32_t Number = Near();
    for (int32_t Round = 0; Round < 60; ++Round) {
      if (Round % 3 == 2) {
        // Another change: the members of the leaf the filler stands on
        // cleared, which frees that leaf; the filling goes on from there.
        const int32_t Base = (Number - 1) / 256 * 256;
        for (auto Member = Model.lower_bound(Base + 1); Member != Model.end() && *Member <= Base + 256;) {
          Filled.ClearBit(*Member, false);
          Member = Model.erase(Member);
        }
        Filler.Forget();
      } else {
        Number = Near();
      }
      const int32_t Step = Random() % 2 == 0 ? 1 : -1;
      for (int32_t Added = 0; Added < 300; ++Added) {
        const uint32_t Odd = Random() % 60;
        const int32_t Past = Top < MaxInt ? Top + 1 : std::numeric_limits<int32_t>::min();
        const int32_t Asked = Odd == 0 ? -static_cast<int32_t>(Random() % 3) : Odd == 1 ? Past : Number;
        Filler.SetBit(Asked);
        if (Asked >= 1 && Asked <= Top) Model.insert(Asked);
        if (Random() % 100 == 0)
          Number = Near();
        else if (Number > 300 && Number < Top - 300)
          Number += Step * static_cast<int32_t>(Random() % 5);
      }
      ASSERT_EQ(Filled.TotalBitsSet(), static_cast<int32_t>(Model.size())) << "round " << Round;
      for (const int32_t Member : Model) ASSERT_TRUE(Filled.BitSet(Member)) << "number " << Member;
      Filled.CheckInvariants();
    }
  }
}

// FirstHeld over numbers laid out as a page lays out its entries (a stride
// of padding between them, read forwards or backwards) finds the entry that
// asking BitSet of each in turn, within 1 .. Limit, finds: for runs that
// climb through leaves and empty spans as an ordered walk's numbers do,
// numbers scattered anywhere, and numbers outside the tree or the limit.
TEST(SparseBitmap, FirstHeldFindsTheFirstNumberTheSetHoldsWithinTheLimit) {
  struct TCase {
    const char* Name;
    int32_t Level;
    int32_t Density;  // one number in Density is a member
    bool Ordered;     // the numbers climb by small steps
    ptrdiff_t Stride;
    bool Falling = false;  // ordered numbers fall instead, as a backward walk's
    bool Wandering = false;  // ordered numbers step back and forth by a few
  };
  const TCase Cases[] = {
      {"ordered sparse, forward", 3, 100, true, 9},  {"ordered sparse, backward", 2, 100, true, -9},
      {"ordered dense", 1, 3, true, 4},             {"scattered sparse", 0, 50, false, 13},
      {"scattered, backward", 0, 7, false, -6},     {"one leaf", 3, 20, true, 5},
      {"falling sparse", 1, 100, true, -9, true},   {"falling dense", 3, 4, true, 5, true},
      // Numbers that come back into a run of non-members after one past it:
      // a pass over such a run in steps of several entries must still ask
      // each of them.
      {"wandering", 1, 12, true, 7, false, true},   {"wandering, backward", 2, 6, true, -5, false, true},
  };
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    std::mt19937 Random(8128 + static_cast<uint32_t>(Case.Level * 31 + Case.Density));
    TORVSparseBitmap Bitmap(true, false, Case.Level);
    Bitmap.SetBitCount(MaxInt);
    const int32_t Top = Bitmap.MaxNumber();
    const int32_t Start = Case.Level == 3 ? 1 : static_cast<int32_t>(Random() % std::min(Top, 1 << 20)) + 1;
    const int32_t Reach = Case.Level == 3 ? std::min(Top, 256) : 40000;
    for (int32_t Member = Start; Member < Start + Reach && Member <= Top; ++Member)
      if (static_cast<int32_t>(Random() % static_cast<uint32_t>(Case.Density)) == 0) Bitmap.SetBit(Member);
    for (int32_t Round = 0; Round < 200; ++Round) {
      const int32_t Count = static_cast<int32_t>(Random() % 400);
      const size_t Width = static_cast<size_t>(Case.Stride < 0 ? -Case.Stride : Case.Stride);
      std::vector<uint8_t> Page(Width * static_cast<size_t>(Count + 1), 0xA5);
      std::vector<int32_t> Numbers;
      int32_t Number = Start + static_cast<int32_t>(Random() % static_cast<uint32_t>(Reach));
      for (int32_t Position = 0; Position < Count; ++Position) {
        if (Case.Wandering)
          Number += static_cast<int32_t>(Random() % 9) - 4;
        else if (Case.Ordered)
          Number += (Case.Falling ? -1 : 1) * static_cast<int32_t>(Random() % 4);
        else
          Number = Start + static_cast<int32_t>(Random() % static_cast<uint32_t>(Reach));
        // Now and then a number no set holds, or one past the tree.
        const uint32_t Odd = Random() % 40;
        Numbers.push_back(Odd == 0 ? -static_cast<int32_t>(Random() % 5) : Odd == 1 ? Top + 1 : Number);
      }
      const int32_t Limit = Round % 4 == 0 ? MaxInt : Start + static_cast<int32_t>(Random() % static_cast<uint32_t>(Reach));
      // Forwards the numbers lie from the page's front, backwards from its end.
      const ptrdiff_t First = Case.Stride > 0 ? 0 : static_cast<ptrdiff_t>(Width) * Count;
      for (int32_t Position = 0; Position < Count; ++Position)
        std::memcpy(Page.data() + First + Case.Stride * Position, &Numbers[static_cast<size_t>(Position)], 4);
      int32_t Expected = Count;
      for (int32_t Position = 0; Position < Count && Expected == Count; ++Position) {
        const int32_t Asked = Numbers[static_cast<size_t>(Position)];
        if (Asked >= 1 && Asked <= Limit && Bitmap.BitSet(Asked)) Expected = Position;
      }
      TORVSparseBitmapProbe Probe(Bitmap);
      ASSERT_EQ(Probe.FirstHeld(Page.data() + First, Count, Case.Stride, Limit), Expected)
          << "round " << Round << " limit " << Limit;
      // A probe that already stands on a window answers the same.
      ASSERT_EQ(Probe.FirstHeld(Page.data() + First, Count, Case.Stride, Limit), Expected) << "round " << Round;
    }
  }
}

// A probe's answers, one number at a time and as the first held entry of a
// page, match a model set: members scattered, in clusters or dense; numbers
// asked in random, ascending or descending order, with numbers outside the
// tree or the limit among them at any place of the page (the place where a
// pass over several entries at once stops included); the set changed
// between rounds, after which the probe forgets what it learnt.
// The run of non-members that FirstHeld passes in one test is bounded by
// the leaf's members on both sides: members at the edges of the leaf's
// 32- and 64-bit words, and walks that climb or fall one number at a time
// from every number of the leaf (and on into its neighbours), must each
// stop on the first member met, never pass it at a word's edge.
TEST(SparseBitmap, FirstHeldStopsOnMembersAtTheEdgesOfALeafsWords) {
  struct TCase {
    const char* Name;
    std::vector<int32_t> Bits;  // members, as bits 0 .. 255 of the middle leaf
  };
  const TCase Cases[] = {
      {"none", {}},
      {"first and last", {0, 255}},
      {"ends of the first word", {31, 32}},
      {"ends of the first pair", {63, 64}},
      {"middle of the leaf", {127, 128}},
      {"one past a pair", {64}},
      {"one before a pair", {191}},
      {"every pair edge", {0, 63, 64, 127, 128, 191, 192, 255}},
  };
  constexpr int32_t Base = 256 * 40;  // the middle leaf's numbers are Base + 1 .. Base + 256
  for (const TCase& Case : Cases) {
    SCOPED_TRACE(Case.Name);
    TORVSparseBitmap Set(true, false, 2);
    Set.SetBitCount(MaxInt);
    std::set<int32_t> Model;
    // A member in each neighbouring leaf, near the middle one, bounds the
    // walks that leave it.
    for (const int32_t Number : {Base - 20, Base + 256 + 30}) {
      Set.SetBit(Number);
      Model.insert(Number);
    }
    for (const int32_t Bit : Case.Bits) {
      Set.SetBit(Base + Bit + 1);
      Model.insert(Base + Bit + 1);
    }
    for (const ptrdiff_t Stride : {ptrdiff_t{9}, ptrdiff_t{-9}}) {
      for (const int32_t Step : {1, -1}) {
        for (int32_t Bit = 0; Bit < 256; ++Bit) {
          // Far enough to reach the next word edge, and out of the leaf.
          constexpr int32_t Count = 70;
          std::vector<int32_t> Numbers;
          for (int32_t Position = 0; Position < Count; ++Position) Numbers.push_back(Base + Bit + 1 + Step * Position);
          const size_t Width = 9;
          std::vector<uint8_t> Page(Width * (Count + 1), 0x3C);
          const ptrdiff_t First = Stride > 0 ? 0 : static_cast<ptrdiff_t>(Width) * Count;
          for (int32_t Position = 0; Position < Count; ++Position)
            std::memcpy(Page.data() + First + Stride * Position, &Numbers[static_cast<size_t>(Position)], 4);
          int32_t Expected = Count;
          for (int32_t Position = 0; Position < Count && Expected == Count; ++Position)
            if (Model.count(Numbers[static_cast<size_t>(Position)]) != 0) Expected = Position;
          // A fresh probe, and one that stands on the leaf already.
          TORVSparseBitmapProbe Probe(Set);
          ASSERT_EQ(Probe.FirstHeld(Page.data() + First, Count, Stride, MaxInt), Expected)
              << "bit " << Bit << " step " << Step << " stride " << Stride;
          ASSERT_EQ(Probe.FirstHeld(Page.data() + First, Count, Stride, MaxInt), Expected)
              << "bit " << Bit << " step " << Step << " stride " << Stride;
        }
      }
    }
  }
}

TEST(SparseBitmap, ProbeAnswersAsAModelSetInEveryOrder) {
  enum TShape { shScattered, shClustered, shDense };
  enum TOrder { orRandom, orAscending, orDescending };
  struct TCase {
    const char* Name;
    TShape Shape;
    int32_t Level;
    ptrdiff_t Stride;
  };
  const TCase Cases[] = {
      {"scattered, wide root", shScattered, 0, 9},   {"scattered, leaf root", shScattered, 3, -9},
      {"clustered", shClustered, 1, 13},             {"clustered, backward", shClustered, 0, -4},
      {"dense", shDense, 2, 4},                      {"dense, backward", shDense, 0, -13},
  };
  for (const TCase& Case : Cases) {
    for (const TOrder Order : {orRandom, orAscending, orDescending}) {
      const uint32_t Seed = 2718 + static_cast<uint32_t>(Case.Shape * 100 + Case.Level * 10 + Order);
      SCOPED_TRACE(std::string(Case.Name) + " order " + std::to_string(Order) + " seed " + std::to_string(Seed));
      std::mt19937 Random(Seed);
      TORVSparseBitmap Set(true, false, Case.Level);
      Set.SetBitCount(MaxInt);
      const int32_t Top = Set.MaxNumber();
      // The numbers asked lie in Low + 1 .. Low + Reach, next to the top of
      // the tree under a root that reaches the largest number.
      const int32_t Reach = std::min(Top, Case.Shape == shDense ? 3000 : 60000);
      const int32_t Low = Case.Level == 0 ? Top - Reach : static_cast<int32_t>(Random() % (Top - Reach + 1));
      auto Anywhere = [&] { return Low + 1 + static_cast<int32_t>(Random() % static_cast<uint32_t>(Reach)); };
      std::set<int32_t> Model;
      auto Change = [&](int32_t Number, bool Add) {
        if (Number < 1 || Number > Top) return;
        if (Add) {
          Set.SetBit(Number);
          Model.insert(Number);
        } else {
          Set.ClearBit(Number, false);
          Model.erase(Number);
        }
      };
      auto Grow = [&] {
        const int32_t First = Anywhere();
        if (Case.Shape == shScattered) {
          Change(First, true);
        } else if (Case.Shape == shClustered) {
          const int64_t Length = static_cast<int64_t>(Random() % 40) + 1;
          const int64_t End = std::min<int64_t>(First + Length - 1, int64_t{Low} + Reach);
          for (int64_t Number = First; Number <= End; ++Number) Change(static_cast<int32_t>(Number), true);
        } else {
          const int64_t End = std::min<int64_t>(int64_t{First} + 3, int64_t{Low} + Reach);
          for (int64_t Number = First; Number <= End; ++Number) Change(static_cast<int32_t>(Number), Random() % 4 != 0);
        }
      };
      for (int32_t Grown = 0; Grown < (Case.Shape == shDense ? 600 : 300); ++Grown) Grow();
      TORVSparseBitmapProbe Probe(Set);
      for (int32_t Round = 0; Round < 40; ++Round) {
        for (int32_t Changed = 0; Changed < 5; ++Changed) {
          if (Random() % 2 == 0)
            Grow();
          else if (!Model.empty()) {
            auto It = Model.lower_bound(Anywhere());
            Change(It == Model.end() ? *Model.begin() : *It, false);
          }
        }
        Probe.Forget();
        const int32_t Count = static_cast<int32_t>(Random() % 300);
        std::vector<int32_t> Numbers;
        int32_t Number = Anywhere();
        for (int32_t Position = 0; Position < Count; ++Position) {
          if (Order == orRandom)
            Number = Anywhere();
          else if (Order == orAscending ? Number < MaxInt - 2 : Number > Low - 2)
            Number += (Order == orAscending ? 1 : -1) * static_cast<int32_t>(Random() % 3);
          const uint32_t Odd = Random() % 50;
          const int32_t Outside[] = {std::numeric_limits<int32_t>::min(), -1, 0, Top + (Top < MaxInt ? 1 : 0), MaxInt};
          Numbers.push_back(Odd < std::size(Outside) ? Outside[Odd] : Number);
        }
        auto Held = [&](int32_t Asked, int32_t Limit) { return Asked >= 1 && Asked <= Limit && Model.count(Asked) != 0; };
        for (const int32_t Asked : Numbers)
          ASSERT_EQ(Probe.BitSet(Asked), Held(Asked, MaxInt)) << "number " << Asked << " round " << Round;
        const int32_t Limit = Round % 3 == 0 ? MaxInt : Anywhere();
        const size_t Width = static_cast<size_t>(Case.Stride < 0 ? -Case.Stride : Case.Stride);
        std::vector<uint8_t> Page(Width * static_cast<size_t>(Count + 1), 0x5A);
        const ptrdiff_t First = Case.Stride > 0 ? 0 : static_cast<ptrdiff_t>(Width) * Count;
        for (int32_t Position = 0; Position < Count; ++Position)
          std::memcpy(Page.data() + First + Case.Stride * Position, &Numbers[static_cast<size_t>(Position)], 4);
        // Each start of the page, so that the entry found falls at every
        // place of a pass over several entries at once.
        for (int32_t Start = 0; Start < std::min(Count, 9); ++Start) {
          int32_t Expected = Count - Start;
          for (int32_t Position = Start; Position < Count; ++Position)
            if (Held(Numbers[static_cast<size_t>(Position)], Limit)) {
              Expected = Position - Start;
              break;
            }
          ASSERT_EQ(Probe.FirstHeld(Page.data() + First + Case.Stride * Start, Count - Start, Case.Stride, Limit), Expected)
              << "round " << Round << " start " << Start << " limit " << Limit;
        }
      }
    }
  }
}

// A walker answers each "member after" and "run after" as the set does,
// walking sets of every root level whose members lie scattered, in runs
// that cross leaves and branches, or next to node edges; members it just
// returned are cleared on the way (emptying and freeing leaves, after
// which it forgets its leaf), and it jumps to arbitrary numbers, the
// bitmap's count and past it.
TEST(SparseBitmap, WalkerAnswersAsTheSetDoesWhileItsMembersGo) {
  enum TShape { shScattered, shRuns, shEdges };
  for (const int32_t Level : {0, 1, 2, 3}) {
    for (const TShape Shape : {shScattered, shRuns, shEdges}) {
      const uint32_t Seed = 7331 + static_cast<uint32_t>(Level * 10 + Shape);
      SCOPED_TRACE("root level " + std::to_string(Level) + " shape " + std::to_string(Shape) + " seed " +
                   std::to_string(Seed));
      std::mt19937 Random(Seed);
      TORVSparseBitmap Set(true, false, Level);
      const int32_t Top = Set.MaxNumber();
      const int32_t Window = std::min(Top, 400000);
      const int32_t Low = Top > Window ? static_cast<int32_t>(Random() % static_cast<uint32_t>(Top - Window)) : 0;
      auto InWindow = [&] { return Low + static_cast<int32_t>(Random() % static_cast<uint32_t>(Window)) + 1; };
      for (int32_t Added = 0; Added < 3000; ++Added) {
        if (Shape == shScattered) {
          Set.SetBit(InWindow());
        } else if (Shape == shRuns) {
          const int32_t First = InWindow();
          const int32_t Length = static_cast<int32_t>(Random() % 600) + 1;
          for (int32_t Number = First; Number <= std::min(Top, First + Length - 1); ++Number) Set.SetBit(Number);
          Added += Length / 10;
        } else {
          Set.SetBit(NumberWithin(Random, Level, Top));
        }
      }
      // A count below some members: searches start only below it.
      Set.SetBitCount(Random() % 2 == 0 ? MaxInt : Low + Window / 2);
      TORVSparseBitmapWalker Walker(Set);
      int32_t Number = 0;
      for (int32_t Step = 0; Step < 20000; ++Step) {
        for (const int32_t MaxBits : {1, 3, 256, 300, 1 << 16})
          ASSERT_EQ(Walker.NextBitsSet(Number, MaxBits), Set.NextBitsSet(Number, MaxBits))
              << "number " << Number << " max " << MaxBits << " step " << Step;
        int32_t Walked = Number;
        int32_t Expected = Number;
        const bool Found = Walker.NextBitSet(Walked);
        ASSERT_EQ(Found, Set.NextBitSet(Expected)) << "number " << Number << " step " << Step;
        ASSERT_EQ(Walked, Expected) << "number " << Number << " step " << Step;
        const uint32_t Turn = Random() % 100;
        if (!Found || Turn < 2) {
          const int32_t Outside[] = {-5, 0, Set.GetBitCount(), Top, MaxInt};
          Number = Turn == 0 ? Outside[Random() % std::size(Outside)] : InWindow() - 300;
        } else {
          Number = Walked;
          if (Turn < 40) {
            Set.ClearBit(Walked, false);
            Walker.Forget();
          }
        }
      }
      Set.CheckInvariants();
    }
  }
}

// A walker kept across calls and made again only when the set's change
// count moved (as a filtered cursor keeps one) answers as the set does
// through every kind of change: each change that can free, replace or move
// the leaf the walker holds must move the count, or the walker reads a
// freed leaf or another set's tree.
TEST(SparseBitmap, AWalkerRemadeWhenTheChangeCountMovesAnswersAsTheSetDoes) {
  const uint32_t Seed = 4411;
  SCOPED_TRACE("seed " + std::to_string(Seed));
  std::mt19937 Random(Seed);
  constexpr int32_t Limit = 20000;
  TORVSparseBitmap Set(true, false, 2);
  TORVSparseBitmap Other(true, false, 2);
  for (TORVSparseBitmap* Each : {&Set, &Other}) {
    Each->SetBitCount(Limit);
    for (int32_t Added = 0; Added < 600; ++Added) Each->SetBit(static_cast<int32_t>(Random() % Limit) + 1);
  }
  std::optional<TORVSparseBitmapWalker> Walker;
  uint64_t Seen = 0;
  int32_t Number = 0;
  const char* Last = "none";
  for (int32_t Step = 0; Step < 3000; ++Step) {
    SCOPED_TRACE(std::string("step ") + std::to_string(Step) + " after " + Last);
    if (!Walker || Set.GetChanges() != Seen) {
      Walker.emplace(Set);
      Seen = Set.GetChanges();
    }
    // A few answers in a row, from the last one: the walker holds a leaf.
    for (int32_t Ask = 0; Ask < 4; ++Ask) {
      int32_t Walked = Number;
      int32_t Expected = Number;
      const bool Found = Walker->NextBitSet(Walked);
      ASSERT_EQ(Found, Set.NextBitSet(Expected)) << "number " << Number;
      ASSERT_EQ(Walked, Expected) << "number " << Number;
      Number = Found ? Walked : static_cast<int32_t>(Random() % Limit);
    }
    const auto Near = [&] { return std::clamp(Number + static_cast<int32_t>(Random() % 600) - 300, 1, Limit); };
    switch (Random() % 12) {
      case 0:
      case 1: {
        // The members around the walker's leaf go, emptying and freeing it.
        const int32_t From = std::max(1, Number - 260);
        for (int32_t Cleared = From; Cleared <= std::min(Limit, Number + 260); ++Cleared) Set.ClearBit(Cleared, false);
        Last = "ClearBit";
        break;
      }
      case 2:
        Set.SetBit(Near());
        Last = "SetBit";
        break;
      case 3: {
        TORVSparseBitmapFiller Filler(Set);
        for (int32_t Added = 0; Added < 20; ++Added) Filler.SetBit(static_cast<int32_t>(Random() % Limit) + 1);
        Last = "Filler";
        break;
      }
      case 4:
        Set.AndBits(Other);
        Last = "AndBits";
        break;
      case 5:
        Set.OrBits(Other);
        Last = "OrBits";
        break;
      case 6:
        Set.NotBits();
        Last = "NotBits";
        break;
      case 7:
        Set.ClearBits();
        for (int32_t Added = 0; Added < 300; ++Added) Set.SetBit(static_cast<int32_t>(Random() % Limit) + 1);
        Last = "ClearBits";
        break;
      case 8:
        Set.Assign(Other);
        Last = "Assign";
        break;
      case 9:
        Set.Swap(Other);
        Last = "Swap";
        break;
      case 10: {
        TORVMemoryStream Stream(1);
        Other.Save(Stream);
        Stream.SetPosition(0);
        Set.Load(Stream);
        Last = "Load";
        break;
      }
      default:
        Other.ClearBits();
        for (int32_t Added = 0; Added < 600; ++Added) Other.SetBit(static_cast<int32_t>(Random() % Limit) + 1);
        Last = "nothing (the other set changed)";
        break;
    }
  }
  Set.CheckInvariants();
}

}  // namespace
}  // namespace orv
