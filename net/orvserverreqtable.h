// The handlers of the requests on databases, transactions, tables and the
// cursors a client holds on the server: opening and closing databases,
// transactions, opening tables, navigation, rows, locks, filters, ranges,
// large objects, bulk streams, cached updates, import and export.
//
// A cursor request first puts the server cursor on the row the client
// shows (the synchronize state), then works, then answers the cursor's
// state and a batch of rows read ahead from the new position
// (orvserverreqcursor.h). Fields are read in the order of the request's
// layout: the handle (and a leading Int32 where a request has one), trace,
// look-up, then the row or values, the synchronize state (acted on at
// once) and the rows to read. Bulk data (cursor streams, update streams)
// is read from and written to the message in place.
#pragma once

namespace orv {

class TORVServerDispatch;

void RegisterTableRequests(TORVServerDispatch& Dispatch);

}  // namespace orv
