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

TORVFunction* TORVLocalDatabaseManager::BeginCreateFunction(const TORVString&) {
  NotAvailableError(u"BeginCreateFunction");
}
void TORVLocalDatabaseManager::EndCreateFunction(TORVFunction*) { NotAvailableError(u"EndCreateFunction"); }
void TORVLocalDatabaseManager::CancelCreateFunction(TORVFunction*) { NotAvailableError(u"CancelCreateFunction"); }
TORVFunction* TORVLocalDatabaseManager::BeginAlterFunction(const TORVString&) {
  NotAvailableError(u"BeginAlterFunction");
}
void TORVLocalDatabaseManager::EndAlterFunction(TORVFunction*) { NotAvailableError(u"EndAlterFunction"); }
void TORVLocalDatabaseManager::CancelAlterFunction(TORVFunction*) { NotAvailableError(u"CancelAlterFunction"); }
void TORVLocalDatabaseManager::DropFunction(const TORVString&) { NotAvailableError(u"DropFunction"); }
void TORVLocalDatabaseManager::RenameFunction(const TORVString&, const TORVString&) {
  NotAvailableError(u"RenameFunction");
}
TORVProcedure* TORVLocalDatabaseManager::BeginCreateProcedure(const TORVString&) {
  NotAvailableError(u"BeginCreateProcedure");
}
void TORVLocalDatabaseManager::EndCreateProcedure(TORVProcedure*) { NotAvailableError(u"EndCreateProcedure"); }
void TORVLocalDatabaseManager::CancelCreateProcedure(TORVProcedure*) { NotAvailableError(u"CancelCreateProcedure"); }
TORVProcedure* TORVLocalDatabaseManager::BeginAlterProcedure(const TORVString&) {
  NotAvailableError(u"BeginAlterProcedure");
}
void TORVLocalDatabaseManager::EndAlterProcedure(TORVProcedure*) { NotAvailableError(u"EndAlterProcedure"); }
void TORVLocalDatabaseManager::CancelAlterProcedure(TORVProcedure*) { NotAvailableError(u"CancelAlterProcedure"); }
void TORVLocalDatabaseManager::DropProcedure(const TORVString&) { NotAvailableError(u"DropProcedure"); }
void TORVLocalDatabaseManager::RenameProcedure(const TORVString&, const TORVString&) {
  NotAvailableError(u"RenameProcedure");
}
TORVView* TORVLocalDatabaseManager::BeginCreateView(const TORVString&) { NotAvailableError(u"BeginCreateView"); }
void TORVLocalDatabaseManager::EndCreateView(TORVView*) { NotAvailableError(u"EndCreateView"); }
void TORVLocalDatabaseManager::CancelCreateView(TORVView*) { NotAvailableError(u"CancelCreateView"); }
TORVView* TORVLocalDatabaseManager::BeginAlterView(const TORVString&) { NotAvailableError(u"BeginAlterView"); }
void TORVLocalDatabaseManager::EndAlterView(TORVView*) { NotAvailableError(u"EndAlterView"); }
void TORVLocalDatabaseManager::CancelAlterView(TORVView*) { NotAvailableError(u"CancelAlterView"); }
void TORVLocalDatabaseManager::DropView(const TORVString&) { NotAvailableError(u"DropView"); }
void TORVLocalDatabaseManager::RenameView(const TORVString&, const TORVString&) { NotAvailableError(u"RenameView"); }
TORVIndex* TORVLocalDatabaseManager::BeginCreateIndex(const TORVString&, TORVVirtualTable*&, const TORVString&) {
  NotAvailableError(u"BeginCreateIndex");
}
void TORVLocalDatabaseManager::EndCreateIndex(TORVVirtualTable*, TORVIndex*, bool) {
  NotAvailableError(u"EndCreateIndex");
}
void TORVLocalDatabaseManager::CancelCreateIndex(TORVVirtualTable*, TORVIndex*) {
  NotAvailableError(u"CancelCreateIndex");
}
TORVIndex* TORVLocalDatabaseManager::BeginAlterIndex(const TORVString&, TORVVirtualTable*&, const TORVString&) {
  NotAvailableError(u"BeginAlterIndex");
}
void TORVLocalDatabaseManager::EndAlterIndex(TORVVirtualTable*, TORVIndex*, TORVIndex*, bool) {
  NotAvailableError(u"EndAlterIndex");
}
void TORVLocalDatabaseManager::CancelAlterIndex(TORVVirtualTable*, TORVIndex*, TORVIndex*) {
  NotAvailableError(u"CancelAlterIndex");
}
void TORVLocalDatabaseManager::DropIndex(const TORVString&, const TORVString&, bool) {
  NotAvailableError(u"DropIndex");
}
void TORVLocalDatabaseManager::RenameIndex(const TORVString&, const TORVString&, const TORVString&) {
  NotAvailableError(u"RenameIndex");
}
TORVTrigger* TORVLocalDatabaseManager::BeginCreateTrigger(const TORVString&, TORVBaseTable*&, const TORVString&) {
  NotAvailableError(u"BeginCreateTrigger");
}
void TORVLocalDatabaseManager::EndCreateTrigger(TORVBaseTable*, TORVTrigger*) {
  NotAvailableError(u"EndCreateTrigger");
}
void TORVLocalDatabaseManager::CancelCreateTrigger(TORVBaseTable*, TORVTrigger*) {
  NotAvailableError(u"CancelCreateTrigger");
}
TORVTrigger* TORVLocalDatabaseManager::BeginAlterTrigger(const TORVString&, TORVBaseTable*&, const TORVString&) {
  NotAvailableError(u"BeginAlterTrigger");
}
void TORVLocalDatabaseManager::EndAlterTrigger(TORVBaseTable*, TORVTrigger*) { NotAvailableError(u"EndAlterTrigger"); }
void TORVLocalDatabaseManager::CancelAlterTrigger(TORVBaseTable*, TORVTrigger*) {
  NotAvailableError(u"CancelAlterTrigger");
}
void TORVLocalDatabaseManager::DropTrigger(const TORVString&, const TORVString&) { NotAvailableError(u"DropTrigger"); }
void TORVLocalDatabaseManager::RenameTrigger(const TORVString&, const TORVString&, const TORVString&) {
  NotAvailableError(u"RenameTrigger");
}
void TORVLocalDatabaseManager::EnableTrigger(const TORVString&, const TORVString&) {
  NotAvailableError(u"EnableTrigger");
}
void TORVLocalDatabaseManager::DisableTrigger(const TORVString&, const TORVString&) {
  NotAvailableError(u"DisableTrigger");
}
void TORVLocalDatabaseManager::EnableTriggers(const TORVString&) { NotAvailableError(u"EnableTriggers"); }
void TORVLocalDatabaseManager::DisableTriggers(const TORVString&) { NotAvailableError(u"DisableTriggers"); }
void TORVLocalDatabaseManager::EnableDefaults(const TORVString&) { NotAvailableError(u"EnableDefaults"); }
void TORVLocalDatabaseManager::DisableDefaults(const TORVString&) { NotAvailableError(u"DisableDefaults"); }
void TORVLocalDatabaseManager::EnableGenerated(const TORVString&) { NotAvailableError(u"EnableGenerated"); }
void TORVLocalDatabaseManager::DisableGenerated(const TORVString&) { NotAvailableError(u"DisableGenerated"); }

// The administration operations the statements call.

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
