// The state an operation's status message reports: the session sends one
// message when a DDL, administration or execution operation starts, and
// one when it completes or does not.
#pragma once

#include <cstdint>

namespace orv {

// Ordinals are those of the status numbers the session's status members
// take; the server passes them on to the client's status callbacks.
enum TORVOperationStatus : int32_t { stStarted = 0, stNotCompleted = 1, stCompleted = 2 };

}  // namespace orv
