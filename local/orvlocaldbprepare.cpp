// Preparing statements, procedures and scripts on a local database, with
// the database's caches of prepared statement and procedure managers.
#include <functional>
#include <memory>

#include "base/orvfunccode.h"
#include "catalog/orvconfig.h"
#include "catalog/orvdatabase.h"
#include "core/orvformat.h"
#include "core/orvscriptmgr.h"
#include "core/orvstmtmgr.h"
#include "exec/orvpreparedproc.h"
#include "exec/orvpreparedscript.h"
#include "exec/orvpreparedstmt.h"
#include "local/orvlocaldbcache.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalexeceval.h"
#include "local/orvlocalprochost.h"
#include "local/orvlocalscripthost.h"
#include "local/orvlocalsessionmgr.h"
#include "storage/orvobjmgr.h"

namespace orv {

namespace {

// An idle manager of Cache prepared from the same text at the same
// position, or else a new one from MakePrepared, which the cache then
// holds in use. A prepare that fails leaves the cache as it was.
template <typename TManager, typename TMakePrepared>
TManager* PrepareThroughCache(TORVCachedManagers* Cache, const TORVString& Text, int32_t StartLine,
                              int32_t StartColumn, TMakePrepared MakePrepared) {
  // A null Cache means nothing is cached and each prepare builds a new manager. The downcast holds
  // because each cache is filled here with one manager type only: statement managers in one,
  // procedure managers in the other.
  if (Cache != nullptr) {
    if (TORVPreparedManager* Cached = Cache->Get(Text, StartLine, StartColumn)) return static_cast<TManager*>(Cached);
  }
  // The unique_ptr owns the manager until Add has returned, so an exception from Add still frees
  // it. After release the caller holds a raw pointer and has to hand it back through the matching
  // Free method.
  std::unique_ptr<TManager> Manager = MakePrepared();
  if (Cache != nullptr) Cache->Add(Text, StartLine, StartColumn, Manager.get());
  return Manager.release();
}

// A cached manager goes back to its cache, prepared; any other is freed.
template <typename TManager>
void FreeThroughCache(TORVCachedManagers* Cache, TManager*& Manager) {
  // The caller's pointer is cleared before anything else happens, so it never dangles, even if Put
  // throws, and a second call with the same variable stops at the null test.
  TManager* Freeing = Manager;
  Manager = nullptr;
  if (Freeing == nullptr) return;
  // Put answers whether the cache kept the manager. On false, or with no cache at all, ownership
  // stays here and the manager is deleted.
  if (Cache != nullptr && Cache->Put(Freeing)) return;
  delete Freeing;
}

}  // namespace

// Uses position 0, 0, so it shares cached managers with a call that passes zeros explicitly, but
// not with one that prepares the same text at another position.
TORVStatementManager* TORVLocalDatabaseManager::PrepareStatement(const TORVString& StatementToPrepare) {
  return PrepareStatement(StatementToPrepare, 0, 0);
}

// The lambda runs only on a cache miss; a hit returns a manager that is already prepared.
// CheckOpened stands inside the try so that its error, too, passes through HandleException with
// the prepare code.
TORVStatementManager* TORVLocalDatabaseManager::PrepareStatement(const TORVString& StatementToPrepare,
                                                                 int32_t StartLine, int32_t StartColumn) {
  try {
    CheckOpened(FormatString(u"PREPARE STATEMENT %s", {StatementToPrepare}));
    return PrepareThroughCache<TORVLocalStatementManager>(
        FCachedStatementManagers.get(), StatementToPrepare, StartLine, StartColumn,
        [this, &StatementToPrepare, StartLine, StartColumn] {
          std::unique_ptr<TORVLocalStatementManager> Manager(
              TORVLocalStatementManager::Create(FSessionManager->GetExecution(), *this));
          if (TORVDatabaseStatement* Statement = Manager->GetStatement()) {
            Statement->FStartLine = StartLine;
            Statement->FStartColumn = StartColumn;
          }
          Manager->Prepare(StatementToPrepare);
          return Manager;
        });
  } catch (const std::exception& E) {
    // Reached also when the lambda or the cache throws; by then the unique_ptr has freed any
    // unfinished manager. If HandleException returns, the original exception is rethrown, so the
    // caller never gets a null result in place of an error.
    FSessionManager->HandleException(E, fcPrepareStatement);
    throw;
  }
}

void TORVLocalDatabaseManager::FreeStatementManager(TORVStatementManager*& StatementManager) {
  FreeThroughCache(FCachedStatementManagers.get(), StatementManager);
}

TORVScriptManager* TORVLocalDatabaseManager::PrepareScript(const TORVString& ScriptToPrepare) {
  try {
    CheckOpened(FormatString(u"PREPARE SCRIPT %s", {ScriptToPrepare}));
    // The manager takes ownership of its script host at creation. It is held by unique_ptr until
    // Prepare succeeds, so a script that fails to prepare is freed on the way out.
    std::unique_ptr<TORVLocalScriptManager> Manager(
        TORVLocalScriptManager::Create(this, std::make_unique<TORVLocalScriptHost>(*this)));
    Manager->Prepare(ScriptToPrepare);
    return Manager.release();
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, fcPrepareScript);
    throw;
  }
}

// Scripts are never cached: each prepare compiles its own.
void TORVLocalDatabaseManager::FreeScriptManager(TORVScriptManager*& ScriptManager) {
  FreeAndNilObject(ScriptManager);
}

// Works as PrepareStatement does, but the position is fixed at 0, 0, so the procedure text alone
// decides whether a cached manager fits.
TORVProcedureManager* TORVLocalDatabaseManager::PrepareProcedure(const TORVString& ProcedureToPrepare) {
  try {
    CheckOpened(FormatString(u"PREPARE PROCEDURE %s", {ProcedureToPrepare}));
    return PrepareThroughCache<TORVLocalProcedureManager>(
        FCachedProcedureManagers.get(), ProcedureToPrepare, 0, 0, [this, &ProcedureToPrepare] {
          std::unique_ptr<TORVLocalProcedureManager> Manager(
              TORVLocalProcedureManager::Create(this, std::make_unique<TORVLocalProcedureHost>(*this)));
          Manager->Prepare(ProcedureToPrepare);
          return Manager;
        });
  } catch (const std::exception& E) {
    FSessionManager->HandleException(E, fcPrepareProcedure);
    throw;
  }
}

void TORVLocalDatabaseManager::FreeProcedureManager(TORVProcedureManager*& ProcedureManager) {
  FreeThroughCache(FCachedProcedureManagers.get(), ProcedureManager);
}

// Does nothing when the database has no statement cache, so callers need not test for one.
void TORVLocalDatabaseManager::ClearCachedStatementManagers(bool FreeManagers) {
  if (FCachedStatementManagers != nullptr) FCachedStatementManagers->Clear(FreeManagers);
}

void TORVLocalDatabaseManager::ClearCachedProcedureManagers(bool FreeManagers) {
  if (FCachedProcedureManagers != nullptr) FCachedProcedureManagers->Clear(FreeManagers);
}

// Covers both kinds of manager. OpenTable calls it with true before an exclusive open, where an
// idle manager left in a cache could still hold the table open.
void TORVLocalDatabaseManager::ClearCachedManagers(bool FreeManagers) {
  ClearCachedStatementManagers(FreeManagers);
  ClearCachedProcedureManagers(FreeManagers);
}

namespace {

// The named database's manager when it is open, or every open database
// manager of the session for an empty name.
void ForEachOpenDatabase(TORVLocalSessionManager& Session, const TORVString& DatabaseName,
                         const std::function<void(TORVLocalDatabaseManager&)>& Work) {
  // The lookup passes the current user, unlike the one for backup and similar operations. The
  // configuration read lock lasts until the return, so it is held while Work runs. A named
  // database that is not open is passed over without an error.
  if (!DatabaseName.empty()) {
    TORVObjectReadScope Read(*Session.GetConfigManager());
    auto* Database = static_cast<TORVDatabaseContainer*>(
        Session.GetConfig()->GetDatabases().FindByName(DatabaseName, Session.GetCurrentUser(), true));
    TORVLocalDatabaseManager* Manager = Session.GetDatabaseManager(Database);
    if (Manager->GetOpened()) Work(*Manager);
    return;
  }
  // The walk starts from handle 0 and NextObject advances both variables. It goes through the
  // session's own managers and takes no configuration lock, since no name has to be looked up;
  // with three managers of which one is closed, Work runs twice.
  int32_t Handle = 0;
  TORVHandleObject* Manager = nullptr;
  while (Session.GetDatabaseManagers().NextObject(Handle, Manager)) {
    auto* DatabaseManager = static_cast<TORVLocalDatabaseManager*>(Manager);
    if (DatabaseManager->GetOpened()) Work(*DatabaseManager);
  }
}

}  // namespace

// The login check comes first, so a session that is not logged in gets an error before any name
// lookup or clearing.
void TORVLocalSessionManager::FreeCachedStatementManagers(const TORVString& DatabaseName) {
  CheckLoggedIn(u"FREE CACHED STATEMENTS");
  ForEachOpenDatabase(*this, DatabaseName,
                      [](TORVLocalDatabaseManager& Manager) { Manager.ClearCachedStatementManagers(true); });
}

void TORVLocalSessionManager::FreeCachedProcedureManagers(const TORVString& DatabaseName) {
  CheckLoggedIn(u"FREE CACHED PROCEDURES");
  ForEachOpenDatabase(*this, DatabaseName,
                      [](TORVLocalDatabaseManager& Manager) { Manager.ClearCachedProcedureManagers(true); });
}

}  // namespace orv
