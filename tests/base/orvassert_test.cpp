#include "base/orvassert.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/orvsameclasscast.h"

namespace orv {
namespace {

TEST(Assert, ActiveInTheTestBuildAndNamesTheFailedCondition) {
  ASSERT_EQ(ORV_ASSERTIONS_ACTIVE, 1) << "the test build checks invariants";
  int32_t Evaluated = 0;
  ORV_ASSERT(++Evaluated == 1);
  EXPECT_EQ(Evaluated, 1);
  try {
    ORV_ASSERT(Evaluated == 2);
    FAIL() << "a false condition must raise";
  } catch (const std::logic_error& E) {
    EXPECT_NE(std::string(E.what()).find("Evaluated == 2"), std::string::npos);
    EXPECT_NE(std::string(E.what()).find("orvassert_test.cpp"), std::string::npos);
  }
}

// A cast down that the design guarantees is checked in the test build: an
// object of another class is caught, by pointer and by reference, and nil
// passes as nil.
TEST(Assert, ACastDownToTheWrongClassIsCaught) {
  struct TBase {
    virtual ~TBase() = default;
  };
  struct TLocal : TBase {};
  struct TRemote : TBase {};
  TLocal Local;
  TRemote Remote;
  TBase* AsBase = &Local;
  EXPECT_EQ(AssertedCast<TLocal>(AsBase), &Local);
  EXPECT_EQ(&AssertedCast<TLocal>(*AsBase), &Local);
  EXPECT_EQ(AssertedCast<TLocal>(static_cast<TBase*>(nullptr)), nullptr);
  AsBase = &Remote;
  EXPECT_THROW(AssertedCast<TLocal>(AsBase), std::logic_error);
  EXPECT_THROW(AssertedCast<TLocal>(*AsBase), std::logic_error);
}

// The cast that takes an object of exactly its target class first answers
// as dynamic_cast does for every other object: a class derived from the
// target, a sibling, a const object and nil.
TEST(Assert, AnExactFirstCastAnswersAsTheDynamicCast) {
  struct TBase {
    virtual ~TBase() = default;
  };
  struct TMiddle : TBase {};
  struct TLeaf : TMiddle {};
  struct TOther : TBase {};
  TMiddle Middle;
  TLeaf Leaf;
  TOther Other;
  for (TBase* Object : {static_cast<TBase*>(&Middle), static_cast<TBase*>(&Leaf), static_cast<TBase*>(&Other),
                        static_cast<TBase*>(nullptr)}) {
    EXPECT_EQ(ExactFirstCast<TMiddle>(Object), dynamic_cast<TMiddle*>(Object));
    EXPECT_EQ(ExactFirstCast<TLeaf>(Object), dynamic_cast<TLeaf*>(Object));
    const TBase* Constant = Object;
    EXPECT_EQ(ExactFirstCast<const TMiddle>(Constant), dynamic_cast<const TMiddle*>(Constant));
  }
}

// The cast that takes an object of its peer's exact class first answers as
// dynamic_cast does for every object against every peer: of the peer's
// class, of a class derived from the target or beside it, one whose target
// part lies past another base, and nil on either side.
TEST(Assert, ASameClassCastAnswersAsTheDynamicCast) {
  struct TBase {
    virtual ~TBase() = default;
    int BaseField = 1;
  };
  struct TTarget : TBase {
    int TargetField = 2;
  };
  struct TLeaf : TTarget {};
  struct TSide {
    virtual ~TSide() = default;
    int SideField = 3;
  };
  struct TTwoBases : TSide, TTarget {};
  struct TOther : TBase {};
  TTarget Target;
  TTarget SecondTarget;
  TLeaf Leaf;
  TTwoBases TwoBases;
  TOther Other;
  const std::vector<TBase*> Objects = {&Target, &SecondTarget, &Leaf, static_cast<TTarget*>(&TwoBases), &Other,
                                       nullptr};
  const std::vector<const TTarget*> Peers = {&Target, &Leaf, &TwoBases, nullptr};
  for (size_t ObjectIndex = 0; ObjectIndex < Objects.size(); ++ObjectIndex) {
    for (size_t PeerIndex = 0; PeerIndex < Peers.size(); ++PeerIndex) {
      SCOPED_TRACE(testing::Message() << "object " << ObjectIndex << ", peer " << PeerIndex);
      TTarget* Cast = SameClassCast<TTarget>(Objects[ObjectIndex], Peers[PeerIndex]);
      EXPECT_EQ(Cast, dynamic_cast<TTarget*>(Objects[ObjectIndex]));
      if (Cast != nullptr) {
        EXPECT_EQ(Cast->TargetField, 2);
      }
    }
  }
}

}  // namespace
}  // namespace orv
