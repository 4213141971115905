// The kinds of object a GRANT or REVOKE of privileges names. Databases and
// stores keep their grants in the configuration, which the session manager
// changes; tables, views and routines keep theirs in their database's
// catalog, which that database's manager changes. The ordinals are the
// catalog kinds' positions the database manager looks objects up by.
#pragma once

#include <cstdint>

namespace orv {

enum TORVPrivilegedConfigObjectType : uint8_t { otDatabase, otStore };

enum TORVPrivilegedCatalogObjectType : uint8_t { otTable, otView, otProcedure, otFunction };

}  // namespace orv
