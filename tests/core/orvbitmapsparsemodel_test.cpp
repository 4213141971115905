// The sparse bitmap held against a set model: random operations on numbers
// clustered at node edges, the sole-member and complement answers, sets
// emptied and refilled or copied between every shape, and the probe, filler,
// first-held search and walker that read a set while it changes.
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

namespace orv {
namespace {

using test::MaxInt;
using test::Members;
using test::SavedAndLoaded;
using test::TrackedObject;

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
