#include "exec/orvexecvalue.h"

#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/orvassert.h"
#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvmemocast.h"
#include "base/orvutf8.h"
#include "core/orvcommon.h"
#include "core/orvdbmgr.h"
#include "core/orvprocmgr.h"
#include "core/orvsessionmgr.h"
#include "core/orvstmtmgr.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvcursorrow.h"
#include "core/orvliteral.h"
#include "eval/orveval.h"
#include "exec/orvexeceval.h"
#include "exec/orvtablecursor.h"
#include "exec/orvpreparedproc.h"
#include "exec/orvpreparedstmt.h"
#include "exec/orvrowfilter.h"
#include "exec/orvviewquerymgr.h"
#include "sql/orvexprtoken.h"
#include "sql/orvtokenslots.h"

namespace orv {

TORVExecValue::TORVExecValue(TORVExprEvaluator* Evaluator, TORVExprToken* Token)
    : TORVContainedValue(Evaluator->GetCharacterSet()), FEvaluator(Evaluator), FToken(Token) {
  SetDataType(Token->FDataType);
  SetSubType(Token->FSubType);
  SetLength(Token->FLength);
  SetScale(Token->FScale);
  SetCollation(Token->FCollation);
}

namespace {

// Runs Work; an engine error comes back as Def's message around its own
// bare message, keeping its code, at Line and Column; any other failure
// takes Def's code.
template <typename TWork>
void RunFramed(const TORVErrorDef& Def, const std::vector<TORVString>& Leading, int32_t Line, int32_t Column,
               TWork&& Work) {
  auto Framed = [&](int32_t Code, const TORVString& Inner) {
    std::vector<TORVString> Args = Leading;
    Args.push_back(IntToString(Line));
    Args.push_back(IntToString(Column));
    Args.push_back(Inner);
    return EORVException(Code, FormatString(Def.Format, Args), Line, Column);
  };
  try {
    Work();
  } catch (const EORVException& Error) {
    throw Framed(Error.ErrorCode(), Error.ErrorMsg());
  } catch (const EORVAbortException&) {
    throw;
  } catch (const std::exception& Error) {
    throw Framed(Def.Code, Utf8ToString(Error.what()));
  }
}

// Whether the statement or call belongs to a cursor declaration, whose
// name then names the result cursor.
const TORVExprToken* DeclaringCursor(const TORVExprToken* Token) {
  const TORVExprToken* Upper = Token->FUpperToken;
  return Upper != nullptr && Upper->FTokenType == ttCURSOR ? Upper : nullptr;
}

// The current row of a result cursor just run, in a row of its own.
std::unique_ptr<TORVCursorRow> ReadCurrentRow(TORVCursor& Cursor) {
  std::unique_ptr<TORVCursorRow> Row = Cursor.CreateRow(true);
  if (Cursor.GetRowNumber() != 0) Cursor.GetCurrentRow(*Row, false);
  return Row;
}

}  // namespace

TORVStatementValue::TORVStatementValue(TORVExecutionEvaluator* Execution, TORVExprEvaluator* Evaluator,
                                       TORVExprToken* Token)
    : TORVExecValue(Evaluator, Token), FExecution(Execution) {}

TORVStatementValue::~TORVStatementValue() {
  // A value made without a session holds only what its maker lent it.
  if (FExecution == nullptr) return;
  try {
    UnPrepare();
  } catch (...) {
    // A destructor never throws; the database that failed to give the
    // statement back frees it when it closes.
  }
}

void TORVStatementValue::Prepare(const TORVString& StatementToPrepare, int32_t /*StartLine*/,
                                 int32_t /*StartColumn*/) {
  UnPrepare();
  if (FExecution == nullptr) return;
  TORVDatabaseManager* Database = FExecution->OpenDatabase(TORVString());
  try {
    FStatementManager = Database->PrepareStatement(StatementToPrepare);
  } catch (...) {
    FExecution->CloseDatabase(Database);
    throw;
  }
  FDatabaseManager = Database;
}

void TORVStatementValue::UnPrepare() {
  TORVDatabaseManager* Database = FDatabaseManager;
  // Whatever fails, the database is closed once and forgotten.
  TORVScopeExit Closing([this, Database] {
    FDatabaseManager = nullptr;
    if (Database != nullptr) FExecution->CloseDatabase(Database);
  });
  FreeResultCursor(true);
  if (FStatementManager != nullptr && Database != nullptr) Database->FreeStatementManager(FStatementManager);
  FStatementManager = nullptr;
}

void TORVStatementValue::Execute(TORVExprToken* ParamsToken, int32_t Line, int32_t Column) {
  FreeResultCursor(true);
  CheckStatementPrepared(FToken->FName, Line, Column);
  RunFramed(ORV_STATEMENT_ERROR, {}, Line, Column, [&] {
    TORVStatementManager& Manager = *FStatementManager;
    Manager.SetWantLiveResult(FWantLiveResult);
    if (ParamsToken != nullptr) FExecution->AssignInputParams(ParamsToken, *Manager.GetParamValues());
    if (const TORVExprToken* Cursor = DeclaringCursor(FToken)) {
      if (auto* Local = dynamic_cast<TORVLocalStatementManager*>(&Manager)) Local->SetResultCursorName(Cursor->FName);
    }
    FResultCursor = Manager.Execute();
    if (ParamsToken != nullptr) FExecution->AssignOutputParams(ParamsToken, *Manager.GetParamValues());
    if (FResultCursor != nullptr) FResultCursorRow = ReadCurrentRow(*FResultCursor);
  });
}

void TORVStatementValue::FreeResultCursor(bool FreeCursor) {
  FResultCursorRow.reset();
  TORVCursor* Cursor = FResultCursor;
  FResultCursor = nullptr;
  if (FreeCursor && Cursor != nullptr && FExecution != nullptr && FDatabaseManager != nullptr)
    FExecution->FreeCursor(*FDatabaseManager, Cursor);
}

TORVRoutineValue::TORVRoutineValue(TORVExecutionEvaluator* Execution, TORVExprEvaluator* Evaluator,
                                   TORVExprToken* Token)
    : TORVExecValue(Evaluator, Token), FExecution(Execution) {}

TORVRoutineValue::~TORVRoutineValue() {
  if (FExecution == nullptr) return;
  try {
    UnPrepare();
  } catch (...) {
    // A destructor never throws; the database frees the procedure when it
    // closes.
  }
}

void TORVRoutineValue::Prepare(const TORVString& Name) {
  UnPrepare();
  if (FExecution == nullptr) return;
  TORVDatabaseManager* Database = FExecution->OpenDatabase(TORVString());
  try {
    FProcedureManager = Database->PrepareProcedure(Name);
    if (auto* Local = dynamic_cast<TORVLocalProcedureManager*>(FProcedureManager)) {
      Local->SetInRoutine(true);
      Local->SetFreeReturnCursorStatement(true);
    }
  } catch (...) {
    if (FProcedureManager != nullptr) Database->FreeProcedureManager(FProcedureManager);
    FProcedureManager = nullptr;
    FExecution->CloseDatabase(Database);
    throw;
  }
  FDatabaseManager = Database;
}

void TORVRoutineValue::UnPrepare() {
  TORVDatabaseManager* Database = FDatabaseManager;
  TORVScopeExit Closing([this, Database] {
    FDatabaseManager = nullptr;
    SetNull(true);
    if (Database != nullptr) FExecution->CloseDatabase(Database);
  });
  FreeResultCursor(true);
  if (FProcedureManager != nullptr && Database != nullptr) Database->FreeProcedureManager(FProcedureManager);
  FProcedureManager = nullptr;
}

void TORVRoutineValue::CheckRoutinePrepared() const {
  if (FProcedureManager != nullptr) return;
  throw MakeError(ORV_ROUTINE_ERROR,
                  {FToken->FName, IntToString(FToken->FLine), IntToString(FToken->FCol),
                   FormatString(ORV_PROCEDURE_UNPREPARED_DETAIL, {FToken->FName})},
                  FToken->FLine, FToken->FCol);
}

void TORVRoutineValue::Execute(TORVExprToken* ParamsToken) {
  FreeResultCursor(true);
  CheckRoutinePrepared();
  RunFramed(ORV_ROUTINE_ERROR, {FToken->FName}, FToken->FLine, FToken->FCol, [&] {
    auto* Local = dynamic_cast<TORVLocalProcedureManager*>(FProcedureManager);
    if (Local == nullptr) throw std::logic_error("a routine call prepared on a database that is not local");
    Local->PushParams(ParamsToken);
    TORVScopeExit Popping([Local, ParamsToken] { Local->PopParams(ParamsToken); });
    FExecution->AssignInputParams(ParamsToken, *Local->GetParamValues());
    if (const TORVExprToken* Cursor = DeclaringCursor(FToken)) Local->SetResultCursorName(Cursor->FName);
    FResultCursor = Local->Execute();
    FExecution->AssignOutputParams(ParamsToken, *Local->GetParamValues());
    if (TORVValue* Result = Local->GetResultValue()) {
      Assign(*Result);
    } else {
      SetNull(true);
    }
    if (FResultCursor != nullptr) FResultCursorRow = ReadCurrentRow(*FResultCursor);
  });
}

void TORVRoutineValue::FreeResultCursor(bool FreeCursor) {
  FResultCursorRow.reset();
  TORVCursor* Cursor = FResultCursor;
  FResultCursor = nullptr;
  if (FreeCursor && Cursor != nullptr && FExecution != nullptr && FDatabaseManager != nullptr)
    FExecution->FreeCursor(*FDatabaseManager, Cursor);
}

void TORVStatementValue::CheckCursorOpen(const TORVString& CursorName, int32_t Line, int32_t Column) const {
  if (FResultCursor != nullptr) return;
  throw MakeError(ORV_CURSOR_AT_ERROR, {CursorName, IntToString(Line), IntToString(Column), ORV_CURSOR_CLOSED_DETAIL},
                  Line, Column);
}

void TORVStatementValue::CheckCursorRow(const TORVString& CursorName, int32_t Line, int32_t Column) const {
  CheckCursorOpen(CursorName, Line, Column);
  if (FResultCursor->GetRowNumber() != 0) return;
  throw MakeError(ORV_CURSOR_AT_ERROR, {CursorName, IntToString(Line), IntToString(Column), ORV_CURSOR_NO_ROW_DETAIL},
                  Line, Column);
}

void TORVStatementValue::CursorColumnsError(const TORVString& CursorName, const TORVString& StatementWord,
                                            int32_t Line, int32_t Column) {
  throw MakeError(ORV_CURSOR_AT_ERROR,
                  {CursorName, IntToString(Line), IntToString(Column),
                   FormatString(ORV_CURSOR_COLUMNS_DETAIL, {StatementWord})},
                  Line, Column);
}

void TORVStatementValue::CheckStatementPrepared(const TORVString& StatementName, int32_t Line,
                                                int32_t Column) const {
  if (FStatementManager != nullptr) return;
  throw MakeError(ORV_STATEMENT_ERROR,
                  {IntToString(Line), IntToString(Column), FormatString(ORV_STATEMENT_UNPREPARED_DETAIL, {StatementName})},
                  Line, Column);
}

}  // namespace orv

// ---------------------------------------------------------------------------
// Cursor values

namespace orv {

TORVCursorValue::TORVCursorValue(TORVExecutionEvaluator* Execution, TORVExprEvaluator* Evaluator,
                                 TORVExprToken* Token)
    : TORVExecValue(Evaluator, Token), FExecution(Execution) {}

TORVCursorValue::~TORVCursorValue() {
  FActiveRow = nullptr;
  FActiveCursorRow.reset();
  // A table's cursor leaves its parts to the table, for the next query
  // cursor made on it (TORVLocalDatabaseManager::CreateQueryTableCursor);
  // a query's own cursor leaves them to its query.
  if (FLocalCursor != nullptr && FLocalCursor->GetQueryManager() == nullptr) {
    try {
      FLocalCursor->GiveKitToTable();
    } catch (...) {
      // The cursor frees what it still holds; the next cursor makes its own.
    }
  }
  if (FCursor != nullptr) FExecution->FreeCursor(*FDatabaseManager, FCursor);
  FCursor = nullptr;
  FLocalCursor = nullptr;
  // A destructor never throws: a database that fails to close has
  // nothing left that this value could give back.
  try {
    CloseDatabase();
  } catch (...) {
  }
}

void TORVCursorValue::CloseDatabase() {
  if (FDatabaseManager == nullptr) return;
  TORVDatabaseManager* Closing = FDatabaseManager;
  FDatabaseManager = nullptr;
  FExecution->CloseDatabase(Closing);
}

void TORVCursorValue::Open() {
  if (FCursor != nullptr) {
    // A derived table built into a table of its own is built again once
    // per execution of its statement (when its sources changed or its
    // parameters call for it); refreshing the cursor alone would keep
    // reading the rows of the first execution.
    TORVQueryManager* Derived = DerivedQueryManager();
    if (Derived != nullptr && !Derived->GetLiveResult() && Derived->GetExecutionCount() == 0) {
      TORVQueryExecuteOptions Rebuild;
      Rebuild.GenerateCursor = false;
      Rebuild.ReadOnlyCursor = true;
      Rebuild.ExistingCursor = FCursor;
      Derived->Execute(Rebuild);
    }
    FCursor->Refresh();
  } else {
    if (FExecution == nullptr) throw std::logic_error("a table reference opened without a session");
    FDatabaseManager = FExecution->OpenDatabase(FToken->FDatabaseName);
    try {
      FCursor = FExecution->OpenQueryTable(*FDatabaseManager, FToken->FSourceName, FToken->FName, false);
      FLocalCursor = dynamic_cast<TORVLocalCursor*>(FCursor);
      FActiveCursorRow = FCursor->CreateRow(true);
    } catch (...) {
      if (FCursor != nullptr) FExecution->FreeCursor(*FDatabaseManager, FCursor);
      FCursor = nullptr;
      FLocalCursor = nullptr;
      FActiveCursorRow.reset();
      CloseDatabase();
      throw;
    }
    FActiveRow = FActiveCursorRow->GetValues();
  }
  if (!FPositionOnOpen) return;
  FCursor->First();
  ReadActiveRow();
}

TORVQueryManager* TORVCursorValue::DerivedQueryManager() const {
  // Asked at every execution of the statement that holds this table.
  auto* Cursor = MemoCast<TORVLocalCursor>(FCursor);
  auto* Query = Cursor != nullptr ? MemoCast<TORVLocalViewQueryManager>(Cursor->GetQueryManager()) : nullptr;
  if (Query == nullptr || !Query->GetViewManager()->GetView()->GetTemporary()) return nullptr;
  return Query;
}

// A derived table is built once per execution of the statement that owns
// it: its view manager leaves the query's state to this value.
void TORVCursorValue::Initialize() {
  if (TORVQueryManager* Query = DerivedQueryManager()) Query->ResetExecutionCount();
}

void TORVCursorValue::Reset() {
  if (TORVQueryManager* Query = DerivedQueryManager()) Query->Reset();
}

TORVValue* TORVCursorValue::GetValue() {
  if (FCursor == nullptr)
    throw MakeError(ORV_CURSOR_AT_ERROR,
                    {FToken->FName, IntToString(FToken->FLine), IntToString(FToken->FCol), ORV_CURSOR_CLOSED_DETAIL},
                    FToken->FLine, FToken->FCol);
  TORVCursorColumns& Columns = *FCursor->GetCursorColumns();
  const int32_t Position = Columns.GetCount() > 0 ? Columns.GetCursorColumn(0)->GetSourceColumn()->GetPosition() : 0;
  return FActiveRow->GetItems(Position);
}

void TORVCursorValue::ReadActiveRow() { FCursor->GetCurrentRow(*FActiveCursorRow, false); }

bool TORVCursorValue::AtEnd(bool Forward) {
  if (FSought) return FSeekEnd;
  return Forward ? FCursor->GetEOF() : FCursor->GetBOF();
}

void TORVCursorValue::SkipDeadRows(bool Forward) {
  if (FSought) {
    // The sought row is the only one: a dead one ends the walk on it.
    if (FActiveCursorRow->GetStatus() != 0) FSeekEnd = true;
    return;
  }
  while (FActiveCursorRow->GetStatus() != 0 && !AtEnd(Forward)) {
    if (Forward) {
      FCursor->NextAndRead(*FActiveCursorRow);
    } else {
      FCursor->Prior();
      ReadActiveRow();
    }
  }
}

void TORVCursorValue::GetFirstRow() {
  const bool Read = std::exchange(FSoughtRead, false) && FSought;
  if (FSought)
    FSeekEnd = FCursor->GetRowNumber() == 0;
  else
    FCursor->First();
  if (!Read) ReadActiveRow();
  SkipDeadRows(true);
}

void TORVCursorValue::GetLastRow() {
  const bool Read = std::exchange(FSoughtRead, false) && FSought;
  if (FSought)
    FSeekEnd = FCursor->GetRowNumber() == 0;
  else
    FCursor->Last();
  if (!Read) ReadActiveRow();
  SkipDeadRows(false);
}

void TORVCursorValue::GetNextRow() {
  // Past the sought row the walk keeps it, as a cursor keeps its last
  // row at EOF.
  if (FSought) {
    FSeekEnd = true;
    return;
  }
  FCursor->NextAndRead(*FActiveCursorRow);
  SkipDeadRows(true);
}

void TORVCursorValue::GetPriorRow() {
  if (FSought) {
    FSeekEnd = true;
    return;
  }
  FCursor->Prior();
  ReadActiveRow();
  SkipDeadRows(false);
}

int32_t TORVCursorValue::JoinCount() const {
  TORVExprToken* Joins = FToken->GetNumArguments() > TableRefJoinsSlot ? FToken->GetArgument(TableRefJoinsSlot) : nullptr;
  return Joins != nullptr ? Joins->GetNumArguments() : 0;
}

TORVExprToken* TORVCursorValue::Join(int32_t Index) const {
  return FToken->GetArgument(TableRefJoinsSlot)->GetArgument(Index);
}

TORVCursorValue& TORVCursorValue::JoinedValue(int32_t Index) const {
  TORVExprToken* Target = Join(Index)->FTargetToken;
  if (Target->FValue == nullptr) FEvaluator->GetValue(Target);
  auto* Value = MemoCast<TORVCursorValue>(Target->FValue.get());
  if (Value == nullptr) throw std::logic_error("a joined table without its cursor");
  return *Value;
}

bool TORVCursorValue::IsFirstTable() const {
  TORVExprToken* From = FToken->FUpperToken;
  return From == nullptr || From->GetNumArguments() == 0 || From->GetArgument(0) == FToken;
}

bool TORVCursorValue::CheckProgress(bool WantProgress) {
  if (!WantProgress || FExecution == nullptr) return true;
  return FExecution->GetSessionManager().CheckProgressInterval();
}

bool TORVCursorValue::InitializeJoin(int32_t Index, bool Forward, bool WantProgress, bool& Continue,
                                     bool& Sought) {
  TORVExprToken* JoinToken = Join(Index);
  TORVCursorValue& Joined = JoinedValue(Index);
  // A cross join has a filter only when the query gave it one to seek
  // its target's rows by.
  if (JoinToken->FFilterObject != nullptr) {
    // Asked once per outer row and join. A join's filter is always the
    // query filter its query made on the target's cursor
    // (TORVQueryManager::SetupJoinTableFilters and SetupSeekTableFilters),
    // as the query's own readers take it.
    TORVLocalCursor* Cursor = Joined.FLocalCursor;
    if (Cursor == nullptr) throw std::logic_error("a join condition without its query filter");
    auto* Filter = static_cast<TORVQueryFilter*>(JoinToken->FFilterObject);
    ORV_ASSERT(dynamic_cast<TORVQueryFilter*>(JoinToken->FFilterObject) == Filter);
    // A unique key picks the row straight from its index; the filter
    // stays inactive and the cursor's other filters still decide.
    const int32_t Sought = Cursor->SeekQueryFilterRow(*Filter, Joined.FActiveCursorRow.get());
    Joined.FSought = Sought >= 0;
    Joined.FSoughtRead = Joined.FSought && Joined.FActiveCursorRow != nullptr;
    if (!Joined.FSought) {
      Continue = Cursor->ActivateQueryFilter(Filter->GetHandle(), WantProgress);
      if (!Continue) return true;
    }
  } else {
    Joined.FSought = false;
    Joined.FSoughtRead = false;
  }
  const bool Found =
      Forward ? Joined.FirstJoinedRow(WantProgress, Continue) : Joined.LastJoinedRow(WantProgress, Continue);
  Sought = Joined.FSought && (Joined.FJoinsSought || Joined.JoinCount() == 0);
  return Found || JoinToken->FTokenOperator == toLEFTOUTERJOIN;
}

bool TORVCursorValue::InitializeJoins(bool Forward, bool WantProgress, bool& Continue) {
  bool Result = true;
  bool AllSought = true;
  const int32_t Count = JoinCount();
  for (int32_t Index = 0; Index < Count; ++Index) {
    // Every join is set for this row, also after one found nothing.
    bool Sought = false;
    Result = InitializeJoin(Index, Forward, WantProgress, Continue, Sought) && Result;
    AllSought = AllSought && Sought;
    if (!Continue) break;
  }
  FJoinsSought = AllSought && Continue;
  return Result;
}

void TORVCursorValue::InitializeAllJoins(bool Forward, bool WantProgress, bool& Continue) {
  FJoinsSought = false;
  bool Sought = false;
  for (int32_t Index = 0; Index < JoinCount() && Continue; ++Index)
    InitializeJoin(Index, Forward, WantProgress, Continue, Sought);
}

bool TORVCursorValue::SeekJoinedRow(bool Forward, bool WantProgress, bool& Continue) {
  bool Result = false;
  while (Continue && !AtEnd(Forward)) {
    Result = InitializeJoins(Forward, WantProgress, Continue);
    if (Result) break;
    if (Forward)
      GetNextRow();
    else
      GetPriorRow();
    Continue = CheckProgress(WantProgress);
  }
  return Result;
}

bool TORVCursorValue::FirstRow(bool WantProgress, bool& Continue) {
  FSought = false;
  return FirstJoinedRow(WantProgress, Continue);
}

bool TORVCursorValue::FirstJoinedRow(bool WantProgress, bool& Continue) {
  GetFirstRow();
  if (AtEnd(true)) {
    if (!IsFirstTable()) InitializeAllJoins(true, WantProgress, Continue);
    return NoCombination(Continue);
  }
  if (JoinCount() == 0) return true;
  return SeekJoinedRow(true, WantProgress, Continue) || NoCombination(Continue);
}

bool TORVCursorValue::LastRow(bool WantProgress, bool& Continue) {
  FSought = false;
  return LastJoinedRow(WantProgress, Continue);
}

bool TORVCursorValue::LastJoinedRow(bool WantProgress, bool& Continue) {
  GetLastRow();
  if (AtEnd(false)) {
    InitializeAllJoins(false, WantProgress, Continue);
    return NoCombination(Continue);
  }
  if (JoinCount() == 0) return true;
  return SeekJoinedRow(false, WantProgress, Continue) || NoCombination(Continue);
}

bool TORVCursorValue::NoCombination(bool Continue) {
  // A cursor that ran off its last row still holds that row; a left outer
  // join pairs its outer row with an empty row of this table and of the
  // tables joined to it instead. A cancel keeps what the walk stood on.
  if (Continue) ClearActiveRows();
  return false;
}

void TORVCursorValue::ClearActiveRows() {
  FCursor->InitializeRow(*FActiveCursorRow);
  FActiveCursorRow->SetNumber(0);
  for (int32_t Index = 0; Index < JoinCount(); ++Index) JoinedValue(Index).ClearActiveRows();
}

bool TORVCursorValue::NextRow(bool WantProgress, bool& Continue) {
  if (JoinCount() == 0) {
    GetNextRow();
    return !AtEnd(true);
  }
  // A joined table on its sought row only marks that row passed when
  // asked to move on, and finds no other: with every joined table so,
  // asking them all changes nothing that is read before the seeks of the
  // next row set them again.
  if (!FJoinsSought) {
    if (PriorJoinNextRow(JoinCount() - 1, WantProgress, Continue)) return true;
    // A cancel keeps the combination it interrupted.
    if (!Continue) return false;
  }
  GetNextRow();
  return SeekJoinedRow(true, WantProgress, Continue);
}

bool TORVCursorValue::PriorRow(bool WantProgress, bool& Continue) {
  // A backward step sets the joined tables again by their last rows.
  FJoinsSought = false;
  if (JoinCount() == 0) {
    GetPriorRow();
    return !AtEnd(false);
  }
  if (PriorJoinPriorRow(JoinCount() - 1, WantProgress, Continue)) return true;
  if (!Continue) return false;
  GetPriorRow();
  return SeekJoinedRow(false, WantProgress, Continue);
}

bool TORVCursorValue::PriorJoinNextRow(int32_t Index, bool WantProgress, bool& Continue) {
  if (Index < 0) return false;
  TORVCursorValue& Joined = JoinedValue(Index);
  if (Joined.NextRow(WantProgress, Continue)) return true;
  if (!Continue) return false;
  if (!PriorJoinNextRow(Index - 1, WantProgress, Continue)) return false;
  // An earlier join moved on: this one starts again from its first row.
  const bool Found = Joined.FirstJoinedRow(WantProgress, Continue);
  return Found || Join(Index)->FTokenOperator == toLEFTOUTERJOIN;
}

bool TORVCursorValue::PriorJoinPriorRow(int32_t Index, bool WantProgress, bool& Continue) {
  if (Index < 0) return false;
  TORVCursorValue& Joined = JoinedValue(Index);
  if (Joined.PriorRow(WantProgress, Continue)) return true;
  if (!Continue) return false;
  if (!PriorJoinPriorRow(Index - 1, WantProgress, Continue)) return false;
  const bool Found = Joined.LastJoinedRow(WantProgress, Continue);
  return Found || Join(Index)->FTokenOperator == toLEFTOUTERJOIN;
}

bool TORVCursorValue::RefreshRow(bool WantProgress, bool& Continue) {
  ReadActiveRow();
  if (AtEnd(true)) {
    InitializeAllJoins(true, WantProgress, Continue);
    return false;
  }
  if (JoinCount() == 0) return true;
  return SeekJoinedRow(true, WantProgress, Continue);
}

}  // namespace orv

// ---------------------------------------------------------------------------
// Query values

namespace orv {

TORVQueryManagerValue::TORVQueryManagerValue(TORVExecutionEvaluator* Execution, TORVExprEvaluator* Evaluator,
                                             TORVExprToken* Token)
    : TORVExecValue(Evaluator, Token), FQueryManager(std::make_unique<TORVQueryManager>(Execution, Token)) {
  FQueryManager->SetWantLiveResult(true);
}

TORVQueryManagerValue::~TORVQueryManagerValue() = default;

void TORVQueryManagerValue::Prepare() {
  if (FPrepared || FQueryManager == nullptr) return;
  FQueryManager->Prepare();
  FPrepared = true;
}

void TORVQueryManagerValue::Execute() {
  if (FQueryManager == nullptr) return;
  TORVQueryExecuteOptions Refresh;
  Refresh.GenerateCursor = false;
  FRebuilt = false;
  const TORVQueryExecuteResult Executed = FQueryManager->Execute(Refresh);
  FCompleted = Executed.Completed;
  FRebuilt = Executed.FoundChanges;
}

void TORVQueryManagerValue::Initialize() {
  if (FQueryManager != nullptr) FQueryManager->ResetExecutionCount();
}

void TORVQueryManagerValue::Reset() {
  if (FQueryManager != nullptr) FQueryManager->Reset();
}

TORVQueryValue::~TORVQueryValue() {
  FreeSubQuerySearch();
  FreeResultCursor();
}

void TORVQueryValue::Execute() {
  if (FQueryManager == nullptr) return;
  // The sub-query's cursor is read through its RANGE alone.
  FQueryManager->SetResultReadInRange(true);
  TORVQueryExecuteOptions Options;
  Options.GenerateCursor = FResultCursor == nullptr;
  Options.ResultCursorName = FToken->FName;
  Options.ReadOnlyCursor = true;
  Options.ExistingCursor = FResultCursor;
  FRebuilt = false;
  const TORVQueryExecuteResult Executed = FQueryManager->Execute(Options);
  FCompleted = Executed.Completed;
  FRebuilt = Executed.FoundChanges;
  if (Options.GenerateCursor) {
    FResultCursor = FMadeCursor = Executed.Cursor;
    if (FResultCursor == nullptr) return;
    FResultCursorRowOwned = FResultCursor->CreateRow(true);
    FResultCursorRow = FResultCursorRowOwned->GetValues();
  }
  ReadResultRow();
}

void TORVQueryValue::ReadResultRow() {
  FResultCursor->GetCurrentRow(*FResultCursorRowOwned, false);
  TORVCursorColumns& Columns = *FResultCursor->GetCursorColumns();
  if (Columns.GetCount() == 0 || FResultCursor->GetRowCount() == 0 || FResultCursor->GetEOF()) {
    SetAsNull(true);
    return;
  }
  TORVValue& First = *FResultCursorRow->GetItems(Columns.GetCursorColumn(0)->GetSourceColumn()->GetPosition());
  // Only a query of one column is typed like it; one of several (under
  // EXISTS, or a SELECT *) is read as its first column without a
  // conversion to a type that was never that column's.
  if (Columns.GetCount() != 1 && (GetDataType() != First.GetDataType() || GetSubType() != First.GetSubType())) {
    SetDataType(First.GetDataType());
    SetSubType(First.GetSubType());
    SetLength(First.GetLength());
    SetScale(First.GetScale());
    SetCollation(First.GetCollation());
  }
  Assign(First);
}

void TORVQueryValue::Reset() {
  // The search and the cursor belong to the result the reset gives back.
  FreeSubQuerySearch();
  FreeResultCursor();
  TORVQueryManagerValue::Reset();
}

void TORVQueryValue::CreateSubQuerySearch() {
  if (FSubQueryColumns != nullptr || FResultCursor == nullptr) return;
  TORVCursorColumns& Columns = *FResultCursor->GetCursorColumns();
  const TORVExprToken* Select = FToken->GetNumArguments() > QuerySelectSlot ? FToken->GetArgument(QuerySelectSlot)
                                                                            : nullptr;
  const int32_t Items = Select != nullptr ? Select->GetNumArguments() : 0;
  // A live cursor shows the visible items only; a result table also keeps
  // the hidden ones, in select-list order.
  const bool AllItems = Items > 0 && Columns.GetCount() >= Items;
  auto Search = std::make_unique<TORVMappedCursorColumns>(FResultCursor);
  int32_t Visible = 0;
  for (int32_t Item = 0; Item < Items; ++Item) {
    if (Select->GetArgument(Item)->FHidden) continue;
    const int32_t Position = AllItems ? Item : Visible;
    ++Visible;
    if (Position < Columns.GetCount()) Search->Add(Columns.GetCursorColumn(Position));
  }
  FSubQueryValues = std::make_unique<TORVContainedCursorColumnValues>(Search.get());
  FSubQueryColumns = std::move(Search);
}

int32_t TORVQueryValue::GetSubQueryColumnCount() {
  CreateSubQuerySearch();
  return FSubQueryColumns != nullptr ? FSubQueryColumns->GetCount() : 0;
}

TORVValue* TORVQueryValue::GetSubQueryColumnValue(int32_t Index) {
  if (FResultCursor == nullptr || FResultCursorRow == nullptr || FResultCursor->GetRowCount() == 0 ||
      FResultCursor->GetEOF() || Index < 0 || Index >= GetSubQueryColumnCount())
    return nullptr;
  return FResultCursorRow->GetItems(FSubQueryColumns->GetCursorColumn(Index)->GetSourceColumn()->GetPosition());
}

void TORVQueryValue::FreeSubQuerySearch() {
  FSubQueryValues.reset();
  FSubQueryColumns.reset();
}

void TORVQueryValue::FreeResultCursor() {
  FResultCursorRow = nullptr;
  FResultCursorRowOwned.reset();
  // Only the cursor this value's query made is its own; it leaves the
  // query manager's list as it is freed.
  if (FResultCursor == FMadeCursor) delete FResultCursor;
  FMadeCursor = nullptr;
  FResultCursor = nullptr;
}

}  // namespace orv
