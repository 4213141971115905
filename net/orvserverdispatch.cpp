/*
 * Keeps the request handlers in one hash map per mode and builds the shared table from the groups'
 * registration functions.
 */
#include "net/orvserverdispatch.h"

#include <utility>

#include "net/orvserverreqinfo.h"
#include "net/orvserverreqstmt.h"
#include "net/orvserverreqstore.h"
#include "net/orvserverreqtable.h"
#include "net/orvserverthread.h"

namespace orv {

void TORVServerDispatch::Register(TORVServerDispatchMode Mode, int32_t Code, TORVServerRequestHandler Handler) {
  FHandlers[Mode][Code] = std::move(Handler);
}

const TORVServerRequestHandler* TORVServerDispatch::Find(TORVServerDispatchMode Mode, int32_t Code) const {
  auto Found = FHandlers[Mode].find(Code);
  // Points into the map itself; later insertions do not move the element.
  return Found == FHandlers[Mode].end() ? nullptr : &Found->second;
}

// A local static is built at the first call, and just once even when several threads arrive
// together.
const TORVServerDispatch& TORVServerDispatch::Standard() {
  // Each group of requests registers its own handlers here.
  static const TORVServerDispatch Table = [] {
    TORVServerDispatch Result;
    RegisterSessionRequests(Result);
    RegisterTableRequests(Result);
    RegisterStatementRequests(Result);
    // Stores, files, server information and server procedures.
    RegisterStoreRequests(Result);
    RegisterServerInfoRequests(Result);
    return Result;
  }();
  return Table;
}

}  // namespace orv
