// The privilege, role, server-session, job, store-setting, event-log,
// transaction and session statements of the local evaluator. Each reads its
// clauses and makes its calls to the session of the current database or to
// the current database; the statements with a function code log a failure
// once under it and pass it on unchanged, the others let it pass.
//
// The privilege, role, server-session, job, session-setting, event-log,
// transaction and session statements. GRANT and REVOKE make one call per
// privilege and grantee, privileges outer, each in the order written: databases
// and stores go to the session, tables, views and routines to the current
// database; the first failure ends the statement and the grants before it stay.
// USE first goes back to the context's own database, closing what an earlier
// USE opened, then opens the named one unless it is the own database (compared
// ignoring case). The statements with a function code log a failure once
// through the session's Logged; the transaction, server-session, cache,
// message, progress statements and USE let failures pass unlogged.
#include <cstdint>
#include <stdexcept>
#include <vector>

#include "base/orvfunccode.h"
#include "catalog/orvprivilege.h"
#include "core/orvliteral.h"
#include "core/orvlocktype.h"
#include "core/orvstrings.h"
#include "core/orvvalue.h"
#include "local/orvevalcontext.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalddlbuildutil.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvprivilegedobject.h"
#include "sql/orvroutineslots.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

using ddlbuild::RequiredSlot;

namespace {

// Another client's server session is ended only by an administrator or
// by a session of its own user: handles are small numbers that anyone
// logged in could otherwise walk through.
void CheckServerSessionControl(TORVLocalSessionManager& Session, int32_t SessionID, const char16_t* Statement) {
  if (Session.AdministratorUser(nullptr)) return;
  const TORVString Own = Session.GetEffectiveUserName();
  const TORVString Target = Session.GetServerSessionUserName(SessionID);
  if (!Own.empty() && !Target.empty() && SameString(UpperCaseString(Own), UpperCaseString(Target))) return;
  Session.PrivilegeError(Statement + IntToString(SessionID));
}

// The value of a slot the grammar always writes, evaluated.
TORVValue& RequiredValue(TORVExprEvaluator& Evaluator, TORVExprToken* Token, int32_t Slot) {
  TORVExprToken* Value = RequiredSlot(Token, Slot);
  Evaluator.EvaluateNextToken(Value);
  return *Value->FValue;
}

// The names of a clause's items, in order.
TORVStringsArray ItemNames(const TORVExprToken* Clause) {
  TORVStringsArray Names;
  for (int32_t Index = 0; Index < Clause->GetNumArguments(); ++Index)
    if (const TORVExprToken* Item = Clause->GetArgument(Index)) Names.push_back(Item->FName);
  return Names;
}

// The name a slot's node carries; empty for an empty slot.
TORVString SlotName(const TORVExprToken* Token, int32_t Slot) {
  const TORVExprToken* Named = SlotOf(Token, Slot);
  return Named != nullptr ? Named->FName : TORVString();
}

// SET ... TO name: the session's setting of that name; no name (SET
// INFORMATION COLLATE TO alone) passes an empty one.
void SetSessionName(TORVLocalSessionManager& Session, TORVFunctionCode FunctionCode,
                    void (TORVLocalSessionManager::*Set)(const TORVString&), TORVExprToken* Token) {
  Logged(Session, FunctionCode, [&] { (Session.*Set)(SlotName(Token, SetTargetSlot)); });
}

// Databases and stores keep their grants in the configuration, the other
// objects in their database's catalog.
bool IsConfigObject(const TORVExprToken* Object) {
  return Object->FTokenType == ttDATABASE || Object->FTokenType == ttSTORE;
}

TORVPrivilegedCatalogObjectType CatalogObjectType(const TORVExprToken* Object) {
  switch (Object->FTokenType) {
    case ttTABLE: return otTable;
    case ttVIEW: return otView;
    case ttPROCEDURE: return otProcedure;
    case ttFUNCTION: return otFunction;
    default: throw std::logic_error("a grant names an object that keeps no privileges");
  }
}

// Every privilege, in order, for every grantee, in order; the first
// failure ends the statement and leaves the changes made before it.
void ChangePrivileges(TORVLocalSessionManager& Session, TORVLocalDatabaseManager& Database, TORVExprToken* Token,
                      bool Grant) {
  const TORVExprToken* Object = RequiredSlot(Token, GrantObjectSlot);
  std::vector<TORVPrivilegeNumber> Numbers;
  for (const TORVString& Privilege : ItemNames(RequiredSlot(Token, GrantPrivilegesSlot))) {
    const int32_t Number = GetPrivilegeNumber(Privilege);
    // The grammar admits the privilege words only.
    if (Number < 0) throw std::logic_error("a grant names a privilege that does not exist");
    Numbers.push_back(static_cast<TORVPrivilegeNumber>(Number));
  }
  const TORVStringsArray Grantees = ItemNames(RequiredSlot(Token, GrantGranteesSlot));
  Logged(Session, Grant ? fcGrantPrivileges : fcRevokePrivileges, [&] {
    for (const TORVPrivilegeNumber Number : Numbers) {
      for (const TORVString& Grantee : Grantees) {
        if (IsConfigObject(Object)) {
          const TORVPrivilegedConfigObjectType Type = Object->FTokenType == ttDATABASE ? otDatabase : otStore;
          if (Grant)
            Session.GrantPrivilege(Grantee, Object->FName, Type, Number);
          else
            Session.RevokePrivilege(Grantee, Object->FName, Type, Number);
        } else {
          const TORVPrivilegedCatalogObjectType Type = CatalogObjectType(Object);
          if (Grant)
            Database.GrantPrivilege(Grantee, Object->FName, Type, Number);
          else
            Database.RevokePrivilege(Grantee, Object->FName, Type, Number);
        }
      }
    }
  });
}

// Every role, in order, to or from every user, in order.
void ChangeRoles(TORVLocalSessionManager& Session, TORVExprToken* Token, bool Grant) {
  const TORVStringsArray Roles = ItemNames(RequiredSlot(Token, GrantRolesSlot));
  const TORVStringsArray Users = ItemNames(RequiredSlot(Token, GrantUsersSlot));
  Logged(Session, Grant ? fcGrantRoles : fcRevokeRoles, [&] {
    for (const TORVString& Role : Roles)
      for (const TORVString& User : Users) {
        if (Grant)
          Session.GrantRole(User, Role);
        else
          Session.RevokeRole(User, Role);
      }
  });
}

}  // namespace

// ------------------------------------------------------ grants and roles

void TORVLocalExprEvaluator::EvaluateGRANTPRIVILEGES(TORVExprToken* Token) {
  ChangePrivileges(DDLSession(), CurrentDatabase(), Token, true);
}
void TORVLocalExprEvaluator::EvaluateREVOKEPRIVILEGES(TORVExprToken* Token) {
  ChangePrivileges(DDLSession(), CurrentDatabase(), Token, false);
}
void TORVLocalExprEvaluator::EvaluateGRANTROLES(TORVExprToken* Token) { ChangeRoles(DDLSession(), Token, true); }
void TORVLocalExprEvaluator::EvaluateREVOKEROLES(TORVExprToken* Token) { ChangeRoles(DDLSession(), Token, false); }

// ------------------------------------------- server sessions, jobs, SET

void TORVLocalExprEvaluator::EvaluateDISCONNECTSESSION(TORVExprToken* Token) {
  const int32_t SessionID = RequiredValue(*this, Token, SessionValueSlot).GetAsInteger();
  CheckServerSessionControl(DDLSession(), SessionID, u"DISCONNECT SERVER SESSION ");
  DDLSession().DisconnectServerSession(SessionID);
}
void TORVLocalExprEvaluator::EvaluateREMOVESESSION(TORVExprToken* Token) {
  const int32_t SessionID = RequiredValue(*this, Token, SessionValueSlot).GetAsInteger();
  CheckServerSessionControl(DDLSession(), SessionID, u"REMOVE SERVER SESSION ");
  DDLSession().RemoveServerSession(SessionID);
}
void TORVLocalExprEvaluator::EvaluateRESETSESSIONSTATS(TORVExprToken* Token) {
  const int32_t SessionID = RequiredValue(*this, Token, SessionValueSlot).GetAsInteger();
  DDLSession().ResetServerSessionStatistics(SessionID);
}

void TORVLocalExprEvaluator::EvaluateRESETJOB(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  Logged(Session, fcResetJob, [&] { Session.ResetJob(SlotName(Token, SessionValueSlot)); });
}

void TORVLocalExprEvaluator::EvaluateSETBACKUPSSTORE(TORVExprToken* Token) {
  SetSessionName(DDLSession(), fcSetBackupsStore, &TORVLocalSessionManager::SetBackupsStore, Token);
}
void TORVLocalExprEvaluator::EvaluateSETFILESSTORE(TORVExprToken* Token) {
  SetSessionName(DDLSession(), fcSetFilesStore, &TORVLocalSessionManager::SetFilesStore, Token);
}
void TORVLocalExprEvaluator::EvaluateSETUPDATESSTORE(TORVExprToken* Token) {
  SetSessionName(DDLSession(), fcSetUpdatesStore, &TORVLocalSessionManager::SetUpdatesStore, Token);
}
void TORVLocalExprEvaluator::EvaluateSETINFOCOLLATE(TORVExprToken* Token) {
  SetSessionName(DDLSession(), fcSetInformationCollate,
                 &TORVLocalSessionManager::SetInformationCollation, Token);
}
void TORVLocalExprEvaluator::EvaluateSETMIGRATOR(TORVExprToken* Token) {
  SetSessionName(DDLSession(), fcSetMigrator, &TORVLocalSessionManager::SetMigrator, Token);
}

// ------------------------------------------------------------ LOG EVENT

TORVExprToken* TORVLocalExprEvaluator::EvaluateLOGEVENT(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  Logged(Session, fcLoggedEvent, [&] {
    const TORVString Text = RequiredValue(*this, Token, LogEventValueSlot).GetAsString();
    Session.LogEvent(Token->FTokenID, fcLoggedEvent, 0, Text);
  });
  return nullptr;
}

// ---------------------------------------------------------- transactions

TORVExprToken* TORVLocalExprEvaluator::EvaluateSTARTTRANS(TORVExprToken* Token) {
  TORVStringsArray Tables;
  if (TORVExprToken* Clause = SlotOf(Token, StartTransTablesSlot)) {
    for (int32_t Index = 0; Index < Clause->GetNumArguments(); ++Index) {
      TORVExprToken* Item = Clause->GetArgument(Index);
      if (Item == nullptr) continue;
      EvaluateNextToken(Item);
      Tables.push_back(Item->FValue->GetAsString());
    }
  }
  const int32_t LockTimeout = ddlbuild::SlotInteger(*this, Token, StartTransTimeoutSlot, -1);
  CurrentDatabase().StartTransaction(Tables, LockTimeout);
  return nullptr;
}

TORVExprToken* TORVLocalExprEvaluator::EvaluateCOMMIT(TORVExprToken* Token) {
  CurrentDatabase().Commit(SlotOf(Token, CommitNoFlushSlot) == nullptr, false);
  return nullptr;
}

TORVExprToken* TORVLocalExprEvaluator::EvaluateROLLBACK(TORVExprToken* /*Token*/) {
  CurrentDatabase().Rollback();
  return nullptr;
}

// ------------------------------------------- caches, messages, progress

TORVExprToken* TORVLocalExprEvaluator::EvaluateSETCACHE(TORVExprToken* Token) {
  const int32_t Size = RequiredValue(*this, Token, SetValueSlot).GetAsInteger();
  TORVLocalSessionManager& Session = DDLSession();
  if (Token->FTokenID == StatementCacheID) Session.SetStatementCacheSize(Size);
  if (Token->FTokenID == ProcedureCacheID) Session.SetProcedureCacheSize(Size);
  return nullptr;
}

TORVExprToken* TORVLocalExprEvaluator::EvaluateSETLOGMSG(TORVExprToken* Token) {
  const TORVString Text = RequiredValue(*this, Token, SetValueSlot).GetAsString();
  TORVEvaluatorContext& Context = CurrentContext();
  if (Context.GetOnLogMessage()) Context.GetOnLogMessage()(Text);
  return nullptr;
}

TORVExprToken* TORVLocalExprEvaluator::EvaluateSETSTATUSMSG(TORVExprToken* Token) {
  const TORVString Text = RequiredValue(*this, Token, SetValueSlot).GetAsString();
  TORVEvaluatorContext& Context = CurrentContext();
  if (Context.GetOnStatusMessage()) Context.GetOnStatusMessage()(Text, true);
  return nullptr;
}

TORVExprToken* TORVLocalExprEvaluator::EvaluateSETPROGRESS(TORVExprToken* Token) {
  const int32_t PercentDone = RequiredValue(*this, Token, SetValueSlot).GetAsInteger();
  TORVEvaluatorContext& Context = CurrentContext();
  if (Context.GetOnProgress()) {
    bool Continue = true;
    Context.GetOnProgress()(PercentDone, Continue);
    // A handler that lets the work go on must not take back an ABORT the
    // statements already asked for (a trigger's row operation would then
    // go through).
    if (!Continue) Context.FAborted = true;
  }
  return nullptr;
}

// ------------------------------------------------------------------ USE

TORVExprToken* TORVLocalExprEvaluator::EvaluateUSEDATABASE(TORVExprToken* Token) {
  TORVEvaluatorContext& Context = CurrentContext();
  // Back to the context's own database first: a database an earlier USE
  // opened is closed, and a USE that fails leaves the own one current.
  Context.ResetDatabaseManager();
  const TORVExprToken* Named = SlotOf(Token, UseDatabaseSlot);
  if (Named == nullptr) return nullptr;
  TORVLocalDatabaseManager* Own = Context.FDatabaseManager;
  if (Own != nullptr && SameString(Named->FName, Own->GetDatabaseName())) return nullptr;
  TORVDatabaseManager* Opened = DDLSession().OpenDatabase(Named->FName, ltShared);
  Context.SetCurrentDatabaseManager(static_cast<TORVLocalDatabaseManager*>(Opened));
  return nullptr;
}

}  // namespace orv
