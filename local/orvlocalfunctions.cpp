// The operations of the session's evaluator that run something or report
// on the session: sub-queries, table references and routine calls through
// query execution's values, the attributes of declared cursors and
// statements, and the error, state and session functions.
#include <stdexcept>

#include "base/orverror.h"
#include "base/orverrors.h"
#include "base/orvmemocast.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvcolumns.h"
#include "catalog/orvcursor.h"
#include "catalog/orvcursorcolumns.h"
#include "catalog/orvdatabase.h"
#include "catalog/orvtable.h"
#include "core/orvbuildversion.h"
#include "core/orvenv.h"
#include "core/orvliteral.h"
#include "core/orvstmtmgr.h"
#include "exec/orvexecvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocaleval.h"
#include "local/orvlocalsessionmgr.h"
#include "local/orvlocalvalue.h"
#include "sql/orvexprtoken.h"

namespace orv {

namespace {

// Fetches an argument the caller cannot do without. An index past the end and an empty slot both
// end in the same logic_error, so callers use the result without a null test.
TORVExprToken* Argument(TORVExprToken* Token, int32_t Index) {
  TORVExprToken* Found = Index < Token->GetNumArguments() ? Token->GetArgument(Index) : nullptr;
  if (Found == nullptr) throw std::logic_error("function without its argument");
  return Found;
}

// The value query execution bound to a node, of the class it must have.
template <typename TValue>
TValue& BoundValue(TORVExprToken* Token) {
  // A missing value and a value of another class both give null here, and both mean that the node
  // was not prepared for the operation now running it.
  auto* Value = MemoCast<TValue>(Token->FValue.get());
  if (Value == nullptr) throw std::logic_error("node without the value that runs it");
  return *Value;
}

}  // namespace

TORVEvaluatorContext& TORVLocalExprEvaluator::CurrentContext() const {
  if (FContext == nullptr) throw std::logic_error("evaluated outside an evaluation context");
  return *FContext;
}

// Guarantees a database manager with a catalog, so callers dereference FCatalog directly. The
// session manager is not covered by this check, and callers that need it test it themselves.
TORVLocalDatabaseManager& TORVLocalExprEvaluator::CurrentDatabase() const {
  TORVLocalDatabaseManager* Database = CurrentContext().FCurrentDatabaseManager;
  if (Database == nullptr || Database->FCatalog == nullptr) throw std::logic_error("evaluated without a database");
  return *Database;
}

void TORVLocalExprEvaluator::EvaluateQuery(TORVExprToken* Token) { BoundValue<TORVQueryManagerValue>(Token).Execute(); }

void TORVLocalExprEvaluator::EvaluateTableRef(TORVExprToken* Token) { BoundValue<TORVCursorValue>(Token).Open(); }

// The parameters are evaluated before the routine runs, because Execute gets the same node and its
// arguments must hold their current values by then.
void TORVLocalExprEvaluator::EvaluateFuncRef(TORVExprToken* Token) {
  EvaluateParams(Token);
  BoundValue<TORVRoutineValue>(Token).Execute(Token);
}

// A procedure call follows the same path as a function call once GetValue has been called on the
// node; what GetValue returns is not used here.
void TORVLocalExprEvaluator::EvaluateProcRef(TORVExprToken* Token) {
  GetValue(Token);
  EvaluateFuncRef(Token);
}

// Looks only at the result cursor the query node already holds and does not run the query, so the
// query must have been executed before. A node without a query value, or a query without a result
// cursor, counts as no rows and gives False.
void TORVLocalExprEvaluator::EvaluateExistsQuery(TORVExprToken* QueryToken, TORVExprToken* ExistsToken) {
  auto* Query = dynamic_cast<TORVQueryValue*>(QueryToken->FValue.get());
  TORVCursor* Result = Query != nullptr ? Query->FResultCursor : nullptr;
  ExistsToken->FValue->SetAsBoolean(Result != nullptr && Result->GetRowCount() > 0);
}

// Answers IN by searching the subquery's result cursor for the left side instead of comparing row
// by row here. The left values are copied into the query's search values, then Locate looks for
// them in the search columns.
void TORVLocalExprEvaluator::EvaluateInQuery(TORVExprToken* Left, int32_t PartialLength, TORVExprToken* InToken,
                                             TORVExprToken* QueryToken) {
  auto& Query = BoundValue<TORVQueryValue>(QueryToken);
  // The search columns and values stay with the query value, so they are built on the first
  // evaluation and reused for later ones; only the values' contents change each time.
  if (Query.FSubQueryColumns == nullptr || Query.FSubQueryValues == nullptr) Query.CreateSubQuerySearch();
  TORVValues& Values = *Query.FSubQueryValues;
  if (Left->FTokenType == ttROWVALUE) {
    // A row value fills the search values by position: for (a, b) the first item takes a and the
    // second takes b. The loop ends at the shorter of the two lists, so neither is indexed past
    // its end.
    for (int32_t I = 0; I < Left->GetNumArguments() && I < Values.GetCount(); ++I) {
      Values.GetItems(I)->Assign(*Left->GetArgument(I)->FValue);
    }
  } else if (Values.GetCount() > 0) {
    Values.GetItems(0)->Assign(*Left->FValue);
  }
  TORVCursor* Result = Query.FResultCursor;
  // Without a result cursor the answer is False. PartialLength and the left side's case setting go
  // straight to Locate, which decides what counts as a match.
  InToken->FValue->SetAsBoolean(Result != nullptr && Result->Locate(*Query.FSubQueryColumns, Values, PartialLength,
                                                                    Left->GetIgnoreCase()));
}

// Outside of any current exception the code is 0 and the message is an empty string, so neither
// function fails when there is no error to report. An operator other than toERRORCODE is answered
// with the message.
void TORVLocalExprEvaluator::EvaluateError(TORVExprToken* Token) {
  const EORVException* Current = CurrentContext().GetCurException();
  if (Token->FTokenOperator == toERRORCODE) {
    Token->FValue->SetAsInteger(Current != nullptr ? Current->ErrorCode() : 0);
  } else {
    Token->FValue->SetAsString(Current != nullptr ? Current->ErrorMsg() : TORVString());
  }
}

void TORVLocalExprEvaluator::EvaluateABORTED(TORVExprToken* Token) {
  Token->FValue->SetAsBoolean(CurrentContext().FAborted);
}

// Finds the statement behind the first argument, which may be a declared variable referring to it
// or the value itself. The argument is evaluated first so that its value is current. The answer is
// null when no statement is found, and each caller turns that into its own error.
TORVStatementValue* TORVLocalExprEvaluator::EvaluateStatementArgument(TORVExprToken* Token) {
  TORVExprToken* Reference = Argument(Token, 0);
  EvaluateNextToken(Reference);
  auto* Declared = dynamic_cast<TORVReferenceValue*>(Reference->FValue.get());
  return dynamic_cast<TORVStatementValue*>(Declared != nullptr ? Declared->GetValue() : Reference->FValue.get());
}

void TORVLocalExprEvaluator::EvaluateCursorAttribute(TORVExprToken* Token) {
  TORVStatementValue* Statement = EvaluateStatementArgument(Token);
  const TORVString& Name = Argument(Token, 0)->FName;
  if (Statement == nullptr) {
    // A declaration that was never opened has no statement at all.
    throw MakeError(ORV_CURSOR_AT_ERROR,
                    {Name, IntToString(Token->FLine), IntToString(Token->FCol), ORV_CURSOR_CLOSED_DETAIL}, Token->FLine,
                    Token->FCol);
  }
  // Must come before the next line, which dereferences the result cursor. The name and the token's
  // position are passed along for the error message.
  Statement->CheckCursorOpen(Name, Token->FLine, Token->FCol);
  TORVCursor& Cursor = *Statement->FResultCursor;
  TORVValue& Result = *Token->FValue;
  switch (Token->FTokenOperator) {
    case toBOF:
      Result.SetAsBoolean(Cursor.GetBOF());
      break;
    case toEOF:
      Result.SetAsBoolean(Cursor.GetEOF());
      break;
    case toCOLCOUNT:
      Result.SetAsInteger(Cursor.GetCursorColumns()->GetCount());
      break;
    case toCOLNAME: {
      TORVExprToken* Number = Argument(Token, 1);
      EvaluateNextToken(Number);
      const int32_t Count = Cursor.GetCursorColumns()->GetCount();
      // Column numbers count from 1, and a null number becomes 0, which is out of range. With
      // three columns, 1 to 3 read indexes 0 to 2, while null, 0 and 4 give an empty string.
      const int32_t Position = Number->FValue->GetNull() ? 0 : Number->FValue->GetAsInteger();
      Result.SetAsString(Position >= 1 && Position <= Count
                             ? Cursor.GetCursorColumns()->GetCursorColumn(Position - 1)->GetName()
                             : TORVString());
      break;
    }
    case toROWCOUNT:
      Result.SetAsInteger(Cursor.GetRowCount());
      break;
    case toSENSITIVE:
      // A statement value without a manager reports False instead of failing.
      Result.SetAsBoolean(Statement->FStatementManager != nullptr && Statement->FStatementManager->GetLiveResult());
      break;
    default:
      break;
  }
}

// Serves the attributes of a statement, as opposed to those of its open cursor: the statement has
// to be prepared, but no result cursor is needed. toROWSAFFECTED gives the affected row count, and
// another operator gives the statement's Boolean result.
void TORVLocalExprEvaluator::EvaluateStatementAttribute(TORVExprToken* Token) {
  TORVStatementValue* Statement = EvaluateStatementArgument(Token);
  const TORVString& Name = Argument(Token, 0)->FName;
  if (Statement == nullptr) {
    throw MakeError(ORV_STATEMENT_ERROR,
                    {IntToString(Token->FLine), IntToString(Token->FCol),
                     FormatString(ORV_STATEMENT_UNPREPARED_DETAIL, {Name})},
                    Token->FLine, Token->FCol);
  }
  // The check has to precede the dereference of FStatementManager below.
  Statement->CheckStatementPrepared(Name, Token->FLine, Token->FCol);
  TORVStatementManager& Manager = *Statement->FStatementManager;
  if (Token->FTokenOperator == toROWSAFFECTED) {
    Token->FValue->SetAsInteger(Manager.GetAffectedRowCount());
  } else {
    Token->FValue->SetAsBoolean(Manager.GetStmtResult());
  }
}

void TORVLocalExprEvaluator::EvaluateCARDINALITY(TORVExprToken* Token) {
  TORVExprToken* Array = Argument(Token, 0);
  EvaluateNextToken(Array);
  // The argument was evaluated just above, so its value is up to date. It must be an array
  // reference; a value of another class ends in the logic_error of BoundValue.
  Token->FValue->SetAsInteger(BoundValue<TORVArrayValuesReferenceValue>(Array).GetCardinality());
}

void TORVLocalExprEvaluator::EvaluateCURCOMPUTER(TORVExprToken* Token) {
  Token->FValue->SetAsString(Environment().GetComputerName());
}

void TORVLocalExprEvaluator::EvaluateCURDATABASE(TORVExprToken* Token) {
  // A catalog may have no database object, in which case the name is an empty string and not an
  // error.
  TORVDatabaseContainer* Database = CurrentDatabase().FCatalog->GetDatabase();
  Token->FValue->SetAsString(Database != nullptr ? Database->GetName() : TORVString());
}

void TORVLocalExprEvaluator::EvaluateCURSESSIONID(TORVExprToken* Token) {
  TORVLocalSessionManager* Session = CurrentDatabase().FSessionManager;
  // CurrentDatabase does not check the session manager, so it is tested here before its handle is
  // read.
  if (Session == nullptr) throw std::logic_error("database without its session");
  Token->FValue->SetAsInteger(Session->GetHandle());
}

void TORVLocalExprEvaluator::EvaluateCURUSER(TORVExprToken* Token) {
  TORVLocalSessionManager* Session = CurrentDatabase().FSessionManager;
  if (Session == nullptr) throw std::logic_error("database without its session");
  Token->FValue->SetAsString(Session->GetCurrentUserName());
}

void TORVLocalExprEvaluator::EvaluateCURVERSION(TORVExprToken* Token) {
  // The build constant is already in scaled form, so it is taken over as it stands and not
  // converted from a whole number.
  Token->FValue->SetAsCurrency(TORVCurrency::FromScaled(BuildEngineVersion));
}

// Resolves the first argument to a table by name, starting from the catalog's default schema. The
// current user is passed so that the lookup can take privileges into account; without a session
// manager the user is null.
TORVBaseTable* TORVLocalExprEvaluator::EvaluateTableArgument(TORVExprToken* Token) {
  TORVExprToken* Name = Argument(Token, 0);
  EvaluateNextToken(Name);
  TORVLocalDatabaseManager& Database = CurrentDatabase();
  TORVCatalog& Catalog = *Database.FCatalog;
  TORVUser* User = Database.FSessionManager != nullptr ? Database.FSessionManager->GetCurrentUser() : nullptr;
  // Temporary tables are not searched; a table the user may not see is
  // missing to this user.
  return Catalog.FindTable(Catalog.GetDefaultSchema(), Name->FValue->GetAsString(), User, true, false);
}

// With an argument the question is about that one table; without one, or with an empty first slot,
// it is about the whole database. A catalog without a database object answers False.
void TORVLocalExprEvaluator::EvaluateINTRANS(TORVExprToken* Token) {
  if (Token->GetNumArguments() > 0 && Token->GetArgument(0) != nullptr) {
    Token->FValue->SetAsBoolean(EvaluateTableArgument(Token)->GetObjectState().Contains(osInTransaction));
    return;
  }
  TORVDatabaseContainer* Database = CurrentDatabase().FCatalog->GetDatabase();
  Token->FValue->SetAsBoolean(Database != nullptr && Database->GetObjectState().Contains(osInTransaction));
}

void TORVLocalExprEvaluator::EvaluateLASTIDENTITY(TORVExprToken* Token) {
  // The table is resolved before the second argument, the column's name, is evaluated, since the
  // column is searched for among that table's columns.
  TORVBaseTable* Table = EvaluateTableArgument(Token);
  TORVExprToken* ColumnName = Argument(Token, 1);
  EvaluateNextToken(ColumnName);
  auto* Column = static_cast<TORVColumn*>(Table->GetColumns().FindByName(ColumnName->FValue->GetAsString(), true));
  Token->FValue->SetAsInteger(Column->GetLastValue());
}

void TORVLocalExprEvaluator::EvaluateLOADINGUPDATES(TORVExprToken* Token) {
  Token->FValue->SetAsBoolean(CurrentContext().FLoadingUpdates);
}

// Names the row operation the context is running. The strings are part of what SQL code can
// compare against, so changing their spelling or case can change how existing conditions evaluate.
void TORVLocalExprEvaluator::EvaluateOPERATION(TORVExprToken* Token) {
  switch (CurrentContext().FOperationType) {
    case toInsertRow:
      Token->FValue->SetAsString(u"Insert");
      break;
    case toUpdateRow:
      Token->FValue->SetAsString(u"Update");
      break;
    case toDeleteRow:
      Token->FValue->SetAsString(u"Delete");
      break;
    default:
      // Left as it was, the previous row's operation would show through.
      Token->FValue->SetAsNull(true);
      break;
  }
}

}  // namespace orv
