// The one shape of the session's database operations that leave the
// configuration as it is (BACKUP, RESTORE, COMPARE, PUBLISH, UNPUBLISH,
// SAVE and LOAD UPDATES): the guards, the configuration's read lock held
// for the whole call so that no other session commits a configuration
// change meanwhile, the databases found by name (no visibility check: the
// database manager checks the user's privilege itself), the status
// messages around the call, and status 1 for a stop or a failure.
#pragma once

#include <cstdint>
#include <functional>

#include "base/orvtype.h"
#include "core/orvopstatus.h"

namespace orv {

class TORVConfigObject;
class TORVLocalDatabaseManager;
class TORVLocalSessionManager;

using TORVDatabaseStatusMember = void (TORVLocalSessionManager::*)(TORVOperationStatus, TORVConfigObject*);

// Text names the statement in the guards' messages; CheckReadOnly adds the
// read-only guard. Call answers False when the user stopped it through
// progress.
void RunDatabaseOperation(TORVLocalSessionManager& Session, const TORVString& DatabaseName, const TORVString& Text,
                          bool CheckReadOnly, TORVDatabaseStatusMember Status,
                          const std::function<bool(TORVLocalDatabaseManager&)>& Call);

// The same over two databases, both found before the status-0 message and
// both checked as system objects; Status and Call take them in the order
// named.
void RunDatabasePairOperation(
    TORVLocalSessionManager& Session, const TORVString& DatabaseName, const TORVString& OtherDatabaseName,
    const TORVString& Text,
    const std::function<void(TORVOperationStatus, TORVConfigObject*, TORVConfigObject*)>& Status,
    const std::function<bool(TORVLocalDatabaseManager&, TORVLocalDatabaseManager&)>& Call);

}  // namespace orv
