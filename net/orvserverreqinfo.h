// The server's handlers of the questions about the server itself (name,
// description, local and UTC time) and of the server procedure call,
// which the host application answers through the engine's procedure
// event.
#pragma once

#include "net/orvserverdispatch.h"

namespace orv {

// Codes 300, 301, 303, 304 and the server procedure (10000), served both
// outside callback mode and while the client answers a callback.
void RegisterServerInfoRequests(TORVServerDispatch& Dispatch);

}  // namespace orv
