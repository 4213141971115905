// The server's handlers of prepared statements, stored procedures, scripts
// and the script debugger. A client prepares an object in one of its open
// databases, executes it with its parameter values and reads back the
// output parameters and the description of a result cursor, which the
// cursor requests then drive; a script may also run under the debugger,
// paused and stepped by later requests while its own thread runs it.
#pragma once

namespace orv {

class TORVServerDispatch;

// Registers the handlers of this group in Dispatch: every request in the
// request list, and the debugger's inspection and control requests also in
// the callback list, so that a client can use them from inside its handler
// of a debugger notification.
void RegisterStatementRequests(TORVServerDispatch& Dispatch);

}  // namespace orv
