#include "base/orvmemocast.h"

#include <gtest/gtest.h>

#include <vector>

namespace orv {
namespace {

struct TBase {
  virtual ~TBase() = default;
};
struct TMiddle : TBase {
  int Payload = 1;
};
struct TLeaf : TMiddle {};
struct TOther : TBase {};
// The target lies away from the start of the object: the cast moves the
// pointer, and the remembered distance must move it the same.
struct TSide {
  virtual ~TSide() = default;
  int Padding[3] = {};
};
struct TMixed : TSide, TMiddle {};

// Objects of alternating classes, each class seen again after others, so
// that every answer comes once from the full cast and then from what was
// remembered: both must be what dynamic_cast answers, for targets at the
// start and inside the object, for nil answers, const objects and nil.
TEST(MemoCast, EveryAnswerIsTheDynamicCasts) {
  TMiddle Middle;
  TLeaf Leaf;
  TOther Other;
  TMixed Mixed;
  TMixed SecondMixed;
  TLeaf SecondLeaf;
  const std::vector<TBase*> Objects = {&Middle, &Leaf, &Leaf,  &Other,      &Mixed,      &Middle, &SecondMixed,
                                       &Other,  &Leaf, &Mixed, &SecondLeaf, &SecondLeaf, nullptr, &Mixed};
  for (int Round = 0; Round < 2; ++Round) {
    for (TBase* Object : Objects) {
      EXPECT_EQ(MemoCast<TMiddle>(Object), dynamic_cast<TMiddle*>(Object));
      EXPECT_EQ(MemoCast<TLeaf>(Object), dynamic_cast<TLeaf*>(Object));
      EXPECT_EQ(MemoCast<TSide>(Object), dynamic_cast<TSide*>(Object));
      const TBase* Constant = Object;
      EXPECT_EQ(MemoCast<const TMiddle>(Constant), dynamic_cast<const TMiddle*>(Constant));
    }
  }
  EXPECT_NE(static_cast<void*>(MemoCast<TMiddle>(static_cast<TBase*>(&SecondMixed))),
            static_cast<void*>(&SecondMixed));
  EXPECT_EQ(MemoCast<TMiddle>(static_cast<TBase*>(&SecondMixed))->Payload, 1);
}

// The two remembered classes in every order: a class met again while the
// other is remembered too (the answer from the second place), a third class
// that pushes out the one met longest ago, and the pushed-out class coming
// back. Each class answers with its own distance or nil, so an answer taken
// from the wrong place shows.
TEST(MemoCast, TwoRememberedClassesKeepTheirOwnAnswers) {
  TLeaf Leaf;
  TMixed Mixed;
  TOther Other;
  TMiddle Middle;
  const std::vector<std::vector<TBase*>> Orders = {
      {&Mixed, &Leaf, &Mixed, &Leaf, &Mixed},
      {&Mixed, &Other, &Mixed, &Other, &Other, &Mixed},
      {&Leaf, &Mixed, &Other, &Leaf, &Mixed, &Other},
      {&Mixed, &Leaf, &Other, &Mixed, &Mixed, &Leaf},
      {&Middle, &Mixed, &Middle, &Other, &Middle, &Mixed, &Leaf, &Mixed},
  };
  for (const std::vector<TBase*>& Order : Orders) {
    for (TBase* Object : Order) {
      EXPECT_EQ(MemoCast<TMiddle>(Object), dynamic_cast<TMiddle*>(Object));
      EXPECT_EQ(MemoCast<TSide>(Object), dynamic_cast<TSide*>(Object));
    }
  }
}

}  // namespace
}  // namespace orv
