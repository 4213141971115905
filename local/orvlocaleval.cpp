// The local evaluator's core: contexts, the value stack, the value factory,
// initialization, parameter passing, bitmap bookkeeping and the statement
// dispatch tables.
#include "local/orvlocaleval.h"

#include <stdexcept>
#include <utility>

#include "base/orvassert.h"
#include "base/orverrors.h"
#include "catalog/orvcatalog.h"
#include "catalog/orvtrigger.h"
#include "core/orvbitmap.h"
#include "core/orvcontainedvalue.h"
#include "core/orvliteral.h"
#include "exec/orvexecvalue.h"
#include "local/orvlocaldbmgr.h"
#include "local/orvlocalvalue.h"
#include "sql/orvexprtoken.h"
#include "sql/orvroutineslots.h"
#include "sql/orvstmtslots.h"
#include "sql/orvtokenslots.h"
#include "sql/orvtreeutil.h"

namespace orv {

namespace {

// The statements as they are written, in operator order, for the errors
// that name them.
constexpr const char16_t* ControlNames[ControlsTableCount] = {
    u"ABORT",         u"CALL",           u"CASE",          u"CLOSE",          u"COMMIT",
    u"DECLARE",       u"DELETE",         u"EXECUTE",       u"EXECUTE IMMEDIATE", u"FETCH",
    u"FOR",           u"IF",             u"INSERT",        u"ITERATE",        u"LEAVE",
    u"LOG EVENT",     u"LOOP",           u"OPEN",          u"PREPARE",        u"RAISE",
    u"REFRESH",       u"REPEAT",         u"RETRY",         u"RETURN",         u"ROLLBACK",
    u"SET",           u"SET CACHE",      u"SET LOG MESSAGE", u"SET PROGRESS", u"SET STATUS MESSAGE",
    u"START TRANSACTION", u"UNPREPARE",  u"UPDATE",        u"USE",            u"WHILE",
};

// Indexed by operator minus toALTER in StatementName, so the entries have to stay in operator
// order. GRANT and REVOKE stand three times each because the plain operator and its PRIVILEGES and
// ROLES forms are separate operators that are written alike.
constexpr const char16_t* StatementNames[StatementsTableCount] = {
    u"ALTER",           u"BACKUP DATABASE",  u"COMPARE DATABASE", u"COPY FILE",       u"CREATE",
    u"DELETE",          u"DELETE FILE",      u"DISABLE",          u"DISCONNECT SESSION", u"DROP",
    u"EMPTY TABLE",     u"ENABLE",           u"EXPORT TABLE",     u"GRANT",           u"GRANT",
    u"GRANT",           u"IMPORT TABLE",     u"INSERT",           u"LOAD UPDATES",    u"MIGRATE DATABASE",
    u"OPTIMIZE TABLE",  u"PUBLISH",          u"REMOVE SESSION",   u"RENAME",          u"RENAME FILE",
    u"REPAIR TABLE",    u"RESET",            u"RESTORE DATABASE", u"REVOKE",          u"REVOKE",
    u"REVOKE",          u"SAVE UPDATES",     u"SELECT",           u"SET",             u"UNPUBLISH",
    u"UPDATE",          u"VERIFY TABLE",
};

// The parser roots every statement but a query in a ttDYNSTATEMENT node;
// a ttSTATEMENT node carries the same operators and slots.
bool IsStatementNode(const TORVExprToken* Token) {
  return Token->FTokenType == ttDYNSTATEMENT || Token->FTokenType == ttSTATEMENT;
}

// Node type picks the table and the operator picks the entry: a ttCONTROL node with toABORT gives
// index 0, ABORT, and a statement node with toALTER gives index 0, ALTER. Both ends of the range
// are checked before the subtraction, so an operator from elsewhere falls through to its number
// instead of indexing outside the table.
TORVString StatementName(const TORVExprToken* Token) {
  const int32_t Operator = Token->FTokenOperator;
  if (Token->FTokenType == ttCONTROL && Operator >= toABORT && Operator <= toWHILE) {
    return ControlNames[Operator - toABORT];
  }
  if (IsStatementNode(Token) && Operator >= toALTER && Operator <= toVERIFYTABLE) {
    return StatementNames[Operator - toALTER];
  }
  // A stored tree can carry any operator byte: name it by number.
  return IntToString(Operator);
}

// The position goes in twice: as text for the message and as numbers, so that a handler can read
// line and column without parsing the message.
[[noreturn]] void RaiseStatementError(const TORVExprToken* Token, const TORVString& Detail) {
  throw MakeError(ORV_STATEMENT_ERROR, {IntToString(Token->FLine), IntToString(Token->FCol), Detail}, Token->FLine,
                  Token->FCol);
}

// Raised for an empty entry in the dispatch tables and also by the Create...Value methods when no
// execution object is set. A node that is neither a control nor a statement node, such as a table
// reference, is named by its operator number.
[[noreturn]] void RaiseNoRoutineError(const TORVExprToken* Token) {
  RaiseStatementError(Token, FormatString(ORV_NO_STATEMENT_ROUTINE_DETAIL, {StatementName(Token)}));
}

}  // namespace

// The evaluator keeps only a pointer to the routine tables, which all local evaluators share. The
// value stack works in the same character set as the evaluator.
TORVLocalExprEvaluator::TORVLocalExprEvaluator(int32_t CharacterSetToUse)
    : TORVExprEvaluator(CharacterSetToUse), FTables(&SharedTables()), FValueStack(CharacterSetToUse) {}

// The tables are built once, on the first call, and C++ guarantees that concurrent first callers
// wait for that one build. Evaluators keep the address for their whole life, so the tables must
// not change afterwards. A new kind of table needs its builder called in this lambda.
const TORVLocalExprEvaluator::TTables& TORVLocalExprEvaluator::SharedTables() {
  static const TTables Tables = [] {
    TTables Built;
    BuildControlTable(Built);
    BuildStatementsTable(Built);
    BuildCreateStatementsTable(Built);
    BuildAlterStatementsTable(Built);
    BuildDropStatementsTable(Built);
    BuildRenameStatementsTable(Built);
    BuildEnableStatementsTable(Built);
    BuildDisableStatementsTable(Built);
    BuildResetStatementsTable(Built);
    BuildSetStatementsTable(Built);
    return Built;
  }();
  return Tables;
}

// Aggregate values belong to tokens and may outlive the evaluator, so those still listed as
// pending are told to forget it before the list is destroyed.
TORVLocalExprEvaluator::~TORVLocalExprEvaluator() {
  for (TORVAggregateFunctionReferenceValue* Accumulator : FPendingAggregates) Accumulator->ForgetPending();
}

// Only the character set is handed on. The current context and the execution object stay with this
// evaluator, so the new one has to be given its own before it can create cursor, query, statement
// or routine values.
std::unique_ptr<TORVExprEvaluator> TORVLocalExprEvaluator::Create(int32_t CharacterSetToUse) const {
  return std::make_unique<TORVLocalExprEvaluator>(CharacterSetToUse);
}

void TORVLocalExprEvaluator::BuildControlTable(TTables& Tables) {
  // DECLARE and RETURN stay empty for good: the block handles them.
  Tables.FControlTable.fill(nullptr);
  // The index is the distance from the first control operator, the same sum DispatchControl does
  // when it reads the table. An operator not set here keeps its null entry and ends in the
  // no-routine error.
  auto Set = [&Tables](TORVTokenOperator Operator, TORVControlRoutine Routine) {
    Tables.FControlTable[Operator - FirstControlOperator] = Routine;
  };
  Set(toABORT, &TORVLocalExprEvaluator::EvaluateABORT);
  Set(toCALL, &TORVLocalExprEvaluator::EvaluateCALL);
  Set(toCASE, &TORVLocalExprEvaluator::EvaluateCASE);
  Set(toCLOSE, &TORVLocalExprEvaluator::EvaluateCLOSE);
  Set(toDELETECURSOR, &TORVLocalExprEvaluator::EvaluateDELETECURSOR);
  Set(toEXECUTE, &TORVLocalExprEvaluator::EvaluateEXECUTE);
  Set(toEXECUTEIMMEDIATE, &TORVLocalExprEvaluator::EvaluateEXECUTEIMMEDIATE);
  Set(toFETCH, &TORVLocalExprEvaluator::EvaluateFETCH);
  Set(toFOR, &TORVLocalExprEvaluator::EvaluateFOR);
  Set(toIF, &TORVLocalExprEvaluator::EvaluateIF);
  Set(toINSERTCURSOR, &TORVLocalExprEvaluator::EvaluateINSERTCURSOR);
  // ITERATE, LEAVE, RAISE and RETRY share one routine. It receives the node itself, so the
  // operator is still there to tell them apart.
  Set(toITERATE, &TORVLocalExprEvaluator::EvaluateTransfer);
  Set(toLEAVE, &TORVLocalExprEvaluator::EvaluateTransfer);
  Set(toLOOP, &TORVLocalExprEvaluator::EvaluateLOOP);
  Set(toOPEN, &TORVLocalExprEvaluator::EvaluateOPEN);
  Set(toPREPARE, &TORVLocalExprEvaluator::EvaluatePREPARE);
  Set(toRAISE, &TORVLocalExprEvaluator::EvaluateTransfer);
  Set(toREFRESH, &TORVLocalExprEvaluator::EvaluateREFRESH);
  Set(toREPEAT, &TORVLocalExprEvaluator::EvaluateREPEAT);
  Set(toRETRY, &TORVLocalExprEvaluator::EvaluateTransfer);
  Set(toSET, &TORVLocalExprEvaluator::EvaluateSET);
  Set(toUNPREPARE, &TORVLocalExprEvaluator::EvaluateUNPREPARE);
  Set(toUPDATECURSOR, &TORVLocalExprEvaluator::EvaluateUPDATECURSOR);
  Set(toWHILE, &TORVLocalExprEvaluator::EvaluateWHILE);
  Set(toCOMMIT, &TORVLocalExprEvaluator::EvaluateCOMMIT);
  Set(toLOGEVENT, &TORVLocalExprEvaluator::EvaluateLOGEVENT);
  Set(toROLLBACK, &TORVLocalExprEvaluator::EvaluateROLLBACK);
  Set(toSETCACHE, &TORVLocalExprEvaluator::EvaluateSETCACHE);
  Set(toSETLOGMSG, &TORVLocalExprEvaluator::EvaluateSETLOGMSG);
  Set(toSETPROGRESS, &TORVLocalExprEvaluator::EvaluateSETPROGRESS);
  Set(toSETSTATUSMSG, &TORVLocalExprEvaluator::EvaluateSETSTATUSMSG);
  Set(toSTARTTRANS, &TORVLocalExprEvaluator::EvaluateSTARTTRANS);
  Set(toUSEDB, &TORVLocalExprEvaluator::EvaluateUSEDATABASE);
}

// Works like the control table, but for routines that return nothing. DispatchStatement reads it
// with the same offset, FirstStatementOperator.
void TORVLocalExprEvaluator::BuildStatementsTable(TTables& Tables) {
  Tables.FStatementsTable.fill(nullptr);
  auto Set = [&Tables](TORVTokenOperator Operator, TORVStatementRoutine Routine) {
    Tables.FStatementsTable[Operator - FirstStatementOperator] = Routine;
  };
  // ALTER, CREATE, DISABLE, DROP, ENABLE, RENAME, RESET and SETDYN are only a first step: their
  // routines dispatch again by the object kind in the node's FTokenID. The other entries lead
  // straight to the routine for the statement.
  Set(toALTER, &TORVLocalExprEvaluator::EvaluateALTER);
  Set(toCREATE, &TORVLocalExprEvaluator::EvaluateCREATE);
  Set(toDISABLE, &TORVLocalExprEvaluator::EvaluateDISABLE);
  Set(toDROP, &TORVLocalExprEvaluator::EvaluateDROP);
  Set(toEMPTYTABLE, &TORVLocalExprEvaluator::EvaluateEMPTYTABLE);
  Set(toENABLE, &TORVLocalExprEvaluator::EvaluateENABLE);
  Set(toRENAME, &TORVLocalExprEvaluator::EvaluateRENAME);
  Set(toRESET, &TORVLocalExprEvaluator::EvaluateRESET);
  Set(toSETDYN, &TORVLocalExprEvaluator::EvaluateSETDYN);
  Set(toBACKUPDB, &TORVLocalExprEvaluator::EvaluateBACKUPDB);
  Set(toCOMPAREDB, &TORVLocalExprEvaluator::EvaluateCOMPAREDATABASE);
  Set(toCOPYFILE, &TORVLocalExprEvaluator::EvaluateCOPYFILE);
  Set(toDELETEFILE, &TORVLocalExprEvaluator::EvaluateDELETEFILE);
  Set(toEXPORTTABLE, &TORVLocalExprEvaluator::EvaluateEXPORTTABLE);
  Set(toIMPORTTABLE, &TORVLocalExprEvaluator::EvaluateIMPORTTABLE);
  Set(toLOADDBUPDATES, &TORVLocalExprEvaluator::EvaluateLOADDBUPDATES);
  Set(toMIGRATEDB, &TORVLocalExprEvaluator::EvaluateMIGRATEDATABASE);
  Set(toOPTIMIZETABLE, &TORVLocalExprEvaluator::EvaluateOPTIMIZETABLE);
  Set(toPUBLISH, &TORVLocalExprEvaluator::EvaluatePUBLISH);
  Set(toRENAMEFILE, &TORVLocalExprEvaluator::EvaluateRENAMEFILE);
  Set(toREPAIRTABLE, &TORVLocalExprEvaluator::EvaluateREPAIRTABLE);
  Set(toRESTOREDB, &TORVLocalExprEvaluator::EvaluateRESTOREDATABASE);
  Set(toSAVEDBUPDATES, &TORVLocalExprEvaluator::EvaluateSAVEDATABASEUPDATES);
  Set(toUNPUBLISH, &TORVLocalExprEvaluator::EvaluateUNPUBLISH);
  Set(toVERIFYTABLE, &TORVLocalExprEvaluator::EvaluateVERIFYTABLE);
  Set(toGRANTPRIVILEGES, &TORVLocalExprEvaluator::EvaluateGRANTPRIVILEGES);
  Set(toGRANTROLES, &TORVLocalExprEvaluator::EvaluateGRANTROLES);
  Set(toREVOKEPRIVILEGES, &TORVLocalExprEvaluator::EvaluateREVOKEPRIVILEGES);
  Set(toREVOKEROLES, &TORVLocalExprEvaluator::EvaluateREVOKEROLES);
  Set(toDISCONNECTSESSION, &TORVLocalExprEvaluator::EvaluateDISCONNECTSESSION);
  Set(toREMOVESESSION, &TORVLocalExprEvaluator::EvaluateREMOVESESSION);
  // DELETE, GRANT, INSERT, REVOKE, SELECT and UPDATE stay empty for good:
  // data manipulation runs in the statement managers, and GRANT and REVOKE
  // compile to their PRIVILEGES or ROLES forms.
}

// Makes a copy of the given context current and answers the one that was current before, null for
// the outermost. The caller must hand that answer to RestoreContext, in reverse order of the
// calls. Slots are reused: at depth 2 with three slots, the third is overwritten and nothing is
// allocated for it here.
TORVEvaluatorContext* TORVLocalExprEvaluator::NewContext(const TORVEvaluatorContext& ContextToAssign) {
  if (FContextDepth == FContexts.size()) FContexts.push_back({std::make_unique<TORVEvaluatorContext>(), nullptr});
  // The reference is taken after the push_back, which may move the slots. The contexts themselves
  // are held by pointer and stay where they are, so FContext and the Saved pointers survive the
  // growth.
  TOwnedContext& Slot = FContexts[FContextDepth];
  // Taken only once the copy is made: a copy that fails leaves the slot
  // spare.
  Slot.Context->Assign(ContextToAssign);
  // From here to the end only pointers and the depth change, so the switch to the new context
  // can't stop halfway.
  Slot.Saved = FContext;
  ++FContextDepth;
  FContext = Slot.Context.get();
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
  return Slot.Saved;
}

// A mismatched call throws before anything has changed, so the evaluator still has the context it
// had. Three things must agree: some context is in use, the innermost slot is the current context,
// and its saved pointer is the one passed in.
void TORVLocalExprEvaluator::RestoreContext(TORVEvaluatorContext* SavedContext) {
  // Pairs nest: the context being left is the innermost one made, and the
  // one coming back is what its NewContext answered.
  if (FContextDepth == 0 || FContexts[FContextDepth - 1].Context.get() != FContext ||
      FContexts[FContextDepth - 1].Saved != SavedContext) {
    throw std::logic_error("RestoreContext without its NewContext");
  }
  FContext = SavedContext;
  // Lowering the depth first makes it the index of the slot being left: from depth 3 it becomes 2,
  // and slot 2 is the third one.
  --FContextDepth;
  // What the context held (the events' captures, an exception copy) goes
  // now, as it would if the context were freed; NewContext's Assign sets
  // every other field before the context is used again.
  TOwnedContext& Left = FContexts[FContextDepth];
  Left.Context->ReleaseHeld();
  Left.Saved = nullptr;
  // A restore adds one spare slot, so dropping one at most is enough to keep the limit that
  // CheckInvariants asserts. Left may refer to the slot removed here and must not be used after
  // this.
  if (FContexts.size() - FContextDepth > SpareContexts) FContexts.pop_back();
  if constexpr (ORV_ASSERTIONS_ACTIVE) CheckInvariants();
}

void TORVLocalExprEvaluator::CheckInvariants() const {
  // Contexts nest only as deep as evaluations do: the walk is short.
  ORV_ASSERT(FContextDepth <= FContexts.size() && FContexts.size() - FContextDepth <= SpareContexts);
  const TORVEvaluatorContext* Previous = nullptr;
  // Slots below the depth form a chain: each saved pointer is the context one level down, and the
  // first is null. Slots from the depth up are spares and must hold a context but no saved
  // pointer.
  for (size_t Level = 0; Level < FContexts.size(); ++Level) {
    const TOwnedContext& Owned = FContexts[Level];
    ORV_ASSERT(Owned.Context != nullptr);
    if (Level < FContextDepth) {
      ORV_ASSERT(Owned.Saved == Previous);
      Previous = Owned.Context.get();
    } else {
      ORV_ASSERT(Owned.Saved == nullptr);
    }
  }
  // After the walk Previous is the innermost context in use, or null at depth 0, which is exactly
  // what FContext must be.
  ORV_ASSERT(FContext == Previous);
  ORV_ASSERT(FHandlerDepth >= 0);
}

// The trigger's context starts as a copy of the current one, so that it keeps the surrounding
// database and events, and then takes the trigger's own settings. With no current context it
// starts from a fresh one. The local copy is copied again by NewContext, and the caller pairs the
// answer with RestoreContext as for any other context.
TORVEvaluatorContext* TORVLocalExprEvaluator::NewTriggerContext(const TORVTriggerContextSettings& Settings) {
  TORVEvaluatorContext Context;
  if (FContext != nullptr) Context.Assign(*FContext);
  // An abort or retry already asked for in the outer context must not look like the trigger's own
  // result. The outer context keeps its flags, because only the copy is cleared.
  Context.FAborted = false;
  Context.FRetryAfterException = false;
  Context.FCurrentTable = Settings.CurrentTable;
  Context.FLoadingUpdates = Settings.LoadingUpdates;
  Context.FOperationType = Settings.OperationType;
  Context.SetCurException(Settings.CurException);
  return NewContext(Context);
}

// Reads the innermost context only, and answers False when there is none. After a trigger this
// must be asked before RestoreContext, which makes the outer context and its flags current again.
// The same holds for GetContextRetryAfterException.
bool TORVLocalExprEvaluator::GetContextAborted() { return FContext != nullptr && FContext->FAborted; }

bool TORVLocalExprEvaluator::GetContextRetryAfterException() {
  return FContext != nullptr && FContext->FRetryAfterException;
}

namespace {

// The trigger body's row variable of slot Index (0 OldRow, 1 NewRow).
TORVExprToken* RowVariableToken(TORVTrigger& Trigger, int32_t Index) {
  // Answers null at each step that may be missing: a definition that is no routine, a routine
  // without row variables, or fewer variables than asked for. With one variable, index 0 finds it
  // and index 1 gives null, which callers treat as nothing to bind.
  TORVExprToken* Routine = Trigger.GetDefinition()->FTokens;
  if (!IsRoutineNode(Routine)) return nullptr;
  TORVExprToken* Rows = Routine->GetArgument(RoutineRowVariablesSlot);
  if (Rows == nullptr || Index >= Rows->GetNumArguments()) return nullptr;
  return Rows->GetArgument(Index);
}

}  // namespace

// Lends the old and new rows to the trigger body's row variables. Only pointers are stored, so the
// rows must stay alive until ReleaseRowVariables clears them. Either row may be null, which leaves
// its variable without a row.
void TORVLocalExprEvaluator::BindRowVariables(TORVTrigger& Trigger, TORVRowValues* OldRowValues,
                                              TORVRowValues* NewRowValues) {
  // The order matches RowVariableToken's index: 0 is the old row and 1 the new one.
  TORVRowValues* const Rows[] = {OldRowValues, NewRowValues};
  for (int32_t I = 0; I < 2; ++I) {
    TORVExprToken* Token = RowVariableToken(Trigger, I);
    if (Token == nullptr) continue;
    // The variable's value object may not exist yet on the first run of the body. GetValue creates
    // it without evaluating anything.
    if (Token->FValue == nullptr) GetValue(Token);
    if (auto* Row = dynamic_cast<TORVRowVariableValue*>(Token->FValue.get())) Row->FRowValues = Rows[I];
  }
}

// Takes the rows back but leaves the value objects on the tokens for the next BindRowVariables.
// Unlike binding it creates no values: the cast of a null value gives null, so a variable that has
// none is passed over.
void TORVLocalExprEvaluator::ReleaseRowVariables(TORVTrigger& Trigger) {
  for (int32_t I = 0; I < 2; ++I) {
    TORVExprToken* Token = RowVariableToken(Trigger, I);
    if (Token == nullptr) continue;
    if (auto* Row = dynamic_cast<TORVRowVariableValue*>(Token->FValue.get())) Row->FRowValues = nullptr;
  }
}

// NULL counts as False, so a condition that is unknown does not hold. The null test comes before
// the conversion to Boolean, and the evaluated value stays on the token.
bool TORVLocalExprEvaluator::EvaluateCondition(TORVExprToken* Token) {
  Evaluate(Token);
  TORVValue* Value = Token->FValue.get();
  return Value != nullptr && !Value->GetNull() && Value->GetAsBoolean();
}

// Moves the token's value to the stack and leaves the token without one, so that it can be
// evaluated afresh. The token gives up ownership only after Add has returned: if Add throws, the
// value still belongs to the token.
void TORVLocalExprEvaluator::PushValue(TORVExprToken* Token) {
  FValueStack.Add(Token->FValue.get());
  Token->FValue.release();
}

// The counterpart of PushValue: the last value pushed comes back first, so tokens must be popped
// in the reverse order of their pushes.
void TORVLocalExprEvaluator::PopValue(TORVExprToken* Token) {
  const int32_t Count = FValueStack.GetCount();
  // On an empty stack the token keeps the value it has.
  if (Count == 0) return;
  // The reset destroys the value the token got since the push, and the token owns the popped one
  // again.
  Token->FValue.reset(FValueStack.GetItems(Count - 1));
  FValueStack.Delete(Count - 1);
}

// A notification is dropped silently when there is no context or the context has no handler. The
// exception is passed by pointer and may be null.
void TORVLocalExprEvaluator::Notify(TORVExprToken* Token, const EORVException* Exception) {
  if (FContext == nullptr) return;
  if (const TORVNotificationEvent& OnNotification = FContext->GetOnNotification()) OnNotification(Token, Exception);
}

// A column with no source token belongs to the context's current table, as in a trigger or while a
// row is worked on. One with a source is looked up by schema and name in the current database's
// catalog. A missing context, table or database is a caller's mistake, hence std::logic_error and
// not a statement error.
TORVVirtualTable* TORVLocalExprEvaluator::GetTableRef(TORVExprToken* Token) {
  TORVExprToken* Source = Token->FSourceToken;
  if (FContext == nullptr) throw std::logic_error("table looked up outside an evaluation context");
  if (Source == nullptr) {
    if (FContext->FCurrentTable == nullptr) throw std::logic_error("column without its table");
    return FContext->FCurrentTable;
  }
  TORVLocalDatabaseManager* Database = FContext->FCurrentDatabaseManager;
  if (Database == nullptr || Database->FCatalog == nullptr) throw std::logic_error("table looked up without a database");
  TORVCatalog& Catalog = *Database->FCatalog;
  TORVSchema* Schema = Catalog.GetTokenSchema(Source, true);
  return Catalog.FindVirtualTable(Schema, Source->FName, nullptr, true, true);
}

// Must run before AssignInputParams, which reads the arguments' values without checking that they
// exist. An argument left out is a null node and is skipped here; AssignInputParams turns it into
// NULL.
void TORVLocalExprEvaluator::EvaluateParams(TORVExprToken* Token) {
  for (int32_t I = 0; I < Token->GetNumArguments(); ++I) {
    if (TORVExprToken* Argument = Token->GetArgument(I)) EvaluateNextToken(Argument);
  }
}

namespace {

// Copies the type description but not the value, so that a following Assign has a type to convert
// to. The collation goes along, since later comparisons depend on it.
void TakeTypeOf(TORVValue& Value, TORVValue& Source) {
  Value.SetDataType(Source.GetDataType());
  Value.SetSubType(Source.GetSubType());
  Value.SetLength(Source.GetLength());
  Value.SetScale(Source.GetScale());
  Value.SetCollation(Source.GetCollation());
}

}  // namespace

// Matches parameters to arguments by position. With three parameters and two arguments the third
// is set to NULL, whatever its direction, because that test comes before the one on direction. An
// output parameter that does have an argument is left as it is.
void TORVLocalExprEvaluator::AssignInputParams(TORVExprToken* Token, TORVParamValues& Params) {
  const int32_t NumArguments = Token->GetNumArguments();
  for (int32_t I = 0; I < Params.GetCount(); ++I) {
    TORVParamValue* Param = Params.GetParams(I);
    if (I >= NumArguments) {
      Param->SetAsNull(true);
      continue;
    }
    const TORVParamType Type = Param->GetParamType();
    if (Type != ptInput && Type != ptInputOutput) continue;
    TORVExprToken* Argument = Token->GetArgument(I);
    if (Argument == nullptr) {
      Param->SetAsNull(true);
      continue;
    }
    // Data type 0 marks a parameter with no type yet; it takes the type of the argument's node
    // before the value is assigned.
    if (Param->GetDataType() == 0) TakeNodeType(*Param, Argument);
    // The argument's value must exist by now, which is what EvaluateParams is for.
    Param->Assign(*Argument->FValue);
  }
}

// Copies results back after the call, by position, for output, input-output and result parameters.
// Parameters beyond the arguments, and arguments left out, have nowhere to go and are skipped.
void TORVLocalExprEvaluator::AssignOutputParams(TORVExprToken* Token, TORVParamValues& Params) {
  const int32_t Count = std::min(Params.GetCount(), Token->GetNumArguments());
  for (int32_t I = 0; I < Count; ++I) {
    TORVParamValue* Param = Params.GetParams(I);
    const TORVParamType Type = Param->GetParamType();
    if (Type != ptOutput && Type != ptInputOutput && Type != ptResult) continue;
    TORVExprToken* Argument = Token->GetArgument(I);
    if (Argument == nullptr) continue;
    // The receiving argument may not have been evaluated before. It needs only a value object to
    // write to, so GetValue is enough.
    if (Argument->FValue == nullptr) GetValue(Argument);
    TORVValue& Value = *Argument->FValue;
    // A receiver with no type yet takes the parameter's, so that the result is stored without
    // being converted.
    if (Value.GetDataType() == 0) TakeTypeOf(Value, *Param);
    Value.Assign(*Param);
  }
}

// Keeps a separate copy of the token's value, against which UpdateNextTokenBitmapValue later tells
// whether the bitmap still fits. The token must have a value.
void TORVLocalExprEvaluator::CreateBitmapValue(TORVExprToken* Token) {
  TORVValue& Value = *Token->FValue;
  auto Copy = std::make_unique<TORVContainedValue>(FCharacterSet);
  TakeTypeOf(*Copy, Value);
  // Turned off before the Assign, so that making this internal copy can't fail the statement with
  // a truncation error.
  Copy->SetRaiseTruncationErrors(false);
  Copy->Assign(Value);
  Token->FBitmapValue = std::move(Copy);
}

void TORVLocalExprEvaluator::FreeBitmapValue(TORVExprToken* Token) { Token->FBitmapValue.reset(); }

// Walks the tree below Token and answers whether a parameter or linked column in it differs from
// the copy its bitmap was built with. On the way back up, each node with a change beneath it drops
// its bitmap, so unchanged branches can keep theirs.
bool TORVLocalExprEvaluator::UpdateNextTokenBitmapValue(TORVExprToken* Token, bool Force) {
  bool Changed = false;
  switch (Token->FTokenType) {
    case ttBINARY: {
      if (TORVExprToken* Left = Token->GetLeftToken()) Changed = UpdateNextTokenBitmapValue(Left, Force);
      if (TORVExprToken* Right = Token->GetRightToken()) {
        // A change on the left forces the right side too, but not the other way round: if only the
        // right operand changed, the left one's bitmap stays. The call stands before the "||
        // Changed", so that the right side is visited even when the left has already changed.
        Changed = UpdateNextTokenBitmapValue(Right, Force || Changed) || Changed;
      }
      break;
    }
    case ttDYNPARAMREF:
    case ttLINKEDCOLUMNREF:
      // With no value there is nothing to compare, so the old copy goes and the node counts as
      // changed.
      if (Token->FValue == nullptr) {
        FreeBitmapValue(Token);
        Changed = true;
        break;
      }
      // Without the old copy the comparison below is skipped, so a forced update takes a new one
      // even when the value is the same.
      if (Force) FreeBitmapValue(Token);
      if (Token->FBitmapValue != nullptr) {
        TORVValue& Value = *Token->FValue;
        // NULL equals only NULL here: a NULL parameter that stays NULL
        // keeps the bitmap.
        const bool SameNull = Value.GetNull() == Token->FBitmapValue->GetNull();
        // With a copy of 5 and a value of 5 Compare gives 0 and the break leaves the switch with
        // Changed still False. With 7, or when just one of the two is NULL, a new copy is made
        // below.
        if (SameNull && (Value.GetNull() ||
                         Token->FBitmapValue->Compare(Value, 0, false, Value.GetCollation()) == 0)) {
          break;
        }
      }
      CreateBitmapValue(Token);
      Changed = true;
      break;
    case ttEXTBINARY:
    case ttFUNCREF:
    case ttROWVALUE:
      // Arguments do not force each other here, unlike the two sides of a binary node. The call
      // comes first in the expression so that later arguments are still updated after one has
      // changed.
      for (int32_t I = 0; I < Token->GetNumArguments(); ++I) {
        if (TORVExprToken* Argument = Token->GetArgument(I)) {
          Changed = UpdateNextTokenBitmapValue(Argument, Force) || Changed;
        }
      }
      break;
    case ttUNARY:
      if (TORVExprToken* Left = Token->GetLeftToken()) Changed = UpdateNextTokenBitmapValue(Left, Force);
      break;
    default:
      break;
  }
  // Node types the switch does not descend into arrive here unchanged and lose their bitmap only
  // when forced.
  if (Force || Changed) Token->FreeBitmap();
  return Changed;
}

// The entry point for a whole condition. A null token means there is no condition and nothing to
// do.
void TORVLocalExprEvaluator::UpdateBitmapValues(TORVExprToken* Token, bool Force) {
  if (Token != nullptr) UpdateNextTokenBitmapValue(Token, Force);
}

// Values that run something need the execution object. Without it this method and the four below
// raise the no-routine error, and the token is left without a value.
std::unique_ptr<TORVValue> TORVLocalExprEvaluator::CreateCursorValue(TORVExprToken* Token) {
  if (FExecution == nullptr) RaiseNoRoutineError(Token);
  return std::make_unique<TORVCursorValue>(FExecution, this, Token);
}

std::unique_ptr<TORVValue> TORVLocalExprEvaluator::CreateQueryValue(TORVExprToken* Token) {
  if (FExecution == nullptr) RaiseNoRoutineError(Token);
  return std::make_unique<TORVQueryValue>(FExecution, this, Token);
}

std::unique_ptr<TORVValue> TORVLocalExprEvaluator::CreateQueryManagerValue(TORVExprToken* Token) {
  if (FExecution == nullptr) RaiseNoRoutineError(Token);
  return std::make_unique<TORVQueryManagerValue>(FExecution, this, Token);
}

std::unique_ptr<TORVValue> TORVLocalExprEvaluator::CreateStatementValue(TORVExprToken* Token) {
  if (FExecution == nullptr) RaiseNoRoutineError(Token);
  return std::make_unique<TORVStatementValue>(FExecution, this, Token);
}

std::unique_ptr<TORVValue> TORVLocalExprEvaluator::CreateRoutineValue(TORVExprToken* Token) {
  if (FExecution == nullptr) RaiseNoRoutineError(Token);
  return std::make_unique<TORVRoutineValue>(FExecution, this, Token);
}

// True only inside a context that has no current row; without any context the answer is False.
bool TORVLocalExprEvaluator::ReferencesReadTheirSources() {
  return FContext != nullptr && FContext->FCurrentRowValues == nullptr;
}

// Creates the value object that suits the node type, without evaluating it. A token that has one
// keeps it, so callers may call this freely. The token gets the new value only at the end, so a
// constructor that throws leaves it empty.
void TORVLocalExprEvaluator::GetValue(TORVExprToken* Token) {
  if (Token->FValue != nullptr) return;
  std::unique_ptr<TORVValue> Value;
  switch (Token->FTokenType) {
    case ttARRAY:
      Value = std::make_unique<TORVArrayValuesValue>(this, Token);
      break;
    case ttARRAYREF:
      Value = std::make_unique<TORVArrayValuesReferenceValue>(this, Token);
      break;
    case ttARRAYELEMENTREF:
      Value = std::make_unique<TORVArrayElementReferenceValue>(this, Token);
      break;
    case ttCOLUMNREF:
    case ttLINKEDCOLUMNREF:
    case ttROWCOLUMNREF:
      Value = std::make_unique<TORVColumnReferenceValue>(this, Token);
      break;
    case ttCURSORREF:
      Value = std::make_unique<TORVCursorReferenceValue>(this, Token);
      break;
    case ttDYNPARAM:
      Value = std::make_unique<TORVDynamicParamValue>(FCharacterSet, Token);
      break;
    case ttDYNPARAMREF:
      Value = std::make_unique<TORVDynamicParamReferenceValue>(this, Token);
      break;
    case ttFUNCREF:
      // A running sum is computed per row, not accumulated in a group.
      if (IsAggregateOperator(Token->FTokenOperator) && Token->FTokenOperator != toRUNSUM) {
        Value = std::make_unique<TORVAggregateFunctionReferenceValue>(this, Token);
      } else if (Token->FTokenOperator == toUDF) {
        Value = CreateRoutineValue(Token);
      }
      // Other functions, the running sum among them, leave Value null here and get their value
      // from the base class below.
      break;
    case ttPROCREF:
      Value = CreateRoutineValue(Token);
      break;
    case ttPARAM:
      Value = std::make_unique<TORVRoutineParamValue>(FCharacterSet, Token);
      break;
    case ttPARAMREF:
      Value = std::make_unique<TORVRoutineParamReferenceValue>(this, Token);
      break;
    case ttQUERY: {
      // A query joined to another by UNION, EXCEPT or INTERSECT carries the
      // set operator in its merge clause.
      const TORVExprToken* Merge = SlotOf(Token, QueryMergeWordSlot);
      // No merge clause, or one whose operator is toNONE, means a single query. The null test has
      // to come first, because the slot may be empty.
      Value = Merge != nullptr && Merge->FTokenOperator != toNONE ? CreateQueryManagerValue(Token)
                                                                   : CreateQueryValue(Token);
      break;
    }
    case ttROWVARIABLE:
      Value = std::make_unique<TORVRowVariableValue>(this, Token);
      break;
    case ttSELECTCOLUMNREF:
      Value = std::make_unique<TORVSelectColumnReferenceValue>(this, Token);
      break;
    case ttSTATEMENT:
      Value = CreateStatementValue(Token);
      break;
    case ttSTATEMENTREF:
      Value = std::make_unique<TORVStatementReferenceValue>(this, Token);
      break;
    case ttTABLEREF:
      Value = CreateCursorValue(Token);
      break;
    case ttVARIABLE:
      Value = std::make_unique<TORVVariableValue>(FCharacterSet, Token);
      break;
    case ttVARIABLEREF:
      Value = std::make_unique<TORVVariableReferenceValue>(this, Token);
      break;
    default:
      break;
  }
  if (Value == nullptr) {
    // Row values and everything else: the base's contained values.
    TORVExprEvaluator::GetValue(Token);
    return;
  }
  Token->FValue = std::move(Value);
}

// Answers for exactly the nodes InitializeValue below acts on.
bool TORVLocalExprEvaluator::InitializesValue(const TORVExprToken* Token) const {
  // A node type added to InitializeValue has to be added here too, with the same conditions on its
  // operator or parent.
  switch (Token->FTokenType) {
    case ttCONTROL: return Token->FTokenOperator == toUSEDB;
    case ttDYNPARAMREF: return true;
    case ttFUNCREF:
    case ttPROCREF: return Token->FTokenType == ttPROCREF || Token->FTokenOperator == toUDF;
    // The reverse of the test InitializeValue leaves on: a query at the root, or under anything
    // but a table reference, is initialized.
    case ttQUERY: return Token->FUpperToken == nullptr || Token->FUpperToken->FTokenType != ttTABLEREF;
    default: return false;
  }
}

void TORVLocalExprEvaluator::InitializeValue(TORVExprToken* Token) {
  switch (Token->FTokenType) {
    case ttCONTROL:
      // USE runs at once, so that the statements after it are prepared
      // against the database it names.
      if (Token->FTokenOperator == toUSEDB) DispatchControl(Token);
      break;
    case ttDYNPARAMREF:
      GetValue(Token);
      break;
    case ttFUNCREF:
    case ttPROCREF:
      if (Token->FTokenType == ttPROCREF || Token->FTokenOperator == toUDF) {
        GetValue(Token);
        // Only a routine value has something to prepare. The routine is looked up by the name on
        // the token.
        if (auto* Routine = dynamic_cast<TORVRoutineValue*>(Token->FValue.get())) Routine->Prepare(Token->FName);
      }
      break;
    case ttQUERY: {
      // A derived table's query is run by its table reference's cursor.
      const TORVExprToken* Upper = Token->FUpperToken;
      if (Upper != nullptr && Upper->FTokenType == ttTABLEREF) break;
      GetValue(Token);
      if (auto* Query = dynamic_cast<TORVQueryManagerValue*>(Token->FValue.get())) Query->Prepare();
      break;
    }
    default:
      break;
  }
}

// A null routine is an empty table entry, so the statement ends in an error that names it.
void TORVLocalExprEvaluator::CallStatementRoutine(TORVStatementRoutine Routine, TORVExprToken* Token) {
  if (Routine == nullptr) RaiseNoRoutineError(Token);
  (this->*Routine)(Token);
}

// Runs the routine for a control statement and passes its answer on to the caller. DECLARE and
// RETURN have null entries, so one that arrives here raises the no-routine error, as does a node
// of another type.
TORVExprToken* TORVLocalExprEvaluator::DispatchControl(TORVExprToken* Token) {
  const int32_t Operator = Token->FTokenOperator;
  TORVControlRoutine Routine = nullptr;
  // The operator may come from a stored tree, so it is checked against both ends before it is used
  // as an index.
  if (Token->FTokenType == ttCONTROL && Operator >= toABORT && Operator <= toWHILE) {
    Routine = FTables->FControlTable[Operator - FirstControlOperator];
  }
  if (Routine == nullptr) RaiseNoRoutineError(Token);
  return (this->*Routine)(Token);
}

// Runs a statement by its operator. SELECT, INSERT, UPDATE and DELETE have null entries and raise
// the no-routine error if they arrive here.
void TORVLocalExprEvaluator::DispatchStatement(TORVExprToken* Token) {
  const int32_t Operator = Token->FTokenOperator;
  TORVStatementRoutine Routine = nullptr;
  if (IsStatementNode(Token) && Operator >= toALTER && Operator <= toVERIFYTABLE) {
    Routine = FTables->FStatementsTable[Operator - FirstStatementOperator];
  }
  CallStatementRoutine(Routine, Token);
}

// The second step for statements that act on several kinds of object. Kinds count from 1 and the
// tables from 0, so kind 1 reads Table[0], while 0 and anything above ObjectKindCount count as
// having no routine.
void TORVLocalExprEvaluator::DispatchObjectKind(const TORVObjectKindTable& Table, TORVExprToken* Token) {
  const int32_t Kind = Token->FTokenID;
  TORVStatementRoutine Routine = Kind >= 1 && Kind <= ObjectKindCount ? Table[Kind - 1] : nullptr;
  if (Routine == nullptr) {
    // This error names both the statement and the kind's number, since the statement may well have
    // routines for other kinds.
    RaiseStatementError(Token,
                        FormatString(ORV_NO_OBJECT_KIND_ROUTINE_DETAIL, {StatementName(Token), IntToString(Kind)}));
  }
  (this->*Routine)(Token);
}

// This and the similar methods below only choose the table for their statement. DispatchObjectKind
// does the range check, the error and the call.
void TORVLocalExprEvaluator::EvaluateCREATE(TORVExprToken* Token) {
  DispatchObjectKind(FTables->FCreateStatementsTable, Token);
}
void TORVLocalExprEvaluator::EvaluateALTER(TORVExprToken* Token) {
  DispatchObjectKind(FTables->FAlterStatementsTable, Token);
}
void TORVLocalExprEvaluator::EvaluateDROP(TORVExprToken* Token) {
  DispatchObjectKind(FTables->FDropStatementsTable, Token);
}
void TORVLocalExprEvaluator::EvaluateRENAME(TORVExprToken* Token) {
  DispatchObjectKind(FTables->FRenameStatementsTable, Token);
}
void TORVLocalExprEvaluator::EvaluateENABLE(TORVExprToken* Token) {
  DispatchObjectKind(FTables->FEnableStatementsTable, Token);
}
void TORVLocalExprEvaluator::EvaluateDISABLE(TORVExprToken* Token) {
  DispatchObjectKind(FTables->FDisableStatementsTable, Token);
}
// Only the two kinds set here can be reset; for another kind the entry stays null and
// DispatchObjectKind raises its error. The minus 1 matches the index used there.
void TORVLocalExprEvaluator::BuildResetStatementsTable(TTables& Tables) {
  Tables.FResetStatementsTable.fill(nullptr);
  Tables.FResetStatementsTable[dokJob - 1] = &TORVLocalExprEvaluator::EvaluateRESETJOB;
  Tables.FResetStatementsTable[dokServerSessionStatistics - 1] = &TORVLocalExprEvaluator::EvaluateRESETSESSIONSTATS;
}

// Filled before SharedTables returns, like the others. A new SET kind needs its entry here, at its
// kind minus 1, or the statement raises the no-routine error for that kind.
void TORVLocalExprEvaluator::BuildSetStatementsTable(TTables& Tables) {
  Tables.FSetStatementsTable.fill(nullptr);
  Tables.FSetStatementsTable[dokMigrator - 1] = &TORVLocalExprEvaluator::EvaluateSETMIGRATOR;
  Tables.FSetStatementsTable[dokBackupsStore - 1] = &TORVLocalExprEvaluator::EvaluateSETBACKUPSSTORE;
  Tables.FSetStatementsTable[dokFilesStore - 1] = &TORVLocalExprEvaluator::EvaluateSETFILESSTORE;
  Tables.FSetStatementsTable[dokUpdatesStore - 1] = &TORVLocalExprEvaluator::EvaluateSETUPDATESSTORE;
  Tables.FSetStatementsTable[dokInformationCollation - 1] = &TORVLocalExprEvaluator::EvaluateSETINFOCOLLATE;
}

void TORVLocalExprEvaluator::EvaluateRESET(TORVExprToken* Token) {
  DispatchObjectKind(FTables->FResetStatementsTable, Token);
}
// Reached through toSETDYN in the statements table. The toSET of the control table is a separate
// operator with its own routine, EvaluateSET.
void TORVLocalExprEvaluator::EvaluateSETDYN(TORVExprToken* Token) {
  DispatchObjectKind(FTables->FSetStatementsTable, Token);
}

}  // namespace orv
