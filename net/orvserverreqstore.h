// The server's handlers of the store requests: opening and closing a
// session's stores, listing their files, and moving files in and out of
// them in chunks (begin, any number of reads or writes, then end or
// cancel; the store manager keeps the open file between the requests).
#pragma once

#include "net/orvserverdispatch.h"

namespace orv {

// Open Store (38), Close Store (39) and the file requests 401 to 412,
// served outside callback mode only.
void RegisterStoreRequests(TORVServerDispatch& Dispatch);

}  // namespace orv
