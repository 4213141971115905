// SQL sent over the wire as a client sends it: open a database, prepare a
// statement, execute it without parameters, free it; a SELECT's rows are
// read back through its cursor as text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/orvtype.h"
#include "tests/support/orvwireclient.h"

namespace orv::test {

// A statement the server prepared: its handle and its (empty) parameter
// list as the server described it; Reply is the prepare's.
struct TWireStatement {
  TWireReply Reply;
  int32_t Handle = 0;
  TORVBytes Params;
};

// Prepares Text in Database (250).
TWireStatement PrepareWireStatement(TWireClient& Client, int32_t Database, const TORVString& Text);

// Executes a prepared statement (251): a result of the selected columns
// alone (no live result), no wants but progress when asked, the prepared
// parameter list.
TWireReply ExecuteWireStatement(TWireClient& Client, const TWireStatement& Statement,
                                bool WantProgress = false);

// Reads an execution reply's fields up to its cursor part.
void SkipWireStatementFields(TWireClient& Client, TWireReader& Reader);

// The handle of database Name opened shared; 0 when refused.
int32_t OpenWireDatabase(TWireClient& Client, const TORVString& Name);

// Prepares and executes Text in Database, then frees the statement and any
// result cursor. The reply of the first refused step, else the execution's.
// With WantProgress the server sends progress callbacks, which the
// client's callback handler answers.
TWireReply ExecuteWireSql(TWireClient& Client, int32_t Database, const TORVString& Text, bool WantProgress = false);

// The rows of the SELECT Text in Database, each its columns as text joined
// by "|" ("NULL" for a null). A refused step is a failure of the calling
// test, and gives no rows.
std::vector<std::string> SelectWireRows(TWireClient& Client, int32_t Database, const TORVString& Text);

}  // namespace orv::test
