// The host's program block: one host object, one running instance per
// executable and server name, then the server run in the foreground until
// SIGINT or SIGTERM (or as a service when a service manager starts it).
//
// From the command line to a running server:
// 1. `host/orvhostmain.cpp` blocks SIGINT and SIGTERM before any thread
//    starts and calls `RunServerProgram`.
// 2. `TServer` is made (the process-wide engine becomes a server engine);
//    `Initialize` makes the executable's folder current, takes the server
//    name from the executable's name (upper-cased, ".exe" dropped) or
//    "/name=", the INI section ("Server" or "Server_" + name), the port by the
//    executable's name, makes the event log (syslog; tests hand in a sink of
//    their own), binds the engine's events and reads the INI file
//    (`<executable>.ini`, a memory INI from `platform/orvplatformini.h`) into
//    the engine. A failure ends the process with its message and status 1:
//    an unreadable INI, a "Server Port" that is not 1 to 65535, a "Server
//    Address" that is neither dotted IPv4 nor a name with an IPv4 address
//    (a name is kept as its address). A missing INI or section, or one not
//    in UTF-8, leaves a start note, which the program block logs once the
//    event log echoes where it should.
// 3. The one-instance lock: `<executable>.<NAME>.lock` (the upper-cased
//    server name) in the configuration folder, locked with `flock` for the
//    process's life; a second holder is refused with one line on standard
//    error and status 1.
// 4. /INSTALL writes the service's unit (`<name as identifier>.service`:
//    ExecStart of this executable with "/name=" for a named server, the
//    environment `ORV_SERVICE_NAME`/`ORV_SERVICE_DISPLAY_NAME` that makes the
//    host take service mode, Restart=on-failure, TimeoutStopSec), then,
//    where systemd runs, `systemctl daemon-reload` and `enable`; /UNINSTALL
//    stops and disables the unit, removes it and reloads. Neither starts the
//    server.
// 5. Service mode (the unit's environment names this server): a `TMainForm`
//    with no output; the service's start posts the window's initialize
//    message, which starts the server (a failed start ends the process with
//    status 1, so that the service manager sees it); SIGTERM posts the
//    service's stop, a quit. Nothing is read, and the host takes no session
//    records; events are printed, stamped, only where the system log cannot
//    be reached, and a failed Administrator set-up is said on standard
//    error.
// 6. Foreground mode: the window prints its changes (hint, status, links,
//    session list, details panes once per update bracket) on standard output
//    and `TServerConsole` reads commands from standard input on a reader
//    thread that posts each line to the main queue. A failed start leaves the
//    window stopped, with "Start Server" and "Edit Server Options" offered and
//    the cause on the status line and standard error. SIGINT closes the window
//    as the tray's close, SIGTERM as a system shutdown; neither asks. The end
//    of input only ends the reading of commands.
// 7. When the queue's run ends, the reader stops, the console drops lines
//    still queued, and `FormDestroy` handles pending events, stops the server
//    (every connection, session and file closed), handles the closes that
//    the stop caused and returns every listed record to the pool.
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
