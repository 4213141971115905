// The sparse bitmap's tree: freeing leaves as members go, numbers outside the
// tree and at the top of the range, run lengths and clear searches across
// missing nodes, ownership of the objects stored with members, assigning,
// emptying, swapping and combining sets of different modes and levels, the
// tree's dump, and the stream image it saves and the malformed ones it
// refuses to load.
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
using test::SavedAndLoaded;
using test::TrackedObject;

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

}  // namespace
}  // namespace orv
