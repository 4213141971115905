/*
 * Tests a table that hands out small integer handles to objects, with optional locks, and the
 * registration helper that enters one object in two tables under the same handle. An object
 * carries its handle as a plain number, so many cases make that number and the table disagree and
 * check that the table goes by the object in the slot. Ownership shapes the set-up: a table frees
 * whatever is still registered when it is destroyed, so cases using borrowed objects take them out
 * first. The last case drives a table with random steps and compares it with an ordered map after
 * each one.
 */
#include "core/orvhandle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <random>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvutf8.h"

namespace orv {
namespace {

// Counts its frees and may unregister itself as sessions do.
class TCountedObject : public TORVHandleObject {
 public:
  // Without a Table the object only counts its own destruction and does not try to unregister.
  explicit TCountedObject(int& Freed, TORVHandleObjects* Table = nullptr) : FFreed(Freed), FTable(Table) {}
  ~TCountedObject() override {
    ++FFreed;
    if (FTable != nullptr) {
      // The table must have let go of the object before its destructor runs, so this nested
      // removal finds nothing. That holds both when FreeObjects destroys it and when a caller
      // deletes it after RemoveObject.
      EXPECT_FALSE(FTable->RemoveObject(this, true));
    }
  }

 private:
  int& FFreed;
  TORVHandleObjects* FTable;
};

// Turns the outcome of an add into text. A successful add gives "no error", so a missing exception
// shows up as a plain mismatch in the caller's comparison.
std::string CapacityError(TORVHandleObjects& Table, TORVHandleObject* Value) {
  try {
    Table.AddObject(Value, false);
  } catch (const EORVBaseException& e) {
    return e.what();
  }
  return "no error";
}

class HandleObjects : public ::testing::Test {
 protected:
  // Objects the table does not own; each test removes them again.
  TORVHandleObject* NewObject() {
    // Each object has its own allocation, so pointers held by a table stay valid when this vector
    // grows.
    FObjects.push_back(std::make_unique<TORVHandleObject>());
    return FObjects.back().get();
  }

  // Outlives the tables, which are locals of the test bodies. An object left registered would be
  // freed by its table and then a second time here.
  std::vector<std::unique_ptr<TORVHandleObject>> FObjects;
};

TEST_F(HandleObjects, HandsOutOneToMaximumThenRaisesAndReusesLowestFree) {
  TORVHandleObjects table(32, false);
  std::vector<TORVHandleObject*> added;
  for (int32_t i = 1; i <= 32; ++i) {
    added.push_back(NewObject());
    table.AddObject(added.back(), false);
    EXPECT_EQ(added.back()->GetHandle(), i);
  }
  TORVHandleObject* extra = NewObject();
  // A refused add must leave the object as it was, with handle 0, so that it can be added again
  // once a slot is free.
  EXPECT_EQ(CapacityError(table, extra), "Handle objects container capacity (32) exceeded");
  EXPECT_EQ(extra->GetHandle(), 0);
  // Not a count of objects: 32 handles in use give 33, one more than the highest handle.
  EXPECT_EQ(table.GetNumObjects(), 33);

  // These two carry handles 5 and 2. Freeing 5 first shows that the next add takes the lower
  // handle, not the one that has been free longest.
  EXPECT_TRUE(table.RemoveObject(added[4], false));
  EXPECT_TRUE(table.RemoveObject(added[1], false));
  EXPECT_EQ(added[1]->GetHandle(), 0);
  table.AddObject(extra, false);
  EXPECT_EQ(extra->GetHandle(), 2);
  TORVHandleObject* another = NewObject();
  table.AddObject(another, false);
  EXPECT_EQ(another->GetHandle(), 5);
  // Goes by handle rather than through the added list, because handles 2 and 5 now belong to extra
  // and another.
  for (int32_t h = 1; h <= 32; ++h) {
    TORVHandleObject* found = table.FindObject(h);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(table.RemoveObject(found, false));
  }
}

TEST_F(HandleObjects, LookupsOfInvalidOrFreeHandlesFindNothing) {
  TORVHandleObjects table(16, false);
  TORVHandleObject* a = NewObject();
  TORVHandleObject* b = NewObject();
  table.AddObject(a, false);
  table.AddObject(b, false);
  table.RemoveObject(a, false);
  // Below the range (-1, 0), freed (1), in range but unused (3, 16) and just above the maximum
  // (17).
  for (int32_t handle : {-1, 0, 1, 3, 16, 17}) {
    EXPECT_EQ(table.FindObject(handle), nullptr) << handle;
    EXPECT_FALSE(table.ObjectExists(handle)) << handle;
  }
  EXPECT_EQ(table.FindObject(2), b);
  EXPECT_TRUE(table.ObjectExists(2));

  // SetHandle changes only the number in the object. RemoveObject then refuses, as the slot is not
  // this object's, yet still resets the number to 0.
  a->SetHandle(1);  // free handle
  EXPECT_FALSE(table.RemoveObject(a, false));
  EXPECT_EQ(a->GetHandle(), 0);
  a->SetHandle(17);  // beyond the table
  EXPECT_FALSE(table.RemoveObject(a, false));
  EXPECT_EQ(a->GetHandle(), 0);
  table.RemoveObject(b, false);
}

TEST_F(HandleObjects, StaleHandleNeverActsOnTheNewOwner) {
  TORVHandleObjects table(16, true);
  TORVHandleObject* old = NewObject();
  table.AddObject(old, false);
  // ClearObject empties the slot but leaves the number in the object, which is how two objects
  // come to carry handle 1 below.
  table.ClearObject(old);  // keeps its handle 1
  EXPECT_EQ(old->GetHandle(), 1);
  EXPECT_FALSE(table.ObjectExists(1));

  TORVHandleObject* owner = NewObject();
  table.AddObject(owner, true);
  ASSERT_EQ(owner->GetHandle(), 1);

  // The slot now holds owner, so a lock or unlock through old must fail, although its number is
  // valid and in use.
  EXPECT_FALSE(table.LockObject(old, 0));
  EXPECT_FALSE(table.UnlockObject(old));
  EXPECT_FALSE(table.LockObject(owner, 0)) << "the owner's lock is still held";
  // Clearing through the stale object must not empty the slot that owner now occupies.
  table.ClearObject(old);
  EXPECT_EQ(table.FindObject(1), owner);
  EXPECT_FALSE(table.RemoveObject(old, true));
  EXPECT_EQ(old->GetHandle(), 0);
  EXPECT_EQ(table.FindObject(1), owner);

  EXPECT_TRUE(table.UnlockObject(owner));
  EXPECT_TRUE(table.LockObject(owner, 0));
  EXPECT_TRUE(table.RemoveObject(owner, true));
}

TEST_F(HandleObjects, SetObjectRegistersUnderCarriedHandle) {
  TORVHandleObjects table(16, false);
  TORVHandleObject* a = NewObject();
  a->SetHandle(9);
  table.SetObject(a);
  EXPECT_EQ(table.FindObject(9), a);
  // One object under handle 9 gives 10, which again follows the highest handle and not the number
  // of objects.
  EXPECT_EQ(table.GetNumObjects(), 10);
  TORVHandleObject* b = NewObject();
  // A carried handle does not move the search for a free one: 1 is still the lowest.
  table.AddObject(b, false);
  EXPECT_EQ(b->GetHandle(), 1);
  TORVHandleObject* outside = NewObject();
  outside->SetHandle(17);
  // A handle above the maximum of 16 is ignored without an exception.
  table.SetObject(outside);
  EXPECT_FALSE(table.ObjectExists(17));

  // Handles start at 1, so a walk begins from 0 and each call moves to the next handle in use
  // above the one passed in.
  int32_t handle = 0;
  TORVHandleObject* object = nullptr;
  std::vector<int32_t> seen;
  while (table.NextObject(handle, object)) {
    EXPECT_EQ(object->GetHandle(), handle);
    seen.push_back(handle);
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 9}));
  EXPECT_EQ(handle, 9) << "the end leaves Handle unchanged";
  EXPECT_EQ(object, nullptr);
  table.RemoveObject(a, false);
  table.RemoveObject(b, false);
}

// A manager takes the handle its session gives out in its database's table
// too; after a refused or undone registration neither table holds it.
TEST_F(HandleObjects, RegistrationTakesTheSessionsHandleInBothTablesAndGivesItBack) {
  TORVHandleObjects session(16, false);
  TORVHandleObjects database(16, false);
  TORVHandleObject* earlier = NewObject();
  // Takes handle 1 in the session only. The manager's 2 must therefore come from the session,
  // since the empty database table would have given out 1.
  session.AddObject(earlier, false);
  TORVHandleObject* manager = NewObject();
  TORVHandleRegistration registration;
  registration.Unregister(manager);  // never registered: nothing happens
  EXPECT_FALSE(registration.GetRegistered());

  registration.Register(manager, session, database, "statement");
  EXPECT_TRUE(registration.GetRegistered());
  EXPECT_EQ(manager->GetHandle(), 2);
  EXPECT_EQ(session.FindObject(2), manager);
  EXPECT_EQ(database.FindObject(2), manager);
  registration.Unregister(manager);
  EXPECT_FALSE(registration.GetRegistered());
  EXPECT_FALSE(session.ObjectExists(2));
  EXPECT_FALSE(database.ObjectExists(2));
  registration.Unregister(manager);  // a second time: nothing happens
  EXPECT_EQ(session.FindObject(1), earlier);

  // A database table that already holds the handle the session gives out.
  TORVHandleObject* stray = NewObject();
  stray->SetHandle(2);
  // The session will give out 2 again, which collides with stray in the database table. The
  // registration must then undo its session half.
  database.SetObject(stray);
  try {
    registration.Register(manager, session, database, "statement");
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "a database's statement holds a handle its session did not give out");
  }
  EXPECT_FALSE(registration.GetRegistered());
  EXPECT_FALSE(session.ObjectExists(2));
  // Undoing the failed registration must not remove the object that was there before.
  EXPECT_EQ(database.FindObject(2), stray);
  database.RemoveObject(stray, false);
  session.RemoveObject(earlier, false);
}

// A session whose table is full refuses a further registration with the
// catalogued maximum error, as any client-facing limit is refused, and
// neither table takes the manager.
TEST_F(HandleObjects, RegistrationIntoAFullSessionTableIsRefusedWithTheMaximumError) {
  TORVHandleObjects session(2, false);
  TORVHandleObjects database(2, false);
  TORVHandleObject* first = NewObject();
  TORVHandleObject* second = NewObject();
  TORVHandleRegistration held[2];
  held[0].Register(first, session, database, "cursor");
  held[1].Register(second, session, database, "cursor");
  TORVHandleObject* manager = NewObject();
  TORVHandleRegistration registration;
  try {
    // Both handles are taken, so the session's add fails. The caller sees the limit and the kind
    // of object in the message, here 2 and "cursor".
    registration.Register(manager, session, database, "cursor");
    ADD_FAILURE() << "no error";
  } catch (const EORVException& e) {
    EXPECT_EQ(e.ErrorCode(), ORV_MAXIMUM_ERROR.Code);
    EXPECT_EQ(StringToUtf8(e.ErrorMsg()), "The maximum number of cursors has been reached (2)");
  }
  EXPECT_FALSE(registration.GetRegistered());
  EXPECT_EQ(manager->GetHandle(), 0);
  // A handle given back serves the next registration.
  held[0].Unregister(first);
  // Handle 1 is free in both tables again, and the registration that was refused can be used for
  // it.
  registration.Register(manager, session, database, "cursor");
  EXPECT_EQ(manager->GetHandle(), 1);
  EXPECT_EQ(database.FindObject(1), manager);
  registration.Unregister(manager);
  held[1].Unregister(second);
}

TEST(HandleObjectsLocks, NonLockableTableRefusesLocks) {
  TORVHandleObjects table(16, false);
  TORVHandleObject object;
  table.AddObject(&object, true);  // AcquireLock is ignored
  // Even an infinite wait returns false at once, so a table made without locks cannot block a
  // caller.
  EXPECT_FALSE(table.LockObject(&object, ORVInfiniteWait));
  EXPECT_FALSE(table.UnlockObject(&object));
  table.RemoveObject(&object, true);
}

TEST(HandleObjectsLocks, AcquiredLockIsHeldUntilRemovedWithRelease) {
  TORVHandleObjects table(16, true);
  // Stack objects: each has to leave the table before the test ends, or the table would try to
  // free them.
  TORVHandleObject first, second, third;
  table.AddObject(&first, true);
  EXPECT_FALSE(table.LockObject(&first, 10)) << "not re-entrant";
  // Another thread may release it.
  std::thread([&] { EXPECT_TRUE(table.UnlockObject(&first)); }).join();
  EXPECT_TRUE(table.LockObject(&first, 0));
  EXPECT_TRUE(table.RemoveObject(&first, true));

  table.AddObject(&second, true);
  ASSERT_EQ(second.GetHandle(), 1);
  // The lock belongs to the handle, not to the object. Removal without release leaves it held, and
  // the next object given handle 1 inherits it.
  EXPECT_TRUE(table.RemoveObject(&second, false));  // lock of handle 1 stays held
  try {
    table.AddObject(&third, true);
    ADD_FAILURE() << "no error";
  } catch (const EORVBaseException& e) {
    EXPECT_STREQ(e.what(), "Cannot lock new handle object (1)");
  }
  // The exception comes after the object has taken its slot, so a caller that catches it still has
  // to remove the object.
  EXPECT_EQ(table.FindObject(1), &third) << "stays registered";
  // Releases the lock that was taken for second, as both objects used handle 1.
  EXPECT_TRUE(table.UnlockObject(&third));
  EXPECT_TRUE(table.RemoveObject(&third, false));
}

TEST(HandleObjectsFree, FreeObjectsFreesInUseObjectsAndTheirHandles) {
  int freed = 0;
  auto table = std::make_unique<TORVHandleObjects>(16, true);
  for (int i = 0; i < 3; ++i) table->AddObject(new TCountedObject(freed, table.get()), i == 1);
  // Handle 3 is taken out and deleted by hand, giving a count of 1. FreeObjects then frees handles
  // 1 and 2, the latter with its lock held, which makes 3.
  TORVHandleObject* removed = table->FindObject(3);
  table->RemoveObject(removed, false);
  delete removed;
  EXPECT_EQ(freed, 1);
  table->FreeObjects();
  EXPECT_EQ(freed, 3);
  EXPECT_FALSE(table->ObjectExists(1));
  // Made without a table pointer, because it is freed by the table's own destructor and must not
  // call back into it.
  table->AddObject(new TCountedObject(freed), false);
  EXPECT_TRUE(table->ObjectExists(1));
  table.reset();
  EXPECT_EQ(freed, 4);
}

TEST(HandleObjectsFree, SmallMaximumSizeStillWorks) {
  TORVHandleObjects table(3, true);
  TORVHandleObject objects[3];
  for (auto& object : objects) table.AddObject(&object, true);
  // The last handle equals the maximum, and it has a working lock like the others.
  EXPECT_EQ(objects[2].GetHandle(), 3);
  for (auto& object : objects) EXPECT_TRUE(table.RemoveObject(&object, true));
}

// Seeded adds, removals, clears and registrations under carried handles
// against a map from handle to object: NextObject walks exactly the
// map, in order, however high the handles in use once reached, and
// FreeObjects frees exactly what the map holds.
TEST(HandleObjectsWalk, NextObjectAndFreeObjectsMatchAModel) {
  for (uint32_t Seed = 1; Seed <= 40; ++Seed) {
    SCOPED_TRACE(testing::Message() << "seed " << Seed);
    // The seed fixes the whole sequence of steps, so a failure can be repeated from the seed in
    // the trace.
    std::mt19937 Random(Seed);
    // Between 1 and 200, so that some seeds fill their table and others stay far below the
    // maximum.
    const int32_t Maximum = 1 + static_cast<int32_t>(Random() % 200);
    int Freed = 0;
    auto Table = std::make_unique<TORVHandleObjects>(Maximum, false);
    std::map<int32_t, TORVHandleObject*> Model;
    // Owns the cleared objects, which neither the table nor the model will free.
    std::vector<std::unique_ptr<TCountedObject>> Spare;
    for (int Step = 0; Step < 400; ++Step) {
      const uint32_t Kind = Random() % 4;
      // Two of the four kinds add, so the table tends to grow. The size check keeps an add from
      // raising the capacity error.
      if (Kind <= 1 && static_cast<int32_t>(Model.size()) < Maximum) {
        auto* Object = new TCountedObject(Freed);
        Table->AddObject(Object, false);
        Model[Object->GetHandle()] = Object;
      } else if (Kind == 2 && !Model.empty()) {
        auto At = std::next(Model.begin(), static_cast<long>(Random() % Model.size()));
        TORVHandleObject* Object = At->second;
        Model.erase(At);
        // Half the removals delete the object; the others clear it, so it keeps its handle and can
        // return later.
        if (Random() % 2 == 0) {
          ASSERT_TRUE(Table->RemoveObject(Object, false));
          delete Object;
        } else {
          Table->ClearObject(Object);
          Spare.emplace_back(static_cast<TCountedObject*>(Object));
        }
      } else if (Kind == 3 && !Spare.empty()) {
        // A cleared object comes back under the handle it still carries
        // when that handle is free.
        const int32_t Handle = Spare.back()->GetHandle();
        // A later add may have been given this handle, in which case the object stays in Spare.
        if (Model.count(Handle) == 0) {
          Table->SetObject(Spare.back().get());
          // Ownership passes to the table before the emptied pointer is dropped; popping first
          // would delete the object.
          Model[Handle] = Spare.back().release();
          Spare.pop_back();
        }
      }
      std::vector<std::pair<int32_t, TORVHandleObject*>> Walked;
      int32_t Handle = 0;
      TORVHandleObject* Found = nullptr;
      while (Table->NextObject(Handle, Found)) Walked.emplace_back(Handle, Found);
      const std::vector<std::pair<int32_t, TORVHandleObject*>> Expected(Model.begin(), Model.end());
      ASSERT_EQ(Walked, Expected) << "step " << Step;
      if (!Model.empty()) {
        // Starting from the highest handle in use, the walk must end at once.
        Handle = Model.rbegin()->first;
        EXPECT_FALSE(Table->NextObject(Handle, Found));
        EXPECT_EQ(Handle, Model.rbegin()->first) << "unchanged at the end";
        EXPECT_EQ(Found, nullptr);
      }
    }
    // Removals during the steps have already raised the count, so only the difference belongs to
    // FreeObjects.
    const int FreedBefore = Freed;
    Table->FreeObjects();
    EXPECT_EQ(Freed - FreedBefore, static_cast<int>(Model.size()));
    for (const auto& [Handle, Object] : Model) EXPECT_FALSE(Table->ObjectExists(Handle));
    Table.reset();
    EXPECT_EQ(Freed - FreedBefore, static_cast<int>(Model.size())) << "nothing left to free twice";
  }
}

}  // namespace
}  // namespace orv
