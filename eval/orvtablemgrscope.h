// What the table manager's files share: the object lock an operation takes
// for its scope and the failure handling of a row operation's changes to the
// files (orvtablemgr.h, notes 2 and 3). Only orvtablemgr.cpp,
// orvtablemgrrows.cpp and orvtablemgrtransaction.cpp include it.
#pragma once

#include <exception>

#include "core/orvlocktype.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"

namespace orv {

// An object lock the table's operation takes for its scope. A transaction
// lock always counts as taken, since the lock manager counted it even when
// it was already held (inside a transaction), and only the matching
// release lowers that count again.
class TORVTableManager::TObjectLock : public TORVObjectLockScope {
 public:
  TObjectLock(TORVTableManager& Manager, TORVLockType LockType)
      : TORVObjectLockScope(Manager, LockType, Manager.LockObject(LockType) || LockType == ltTransaction) {}
};

template <typename TChange>
void TORVTableManager::ChangeFiles(TChange Change) {
  FFilesChanged = false;
  try {
    Change();
  } catch (...) {
    if (InTransaction()) {
      if (!FTransactionFailure) FTransactionFailure = std::current_exception();
    } else if (!ExclusivelyLocked()) {
      CancelWrites();
    } else if (FFilesChanged) {
      MarkForRepair();
    }
    throw;
  }
}

}  // namespace orv
