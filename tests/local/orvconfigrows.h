// The rows of a statement run on a session's "Configuration" database, as
// text lines, for tests of the configuration's system tables.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"
#include "tests/local/orvcursortext.h"

namespace orv::test {

using TRowLines = std::vector<std::string>;

// One line per row with the columns joined by "|" and NULL written "NULL";
// no lines for a statement without a result.
inline TRowLines ConfigRows(TORVLocalSessionManager& Session, const std::string& Sql) {
  std::istringstream Text(StatementText(*Session.GetConfigDatabaseManager(), Sql));
  TRowLines Result;
  for (std::string Line; std::getline(Text, Line);) Result.push_back(Line);
  return Result;
}

}  // namespace orv::test
