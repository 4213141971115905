/*
 * Runs one SQL statement through a prepared statement handle and hands its cursor to the dataset
 * base class. A text change rebuilds FText and the parameters; CreateCursor then prepares if
 * needed, takes unbound parameters from the master, and lets GetQueryCursor copy them in, execute
 * and copy the outputs back. When the master opens or moves, the data link has RefreshParams close
 * and reopen the query, so that those parameters are read again.
 */
#include "server/orvquery.h"

#include <exception>
#include <memory>

#include "base/orverror.h"
#include "catalog/orvcursor.h"
#include "core/orvdbmgr.h"
#include "core/orvsessionmgr.h"
#include "core/orvstmtmgr.h"
#include "server/orvcomperror.h"
#include "server/orvcompmsgs.h"
#include "server/orvdberror.h"
#include "server/orvfield.h"
#include "server/orvparamconv.h"
#include "server/orvsqltext.h"

namespace orv {

// ------------------------------------------------------------ data link

TDataSet* TORVQueryDataLink::GetDetailDataSet() { return FQuery; }

void TORVQueryDataLink::ActiveChanged() {
  // A closing master reopens nothing, because RefreshParams returns when the master is inactive.
  if (FQuery->GetActive()) FQuery->RefreshParams();
}

void TORVQueryDataLink::CheckBrowseMode() {
  if (FQuery->GetActive()) FQuery->CheckBrowseMode();
}

void TORVQueryDataLink::RecordChanged(TField* Field) {
  // A null Field stands for a change of the whole record; an edit of one master field does not
  // reopen the query.
  if (Field == nullptr && FQuery->GetActive()) FQuery->RefreshParams();
}

// ---------------------------------------------------------------- query

TORVQuery::TORVQuery(TComponent* AOwner)
    : TORVStatementDataSet(AOwner), FDataLink(std::make_unique<TORVQueryDataLink>(this)) {}

TORVQuery::~TORVQuery() { TORVQuery::BeforeDestruction(); }

void TORVQuery::BeforeDestruction() {
  if (GetComponentState().Contains(csDestroying)) return;
  // Detaching leaves no master, and RefreshParams returns without one, so this step cannot reopen
  // the query during teardown.
  FDataLink->SetDataSource(nullptr);
  TORVStatementDataSet::BeforeDestruction();
}

void TORVQuery::SQLChanged() {
  const TORVString Text = SQLText();
  // Compared after trimming, so an edit that TrimSQLText removes keeps the prepared statement and
  // the parameters.
  if (TrimSQLText(Text) == TrimSQLText(FOldSQL)) return;
  FOldSQL = Text;
  if (GetComponentState().Contains(csLoading)) {
    ParseParams(false);
    return;
  }
  Disconnect();
  ParseParams(FParamCheck || GetComponentState().Contains(csDesigning));
  DataEvent(dePropertyChange, nullptr);
}

void TORVQuery::ParseParams(bool CreateParams) {
  if (!CreateParams) {
    FText = ParseSQLParams(SQLText(), nullptr);
    return;
  }
  // Built apart from FParams so that values already set there can be carried over before it is
  // replaced. "where A = :X" gives the text "where A = ?" and a parameter X.
  TParams Found;
  FText = ParseSQLParams(SQLText(), [&](const TORVString& Name) { ParamFound(Name, ptInput, Found); });
  AssignParamValues(Found, FParams);
  FParams.Assign(Found);
}

void TORVQuery::SetRequestSensitive(bool Value) {
  CheckInactive();
  FRequestSensitive = Value;
}

void TORVQuery::SetRequestPlan(bool Value) {
  CheckInactive();
  FRequestPlan = Value;
}

TORVSQLStatementType TORVQuery::GetStatementType() const {
  // Scripts and calls have codes of their own that no statement type names.
  const int32_t Code = SQLStatementType(SQLText());
  // The range is checked before the cast: a negative code or one above stSetProcedureCache gives
  // stUnknown.
  return Code >= 0 && Code <= stSetProcedureCache ? static_cast<TORVSQLStatementType>(Code) : stUnknown;
}

bool TORVQuery::GetSensitive() const {
  if (FStatementHandle == nullptr) return false;
  try {
    return FStatementHandle->GetLiveResult();
  } catch (...) {
    RaiseComponentError();
  }
}

// -------------------------------------------------------------- prepare

void TORVQuery::InternalPrepare() {
  CheckNotOpen();
  if (TrimSQLText(FText).empty()) DatabaseError(ORV_NO_SQL_STATEMENT_MSG);
  DoBeforePrepare();
  FStatementHandle = GetDBHandle()->PrepareStatement(FText);
  TORVParamValues& Values = *FStatementHandle->GetParamValues();
  // Pairs by position up to the shorter list: with three markers and two parameters only indexes 0
  // and 1 are visited. The direction comes from the engine each time, the type only where none was
  // set.
  for (int32_t Index = 0; Index < Values.GetCount() && Index < FParams.GetCount(); ++Index) {
    TParam& Param = FParams.GetItems(Index);
    TORVParamValue& Value = *Values.GetParams(Index);
    Param.SetParamType(TranslateParamType(Value.GetParamType()));
    if (Param.GetDataType() == ftUnknown) SetParam(Param, Value);
  }
  FPrepared = true;
  DoAfterPrepare();
}

void TORVQuery::InternalUnPrepare() {
  FPrepared = false;
  // The member is cleared before the statement is freed, so it does not point at a freed one.
  // Without a database handle nothing is freed here.
  TORVStatementManager* Statement = FStatementHandle;
  FStatementHandle = nullptr;
  if (Statement != nullptr && GetDBHandle() != nullptr) GetDBHandle()->FreeStatementManager(Statement);
}

// ------------------------------------------------------------ execution

TORVCursor* TORVQuery::CreateCursor() {
  try {
    if (FSQL.GetCount() == 0) DatabaseError(ORV_NO_SQL_STATEMENT_MSG);
    if (!FPrepared) InternalPrepare();
    if (GetDataSource() != nullptr) SetParamsFromCursor();
    return GetQueryCursor();
  } catch (...) {
    RaiseComponentError();
  }
}

TORVCursor* TORVQuery::GetQueryCursor() {
  TORVStatementManager& Statement = *FStatementHandle;
  Statement.SetWantLiveResult(FRequestSensitive);
  Statement.SetWantConstrained(FConstrained);
  Statement.SetWantExecutionPlan(FRequestPlan);
  BindMessageHandlers(Statement, true);
  // Owns the cursor until the end, so a failure while reading the outputs or the plan frees it.
  std::unique_ptr<TORVCursor> Cursor;
  try {
    AssignInputParams(FParams, *Statement.GetParamValues());
    Cursor.reset(Statement.Execute());
    AssignOutputParams(FParams, *Statement.GetParamValues());
    FPlan.Clear();
    TORVString Plan = Statement.GetExecutionPlan();
    while (!Plan.empty()) FPlan.Add(Extract(Plan, u"\r\n"));
    FRowsAffected = Statement.GetAffectedRowCount();
    FExecutionTime = Statement.GetElapsedTime() / 1000.0;
    FExecutionResult = Statement.GetStmtResult();
  } catch (...) {
    BindMessageHandlers(Statement, false);
    throw;
  }
  BindMessageHandlers(Statement, false);
  return Cursor.release();
}

void TORVQuery::ExecSQL() { ExecuteAndOpen(); }

// ------------------------------------------------------ master and detail

TDataSource* TORVQuery::GetDataSource() { return FDataLink->GetDataSource(); }

void TORVQuery::SetDataSource(TDataSource* Value) {
  // Following the masters from Value must not lead back here.
  for (TDataSource* Source = Value; Source != nullptr;) {
    TDataSet* Master = Source->GetDataSet();
    if (Master == nullptr) break;
    // If Value shows dataset B and B is fed by this query, the second step finds this query and
    // raises before the link is changed.
    if (Master == this) DatabaseError(ORV_CIRCULAR_DATALINK_MSG);
    Source = Master->GetDataSource();
  }
  FDataLink->SetDataSource(Value);
}

void TORVQuery::SetParamsFromCursor() {
  TDataSet* Master = FDataLink->GetDataSet();
  if (Master == nullptr) return;
  for (int32_t Index = 0; Index < FParams.GetCount(); ++Index) {
    TParam& Param = FParams.GetItems(Index);
    if (Param.GetBound()) continue;
    TField* Field = Master->FieldByName(Param.GetName());
    Param.SetDataType(Field->GetDataType());
    Param.SetValue(Field->GetValue());
    // Left unbound so that the next run reads the master again; a bound parameter is skipped above
    // and keeps its own value.
    Param.SetBound(false);
  }
}

void TORVQuery::RefreshParams() {
  TDataSet* Master = FDataLink->GetDataSet();
  if (Master == nullptr || !Master->GetActive() || Master->GetState() == dsSetKey) return;
  Close();
  Open();
}

void TORVQuery::GetDetailLinkFields(std::vector<TField*>& MasterFields, std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  TDataSet* Master = FDataLink->GetDataSet();
  if (Master == nullptr) return;
  for (int32_t Index = 0; Index < FParams.GetCount(); ++Index) {
    const TORVString& Name = FParams.GetItems(Index).GetName();
    TField* MasterField = Master->FindField(Name);
    if (MasterField == nullptr) continue;
    MasterFields.push_back(MasterField);
    // The lists can differ in length: with A and B in the master and only B here they hold two
    // fields and one, so equal indexes need not match.
    if (TField* Own = FindField(Name)) DetailFields.push_back(Own);
  }
}

// ------------------------------------------------------------- provider

std::unique_ptr<TIndexDef> TORVQuery::PSGetDefaultOrder() { return GetIndexForOrderBy(SQLText(), this); }

TORVString TORVQuery::PSGetTableName() { return GetTableNameFromSQL(SQLText()); }

}  // namespace orv
