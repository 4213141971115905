// The column "Name" of every row a SELECT gives, for the session's name lists.
#pragma once

#include <vector>

#include "base/orvtype.h"

namespace orv {

class TORVDatabaseManager;

// Prepares SQL on Database with a live result, runs it and appends the Name
// of every row to Names; the statement and its cursor are given back
// whatever happens.
void CollectNames(TORVDatabaseManager& Database, const TORVString& SQL, std::vector<TORVString>& Names);

}  // namespace orv
