#include "net/orvmixedsessionmgr.h"

namespace orv {

TORVMixedSessionManager::TORVMixedSessionManager(TORVEngineManager* EngineManagerToUse, bool AcquireLock,
                                                 bool CreateConfigInformation)
    : TORVLocalSessionManager(EngineManagerToUse, AcquireLock, CreateConfigInformation) {}

}  // namespace orv
