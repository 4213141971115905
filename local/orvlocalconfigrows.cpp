// The configuration tables whose rows come from the configuration, the
// log and the session's stores.
#include "local/orvlocalsessionmgr.h"

namespace orv {

void TORVLocalSessionManager::LoadDataTypesTable() {}
void TORVLocalSessionManager::LoadCollationsTable() {}
void TORVLocalSessionManager::LoadModulesTable() {}
void TORVLocalSessionManager::LoadTextFiltersTable() {}
void TORVLocalSessionManager::LoadWordGeneratorsTable() {}
void TORVLocalSessionManager::LoadMigratorsTable() {}
void TORVLocalSessionManager::LoadMigratorParamsTable() {}
void TORVLocalSessionManager::LoadMigratorTablesTable() {}
void TORVLocalSessionManager::LoadMigratorViewsTable() {}
void TORVLocalSessionManager::LoadMigratorFunctionsTable() {}
void TORVLocalSessionManager::LoadMigratorProceduresTable() {}
void TORVLocalSessionManager::LoadLogEventsTable() {}
void TORVLocalSessionManager::LoadBackupsTable() {}
void TORVLocalSessionManager::LoadUpdatesTable() {}
void TORVLocalSessionManager::LoadUsersTable() {}
void TORVLocalSessionManager::LoadRolesTable() {}
void TORVLocalSessionManager::LoadUserRolesTable() {}
void TORVLocalSessionManager::LoadDatabasesTable() {}
void TORVLocalSessionManager::LoadDatabasePrivilegesTable() {}
void TORVLocalSessionManager::LoadJobsTable() {}
void TORVLocalSessionManager::LoadStoresTable() {}
void TORVLocalSessionManager::LoadStoreFilesTable() {}
void TORVLocalSessionManager::LoadStorePrivilegesTable() {}
void TORVLocalSessionManager::LoadODBCTypesTable() {}

}  // namespace orv
