// A stored table's manager held exclusively for a scope: what DDL and
// maintenance take before they move a table's files.
#pragma once

#include "core/orvlocktype.h"
#include "eval/orvschemaobjmgr.h"
#include "eval/orvtablemgr.h"

namespace orv {

class TORVBaseTable;

// The table manager of a table, locked exclusively by this scope when the
// lock was not already held; the lock goes with Release or the scope.
class TExclusiveTable {
 public:
  TExclusiveTable(TORVTableManagers& Managers, TORVBaseTable* Table)
      : FManager(static_cast<TORVTableManager*>(Managers.Get(Table, true))),
        FLock(*FManager, ltExclusive, FManager->LockObject(ltExclusive)) {
    // A manager kept open for nobody would hold the old files open.
    if (FManager->GetUseCount() == 0 && FManager->GetOpened()) FManager->Close(true, false, false);
  }
  TExclusiveTable(const TExclusiveTable&) = delete;
  TExclusiveTable& operator=(const TExclusiveTable&) = delete;

  TORVTableManager& Manager() const { return *FManager; }
  void Release() { FLock.Release(); }

 private:
  TORVTableManager* FManager;
  TORVObjectLockScope FLock;
};

}  // namespace orv
