// The DDL operations of the session and database managers as far as this
// build has them: each raises the metadata error saying the operation is not
// available, so that a statement that reaches one fails plainly instead of
// half-running. Implementations override them as they land.
#include <cstdint>

#include "base/orverrors.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvmodule.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

void TORVLocalSessionManager::ModuleError(TORVModule* Module, const TORVString& Text) {
  RaiseError(ORV_MODULE_ERROR, {Module->GetTypeName(), Module->GetName(), Text});
}

// The administration operations the statements call.


}  // namespace orv
