/*
 * Checks how components own one another and how they hear of one another's end. The tests build
 * small trees of recording components that write to a shared log when they are destroyed or told
 * of a removal, then compare the whole log, so the order of events is tested as well as their
 * presence. The log is held by reference and must outlive the components that write to it.
 */
#include "server/orvcomponent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// Records its own end and the removals it hears of; it may hold a
// reference to another component, dropped when that one goes.
class TRecordingComponent : public TComponent {
 public:
  TRecordingComponent(TComponent* AOwner, std::string AName, std::vector<std::string>& ALog)
      : TComponent(AOwner), Label(std::move(AName)), Log(ALog) {}
  ~TRecordingComponent() override { Log.push_back("free " + Label); }

  // The request for notice is needed because Other may have a different owner or none; it is what
  // makes Notification reach this component when Other is freed.
  void Refer(TRecordingComponent* Other) {
    Referenced = Other;
    FreeNotification(Other);
  }

  TRecordingComponent* Referenced = nullptr;
  std::string Label;
  std::vector<std::string>& Log;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // The cast relies on the removed component being a recording one, as in these tests. Its Label
    // can still be read because the notice arrives before its destructor runs.
    if (Operation == opRemove) {
      Log.push_back(Label + " hears " + static_cast<TRecordingComponent*>(AComponent)->Label + " go");
      if (AComponent == Referenced) Referenced = nullptr;
    }
    TComponent::Notification(AComponent, Operation);
  }
};

TEST(Component, OwnerFreesItsComponentsNewestFirst) {
  std::vector<std::string> Log;
  auto* Owner = new TRecordingComponent(nullptr, "owner", Log);
  new TRecordingComponent(Owner, "a", Log);
  new TRecordingComponent(Owner, "b", Log);
  EXPECT_EQ(2, Owner->GetComponentCount());
  Owner->Free();
  // No "hears" entries appear: when the owner itself goes, its components are not told of one
  // another's removal.
  EXPECT_EQ((std::vector<std::string>{"free b", "free a", "free owner"}), Log);
}

TEST(Component, APlainDeleteStillFreesTheOwnedComponents) {
  std::vector<std::string> Log;
  auto* Owner = new TComponent(nullptr);
  new TRecordingComponent(Owner, "a", Log);
  delete Owner;
  EXPECT_EQ((std::vector<std::string>{"free a"}), Log);
}

TEST(Component, AComponentFreedFirstLeavesItsOwnerAndIsHeardOf) {
  std::vector<std::string> Log;
  TRecordingComponent Owner(nullptr, "owner", Log);
  auto* A = new TRecordingComponent(&Owner, "a", Log);
  auto* B = new TRecordingComponent(&Owner, "b", Log);
  A->Free();
  EXPECT_EQ(1, Owner.GetComponentCount());
  EXPECT_EQ(B, Owner.GetComponents(0));
  // The owner hears first, then the remaining sibling, and only then does the destructor of a run.
  EXPECT_EQ((std::vector<std::string>{"owner hears a go", "b hears a go", "free a"}), Log);
}

TEST(Component, AReferenceToAFreedComponentIsDroppedEitherWay) {
  std::vector<std::string> Log;
  auto* Holder = new TRecordingComponent(nullptr, "holder", Log);
  auto* Target = new TRecordingComponent(nullptr, "target", Log);
  Holder->Refer(Target);
  Target->Free();
  EXPECT_EQ(nullptr, Holder->Referenced);
  // The target's notice list no longer names the holder, and the holder's
  // no longer names the target: freeing the holder touches nothing freed.
  Holder->Free();
  EXPECT_EQ((std::vector<std::string>{"holder hears target go", "free target", "free holder"}), Log);
}

TEST(Component, LoadedEndsTheLoadingState) {
  std::vector<std::string> Log;
  TRecordingComponent Component(nullptr, "c", Log);
  Component.BeginLoading();
  EXPECT_TRUE(Component.GetComponentState().Contains(csLoading));
  Component.Loaded();
  EXPECT_FALSE(Component.GetComponentState().Contains(csLoading));
}

}  // namespace
}  // namespace orv
