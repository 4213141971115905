// The text line of one traced request or reply in the trace file.
#pragma once

#include <string_view>

#include "base/orvtype.h"
#include "server/orvenginetypes.h"

namespace orv {

// The 19 fields of Trace joined by "|", without the line end: version,
// build, type, address, process, name, description, thread, encrypted,
// "Request" or "Response", date-time, elapsed time, compression, function
// code and name, result code, result time, size, information (without
// passwords).
TORVString BuildLine(const TORVServerTrace& Trace);

// A text field as it may stand in a line: client text must neither end the
// line nor shift the fields after it. CR LF and a lone LF become
// "<#CR#><#LF#>", a lone CR "<#CR#>", "|" "<#PIPE#>", every other control
// character a blank.
TORVString TraceFieldText(std::u16string_view S);

// SQL text with the string literal after every PASSWORD word (CREATE and
// ALTER USER, the encryption passwords of databases, tables and stores)
// written '***', so that the trace never keeps a password. Words inside
// string literals, quoted names and comments are not keywords.
TORVString WithoutPasswords(std::u16string_view S);

}  // namespace orv
