// The handle table: gives engine objects their integer handles and,
// optionally, one lock each.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/orvbitmap.h"
#include "core/orvcommon.h"
#include "core/orvsync.h"

namespace orv {

// Handles 1 .. MaximumSize, given out lowest first. The table frees the
// objects still registered when FreeObjects runs or the table is freed.
// FNumObjects only grows and stays above every handle in use, so that the
// walks stop there instead of at MaximumSize.
//
// The owner serialises AddObject, SetObject, ClearObject, RemoveObject and
// the lookups with a lock of its own. LockObject and UnlockObject may run
// at any time from any thread: in a lockable table the slot and lock arrays
// they read change only under the table's lock section (a table without
// locks answers them without reading either). A per-handle lock, once created,
// lives as long as the table and serves every object that gets the handle.
class TORVHandleObjects : public TORVBaseObject {
 public:
  TORVHandleObjects(int32_t MaximumSize, bool ObjectsAreLockable);
  ~TORVHandleObjects() override;

  // Registers Value under the lowest free handle and stores it in Value's
  // Handle. Raises "Handle objects container capacity (%s) exceeded" when
  // every handle is in use. With AcquireLock (lockable tables) the object's
  // lock is taken with a 1 ms wait; failing that raises "Cannot lock new
  // handle object (%s)", and the object stays registered.
  void AddObject(TORVHandleObject* Value, bool AcquireLock);
  // AddObject without the lock: false, with nothing registered, when every
  // handle is in use.
  bool TryAddObject(TORVHandleObject* Value);
  // Registers Value under the handle it already carries (when valid),
  // replacing without freeing whatever was there.
  void SetObject(TORVHandleObject* Value);
  // Frees the handle of Value without freeing Value, which keeps its Handle.
  // Nothing happens when the slot holds another object.
  void ClearObject(TORVHandleObject* Value);
  // Frees the handle of Value (releasing its lock with ReleaseLock) and sets
  // its Handle to 0. False, with Handle 0 and the table unchanged, when
  // Value is not registered under its handle.
  bool RemoveObject(TORVHandleObject* Value, bool ReleaseLock);

  bool ObjectExists(int32_t Handle) const;
  // The object registered under Handle; nil when none.
  TORVHandleObject* FindObject(int32_t Handle) const;
  // The next handle in use above Handle (start with 0) and its object.
  // False and nil at the end, with Handle unchanged.
  bool NextObject(int32_t& Handle, TORVHandleObject*& HandleObject) const;
  // Frees every registered object in ascending handle order; their handles
  // become free.
  void FreeObjects();

  // Takes the write side of Value's lock within WaitTimeout ms. False when
  // the table is not lockable, when Value is not the object registered under
  // its handle, or on time-out.
  bool LockObject(TORVHandleObject* Value, uint32_t WaitTimeout);
  // Releases Value's lock; False when the table is not lockable or Value is
  // not the object registered under its handle.
  bool UnlockObject(TORVHandleObject* Value);
  // The lock of Value's handle, made when missing, for an owner that tries
  // it under its own lock and waits for its release outside it (locks live
  // as long as the table). Removing an object from its handle wakes those
  // waiters even when the lock stays taken. Nil when the table is not
  // lockable or Value is not registered.
  TORVReadWriteLock* GetObjectLock(const TORVHandleObject* Value) { return ObjectLock(Value, true); }

  int32_t GetNumObjects() const { return FNumObjects; }
  int32_t GetMaximumSize() const { return FMaximumSize; }
  bool GetLockableObjects() const { return FLockableObjects; }

 private:
  bool ValidHandle(int32_t Handle) const { return Handle >= 1 && Handle <= FMaximumSize; }
  bool HoldsObject(const TORVHandleObject* Value, int32_t Handle) const;
  void PutObject(int32_t Handle, TORVHandleObject* Value);
  void SetNumObjects(int32_t Value);
  void SetObjectCapacity(int32_t Value);
  // The lock of the object registered under Value's handle, made when
  // missing with Create; nil when the table is not lockable, Value is not
  // registered or (without Create) has no lock yet.
  TORVReadWriteLock* ObjectLock(const TORVHandleObject* Value, bool Create);
  void FreeObjectLocks();

  int32_t FMaximumSize;
  TORVBitmap FHandles;
  bool FLockableObjects;
  bool FFreeing = false;
  std::vector<TORVHandleObject*> FObjects;
  TORVCriticalSection FLockSection;
  std::unique_ptr<std::atomic<TORVReadWriteLock*>[]> FObjectLocks;
  int32_t FNumObjects = 0;
  int32_t FObjectExpandCount;
  int32_t FObjectCapacity = 0;
};

// A manager's registration under one handle in two tables: its session's,
// which gives the handle out, and its database's, which keeps the same
// handle so that either side finds the manager by it. Unregister undoes a
// Register and does nothing otherwise, so that a destructor may always call
// it.
class TORVHandleRegistration {
 public:
  // Registers Object under the lowest free handle of SessionObjects and
  // under that handle in DatabaseObjects. A full session table raises the
  // maximum error (405) naming Kind and the table's size: a statement may
  // open more cursors than it holds. A database table that already
  // holds the handle is a broken contract (std::logic_error naming Kind);
  // nothing stays registered then.
  void Register(TORVHandleObject* Object, TORVHandleObjects& SessionObjects, TORVHandleObjects& DatabaseObjects,
                const char* Kind);
  // The database's table first: it keeps the handle, which the session's
  // then frees.
  void Unregister(TORVHandleObject* Object) noexcept;
  bool GetRegistered() const { return FSessionObjects != nullptr; }

 private:
  TORVHandleObjects* FSessionObjects = nullptr;
  TORVHandleObjects* FDatabaseObjects = nullptr;
};

}  // namespace orv
