// The host's program block: one host object, one running instance per
// executable and server name, then the server run in the foreground until
// SIGINT or SIGTERM (or as a service when a service manager starts it).
#pragma once

#include <cstdint>
#include <vector>

#include "base/orvtype.h"

namespace orv {

// Call PlatformBlockQuitSignals before any thread starts, then this with
// the command-line parameters (without the program name). The exit status:
// 0 after a stop asked for by a signal; non-zero when the start-up, the
// instance lock or the first start failed (the cause on standard error).
int32_t RunServerProgram(const std::vector<TORVString>& Params);

}  // namespace orv
