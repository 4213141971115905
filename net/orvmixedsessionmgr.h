// The session that works on local files and may also reach stores on other
// servers; every session of the server derives from it.
#pragma once

#include "local/orvlocalsessionmgr.h"

namespace orv {

class TORVEngineManager;

class TORVMixedSessionManager : public TORVLocalSessionManager {
 public:
  TORVMixedSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock, bool CreateConfigInformation);
};

}  // namespace orv
