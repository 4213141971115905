/*
 * A procedure manager that runs no routine: Execute and GetResultValue answer null, and preparing,
 * resetting, parameter handling and registration do nothing. Only the parameter list and the
 * catalog have substance, and both draw on the host that the manager owns.
 */
#include "exec/orvlocalprocmgr.h"

#include <utility>

#include "core/orvdbmgr.h"
#include "core/orvparam.h"
#include "core/orvsessionmgr.h"

namespace orv {

TORVLocalProcedureManager::TORVLocalProcedureManager(TORVDatabaseManager* DatabaseManagerToUse,
                                                     std::unique_ptr<TORVProcedureHost> HostToUse)
    : FDatabaseManager(DatabaseManagerToUse), FHost(std::move(HostToUse)) {}

TORVLocalProcedureManager* TORVLocalProcedureManager::Create(TORVDatabaseManager* DatabaseManagerToUse,
                                                             std::unique_ptr<TORVProcedureHost> HostToUse) {
  // Held by a smart pointer until the end, so a throw from AfterConstruction frees the manager.
  // After release the caller owns it.
  std::unique_ptr<TORVLocalProcedureManager> Manager(
      new TORVLocalProcedureManager(DatabaseManagerToUse, std::move(HostToUse)));
  Manager->AfterConstruction();
  return Manager.release();
}

TORVLocalProcedureManager::~TORVLocalProcedureManager() = default;

void TORVLocalProcedureManager::Prepare(const TORVString& /*ProcedureToPrepare*/) {}

TORVCursor* TORVLocalProcedureManager::Execute() { return nullptr; }

// The list takes its character set from the host's session, not from the database manager.
std::unique_ptr<TORVParamValues> TORVLocalProcedureManager::CreateParamValues() {
  return std::make_unique<TORVReferencedParamValues>(FHost->GetSessionManager().GetCharacterSet());
}

void TORVLocalProcedureManager::Reset() {}

// Asked of the host on each call and not kept here.
TORVCatalog* TORVLocalProcedureManager::GetCatalog() { return FHost->GetCatalog(); }

TORVValue* TORVLocalProcedureManager::GetResultValue() { return nullptr; }

void TORVLocalProcedureManager::PushParams(TORVExprToken* /*ParamsToken*/) {}

void TORVLocalProcedureManager::PopParams(TORVExprToken* /*ParamsToken*/) {}

void TORVLocalProcedureManager::AddParams() {}

void TORVLocalProcedureManager::PrepareParams() {}

void TORVLocalProcedureManager::Register() {}

void TORVLocalProcedureManager::Unregister() noexcept {}

}  // namespace orv
