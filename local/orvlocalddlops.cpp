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

void TORVLocalSessionManager::ModuleError(TORVModule* Module, const TORVString& Text) {
  RaiseError(ORV_MODULE_ERROR, {Module->GetTypeName(), Module->GetName(), Text});
}

// The administration operations the statements call.

void TORVLocalSessionManager::CompareDatabase(const TORVString&, const TORVString&, char16_t) {
  ConfigurationNotAvailable(FConfig.get(), u"CompareDatabase");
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
