// The DDL operations of the session and database managers as far as this
// build has them: each raises the metadata error saying the operation is not
// available, so that a statement that reaches one fails plainly instead of
// half-running. Implementations override them as they land.
#include <cstdint>

#include "base/orverrors.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvmodule.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalsessionmgr.h"

namespace orv {

namespace {

[[noreturn]] void ConfigurationNotAvailable(TORVConfig* Config, const char16_t* Operation) {
  RaiseError(ORV_METADATA_ERROR, {Config != nullptr ? Config->GetTypeName() : TORVString(u"configuration"),
                                  Config != nullptr ? Config->GetName() : TORVString(),
                                  FormatString(ORV_NOT_AVAILABLE_DETAIL, {Operation})});
}

}  // namespace

TORVUser* TORVLocalSessionManager::BeginCreateUser(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginCreateUser");
}
void TORVLocalSessionManager::EndCreateUser(TORVUser*) { ConfigurationNotAvailable(FConfig.get(), u"EndCreateUser"); }
void TORVLocalSessionManager::CancelCreateUser(TORVUser*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelCreateUser");
}
TORVUser* TORVLocalSessionManager::BeginAlterUser(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginAlterUser");
}
void TORVLocalSessionManager::EndAlterUser(TORVUser*) { ConfigurationNotAvailable(FConfig.get(), u"EndAlterUser"); }
void TORVLocalSessionManager::CancelAlterUser(TORVUser*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelAlterUser");
}
void TORVLocalSessionManager::DropUser(const TORVString&) { ConfigurationNotAvailable(FConfig.get(), u"DropUser"); }
void TORVLocalSessionManager::RenameUser(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"RenameUser");
}
TORVRole* TORVLocalSessionManager::BeginCreateRole(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginCreateRole");
}
void TORVLocalSessionManager::EndCreateRole(TORVRole*) { ConfigurationNotAvailable(FConfig.get(), u"EndCreateRole"); }
void TORVLocalSessionManager::CancelCreateRole(TORVRole*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelCreateRole");
}
TORVRole* TORVLocalSessionManager::BeginAlterRole(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginAlterRole");
}
void TORVLocalSessionManager::EndAlterRole(TORVRole*) { ConfigurationNotAvailable(FConfig.get(), u"EndAlterRole"); }
void TORVLocalSessionManager::CancelAlterRole(TORVRole*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelAlterRole");
}
void TORVLocalSessionManager::DropRole(const TORVString&) { ConfigurationNotAvailable(FConfig.get(), u"DropRole"); }
void TORVLocalSessionManager::RenameRole(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"RenameRole");
}
TORVJob* TORVLocalSessionManager::BeginCreateJob(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginCreateJob");
}
void TORVLocalSessionManager::EndCreateJob(TORVJob*) { ConfigurationNotAvailable(FConfig.get(), u"EndCreateJob"); }
void TORVLocalSessionManager::CancelCreateJob(TORVJob*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelCreateJob");
}
TORVJob* TORVLocalSessionManager::BeginAlterJob(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginAlterJob");
}
void TORVLocalSessionManager::EndAlterJob(TORVJob*) { ConfigurationNotAvailable(FConfig.get(), u"EndAlterJob"); }
void TORVLocalSessionManager::CancelAlterJob(TORVJob*) { ConfigurationNotAvailable(FConfig.get(), u"CancelAlterJob"); }
void TORVLocalSessionManager::DropJob(const TORVString&) { ConfigurationNotAvailable(FConfig.get(), u"DropJob"); }
void TORVLocalSessionManager::RenameJob(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"RenameJob");
}
TORVModule* TORVLocalSessionManager::BeginCreateModule(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginCreateModule");
}
void TORVLocalSessionManager::EndCreateModule(TORVModule*) {
  ConfigurationNotAvailable(FConfig.get(), u"EndCreateModule");
}
void TORVLocalSessionManager::CancelCreateModule(TORVModule*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelCreateModule");
}
TORVModule* TORVLocalSessionManager::BeginAlterModule(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginAlterModule");
}
void TORVLocalSessionManager::EndAlterModule(TORVModule*) {
  ConfigurationNotAvailable(FConfig.get(), u"EndAlterModule");
}
void TORVLocalSessionManager::CancelAlterModule(TORVModule*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelAlterModule");
}
void TORVLocalSessionManager::DropModule(const TORVString&) { ConfigurationNotAvailable(FConfig.get(), u"DropModule"); }
void TORVLocalSessionManager::RenameModule(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"RenameModule");
}
TORVTextFilter* TORVLocalSessionManager::BeginCreateTextFilter(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginCreateTextFilter");
}
void TORVLocalSessionManager::EndCreateTextFilter(TORVTextFilter*) {
  ConfigurationNotAvailable(FConfig.get(), u"EndCreateTextFilter");
}
void TORVLocalSessionManager::CancelCreateTextFilter(TORVTextFilter*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelCreateTextFilter");
}
TORVTextFilter* TORVLocalSessionManager::BeginAlterTextFilter(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginAlterTextFilter");
}
void TORVLocalSessionManager::EndAlterTextFilter(TORVTextFilter*) {
  ConfigurationNotAvailable(FConfig.get(), u"EndAlterTextFilter");
}
void TORVLocalSessionManager::CancelAlterTextFilter(TORVTextFilter*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelAlterTextFilter");
}
void TORVLocalSessionManager::DropTextFilter(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"DropTextFilter");
}
void TORVLocalSessionManager::RenameTextFilter(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"RenameTextFilter");
}
TORVWordGenerator* TORVLocalSessionManager::BeginCreateWordGenerator(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginCreateWordGenerator");
}
void TORVLocalSessionManager::EndCreateWordGenerator(TORVWordGenerator*) {
  ConfigurationNotAvailable(FConfig.get(), u"EndCreateWordGenerator");
}
void TORVLocalSessionManager::CancelCreateWordGenerator(TORVWordGenerator*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelCreateWordGenerator");
}
TORVWordGenerator* TORVLocalSessionManager::BeginAlterWordGenerator(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginAlterWordGenerator");
}
void TORVLocalSessionManager::EndAlterWordGenerator(TORVWordGenerator*) {
  ConfigurationNotAvailable(FConfig.get(), u"EndAlterWordGenerator");
}
void TORVLocalSessionManager::CancelAlterWordGenerator(TORVWordGenerator*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelAlterWordGenerator");
}
void TORVLocalSessionManager::DropWordGenerator(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"DropWordGenerator");
}
void TORVLocalSessionManager::RenameWordGenerator(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"RenameWordGenerator");
}
TORVMigrator* TORVLocalSessionManager::BeginCreateMigrator(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginCreateMigrator");
}
void TORVLocalSessionManager::EndCreateMigrator(TORVMigrator*) {
  ConfigurationNotAvailable(FConfig.get(), u"EndCreateMigrator");
}
void TORVLocalSessionManager::CancelCreateMigrator(TORVMigrator*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelCreateMigrator");
}
TORVMigrator* TORVLocalSessionManager::BeginAlterMigrator(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"BeginAlterMigrator");
}
void TORVLocalSessionManager::EndAlterMigrator(TORVMigrator*) {
  ConfigurationNotAvailable(FConfig.get(), u"EndAlterMigrator");
}
void TORVLocalSessionManager::CancelAlterMigrator(TORVMigrator*) {
  ConfigurationNotAvailable(FConfig.get(), u"CancelAlterMigrator");
}
void TORVLocalSessionManager::DropMigrator(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"DropMigrator");
}
void TORVLocalSessionManager::RenameMigrator(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"RenameMigrator");
}
void TORVLocalSessionManager::GrantPrivilege(const TORVString&, const TORVString&, TORVPrivilegedConfigObjectType,
                                             int32_t) {
  ConfigurationNotAvailable(FConfig.get(), u"GrantPrivilege");
}
void TORVLocalSessionManager::RevokePrivilege(const TORVString&, const TORVString&, TORVPrivilegedConfigObjectType,
                                              int32_t) {
  ConfigurationNotAvailable(FConfig.get(), u"RevokePrivilege");
}
void TORVLocalSessionManager::GrantRole(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"GrantRole");
}
void TORVLocalSessionManager::RevokeRole(const TORVString&, const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"RevokeRole");
}
void TORVLocalSessionManager::ResetJob(const TORVString&) { ConfigurationNotAvailable(FConfig.get(), u"ResetJob"); }
void TORVLocalSessionManager::SetInformationCollation(const TORVString&) {
  ConfigurationNotAvailable(FConfig.get(), u"SetInformationCollation");
}
void TORVLocalSessionManager::SetMigrator(const TORVString&) { ConfigurationNotAvailable(FConfig.get(), u"SetMigrator"); }
void TORVLocalSessionManager::EnableStatementLogging(int32_t, int32_t) {
  ConfigurationNotAvailable(FConfig.get(), u"EnableStatementLogging");
}
void TORVLocalSessionManager::DisableStatementLogging() {
  ConfigurationNotAvailable(FConfig.get(), u"DisableStatementLogging");
}
void TORVLocalSessionManager::ResetJobsTable() { ConfigurationNotAvailable(FConfig.get(), u"ResetJobsTable"); }

void TORVLocalSessionManager::ModuleError(TORVModule* Module, const TORVString& Text) {
  RaiseError(ORV_MODULE_ERROR, {Module->GetTypeName(), Module->GetName(), Text});
}

void TORVLocalDatabaseManager::LoadUpdatesIntoTable(const TORVString&, const TORVString&, const TORVStringsArray&,
                                                    TORVBaseTable*) {
  NotAvailableError(u"LoadUpdatesIntoTable");
}
void TORVLocalDatabaseManager::LoadPublishedUpdatesIntoTable(const TORVStringsArray&, TORVBaseTable*) {
  NotAvailableError(u"LoadPublishedUpdatesIntoTable");
}

// The administration operations the statements call.

void TORVLocalSessionManager::BackupDatabase(const TORVString&, const TORVString&, const TORVString&,
                                             const TORVStringsArray&, const TORVString&, int32_t, bool, bool, bool) {
  ConfigurationNotAvailable(FConfig.get(), u"BackupDatabase");
}
void TORVLocalSessionManager::RestoreDatabase(const TORVString&, const TORVString&, const TORVString&,
                                              const TORVStringsArray&, bool, bool, bool) {
  ConfigurationNotAvailable(FConfig.get(), u"RestoreDatabase");
}
void TORVLocalSessionManager::PublishDatabase(const TORVString&, const TORVStringsArray&, int32_t) {
  ConfigurationNotAvailable(FConfig.get(), u"PublishDatabase");
}
void TORVLocalSessionManager::UnpublishDatabase(const TORVString&, const TORVStringsArray&) {
  ConfigurationNotAvailable(FConfig.get(), u"UnpublishDatabase");
}
void TORVLocalSessionManager::SaveDatabaseUpdates(const TORVString&, const TORVString&, const TORVString&,
                                                  const TORVStringsArray&, bool, const TORVString&, int32_t, bool) {
  ConfigurationNotAvailable(FConfig.get(), u"SaveDatabaseUpdates");
}
void TORVLocalSessionManager::LoadDatabaseUpdates(const TORVString&, const TORVString&, const TORVString&,
                                                  const TORVStringsArray&, TORVLoadUpdatesOptions) {
  ConfigurationNotAvailable(FConfig.get(), u"LoadDatabaseUpdates");
}
void TORVLocalSessionManager::CompareDatabase(const TORVString&, const TORVString&, char16_t) {
  ConfigurationNotAvailable(FConfig.get(), u"CompareDatabase");
}

void TORVLocalDatabaseManager::Migrate(const TORVString&, TORVExprToken*, bool, const TORVString&) {
  NotAvailableError(u"Migrate");
}
void TORVLocalDatabaseManager::ImportTable(const TORVString&, const TORVString&, const TORVString&, const TORVString&,
                                           const TORVStringsArray&, int32_t, int32_t, char16_t, char16_t,
                                           const TORVString&, const TORVString&, const TORVString&, const TORVString&,
                                           char16_t, const TORVString&, const TORVString&, bool, int32_t) {
  NotAvailableError(u"ImportTable");
}
void TORVLocalDatabaseManager::ExportTable(const TORVString&, const TORVString&, const TORVString&, const TORVString&,
                                           const TORVStringsArray&, int32_t, int32_t, char16_t, char16_t,
                                           const TORVString&, const TORVString&, const TORVString&, const TORVString&,
                                           char16_t, const TORVString&, const TORVString&, bool, int32_t) {
  NotAvailableError(u"ExportTable");
}
void TORVLocalDatabaseManager::OptimizeTable(const TORVString&, const TORVString&, bool) {
  NotAvailableError(u"OptimizeTable");
}
bool TORVLocalDatabaseManager::RepairTable(const TORVString&, bool) { NotAvailableError(u"RepairTable"); }
bool TORVLocalDatabaseManager::VerifyTable(const TORVString&, bool) { NotAvailableError(u"VerifyTable"); }

}  // namespace orv
