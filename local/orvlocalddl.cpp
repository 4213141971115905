// The DDL statements of the session's evaluator: CREATE, ALTER, DROP,
// RENAME, ENABLE, DISABLE and EMPTY TABLE for every object kind. The
// managers check, lock, store and report; these routines read the
// statement, fill the objects through the builders and keep the pairing of
// Begin with exactly one of End and Cancel.
//
// Design notes:
// 1. CREATE and ALTER: Begin, the fill (FillObject around the kind's builder),
//    then End; when the fill or End fails, Cancel runs exactly once and its own
//    failure is dropped. A failing Begin cancels nothing. ALTER DATABASE, INDEX
//    and TABLE fill a copy that End or Cancel takes over.
// 2. Every failure is logged once through the session's HandleException with
//    the statement's function code and passes on unchanged.
// 3. CREATE TABLE ... AS and FROM UPDATES fill the table only after End has
//    added it; a failing fill drops it through the manager (DropTable), never
//    Cancel, which frees an object the catalog would still list.
#include <array>
#include <exception>
#include <memory>
#include <stdexcept>
#include <utility>

#include "base/orverrors.h"
#include "base/orvfunccode.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvconfig.h"
#include "catalog/orvconstraint.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvindexes.h"
#include "catalog/orvjob.h"
#include "catalog/orvmigrator.h"
#include "catalog/orvmodule.h"
#include "catalog/orvroutine.h"
#include "catalog/orvschema.h"
#include "catalog/orvstore.h"
#include "catalog/orvtable.h"
#include "catalog/orvtextfilter.h"
#include "catalog/orvtrigger.h"
#include "catalog/orvuser.h"
#include "catalog/orvwordgen.h"
#include "core/orvliteral.h"
#include "core/orvvalue.h"
#include "eval/orvschemaobjmgr.h"
#include "exec/orvexecvalue.h"
#include "exec/orvquerymgr.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalddlbuildutil.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

using ddlbuild::SlotInteger;
using ddlbuild::SlotString;

namespace {

// The function codes a failure is logged with, by object kind - 1; fcNone
// where the kind has no such statement.
struct TORVDDLFunctionCodes {
  // The six codes stand in the order in which each row of DDLFunctionCodes lists them. The rows
  // are initialized by position, so moving or inserting a member here shifts the codes of every
  // kind without a compile error.
  TORVFunctionCode Create, Alter, Drop, Rename, Enable, Disable;
};
// Rows are found by position alone: DATABASE is row 0 for kind 1, FUNCTION row 2 for kind 3,
// STATEMENT LOGGING row 24 for kind 25. The kinds without a statement therefore keep a row of
// fcNone. A row too many does not compile, but one too few would leave zero values at the end and
// shift the rows after the gap. TEXT INDEX repeats the INDEX codes, so the log does not tell the
// two apart by code.
constexpr std::array<TORVDDLFunctionCodes, TORVLocalExprEvaluator::ObjectKindCount> DDLFunctionCodes = {{
    {fcCreateDatabase, fcAlterDatabase, fcDropDatabase, fcRenameDatabase, fcNone, fcNone},  // DATABASE
    {fcNone, fcNone, fcNone, fcNone, fcNone, fcNone},  // (none)
    {fcCreateFunction, fcAlterFunction, fcDropFunction, fcRenameFunction, fcNone, fcNone},  // FUNCTION
    {fcCreateIndex, fcAlterIndex, fcDropIndex, fcRenameIndex, fcNone, fcNone},  // INDEX
    {fcCreateJob, fcAlterJob, fcDropJob, fcRenameJob, fcEnableJob, fcDisableJob},  // JOB
    {fcCreateStore, fcAlterStore, fcDropStore, fcRenameStore, fcNone, fcNone},  // STORE
    {fcCreateMigrator, fcAlterMigrator, fcDropMigrator, fcRenameMigrator, fcNone, fcNone},  // MIGRATOR
    {fcCreateProcedure, fcAlterProcedure, fcDropProcedure, fcRenameProcedure, fcNone, fcNone},  // PROCEDURE
    {fcCreateRole, fcAlterRole, fcDropRole, fcRenameRole, fcNone, fcNone},  // ROLE
    {fcCreateTable, fcAlterTable, fcDropTable, fcRenameTable, fcNone, fcNone},  // TABLE
    {fcCreateTextFilter, fcAlterTextFilter, fcDropTextFilter, fcRenameTextFilter, fcNone, fcNone},  // TEXT FILTER
    {fcCreateIndex, fcAlterIndex, fcDropIndex, fcRenameIndex, fcNone, fcNone},  // TEXT INDEX
    {fcCreateTrigger, fcAlterTrigger, fcDropTrigger, fcRenameTrigger, fcEnableTrigger, fcDisableTrigger},  // TRIGGER
    {fcCreateUser, fcAlterUser, fcDropUser, fcRenameUser, fcNone, fcNone},  // USER
    {fcCreateView, fcAlterView, fcDropView, fcRenameView, fcNone, fcNone},  // VIEW
    // WORD GENERATOR
    {fcCreateWordGenerator, fcAlterWordGenerator, fcDropWordGenerator, fcRenameWordGenerator, fcNone, fcNone},
    {fcCreateModule, fcAlterModule, fcDropModule, fcRenameModule, fcNone, fcNone},  // MODULE
    {fcNone, fcNone, fcNone, fcNone, fcNone, fcNone},  // SESSION STATISTICS
    {fcNone, fcNone, fcNone, fcNone, fcEnableDefaults, fcDisableDefaults},  // DEFAULTS
    {fcNone, fcNone, fcNone, fcNone, fcEnableGenerated, fcDisableGenerated},  // GENERATED
    {fcNone, fcNone, fcNone, fcNone, fcNone, fcNone},  // BACKUPS STORE
    {fcNone, fcNone, fcNone, fcNone, fcNone, fcNone},  // FILES STORE
    {fcNone, fcNone, fcNone, fcNone, fcNone, fcNone},  // UPDATES STORE
    {fcNone, fcNone, fcNone, fcNone, fcNone, fcNone},  // INFORMATION COLLATE
    {fcNone, fcNone, fcNone, fcNone, fcEnableStatementLogging, fcDisableStatementLogging},  // STATEMENT LOGGING
}};

// Kind must lie between 1 and ObjectKindCount, because the array's operator[] does not check its
// index. The dispatch tables filled below use the same Kind - 1, so a kind has the same position
// in all of them.
const TORVDDLFunctionCodes& Codes(TORVDDLObjectKind Kind) { return DDLFunctionCodes[Kind - 1]; }

// Work, and Cancel when it fails. A failing Cancel is dropped: the caller
// must see the failure that stopped the statement, not the one of its
// clean-up.
template <typename TWork, typename TCancel>
void CancelOnFailure(TWork Work, TCancel Cancel) {
  // Cancel gets no argument, so the callers' lambdas capture their objects by reference and see
  // what Work had reached when it stopped, such as a copy that was not made yet.
  try {
    Work();
  } catch (...) {
    try {
      Cancel();
    } catch (...) {
    }
    // By now the inner handler has ended, so this rethrows the exception from Work even when
    // Cancel threw one of its own. The exception object is the same one, with its type and details
    // kept.
    throw;
  }
}

// The common CREATE and ALTER: Begin answers the object; Fill and End run
// under Cancel; a failing Begin cancels nothing.
template <typename TManager, typename TObject, typename TFill>
void BeginFillEnd(TORVLocalSessionManager& Session, TORVFunctionCode FunctionCode, TManager& Manager,
                  const TORVString& Name, TObject* (TManager::*Begin)(const TORVString&), void (TManager::*End)(TObject*),
                  void (TManager::*Cancel)(TObject*), TFill Fill) {
  // Logged encloses Begin as well, so a failing Begin is logged although nothing is cancelled.
  // When Fill throws, the path is Cancel(Object), then the rethrow out of CancelOnFailure, then
  // Logged, which is how one failure comes to be logged once even though two layers handle it.
  Logged(Session, FunctionCode, [&] {
    TObject* Object = (Manager.*Begin)(Name);
    CancelOnFailure(
        [&] {
          // End stands inside the guarded work, so Cancel is given the same Object when End stops
          // partway. The End and Cancel routines passed here have to agree on that: an End that
          // fails must leave the object in a state its Cancel can take.
          Fill(Object);
          (Manager.*End)(Object);
        },
        [&] { (Manager.*Cancel)(Object); });
  });
}

// Answers the name by reference without copying it. The reference points into the token tree, or
// to None when the slot is empty, so it stays good as long as the statement's tree does.
const TORVString& SlotName(TORVExprToken* Token, int32_t Slot) {
  // The reference answered for an absent slot must outlive the call, which is why the empty string
  // is static. Callers thus see an absent name and an empty name alike; where the difference
  // matters they ask SlotGiven.
  static const TORVString None;
  TORVExprToken* Named = SlotOf(Token, Slot);
  return Named != nullptr ? Named->FName : None;
}

// Tells only whether the clause was written, not what it says. That is enough for clauses that act
// as flags, and it lets ALTER leave a setting alone when the statement does not mention it.
bool SlotGiven(TORVExprToken* Token, int32_t Slot) { return SlotOf(Token, Slot) != nullptr; }

// DROP INDEX, CREATE INDEX: the backup files go unless NO BACKUP FILES.
bool BackupFile(TORVExprToken* Token) { return !SlotGiven(Token, IndexExtensionsSlot); }

// A missing clause gives an empty list and not a failure. Null arguments are skipped, so the list
// can be shorter than the clause's argument count and a position in it is not an argument
// position.
TORVStringsArray ClauseNames(TORVExprToken* Clause) {
  TORVStringsArray Names;
  if (Clause == nullptr) return Names;
  for (int32_t Index = 0; Index < Clause->GetNumArguments(); ++Index)
    if (TORVExprToken* Item = Clause->GetArgument(Index)) Names.push_back(Item->FName);
  return Names;
}

}  // namespace

// ---------------------------------------------------------------- helpers

TORVLocalSessionManager& TORVLocalExprEvaluator::DDLSession() const {
  // The session is reached through the current database manager, so statements on users, roles or
  // jobs need one too, although they do not touch the database's own objects. The failure is a
  // logic_error and not one of the statement errors, since it means the evaluator was set up
  // wrongly and not that the statement is wrong.
  TORVLocalDatabaseManager* Database = CurrentContext().FCurrentDatabaseManager;
  if (Database == nullptr || Database->FSessionManager == nullptr)
    throw std::logic_error("a DDL statement evaluated without a session");
  return *Database->FSessionManager;
}

// The CREATE and ALTER routines below pass their fill through here, which makes this the one place
// to put something around all of them. It runs inside CancelOnFailure, so whatever is added here
// may throw. The rows that CREATE TABLE loads after End do not come this way.
void TORVLocalExprEvaluator::FillObject(TORVExprToken* /*Token*/, const std::function<void()>& Fill) { Fill(); }

// Runs Query with Table standing in for its result table, so the rows are written straight into
// the new table and need no second copy. Table must already be listed in the catalog, and the
// caller drops it if this throws. WithData is handed on to the query manager unchanged.
void TORVLocalExprEvaluator::FillTableFromQuery(TORVBaseTable* Table, TORVExprToken* Query, bool WithData) {
  // The query runs as a query of its own; a statement prepared before may
  // have bound a query manager to it already.
  std::unique_ptr<TORVQueryManager> Own;
  // Query's value decides who owns the manager. A value that already holds one keeps it, and Own
  // stays empty; otherwise Own holds a new manager until this routine returns. Manager is a plain
  // pointer to either one.
  auto* Value = dynamic_cast<TORVQueryManagerValue*>(Query->FValue.get());
  TORVQueryManager* Manager = Value != nullptr ? Value->GetQueryManager() : nullptr;
  if (Manager != nullptr) {
    // A bound manager is prepared through its value, whereas one made here is prepared directly.
    // Either way preparing comes before SetNamedResultTable and Execute.
    Value->Prepare();
  } else {
    // Only a new query manager needs the execution, so a missing one is no failure when the query
    // already has a manager. The error carries the line and column of the query, not those of the
    // CREATE TABLE statement.
    if (FExecution == nullptr)
      throw MakeError(ORV_STATEMENT_ERROR,
                      {IntToString(Query->FLine), IntToString(Query->FCol),
                       FormatString(ORV_NO_STATEMENT_ROUTINE_DETAIL, {TORVString(u"CREATE TABLE AS")})},
                      Query->FLine, Query->FCol);
    Own = std::make_unique<TORVQueryManager>(FExecution, Query);
    Own->Prepare();
    Manager = Own.get();
  }
  // The new table takes the place of the result table; its manager is let
  // go at once, so that a failure can drop the table and a later statement
  // can lock it.
  Manager->SetNamedResultTable(Table, WithData);
  // Both steps matter most for a bound manager, which outlives this call: if it kept Table as its
  // named result, a later run of the same query would still point at this table, which may have
  // been dropped by then. The table's manager is removed first, while the query manager still
  // knows the table.
  auto Forget = [Manager] {
    Manager->RemoveResultTableManager();
    Manager->SetNamedResultTable(nullptr, false);
  };
  try {
    // No cursor is asked for, because the rows go into Table and nobody fetches them from here.
    TORVQueryExecuteOptions Fill;
    Fill.GenerateCursor = false;
    Fill.ShowProgress = true;
    Manager->Execute(Fill);
  } catch (...) {
    // An exception is already on its way, so the clean-up runs through WhileUnwinding and the
    // query's own failure is the one rethrown. Forget has to run on this path too, since the
    // caller's DropTable follows directly.
    WhileUnwinding(Forget);
    throw;
  }
  // On success the table is let go outside the try block, so a failure of Forget itself reaches
  // the caller and does not make Forget run a second time.
  Forget();
}

// ------------------------------------------------------- dispatch tables

void TORVLocalExprEvaluator::BuildCreateStatementsTable(TTables& Tables) {
  // Clearing the table first gives every kind without a Set line a null routine, which is how a
  // kind with no CREATE statement can be told from one that has it. The same is done for the other
  // statement tables below.
  Tables.FCreateStatementsTable.fill(nullptr);
  // Set hides the step from the kind, which starts at 1, to the array position, which starts at 0.
  // Writing to the array directly with Kind would overwrite the entry of the next kind.
  auto Set = [&Tables](TORVDDLObjectKind Kind, TORVStatementRoutine Routine) {
    Tables.FCreateStatementsTable[Kind - 1] = Routine;
  };
  Set(dokDatabase, &TORVLocalExprEvaluator::EvaluateCREATEDATABASE);
  Set(dokFunction, &TORVLocalExprEvaluator::EvaluateCREATEFUNC);
  Set(dokIndex, &TORVLocalExprEvaluator::EvaluateCREATEINDEX);
  Set(dokJob, &TORVLocalExprEvaluator::EvaluateCREATEJOB);
  Set(dokStore, &TORVLocalExprEvaluator::EvaluateCREATESTORE);
  Set(dokMigrator, &TORVLocalExprEvaluator::EvaluateCREATEMIGRATOR);
  Set(dokProcedure, &TORVLocalExprEvaluator::EvaluateCREATEPROC);
  Set(dokRole, &TORVLocalExprEvaluator::EvaluateCREATEROLE);
  Set(dokTable, &TORVLocalExprEvaluator::EvaluateCREATETABLE);
  Set(dokTextFilter, &TORVLocalExprEvaluator::EvaluateCREATETEXTFILTER);
  Set(dokTextIndex, &TORVLocalExprEvaluator::EvaluateCREATETEXTINDEX);
  Set(dokTrigger, &TORVLocalExprEvaluator::EvaluateCREATETRIGGER);
  Set(dokUser, &TORVLocalExprEvaluator::EvaluateCREATEUSER);
  Set(dokView, &TORVLocalExprEvaluator::EvaluateCREATEVIEW);
  Set(dokWordGenerator, &TORVLocalExprEvaluator::EvaluateCREATEWORDGEN);
  Set(dokModule, &TORVLocalExprEvaluator::EvaluateCREATEMODULE);
}

void TORVLocalExprEvaluator::BuildAlterStatementsTable(TTables& Tables) {
  // ALTER has a routine for the same kinds as CREATE, so a new kind of object usually needs a line
  // in both tables as well as its codes in DDLFunctionCodes.
  Tables.FAlterStatementsTable.fill(nullptr);
  auto Set = [&Tables](TORVDDLObjectKind Kind, TORVStatementRoutine Routine) {
    Tables.FAlterStatementsTable[Kind - 1] = Routine;
  };
  Set(dokDatabase, &TORVLocalExprEvaluator::EvaluateALTERDATABASE);
  Set(dokFunction, &TORVLocalExprEvaluator::EvaluateALTERFUNC);
  Set(dokIndex, &TORVLocalExprEvaluator::EvaluateALTERINDEX);
  Set(dokJob, &TORVLocalExprEvaluator::EvaluateALTERJOB);
  Set(dokStore, &TORVLocalExprEvaluator::EvaluateALTERSTORE);
  Set(dokMigrator, &TORVLocalExprEvaluator::EvaluateALTERMIGRATOR);
  Set(dokProcedure, &TORVLocalExprEvaluator::EvaluateALTERPROC);
  Set(dokRole, &TORVLocalExprEvaluator::EvaluateALTERROLE);
  Set(dokTable, &TORVLocalExprEvaluator::EvaluateALTERTABLE);
  Set(dokTextFilter, &TORVLocalExprEvaluator::EvaluateALTERTEXTFILTER);
  Set(dokTextIndex, &TORVLocalExprEvaluator::EvaluateALTERTEXTINDEX);
  Set(dokTrigger, &TORVLocalExprEvaluator::EvaluateALTERTRIGGER);
  Set(dokUser, &TORVLocalExprEvaluator::EvaluateALTERUSER);
  Set(dokView, &TORVLocalExprEvaluator::EvaluateALTERVIEW);
  Set(dokWordGenerator, &TORVLocalExprEvaluator::EvaluateALTERWORDGEN);
  Set(dokModule, &TORVLocalExprEvaluator::EvaluateALTERMODULE);
}

void TORVLocalExprEvaluator::BuildDropStatementsTable(TTables& Tables) {
  // dokTextIndex has no line here or in the rename table, so its entry stays null in both,
  // although CREATE and ALTER have routines for it.
  Tables.FDropStatementsTable.fill(nullptr);
  auto Set = [&Tables](TORVDDLObjectKind Kind, TORVStatementRoutine Routine) {
    Tables.FDropStatementsTable[Kind - 1] = Routine;
  };
  Set(dokDatabase, &TORVLocalExprEvaluator::EvaluateDROPDATABASE);
  Set(dokFunction, &TORVLocalExprEvaluator::EvaluateDROPFUNC);
  Set(dokIndex, &TORVLocalExprEvaluator::EvaluateDROPINDEX);
  Set(dokJob, &TORVLocalExprEvaluator::EvaluateDROPJOB);
  Set(dokStore, &TORVLocalExprEvaluator::EvaluateDROPSTORE);
  Set(dokMigrator, &TORVLocalExprEvaluator::EvaluateDROPMIGRATOR);
  Set(dokProcedure, &TORVLocalExprEvaluator::EvaluateDROPPROC);
  Set(dokRole, &TORVLocalExprEvaluator::EvaluateDROPROLE);
  Set(dokTable, &TORVLocalExprEvaluator::EvaluateDROPTABLE);
  Set(dokTextFilter, &TORVLocalExprEvaluator::EvaluateDROPTEXTFILTER);
  Set(dokTrigger, &TORVLocalExprEvaluator::EvaluateDROPTRIGGER);
  Set(dokUser, &TORVLocalExprEvaluator::EvaluateDROPUSER);
  Set(dokView, &TORVLocalExprEvaluator::EvaluateDROPVIEW);
  Set(dokWordGenerator, &TORVLocalExprEvaluator::EvaluateDROPWORDGEN);
  Set(dokModule, &TORVLocalExprEvaluator::EvaluateDROPMODULE);
}

void TORVLocalExprEvaluator::BuildRenameStatementsTable(TTables& Tables) {
  // Most of the routines named here are produced by the ORV_RENAME macro further down, so a text
  // search for their full names finds only this table. Those for INDEX and TRIGGER are written out
  // by hand.
  Tables.FRenameStatementsTable.fill(nullptr);
  auto Set = [&Tables](TORVDDLObjectKind Kind, TORVStatementRoutine Routine) {
    Tables.FRenameStatementsTable[Kind - 1] = Routine;
  };
  Set(dokDatabase, &TORVLocalExprEvaluator::EvaluateRENAMEDATABASE);
  Set(dokFunction, &TORVLocalExprEvaluator::EvaluateRENAMEFUNC);
  Set(dokIndex, &TORVLocalExprEvaluator::EvaluateRENAMEINDEX);
  Set(dokJob, &TORVLocalExprEvaluator::EvaluateRENAMEJOB);
  Set(dokStore, &TORVLocalExprEvaluator::EvaluateRENAMESTORE);
  Set(dokMigrator, &TORVLocalExprEvaluator::EvaluateRENAMEMIGRATOR);
  Set(dokProcedure, &TORVLocalExprEvaluator::EvaluateRENAMEPROC);
  Set(dokRole, &TORVLocalExprEvaluator::EvaluateRENAMEROLE);
  Set(dokTable, &TORVLocalExprEvaluator::EvaluateRENAMETABLE);
  Set(dokTextFilter, &TORVLocalExprEvaluator::EvaluateRENAMETEXTFILTER);
  Set(dokTrigger, &TORVLocalExprEvaluator::EvaluateRENAMETRIGGER);
  Set(dokUser, &TORVLocalExprEvaluator::EvaluateRENAMEUSER);
  Set(dokView, &TORVLocalExprEvaluator::EvaluateRENAMEVIEW);
  Set(dokWordGenerator, &TORVLocalExprEvaluator::EvaluateRENAMEWORDGEN);
  Set(dokModule, &TORVLocalExprEvaluator::EvaluateRENAMEMODULE);
}

void TORVLocalExprEvaluator::BuildEnableStatementsTable(TTables& Tables) {
  // Only five kinds can be enabled, and the disable table names the same five. Each pair has to
  // stay complete: a kind set in one table alone could be switched in one direction only.
  Tables.FEnableStatementsTable.fill(nullptr);
  Tables.FEnableStatementsTable[dokJob - 1] = &TORVLocalExprEvaluator::EvaluateENABLEJOB;
  Tables.FEnableStatementsTable[dokTrigger - 1] = &TORVLocalExprEvaluator::EvaluateENABLETRIGGER;
  Tables.FEnableStatementsTable[dokColumnDefaults - 1] = &TORVLocalExprEvaluator::EvaluateENABLEDEFAULTS;
  Tables.FEnableStatementsTable[dokGeneratedColumns - 1] = &TORVLocalExprEvaluator::EvaluateENABLEGENERATED;
  Tables.FEnableStatementsTable[dokStatementLogging - 1] = &TORVLocalExprEvaluator::EvaluateENABLESTMTLOGGING;
}

void TORVLocalExprEvaluator::BuildDisableStatementsTable(TTables& Tables) {
  Tables.FDisableStatementsTable.fill(nullptr);
  Tables.FDisableStatementsTable[dokJob - 1] = &TORVLocalExprEvaluator::EvaluateDISABLEJOB;
  Tables.FDisableStatementsTable[dokTrigger - 1] = &TORVLocalExprEvaluator::EvaluateDISABLETRIGGER;
  Tables.FDisableStatementsTable[dokColumnDefaults - 1] = &TORVLocalExprEvaluator::EvaluateDISABLEDEFAULTS;
  Tables.FDisableStatementsTable[dokGeneratedColumns - 1] = &TORVLocalExprEvaluator::EvaluateDISABLEGENERATED;
  Tables.FDisableStatementsTable[dokStatementLogging - 1] = &TORVLocalExprEvaluator::EvaluateDISABLESTMTLOGGING;
}

// ------------------------------------------------ configuration objects

#define ORV_SESSION_OPS(Kind) \
  &TORVLocalSessionManager::Begin##Kind, &TORVLocalSessionManager::End##Kind, &TORVLocalSessionManager::Cancel##Kind

// ORV_SESSION_OPS(CreateUser) expands to three arguments, the member pointers BeginCreateUser,
// EndCreateUser and CancelCreateUser, so the three cannot be mixed up between kinds. The session
// is passed twice, once to log with and once as the manager that owns the operations.
void TORVLocalExprEvaluator::EvaluateCREATEUSER(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokUser).Create, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(CreateUser),
               [&](TORVUser* User) { FillObject(Token, [&] { EvaluateUser(User, Token); }); });
}

// The builder is the one CREATE uses; only the Begin, End and Cancel around it differ. It writes
// into the object that BeginAlterUser answers, and no copy is made at this level, so undoing a
// half-filled user is left to CancelAlterUser.
void TORVLocalExprEvaluator::EvaluateALTERUSER(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokUser).Alter, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(AlterUser),
               [&](TORVUser* User) { FillObject(Token, [&] { EvaluateUser(User, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateCREATEROLE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokRole).Create, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(CreateRole),
               [&](TORVRole* Role) { FillObject(Token, [&] { EvaluateRole(Role, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateALTERROLE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokRole).Alter, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(AlterRole),
               [&](TORVRole* Role) { FillObject(Token, [&] { EvaluateRole(Role, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateCREATEJOB(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokJob).Create, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(CreateJob),
               [&](TORVJob* Job) { FillObject(Token, [&] { EvaluateJob(Job, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateALTERJOB(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokJob).Alter, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(AlterJob),
               [&](TORVJob* Job) { FillObject(Token, [&] { EvaluateJob(Job, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateCREATESTORE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokStore).Create, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(CreateStore),
               [&](TORVStore* Store) { FillObject(Token, [&] { EvaluateStore(Store, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateALTERSTORE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokStore).Alter, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(AlterStore),
               [&](TORVStore* Store) { FillObject(Token, [&] { EvaluateStore(Store, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateCREATEDATABASE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokDatabase).Create, Session, SlotName(Token, ObjectNameSlot),
               ORV_SESSION_OPS(CreateDatabase),
               [&](TORVDatabaseContainer* Database) { FillObject(Token, [&] { EvaluateDatabase(Database, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateALTERDATABASE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  // Written out and not sent through BeginFillEnd, because End and Cancel take two objects here,
  // the existing container and its changed copy. BeginAlterDatabase stays outside the guard, so
  // its failure is logged but cancels nothing.
  Logged(Session, Codes(dokDatabase).Alter, [&] {
    TORVDatabaseContainer* Existing = Session.BeginAlterDatabase(SlotName(Token, ObjectNameSlot));
    // The copy is the manager's once End or Cancel has it: End frees it
    // when it completes, Cancel in every case.
    std::unique_ptr<TORVDatabaseContainer> Copy;
    // Remembers the copy after the unique_ptr has given it up. Without it, Cancel could not be
    // told about a copy that End had received but not finished with.
    TORVDatabaseContainer* Handed = nullptr;
    CancelOnFailure(
        [&] {
          // The copy is made inside the guard, so a failure to create or assign it still cancels
          // the BeginAlterDatabase above. Existing is only read here; the statement's changes go
          // into the copy.
          TORVDatabaseContainers& Databases = Session.GetConfig()->GetDatabases();
          Copy.reset(static_cast<TORVDatabaseContainer*>(Databases.GetNewObject(Session.GetCurrentUser())));
          Copy->Assign(Existing, false);
          Copy->SetTemporary(true);
          FillObject(Token, [&] { EvaluateDatabase(Copy.get(), Token); });
          // Ownership must leave Copy before End is called: End frees the container when it
          // completes, and a unique_ptr still holding it would free it again. Setting Handed first
          // also means that it is known to Cancel if End throws.
          Handed = Copy.release();
          Session.EndAlterDatabase(Existing, Handed);
        },
        [&] {
          // Three cases meet here. If the copy was never made, both pointers are null and Cancel
          // gets null. If the fill failed, Copy still owns the object and gives it up now. If End
          // failed, Handed already holds it and Copy is empty.
          if (Handed == nullptr) Handed = Copy.release();
          Session.CancelAlterDatabase(Existing, Handed);
        });
  });
}

void TORVLocalExprEvaluator::EvaluateCREATEMODULE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokModule).Create, Session, SlotName(Token, ObjectNameSlot),
               ORV_SESSION_OPS(CreateModule),
               [&](TORVModule* Module) { FillObject(Token, [&] { FillModule(Session, Module, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateALTERMODULE(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokModule).Alter, Session, SlotName(Token, ObjectNameSlot), ORV_SESSION_OPS(AlterModule),
               [&](TORVModule* Module) {
                 // The unloading is part of the guarded fill, so a failure of it cancels the ALTER
                 // like a failure of the fill itself. It must come before FillModule, which sets
                 // the new path and then asks for the module's type.
                 FillObject(Token, [&] {
                   // The library must not stay loaded from the old path.
                   Module->UnloadModule();
                   FillModule(Session, Module, Token);
                 });
               });
}

void TORVLocalExprEvaluator::FillModule(TORVLocalSessionManager& Session, TORVModule* Module, TORVExprToken* Token) {
  // The path is set before the type is asked for, so the check below judges the new file and not
  // the former one. An ALTER that gives no path is checked as well, against the path the module
  // already has.
  if (SlotGiven(Token, ModulePathSlot)) Module->SetPath(SlotString(*this, Token, ModulePathSlot));
  ddlbuild::SetDescription(*this, *Module, Token, ModuleDescriptionSlot);
  // Read once into Type, so that both tests below judge the same answer. The two failing values
  // are kept apart because they call for different messages: the file is there but is no valid
  // module, or there is no such file.
  const int32_t Type = Module->GetModuleType();
  // Both name the file that was tried, which a relative path alone would
  // not tell.
  if (Type == ModuleTypeNone)
    Session.ModuleError(Module,
                        FormatString(u"The module %s is not a valid Orvenmark module", {Module->GetFullPath()}));
  if (Type == ModuleTypeNotLoaded)
    Session.ModuleError(Module, FormatString(u"The module %s does not exist", {Module->GetFullPath()}));
}

// TEXT FILTER, WORD GENERATOR and MIGRATOR: CREATE names the module (which
// must be of the object's kind) and ALTER only changes the description.
void TORVLocalExprEvaluator::FillModuleObject(TORVModuleObject* Object, TORVExprToken* Token, int32_t ModuleSlot,
                                              int32_t DescriptionSlot) {
  // Only CREATE brings a module slot. ALTER of a word generator or migrator passes -1 for it,
  // which leaves the object with the module it has and changes the description alone.
  if (TORVExprToken* ModuleToken = SlotOf(Token, ModuleSlot)) {
    // The lookup is called with true, and its answer is used without a null test; this step
    // therefore counts on an unknown name ending in a failure and not in a null pointer.
    auto* Module =
        static_cast<TORVModule*>(DDLSession().GetConfig()->GetModules().FindByName(ModuleToken->FName, true));
    // The kind is checked before the module is stored, so an object never refers to a module of
    // another kind, for example a text filter to a module made for migrators.
    Module->CheckModuleType(Object->GetModuleKind());
    Object->SetModule(Module);
  }
  ddlbuild::SetDescription(*this, *Object, Token, DescriptionSlot);
}

void TORVLocalExprEvaluator::EvaluateCREATETEXTFILTER(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokTextFilter).Create, Session, SlotName(Token, ObjectNameSlot),
               ORV_SESSION_OPS(CreateTextFilter), [&](TORVTextFilter* Filter) {
                 FillObject(Token, [&] {
                   // The filter type is read only here. ALTER TEXT FILTER does not look at it, so
                   // the type stays as it was set at creation.
                   if (SlotGiven(Token, TextFilterTypeSlot))
                     Filter->SetFilterType(SlotString(*this, Token, TextFilterTypeSlot));
                   FillModuleObject(Filter, Token, TextFilterModuleSlot, TextFilterDescriptionSlot);
                 });
               });
}

void TORVLocalExprEvaluator::EvaluateALTERTEXTFILTER(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokTextFilter).Alter, Session, SlotName(Token, ObjectNameSlot),
               ORV_SESSION_OPS(AlterTextFilter), [&](TORVTextFilter* Filter) {
                 // Sets the description directly. The result is the same as calling
                 // FillModuleObject without a module, which is how ALTER works for word generators
                 // and migrators.
                 FillObject(Token, [&] { ddlbuild::SetDescription(*this, *Filter, Token, TextFilterDescriptionSlot); });
               });
}

void TORVLocalExprEvaluator::EvaluateCREATEWORDGEN(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokWordGenerator).Create, Session, SlotName(Token, ObjectNameSlot),
               ORV_SESSION_OPS(CreateWordGenerator), [&](TORVWordGenerator* Generator) {
                 FillObject(Token,
                            [&] { FillModuleObject(Generator, Token, ModuleObjectModuleSlot, ModuleDescriptionSlot); });
               });
}

void TORVLocalExprEvaluator::EvaluateALTERWORDGEN(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokWordGenerator).Alter, Session, SlotName(Token, ObjectNameSlot),
               ORV_SESSION_OPS(AlterWordGenerator), [&](TORVWordGenerator* Generator) {
                 // The -1 takes the place of a module slot, so only the description slot is read
                 // from the statement.
                 FillObject(Token, [&] { FillModuleObject(Generator, Token, -1, ModuleDescriptionSlot); });
               });
}

void TORVLocalExprEvaluator::EvaluateCREATEMIGRATOR(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokMigrator).Create, Session, SlotName(Token, ObjectNameSlot),
               ORV_SESSION_OPS(CreateMigrator), [&](TORVMigrator* Migrator) {
                 FillObject(Token,
                            [&] { FillModuleObject(Migrator, Token, ModuleObjectModuleSlot, ModuleDescriptionSlot); });
               });
}

void TORVLocalExprEvaluator::EvaluateALTERMIGRATOR(TORVExprToken* Token) {
  TORVLocalSessionManager& Session = DDLSession();
  BeginFillEnd(Session, Codes(dokMigrator).Alter, Session, SlotName(Token, ObjectNameSlot),
               ORV_SESSION_OPS(AlterMigrator), [&](TORVMigrator* Migrator) {
                 FillObject(Token, [&] { FillModuleObject(Migrator, Token, -1, ModuleDescriptionSlot); });
               });
}

#undef ORV_SESSION_OPS

// --------------------------------------------------- catalog objects

#define ORV_DATABASE_OPS(Kind) \
  &TORVLocalDatabaseManager::Begin##Kind, &TORVLocalDatabaseManager::End##Kind, &TORVLocalDatabaseManager::Cancel##Kind

// The catalog kinds follow the same path as the session kinds, but the database manager now
// supplies Begin, End and Cancel while the session still does the logging. ORV_DATABASE_OPS builds
// the three member pointers in the way ORV_SESSION_OPS does.
void TORVLocalExprEvaluator::EvaluateCREATEFUNC(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  BeginFillEnd(DDLSession(), Codes(dokFunction).Create, Database, SlotName(Token, ObjectNameSlot),
               ORV_DATABASE_OPS(CreateFunction),
               [&](TORVFunction* Function) { FillObject(Token, [&] { EvaluateFunction(Function, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateALTERFUNC(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  BeginFillEnd(DDLSession(), Codes(dokFunction).Alter, Database, SlotName(Token, ObjectNameSlot),
               ORV_DATABASE_OPS(AlterFunction),
               [&](TORVFunction* Function) { FillObject(Token, [&] { EvaluateFunction(Function, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateCREATEPROC(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  BeginFillEnd(DDLSession(), Codes(dokProcedure).Create, Database, SlotName(Token, ObjectNameSlot),
               ORV_DATABASE_OPS(CreateProcedure),
               [&](TORVProcedure* Procedure) { FillObject(Token, [&] { EvaluateProcedure(Procedure, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateALTERPROC(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  BeginFillEnd(DDLSession(), Codes(dokProcedure).Alter, Database, SlotName(Token, ObjectNameSlot),
               ORV_DATABASE_OPS(AlterProcedure),
               [&](TORVProcedure* Procedure) { FillObject(Token, [&] { EvaluateProcedure(Procedure, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateCREATEVIEW(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  BeginFillEnd(DDLSession(), Codes(dokView).Create, Database, SlotName(Token, ObjectNameSlot),
               ORV_DATABASE_OPS(CreateView),
               [&](TORVView* View) { FillObject(Token, [&] { EvaluateView(View, Token); }); });
}

void TORVLocalExprEvaluator::EvaluateALTERVIEW(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  BeginFillEnd(DDLSession(), Codes(dokView).Alter, Database, SlotName(Token, ObjectNameSlot),
               ORV_DATABASE_OPS(AlterView),
               [&](TORVView* View) { FillObject(Token, [&] { EvaluateView(View, Token); }); });
}

#undef ORV_DATABASE_OPS

// Serves both index kinds: Text picks the codes and the builder, and everything around them is
// shared, so a change to the locking or cancelling order need only be made once.
void TORVLocalExprEvaluator::EvaluateCreateIndexKind(TORVExprToken* Token, bool Text) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  Logged(DDLSession(), Codes(Text ? dokTextIndex : dokIndex).Create, [&] {
    // Begin takes Table by reference and sets it to the table that the statement names. The fill,
    // End and Cancel all need it, so it is declared outside the guarded work and captured by
    // reference.
    TORVVirtualTable* Table = nullptr;
    TORVIndex* Index =
        Database.BeginCreateIndex(SlotName(Token, IndexTableSlot), Table, SlotName(Token, ObjectNameSlot));
    CancelOnFailure(
        [&] {
          FillObject(Token, [&] {
            if (Text)
              EvaluateTextIndex(Table, Index, Token);
            else
              EvaluateIndex(Table, Index, Token);
          });
          // The backup choice is read only at this point and goes to the manager with the finished
          // index. Cancel does not receive it.
          Database.EndCreateIndex(Table, Index, BackupFile(Token));
        },
        [&] { Database.CancelCreateIndex(Table, Index); });
  });
}

void TORVLocalExprEvaluator::EvaluateAlterIndexKind(TORVExprToken* Token, bool Text) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  Logged(DDLSession(), Codes(Text ? dokTextIndex : dokIndex).Alter, [&] {
    TORVVirtualTable* Table = nullptr;
    TORVIndex* Existing =
        Database.BeginAlterIndex(SlotName(Token, IndexTableSlot), Table, SlotName(Token, ObjectNameSlot));
    // Owns the new index until it is handed over. It lives outside the guarded work so that the
    // Cancel lambda can still reach a half-filled index.
    std::unique_ptr<TORVIndex> NewIndex;
    CancelOnFailure(
        [&] {
          // The old flags are cleared before Assign reads Existing, so the copy cannot start with
          // flags left from an earlier change. The flags of the new index are worked out only
          // after the fill, when there is something to compare.
          Existing->SetAlterStateFlags({});
          NewIndex.reset(static_cast<TORVIndex*>(Table->GetIndexes().CreateObject()));
          NewIndex->Assign(Existing, false);
          FillObject(Token, [&] {
            if (Text)
              EvaluateTextIndex(Table, NewIndex.get(), Token);
            else
              EvaluateIndex(Table, NewIndex.get(), Token);
          });
          // The comparison needs the finished new index on one side and the untouched Existing on
          // the other, so it has to come after the fill and before End, which receives the index
          // with its flags set.
          NewIndex->SetAlterStateFlags(NewIndex->GetAlterState(Existing));
          // release() empties NewIndex before End runs. Cancel therefore receives the new index
          // when the fill failed, but a null pointer when End itself failed, since End had taken
          // it over by then. ALTER DATABASE differs here: it passes the copy to Cancel in both
          // cases.
          Database.EndAlterIndex(Table, Existing, NewIndex.release(), BackupFile(Token));
        },
        [&] { Database.CancelAlterIndex(Table, Existing, NewIndex.release()); });
  });
}

// These four give the dispatch tables a routine that takes only the token, as the tables' entries
// require, and supply the Text argument from the kind of statement.
void TORVLocalExprEvaluator::EvaluateCREATEINDEX(TORVExprToken* Token) { EvaluateCreateIndexKind(Token, false); }
void TORVLocalExprEvaluator::EvaluateCREATETEXTINDEX(TORVExprToken* Token) { EvaluateCreateIndexKind(Token, true); }
void TORVLocalExprEvaluator::EvaluateALTERINDEX(TORVExprToken* Token) { EvaluateAlterIndexKind(Token, false); }
void TORVLocalExprEvaluator::EvaluateALTERTEXTINDEX(TORVExprToken* Token) { EvaluateAlterIndexKind(Token, true); }

void TORVLocalExprEvaluator::EvaluateCREATETRIGGER(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  // Begin needs a table and a trigger name and also reports the table it found, a shape that
  // BeginFillEnd does not cover, so the steps are written out. The order and the handling of
  // failures are the same.
  Logged(DDLSession(), Codes(dokTrigger).Create, [&] {
    TORVBaseTable* Table = nullptr;
    TORVTrigger* Trigger =
        Database.BeginCreateTrigger(SlotName(Token, TriggerTableSlot), Table, SlotName(Token, ObjectNameSlot));
    CancelOnFailure(
        [&] {
          FillObject(Token, [&] { EvaluateTrigger(Table, Trigger, Token); });
          Database.EndCreateTrigger(Table, Trigger);
        },
        [&] { Database.CancelCreateTrigger(Table, Trigger); });
  });
}

void TORVLocalExprEvaluator::EvaluateALTERTRIGGER(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  Logged(DDLSession(), Codes(dokTrigger).Alter, [&] {
    TORVBaseTable* Table = nullptr;
    TORVTrigger* Trigger =
        Database.BeginAlterTrigger(SlotName(Token, TriggerTableSlot), Table, SlotName(Token, ObjectNameSlot));
    // The trigger that Begin answered is filled itself; no copy is made at this level as there is
    // for an index. CancelAlterTrigger therefore has to deal with a trigger whose definition was
    // already partly changed.
    CancelOnFailure(
        [&] {
          FillObject(Token, [&] { EvaluateTrigger(Table, Trigger, Token); });
          Database.EndAlterTrigger(Table, Trigger);
        },
        [&] { Database.CancelAlterTrigger(Table, Trigger); });
  });
}

// ------------------------------------------------------------- tables

void TORVLocalExprEvaluator::SetTableExtensions(TORVBaseTable* Table, TORVExprToken* Token) {
  // CREATE and ALTER share this routine. Each setting is written only when its clause was given,
  // so on ALTER the copy keeps the existing table's value for everything the statement leaves out.
  ddlbuild::SetDescription(*this, *Table, Token, TableDescriptionSlot);
  TORVCurrency Version;
  if (ddlbuild::SlotVersion(*this, Token, TableVersionSlot, Version)) Table->SetUserVersion(Version);
  if (SlotGiven(Token, TableReadOnlySlot))
    Table->SetReadOnly(ddlbuild::SlotBoolean(*this, Token, TableReadOnlySlot, false));
  if (SlotGiven(Token, TableEncryptedSlot))
    Table->SetEncrypted(ddlbuild::SlotBoolean(*this, Token, TableEncryptedSlot, false));
  // Pairs each size clause with its setter, so a further integer setting takes one more row and no
  // further code. The table is static and constant, hence built once and free of state between
  // statements.
  static constexpr std::pair<int32_t, void (TORVBaseTable::*)(int32_t)> Sizes[] = {
      {TableIndexPageSizeSlot, &TORVBaseTable::SetIndexPageSize},
      {TableBlobBlockSizeSlot, &TORVBaseTable::SetBlobBlockSize},
      {TablePublishBlockSizeSlot, &TORVBaseTable::SetPublishBlockSize},
      {TablePublishCompressionSlot, &TORVBaseTable::SetPublishCompression},
      {TableMaxRowBufferSlot, &TORVBaseTable::SetMaxRowBufferSize},
      {TableMaxIndexBufferSlot, &TORVBaseTable::SetMaxIndexBufferSize},
      {TableMaxBlobBufferSlot, &TORVBaseTable::SetMaxBlobBufferSize},
      {TableMaxPublishBufferSlot, &TORVBaseTable::SetMaxPublishBufferSize}};
  for (const auto& [Slot, Set] : Sizes)
    if (SlotGiven(Token, Slot)) (Table->*Set)(SlotInteger(*this, Token, Slot, 0));
  ddlbuild::SetAttributes(*this, *Table, Token, TableAttributesSlot);
}

void TORVLocalExprEvaluator::BuildCreatedTable(TORVBaseTable* Table, TORVExprToken* Token) {
  // Chooses one of three ways to get the columns: from a query, from the layout of an updates
  // table, or from the definitions in the statement. Only the structure is made here; the rows
  // follow in FillCreatedTable, after End. In the query case the definitions only supply names.
  TORVExprToken* Definitions = SlotOf(Token, TableDefinitionsSlot);
  if (TORVExprToken* As = SlotOf(Token, TableAsSlot)) {
    CurrentDatabase().FCatalog->BuildResultTable(SlotOf(As, TableAsQuerySlot), Table, true, false);
    // The names given before AS rename the result columns in order; the
    // hidden row ID in front keeps its name.
    TORVColumns& Columns = Table->GetColumns();
    // Moves past the hidden columns in front. With a hidden row ID, A and B as columns and the
    // names X and Y, Position becomes 1, so X goes to column 1 and Y to column 2. The bound on
    // Position also covers a table whose columns are all hidden.
    int32_t Position = 0;
    while (Position < Columns.GetCount() && Columns.GetColumn(Position)->GetHidden()) ++Position;
    const int32_t Names = Definitions != nullptr ? Definitions->GetNumArguments() : 0;
    // The loop ends at the shorter of the two lists: names beyond the last column are not used,
    // and columns beyond the last name keep the query's name. A null item still takes up its
    // place, so the names after it do not move forward.
    for (int32_t Index = 0; Index < Names && Position + Index < Columns.GetCount(); ++Index) {
      TORVExprToken* Item = SlotOf(Definitions->GetArgument(Index), DefinitionItemSlot);
      if (Item != nullptr) Columns.GetColumn(Position + Index)->SetName(Item->FName);
    }
    return;
  }
  if (SlotGiven(Token, TableFromSlot)) {
    CurrentDatabase().FCatalog->BuildUpdatesTable(Table);
    return;
  }
  Table->CreateSystemColumns();
  SetTableExtensions(Table, Token);
  const int32_t Count = Definitions != nullptr ? Definitions->GetNumArguments() : 0;
  // The definitions are handled in the order written. An item that is neither a constraint nor a
  // table to copy from is taken as a column. The false argument marks an addition during CREATE,
  // where AlterTableItems passes true.
  for (int32_t Index = 0; Index < Count; ++Index) {
    TORVExprToken* Item = SlotOf(Definitions->GetArgument(Index), DefinitionItemSlot);
    if (Item == nullptr) continue;
    if (Item->FTokenType == ttCONSTRAINT)
      EvaluateTableConstraintAdd(Table, Item, false);
    else if (Item->FTokenType == ttTABLE)
      EvaluateTableLike(Table, Item);
    else
      EvaluateTableColumnAdd(Table, Item, false);
  }
  // These steps look at the table as a whole, so they come after the last definition; a constraint
  // written before the column it names could not be compiled inside the loop. A failure in one of
  // them still leads to Cancel, because the table is not in the catalog yet.
  Table->Compile();
  Table->Decompile();
  Table->CheckForPrimaryKeyConstraint();
  Table->Validate();
}

void TORVLocalExprEvaluator::FillCreatedTable(TORVBaseTable* Table, TORVExprToken* Token) {
  // Must run after End has listed the table, since it loads rows into it. A plain CREATE TABLE has
  // neither an AS nor a FROM clause and leaves through the null test with nothing loaded.
  if (TORVExprToken* As = SlotOf(Token, TableAsSlot)) {
    FillTableFromQuery(Table, SlotOf(As, TableAsQuerySlot), SlotGiven(As, TableAsWithDataSlot));
    return;
  }
  TORVExprToken* From = SlotOf(Token, TableFromSlot);
  if (From == nullptr) return;
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  // A name after FROM UPDATES loads those updates, with an empty store name if no store was given.
  // Without that slot the published updates are loaded, for the tables listed, or with an empty
  // list if no tables were named.
  if (TORVExprToken* Updates = SlotOf(From, TableFromUpdatesSlot))
    Database.LoadUpdatesIntoTable(Updates->FName, SlotName(From, TableFromStoreSlot), {}, Table);
  else
    Database.LoadPublishedUpdatesIntoTable(ClauseNames(SlotOf(From, TableFromTablesSlot)), Table);
}

// Works in two stages with different clean-up. Until End has finished, a failure goes to Cancel;
// after that, a failure while loading rows goes to DropTable. Both stages lie inside one Logged
// call, so the failure is logged once whichever stage it comes from.
void TORVLocalExprEvaluator::EvaluateCREATETABLE(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  TORVExprToken* NameToken = SlotOf(Token, ObjectNameSlot);
  // The name token's ID tells a temporary table from a stored one. The answer is kept for the
  // whole statement, because Begin, End and Cancel must all come from the same family.
  const bool Temporary = NameToken != nullptr && NameToken->FTokenID == TemporaryTableID;
  const TORVString& Name = SlotName(Token, ObjectNameSlot);
  Logged(DDLSession(), Codes(dokTable).Create, [&] {
    TORVBaseTable* Table = Temporary ? Database.BeginCreateTemporaryTable(Name, true) : Database.BeginCreateTable(Name);
    CancelOnFailure(
        [&] {
          FillObject(Token, [&] { BuildCreatedTable(Table, Token); });
          if (Temporary)
            Database.EndCreateTemporaryTable(Table);
          else
            Database.EndCreateTable(Table);
        },
        [&] {
          // If EndCreateTemporaryTable fails after it has added the table to the list,
          // CancelCreateTemporaryTable finds it there and does not free it, so the list is not
          // left with a dangling entry.
          if (Temporary)
            Database.CancelCreateTemporaryTable(Table);
          else
            Database.CancelCreateTable(Table);
        });
    // The table is in the catalog now: Cancel would free an object the
    // catalog still lists. A failing fill drops it, files and entry.
    const TORVString AddedName = Table->GetName();
    // AddedName is read from the table and not from the statement, because a temporary table
    // created without a name got its internal name in Begin. It is a copy, so it remains valid
    // while DropTable frees the table it came from.
    try {
      FillCreatedTable(Table, Token);
    } catch (...) {
      // A failure of the drop is swallowed, and the throw below passes on the one that stopped the
      // load, just as CancelOnFailure does for a failing Cancel.
      try {
        Database.DropTable(AddedName);
      } catch (...) {
      }
      throw;
    }
  });
}

// The item names its column or constraint; the builder does the rest, the
// short forms (DEFAULT, DESCRIPTION, RESTART, MOVE) included.
void TORVLocalExprEvaluator::AlterTableColumn(TORVBaseTable* Table, TORVExprToken* ColumnToken) {
  // The column is looked up in the table being altered, which is the working copy, so a column
  // added by an earlier item of the same statement can be found too. The system check comes before
  // the builder changes anything.
  auto* Column = static_cast<TORVColumn*>(Table->GetColumns().FindByName(ColumnToken->FName, true));
  Column->CheckSystemObject();
  EvaluateTableColumnAlter(Table, Column, ColumnToken);
}

void TORVLocalExprEvaluator::AlterTableConstraint(TORVBaseTable* Table, TORVExprToken* ConstraintToken) {
  auto* Constraint = static_cast<TORVConstraint*>(Table->GetConstraints().FindByName(ConstraintToken->FName, true));
  Constraint->CheckSystemObject();
  EvaluateTableConstraintAlter(Table, Constraint, ConstraintToken);
}

// All changes go into Copy; Existing is only the measure against which they are compared. If an
// item fails halfway, the changes already made are lost with the copy and the listed table is as
// before.
void TORVLocalExprEvaluator::AlterTableItems(TORVBaseTable* Existing, TORVBaseTable* Copy, TORVExprToken* Token) {
  Copy->SetAlterStates({});
  SetTableExtensions(Copy, Token);
  Copy->SetAlterBackupFiles(!SlotGiven(Token, TableNoBackupFilesSlot));
  // At this point Copy differs from Existing only by the table's own settings, as no item has been
  // applied. Taken after the loop, the comparison would also see the columns and constraints the
  // items had changed.
  Copy->SetAlterStates(Copy->GetAlterState(Existing));
  TORVExprToken* Items = SlotOf(Token, TableDefinitionsSlot);
  const int32_t Count = Items != nullptr ? Items->GetNumArguments() : 0;
  // The items are applied one after another to the same copy, so each sees the table as the
  // earlier ones left it, and their order in the statement matters.
  for (int32_t Index = 0; Index < Count; ++Index) {
    TORVExprToken* ItemClause = Items->GetArgument(Index);
    TORVExprToken* Item = SlotOf(ItemClause, DefinitionItemSlot);
    if (Item == nullptr) continue;
    const bool IsConstraint = Item->FTokenType == ttCONSTRAINT;
    // The operation comes from the clause around the item, while the item's own token type tells a
    // constraint from a column. An operator other than these four changes nothing.
    switch (ItemClause->FTokenOperator) {
      case toADD:
        if (IsConstraint)
          EvaluateTableConstraintAdd(Copy, Item, true);
        else
          EvaluateTableColumnAdd(Copy, Item, true);
        break;
      case toALTER:
        if (IsConstraint)
          AlterTableConstraint(Copy, Item);
        else
          AlterTableColumn(Copy, Item);
        break;
      case toDROP:
        if (IsConstraint)
          EvaluateTableConstraintDrop(Copy, Item);
        else
          EvaluateTableColumnDrop(Copy, Item);
        break;
      case toRENAME:
        if (IsConstraint)
          EvaluateTableConstraintRename(Copy, Item);
        else
          EvaluateTableColumnRename(Copy, Item);
        break;
      default:
        break;
    }
  }
  // Runs once after the last item, so the items may pass through states that would not hold
  // together on their own, such as a column dropped before the constraint that used it.
  Copy->Decompile();
  Copy->Compile();
}

void TORVLocalExprEvaluator::EvaluateALTERTABLE(TORVExprToken* Token) {
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  Logged(DDLSession(), Codes(dokTable).Alter, [&] {
    TORVBaseTable* Existing = Database.BeginAlterTable(SlotName(Token, ObjectNameSlot));
    TORVBaseTable* Copy = nullptr;
    CancelOnFailure(
        [&] {
          // Made inside the guard, because BeginAlterTable has already succeeded and must be
          // cancelled if the copy cannot be made. CancelAlterTable then receives a null Copy.
          Copy = Database.CreateMaintenanceTable(Existing);
          FillObject(Token, [&] { AlterTableItems(Existing, Copy, Token); });
          // Copy stays set after this call, so a failing End leads to a Cancel with the same
          // pointer. End may therefore take the copy for good only when it completes.
          Database.EndAlterTable(Existing, Copy);
        },
        [&] { Database.CancelAlterTable(Existing, Copy); });
  });
}

// ------------------------------------------------------- DROP and RENAME

template <typename TWork>
void TORVLocalExprEvaluator::RunLogged(TORVFunctionCode FunctionCode, TWork Work) {
  // Used for statements that are one manager call and so have nothing to cancel. DDLSession is
  // evaluated before Logged starts, so its own failure is not logged, there being no session to
  // log it with. What Work looks up, CurrentDatabase included, runs inside and is logged.
  Logged(DDLSession(), FunctionCode, Work);
}

void TORVLocalExprEvaluator::EvaluateDROPDATABASE(TORVExprToken* Token) {
  RunLogged(Codes(dokDatabase).Drop, [&] {
    // The flag is true when the clause to keep the contents was written, so leaving the clause out
    // asks for the contents to go as well. DROP STORE reads the same slot in the same way.
    DDLSession().DropDatabase(SlotName(Token, ObjectNameSlot), SlotGiven(Token, DropKeepContentsSlot));
  });
}
void TORVLocalExprEvaluator::EvaluateDROPSTORE(TORVExprToken* Token) {
  RunLogged(Codes(dokStore).Drop,
            [&] { DDLSession().DropStore(SlotName(Token, ObjectNameSlot), SlotGiven(Token, DropKeepContentsSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPUSER(TORVExprToken* Token) {
  RunLogged(Codes(dokUser).Drop, [&] { DDLSession().DropUser(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPROLE(TORVExprToken* Token) {
  RunLogged(Codes(dokRole).Drop, [&] { DDLSession().DropRole(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPJOB(TORVExprToken* Token) {
  RunLogged(Codes(dokJob).Drop, [&] { DDLSession().DropJob(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPMODULE(TORVExprToken* Token) {
  RunLogged(Codes(dokModule).Drop, [&] { DDLSession().DropModule(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPTEXTFILTER(TORVExprToken* Token) {
  RunLogged(Codes(dokTextFilter).Drop, [&] { DDLSession().DropTextFilter(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPWORDGEN(TORVExprToken* Token) {
  RunLogged(Codes(dokWordGenerator).Drop, [&] { DDLSession().DropWordGenerator(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPMIGRATOR(TORVExprToken* Token) {
  RunLogged(Codes(dokMigrator).Drop, [&] { DDLSession().DropMigrator(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPFUNC(TORVExprToken* Token) {
  RunLogged(Codes(dokFunction).Drop, [&] { CurrentDatabase().DropFunction(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPPROC(TORVExprToken* Token) {
  RunLogged(Codes(dokProcedure).Drop, [&] { CurrentDatabase().DropProcedure(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPVIEW(TORVExprToken* Token) {
  RunLogged(Codes(dokView).Drop, [&] { CurrentDatabase().DropView(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPTABLE(TORVExprToken* Token) {
  RunLogged(Codes(dokTable).Drop, [&] { CurrentDatabase().DropTable(SlotName(Token, ObjectNameSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDROPINDEX(TORVExprToken* Token) {
  RunLogged(Codes(dokIndex).Drop, [&] {
    // The table's name has a slot of its own in this statement, DropIndexTableSlot, and not the
    // IndexTableSlot that CREATE and ALTER INDEX read.
    CurrentDatabase().DropIndex(SlotName(Token, DropIndexTableSlot), SlotName(Token, ObjectNameSlot),
                                BackupFile(Token));
  });
}
void TORVLocalExprEvaluator::EvaluateDROPTRIGGER(TORVExprToken* Token) {
  RunLogged(Codes(dokTrigger).Drop,
            [&] { CurrentDatabase().DropTrigger(SlotName(Token, TriggerTableSlot), SlotName(Token, ObjectNameSlot)); });
}

// Defines one EvaluateRENAME routine for each use: ORV_RENAME(ROLE, dokRole, DDLSession(),
// RenameRole) becomes EvaluateRENAMEROLE. Manager is an expression pasted into the lambda, so it
// is evaluated anew each time the statement runs, inside the logged part. Word has to match the
// name that BuildRenameStatementsTable uses.
#define ORV_RENAME(Word, Kind, Manager, Operation)                                                                 \
  void TORVLocalExprEvaluator::EvaluateRENAME##Word(TORVExprToken* Token) {                                        \
    RunLogged(Codes(Kind).Rename,                                                                                  \
              [&] { Manager.Operation(SlotName(Token, RenameOldNameSlot), SlotName(Token, RenameNewNameSlot)); }); \
  }
ORV_RENAME(DATABASE, dokDatabase, DDLSession(), RenameDatabase)
ORV_RENAME(STORE, dokStore, DDLSession(), RenameStore)
ORV_RENAME(USER, dokUser, DDLSession(), RenameUser)
ORV_RENAME(ROLE, dokRole, DDLSession(), RenameRole)
ORV_RENAME(JOB, dokJob, DDLSession(), RenameJob)
ORV_RENAME(MODULE, dokModule, DDLSession(), RenameModule)
ORV_RENAME(TEXTFILTER, dokTextFilter, DDLSession(), RenameTextFilter)
ORV_RENAME(WORDGEN, dokWordGenerator, DDLSession(), RenameWordGenerator)
ORV_RENAME(MIGRATOR, dokMigrator, DDLSession(), RenameMigrator)
ORV_RENAME(FUNC, dokFunction, CurrentDatabase(), RenameFunction)
ORV_RENAME(PROC, dokProcedure, CurrentDatabase(), RenameProcedure)
ORV_RENAME(VIEW, dokView, CurrentDatabase(), RenameView)
ORV_RENAME(TABLE, dokTable, CurrentDatabase(), RenameTable)
#undef ORV_RENAME

void TORVLocalExprEvaluator::EvaluateRENAMEINDEX(TORVExprToken* Token) {
  // The macro does not fit here, because an index is named within its table and three names are
  // needed. The new name also has a slot of its own, while the old name is read from the slot the
  // other renames use.
  RunLogged(Codes(dokIndex).Rename, [&] {
    CurrentDatabase().RenameIndex(SlotName(Token, RenameIndexTableSlot), SlotName(Token, RenameOldNameSlot),
                                  SlotName(Token, RenameIndexNewNameSlot));
  });
}

void TORVLocalExprEvaluator::EvaluateRENAMETRIGGER(TORVExprToken* Token) {
  RunLogged(Codes(dokTrigger).Rename, [&] {
    CurrentDatabase().RenameTrigger(SlotName(Token, RenameTriggerTableSlot), SlotName(Token, RenameOldNameSlot),
                                    SlotName(Token, RenameTriggerNewNameSlot));
  });
}

// --------------------------------------------- ENABLE, DISABLE, EMPTY

void TORVLocalExprEvaluator::EnableTriggerKind(TORVExprToken* Token, bool Enable) {
  RunLogged(Enable ? Codes(dokTrigger).Enable : Codes(dokTrigger).Disable, [&] {
    TORVLocalDatabaseManager& Database = CurrentDatabase();
    const TORVString& Table = SlotName(Token, TriggerTableSlot);
    // Without a trigger name the statement applies to all triggers of the table. The test asks
    // whether the slot is filled, so no name at all is not mistaken for a trigger whose name is
    // empty.
    if (!SlotGiven(Token, ObjectNameSlot))
      Enable ? Database.EnableTriggers(Table) : Database.DisableTriggers(Table);
    else if (Enable)
      Database.EnableTrigger(Table, SlotName(Token, ObjectNameSlot));
    else
      Database.DisableTrigger(Table, SlotName(Token, ObjectNameSlot));
  });
}

void TORVLocalExprEvaluator::EnableJobKind(TORVExprToken* Token, bool Enable) {
  RunLogged(Enable ? Codes(dokJob).Enable : Codes(dokJob).Disable, [&] {
    TORVLocalSessionManager& Session = DDLSession();
    TORVEngineManager& Engine = *Session.GetEngineManager();
    // A server runs these on its own scheduling session, whose user is the
    // System user: the statement's own user must be allowed first.
    const TORVString Verb = Enable ? u"ENABLE" : u"DISABLE";
    // Text describes the statement for the two checks below, for example ENABLE JOB Nightly for a
    // named job or DISABLE JOBS when no name was given.
    const TORVString Text = SlotGiven(Token, EnableObjectSlot) ? Verb + u" JOB " + SlotName(Token, EnableObjectSlot)
                                                               : Verb + u" JOBS";
    Session.CheckLoggedIn(Text);
    Session.CheckAdministrator(Text);
    if (!SlotGiven(Token, EnableObjectSlot))
      Enable ? Engine.EnableJobs() : Engine.DisableJobs();
    else if (Enable)
      Engine.EnableJob(SlotName(Token, EnableObjectSlot));
    else
      Engine.DisableJob(SlotName(Token, EnableObjectSlot));
    // Reached only when the engine call succeeded. The change was made through the engine and not
    // through this session, so the session is told separately that its view of the jobs is out of
    // date.
    Session.ResetJobsTable();
  });
}

void TORVLocalExprEvaluator::EvaluateENABLETRIGGER(TORVExprToken* Token) { EnableTriggerKind(Token, true); }
void TORVLocalExprEvaluator::EvaluateDISABLETRIGGER(TORVExprToken* Token) { EnableTriggerKind(Token, false); }
void TORVLocalExprEvaluator::EvaluateENABLEJOB(TORVExprToken* Token) { EnableJobKind(Token, true); }
void TORVLocalExprEvaluator::EvaluateDISABLEJOB(TORVExprToken* Token) { EnableJobKind(Token, false); }

void TORVLocalExprEvaluator::EvaluateENABLEDEFAULTS(TORVExprToken* Token) {
  // The name is passed on as written; without one the manager receives an empty string. The three
  // routines after this one read the same slot in the same way.
  RunLogged(Codes(dokColumnDefaults).Enable,
            [&] { CurrentDatabase().EnableDefaults(SlotName(Token, EnableObjectSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDISABLEDEFAULTS(TORVExprToken* Token) {
  RunLogged(Codes(dokColumnDefaults).Disable,
            [&] { CurrentDatabase().DisableDefaults(SlotName(Token, EnableObjectSlot)); });
}
void TORVLocalExprEvaluator::EvaluateENABLEGENERATED(TORVExprToken* Token) {
  RunLogged(Codes(dokGeneratedColumns).Enable,
            [&] { CurrentDatabase().EnableGenerated(SlotName(Token, EnableObjectSlot)); });
}
void TORVLocalExprEvaluator::EvaluateDISABLEGENERATED(TORVExprToken* Token) {
  RunLogged(Codes(dokGeneratedColumns).Disable,
            [&] { CurrentDatabase().DisableGenerated(SlotName(Token, EnableObjectSlot)); });
}

void TORVLocalExprEvaluator::EvaluateENABLESTMTLOGGING(TORVExprToken* Token) {
  RunLogged(Codes(dokStatementLogging).Enable, [&] {
    // A bound that was left out is passed as -1, so the session can tell it from a bound of 0.
    // Both values are worked out inside the logged part, so a failure to evaluate them is logged
    // like any other.
    const int32_t Minimum = SlotInteger(*this, Token, EnableLoggingMinimumSlot, -1);
    const int32_t Maximum = SlotInteger(*this, Token, EnableLoggingMaximumSlot, -1);
    DDLSession().EnableStatementLogging(Minimum, Maximum);
  });
}
void TORVLocalExprEvaluator::EvaluateDISABLESTMTLOGGING(TORVExprToken* /*Token*/) {
  RunLogged(Codes(dokStatementLogging).Disable, [&] { DDLSession().DisableStatementLogging(); });
}

void TORVLocalExprEvaluator::EvaluateEMPTYTABLE(TORVExprToken* Token) {
  // The code is named directly because TORVDDLFunctionCodes has no member for EMPTY, which exists
  // for tables alone.
  RunLogged(fcEmptyTable, [&] {
    CurrentDatabase().EmptyTable(SlotName(Token, EmptyTableTableSlot),
                                 SlotGiven(Token, EmptyTableIgnoreConstraintsSlot));
  });
}

}  // namespace orv
